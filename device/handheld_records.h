#pragma once
// Request records of the handheld family, built the one way every member
// builds them: all zero first, integers little-endian at their offsets,
// texts cut at their field and zero-padded (no terminator when a text fills
// its field), never read beyond their own end.

#include <cstdint>
#include <string_view>

#include "device/command_table.h"

namespace hh {

ctab::TwoI32 twoI32(int32_t first, int32_t second);
// Each value cut to 16 bits.
ctab::TwoU16 twoU16(int first, int second);
// first, second as i32; third, fourth cut to u16.
ctab::RecordKey recordKey(int first, int second, int third, int fourth);
// Bit 0 always; bit 9 for bit 0 of `leds`, bit 6 for its bit 1.
uint32_t ledMask(int leds);
ctab::CoreDepth coreDepth(float depth);
// first at 0, third at 4, second at 8.
ctab::CloudAssay cloudAssay(int first, int second, int third);
// The text: zero-terminated, read for at most 32 bytes.
ctab::BtConnect btConnect(int number, const char* text);
ctab::WifiConnect wifiConnect(std::string_view name, int number);
ctab::Autoconnect autoconnect(std::string_view text, int number);
// The second text at 0 (20 bytes), the first at 20 (32 bytes).
ctab::NameServers nameServers(std::string_view first, std::string_view second);
ctab::Ipv4Record ipv4(const std::string_view (&texts)[5]);
ctab::Ipv6Record ipv6(const std::string_view (&texts)[5]);
ctab::CalibSpectrumKey calibSpectrumKey(int a, std::string_view name, int b, int c);

template <std::size_t N> ctab::Text<N> text(std::string_view t)
{
    ctab::Text<N> r{};
    ctab::RecordWriter(r).text(0, N, t);
    return r;
}

// Calibration log entry: 0 at 0, -1 at 4, the number at 8, the text in the
// 256-byte field at `textOffset` (24 in the Z67's 280-byte entry).
template <class Entry> Entry calibLogEntry(int number, std::string_view text, std::size_t textOffset)
{
    Entry e{};
    ctab::RecordWriter(e).i32(4, -1).i32(8, number).text(textOffset, 256, text);
    return e;
}

// Calibration spectrum record: u16 A, 16-byte name at 2, i32 B at 18, and
// at `dataOffset` the raw spectrum record of which only the channel count,
// the two times and the first n counts are taken. False (record left zero)
// when the spectrum announces more channels than the record has room for.
bool calibSpectrumRecord(uint8_t* record, std::size_t size, int a, std::string_view name, int b,
                         const uint8_t* spectrum, std::size_t spectrumSize, std::size_t dataOffset,
                         std::size_t timesOffset, std::size_t countsOffset, uint32_t maxChannels);

} // namespace hh
