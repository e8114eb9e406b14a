// Nuclide library format, packing, and the texts of nuclide codes.

#include <gtest/gtest.h>

#include <string>

#include "analysis/nuclib.h"
#include "analysis/nucname.h"
#include "nuclib_builder.h"

namespace {

using fixtures::code;
using fixtures::Nuclide;
using fixtures::packed_library;
using fixtures::set32;

// Pins down the byte layout of the nuclide library and the functions that check, pack, unpack and
// walk it. A library is a 20-byte header followed by entries of 24 bytes plus 8 per line. Packed
// entries vary in length, while the unpacked form has 100 fixed slots of 144 bytes. Three sample
// nuclides feed the check, round-trip and access tests, which damage copies of the packed bytes or
// convert them and compare. The last test turns nuclide codes into names and categories.
std::vector<Nuclide> threeNuclides()
{
    // With 2, 3 and 15 lines the packed entries take 40, 48 and 144 bytes; 15 lines fill an
    // unpacked slot exactly. The negative energy marks a required line, so its sign has to survive
    // packing.
    return {
        {code(55, 137), {{662.0f, 0.85f}, {32.0f, 0.06f}}},
        {code(27, 60, 1), {{1173.0f, 1.0f}, {1332.0f, 1.0f}, {-1332.0f, 1.0f}}, 2, 2},
        {code(92, 235, 3),
         {{185.7f, 0.57f}, {143.8f, 0.11f}, {163.4f, 0.05f}, {205.3f, 0.05f}, {109.2f, 0.02f}, {89.9f, 0.03f},
          {93.4f, 0.05f}, {105.0f, 0.02f}, {202.1f, 0.01f}, {194.9f, 0.006f}, {221.4f, 0.001f}, {233.5f, 0.0004f},
          {240.9f, 0.0007f}, {246.8f, 0.0005f}, {275.1f, 0.0005f}},
         3, 1, 2.5f},
    };
}

TEST(NuclibCheck, HeaderLengthAndChecksum)
{
    std::vector<uint8_t> empty = packed_library({});
    EXPECT_EQ(nuclib_check_library(empty.data(), empty.size()), 1) << "0 entries, length 0, checksum 0";
    set32(empty, 8, 20);
    EXPECT_EQ(nuclib_check_library(empty.data(), empty.size()), 0) << "length without entries";

    std::vector<uint8_t> lib = packed_library(threeNuclides());
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
    EXPECT_EQ(nuclib_check_library(lib.data()), 1) << "unbounded walk of a valid library";

    // Each case below starts from a fresh copy unless noted, so that one field at a time is wrong.
    std::vector<uint8_t> b = lib;
    set32(b, 0, 0xBDDB);
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), 0) << "magic";
    b = lib;
    set32(b, 4, 0x1002);
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), 0) << "version";
    b = lib;
    // The length field leaves out the 20-byte header; 8 more is the size of one extra line.
    set32(b, 8, static_cast<uint32_t>(lib.size() - 20 + 8));
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), 0) << "length differs from the entries";
    b = lib;
    // Entries start at byte 20 with a 4-byte tag, so this is the second byte of the code: mass 137
    // becomes 153. The layout stays valid and only the checksum can notice.
    b[25] ^= 0x10;  // a byte of the first nuclide code
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), 0) << "checksum";
    // No fresh copy here: the altered code byte is still in place and passes because the checksum
    // is 0.
    set32(b, 12, 0);
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), 1) << "checksum 0 is not checked";
    b = lib;
    // The low byte still holds the right XOR, so a comparison of that byte alone would accept it.
    set32(b, 12, lib[12] | 0x100u);
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), 0) << "the whole field must equal the 8-bit XOR";
    b = lib;
    set32(b, 20, 0x1234);
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), -1) << "unknown tag";
    b = lib;
    // Takes away the yield of the last line, while the header still agrees with the entries.
    b.resize(b.size() - 4);
    EXPECT_EQ(nuclib_check_library(b.data(), b.size()), 0) << "entries reach past the buffer";
    EXPECT_EQ(nuclib_check_library(nullptr), 0);
}

TEST(NuclibPacking, RoundTripIsByteExact)
{
    const std::vector<uint8_t> packed = packed_library(threeNuclides());
    // The filler is not zero, so a slot that unpacking left unwritten would fail the tag check
    // below.
    std::vector<uint8_t> unpacked(NUCLIB_UNPACKED_SIZE, 0xEE);
    ASSERT_EQ(nuclib_uncompress(packed.data(), packed.size(), unpacked.data()), 0);

    const nuclib_header h = nuclib_read_header(unpacked.data());
    // 100 slots of 144 bytes, whatever the number of nuclides. The checksum 0 means it is not
    // checked.
    EXPECT_EQ(h.length, 14400u);
    EXPECT_EQ(h.checksum, 0u);
    EXPECT_EQ(h.entries, 100u);
    EXPECT_EQ(nuclib_check_library(unpacked.data(), unpacked.size()), 1);
    for (int i = 0; i < 3; ++i) {
        const nuclide_entry e = nuclib_read_entry(unpacked.data() + 20 + 144 * i);
        // An unpacked slot states all 15 lines, also for the nuclides with 2 and 3; packing has to
        // find the real count again.
        EXPECT_EQ(e.num_lines, 15u) << i;
        EXPECT_EQ(e.code, threeNuclides()[i].code);
    }
    EXPECT_EQ(nuclib_read_entry(unpacked.data() + 20 + 144 * 3).tag, 0u) << "the other slots are empty";
    EXPECT_EQ(nuclib_read_entry(unpacked.data() + 20 + 144 * 1).lines[2].energy, -1332.0f);

    std::vector<uint8_t> repacked(NUCLIB_UNPACKED_SIZE);
    size_t len = 0;
    ASSERT_EQ(nuclib_compress(unpacked.data(), repacked.data(), &len), 0);
    // The buffer has the unpacked size, so it is cut to the reported length before the comparison.
    repacked.resize(len);
    EXPECT_EQ(repacked, packed);
}

