/*
 * Adds the Z97 calls that the command table can't express: variable-length reads and writes, a
 * serial with a terminator, and a restart that doesn't wait. Lengths are checked before a request
 * is built, and refused ones send nothing.
 */
#include "device/z97_comm.h"

#include <cstring>
#include <vector>

#include "device/zxx_comm.h"

namespace {

// A u32 start and a u32 length out, `length` bytes back into `data`.
int rangedRead(int conn, uint16_t id, int node, uint32_t start, int length, void* data, int wait)
{
    // Must precede the unsigned cast below, where -1 would become 4294967295.
    if (length < 0 || length > ZXX_MAX_REQUEST_DATA)
        return ctab::kRefused;
    ctab::TwoI32 request{};
    ctab::RecordWriter(request).u32(0, start).u32(4, uint32_t(length));
    return ctab::sendBytes(conn, id, node, 1000, request.bytes, int(sizeof request.bytes), data, length, nullptr,
                           wait);
}

} // namespace

int Z97_get_serial(int conn, int node, char* serial, int wait)
{
    if (!serial)
        return ctab::sendBytes(conn, 8007, node, 500, nullptr, 0, nullptr, 0, nullptr, wait);
    // The ninth byte stays zero as terminator, since the copy below fills only eight.
    std::memset(serial, 0, 9);
    Z97_text_t reply{};
    const int r = Z97_get_serial_raw(conn, node, &reply, wait);
    std::memcpy(serial, reply.bytes, 8);
    return r;
}

int Z97_restart(int conn, int node)
{
    return Z97_restart_raw(conn, node, 0);
}

int Z97_get_framebuffer_data(int conn, int node, uint32_t offset, int length, void* data, int wait)
{
    return rangedRead(conn, 8311, node, offset, length, data, wait);
}

int Z97_dump_mem(int conn, int node, uint32_t address, int length, void* data, int wait)
{
    return rangedRead(conn, 8025, node, address, length, data, wait);
}

int Z97_write_ext_flash(int conn, int node, int block, const void* data, int length, int wait)
{
    // The block number takes two bytes of the frame's data, hence the lower limit. Null data is
    // accepted only with length 0.
    if (length < 0 || length > ZXX_MAX_REQUEST_DATA - 2 || (length > 0 && !data))
        return ctab::kRefused;
    // For 64 data bytes the request is 66 long, with data starting at offset 2.
    std::vector<uint8_t> request(2 + std::size_t(length), 0);
    ctab::RecordWriter w(request.data(), request.size());
    w.u16(0, uint16_t(block));
    if (length > 0)
        w.bytes(2, data, std::size_t(length));
    return ctab::sendBytes(conn, 8102, node, 1000, request.data(), int(request.size()), nullptr, 0, nullptr,
                           wait);
}
