/*
 * Brings up the emulated handheld with a connected device and registered protocol, then clears the
 * received frames so tests see only their own, and takes it down afterwards.
 */
#include "tests/protocols/handheld_fixture.h"

namespace vvtest {

void HandheldFixture::SetUp()
{
    vemu::Config config = quietLogger();
    config.serial = "C67-00042";
    ASSERT_NO_FATAL_FAILURE(startAndConnect(config, emu, device, kZ67ModelId));
    z67 = std::make_shared<Z67Protocol>();
    ASSERT_TRUE(device->registerProtocol(z67));
    emu->clearReceived();
}

void HandheldFixture::TearDown()
{
    disconnectAndStop(emu, device);
}

vemu::Received HandheldFixture::lastReceived(uint16_t id) const
{
    return lastReceivedOf(*emu, id);
}

} // namespace vvtest
