// Serial transport over a pseudo-terminal pair: line set-up, frames to and
// from the emulator, and the stop and time-out behaviour the reader thread
// and command callers rely on.
#include <gtest/gtest.h>

#include <termios.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>

#include "device/serial.h"
#include "pty_bridge.h"
#include "tests/common/test_util.h"
#include "tests/emulator/emulator.h"
#include "transport_util.h"

namespace {

const comm_transport_ops kSerial = {serial_init,  serial_free,   serial_connect,
                                    serial_disconnect, serial_read, serial_write,
                                    serial_waitget, serial_waitset, serial_waitfor};

// Ties a transport context to a scope, so it is freed even when a failed ASSERT leaves the test
// early. Declared after the PtyBridge, it is destroyed before the terminal it has open.
struct SerialCtx {
    void* ctx = nullptr;
    SerialCtx() { EXPECT_EQ(serial_init(&ctx), 0); }
    ~SerialCtx() { serial_free(&ctx); }
};

// The fields run stop, parity, flow, bits, while serial_line_settings takes the bits first. New
// rows must follow the order given here.
struct LineCase {
    const char* name;
    int stop, parity, flow, bits;
    bool twoStop, parityOn, odd;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SerialLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLine, LineSettingsFromConnectionCodes)
{
    const LineCase& c = GetParam();
    termios t{};
    t.c_cflag = CSTOPB | PARENB | PARODD;  // what a port may hold before
    t.c_iflag = INPCK | IXON | IXOFF | ICRNL;
    t.c_lflag = ICANON | ECHO | ISIG;
    ASSERT_TRUE(serial_line_settings(9600, c.bits, c.stop, c.parity, c.flow, &t));
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parityOn);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parityOn);
    // PARODD has a meaning only while parity is on, so it is not compared otherwise.
    if (c.parityOn) {
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    }
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.flow != 0);
    EXPECT_EQ(t.c_cflag & CSIZE, c.bits == 7 ? tcflag_t(CS7) : tcflag_t(CS8));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));  // raw transfer
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
}