TEST(NuclibPacking, TrailingZeroLinesAreDropped)
{
    std::vector<uint8_t> unpacked(NUCLIB_UNPACKED_SIZE);
    const std::vector<uint8_t> packed = packed_library({{code(19, 40), {{1460.0f, 0.107f}, {1461.0f, 0.001f}}}});
    ASSERT_EQ(nuclib_uncompress(packed.data(), packed.size(), unpacked.data()), 0);
    // A third line with energy 0 but a yield: it ends the list.
    fixtures::set32(unpacked, 20 + 24 + 16 + 4, 0x3F800000);
    std::vector<uint8_t> out(NUCLIB_UNPACKED_SIZE);
    size_t len = 0;
    ASSERT_EQ(nuclib_compress(unpacked.data(), out.data(), &len), 0);
    EXPECT_EQ(len, 20u + 40u) << "two lines kept: a 40-byte entry";
    EXPECT_EQ(nuclib_read_entry(out.data() + 20).num_lines, 2u);
}

TEST(NuclibPacking, UnpackKeepsTheFirstHundredEntries)
{
    std::vector<Nuclide> many;
    // Element numbers start again at 1 for the last entry, but the mass keeps its code different
    // from the first one.
    for (uint32_t i = 0; i < 101; ++i)
        many.push_back({code(1 + i % 100, 1 + i), {{100.0f + i, 0.5f}}});
    const std::vector<uint8_t> packed = packed_library(many);
    std::vector<uint8_t> unpacked(NUCLIB_UNPACKED_SIZE);
    // One entry too many is not an error: it is dropped and the call still returns 0.
    ASSERT_EQ(nuclib_uncompress(packed.data(), packed.size(), unpacked.data()), 0);
    EXPECT_EQ(nuclib_read_entry(get_nuclide(unpacked.data(), 99)).code, many[99].code);
    EXPECT_EQ(get_nuclide(unpacked.data(), 100), nullptr);
}

TEST(NuclibPacking, Failures)
{
    std::vector<uint8_t> out(NUCLIB_UNPACKED_SIZE);
    size_t len = 0;
    std::vector<uint8_t> packed = packed_library(threeNuclides(), false, false);
    EXPECT_EQ(nuclib_uncompress(packed.data(), packed.size() - 8, out.data()), -1) << "reads past the length";
    std::vector<uint8_t> bad = packed_library(threeNuclides());
    set32(bad, 0, 0);
    EXPECT_EQ(nuclib_uncompress(bad.data(), bad.size(), out.data()), -1);
    // nuclib_compress gets no size, so the magic is what tells it that this is no library.
    EXPECT_EQ(nuclib_compress(bad.data(), out.data(), &len), -1);
    // An unknown tag is copied and makes the unpacked library invalid.
    std::vector<uint8_t> tagged = packed_library({{code(55, 137), {{662.0f, 0.85f}}, 1, 1, 1.0f, 0x1111}});
    EXPECT_EQ(nuclib_uncompress(tagged.data(), tagged.size(), out.data()), -1);
}

TEST(NuclibAccess, GetNuclideStepsOverVariableEntries)
{
    const std::vector<uint8_t> lib = packed_library(threeNuclides());
    const uint8_t* e0 = get_nuclide(lib.data(), 0);
    const uint8_t* e2 = get_nuclide(lib.data(), 2);
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e0, lib.data() + 20);
    // Header, then two lines for the first entry and three for the second: offset 108.
    EXPECT_EQ(e2, lib.data() + 20 + (24 + 16) + (24 + 24));
    EXPECT_EQ(nuclib_read_entry(e2).activity_factor, 2.5f);
    EXPECT_EQ(get_nuclide(lib.data(), 3), nullptr);
    EXPECT_EQ(get_nuclide(lib.data(), -1), nullptr);
}

TEST(NuclideNames, NamesAndCategories)
{
    struct Case {
        uint32_t code;
        const char* name;
        const char* type;
    };
    // The low byte of a code is the element, the mass starts at bit 8, bit 20 adds "m" and bit 21
    // "sh". Without a mass no number is printed: 1 gives "H". Element 128 and category 5 have an
    // empty category text.
    const Case cases[] = {
        {code(55, 137), "Cs-137", "NAT"},
        {code(55, 137) | (1u << 20), "Cs-137m", "NAT"},
        {code(92, 235, 3), "U-235", "SNM"},
        {code(27, 60, 1) | (1u << 21), "Co-60sh", "IND"},
        {code(53, 131, 2), "I-131", "MED"},
        {1, "H", "NAT"},
        {111, "Rg", "NAT"},
        {112, "Uub", "NAT"},
        {118, "Uuo", "NAT"},
        {0, "", "NAT"},
        {128, "Unidentified", ""},
        {200, "NU", "NAT"},
        {201, "DU", "NAT"},
        {202, "LEU", "NAT"},
        {203, "HEU", "NAT"},
        {150, "Undefined", "NAT"},
        {code(19, 40, 5), "K-40", ""},
        {128 + (511u << 8) + (3u << 20), "Unidentified-511msh", ""},
    };
    for (const Case& c : cases) {
        char name[20], type[4];
        get_nuclide_name(c.code, name);
        get_nuclide_type(c.code, type);
        EXPECT_EQ(std::string(name), c.name) << c.code;
        EXPECT_EQ(std::string(type), c.type) << c.code;
    }
}

} // namespace
