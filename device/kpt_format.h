#pragma once
// Firmware container (".kpt") of the core logger's units: the 72-byte header
// record and the word mask of a scrambled payload. The units undo the
// scramble themselves, so the program and the instrument emulator share this
// one definition.

#include <cstddef>
#include <cstdint>

inline constexpr char kKptMagic[] = "KESTRANE FIRMWARE";
inline constexpr size_t kKptHeaderSize = 72;
inline constexpr uint32_t kKptFlagScrambled = 0x1;

#pragma pack(push, 1)
// All numbers little-endian; the record is the file's first 72 bytes.
struct KPTHeader {
    char magic[20];          // "KESTRANE FIRMWARE", zero-padded; never checked
    char target[20];         // UTF-8 target name, zero-padded; no terminator when full
    uint32_t length;         // payload bytes after the header
    uint32_t deviceType;     // model id (the core logger: 26)
    uint8_t versionMinor;
    uint8_t versionMajor;
    uint8_t reserved[2];
    uint32_t plainCheck;     // XOR of the payload words before scrambling
    uint32_t storedCheck;    // XOR of the payload words as stored
    uint32_t date;           // bits 0-7 day, 8-15 month, 16-31 year
    uint32_t time;           // bits 0-7 second, 8-15 minute, 16-23 hour
    uint32_t flags;          // kKptFlagScrambled
};
#pragma pack(pop)

static_assert(sizeof(KPTHeader) == kKptHeaderSize);
static_assert(offsetof(KPTHeader, length) == 40);
static_assert(offsetof(KPTHeader, plainCheck) == 52);
static_assert(offsetof(KPTHeader, flags) == 68);

// The mask of payload word `index` (word i = bytes 4i..4i+3, little-endian):
// stored word = plain word XOR kptWordMask(i). Fixed by the units' firmware;
// no key, no state.
inline constexpr uint32_t kptWordMask(uint32_t index)
{
    uint32_t x = index * 0x9E3779B9u + 0x4B505431u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}
