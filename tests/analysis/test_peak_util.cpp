// Channel/energy conversion and the searches over a peak list.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/peak_util.h"
#include "peak_fixtures.h"

namespace {

using fixtures::peak;

// The coefficients are passed from the highest power down: quadratic, linear, constant. The first
// check is thus (672 - 10) / 3 = 220.667.
TEST(EnergyConversion, LinearAndQuadratic)
{
    EXPECT_NEAR(ene2ch(672.0f, 0.0f, 3.0f, 10.0f), 220.667f, 1e-3);
    EXPECT_FLOAT_EQ(ene2ch(662.0f, 0.0f, 3.0f, 0.0f), 662.0f / 3.0f);
    // Quadratic: the root that gives the energy back.
    const float ch = ene2ch(1000.0f, 0.0005f, 2.5f, 5.0f);
    // The channel is about 370.5, from (-2.5 + sqrt(8.24)) / 0.001.
    EXPECT_NEAR(ch2ene(ch, 0.0005, 2.5, 5.0), 1000.0f, 1e-2);
    EXPECT_GT(ch, 0.0f);
    // Larger root negative: the other one.
    EXPECT_NEAR(ene2ch(50.0f, 0.001f, 3.0f, 100.0f), (-3.0 - std::sqrt(8.8)) / 0.002, 1e-2);
    // The discriminant is 1 - 4 * 100 = -399, so callers must be ready for a NaN.
    EXPECT_TRUE(std::isnan(ene2ch(0.0f, 1.0f, 1.0f, 100.0f))) << "no real channel";
    EXPECT_FLOAT_EQ(ch2ene(100.0, 0.001, 2.0, 10.0), 220.0f);
}

TEST(PeakSearches, PeaksEqual)
{
    float d = 0.0f;
    EXPECT_EQ(peaks_equal(101.0f, 100.0f, 0.98f, 1.02f, &d), 1);
    EXPECT_FLOAT_EQ(d, 1.0f);
    EXPECT_EQ(peaks_equal(102.0f, 100.0f, 0.98f, 1.02f, &d), 1) << "limits inclusive";
    EXPECT_EQ(peaks_equal(103.0f, 100.0f, 0.98f, 1.02f, &d), 0);
    // A miss writes infinity, which is greater than the distance of any hit.
    EXPECT_EQ(d, std::numeric_limits<float>::infinity());
}

TEST(PeakSearches, ByChannelAndArea)
{
    // The fixture takes position, area and multiplet. The last input of each search, when 1,
    // leaves out peaks with a nonzero multiplet.
    const peak_info list[] = {peak(100, 500), peak(200, 900, 1), peak(210, 900), peak(300, 900)};
    // No check below expects 7, so an output left unwritten shows up.
    int32_t idx = 7, cnt = 7, found = 7;

    EXPECT_EQ(find_closest_peak_in_range(&idx, &found, list, 4, 198.0f, 0), 1);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(find_closest_peak_in_range(&idx, &found, list, 4, 198.0f, 1), 1);
    EXPECT_EQ(idx, 2) << "the doublet is skipped, the index stays a list index";
    EXPECT_EQ(find_closest_peak_in_range(&idx, &found, list, 0, 198.0f, 0), 0);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(found, 0);

    // The return value says only whether a peak was found; cnt holds how many lie in the range.
    // Both limits are inclusive, as the peaks at 200 and 300 count.
    EXPECT_EQ(find_max_peak_in_range(&idx, &cnt, list, 4, 200.0f, 300.0f, 0), 1);
    EXPECT_EQ(idx, 1) << "equal areas: the first";
    EXPECT_EQ(cnt, 3);
    EXPECT_EQ(find_max_peak_in_range(&idx, &cnt, list, 4, 200.0f, 300.0f, 1), 1);
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(cnt, 2);
    EXPECT_EQ(find_max_peak_in_range(&idx, &cnt, list, 4, 400.0f, 500.0f, 0), 0);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(cnt, 0);

    // Here the return value is the count itself, and the count pointer may be null.
    EXPECT_EQ(find_peaks_in_range(&cnt, list, 4, 100.0f, 210.0f, 0), 3);
    EXPECT_EQ(cnt, 3);
    EXPECT_EQ(find_peaks_in_range(nullptr, list, 4, 100.0f, 210.0f, 1), 2);
}

TEST(PeakSearches, Ratios)
{
    const peak_info list[] = {peak(400), peak(200), peak(195), peak(100, 1000, 2)};
    float ratio = -1.0f;
    int32_t idx = 7;
    // 400/200 = 2.0 and 400/195 = 2.05 both lie within 1.9..2.1, and the nearer one wins. The
    // limits are absolute ratios here, while the ratio2 and ratio3 searches take them as factors
    // on the wanted ratio.
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 400.0f, list, 4, 2.0f, 1.9f, 2.1f, 0), 1);
    EXPECT_EQ(idx, 1);
    EXPECT_FLOAT_EQ(ratio, 2.0f);
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 400.0f, list, 4, 4.0f, 3.9f, 4.1f, 1), 0)
        << "the only match is a doublet";
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(ratio, 0.0f);

    int32_t i1 = 7, i2 = 7, i3 = 7;
    // 200/195 and 195/200 are both within 0.95..1.05 of 1.0.
    EXPECT_EQ(find_peaks_with_ratio2(list, 4, 1.0f, 150.0f, 250.0f, 0.95f, 1.05f, 0, &i1, &i2), 2);
    EXPECT_EQ(i1, 2) << "195/200 lies closer to 1 than 200/195";
    EXPECT_EQ(i2, 1);
    // 400/195 is 1.026 times the wanted 2.0 and so falls outside 0.99..1.01.
    EXPECT_EQ(find_peaks_with_ratio2(list, 4, 2.0f, 150.0f, 450.0f, 0.99f, 1.01f, 0, &i1, &i2), 1);
    EXPECT_EQ(i1, 0);
    EXPECT_EQ(i2, 1);
    // A failed search sets the indices to 0, which is also a valid index, so only the return value
    // tells the two apart.
    EXPECT_EQ(find_peaks_with_ratio2(list, 4, 3.0f, 0.0f, 500.0f, 0.99f, 1.01f, 0, &i1, &i2), 0);
    EXPECT_EQ(i1, 0);
    EXPECT_EQ(i2, 0);

    // Both ratios are taken from the first peak: 400/200 = 2 and 400/100 = 4.
    EXPECT_EQ(find_peaks_with_ratio3(list, 4, 2.0f, 4.0f, 0.0f, 500.0f, 0.98f, 1.02f, 0, &i1, &i2, &i3), 1);
    EXPECT_EQ(i1, 0);
    EXPECT_EQ(i2, 1);
    EXPECT_EQ(i3, 3);
    EXPECT_EQ(find_peaks_with_ratio3(list, 4, 2.0f, 4.0f, 0.0f, 500.0f, 0.98f, 1.02f, 1, &i1, &i2, &i3), 0);
    EXPECT_EQ(i1 + i2 + i3, 0);
}

