/*
 * Builds page requests for the Z74 flash and coefficient commands, and computes an energy
 * calibration locally. Single-page calls and the chunked coefficient loops share two helpers that
 * put an index and a length ahead of the data. The calibration sends nothing and only updates the
 * caller's values.
 */
#include "device/z74_comm.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kFlashTimeoutMs = 2000;
constexpr int kFlashRead = 8108, kFlashWrite = 8109, kCoeffsWrite = 8110, kCoeffsRead = 8111;

bool lengthOk(int length) { return length >= 0 && length <= kZ74FlashMaxLength; }

// u16 page (or chunk index), u16 length, then `length` data bytes.
std::vector<uint8_t> pageRequest(int page, int length, const unsigned char* data)
{
    std::vector<uint8_t> request(4 + std::size_t(length), 0);
    ctab::RecordWriter w(request.data(), request.size());
    w.u16(0, uint16_t(page)).u16(2, uint16_t(length));
    if (data && length > 0)
        w.bytes(4, data, std::size_t(length));
    return request;
}

int readPage(int conn, int id, int page, int length, unsigned char* buffer, int wait)
{
    const auto request = pageRequest(page, length, nullptr);
    // Sends just the 4 header bytes. The reply capacity stays at 256 even for a shorter length, so
    // buffer needs that much room.
    return ctab::sendBytes(conn, uint16_t(id), 0, kFlashTimeoutMs, request.data(), 4, buffer,
                           kZ74FlashMaxLength, nullptr, wait);
}

int writePage(int conn, int id, int page, int length, const unsigned char* data, int wait)
{
    const auto request = pageRequest(page, length, data);
    return ctab::sendBytes(conn, uint16_t(id), 0, kFlashTimeoutMs, request.data(), int(request.size()),
                           nullptr, 0, nullptr, wait);
}

} // namespace

int Z74_FPGA_flash_erase(int conn, int block, int wait)
{
    Z74_flash_erase_request request{};
    ctab::RecordWriter(request).u16(0, uint16_t(block));
    return Z74_FPGA_flash_erase_raw(conn, &request, wait);
}

int Z74_FPGA_flash_read(int conn, int page, int length, unsigned char* buffer, int wait)
{
    if (!lengthOk(length))
        return kZ74LengthRefused;
    return readPage(conn, kFlashRead, page, length, buffer, wait);
}

int Z74_FPGA_flash_write(int conn, int page, int length, const unsigned char* data, int wait)
{
    // Null data passes only with length 0; otherwise pageRequest would send zeros in its place.
    if (!lengthOk(length) || (length > 0 && !data))
        return kZ74LengthRefused;
    return writePage(conn, kFlashWrite, page, length, data, wait);
}

int Z74_coeffs_read(int conn, unsigned char* block, int wait)
{
    if (!block)
        return kZ74ChunkFailed;
    // Replies land here first, because the last one may bring 256 bytes where block has only 240
    // left.
    unsigned char chunk[kZ74ChunkSize];
    for (int k = 0; k < kZ74CoeffsChunks; ++k) {
        // Chunks 0 to 40 cover 10496 bytes, so chunk 41 carries the remaining 240.
        const int length = std::min(kZ74ChunkSize, kZ74CoeffsSize - k * kZ74ChunkSize);
        if (readPage(conn, kCoeffsRead, k, length, chunk, wait) != 0)
            return kZ74ChunkFailed;
        std::copy_n(chunk, length, block + k * kZ74ChunkSize);
    }
    return 0;
}

int Z74_coeffs_write(int conn, const unsigned char* block, int wait)
{
    if (!block)
        return kZ74ChunkFailed;
    for (int k = 0; k < kZ74CoeffsChunks; ++k) {
        const int length = std::min(kZ74ChunkSize, kZ74CoeffsSize - k * kZ74ChunkSize);
        // A failure at chunk k stops here with chunks 0 to k-1 already sent.
        if (writePage(conn, kCoeffsWrite, k, length, block + k * kZ74ChunkSize, wait) != 0)
            return kZ74ChunkFailed;
    }
    return 0;
}

int Z74_energy_calib(float t, float m, float power, float* hv, float* gain, int* changed)
{
    if (!hv || !gain || !changed)
        return -1;
    *changed = 0;
    if (t == 0.0f || m == 0.0f)
        return -1;
    const float x = t / m * *gain;
    if (!std::isfinite(x))
        return -1;
    // With t = 600, m = 500 and gain 1, x is 1.2, so the gain alone changes and hv stays.
    if (x >= 0.5f && x <= 2.0f) {
        *gain = x;
        return 0;
    }
    const float next = float(*hv * std::pow(double(x * *gain), 1.0 / double(power)));
    // A negative base with a fractional exponent gives NaN; testing before the stores keeps hv and
    // gain as they were.
    if (!std::isfinite(next))
        return -1;
    *changed = 1;
    *hv = next;
    *gain = 1.0f;
    return 0;
}
