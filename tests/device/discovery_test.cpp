// UDP discovery on port 4455, kept on loopback by VOSMIK_BROADCAST_TARGETS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/net_broadcast.h"
#include "emulator_fixture.h"

using devtest::eventually;

namespace {

// Adapts the listener's callback to the list: it passes the datagram on and drops the context,
// since the list is shared and needs none.
void feed_list(const uint8_t* datagram, int length, void*)
{
    ZXX_broadcast_event_proc(datagram, length);
}

// Lays out the 66 data bytes of a reply: serial at 0 (10 bytes), address at 10 (16), alternative
// address at 26 (40). Shorter text is padded with zeros and longer text is cut, so a value that
// fills its field has no zero byte after it.
std::vector<uint8_t> reply(const std::string& serial, const std::string& address, const std::string& alt = "")
{
    std::vector<uint8_t> data(66, 0);
    memcpy(data.data(), serial.data(), std::min<size_t>(serial.size(), 10));
    memcpy(data.data() + 10, address.data(), std::min<size_t>(address.size(), 16));
    memcpy(data.data() + 26, alt.data(), std::min<size_t>(alt.size(), 40));
    return devtest::frame(8600, data);
}

class Discovery : public devtest::EmulatorTest {
protected:
    // Passes true to the base fixture, where Connection relies on the default.
    Discovery() : devtest::EmulatorTest(true) {}
};

TEST_F(Discovery, RequestAndReplyOverLoopback)
{
    // Every test runs with the loopback target only.
    const char* env = getenv("VOSMIK_BROADCAST_TARGETS");
    ASSERT_NE(env, nullptr);
    uint32_t targets[4];
    ASSERT_EQ(net_broadcast_targets(targets, 4), 1);
    ASSERT_EQ(targets[0] >> 24, 127u);

    const std::string serial = "O71-DISCOV";  // ten characters: the whole field
    emu.setSerial(serial);
    ASSERT_EQ(ZXX_net_broadcast_register(feed_list, nullptr), 0);
    ZXX_message_list list{};
    // Counts the entries with this serial. strnlen stops at ten because such a serial fills its
    // field and may have no zero byte behind it.
    auto entries = [&] {
        int n = 0;
        for (int i = 0; i < list.count; ++i)
            if (std::string(list.entries[i].serial, strnlen(list.entries[i].serial, 10)) == serial)
                ++n;
        return n;
    };
    // The request is sent again on each poll, as UDP may lose one. Waiting for at least two
    // requests gives the device the chance to reply twice, which the single-entry check below
    // depends on.
    bool found = eventually([&] {
        ZXX_send_broadcast_net_message("255.255.255.255", 4455);
        ZXX_broadcast_list(&list);
        return entries() > 0 && emu.discoveryRequests() >= 2;
    }, 5000);
    // Stands before the assertion, which would leave the function on failure with the listener
    // still registered.
    ZXX_net_broadcast_deregister();
    ASSERT_TRUE(found);
    EXPECT_EQ(entries(), 1);  // repeated replies of one device: one entry
    for (int i = 0; i < list.count; ++i) {
        if (std::string(list.entries[i].serial, 10) == serial) {
            EXPECT_STREQ(list.entries[i].address, "127.0.0.1");
        }
    }
}

TEST(DiscoveryList, DuplicatesAndCapacity)
{
    // The list is global and outlives a test, so entries from earlier tests have to go first.
    ZXX_net_broadcast_reset_list();
    for (int i = 0; i < 25; ++i) {
        const auto d = reply("SN" + std::to_string(i), "10.0.0." + std::to_string(i));
        ZXX_broadcast_event_proc(d.data(), int(d.size()));
        ZXX_broadcast_event_proc(d.data(), int(d.size()));
    }
    // A datagram that is not a discovery reply has no effect.
    const auto other = devtest::frame(9007, devtest::text("O71"));
    ZXX_broadcast_event_proc(other.data(), int(other.size()));
    ZXX_message_list list{};
    ZXX_broadcast_list(&list);
    EXPECT_EQ(list.count, 20);
    // Entries past the twentieth are dropped and do not push out older ones. If repeats took
    // entries of their own, SN9 would stand here.
    EXPECT_STREQ(list.entries[19].serial, "SN19");
    ZXX_net_broadcast_reset_list();
    ZXX_broadcast_list(&list);
    EXPECT_EQ(list.count, 0);
}

TEST(DiscoveryList, TakesAnAddressOnlyAsDottedIPv4)
{
    // The alternative counts only when the address field is empty: "junk/1" beside a good address
    // does no harm, and a good alternative does not rescue a bad address.
    const struct {
        const char* address;
        const char* alt;
        const char* listedAs;   // nullptr: the reply is not listed
    } cases[] = {
        {"127.0.0.1", "", "127.0.0.1"},
        {"10.0.0.255", "junk/1", "10.0.0.255"},   // the alternative is not used
        {"", "127.0.0.2", "127.0.0.2"},
        // A replier must not choose the port through its address text.
        {"127.0.0.1/53999/1000", "", nullptr},
        {"127.0.0.1/53999/", "127.0.0.1", nullptr},
        {"", "127.0.0.1/53999/1000", nullptr},
        {"127.0.0.1:53999", "", nullptr},
        {"logger.example", "", nullptr},
        {"127.0.0.1 ", "", nullptr},
        {"127.0.0", "", nullptr},
        {"127.0.0.256", "", nullptr},
        {"127.000.000.001", "", nullptr},
        {"::1", "", nullptr},
        {"", "", nullptr},
        {"127.0.0.1.127.0.", "", nullptr},   // fills the field, no zero byte
    };
    ZXX_net_broadcast_reset_list();
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " | " + c.alt);
        // A new serial per case keeps the duplicate check from influencing the result.
        const auto d = reply("SN" + std::to_string(++serial), c.address, c.alt);
        ZXX_broadcast_event_proc(d.data(), int(d.size()));
        ZXX_message_list list{};
        ZXX_broadcast_list(&list);
        ASSERT_EQ(list.count, c.listedAs ? 1 : 0);
        if (!c.listedAs)
            continue;
        char address[16];
        ASSERT_EQ(ZXX_message_entry_address(&list.entries[0], address, sizeof address), 0);
        EXPECT_STREQ(address, c.listedAs);
        // Empties the list for the next case; a refused reply added nothing, so the continue above
        // can skip this.
        ZXX_net_broadcast_reset_list();
    }
    char small[15];
    ZXX_message_entry e{};
    memcpy(e.address, "127.0.0.1", 9);
    EXPECT_EQ(ZXX_message_entry_address(&e, small, sizeof small), -1);
}

