#pragma once
// Nuclide library: a header followed by nuclide entries with their gamma
// lines, in a packed form (variable-size entries) and an unpacked form (100
// fixed 144-byte slots). All fields little-endian.

#include <cstddef>
#include <cstdint>

constexpr uint32_t NUCLIB_MAGIC = 0xBDDA;
constexpr uint32_t NUCLIB_VERSION = 0x1001;
constexpr uint32_t NUCLIB_TAG_NUCLIDE = 0xABCA;
constexpr uint32_t NUCLIB_TAG_EMPTY = 0;
constexpr int NUCLIB_SLOTS = 100;
constexpr int NUCLIB_MAX_LINES = 15;
constexpr size_t NUCLIB_HEADER_SIZE = 20;
constexpr size_t NUCLIB_ENTRY_HEAD = 24;
constexpr size_t NUCLIB_SLOT_SIZE = 144;
constexpr size_t NUCLIB_UNPACKED_SIZE = NUCLIB_HEADER_SIZE + NUCLIB_SLOTS * NUCLIB_SLOT_SIZE;  // 14420

struct nuclib_header {
    uint32_t magic;
    uint32_t version;
    uint32_t length;    // bytes of the entries that follow, 0 = not given
    uint32_t checksum;  // XOR of all entry bytes (8-bit), 0 = not given
    uint32_t entries;
};

struct nuclide_line {
    float energy;  // keV; negative: a line whose presence is required, at |energy|
    float yield;   // emission probability, divisor of the line's area
};

// One entry as read from a library (at most 15 lines are kept).
struct nuclide_entry {
    uint32_t tag;
    uint32_t code;
    float activity_factor;
    uint32_t min_match;   // main lines that must be found; 0: always reported
    uint32_t main_lines;  // the first lines of the list
    uint32_t num_lines;
    nuclide_line lines[NUCLIB_MAX_LINES];
};

static_assert(sizeof(nuclib_header) == NUCLIB_HEADER_SIZE);
static_assert(sizeof(nuclide_entry) == NUCLIB_SLOT_SIZE);

// 1 valid, 0 invalid, -1 an entry with a tag other than 0xABCA or 0. size
// bounds the walk over the entries (a library reaching past it is invalid).
int nuclib_check_library(const void* lib, size_t size = SIZE_MAX);

// Unpacks a packed library of length bytes into out (NUCLIB_UNPACKED_SIZE
// bytes). 0 or -1.
int nuclib_uncompress(const void* lib, size_t length, void* out);

// Packs an unpacked library into out (room for NUCLIB_UNPACKED_SIZE bytes);
// out_length receives the bytes written. 0 or -1.
int nuclib_compress(const void* lib, void* out, size_t* out_length);

// The i-th entry (0-based), or null when i is not below the number of entries.
const uint8_t* get_nuclide(const void* lib, int i);

// Reads the header or an entry (24 + 8 * min(L, 15) bytes) into a record.
nuclib_header nuclib_read_header(const void* lib);
nuclide_entry nuclib_read_entry(const uint8_t* entry);
