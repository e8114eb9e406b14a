#pragma once
// Z95 handheld (model id 13, serial letter "D"): its own commands (node 0,
// table below) and its device files, moved with the Z52 file commands.
// Commands return ZXX_send_cmd's status; the file functions the transfer's
// result (0, -1, -128 or the unit's status).

#include <cstdint>

#include "device/command_table.h"
#include "device/z52_comm.h"

inline constexpr int kZ95ModelId = 13;

CTAB_RECORD(Z95_params, 252);
CTAB_RECORD(Z95_status, 56);
CTAB_RECORD(Z95_head_info, 18);
CTAB_RECORD(Z95_gps_scanner_data, 176);
CTAB_RECORD(Z95_conc_lut, 116);
CTAB_RECORD(Z95_head_calib, 396);
CTAB_RECORD(Z95_record_table, 120000);

inline constexpr unsigned kZ95SectorBytes = 512;
inline constexpr unsigned kZ95FileChunk = 0xFFFFF;
inline constexpr char kZ95ConcLutFile[] = "log/conc_lut";
inline constexpr char kZ95HeadParamsFile[] = "log/head_params";
inline constexpr char kZ95IpWindowsFile[] = "log/ip_windows";
inline constexpr char kZ95SdRawFile[] = "log/sd_raw";
inline constexpr char kZ95RecordTableFile[] = "log/info";

#define Z95_COMMANDS(X)                                                                            \
    X(8201, Z95_Get_Params, 1000, ctab::Rep<Z95_params>)                                           \
    X(8202, Z95_Set_Params, 3000, ctab::Req<Z95_params>)                                           \
    X(8203, Z95_Get_Status, 1000, ctab::Rep<Z95_status>)                                           \
    X(8206, Z95_Delete_Record, 3000, ctab::Req<uint32_t>)                                          \
    X(8520, Z95_Get_Head_Info, 1000, ctab::Rep<Z95_head_info>, ctab::Status)                       \
    X(8521, Z95_Set_Head_Info, 1000, ctab::Req<Z95_head_info>, ctab::Status)                       \
    X(8535, Z95_Recreate_Data_Partition, 20000)                                                    \
    X(8540, Z95_Get_Gps_Scanner, 1000, ctab::Rep<Z95_gps_scanner_data>)                            \
    X(8545, Z95_Reset_TableRecord, 5000, ctab::Req<uint32_t>)

Z95_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z95_commands, Z95_COMMANDS);

int Z95_Get_Conc_Lut(int conn, Z95_conc_lut* lut, int number, int wait);
int Z95_Set_Conc_Lut(int conn, const Z95_conc_lut* lut, int number, int wait);
int Z95_Get_Head_Params(int conn, Z95_head_calib* calib, int number, int wait);
int Z95_Set_Head_Params(int conn, const Z95_head_calib* calib, int number, int wait);
int Z95_Get_Ip_Windows(int conn, char* data, int length, int number, int wait);
int Z95_Set_Ip_Windows(int conn, const char* data, int length, int number, int wait);
// count sectors from `firstSector`; `bytesRead` (may be null) receives the bytes read.
int Z95_Get_SD_Raw_Data(int conn, unsigned firstSector, unsigned count, char* data,
                        unsigned* bytesRead, int wait);
// File information: the size of the named file / the number of raw sectors
// (0 when the query fails).
int Z95_Get_Ip_Windows_Len(int conn, const char* name, unsigned* size);
int Z95_Get_SD_Raw_Sectors(int conn, unsigned* sectors);