// EvenRtsCts passes parity code 2 and expects PARENB set and PARODD clear. As the test presets
// PARODD, this shows that the bit is actively removed and not just left unset. Flow codes 1 and 3
// both switch CRTSCTS on.
INSTANTIATE_TEST_SUITE_P(
    Codes, SerialLine,
    ::testing::Values(LineCase{"OneStopNoParity", 1, 0, 0, 8, false, false, false},
                      LineCase{"StopCode0IsOneStop", 0, 0, 0, 8, false, false, false},
                      LineCase{"TwoStop", 2, 0, 0, 8, true, false, false},
                      LineCase{"Odd7Bits", 1, 1, 0, 7, false, true, true},
                      LineCase{"EvenRtsCts", 1, 2, 1, 8, false, true, false},
                      LineCase{"AnyFlowCodeIsRtsCts", 1, 0, 3, 8, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Serial, UnknownParityAndStopCodesKeepThePortsSetting)
{
    termios t{};
    // Starting with these bits set is what makes "kept" visible: a function that fell back to one
    // stop bit or no parity would clear them. The call below passes 5 as the stop code and 9 as
    // the parity code.
    t.c_cflag = CSTOPB | PARENB | PARODD;
    t.c_iflag = INPCK;
    ASSERT_TRUE(serial_line_settings(115200, 8, 5, 9, 0, &t));
    EXPECT_NE(t.c_cflag & CSTOPB, tcflag_t(0));
    EXPECT_NE(t.c_cflag & PARENB, tcflag_t(0));
    EXPECT_NE(t.c_iflag & INPCK, tcflag_t(0));
    EXPECT_FALSE(serial_line_settings(12345, 8, 1, 0, 0, &t));  // no such rate
    EXPECT_FALSE(serial_line_settings(115200, 9, 1, 0, 0, &t));  // no 9-bit bytes
}

TEST(Serial, ConnectPutsTheLineOnTheDevice)
{
    // A pseudo-terminal keeps only part of the line state (no parity, no
    // byte size), so the rest is checked above.
    vvtest::PtyBridge pty;
    ASSERT_TRUE(pty.ok());
    SerialCtx s;
    ASSERT_EQ(serial_set_params(s.ctx, 7, pty.slavePath().c_str(), 9600, 8, 2, 1, 1), 0);
    ASSERT_EQ(serial_connect(s.ctx), 0);
    termios t;
    // The line state belongs to the terminal and not to a descriptor, so the slave descriptor held
    // by the bridge shows what the transport set through its own.
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_NE(t.c_cflag & CSTOPB, tcflag_t(0));
    EXPECT_NE(t.c_cflag & CRTSCTS, tcflag_t(0));
    EXPECT_NE(t.c_iflag & INPCK, tcflag_t(0));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

TEST(Serial, ConnectFailsForMissingDeviceAndNonTerminal)
{
    vvtest::TempDir dir;
    // The second path is created as an ordinary file, so there the failure comes from its not
    // being a terminal rather than from its absence.
    for (std::string path : {std::string("/dev/nonexistent-tty-vv"), dir.file("plain-file")}) {
        if (path != "/dev/nonexistent-tty-vv")
            fclose(fopen(path.c_str(), "w"));
        SerialCtx s;
        ASSERT_EQ(serial_set_params(s.ctx, 1, path.c_str(), 115200, 8, 1, 0, 0), 0);
        EXPECT_NE(serial_connect(s.ctx), 0) << path;
        // Nothing is open, so nothing can be waited for, read or written.
        void* one[1] = {s.ctx};
        EXPECT_EQ(serial_waitfor(one, 1, 10), -1);
        uint8_t b[4];
        // Goes in as the room in the buffer and comes back as the number of bytes read.
        int n = 4;
        EXPECT_EQ(serial_read(s.ctx, b, &n), -1);
    }
}

TEST(Serial, CommandRoundTripWithEmulator)
{
    vemu::Config config;
    config.discovery = false;
    vemu::Emulator emu(config);
    ASSERT_TRUE(emu.start());
    // The emulator has to be running first, because the bridge connects to its port in the
    // constructor. On leaving the test the context, the bridge and the emulator are destroyed in
    // that order.
    vvtest::PtyBridge pty(emu.port());
    ASSERT_TRUE(pty.ok());
    SerialCtx s;
    serial_set_params(s.ctx, 1, pty.slavePath().c_str(), 115200, 8, 1, 0, 0);
    ASSERT_EQ(serial_connect(s.ctx), 0);

    ASSERT_TRUE(vvtest::writeAll(kSerial, s.ctx, vvtest::requestFrame(8007, 2)));
    std::vector<uint8_t> reply = vvtest::readFrame(kSerial, s.ctx);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(vvtest::frameId(reply), 9007);
    std::vector<uint8_t> data = vvtest::frameData(reply);
    // The reply's data begins with the serial configured in the emulator; only the first 8
    // characters are compared.
    EXPECT_EQ(std::string(data.begin(), data.end()).substr(0, 8), config.serial.substr(0, 8));
}

// A serial connection on a pseudo-terminal whose master nobody reads.
class SerialOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        serial_set_params(s.ctx, 1, pty.slavePath().c_str(), 115200, 8, 1, 0, 0);
        ASSERT_EQ(serial_connect(s.ctx), 0);
    }
    // Declared before s, so the transport context is freed before the pair is closed.
    vvtest::PtyBridge pty;
    SerialCtx s;
};

TEST_F(SerialOnPty, DisconnectEndsAPendingWaitWithTheErrorEvent)
{
    serial_waitset(s.ctx, COMM_EV_RXCHAR);

    // 99 is neither of the results these tests expect from a wait (0 or -1), so a value that was
    // never stored cannot pass.
    std::atomic<int> result{99};
    std::thread reader([&] {
        void* one[1] = {s.ctx};
        result = serial_waitfor(one, 1, 0);  // no limit: only the stop can end it
    });
    serial_disconnect(s.ctx);
    reader.join();
    EXPECT_EQ(result.load(), 0);
    int flags = -1;
    // The wait itself returns 0 even when stopped; only the event tells a stop from data or a
    // time-out. flags starts at -1 to prove that the call writes it.
    EXPECT_EQ(serial_waitget(s.ctx, 0xFF, &flags), COMM_EV_ERROR);
    EXPECT_EQ(flags, 0);
    int n = 0;
    const uint8_t byte = 0x55;
    EXPECT_EQ(serial_write(s.ctx, &byte, 1, &n, 100), -1);  // stopped: writes fail too
}

TEST_F(SerialOnPty, IdleWaitReportsTimeOutAndHangUpReportsError)
{
    serial_waitset(s.ctx, COMM_EV_RXCHAR);
    void* one[1] = {s.ctx};
    int flags;
    // Running out of time also counts as a successful wait, with COMM_EV_TIMEOUT as its event.
    ASSERT_EQ(serial_waitfor(one, 1, 50), 0);
    EXPECT_EQ(serial_waitget(s.ctx, 0xFF, &flags), COMM_EV_TIMEOUT);

    // No read ever returns an empty buffer as data: with nothing waiting a
    // read succeeds with 0 bytes.
    uint8_t buf[16];
    int n = sizeof buf;
    EXPECT_EQ(serial_read(s.ctx, buf, &n), 0);
    EXPECT_EQ(n, 0);

    // This closes the slave descriptor kept by the test as well as the master. The 5000 ms below
    // only bound the wait, since the hang-up should end it.
    pty.hangUp();
    ASSERT_EQ(serial_waitfor(one, 1, 5000), 0);
    EXPECT_EQ(serial_waitget(s.ctx, 0xFF, &flags), COMM_EV_ERROR);
}

TEST_F(SerialOnPty, WriteThatTheLineDoesNotTakeFailsAfterItsTimeOut)
{
    // Nobody reads the master: the line fills up.
    std::vector<uint8_t> block(4096, 0xA5);
    int result = 0;
    size_t total = 0;
    // The transport may take only part of a block and still succeed, so progress is counted by n.
    // The cap of 10000 blocks, at most 40,960,000 bytes, is far beyond what a terminal buffers and
    // only keeps the loop finite.
    for (int i = 0; i < 10000 && result == 0; ++i) {
        int n = 0;
        result = serial_write(s.ctx, block.data(), int(block.size()), &n, 50);
        if (result == 0) {
            EXPECT_GT(n, 0);
            total += size_t(n);
        }
    }
    EXPECT_EQ(result, -1) << "wrote " << total << " bytes that nobody read";
}

} // namespace
