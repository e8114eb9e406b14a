/*
 * Defines the Z67's commands as one table of rows and expands that table three times, into
 * functions, descriptors and the command set for the shared wrappers, so the three cannot drift
 * apart. The fixed-size records above the table are the payloads its rows name, and a second group
 * holds event payloads. A record named by both a get and a set row can be read, changed and
 * written back whole. Spectra are the exception to opaque handling: the offset constants and
 * kZ67SpectrumLayout tell readers where the fields lie inside the bytes.
 */
#pragma once
// Z67 handheld spectrometer (model id 12, serial letter "C"): the family's
// reference command set. Every function is one ZXX_send_cmd transaction to
// node 0 (the frame word carries the time-out), connection id first and the
// wait flag last, and returns the library's status unchanged: 0 success,
// 1 the device refused, anything else a communication failure.

#include <cstdint>

#include "device/handheld_table.h"

// Must stay distinct from the other families' ids; the Z64 handhelds use 4.
inline constexpr int kZ67ModelId = 12;

// Opaque records: the device's content, moved whole.
CTAB_RECORD(Z67_versions, 415);
// Reply of 8002 and request of 8003, so a value read from the device can be sent back in the same
// form.
CTAB_RECORD(Z67_date_time, 24);
// Reply of 8007 only. The serial sent by set_gui_serial (8011) is an 8-byte text, not this record.
CTAB_RECORD(Z67_serial_number, 4);
// Shared by 8015 and 8016. The write replaces the whole mask, so to change one event, read the
// mask first and alter that copy.
CTAB_RECORD(Z67_event_mask, 8);
// Read by 8201 and written by 8202, which gets 8000 ms instead of 1000. The write sends all 1398
// bytes, unlike the Z64, whose write stops after the first 488 of 4488.
CTAB_RECORD(Z67_params, 1398);
// Reply of 8203. The same 372 bytes also arrive as an event payload, so a size change affects both
// paths.
CTAB_RECORD(Z67_status, 372);
// Reply of 8319, which takes no request. It is unrelated in size to the Z64's 2048-byte memory
// record.
CTAB_RECORD(Z67_memory_usage, 92);
// Reply of 8321, which first sends an int32 request.
CTAB_RECORD(Z67_check_calib, 10);
// Reply of 8345, a row that also carries a ctab::Status after the record.
CTAB_RECORD(Z67_calibration_method_name, 324);
// Fetched by 8346 under a 16-byte text key and stored by 8349. The store takes no key argument,
// only the record, and both rows carry a ctab::Status.
CTAB_RECORD(Z67_calibration_methods, 1012);
// Reply of 8421, which is polled with no request data.
CTAB_RECORD(Z67_motion_sensor, 44);
// Reply of 8423. It has the size of the USB gadget list but its own name, so each row states which
// list it returns.
CTAB_RECORD(Z67_ethernet_list, 2117);
// Reply of 8424. A size check alone cannot tell it from the Ethernet list, as both are 2117 bytes.
CTAB_RECORD(Z67_usb_gadget_list, 2117);
// Reply of 8425, which needs a 255-byte text as its request.
CTAB_RECORD(Z67_wifi_ipv4_list, 1653);
// Reply of 8426, with the same 255-byte text request as the IPv4 list but 184 bytes more in the
// reply.
CTAB_RECORD(Z67_wifi_ipv6_list, 1837);
// Request of 8429 only; no row reads it back. It is as long as a Text<255>, yet it is passed as
// raw bytes.
CTAB_RECORD(Z67_connect_code, 255);
// The largest record in this header. 8480 fetches one entry by an int32 argument, while 8481 sends
// only the record, with no separate selector.
CTAB_RECORD(Z67_nuclib_entry, 14444);
// Reply of 8530, chosen by an int32 request. It is larger than Z67_spectrum_data, so the offsets
// given for that record must not be assumed here.
CTAB_RECORD(Z67_expanded_spectrum_data, 6124);
// Reply of 8531, with no request data.
CTAB_RECORD(Z67_meas_state, 8);
// Request of 8550 only. No row reads it back, so a caller that needs the values later must keep
// its own copy.
CTAB_RECORD(Z67_core_info_entry, 340);
// 8560 reads one record chosen by an int32, and 8561 writes the record back without that number.
CTAB_RECORD(Z67_virtual_components, 776);
// Reply of 8572. The inquiry is started by 8570 and stopped by 8571, and neither returns results,
// so they have to be fetched with this separate command.
CTAB_RECORD(Z67_bt_inquiry_results, 2308);
// Raw spectrum record: u32 n at 0, u64 clock time at 106, u64 live time at
// 114, u32 counts from 124 (room for 1024 channels).
CTAB_RECORD(Z67_spectrum_data, 4220);
// Calibration spectrum: u16 A, 16-byte name at 2, i32 B at 18, 28 reserved
// bytes, Z67_spectrum_data at 50.
CTAB_RECORD(Z67_calib_spectrum, 4270);
// Calibration log entry: u32 0, i32 -1 at 4, i32 number at 8, 12 reserved
// bytes, 256-byte text at 24.
CTAB_RECORD(Z67_calib_log_entry, 280);

