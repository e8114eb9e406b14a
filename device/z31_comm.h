/*
 * Describes a device's command set as data: fixed-size records first, then one table of rows
 * giving id, name, time-out and typed parameters, which the last three macro calls expand. Control
 * runs from a generated function through one request and reply exchange to the caller's record,
 * while events carry records of their own alongside the shared status record. The records must
 * precede the expansions, because the table pastes its prefix argument onto names such as _params
 * to reach Z31_params. Ids have meaning only together with the model, so these functions need a
 * connection to this kind of device.
 */
#pragma once
// Z31 handheld spectrometer (model id 14, serial letter "E"), the member
// with pallet and hole commands: its own command set, one ZXX_send_cmd
// transaction per function to node 0 (the frame word carries the time-out),
// connection id first and the wait flag last, the status returned unchanged.
// Ids 8429, 8540, 8545 and 8550 mean other commands than in the Z67.

#include <cstdint>

#include "device/handheld_table.h"

// Has to stay distinct from the other models' ids, such as 17 and 18 in z26_comm.h, because
// command ids overlap: 8018 is set_inhibition here, Z26_logging_enable on a Z26 and
// Z89_transmit_airframe on a Z89.
inline constexpr int kZ31ModelId = 14;

// The number is the record's size in bytes. As 415 is odd, an ordinary struct with a 32-bit field
// would be padded to 416 and no longer match, so any field layout for it must be packed.
// Z29_get_fw_version sends the same id, 8001, but takes only 8 bytes of reply.
CTAB_RECORD(Z31_versions, 415);
// Moved by 8002 and 8003, the ids Z29_get_time and Z29_set_time use, and of the same size as
// Z29_time, whose six int32_t fields make 24 bytes.
CTAB_RECORD(Z31_date_time, 24);
// Eight bytes leave no room for a terminator when all are used, so copy them into a larger cleared
// buffer before treating them as text, as Z29_get_serial does with its 16 bytes.
CTAB_RECORD(Z31_serial_number, 8);
// 8015 reads the mask and 8016 replaces it whole, so to change one bit, read it, edit it and write
// it back.
CTAB_RECORD(Z31_event_mask, 4);   // a single i32
// 8202 sends the full 708 bytes. To change one setting, fill the record with 8201 first; a record
// started from zeros would send zeros for all the rest. Z26_params travels under the same two ids
// but has 132 bytes.
CTAB_RECORD(Z31_params, 708);
// Arrives by two routes, as the reply to 8203 and as an event payload, so a change to how it is
// read has to suit both. Z26_status, also fetched with 8203, has 264 bytes.
CTAB_RECORD(Z31_status, 364);
CTAB_RECORD(Z31_memory_usage, 92);
// Reply to 8321, whose request is a single int32_t. Ten is not a multiple of four, so an unpacked
// struct with a 32-bit field would grow to 12 bytes.
CTAB_RECORD(Z31_check_calib, 10);
// Reply to 8345, the first of six rows that also take ctab::Status; the others are 8346, 8349,
// 8350, 8352 and 8353. That status comes out separately from the function's return value, so
// callers have to look at both.
CTAB_RECORD(Z31_calibration_method_name, 324);
// Reply to 8346, which selects it by a ctab::Text<16>, and request of 8349. One type serves both
// directions, so a record that was read can be edited and saved without conversion.
CTAB_RECORD(Z31_calibration_methods, 1012);
CTAB_RECORD(Z31_motion_sensor, 44);
CTAB_RECORD(Z31_usb_gadget_list, 2117);
// 8425 and 8426 take the same kind of text request but fill different records: this one has 1653
// bytes, the IPv6 one 1837, which is 184 more.
CTAB_RECORD(Z31_wifi_ipv4_list, 1653);
CTAB_RECORD(Z31_wifi_ipv6_list, 1837);
// The largest record in this header, worth remembering before placing several on a small thread
// stack. 8480 picks an entry by an int32_t, while 8481 sends the record alone, with no separate
// index.
CTAB_RECORD(Z31_nuclib_entry, 14444);
CTAB_RECORD(Z31_spectrum_data, 4220);
// Request of 8352 and reply to 8353. The upload passes only this record, while the download names
// the spectrum with a ctab::CalibSpectrumKey, the key type 8350 takes as well.
CTAB_RECORD(Z31_calib_spectrum, 4270);
CTAB_RECORD(Z31_calib_log_entry, 280);
// Request of 8540, which answers with an int32_t, and reply to 8552, which takes no request.
CTAB_RECORD(Z31_pallet_entry, 116);
// Reply to 8550. That row has no request parameter, so the caller cannot choose which hole is
// described.
CTAB_RECORD(Z31_hole_state, 1000);
// i32 first, i32 second, f32 third, 28 reserved bytes.
CTAB_RECORD(Z31_current_hole, 40);
// Request: i32 first, i32 second, the rest 0; the reply overwrites it and
// its u32 at 12 is the hole status.
CTAB_RECORD(Z31_pallet_hole_query, 40);
// A byte offset, not a field index: the request's two i32 values fill bytes 0 to 7 and the status
// occupies bytes 12 to 15 of the reply. Since 8554 uses one buffer for both directions, keep a
// copy of the request values if they are needed later, and fill the record again, zeros included,
// before reusing it.
inline constexpr int kZ31HoleStatusOffset = 12;