// find_singlet_index counts singlets from 0 and returns a list index. For a number too high it
// returns the singlet count, here 2, which is also the index of a real peak; check the number
// against get_num_singlets first.
TEST(PeakSearches, Singlets)
{
    const peak_info list[] = {peak(100), peak(200, 1, 1), peak(300)};
    EXPECT_EQ(get_num_singlets(list, 3), 2);
    EXPECT_EQ(get_num_singlets(list, 0), 0);
    EXPECT_EQ(find_singlet_index(list, 3, 0), 0);
    EXPECT_EQ(find_singlet_index(list, 3, 1), 2);
    EXPECT_EQ(find_singlet_index(list, 3, 5), 2) << "fewer singlets: their number";
}

TEST(MatchPeakPattern, MapsLinesOntoTheStrongestPeaks)
{
    const energy_calib cal = {0.0f, 3.0f, 0.0f};
    const float lines[3] = {1460.0f, 609.0f, 2615.0f};
    // Rows: K-40 alone needs line 0; uranium needs lines 0 and 1; thorium line 2.
    const int32_t table[3 * 3] = {1, 0, 0, 1, 1, 0, 0, 0, 1};
    const peak_info peaks[] = {fixtures::line(609.0f, 800), fixtures::line(1460.0f, 900), fixtures::line(100.0f, 5)};
    int32_t out_lines[3], out_peaks[8], row = 7;
    // Rows 0 and 1 are both satisfied, so the row order decides. The peak indices refer to the
    // list sorted by descending energy: 1460 keV gets 0 although it is second in the input.
    const int s = match_peak_pattern(lines, table, 3, 3, peaks, 3, 2, 0.98f, 1.02f, out_lines, out_peaks, cal, &row);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(row, 0) << "the first row whose lines are all selected";
    EXPECT_EQ(out_lines[0], 0);
    EXPECT_EQ(out_lines[1], 1);
    EXPECT_EQ(out_peaks[0], 0) << "1460 keV is the first in descending energy";
    EXPECT_EQ(out_peaks[1], 1);

    EXPECT_EQ(match_peak_pattern(lines, table, 1, 3, peaks, 3, 1, 0.98f, 1.02f, out_lines, out_peaks, cal, &row), 0)
        << "one line";
    EXPECT_EQ(row, -1);
    EXPECT_EQ(match_peak_pattern(lines, table, 3, 3, peaks, 3, 3, 0.98f, 1.02f, out_lines, out_peaks, cal, &row), 0)
        << "no three lines match";
    EXPECT_EQ(row, -1);
    // 17 lines are refused with -1, as opposed to 0 for no match. The arrays hold only three
    // lines, so the refusal must come before they are read.
    EXPECT_EQ(match_peak_pattern(lines, table, 17, 3, peaks, 3, 1, 0.98f, 1.02f, out_lines, out_peaks, cal, &row), -1);
}

} // namespace
