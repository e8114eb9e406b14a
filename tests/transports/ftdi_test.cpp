// FTDI transport through a stand-in D2XX library (built by these tests) that
// bridges the opened device to the emulator: line set-up, frames, listing,
// configuration memory, and the device going away.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "device/usb_ftdi.h"
#include "tests/emulator/emulator.h"
#include "transport_util.h"

namespace {

// The table is filled by position, so this order must match the fields of comm_transport_ops. The
// shared frame helpers reach the FTDI transport only through it.
const comm_transport_ops kFtdi = {usbftdi_init,    usbftdi_free,    usbftdi_connect,
                                  usbftdi_disconnect, usbftdi_read, usbftdi_write,
                                  usbftdi_waitget, usbftdi_waitset, usbftdi_waitfor};

struct Line {
    int baud, bits, stop, parity, flow, calls;
};

Line lastLine()
{
    // RTLD_NOLOAD returns a handle only when the library is already in the process, so this reads
    // the state of the copy the transport uses and never loads a fresh one. Called too early, it
    // records a test failure and returns all zeros.
    void* lib = dlopen(VV_FAKE_FTD2XX, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr);
    Line l{};
    if (!lib)
        return l;
    auto fn = reinterpret_cast<void (*)(int*, int*, int*, int*, int*, int*)>(
        dlsym(lib, "fake_ftd2xx_line"));
    fn(&l.baud, &l.bits, &l.stop, &l.parity, &l.flow, &l.calls);
    dlclose(lib);
    return l;
}

class Ftdi : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VOSMIK_FTD2XX_LIBRARY", VV_FAKE_FTD2XX, 1);
        // Entries are separated by semicolons, each a serial, an equals sign and a description.
        // Setting the list for each test also undoes the change the listing test makes to it.
        setenv("FAKE_FTD2XX_DEVICES", "FT71A001=Vosmik core logger;FTX99=Other adapter", 1);
        vemu::Config config;
        config.discovery = false;
        emu = std::make_unique<vemu::Emulator>(config);
        ASSERT_TRUE(emu->start());
        setenv("FAKE_FTD2XX_PORT", std::to_string(emu->port()).c_str(), 1);
        ASSERT_EQ(usbftdi_init(&ctx), 0);
    }
    void TearDown() override
    {
        // The transport goes first, while the emulator it may still be connected to is running.
        usbftdi_free(&ctx);
        emu.reset();
    }
    std::unique_ptr<vemu::Emulator> emu;
    void* ctx = nullptr;
};

