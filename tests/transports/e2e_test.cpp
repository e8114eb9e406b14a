// End to end over the serial and FTDI transports: the same path a program
// takes over TCP (connect, identify the core logger, a command round trip,
// spectrum events, the connection's end), through a pseudo-terminal bridged to the emulator
// and through the stand-in D2XX library.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
#include "pty_bridge.h"
#include "tests/emulator/emulator.h"

namespace {

using vvtest::Outcome;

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

TEST_F(EndToEnd, SerialLineThroughAPseudoTerminal)
{
    vvtest::PtyBridge pty(emu->port());
    ASSERT_TRUE(pty.ok());
    char cs[COMM_CONN_STRING_SIZE];
    // The device path contains '/' inside the parentheses.
    ASSERT_EQ(ZXX_make_serial_path_conn_string(cs, pty.slavePath().c_str()), 0);
    SpectrumOutcome outcome;
    int id = connectAndIdentify(cs, outcome);
    checkSpectrumEvents(id, outcome);

    // The line hangs up: the connection ends.
    pty.hangUp();
    ASSERT_TRUE(outcome.waitEnded());
    EXPECT_EQ(outcome.closed, 1);
    EXPECT_EQ(ZXX_get_conn_state_id(id), 0);
}

TEST_F(EndToEnd, SerialDisconnectByTheCaller)
{
    vvtest::PtyBridge pty(emu->port());
    ASSERT_TRUE(pty.ok());
    std::string cs = "USRT/(" + pty.slavePath() + ")/115200/8/1/0/0";
    Outcome outcome;
    int id = connectAndIdentify(cs.c_str(), outcome);
    EXPECT_EQ(ZXX_disconnect(id), 0);
    ASSERT_TRUE(outcome.waitEnded());
    EXPECT_EQ(outcome.closed, 1);
    EXPECT_NE(Z29_get_serial(id, nullptr, 1), 0);
}

TEST_F(EndToEnd, MissingSerialDeviceReportsAConnectError)
{
    Outcome outcome;
    int id = 0;
    ASSERT_EQ(ZXX_connect("USRT/(/dev/vv-no-such-tty)/115200/8/1/0/0", &id, Outcome::onConnected,
                          Outcome::onError, Outcome::onClosed, ZPF_probe, ZPF_test_probe, &outcome),
              0);
    ASSERT_TRUE(outcome.waitEnded());
    EXPECT_EQ(outcome.errors, 1);
    EXPECT_EQ(outcome.connected, 0);
}

class FtdiEndToEnd : public EndToEnd {
protected:
    void SetUp() override
    {
        setenv("VOSMIK_FTD2XX_LIBRARY", VV_FAKE_FTD2XX, 1);
        setenv("FAKE_FTD2XX_DEVICES", "FT71A001=Vosmik core logger", 1);
        EndToEnd::SetUp();
        setenv("FAKE_FTD2XX_PORT", std::to_string(emu->port()).c_str(), 1);
    }
};

TEST_F(FtdiEndToEnd, UsbfAndUsbsStrings)
{
    char cs[COMM_CONN_STRING_SIZE];
    ASSERT_EQ(ZXX_make_usb_conn_string(cs, "USBF", "FT71A001"), 0);
    for (std::string s : {std::string(cs), std::string("USBS/FT71A001/115200/8/1/0/0")}) {
        SCOPED_TRACE(s);
        Outcome outcome;
        int id = connectAndIdentify(s.c_str(), outcome);
        EXPECT_EQ(ZXX_disconnect(id), 0);
        ASSERT_TRUE(outcome.waitEnded());
        EXPECT_EQ(outcome.closed, 1);
    }
}

TEST_F(FtdiEndToEnd, DeviceGoingAwayEndsTheConnection)
{
    SpectrumOutcome outcome;
    int id = connectAndIdentify("USBF/FT71A001/1781/0c44", outcome);
    checkSpectrumEvents(id, outcome);
    emu->dropClients();
    ASSERT_TRUE(outcome.waitEnded());
    EXPECT_EQ(outcome.closed, 1);
}

TEST_F(FtdiEndToEnd, ListedWithTheOtherUsbDevices)
{
    char list[255][COMM_CONN_STRING_SIZE];
    int count = 0;
    ZXX_list_usb_devices(list, 255, &count);
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || strcmp(list[i], "USBF/FT71A001/1781/0c44") == 0;
    EXPECT_TRUE(found);
}

} // namespace
