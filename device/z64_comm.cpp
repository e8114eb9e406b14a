/*
 * Wraps the Z64 commands whose arguments or replies need work beyond a plain table row. The
 * log-count functions run a raw command into a zeroed two-number record and split it into the
 * caller's outputs, identification entries choose between two reply records, and nuclide-library
 * transfers build their byte requests here and pass them to ctab::sendBytes. Apart from a refused
 * write length, the status of the underlying call is returned as it came, and nothing is kept
 * between calls.
 */
#include "device/z64_comm.h"

#include <algorithm>
#include <cstring>

#include "device/zxx_comm.h"

namespace {

int counts(int (*raw)(int, ctab::TwoI32*, int), int conn, int* first, int* second, int wait)
{
    ctab::TwoI32 reply{};
    const int r = raw(conn, &reply, wait);
    ctab::splitTwo(reply, first, second);
    return r;
}

} // namespace

int Z64_Get_Stab_Log_Num_Entries(int conn, int* a, int* b, int wait)
{
    return counts(Z64_Get_Stab_Log_Num_Entries_raw, conn, a, b, wait);
}
int Z64_Get_Assay_Log_Num_Entries(int conn, int* a, int* b, int wait)
{
    return counts(Z64_Get_Assay_Log_Num_Entries_raw, conn, a, b, wait);
}
int Z64_Get_Survey_Log_Num_Entries(int conn, int* a, int* b, int wait)
{
    return counts(Z64_Get_Survey_Log_Num_Entries_raw, conn, a, b, wait);
}
int Z64_Get_Ident_Log_Num_Entries(int conn, int* a, int* b, int wait)
{
    return counts(Z64_Get_Ident_Log_Num_Entries_raw, conn, a, b, wait);
}
int Z64_Get_AirSpect_Log_Num_Entries(int conn, int* a, int* b, int wait)
{
    return counts(Z64_Get_AirSpect_Log_Num_Entries_raw, conn, a, b, wait);
}
int Z64_Get_Spect_Log_Num_Entries(int conn, int which, int* a, int* b, int wait)
{
    ctab::TwoI32 reply{};
    const int r = Z64_Get_Spect_Log_Num_Entries_raw(conn, uint32_t(which), &reply, wait);
    ctab::splitTwo(reply, a, b);
    return r;
}

int Z64_Get_Ident_Log_Entry(int conn, int first, int second, int third, Z64_ident_log_entry* ident,
                            Z64_spect_log_entry* spect, int wait)
{
    // Both calls send command 8024 and differ only in the record the reply fills, so third decides
    // which output pointer is used. The wire order is first, third, second: arguments (7, 2, 0) go
    // out as 7, 0, 2.
    if (third == 0)
        return Z64_Get_Ident_Log_Entry_ident(conn, uint32_t(first), uint32_t(second), uint32_t(third), ident, wait);
    return Z64_Get_Ident_Log_Entry_spect(conn, uint32_t(first), uint32_t(second), uint32_t(third), spect, wait);
}

int Z64_Write_Nuc_Lib(int conn, int index, int length, const unsigned char* data, int wait)
{
    if (length < 0 || length > kZ64NucLibPiece || (length > 0 && !data))
        return -1;
    uint8_t request[4 + kZ64NucLibPiece] = {};
    ctab::RecordWriter w(request, sizeof request);
    w.u16(0, uint16_t(index)).u16(2, uint16_t(length));
    if (length > 0)
        w.bytes(4, data, std::size_t(length));
    // Only the used part of the buffer goes out: length 10 sends 14 bytes, length 0 just the
    // 4-byte header.
    return ctab::sendBytes(conn, 8029, 0, 2000, request, 4 + length, nullptr, 0, nullptr, wait);
}

int Z64_Read_Nuc_Lib(int conn, int first, int second, unsigned char* buffer, unsigned long long capacity, int wait)
{
    uint8_t request[4] = {};
    ctab::RecordWriter(request, sizeof request).u16(0, uint16_t(first)).u16(2, uint16_t(second));
    // Taking the minimum before narrowing to int cuts a huge capacity to ZXX_MAX_REQUEST_DATA
    // instead of keeping only its low bits.
    const int room = int(std::min<unsigned long long>(capacity, ZXX_MAX_REQUEST_DATA));
    return ctab::sendBytes(conn, 8030, 0, 2000, request, 4, buffer, buffer ? room : 0, nullptr, wait);
}

int Z64_Memory_Usage(int conn, int* count, unsigned char* data, unsigned long long length, int wait)
{
    Z64_memory_usage reply{};
    const int r = Z64_Memory_Usage_raw(conn, &reply, wait);
    if (count)
        *count = int(ctab::getU32(reply.bytes));
    if (data)
        std::memcpy(data, reply.bytes + 4, std::size_t(std::min<unsigned long long>(length, kZ64MemoryData)));
    return r;
}
