// The thread class under the animation: start, stop, and a start that fails.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread.h"

namespace lx {
namespace {

class Sleeper : public TThread {
public:
    std::atomic<int> Rounds{0};
    std::atomic<bool> Sleeping{false};  // set just before the first sleep

protected:
    void Execute() override {
        while (!Terminated()) {
            Sleeping.store(true);
            Sleep(60000);
            ++Rounds;
        }
    }
};

// Terminate wakes a long sleep at once; the owner then joins the thread.
TEST(Thread, TerminateEndsALongSleepPromptly) {
    Sleeper t;
    EXPECT_TRUE(t.Finished());  // not started
    t.Start();
    // However late the thread starts, it is terminated only once it has reached its
    // sleep (the deadline is only there so that a thread that never runs fails the test).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!t.Sleeping.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(t.Sleeping.load()) << "the thread did not start";
    EXPECT_FALSE(t.WaitFor(20));
    auto t0 = std::chrono::steady_clock::now();
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.Rounds, 1);
}

// A thread the system refuses to create raises the error at Start and leaves
// nothing to wait for: stopping it afterwards returns instead of waiting for ever.
TEST(Thread, FailedStartLeavesNothingToWaitFor) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own allocations fail under the address-space limit";
#elif defined(_WIN32)
    GTEST_SKIP() << "needs fork and an address-space limit";
#else
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No room for new thread stacks: the address space as it is, plus 1 MB.
        // (Stacks of threads that ended may be reused, so start threads until the
        // system refuses one.)
        rlim_t size = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            unsigned long pages = 0;
            if (std::fscanf(f, "%lu", &pages) == 1) size = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE);
            std::fclose(f);
        }
        std::vector<std::unique_ptr<Sleeper>> running;
        running.reserve(64);
        struct rlimit lim {size + (1 << 20), size + (1 << 20)};
        if (size == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(3);
        ::alarm(5);  // a hang shows as a failure
        for (int i = 0; i < 64; ++i) {
            running.push_back(std::make_unique<Sleeper>());
            Sleeper& t = *running.back();
            try {
                t.Start();
            } catch (const std::system_error&) {
                if (!t.WaitFor(1000) || !t.Finished()) ::_exit(1);
                ::_exit(0);
            }
        }
        ::_exit(4);  // the limit did not stop a thread
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed (status " << status << ")";
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the address-space limit did not refuse the thread";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace lx
