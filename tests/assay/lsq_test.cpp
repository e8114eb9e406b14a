// The procedural least-squares assay: solver, re-binning, ROI union,
// reductions, checks, and the whole evaluation with its failure paths.

#include "analysis/lsq.h"
#include "assay_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace assaytest;

namespace {

// Builds a record from inclusive low/high pairs in the order given. The count is both write index
// and result, so it must start at zero, and the list may hold at most LSQ_MAX_ROIS pairs because
// nothing here checks the bound.
lsq_rois rois(std::initializer_list<std::pair<int, int>> list)
{
    lsq_rois r{};
    for (auto& p : list)
        r.roi[r.count++] = {p.first, p.second};
    return r;
}

// Only the first count entries are taken, in stored order, so comparing the result with an
// expected list checks the order of the intervals as well as their values.
std::vector<std::pair<int, int>> pairs(const lsq_rois& r)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < r.count; ++i)
        out.push_back({r.roi[i].low, r.roi[i].high});
    return out;
}

// A last line without a newline still counts, and a file that can't be opened gives 0, so a
// missing diagnostic file shows up as a wrong count.
int countLines(const std::string& path)
{
    std::ifstream f(path);
    std::string line;
    int n = 0;
    while (std::getline(f, line))
        ++n;
    return n;
}

// A file that can't be opened reads as an empty string, so the searches for log text fail instead
// of passing by accident.
std::string readAll(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

// Intervals include both ends, so {10, 20} and {20, 30} share channel 20 and become one, while
// {10, 20} and {21, 30} share none. In the third row {5, 8} and {20, 25} are linked only through
// {7, 21}. The last row shows that the result is ordered by lower bound and that a single channel
// is a valid interval.
TEST(LsqRoi, UnionTable)
{
    struct Case {
        lsq_rois in;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {rois({{10, 20}, {21, 30}}), {{10, 20}, {21, 30}}},           // touching stays apart
        {rois({{10, 20}, {20, 30}}), {{10, 30}}},                     // one shared channel joins
        {rois({{5, 8}, {20, 25}, {7, 21}}), {{5, 25}}},               // needs a second round
        {rois({{450, 526}, {40, 533}, {170, 916}}), {{40, 916}}},     // the default method
        {rois({{100, 200}, {10, 20}, {300, 300}}), {{10, 20}, {100, 200}, {300, 300}}},
    };
    for (const Case& c : cases) {
        lsq_rois out = rois({{1, 2}});  // roi_join_sort empties it first
        ASSERT_EQ(roi_join_sort(&c.in, &out), 0);
        EXPECT_EQ(pairs(out), c.expected);
    }
    // roi_join_all appends, unsorted, and refuses to overflow the record.
    lsq_rois out = rois({{1, 2}});
    // Given in descending order, so that a sort, or a loss of the {1, 2} already in the output,
    // would show in the comparison.
    lsq_rois in = rois({{100, 200}, {10, 20}});
    ASSERT_EQ(roi_join_all(&in, &out), 0);
    EXPECT_EQ(pairs(out), (std::vector<std::pair<int, int>>{{1, 2}, {100, 200}, {10, 20}}));
    // Fills the record to its last slot with intervals that don't overlap. The refused append must
    // leave the count where it was, since later loops over the record trust it.
    lsq_rois full{};
    for (int i = 0; i < LSQ_MAX_ROIS; ++i)
        full.roi[full.count++] = {i * 10, i * 10 + 1};
    EXPECT_EQ(roi_join_all(&in, &full), -1);
    EXPECT_EQ(full.count, LSQ_MAX_ROIS);
}

// The bounds handed to the reduction functions run one ahead of spectrum indices: 36 stands for
// index 35. The compressing scheme keeps 36 channels single, then merges 116 pairs, 71 groups of
// four and 59 groups of eight: 36 + 232 + 284 + 472 = 1024 channels in 282 bins. So 269, index
// 268, opens the first group of four at 36 + 116 = 152. A bound of 0 gives the last bin, 281.
TEST(LsqReduction, BoundsAndSpectra)
{
    const std::pair<int, int> loi[] = {{36, 35},   {37, 36},   {38, 36},   {268, 151}, {269, 152},
                                       {552, 222}, {553, 223}, {1016, 280}, {1017, 281}, {0, 281}, {1, 0}};
    for (auto [in, out] : loi)
        EXPECT_EQ(reduce_ch_loi(in), out) << in;
    // Pairing halves a bound and rounds up: 451 gives 226, while 450 gives 225.
    EXPECT_EQ(reduce_ch_iva(451), 226);
    EXPECT_EQ(reduce_ch_iva(450), 225);
    EXPECT_EQ(reduce_ch_iva(1024), 512);

    // With a ramp, the sum in bin i names the channels it came from: 2i + (2i + 1) = 4i + 1, which
    // is 1 for bin 0 and 2045 for bin 511. The freed upper half must be zeroed.
    std::vector<int32_t> s(LSQ_MAX_CHANNELS);
    for (int i = 0; i < LSQ_MAX_CHANNELS; ++i)
        s[i] = i;
    reduce_spc_iva(s.data());
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[511], 1022 + 1023);
    EXPECT_EQ(s[512], 0);
    EXPECT_EQ(s[1023], 0);

    // With one count in each channel, a bin's content is the number of channels merged into it,
    // and the total of 1024 shows that none is lost or counted twice.
    std::fill(s.begin(), s.end(), 1);
    reduce_spc_loi(s.data());
    EXPECT_EQ(s[35], 1);
    EXPECT_EQ(s[36], 2);
    EXPECT_EQ(s[151], 2);
    EXPECT_EQ(s[152], 4);
    EXPECT_EQ(s[222], 4);
    EXPECT_EQ(s[223], 8);
    EXPECT_EQ(s[281], 8);
    EXPECT_EQ(s[282], 0);
    long long total = 0;
    for (int v : s)
        total += v;
    EXPECT_EQ(total, 1024);
}

