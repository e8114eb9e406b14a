// Bulk USB ("USBU") end to end through a libusb stand-in whose devices are
// bridged to the emulator: listing, choice of the data interface, frames
// larger than one read, the device going away, and the watcher's polling
// of the device list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/comm.h"
#include "device/usb_utils.h"
#include "e2e_fixture.h"
#include "callback_log.h"
#include "fake_libusb.h"

namespace {

using vvtest::Outcome;
using vvtest::SpectrumOutcome;

class UsbBulk : public vvtest::EndToEnd {
protected:
    void SetUp() override
    {
        vvtest::EndToEnd::SetUp();
        fakeusb::Device composite;
        composite.serial = "U71B002";
        fakeusb::Device single;
        single.serial = "U71C003";
        single.productId = 0x0C4D;
        single.hasInterface2 = false;
        single.port = 2;
        fakeusb::Device foreign;
        foreign.vendorId = 0x0403;
        foreign.serial = "OTHER";
        foreign.port = 3;
        fakeusb::setDevices({composite, single, foreign}, emu->port());
    }
};

TEST_F(UsbBulk, ListedConnectedThroughInterfaceTwoAndCarriesSpectra)
{
    static char list[255][COMM_CONN_STRING_SIZE];
    int count = 0;
    ASSERT_EQ(ZXX_list_usb_devices(list, 255, &count), 0);
    ASSERT_GE(count, 2);
    EXPECT_STREQ(list[0], "USBU/U71B002/1781/0c45");
    EXPECT_STREQ(list[1], "USBU/U71C003/1781/0c4d");  // the foreign vendor is not listed

    SpectrumOutcome outcome;
    int id = connectAndIdentify(list[0], outcome);
    EXPECT_EQ(fakeusb::claimedInterface(), 2);
    checkSpectrumEvents(id, outcome);
    // Frames of 9 kB came in transfers larger than the reader's 4096-byte
    // reads, handed out over several reads.
    EXPECT_GT(fakeusb::largestInTransfer(), 4096);
    EXPECT_EQ(fakeusb::wrongEndpointTransfers(), 0);

    disconnectAndWait(id, outcome);
}

TEST_F(UsbBulk, DeviceWithoutInterfaceTwoUsesItsOwnBulkInterface)
{
    Outcome outcome;
    int id = connectAndIdentify("USBU/U71C003/1781/0c4d", outcome);
    EXPECT_EQ(fakeusb::claimedInterface(), 0);
    EXPECT_EQ(fakeusb::wrongEndpointTransfers(), 0);
    disconnectAndWait(id, outcome);
}

TEST_F(UsbBulk, UnknownSerialOrIdsReportAConnectError)
{
    expectConnectError("USBU/NOPE/1781/0c45");
    expectConnectError("USBU/U71B002/1781/0c46");
}

TEST_F(UsbBulk, DeviceGoingAwayEndsTheConnection)
{
    Outcome outcome;
    connectAndIdentify("USBU/U71B002/1781/0c45", outcome);
    emu->dropClients();
    ASSERT_TRUE(outcome.waitEnded());
    EXPECT_EQ(outcome.closed, 1);
}

TEST_F(UsbBulk, WatcherWithoutHotPlugPollsTheDeviceList)
{
    vvtest::CallbackLog calls;
    usb_event_reg_t record;
    ASSERT_EQ(usb_register(&record, vvtest::CallbackLog::callback, &calls), 0);
    fakeusb::Device late;
    late.serial = "U71D004";
    late.port = 4;
    fakeusb::setDevices({late}, emu->port());  // three went, one came
    EXPECT_GE(calls.waitBeyond(3), 4);
    EXPECT_EQ(usb_deregister(&record), 0);
}

} // namespace
