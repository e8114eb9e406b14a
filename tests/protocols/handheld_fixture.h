#pragma once
// An emulated Z67 handheld (serial letter "C") on loopback, a device object
// connected to it and identified as model 12, and a Z67 protocol object
// registered with it.

#include "tests/protocols/logger_fixture.h"

#include "protocols/z67_protocol.h"

namespace vvtest {

class HandheldFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int conn() const { return device->connId(); }
    // The last request frame of that command at the emulator.
    vemu::Received lastReceived(uint16_t id) const;

    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;
    std::shared_ptr<Z67Protocol> z67;
};

} // namespace vvtest