// Event payload records (Z67_status above doubles as one).
CTAB_RECORD(Z67_keyboard_data, 8);
// Used by no command row; it reaches the host as an event payload only. Its 50 bytes are not a
// multiple of four, so fields are best copied out by offset.
CTAB_RECORD(Z67_total_data, 50);
// The largest of the event payloads here, so a buffer meant to take each of them needs at least
// 8220 bytes.
CTAB_RECORD(Z67_pulse_data, 8220);
// Event payload with no command to poll for it.
CTAB_RECORD(Z67_progress_indication, 20);
// The assay commands 8450 and 8455 have no reply record, so results are not available from their
// return; this payload comes as an event.
CTAB_RECORD(Z67_assay_results, 676);
// Likewise separate from identify_calculation (8456), whose row has neither request nor reply
// data.
CTAB_RECORD(Z67_identify_results, 1383);
// Fixed at 259 bytes, whatever the length of the message inside.
CTAB_RECORD(Z67_message_event, 259);

// Fills the record exactly: 124 header bytes plus 1024 counts of 4 bytes make 4220. Check a
// channel number taken from the device against this limit before indexing the counts.
inline constexpr int kZ67SpectrumMaxChannels = 1024;
// Channel i starts at 124 + 4 * i, so the last one, 1023, takes bytes 4216 to 4219 of
// Z67_spectrum_data.
inline constexpr int kZ67SpectrumDataCounts = 124;
// The fields before the embedded spectrum take 2 + 16 + 4 + 28 = 50 bytes, and 50 + 4220 gives the
// record's 4270. Its counts therefore begin at 50 + 124 = 174, which is not 4-byte aligned, so
// copy values out instead of casting a pointer.
inline constexpr int kZ67CalibSpectrumData = 50;

