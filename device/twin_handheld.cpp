/*
 * Builds the file requests for the twin handhelds and unpacks replies whose length varies. A read
 * goes from readFile through header to readPiece, which receives into a temporary buffer and
 * copies out only the payload; writeFile sends header and data as one request. With wait at 0, the
 * send result is returned directly and no reply data is delivered.
 */
#include "device/twin_handheld.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace twin {

Twin_file_header header(const char* name, uint32_t second, uint32_t third)
{
    Twin_file_header h{};
    ctab::RecordWriter(h)
        .text(0, kTwinNameField, ctab::boundedText(name, kTwinNameField))
        .u32(32, second)
        .u32(36, third);
    return h;
}

int readPiece(int conn, uint16_t id, int timeoutMs, const void* request, int requestLength, void* buffer,
              int capacity, int* received, int wait)
{
    if (received)
        *received = 0;
    std::vector<uint8_t> reply(kTwinReplyBuffer, 0);
    int got = 0;
    const int r = ctab::sendBytes(conn, id, 0, timeoutMs, request, requestLength, reply.data(), kTwinReplyBuffer,
                                  &got, wait);
    if (r != 0 || !wait)
        return r;
    const int32_t n = got >= 4 ? int32_t(ctab::getU32(reply.data())) : 0;
    // The claimed size is limited by what arrived and what fits: n 200, got 104 and capacity 50
    // copy 50 bytes, while n -1 copies none.
    const int copy = std::max(0, std::min({n, got - 4, capacity}));
    if (copy > 0 && buffer)
        std::memcpy(buffer, reply.data() + 4, std::size_t(copy));
    if (received)
        *received = buffer ? copy : 0;
    return 0;
}

int readFile(int conn, int timeoutMs, const char* name, int offset, int length, void* buffer, int* received,
             int wait)
{
    const Twin_file_header h = header(name, uint32_t(offset), uint32_t(std::max(0, length)));
    return readPiece(conn, 8211, timeoutMs, h.bytes, int(sizeof h.bytes), buffer, std::max(0, length), received,
                     wait);
}

int writeFile(int conn, int timeoutMs, const char* name, int mode, const void* data, int length, int wait)
{
    if (length < 0 || length > kTwinMaxWrite)
        return ctab::kRefused;
    std::vector<uint8_t> request(kTwinRequestBuffer, 0);
    const Twin_file_header h = header(name, uint32_t(mode), uint32_t(length));
    std::memcpy(request.data(), h.bytes, sizeof h.bytes);
    if (data && length > 0)
        std::memcpy(request.data() + sizeof h.bytes, data, std::size_t(length));
    // Sends only the used part of the buffer: 10 data bytes make a request of 50.
    return ctab::sendBytes(conn, 8210, 0, timeoutMs, request.data(), int(sizeof h.bytes) + length, nullptr, 0,
                           nullptr, wait);
}

int memoryUsage(int (*raw)(int, Twin_memory_usage*, int), int conn, unsigned int* count, char* text, int limit,
                int wait)
{
    Twin_memory_usage reply{};
    const int r = raw(conn, &reply, wait);
    if (r != 0 || !wait)
        return r;
    if (count)
        *count = ctab::getU32(reply.bytes);
    if (text && limit > 0) {
        const char* src = reinterpret_cast<const char*>(reply.bytes + 4);
        // The text ends at its first zero byte or at the limit. With limit 10, "abc" is copied and
        // followed by 7 zeros; text that fills the limit gets no terminator.
        const std::size_t n = strnlen(src, std::size_t(std::min(limit, kTwinMemoryText)));
        std::memcpy(text, src, n);
        std::memset(text + n, 0, std::size_t(limit) - n);
    }
    return 0;
}

} // namespace twin
