/*
 * Moves files to and from the Z52, and data blocks to and from the Z19, over single request and
 * reply exchanges. A read first sends an operation that announces how much there is, then fetches
 * it in chunks; a write asks for the buffer capacity, sends the chunks, then sends a closing
 * operation that names the target. Both devices share the chunk loops and the Exchange result. The
 * Z52 announces its sizes in a reply record, the Z19 in the reply's header word.
 */
#include "device/z52_comm.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "device/log.h"
#include "device/zxx_comm.h"

namespace {

constexpr int kFileInfoMs = 5500;
constexpr int kBufferInfoMs = 250;
constexpr int kZ19OpMs = 3000;
constexpr int kZ19ChunkMs = 1000;
// Returned when an opening or closing operation gets no answer, or a refusal without a status;
// failures in the chunk phase give -1 instead.
constexpr int kTransferFailed = -128;
// For steps whose reply decides what comes next; they wait even if the caller asked not to.
constexpr int kWaiting = 1;

std::string_view nameOf(const char* name)
{
    // Building a string_view from a null pointer is undefined, so null becomes the empty name.
    return name ? std::string_view(name) : std::string_view();
}

// One exchange with everything the transfers look at.
struct Exchange {
    // Neither 0 nor 1, so an Exchange that was never filled in counts as unanswered.
    int rc = -1;
    int received = 0;       // data bytes copied into the reply buffer
    uint16_t word = 0;      // the reply's header word
    uint8_t status = 0;
    // A result of 1 is a refusal, which is still an answer and may carry a status byte.
    bool answered() const { return rc == 0 || rc == 1; }
    // The unit's refusal as a result: its status byte; a refusal without
    // one (an error reply with status 0) must not read as success.
    int refusal(int otherwise) const { return status != 0 ? int(status) : otherwise; }
};

Exchange exchange(int conn, uint16_t id, const void* request, std::size_t length, void* reply,
                  std::size_t capacity, int timeoutMs, int wait)
{
    Exchange e;
    e.rc = ZXX_send_cmd(conn, id, 0, request, int(length), reply, int(capacity), &e.received,
                        &e.word, &e.status, timeoutMs, wait);
    // Without a wait or an answer, no byte of the reply buffer may be taken as data.
    if (!wait || !e.answered())
        e.received = 0;
    return e;
}

Exchange fileOp(int conn, uint32_t op, std::string_view name, uint32_t arg1, uint32_t arg2,
                Z52_file_op_reply& reply, int timeoutMs)
{
    Z52_file_op_request request{};
    // Op at 0, name from 4, the two arguments at 28 and 32; the name field must therefore end by
    // byte 28.
    ctab::RecordWriter(request).u32(0, op).text(4, kZ52NameField, name).u32(28, arg1).u32(32, arg2);
    // Cleared first, so any figure the unit does not send reads as zero.
    reply = {};
    return exchange(conn, kZ52FileOp, request.bytes, sizeof request, reply.bytes, sizeof reply,
                    timeoutMs, kWaiting);
}

// Offsets in use: 0 file size, 4 bytes to read, 8 bytes committed, 12 write chunk, 16 read chunk,
// 20 buffer capacity, 24 a second buffer figure.
uint32_t figure(const Z52_file_op_reply& reply, std::size_t offset)
{
    return ctab::getU32(reply.bytes + offset);
}

// The chunk loops shared by the file and the data-buffer transfers.
// Reads `total` bytes into `buffer` in chunks of at most `chunk`; -1 on any
// failed or implausible chunk, else 0. `done` receives the bytes read.
int readChunks(int conn, unsigned char* buffer, uint32_t total, uint32_t chunk, int timeoutMs,
               int wait, uint32_t& done)
{
    done = 0;
    while (done < total) {
        // The last chunk is cut to what remains: a total of 1000 in chunks of 450 asks for 450,
        // 450 and 100.
        const uint32_t length = std::min(chunk, total - done);
        uint8_t header[ctab::kChunkHeader];
        ctab::RecordWriter(header, sizeof header).u32(0, done).u32(4, length);
        const Exchange e = exchange(conn, kZ52ReadChunk, header, sizeof header, buffer + done,
                                    length, timeoutMs, wait);
        // A zero word would repeat the same request forever, and one above length would push done
        // past total. The word must also match the bytes really copied.
        if (e.rc != 0 || e.word == 0 || e.word > length || int(e.word) != e.received) {
            log_write("comm", "read chunk at %u failed: rc %d, %u reported, %d received, %u asked",
                      done, e.rc, unsigned(e.word), e.received, length);
            return -1;
        }
        // Advances by what came, not by what was asked, so a short chunk is followed by a request
        // from where it ended.
        done += e.word;
    }
    return 0;
}

// Writes `total` bytes from `data` in chunks of at most `chunk`; a unit may
// accept part of a chunk, the rest follows in the next one.
int writeChunks(int conn, const unsigned char* data, uint32_t total, uint32_t chunk, int timeoutMs,
                int wait)
{
    std::vector<uint8_t> frame;
    try {
        // Allocated once for header and data; later chunks are never longer than the first.
        frame.resize(ctab::kChunkHeader + std::min(chunk, total));
    } catch (const std::bad_alloc&) {
        log_write("comm", "no memory for a write chunk of %u bytes", chunk);
        return -1;
    }
    uint32_t done = 0;
    while (done < total) {
        const uint32_t length = std::min(chunk, total - done);
        ctab::RecordWriter(frame.data(), ctab::kChunkHeader).u32(0, done).u32(4, length);
        std::memcpy(frame.data() + ctab::kChunkHeader, data + done, length);
        const Exchange e = exchange(conn, kZ52WriteChunk, frame.data(), ctab::kChunkHeader + length,
                                    nullptr, 0, timeoutMs, wait);
        // Without waiting the chunk counts as fully accepted.
        const uint32_t accepted = wait ? e.word : length;
        // Accepting 300 of 450 bytes is fine, and the next chunk starts 300 further on. Accepting
        // none would loop forever.
        if (e.rc != 0 || accepted == 0 || accepted > length) {
            log_write("comm", "write chunk at %u failed: rc %d, %u accepted of %u", done, e.rc,
                      accepted, length);
            return -1;
        }
        done += accepted;
    }
    return 0;
}

// The chunk of one transfer: the unit's figure, the caller's limit and what
// one frame holds, whichever is smallest.
uint32_t clampChunk(uint32_t unit, uint32_t caller)
{
    // Gives 0 if the unit or the caller says 0; callers must reject that before entering a chunk
    // loop.
    return std::min({unit, caller, kZ52MaxChunkData});
}

} // namespace

