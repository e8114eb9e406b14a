#pragma once
// Counts the calls of a callback that takes only its context (the USB
// watcher's), and waits for them with a bound.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vvtest {

struct CallbackLog {
    std::mutex lock;
    std::condition_variable cv;
    int calls = 0;
    static void callback(void* ctx)
    {
        auto* log = static_cast<CallbackLog*>(ctx);
        std::lock_guard<std::mutex> g(log->lock);
        ++log->calls;
        log->cv.notify_all();
    }
    // Waits (bounded) until more than `seen` callbacks arrived; the new count.
    int waitBeyond(int seen)
    {
        std::unique_lock<std::mutex> l(lock);
        cv.wait_for(l, std::chrono::seconds(20), [&] { return calls > seen; });
        return calls;
    }
    int now()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
};

} // namespace vvtest
