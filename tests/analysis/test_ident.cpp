// Nuclide identification from a peak list and a nuclide library.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "analysis/ident.h"
#include "analysis/nucname.h"
#include "log_capture.h"
#include "nuclib_builder.h"
#include "peak_fixtures.h"
#include "synth_spectrum.h"

namespace {

using fixtures::code;
using fixtures::line;
using fixtures::Nuclide;
using fixtures::packed_library;

// Checks how a peak list and a packed library become a ranked list of nuclides. Each test packs
// its own small library in memory and passes it with the peaks through run, which wraps identify
// and fills the result record. The first test goes the long way, from a synthetic spectrum through
// the peak search; the others use hand-made peaks and settle one rule at a time, such as
// tolerance, merging, suppression or limits. Results refer to peaks by their index in the list
// passed in, so the order of that list matters.
const uint32_t kCs137 = code(55, 137);
// The third argument of code is the category that get_nuclide_type turns into a text: 1 is "IND",
// 2 "MED", 3 "SNM", and without it "NAT".
const uint32_t kCo60 = code(27, 60, 1);
const uint32_t kK40 = code(19, 40);

// Co-60 asks for both of its lines, so 1173 keV alone does not name it. The 637 keV line of the
// second entry is a near miss for Cs-137: it lies 25 keV from 662, just over the tolerance of
// about 24 keV there.
std::vector<Nuclide> commonLibrary()
{
    return {
        {code(95, 241, 1), {{59.5f, 0.36f}}},
        {code(53, 131, 2), {{364.0f, 0.81f}, {637.0f, 0.07f}}},
        {kCs137, {{662.0f, 0.85f}}},
        {kCo60, {{1173.0f, 1.0f}, {1332.0f, 1.0f}}, 2, 2},
        {kK40, {{1460.0f, 0.107f}}},
        {code(81, 208), {{2615.0f, 0.36f}, {583.0f, 0.3f}}, 1, 1},
    };
}

std::string name(uint32_t c)
{
    // Room for the longest text in the name tests, "Unidentified-511msh": 19 characters and the
    // terminator.
    char text[20];
    get_nuclide_name(c, text);
    return text;
}

// The peak count is taken from the vector, so a shortened list must be resized first. Without an
// efficiency function avg_activity stays 0.
int run(const std::vector<peak_info>& peaks, const std::vector<uint8_t>& lib, ident_result& r, float dose = 0.0f,
        uint32_t flags = 0, ident_efficiency_fn eff = nullptr)
{
    return identify(peaks.data(), static_cast<int>(peaks.size()), lib.data(), lib.size(), dose, &r, eff, flags);
}

TEST(Identify, NamesTheNuclidesOfAMultiLineSpectrum)
{
    synth::Spectrum s;
    s.continuum = 4000;
    s.decay = 150;
    s.flat = 20;
    s.peaks = {synth::line_at_kev(662, 3000), synth::line_at_kev(1173, 900), synth::line_at_kev(1332, 800),
               synth::line_at_kev(1460, 600)};
    const std::vector<int32_t> c = synth::counts(s, 21);
    std::vector<peak_info> peaks(25);
    const int n = RQ_search_peaks(c.data(), 1500, 8.0f, peaks.data(), 25, energy_calib{0.0f, 3.0f, 0.0f}, 0);
    ASSERT_EQ(n, 4);
    peaks.resize(n);

    ident_result r;
    const int found = run(peaks, packed_library(commonLibrary()), r);
    ASSERT_EQ(found, 3);
    EXPECT_EQ(r.num_nuclides, 3);
    EXPECT_EQ(r.num_peaks, 4);
    EXPECT_EQ(name(r.nuclides[0].code), "Cs-137") << "largest area first";
    EXPECT_EQ(name(r.nuclides[1].code), "Co-60");
    EXPECT_EQ(name(r.nuclides[2].code), "K-40");
    EXPECT_EQ(r.nuclides[1].num_peaks, 2);
    // Indices into the peak list, which is in ascending energy: 1173 and 1332 keV are peaks 1 and
    // 2. 0xFF marks a slot without a peak.
    EXPECT_EQ(r.nuclides[1].peaks[0], 1);
    EXPECT_EQ(r.nuclides[1].peaks[1], 2);
    EXPECT_EQ(r.nuclides[1].peaks[2], 0xFF);
    EXPECT_FLOAT_EQ(r.nuclides[1].area, static_cast<float>(peaks[1].area + peaks[2].area));
    EXPECT_NEAR(r.nuclides[2].activity, peaks[3].area / 0.107f, 1.0f);
    EXPECT_EQ(r.nuclides[0].avg_activity, 0.0f) << "no efficiency function";
}

TEST(Identify, LineTolerance)
{
    EXPECT_NEAR(ident_tolerance(662.0f), 23.99f, 0.01f);
    const std::vector<uint8_t> lib = packed_library({{kCs137, {{662.0f, 0.85f}}}});
    ident_result r;
    EXPECT_EQ(run({line(661, 1000)}, lib, r, 0.0f, IDENT_SUPPRESS_UNKNOWN), 1);
    EXPECT_EQ(r.nuclides[0].code, kCs137);
    ASSERT_EQ(run({line(690, 1000)}, lib, r), 1);
    EXPECT_EQ(r.nuclides[0].code, NUC_CODE_UNIDENTIFIED) << "690 keV is outside 662 +- 24";
    EXPECT_EQ(r.nuclides[0].area, 1000.0f);
    // Unidentified area has no yield to divide by, so its activity equals the area.
    EXPECT_EQ(r.nuclides[0].activity, 1000.0f);
}

TEST(Identify, EntriesOfTheSameNuclideMerge)
{
    // K-40 stands between the two Cs-137 entries, so merging cannot rely on neighbours in the
    // library.
    const std::vector<uint8_t> lib =
        packed_library({{kCs137, {{662.0f, 0.85f}}}, {kK40, {{1460.0f, 0.1f}}}, {kCs137, {{32.0f, 0.05f}}}});
    ident_result r;
    ASSERT_EQ(run({line(32, 100), line(662, 1700), line(1460, 300)}, lib, r), 2);
    EXPECT_EQ(r.nuclides[0].code, kCs137);
    EXPECT_EQ(r.nuclides[0].num_peaks, 2);
    EXPECT_EQ(r.nuclides[0].area, 1800.0f);
    // Each line is divided by its own yield before adding: 2000 + 2000 = 4000.
    EXPECT_NEAR(r.nuclides[0].activity, 1700 / 0.85f + 100 / 0.05f, 0.5f);
    // Peaks are listed in library order, not by energy: 662 keV comes from the first entry, 32 keV
    // from the third.
    EXPECT_EQ(r.nuclides[0].peaks[0], 1);
    EXPECT_EQ(r.nuclides[0].peaks[1], 0);
}

TEST(Identify, UnknownAreaSuppression)
{
    const std::vector<uint8_t> lib = packed_library({{kCs137, {{662.0f, 0.85f}}}});
    struct Case {
        int known, unknown;
        float dose;
        uint32_t flags;
        int nuclides;
    };
    // Known and unknown areas add up to 1000 in each row, so an unknown area of 200 is 20 %. The
    // peak at 1000 keV is far from the library's single line.
    const Case cases[] = {
        {950, 50, 200.0f, 0, 2},                       // without the flag the rest is always reported
        {950, 50, 200.0f, IDENT_SUPPRESS_UNKNOWN, 1},  // 5 %: suppressed
        {800, 200, 200.0f, IDENT_SUPPRESS_UNKNOWN, 2}, // 20 % at dose 200
        {800, 200, 100.0f, IDENT_SUPPRESS_UNKNOWN, 1}, // 20 % at a low dose
        {800, 200, 0.0f, IDENT_SUPPRESS_UNKNOWN, 2},   // dose 0 is not "low"
    };
    for (const Case& c : cases) {
        ident_result r;
        SCOPED_TRACE(c.unknown);
        SCOPED_TRACE(c.dose);
        ASSERT_EQ(run({line(662, c.known), line(1000, c.unknown)}, lib, r, c.dose, c.flags), c.nuclides);
        if (c.nuclides == 2) {
            EXPECT_EQ(r.nuclides[1].code, NUC_CODE_UNIDENTIFIED);
            EXPECT_EQ(r.nuclides[1].area, static_cast<float>(c.unknown));
            EXPECT_EQ(r.nuclides[1].num_peaks, 1);
            EXPECT_EQ(r.nuclides[1].peaks[0], 1);
        }
    }
}

TEST(Identify, ClaimedPeaksAreNotSharedInTheSecondPass)
{
    // Both entries explain the 662 keV peak; the first takes it and the
    // second then misses its minimum.
    const uint32_t kBa137m = code(56, 137) | (1u << 20);
    const std::vector<uint8_t> lib = packed_library({{kCs137, {{662.0f, 0.85f}}}, {kBa137m, {{662.0f, 0.9f}}}});
    ident_result r;
    // The second entry has the higher yield, yet library order decides.
    ASSERT_EQ(run({line(662, 1000)}, lib, r), 1);
    EXPECT_EQ(r.nuclides[0].code, kCs137);

    // A second peak inside the same line window is claimed without being
    // assigned: it is neither counted nor left unexplained.
    ASSERT_EQ(run({line(655, 1000), line(670, 400)}, lib, r), 1);
    EXPECT_EQ(r.nuclides[0].num_peaks, 1);
    EXPECT_EQ(r.nuclides[0].area, 1000.0f);
}

TEST(Identify, RequiredAndUnsearchedLines)
{
    // Co-60 needs its 1332 keV line (negative energy: required).
    const std::vector<uint8_t> lib = packed_library({
        {kCo60, {{1173.0f, 1.0f}, {-1332.0f, 1.0f}}, 1, 1},
        {code(1, 3), {{18.6f, 1.0f}}, 1, 0},  // minimum 0: always reported
    });
    ident_result r;
    // One line would satisfy Co-60's minimum of 1, but the required one is missing. The 500 counts
    // are then unexplained, and the flag with the low dose of 100 keeps them out of the result,
    // which leaves the entry with minimum 0.
    ASSERT_EQ(run({line(1173, 500)}, lib, r, 100.0f, IDENT_SUPPRESS_UNKNOWN), 1);
    EXPECT_EQ(name(r.nuclides[0].code), "H-3");
    EXPECT_EQ(r.nuclides[0].num_peaks, 0);

    ASSERT_EQ(run({line(1173, 500), line(1332, 450)}, lib, r), 2);
    EXPECT_EQ(r.nuclides[0].code, kCo60);
    EXPECT_EQ(r.nuclides[0].area, 950.0f);
}

float flatEfficiency(int kev)
{
    return kev > 0 ? 0.5f : 0.0f;
}

TEST(Identify, ActivitiesWithEfficiency)
{
    const std::vector<uint8_t> lib = packed_library({{kCo60, {{1173.0f, 1.0f}, {1332.0f, 0.5f}}, 2, 2, 2.0f}});
    ident_result r;
    vvtest::LogCapture log;
    ASSERT_EQ(run({line(1173, 1000), line(1332, 500)}, lib, r, 0.0f, 0, flatEfficiency), 1);
    // The entry's factor of 2 applies to the sum over lines: (1000 + 1000) * 2 = 4000.
    EXPECT_FLOAT_EQ(r.nuclides[0].activity, (1000 / 1.0f + 500 / 0.5f) * 2.0f);
    // The average divides areas by efficiency, then by the summed yields 1.0 + 0.5: 3000 / 1.5 =
    // 2000. The entry's factor does not enter.
    EXPECT_FLOAT_EQ(r.nuclides[0].avg_activity, (1000 / 0.5f + 500 / 0.5f) / 1.5f);
    // The trailing space keeps the Peak_activity_AVG lines out of this count.
    EXPECT_EQ(log.count("IDENT1", "Peak_activity "), 2 * 2) << "per assigned peak, in both passes";
    EXPECT_EQ(log.count("IDENT1", "Peak_activity_AVG"), 2);
}

TEST(Identify, Limits)
{
    const std::vector<uint8_t> lib = packed_library(commonLibrary());
    ident_result r;
    EXPECT_EQ(identify(nullptr, 0, lib.data(), lib.size(), 0.0f, &r, nullptr, 0), -1);
    const std::vector<peak_info> one = {line(662, 1000)};
    EXPECT_EQ(run({}, lib, r), -1);

    std::vector<uint8_t> bad = lib;
    fixtures::set32(bad, 0, 0);
    vvtest::LogCapture log;
    EXPECT_EQ(run(one, bad, r), -1);
    EXPECT_EQ(log.count("IDENT1", "Wrong nuclide table!"), 1);
    // A library cut after its header still promises its entries: it is
    // refused without a read past its 20 bytes.
    const std::vector<uint8_t> headerOnly(lib.begin(), lib.begin() + NUCLIB_HEADER_SIZE);
    EXPECT_GT(nuclib_read_header(headerOnly.data()).entries, 0u);
    EXPECT_EQ(run(one, headerOnly, r), -1);
    // The capture spans both refusals, so the count adds up.
    EXPECT_EQ(log.count("IDENT1", "Wrong nuclide table!"), 2);

    std::vector<Nuclide> many(129, Nuclide{kCs137, {{662.0f, 0.85f}}});
    EXPECT_EQ(run(one, packed_library(many), r), 0) << "more than 128 entries";

    // 30 peaks: only the first 25 are looked at.
    std::vector<peak_info> peaks;
    // Energies run from 3000 to 5900 keV, above the library's highest line at 2615, so nothing
    // matches; 25 peaks of 100 counts give 2500.
    for (int i = 0; i < 30; ++i)
        peaks.push_back(line(3000.0f + 100.0f * i, 100));
    ASSERT_EQ(run(peaks, lib, r), 1);
    EXPECT_EQ(r.num_peaks, 25);
    EXPECT_EQ(r.nuclides[0].code, NUC_CODE_UNIDENTIFIED);
    EXPECT_EQ(r.nuclides[0].area, 2500.0f);
    EXPECT_EQ(r.nuclides[0].num_peaks, 25);

    // Twelve nuclides found: ten are reported.
    std::vector<Nuclide> twelve;
    std::vector<peak_info> lines;
    for (int i = 0; i < 12; ++i) {
        twelve.push_back({code(30 + i, 60 + i), {{200.0f + 200.0f * i, 1.0f}}});
        lines.push_back(line(200.0f + 200.0f * i, 1000 + i));
    }
    ASSERT_EQ(run(lines, packed_library(twelve), r), 10);
    // The cut to ten comes before the sorting: entries with areas 1000 to 1009 are kept, and the
    // two largest, 1010 and 1011, are dropped because they come last.
    EXPECT_EQ(r.nuclides[0].area, 1009.0f);
}

TEST(Identify, NeutronPseudoPeak)
{
    std::vector<peak_info> peaks = {line(662, 1000), peak_info{}};
    int count = 1;
    // Returns the ratio 900 / 300 = 3, which also becomes the amplitude. The count is updated
    // through its pointer, up to the capacity of 2.
    EXPECT_EQ(identify_add_neutrons(peaks.data(), &count, 2, 900, 300), 3);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(peaks[1].energy, IDENT_NEUTRON_ENERGY);
    EXPECT_EQ(peaks[1].gross, 900);
    EXPECT_EQ(peaks[1].background, 300);
    EXPECT_EQ(peaks[1].amplitude, 3.0f);
    EXPECT_EQ(identify_add_neutrons(peaks.data(), &count, 2, 900, 300), 3) << "full: nothing appended";
    EXPECT_EQ(count, 2);
    EXPECT_EQ(identify_add_neutrons(nullptr, nullptr, 0, 50, 0), 50) << "no background counts as 1";

    peaks[1].area = 500;
    const std::vector<uint8_t> lib =
        packed_library({{kCs137, {{662.0f, 0.85f}}}, {code(0, 1), {{6666.0f, 1.0f}}}});
    ident_result r;
    ASSERT_EQ(run(peaks, lib, r), 2);
    EXPECT_EQ(r.nuclides[0].code, kCs137);
    // Element 0 has an empty name, so only the mass part of the text remains.
    EXPECT_EQ(name(r.nuclides[1].code), "-1") << "the neutron entry";

    // Unmatched, it is still not counted as unexplained area.
    ASSERT_EQ(run(peaks, packed_library({{kCs137, {{662.0f, 0.85f}}}}), r), 1);
}

} // namespace
