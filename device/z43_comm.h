/*
 * Describes the command set as one macro table, from which the functions, their descriptors and
 * the command set are all produced. The fixed-size byte records come first because the rows name
 * them by pasting the prefix P onto a suffix, so with P as Z43, P##_status becomes Z43_status. In
 * a row, Req and Val carry arguments out and Rep receives the answer. Rows time out after 1000 ms
 * except the three tx_buff ones, which have 3000, 20000 and 3000 ms.
 */
#pragma once
// Z43 handheld spectrometer (model id 11, serial letter "B"), the odd
// member: 74 commands, several under ids that mean another command in the
// Z67 (8002/8003 its time, 8309, 8310, 8326, 8350, 8429, 8450, 8460, 8470,
// 8480). One ZXX_send_cmd transaction per function to node 0 (the frame word
// carries the time-out), connection id first and the wait flag last.

#include <cstdint>

#include "device/handheld_table.h"

// Must stay distinct from the other models' ids, such as 10 for the Z38 and 1 for the Z47.
inline constexpr int kZ43ModelId = 11;

// The number is the record's length in bytes. A length such as 447 is not a multiple of four, so a
// plain struct with int members could not match it; fields are reached by byte offset instead.
CTAB_RECORD(Z43_versions, 447);
// Shared by four commands, the time pair 8002 and 8003 and the date pair 8012 and 8013, so a
// change of size or layout reaches all of them.
CTAB_RECORD(Z43_date_time, 24);
// Used for the reply of 8007 only; 8011 sends a Text<8> of its own rather than this record.
CTAB_RECORD(Z43_serial_number, 8);
// The same record is read by 8015 and sent by 8016, so a caller can read the mask, change some
// bits and send it back.
CTAB_RECORD(Z43_event_mask, 4);   // a single i32
// 8202 sends the same whole block that 8201 returns. To change one value, read the block first and
// edit it, otherwise the remaining bytes go out as they happen to stand in the caller's record.
CTAB_RECORD(Z43_params, 1408);
// Its size must suit both the reply of 8203 and the event payload.
CTAB_RECORD(Z43_status, 356);
// Filled by 8319, which takes no request data.
CTAB_RECORD(Z43_memory_usage, 88);
// Answer of 8321, whose row also sends an i32 ahead of it.
CTAB_RECORD(Z43_check_calib, 10);
// Travels only towards the unit, with 8320; no row of the table reads it back.
CTAB_RECORD(Z43_calib_log_entry, 280);
CTAB_RECORD(Z43_motion_sensor, 44);
// Filled by 8424 in a single reply, so the caller needs room for the full 2117 bytes however few
// entries are in use.
CTAB_RECORD(Z43_usb_gadget_list, 2117);
// Reply of 8425, which also sends a Text<255> argument.
CTAB_RECORD(Z43_wifi_ipv4_list, 1653);
// Reply of 8426. It is 184 bytes longer than the IPv4 list (1837 against 1653), so a buffer sized
// for one must not be reused for the other.
CTAB_RECORD(Z43_wifi_ipv6_list, 1837);
// Sent by 8309 only; the table has no row that returns it.
CTAB_RECORD(Z43_ident_metadata_entry, 82);
// One user per exchange, sent by 8460. The logged user is handled apart from it, as a plain i32,
// by 8465 and 8466.
CTAB_RECORD(Z43_users_entry, 108);
// Reply of 8480; the i32 sent with that command is one of the list kinds defined below.
CTAB_RECORD(Z43_list_files, 1348);
// i32 second argument of startAccumulatedSpectrum, then u16 first argument.
CTAB_RECORD(Z43_start_record, 6);

// Event payload records (Z43_status above doubles as one).
CTAB_RECORD(Z43_keyboard_data, 8);
// This record and the other event payloads, Z43_status excepted, appear in no row of the command
// table: they are not replies to a command.
CTAB_RECORD(Z43_total_data, 42);
// The second largest record here is still nearly twice the spectrum record, so size a shared event
// buffer by this one, at 8220 bytes.
CTAB_RECORD(Z43_pulse_data, 8220);
CTAB_RECORD(Z43_progress_indication, 20);
CTAB_RECORD(Z43_connman_data, 638);
CTAB_RECORD(Z43_cs_calib_data, 12);
// The spectrum record of events 10002 and 10008: a fixed part of 228 bytes,
// then the u32 counts; the record type has room for 1024 channels.
inline constexpr int kZ43SpectrumCounts = 228;
// Comes to 228 + 4096 = 4324 bytes. The count of channel n starts at 228 + 4 * n, so channel 0 is
// at 228 and channel 1023 at 4320, the last four bytes.
CTAB_RECORD(Z43_spectrum_data, kZ43SpectrumCounts + 4 * 1024);