TEST(LsqGain, RebinningEdges)
{
    const int n = 16;
    std::vector<int32_t> in(n);
    for (int i = 0; i < n; ++i)
        in[i] = 10 * i;
    // Together with the 0 in channel 0 this covers the floor: a source value of zero or below
    // comes out as 1.
    in[5] = -7;
    // The fill value can't come from the re-binning, so an element that still holds it was not
    // written.
    std::vector<float> out(n, -42.0f);
    gain(1.0, in.data(), out.data(), n);
    EXPECT_EQ(out[0], 1.0f);
    for (int j = 1; j <= n - 2; ++j)
        EXPECT_EQ(out[j], j == 5 ? 1.0f : static_cast<float>(in[j])) << j;
    EXPECT_EQ(out[n - 1], -42.0f);  // never written

    // x = 0.5: source position 2j + 1, value doubled; then the 100000 tail.
    std::fill(out.begin(), out.end(), -42.0f);
    // Puts the ramp back, because output channel 2 now reads source channel 5: 2 * 50 = 100. The
    // last channel with a source is j = 6, which gives 2 * in[13] = 260; from j = 7 the upper
    // neighbour would be index 16, past the end.
    in[5] = 50;
    gain(0.5, in.data(), out.data(), n);
    for (int j = 0; 2 * j + 2 < n; ++j)
        EXPECT_FLOAT_EQ(out[j], 2.0f * in[2 * j + 1]) << j;
    for (int j = 7; j <= n - 2; ++j)
        EXPECT_EQ(out[j], 100000.0f) << j;
    EXPECT_EQ(out[n - 1], -42.0f);

    // A smooth spectrum keeps its total count under a small gain change.
    std::vector<int32_t> smooth(512);
    // A peak at channel 200 with a width of 20, cut to whole counts, so it is zero beyond about 74
    // channels from the centre and nothing is pushed out of the range by the gain.
    for (int i = 0; i < 512; ++i)
        smooth[i] = static_cast<int32_t>(1000.0 * std::exp(-0.5 * std::pow((i - 200) / 20.0, 2)));
    std::vector<float> r(512, 0.0f);
    gain(1.02, smooth.data(), r.data(), 512);
    double a = 0, b = 0;
    for (int i = 0; i < 512; ++i) {
        a += smooth[i];
        // Empty channels come out as 1, not 0. Some 360 of them would add about 0.7 % to a total
        // near 50000, well over the tolerance of 0.1 %, so they are counted as nothing.
        b += r[i] == 1.0f ? 0.0 : r[i];
    }
    EXPECT_NEAR(b / a, 1.0, 1e-3);
}