// ---- Z52 file access ----

int Z52_data_buff_info(int conn, int* capacity, int* second)
{
    // Outputs are cleared before the exchange, so they read 0 on failure.
    if (capacity)
        *capacity = 0;
    if (second)
        *second = 0;
    Z52_file_op_reply reply;
    const Exchange e = fileOp(conn, kZ52OpBufferInfo, {}, 0, 0, reply, kBufferInfoMs);
    if (e.rc != 0)
        return -1;
    if (capacity)
        *capacity = int(figure(reply, 20));
    if (second)
        *second = int(figure(reply, 24));
    return 0;
}

// The last parameter is ignored: the size is in the reply, so this waits regardless.
int Z52_file_info(int conn, const char* name, int* size, int)
{
    if (size)
        *size = 0;
    Z52_file_op_reply reply;
    const Exchange e = fileOp(conn, kZ52OpFileInfo, nameOf(name), 0, 0, reply, kFileInfoMs);
    if (e.rc != 0)
        return -1;
    if (size)
        *size = int(figure(reply, 0));
    return 0;
}

// Returns 0, the unit's status byte on a refused open, or a negative code. count stays 0 unless
// the whole transfer succeeds.
int Z52_file_read(int conn, const char* name, unsigned char* buffer, unsigned size, unsigned arg1,
                  unsigned arg2, unsigned maxChunk, int* count, int timeoutMs, int wait)
{
    if (count)
        *count = 0;
    Z52_file_op_reply reply;
    const Exchange e = fileOp(conn, kZ52OpOpenRead, nameOf(name), arg1, arg2, reply, timeoutMs);
    if (!e.answered())
        return kTransferFailed;
    if (e.rc != 0)
        return e.refusal(kTransferFailed);
    // A file larger than size is cut to size without an error. A null buffer or an empty file ends
    // as success with a count of 0.
    const uint32_t total = buffer ? std::min<uint32_t>(size, figure(reply, 4)) : 0;
    if (total == 0)
        return 0;
    const uint32_t chunk = clampChunk(figure(reply, 16), maxChunk);
    if (chunk == 0) {
        log_write("comm", "file read of %u bytes: no chunk size", total);
        return -1;
    }
    uint32_t done = 0;
    if (readChunks(conn, buffer, total, chunk, timeoutMs, wait, done) != 0)
        return -1;
    if (count)
        *count = int(done);
    return 0;
}

int Z52_file_write(int conn, const char* name, const unsigned char* data, unsigned length,
                   unsigned arg1, unsigned arg2, unsigned maxChunk, int* count, int timeoutMs,
                   int wait)
{
    if (count)
        *count = 0;
    Z52_file_op_reply reply;
    Exchange e = fileOp(conn, kZ52OpBufferInfo, {}, 0, 0, reply, timeoutMs);
    if (!e.answered())
        return kTransferFailed;
    if (e.rc != 0)
        return e.refusal(kTransferFailed);
    // No more than the unit's buffer capacity is sent, even if length is larger.
    const uint32_t total = data ? std::min<uint32_t>(length, figure(reply, 20)) : 0;
    // With nothing to send the chunks are skipped, but the commit below still runs.
    if (total > 0) {
        const uint32_t chunk = clampChunk(figure(reply, 12), maxChunk);
        if (chunk == 0) {
            log_write("comm", "file write of %u bytes: no chunk size", total);
            return -1;
        }
        if (writeChunks(conn, data, total, chunk, timeoutMs, wait) != 0)
            return -1;
    }
    // The name and arguments go out only now, after all chunks have been accepted.
    e = fileOp(conn, kZ52OpCommitWrite, nameOf(name), arg1, arg2, reply, timeoutMs);
    if (!e.answered())
        return kTransferFailed;
    if (e.rc != 0)
        return e.refusal(kTransferFailed);
    // This is the unit's own figure from the commit reply, not the number of bytes sent.
    if (count)
        *count = int(figure(reply, 8));
    return 0;
}

