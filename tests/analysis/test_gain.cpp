// One step of detector gain control on synthetic detector spectra.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "analysis/gain.h"
#include "synth_spectrum.h"

namespace {

using synth::line_at_kev;

// A Cs-137 source seen by a detector whose 662 keV line sits at channel 230.
std::vector<int32_t> cesiumSpectrum()
{
    return synth::counts(synth::cesium_source(230.0 / (662.0 / 3.0)), 11);
}

// Uranium ore: the 295, 352 and 609 keV lines of the radium series.
std::vector<int32_t> uraniumSpectrum()
{
    synth::Spectrum s;
    s.continuum = 4000;
    s.decay = 120;
    s.flat = 30;
    s.peaks = {line_at_kev(295, 2500), line_at_kev(352, 4000), line_at_kev(609, 5000)};
    return synth::counts(s, 12);
}

// Natural background with K-40 only.
std::vector<int32_t> potassiumSpectrum()
{
    synth::Spectrum s;
    s.continuum = 3000;
    s.decay = 150;
    s.flat = 10;
    s.peaks = {line_at_kev(1460, 800)};
    return synth::counts(s, 13);
}

gain_control_state detector(float bias = 900.0f, float gain = 1.0f, float width = 8.0f)
{
    return gain_control_state{bias, gain, width, 2.0f, 0, 65535.0f};
}

struct Step {
    int rc;
    float expected, found;
    int32_t code;
};

Step run(gain_control_state& st, uint32_t flags, const std::vector<int32_t>& c)
{
    Step s{};
    s.rc = gain_control_exec(&st, flags, c.data(), 1024, static_cast<int>(c.size()), &s.expected, &s.found, &s.code,
                             0, 0);
    return s;
}

// The gain that makes expected / found * gain come out as exactly m in
// single precision.
float gainFor(float m, float expected, float found)
{
    const float r = expected / found;
    float g = m / r;
    for (int i = 0; i < 64 && r * g != m; ++i)
        g = std::nextafter(g, r * g < m ? 10.0f : 0.0f);
    return g;
}

TEST(GainControl, CesiumLineTooHighLowersTheGain)
{
    const std::vector<int32_t> c = cesiumSpectrum();
    gain_control_state st = detector();
    const Step s = run(st, 0x17, c);
    ASSERT_EQ(s.rc, 0);
    EXPECT_NEAR(s.expected, 220.667f, 1e-3);
    EXPECT_NEAR(s.found, 230.0f, 0.3f);
    EXPECT_EQ(s.code, 136);
    EXPECT_NEAR(st.gain, 0.9594f, 0.0015f);
    EXPECT_FLOAT_EQ(st.gain, s.expected / s.found);
    EXPECT_EQ(st.bias, 900.0f);
    EXPECT_NEAR(st.peak_width, 100.0 * 16.9 / 230.0, 0.6) << "the line's measured relative FWHM";

    // Without flag 0x10 the width stays.
    gain_control_state st2 = detector();
    EXPECT_EQ(run(st2, 0x07, c).rc, 0);
    EXPECT_EQ(st2.peak_width, 8.0f);
}

TEST(GainControl, CorrectionModes)
{
    const std::vector<int32_t> c = cesiumSpectrum();
    gain_control_state probe = detector();
    const Step ref = run(probe, 0x04, c);
    ASSERT_EQ(ref.rc, 0);
    const float e = ref.expected, f = ref.found;

    struct Case {
        const char* name;
        uint32_t mode;
        float m;       // expected / found * gain
        float bias;
        int rc;
        bool gain_is_m;  // else: unchanged (0) or reset to 1 (-1)
        bool exact = false;  // m must come out exactly (a tolerance limit)
    };
    const Case cases[] = {
        {"mode 3 at +5 %", 3, 1.05f, 900.0f, 0, true, true},
        {"mode 3 just inside -5 %", 3, 0.9501f, 900.0f, 0, true, true},
        {"mode 3 at 0.95f, below 0.95 in double precision", 3, 0.95f, 900.0f, -1, false, true},
        {"mode 3 beyond: high voltage", 3, 1.0501f, 900.0f, -1, false},
        {"mode 3 beyond without HV control", 3, 3.0f, 0.0f, 0, true},
        {"mode 3 beyond at 25 V", 3, 1.2f, 25.0f, 0, true},
        {"mode 1 inside the dead band", 1, 0.99f, 900.0f, 0, false},
        {"mode 1 outside", 1, 1.03f, 900.0f, -1, false},
        {"mode 2 inside", 2, 1.9f, 900.0f, 0, true},
        {"mode 2 outside", 2, 2.1f, 900.0f, -1, false},
        {"mode 0", 0, 1.5f, 900.0f, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const float g0 = gainFor(k.m, e, f);
        const float m = e / f * g0;
        if (k.exact) {
            ASSERT_EQ(m, k.m);
        }
        gain_control_state st = detector(k.bias, g0);
        const Step s = run(st, 0x04 | k.mode, c);
        ASSERT_EQ(s.rc, k.rc);
        if (k.rc == -1) {
            EXPECT_FLOAT_EQ(st.bias, k.bias + (e - f) * 2.0f);
            EXPECT_EQ(st.gain, 1.0f);
        } else {
            EXPECT_EQ(st.bias, k.bias);
            EXPECT_EQ(st.gain, k.gain_is_m ? m : g0);
        }
        EXPECT_EQ(st.peak_width, 8.0f);
    }
}

TEST(GainControl, UraniumOre)
{
    gain_control_state st = detector();
    const Step s = run(st, 0x23, uraniumSpectrum());
    ASSERT_EQ(s.rc, 0);
    EXPECT_FLOAT_EQ(s.expected, 203.0f);
    EXPECT_NEAR(s.found, 203.0f, 0.5f);
    EXPECT_EQ(s.code, 68);
    EXPECT_NEAR(st.gain, 1.0f, 0.003f);
    EXPECT_EQ(st.peak_width, 8.0f) << "0x23 does not store the width";
}

TEST(GainControl, NaturalBackgroundAndWidthParameter)
{
    const std::vector<int32_t> c = potassiumSpectrum();
    // With 0x10 the natural-background finder hands back the width parameter
    // the search ran with: values outside 4..20 are replaced by 8. The limits
    // themselves are used as given; on this spectrum the search then finds
    // nothing (4) or an extra, unexplained peak (20).
    struct Case {
        float width;
        int rc;
        float stored;
    };
    for (const Case k : {Case{3.9f, 0, 8.0f}, Case{20.5f, 0, 8.0f}, Case{6.0f, 0, 6.0f}, Case{4.0f, -4, 4.0f},
                         Case{20.0f, -2, 20.0f}}) {
        SCOPED_TRACE(k.width);
        gain_control_state st = detector(900.0f, 1.0f, k.width);
        const Step s = run(st, 0x08 | 0x10, c);
        ASSERT_EQ(s.rc, k.rc);
        EXPECT_EQ(st.peak_width, k.stored);
        EXPECT_EQ(st.gain, 1.0f) << "mode 0";
        if (k.rc == 0) {
            EXPECT_EQ(s.code, 0x110);
            EXPECT_NEAR(s.expected, 486.667f, 1e-3);
            EXPECT_NEAR(s.found, 486.667f, 0.5f);
        }
    }
}

TEST(GainControl, ResultCodes)
{
    const std::vector<int32_t> cs = cesiumSpectrum();
    const std::vector<int32_t> empty(1500, 0);
    gain_control_state st = detector(900.0f, 1.25f, 7.0f);
    const gain_control_state before = st;
    auto unchanged = [&] {
        EXPECT_EQ(st.bias, before.bias);
        EXPECT_EQ(st.gain, before.gain);
        EXPECT_EQ(st.peak_width, before.peak_width);
    };

    EXPECT_EQ(run(st, 0x17, empty).rc, -4);
    unchanged();
    EXPECT_EQ(run(st, 0x10, cs).rc, -5) << "no reference selected";
    unchanged();
    EXPECT_EQ(run(st, 0x23, cs).rc, -3) << "no radium triple in a Cs spectrum";
    unchanged();

    // Natural background with a line no nuclide explains: -2.
    synth::Spectrum s;
    s.continuum = 3000;
    s.decay = 150;
    s.flat = 10;
    s.peaks = {line_at_kev(2615, 600), line_at_kev(583, 1200), line_at_kev(1000, 600)};
    const Step un = run(st, 0x0B, synth::counts(s, 14));
    EXPECT_EQ(un.rc, -2);
    EXPECT_NEAR(un.expected, 871.667f, 1e-3);
    unchanged();

    std::vector<int32_t> wide(1501, 0);
    std::copy(cs.begin(), cs.end(), wide.begin());
    EXPECT_EQ(run(st, 0x17, wide).rc, -3) << "more than 1500 channels";
    unchanged();

    EXPECT_EQ(gain_control_exec(nullptr, 0x17, cs.data(), 1024, 1500, nullptr, nullptr, nullptr, 0, 0), GAIN_BAD_ARGS);
    EXPECT_EQ(gain_control_exec(&st, 0x17, nullptr, 1024, 1500, nullptr, nullptr, nullptr, 0, 0), GAIN_BAD_ARGS);
    gain_control_state fresh = detector();
    EXPECT_EQ(gain_control_exec(&fresh, 0x17, cs.data(), 1024, 1500, nullptr, nullptr, nullptr, 0, 0), 0)
        << "outputs are optional";
}

// Values a damaged device record may hold, and corrections that would take
// the high voltage below 0 V: the step fails with a code of its own and
// leaves the state as it was, so the caller has nothing to send.
TEST(GainControl, ValuesThatAreNoNumberOrAVoltageBelowZeroFail)
{
    const std::vector<int32_t> c = cesiumSpectrum();
    gain_control_state probe = detector();
    const Step ref = run(probe, 0x04, c);
    ASSERT_EQ(ref.rc, 0);
    const float shift = ref.expected - ref.found;   // the line sits 9.3 channels too high
    ASSERT_LT(shift, -9.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        gain_control_state st;
        uint32_t flags;
        int rc;
    };
    const Case cases[] = {
        {"bias_coef NaN", {900.0f, 1.0f, 8.0f, nan, 0, 0}, 0x17, GAIN_BAD_STATE},
        {"bias_coef NaN, the line within the gain's reach", {900.0f, 0.99f, 8.0f, nan, 0, 0}, 0x17, GAIN_BAD_STATE},
        {"bias_coef NaN, no high-voltage control", {0.0f, 1.0f, 8.0f, nan, 0, 0}, 0x17, GAIN_BAD_STATE},
        {"bias_coef infinite", {900.0f, 1.0f, 8.0f, inf, 0, 0}, 0x17, GAIN_BAD_STATE},
        {"high voltage NaN", {nan, 1.0f, 8.0f, 2.0f, 0, 0}, 0x17, GAIN_BAD_STATE},
        {"high voltage -infinite", {-inf, 1.0f, 8.0f, 2.0f, 0, 0}, 0x17, GAIN_BAD_STATE},
        {"gain NaN", {900.0f, nan, 8.0f, 2.0f, 0, 0}, 0x17, GAIN_BAD_STATE},
        {"gain infinite", {900.0f, inf, 8.0f, 2.0f, 0, 0}, 0x23, GAIN_BAD_STATE},
        {"the record is refused before the spectrum is searched", {nan, 1.0f, 8.0f, 2.0f, 0, 0}, 0x10,
         GAIN_BAD_STATE},
        // Mode 1 (+-2 %): the 4 % shift goes to the high voltage.
        {"27.5 V less 9.3 channels of 31.5 V", {27.5f, 1.0f, 8.0f, 31.5f, 0, 0}, 0x05, GAIN_BAD_RESULT},
        {"a correction just below 0 V", {std::nextafter(-shift * 10.0f, 0.0f), 1.0f, 8.0f, 10.0f, 0, 0}, 0x05,
         GAIN_BAD_RESULT},
        {"a correction to exactly 0 V is taken", {-shift * 10.0f, 1.0f, 8.0f, 10.0f, 0, 0}, 0x05, GAIN_HV_CHANGED},
        {"a correction to -infinity", {900.0f, 1.0f, 8.0f, big, 0, 0}, 0x05, GAIN_BAD_RESULT},
        {"a correction to +infinity", {900.0f, 1.0f, 8.0f, -big, 0, 0}, 0x05, GAIN_BAD_RESULT},
        // The width parameter keeps its own rule: searched with 8, left as it is.
        {"peak width NaN, not stored", {900.0f, 1.0f, nan, 2.0f, 0, 0}, 0x07, GAIN_STABILISED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gain_control_state st = k.st;
        const Step s = run(st, k.flags, c);
        ASSERT_EQ(s.rc, k.rc);
        if (k.rc == GAIN_HV_CHANGED) {
            EXPECT_EQ(st.bias, 0.0f);
            EXPECT_EQ(st.gain, 1.0f);
            continue;
        }
        if (k.rc == GAIN_STABILISED) {
            EXPECT_FLOAT_EQ(st.gain, ref.expected / ref.found);
            EXPECT_TRUE(std::isnan(st.peak_width));
            continue;
        }
        EXPECT_EQ(std::memcmp(&st, &k.st, sizeof st), 0) << "the state is left as it was";
        if (k.rc == GAIN_BAD_STATE) {
            EXPECT_EQ(s.expected, 0.0f);
        } else {
            EXPECT_EQ(s.expected, ref.expected) << "the line's place is told";
            EXPECT_EQ(s.found, ref.found);
        }
    }

    // Step by step: 700 V corrected to 27.5 V is a voltage the rule allows;
    // the next correction would go below 0 V and is refused.
    gain_control_state st = detector(700.0f);
    st.bias_coef = (27.5f - 700.0f) / shift;
    ASSERT_EQ(run(st, 0x05, c).rc, GAIN_HV_CHANGED);
    EXPECT_NEAR(st.bias, 27.5f, 1e-3f);
    const gain_control_state before = st;
    EXPECT_EQ(run(st, 0x05, c).rc, GAIN_BAD_RESULT);
    EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
}

} // namespace
