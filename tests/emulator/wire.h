#pragma once
// The instrument side of the frame protocol: its own encoder, its own
// receive parser and little-endian byte helpers. Deliberately independent of
// the device library so that the two implementations check each other.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vemu::wire {

inline constexpr uint8_t kMagic[4] = {'Z', 'U', 'V', 'A'};
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxLength = 65528;   // largest L a frame may announce
inline constexpr uint16_t kReplyOffset = 1000;
inline constexpr uint16_t kErrorRetry = 0x3001;  // status 0: "send again"
inline constexpr uint16_t kErrorReply = 0x3002;
inline constexpr uint16_t kDiscoveryRequest = 8601;
inline constexpr uint16_t kDiscoveryReply = 8600;

struct Frame {
    uint16_t id = 0;
    uint16_t word = 0;
    uint8_t status = 0;
    std::vector<uint8_t> data;
};

// Frame bytes: header, data and data check; L is always data size + 1.
std::vector<uint8_t> encode(const Frame& frame);

// Byte-wise receive parser: hunts for the magic, checks the header and data
// check bytes and drops whatever fails them.
class Parser {
public:
    // Feeds bytes; complete, valid frames are appended to `out`.
    void feed(const uint8_t* bytes, size_t size, std::vector<Frame>& out);
    void reset();
    size_t dropped() const { return dropped_; }

private:
    void finish(std::vector<Frame>& out);

    uint8_t header_[kHeaderSize] = {};
    size_t pos_ = 0;          // header bytes held (0: hunting)
    size_t expected_ = 0;     // L of the current frame
    std::vector<uint8_t> body_;
    size_t dropped_ = 0;
};

// Little-endian readers and writers over byte vectors.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    template <typename T> Writer& put(T value)
    {
        return bytes(&value, sizeof(T));   // the hosts we run on are little-endian
    }
    Writer& bytes(const void* data, size_t size)
    {
        const size_t at = out_.size();
        out_.resize(at + size);
        if (size > 0)
            std::memcpy(out_.data() + at, data, size);
        return *this;
    }
    // Text in a fixed field of `size` bytes, NUL-padded, cut when longer.
    Writer& text(const std::string& s, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            out_.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }

private:
    std::vector<uint8_t>& out_;
};

class Reader {
public:
    Reader(const std::vector<uint8_t>& in, size_t offset = 0) : in_(in), pos_(offset) {}
    template <typename T> bool get(T& value)
    {
        if (pos_ + sizeof(T) > in_.size())
            return false;
        std::memcpy(&value, in_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    size_t remaining() const { return pos_ < in_.size() ? in_.size() - pos_ : 0; }
    const uint8_t* here() const { return in_.data() + pos_; }
    void skip(size_t n) { pos_ += n; }

private:
    const std::vector<uint8_t>& in_;
    size_t pos_;
};

template <typename T> std::vector<uint8_t> bytesOf(const T& record)
{
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

// Zero-terminated text inside a fixed field (never read past the field).
std::string fieldText(const uint8_t* data, size_t size);

// Text into a fixed field of `size` bytes of a record: NUL-padded, cut when
// longer; a text that fills the field has no terminator.
inline void putField(char* field, size_t size, std::string_view text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

} // namespace vemu::wire
