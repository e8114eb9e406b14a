#pragma once
// Z62 climate-unit controller (model id 22): units on a bus, each command
// one exchange with the unit selected by the frame's node word. The
// condenser is always node 5. Every function returns ZXX_send_cmd's status.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ62ModelId = 22;
inline constexpr int kZ62CondenserNode = 5;

// Unit records, moved whole.
CTAB_RECORD(Z62_hmi_params, 8);
CTAB_RECORD(Z62_hmi_status, 54);
CTAB_RECORD(Z62_heater_params, 108);
CTAB_RECORD(Z62_heater_status, 152);
CTAB_RECORD(Z62_evap_params, 168);
CTAB_RECORD(Z62_evap_status, 140);
CTAB_RECORD(Z62_cond_params, 120);
CTAB_RECORD(Z62_cond_status, 136);
CTAB_RECORD(Z62_hmi_mode_manual, 3);
CTAB_RECORD(Z62_heater_mode_manual, 12);
CTAB_RECORD(Z62_evap_mode_manual, 12);
CTAB_RECORD(Z62_cond_mode_manual, 20);
CTAB_RECORD(Z62_error_log, 80);
CTAB_RECORD(Z62_flash_block, 64);

#define Z62_COMMANDS(X)                                                                            \
    X(8201, Z62_hmi_get_params, 200, ctab::Node, ctab::Rep<Z62_hmi_params>)                        \
    X(8201, Z62_heater_get_params, 200, ctab::Node, ctab::Rep<Z62_heater_params>)                  \
    X(8201, Z62_evap_get_params, 200, ctab::Node, ctab::Rep<Z62_evap_params>)                      \
    X(8201, Z62_cond_get_params, 200, ctab::AtNode<5>, ctab::Rep<Z62_cond_params>)                 \
    X(8202, Z62_hmi_set_params, 200, ctab::Node, ctab::Req<Z62_hmi_params>)                        \
    X(8202, Z62_heater_set_params, 200, ctab::Node, ctab::Req<Z62_heater_params>)                  \
    X(8202, Z62_evap_set_params, 200, ctab::Node, ctab::Req<Z62_evap_params>)                      \
    X(8202, Z62_cond_set_params, 200, ctab::AtNode<5>, ctab::Req<Z62_cond_params>)                 \
    X(8301, Z62_hmi_get_status, 200, ctab::Node, ctab::Rep<Z62_hmi_status>)                        \
    X(8302, Z62_heater_get_status, 200, ctab::Node, ctab::Rep<Z62_heater_status>)                  \
    X(8303, Z62_cond_get_status, 200, ctab::AtNode<5>, ctab::Rep<Z62_cond_status>)                 \
    X(8304, Z62_evap_get_status, 200, ctab::Node, ctab::Rep<Z62_evap_status>)                      \
    X(8411, Z62_hmi_set_manual_mode, 200, ctab::Node, ctab::Req<Z62_hmi_mode_manual>)              \
    X(8412, Z62_heater_set_manual_mode, 200, ctab::Node, ctab::Req<Z62_heater_mode_manual>)        \
    X(8413, Z62_cond_set_manual_mode, 200, ctab::AtNode<5>, ctab::Req<Z62_cond_mode_manual>)       \
    X(8414, Z62_evap_set_manual_mode, 200, ctab::Node, ctab::Req<Z62_evap_mode_manual>)            \
    X(8415, Z62_get_error_log, 200, ctab::Node, ctab::Rep<Z62_error_log>)                          \
    X(8416, Z62_reset_error_log, 200, ctab::Node)                                                  \
    X(8001, Z62_get_fw_version, 200, ctab::Node, ctab::Rep<ctab::Text<8>>)                         \
    X(8007, Z62_get_serial, 200, ctab::Node, ctab::Rep<ctab::Text<8>>)                             \
    X(8104, Z62_set_serial, 200, ctab::Node, ctab::Req<ctab::Text<8>>)                             \
    X(8021, Z62_restart, 200, ctab::Node)                                                          \
    X(8100, Z62_erase_ext_flash, 60000, ctab::Node, ctab::Rep<uint32_t>)                           \
    X(8101, Z62_read_ext_flash, 500, ctab::Node, ctab::Val<uint16_t>, ctab::Rep<Z62_flash_block>) \
    X(8103, Z62_flash_FW_cmd, 30000, ctab::Node, ctab::Req<ctab::TwoI32>)

Z62_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z62_commands, Z62_COMMANDS);

// External-flash write: u16 block number, then the data (8102, 500 ms). At
// most kZ62MaxFlashData bytes (header and data must fit one frame); a
// longer block is refused with -1 and nothing is sent.
inline constexpr unsigned kZ62MaxFlashData = 65525;
int Z62_write_ext_flash(int conn, int node, uint16_t block, const uint8_t* data, unsigned length,
                        int wait);
// Firmware flash: the flag (0 or 1) and the value as two u32.
int Z62_flash_FW(int conn, int node, uint32_t flag, uint32_t value, int wait);
