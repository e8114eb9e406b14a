#pragma once
// Z38 handheld (model id 10): the twin command set with its own time-outs,
// file information, the screen and the measurement id. Log entries live in
// device files (see Z38Protocol).

#include "device/twin_handheld.h"

inline constexpr int kZ38ModelId = 10;

CTAB_RECORD(Z38_params, 4319);
CTAB_RECORD(Z38_status, 20);
CTAB_RECORD(Z38_entry_table_rec, 160);   // the whole entry list of 8204
CTAB_RECORD(Z38_meas_log_entry, 4063);
CTAB_RECORD(Z38_live_meas_data, 16);
CTAB_RECORD(Z38_screen, 1060);
inline constexpr int kZ38ParamsWritten = 319;

#define Z38_COMMANDS(X)                                                                            \
    TWIN_COMMANDS(X, Z38, TWIN_SECOND)                                                             \
    X(8209, Z38_File_Info_raw, 800, ctab::Req<Twin_file_header>, ctab::Rep<Twin_file_header>)      \
    X(8213, Z38_Get_Screen, 800, ctab::Rep<Z38_screen>)                                            \
    X(8304, Z38_get_meas_id, 800, ctab::Rep<int32_t>)                                              \
    X(8305, Z38_set_meas_id, 8000, ctab::Val<uint32_t>)

Z38_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z38_commands, Z38_COMMANDS);

int Z38_Read_File(int conn, const char* name, void* buffer, int offset, int length, int* received, int wait);
int Z38_Write_File(int conn, const char* name, int mode, const void* data, int length, int wait);
// The file's size (the reply's first i32) into `size` on success.
int Z38_File_Info(int conn, const char* name, int* size, int wait);
int Z38_Memory_Usage(int conn, unsigned int* count, char* text, int limit, int wait);

namespace z38 {
inline constexpr int kEventLive = 9302;
inline constexpr int kChunk = 450;
}