TEST(LsqSolver, FitsAndFails)
{
    lsq_matrix sol{}, norm{}, work{};
    // Sized for two parameters, the work matrix with one row more than that. The one-parameter fit
    // below reuses the same matrices.
    alloc_matrix(&sol, 2, 1);
    alloc_matrix(&norm, 2, 2);
    alloc_matrix(&work, 3, 2);
    double chi2 = -1;

    // A straight line through exact points: solution exact, chi-square 0.
    const double xs[5] = {0, 1, 2, 3, 4};
    double y[5], w[5], X[10];
    // The design matrix is stored column by column: the first five values are the constant term,
    // the next five the slope term, and the 5 passed after X is the column length. The weights
    // differ on purpose, since they can't shift a fit through exact points.
    for (int i = 0; i < 5; ++i) {
        y[i] = 2.0 + 3.0 * xs[i];
        w[i] = 1.0 + i;
        X[i] = 1.0;
        X[5 + i] = xs[i];
    }
    ASSERT_EQ(lst_sqr(2, 5, y, w, X, 5, &sol, &norm, &work, &chi2), 0);
    EXPECT_NEAR(sol.data[0], 2.0, 1e-12);
    EXPECT_NEAR(sol.data[1], 3.0, 1e-12);
    EXPECT_NEAR(chi2, 0.0, 1e-20);

    // The mean of 1, 2, 3: reduced chi-square 1, standard error sqrt(1/3).
    const double y3[3] = {1, 2, 3}, w3[3] = {1, 1, 1}, x3[3] = {1, 1, 1};
    // The residuals are -1, 0 and 1, so chi-square is 2 over 3 - 1 degrees of freedom. On return
    // the diagonal of norm holds standard errors, not variances.
    ASSERT_EQ(lst_sqr(1, 3, y3, w3, x3, 3, &sol, &norm, &work, &chi2), 0);
    EXPECT_DOUBLE_EQ(sol.data[0], 2.0);
    EXPECT_DOUBLE_EQ(chi2, 1.0);
    EXPECT_NEAR(norm.data[0], std::sqrt(1.0 / 3.0), 1e-12);

    // Dependent columns, no observations, fewer observations than parameters,
    // and non-finite input all fail.
    double dep[10];
    // Both columns are the same, so the normal equations have no unique solution.
    for (int i = 0; i < 5; ++i)
        dep[i] = dep[5 + i] = xs[i];
    EXPECT_EQ(lst_sqr(2, 5, y, w, dep, 5, &sol, &norm, &work, &chi2), -1);
    EXPECT_EQ(lst_sqr(2, 0, y, w, X, 5, &sol, &norm, &work, &chi2), -1);
    EXPECT_EQ(lst_sqr(2, 1, y, w, X, 5, &sol, &norm, &work, &chi2), -1);
    double bad[5] = {1, NAN, 3, 4, 5};
    EXPECT_EQ(lst_sqr(2, 5, bad, w, X, 5, &sol, &norm, &work, &chi2), -1);

    free_matrix(&sol);
    free_matrix(&norm);
    free_matrix(&work);
    EXPECT_EQ(sol.data, nullptr);
    EXPECT_EQ(sol.rows, 0);
}

