/*
 * Runs command transactions through ZXX_send_cmd, reads and writes little-endian records by byte
 * offset, decodes spectrum events and downloads transfer buffers chunk by chunk. The roles of a
 * command row fill a CallArgs that send turns into one transaction, while sendBytes serves
 * requests sized at run time. Spectrum fields are read only after eventData has checked the frame
 * length. txDownload receives its three commands as function pointers, so it depends on no model.
 */
#include "device/command_table.h"

#include <algorithm>
#include <vector>

#include "device/log.h"
#include "device/zxx_comm.h"

namespace ctab {

// ---- RecordWriter ----

bool RecordWriter::fits(std::size_t offset, std::size_t size)
{
    // The room is computed as n_ - offset only once offset is known to be within n_, so neither
    // side can wrap as offset + size could. In an 8-byte record, 4 bytes at offset 4 fit, but 4
    // bytes at offset 6 do not.
    if (offset <= n_ && size <= n_ - offset)
        return true;
    // Nothing sets ok_ back to true, so one ok() after a chain of writes covers the whole chain.
    // Later fields that do fit are still written.
    ok_ = false;
    return false;
}

RecordWriter& RecordWriter::number(std::size_t offset, uint64_t v, std::size_t size)
{
    // The field is written whole or not at all. Shifting makes the result independent of the
    // host's byte order: 0x1234 in two bytes becomes 0x34, 0x12.
    if (fits(offset, size))
        for (std::size_t i = 0; i < size; ++i)
            p_[offset + i] = uint8_t(v >> (8 * i));
    return *this;
}

RecordWriter& RecordWriter::f32(std::size_t offset, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return number(offset, bits, 4);
}

RecordWriter& RecordWriter::text(std::size_t offset, std::size_t field, std::string_view text)
{
    if (!fits(offset, field))
        return *this;
    const std::size_t n = std::min(field, text.size());
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0)
        std::memcpy(p_ + offset, text.data(), n);
    std::memset(p_ + offset + n, 0, field - n);
    return *this;
}

RecordWriter& RecordWriter::bytes(std::size_t offset, const void* data, std::size_t size)
{
    // A size of 0 skips the bounds check too, so an empty block leaves ok() as it was, whatever
    // its offset.
    if (size > 0 && fits(offset, size))
        std::memcpy(p_ + offset, data, size);
    return *this;
}

uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t getU32(const uint8_t* p)
{
    // Each byte is widened before its shift; p[3] << 24 as a plain int could run into the sign
    // bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t getU64(const uint8_t* p) { return uint64_t(getU32(p)) | (uint64_t(getU32(p + 4)) << 32); }
float getF32(const uint8_t* p)
{
    const uint32_t bits = getU32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// ---- One command ----

int send(uint16_t id, int timeoutMs, const CallArgs& a, int conn, int wait)
{
    const void* request = a.request;
    std::vector<uint8_t> copy;
    if (wait && a.reply) {
        // A buffer that is both request and reply is sent from a copy.
        if (a.request == a.reply && a.requestLength > 0) {
            copy.assign(static_cast<const uint8_t*>(a.request),
                        static_cast<const uint8_t*>(a.request) + a.requestLength);
            request = copy.data();
        }
        // This has to follow the copy above: cleared first, a shared buffer would send its request
        // as zeros.
        std::memset(a.reply, 0, a.replyLength);
    }
    uint16_t word = 0;
    uint8_t status = 0;
    const int r = ZXX_send_cmd(conn, id, a.node, request, int(a.requestLength), a.reply,
                               int(a.replyLength), nullptr, a.word ? &word : nullptr,
                               a.status ? &status : nullptr, timeoutMs, wait);
    // 0 and 1 after a wait mean that a reply (or an error reply) arrived.
    const bool answered = wait && (r == 0 || r == 1);
    // The locals take the narrow reply values, and the caller's ints change only once an answer is
    // known. On any other result they keep what they held.
    if (answered && a.status)
        *a.status = status;
    if (answered && a.word)
        *a.word = word;
    return r;
}

int sendBytes(int conn, uint16_t id, int node, int timeoutMs, const void* request, int requestLength,
              void* reply, int replyCapacity, int* received, int wait)
{
    if (received)
        *received = 0;
    // A refusal returns before the reply buffer is cleared, so that buffer keeps its bytes
    // although *received is already 0.
    if (requestLength < 0 || requestLength > ZXX_MAX_REQUEST_DATA || (requestLength > 0 && !request)) {
        log_write("comm", "command %u refused: request of %d bytes", unsigned(id), requestLength);
        return kRefused;
    }
    const int capacity = reply && replyCapacity > 0 ? replyCapacity : 0;
    if (wait && capacity > 0)
        std::memset(reply, 0, std::size_t(capacity));
    int got = 0;
    const int r = ZXX_send_cmd(conn, id, node, request, requestLength, capacity > 0 ? reply : nullptr,
                               capacity, capacity > 0 ? &got : nullptr, nullptr, nullptr, timeoutMs,
                               wait);
    // Only result 0 reports a length. An error reply (1) leaves *received at 0, whereas send still
    // hands out its status and word.
    if (received && wait && r == 0)
        *received = got;
    return r;
}

// ---- Event frames ----

const uint8_t* eventData(const ZXX_frame* frame, uint64_t need)
{
    if (!frame)
        return nullptr;
    const int have = ZXX_frame_data_length(frame);
    if (uint64_t(have) < need) {
        log_write("comm", "event %u dropped: %d data bytes, %llu needed", unsigned(frame->id), have,
                  static_cast<unsigned long long>(need));
        return nullptr;
    }
    return frame->data;
}

bool readSpectrum(const ZXX_frame* frame, const SpectrumLayout& l, SpectrumFields& out)
{
    // The fixed part first, so that the channel count can be read at all.
    const uint8_t* d = eventData(frame, uint64_t(l.counts));
    if (!d)
        return false;
    const uint32_t n = getU32(d + l.channels);
    // The second check includes the announced channels: with counts at 60 and n = 1024 the frame
    // must hold 60 + 4096 = 4156 bytes. Layout fields must end at or before l.counts, since only
    // that part is assured for every n.
    d = eventData(frame, uint64_t(l.counts) + 4 * uint64_t(n));
    if (!d)
        return false;
    auto i32 = [&](int off) { return off >= 0 ? int32_t(getU32(d + off)) : 0; };
    auto f32 = [&](int off) { return off >= 0 ? getF32(d + off) : 0.0f; };
    out.kind = l.kind >= 0 ? getU16(d + l.kind) : 0;
    out.channels = n;
    // The width arrives in hundredths, so a raw 735 becomes 7.35.
    out.fwhm = l.fwhm >= 0 ? float(getU16(d + l.fwhm)) / 100.0f : 0.0f;
    out.sequence = l.sequence >= 0 ? getU16(d + l.sequence) : 0;
    out.drSum = f32(l.drSum);
    out.dose = f32(l.dose);
    out.geiger = i32(l.geiger);
    out.neutrons = i32(l.neutrons);
    out.csStatus = i32(l.csStatus);
    out.csResult = i32(l.csResult);
    out.actSample = i32(l.actSample);
    out.totalSample = i32(l.totalSample);
    out.finished = i32(l.finished);
    auto time = [&](int off) -> uint64_t {
        return off < 0 ? 0 : l.timeBytes == 4 ? getU32(d + off) : getU64(d + off);
    };
    out.clockTime = time(l.clockTime);
    out.liveTime = time(l.liveTime);
    out.hasAccTotal = l.accTotal >= 0;
    out.accTotal = out.hasAccTotal ? getU32(d + l.accTotal) : 0;
    out.totalCount = l.totalCount < 0 ? 0
                     : l.totalCountBytes == 4 ? getU32(d + l.totalCount)
                                              : getU16(d + l.totalCount);
    // This points into the frame rather than to a copy, so out.counts is usable only while the
    // frame's data lives.
    out.counts = d + l.counts;
    return true;
}

// ---- Transfer-buffer download ----

bool txDownload(int conn, const TxArgs& args, int (*info)(int, TxInfo*),
                int (*prepare)(int, const TxRequest*, TxAnswer*),
                int (*get)(int, const ChunkRequest*, Chunk*, int*))
{
    if (args.total && !args.totalAfterPrepare)
        *args.total = 0;
    // Used when info or prepare fails. A failure in the chunk loop leaves the three numbers from
    // prepare in place.
    auto clearOuts = [&] {
        for (int* o : args.out)
            if (o)
                *o = 0;
    };
    TxInfo txInfo{};
    if (info(conn, &txInfo) != 0) {
        clearOuts();
        return false;
    }
    TxRequest request{};
    RecordWriter w(request);
    // The six numbers take bytes 0 to 23; the other 44 bytes stay zero from the initialisation.
    for (int i = 0; i < 6; ++i)
        w.i32(4 * std::size_t(i), args.numbers[i]);
    TxAnswer answer{};
    if (prepare(conn, &request, &answer) != 0) {
        clearOuts();
        return false;
    }
    for (int i = 0; i < 3; ++i)
        if (args.out[i])
            *args.out[i] = int(getU32(answer.bytes + 4 + 4 * i));
    if (args.total && args.totalAfterPrepare)
        *args.total = 0;

    const uint32_t handle = getU32(txInfo.bytes + 4);
    std::size_t offset = 0;
    // One chunk buffer for the loop; the command clears it before each call.
    std::vector<Chunk> chunkBuffer(1);
    Chunk& chunk = chunkBuffer.front();
    for (;;) {
        ChunkRequest cr{};
        RecordWriter(cr).u32(0, uint32_t(offset)).u32(4, handle).i32(8, args.numbers[1]);
        int status = 0;
        if (get(conn, &cr, &chunk, &status) != 0 || status != 0)
            return false;
        const uint32_t n = getU32(chunk.bytes);
        // An empty chunk is the only successful end. A chunk shorter than the maximum does not
        // stop the loop.
        if (n == 0)
            break;
        // offset never exceeds capacity, because each accepted n fits the remaining room, so the
        // subtraction cannot wrap. With a capacity of 10000, a first chunk of 8170 leaves 1830,
        // and a second of 2000 is refused while the first stays in the destination. A null
        // destination fails at the first non-empty chunk.
        if (n > kChunkMaxData || !args.destination || n > args.capacity - offset) {
            log_write("comm", "transfer chunk of %u bytes at %zu refused (room %zu)", n, offset,
                      args.capacity - offset);
            return false;
        }
        std::memcpy(args.destination + offset, chunk.bytes + kChunkHeader, n);
        offset += n;
    }
    // Added only after the closing empty chunk, so a transfer that fails midway leaves the total
    // at 0.
    if (args.total)
        *args.total += int(offset);
    return true;
}

} // namespace ctab
