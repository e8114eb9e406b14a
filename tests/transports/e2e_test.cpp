// End to end over the serial and FTDI transports: the same path a program
// takes over TCP (connect, identify the core logger, a command round trip,
// the connection's end), through a pseudo-terminal bridged to the emulator
// and through the stand-in D2XX library.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "device/z29_comm.h"
#include "device/zpf_comm.h"
#include "device/zxx_comm.h"
#include "outcome.h"
#include "pty_bridge.h"
#include "tests/emulator/emulator.h"

namespace {

using vvtest::Outcome;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZXX_init(nullptr, nullptr, nullptr), 0);
        vemu::Config config;
        config.discovery = false;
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

    std::unique_ptr<vemu::Emulator> emu;
};

TEST_F(EndToEnd, SerialLineThroughAPseudoTerminal)
{
    vvtest::PtyBridge pty(emu->port());
    ASSERT_TRUE(pty.ok());
    char cs[COMM_CONN_STRING_SIZE];
    // The device path contains '/' inside the parentheses.
    ASSERT_EQ(ZXX_make_serial_path_conn_string(cs, pty.slavePath().c_str()), 0);
    Outcome outcome;
    int id = connectAndIdentify(cs, outcome);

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
    Outcome outcome;
    connectAndIdentify("USBF/FT71A001/1781/0c44", outcome);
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