TEST_F(Ftdi, UsbfOpensWithoutTouchingTheLineAndRoundTripsAFrame)
{
    // With a baud rate of 0 the connection opens but skips line set-up, which the call count of 0
    // below confirms.
    ASSERT_EQ(usbftdi_set_params(ctx, 3, "FT71A001", 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(usbftdi_connect(ctx), 0);
    EXPECT_EQ(lastLine().calls, 0);

    ASSERT_TRUE(vvtest::writeAll(kFtdi, ctx, vvtest::requestFrame(8007, 2)));
    std::vector<uint8_t> reply = vvtest::readFrame(kFtdi, ctx);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(vvtest::frameId(reply), 9007);
}

struct LineCase {
    const char* name;
    int bits, stop, parity, flow;       // connection-string codes
    int wantBits, wantStop, wantParity, wantFlow;  // driver values
};

// GoogleTest finds this overload by its name and prints the case name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Ftdi is already a test fixture, so only the parameter interface is added. Deriving from
// TestWithParam as well would bring in a second Test base.
class FtdiLine : public Ftdi, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FtdiLine, UsbsSetsTheLine)
{
    const LineCase& c = GetParam();
    ASSERT_EQ(usbftdi_set_params(ctx, 3, "FT71A001", 57600, c.bits, c.stop, c.parity, c.flow), 0);
    ASSERT_EQ(usbftdi_connect(ctx), 0);
    Line l = lastLine();
    EXPECT_EQ(l.baud, 57600);
    EXPECT_EQ(l.bits, c.wantBits);
    EXPECT_EQ(l.stop, c.wantStop);
    EXPECT_EQ(l.parity, c.wantParity);
    EXPECT_EQ(l.flow, c.wantFlow);
}

// OneAndAHalfOddRtsCts sends stop code 2, parity 1 and flow 1, and expects 1, 1 and 0x0100. Stop
// codes 1 to 3 thus become 0 to 2, and code 0 also gives 0. Flow code 2 gives no flow control, and
// parity code 7 falls back to 0. The names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, FtdiLine,
    ::testing::Values(LineCase{"OneStop", 8, 1, 0, 0, 8, 0, 0, 0x0000},
                      LineCase{"OneAndAHalfOddRtsCts", 7, 2, 1, 1, 7, 1, 1, 0x0100},
                      LineCase{"TwoStopEvenNoFlow", 9, 3, 2, 2, 8, 2, 2, 0x0000},  // 9 bits: 8
                      LineCase{"UnknownParityIsNone", 5, 0, 7, 0, 5, 0, 0, 0x0000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ftdi, UnknownSerialFailsToConnect)
{
    usbftdi_set_params(ctx, 3, "NOPE", 0, 0, 0, 0, 0);
    EXPECT_NE(usbftdi_connect(ctx), 0);
}

TEST_F(Ftdi, DeviceGoingAwayFailsTheWait)
{
    usbftdi_set_params(ctx, 3, "FT71A001", 0, 0, 0, 0, 0);
    ASSERT_EQ(usbftdi_connect(ctx), 0);
    // One round trip first, so the emulator surely holds the connection.
    ASSERT_TRUE(vvtest::writeAll(kFtdi, ctx, vvtest::requestFrame(8007, 2)));
    ASSERT_FALSE(vvtest::readFrame(kFtdi, ctx).empty());
    emu->dropClients();
    usbftdi_waitset(ctx, COMM_EV_RXCHAR);
    void* one[1] = {ctx};
    int result = 0;
    // A wait that merely times out also returns 0, so the loop repeats until the loss shows up.
    // The bound is 100 waits of 100 ms, about 10 seconds.
    for (int i = 0; i < 100 && result == 0; ++i)
        result = usbftdi_waitfor(one, 1, 100);
    EXPECT_EQ(result, -1);
}

TEST_F(Ftdi, DisconnectEndsAPendingWait)
{
    usbftdi_set_params(ctx, 3, "FT71A001", 0, 0, 0, 0, 0);
    ASSERT_EQ(usbftdi_connect(ctx), 0);
    usbftdi_waitset(ctx, COMM_EV_RXCHAR);
    int result = 99;
    // The disconnect may come before or during this wait, and the expected outcome is the same in
    // both cases: the wait returns 0 and the event fetched afterwards is COMM_EV_ERROR.
    std::thread reader([&] {
        void* one[1] = {ctx};
        result = usbftdi_waitfor(one, 1, 0);
    });
    usbftdi_disconnect(ctx);
    // The join orders the thread's write to result before the read below, so a plain int is
    // enough.
    reader.join();
    EXPECT_EQ(result, 0);
    int flags;
    EXPECT_EQ(usbftdi_waitget(ctx, 0xFF, &flags), COMM_EV_ERROR);
}

TEST_F(Ftdi, ListingWritesFamilyIdsAndFiltersByPattern)
{
    char desc[4][64];
    char strings[4][128];
    int count = -1;
    // The stand-in reports a foreign vendor's ids: they are not compared.
    ASSERT_EQ(usbftdi_list_devices(desc, strings, 4, &count, "", "", 0x1781, 0x0C44), 0);
    ASSERT_EQ(count, 2);
    // The ids are the ones passed to the call, printed as four lower-case hex digits: 0x0C44
    // becomes 0c44.
    EXPECT_STREQ(strings[0], "USBF/FT71A001/1781/0c44");
    EXPECT_STREQ(desc[0], "Vosmik core logger");
    EXPECT_STREQ(strings[1], "USBF/FTX99/1781/0c44");

    // The first pattern applies to the description and the second to the serial. A question mark
    // stands for one character and the pattern need not cover the whole text, so FT7?A accepts
    // FT71A001.
    ASSERT_EQ(usbftdi_list_devices(desc, strings, 4, &count, "Vosmik", "FT7?A", 0x1781, 0x0C44), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(strings[0], "USBF/FT71A001/1781/0c44");

    ASSERT_EQ(usbftdi_list_devices(nullptr, strings, 1, &count, "", "", 0x1781, 0x0C44), 0);
    EXPECT_EQ(count, 1);  // the capacity bounds the listing

    setenv("FAKE_FTD2XX_DEVICES", "FTEMPTY=", 1);  // no description: skipped
    ASSERT_EQ(usbftdi_list_devices(desc, strings, 4, &count, "", "", 0x1781, 0x0C44), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(Ftdi, EepromRoundTripAndChecksum)
{
    usbftdi_set_params(ctx, 3, "FT71A001", 0, 0, 0, 0, 0);
    ASSERT_EQ(usbftdi_connect(ctx), 0);
    uint16_t words[64];
    ASSERT_EQ(ftdi_read_eeprom(ctx, words, sizeof words), 0);  // the stand-in's valid image

    // Flipping two bits guarantees that the word differs from the valid image, so the stored
    // checksum no longer fits.
    words[5] ^= 0x0101;  // written back without fixing the checksum
    ASSERT_EQ(ftdi_write_eeprom(ctx, words, sizeof words), 0);
    uint16_t again[64];
    // A checksum mismatch returns -1 but still fills the buffer, as the comparison of word 5
    // shows.
    EXPECT_EQ(ftdi_read_eeprom(ctx, again, sizeof again), -1);
    EXPECT_EQ(again[5], words[5]);

    uint16_t part[8];  // fewer than 64 words: no checksum to verify
    EXPECT_EQ(ftdi_read_eeprom(ctx, part, sizeof part), 0);
    EXPECT_EQ(part[5], words[5]);
}

} // namespace
