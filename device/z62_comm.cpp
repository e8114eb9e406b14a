/*
 * Builds by hand the two Z62 requests that need packing before they are sent: a flash block of
 * variable length and the firmware-flash pair.
 */
#include "device/z62_comm.h"

#include <cstring>
#include <vector>

#include "device/log.h"
#include "device/zxx_comm.h"

int Z62_write_ext_flash(int conn, int node, uint16_t block, const uint8_t* data, unsigned length,
                        int wait)
{
    // Null data passes only with length 0, which leaves a 2-byte request; the largest block gives
    // 2 + 65525 = 65527 bytes.
    if (length > kZ62MaxFlashData || (length > 0 && !data)) {
        log_write("comm", "flash block %u of %u bytes refused (at most %u)", unsigned(block), length,
                  kZ62MaxFlashData);
        return -1;
    }
    std::vector<uint8_t> request(2 + std::size_t(length));
    ctab::RecordWriter(request.data(), request.size()).u16(0, block).bytes(2, data, length);
    return ZXX_send_cmd(conn, 8102, node, request.data(), int(request.size()), nullptr, 0, nullptr,
                        nullptr, nullptr, 500, wait);
}

int Z62_flash_FW(int conn, int node, uint32_t flag, uint32_t value, int wait)
{
    ctab::TwoI32 request{};
    ctab::RecordWriter(request).u32(0, flag).u32(4, value);
    return Z62_flash_FW_cmd(conn, node, &request, wait);
}
