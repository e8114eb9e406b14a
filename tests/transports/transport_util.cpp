/*
 * Builds request frames and moves whole frames through a transport's operation table. A frame is a
 * 12-byte header, the data and one check byte. The length at bytes 6 and 7, low byte first, counts
 * the data plus that check byte, so a frame ends 12 plus that length bytes from its start.
 */
#include "transport_util.h"

#include <cstring>

namespace vvtest {

std::vector<uint8_t> requestFrame(uint16_t id, uint16_t word, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f = {'Z', 'U', 'V', 'A'};
    // Three data bytes give a length of 4 and a frame of 16 bytes; no data gives 1 and 13.
    uint16_t l = uint16_t(data.size() + 1);
    f.push_back(uint8_t(id));
    f.push_back(uint8_t(id >> 8));
    f.push_back(uint8_t(l));
    f.push_back(uint8_t(l >> 8));
    f.push_back(uint8_t(word));
    f.push_back(uint8_t(word >> 8));
    f.push_back(0);
    uint8_t x = 0;
    // Covers the 11 header bytes so far, so all 12 together XOR to 0.
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    uint8_t d = 0;
    for (uint8_t b : data) {
        f.push_back(b);
        d ^= b;
    }
    f.push_back(d);
    return f;
}

std::vector<uint8_t> readFrame(const comm_transport_ops& ops, void* ctx, int limitMs)
{
    std::vector<uint8_t> got;
    // Only idle periods count towards the limit: 10000 ms allows 50 of them, while arriving data
    // costs nothing.
    for (int waited = 0; waited < limitMs;) {
        ops.waitset(ctx, COMM_EV_RXCHAR);
        void* one[1] = {ctx};
        if (ops.waitfor(one, 1, 200) != 0)
            return {};
        int flags = 0;
        int ev = ops.waitget(ctx, COMM_EV_RXCHAR | COMM_EV_TIMEOUT | COMM_EV_ERROR, &flags);
        if (ev & COMM_EV_ERROR)
            return {};
        if (ev & COMM_EV_RXCHAR) {
            uint8_t buf[4096];
            int n = sizeof buf;
            if (ops.read(ctx, buf, &n) != 0)
                return {};
            got.insert(got.end(), buf, buf + n);
            if (got.size() >= 12) {
                size_t l = size_t(got[6] | (got[7] << 8));
                if (got.size() >= 12 + l) {
                    // Bytes that arrived behind the first frame are dropped.
                    got.resize(12 + l);
                    return got;
                }
            }
        } else {
            waited += 200;
        }
    }
    return {};
}

bool writeAll(const comm_transport_ops& ops, void* ctx, const std::vector<uint8_t>& bytes,
              int timeoutMs)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = 0;
        if (ops.write(ctx, bytes.data() + done, int(bytes.size() - done), &n, timeoutMs) != 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::vector<uint8_t> frameData(const std::vector<uint8_t>& frame)
{
    if (frame.size() < 13)
        return {};
    return std::vector<uint8_t>(frame.begin() + 12, frame.end() - 1);
}

uint16_t frameId(const std::vector<uint8_t>& frame)
{
    return frame.size() >= 6 ? uint16_t(frame[4] | (frame[5] << 8)) : 0;
}

} // namespace vvtest
