// Connections over loopback TCP to the instrument emulator: opening,
// identification, the ends of a connection and the connection table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "device/comm.h"
#include "device/z29_comm.h"
#include "emulator_fixture.h"

using devtest::eventually;
using devtest::Recorder;

namespace {

// Adds nothing to the base fixture except the suite name. The emulator, the recorders and the open
// helpers used below come from EmulatorTest.
class Connection : public devtest::EmulatorTest {};

TEST_F(Connection, CoreLoggerIsIdentifiedWithEightTries)
{
    Recorder& rec = recorder();
    int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    // The model arrives through the connected callback; a Recorder starts at -1, so 26 also shows
    // that the callback ran.
    EXPECT_EQ(rec.model.load(), 26);
    EXPECT_EQ(ZXX_get_cmd_num_try(id), 8);
    EXPECT_EQ(ZXX_get_conn_state_id(id), COMM_STATE_CONNECTED);
    // Identified by the answer to the very first probe (serial number, node 1).
    EXPECT_GE(emu.countReceived(8007, 1), 1u);
    // The answer to 8007 settles the model, so no 1109 may have reached the emulator.
    EXPECT_EQ(emu.countReceived(1109), 0u);
}

TEST_F(Connection, DisconnectEndsOnceAndRetiresTheId)
{
    Recorder& rec = recorder();
    int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    EXPECT_EQ(ZXX_disconnect(id), 0);
    // The reader thread has reported the end before the disconnect returned.
    EXPECT_EQ(rec.disconnected.load(), 1);
    EXPECT_EQ(rec.errors.load(), 0);
    // A retired id reads as state 0, while zero and negative ids give -1, as the next test checks.
    EXPECT_EQ(ZXX_get_conn_state_id(id), 0);
    EXPECT_EQ(ZXX_disconnect(id), 0);  // already closed: nothing changes
    EXPECT_EQ(rec.disconnected.load(), 1);
    char serial[16];
    EXPECT_EQ(Z29_get_serial(id, serial, 1), -1);
    // Hooking an event on a retired id returns 0 and not -1, unlike the command just above.
    EXPECT_EQ(ZXX_hook_async_event(id, 9013, [](int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {}), 0);
}

// Feeds ids that name no connection to each entry point while a real connection is open, then uses
// that connection to show that the refused calls left it working.
TEST_F(Connection, NonPositiveAndStaleIdsAreRefusedEverywhere)
{
    Recorder& rec = recorder();
    int live = openIdentified(rec);
    ASSERT_GT(live, 0);
    uint8_t buf[16] = {};
    int n0, n1, n2;
    auto handler = [](int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {};
    // -1 is what an unbound protocol object passes; live + 256 shares the slot.
    for (int id : {0, -1, -256, INT_MIN, live + COMM_MAX_CONN}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ZXX_send_cmd(id, 8007, 0, nullptr, 0, buf, 8, nullptr, nullptr, nullptr, 100, 1), -1);
        EXPECT_EQ(ZXX_send_cmd(id, 8021, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 100, 0), -1);
        EXPECT_EQ(comm_write(id, buf, 4, nullptr, 100), -1);
        EXPECT_EQ(comm_wait_response(id, &n0, &n1, &n2, 10), -1);
        EXPECT_EQ(comm_wait_connected(id, 10), -1);
        EXPECT_EQ(comm_fill_rsp_buff(id, 9007, buf, 12), -1);
        EXPECT_EQ(comm_hook_response(id, 9007, buf, 16, 0, nullptr, 0, 0, nullptr, 0), -1);
        EXPECT_EQ(comm_unhook_response(id), -1);
        // live + COMM_MAX_CONN is positive and so is left out here: for a positive id that is not
        // open, disconnect and hook return 0, as the retired id in the test above shows.
        if (id <= 0) {
            EXPECT_EQ(ZXX_disconnect(id), -1);
            EXPECT_EQ(ZXX_hook_async_event(id, 9013, handler), -1);
            EXPECT_EQ(ZXX_get_conn_state_id(id), -1);
        }
    }
    // The live connection is untouched, and its transaction lock is free.
    char serial[16];
    EXPECT_EQ(Z29_get_serial(live, serial, 1), 0);
    EXPECT_STREQ(serial, "O71-0001");
}

TEST_F(Connection, OnlyTheHookingThreadReleasesTheTransaction)
{
    Recorder& rec = recorder();
    int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    uint8_t buf[64];
    // The hook makes this thread the holder of the connection's transaction until it unhooks.
    ASSERT_EQ(comm_hook_response(id, 9008, buf, sizeof buf, 0, nullptr, 0, 0, nullptr, 0), 0);
    // The join completes the foreign unhook before the next step, so the check that follows really
    // tests whether that attempt released anything.
    std::thread([&] { EXPECT_EQ(comm_unhook_response(id), -1); }).join();
    // Still held: another thread's command cannot start its transaction.
    std::atomic<int> result{99};
    std::thread other([&] {
        char serial[16];
        result = Z29_get_serial(id, serial, 1);
    });
    // Gives the other thread time to reach the lock. If it starts late, result is still 99, so a
    // slow machine cannot fail this check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), 99);
    // Must come before the join: the other thread waits for the transaction held here, so joining
    // first would block both for good.
    EXPECT_EQ(comm_unhook_response(id), 0);
    other.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(Connection, DisconnectRacingThePeersClose)
{
    // Which side closes first differs from run to run, so the race is repeated, with a fresh
    // recorder and connection each time.
    for (int i = 0; i < 20; ++i) {
        Recorder& rec = recorder();
        int id = openIdentified(rec);
        ASSERT_GT(id, 0);
        std::thread dropper([&] { emu.dropClients(); });
        EXPECT_EQ(ZXX_disconnect(id), 0);
        dropper.join();
        ASSERT_TRUE(eventually([&] { return rec.ended(); }));
        // Either callback may report the end, depending on who wins. The sum must be exactly 1: 2
        // would mean that both sides of the race reported it.
        EXPECT_EQ(rec.disconnected.load() + rec.errors.load(), 1);
    }
}

TEST_F(Connection, RefusedConnectReportsAnError)
{
    // Taken before the stop, so the connect goes to a port that had a listener a moment ago and
    // now has none.
    const uint16_t port = emu.port();
    emu.stop();
    Recorder& rec = recorder();
    int id = open(rec, devtest::net_string(port, 500));
    // Opening succeeds and hands out an id although nobody listens; the failure comes later
    // through the error callback, which is why the test polls for it.
    ASSERT_GT(id, 0);
    ASSERT_TRUE(eventually([&] { return rec.ended(); }));
    EXPECT_EQ(rec.errors.load(), 1);
    EXPECT_EQ(rec.connected.load(), 0);
    EXPECT_EQ(rec.disconnected.load(), 0);
}

TEST_F(Connection, HostNamesAreNotLookedUp)
{
    Recorder& rec = recorder();
    // The parser accepts "localhost" as a host, so an id is returned here too and the refusal
    // shows up as a connection error.
    int id = open(rec, "NETW/localhost/" + std::to_string(emu.port()) + "/500");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(eventually([&] { return rec.ended(); }));
    EXPECT_EQ(rec.errors.load(), 1);
}

TEST_F(Connection, MalformedStringOpensNothing)
{
    Recorder& rec = recorder();
    int id = 0;
    const std::string s = "NETW/127.0.0.1/" + std::to_string(emu.port());  // no time-out
    EXPECT_EQ(ZXX_connect(s.c_str(), &id, Recorder::onConnected, Recorder::onError,
                          Recorder::onDisconnected, ZPF_probe, ZPF_test_probe, &rec), -1);
    // The empty string must be refused even with all callbacks null.
    EXPECT_EQ(ZXX_connect("", &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(emu.received().size(), 0u);
}

TEST_F(Connection, OtherTransportsFailCleanly)
{
    for (const char* s : {"USRT/COM1/115200/8/1/0/0", "USBU/SN1/1781/0c45", "USBF/SN1",
                          "USBS/SN1/9600/8/1/0/0", "BLTH/00:11:22:33:44:55/1/5926/1000"}) {
        SCOPED_TRACE(s);
        Recorder& rec = recorder();
        int id = 0;
        // The result is not asserted, since a transport may fail at once or after opening. Waiting
        // is right just for 0: a call that failed at once need not report an end, and the poll
        // would then run its full ten seconds.
        int r = ZXX_connect(s, &id, Recorder::onConnected, Recorder::onError,
                            Recorder::onDisconnected, ZPF_probe, ZPF_test_probe, &rec);
        if (r == 0) {  // opened: the outcome must be a clean connect failure
            EXPECT_TRUE(eventually([&] { return rec.ended(); }));
        }
        EXPECT_EQ(rec.connected.load(), 0);
    }
}

TEST_F(Connection, PeerClosingEndsTheConnection)
{
    Recorder& rec = recorder();
    int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    emu.dropClients();
    ASSERT_TRUE(eventually([&] { return rec.disconnected.load() == 1; }));
    // Polled separately, because the callback may be seen before the id is retired.
    EXPECT_TRUE(eventually([&] { return ZXX_get_conn_state_id(id) == 0; }));
}

TEST_F(Connection, ShutDownStopsEveryConnection)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(openIdentified(recorder()), 0);
    EXPECT_EQ(ZXX_shut(), 0);
    // Read without polling: by the time ZXX_shut returns, each of the three connections must have
    // reported its end.
    for (Recorder& r : recorders)
        EXPECT_EQ(r.disconnected.load(), 1);
}

// A listener whose accept queue is full: a further connect hangs in the
// handshake until its time-out.
struct FullListener {
    int fd = -1;
    std::vector<int> clients;
    uint16_t port = 0;
    FullListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is zero, so the system picks a free port. getsockname writes it back into a,
        // which the connects below then use as their target.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Linux still lets one completed connection wait with a backlog of 0, so four clients are
        // more than enough to fill the queue.
        listen(fd, 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hang this
            // constructor, just as it is meant to hang the code under test.
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            clients.push_back(c);
        }
    }
    ~FullListener()
    {
        for (int c : clients)
            close(c);
        close(fd);
    }
};

TEST_F(Connection, ShutDownWhileReaderIsStillConnecting)
{
    FullListener listener;
    Recorder& rec = recorder();
    // With 60 seconds the connect does not time out during the test, so it is the shutdown that
    // has to end it.
    int id = open(rec, devtest::net_string(listener.port, 60000));
    ASSERT_GT(id, 0);
    // Whatever point the reader thread has reached, shutting down must stop
    // it (it is never left running on freed state) and report its end.
    EXPECT_EQ(ZXX_shut(), 0);
    // No polling here either: the end must have been reported before ZXX_shut returned.
    EXPECT_TRUE(rec.ended());
    EXPECT_EQ(rec.connected.load(), 0);
}

namespace {
// Lets the next test open connections at the comm level, with no probing and no recorder.
int quiet_callback(int, int, uint8_t*, int, void*) { return 0; }
}  // namespace

TEST_F(Connection, IdsKeepGrowingAcrossSlots)
{
    const std::string s = devtest::net_string(emu.port());
    int id = 0;
    // 300 rounds exceed the 256 slots, so slots are used again while the ids go on counting.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(comm_connect(&id, s.c_str(), quiet_callback, 4096, 200, nullptr), 0);
        ASSERT_EQ(comm_disconnect(id), 0);
    }
    EXPECT_EQ(id, 300);
    ASSERT_EQ(comm_connect(&id, s.c_str(), quiet_callback, 4096, 200, nullptr), 0);
    EXPECT_EQ(id, 301);
    int cursor = 0, seen = 0, slot = -1, slots = 0, slot_id = 0;
    void* ctx = nullptr;
    comm_data_cntr_init(&cursor);
    while (comm_get_data(&cursor, &slot_id, &ctx)) {
        ++slots;
        if (slot_id == 301) {
            ++seen;
            // comm_get_data has already moved the cursor past the slot it returned, hence the
            // minus one.
            slot = cursor - 1;
        }
    }
    // The walk returns free slots as well, so the count is the table size although one connection
    // is open.
    EXPECT_EQ(slots, COMM_MAX_CONN);
    EXPECT_EQ(seen, 1);
    // The slot is the id modulo the table size: 301 - 256 = 45.
    EXPECT_EQ(slot, 45);
    comm_disconnect(id);
}

TEST_F(Connection, HookTableLimits)
{
    Recorder& rec = recorder();
    int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    auto a = [](int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {};
    auto b = [](int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {};
    for (int ev = 1; ev <= 254; ++ev)
        ASSERT_EQ(ZXX_hook_async_event(id, ev, a), 0) << ev;
    // Had this taken an entry, the table would hold 255 regular hooks, and the catch-all on the
    // next line would be refused as in the test below.
    EXPECT_EQ(ZXX_hook_async_event(id, 5, a), 0);  // already there: nothing added
    EXPECT_EQ(ZXX_hook_async_event(id, 0xFFFF, b), 0);  // the catch-all slot
    // Uses a where the catch-all already has b, so this is a new entry and not a repeat that would
    // return 0.
    EXPECT_EQ(ZXX_hook_async_event(id, 0xFFFF, a), -1);  // 254 regular entries and a catch-all: full
    EXPECT_EQ(ZXX_hook_async_event(id, 300, a), -1);    // table full
}

TEST_F(Connection, LastRegularHookMayTakeTheFreeCatchAllSlot)
{
    Recorder& rec = recorder();
    int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    auto a = [](int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {};
    // Hook 255 goes into the slot that the catch-all could have had. After that both a catch-all
    // and a further regular hook are refused.
    for (int ev = 1; ev <= 255; ++ev)
        ASSERT_EQ(ZXX_hook_async_event(id, ev, a), 0) << ev;
    EXPECT_EQ(ZXX_hook_async_event(id, 0xFFFF, a), -1);
    EXPECT_EQ(ZXX_hook_async_event(id, 256, a), -1);
}

}  // namespace
