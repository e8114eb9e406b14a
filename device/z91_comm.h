#pragma once
// Z91 handheld (model id 5): the twin command set with its own time-outs,
// plus log entries, voice notes and the model revision of its own.

#include "device/twin_handheld.h"

inline constexpr int kZ91ModelId = 5;

CTAB_RECORD(Z91_params, 4096);
CTAB_RECORD(Z91_status, 20);
CTAB_RECORD(Z91_entry_table_rec, 640);   // the whole entry list of 8204
CTAB_RECORD(Z91_meas_log_entry, 828);
CTAB_RECORD(Z91_live_meas_data, 12);
inline constexpr int kZ91ParamsWritten = 96;

#define Z91_COMMANDS(X)                                                                            \
    TWIN_COMMANDS(X, Z91, TWIN_FIRST)                                                              \
    X(8205, Z91_Get_Meas_Log_Entry, 5000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<uint32_t, 4>,      \
      ctab::Rep<Z91_meas_log_entry>)                                                               \
    X(8207, Z91_Get_Note_Info, 2000, ctab::Val<uint32_t>, ctab::Rep<int32_t>)                      \
    X(8209, Z91_Delete_Entry, 2000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<uint32_t, 4>)            \
    X(8008, Z91_get_model_rev, 2000, ctab::Rep<int32_t>)                                           \
    X(8105, Z91_set_model_rev, 2000, ctab::Val<uint32_t>)

Z91_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z91_commands, Z91_COMMANDS);

int Z91_Read_File(int conn, const char* name, void* buffer, int offset, int length, int* received, int wait);
int Z91_Write_File(int conn, const char* name, int mode, const void* data, int length, int wait);
// A voice-note piece: three u32 out, a length-prefixed reply into `buffer`,
// which must hold kTwinMaxPiece bytes.
int Z91_Get_Note(int conn, int first, void* buffer, int second, int third, int* received, int wait);
int Z91_Memory_Usage(int conn, unsigned int* count, char* text, int limit, int wait);

namespace z91 {
inline constexpr int kEventLive = 9302;
}
