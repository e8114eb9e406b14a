#pragma once
// Z97 climate and filter-ventilation controller (model id 24): node-addressed
// units (filter-ventilation unit, two kinds of operator panel, evaporators,
// condenser). Every function takes the node address after the connection
// id and the wait flag last, and returns the library's status unchanged.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ97ModelId = 24;

CTAB_RECORD(Z97_ctrl_params_general_t, 42);
CTAB_RECORD(Z97_ctrl_params_fvz_t, 40);
CTAB_RECORD(Z97_ctrl_params_cond_t, 168);
CTAB_RECORD(Z97_ctrl_params_evap_air1_t, 144);
CTAB_RECORD(Z97_ctrl_params_evap_air2_t, 204);
CTAB_RECORD(Z97_ctrl_params_evap_water_t, 100);
CTAB_RECORD(Z97_hmi_ac_params_t, 52);
CTAB_RECORD(Z97_hmi_fvz_params_t, 44);
CTAB_RECORD(Z97_ctrl_status_t, 664);
CTAB_RECORD(Z97_ctrl_status_fvz_t, 160);
CTAB_RECORD(Z97_ctrl_status_cond_t, 520);
CTAB_RECORD(Z97_ctrl_status_evap_air1_t, 160);
CTAB_RECORD(Z97_ctrl_status_evap_air2_t, 248);
CTAB_RECORD(Z97_ctrl_status_evap_water_t, 200);
CTAB_RECORD(Z97_hmi_ac_status_t, 180);
CTAB_RECORD(Z97_hmi_fvz_status_t, 192);
CTAB_RECORD(Z97_ctrl_mode_override_t, 88);
CTAB_RECORD(Z97_hmi_ac_override_t, 8);
CTAB_RECORD(Z97_hmi_fvz_override_t, 20);
CTAB_RECORD(Z97_evap_mode_t, 16);
CTAB_RECORD(Z97_log_info_t, 8);
CTAB_RECORD(Z97_log_entry_t, 600);
CTAB_RECORD(Z97_time_t, 24);
CTAB_RECORD(Z97_flash_block_t, 64);
using Z97_text_t = ctab::Text<8>;

