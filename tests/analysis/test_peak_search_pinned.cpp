// Exact results of the peak search and its filters on fixed spectra, taken
// from a build known to be right, from the plain and the vector builds. Any
// change of the search or filter code that is meant to be a pure speed-up
// must leave every bit of these as it is; a failure prints the records found,
// in the form of the tables below.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/RQ_subr.h"
#include "analysis/simd.h"
#include "synth_spectrum.h"

namespace {

// The natural-background spectrum of the peak-search benchmark.
std::vector<int32_t> natural()
{
    // Every table and hash built on natural() depends on both arguments here, so changing either
    // means taking all of those results anew.
    return synth::counts(synth::natural_background(), 5);
}

// Two lines 20 channels apart that decode into a doublet.
std::vector<int32_t> doublet()
{
    synth::Spectrum s;
    s.continuum = 3000;
    s.decay = 250;
    s.peaks = {{400.0, 40, 3000}, {420.0, 40, 3000}};
    return synth::counts(s, 1);
}

// Prints a float as a C++ literal that reads back to the same bits. %a writes the binary value in
// hexadecimal, and widening float to double is exact, so nothing is rounded on the way, as it
// could be with a short decimal. The trailing f keeps the literal a float.
std::string hexFloat(float v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%af", static_cast<double>(v));
    return buf;
}

// Builds one table row that can be pasted as it is. The fields must come in the order in which
// peak_info declares them, because the rows initialise the struct by position. A field added to
// the struct has to be added here and in the rows too.
std::string initializer(const peak_info& p)
{
    std::string s = "{";
    for (float v : {p.amplitude, p.fwhm, p.position, p.rel_fwhm, p.energy, p.bg_a0, p.bg_a1, p.qfit})
        s += hexFloat(v) + ", ";
    for (int32_t v : {p.left, p.right, p.gross, p.background, p.area})
        s += std::to_string(v) + ", ";
    return s + std::to_string(p.multiplet) + "u},";
}

// Compares the raw bytes and not the values: 0.0 and -0.0 differ, and a NaN equals a NaN of the
// same bits. It also takes in bytes that initializer() does not print, so both objects need
// defined contents throughout.
bool sameBits(const peak_info& a, const peak_info& b)
{
    return std::memcmp(&a, &b, sizeof(peak_info)) == 0;
}

// Hashes the bytes in memory order, so the result depends on the byte order of the machine as well
// as on the float bits. The pinned values hold only for this start value, this multiplier and the
// xor before the multiplication. For size 0 the start value comes back.
uint64_t fnv1a(const void* data, size_t size)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<const unsigned char*>(data)[i];
        // The product wraps modulo 2^64, which is defined for unsigned types and is part of the
        // result.
        h *= 1099511628211ull;
    }
    return h;
}

// One search to repeat. The name only labels failures, and the length of expected doubles as the
// record count the search must return.
struct SearchCase {
    const char* name;
    std::vector<int32_t> counts;
    uint32_t flags;
    // In the order in which the search writes its records, since they are compared index by index.
    std::vector<peak_info> expected;
};

// RQ_FLAG_STEEP_WIDTH and RQ_FLAG_CONST_WIDTH are not in this set; they have cases of their own in
// the table.
const uint32_t kAllFlags =
    RQ_FLAG_CLASSIFY | RQ_FLAG_DECODE | RQ_FLAG_SECOND_PASS | RQ_FLAG_KEEP_DOUBLET;

