#pragma once
// Device file access of the file-based units (Z52 model id 7, the Z53
// RS-485 probe adapter 72, and the Z86 and Z95 that keep everything in
// files), and the Z19's data buffer (model id 8) on the same command ids.
//
// Wire (node 0, little-endian):
//   8402 file operation   Z52_file_op_request (44) -> Z52_file_op_reply (28)
//   8403 write chunk      {u32 offset, u32 length} + data; reply word = bytes accepted
//   8404 read chunk       {u32 offset, u32 length}; reply data, word = bytes delivered
//   8405 status info      -> Z52_status_info (8); also sent as event 9405
// The Z19 sends a 28-byte buffer operation on 8402 (no reply data: the
// reply word is the selected size or the capacity) and fixed chunks of at
// most 15,360 bytes.
//
// A transfer trusts nothing the unit reports: a chunk count is taken only
// when it is positive, no larger than asked and (for reads) equal to the
// bytes that arrived; chunk sizes are clamped to what one frame holds; a
// unit chunk of 0 fails the transfer instead of looping.

#include <cstdint>

#include "device/command_table.h"

inline constexpr int kZ52ModelId = 7;
inline constexpr int kZ19ModelId = 8;
inline constexpr int kZ53ModelId = 72;

inline constexpr uint16_t kZ52FileOp = 8402;
inline constexpr uint16_t kZ52WriteChunk = 8403;
inline constexpr uint16_t kZ52ReadChunk = 8404;
inline constexpr uint16_t kZ52StatusInfo = 8405;
inline constexpr uint16_t kZ52StatusInfoEvent = 9405;
inline constexpr uint16_t kZ19SpectrumEvent = 8601;

enum Z52FileOperation : uint32_t {
    kZ52OpBufferInfo = 1,
    kZ52OpFileInfo = 2,
    kZ52OpOpenRead = 3,
    kZ52OpCommitWrite = 4,
};

inline constexpr std::size_t kZ52NameField = 21;
inline constexpr std::size_t kZ19NameField = 15;
inline constexpr uint32_t kZ19ChunkBytes = 15360;

// Operation request: u32 op at 0, name (21 bytes) at 4, u32 argument 1 at
// 28, u32 argument 2 at 32, the rest zero.
CTAB_RECORD(Z52_file_op_request, 44);
// Seven u32 figures: 0 file size, 4 bytes of the opened file, 8 bytes of
// the committed write, 12 largest write chunk, 16 largest read chunk, 20
// buffer capacity, 24 second buffer figure.
CTAB_RECORD(Z52_file_op_reply, 28);
// u32 word 0, u32 state code at 4.
CTAB_RECORD(Z52_status_info, 8);

// Z19 buffer operation: u32 op, u32 argument 1, u32 argument 2, 15-byte name, 0.
CTAB_RECORD(Z19_buff_op_request, 28);
CTAB_RECORD(Z19_test_request, 24);
// The unit's records, moved whole. A write of the parameter blocks sends
// their leading 8 (params) and 6 (MCA params) bytes.
CTAB_RECORD(Z19_status, 1032);
CTAB_RECORD(Z19_params, 1032);
CTAB_RECORD(Z19_mca_params, 1030);
CTAB_RECORD(Z19_mca_spect, 1036);
inline constexpr uint32_t kZ19ParamsWriteBytes = 8;
inline constexpr uint32_t kZ19McaParamsWriteBytes = 6;

#define Z52_COMMANDS(X) X(8405, Z52_get_status_info, 1000, ctab::Rep<Z52_status_info>)
Z52_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z52_commands, Z52_COMMANDS);

#define Z19_COMMANDS(X) X(8401, Z19_test_cmd, 1000, ctab::Req<Z19_test_request>)
Z19_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(Z19_commands, Z19_COMMANDS);

// Largest data bytes a write chunk carries behind its 8-byte header, and a
// read chunk delivers, in one frame.
inline constexpr uint32_t kZ52MaxChunkData = 65519;

// Operation 1: capacity and second figure (either out may be null; both
// zeroed first). 0, or -1 on any failure.
int Z52_data_buff_info(int conn, int* capacity, int* second);
// Operation 2: the size of the named file (zeroed first). 0, or -1.
int Z52_file_info(int conn, const char* name, int* size, int unused);
// Whole-file read into `buffer` (at most `size` bytes). 0; -128 when the
// open exchange fails; the unit's status when it refuses; -1 when a chunk
// fails. `count` (may be null) receives the bytes read.
int Z52_file_read(int conn, const char* name, unsigned char* buffer, unsigned size, unsigned arg1,
                  unsigned arg2, unsigned maxChunk, int* count, int timeoutMs, int wait);
// Whole-file write (cut to the unit's buffer capacity). 0; -128 when the
// buffer-information or commit exchange fails; the unit's status when it
// refuses either; -1 when a chunk fails. `count` receives the bytes the
// unit confirms for the commit.
int Z52_file_write(int conn, const char* name, const unsigned char* data, unsigned length,
                   unsigned arg1, unsigned arg2, unsigned maxChunk, int* count, int timeoutMs,
                   int wait);

// Z19 data buffer.
int Z19_data_buff_op(int conn, unsigned op, unsigned arg1, unsigned arg2, const char* name,
                     int* word, int wait);
int Z19_data_buff_read(int conn, unsigned op, unsigned arg1, unsigned arg2, const char* name,
                       unsigned char* buffer, unsigned size, int wait);
int Z19_data_buff_write(int conn, unsigned op, unsigned arg1, unsigned arg2, const char* name,
                        const unsigned char* data, unsigned length, int wait);
int Z19_read_status(int conn, Z19_status* status, int wait);
int Z19_read_params(int conn, Z19_params* params, int wait);
int Z19_read_mca_params(int conn, Z19_mca_params* params, int wait);
int Z19_write_params(int conn, const Z19_params* params, int wait);
int Z19_write_mca_params(int conn, const Z19_mca_params* params, int wait);
int Z19_read_mem(int conn, unsigned address, unsigned length, unsigned char* buffer, int wait);
int Z19_write_mem(int conn, unsigned address, unsigned length, const unsigned char* data, int wait);
int Z19_test(int conn, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5, int wait);