// The reference is scaled by the ratio of live times before comparing: 100 counts in 100 s stand
// for 200 in 200 s, which equals the sample, so there is no excess. Adding 5000 counts to each of
// 30 channels then makes one.
TEST(LsqChecks, ExcessOverReference)
{
    auto ref = std::make_unique<lsq_spectrum>();
    auto smp = std::make_unique<lsq_sample>();
    std::memset(ref.get(), 0, sizeof(lsq_spectrum));
    std::memset(smp.get(), 0, sizeof(lsq_sample));
    ref->live_time = 100;
    smp->live_time = 200;  // twice as long: the reference counts double
    for (int i = 0; i < LSQ_MAX_CHANNELS; ++i) {
        ref->counts[i] = 100;
        smp->counts[i] = 200;
    }
    EXPECT_EQ(check_act_over_bg(smp.get(), ref.get(), 1024), 0);
    for (int i = 300; i < 330; ++i)
        smp->counts[i] += 5000;
    EXPECT_EQ(check_act_over_bg(smp.get(), ref.get(), 1024), 1);
    // An empty reference never reports an excess.
    std::memset(ref->counts, 0, sizeof(ref->counts));
    EXPECT_EQ(check_act_over_bg(smp.get(), ref.get(), 1024), 0);
}

// A component is tested as activity plus its standard deviation, so 9 + 2 = 11 exceeds 10 although
// 9 alone doesn't. A limit of 0 switches the test off, even for an activity of 100.
TEST(LsqChecks, PartialAndSummaryLimits)
{
    auto cal = std::make_unique<lsq_calib>();
    auto s = std::make_unique<lsq_sample>();
    std::memset(cal.get(), 0, sizeof(lsq_calib));
    std::memset(s.get(), 0, sizeof(lsq_sample));
    cal->count = 3;
    cal->alarm_limit[0] = 10;  // 9 + 2 > 10: above
    cal->alarm_limit[1] = 10;  // 5 + 1: below
    cal->alarm_limit[2] = 0;   // no alarm
    cal->comp[0].summary = 1;
    cal->comp[1].summary = 1;
    cal->comp[2].summary = 1;
    s->activity[0] = 9;
    s->act_sd[0] = 2;
    s->activity[1] = 5;
    s->act_sd[1] = 1;
    s->activity[2] = 100;
    int32_t mask = 0;
    check_partial_limit(s.get(), cal.get(), &mask);
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(s->above_limit[0], 1);
    EXPECT_EQ(s->above_limit[1], 0);
    EXPECT_EQ(s->above_limit[2], 0);
    float sum = 0, norm = 0;
    // The sum is 11 + 6 = 17 and the normalised sum 11/10 + 6/10 = 1.7. The third component is
    // flagged for the summary but adds nothing, as it has no alarm limit. The new bits are added
    // to the mask, keeping the 1 from the partial check; with both switches off none is set.
    check_summary_limit(s.get(), cal.get(), 1, 1, 15.0f, &mask, &sum, &norm);
    EXPECT_FLOAT_EQ(sum, 17.0f);
    EXPECT_FLOAT_EQ(norm, 1.7f);
    EXPECT_EQ(mask, 1 | 2 | 4);
    mask = 0;
    check_summary_limit(s.get(), cal.get(), 0, 0, 15.0f, &mask, &sum, &norm);
    EXPECT_EQ(mask, 0);
}

// The calibration and background are built anew for each test, so a test may alter them freely.
// The evaluation is given no path for its diagnostics; the tests look for them through cwd.
class LsqEvaluation : public ::testing::Test {
protected:
    InTempDir cwd;
    std::unique_ptr<lsq_calib> cal = modelCalib();
    std::unique_ptr<lsq_spectrum> bg = modelBackground();

    // A sample with the counts the model predicts for standard k. Rounding to whole counts is why
    // the fitted contents match only within a tolerance.
    std::unique_ptr<lsq_sample> standardSample(int k)
    {
        return makeSample(calibmodel::rounded(calibmodel::expectedCounts(kStandards[k], kStdSeconds)), kStdSeconds);
    }
};

