/*
 * Turns frames into bytes and a byte stream back into frames. Both directions use the same XOR
 * checks, one over the first 11 header bytes and one over the data. The parser keeps its state
 * between calls, so a frame may arrive in pieces of any size.
 */
#include "tests/emulator/wire.h"

namespace vemu::wire {

namespace {
uint8_t xorOf(const uint8_t* p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= p[i];
    return x;
}
} // namespace

std::vector<uint8_t> encode(const Frame& frame)
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + frame.data.size() + 1);
    Writer w(out);
    // Three data bytes give L = 4 and 16 bytes in all: 12 of header, 3 of data, 1 check. Without
    // data the check byte is 0.
    w.bytes(kMagic, 4)
        .put<uint16_t>(frame.id)
        .put<uint16_t>(static_cast<uint16_t>(frame.data.size() + 1))
        .put<uint16_t>(frame.word)
        .put<uint8_t>(frame.status);
    out.push_back(xorOf(out.data(), 11));
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    out.push_back(xorOf(frame.data.data(), frame.data.size()));
    return out;
}

void Parser::reset()
{
    pos_ = 0;
    expected_ = 0;
    body_.clear();
}

void Parser::feed(const uint8_t* bytes, size_t size, std::vector<Frame>& out)
{
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (pos_ < 4) {
            if (b == kMagic[pos_]) {
                header_[pos_++] = b;
            } else if (b == kMagic[0]) {
                // Falling back to one matched byte is enough, as 'Z' occurs only at the start of
                // the magic: "ZUZUVA" is still found.
                header_[0] = b;   // a fresh start right after a broken magic
                pos_ = 1;
            } else {
                pos_ = 0;
            }
            continue;
        }
        if (pos_ < kHeaderSize) {
            header_[pos_++] = b;
            if (pos_ < kHeaderSize)
                continue;
            expected_ = header_[6] | (header_[7] << 8);
            if (xorOf(header_, 11) != header_[11] || expected_ > kMaxLength) {
                ++dropped_;
                reset();
                continue;
            }
            body_.clear();
            // With L = 0 not even a check byte follows, so the frame must end here; the next byte
            // belongs to another one.
            if (expected_ == 0)
                finish(out);
            continue;
        }
        body_.push_back(b);
        if (body_.size() == expected_)
            finish(out);
    }
}

void Parser::finish(std::vector<Frame>& out)
{
    if (expected_ >= 1 && xorOf(body_.data(), expected_ - 1) != body_[expected_ - 1]) {
        ++dropped_;
        reset();
        return;
    }
    Frame f;
    f.id = static_cast<uint16_t>(header_[4] | (header_[5] << 8));
    f.word = static_cast<uint16_t>(header_[8] | (header_[9] << 8));
    f.status = header_[10];
    if (expected_ >= 1)
        f.data.assign(body_.begin(), body_.end() - 1);
    out.push_back(std::move(f));
    // Clears the frame state for the next magic but leaves the dropped_ count standing.
    reset();
}

std::string fieldText(const uint8_t* data, size_t size)
{
    size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(data), n);
}

} // namespace vemu::wire