// Event payload records (Z31_status above doubles as one).
CTAB_RECORD(Z31_keyboard_data, 8);
// From here down to Z31_message_event, no record is a parameter in the command table, so changing
// one affects the code that handles events and not the command functions. At 42 bytes, an unpacked
// struct with a 32-bit field would become 44.
CTAB_RECORD(Z31_total_data, 42);
CTAB_RECORD(Z31_pulse_data, 8220);
CTAB_RECORD(Z31_progress_indication, 20);
CTAB_RECORD(Z31_connman_data, 638);
CTAB_RECORD(Z31_assay_results, 676);
CTAB_RECORD(Z31_identify_results, 1383);
CTAB_RECORD(Z31_message_event, 259);

// id, short name, time-out ms, parameters after the connection id.
#define Z31_COMMANDS(X, P)                                                                                                           \
    X(P, 8001, get_versions, 1000, ctab::Rep<P##_versions>)                                                                          \
    X(P, 8002, get_date_time, 1000, ctab::Rep<P##_date_time>)                                                                        \
    X(P, 8003, set_date_time, 1000, ctab::Req<P##_date_time>)                                                                        \
    X(P, 8007, get_serial_number, 1000, ctab::Rep<P##_serial_number>)                                                                \
    X(P, 8011, set_gui_serial, 1000, ctab::Req<ctab::Text<8>>)                                                                       \
    X(P, 8015, get_event_filter, 1000, ctab::Rep<P##_event_mask>)                                                                    \
    X(P, 8016, set_event_filter, 1000, ctab::Req<P##_event_mask>)                                                                    \
    X(P, 8017, get_inhibition, 1000, ctab::Rep<ctab::TwoU16>)                                                                        \
    X(P, 8018, set_inhibition, 1000, ctab::Req<ctab::TwoU16>)                                                                        \
    X(P, 8021, restart, 1000)                                                                                                        \
    X(P, 8031, setup_display, 1000, ctab::Req<int32_t>)                                                                              \
    X(P, 8041, emulate_key, 1000, ctab::Req<int32_t>)                                                                                \
    X(P, 8201, get_params, 1000, ctab::Rep<P##_params>)                                                                              \
    X(P, 8202, set_params, 1000, ctab::Req<P##_params>)                                                                              \
    X(P, 8203, get_status, 1000, ctab::Rep<P##_status>)                                                                              \
    X(P, 8204, get_gps_power, 1000, ctab::Rep<ctab::I32Reserve>)                                                                     \
    X(P, 8205, set_gps_power, 1000, ctab::Req<ctab::I32Reserve>)                                                                     \
    X(P, 8210, reacquire_background, 1000)                                                                                           \
    X(P, 8215, confirm_alarms, 1000, ctab::Req<ctab::I32Reserve>)                                                                    \
    X(P, 8220, set_default_params, 1000)                                                                                             \
    X(P, 8221, load_default_params, 1000)                                                                                            \
    X(P, 8301, set_leds, 1000, ctab::Req<uint32_t>)                                                                                  \
    X(P, 8302, get_leds, 1000, ctab::Rep<int32_t>)                                                                                   \
    X(P, 8304, start_cs_stab_acc_spectrum, 1000)                                                                                     \
    X(P, 8305, stop_cs_stab_acc_spectrum, 1000)                                                                                      \
    X(P, 8306, clear_accumulated_spectrum, 1000)                                                                                     \
    X(P, 8307, start_accumulated_spectrum, 1000, ctab::Val<int32_t>)                                                                 \
    X(P, 8308, stop_accumulated_spectrum, 1000)                                                                                      \
    X(P, 8309, start_assay_acc_spectrum, 1000, ctab::Req<int32_t>)                                                                   \
    X(P, 8310, stop_assay_acc_spectrum, 1000)                                                                                        \
    X(P, 8311, record_survey, 1000, ctab::Req<ctab::I32Reserve>)                                                                     \
    X(P, 8312, delete_record_id, 1000, ctab::Req<ctab::RecordKey>)                                                                   \
    X(P, 8313, store_assay, 1000)                                                                                                    \
    X(P, 8314, store_ident, 10000)                                                                                                   \
    X(P, 8315, assign_note, 1000, ctab::Req<ctab::TwoI32>)                                                                           \
    X(P, 8319, get_memory_usage, 1000, ctab::Rep<P##_memory_usage>)                                                                  \
    X(P, 8320, save_calib_log, 1000, ctab::Req<P##_calib_log_entry>)                                                                 \
    X(P, 8321, check_calib_date, 1000, ctab::Req<int32_t>, ctab::Rep<P##_check_calib>)                                               \
    X(P, 8325, start_ident_acc_spectrum, 1000, ctab::Req<int32_t>)                                                                   \
    X(P, 8326, stop_ident_acc_spectrum, 1000)                                                                                        \
    X(P, 8330, start_record_audio, 1000, ctab::Rep<ctab::I32Reserve>)                                                                \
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
    X(P, 8401, welcome, 1000)                                                                                                        \
    X(P, 8410, tx_buff_info, 3000, ctab::Val<int32_t>, ctab::Rep<ctab::TxInfo>)                                                      \
    X(P, 8411, tx_buff_prepare, 20000, ctab::Req<ctab::TxRequest>, ctab::Rep<ctab::TxAnswer>)                                        \
    X(P, 8412, tx_buff_get, 3000, ctab::Req<ctab::ChunkRequest>, ctab::Rep<ctab::Chunk>)                                             \
    X(P, 8420, set_adc_param, 1000, ctab::Req<ctab::TwoI32>)                                                                         \
    X(P, 8421, get_motion_sensor_data, 1000, ctab::Rep<P##_motion_sensor>)                                                           \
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
    X(P, 8540, save_pallet, 1000, ctab::Req<P##_pallet_entry>, ctab::Rep<int32_t>)                                                   \
    X(P, 8542, current_pallet_id, 1000, ctab::Rep<int32_t>)                                                                          \
    X(P, 8545, set_current_hole, 1000, ctab::Req<P##_current_hole>)                                                                  \
    X(P, 8546, set_assay_depth, 1000, ctab::Req<float>)                                                                              \
    X(P, 8550, get_hole_state, 1000, ctab::Rep<P##_hole_state>)                                                                      \
    X(P, 8552, get_last_unfinished_pallet, 1000, ctab::Rep<P##_pallet_entry>)                                                        \
    X(P, 8553, get_current_pallet_depth, 1000, ctab::Rep<float>)                                                                     \
    X(P, 8554, get_current_pallet_hole, 1000, ctab::InOut<P##_pallet_hole_query>)                                                    \
    X(P, 8610, recreate_database, 1000)

// Declares the functions from the table, so a row's parameter order is the order callers write.
// Time-outs are 1000 ms except for 8410 and 8412 at 3000, 8314 and 8520 at 10000, and 8411 at
// 20000; a caller that waits on those must be able to afford the longer delay.
Z31_COMMANDS(HH_FUNCTION, Z31)
HH_DESCRIPTORS(Z31_commands, Z31_COMMANDS, Z31);
// Uses the same table again, so a new row reaches the functions, the descriptors and this set
// without a second list to keep in step. A record type named in such a row has to be declared
// above.
HH_COMMAND_SET(Z31Commands, Z31_COMMANDS, Z31);
