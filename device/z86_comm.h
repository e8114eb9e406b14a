#pragma once
// Z86 spectrometric unit (model id 9): everything is a device file on the
// Z52 file scheme. One function per file, connection id first and the wait
// flag last; each is one Z52_file_read or Z52_file_write and returns its
// result (0 success).

#include <cstdint>

#include "device/command_table.h"
#include "device/z52_comm.h"

inline constexpr int kZ86ModelId = 9;

// Records moved whole. Z86_status: u32 status counter at 0, u32 spectrum
// counter at 20, u32 stabilisation-log counter at 24.
CTAB_RECORD(Z86_params, 192);
CTAB_RECORD(Z86_mca_params, 18);
CTAB_RECORD(Z86_status, 88);
// One stabilisation-log entry; a read fills at most its first 2136 bytes.
CTAB_RECORD(Z86_stab_log_entry, 4184);
inline constexpr unsigned kZ86StabLogReadBytes = 2136;

inline constexpr unsigned kZ86StatusCounter = 0;
inline constexpr unsigned kZ86SpectrumCounter = 20;
inline constexpr unsigned kZ86StabLogCounter = 24;

inline constexpr char kZ86ParamsFile[] = "etc/params";
inline constexpr char kZ86McaParamsFile[] = "etc/mca_params";
inline constexpr char kZ86StatusFile[] = "run/status";
inline constexpr char kZ86StabFile[] = "run/stab";
inline constexpr char kZ86StabLogInfoFile[] = "log/stab/info";
inline constexpr char kZ86StabLogRecFile[] = "log/stab/rec";
inline constexpr char kZ86StabLogClearFile[] = "log/stab/clear";
inline constexpr char kZ86SpecSec512File[] = "run/spec/sec512";
inline constexpr char kZ86SpecSec1024File[] = "run/spec/sec1024";
inline constexpr char kZ86SpecStab512File[] = "run/spec/stab512";

// Spectrum file: u32 total 0, pileup 4, live 8, clock 12, sequence 16;
// u16 channels 24, width 26 (2: 16-bit samples, else 32-bit), FWHM 28;
// samples from 32.
inline constexpr unsigned kZ86SpectrumHeader = 32;
inline constexpr unsigned kZ86MaxChunk = 65535;

namespace z86 {
// One whole-record file, read or written with both file arguments 0.
template <const char* Path, class Rec, int Ms> int readRecord(int conn, Rec* record, int wait)
{
    return Z52_file_read(conn, Path, record ? record->bytes : nullptr, record ? sizeof(Rec) : 0, 0,
                         0, kZ86MaxChunk, nullptr, Ms, wait);
}
template <const char* Path, class Rec, int Ms> int writeRecord(int conn, const Rec* record, int wait)
{
    return Z52_file_write(conn, Path, record ? record->bytes : nullptr, record ? sizeof(Rec) : 0,
                          0, 0, kZ86MaxChunk, nullptr, Ms, wait);
}
} // namespace z86

inline constexpr auto& Z86_read_params = z86::readRecord<kZ86ParamsFile, Z86_params, 200>;
inline constexpr auto& Z86_write_params = z86::writeRecord<kZ86ParamsFile, Z86_params, 200>;
inline constexpr auto& Z86_read_mca_params = z86::readRecord<kZ86McaParamsFile, Z86_mca_params, 200>;
inline constexpr auto& Z86_write_mca_params = z86::writeRecord<kZ86McaParamsFile, Z86_mca_params, 200>;
inline constexpr auto& Z86_read_status = z86::readRecord<kZ86StatusFile, Z86_status, 200>;

int Z86_get_stab(int conn, int* value, int wait);
int Z86_set_stab(int conn, int value, int wait);
// The four words of "log/stab/info" in the order word 2, 0, 1, 3; all four
// zeroed first and set only on success.
int Z86_stab_log_info(int conn, unsigned* word2, unsigned* word0, unsigned* word1, unsigned* word3,
                      int wait);
int Z86_stab_log_read(int conn, unsigned index, unsigned base, Z86_stab_log_entry* entry, int wait);
int Z86_stab_log_clear(int conn, int wait);
// n samples of `width` bytes behind the 32-byte header.
int Z86_read_spect(int conn, const char* path, unsigned char* buffer, unsigned n, unsigned width,
                   int wait);

// Moves the energy scale so that the peaks found at q1 and q2 land at p1
// and p2: a new offset, and either a fine gain (coarse 0) or gain 8192 with
// a new high voltage (coarse 1). 0; -1 when the numbers give no finite
// result (q1 = q2, exponent 0, ...): then nothing is changed.
int Z86_energy_calib(float p1, float p2, float q1, float q2, float exponent, unsigned short* hv,
                     short* offset, short* gain, int* coarse);
