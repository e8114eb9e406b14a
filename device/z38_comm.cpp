/*
 * Adapts the shared twin file and memory helpers to the Z38, supplying its time-out or its own raw
 * command functions.
 */
#include "device/z38_comm.h"

namespace {
constexpr int kTimeoutMs = 800;
}

int Z38_Read_File(int conn, const char* name, void* buffer, int offset, int length, int* received, int wait)
{
    // The helper takes the buffer after offset and length, unlike this function's own parameter
    // order.
    return twin::readFile(conn, kTimeoutMs, name, offset, length, buffer, received, wait);
}

int Z38_Write_File(int conn, const char* name, int mode, const void* data, int length, int wait)
{
    return twin::writeFile(conn, kTimeoutMs, name, mode, data, length, wait);
}

int Z38_File_Info(int conn, const char* name, int* size, int wait)
{
    const Twin_file_header request = twin::header(name, 0, 0);
    Twin_file_header reply{};
    const int r = Z38_File_Info_raw(conn, &request, &reply, wait);
    // Without a wait the reply is still all zeros, so size is left untouched.
    if (r == 0 && wait && size)
        *size = int(ctab::getU32(reply.bytes));
    return r;
}

int Z38_Memory_Usage(int conn, unsigned int* count, char* text, int limit, int wait)
{
    return twin::memoryUsage(Z38_Memory_Usage_raw, conn, count, text, limit, wait);
}
