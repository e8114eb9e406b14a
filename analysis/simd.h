#pragma once
// Run-time choice of a hot loop's 256-bit vector build. The analysis library
// is compiled without floating-point contraction, so a function compiled for
// AVX2 does the very operations of the plain one, in the same order, and
// gives the same results to the bit; it only does more of them at a time.

#if defined(__x86_64__) || defined(__i386__)
#define VV_TARGET_AVX2 [[gnu::target("avx2")]]
#else
#define VV_TARGET_AVX2
#endif

#include <atomic>

namespace simd {

// Set to run the plain builds on any processor (the tests compare the two).
inline std::atomic<bool>& plain_only()
{
    static std::atomic<bool> plain{false};
    return plain;
}

inline bool has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && !plain_only().load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// Holds the plain builds for its lifetime.
class PlainOnly {
public:
    PlainOnly() : m_old(plain_only().exchange(true)) {}
    ~PlainOnly() { plain_only().store(m_old); }
    PlainOnly(const PlainOnly&) = delete;
    PlainOnly& operator=(const PlainOnly&) = delete;

private:
    bool m_old;
};

// Runs f(false) as the processor allows, then f(true) with the plain builds.
template <typename F>
void for_each_build(F f)
{
    f(false);
    PlainOnly plain;
    f(true);
}

} // namespace simd