#define Z97_COMMANDS(X)                                                                            \
    X(8202, Z97_ctrl_get_params_general, 1000, ctab::Node, ctab::Rep<Z97_ctrl_params_general_t>)   \
    X(8203, Z97_ctrl_get_params_evap_water, 1000, ctab::Node, ctab::Rep<Z97_ctrl_params_evap_water_t>) \
    X(8204, Z97_ctrl_get_params_evap_air1, 1000, ctab::Node, ctab::Rep<Z97_ctrl_params_evap_air1_t>) \
    X(8205, Z97_ctrl_get_params_evap_air2, 1000, ctab::Node, ctab::Rep<Z97_ctrl_params_evap_air2_t>) \
    X(8206, Z97_ctrl_get_params_cond, 1000, ctab::Node, ctab::Rep<Z97_ctrl_params_cond_t>)         \
    X(8207, Z97_ctrl_get_params_fvz, 1000, ctab::Node, ctab::Rep<Z97_ctrl_params_fvz_t>)           \
    X(8208, Z97_hmi_ac_get_params, 1000, ctab::Node, ctab::Rep<Z97_hmi_ac_params_t>)               \
    X(8209, Z97_hmi_fvz_get_params, 1000, ctab::Node, ctab::Rep<Z97_hmi_fvz_params_t>)             \
    X(8212, Z97_ctrl_set_params_general, 4000, ctab::Node, ctab::Req<Z97_ctrl_params_general_t>)   \
    X(8213, Z97_ctrl_set_params_evap_water, 4000, ctab::Node, ctab::Req<Z97_ctrl_params_evap_water_t>) \
    X(8214, Z97_ctrl_set_params_evap_air1, 4000, ctab::Node, ctab::Req<Z97_ctrl_params_evap_air1_t>) \
    X(8215, Z97_ctrl_set_params_evap_air2, 4000, ctab::Node, ctab::Req<Z97_ctrl_params_evap_air2_t>) \
    X(8216, Z97_ctrl_set_params_cond, 4000, ctab::Node, ctab::Req<Z97_ctrl_params_cond_t>)         \
    X(8217, Z97_ctrl_set_params_fvz, 4000, ctab::Node, ctab::Req<Z97_ctrl_params_fvz_t>)           \
    X(8218, Z97_hmi_ac_set_params, 2000, ctab::Node, ctab::Req<Z97_hmi_ac_params_t>)               \
    X(8219, Z97_hmi_fvz_set_params, 2000, ctab::Node, ctab::Req<Z97_hmi_fvz_params_t>)             \
    X(8301, Z97_ctrl_get_status, 1000, ctab::Node, ctab::Rep<Z97_ctrl_status_t>)                   \
    X(8302, Z97_ctrl_get_status_evap_water, 1000, ctab::Node, ctab::Rep<Z97_ctrl_status_evap_water_t>) \
    X(8303, Z97_ctrl_get_status_evap_air1, 1000, ctab::Node, ctab::Rep<Z97_ctrl_status_evap_air1_t>) \
    X(8304, Z97_ctrl_get_status_evap_air2, 1000, ctab::Node, ctab::Rep<Z97_ctrl_status_evap_air2_t>) \
    X(8305, Z97_ctrl_get_status_cond, 1000, ctab::Node, ctab::Rep<Z97_ctrl_status_cond_t>)         \
    X(8306, Z97_ctrl_get_status_fvz, 1000, ctab::Node, ctab::Rep<Z97_ctrl_status_fvz_t>)           \
    X(8307, Z97_hmi_ac_get_status, 1000, ctab::Node, ctab::Rep<Z97_hmi_ac_status_t>)               \
    X(8308, Z97_hmi_fvz_get_status, 1000, ctab::Node, ctab::Rep<Z97_hmi_fvz_status_t>)             \
    X(8309, Z97_hmi_ac2_get_status, 1000, ctab::Node, ctab::Rep<Z97_hmi_ac_status_t>)              \
    X(8310, Z97_hmi_fvz2_get_status, 1000, ctab::Node, ctab::Rep<Z97_hmi_fvz_status_t>)            \
    X(8404, Z97_set_mode_evap_air1, 1000, ctab::Node, ctab::Req<Z97_evap_mode_t>)                  \
    X(8405, Z97_set_mode_evap_air2, 1000, ctab::Node, ctab::Req<Z97_evap_mode_t>)                  \
    X(8413, Z97_ctrl_set_override_mode, 200, ctab::Node, ctab::Req<Z97_ctrl_mode_override_t>)      \
    X(8413, Z97_hmi_ac_set_override_mode, 200, ctab::Node, ctab::Req<Z97_hmi_ac_override_t>)       \
    X(8413, Z97_hmi_fvz_set_override_mode, 200, ctab::Node, ctab::Req<Z97_hmi_fvz_override_t>)     \
    X(8001, Z97_get_fw_version, 500, ctab::Node, ctab::Rep<Z97_text_t>)                            \
    X(8002, Z97_get_time, 1000, ctab::Node, ctab::Rep<Z97_time_t>)                                 \
    X(8003, Z97_set_time, 1000, ctab::Node, ctab::Req<Z97_time_t>)                                 \
    X(8007, Z97_get_serial_raw, 500, ctab::Node, ctab::Rep<Z97_text_t>)                            \
    X(8021, Z97_restart_raw, 1000, ctab::Node)                                                     \
    X(8022, Z97_get_log_info, 1000, ctab::Node, ctab::Rep<Z97_log_info_t>)                         \
    X(8023, Z97_get_log_entry, 1000, ctab::Node, ctab::Val<uint32_t>, ctab::Rep<Z97_log_entry_t>)  \
    X(8024, Z97_reset_log, 80000, ctab::Node)                                                      \
    X(8100, Z97_erase_ext_flash, 20000, ctab::Node, ctab::Rep<uint32_t>)                           \
    X(8101, Z97_read_ext_flash, 1000, ctab::Node, ctab::Val<uint16_t>, ctab::Rep<Z97_flash_block_t>) \
    X(8103, Z97_flash_FW, 30000, ctab::Node, ctab::ValAt<uint32_t, 0>, ctab::ValAt<uint32_t, 4>)   \
    X(8104, Z97_set_serial, 1000, ctab::Node, ctab::Req<Z97_text_t>)

Z97_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z97_commands, Z97_COMMANDS);

// The serial text into `serial` (8 bytes and a terminator, zeroed first);
// a null output sends the request without a reply buffer.
int Z97_get_serial(int conn, int node, char* serial, int wait);
// Restart: the frame is written and nothing awaited.
int Z97_restart(int conn, int node);
// Reads of a device-chosen length (u32 offset or address, u32 length) into
// `data`, which holds `length` bytes. A negative length, or one whose reply
// can never fit one frame, is refused (ctab::kRefused) and nothing sent.
int Z97_get_framebuffer_data(int conn, int node, uint32_t offset, int length, void* data, int wait);
int Z97_dump_mem(int conn, int node, uint32_t address, int length, void* data, int wait);
// External-flash write: u16 block number, then `length` data bytes (at most
// one frame's data behind the number; longer is refused before building).
int Z97_write_ext_flash(int conn, int node, int block, const void* data, int length, int wait);