TEST(DiscoveryTargets, RoutesAndOverrides)
{
    // Addresses in the table are hexadecimal with the bytes reversed: 0100A8C0 reads from the end
    // as C0.A8.00.01, that is 192.168.0.1.
    const char* routes =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"   // via 192.168.0.1
        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"   // 192.168.0.0/24
        "eth1\t000010AC\t00000000\t0001\t0\t0\t100\t0000FFFF\t0\t0\t0\n";  // 172.16.0.0/16
    uint32_t t[8];
    ASSERT_EQ(net_broadcast_targets_from_routes(routes, t, 8), 2);  // two hops share 192.168.0.x
    EXPECT_EQ(t[0], 0xC0A800FFu);
    EXPECT_EQ(t[1], 0xAC1000FFu);
    // Commas, semicolons and a space all separate entries; the repeated address is dropped and the
    // order kept.
    ASSERT_EQ(net_broadcast_targets_from_list("127.255.255.255, 127.0.0.1;127.255.255.255", t, 8), 2);
    EXPECT_EQ(t[0], 0x7FFFFFFFu);
    EXPECT_EQ(t[1], 0x7F000001u);
    // One entry that is not an address fails the whole list, even though the first is good.
    EXPECT_EQ(net_broadcast_targets_from_list("127.0.0.1,host", t, 8), -1);
}

// The routing-table path, in a network namespace of its own that holds only
// the loopback interface (root only): its routes give the targets.
TEST(DiscoveryTargets, RoutingTableInAPrivateNetworkNamespace)
{
    // The namespace and environment changes stay in the child. It reports through its exit code, 0
    // for pass, 1 for fail and 77 for skip, because a failed assertion there would not reach the
    // parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        if (system("ip link set lo up && ip route add 10.77.3.0/24 dev lo && "
                   "ip route add 10.77.4.0/24 via 10.77.3.1 dev lo") != 0)
            _exit(77);
        // With the override still set, the routes would not be consulted.
        unsetenv("VOSMIK_BROADCAST_TARGETS");
        uint32_t t[8];
        int n = net_broadcast_targets(t, 8);
        // The attached network and the route through 10.77.3.1 share one target.
        _exit(n == 1 && t[0] == 0x0A4D03FFu ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private network namespace here (needs root and iproute2)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DiscoveryListener, DeliversWholeDatagramsAndStops)
{
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // function pointer. The reset below covers repeated runs in one process.
    static std::atomic<int> largest{0};
    largest = 0;
    net_broadcast_event_reg_t rec;
    ASSERT_EQ(net_broadcast_register(&rec, [](const uint8_t*, int n, void*) {
        // Keeps the maximum, so a smaller datagram arriving on the port cannot hide the large one.
        if (n > largest)
            largest = n;
    }, nullptr), 0);
    ASSERT_TRUE(eventually([&] { return rec.running.load() == 1; }));
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4455);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 65535 bytes less 20 of IP header and 8 of UDP header. A shorter receive buffer would cut the
    // datagram, and the sizes would not match.
    std::vector<uint8_t> big(65507, 0x42);  // the largest IPv4 UDP payload
    bool got = eventually([&] {
        sendto(s, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return largest.load() == int(big.size());
    }, 5000);
    close(s);
    EXPECT_TRUE(got);
    EXPECT_EQ(net_broadcast_deregister(&rec), 0);
    // Not polled: the listener must have stopped by the time deregistering returns, since rec
    // lives on this stack frame.
    EXPECT_EQ(rec.running.load(), 0);
}

}  // namespace
