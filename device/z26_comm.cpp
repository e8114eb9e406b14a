/*
 * Adapts int arguments to the table's raw commands and builds by hand the two requests whose
 * request or reply length varies by call.
 */
#include "device/z26_comm.h"

#include "device/zxx_comm.h"

int Z26_get_spect_log_entry(int conn, int index, Z26_log_spect_entry* entry, int* status, int wait)
{
    return Z26_get_spect_log_entry_raw(conn, 0u, uint32_t(index), entry, status, wait);
}

int Z26_reset_log(int conn, int first, int second, int wait)
{
    return Z26_reset_log_raw(conn, uint32_t(first), float(second), wait);
}

int Z26_loopback(int conn, int n, void* buffer, int wait)
{
    if (n < 0 || n > ZXX_MAX_REQUEST_DATA)
        return ctab::kRefused;
    uint8_t request[4] = {};
    ctab::RecordWriter(request, sizeof request).u32(0, uint32_t(n));
    // With a null buffer the device is still told n, but no reply bytes are collected.
    return ctab::sendBytes(conn, 8026, 0, 1000, request, 4, buffer, buffer ? n : 0, nullptr, wait);
}

int Z89_transmit_airframe(int conn, const void* data, int length, int wait)
{
    return ctab::sendBytes(conn, 8018, 0, 1000, data, length, nullptr, 0, nullptr, wait);
}
