#pragma once
// An emulated member of the handheld family (posing by its serial letter),
// a device object connected to it and identified as the member's model, and
// the member's protocol object registered with it.

#include "tests/protocols/logger_fixture.h"

#include <memory>
#include <string>

namespace vvtest {

template <class Proto> class MemberFixture : public ::testing::Test {
protected:
    MemberFixture(std::string serial, int modelId) : serial_(std::move(serial)), modelId_(modelId) {}

    void SetUp() override
    {
        vemu::Config config = quietLogger();
        config.serial = serial_;
        ASSERT_NO_FATAL_FAILURE(startAndConnect(config, emu, device, modelId_));
        proto = std::make_shared<Proto>();
        ASSERT_TRUE(device->registerProtocol(proto));
        emu->clearReceived();
    }
    void TearDown() override { disconnectAndStop(emu, device); }

    int conn() const { return device->connId(); }
    vemu::Received lastReceived(uint16_t id) const { return lastReceivedOf(*emu, id); }

    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;
    std::shared_ptr<Proto> proto;

private:
    std::string serial_;
    int modelId_;
};

} // namespace vvtest
