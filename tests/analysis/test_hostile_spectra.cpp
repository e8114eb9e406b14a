// Spectra no detector should deliver: every step must come back with a result
// code (run these under the sanitizer build as well).

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "analysis/RQ_subr.h"
#include "analysis/gain.h"
#include "analysis/ident.h"
#include "analysis/stab.h"
#include "nuclib_builder.h"
#include "synth_spectrum.h"

namespace {

// Feeds damaged or extreme spectra to the peak search, the identification and the gain control,
// and checks return codes and value ranges instead of exact results. One builder makes the named
// spectra; the first test runs each under several flag words, hands the peaks it found straight to
// the identification, then gives the same counts to the gain control. The second test keeps an
// ordinary spectrum and varies the arguments of the search.
struct Input {
    const char* name;
    std::vector<int32_t> counts;
};

std::vector<Input> hostileSpectra()
{
    std::vector<Input> in;
    in.push_back({"all zeros", std::vector<int32_t>(1500, 0)});
    std::vector<int32_t> spike(1500, 0);
    spike[700] = 1000000;
    in.push_back({"single spike", spike});
    std::vector<int32_t> edges(1500, 0);
    edges[0] = edges[1] = edges[1498] = edges[1499] = 50000;
    in.push_back({"spikes at both ends", edges});
    std::vector<int32_t> sat(1500, 100);
    // Two such channels already add up to more than an int32 holds, so sums over channels need a
    // wider type.
    for (int i = 300; i < 360; ++i)
        sat[i] = INT32_MAX;
    in.push_back({"saturated channels", sat});
    in.push_back({"every channel saturated", std::vector<int32_t>(1500, INT32_MAX)});
    std::vector<int32_t> neg(1500, 0);
    // INT32_MIN has no positive counterpart in int32: negating it overflows.
    for (int i = 0; i < 1500; ++i)
        neg[i] = (i % 7 == 0) ? INT32_MIN : 300;
    in.push_back({"negative counts", neg});
    std::vector<int32_t> comb(1500, 0);
    for (int i = 0; i < 1500; i += 2)
        comb[i] = 5000;
    in.push_back({"comb", comb});
    synth::Spectrum noise;
    noise.flat = 3;
    in.push_back({"low noise", synth::counts(noise, 31)});
    noise.flat = 400;
    in.push_back({"high noise", synth::counts(noise, 32)});
    synth::Spectrum bright;
    bright.continuum = 1e9;
    bright.decay = 300;
    // The heights add up to 1.9e9 and the continuum comes on top, against an int32 limit of about
    // 2.147e9.
    bright.peaks = {{220.0, 20.0, 1.5e9}, {221.0, 3.0, 4e8}};
    in.push_back({"counts near the int32 limit", synth::counts(bright, 0)});
    return in;
}

TEST(HostileSpectra, EveryStepReturnsAResultCode)
{
    const energy_calib cal = {0.0f, 3.0f, 0.0f};
    const std::vector<uint8_t> lib = fixtures::packed_library({{fixtures::code(55, 137), {{662.0f, 0.85f}}}});
    for (const Input& in : hostileSpectra()) {
        SCOPED_TRACE(in.name);
        for (uint32_t flags : {0u, 0x02u, 0x06u, 0x0Eu, 0x16u, 0x41u}) {
            peak_info peaks[25];
            const int n = RQ_search_peaks(in.counts.data(), 1500, 8.0f, peaks, 25, cal, flags);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 25);
            for (int i = 0; i < n; ++i) {
                EXPECT_TRUE(std::isfinite(peaks[i].position));
                EXPECT_GE(peaks[i].position, 0.0f);
                EXPECT_LE(peaks[i].position, 1499.0f);
                EXPECT_GT(peaks[i].fwhm, 0.0f);
                EXPECT_GE(peaks[i].area, 1);
            }
            ident_result r;
            const int found = identify(peaks, n, lib.data(), lib.size(), 0.0f, &r, nullptr, 0);
            // An empty peak list is refused with -1; with peaks present a negative result is a
            // failure.
            EXPECT_GE(found, n == 0 ? -1 : 0);
        }
        for (uint32_t flags : {0x17u, 0x23u, 0x0Bu, 0x1Au, 0x13u}) {
            // Built anew for each flag word, because the call gets the state by pointer and may
            // change it.
            gain_control_state st = {900.0f, 1.0f, 8.0f, 2.0f, 0, 65535.0f};
            float e = 0, f = 0;
            int32_t code = 0;
            const int rc = gain_control_exec(&st, flags, in.counts.data(), 1024, 1500, &e, &f, &code, 0, 0);
            EXPECT_TRUE((rc >= -5 && rc <= 0) || rc == GAIN_BAD_RESULT) << rc;
            EXPECT_TRUE(std::isfinite(st.bias));
            EXPECT_GE(st.bias, 0.0f);
            EXPECT_TRUE(std::isfinite(st.gain));
        }
    }
}

TEST(HostileSpectra, OddArgumentsOfThePeakSearch)
{
    const std::vector<int32_t> c = synth::counts(synth::Spectrum{1500, 1000, 200, 10, {{400, 30, 2000}}}, 3);
    peak_info peaks[25];
    const energy_calib cal = {0.0f, 3.0f, 0.0f};
    // NaN compares false with everything, so a plain range test on t would not catch it.
    for (float t : {0.0f, -8.0f, 1e6f, NAN, INFINITY}) {
        const int n = RQ_search_peaks(c.data(), 1500, t, peaks, 25, cal, 0);
        EXPECT_GE(n, 0) << t;
        EXPECT_LE(n, 25) << t;
    }
    // Prefixes of the spectrum; the peak at channel 400 lies beyond each of them.
    for (int n : {3, 4, 5, 10, 100}) {
        const int found = RQ_search_peaks(c.data(), n, 8.0f, peaks, 25, cal, 0x0E);
        EXPECT_GE(found, 0) << n;
    }
    // A negative list size counts as no room and gives 0, not an error.
    EXPECT_EQ(RQ_search_peaks(c.data(), 1500, 8.0f, peaks, -3, cal, 0), 0);
}

} // namespace
