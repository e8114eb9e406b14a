#pragma once
// Z81 motor-drive controller (model id 22, shared with the Z62): motor start
// and stop, set-points, direct control, regulation modes, data capture; its
// status arrives as event 9001. Every command goes to node 0, connection id
// first and the wait flag last, and returns the library's status unchanged.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ81ModelId = 22;

CTAB_RECORD(Z81_status_t, 248);
CTAB_RECORD(Z81_params_t, 300);
CTAB_RECORD(Z81_direct_ctrl_rsp_t, 56);
// u16 kind at 0; kind 0: f32 set-points at 4, 8, 12; kind 1: f32 at 16 (the
// second) and 20 (the first); u16 mode at 24; everything else 0.
CTAB_RECORD(Z81_direct_ctrl_req_t, 28);

#define Z81_COMMANDS(X)                                                                            \
    X(8200, Z81_get_status, 100, ctab::Rep<Z81_status_t>)                                          \
    X(8200, Z81_get_status_wait, 1000, ctab::Val<uint32_t>, ctab::Rep<Z81_status_t>)               \
    X(8201, Z81_get_params, 100, ctab::Rep<Z81_params_t>)                                          \
    X(8202, Z81_set_params, 100, ctab::Req<Z81_params_t>)                                          \
    X(8203, Z81_write_params, 2000)                                                                \
    X(8301, Z81_set_ext_ctrl_mode, 100, ctab::Val<uint32_t>)                                       \
    X(8302, Z81_set_voltage, 100, ctab::Val<float>)                                                \
    X(8303, Z81_set_torque, 100, ctab::Val<float>)                                                 \
    X(8304, Z81_set_velocity, 100, ctab::Val<float>)                                               \
    X(8305, Z81_set_press, 100, ctab::Val<float>)                                                  \
    X(8306, Z81_set_vel_reg_mode, 100, ctab::Val<uint32_t>)                                        \
    X(8307, Z81_start_motor, 1000)                                                                 \
    X(8308, Z81_stop_motor, 100)                                                                   \
    X(8309, Z81_reset_fault, 100)                                                                  \
    X(8310, Z81_mtpa_override, 100, ctab::Val<float>)                                              \
    X(8311, Z81_direct_ctrl, 100, ctab::Req<Z81_direct_ctrl_req_t>, ctab::Rep<Z81_direct_ctrl_rsp_t>) \
    X(8320, Z81_start_capture, 100, ctab::Val<uint32_t>)                                           \
    X(8321, Z81_stop_capture, 100)                                                                 \
    X(8322, Z81_get_capture_state, 100, ctab::Rep<uint32_t>)

Z81_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z81_commands, Z81_COMMANDS);

// Capture download: u32 offset, u32 length; up to `length` bytes into `data`
// and their count into `count`. A negative length, or one whose reply can
// never fit one frame, is refused (ctab::kRefused) and nothing sent.
int Z81_download_capture(int conn, int offset, int length, unsigned char* data, int* count, int wait);

// The direct-control request of either kind.
Z81_direct_ctrl_req_t Z81_direct_request(int mode, float first, float second);
Z81_direct_ctrl_req_t Z81_direct_request(int mode, float first, float second, float third);

namespace z81 {
inline constexpr int kEventStatus = 9001;
}
