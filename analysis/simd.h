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

namespace simd {

inline bool has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

} // namespace simd