TEST(PeakSearchPinned, SameRecordsBitForBit)
{
    // How to read a row, by the first one: position 0x1.3e52acp+6 is about channel 79.58, inside
    // left 70 and right 92. The energy of about 238.74 is three times that, from the calibration
    // passed below. The fwhm of about 10.10 channels over the position gives rel_fwhm 12.69, in
    // percent. Gross 86784 less background 78145 leaves the area 8639.
    const SearchCase cases[] = {
        {"natural", natural(), 0, {
            {0x1.95ee86p+9f, 0x1.43427ep+3f, 0x1.3e52acp+6f, 0x1.963418p+3f, 0x1.dd7c02p+7f, 0x1.4cb99ap+12f, -0x1.7c701ep+4f, 0x1.64ea2cp-5f, 70, 92, 86784, 78145, 8639, 0u},
            {0x1.3b2c5p+9f, 0x1.763268p+3f, 0x1.d57136p+6f, 0x1.3ed806p+3f, 0x1.6014e8p+8f, 0x1.1fd10ep+12f, -0x1.0e5912p+4f, 0x1.37b7dep-7f, 106, 133, 80181, 72405, 7776, 0u},
            {0x1.ec7fep+9f, 0x1.428056p+4f, 0x1.8f42e8p+7f, 0x1.431914p+3f, 0x1.2b722ep+9f, 0x1.a661cep+11f, -0x1.360262p+3f, 0x1.3059fcp-7f, 181, 222, 80719, 59932, 20787, 0u},
            {0x1.08c78cp+8f, 0x1.3f70cp+4f, 0x1.2f503ep+8f, 0x1.a5448cp+2f, 0x1.c6f85cp+9f, 0x1.02b5dcp+11f, -0x1.1ef17cp+2f, 0x1.4b558ep-6f, 285, 332, 38505, 32953, 5552, 0u},
            {0x1.c81c3ap+7f, 0x1.6605a8p+4f, 0x1.74e3dap+8f, 0x1.800d16p+2f, 0x1.17aae4p+10f, 0x1.764e82p+10f, -0x1.6dc2bcp+1f, 0x1.8082c6p-7f, 350, 407, 29502, 24108, 5394, 0u},
            {0x1.18626ep+9f, 0x1.858288p+4f, 0x1.e6ca2ep+8f, 0x1.40106cp+2f, 0x1.6d17a2p+10f, 0x1.afff2cp+9f, -0x1.598f56p+0f, 0x1.0fd4f4p-4f, 454, 528, 29618, 15091, 14527, 0u},
            {0x1.7710bep+7f, 0x1.9f676p+4f, 0x1.25ef4ep+9f, 0x1.1aa67cp+2f, 0x1.b8e6f4p+10f, 0x1.eed28ap+8f, -0x1.505352p-1f, 0x1.09ffap-5f, 549, 634, 14324, 9139, 5185, 0u},
            {0x1.1e195p+7f, 0x1.08ca98p+5f, 0x1.b3aa8ap+9f, 0x1.e63a62p+1f, 0x1.46bfe8p+11f, 0x1.dc9b12p+5f, -0x1.3f82e2p-5f, 0x1.e652c8p-7f, 831, 932, 7602, 2569, 5033, 0u},
        }},
        {"natural, all flags", natural(), kAllFlags, {
            {0x1.1d746cp+7f, 0x1.42efd8p+3f, 0x1.7b3c1cp+5f, 0x1.549e96p+4f, 0x1.1c6d14p+7f, 0x1.8d78dap+8f, -0x1.77cb16p+0f, 0x1.bbd002p-4f, 41, 53, 5604, 4270, 1334, 0u},
            {0x1.064f12p+6f, 0x1.9f3608p+2f, 0x1.eab95p+5f, 0x1.5272a4p+3f, 0x1.700afcp+7f, 0x1.1dac04p+9f, -0x1.fd1ad6p+1f, 0x1.576302p-5f, 57, 66, 3689, 3267, 422, 0u},
            {0x1.9be962p+9f, 0x1.4e0fb8p+3f, 0x1.3e62dep+6f, 0x1.a3b17ep+3f, 0x1.dd944cp+7f, 0x1.029b88p+9f, -0x1.44375p+1f, 0x1.d6d77cp-2f, 66, 91, 17405, 8277, 9128, 0u},
            {0x1.414716p+9f, 0x1.7ba09ap+3f, 0x1.d5907cp+6f, 0x1.436306p+3f, 0x1.602c5cp+8f, 0x1.5c56fp+7f, 0x1.63df1ap-1f, 0x1.1df28ap-4f, 102, 134, 16561, 8454, 8107, 0u},
            {0x1.0a88a4p+6f, 0x1.a1c16ep+3f, 0x1.3e1f34p+7f, 0x1.06a382p+3f, 0x1.dd2ecep+8f, 0x1.a1bda6p+8f, -0x1.7fac08p+0f, 0x1.3985bp-6f, 149, 169, 4641, 3768, 873, 0u},
            {0x1.ee0e6ap+9f, 0x1.3e5e2ap+4f, 0x1.8f779ap+7f, 0x1.3ecaep+3f, 0x1.2b99b4p+9f, 0x1.68c98p+8f, -0x1.cb804p-1f, 0x1.b9833ap-4f, 177, 223, 29341, 8520, 20821, 0u},
            {0x1.0a1d84p+8f, 0x1.3f63ep+4f, 0x1.2f8f66p+8f, 0x1.a4dbeep+2f, 0x1.c75718p+9f, 0x1.b63732p+7f, -0x1.7f18bcp-2f, 0x1.c51578p-4f, 281, 333, 11166, 5525, 5641, 0u},
            {0x1.d9a0f6p+7f, 0x1.69f75ap+4f, 0x1.74e482p+8f, 0x1.84478p+2f, 0x1.17ab62p+10f, 0x1.9314c2p+7f, -0x1.79acdap-2f, 0x1.a86a7ep-6f, 345, 405, 9550, 3857, 5693, 0u},
            {0x1.1a2e5p+9f, 0x1.8a2762p+4f, 0x1.e6b4p+8f, 0x1.43f012p+2f, 0x1.6d07p+10f, 0x1.98e06p+6f, -0x1.1c4f6ep-3f, 0x1.4aefb4p-3f, 452, 528, 17438, 2633, 14805, 0u},
            {0x1.7c585ap+7f, 0x1.af4e0ap+4f, 0x1.25ec48p+9f, 0x1.257b46p+2f, 0x1.b8e26cp+10f, 0x1.4d6b6p+6f, -0x1.cb7334p-4f, 0x1.022716p-3f, 544, 621, 6862, 1405, 5457, 0u},
            {0x1.1e4934p+7f, 0x1.06184cp+5f, 0x1.b3b574p+9f, 0x1.e13acp+1f, 0x1.46c818p+11f, 0x1.ad2056p+2f, -0x1.80ca74p-9f, 0x1.7f5fdap-5f, 825, 923, 5404, 409, 4995, 0u},
        }},
        {"natural, steep width law", natural(), RQ_FLAG_CLASSIFY | RQ_FLAG_STEEP_WIDTH, {
            {0x1.9a2f7ep+9f, 0x1.486642p+3f, 0x1.3e70fep+6f, 0x1.9c822ep+3f, 0x1.dda97cp+7f, 0x1.4e6f8ep+12f, -0x1.84182ep+4f, 0x1.29dc84p-5f, 70, 90, 80438, 71620, 8818, 0u},
            {0x1.3bf172p+9f, 0x1.77b778p+3f, 0x1.d57a78p+6f, 0x1.401d38p+3f, 0x1.601bdap+8f, 0x1.204ceap+12f, -0x1.0fad98p+4f, 0x1.3a466ep-7f, 106, 131, 75430, 67617, 7813, 0u},
            {0x1.ef26f4p+9f, 0x1.44aa04p+4f, 0x1.8f4f26p+7f, 0x1.4539cep+3f, 0x1.2b7b5cp+9f, 0x1.a9059p+11f, -0x1.3a652p+3f, 0x1.280fc4p-7f, 181, 217, 74167, 53466, 20701, 0u},
            {0x1.020224p+8f, 0x1.32315cp+4f, 0x1.2f305ap+8f, 0x1.93f69p+2f, 0x1.c6c888p+9f, 0x1.faf048p+10f, -0x1.1439dcp+2f, 0x1.5fb12cp-7f, 285, 324, 33718, 28540, 5178, 0u},
            {0x1.d060ecp+7f, 0x1.70f0f6p+4f, 0x1.75094p+8f, 0x1.8b9bfp+2f, 0x1.17c6fp+10f, 0x1.815832p+10f, -0x1.7ec86ep+1f, 0x1.3bf79ep-9f, 350, 396, 25624, 20018, 5606, 0u},
            {0x1.18648ep+9f, 0x1.86e0e6p+4f, 0x1.e6fc2ep+8f, 0x1.410f5ap+2f, 0x1.6d3d22p+10f, 0x1.fc4e4cp+9f, -0x1.aa312p+0f, 0x1.9a0346p-6f, 460, 514, 25789, 11321, 14468, 0u},
            {0x1.792168p+7f, 0x1.a5a0fap+4f, 0x1.2614bp+9f, 0x1.1ebe58p+2f, 0x1.b91f08p+10f, 0x1.1f51d8p+9f, -0x1.975c68p-1f, 0x1.1c6686p-8f, 557, 617, 11818, 6563, 5255, 0u},
            {0x1.1f06eap+7f, 0x1.0a00fap+5f, 0x1.b3a056p+9f, 0x1.e87fc2p+1f, 0x1.46b84p+11f, 0x1.6b44bep+5f, -0x1.7f5b38p-6f, 0x1.f98578p-7f, 836, 908, 6856, 1825, 5031, 0u},
        }},
        {"doublet decoded", doublet(), RQ_FLAG_CLASSIFY | RQ_FLAG_DECODE | RQ_FLAG_KEEP_DOUBLET, {
            {0x1.81815p+11f, 0x1.3c9beap+5f, 0x1.a3f162p+8f, 0x1.2d92ccp+3f, 0x1.3af50ap+10f, 0x1.72f776p+10f, -0x1.0bdddp+1f, 0x1.442db4p-5f, 380, 459, 283208, 48478, 234730, 0u},
        }},
        {"cesium", synth::counts(synth::cesium_source(1.04), 6), RQ_FLAG_CONST_WIDTH | RQ_FLAG_SECOND_PASS, {
            {0x1.63dd3p+5f, 0x1.030b0ap+3f, 0x1.a18facp+6f, 0x1.f04c1cp+2f, 0x1.392bcp+8f, 0x1.f9a4dcp+7f, -0x1.35ad38p+0f, 0x1.531654p-5f, 99, 110, 1870, 1516, 354, 0u},
            {0x1.0b66dp+5f, 0x1.482b6ap+3f, 0x1.6372d6p+7f, 0x1.714d48p+2f, 0x1.0a962p+9f, 0x1.516b86p+3f, 0x1.e50c3ep-2f, 0x1.cb620cp-7f, 170, 185, 1854, 1513, 341, 0u},
            {0x1.cdb12ep+11f, 0x1.1761cp+4f, 0x1.caf2dp+7f, 0x1.e6fea2p+2f, 0x1.58361cp+9f, 0x1.982006p+7f, -0x1.f9a24ep-2f, 0x1.2593c2p-6f, 206, 252, 72822, 4276, 68546, 0u},
            {0x1.897154p+4f, 0x1.ea8bbap+3f, 0x1.3dfcaap+8f, 0x1.348832p+2f, 0x1.dcfbp+9f, 0x1.b720f8p+6f, -0x1.a7c33ap-3f, 0x1.363c72p-6f, 305, 330, 1529, 1146, 383, 0u},
            {0x1.8fac34p+4f, 0x1.76cfeep+3f, 0x1.769d8ep+8f, 0x1.9035cap+1f, 0x1.18f62ap+10f, 0x1.12b414p+6f, -0x1.abd802p-4f, 0x1.1c1038p-9f, 364, 385, 953, 650, 303, 0u},
        }},
    };
    // Each build is held to the same table, so the builds must agree with one another to the bit
    // and not merely each with itself.
    simd::for_each_build([&](bool plain) {
        for (const SearchCase& c : cases) {
            // The assertions below name only a record index; this adds the case and the build to
            // their messages until the end of the iteration.
            SCOPED_TRACE(std::string(c.name) + (plain ? ", plain build" : ""));
            peak_info found[25];
            // sameBits() looks at every byte of a record, so any byte the search leaves unwritten
            // must not hold stack garbage.
            std::memset(found, 0, sizeof found);
            // The 25 is the capacity of found and has to change together with the array. The
            // calibration makes the energy three times the channel.
            const int n = RQ_search_peaks(c.counts.data(), static_cast<int>(c.counts.size()), 8.0f, found, 25,
                                          energy_calib{0.0f, 3.0f, 0.0f}, c.flags);
            // Holds all records of the case, not just a differing one, so that a failure shows the
            // complete new table.
            std::string dump;
            for (int i = 0; i < n; ++i)
                dump += initializer(found[i]) + "\n";
            // With unequal counts the loop below could read past the end of expected. The failure
            // is not fatal and the loop goes on, so one run reports every case that changed. A
            // negative n ends here too, with an empty dump.
            if (n != static_cast<int>(c.expected.size())) {
                ADD_FAILURE() << n << " records:\n" << dump;
                continue;
            }
            for (int i = 0; i < n; ++i)
                EXPECT_TRUE(sameBits(found[i], c.expected[i])) << i << ":\n" << dump;
        }
    });
}

