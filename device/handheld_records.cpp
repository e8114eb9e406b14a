/*
 * Builds fixed-layout request records and repacks a received spectrum into a caller's buffer. The
 * record builders start from a zeroed record and fill it through RecordWriter, so bytes that no
 * field covers are zero. The offsets are the wire layout and do not always follow the parameter
 * order. Ints bound for 16-bit fields keep only their low 16 bits.
 */
#include "device/handheld_records.h"

#include <cstring>

namespace hh {

ctab::TwoI32 twoI32(int32_t first, int32_t second)
{
    ctab::TwoI32 r{};
    ctab::RecordWriter(r).i32(0, first).i32(4, second);
    return r;
}

ctab::TwoU16 twoU16(int first, int second)
{
    ctab::TwoU16 r{};
    ctab::RecordWriter(r).u16(0, uint16_t(first)).u16(2, uint16_t(second));
    return r;
}

ctab::RecordKey recordKey(int first, int second, int third, int fourth)
{
    ctab::RecordKey r{};
    ctab::RecordWriter(r).i32(0, first).i32(4, second).u16(8, uint16_t(third)).u16(10, uint16_t(fourth));
    return r;
}

// Bit 0 of the result is always set; input bit 0 maps to 0x200 and bit 1 to 0x040, and other input
// bits are ignored. So 0 gives 0x001 and 3 gives 0x241.
uint32_t ledMask(int leds)
{
    return 0x001u | ((leds & 1) ? 0x200u : 0u) | ((leds & 2) ? 0x040u : 0u);
}

ctab::CoreDepth coreDepth(float depth)
{
    ctab::CoreDepth r{};
    ctab::RecordWriter(r).f32(0, depth);
    return r;
}

ctab::CloudAssay cloudAssay(int first, int second, int third)
{
    ctab::CloudAssay r{};
    // The third number goes before the second: (1, 2, 3) is laid out as 1, 3, 2.
    ctab::RecordWriter(r).i32(0, first).i32(4, third).i32(8, second);
    return r;
}

ctab::BtConnect btConnect(int number, const char* text)
{
    ctab::BtConnect r{};
    // At most 32 bytes of text are read, so it needs no terminator within them; null gives a
    // zeroed field.
    ctab::RecordWriter(r).i32(0, number).text(4, 32, ctab::boundedText(text, 32));
    return r;
}

ctab::WifiConnect wifiConnect(std::string_view name, int number)
{
    ctab::WifiConnect r{};
    ctab::RecordWriter(r).u16(0, uint16_t(number)).text(2, 255, name);
    return r;
}

ctab::Autoconnect autoconnect(std::string_view text, int number)
{
    ctab::Autoconnect r{};
    ctab::RecordWriter(r).text(0, 64, text).u16(64, uint16_t(number));
    return r;
}

ctab::NameServers nameServers(std::string_view first, std::string_view second)
{
    ctab::NameServers r{};
    // The arguments are swapped on the wire: second fills bytes 0 to 19, first bytes 20 to 51.
    ctab::RecordWriter(r).text(0, 20, second).text(20, 32, first);
    return r;
}

namespace {
// Texts one after another into fields of the given sizes.
template <class Rec, std::size_t N>
Rec textFields(const std::string_view (&texts)[N], const std::size_t (&sizes)[N])
{
    // Both arrays share N, so a missing size does not compile. The sizes must add up to no more
    // than the record: ipv4 fills all 140 bytes, ipv6 uses 216 of 232.
    Rec r{};
    ctab::RecordWriter w(r);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < N; ++i) {
        w.text(offset, sizes[i], texts[i]);
        offset += sizes[i];
    }
    return r;
}
} // namespace

ctab::Ipv4Record ipv4(const std::string_view (&texts)[5])
{
    return textFields<ctab::Ipv4Record>(texts, {64, 16, 20, 20, 20});
}

ctab::Ipv6Record ipv6(const std::string_view (&texts)[5])
{
    return textFields<ctab::Ipv6Record>(texts, {64, 16, 64, 8, 64});
}

ctab::CalibSpectrumKey calibSpectrumKey(int a, std::string_view name, int b, int c)
{
    ctab::CalibSpectrumKey r{};
    ctab::RecordWriter(r).u16(0, uint16_t(a)).text(2, 16, name).u16(18, uint16_t(b)).u16(20, uint16_t(c));
    return r;
}

bool calibSpectrumRecord(uint8_t* record, std::size_t size, int a, std::string_view name, int b,
                         const uint8_t* spectrum, std::size_t spectrumSize, std::size_t dataOffset,
                         std::size_t timesOffset, std::size_t countsOffset, uint32_t maxChannels)
{
    std::memset(record, 0, size);
    // The count is read before spectrumSize is compared, so spectrum must hold at least 4 bytes.
    const uint32_t n = ctab::getU32(spectrum);
    if (n > maxChannels || countsOffset + 4 * uint64_t(n) > spectrumSize)
        return false;
    ctab::RecordWriter w(record, size);
    w.u16(0, uint16_t(a)).text(2, 16, name).i32(18, b);
    // The spectrum keeps its inner offsets, shifted by dataOffset: with dataOffset 22 and
    // countsOffset 20, the counts land at 42. dataOffset must be at least 22 to clear the header
    // fields.
    w.u32(dataOffset, n)
        .bytes(dataOffset + timesOffset, spectrum + timesOffset, 16)
        .bytes(dataOffset + countsOffset, spectrum + countsOffset, 4 * std::size_t(n));
    return w.ok();
}

} // namespace hh