// id, short name, time-out ms, parameters after the connection id.
#define Z67_COMMANDS(X, P)                                                                            \
    X(P, 8001, get_versions, 1000, ctab::Rep<Z67_versions>)                                           \
    X(P, 8002, get_date_time, 1000, ctab::Rep<Z67_date_time>)                                         \
    X(P, 8003, set_date_time, 1000, ctab::Req<Z67_date_time>)                                         \
    X(P, 8007, get_serial_number, 1000, ctab::Rep<Z67_serial_number>)                                 \
    X(P, 8011, set_gui_serial, 1000, ctab::Req<ctab::Text<8>>)                                        \
    X(P, 8015, get_event_filter, 1000, ctab::Rep<Z67_event_mask>)                                     \
    X(P, 8016, set_event_filter, 1000, ctab::Req<Z67_event_mask>)                                     \
    X(P, 8017, get_inhibition, 1000, ctab::Rep<ctab::TwoU16>)                                         \
    X(P, 8018, set_inhibition, 1000, ctab::Req<ctab::TwoU16>)                                         \
    X(P, 8021, restart, 1000)                                                                         \
    X(P, 8031, setup_display, 1000, ctab::Req<int32_t>)                                               \
    X(P, 8041, emulate_key, 1000, ctab::Req<int32_t>)                                                 \
    X(P, 8201, get_params, 1000, ctab::Rep<Z67_params>)                                               \
    X(P, 8202, set_params, 8000, ctab::Req<Z67_params>)                                               \
    X(P, 8203, get_status, 1000, ctab::Rep<Z67_status>)                                               \
    X(P, 8204, get_gps_power, 1000, ctab::Rep<int32_t>)                                               \
    X(P, 8205, set_gps_power, 1000, ctab::Req<int32_t>)                                               \
    X(P, 8210, reacquire_background, 1000)                                                            \
    X(P, 8211, set_bg_stab, 1000, ctab::Req<int32_t>)                                                 \
    X(P, 8215, confirm_alarms, 1000, ctab::Req<int32_t>)                                              \
    X(P, 8220, set_default_params, 1000)                                                              \
    X(P, 8221, load_default_params, 1000)                                                             \
    X(P, 8225, load_gamma_backup_params, 1000, ctab::Status)                                          \
    X(P, 8301, set_leds, 1000, ctab::Req<uint32_t>)                                                   \
    X(P, 8302, get_leds, 1000, ctab::Rep<int32_t>)                                                    \
    X(P, 8304, start_cs_stab_acc_spectrum, 1000)                                                      \
    X(P, 8305, stop_cs_stab_acc_spectrum, 1000)                                                       \
    X(P, 8306, clear_accumulated_spectrum, 1000)                                                      \
    X(P, 8307, start_accumulated_spectrum, 1000, ctab::Req<int32_t>)                                  \
    X(P, 8308, stop_accumulated_spectrum, 1000)                                                       \
    X(P, 8309, start_assay_acc_spectrum, 1000)                                                        \
    X(P, 8310, stop_assay_acc_spectrum, 1000)                                                         \
    X(P, 8311, record_survey, 1000, ctab::Req<int32_t>)                                               \
    X(P, 8312, delete_record_id, 1000, ctab::Req<ctab::RecordKey>)                                    \
    X(P, 8313, store_assay, 1000)                                                                     \
    X(P, 8314, store_ident, 10000)                                                                    \
    X(P, 8315, assign_note, 1000, ctab::Req<ctab::TwoI32>)                                            \
    X(P, 8319, get_memory_usage, 1000, ctab::Rep<Z67_memory_usage>)                                   \
    X(P, 8320, save_calib_log, 1000, ctab::Req<Z67_calib_log_entry>)                                  \
    X(P, 8321, check_calib_date, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_check_calib>)                \
    X(P, 8325, start_ident_acc_spectrum, 1000, ctab::Req<int32_t>)                                    \
    X(P, 8326, stop_ident_acc_spectrum, 1000)                                                         \
    X(P, 8330, start_record_audio, 1000, ctab::Rep<int32_t>)                                          \
    X(P, 8331, stop_record_audio, 1000)                                                               \
    X(P, 8332, play_audio, 1000, ctab::Req<int32_t>)                                                  \
    X(P, 8333, stop_audio, 1000)                                                                      \
    X(P, 8334, prepare_note_db, 1000, ctab::Req<int32_t>, ctab::Rep<int32_t>)                         \
    X(P, 8345, get_calibration_method_names, 1000, ctab::Rep<Z67_calibration_method_name>,            \
      ctab::Status)                                                                                   \
    X(P, 8346, get_calibration_methods, 1000, ctab::Req<ctab::Text<16>>,                              \
      ctab::Rep<Z67_calibration_methods>, ctab::Status)                                               \
    X(P, 8349, save_calibration_methods, 1000, ctab::Req<Z67_calibration_methods>, ctab::Status)      \
    X(P, 8350, save_calibration_spect, 1000, ctab::Req<ctab::CalibSpectrumKey>, ctab::Status)         \
    X(P, 8352, upload_calibration_spectrum, 1000, ctab::Req<Z67_calib_spectrum>, ctab::Status)        \
    X(P, 8353, download_calibration_spectrum, 1000, ctab::Req<ctab::CalibSpectrumKey>,                \
      ctab::Rep<Z67_calib_spectrum>, ctab::Status)                                                    \
    X(P, 8360, set_linearization_spect, 1000, ctab::Req<int32_t>)                                     \
    X(P, 8361, linearizate, 1000)                                                                     \
    X(P, 8370, set_hv, 1000, ctab::Req<int32_t>)                                                      \
    X(P, 8400, power_off, 1000)                                                                       \
    X(P, 8401, welcome, 1000)                                                                         \
    X(P, 8410, tx_buff_info, 3000, ctab::Val<int32_t>, ctab::Rep<ctab::TxInfo>)                       \
    X(P, 8411, tx_buff_prepare, 20000, ctab::Req<ctab::TxRequest>, ctab::Rep<ctab::TxAnswer>)         \
    X(P, 8412, tx_buff_get, 3000, ctab::Req<ctab::ChunkRequest>, ctab::Rep<ctab::Chunk>,              \
      ctab::Status)                                                                                   \
    X(P, 8420, set_adc_param, 1000, ctab::Req<ctab::TwoI32>)                                          \
    X(P, 8421, get_motion_sensor_data, 1000, ctab::Rep<Z67_motion_sensor>)                            \
    X(P, 8423, get_ethernet_list, 1000, ctab::Rep<Z67_ethernet_list>)                                 \
    X(P, 8424, get_usb_gadget_list, 1000, ctab::Rep<Z67_usb_gadget_list>)                             \
    X(P, 8425, get_wifi_ipv4_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<Z67_wifi_ipv4_list>)   \
    X(P, 8426, get_wifi_ipv6_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<Z67_wifi_ipv6_list>)   \
    X(P, 8427, connect_wifi, 1000, ctab::Req<ctab::WifiConnect>)                                      \
    X(P, 8428, set_wifi, 1000, ctab::Req<int32_t>)                                                    \
    X(P, 8429, set_connect_code, 1000, ctab::Req<Z67_connect_code>)                                   \
    X(P, 8431, wifi_scan, 1000)                                                                       \
    X(P, 8432, remove_wifi, 1000, ctab::Req<ctab::Text<255>>)                                         \
    X(P, 8435, set_ipv4, 1000, ctab::Req<ctab::Ipv4Record>)                                           \
    X(P, 8436, set_ipv6, 1000, ctab::Req<ctab::Ipv6Record>)                                           \
    X(P, 8437, set_nameservers, 1000, ctab::Req<ctab::NameServers>)                                   \
    X(P, 8438, set_wifi_autoconnect, 1000, ctab::Req<ctab::Autoconnect>)                              \
    X(P, 8450, send_assay_results, 1000)                                                              \
    X(P, 8455, assay_calculation, 1000)                                                               \
    X(P, 8456, identify_calculation, 1000)                                                            \
    X(P, 8460, set_lookup_table, 1000, ctab::Req<int32_t>)                                            \
    X(P, 8470, session_to_maintainer, 1000)                                                           \
    X(P, 8480, get_nuclide_library, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_nuclib_entry>)            \
    X(P, 8481, set_nuclide_library, 1000, ctab::Req<Z67_nuclib_entry>)                                \
    X(P, 8510, write_log, 1000, ctab::Req<ctab::Text<255>>)                                           \
    X(P, 8520, init_calib_methods, 10000)                                                             \
    X(P, 8530, get_expanded_stab_spect, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_expanded_spectrum_data>) \
    X(P, 8531, get_meas_state, 1000, ctab::Rep<Z67_meas_state>)                                       \
    X(P, 8540, set_remote_control, 1000, ctab::Req<int32_t>)                                          \
    X(P, 8550, set_core_info, 1000, ctab::Req<Z67_core_info_entry>)                                   \
    X(P, 8551, set_assay_core_depth, 1000, ctab::Req<ctab::CoreDepth>)                                \
    X(P, 8560, get_virtual_components, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_virtual_components>)   \
    X(P, 8561, set_virtual_components, 1000, ctab::Req<Z67_virtual_components>)                       \
    X(P, 8565, update_cloud_assay_id, 15000, ctab::Req<ctab::CloudAssay>, ctab::Status)               \
    X(P, 8566, download_joblist_from_cloud, 1000)                                                     \
    X(P, 8567, delete_cloud_records, 1000)                                                            \
    X(P, 8570, bt_inquiry_start, 1000)                                                                \
    X(P, 8571, bt_inquiry_stop, 1000)                                                                 \
    X(P, 8572, bt_inquiry_get_results, 1000, ctab::Rep<Z67_bt_inquiry_results>)                       \
    X(P, 8573, bt_connect, 1000, ctab::Req<ctab::BtConnect>)

// Z67 is passed to each row as P. To add a command, add one row to the list; the three expansions
// from here on pick it up.
Z67_COMMANDS(HH_FUNCTION, Z67)
HH_DESCRIPTORS(Z67_commands, Z67_COMMANDS, Z67);
// The set the shared protocol wrappers reach the commands through.
HH_COMMAND_SET(Z67CommandSet, Z67_COMMANDS, Z67);

// Where the Z67's spectrum event (10002) keeps its fields.
inline constexpr ctab::SpectrumLayout kZ67SpectrumLayout = {
    /*kind*/ 0, /*channels*/ 2, /*fwhm*/ 6, /*sequence*/ 8,
    /*drSum*/ 14, /*geiger*/ 20, /*neutrons*/ 24, /*dose*/ 28,
    /*csStatus*/ 44, /*csResult*/ 48, /*actSample*/ 52, /*totalSample*/ 56, /*finished*/ 104,
    /*clockTime*/ 108, /*liveTime*/ 116, /*totalCount*/ 124, /*totalCountBytes*/ 2,
    /*counts*/ 126};