// The moving average on integer counts, on fractional values, on values
// whose sums are not exact in double, and with a NaN; the Gaussian filter
// and the background spectrum after a search.
TEST(PeakSearchPinned, FiltersBitForBit)
{
    // The calls below pass lengths up to 1500, so this spectrum must hold at least that many
    // channels.
    const std::vector<int32_t> counts = natural();
    std::vector<float> integral(counts.begin(), counts.end());
    std::vector<float> fractional(integral.size());
    // Neither 0.37 nor 0.1 is exact in binary, and the i % 7 term adds a ramp from 0 to about 0.6
    // that starts again every seven channels. Neighbours thus have different fractional parts;
    // channel 10, for one, gets about 0.3 added.
    for (size_t i = 0; i < fractional.size(); ++i)
        fractional[i] = integral[i] * 0.37f + 0.1f * static_cast<float>(i % 7);
    std::vector<float> wide = integral;
    // At 1e30 neighbouring doubles lie about 1.4e14 apart, so adding -3e9 or 0.5 to such a sum
    // changes nothing. What remains once the large value is taken out again depends on the order
    // of the additions, and the hash pins that order.
    wide[700] = 1e30f;
    wide[710] = -3e9f;
    wide[720] = 0.5f;
    std::vector<float> withNan = integral;
    // A NaN stays in any sum it has entered, so the hash fixes how far it spreads through the
    // output. Comparing hashes also works where comparing floats would fail, as a NaN is unequal
    // to itself.
    withNan[300] = NAN;

    // Each case owns a copy of its values because the filter works in place; with shared data a
    // case would start from the output of the one before.
    struct Case {
        const char* name;
        std::vector<float> values;
        int n;
        float width;
        uint64_t expected;
    };
    Case cases[] = {
        {"integral, 8", integral, 1500, 8.0f, 0xc24447f50f35813ull},
        {"integral, 25", integral, 1500, 25.0f, 0x3cc507d72c04edf6ull},
        {"integral, first 1024, 8", integral, 1024, 8.0f, 0x24e2798c5de9ea0ull},
        {"fractional, 8", fractional, 1500, 8.0f, 0xc774a0663a461426ull},
        {"fractional, 25", fractional, 1500, 25.0f, 0x2cd5a4b734537597ull},
        {"wide range, 8", wide, 1500, 8.0f, 0xf16e2454da98ca92ull},
        {"nan, 8", withNan, 1500, 8.0f, 0x778aa4fea1acd649ull},
    };
    for (Case& c : cases) {
        RQ_filter_avg(c.values.data(), c.n, c.width);
        // The hash runs over the whole vector and not just the first n values. In the case with n
        // = 1024 it therefore also notices a write beyond the given length.
        EXPECT_EQ(fnv1a(c.values.data(), sizeof(float) * c.values.size()), c.expected)
            << c.name << ": 0x" << std::hex << fnv1a(c.values.data(), sizeof(float) * c.values.size());
    }

    // Starts from the unfiltered counts, so this result does not depend on the moving average.
    std::vector<float> gauss = integral;
    RQ_filter_gauss(gauss.data(), 1500);
    EXPECT_EQ(fnv1a(gauss.data(), sizeof(float) * gauss.size()), 0x8e4b37691ae387e3ull)
        << std::hex << fnv1a(gauss.data(), sizeof(float) * gauss.size());

    peak_info peaks[25];
    // No flags here, unlike in the cases of the first test. The records are not compared but only
    // handed on to RQ_bg_spectrum, so the array needs no clearing.
    const int n = RQ_search_peaks(counts.data(), 1500, 8.0f, peaks, 25, energy_calib{0.0f, 3.0f, 0.0f}, 0);
    // The order is part of the result: average, then Gaussian, then background, each working on
    // the output of the step before. If this hash alone changes while those above hold, look first
    // at the search and at RQ_bg_spectrum.
    std::vector<float> bg = integral;
    RQ_filter_avg(bg.data(), 1500, 8.0f);
    RQ_filter_gauss(bg.data(), 1500);
    RQ_bg_spectrum(bg.data(), 1500, peaks, n);
    EXPECT_EQ(fnv1a(bg.data(), sizeof(float) * bg.size()), 0x41379ceae8d243b9ull)
        << std::hex << fnv1a(bg.data(), sizeof(float) * bg.size());
}

} // namespace
