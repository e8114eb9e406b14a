/*
 * Packs the Z81 requests whose layout or reply length varies: a capture download and the two kinds
 * of direct-control record.
 */
#include "device/z81_comm.h"

#include "device/zxx_comm.h"

int Z81_download_capture(int conn, int offset, int length, unsigned char* data, int* count, int wait)
{
    // Cleared before the length check, so a refused call also reports 0 bytes.
    if (count)
        *count = 0;
    if (length < 0 || length > ZXX_MAX_REQUEST_DATA)
        return ctab::kRefused;
    ctab::TwoI32 request{};
    ctab::RecordWriter(request).i32(0, offset).i32(4, length);
    return ctab::sendBytes(conn, 8323, 0, 100, request.bytes, int(sizeof request.bytes), data, data ? length : 0,
                           count, wait);
}

Z81_direct_ctrl_req_t Z81_direct_request(int mode, float first, float second)
{
    Z81_direct_ctrl_req_t r{};
    // The two values go in swapped: first = 1.5 and second = 2 put 2 at byte 16 and 1.5 at byte
    // 20.
    ctab::RecordWriter(r).u16(0, 1).f32(16, second).f32(20, first).u16(24, uint16_t(mode));
    return r;
}

Z81_direct_ctrl_req_t Z81_direct_request(int mode, float first, float second, float third)
{
    Z81_direct_ctrl_req_t r{};
    ctab::RecordWriter(r).u16(0, 0).f32(4, first).f32(8, second).f32(12, third).u16(24, uint16_t(mode));
    return r;
}
