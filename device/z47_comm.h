#pragma once
// Z47 spectrum probe (model id 1): the older 1000-series command set. Every
// command goes to node 0 (the frame word carries the time-out), connection
// id first and the wait flag last, and returns the library's status: 0
// success, 1 the probe refused, anything else a communication failure.
// "u16" arguments carry the low 16 bits of the caller's number.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ47ModelId = 1;

CTAB_RECORD(Z47_param, 44);          // the probe's parameter block, moved whole
CTAB_RECORD(Z47_voltages, 8);        // four i16
CTAB_RECORD(Z47_temperature, 10);    // u16 tenths of a degree first
using Z47_version = ctab::Text<8>;

#define Z47_COMMANDS(X)                                                                            \
    X(1001, Z47_Get_SW_Version, 1000, ctab::Rep<Z47_version>)                                      \
    X(1013, Z47_Get_Param, 1000, ctab::Rep<Z47_param>)                                             \
    X(1016, Z47_Test_XRAM, 1000)                                                                   \
    X(1019, Z47_Start_Meas, 1000, ctab::ValAt<uint16_t, 0>, ctab::ValAt<uint16_t, 2>)             \
    X(1022, Z47_Set_Param, 1000, ctab::Req<Z47_param>)                                             \
    X(1026, Z47_Stop_Meas, 1000)                                                                   \
    X(1050, Z47_Start_12bit, 1000, ctab::Val<uint16_t>)                                            \
    X(1101, Z47_Buzzer_Test, 1000)                                                                 \
    X(1106, Z47_Set_LLDiscr, 1000, ctab::Val<uint16_t>)                                            \
    X(1107, Z47_Set_OffsetADC, 1000, ctab::Val<uint16_t>)                                          \
    X(1108, Z47_Set_High_Voltage, 1000, ctab::Val<uint16_t>)                                       \
    X(1109, Z47_Get_High_Voltage, 1000, ctab::Rep<int16_t>)                                        \
    X(1110, Z47_Set_Backlight, 1000, ctab::Val<int8_t>)                                            \
    X(1113, Z47_Get_4_Voltage_raw, 1000, ctab::Rep<Z47_voltages>)                                  \
    X(1115, Z47_Get_Temperature_raw, 1000, ctab::Rep<Z47_temperature>)                             \
    X(1116, Z47_Get_Voltage, 1000, ctab::Rep<int16_t>)                                             \
    X(1117, Z47_Get_Current, 1000, ctab::Rep<int16_t>)                                             \
    X(1118, Z47_Get_Accum_Current, 1000, ctab::Rep<int16_t>)

Z47_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z47_commands, Z47_COMMANDS);

// Button test (1104): the caller's bytes out; the reply into `reply`, which
// holds *capacity bytes (the int is read, not written back).
int Z47_Button_Test(int conn, const void* request, int requestLength, void* reply, const int* capacity,
                    int wait);
// Four i16 readings, each into its output (null outputs skipped); nothing
// is written when the command fails.
int Z47_Get_4_Voltage(int conn, short* v1, short* v2, short* v3, short* v4, int wait);
// Temperature in degrees: the reply's first u16 / 10.
int Z47_Get_Temperature(int conn, float* temperature, int wait);

// Energy calibration (arithmetic only; conn, t2, m2 and channels take no
// part): moves the high voltage so that the peak at channel m1 comes to t1.
// 0, or kZ47CalibDegenerate with nothing changed when the ratio or the new
// voltage is not a finite number in the int range.
inline constexpr int kZ47CalibDegenerate = -777;
int Z47_Energy_Calib(int conn, float t1, float t2, float m1, float m2, int channels, int* hv,
                     int* changed);

// Where the Z47's spectrum event (2020) keeps its fields.
namespace z47 {
inline constexpr int kEventSpectrum = 2020;
inline constexpr int kEventTotal = 2030;
inline constexpr int kEventButton = 2105;
inline constexpr int kSpectrumSequence = 4, kSpectrumLive = 16, kSpectrumClock = 20, kSpectrumTotal = 24;
inline constexpr int kSpectrumCounts = 40, kSpectrumChannels = 256;
inline constexpr int kSpectrumBytes = kSpectrumCounts + 2 * kSpectrumChannels;   // 552
} // namespace z47
