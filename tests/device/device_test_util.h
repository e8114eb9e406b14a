#pragma once
// Helpers of the device library tests: an encoder written from the wire
// format (independent of the library's own), and a recorder of the
// connection notifications.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/zxx_comm.h"

namespace devtest {

inline std::vector<uint8_t> frame(uint16_t id, const std::vector<uint8_t>& data, uint16_t word = 0,
                                  uint8_t status = 0)
{
    std::vector<uint8_t> f = {'Z', 'U', 'V', 'A', uint8_t(id), uint8_t(id >> 8),
                              uint8_t((data.size() + 1) & 0xFF), uint8_t((data.size() + 1) >> 8),
                              uint8_t(word), uint8_t(word >> 8), status};
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    uint8_t d = 0;
    for (uint8_t b : data) {
        f.push_back(b);
        d ^= b;
    }
    f.push_back(d);
    return f;
}

// A header-only frame (L = 0).
inline std::vector<uint8_t> empty_frame(uint16_t id)
{
    std::vector<uint8_t> f = {'Z', 'U', 'V', 'A', uint8_t(id), uint8_t(id >> 8), 0, 0, 0, 0, 0};
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

inline std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// Wait until pred() holds, polling; false after `ms` (a safety net for a
// hanging test, never a measurement).
template <typename Pred>
bool eventually(Pred pred, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What the library reported for one connection.
struct Recorder {
    std::atomic<int> connected{0};
    std::atomic<int> errors{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> model{-1};

    static void onConnected(int, ZXX_protocol_ctx*, uint32_t model, void* c)
    {
        auto* r = static_cast<Recorder*>(c);
        r->model = int(model);
        ++r->connected;
    }
    static void onError(int, ZXX_protocol_ctx*, void* c) { ++static_cast<Recorder*>(c)->errors; }
    static void onDisconnected(int, ZXX_protocol_ctx*, void* c)
    {
        ++static_cast<Recorder*>(c)->disconnected;
    }
    bool ended() const { return errors.load() + disconnected.load() > 0; }
};

inline std::string net_string(uint16_t port, int timeout_ms = 1000)
{
    return "NETW/127.0.0.1/" + std::to_string(port) + "/" + std::to_string(timeout_ms);
}

}  // namespace devtest
