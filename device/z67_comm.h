#pragma once
// Z67 handheld spectrometer (model id 12, serial letter "C"): the family's
// reference command set. Every function is one ZXX_send_cmd transaction to
// node 0 (the frame word carries the time-out), connection id first and the
// wait flag last, and returns the library's status unchanged: 0 success,
// 1 the device refused, anything else a communication failure.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ67ModelId = 12;

// Opaque records: the device's content, moved whole.
CTAB_RECORD(Z67_versions, 415);
CTAB_RECORD(Z67_date_time, 24);
CTAB_RECORD(Z67_serial_number, 4);
CTAB_RECORD(Z67_event_mask, 8);
CTAB_RECORD(Z67_params, 1398);
CTAB_RECORD(Z67_status, 372);
CTAB_RECORD(Z67_memory_usage, 92);
CTAB_RECORD(Z67_check_calib, 10);
CTAB_RECORD(Z67_calibration_method_name, 324);
CTAB_RECORD(Z67_calibration_methods, 1012);
CTAB_RECORD(Z67_motion_sensor, 44);
CTAB_RECORD(Z67_ethernet_list, 2117);
CTAB_RECORD(Z67_usb_gadget_list, 2117);
CTAB_RECORD(Z67_wifi_ipv4_list, 1653);
CTAB_RECORD(Z67_wifi_ipv6_list, 1837);
CTAB_RECORD(Z67_connect_code, 255);
CTAB_RECORD(Z67_nuclib_entry, 14444);
CTAB_RECORD(Z67_expanded_spectrum_data, 6124);
CTAB_RECORD(Z67_meas_state, 8);
CTAB_RECORD(Z67_core_info_entry, 340);
CTAB_RECORD(Z67_virtual_components, 776);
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
CTAB_RECORD(Z67_total_data, 50);
CTAB_RECORD(Z67_pulse_data, 8220);
CTAB_RECORD(Z67_progress_indication, 20);
CTAB_RECORD(Z67_assay_results, 676);
CTAB_RECORD(Z67_identify_results, 1383);
CTAB_RECORD(Z67_message_event, 259);

inline constexpr int kZ67SpectrumMaxChannels = 1024;
inline constexpr int kZ67SpectrumDataCounts = 124;
inline constexpr int kZ67CalibSpectrumData = 50;