TEST_F(LsqEvaluation, StandardReturnsItsContentsAndWritesDiagnostics)
{
    auto s = standardSample(2);
    ASSERT_EQ(lsq_calc_activity(s.get(), cal.get(), bg.get(), nullptr, 1024, 0, 0, 0, 2), 0);
    EXPECT_NEAR(s->activity[0], 0.0, 1e-3);
    EXPECT_NEAR(s->activity[1], 4.0, 1e-3);
    EXPECT_NEAR(s->activity[2], 230.0, 1e-2);
    EXPECT_FLOAT_EQ(s->gain_factor, 1.0f);
    EXPECT_EQ(s->below_limit[2], 0);
    EXPECT_EQ(s->alarm_mask, 0);
    // The log must be closed and its pointer reset by the time the call returns, which also lets
    // the text be read back in full below.
    EXPECT_EQ(lsq_log, nullptr);
    EXPECT_EQ(countLines(cwd.file("smp")), 1024);
    EXPECT_EQ(countLines(cwd.file("eta")), 1024);
    const std::string log = readAll(cwd.file("lsq.log"));
    EXPECT_NE(log.find("nch         = 1024"), std::string::npos);
    EXPECT_NE(log.find("Partial limit check:"), std::string::npos);
    EXPECT_NE(log.find("Above limit:0"), std::string::npos);

    // Without reduction and with the compressing one the standard is found too.
    for (int reduction : {0, 1}) {
        auto t = standardSample(0);
        ASSERT_EQ(lsq_calc_activity(t.get(), cal.get(), bg.get(), nullptr, 1024, 0, 0, 0, reduction), 0);
        EXPECT_NEAR(t->activity[0], 26.0, 0.01) << reduction;
        EXPECT_NEAR(t->activity[2], 6.0, 0.01) << reduction;
    }
}

// The 1 after the channel count turns the second pass on. The first component fits to about 0,
// below its limit of 0.5, so it is left out and reported as exactly 0 with no deviation, while the
// other two keep their contents.
TEST_F(LsqEvaluation, SecondPassDropsComponentsBelowTheirLimit)
{
    auto s = standardSample(1);  // no potassium
    cal->det_limit[0] = 0.5f;
    ASSERT_EQ(lsq_calc_activity(s.get(), cal.get(), bg.get(), nullptr, 1024, 1, 0, 0, 2), 0);
    EXPECT_EQ(s->activity[0], 0.0f);
    EXPECT_EQ(s->act_sd[0], 0.0f);
    EXPECT_EQ(s->below_limit[0], 1);
    EXPECT_NEAR(s->activity[1], 148.0, 0.05);
    EXPECT_NEAR(s->activity[2], 22.0, 0.05);
    EXPECT_EQ(s->below_limit[1], 0);
}

TEST_F(LsqEvaluation, SmallerChannelCountStillWritesFullDiagnostics)
{
    auto s = standardSample(0);
    // Keeps the interval inside the 600 channels evaluated; one that reaches past the spectrum
    // makes the evaluation fail.
    for (int k = 0; k < 3; ++k)
        cal->comp[k].rois.roi[0] = {40, 500};
    ASSERT_EQ(lsq_calc_activity(s.get(), cal.get(), bg.get(), nullptr, 600, 0, 0, 0, 2), 0);
    EXPECT_NEAR(s->activity[0], 26.0, 0.05);
    EXPECT_EQ(countLines(cwd.file("smp")), 1024);
    EXPECT_EQ(countLines(cwd.file("eta")), 1024);
}

// A background without live time doesn't fail the evaluation. Its times become 1 and its counts
// are cleared, stray ones included, and this happens in the record passed in, so a caller sees the
// change afterwards.
TEST_F(LsqEvaluation, EmptyBackgroundIsNormalisedInTheCallersRecord)
{
    auto s = standardSample(0);
    std::memset(bg.get(), 0, sizeof(lsq_spectrum));
    bg->counts[7] = 55;
    EXPECT_EQ(lsq_calc_activity(s.get(), cal.get(), bg.get(), nullptr, 1024, 0, 0, 0, 2), 0);
    EXPECT_EQ(bg->live_time, 1u);
    EXPECT_EQ(bg->clock_time, 1u);
    EXPECT_EQ(bg->counts[7], 0);
}

