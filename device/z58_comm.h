/*
 * Turns one list of fixed-size records and one list of commands into two parallel sets of
 * declarations, prefixed Z58_ and Z46_. Each set is built in the same order: the records first,
 * because the command rows name them as request and reply types, then the command list handed in
 * turn to the function, descriptor and command-set macros. The prefix is pasted onto the record
 * names, while the ctab:: types in the rows carry no prefix and so serve both sets. An edit to
 * either list therefore reaches both members, and a command or size that holds for only one of
 * them has no place in the shared lists.
 */
#pragma once
// The command set of the Z58 (model id 15, serial letter "F") and of the
// Z46 (model id 21, letter "J"), which differ only in their names: one
// table and one list of records, each written once with the member's prefix
// as a parameter, so the two cannot drift. Every function is one
// ZXX_send_cmd transaction to node 0 (the frame word carries the time-out,
// cut to 16 bits: 80000 ms goes out as 14464), connection id first and the
// wait flag last. Ids 8429, 8560 and 8570 mean other commands than in the
// Z67.

#include <cstdint>

#include "device/handheld_table.h"

// Each entry pastes the prefix onto a name and gives the record's size in bytes, so
// P##_check_calib becomes Z58_check_calib, 10 bytes long. Where a layout is spelled out, the size
// is the sum of its parts: 4 + 4 + 4 + 16 = 28 bytes before the text plus 256 make the 284 of
// calib_log_entry, and 2 + 64 make the 66 of store_1s_spect_record. Notes inside the list must be
// block comments, since a // comment would run on through the backslash continuations and swallow
// the remaining entries. The last entry has no semicolon because the expanding line supplies it.
#define Z58_FAMILY_RECORDS(P)                                                                      \
    CTAB_RECORD(P##_versions, 383);                                                                \
    CTAB_RECORD(P##_date_time, 24);                                                                \
    CTAB_RECORD(P##_serial_number, 4);                                                             \
    CTAB_RECORD(P##_event_mask, 8);                                                                \
    CTAB_RECORD(P##_params, 522);                                                                  \
    CTAB_RECORD(P##_status_data, 200);                                                             \
    CTAB_RECORD(P##_memory_usage, 112);                                                            \
    CTAB_RECORD(P##_check_calib, 10);                                                              \
    CTAB_RECORD(P##_calibration_method_name, 324);                                                 \
    CTAB_RECORD(P##_calibration_methods, 1598);                                                    \
    CTAB_RECORD(P##_ethernet_list, 2117);                                                          \
    CTAB_RECORD(P##_usb_gadget_list, 2117);                                                        \
    CTAB_RECORD(P##_wifi_ipv4_list, 1653);                                                         \
    CTAB_RECORD(P##_wifi_ipv6_list, 1837);                                                         \
    CTAB_RECORD(P##_nuclib_entry, 14444);                                                          \
    CTAB_RECORD(P##_expanded_spectrum_data, 6124);                                                 \
    CTAB_RECORD(P##_meas_state, 8);                                                                \
    CTAB_RECORD(P##_spectrum_data, 4220);                                                          \
    CTAB_RECORD(P##_calib_spectrum, 4270);                                                         \
    /* u32 0, i32 -1 at 4, i32 number at 8, 16 reserved bytes, 256-byte text at 28 */              \
    CTAB_RECORD(P##_calib_log_entry, 284);                                                         \
    CTAB_RECORD(P##_effi_lookup_table, 12004);                                                     \
    /* u16 number, 64 reserved bytes */                                                            \
    CTAB_RECORD(P##_store_1s_spect_record, 66);                                                    \
    /* event payloads (the status record doubles as one) */                                        \
    CTAB_RECORD(P##_total_data, 62);                                                               \
    CTAB_RECORD(P##_pulse_data, 8220);                                                             \
    CTAB_RECORD(P##_progress_indication, 20);                                                      \
    CTAB_RECORD(P##_connman_data, 638);                                                            \
    CTAB_RECORD(P##_assay_results, 676);                                                           \
    CTAB_RECORD(P##_identify_results, 1383);                                                       \
    CTAB_RECORD(P##_message_event, 259)

// id, short name, time-out ms, parameters after the connection id.
#define Z58_FAMILY_COMMANDS(X, P)                                                                                                    \
    X(P, 8001, get_versions, 1000, ctab::Rep<P##_versions>)                                                                          \
    X(P, 8002, get_date_time, 1000, ctab::Rep<P##_date_time>)                                                                        \
    X(P, 8003, set_date_time, 1000, ctab::Req<P##_date_time>)                                                                        \
    X(P, 8007, get_serial_number, 1000, ctab::Rep<P##_serial_number>)                                                                \
    X(P, 8011, set_gui_serial, 1000, ctab::Req<ctab::Text<8>>)                                                                       \
    X(P, 8015, get_event_filter, 1000, ctab::Rep<P##_event_mask>)                                                                    \
    X(P, 8016, set_event_filter, 1000, ctab::Req<P##_event_mask>)                                                                    \
    X(P, 8021, restart, 1000)                                                                                                        \
    X(P, 8031, setup_display, 1000, ctab::Req<int32_t>)                                                                              \
    X(P, 8201, get_params, 1000, ctab::Rep<P##_params>)                                                                              \
    X(P, 8202, set_params, 1000, ctab::Req<P##_params>)                                                                              \
    X(P, 8203, get_status, 1000, ctab::Rep<P##_status_data>)                                                                         \
    X(P, 8210, reacquire_background, 1000)                                                                                           \
    X(P, 8211, set_bg_stab, 1000, ctab::Req<int32_t>)                                                                                \
    X(P, 8215, confirm_alarms, 1000, ctab::Req<int32_t>)                                                                             \
    X(P, 8220, set_default_params, 1000)                                                                                             \
    X(P, 8221, load_default_params, 1000)                                                                                            \
    X(P, 8304, start_cs_stab_acc_spectrum, 1000)                                                                                     \
    X(P, 8305, stop_cs_stab_acc_spectrum, 1000)                                                                                      \
    X(P, 8306, clear_accumulated_spectrum, 1000)                                                                                     \
    X(P, 8307, start_accumulated_spectrum, 1000, ctab::Req<int32_t>)                                                                 \
    X(P, 8308, stop_accumulated_spectrum, 1000)                                                                                      \
    X(P, 8309, start_assay_acc_spectrum, 1000, ctab::Req<int32_t>)                                                                   \
    X(P, 8310, stop_assay_acc_spectrum, 1000)                                                                                        \
    X(P, 8311, record_survey, 1000, ctab::Req<int32_t>)                                                                              \
    X(P, 8312, delete_record_id, 60000, ctab::Req<ctab::RecordKey>)                                                                  \
    X(P, 8313, store_assay, 1000)                                                                                                    \
    X(P, 8314, store_ident, 10000)                                                                                                   \
    X(P, 8319, get_memory_usage, 1000, ctab::Rep<P##_memory_usage>)                                                                  \
    X(P, 8320, save_calib_log, 1000, ctab::Req<P##_calib_log_entry>)                                                                 \
    X(P, 8321, check_calib_date, 1000, ctab::Req<int32_t>, ctab::Rep<P##_check_calib>)                                               \
    X(P, 8325, start_ident_acc_spectrum, 1000, ctab::Req<int32_t>)                                                                   \
    X(P, 8326, stop_ident_acc_spectrum, 1000)                                                                                        \
    X(P, 8330, start_record_audio, 1000, ctab::Rep<int32_t>)                                                                         \
    X(P, 8331, stop_record_audio, 1000)                                                                                              \
    X(P, 8332, play_audio, 1000, ctab::Req<int32_t>)                                                                                 \
    X(P, 8333, stop_audio, 1000)                                                                                                     \
    X(P, 8334, prepare_note_db, 1000, ctab::Req<int32_t>, ctab::Rep<int32_t>)                                                        \
    X(P, 8345, get_calibration_method_names, 1000, ctab::Rep<P##_calibration_method_name>, ctab::Status)                             \
    X(P, 8346, get_calibration_methods, 1000, ctab::Req<ctab::Text<16>>, ctab::Rep<P##_calibration_methods>, ctab::Status)           \
    X(P, 8349, save_calibration_methods, 1000, ctab::Req<P##_calibration_methods>, ctab::Status)                                     \
    X(P, 8350, save_calibration_spect, 1000, ctab::Req<ctab::CalibSpectrumKey>, ctab::Status)                                        \
    X(P, 8352, upload_calibration_spectrum, 1000, ctab::Req<P##_calib_spectrum>, ctab::Status)                                       \
    X(P, 8353, download_calibration_spectrum, 1000, ctab::Req<ctab::CalibSpectrumKey>, ctab::Rep<P##_calib_spectrum>, ctab::Status)  \
    X(P, 8360, set_linearization_spect, 1000, ctab::Req<int32_t>)                                                                    \
    X(P, 8361, linearizate, 1000)                                                                                                    \
    X(P, 8370, set_hv, 1000, ctab::Req<int32_t>)                                                                                     \
    X(P, 8400, power_off, 1000)                                                                                                      \
    X(P, 8410, tx_buff_info, 60000, ctab::Val<int32_t>, ctab::Rep<ctab::TxInfo>)                                                     \
    X(P, 8411, tx_buff_prepare, 80000, ctab::Req<ctab::TxRequest>, ctab::Rep<ctab::TxAnswer>)                                        \
    X(P, 8412, tx_buff_get, 50000, ctab::Req<ctab::ChunkRequest>, ctab::Rep<ctab::Chunk>)                                            \
    X(P, 8420, set_adc_param, 1000, ctab::Req<ctab::TwoI32>)                                                                         \
    X(P, 8423, get_ethernet_list, 1000, ctab::Rep<P##_ethernet_list>)                                                                \
    X(P, 8424, get_usb_gadget_list, 1000, ctab::Rep<P##_usb_gadget_list>)                                                            \
    X(P, 8425, get_wifi_ipv4_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<P##_wifi_ipv4_list>)                                  \
    X(P, 8426, get_wifi_ipv6_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<P##_wifi_ipv6_list>)                                  \
    X(P, 8427, connect_wifi, 1000, ctab::Req<ctab::WifiConnect>)                                                                     \
    X(P, 8428, set_wifi, 1000, ctab::Req<int32_t>)                                                                                   \
    X(P, 8429, set_passphrase, 1000, ctab::Req<ctab::Text<255>>)                                                                     \
    X(P, 8431, wifi_scan, 1000)                                                                                                      \
    X(P, 8432, remove_wifi, 1000, ctab::Req<ctab::Text<255>>)                                                                        \
    X(P, 8435, set_ipv4, 1000, ctab::Req<ctab::Ipv4Record>)                                                                          \
    X(P, 8436, set_ipv6, 1000, ctab::Req<ctab::Ipv6Record>)                                                                          \
    X(P, 8437, set_nameservers, 1000, ctab::Req<ctab::NameServers>)                                                                  \
    X(P, 8438, set_wifi_autoconnect, 1000, ctab::Req<ctab::Autoconnect>)                                                             \
    X(P, 8450, send_assay_results, 1000)                                                                                             \
    X(P, 8455, assay_calculation, 1000)                                                                                              \
    X(P, 8456, identify_calculation, 1000)                                                                                           \
    X(P, 8460, set_lookup_table, 1000, ctab::Req<int32_t>)                                                                           \
    X(P, 8470, session_to_maintainer, 1000)                                                                                          \
    X(P, 8480, get_nuclide_library, 1000, ctab::Req<int32_t>, ctab::Rep<P##_nuclib_entry>)                                           \
    X(P, 8481, set_nuclide_library, 1000, ctab::Req<P##_nuclib_entry>)                                                               \
    X(P, 8510, write_log, 1000, ctab::Req<ctab::Text<255>>)                                                                          \
    X(P, 8520, init_calib_methods, 10000)                                                                                            \
    X(P, 8530, get_expanded_stab_spect, 1000, ctab::Req<int32_t>, ctab::Rep<P##_expanded_spectrum_data>)                             \
    X(P, 8531, get_meas_state, 1000, ctab::Rep<P##_meas_state>)                                                                      \
    X(P, 8540, set_remote_control, 1000, ctab::Req<int32_t>)                                                                         \
    X(P, 8560, upload_effi_lookup_table, 1000, ctab::Req<P##_effi_lookup_table>)                                                     \
    X(P, 8570, store_1s_spect, 1000, ctab::Req<P##_store_1s_spect_record>)

// The expansions below are given only the prefix, not this number, so code that holds a model id
// has to map it to the Z58_ or Z46_ names itself. Being inline constexpr, the constant can sit in
// a header that many sources include without causing duplicate definitions.
inline constexpr int kZ58ModelId = 15;
// Must stay different from the Z58's id. The two members share every command id and every record
// size, so neither the length of a reply nor the id of a command tells them apart: a get_params
// reply is 522 bytes from either one.
inline constexpr int kZ46ModelId = 21;

// Has to come before the command expansions, whose rows use these names as template arguments, for
// example ctab::Rep<Z58_versions>. The records from Z58_total_data to Z58_message_event appear in
// no command row, as they only describe event payloads; Z58_status_data serves both ways, being
// also the reply of command 8203. A record added for a new command belongs in the shared list, so
// that the Z46 row finds its counterpart too.
Z58_FAMILY_RECORDS(Z58);
// Each row passes the prefix, the id, the short name and the time-out, then the parameters in call
// order: what is sent, what is received, and ctab::Status last where it is used. Row 8321, for
// instance, takes a 4-byte int32_t request and a 10-byte Z58_check_calib reply, while 8021 has no
// parameters at all, so a row macro must accept a varying number of arguments. A type with a comma
// between its angle brackets would be split into two arguments by the preprocessor. No semicolon
// separates the rows, so HH_FUNCTION has to end its own output.
Z58_FAMILY_COMMANDS(HH_FUNCTION, Z58)
HH_DESCRIPTORS(Z58_commands, Z58_FAMILY_COMMANDS, Z58);
// The list is passed by its bare name, without parentheses, so it is not expanded here but inside
// HH_COMMAND_SET, which can apply a row macro of its own. That is how one row feeds the functions,
// the descriptors and this set without being typed again. The rows stand in rising id order and
// each id occurs once, so within this list an id alone identifies a command, unlike the Z62 table,
// where 8201 occurs four times. Keep that when adding a row.
HH_COMMAND_SET(Z58Commands, Z58_FAMILY_COMMANDS, Z58);

// Repeats the record list under the second prefix, with the same sizes under separate names:
// Z46_params is 522 bytes, just as Z58_params is. Without this line the Z46 rows that follow would
// name undeclared types. A size changed in the list changes here as well, so a new figure has to
// be right for both units.
Z58_FAMILY_RECORDS(Z46);
// Time-outs come from the shared rows, so both members get the same ones. Because the frame word
// keeps only 16 bits, a figure above 65535 loses 65536: the 80000 of 8411 becomes 80000 - 65536 =
// 14464, while the 60000 of 8312 and 8410 and the 50000 of 8412 go out unchanged. Raising one of
// those to 70000 would put just 4464 in the frame, a shorter time than before, so check this limit
// before lengthening a time-out.
Z58_FAMILY_COMMANDS(HH_FUNCTION, Z46)
HH_DESCRIPTORS(Z46_commands, Z58_FAMILY_COMMANDS, Z46);
// Completes the Z46 side with the same list, and so the same commands in the same order, as
// Z58Commands. The set's own name and the prefix are separate arguments and have to be changed
// together: pairing Z46Commands with the prefix Z58 would hand the macro the other member's names.
// A further unit with an identical protocol would need its own id and the same sequence of
// expansions, records first.
HH_COMMAND_SET(Z46Commands, Z58_FAMILY_COMMANDS, Z46);
