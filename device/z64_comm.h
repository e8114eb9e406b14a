#pragma once
// Z64 survey handheld family (model id 4): parameters and status, six
// device logs, the list of logged quantities, GPS position, screen, memory
// usage, event and photomultiplier control, and the nuclide library. Every
// command goes to node 0, connection id first and the wait flag last. In the
// log-entry rows the function takes (first, second, third) and the wire
// carries them in the order the ValAt offsets give.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ64ModelId = 4;

CTAB_RECORD(Z64_params, 4488);   // the write sends its first 488 bytes
CTAB_RECORD(Z64_status, 88);
CTAB_RECORD(Z64_log_list, 96);
CTAB_RECORD(ZXX_gps_coords, 16);
CTAB_RECORD(Z64_screen, 1024);
CTAB_RECORD(Z64_stab_log_entry, 2144);
CTAB_RECORD(Z64_assay_log_entry, 2300);
CTAB_RECORD(Z64_ident_log_entry, 1484);
CTAB_RECORD(Z64_spect_log_entry, 2100);
CTAB_RECORD(Z64_survey_log_entry, 276);
CTAB_RECORD(Z64_airspect_log_entry, 1104);
CTAB_RECORD(Z64_memory_usage, 2048);   // i32 count, 2044 data bytes

inline constexpr int kZ64ParamsWritten = 488;
inline constexpr int kZ64NucLibPiece = 64;
inline constexpr int kZ64MemoryData = 2044;

using U32At0 = ctab::ValAt<uint32_t, 0>;
using U32At4 = ctab::ValAt<uint32_t, 4>;
using U32At8 = ctab::ValAt<uint32_t, 8>;

#define Z64_COMMANDS(X)                                                                            \
    X(8004, Z64_Get_Params, 2000, ctab::Rep<Z64_params>)                                           \
    X(8005, Z64_Set_Params, 2000, ctab::ReqHead<Z64_params, kZ64ParamsWritten>)                    \
    X(8006, Z64_Get_Status, 2000, ctab::Rep<Z64_status>)                                           \
    X(8009, Z64_Get_Stab_Log_Num_Entries_raw, 5000, ctab::Rep<ctab::TwoI32>)                       \
    X(8010, Z64_Get_Stab_Log_Entry, 2000, U32At0, U32At8, U32At4, ctab::Rep<Z64_stab_log_entry>)   \
    X(8011, Z64_Get_Assay_Log_Num_Entries_raw, 5000, ctab::Rep<ctab::TwoI32>)                      \
    X(8012, Z64_Get_Assay_Log_Entry, 5000, U32At0, U32At8, U32At4, ctab::Rep<Z64_assay_log_entry>) \
    X(8013, Z64_Clear_Logs, 50000, ctab::Val<uint32_t>)                                            \
    X(8014, Z64_Get_Survey_Log_Num_Entries_raw, 5000, ctab::Rep<ctab::TwoI32>)                     \
    X(8015, Z64_Get_Survey_Log_Entry, 5000, U32At0, U32At4, ctab::Rep<Z64_survey_log_entry>)       \
    X(8016, Z64_Memory_Usage_raw, 2000, ctab::Rep<Z64_memory_usage>)                               \
    X(8017, Z64_Get_Spect_Log_Num_Entries_raw, 5000, ctab::Val<uint32_t>, ctab::Rep<ctab::TwoI32>) \
    X(8018, Z64_Get_Spect_Log_Entry, 2000, U32At4, U32At0, U32At8, ctab::Rep<Z64_spect_log_entry>) \
    X(8019, Z64_Get_Log_List, 2000, ctab::Rep<Z64_log_list>)                                       \
    X(8020, Z64_Set_Log_List, 2000, ctab::Req<Z64_log_list>)                                       \
    X(8022, Z64_Get_GPS_Coords, 2000, ctab::Rep<ZXX_gps_coords>)                                   \
    X(8023, Z64_Get_Ident_Log_Num_Entries_raw, 5000, ctab::Rep<ctab::TwoI32>)                      \
    X(8024, Z64_Get_Ident_Log_Entry_ident, 5000, U32At0, U32At8, U32At4, ctab::Rep<Z64_ident_log_entry>) \
    X(8024, Z64_Get_Ident_Log_Entry_spect, 5000, U32At0, U32At8, U32At4, ctab::Rep<Z64_spect_log_entry>) \
    X(8025, Z64_Send_Event, 2000, ctab::Val<uint32_t>)                                             \
    X(8026, Z64_PMT_Off, 2000, ctab::Val<uint32_t>)                                                \
    X(8027, Z64_Get_Screen, 2000, ctab::Rep<Z64_screen>)                                           \
    X(8028, Z64_Clear_Nuc_Lib, 2000)                                                               \
    X(8031, Z64_Test_Nuc_Lib, 2000)                                                                \
    X(8032, Z64_Get_AirSpect_Log_Num_Entries_raw, 5000, ctab::Rep<ctab::TwoI32>)                   \
    X(8033, Z64_Get_AirSpect_Log_Entry, 2000, U32At0, U32At4, ctab::Rep<Z64_airspect_log_entry>)

Z64_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z64_commands, Z64_COMMANDS);

// Entry counts: the two numbers into the outputs whatever the status (0
// when no reply came).
int Z64_Get_Stab_Log_Num_Entries(int conn, int* first, int* second, int wait);
int Z64_Get_Assay_Log_Num_Entries(int conn, int* first, int* second, int wait);
int Z64_Get_Survey_Log_Num_Entries(int conn, int* first, int* second, int wait);
int Z64_Get_Spect_Log_Num_Entries(int conn, int which, int* first, int* second, int wait);
int Z64_Get_Ident_Log_Num_Entries(int conn, int* first, int* second, int wait);
int Z64_Get_AirSpect_Log_Num_Entries(int conn, int* first, int* second, int wait);
// third 0: the identification record into `ident`; else one of its spectra
// into `spect`.
int Z64_Get_Ident_Log_Entry(int conn, int first, int second, int third, Z64_ident_log_entry* ident,
                            Z64_spect_log_entry* spect, int wait);
// A nuclide-library piece: u16 index, u16 length, length bytes; a length
// outside 0..64 returns -1 and sends nothing.
int Z64_Write_Nuc_Lib(int conn, int index, int length, const unsigned char* data, int wait);
// u16 first, u16 second; the reply into `buffer` of `capacity` bytes.
int Z64_Read_Nuc_Lib(int conn, int first, int second, unsigned char* buffer, unsigned long long capacity, int wait);
// Memory usage (id 8016, as on the twin handhelds): the count, then `length`
// data bytes (cut to 2044) into `data`; both written also after a failure.
int Z64_Memory_Usage(int conn, int* count, unsigned char* data, unsigned long long length, int wait);
