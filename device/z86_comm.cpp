/*
 * Reads and writes the Z86's small device files as packed 32-bit words, and computes its energy
 * calibration locally. Each file function makes one Z52 transfer and returns its status; the
 * calibration only works on the caller's values.
 */
#include "device/z86_comm.h"

#include <cmath>
#include <cstdint>

int Z86_get_stab(int conn, int* value, int wait)
{
    uint8_t raw[4] = {};
    const int r = Z52_file_read(conn, kZ86StabFile, raw, sizeof raw, 0, 0, kZ86MaxChunk, nullptr,
                                200, wait);
    // A failed read also stores 0, so only the status tells it from a real 0.
    if (value)
        *value = r == 0 ? int(ctab::getU32(raw)) : 0;
    return r;
}

int Z86_set_stab(int conn, int value, int wait)
{
    uint8_t raw[4];
    ctab::RecordWriter(raw, sizeof raw).i32(0, value);
    return Z52_file_write(conn, kZ86StabFile, raw, sizeof raw, 0, 0, kZ86MaxChunk, nullptr, 200,
                          wait);
}

int Z86_stab_log_info(int conn, unsigned* word2, unsigned* word0, unsigned* word1, unsigned* word3,
                      int wait)
{
    unsigned* outs[4] = {word0, word1, word2, word3};   // in the file's word order
    for (unsigned* o : outs)
        if (o)
            *o = 0;
    uint8_t raw[16] = {};
    const int r = Z52_file_read(conn, kZ86StabLogInfoFile, raw, sizeof raw, 0, 0, kZ86MaxChunk,
                                nullptr, 500, wait);
    if (r == 0)
        for (int i = 0; i < 4; ++i)
            if (outs[i])
                *outs[i] = ctab::getU32(raw + 4 * i);
    return r;
}

int Z86_stab_log_read(int conn, unsigned index, unsigned base, Z86_stab_log_entry* entry, int wait)
{
    // A null entry still makes the call, with length 0. Index and base take the two file arguments
    // that the other functions here leave at 0.
    return Z52_file_read(conn, kZ86StabLogRecFile, entry ? entry->bytes : nullptr,
                         entry ? kZ86StabLogReadBytes : 0, index, base, kZ86MaxChunk, nullptr, 200,
                         wait);
}

int Z86_stab_log_clear(int conn, int wait)
{
    uint8_t raw[4];
    ctab::RecordWriter(raw, sizeof raw).u32(0, 1);
    return Z52_file_write(conn, kZ86StabLogClearFile, raw, sizeof raw, 0, 0, kZ86MaxChunk, nullptr,
                          500, wait);
}

int Z86_read_spect(int conn, const char* path, unsigned char* buffer, unsigned n, unsigned width,
                   int wait)
{
    // Computed in 64 bits because n * width can wrap in 32: 65536 samples of 65536 bytes would
    // come out as 0. For 512 samples of 2 bytes the size is 1056.
    const uint64_t size = uint64_t(n) * width + kZ86SpectrumHeader;
    if (size > UINT32_MAX)
        return -1;
    return Z52_file_read(conn, path, buffer, unsigned(size), 0, 0, kZ86MaxChunk, nullptr, 200, wait);
}

namespace {
// A finite value that truncates into 32 bits, or nothing.
bool truncated(double v, int64_t& out)
{
    // The open limits admit whatever truncates into either the signed or the unsigned 32-bit
    // range; -2147483648.5 still passes.
    if (!std::isfinite(v) || v <= -2147483649.0 || v >= 4294967296.0)
        return false;
    out = int64_t(v);
    return true;
}
} // namespace

int Z86_energy_calib(float p1, float p2, float q1, float q2, float exponent, unsigned short* hv,
                     short* offset, short* gain, int* coarse)
{
    if (!hv || !offset || !gain || !coarse)
        return -1;
    // k is the slope that maps q onto p, and p2 - q2 * k the remaining shift, counted in 1/64
    // units. Peaks at 90 and 190 meant for 100 and 200 give k = 1 and add 640 to the offset.
    const float k = (p1 - p2) / (q1 - q2);
    int64_t newOffset = 0;
    if (!std::isfinite(k) || !truncated(double(*offset + 64.0f * (p2 - q2 * k)), newOffset))
        return -1;
    const float g = float(*gain) * (1.0f / 8192.0f);
    const float G = g * k;
    if (!std::isfinite(G))
        return -1;
    int64_t newGain = 8192;
    // New values stay in locals until the last check has passed, so a return of -1 leaves the
    // caller's settings whole.
    int64_t newHv = *hv;
    int newCoarse = 0;
    if (double(G) > 0.95 && double(G) < 1.05) {
        if (!truncated(double(G * 8192.0f), newGain))
            return -1;
    } else {
        newCoarse = 1;
        const double power = 1.0 / double(exponent);
        // The exponent enters as its reciprocal, whereas Z83_energy_calib applies it directly.
        // With gain 8192, k = 1.1, exponent 8 and hv 1000, the result is 1000 * 1.1^(1/8),
        // truncated to 1011.
        if (!std::isfinite(power) || !truncated(double(*hv) * std::pow(double(g) * double(G), power), newHv) || newHv < 0)
            return -1;
    }
    *coarse = newCoarse;
    *offset = short(uint16_t(uint64_t(newOffset)));
    *gain = short(uint16_t(uint64_t(newGain)));
    *hv = static_cast<unsigned short>(uint64_t(newHv));
    return 0;
}
