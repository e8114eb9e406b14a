#pragma once
// Z74 MCA probe (model id 16): high voltage and gain as floats, measurement
// and pulse acquisition, the FPGA configuration flash, the 10,736-byte
// coefficient block moved in 256-byte chunks, and an energy calibration.
// Every command goes to node 0, connection id first and the wait flag last.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ74ModelId = 16;

CTAB_RECORD(Z74_params, 328);
CTAB_RECORD(Z74_status, 120);
CTAB_RECORD(Z74_flash_info, 12);
CTAB_RECORD(Z74_flash_erase_request, 4);   // u16 block, 2 reserved bytes

inline constexpr int kZ74CoeffsSize = 10736;
inline constexpr int kZ74ChunkSize = 256;
inline constexpr int kZ74CoeffsChunks = (kZ74CoeffsSize + kZ74ChunkSize - 1) / kZ74ChunkSize;   // 42
inline constexpr int kZ74FlashMaxLength = 256;
inline constexpr int kZ74LengthRefused = -2;
inline constexpr int kZ74ChunkFailed = -1;

#define Z74_COMMANDS(X)                                                                            \
    X(8011, Z74_meas_start, 1000, ctab::Val<uint32_t>)                                             \
    X(8012, Z74_meas_stop, 1000)                                                                   \
    X(8013, Z74_get_hv, 1000, ctab::Rep<float>)                                                    \
    X(8014, Z74_set_hv, 1000, ctab::Val<float>)                                                    \
    X(8015, Z74_get_gain, 1000, ctab::Rep<float>)                                                  \
    X(8016, Z74_set_gain, 1000, ctab::Val<float>)                                                  \
    X(8017, Z74_pulse_acq_start, 1000)                                                             \
    X(8018, Z74_pulse_acq_stop, 1000)                                                              \
    X(8106, Z74_FPGA_flash_info, 1000, ctab::Rep<Z74_flash_info>)                                  \
    X(8107, Z74_FPGA_flash_erase_raw, 1000, ctab::Req<Z74_flash_erase_request>)                    \
    X(8112, Z74_coeffs_commit, 2000)                                                               \
    X(8201, Z74_get_params, 1000, ctab::Rep<Z74_params>)                                           \
    X(8202, Z74_set_params, 2000, ctab::Req<Z74_params>)                                           \
    X(8203, Z74_get_status, 1000, ctab::Rep<Z74_status>)

Z74_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z74_commands, Z74_COMMANDS);

int Z74_FPGA_flash_erase(int conn, int block, int wait);
// Reads `length` bytes of a page into `buffer`, which holds 256 bytes (the
// reply may be up to 256 bytes whatever was asked). A length outside 0..256
// returns kZ74LengthRefused and sends nothing.
int Z74_FPGA_flash_read(int conn, int page, int length, unsigned char* buffer, int wait);
// Writes `length` bytes of `data` to a page; the same length limit.
int Z74_FPGA_flash_write(int conn, int page, int length, const unsigned char* data, int wait);
// The coefficient block (kZ74CoeffsSize bytes) in 42 chunks of at most 256
// bytes (u16 chunk index, u16 length); kZ74ChunkFailed at the first failed
// chunk, 0 after the last. Neither commits.
int Z74_coeffs_read(int conn, unsigned char* block, int wait);
int Z74_coeffs_write(int conn, const unsigned char* block, int wait);

// Energy calibration (no command): moves the gain so that the peak at
// channel m comes to t; outside 0.5..2 the high voltage moves instead and
// the gain is reset to 1. -1 (only `changed` written) for a zero t or m or
// a result that is not a finite number.
int Z74_energy_calib(float t, float m, float power, float* hv, float* gain, int* changed);

namespace z74 {
inline constexpr int kEventSpectrum = 9000;
inline constexpr int kEventPulse = 9001;
inline constexpr int kSequence = 0, kFwhm = 4, kClock = 8, kLive = 12, kTotal = 28;
inline constexpr int kCounts = 36, kChannels = 1024, kCounts256 = 3036, kChannels256 = 256;
inline constexpr int kEventBytes = kCounts256 + 2 * kChannels256;   // 3548
} // namespace z74