// id, function, time-out ms, parameters after the connection id.
#define Z67_COMMANDS(X)                                                                               \
    X(8001, Z67_get_versions, 1000, ctab::Rep<Z67_versions>)                                          \
    X(8002, Z67_get_date_time, 1000, ctab::Rep<Z67_date_time>)                                        \
    X(8003, Z67_set_date_time, 1000, ctab::Req<Z67_date_time>)                                        \
    X(8007, Z67_get_serial_number, 1000, ctab::Rep<Z67_serial_number>)                                \
    X(8011, Z67_set_gui_serial, 1000, ctab::Req<ctab::Text<8>>)                                       \
    X(8015, Z67_get_event_filter, 1000, ctab::Rep<Z67_event_mask>)                                    \
    X(8016, Z67_set_event_filter, 1000, ctab::Req<Z67_event_mask>)                                    \
    X(8017, Z67_get_inhibition, 1000, ctab::Rep<ctab::TwoU16>)                                        \
    X(8018, Z67_set_inhibition, 1000, ctab::Req<ctab::TwoU16>)                                        \
    X(8021, Z67_restart, 1000)                                                                        \
    X(8031, Z67_setup_display, 1000, ctab::Req<int32_t>)                                              \
    X(8041, Z67_emulate_key, 1000, ctab::Req<int32_t>)                                                \
    X(8201, Z67_get_params, 1000, ctab::Rep<Z67_params>)                                              \
    X(8202, Z67_set_params, 8000, ctab::Req<Z67_params>)                                              \
    X(8203, Z67_get_status, 1000, ctab::Rep<Z67_status>)                                              \
    X(8204, Z67_get_gps_power, 1000, ctab::Rep<int32_t>)                                              \
    X(8205, Z67_set_gps_power, 1000, ctab::Req<int32_t>)                                              \
    X(8210, Z67_reacquire_background, 1000)                                                           \
    X(8211, Z67_set_bg_stab, 1000, ctab::Req<int32_t>)                                                \
    X(8215, Z67_confirm_alarms, 1000, ctab::Req<int32_t>)                                             \
    X(8220, Z67_set_default_params, 1000)                                                             \
    X(8221, Z67_load_default_params, 1000)                                                            \
    X(8225, Z67_load_gamma_backup_params, 1000, ctab::Status)                                         \
    X(8301, Z67_set_leds, 1000, ctab::Req<uint32_t>)                                                  \
    X(8302, Z67_get_leds, 1000, ctab::Rep<int32_t>)                                                   \
    X(8304, Z67_start_cs_stab_acc_spectrum, 1000)                                                     \
    X(8305, Z67_stop_cs_stab_acc_spectrum, 1000)                                                      \
    X(8306, Z67_clear_accumulated_spectrum, 1000)                                                     \
    X(8307, Z67_start_accumulated_spectrum, 1000, ctab::Req<int32_t>)                                 \
    X(8308, Z67_stop_accumulated_spectrum, 1000)                                                      \
    X(8309, Z67_start_assay_acc_spectrum, 1000)                                                       \
    X(8310, Z67_stop_assay_acc_spectrum, 1000)                                                        \
    X(8311, Z67_record_survey, 1000, ctab::Req<int32_t>)                                              \
    X(8312, Z67_delete_record_id, 1000, ctab::Req<ctab::RecordKey>)                                   \
    X(8313, Z67_store_assay, 1000)                                                                    \
    X(8314, Z67_store_ident, 10000)                                                                   \
    X(8315, Z67_assign_note, 1000, ctab::Req<ctab::TwoI32>)                                           \
    X(8319, Z67_get_memory_usage, 1000, ctab::Rep<Z67_memory_usage>)                                  \
    X(8320, Z67_save_calib_log, 1000, ctab::Req<Z67_calib_log_entry>)                                 \
    X(8321, Z67_check_calib_date, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_check_calib>)               \
    X(8325, Z67_start_ident_acc_spectrum, 1000, ctab::Req<int32_t>)                                   \
    X(8326, Z67_stop_ident_acc_spectrum, 1000)                                                        \
    X(8330, Z67_start_record_audio, 1000, ctab::Rep<int32_t>)                                         \
    X(8331, Z67_stop_record_audio, 1000)                                                              \
    X(8332, Z67_play_audio, 1000, ctab::Req<int32_t>)                                                 \
    X(8333, Z67_stop_audio, 1000)                                                                     \
    X(8334, Z67_prepare_note_db, 1000, ctab::Req<int32_t>, ctab::Rep<int32_t>)                        \
    X(8345, Z67_get_calibration_method_names, 1000, ctab::Rep<Z67_calibration_method_name>,           \
      ctab::Status)                                                                                   \
    X(8346, Z67_get_calibration_methods, 1000, ctab::Req<ctab::Text<16>>,                             \
      ctab::Rep<Z67_calibration_methods>, ctab::Status)                                               \
    X(8349, Z67_save_calibration_methods, 1000, ctab::Req<Z67_calibration_methods>, ctab::Status)     \
    X(8350, Z67_save_calibration_spect, 1000, ctab::Req<ctab::CalibSpectrumKey>, ctab::Status)        \
    X(8352, Z67_upload_calibration_spectrum, 1000, ctab::Req<Z67_calib_spectrum>, ctab::Status)       \
    X(8353, Z67_download_calibration_spectrum, 1000, ctab::Req<ctab::CalibSpectrumKey>,               \
      ctab::Rep<Z67_calib_spectrum>, ctab::Status)                                                    \
    X(8360, Z67_set_linearization_spect, 1000, ctab::Req<int32_t>)                                    \
    X(8361, Z67_linearizate, 1000)                                                                    \
    X(8370, Z67_set_hv, 1000, ctab::Req<int32_t>)                                                     \
    X(8400, Z67_power_off, 1000)                                                                      \
    X(8401, Z67_welcome, 1000)                                                                        \
    X(8410, Z67_tx_buff_info, 3000, ctab::Val<int32_t>, ctab::Rep<ctab::TxInfo>)                      \
    X(8411, Z67_tx_buff_prepare, 20000, ctab::Req<ctab::TxRequest>, ctab::Rep<ctab::TxAnswer>)        \
    X(8412, Z67_tx_buff_get, 3000, ctab::Req<ctab::ChunkRequest>, ctab::Rep<ctab::Chunk>,             \
      ctab::Status)                                                                                   \
    X(8420, Z67_set_adc_param, 1000, ctab::Req<ctab::TwoI32>)                                         \
    X(8421, Z67_get_motion_sensor_data, 1000, ctab::Rep<Z67_motion_sensor>)                           \
    X(8423, Z67_get_ethernet_list, 1000, ctab::Rep<Z67_ethernet_list>)                                \
    X(8424, Z67_get_usb_gadget_list, 1000, ctab::Rep<Z67_usb_gadget_list>)                            \
    X(8425, Z67_get_wifi_ipv4_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<Z67_wifi_ipv4_list>)  \
    X(8426, Z67_get_wifi_ipv6_list, 1000, ctab::Req<ctab::Text<255>>, ctab::Rep<Z67_wifi_ipv6_list>)  \
    X(8427, Z67_connect_wifi, 1000, ctab::Req<ctab::WifiConnect>)                                     \
    X(8428, Z67_set_wifi, 1000, ctab::Req<int32_t>)                                                   \
    X(8429, Z67_set_connect_code, 1000, ctab::Req<Z67_connect_code>)                                  \
    X(8431, Z67_wifi_scan, 1000)                                                                      \
    X(8432, Z67_remove_wifi, 1000, ctab::Req<ctab::Text<255>>)                                        \
    X(8435, Z67_set_ipv4, 1000, ctab::Req<ctab::Ipv4Record>)                                          \
    X(8436, Z67_set_ipv6, 1000, ctab::Req<ctab::Ipv6Record>)                                          \
    X(8437, Z67_set_nameservers, 1000, ctab::Req<ctab::NameServers>)                                  \
    X(8438, Z67_set_wifi_autoconnect, 1000, ctab::Req<ctab::Autoconnect>)                             \
    X(8450, Z67_send_assay_results, 1000)                                                             \
    X(8455, Z67_assay_calculation, 1000)                                                              \
    X(8456, Z67_identify_calculation, 1000)                                                           \
    X(8460, Z67_set_lookup_table, 1000, ctab::Req<int32_t>)                                           \
    X(8470, Z67_session_to_maintainer, 1000)                                                          \
    X(8480, Z67_get_nuclide_library, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_nuclib_entry>)           \
    X(8481, Z67_set_nuclide_library, 1000, ctab::Req<Z67_nuclib_entry>)                               \
    X(8510, Z67_write_log, 1000, ctab::Req<ctab::Text<255>>)                                          \
    X(8520, Z67_init_calib_methods, 10000)                                                            \
    X(8530, Z67_get_expanded_stab_spect, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_expanded_spectrum_data>) \
    X(8531, Z67_get_meas_state, 1000, ctab::Rep<Z67_meas_state>)                                      \
    X(8540, Z67_set_remote_control, 1000, ctab::Req<int32_t>)                                         \
    X(8550, Z67_set_core_info, 1000, ctab::Req<Z67_core_info_entry>)                                  \
    X(8551, Z67_set_assay_core_depth, 1000, ctab::Req<ctab::CoreDepth>)                               \
    X(8560, Z67_get_virtual_components, 1000, ctab::Req<int32_t>, ctab::Rep<Z67_virtual_components>)  \
    X(8561, Z67_set_virtual_components, 1000, ctab::Req<Z67_virtual_components>)                      \
    X(8565, Z67_update_cloud_assay_id, 15000, ctab::Req<ctab::CloudAssay>, ctab::Status)              \
    X(8566, Z67_download_joblist_from_cloud, 1000)                                                    \
    X(8567, Z67_delete_cloud_records, 1000)                                                           \
    X(8570, Z67_bt_inquiry_start, 1000)                                                               \
    X(8571, Z67_bt_inquiry_stop, 1000)                                                                \
    X(8572, Z67_bt_inquiry_get_results, 1000, ctab::Rep<Z67_bt_inquiry_results>)                      \
    X(8573, Z67_bt_connect, 1000, ctab::Req<ctab::BtConnect>)

