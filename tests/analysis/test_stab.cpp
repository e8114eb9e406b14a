// Reference-line finders of detector stabilisation.

#include <gtest/gtest.h>

#include <vector>

#include "analysis/stab.h"
#include "peak_fixtures.h"

namespace {

using fixtures::line;
using fixtures::peak;

// 3 keV per channel without offset, so an expected channel is the line energy over three: 662
// gives 220.667, 1460 gives 486.667 and 2615 gives 871.667.
const energy_calib kCalib = {0.0f, 3.0f, 0.0f};

// Starts at -1 so that an output cleared to 0 can be told from one never written.
struct Out {
    float expected = -1, found = -1, expected2 = -1, found2 = -1, rel = -1;
    int32_t code = -1;
};

// The 1000 and 200 are the areas that the 662 keV line and, in variant 1, the X-ray line must
// exceed.
int cesium(const std::vector<peak_info>& p, Out& o, int variant = 0)
{
    return find_cesium(p.data(), static_cast<int>(p.size()), kCalib, &o.expected, &o.found, &o.expected2, &o.found2,
                       &o.rel, &o.code, 1000.0f, 200.0f, variant);
}

int uranium(const std::vector<peak_info>& p, Out& o)
{
    return find_uranium(p.data(), static_cast<int>(p.size()), kCalib, &o.expected, &o.found, &o.expected2, &o.found2,
                        &o.rel, &o.code);
}

// Takes the list by value because the finder gets a writable pointer; the caller's vector stays as
// it was whatever happens to the copy.
int natural(std::vector<peak_info> p, Out& o, uint32_t& mask, int variant = 0)
{
    return find_natural_stab(p.data(), static_cast<int>(p.size()), kCalib, 8.0f, &o.expected, &o.found, &mask,
                             variant);
}

TEST(FindCesium, StrongestSingletIsTakenAsThe662Line)
{
    Out o;
    // The singlet at 1000 keV has the largest area and is taken for caesium although it lies at
    // channel 333.3 and not 220.7. The gap between found and expected is what the finder reports,
    // not a reason to reject the peak.
    const std::vector<peak_info> p = {line(1000, 5000), line(500, 3000, PEAK_WIDE_DOUBLET), line(2000, 4000)};
    ASSERT_EQ(cesium(p, o), 0);
    EXPECT_NEAR(o.expected, 220.667f, 1e-3);
    EXPECT_NEAR(o.found, 333.333f, 1e-3);
    EXPECT_FLOAT_EQ(o.rel, p[0].rel_fwhm);
    EXPECT_EQ(o.code, 136);
    EXPECT_EQ(o.expected2, 0.0f) << "outputs cleared";
}

TEST(FindCesium, NotFound)
{
    Out o;
    // The area of 5000 is ample, so the energy alone rules this peak out.
    EXPECT_EQ(cesium({line(350, 5000)}, o), -3) << "below 360 keV";
    EXPECT_EQ(o.expected, 0.0f);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(cesium({line(662, 1000)}, o), -3) << "area must exceed 1000";
    EXPECT_EQ(cesium({line(662, 1001)}, o), 0);
    EXPECT_EQ(cesium({}, o), -3);
    // A count of -1 must be handled before the null list is touched. The second pair of outputs
    // may be null in variant 0.
    EXPECT_EQ(find_cesium(nullptr, -1, kCalib, &o.expected, &o.found, nullptr, nullptr, &o.rel, &o.code, 1000.0f,
                          200.0f, 0),
              -3)
        << "a refused search";
}

// Variant 1 needs both lines and fills both pairs, the X-ray line going to the second: 32.4 / 3 =
// 10.8. The width and the code stay 0, unlike in variant 0.
TEST(FindCesium, PairVariantUsesTheXrayLine)
{
    Out o;
    const std::vector<peak_info> p = {line(32.4f, 300), line(662, 2000)};
    ASSERT_EQ(cesium(p, o, 1), 0);
    EXPECT_NEAR(o.expected, 220.667f, 1e-3);
    EXPECT_FLOAT_EQ(o.found, p[1].position);
    EXPECT_NEAR(o.expected2, 10.8f, 1e-4);
    EXPECT_FLOAT_EQ(o.found2, p[0].position);
    EXPECT_EQ(o.rel, 0.0f);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(cesium({line(32.4f, 200), line(662, 2000)}, o, 1), -3) << "X-ray area must exceed 200";
}

// All three lines are needed, and the 609 keV line is the reference: 609 / 3 = 203.
TEST(FindUranium, RadiumTriple)
{
    Out o;
    const std::vector<peak_info> p = {line(295, 3000), line(352, 4000), line(609, 5000)};
    ASSERT_EQ(uranium(p, o), 0);
    EXPECT_FLOAT_EQ(o.expected, 203.0f);
    EXPECT_FLOAT_EQ(o.found, p[2].position);
    EXPECT_EQ(o.code, 68);

    EXPECT_EQ(uranium({line(295, 9000), line(352, 4000), line(609, 5000)}, o), -3)
        << "the largest peak is the 295 keV line";
    EXPECT_EQ(o.expected, 0.0f);
    // The 609 keV line is the strongest here, but two lines of the three are not enough.
    EXPECT_EQ(uranium({line(352, 4000), line(609, 5000)}, o), -3);
}

TEST(FindNaturalStab, PotassiumAlone)
{
    Out o;
    uint32_t mask = 0;
    ASSERT_EQ(natural({line(1460, 3000)}, o, mask), 0);
    EXPECT_EQ(mask, 0x110u);
    EXPECT_NEAR(o.expected, 486.667f, 1e-3);
    EXPECT_NEAR(o.found, 486.667f, 1e-3);
}

TEST(FindNaturalStab, ThoriumWithAnUnexplainedSinglet)
{
    Out o;
    uint32_t mask = 7;
    // On -2 the expected channel is still filled in while the mask is cleared, so a caller must go
    // by the return value. The unexplained peak is as large as the others. With an area of 200, as
    // below, the mean of the three is 1400 and a fifth of it 280, so the peak no longer counts.
    EXPECT_EQ(natural({line(583, 2000), line(2615, 2000), line(1000, 2000)}, o, mask), -2);
    EXPECT_NEAR(o.expected, 871.667f, 1e-3) << "reference 2615 keV";
    EXPECT_EQ(mask, 0u);

    ASSERT_EQ(natural({line(583, 2000), line(2615, 2000)}, o, mask), 0);
    EXPECT_EQ(mask, 0x22u);
    // A weak peak (below a fifth of the mean area) is not held against it.
    ASSERT_EQ(natural({line(583, 2000), line(2615, 2000), line(1000, 200)}, o, mask), 0);
}

TEST(FindNaturalStab, ShiftedSpectrumIsExplainedAfterScaling)
{
    // The whole spectrum 5 % high: lines are recognised by ratios, and the
    // scaled positions then match the known lines.
    const float g = 1.05f;
    // A common gain cancels out of every ratio: 1760/609 is 2.89 with or without the factor 1.05.
    std::vector<peak_info> p = {peak(609 / 3.0f * g, 3000), peak(1120 / 3.0f * g, 2000), peak(1760 / 3.0f * g, 2500),
                                peak(1460 / 3.0f * g, 2000)};
    Out o;
    uint32_t mask = 0;
    ASSERT_EQ(natural(p, o, mask), 0);
    // Tests single bits and not the whole mask, so further bits, such as one for the 1460 keV
    // peak, do not fail the test.
    EXPECT_TRUE(mask & NUC_URANIUM);
    EXPECT_TRUE(mask & NUC_REF_URANIUM);
    // The reference is the 1760 keV line even though the 609 keV peak has the larger area.
    EXPECT_NEAR(o.expected, 1760 / 3.0f, 1e-3);
    EXPECT_NEAR(o.found, 1760 / 3.0f * g, 1e-3);
}

TEST(FindNaturalStab, CaesiumNextToPotassium)
{
    Out o;
    uint32_t mask = 0;
    ASSERT_EQ(natural({line(662, 2000), line(1460, 3000)}, o, mask), 0);
    // 0x98 is 0x88, the 136 that find_cesium reports as its code, plus 0x10, a bit also set for
    // potassium alone. The reference is caesium although the potassium peak is larger.
    EXPECT_EQ(mask, 0x98u);
    EXPECT_NEAR(o.expected, 220.667f, 1e-3);
}

TEST(FindNaturalStab, PoloniumVariantReadsThePotassiumReference)
{
    Out o;
    uint32_t mask = 0;
    // K-40 and a line at 1460 / 1.52 keV; the second is tolerated (900..1000 keV).
    ASSERT_EQ(natural({line(1460, 3000), line(1460 / 1.52f, 3000)}, o, mask, 2), 0);
    // The second line lies at 1460 / 1.52 = 960.5 keV. The reference stays at 1460 keV, channel
    // 486.667.
    EXPECT_EQ(mask, 0x500u);
    EXPECT_NEAR(o.expected, 486.667f, 1e-3);
    EXPECT_NEAR(o.found, 486.667f, 1e-3);
}

// Variant 1 is given lines at 364, 605 and 662 keV and takes the last of them as its reference,
// 662 / 3 = 220.667.
TEST(FindNaturalStab, FalloutVariantReadsTheFalloutReference)
{
    Out o;
    uint32_t mask = 0;
    ASSERT_EQ(natural({line(364, 2000), line(605, 2000), line(662, 3000)}, o, mask, 1), 0);
    EXPECT_EQ(mask, 0x280u);
    EXPECT_NEAR(o.expected, 220.667f, 1e-3);
    EXPECT_NEAR(o.found, 220.667f, 1e-3);
}

TEST(FindNaturalStab, NothingToGoOn)
{
    Out o;
    uint32_t mask = 7;
    // An empty list gives -4, whereas a refused search and a list without a known line both give
    // -3.
    EXPECT_EQ(natural({}, o, mask), -4);
    EXPECT_EQ(find_natural_stab(nullptr, -1, kCalib, 8.0f, &o.expected, &o.found, &mask, 0), -3);
    EXPECT_EQ(natural({line(150, 2000)}, o, mask), -3);
    EXPECT_EQ(mask, 0u);
}

TEST(SortPeaks, HighestFirstAndStable)
{
    std::vector<peak_info> one = {peak(5)};
    sort_peaks(one.data(), 1);
    EXPECT_EQ(one[0].position, 5.0f);

    // The areas serve as tags: the two peaks at channel 100 can be told apart only by 1 and 3, so
    // a sort that is not stable would show.
    std::vector<peak_info> p = {peak(100, 1), peak(300, 2), peak(100, 3), peak(200, 4)};
    sort_peaks(p.data(), 4);
    EXPECT_EQ(p[0].area, 2);
    EXPECT_EQ(p[1].area, 4);
    EXPECT_EQ(p[2].area, 1) << "equal positions keep their order";
    EXPECT_EQ(p[3].area, 3);
}

TEST(RemoveNuclidePeaks, ClearsLinesOfTheMaskRowsOnly)
{
    // Positions are channels, and 0 marks an entry as removed. The 1460 and 2615 keV lines are put
    // 4 % high and 4 % low and must still be recognised, while 1000 keV belongs to neither nuclide
    // in the mask.
    float pos[] = {1460 / 3.0f * 1.04f, 662 / 3.0f, 2615 / 3.0f * 0.96f, 0.0f, 1000 / 3.0f};
    remove_nuclide_peaks(pos, 5, NUC_K40 | NUC_THORIUM, kCalib);
    EXPECT_EQ(pos[0], 0.0f);
    EXPECT_NE(pos[1], 0.0f) << "Cs-137 not in the mask";
    EXPECT_EQ(pos[2], 0.0f);
    EXPECT_EQ(pos[3], 0.0f);
    EXPECT_NE(pos[4], 0.0f);
}

TEST(OtherFinders, AmericiumCesiumAndCobalt)
{
    Out o;
    const std::vector<peak_info> amcs = {line(59.7f, 500), line(662, 3000)};
    ASSERT_EQ(find_americium_cesium(amcs.data(), 2, kCalib, &o.expected, &o.found, &o.expected2, &o.found2, &o.rel,
                                    &o.code, 1000.0f, 200.0f),
              0);
    // The americium line goes to the second pair: 59.7 / 3 = 19.9.
    EXPECT_NEAR(o.expected2, 19.9f, 1e-4);
    EXPECT_FLOAT_EQ(o.found2, amcs[0].position);
    EXPECT_EQ(o.code, 136);
    const std::vector<peak_info> cs = {line(662, 3000)};
    // Caesium alone is not enough here, however strong. The code must fall back from the 136 of
    // the call before to 0.
    EXPECT_EQ(find_americium_cesium(cs.data(), 1, kCalib, &o.expected, &o.found, &o.expected2, &o.found2, &o.rel,
                                    &o.code, 1000.0f, 200.0f),
              -3);
    EXPECT_EQ(o.code, 0);

    const std::vector<peak_info> co = {line(1173, 2000), line(1332, 1800)};
    // The reference is the 1332 keV line, 1332 / 3 = 444, although the 1173 keV peak is larger.
    ASSERT_EQ(find_cobalt(co.data(), 2, kCalib, &o.expected, &o.found, &o.expected2, &o.found2, &o.code, 1000.0f), 0);
    EXPECT_FLOAT_EQ(o.expected, 444.0f);
    EXPECT_FLOAT_EQ(o.found, co[1].position);
    // The limit now equals the area of the 1332 keV peak, and an area has to exceed it. The 2000
    // of the other line does not make up for that.
    EXPECT_EQ(find_cobalt(co.data(), 2, kCalib, &o.expected, &o.found, &o.expected2, &o.found2, &o.code, 1800.0f), -3);
}

} // namespace
