#include "base/thread.h"

#include <chrono>

namespace lx {

TThread::~TThread() {
    // A subclass must stop its thread in its own destructor while its members
    // still exist; this is the last safety net.
    Terminate();
    Join();
}

void TThread::Start() {
    if (FStarted) return;
    FStarted = true;
    FFinished.store(false, std::memory_order_release);
    try {
        FThread = std::thread([this] {
            try {
                Execute();
            } catch (...) {
                FTerminated.store(true, std::memory_order_release);
            }
            std::lock_guard<std::mutex> lock(FLock);
            FFinished.store(true, std::memory_order_release);
            FWake.notify_all();
        });
    } catch (...) {
        // No thread: nothing runs, so nothing is left to wait for.
        FFinished.store(true, std::memory_order_release);
        throw;
    }
}

void TThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTerminated.store(true, std::memory_order_release);
        FWake.notify_all();
    }
    TerminateRequested();
}

bool TThread::WaitFor(int timeoutMs) {
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (!FWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Finished(); })) return false;
    }
    Join();
    return true;
}

void TThread::WaitFor() {
    while (!WaitFor(1000)) {
    }
}

void TThread::Join() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::Sleep(int ms) {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Terminated(); });
}

bool TThread::Synchronize(const std::function<void()>& call) {
    call();
    return true;
}

}  // namespace lx
