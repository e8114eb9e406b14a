/*
 * Moves the handheld's device files to and from the caller's memory through the Z52 file commands.
 * The record, window and raw-sector functions pick a path, size and timeout, then go through
 * readFile or writeFile, which fix the chunk size and wait for the transfer. The unnamed last
 * parameter of those functions is ignored. Size queries bypass both helpers and ask for file
 * information instead.
 */
#include "device/z95_comm.h"

#include <cstdint>

namespace {

constexpr int kWaiting = 1;

int readFile(int conn, const char* path, void* data, uint64_t size, unsigned arg1, unsigned arg2,
             int timeoutMs, int* count = nullptr)
{
    // Checked before the narrowing below, which would turn 4294967296 into 0.
    if (size > UINT32_MAX)
        return -1;
    return Z52_file_read(conn, path, static_cast<unsigned char*>(data), unsigned(size), arg1, arg2,
                         kZ95FileChunk, count, timeoutMs, kWaiting);
}

int writeFile(int conn, const char* path, const void* data, uint64_t size, unsigned arg1,
              unsigned arg2, int timeoutMs)
{
    if (size > UINT32_MAX)
        return -1;
    return Z52_file_write(conn, path, static_cast<const unsigned char*>(data), unsigned(size), arg1,
                          arg2, kZ95FileChunk, nullptr, timeoutMs, kWaiting);
}

// A negative length becomes 0; a plain cast would make -1 into 4294967295.
unsigned lengthOf(int length) { return length > 0 ? unsigned(length) : 0; }

} // namespace

int Z95_Get_Conc_Lut(int conn, Z95_conc_lut* lut, int number, int)
{
    // A null record still reaches the transfer, as a null pointer with size 0.
    return readFile(conn, kZ95ConcLutFile, lut ? lut->bytes : nullptr, lut ? sizeof *lut : 0,
                    unsigned(number), 0, 2000);
}

int Z95_Set_Conc_Lut(int conn, const Z95_conc_lut* lut, int number, int)
{
    return writeFile(conn, kZ95ConcLutFile, lut ? lut->bytes : nullptr, lut ? sizeof *lut : 0,
                     unsigned(number), 0, 2000);
}

int Z95_Get_Head_Params(int conn, Z95_head_calib* calib, int number, int)
{
    return readFile(conn, kZ95HeadParamsFile, calib ? calib->bytes : nullptr,
                    calib ? sizeof *calib : 0, unsigned(number), 0, 5000);
}

int Z95_Set_Head_Params(int conn, const Z95_head_calib* calib, int number, int)
{
    return writeFile(conn, kZ95HeadParamsFile, calib ? calib->bytes : nullptr,
                     calib ? sizeof *calib : 0, unsigned(number), 0, 5000);
}

int Z95_Get_Ip_Windows(int conn, char* data, int length, int number, int)
{
    return readFile(conn, kZ95IpWindowsFile, data, lengthOf(length), unsigned(number), 0, 2000);
}

int Z95_Set_Ip_Windows(int conn, const char* data, int length, int number, int)
{
    // The length goes out twice: as the transfer size and as the second file argument.
    return writeFile(conn, kZ95IpWindowsFile, data, lengthOf(length), unsigned(number),
                     lengthOf(length), 2000);
}

int Z95_Get_SD_Raw_Data(int conn, unsigned firstSector, unsigned count, char* data,
                        unsigned* bytesRead, int)
{
    int read = 0;
    // Widened before multiplying so the product can't wrap: 8388608 sectors give 4294967296 bytes,
    // which readFile refuses with -1.
    const int r = readFile(conn, kZ95SdRawFile, data, uint64_t(count) * kZ95SectorBytes,
                           firstSector, count, 2000, &read);
    // Written on failure too; a refused size leaves it 0.
    if (bytesRead)
        *bytesRead = unsigned(read);
    return r;
}

int Z95_Get_Ip_Windows_Len(int conn, const char* name, unsigned* size)
{
    int value = 0;
    const int r = Z52_file_info(conn, name, &value, 0);
    if (size)
        *size = unsigned(value);
    return r;
}

int Z95_Get_SD_Raw_Sectors(int conn, unsigned* sectors)
{
    return Z95_Get_Ip_Windows_Len(conn, kZ95SdRawFile, sectors);
}
