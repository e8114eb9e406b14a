// Common command set. Every command is one row of the same shape: a
// command id, a time-out, request data and an optional reply record.
#include "device/z29_comm.h"

#include <cstring>

#include "device/utils.h"
#include "device/zxx_comm.h"

namespace {

// Fixes the node at 0 for the whole set. Only Z29_erase_ext_flash asks for the reply's word; the
// other callers leave it null.
int z29_cmd(int id, int command, int timeout_ms, const void* request, int request_length,
            void* reply, int reply_capacity, int wait, uint16_t* word = nullptr)
{
    return ZXX_send_cmd(id, command, 0, request, request_length, reply, reply_capacity, nullptr,
                        word, nullptr, timeout_ms, wait);
}

}  // namespace

int Z29_get_fw_version(int id, char* version, int wait)
{
    // Cleared so a failed call leaves zeros. A version that fills all 8 bytes has no terminator.
    if (version)
        memset(version, 0, 8);
    return z29_cmd(id, 8001, 1000, nullptr, 0, version, version ? 8 : 0, wait);
}

int Z29_get_time(int id, Z29_time* time, int wait)
{
    return z29_cmd(id, 8002, 1000, nullptr, 0, time, time ? int(sizeof *time) : 0, wait);
}

int Z29_set_time(int id, const Z29_time* time, int wait)
{
    if (!time)
        return -1;
    return z29_cmd(id, 8003, 1000, time, sizeof *time, nullptr, 0, wait);
}

int Z29_get_serial(int id, char* serial, int wait)
{
    // The 16-byte output is cleared first, so the text stays terminated.
    if (serial)
        memset(serial, 0, 16);
    return z29_cmd(id, 8007, 100, nullptr, 0, serial, serial ? 8 : 0, wait);
}

int Z29_get_model_rev(int id, uint32_t* revision, int wait)
{
    return z29_cmd(id, 8008, 1000, nullptr, 0, revision, revision ? 4 : 0, wait);
}

// Sent without waiting and without a reply buffer.
int Z29_restart(int id) { return z29_cmd(id, 8021, 1000, nullptr, 0, nullptr, 0, 0); }

int Z29_erase_ext_flash(int id, int32_t* value, int wait)
{
    uint16_t word = 0;
    int32_t reply = 0;
    // Allows 180 seconds. The reply goes to a local first, so *value changes only in the two cases
    // below; without wait, a result of 0 leaves it untouched.
    int r = z29_cmd(id, 8100, 180000, nullptr, 0, &reply, sizeof reply, wait, &word);
    // The output ends as the reply value, or as the reply's word when the
    // device reported an error.
    if (value) {
        if (r == 0 && wait)
            *value = reply;
        else if (r == 1)
            *value = word;
    }
    return r;
}

int Z29_read_ext_flash(int id, uint16_t block, uint8_t* data, int wait)
{
    uint8_t request[2];
    // Low byte first: block 0x0102 is sent as 02 01.
    utils_put_u16(request, block);
    return z29_cmd(id, 8101, 1000, request, sizeof request, data, data ? 64 : 0, wait);
}

int Z29_write_ext_flash(int id, uint16_t block, const uint8_t* data, int length, int wait)
{
    // With the 2-byte block number in front, 65533 data bytes make 65535, the largest 16-bit
    // length. The request buffer takes that much stack in every call, however short the data.
    if (length < 0 || length > 65533 || (length > 0 && !data))
        return -1;
    uint8_t request[2 + 65533];
    utils_put_u16(request, block);
    if (length > 0)
        memcpy(request + 2, data, size_t(length));
    return z29_cmd(id, 8102, 10000, request, length + 2, nullptr, 0, wait);
}

int Z29_flash_FW(int id, uint32_t flag, uint32_t value, int wait)
{
    uint8_t request[8];
    utils_put_u32(request, flag);
    utils_put_u32(request + 4, value);
    return z29_cmd(id, 8103, 50000, request, sizeof request, nullptr, 0, wait);
}

int Z29_set_serial(int id, const char* serial, int wait)
{
    if (!serial)
        return -1;
    // A shorter serial is padded with zeros, and characters after the eighth are ignored: "AB12"
    // is sent as those four characters and four zero bytes.
    char request[8] = {};
    memcpy(request, serial, strnlen(serial, 8));
    return z29_cmd(id, 8104, 1500, request, sizeof request, nullptr, 0, wait);
}

int Z29_set_model_rev(int id, uint32_t revision, int wait)
{
    uint8_t request[4];
    utils_put_u32(request, revision);
    return z29_cmd(id, 8105, 1000, request, sizeof request, nullptr, 0, wait);
}

// The same command as Z29_get_serial, but with no wait and no buffer, so the return value says
// nothing about the serial.
int Z29_probe(int id) { return z29_cmd(id, 8007, 100, nullptr, 0, nullptr, 0, 0); }
