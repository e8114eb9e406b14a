#pragma once
// Z26 logging detector (model id 17) and Z89 radio link (model id 18).
// Every command goes to node 0, connection id first and the wait flag last,
// and returns the library's status unchanged.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ26ModelId = 17;
inline constexpr int kZ89ModelId = 18;

CTAB_RECORD(Z26_params, 132);
CTAB_RECORD(Z26_status, 264);
CTAB_RECORD(Z26_log_info, 20);
CTAB_RECORD(Z26_log_spect_entry, 7736);
CTAB_RECORD(Z26_log_stab_entry, 7584);
CTAB_RECORD(Z26_log_group_info, 384);
CTAB_RECORD(Z26_spectrum, 3780);
CTAB_RECORD(Z26_spect16d, 7728);       // event 9000
CTAB_RECORD(Z26_aircomm_status, 4);    // named by a signal only
CTAB_RECORD(Z26_aircomm_packet, 4);    // named by a signal only
CTAB_RECORD(Z89_status, 6);            // event 9001
CTAB_RECORD(Z89_frame, 2224);          // event 9002

#define Z26_COMMANDS(X)                                                                            \
    X(8009, Z26_get_spect_id, 1000, ctab::Rep<uint32_t>)                                           \
    X(8010, Z26_get_spect, 1000, ctab::Val<uint32_t>, ctab::Rep<Z26_spectrum>)                     \
    X(8011, Z26_start_meas, 1000, ctab::Val<uint32_t>)                                             \
    X(8012, Z26_stop_meas, 1000)                                                                   \
    X(8013, Z26_get_hv, 1000, ctab::Val<uint32_t>, ctab::Rep<float>)                               \
    X(8014, Z26_set_hv, 1000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<float, 4>)                     \
    X(8015, Z26_get_gain, 1000, ctab::Val<uint32_t>, ctab::Rep<float>)                             \
    X(8016, Z26_set_gain, 1000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<float, 4>)                   \
    X(8017, Z26_bgstab_enable, 1000, ctab::Val<uint32_t>)                                          \
    X(8018, Z26_logging_enable, 1000, ctab::Val<uint32_t>)                                         \
    X(8022, Z26_get_log_info, 5000, ctab::Rep<Z26_log_info>)                                       \
    X(8023, Z26_get_spect_log_entry_raw, 4000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<uint32_t, 4>, \
      ctab::Rep<Z26_log_spect_entry>, ctab::Status)                                                \
    X(8024, Z26_get_stab_log_entry, 5000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<uint32_t, 4>,      \
      ctab::Rep<Z26_log_stab_entry>)                                                               \
    X(8025, Z26_reset_log_raw, 1000, ctab::ValAt<uint32_t, 0>, ctab::ValAt<float, 4>)              \
    X(8027, Z26_get_log_group_info, 10000, ctab::Val<uint32_t>, ctab::Rep<Z26_log_group_info>)     \
    X(8201, Z26_get_params, 1000, ctab::Rep<Z26_params>)                                           \
    X(8202, Z26_set_params, 2000, ctab::Req<Z26_params>)                                           \
    X(8203, Z26_get_status, 1000, ctab::Rep<Z26_status>)

Z26_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z26_commands, Z26_COMMANDS);

// u32 0, u32 entry index; the reply's status byte into `status`.
int Z26_get_spect_log_entry(int conn, int index, Z26_log_spect_entry* entry, int* status, int wait);
// u32 first, then the second number as f32.
int Z26_reset_log(int conn, int first, int second, int wait);
// u32 n out, n bytes back into `buffer` (capacity n). A negative n, or one
// whose reply can never fit one frame, is refused (ctab::kRefused).
int Z26_loopback(int conn, int n, void* buffer, int wait);

// Command 8018 with the caller's bytes, no reply data.
int Z89_transmit_airframe(int conn, const void* data, int length, int wait);

namespace z26 {
inline constexpr int kEventSpectrum = 9000;
}
namespace z89 {
inline constexpr int kEventStatus = 9001, kEventFrame = 9002;
}
