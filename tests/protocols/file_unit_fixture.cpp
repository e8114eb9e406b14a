/*
 * Connects a device to an emulated unit and gives tests the means to inspect the frames it
 * received, and to build payloads and faults.
 */
#include "tests/protocols/file_unit_fixture.h"

#include <cstring>

namespace vvtest {

void FileUnitFixture::start(const std::string& serial, int modelId)
{
    vemu::Config config = quietLogger();
    config.serial = serial;
    ASSERT_NO_FATAL_FAILURE(startAndConnect(config, emu, device, modelId));
    // Drops the frames exchanged while connecting, so tests see only their own.
    emu->clearReceived();
}

std::vector<vemu::Received> FileUnitFixture::sent(uint16_t id) const
{
    std::vector<vemu::Received> out;
    for (const auto& r : emu->received())
        if (r.id == id)
            out.push_back(r);
    return out;
}

std::vector<vemu::Received> FileUnitFixture::fileOps(uint32_t op) const
{
    std::vector<vemu::Received> out;
    for (const auto& r : sent(8402))
        if (r.data.size() >= 4 && u32At(r.data, 0) == op)
            out.push_back(r);
    return out;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    // The i >> 8 term keeps blocks of 256 bytes apart: 7 * 256 wraps to 0, so without it byte 256
    // would equal byte 0 instead of seed + 1.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + 7 * i + (i >> 8));
    return v;
}

uint32_t u32At(const std::vector<uint8_t>& d, size_t at)
{
    // Stays 0 when fewer than four bytes remain.
    uint32_t v = 0;
    if (at + 4 <= d.size())
        std::memcpy(&v, d.data() + at, 4);
    return v;
}

void putU16(std::vector<uint8_t>& d, size_t at, uint16_t v) { std::memcpy(d.data() + at, &v, 2); }
void putU32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }

vemu::Fault silence(int command, int count)
{
    vemu::Fault f;
    f.kind = vemu::Fault::Kind::Silence;
    f.command = command;
    f.count = count;
    return f;
}

} // namespace vvtest
