// Identification end to end: the emulator poses as each model of the family.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"

using devtest::Recorder;

namespace {

class Identify : public devtest::EmulatorTest {};

struct Pose {
    std::string serial;
    int model;
    int tries;
};

TEST_F(Identify, EveryReachableRuleByItsSerialNumber)
{
    const Pose poses[] = {
        {"O71-0001", 26, 8}, {"K97-0001", 24, 1},  // "K": Z97 shadows Z81 and Z62
        {"G93-0001", 20, 3}, {"J46-0001", 21, 3}, {"L35-0001", 23, 3},
        {"KES-485C", 72, 3}, {"I89-0001", 18, 3}, {"H26-0001", 17, 3},
        {"M74-0001", 16, 3}, {"F58-0001", 15, 3}, {"E31-0001", 14, 3},
        {"D95-0001", 13, 3}, {"C67-0001", 12, 3}, {"B43-0001", 11, 3},
        {"8-000001", 9, 6},  {"7-000001", 8, 3},  {"6-000001", 6, 3},
        {"A38-0001", 10, 3}, {"5-000001", 5, 3},  {"2-000001", 4, 3},
        {"X-000001", 3, 3},  {"", 3, 3},
    };
    for (const Pose& p : poses) {
        SCOPED_TRACE(p.serial);
        emu.setSerial(p.serial);
        Recorder& rec = recorder();
        int id = openIdentified(rec);
        ASSERT_GT(id, 0);
        EXPECT_EQ(rec.model.load(), p.model);
        EXPECT_EQ(ZXX_get_cmd_num_try(id), p.tries);
        ZXX_disconnect(id);
    }
}

// The first probe is lost; the reader probes again when the line goes
// idle, while another thread's command waits for an answer that comes
// later. The reader does not wait for that command (it reads its answer):
// the probe is put off until the command ended, and the unit is identified
// then.
TEST_F(Identify, AProbeDuringAnotherThreadsCommandIsPutOffAndTheReaderGoesOn)
{
    constexpr uint16_t kSerial = 8007;
    constexpr uint16_t kModelRev = 8008;
    vemu::Fault lost;
    lost.kind = vemu::Fault::Kind::Silence;
    lost.command = kSerial;
    lost.count = 1;
    emu.injectFault(lost);
    vemu::Fault late;
    late.kind = vemu::Fault::Kind::Delay;
    late.command = kModelRev;
    late.count = 1;
    late.delayMs = 1000;  // past several idle periods of the reader
    emu.injectFault(late);
    Recorder& rec = recorder();
    const int id = open(rec);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(emu.waitReceived(kSerial, 1, 10000));
    ZXX_set_cmd_num_try(id, 1);
    uint32_t rev = 0;
    EXPECT_EQ(ZXX_send_cmd(id, kModelRev, 0, nullptr, 0, &rev, 4, nullptr, nullptr, nullptr, 5000, 1), 0)
        << "the reader stopped reading while the command waited";
    EXPECT_EQ(rev, 1u);
    ASSERT_EQ(ZXX_wait_connected(id, 10000), 0);
    EXPECT_EQ(rec.connected.load(), 1);
    EXPECT_EQ(rec.model.load(), 26);
    EXPECT_GE(emu.countReceived(kSerial), 2u);
}

TEST(IdentifyOlderProbes, AnswerToTheirOwnProbeCommands)
{
    ASSERT_EQ(ZXX_init(nullptr, nullptr, nullptr), 0);
    const struct {
        vemu::Pose pose;
        int model;
        uint16_t probe;
    } cases[] = {{vemu::Pose::Z47, 1, 1109}, {vemu::Pose::Z83, 2, 1001}};
    for (const auto& c : cases) {
        vemu::Config config;
        config.pose = c.pose;
        config.discovery = false;
        vemu::Emulator emu(config);
        ASSERT_TRUE(emu.start(0));
        Recorder rec;
        int id = 0;
        ASSERT_EQ(ZXX_connect(devtest::net_string(emu.port()).c_str(), &id, Recorder::onConnected,
                              Recorder::onError, Recorder::onDisconnected, ZPF_probe,
                              ZPF_test_probe, &rec), 0);
        ASSERT_EQ(ZXX_wait_connected(id, 10000), 0);
        EXPECT_EQ(rec.connected.load(), 1);
        EXPECT_EQ(rec.model.load(), c.model);
        // The serial-number reply never came, yet every 9007-less frame ran
        // the whole chain, so the Z29 rule left its 3 tries.
        EXPECT_EQ(ZXX_get_cmd_num_try(id), 3);
        EXPECT_GE(emu.countReceived(c.probe), 1u);
        ZXX_disconnect(id);
    }
    ZXX_shut();
}

TEST(IdentifyNothing, SilentDeviceIsDroppedAfterSevenIdlePeriods)
{
    ASSERT_EQ(ZXX_init(nullptr, nullptr, nullptr), 0);
    vemu::Config config;
    config.discovery = false;   // port 4455 belongs to the discovery tests
    vemu::Emulator emu(config);
    ASSERT_TRUE(emu.start(0));
    vemu::Fault f;
    f.kind = vemu::Fault::Kind::Silence;
    emu.injectFault(f);
    Recorder rec;
    int id = 0;
    ASSERT_EQ(ZXX_connect(devtest::net_string(emu.port()).c_str(), &id, Recorder::onConnected,
                          Recorder::onError, Recorder::onDisconnected, ZPF_probe, ZPF_test_probe,
                          &rec), 0);
    ASSERT_TRUE(devtest::eventually([&] { return rec.ended(); }));
    EXPECT_EQ(rec.connected.load(), 0);
    EXPECT_EQ(rec.disconnected.load(), 1);
    // Probes: attempt 0 on connect, then 0..5 on the idle periods.
    EXPECT_EQ(emu.countReceived(8007, 1), 2u);  // Z62 probe (attempts 0 and 0)
    EXPECT_EQ(emu.countReceived(8007, 100), 1u);  // Z29 probe, no node: word 100
    EXPECT_EQ(emu.countReceived(1109), 1u);
    EXPECT_EQ(emu.countReceived(1001), 1u);
    ZXX_shut();
}

}  // namespace
