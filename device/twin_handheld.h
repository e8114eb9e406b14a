#pragma once
// The command set shared by the Z91 and Z38 twin handhelds: one table of
// rows, each with the Z91's and the Z38's time-out, expanded once per model
// (`Z91_Get_Params`, `Z38_Get_Params`), and the file, note and memory-usage
// commands whose requests or replies have no fixed size.

#include <cstdint>

#include "device/command_table.h"

// File request header: 32-byte name, u32 offset / mode, u32 length.
CTAB_RECORD(Twin_file_header, 40);
CTAB_RECORD(Twin_memory_usage, 2048);   // i32 count, 2044 bytes of text

inline constexpr int kTwinNameField = 32;
inline constexpr int kTwinRequestBuffer = 4096;
inline constexpr int kTwinMaxWrite = kTwinRequestBuffer - 40;   // 4056
inline constexpr int kTwinReplyBuffer = 4000;
inline constexpr int kTwinMaxPiece = kTwinReplyBuffer - 4;      // 3996
inline constexpr int kTwinMemoryText = 2044;
inline constexpr int kTwinModeDelete = 4;

// id, name, Z91 time-out, Z38 time-out, parameters; P the model prefix.
#define TWIN_FIRST(a, b) a
#define TWIN_SECOND(a, b) b
#define TWIN_COMMANDS(X, P, PICK)                                                                  \
    X(8201, P##_Get_Params, PICK(2000, 800), ctab::Rep<P##_params>)                                \
    X(8202, P##_Set_Params, PICK(2000, 800), ctab::ReqHead<P##_params, k##P##ParamsWritten>)       \
    X(8203, P##_Get_Status, PICK(2000, 800), ctab::Rep<P##_status>)                                \
    X(8204, P##_Get_Meas_Log_Entry_List, PICK(5000, 800), ctab::Val<uint32_t>,                     \
      ctab::Rep<P##_entry_table_rec>)                                                              \
    X(8206, P##_Clear_Logs, PICK(2000, 300000), ctab::Val<uint32_t>)                               \
    X(8212, P##_Measure, PICK(2000, 800), ctab::Rep<int32_t>)                                      \
    X(8016, P##_Memory_Usage_raw, PICK(2000, 800), ctab::Rep<Twin_memory_usage>)                   \
    X(8022, P##_Send_Event, PICK(2000, 800), ctab::Val<uint32_t>)                                  \
    X(8023, P##_Set_State, PICK(2000, 800), ctab::Val<uint32_t>)                                   \
    X(8024, P##_Get_State, PICK(2000, 800), ctab::Rep<int32_t>)

namespace twin {

// Read of a length-prefixed piece: `request` out, reply {i32 n, n bytes}.
// Of n, only what arrived after it and what `capacity` holds is copied; a
// negative n is empty. `received` gets the bytes copied.
int readPiece(int conn, uint16_t id, int timeoutMs, const void* request, int requestLength, void* buffer,
              int capacity, int* received, int wait);
// File piece: the header (name, offset, length) and readPiece into a
// buffer of `length` bytes.
int readFile(int conn, int timeoutMs, const char* name, int offset, int length, void* buffer, int* received,
             int wait);
// File write: header (name, mode, length), then the data; a length outside
// 0..kTwinMaxWrite is refused (ctab::kRefused) before anything is built.
int writeFile(int conn, int timeoutMs, const char* name, int mode, const void* data, int length, int wait);
// Memory usage: count and at most `limit` bytes of text (strncpy rules, never
// more than the reply's 2044 text bytes read); nothing written on failure.
int memoryUsage(int (*raw)(int, Twin_memory_usage*, int), int conn, unsigned int* count, char* text, int limit,
                int wait);
// The 40-byte header.
Twin_file_header header(const char* name, uint32_t second, uint32_t third);

} // namespace twin
