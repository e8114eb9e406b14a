#pragma once
// The end-to-end fixture shared by the transport tests: the library started
// as the program starts it, the emulator on loopback, and the checks every
// transport must pass (identification, a command, spectrum events).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/z29_comm.h"
#include "device/z71_comm.h"
#include "device/z71_records.h"
#include "device/zpf_comm.h"
#include "device/zxx_comm.h"
#include "outcome.h"
#include "tests/emulator/emulator.h"

namespace vvtest {

// An outcome that also keeps every spectrum event's data.
struct SpectrumOutcome : Outcome {
    std::vector<std::vector<uint8_t>> events;

    static void onSpectrum(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* c)
    {
        auto* o = static_cast<SpectrumOutcome*>(c);
        std::lock_guard<std::mutex> g(o->lock);
        o->events.emplace_back(frame->data, frame->data + ZXX_frame_data_length(frame));
        o->cv.notify_all();
    }
    bool waitEvents(size_t n)
    {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return events.size() >= n; });
    }
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZXX_init(nullptr, nullptr, nullptr), 0);
        vemu::Config config;
        config.discovery = false;
        config.eventRate = 0;  // the test drives the emulated clock
        emu = std::make_unique<vemu::Emulator>(config);
        ASSERT_TRUE(emu->start());
    }
    void TearDown() override
    {
        ZXX_shut();
        emu.reset();
    }

    // Connects, waits for the identification and checks the core logger
    // answers a command; the connection id.
    int connectAndIdentify(const char* connString, Outcome& outcome)
    {
        int id = 0;
        EXPECT_EQ(ZXX_connect(connString, &id, Outcome::onConnected, Outcome::onError,
                              Outcome::onClosed, ZPF_probe, ZPF_test_probe, &outcome),
                  0);
        EXPECT_GT(id, 0);
        EXPECT_EQ(ZXX_wait_connected(id, 20000), 0);
        {
            std::lock_guard<std::mutex> g(outcome.lock);
            EXPECT_EQ(outcome.connected, 1);
            EXPECT_EQ(outcome.model, 26u);  // the core logger
            EXPECT_EQ(outcome.errors, 0);
        }
        char serial[16] = {};
        EXPECT_EQ(Z29_get_serial(id, serial, 1), 0);
        EXPECT_EQ(std::string(serial, strnlen(serial, 8)), std::string("O71-000123").substr(0, 8));
        return id;
    }

    // The caller's disconnect ends the connection with the closed notification.
    static void disconnectAndWait(int id, Outcome& outcome)
    {
        EXPECT_EQ(ZXX_disconnect(id), 0);
        ASSERT_TRUE(outcome.waitEnded());
        EXPECT_EQ(outcome.closed, 1);
    }

    // A connection that opens but cannot reach its device ends with the
    // error notification and never connects.
    void expectConnectError(const char* connString)
    {
        SCOPED_TRACE(connString);
        Outcome outcome;
        int id = 0;
        ASSERT_EQ(ZXX_connect(connString, &id, Outcome::onConnected, Outcome::onError,
                              Outcome::onClosed, ZPF_probe, ZPF_test_probe, &outcome),
                  0);
        ASSERT_TRUE(outcome.waitEnded());
        EXPECT_EQ(outcome.errors, 1);
        EXPECT_EQ(outcome.connected, 0);
    }

    // Spectrum events (9 kB each, so several reads per frame) arrive whole
    // and as the emulator sent them.
    void checkSpectrumEvents(int id, SpectrumOutcome& outcome)
    {
        ASSERT_EQ(ZXX_hook_async_event(id, kZ71EvSpectrum, SpectrumOutcome::onSpectrum), 0);
        ASSERT_EQ(Z71_set_events(id, 2, kZ71EventSpectra, 1), 0);
        emu->advance(2.0);
        size_t sent = 0;
        for (int i = 0; i < 8; ++i)
            sent += emu->spectraSent(i);
        ASSERT_GT(sent, 0u);
        ASSERT_TRUE(outcome.waitEvents(sent));
        std::lock_guard<std::mutex> g(outcome.lock);
        EXPECT_EQ(outcome.events.size(), sent);
        for (const auto& data : outcome.events) {
            ASSERT_EQ(data.size(), sizeof(Z71_spect_event));
            Z71_spect_event got;
            memcpy(&got, data.data(), sizeof got);
            auto want = emu->sentSpectrum(int(got.index), got.sequence);
            ASSERT_TRUE(want.has_value());
            EXPECT_EQ(memcmp(&got, &*want, sizeof got), 0);
        }
    }

    std::unique_ptr<vemu::Emulator> emu;
};

} // namespace vvtest
