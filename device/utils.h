#pragma once
// Small helpers shared by the device library.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Does nothing; kept because the logger calls it when it is configured.
void utils_unbuff();

// XOR of n bytes.
inline uint8_t utils_xor(const uint8_t* p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= p[i];
    return x;
}

inline uint16_t utils_get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t utils_get_u32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void utils_put_u16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void utils_put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Copy at most n-1 characters of src and terminate (n > 0).
inline void utils_strlcpy(char* dst, const char* src, size_t n)
{
    size_t len = strnlen(src, n - 1);
    memcpy(dst, src, len);
    dst[len] = 0;
}

// Milliseconds on the monotonic clock, for deadlines.
inline int64_t utils_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
