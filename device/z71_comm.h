#pragma once
// Core logger (model Z71) command set: one function per device command, each
// a thin call of ZXX_send_cmd addressed to a unit of the logger's internal
// bus (main board 2, segments 16..23, stepper drivers 32..33).
//
// Every function takes the connection id first and returns the command
// result: 0 success, 1 the device answered with an error, negative a
// communication failure (-1 bad id or argument, -2 time-out, -3 closed) or
// Z71_ERR_REPLY_SIZE. `wait` non-zero waits for the reply.
//
// Functions that fill a fixed-size record (status and parameter blocks,
// detector voltages and gains, a spectrum, a flash block, the new move id)
// succeed only when the reply carries exactly that many bytes; otherwise
// they return Z71_ERR_REPLY_SIZE and leave the output untouched, so a
// short or stale reply never ends up in a record that is later written
// back to the logger.

#include <cstdint>

#include "device/z71_records.h"

// The reply's payload did not have the size of the record it fills.
#define Z71_ERR_REPLY_SIZE (-4)

// ---- Main board (node 2) ----
int Z71_get_status_mb(int id, Z71_status_mb* status, int wait);
int Z71_get_params_mb(int id, Z71_params_mb* params, int wait);
int Z71_set_params_mb(int id, const Z71_params_mb* params, int wait);
int Z71_get_status_steppers(int id, Z71_status_steppers* status, int wait);
// `move_id` in: the previous move (its low 32 bits are sent); out: the id of
// the new move. Unchanged on failure.
int Z71_move_to(int id, int node, float distance, float feed_rate, uint32_t mode, uint64_t* move_id,
                int wait);
int Z71_set_events(int id, int node, uint32_t mask, int wait);

// ---- DSP segments (node 16 + i) ----
int Z71_get_status_dsp(int id, int node, Z71_status_dsp* status, int wait);
int Z71_get_params_dsp(int id, int node, Z71_params_dsp* params, int wait);
int Z71_set_params_dsp(int id, int node, const Z71_params_dsp* params, int wait);
int Z71_get_hv_dsp(int id, int node, float hv[3], int wait);
int Z71_set_hv_dsp(int id, int node, const float hv[3], int wait);
int Z71_get_gain_dsp(int id, int node, float gain[3], int wait);
int Z71_set_gain_dsp(int id, int node, const float gain[3], int wait);
int Z71_set_stab_cntr(int id, int node, uint32_t detector, uint32_t value, int wait);
int Z71_set_corr_zero_temp(int id, int node, const float corr[3], int wait);
// One spectrometer's spectrum; no node (the request word carries the time-out).
int Z71_get_spect(int id, uint32_t selector, Z71_spect* spectrum, int wait);

// ---- Stepper drivers (node 32 + j) ----
int Z71_get_status_stepper(int id, int node, Z71_status_stepper* status, int wait);
int Z71_get_params_stepper(int id, int node, Z71_params_stepper* params, int wait);
int Z71_set_params_stepper(int id, int node, const Z71_params_stepper* params, int wait);

// ---- Any unit ----
// Up to 8 bytes of version text; `version` (8 bytes) is cleared first.
int Z71_get_fw_version(int id, int node, char version[8], int wait);
// Up to 8 bytes of serial text; `serial` (16 bytes, or null) is cleared first.
int Z71_get_serial(int id, int node, char* serial, int wait);
int Z71_set_serial(int id, int node, const char serial[8], int wait);
int Z71_restart(int id, int node);  // sent without waiting
int Z71_erase_ext_flash(int id, int node, uint32_t* value, int wait);
int Z71_read_ext_flash(int id, int node, uint16_t block, uint8_t data[64], int wait);
int Z71_write_ext_flash(int id, int node, uint16_t block, const uint8_t* data, int length, int wait);
int Z71_flash_FW(int id, int node, uint32_t flag, uint32_t value, int wait);

// ---- Unit file system (one open file per unit; UTF-8 paths) ----
int Z71_fop_create_dir(int id, int node, const char* path, int wait);
int Z71_fop_remove_dir(int id, int node, const char* path, int wait);
int Z71_fop_open_file(int id, int node, const char* path, int mode, int wait);
int Z71_fop_close_file(int id, int node, int wait);
// Reads at most `length` bytes at `offset` of the open file. `count` gets the
// device's byte count (0 on failure); min(length, count) bytes are copied.
int Z71_fop_read_file(int id, int node, uint8_t* buffer, uint32_t offset, uint32_t length,
                      uint32_t* count, int wait);
// Writes `length` bytes (at most 4096) at `offset`; `written` gets the reply
// value, the number of bytes written.
int Z71_fop_write_file(int id, int node, const uint8_t* data, uint32_t offset, uint32_t length,
                       uint32_t* written, int wait);
int Z71_fop_seek_file(int id, int node, uint32_t position, int wait);
int Z71_fop_remove_file(int id, int node, const char* path, int wait);
// `size` is cleared first and set from the reply's 64-byte file information.
int Z71_fop_file_info(int id, int node, const char* path, uint32_t* size, int wait);
