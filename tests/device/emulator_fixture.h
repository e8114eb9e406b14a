#pragma once
// A started device library and an instrument emulator on loopback.

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "device/zpf_comm.h"
#include "device/zxx_comm.h"
#include "device_test_util.h"
#include "tests/emulator/emulator.h"

namespace devtest {

class EmulatorTest : public ::testing::Test {
protected:
    // Only the discovery tests (which hold the UDP port's lock) let the
    // emulator answer discovery.
    explicit EmulatorTest(bool discovery = false) : emu(config(discovery)) {}

    static vemu::Config config(bool discovery)
    {
        vemu::Config c;
        c.discovery = discovery;
        return c;
    }

    void SetUp() override
    {
        ASSERT_EQ(ZXX_init(nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(emu.start(0));
    }
    void TearDown() override
    {
        ZXX_shut();
        emu.stop();
    }

    // Open a connection with the family's identification driver.
    int open(Recorder& rec, const std::string& conn = {})
    {
        int id = 0;
        const std::string s = conn.empty() ? net_string(emu.port()) : conn;
        EXPECT_EQ(ZXX_connect(s.c_str(), &id, Recorder::onConnected, Recorder::onError,
                              Recorder::onDisconnected, ZPF_probe, ZPF_test_probe, &rec),
                  0);
        return id;
    }

    // Open and wait for the identification; 0 when it failed.
    int openIdentified(Recorder& rec)
    {
        int id = open(rec);
        if (id <= 0 || ZXX_wait_connected(id, 10000) != 0 || rec.connected.load() != 1)
            return 0;
        return id;
    }

    // One round trip of a command no probe uses: every probe of the
    // identification was received (and its answer is no longer awaited)
    // once it returns, so a test that clears what the emulator received
    // after it sees only its own requests.
    bool settle(int id)
    {
        uint32_t rev = 0;
        return ZXX_send_cmd(id, 8008, 0, nullptr, 0, &rev, 4, nullptr, nullptr, nullptr, 1000, 1) == 0;
    }

    // Recorders outlive the test body: a connection still open at its end
    // reports its close from the reader thread during TearDown.
    Recorder& recorder() { return recorders.emplace_back(); }

    std::list<Recorder> recorders;
    vemu::Emulator emu;
};

}  // namespace devtest
