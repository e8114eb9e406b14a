#pragma once
// Common command set answered by every device of the family (no node
// address: the request word carries the time-out). Each function returns the
// result of ZXX_send_cmd.

#include <cstdint>

// Device clock: year, month, day, hour, minute, second.
struct Z29_time {
    int32_t year, month, day, hour, minute, second;
};
static_assert(sizeof(Z29_time) == 24);

int Z29_get_fw_version(int id, char* version /*8 bytes*/, int wait);
int Z29_get_time(int id, Z29_time* time, int wait);
int Z29_set_time(int id, const Z29_time* time, int wait);
int Z29_get_serial(int id, char* serial /*16 bytes or null*/, int wait);
int Z29_get_model_rev(int id, uint32_t* revision, int wait);
int Z29_restart(int id);
int Z29_erase_ext_flash(int id, int32_t* value, int wait);
int Z29_read_ext_flash(int id, uint16_t block, uint8_t* data /*64 bytes*/, int wait);
int Z29_write_ext_flash(int id, uint16_t block, const uint8_t* data, int length, int wait);
int Z29_flash_FW(int id, uint32_t flag, uint32_t value, int wait);
int Z29_set_serial(int id, const char* serial /*8 bytes*/, int wait);
int Z29_set_model_rev(int id, uint32_t revision, int wait);

// Identification probe and rule (model id 3).
int Z29_probe(int id);
struct ZXX_frame;
int Z29_test_probe(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t attempt);
