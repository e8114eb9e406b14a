// A machine without USB devices, without the D2XX library and without a
// Bluetooth radio (this binary points the D2XX loader at a library that
// does not exist): the library starts, lists nothing, every such connect
// fails through its error notification, and nothing hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "device/comm.h"
#include "device/zpf_comm.h"
#include "device/zxx_comm.h"
#include "outcome.h"

namespace {

const int kNoD2xx = setenv("VOSMIK_FTD2XX_LIBRARY", "/nonexistent/vv/libftd2xx.so", 1);

using vvtest::Outcome;

class NoHardware : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kNoD2xx, 0);
        ASSERT_EQ(ZXX_init(nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(ZXX_shut(), 0); }
};

TEST_F(NoHardware, UsbListingFindsNothing)
{
    static char list[255][COMM_CONN_STRING_SIZE];
    int count = -1;
    ZXX_list_usb_devices(list, 255, &count);  // the result is the bulk listing's
    EXPECT_EQ(count, 0);

    char desc[4][64];
    char strings[4][COMM_CONN_STRING_SIZE];
    count = -1;
    EXPECT_EQ(comm_list_devices_ftdi(desc, strings, 4, &count, "", "", 0x1781, 0x0C44), -1);
    EXPECT_EQ(count, 0);
}

TEST_F(NoHardware, ConnectsFailThroughTheirErrorNotification)
{
    for (const char* s : {"USBF/FT71A001/1781/0c44", "USBS/FT71A001/115200/8/1/0/0",
                          "USBU/NOSUCHSERIAL/1781/0c45",
                          "BLTH/00:00:00:00:00:01/1/5926/1000/16769104/Unknown"}) {
        SCOPED_TRACE(s);
        Outcome outcome;
        int id = 0;
        int r = ZXX_connect(s, &id, Outcome::onConnected, Outcome::onError, Outcome::onClosed,
                            ZPF_probe, ZPF_test_probe, &outcome);
        if (r != 0) {
            // Refused at once (no Bluetooth stack at all): nothing was opened.
            EXPECT_EQ(r, -1);
            continue;
        }
        ASSERT_TRUE(outcome.waitEnded());
        EXPECT_EQ(outcome.errors, 1);
        EXPECT_EQ(outcome.connected, 0);
        EXPECT_EQ(ZXX_get_conn_state_id(id), 0);
    }
}

TEST_F(NoHardware, BluetoothInquiryStartsAndCancelsOrIsRefused)
{
    int available = ZXX_bt_is_available();
    EXPECT_TRUE(available == 0 || available == 1);
    struct Calls {
        static void callback(const comm_bt_inquiry_result_t*, int, int, void*) {}
    };
    int r = ZXX_comm_bt_discover(Calls::callback, nullptr);
    if (r == 0) {
        EXPECT_EQ(ZXX_comm_bt_discover_cancel(), 0);
    } else {
        EXPECT_EQ(r, -1);  // no stack: refused
    }
}

} // namespace