Z67_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z67_commands, Z67_COMMANDS);

// The transfer-buffer download's view of the Z67's three transfer commands.
struct Z67TxTraits {
    static int info(int conn, ctab::TxInfo* r) { return Z67_tx_buff_info(conn, 0, r, 1); }
    static int prepare(int conn, const ctab::TxRequest* q, ctab::TxAnswer* a)
    {
        return Z67_tx_buff_prepare(conn, q, a, 1);
    }
    static int get(int conn, const ctab::ChunkRequest* q, ctab::Chunk* c, int* status)
    {
        return Z67_tx_buff_get(conn, q, c, status, 1);
    }
};

// Where the Z67's spectrum event (10002) keeps its fields.
inline constexpr ctab::SpectrumLayout kZ67SpectrumLayout = {
    /*kind*/ 0, /*channels*/ 2, /*fwhm*/ 6, /*sequence*/ 8,
    /*drSum*/ 14, /*geiger*/ 20, /*neutrons*/ 24, /*dose*/ 28,
    /*csStatus*/ 44, /*csResult*/ 48, /*actSample*/ 52, /*totalSample*/ 56, /*finished*/ 104,
    /*clockTime*/ 108, /*liveTime*/ 116, /*totalCount*/ 124, /*totalCountBytes*/ 2,
    /*counts*/ 126};
