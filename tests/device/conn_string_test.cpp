// Connection strings: parsing, builders and the device-id text.
#include <gtest/gtest.h>

#include <string>

#include "device/comm.h"
#include "device/log.h"
#include "device/zxx_comm.h"

namespace {

// One params struct serves every parse here, so a field left alone by a later parse would still
// hold the earlier value. The values checked therefore change from block to block, as with kind,
// or port going from 4444 to 1.
TEST(ConnString, ParsesEveryTransport)
{
    comm_conn_params p;
    ASSERT_EQ(comm_parse_conn_string("NETW/127.0.0.1/4444/3000", &p), 0);
    EXPECT_EQ(p.kind, COMM_TRANSPORT_NETW);
    EXPECT_STREQ(p.device, "127.0.0.1");
    EXPECT_EQ(p.port, 4444);
    EXPECT_EQ(p.timeout, 3000);

    ASSERT_EQ(comm_parse_conn_string("USRT/(/dev/pts/3)/115200/8/1/0/0", &p), 0);
    EXPECT_EQ(p.kind, COMM_TRANSPORT_USRT);
    EXPECT_STREQ(p.device, "/dev/pts/3");  // a path with '/' inside the parentheses
    EXPECT_EQ(p.baud, 115200);
    EXPECT_EQ(p.data_bits, 8);
    EXPECT_EQ(p.stop_bits, 1);

    // After the baud rate the line fields run data bits, stop bits, parity, flow, so 7/2/2/1 gives
    // parity 2 and flow 1. COM numbers start at 1 and ttyS numbers at 0, hence COM3 becomes ttyS2.
    ASSERT_EQ(comm_parse_conn_string("USRT/COM3/9600/7/2/2/1", &p), 0);
    EXPECT_STREQ(p.device, "/dev/ttyS2");  // port n is the n-th serial port
    EXPECT_EQ(p.parity, 2);
    EXPECT_EQ(p.flow, 1);

    // The two ids are hexadecimal without a prefix: "1781" must give 0x1781, which is 6017 in
    // decimal.
    ASSERT_EQ(comm_parse_conn_string("USBU/SN01/1781/0c45", &p), 0);
    EXPECT_EQ(p.kind, COMM_TRANSPORT_USBU);
    EXPECT_EQ(p.vendor_id, 0x1781);
    EXPECT_EQ(p.product_id, 0x0C45);

    // Text left over after the product id is tolerated for USBF, whereas a NETW string with a
    // leftover field is refused.
    ASSERT_EQ(comm_parse_conn_string("USBF/FT123/1781/0c44/whatever", &p), 0);
    EXPECT_EQ(p.kind, COMM_TRANSPORT_USBF);
    EXPECT_STREQ(p.device, "FT123");

    ASSERT_EQ(comm_parse_conn_string("USBS/FT123/57600/8/3/1/1", &p), 0);
    EXPECT_EQ(p.kind, COMM_TRANSPORT_USBS);
    EXPECT_EQ(p.stop_bits, 3);

    // Bluetooth without class and name fields.
    ASSERT_EQ(comm_parse_conn_string("BLTH/00:11:22:33:44:55/1/5926/60000", &p), 0);
    EXPECT_EQ(p.kind, COMM_TRANSPORT_BLTH);
    EXPECT_EQ(p.port, 1);
    // The PIN stays text, so leading zeros as in "0000" are not lost.
    EXPECT_STREQ(p.pin, "5926");
    EXPECT_EQ(p.timeout, 60000);
}

TEST(ConnString, RejectsMalformedStrings)
{
    // These two lengths are the first ones refused. Dropping one character with substr(1) gives
    // the longest accepted text: 63 characters for a path in parentheses, 64 for a USB serial.
    const std::string path64(64, 'p');
    const std::string serial65(65, 's');
    const char* bad[] = {
        "NETW/127.0.0.1/4444",  // no time-out field
        "NETW//4444/1000",
        "NETW/127.0.0.1/44x4/1000",
        "USBU/SN01/1781/0",  // product id 0
        "USBU/SN01/zz/0c45",
        "USRT/COM/9600/8/1/0/0",
        "USRT/COM0/9600/8/1/0/0",
        "USRT/(/dev/ttyS0/9600/8/1/0/0",  // no closing parenthesis
        "USRT/COM1/9600/8/1/0",           // a line field missing
        "USBS/FT1/9600/8/1/0",
        "BLTH/00:11:22:33:44:55/1/5926",
        "XXXX/abc",
        "NET",
        "",
    };
    comm_conn_params p;
    for (const char* s : bad)
        EXPECT_EQ(comm_parse_conn_string(s, &p), -1) << s;
    EXPECT_EQ(comm_parse_conn_string(("USRT/(" + path64 + ")/9600/8/1/0/0").c_str(), &p), -1);
    EXPECT_EQ(comm_parse_conn_string(("USRT/(" + path64.substr(1) + ")/9600/8/1/0/0").c_str(), &p), 0);
    EXPECT_EQ(comm_parse_conn_string(("USBF/" + serial65).c_str(), &p), -1);
    EXPECT_EQ(comm_parse_conn_string(("USBF/" + serial65.substr(1)).c_str(), &p), 0);
}

// Runs the same table through the parser and, for refused strings, through comm_connect, so both
// must agree on what is malformed.
TEST(ConnString, NetworkStringsHoldExactlyHostPortAndTimeOut)
{
    const struct {
        const char* text;
        int port;   // -1: refused
    } cases[] = {
        {"NETW/127.0.0.1/4444/1000", 4444},
        {"NETW/localhost/1/0", 1},
        // Fields left over: a host text from a discovery reply,
        // "127.0.0.1/53999/1000", would otherwise choose the port.
        {"NETW/127.0.0.1/53999/1000/4444/1000", -1},
        {"NETW/127.0.0.1/4444/1000/", -1},
        {"NETW/127.0.0.1/4444/1000/x", -1},
        {"NETW/a/1/2/3/4/5/6/7/8/9", -1},
        // Malformed.
        {"NETW/127.0.0.1/4444", -1},
        {"NETW/127.0.0.1", -1},
        {"NETW/", -1},
        {"NETW//4444/1000", -1},
        {"NETW/127.0.0.1//1000", -1},
        {"NETW/127.0.0.1/4444/", -1},
        {"NETW/127.0.0.1/4444/1000ms", -1},
        {"NETW127.0.0.1/4444/1000", -1},
    };
    // Needed for the comm_connect calls below; the parser is used without it in the tests above.
    ASSERT_EQ(comm_init(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        comm_conn_params p;
        ASSERT_EQ(comm_parse_conn_string(c.text, &p), c.port < 0 ? -1 : 0);
        if (c.port >= 0) {
            EXPECT_EQ(p.kind, COMM_TRANSPORT_NETW);
            EXPECT_EQ(p.port, c.port);
            // Accepted strings stop at the parser, so the test opens no connection to those hosts.
            continue;
        }
        // Refused before anything is connected, with the code of every malformed string.
        int id = 0;
        EXPECT_EQ(comm_connect(&id, c.text, nullptr, 4096, 200, nullptr), -1);
        // A refused connect must leave the caller's id as it was.
        EXPECT_EQ(id, 0);
    }
    comm_shut();
    // Nor is such a string built: a host with a '/' is refused.
    char buf[COMM_CONN_STRING_SIZE];
    EXPECT_EQ(ZXX_make_net_conn_string(buf, "127.0.0.1/53999/1000", 4444), -1);
    EXPECT_EQ(comm_make_conn_string_net(buf, "127.0.0.1/", 4444, 1000), -1);
}

TEST(ConnString, BuildersWithFamilyDefaults)
{
    char buf[COMM_CONN_STRING_SIZE];
    ASSERT_EQ(ZXX_make_net_conn_string(buf, "127.0.0.1", 4444), 0);
    EXPECT_STREQ(buf, "NETW/127.0.0.1/4444/1000");
    ASSERT_EQ(ZXX_make_serial_conn_string(buf, 3), 0);
    EXPECT_STREQ(buf, "USRT/COM3/115200/8/1/0/0");
    ASSERT_EQ(ZXX_make_serial_path_conn_string(buf, "/dev/ttyUSB0"), 0);
    EXPECT_STREQ(buf, "USRT/(/dev/ttyUSB0)/115200/8/1/0/0");
    ASSERT_EQ(ZXX_make_usb_conn_string(buf, "USBU", "SN1"), 0);
    EXPECT_STREQ(buf, "USBU/SN1/1781/0c45");
    // The product id follows the transport: 0c45 for USBU, 0c44 for USBF. USBS and NETW have no
    // such default and are refused below.
    ASSERT_EQ(ZXX_make_usb_conn_string(buf, "USBF", "SN1"), 0);
    EXPECT_STREQ(buf, "USBF/SN1/1781/0c44");
    EXPECT_EQ(ZXX_make_usb_conn_string(buf, "USBS", "SN1"), -1);
    EXPECT_EQ(ZXX_make_usb_conn_string(buf, "NETW", "SN1"), -1);
    // The PIN is the caller's.
    ASSERT_EQ(ZXX_make_bt_conn_string(buf, "00:11:22:33:44:55", "", "4711"), 0);
    // The caller gave address, name and PIN; channel 1, time-out 60000 and class 16769104 are
    // filled in. The empty name becomes "Unknown", which the device-id text later treats as no
    // name and replaces by the address.
    EXPECT_STREQ(buf, "BLTH/00:11:22:33:44:55/1/4711/60000/16769104/Unknown");
    // There is no default PIN to fall back on: a null one fails the call.
    EXPECT_EQ(ZXX_make_bt_conn_string(buf, "00:11:22:33:44:55", "", nullptr), -1);
    // The argument order is not the field order. Class 7 comes before channel 2 in the call, but
    // in the text the channel follows the address and the class comes after the time-out.
    ASSERT_EQ(comm_make_conn_string_bt(buf, "AA", "Probe", 7, 2, "123456", 500), 0);
    EXPECT_STREQ(buf, "BLTH/AA/2/1234/500/7/Probe");  // only four PIN characters
    ASSERT_EQ(comm_make_conn_string_ftdi_serial(buf, "FT1", 9600, 8, 1, 0, 0), 0);
    EXPECT_STREQ(buf, "USBS/FT1/9600/8/1/0/0");
    // 65541 cut to 16 bits leaves 5. The line settings 1 to 5 are all different, so two swapped
    // fields would show in the text.
    EXPECT_EQ(comm_make_conn_string_serial(buf, 65536 + 5, 1, 2, 3, 4, 5), 0);
    EXPECT_STREQ(buf, "USRT/COM5/1/2/3/4/5");  // the port number is 16-bit
}

TEST(ConnString, BuilderLimits)
{
    char buf[COMM_CONN_STRING_SIZE];
    // The host has a limit of its own, 46 characters. With 47 the whole text would be just 56
    // characters long, far below the 127 that a connection string may have.
    EXPECT_EQ(comm_make_conn_string_net(buf, std::string(46, 'h').c_str(), 1, 1), 0);
    EXPECT_EQ(comm_make_conn_string_net(buf, std::string(47, 'h').c_str(), 1, 1), -1);
    EXPECT_EQ(comm_make_conn_string_serial_path(buf, std::string(65, 'p').c_str(), 1, 8, 1, 0, 0), -1);
    EXPECT_EQ(comm_make_conn_string_usb(buf, "USBX", "s", 1, 2), -1);
    EXPECT_EQ(comm_make_conn_string_usb(nullptr, "USBU", "s", 1, 2), -1);
    // Text that would pass 127 characters clears the buffer.
    EXPECT_EQ(comm_make_conn_string_ftdi_serial(buf, std::string(120, 's').c_str(), 1, 1, 1, 1, 1), -1);
    // Five characters of prefix, 120 of serial and ten of line fields make 135. The empty result
    // means that a caller who overlooks the -1 finds no half-written string.
    EXPECT_STREQ(buf, "");
}

TEST(ConnString, RewriteBluetoothString)
{
    // Channel, PIN and time-out are replaced in place; address, class and name are carried over,
    // including the space in the name.
    char buf[COMM_CONN_STRING_SIZE] = "BLTH/AA:BB/1/5926/60000/16769104/Probe 7";
    ASSERT_EQ(comm_set_conn_string_bt(buf, 3, "0000", 1000), 0);
    EXPECT_STREQ(buf, "BLTH/AA:BB/3/0000/1000/16769104/Probe 7");
    // A string ending at the time-out is good enough for the parser, but the rewrite also wants
    // the class and name fields.
    char short_string[COMM_CONN_STRING_SIZE] = "BLTH/AA:BB/1/5926/60000";
    EXPECT_EQ(comm_set_conn_string_bt(short_string, 3, "0000", 1000), -1);
}

// Masking goes by field position and does not depend on the string being valid:
// "BLTH/AA:BB/1/5926" has no time-out and would not parse, yet its PIN is hidden. This matters
// because refused strings are logged too.
TEST(ConnString, LoggableStringHidesTheBluetoothPin)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"BLTH/AA:BB/1/5926/60000/16769104/Probe 7", "BLTH/AA:BB/1/****/60000/16769104/Probe 7"},
        {"BLTH/AA:BB/1/5926", "BLTH/AA:BB/1/****"},
        {"BLTH/AA:BB", "BLTH/AA:BB"},
        {"NETW/127.0.0.1/4444/1000", "NETW/127.0.0.1/4444/1000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comm_loggable_conn_string(c.in), c.out) << c.in;
    EXPECT_EQ(comm_loggable_conn_string(nullptr), "");
}

// A Bluetooth string yields its name, or its address when the name is "Unknown"; the other
// transports yield the field after the prefix, without parentheses.
TEST(ConnString, DeviceIdText)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"BLTH/AA:BB/1/5926/60000/16769104/Unknown", "AA:BB"},
        {"BLTH/AA:BB/1/5926/60000/16769104/Probe 7", "Probe 7"},
        {"USRT/(/dev/pts/3)/115200/8/1/0/0", "/dev/pts/3"},
        {"USBF/FT123/1781/0c44", "FT123"},
        {"NETW/127.0.0.1/4444/1000", "127.0.0.1"},
        {"no slash", ""},
    };
    char buf[COMM_CONN_STRING_SIZE];
    for (const auto& c : cases) {
        comm_get_devid_string(c.in, buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(ConnString, VersionText)
{
    char buf[32];
    ASSERT_EQ(comm_get_version(buf, sizeof buf), 0);
    // This literal has to change together with the library's version text.
    EXPECT_STREQ(buf, "0.8.2");
}

std::string g_logged;
// Appends instead of assigning, so a message that arrives in several pieces can still be found as
// a whole. The text goes to a global because this plain function gets no context pointer.
int captureLog(const char*, int, const char* text)
{
    g_logged += text;
    return 1;
}

TEST(ConnString, RejectedBluetoothStringKeepsItsPinOutOfTheLog)
{
    ASSERT_EQ(comm_init(), 0);
    g_logged.clear();
    log_redirect(captureLog);
    int id = 0;
    // The channel does not parse, so the string is refused and logged.
    EXPECT_EQ(comm_connect(&id, "BLTH/00:11:22:33:44:55/x/9731/60000", nullptr, 4096, 200, nullptr), -1);
    // Capturing ends before comm_shut, so the search below covers what the refused connect logged
    // and not the shutdown.
    log_redirect(nullptr);
    comm_shut();
    // This check gives the next one its meaning: with nothing captured, the search for "9731"
    // would find nothing either and pass.
    EXPECT_NE(g_logged.find("Comm unknown device: BLTH/00:11:22:33:44:55/x/****/60000"), std::string::npos) << g_logged;
    EXPECT_EQ(g_logged.find("9731"), std::string::npos);
}

}  // namespace
