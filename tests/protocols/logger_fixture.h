#pragma once
// A core logger emulated on loopback and a device object connected to it,
// with the core-logger and common protocol objects registered, all in the
// GUI thread of the test.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <vector>

#include "device/z71_records.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"
#include "protocols/zxx_device.h"
#include "tests/emulator/emulator.h"

namespace vvtest {

// An emulated core logger that does not answer UDP discovery (the discovery
// tests own port 4455).
vemu::Config quietLogger();

// Starts the device library once for the whole test binary.
void ensureDeviceLibrary();

// Connection string of the emulator on 127.0.0.1:port.
QString emulatorConnString(uint16_t port);

// Faults of the emulator: an error status, or a reply with other data.
vemu::Fault errorStatus(int command, int node = -1);
vemu::Fault replyWith(int command, std::vector<uint8_t> data, int count = -1);

// Runs the event loop until `done` holds or `timeoutMs` passes; true when it held.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// The emulator's log entry of the last answered request `id` (at `node`, or
// any node when -1). It waits for the entry: a late duplicate of an
// identification probe's reply (same id; the wire has no sequence number)
// may answer a call before its own request has reached the emulator.
vemu::Received lastReceivedOf(const vemu::Emulator& emu, uint16_t id, int node = -1);

// Starts an emulator with `config` (discovery off) and connects a device
// object to it, which must identify it as `modelId`.
void startAndConnect(const vemu::Config& config, std::unique_ptr<vemu::Emulator>& emu,
                     std::unique_ptr<ZXXDevice>& device, int modelId);
void disconnectAndStop(std::unique_ptr<vemu::Emulator>& emu, std::unique_ptr<ZXXDevice>& device);

class LoggerFixture : public ::testing::Test {
protected:
    void SetUp() override { startLogger(quietLogger()); }
    void TearDown() override;

    // Starts the emulator with `config` (discovery off), connects and
    // registers the protocols.
    void startLogger(const vemu::Config& config);

    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;
    std::shared_ptr<Z71Protocol> z71;
    std::shared_ptr<Z29Protocol> z29;
};

} // namespace vvtest
