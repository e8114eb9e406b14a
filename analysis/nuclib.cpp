/*
 * Converts a nuclide library between its packed form and the form with 100 fixed slots, and checks
 * and reads both. nuclib_check_library() walks the entries by the size each one declares; both
 * conversions run it on their input before copying and on their own output before reporting
 * success. The line count inside an entry drives that walk, so unpacking raises it to the slot
 * capacity and packing counts the real lines again. No state is kept between calls, and the caller
 * owns the buffers.
 */
#include "analysis/nuclib.h"

#include <cstring>

namespace {

// memcpy is used because p need not be aligned for a 32-bit read. The bytes are taken in host
// order, which fits the little-endian format on a little-endian host.
uint32_t rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void wr32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

float rdf(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Size of the entry at p in the packed walk; 0 for an unrecognised tag.
uint64_t entry_size(const uint8_t* p)
{
    const uint32_t tag = rd32(p);
    // Three lines give 24 + 8 * 3 = 48 bytes. The product is 64 bits wide, so even a line count of
    // 0xFFFFFFFF cannot wrap to a small size.
    if (tag == NUCLIB_TAG_NUCLIDE)
        return NUCLIB_ENTRY_HEAD + 8ull * rd32(p + 20);
    if (tag == NUCLIB_TAG_EMPTY)
        return NUCLIB_SLOT_SIZE;
    return 0;
}

void write_header(uint8_t* out, uint32_t length, uint32_t checksum, uint32_t entries)
{
    wr32(out, NUCLIB_MAGIC);
    wr32(out + 4, NUCLIB_VERSION);
    wr32(out + 8, length);
    wr32(out + 12, checksum);
    wr32(out + 16, entries);
}

} // namespace

nuclib_header nuclib_read_header(const void* lib)
{
    nuclib_header h = {};
    if (lib)
        std::memcpy(&h, lib, sizeof h);
    return h;
}

nuclide_entry nuclib_read_entry(const uint8_t* entry)
{
    nuclide_entry e = {};
    if (!entry)
        return e;
    std::memcpy(&e, entry, NUCLIB_ENTRY_HEAD);
    // Any other tag yields a record without lines, so nothing behind the 24-byte head is read for
    // it.
    if (e.tag != NUCLIB_TAG_NUCLIDE) {
        e.num_lines = 0;
        return e;
    }
    if (e.num_lines > NUCLIB_MAX_LINES)
        e.num_lines = NUCLIB_MAX_LINES;
    for (uint32_t i = 0; i < e.num_lines; ++i) {
        e.lines[i].energy = rdf(entry + NUCLIB_ENTRY_HEAD + 8 * i);
        e.lines[i].yield = rdf(entry + NUCLIB_ENTRY_HEAD + 8 * i + 4);
    }
    return e;
}

int nuclib_check_library(const void* lib, size_t size)
{
    if (!lib || size < NUCLIB_HEADER_SIZE)
        return 0;
    const uint8_t* b = static_cast<const uint8_t*>(lib);
    const nuclib_header h = nuclib_read_header(lib);
    if (h.magic != NUCLIB_MAGIC || h.version != NUCLIB_VERSION)
        return 0;
    uint64_t off = NUCLIB_HEADER_SIZE, sum = 0;
    uint8_t x = 0;
    for (uint32_t e = 0; e < h.entries; ++e) {
        if (off + NUCLIB_ENTRY_HEAD > size)
            return 0;
        const uint64_t es = entry_size(b + off);
        // Without a size the next entry cannot be found, so the walk ends here, before the
        // declared length and the checksum have been compared.
        if (es == 0)
            return -1;
        // A declared length bounds the walk as well as the buffer does.
        if (off + es > size || (h.length != 0 && sum + es > h.length))
            return 0;
        for (uint64_t i = 0; i < es; ++i)
            x ^= b[off + i];
        sum += es;
        off += es;
    }
    if (h.length != 0 && h.length != sum)
        return 0;
    // x has 8 bits, so a stored checksum above 0xFF cannot match, while a stored 0 skips the
    // comparison.
    return h.checksum == 0 || h.checksum == x ? 1 : 0;
}

int nuclib_uncompress(const void* lib, size_t length, void* out)
{
    // Only 0 is refused here. A result of -1 means the check stopped early, which is why the loop
    // below tests the bounds of each entry again.
    if (!lib || !out || nuclib_check_library(lib, length) == 0)
        return -1;
    const uint8_t* in = static_cast<const uint8_t*>(lib);
    uint8_t* o = static_cast<uint8_t*>(out);
    // out is cleared before the header and entries of lib are read, so the two buffers must not
    // overlap. The zeros mark unfilled slots as empty and end the line list of a short entry.
    std::memset(o, 0, NUCLIB_UNPACKED_SIZE);
    write_header(o, NUCLIB_SLOTS * NUCLIB_SLOT_SIZE, 0, NUCLIB_SLOTS);

    const nuclib_header h = nuclib_read_header(lib);
    uint64_t off = NUCLIB_HEADER_SIZE;
    for (uint32_t e = 0; e < h.entries && e < static_cast<uint32_t>(NUCLIB_SLOTS); ++e) {
        if (off + NUCLIB_ENTRY_HEAD > length)
            return -1;
        const uint32_t tag = rd32(in + off);
        const uint64_t es = tag == NUCLIB_TAG_EMPTY ? NUCLIB_SLOT_SIZE : NUCLIB_ENTRY_HEAD + 8ull * rd32(in + off + 20);
        if (off + es > length)
            return -1;
        if (tag != NUCLIB_TAG_EMPTY) {
            uint8_t* slot = o + NUCLIB_HEADER_SIZE + e * NUCLIB_SLOT_SIZE;
            std::memcpy(slot, in + off, es < NUCLIB_SLOT_SIZE ? es : NUCLIB_SLOT_SIZE);
            // The check steps by the line count, so it must be 15 to give 24 + 8 * 15 = 144, the
            // slot size. A count of 3 left in place would move the walk only 48 bytes, into the
            // middle of the same slot.
            wr32(slot + 20, NUCLIB_MAX_LINES);
        }
        off += es;
    }
    // An entry with an unrecognised tag was copied as it came and fails here.
    return nuclib_check_library(o, NUCLIB_UNPACKED_SIZE) == 1 ? 0 : -1;
}

int nuclib_compress(const void* lib, void* out, size_t* out_length)
{
    if (!lib || !out || !out_length || nuclib_check_library(lib, NUCLIB_UNPACKED_SIZE) != 1)
        return -1;
    const uint8_t* in = static_cast<const uint8_t*>(lib);
    uint8_t* o = static_cast<uint8_t*>(out);
    const nuclib_header h = nuclib_read_header(lib);
    const uint32_t slots = h.entries < static_cast<uint32_t>(NUCLIB_SLOTS) ? h.entries : NUCLIB_SLOTS;

    size_t off = NUCLIB_HEADER_SIZE;
    uint32_t count = 0;
    uint8_t x = 0;
    for (uint32_t i = 0; i < slots; ++i) {
        const uint8_t* slot = in + NUCLIB_HEADER_SIZE + i * NUCLIB_SLOT_SIZE;
        if (rd32(slot) == NUCLIB_TAG_EMPTY)
            continue;
        uint32_t limit = rd32(slot + 20);
        if (limit > static_cast<uint32_t>(NUCLIB_MAX_LINES))
            limit = NUCLIB_MAX_LINES;
        uint32_t v = 0;
        // The first zero energy ends the list: energies 662, 0, 0 give v = 1 and a packed entry of
        // 32 bytes. Lines stored behind a zero energy are dropped.
        while (v < limit && rdf(slot + NUCLIB_ENTRY_HEAD + 8 * v) != 0.0f)
            ++v;
        const size_t es = NUCLIB_ENTRY_HEAD + 8 * v;
        std::memcpy(o + off, slot, es);
        wr32(o + off + 20, v);
        for (size_t j = 0; j < es; ++j)
            x ^= o[off + j];
        off += es;
        ++count;
    }
    // The header comes last because the length, checksum and number of entries are known only
    // after all slots have been packed.
    write_header(o, static_cast<uint32_t>(off - NUCLIB_HEADER_SIZE), x, count);
    *out_length = off;
    return nuclib_check_library(o, off) == 1 ? 0 : -1;
}

// Reaches entry i by stepping over the ones before it. No buffer size bounds the steps, so the
// library has to pass nuclib_check_library() first.
const uint8_t* get_nuclide(const void* lib, int i)
{
    if (!lib || i < 0)
        return nullptr;
    const nuclib_header h = nuclib_read_header(lib);
    if (static_cast<uint32_t>(i) >= h.entries)
        return nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(lib) + NUCLIB_HEADER_SIZE;
    for (int j = 0; j < i; ++j) {
        // An empty slot takes 144 bytes, as in the library check.
        const uint64_t es = entry_size(p);
        p += es ? es : NUCLIB_ENTRY_HEAD + 8ull * rd32(p + 20);
    }
    return p;
}
