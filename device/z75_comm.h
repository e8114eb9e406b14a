#pragma once
// Z75 MCA probe (model id 6) on the 8000-series commands: parameter and MCA
// parameter blocks, measurement log, working point, measure flag. Every
// command goes to node 0, connection id first and the wait flag last, and
// returns the library's status unchanged.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ75ModelId = 6;

CTAB_RECORD(Z75_params, 1088);        // the write sends its first 62 bytes
CTAB_RECORD(Z75_params_mca, 1036);    // the write sends its first 12 bytes
CTAB_RECORD(Z75_status, 1056);
CTAB_RECORD(Z75_meas_entry, 3236);
CTAB_RECORD(Z75_screen, 1053);
// Event 8350: u32 total1, u32 total2, u32 adc_num, u16[512] counts.
CTAB_RECORD(Z75_mca_spect, 1036);

inline constexpr int kZ75ParamsWritten = 62;
inline constexpr int kZ75McaParamsWritten = 12;

#define Z75_COMMANDS(X)                                                                            \
    X(8301, Z75_get_params, 1000, ctab::Rep<Z75_params>)                                           \
    X(8302, Z75_set_params, 1000, ctab::ReqHead<Z75_params, kZ75ParamsWritten>)                    \
    X(8303, Z75_get_status, 1000, ctab::Rep<Z75_status>)                                           \
    X(8304, Z75_get_mca_params, 1000, ctab::Rep<Z75_params_mca>)                                   \
    X(8305, Z75_set_mca_params, 1000, ctab::ReqHead<Z75_params_mca, kZ75McaParamsWritten>)         \
    X(8306, Z75_set_measure_flags, 1000, ctab::Val<uint8_t>)                                       \
    X(8308, Z75_clear_logs, 30000, ctab::Val<uint32_t>)                                            \
    X(8309, Z75_get_meas_log_num_entries_raw, 3000, ctab::Rep<ctab::TwoI32>)                       \
    X(8310, Z75_get_meas_log_entry, 1000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<uint32_t, 4>,      \
      ctab::Rep<Z75_meas_entry>)                                                                   \
    X(8311, Z75_get_screen, 1000, ctab::Rep<Z75_screen>)                                           \
    X(8312, Z75_create_record_raw, 1000, ctab::Req<ctab::Text<8>>)                                 \
    X(8313, Z75_get_wp, 1000, ctab::Rep<uint32_t>)                                                 \
    X(8314, Z75_set_wp, 1000, ctab::Val<uint32_t>)

Z75_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z75_commands, Z75_COMMANDS);

// The two log counts, each into its output whatever the status (0 when no
// reply came: the reply buffer is zeroed first).
int Z75_get_meas_log_num_entries(int conn, int* first, int* second, int wait);
// A record named by at most 7 bytes of `name` (zero-padded to 8).
int Z75_create_record(int conn, const char* name, int wait);

namespace z75 {
inline constexpr int kEventSpectrum = 8350;
inline constexpr int kChannels = 512;
inline constexpr int kCopiedChannels = 511;   // the last channel stays 0
inline constexpr int kCounts = 12;
} // namespace z75