// ---- Z19 data buffer ----

int Z19_data_buff_op(int conn, unsigned op, unsigned arg1, unsigned arg2, const char* name,
                     int* word, int wait)
{
    if (word)
        *word = 0;
    Z19_buff_op_request request{};
    ctab::RecordWriter(request).u32(0, op).u32(4, arg1).u32(8, arg2).text(12, kZ19NameField,
                                                                        nameOf(name));
    // Same command id as the Z52 file operation but with a different request record; no reply data
    // is expected, only the header word.
    const Exchange e = exchange(conn, kZ52FileOp, request.bytes, sizeof request, nullptr, 0,
                                kZ19OpMs, wait);
    // Without a wait the raw send result is passed on, since no answer can be judged.
    if (!e.answered())
        return wait ? -1 : e.rc;
    if (word)
        *word = e.word;
    return e.rc == 0 ? 0 : e.refusal(-1);
}

int Z19_data_buff_read(int conn, unsigned op, unsigned arg1, unsigned arg2, const char* name,
                       unsigned char* buffer, unsigned size, int wait)
{
    int announced = 0;
    const int r = Z19_data_buff_op(conn, op, arg1, arg2, name, &announced, kWaiting);
    if (r != 0)
        return r;
    // Unlike the Z52 read, a block that does not fit is rejected rather than cut short.
    if (unsigned(announced) > size || (announced > 0 && !buffer))
        return -1;
    uint32_t done = 0;
    return readChunks(conn, buffer, uint32_t(announced), kZ19ChunkBytes, kZ19ChunkMs, wait, done);
}

int Z19_data_buff_write(int conn, unsigned op, unsigned arg1, unsigned arg2, const char* name,
                        const unsigned char* data, unsigned length, int wait)
{
    int capacity = 0;
    // Operation 0 returns the capacity in the header word.
    const int r = Z19_data_buff_op(conn, 0, 0, 0, "", &capacity, kWaiting);
    if (r != 0)
        return r;
    if (unsigned(capacity) < length || (length > 0 && !data))
        return -1;
    if (writeChunks(conn, data, length, kZ19ChunkBytes, kZ19ChunkMs, wait) != 0)
        return -1;
    // Must come last: it tells the unit what to do with the bytes just buffered.
    return Z19_data_buff_op(conn, op, arg1, arg2, name, nullptr, kWaiting);
}

// Operation 1. A null record gives size 0, so any announced data then ends in -1.
int Z19_read_status(int conn, Z19_status* r, int wait)
{
    return Z19_data_buff_read(conn, 1, 0, 0, "", r ? r->bytes : nullptr, r ? sizeof *r : 0, wait);
}

int Z19_read_params(int conn, Z19_params* r, int wait)
{
    return Z19_data_buff_read(conn, 2, 0, 0, "", r ? r->bytes : nullptr, r ? sizeof *r : 0, wait);
}

int Z19_read_mca_params(int conn, Z19_mca_params* r, int wait)
{
    return Z19_data_buff_read(conn, 4, 0, 0, "", r ? r->bytes : nullptr, r ? sizeof *r : 0, wait);
}

int Z19_write_params(int conn, const Z19_params* r, int wait)
{
    if (!r)
        return -1;
    // The length is a constant of its own, not sizeof *r as in the matching read.
    return Z19_data_buff_write(conn, 3, 0, 0, "", r->bytes, kZ19ParamsWriteBytes, wait);
}

int Z19_write_mca_params(int conn, const Z19_mca_params* r, int wait)
{
    if (!r)
        return -1;
    return Z19_data_buff_write(conn, 5, 0, 0, "", r->bytes, kZ19McaParamsWriteBytes, wait);
}

int Z19_read_mem(int conn, unsigned address, unsigned length, unsigned char* buffer, int wait)
{
    // The length goes to the unit as arg2 and also limits what may be written to buffer.
    return Z19_data_buff_read(conn, 6, address, length, "", buffer, length, wait);
}

int Z19_write_mem(int conn, unsigned address, unsigned length, const unsigned char* data, int wait)
{
    return Z19_data_buff_write(conn, 7, address, length, "", data, length, wait);
}

int Z19_test(int conn, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5, int wait)
{
    Z19_test_request request{};
    // v2 goes to offset 8, not 4; bytes 4 to 7 stay zero from the initialisation.
    ctab::RecordWriter(request).u32(0, v1).u32(8, v2).u32(12, v3).u32(16, v4).u32(20, v5);
    return Z19_test_cmd(conn, &request, wait);
}
