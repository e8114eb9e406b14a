/*
 * Binds the shared twin helpers to the Z91, supplying the time-out for file and note transfers and
 * the raw command for memory usage.
 */
#include "device/z91_comm.h"

namespace {
constexpr int kTimeoutMs = 2000;
}

int Z91_Read_File(int conn, const char* name, void* buffer, int offset, int length, int* received, int wait)
{
    return twin::readFile(conn, kTimeoutMs, name, offset, length, buffer, received, wait);
}

int Z91_Write_File(int conn, const char* name, int mode, const void* data, int length, int wait)
{
    return twin::writeFile(conn, kTimeoutMs, name, mode, data, length, wait);
}

int Z91_Get_Note(int conn, int first, void* buffer, int second, int third, int* received, int wait)
{
    ctab::Record<12> request{};
    ctab::RecordWriter(request).i32(0, first).i32(4, second).i32(8, third);
    // The limit is the fixed kTwinMaxPiece, not third, so asking for a shorter piece does not
    // permit a smaller buffer.
    return twin::readPiece(conn, 8208, kTimeoutMs, request.bytes, 12, buffer, kTwinMaxPiece, received, wait);
}

int Z91_Memory_Usage(int conn, unsigned int* count, char* text, int limit, int wait)
{
    return twin::memoryUsage(Z91_Memory_Usage_raw, conn, count, text, limit, wait);
}
