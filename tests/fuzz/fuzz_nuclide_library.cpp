// libFuzzer target: arbitrary bytes as a nuclide library. The check walks it
// within its size; a library it accepts is unpacked, packed again and used to
// identify peaks at its own line energies; an input of the unpacked size is
// also packed as it is. Whatever is unpacked or packed must pass the check,
// and packing what was packed and unpacked gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/ident.h"
#include "analysis/nuclib.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

volatile float g_sink;

float efficiency(int energy_kev)
{
    return energy_kev > 0 ? 1000.0f / float(energy_kev) : 0.0f;
}

// Peaks at the first line energies of the library's entries.
void identifyOwnLines(const uint8_t* lib, size_t size)
{
    const nuclib_header h = nuclib_read_header(lib);
    peak_info peaks[IDENT_MAX_PEAKS] = {};
    int n = 0;
    for (uint32_t i = 0; i < h.entries && i < 64 && n < IDENT_MAX_PEAKS; ++i) {
        const nuclide_entry e = nuclib_read_entry(get_nuclide(lib, int(i)));
        for (uint32_t l = 0; l < e.num_lines && n < IDENT_MAX_PEAKS; ++l) {
            peak_info& p = peaks[n++];
            p.energy = e.lines[l].energy < 0 ? -e.lines[l].energy : e.lines[l].energy;
            p.area = 100 + n;
            p.left = n;
            p.right = n + 3;
        }
    }
    if (n == 0)
        return;
    ident_result r;
    const int found = identify(peaks, n, lib, size, 200.0f, &r, efficiency, IDENT_SUPPRESS_UNKNOWN);
    vvfuzz::check(found <= IDENT_MAX_NUCLIDES);
    float sum = 0.0f;
    for (int i = 0; i < found; ++i)
        sum += r.nuclides[i].activity;
    g_sink = sum;
}

// Packing is stable: what a packed library unpacks to packs to the same bytes.
void pack(const uint8_t* unpacked)
{
    std::vector<uint8_t> packed(NUCLIB_UNPACKED_SIZE);
    size_t length = 0;
    if (nuclib_compress(unpacked, packed.data(), &length) != 0)
        return;
    vvfuzz::check(length <= NUCLIB_UNPACKED_SIZE);
    vvfuzz::check(nuclib_check_library(packed.data(), length) == 1);
    std::vector<uint8_t> again(NUCLIB_UNPACKED_SIZE);
    vvfuzz::check(nuclib_uncompress(packed.data(), length, again.data()) == 0);
    std::vector<uint8_t> repacked(NUCLIB_UNPACKED_SIZE);
    size_t relength = 0;
    vvfuzz::check(nuclib_compress(again.data(), repacked.data(), &relength) == 0);
    vvfuzz::check(relength == length && std::memcmp(repacked.data(), packed.data(), length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that any read past it is seen.
    std::vector<uint8_t> lib(data, data + size);
    const int valid = nuclib_check_library(lib.data(), lib.size());
    if (valid == 1)
        identifyOwnLines(lib.data(), lib.size());

    std::vector<uint8_t> unpacked(NUCLIB_UNPACKED_SIZE);
    if (nuclib_uncompress(lib.data(), lib.size(), unpacked.data()) == 0) {
        vvfuzz::check(nuclib_check_library(unpacked.data(), unpacked.size()) == 1);
        identifyOwnLines(unpacked.data(), unpacked.size());
        pack(unpacked.data());
    }
    if (size == NUCLIB_UNPACKED_SIZE)
        pack(lib.data());
    return 0;
}
