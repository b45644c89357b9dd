// A worker thread in the manner of the run-time library's thread class: created
// suspended, started once, asked to stop through a flag that its body polls.
// The object is owned by whoever created it (no freeing on termination): the
// owner can always ask whether the body still runs, and the destructor stops
// and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lx {

class TThread {
public:
    TThread() = default;
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs Execute on a new thread (once). An exception leaving Execute ends the
    // thread quietly; it never leaves the thread.
    void Start();
    // Sets the terminated flag and wakes a Sleep in progress. Any thread.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    bool Started() const { return FStarted; }
    // True once Execute has returned (or the thread was never started).
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // Waits up to timeoutMs for the body to end (joining it); true when it has.
    bool WaitFor(int timeoutMs);
    void WaitFor();

protected:
    virtual void Execute() = 0;
    // Sleeps ms milliseconds, or less when Terminate comes first.
    void Sleep(int ms);
    // Runs call on the main thread and waits for it. This base runs it directly;
    // subclasses pass it to their event loop. False when the call did not run.
    virtual bool Synchronize(const std::function<void()>& call);
    // Called by Terminate after the flag is set (on the terminating thread).
    virtual void TerminateRequested() {}

private:
    void Join();

    std::thread FThread;
    bool FStarted = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{true};
    std::mutex FLock;
    std::condition_variable FWake;  // Sleep's wait and WaitFor's wait
};

}  // namespace lx
