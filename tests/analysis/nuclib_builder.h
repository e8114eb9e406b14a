/*
 * Serialises Nuclide records into a byte vector: magic, version, length, checksum and count, then
 * for each nuclide six words followed by its energy and yield pairs. Values are appended in the
 * host's byte order, and length and checksum are patched in once the body is complete.
 */
#pragma once
// Builds packed nuclide libraries byte by byte for the tests.

#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/nuclib.h"

namespace fixtures {

struct Nuclide {
    uint32_t code;
    std::vector<nuclide_line> lines;
    uint32_t main_lines = 1;
    uint32_t min_match = 1;
    float activity_factor = 1.0f;
    uint32_t tag = NUCLIB_TAG_NUCLIDE;
};

inline void put32(std::vector<uint8_t>& b, uint32_t v)
{
    const size_t at = b.size();
    b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
}

inline void putf(std::vector<uint8_t>& b, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    put32(b, u);
}

inline void set32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// A packed library; length and checksum filled in unless told otherwise.
inline std::vector<uint8_t> packed_library(const std::vector<Nuclide>& nuclides, bool with_length = true,
                                           bool with_checksum = true)
{
    std::vector<uint8_t> b;
    put32(b, NUCLIB_MAGIC);
    put32(b, NUCLIB_VERSION);
    // Placeholders at offsets 8 and 12; each stays zero if its flag is false.
    put32(b, 0);
    put32(b, 0);
    put32(b, static_cast<uint32_t>(nuclides.size()));
    for (const Nuclide& n : nuclides) {
        put32(b, n.tag);
        put32(b, n.code);
        putf(b, n.activity_factor);
        put32(b, n.min_match);
        put32(b, n.main_lines);
        put32(b, static_cast<uint32_t>(n.lines.size()));
        for (const nuclide_line& l : n.lines) {
            putf(b, l.energy);
            putf(b, l.yield);
        }
    }
    // Bytes are XORed, so the stored word never exceeds 255: 0x12 and 0x30 give 0x22.
    uint8_t x = 0;
    for (size_t i = NUCLIB_HEADER_SIZE; i < b.size(); ++i)
        x ^= b[i];
    if (with_length)
        set32(b, 8, static_cast<uint32_t>(b.size() - NUCLIB_HEADER_SIZE));
    if (with_checksum)
        set32(b, 12, x);
    return b;
}

// Nuclide codes: Z + (A << 8) + (category << 17).
constexpr uint32_t code(uint32_t z, uint32_t a, uint32_t category = 0)
{
    // Z 55 and A 137 give 55 + 35072 = 35127. The fields stay separate only while z is below 256
    // and a below 512.
    return z + (a << 8) + (category << 17);
}

} // namespace fixtures
