// Peak search, Gaussian fits and the smoothing filters.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/RQ_subr.h"
#include "log_capture.h"
#include "synth_spectrum.h"

namespace {

// Tests the peak search from the whole chain down to its parts. The first half sends synthetic
// spectra through search, a wrapper of RQ_search_peaks, and checks positions, widths and class
// marks; captured log texts show which step dropped a candidate. The second half calls the parts
// on hand-made arrays: width law, acceptance tests, linear solver, filters and the two-line fit.
// Candidates come in ascending channel order, which decides who stays when the list is full, when
// two peaks are duplicates, or when there are too many candidates.
const energy_calib kCalib = {0.0f, 3.0f, 0.0f};

// Six lines on a falling continuum, counts high enough for a 0.2-channel
// centroid.
synth::Spectrum sixLines()
{
    synth::Spectrum s;
    s.continuum = 60000;
    s.decay = 250;
    // The lines keep clear of each other's duplicate radius: at 871.7 with FWHM 45 it is 0.25 *
    // 871.7 * 45 / 100 = 98 channels, and the next line is 329 away.
    s.peaks = {{120.3, 14, 30000}, {220.7, 21, 40000}, {486.7, 32, 20000},
               {700.2, 38, 12000}, {871.7, 45, 8000},  {1200.5, 55, 4000}};
    return s;
}

int search(const std::vector<int32_t>& c, peak_info* peaks, int max_peaks, uint32_t flags = 0, float t = 8.0f)
{
    return RQ_search_peaks(c.data(), static_cast<int>(c.size()), t, peaks, max_peaks, kCalib, flags);
}

// The parameter is the noise seed.
class PeakSearchAccuracy : public ::testing::TestWithParam<unsigned> {};

TEST_P(PeakSearchAccuracy, FindsEveryLineWithinTolerance)
{
    const synth::Spectrum s = sixLines();
    const std::vector<int32_t> c = synth::counts(s, GetParam());
    peak_info peaks[25];
    const int n = search(c, peaks, 25);
    // The exact count has to hold first, because the loop pairs found and true lines by index.
    ASSERT_EQ(n, static_cast<int>(s.peaks.size()));
    for (int i = 0; i < n; ++i) {
        const synth::Peak& truth = s.peaks[i];  // candidates come in ascending channel order
        const peak_info& p = peaks[i];
        SCOPED_TRACE(truth.position);
        EXPECT_NEAR(p.position, truth.position, 0.2);
        EXPECT_NEAR(p.fwhm / truth.fwhm, 1.0, 0.10);
        EXPECT_EQ(p.multiplet, 0u);
        EXPECT_FLOAT_EQ(p.energy, 3.0f * p.position);
        EXPECT_FLOAT_EQ(p.rel_fwhm, 100.0f * p.fwhm / p.position);
        EXPECT_LT(p.left, p.position);
        EXPECT_GT(p.right, p.position);
        EXPECT_GE(p.gross, p.area);
        // The net area of a Gaussian is 1.0645 * height * FWHM; the window
        // holds most of it.
        EXPECT_GT(p.area, 0.6 * 1.0645 * truth.height * truth.fwhm);
        EXPECT_LT(p.area, 1.1 * 1.0645 * truth.height * truth.fwhm);
    }
}

// Seed 0 is left out because it gives counts without noise.
INSTANTIATE_TEST_SUITE_P(Seeds, PeakSearchAccuracy, ::testing::Values(1u, 2u, 3u, 4u, 5u));

TEST(PeakSearch, RefusesOrFindsNothingOnUnusableInput)
{
    peak_info peaks[4];
    // The pattern makes a write to the list visible.
    std::memset(peaks, 0x5A, sizeof peaks);
    // One channel more than the 1500 the search accepts.
    const std::vector<int32_t> big(1501, 100);
    EXPECT_EQ(search(big, peaks, 4), -1);
    EXPECT_EQ(peaks[0].left, 0x5A5A5A5A) << "list untouched";

    const int32_t two[2] = {5, 9};
    EXPECT_EQ(RQ_search_peaks(two, 2, 8.0f, peaks, 4, kCalib, 0), 0);
    EXPECT_EQ(RQ_search_peaks(nullptr, 100, 8.0f, peaks, 4, kCalib, 0), -1);

    const std::vector<int32_t> c = synth::counts(sixLines(), 1);
    EXPECT_EQ(RQ_search_peaks(c.data(), 1500, 8.0f, nullptr, 4, kCalib, 0), -1);
    // A null list is an error only when it claims room; with room for 0 peaks it is never needed.
    EXPECT_EQ(RQ_search_peaks(c.data(), 1500, 8.0f, nullptr, 0, kCalib, 0), 0);
}

TEST(PeakSearch, FlatOrMonotonicSpectrumHasNoCandidate)
{
    std::vector<int32_t> flat(1500, 500), rising(1500), falling(1500);
    // The falling ramp ends at 503, so counts stay positive throughout.
    for (int i = 0; i < 1500; ++i) {
        rising[i] = 10 + 3 * i;
        falling[i] = 5000 - 3 * i;
    }
    peak_info peaks[25];
    // The smoothing kernels' weights add up to slightly more than 1 and the
    // moving average's window is cut at the ends, so the smoothed spectra may
    // show a step that makes a candidate; none of them is accepted.
    EXPECT_EQ(search(flat, peaks, 25), 0);
    EXPECT_EQ(search(falling, peaks, 25), 0);
    EXPECT_EQ(search(rising, peaks, 25), 0);
}

TEST(PeakSearch, SearchesUpToChannel1500)
{
    synth::Spectrum s;
    s.flat = 50;
    s.peaks = {{1420.0, 60, 3000}};
    peak_info peaks[25];
    // Without noise: a noisy flat background offers more than 80 candidates
    // below this line.
    const int n = search(synth::counts(s, 0), peaks, 25);
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(peaks[0].position, 1420.0, 0.5);
    EXPECT_EQ(peaks[0].right, 1498) << "window ends at the last channel that can be a candidate's edge";

    // On a noisy background the first 80 local maxima come long before it:
    // later candidates are ignored.
    vvtest::LogCapture log;
    // The capture begins after the noise-free search, so it counts the candidates of this call
    // alone.
    EXPECT_EQ(search(synth::counts(s, 7), peaks, 25), 0);
    EXPECT_EQ(log.count("ANAL_PP", "Testing possible peak"), RQ_MAX_CANDIDATES);
}

TEST(PeakSearch, FullListKeepsTheFirstAcceptedPeaks)
{
    const std::vector<int32_t> c = synth::counts(sixLines(), 1);
    peak_info all[25];
    ASSERT_EQ(search(c, all, 25), 6);

    // One slot more than the search is told of, as a guard behind the list.
    peak_info three[4];
    std::memset(three, 0x5A, sizeof three);
    vvtest::LogCapture log;
    EXPECT_EQ(search(c, three, 3), 3);
    // A full list does not end the search: the other three lines are still tested and each
    // rejection is logged.
    EXPECT_EQ(log.count("ANAL_PP2", "Rejected, list full!"), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(&three[i], &all[i], sizeof(peak_info)), 0) << i;
    EXPECT_EQ(three[3].left, 0x5A5A5A5A) << "nothing written past max_peaks";
}

TEST(PeakSearch, DuplicateRadiusIsPositionTimesFwhmInChannels)
{
    // Two well separated lines 80 channels apart: the first one's duplicate
    // radius is 0.25 * 1000 * 40 / 100 = 100 channels, so the second goes.
    synth::Spectrum s;
    s.flat = 100;
    s.peaks = {{1000.0, 40, 3000}, {1080.0, 40, 3000}};
    peak_info peaks[25];
    vvtest::LogCapture log;
    const int n = search(synth::counts(s, 0), peaks, 25);
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(peaks[0].position, 1000.0, 1.0);
    EXPECT_EQ(log.count("ANAL_PP2", "Rejected, already in list!"), 1);

    // Closer to the start the radius is small and both lines stay.
    s.peaks = {{300.0, 25, 3000}, {360.0, 25, 3000}};
    EXPECT_EQ(search(synth::counts(s, 0), peaks, 25), 2);
}

TEST(PeakSearch, WidthClassesWithFlag2)
{
    synth::Spectrum s;
    s.continuum = 3000;
    s.decay = 250;
    // Expected relative FWHM at channel 400 is about 7.8 %: 15 channels is
    // narrow (0.4 R .. 0.6 R), 30 is a singlet.
    s.peaks = {{400.0, 15, 3000}, {800.0, 45, 3000}};
    const std::vector<int32_t> c = synth::counts(s, 2);
    peak_info peaks[25];
    ASSERT_EQ(search(c, peaks, 25, RQ_FLAG_CLASSIFY), 2);
    EXPECT_EQ(peaks[0].multiplet, PEAK_NARROW_DOUBLET);
    EXPECT_EQ(peaks[1].multiplet, 0u);

    ASSERT_EQ(search(c, peaks, 25), 2);
    EXPECT_EQ(peaks[0].multiplet, 0u) << "without classification every peak is a singlet";
    EXPECT_EQ(peaks[1].multiplet, 0u);
}

TEST(PeakSearch, WideDoubletKeptAsOneRecordWhenDecodingFails)
{
    synth::Spectrum s;
    s.continuum = 3000;
    s.decay = 250;
    // With FWHM 28 and a distance of 25 the lines blend into one bump around the midpoint, (400 +
    // 425) / 2 = 412.5. The search sees one candidate that is too wide for a singlet.
    s.peaks = {{400.0, 28, 3000}, {425.0, 28, 3000}};
    peak_info peaks[25];
    vvtest::LogCapture log;
    ASSERT_EQ(search(synth::counts(s, 1), peaks, 25, RQ_FLAG_CLASSIFY | RQ_FLAG_DECODE), 1);
    EXPECT_EQ(peaks[0].multiplet, PEAK_WIDE_DOUBLET);
    EXPECT_NEAR(peaks[0].position, 412.5, 2.0);
    EXPECT_EQ(log.count("ANAL_PP3", "Accepted as large dublet."), 1);
    EXPECT_GT(log.count("ANAL_PP", "Testing second peak on"), 10) << "every second-peak channel is tried";
    // A failed decoding must not lose the candidate: it stays in the list with its doublet mark.
    EXPECT_EQ(log.count("ANAL_PP3", "Decoding failed!"), 1);
}

TEST(PeakSearch, DecodedDoubletComponentsGoThroughTheDuplicateTest)
{
    synth::Spectrum s;
    s.continuum = 3000;
    s.decay = 250;
    s.peaks = {{400.0, 40, 3000}, {420.0, 40, 3000}};
    peak_info peaks[25];
    vvtest::LogCapture log;
    // The keep flag adds the doublet's own record after the two components, which gives three
    // records for the duplicate test.
    const int n = search(synth::counts(s, 1), peaks, 25,
                         RQ_FLAG_CLASSIFY | RQ_FLAG_DECODE | RQ_FLAG_KEEP_DOUBLET);
    // The text stops after the first digit, so it fits a first component near 400 as well as near
    // 420.
    ASSERT_EQ(log.count("ANAL_PP3", "Dublet decoded:pp1=4"), 1);
    // The first component is listed; the second and the doublet's own record
    // fall within its duplicate radius.
    ASSERT_EQ(n, 1);
    // The component near 420 is listed first. Its radius is 0.25 * 420 * 40 / 100 = 42 channels,
    // so the other one, 20 away, and the doublet between them are both dropped.
    EXPECT_NEAR(peaks[0].position, 420.0, 0.5);
    EXPECT_EQ(peaks[0].multiplet, 0u);
    EXPECT_EQ(log.count("ANAL_PP2", "Rejected, already in list!"), 2);
}

TEST(PeakSearch, SecondPassFindsTheLinesAgain)
{
    const synth::Spectrum s = sixLines();
    peak_info peaks[25];
    const int n = search(synth::counts(s, 1), peaks, 25, RQ_FLAG_SECOND_PASS);
    ASSERT_GT(n, 0);
    // Looks for each true line anywhere in the list, because the second pass may add further
    // records and shift the indices.
    for (const synth::Peak& truth : s.peaks) {
        bool found = false;
        for (int i = 0; i < n; ++i)
            found = found || std::fabs(peaks[i].position - truth.position) < 0.5;
        EXPECT_TRUE(found) << truth.position;
    }
}

TEST(PeakSearch, ExpectedRelativeWidthLaws)
{
    // The constant law gives 1.1 times the width argument: 1.1 * 8 = 8.8 %.
    EXPECT_FLOAT_EQ(RQ_expected_rel_fwhm(100.0f, 1500, 8.0f, RQ_FLAG_CONST_WIDTH), 8.8f);
    // The last channel is scaled to 1024, whatever the spectrum's length: about 4.7 % here and 2.6
    // % with the steep law.
    EXPECT_NEAR(RQ_expected_rel_fwhm(1500.0f, 1500, 8.0f, 0), 64.0 * std::pow(1024.0, -0.3754), 1e-4);
    EXPECT_NEAR(RQ_expected_rel_fwhm(1500.0f, 1500, 8.0f, RQ_FLAG_STEEP_WIDTH), 1.69 * 64.0 * std::pow(1024.0, -0.5361),
                1e-4);
    EXPECT_EQ(RQ_expected_rel_fwhm(0.5f, 1500, 8.0f, 0), 0.0f);
}

// A record that passes each test, for the cases to spoil one property at a time. Its values agree
// with each other: the edges lie one FWHM from the position, and the area is gross minus
// background.
peak_info goodPeak()
{
    peak_info p = {};
    p.amplitude = 100.0f;
    p.fwhm = 20.0f;
    p.position = 300.0f;
    p.qfit = 1.0f;
    p.left = 280;
    p.right = 320;
    p.gross = 10000;
    p.background = 6000;
    p.area = 4000;
    return p;
}

TEST(PeakCheckParams, EachTestRejects)
{
    struct Case {
        const char* name;
        void (*edit)(peak_info&);
        int expected;
    };
    // Cases that move the position move the edges along, or the edge tests would reject them
    // first. An edge 8 channels out on a FWHM of 20 is still at 64 % of the Gaussian's height; at
    // the usual 20 channels it is at 6 %. The amplitude limit falls with the channel: 9.9 is too
    // low at 300, while 1.6 is enough at 1350.
    const Case cases[] = {
        {"good", [](peak_info&) {}, 0},
        {"amplitude below 10 in the first third", [](peak_info& p) { p.amplitude = 9.9f; }, -1},
        {"amplitude 1.5 at 90 %", [](peak_info& p) { p.position = 1350.0f; p.left = 1330; p.right = 1370; p.amplitude = 1.5f; }, -1},
        {"amplitude 1.6 at 90 %", [](peak_info& p) { p.position = 1350.0f; p.left = 1330; p.right = 1370; p.amplitude = 1.6f; }, 0},
        {"bad fit above channel 80", [](peak_info& p) { p.qfit = 20.5f; }, -1},
        {"bad fit below channel 80", [](peak_info& p) { p.position = 70.0f; p.left = 50; p.right = 90; p.qfit = 20.5f; }, 0},
        {"left edge too high on the peak", [](peak_info& p) { p.left = 292; }, -1},
        {"right edge too high on the peak", [](peak_info& p) { p.right = 308; }, -1},
        {"right edge not tested above 800", [](peak_info& p) { p.position = 900.0f; p.left = 880; p.right = 908; }, 0},
        {"area not significant", [](peak_info& p) { p.area = 400; }, -1},
        {"zero width", [](peak_info& p) { p.fwhm = 0.0f; }, -1},
    };
    for (const Case& c : cases) {
        peak_info p = goodPeak();
        c.edit(p);
        EXPECT_EQ(peak_check_params(&p, 1500), c.expected) << c.name;
    }
    EXPECT_EQ(peak_check_params(nullptr, 1500), -1);
}

TEST(TestFittedPeak, GaussianAboveItsEdgeLine)
{
    std::vector<float> v(200);
    // The factor 2.77259 is 4 ln 2, which makes the curve fall to half its height at half a FWHM,
    // 10 channels from the centre.
    for (int x = 0; x < 200; ++x)
        v[x] = 50.0f + 0.1f * x + 400.0f * std::exp(-2.77259f * std::pow((x - 100.0f) / 20.0f, 2.0f));
    EXPECT_EQ(test_fitted_peak(v.data(), 200, 70, 130, 100.0f, 400.0f, 20.0f, 50.0f, 0.1f), 1);
    // A "peak" below the line through the window's edges.
    EXPECT_EQ(test_fitted_peak(v.data(), 200, 70, 130, 100.0f, 400.0f, 20.0f, -500.0f, 0.0f), 0);
    EXPECT_EQ(test_fitted_peak(v.data(), 200, 100, 100, 100.0f, 400.0f, 20.0f, 50.0f, 0.1f), 0) << "empty window";
    EXPECT_EQ(test_fitted_peak(v.data(), 200, -5, 130, 100.0f, 400.0f, 20.0f, 50.0f, 0.1f), 0) << "outside";
}

TEST(MatInv, SolvesWithFullPivoting)
{
    // The first pivot is not on the diagonal.
    double a[9] = {0, 2, 1, 1, 1, 1, 4, 0, 3};
    double b[3] = {7, 6, 13};  // x = (1, 2, 3)
    ASSERT_EQ(RQ_matinv(a, b, 3), 0);
    EXPECT_NEAR(b[0], 1.0, 1e-12);
    EXPECT_NEAR(b[1], 2.0, 1e-12);
    EXPECT_NEAR(b[2], 3.0, 1e-12);

    // The second row is twice the first, so elimination leaves a zero.
    double s[4] = {1, 2, 2, 4};
    double bs[2] = {1, 2};
    EXPECT_EQ(RQ_matinv(s, bs, 2), -2) << "singular: zero pivot";
    double z[4] = {0, 0, 0, 0};
    double bz[2] = {0, 0};
    EXPECT_EQ(RQ_matinv(z, bz, 2), -2);
    double nan[4] = {NAN, NAN, NAN, NAN};
    // NaN entries get a code of their own, apart from the -2 of a zero pivot.
    EXPECT_EQ(RQ_matinv(nan, bz, 2), -1);
}

TEST(Filters, GaussKernelByZone)
{
    const int n = 1500;  // zones end at 75 (n/20), 125 (n/12), 187 (n/8)
    struct Case {
        int spike;
        float centre, first;
    };
    // A spike of height 1 shows the kernel's weights directly. They spread out from zone to zone:
    // the centre keeps 0.978, 0.598, 0.399 and then 0.299. Channels 10 and 1497, near the ends,
    // are left as they are.
    const Case cases[] = {{10, 1.0f, 0.0f}, {50, 0.97826f, 0.01087f}, {100, 0.59826f, 0.19423f},
                          {150, 0.39905f, 0.24204f}, {600, 0.29937f, 0.22598f}, {1497, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        std::vector<float> v(n, 0.0f);
        v[c.spike] = 1.0f;
        RQ_filter_gauss(v.data(), n);
        EXPECT_NEAR(v[c.spike], c.centre, 1e-6) << c.spike;
        EXPECT_NEAR(v[c.spike - 1], c.first, 1e-6) << c.spike;
    }
    std::vector<float> small = {1, 5, 1, 5};
    RQ_filter_gauss(small.data(), 4);
    EXPECT_EQ(small, (std::vector<float>{1, 5, 1, 5})) << "fewer than 5 channels stay";
}

TEST(Filters, MovingAverageWindowGrowsWithChannel)
{
    // At channel 1000 of 1500 with width 8 the half-width is 8.28: channels
    // 991..1009, 19 values.
    std::vector<float> v(1500, 0.0f);
    // 19 counts spread over 19 channels give 1 each. Channel 1009 still reaches back to 1000,
    // while the window of 1010 stops at 1001.
    v[1000] = 19.0f;
    RQ_filter_avg(v.data(), 1500, 8.0f);
    EXPECT_FLOAT_EQ(v[1000], 1.0f);
    EXPECT_FLOAT_EQ(v[1009], 1.0f);
    EXPECT_FLOAT_EQ(v[990], 0.0f);
    EXPECT_FLOAT_EQ(v[1010], 0.0f);

    std::vector<float> flat(1500, 7.0f);
    // A level input must stay level up to both ends: where the window is cut, the sum has to be
    // divided by the number of values really in it.
    RQ_filter_avg(flat.data(), 1500, 25.0f);
    for (float x : flat)
        ASSERT_FLOAT_EQ(x, 7.0f);
}

TEST(Filters, Derivative)
{
    std::vector<float> v = {0, 1, 3, 6};
    // Each difference becomes (d - 2) * 3 / (3 - 1), with 2 the middle of the range, so the first
    // is -1.5. The last channel has no successor and repeats the difference before it.
    RQ_deriv(v.data(), 4);
    // Differences 1, 2, 3, 3; range 1..3; largest input among the first 3 is 3.
    EXPECT_EQ(v, (std::vector<float>{-1.5f, 0.0f, 1.5f, 1.5f}));
    std::vector<float> flat = {4, 4, 4};
    RQ_deriv(flat.data(), 3);
    EXPECT_EQ(flat, (std::vector<float>{0, 0, 0})) << "no range: zeros, not NaN";
    std::vector<float> one = {9};
    RQ_deriv(one.data(), 1);
    // A single channel has no difference, so the value stays.
    EXPECT_EQ(one[0], 9.0f);
}

TEST(Gauss2, RecoversTwoLinesOfCommonWidth)
{
    std::vector<float> v(600);
    for (int x = 0; x < 600; ++x)
        v[x] = 100.0f + 0.05f * x + 1000.0f * std::exp(-2.77259f * std::pow((x - 300.0f) / 20.0f, 2.0f)) +
               600.0f * std::exp(-2.77259f * std::pow((x - 335.0f) / 20.0f, 2.0f));
    peak_info p1, p2;
    // Starts negative, so the last check shows that the fit has written it.
    float q = -1.0f;
    // The start values are off on purpose: 302 and 333 for 300 and 335, and FWHM 22 for 20. One
    // width is fitted for both lines.
    ASSERT_EQ(RQ_gauss2(v.data(), 600, 0, 302.0f, 333.0f, 1500.0f, 22.0f, 100.0f, 0.05f, &p1, &p2, &q), 0);
    EXPECT_NEAR(p1.position, 300.0f, 0.2);
    EXPECT_NEAR(p2.position, 335.0f, 0.2);
    EXPECT_NEAR(p1.fwhm, 20.0f, 0.2);
    EXPECT_NEAR(p1.amplitude, 1000.0f, 10.0f);
    EXPECT_NEAR(p2.amplitude, 600.0f, 10.0f);
    EXPECT_EQ(p1.left, static_cast<int>(p1.position - p1.fwhm));
    EXPECT_GE(q, 0.0f);
}

TEST(Gauss2, ErrorCodes)
{
    std::vector<float> v(600, 100.0f);
    // The one empty channel, for the case below that puts a line on it.
    v[50] = 0.0f;
    peak_info p1, p2;
    // A start width of 0 and a line on an empty channel are both refused with -3.
    EXPECT_EQ(RQ_gauss2(v.data(), 600, 0, 300.0f, 320.0f, 100.0f, 0.0f, 100.0f, 0.0f, &p1, &p2, nullptr), -3);
    EXPECT_EQ(RQ_gauss2(v.data(), 600, 0, 50.0f, 60.0f, 100.0f, 10.0f, 100.0f, 0.0f, &p1, &p2, nullptr), -3);
    // With FWHM 3 the window is 297 to 303, too few points for the fit.
    EXPECT_EQ(RQ_gauss2(v.data(), 600, 0, 300.0f, 300.0f, 100.0f, 3.0f, 100.0f, 0.0f, &p1, &p2, nullptr), -1)
        << "7 points";
    EXPECT_EQ(RQ_gauss2(v.data(), 600, 0, 300.0f, -4.0f, 100.0f, 10.0f, 100.0f, 0.0f, &p1, &p2, nullptr), -1)
        << "second line outside the spectrum";
    // Two identical components make the system singular.
    std::vector<float> g(600);
    for (int x = 0; x < 600; ++x)
        g[x] = 100.0f + 1000.0f * std::exp(-2.77259f * std::pow((x - 300.0f) / 20.0f, 2.0f));
    // Equal start positions give both lines the same derivatives, so the equations have two equal
    // columns; -2 is also what RQ_matinv returns for a zero pivot.
    EXPECT_EQ(RQ_gauss2(g.data(), 600, 0, 300.0f, 300.0f, 1000.0f, 20.0f, 100.0f, 0.0f, &p1, &p2, nullptr), -2);
}

TEST(Gauss2, GivesUpAfterItsFourthDivergence)
{
    // Half steps from a start far off on a bright doublet: q falls by more
    // than 10 on every step, which counts as diverging.
    std::vector<float> v(600);
    for (int x = 0; x < 600; ++x)
        v[x] = 1000.0f + 1e6f * std::exp(-2.77259f * std::pow((x - 300.0f) / 20.0f, 2.0f)) +
               6e5f * std::exp(-2.77259f * std::pow((x - 335.0f) / 20.0f, 2.0f));
    peak_info p1, p2;
    vvtest::LogCapture log;
    // The result -1 is shared with the refused windows above, so the two log checks tell which way
    // the fit ended.
    EXPECT_EQ(RQ_gauss2(v.data(), 600, 0, 302.0f, 333.0f, 4e5f, 22.0f, 1000.0f, 0.0f, &p1, &p2, nullptr), -1);
    EXPECT_EQ(log.count("ANAL_PP2", "Did not converg"), 0) << "no trace for a divergence";
    EXPECT_EQ(log.count("ANAL_PP", "Sum1:"), 0) << "given up before the component tests";
}

TEST(CalcEnergies, QuadraticCalibration)
{
    peak_info p[2] = {};
    p[0].position = 100.0f;
    p[1].position = 200.0f;
    // For channel 100: 10 + 2 * 100 + 0.001 * 100 * 100 = 220 keV.
    calc_energies(p, 2, energy_calib{10.0f, 2.0f, 0.001f});
    EXPECT_FLOAT_EQ(p[0].energy, 220.0f);
    EXPECT_FLOAT_EQ(p[1].energy, 450.0f);
}

} // namespace
