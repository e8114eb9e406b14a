#pragma once
// The notifications of one frame-protocol connection, waited for with a
// bound (a safety net for a hanging test, never a measurement).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/zxx_comm.h"

namespace vvtest {

struct Outcome {
    std::mutex lock;
    std::condition_variable cv;
    int connected = 0, errors = 0, closed = 0;
    uint32_t model = 0;

    static void onConnected(int, ZXX_protocol_ctx*, uint32_t model, void* c)
    {
        auto* o = static_cast<Outcome*>(c);
        std::lock_guard<std::mutex> g(o->lock);
        o->model = model;
        ++o->connected;
        o->cv.notify_all();
    }
    static void onError(int, ZXX_protocol_ctx*, void* c) { static_cast<Outcome*>(c)->bump(&Outcome::errors); }
    static void onClosed(int, ZXX_protocol_ctx*, void* c) { static_cast<Outcome*>(c)->bump(&Outcome::closed); }
    void bump(int Outcome::*field)
    {
        std::lock_guard<std::mutex> g(lock);
        ++(this->*field);
        cv.notify_all();
    }
    // True once the connection failed or ended.
    bool waitEnded(int seconds = 70)
    {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return errors + closed > 0; });
    }
};

} // namespace vvtest
