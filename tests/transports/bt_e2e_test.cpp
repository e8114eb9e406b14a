// Bluetooth through a BlueZ stand-in: an RFCOMM connection reaches the
// emulator (identification, a command, spectrum events, the peer going
// away), and the family's inquiry runs through the stack's inquiry.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/bt_ms.h"
#include "device/comm.h"
#include "e2e_fixture.h"
#include "fake_bluez.h"

namespace {

using vvtest::Outcome;
using vvtest::SpectrumOutcome;

class Bluetooth : public vvtest::EndToEnd {
protected:
    void SetUp() override
    {
        fakebt::setAdapter(true);
        fakebt::setBlackhole(false);
        fakebt::setInquiry({}, false);
        vvtest::EndToEnd::SetUp();
        // Must follow the base SetUp, which creates and starts the emulator whose port is passed
        // on.
        fakebt::setPeerPort(emu->port());
    }
};

TEST_F(Bluetooth, RfcommConnectionToTheCoreLogger)
{
    EXPECT_EQ(ZXX_bt_is_available(), 1);
    char cs[COMM_CONN_STRING_SIZE];
    ASSERT_EQ(ZXX_make_bt_conn_string(cs, "00:11:22:AA:BB:CC", "Z71 core logger", "5926"), 0);
    SpectrumOutcome outcome;
    int id = connectAndIdentify(cs, outcome);
    fakebt::Connect c = fakebt::lastConnect();
    const uint8_t want[6] = {0xCC, 0xBB, 0xAA, 0x22, 0x11, 0x00};  // first group most significant
    EXPECT_EQ(memcmp(c.address, want, 6), 0);
    // The builder was given no channel and fills in 1.
    EXPECT_EQ(c.channel, 1);
    checkSpectrumEvents(id, outcome);

    emu->dropClients();  // the peer goes away
    ASSERT_TRUE(outcome.waitEnded());
    // A peer lost after connecting is reported as closed, just as the caller's own disconnect is.
    EXPECT_EQ(outcome.closed, 1);
}

TEST_F(Bluetooth, ShortStringWithOtherChannelAndLongPin)
{
    // No class and name fields; a PIN longer than the builders write.
    Outcome outcome;
    // The fields are address, channel 3, PIN and a time-out of 60000.
    int id = connectAndIdentify("BLTH/00:11:22:33:44:55/3/59261234/60000", outcome);
    EXPECT_EQ(fakebt::lastConnect().channel, 3);
    disconnectAndWait(id, outcome);
}

TEST(BluetoothPin, AnsweredWithTheWholePinUpToTheRadiosLimit)
{
    // Bytes are stored last group first, so this is 00:11:22:33:44:55.
    bdaddr_t peer = {{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}};
    ASSERT_EQ(bt_auth_callback(7, &peer, "59261234"), 0);
    fakebt::PinReply reply = fakebt::lastPinReply();
    EXPECT_EQ(reply.pin, "59261234");  // not only the four characters a builder writes
    EXPECT_EQ(memcmp(reply.address, peer.b, 6), 0);
    ASSERT_EQ(bt_auth_callback(7, &peer, "12345678901234567890"), 0);
    // Of the 20 characters offered the first 16 remain, the longest PIN Bluetooth allows.
    EXPECT_EQ(fakebt::lastPinReply().pin, "1234567890123456");
}

TEST_F(Bluetooth, RefusedConnectReportsAnError)
{
    // Replaces the emulator's port, so the connect starts normally from a well-formed string but
    // finds no peer.
    fakebt::setPeerPort(0);
    expectConnectError("BLTH/00:11:22:33:44:55/1/5926/1000");
}

TEST_F(Bluetooth, DisconnectWhileConnectingEndsTheConnectAtOnce)
{
    fakebt::setBlackhole(true);
    Outcome outcome;
    int id = 0;
    // Time-out 0: the connect waits without a limit of its own.
    ASSERT_EQ(ZXX_connect("BLTH/00:11:22:33:44:55/1/5926/0", &id, Outcome::onConnected,
                          Outcome::onError, Outcome::onClosed, ZPF_probe, ZPF_test_probe, &outcome),
              0);
    // Disconnecting before the attempt has reached the stack would not test the interruption of a
    // pending connect.
    ASSERT_TRUE(fakebt::waitConnectAttempt());
    EXPECT_EQ(ZXX_disconnect(id), 0);
    ASSERT_TRUE(outcome.waitEnded(20));
    // A connect broken off by the caller ends with the error notification.
    EXPECT_EQ(outcome.errors, 1);
    EXPECT_EQ(outcome.connected, 0);
}

// Collects inquiry callbacks under a lock, since they arrive on the inquiry's thread. The object
// must outlive the inquiry, which holds a pointer to it.
struct Results {
    std::mutex lock;
    std::condition_variable cv;
    int calls = 0;
    std::vector<std::pair<std::string, std::string>> last;  // address, name
    static void callback(const comm_bt_inquiry_result_t* e, int count, int done, void* ctx)
    {
        auto* r = static_cast<Results*>(ctx);
        std::lock_guard<std::mutex> g(r->lock);
        // Expected on each call, not just the last, so this flag cannot be used to recognise the
        // end.
        EXPECT_EQ(done, 1);
        ++r->calls;
        // Each call brings the whole list so far, so the old copy is replaced; appending would
        // duplicate devices.
        r->last.clear();
        for (int i = 0; i < count; ++i)
            r->last.emplace_back(e[i].address, e[i].name);
        r->cv.notify_all();
    }
};

TEST_F(Bluetooth, InquiryListsTheFamilyOnly)
{
    fakebt::setInquiry({{"00:00:00:00:00:01", 0xffe050, "Z71 A"},
                        {"00:00:00:00:00:02", 0x5a020c, "Phone"},
                        {"00:00:00:00:00:03", 0xffe050, ""}},
                       false);
    Results results;
    ASSERT_EQ(ZXX_comm_bt_discover(Results::callback, &results), 0);
    static char strings[255][COMM_CONN_STRING_SIZE];
    int count = 0;
    ASSERT_EQ(ZXX_comm_bt_discover_wait(strings, &count, "4711"), 0);  // joins the inquiry
    ASSERT_EQ(count, 2);
    // The strings carry the caller's PIN.
    EXPECT_STREQ(strings[0], "BLTH/00:00:00:00:00:01/1/4711/60000/16769104/Z71 A");
    // A device without a name is still listed, as Unknown. The 16769104 is its class 0xffe050 in
    // decimal.
    EXPECT_STREQ(strings[1], "BLTH/00:00:00:00:00:03/1/4711/60000/16769104/Unknown");
    std::lock_guard<std::mutex> g(results.lock);
    // The phone causes a call too, although it is filtered out of the list: three devices and the
    // end make four.
    EXPECT_EQ(results.calls, 4);  // one per device found, then the end
    ASSERT_EQ(results.last.size(), 2u);
    EXPECT_EQ(results.last[0].second, "Z71 A");
}

TEST_F(Bluetooth, CancelEndsARunningInquiry)
{
    fakebt::setInquiry({}, true);  // the radio inquires until cancelled
    Results results;
    ASSERT_EQ(ZXX_comm_bt_discover(Results::callback, &results), 0);
    ASSERT_TRUE(fakebt::waitInquiryRunning());
    EXPECT_EQ(ZXX_comm_bt_discover_cancel(), 0);
    EXPECT_GE(fakebt::inquiryCancels(), 1);
    std::lock_guard<std::mutex> g(results.lock);
    // Read without a further wait, so the final callback must have run by the time the cancel call
    // returns.
    EXPECT_EQ(results.calls, 1);  // just the end
    EXPECT_TRUE(results.last.empty());
}

TEST_F(Bluetooth, WithoutARadioNothingIsAvailableOrFound)
{
    fakebt::setAdapter(false);
    EXPECT_EQ(ZXX_bt_is_available(), 0);
    Results results;
    ASSERT_EQ(ZXX_comm_bt_discover(Results::callback, &results), 0);
    static char strings[255][COMM_CONN_STRING_SIZE];
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int count = -1;
    // A null PIN is refused without using up the inquiry; the next wait still succeeds.
    EXPECT_EQ(ZXX_comm_bt_discover_wait(strings, &count, nullptr), -1);
    ASSERT_EQ(ZXX_comm_bt_discover_wait(strings, &count, "5926"), 0);
    EXPECT_EQ(count, 0);
    std::lock_guard<std::mutex> g(results.lock);
    // The final call comes even when there was no radio to search with.
    EXPECT_EQ(results.calls, 1);
}

} // namespace