// Every failure returns -1, leaves the earlier activities and marks the
// components below their limits; none of them may crash.
TEST_F(LsqEvaluation, FailurePaths)
{
    // Each case damages one input of an otherwise valid evaluation. The flag extra tells whether
    // the additional intervals are passed or a null pointer.
    struct Case {
        const char* name;
        void (*spoil)(lsq_sample&, lsq_calib&, lsq_rois&);
        bool extra;
    } cases[] = {
        {"no ROI", [](lsq_sample&, lsq_calib& c, lsq_rois&) { for (int k = 0; k < 3; ++k) c.comp[k].rois.count = 0; },
         false},
        {"singular: standard without live time",
         [](lsq_sample&, lsq_calib& c, lsq_rois&) { c.comp[1].calib.live_time = 0; }, false},
        {"singular: two equal standards",
         [](lsq_sample&, lsq_calib& c, lsq_rois&) {
             // Same contents and same spectrum make two standards linearly dependent, so the
             // component spectra can't be separated.
             for (int j = 0; j < 3; ++j)
                 c.comp[1].contents[j] = c.comp[0].contents[j];
             c.comp[1].calib = c.comp[0].calib;
         },
         false},
        {"more ROI intervals than the record holds",
         [](lsq_sample&, lsq_calib&, lsq_rois& r) {
             // Every second channel from 1000 shares nothing with its neighbours, so the union
             // can't shrink the list, and all of them lie within the 1024 channels. The overflow
             // is therefore what fails.
             r.count = LSQ_MAX_ROIS;
             for (int i = 0; i < LSQ_MAX_ROIS; ++i)
                 r.roi[i] = {1000 + 2 * i, 1000 + 2 * i};  // ten more apart from the components' one
         },
         true},
        {"ROI count out of range", [](lsq_sample&, lsq_calib& c, lsq_rois&) { c.comp[0].rois.count = 11; }, false},
        {"ROI beyond the spectrum", [](lsq_sample&, lsq_calib& c, lsq_rois&) { c.comp[0].rois.roi[0].high = 1030; },
         false},
        {"sample live time 0", [](lsq_sample& s, lsq_calib&, lsq_rois&) { s.live_time = 0; }, false},
        {"infinite contents",
         [](lsq_sample&, lsq_calib& c, lsq_rois&) { c.comp[0].contents[0] = INFINITY; }, false},
        {"component count out of range", [](lsq_sample&, lsq_calib& c, lsq_rois&) { c.count = 7; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built again for each case, since the damage is done in place.
        auto calib = modelCalib();
        auto s = standardSample(0);
        // Values no evaluation here would produce, so that results left alone can be told from
        // results cleared: activities must survive a failure, alarm flags must not.
        for (int i = 0; i < 6; ++i) {
            s->activity[i] = 77.0f;
            s->act_sd[i] = 7.0f;
            s->above_limit[i] = 1;
        }
        s->alarm_mask = 5;
        lsq_rois extra{};
        c.spoil(*s, *calib, extra);
        EXPECT_EQ(lsq_calc_activity(s.get(), calib.get(), bg.get(), c.extra ? &extra : nullptr, 1024, 0, 0, 0, 2), -1);
        EXPECT_EQ(lsq_log, nullptr);
        EXPECT_EQ(s->activity[0], 77.0f);
        EXPECT_EQ(s->alarm_mask, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s->below_limit[i], 1);
            EXPECT_EQ(s->above_limit[i], 0);
        }
    }
    // An invalid channel count is refused before anything is touched.
    auto s = standardSample(0);
    EXPECT_EQ(lsq_calc_activity(s.get(), cal.get(), bg.get(), nullptr, 2048, 0, 0, 0, 2), -1);
    EXPECT_EQ(lsq_calc_activity(s.get(), cal.get(), bg.get(), nullptr, 0, 0, 0, 0, 2), -1);
}
