// End to end over the serial and FTDI transports: the same path a program
// takes over TCP (connect, identify the core logger, a command round trip,
// spectrum events, the connection's end), through a pseudo-terminal
// bridged to the emulator and through the stand-in D2XX library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e_fixture.h"
#include "pty_bridge.h"

namespace {

using vvtest::EndToEnd;
using vvtest::Outcome;
using vvtest::SpectrumOutcome;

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
    disconnectAndWait(id, outcome);
    EXPECT_NE(Z29_get_serial(id, nullptr, 1), 0);
}

TEST_F(EndToEnd, MissingSerialDeviceReportsAConnectError)
{
    expectConnectError("USRT/(/dev/vv-no-such-tty)/115200/8/1/0/0");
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
        disconnectAndWait(id, outcome);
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
