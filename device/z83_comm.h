#pragma once
// Z83 spectrum probe (model id 2): the older 1000-series command set with
// ADC readings and their physical conversions, the lookup table and the
// energy calibration. Every command goes to node 0, connection id first and
// the wait flag last, and returns the library's status unchanged. Readings
// with a conversion write the converted value only after success.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ83ModelId = 2;

CTAB_RECORD(Z83_param_all, 128);       // the probe's parameter block, moved whole
CTAB_RECORD(Z83_gm_neut_total, 4);     // GM and neutron totals (event 2031)
CTAB_RECORD(Z83_three_voltages, 6);    // three u16 raw readings
CTAB_RECORD(Z83_lut_request, 514);     // u16 number, 512 bytes of table
using Z83_version = ctab::Text<8>;

inline constexpr int kZ83LutBytes = 512;

#define Z83_COMMANDS(X)                                                                            \
    X(1001, Z83_Get_SW_Version, 1000, ctab::Rep<Z83_version>)                                      \
    X(1003, Z83_Get_Offset_ADC0_raw, 1000, ctab::Rep<uint16_t>)                                    \
    X(1004, Z83_Set_Offset_ADC0, 1000, ctab::Val<uint16_t>)                                        \
    X(1005, Z83_Get_Gain_ADC0_raw, 1000, ctab::Rep<int32_t>)                                       \
    X(1006, Z83_Set_Gain_ADC0, 1000, ctab::Val<uint16_t>)                                          \
    X(1008, Z83_Get_LLDiscr_raw, 1000, ctab::Rep<uint16_t>)                                        \
    X(1009, Z83_Set_LLDiscr, 1000, ctab::Req<uint16_t>)                                            \
    X(1010, Z83_Get_High_Voltage_raw, 1000, ctab::Rep<uint16_t>)                                   \
    X(1011, Z83_Set_High_Voltage, 1000, ctab::Val<uint16_t>)                                       \
    X(1012, Z83_Get_Param, 1000, ctab::Rep<Z83_param_all>)                                         \
    X(1013, Z83_Get_ADC0_raw, 1000, ctab::Rep<uint16_t>)                                           \
    X(1016, Z83_Test_XRAM, 1000)                                                                   \
    X(1017, Z83_Get_Temperature_raw, 1000, ctab::Rep<uint16_t>)                                    \
    X(1018, Z83_Get_3_Voltage_raw, 1000, ctab::Rep<Z83_three_voltages>)                            \
    X(1019, Z83_Start_Meas, 1000, ctab::Val<uint16_t>)                                             \
    X(1021, Z83_Set_Param_first, 1000, ctab::Req<Z83_param_all>)                                   \
    X(1022, Z83_Set_Param_second, 1000, ctab::Req<Z83_param_all>)                                  \
    X(1023, Z83_LUT_LIN, 10000)                                                                    \
    X(1025, Z83_LUT_SQ, 20000)                                                                     \
    X(1026, Z83_Stop_Meas, 1000)                                                                   \
    X(1027, Z83_Set_LUT_raw, 10000, ctab::Req<Z83_lut_request>, ctab::Rep<uint16_t>)               \
    X(1028, Z83_get_LUT_chsum, 1000, ctab::Rep<uint16_t>)                                          \
    X(1032, Z83_scan, 1000, ctab::Val<uint16_t>)                                                   \
    X(1050, Z83_Start_16bit, 1000, ctab::Val<uint16_t>)                                            \
    X(1055, Z83_Get_Offset_Calibration, 1000, ctab::Rep<uint16_t>)                                 \
    X(1056, Z83_Get_Gain_Calibration, 1000, ctab::Rep<uint16_t>)                                   \
    X(1057, Z83_set_linearity_calibration, 1000)

Z83_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z83_commands, Z83_COMMANDS);

// USB test (1002): the caller's bytes out, one byte back into `reply`;
// `received` gets the received length.
int Z83_Test_USB(int conn, const void* request, int requestLength, void* reply, int* received, int wait);

// Readings with their conversions (value written only after success):
//   offset:  (r - raw) x 75.9375 / 8192      gain: (raw - r) x 0.03125 / 4096 + 1
//   LLD:     raw x 2430 / 4096               HV:   raw x 0.9565 + 12.6 + 0.5
//   ADC0:    raw x 2430 / 65536              temperature: raw / 10
int Z83_Get_Offset_ADC0(int conn, int reference, unsigned short* raw, float* value, int wait);
int Z83_Get_Gain_ADC0(int conn, int reference, int* raw, float* value, int wait);
int Z83_Get_LLDiscr(int conn, unsigned short* raw, float* value, int wait);
int Z83_Get_High_Voltage(int conn, unsigned short* raw, float* value, int wait);
int Z83_Get_ADC0(int conn, unsigned short* raw, float* value, int wait);
int Z83_Get_Temperature(int conn, float* temperature, int wait);
// Three voltages; every given output is 0 after a failure.
int Z83_Get_3_Voltage(int conn, float* first, float* second, float* third, int wait);

// Parameter write: 1021 with the block, then (after success) 1022 with its
// second half followed by 64 zero bytes (never read beyond the block).
int Z83_Set_Param(int conn, const Z83_param_all* block, int wait);

// Lookup table: the number and 512 bytes of `table` (zeros when null); the
// probe's u16 answer into `answer`.
int Z83_Set_LUT(int conn, int number, const unsigned char* table, unsigned short* answer, int wait);

// Energy calibration (arithmetic only, conn takes no part). 0, or
// kZ83CalibDegenerate with nothing changed for a singular peak pair or any
// step that gives no finite number (a zero channel count, equal targets).
inline constexpr int kZ83CalibDegenerate = -777;
inline constexpr float kZ83CalibExponent = 0.1276f;
int Z83_energy_calib(int conn, float t1, float t2, float m1, float m2, int channels, int offsetRef,
                     int gainRef, float exponent, int* hv, int* offset, int* gain, int* hvChanged);

namespace z83 {
inline constexpr int kEventSpectrum = 2020;
inline constexpr int kEventGmNeut = 2031;
inline constexpr int kSpectrumLive = 0, kSpectrumClock = 4, kSpectrumTotal = 8, kSpectrumChannels = 12;
inline constexpr int kSpectrumFwhm = 14, kSpectrumSequence = 20, kSpectrumCounts = 22;
} // namespace z83