// List kinds of Z43_list_file.
inline constexpr int kZ43ListFirmware = 0;
// The kinds are sent to the unit as numbers, so these values are part of the protocol and cannot
// be renumbered freely.
inline constexpr int kZ43ListParams = 1;
inline constexpr int kZ43ListNuclib = 2;

// id, short name, time-out ms, parameters after the connection id.
#define Z43_COMMANDS(X, P)                                                                                 \
    X(P, 8001, get_versions, 1000, ctab::Rep<P##_versions>)                                                \
    X(P, 8002, get_time, 1000, ctab::Rep<P##_date_time>)                                                   \
    X(P, 8003, set_time, 1000, ctab::Req<P##_date_time>)                                                   \
    X(P, 8007, get_serial_number, 1000, ctab::Rep<P##_serial_number>)                                      \
    X(P, 8011, set_gui_serial, 1000, ctab::Req<ctab::Text<8>>)                                             \
    X(P, 8012, get_date, 1000, ctab::Rep<P##_date_time>)                                                   \
    X(P, 8013, set_date, 1000, ctab::Req<P##_date_time>)                                                   \
    X(P, 8015, get_event_filter, 1000, ctab::Rep<P##_event_mask>)                                          \
    X(P, 8016, set_event_filter, 1000, ctab::Req<P##_event_mask>)                                          \
    X(P, 8017, get_inhibition, 1000, ctab::Rep<ctab::TwoU16>)                                              \
    X(P, 8018, set_inhibition, 1000, ctab::Req<ctab::TwoU16>)                                              \
    X(P, 8021, restart, 1000)                                                                              \
    X(P, 8031, setup_display, 1000, ctab::Req<int32_t>)                                                    \
    X(P, 8041, emulate_key, 1000, ctab::Req<int32_t>)                                                      \
    X(P, 8201, get_params, 1000, ctab::Rep<P##_params>)                                                    \
    X(P, 8202, set_params, 1000, ctab::Req<P##_params>)                                                    \
    X(P, 8203, get_status, 1000, ctab::Rep<P##_status>)                                                    \
    X(P, 8204, get_gps_power, 1000, ctab::Rep<ctab::I32Reserve>)                                           \
    X(P, 8205, set_gps_power, 1000, ctab::Req<ctab::I32Reserve>)                                           \
    X(P, 8210, reacquire_background, 1000)                                                                 \
    X(P, 8215, confirm_alarms, 1000, ctab::Req<ctab::I32Reserve>)                                          \
    X(P, 8220, set_default_params, 1000)                                                                   \
    X(P, 8221, load_default_params, 1000)                                                                  \
    X(P, 8301, set_leds, 1000, ctab::Req<uint32_t>)                                                        \
    X(P, 8302, get_leds, 1000, ctab::Rep<int32_t>)                                                         \
    X(P, 8306, clear_accumulated_spectrum, 1000)                                                           \
    X(P, 8307, start_accumulated_spectrum, 1000, ctab::Req<P##_start_record>)                              \
    X(P, 8308, stop_accumulated_spectrum, 1000)                                                            \
    X(P, 8309, store_metadata, 1000, ctab::Req<P##_ident_metadata_entry>)                                  \
    X(P, 8310, store_measurement, 1000, ctab::Req<int32_t>)                                                \
    X(P, 8311, record_survey, 1000, ctab::Req<ctab::I32Reserve>)                                           \
    X(P, 8312, delete_record_id, 1000, ctab::Req<ctab::RecordKey>)                                         \
    X(P, 8315, assign_note, 1000, ctab::Req<ctab::TwoI32>)                                                 \
    X(P, 8319, get_memory_usage, 1000, ctab::Rep<P##_memory_usage>)                                        \
    X(P, 8320, save_calib_log, 1000, ctab::Req<P##_calib_log_entry>)                                       \
    X(P, 8321, check_calib_date, 1000, ctab::Req<int32_t>, ctab::Rep<P##_check_calib>)                     \
    X(P, 8326, get_identify_results, 1000)                                                                 \
    X(P, 8330, start_record_audio, 1000, ctab::Rep<ctab::I32Reserve>)                                      \
    X(P, 8331, stop_record_audio, 1000)                                                                    \
    X(P, 8332, play_audio, 1000, ctab::Req<int32_t>)                                                       \
    X(P, 8333, stop_audio, 1000)                                                                           \
    X(P, 8334, prepare_note_db, 1000, ctab::Req<int32_t>, ctab::Rep<int32_t>)                              \
    X(P, 8340, start_cs_calibration, 1000)                                                                 \
    X(P, 8341, stop_cs_calibration, 1000)                                                                  \
    X(P, 8350, set_stabilization, 1000, ctab::Req<int32_t>)                                                \
    X(P, 8400, power_off, 1000)                                                                            \
    X(P, 8401, welcome, 1000)                                                                              \
    X(P, 8410, tx_buff_info, 3000, ctab::Val<int32_t>, ctab::Rep<ctab::TxInfo>)                            \
    X(P, 8411, tx_buff_prepare, 20000, ctab::Req<ctab::TxRequest>, ctab::Rep<ctab::TxAnswer>, ctab::Word)  \
    X(P, 8412, tx_buff_get, 3000, ctab::Req<ctab::ChunkRequest>, ctab::Rep<ctab::Chunk>)                   \
    X(P, 8420, set_adc_param, 1000, ctab::Req<ctab::TwoI32>)                                               \
    X(P, 8421, get_motion_sensor_data, 1000, ctab::Rep<P##_motion_sensor>)                                 \
    X(P, 8424, get_usb_gadget_list, 1000, ctab::Rep<P##_usb_gadget_list>)                                  \
    X(P, 8425, get_wifi_ipv4_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<P##_wifi_ipv4_list>)        \
    X(P, 8426, get_wifi_ipv6_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<P##_wifi_ipv6_list>)        \
    X(P, 8427, connect_wifi, 1000, ctab::Req<ctab::WifiConnect>)                                           \
    X(P, 8428, set_wifi, 1000, ctab::Req<int32_t>)                                                         \
    X(P, 8429, set_passphrase, 1000, ctab::Req<ctab::Text<255>>)                                           \
    X(P, 8431, wifi_scan, 1000)                                                                            \
    X(P, 8432, remove_wifi, 1000, ctab::Req<ctab::Text<255>>)                                              \
    X(P, 8435, set_ipv4, 1000, ctab::Req<ctab::Ipv4Record>)                                                \
    X(P, 8436, set_ipv6, 1000, ctab::Req<ctab::Ipv6Record>)                                                \
    X(P, 8437, set_nameservers, 1000, ctab::Req<ctab::NameServers>)                                        \
    X(P, 8438, set_wifi_autoconnect, 1000, ctab::Req<ctab::Autoconnect>)                                   \
    X(P, 8450, export_data, 1000, ctab::Req<int32_t>)                                                      \
    X(P, 8460, modify_user, 1000, ctab::Req<P##_users_entry>)                                              \
    X(P, 8465, set_logged_user, 1000, ctab::Req<int32_t>)                                                  \
    X(P, 8466, get_logged_user, 1000, ctab::Rep<int32_t>)                                                  \
    X(P, 8470, check_mass_storage, 1000)                                                                   \
    X(P, 8471, format_mass_storage, 1000)                                                                  \
    X(P, 8480, list_file, 1000, ctab::Val<int32_t>, ctab::Rep<P##_list_files>)                             \
    X(P, 8485, upload_params_from_file, 1000, ctab::Req<ctab::Text<64>>, ctab::Rep<int32_t>)               \
    X(P, 8486, upload_nuclib_from_file, 1000, ctab::Req<ctab::Text<64>>, ctab::Rep<int32_t>)               \
    X(P, 8490, remove_db, 1000)

// Has to come after the records above, since the rows refer to them by type. A row's parameter
// order is also the function's: 8321 takes the connection id, the i32 to send, the Z43_check_calib
// to fill and then the wait flag.
Z43_COMMANDS(HH_FUNCTION, Z43)
HH_DESCRIPTORS(Z43_commands, Z43_COMMANDS, Z43);
// Built from the same list as the functions and descriptors, so a command is added or removed by
// editing its one row in Z43_COMMANDS.
HH_COMMAND_SET(Z43Commands, Z43_COMMANDS, Z43);
