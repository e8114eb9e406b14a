#pragma once
// An emulated file-based unit on loopback (posing by its serial text) and a
// device object connected to it.

#include "tests/protocols/logger_fixture.h"

#include <string>
#include <vector>

namespace vvtest {

class FileUnitFixture : public ::testing::Test {
protected:
    void TearDown() override { disconnectAndStop(emu, device); }

    // Starts the emulator posing with `serial`; the device must identify `modelId`.
    void start(const std::string& serial, int modelId);
    int conn() const { return device->connId(); }

    // The request frames of a command that reached the emulator, in order.
    std::vector<vemu::Received> sent(uint16_t id) const;
    // File operations (8402) with that operation code.
    std::vector<vemu::Received> fileOps(uint32_t op) const;

    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed);
uint32_t u32At(const std::vector<uint8_t>& d, size_t at);
void putU16(std::vector<uint8_t>& d, size_t at, uint16_t v);
void putU32(std::vector<uint8_t>& d, size_t at, uint32_t v);
vemu::Fault silence(int command, int count = 1);

} // namespace vvtest
