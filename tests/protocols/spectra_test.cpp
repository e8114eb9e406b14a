// Spectrum accumulator fed with spectrum events directly: progress,
// completion, filtering of segments and repeats, and the sums.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>
#include <utility>
#include <vector>

#include "protocols/dsp_list.h"
#include "protocols/spectra.h"

namespace {

// Channel ch of detector d holds base + d + ch % 5, so that sums can be worked out by hand: with
// base 1, detector 1 has 1 + 1 + 3 = 5 in channel 3. The live time differs by detector and fwhm
// cycles through 7, 8 and 9 with the sequence, which shows whether the right detector and the
// right second were used.
std::shared_ptr<Z71_spect_event> event(uint32_t segment, uint32_t sequence, uint16_t base = 1)
{
    auto e = std::make_shared<Z71_spect_event>();
    std::memset(e.get(), 0, sizeof *e);
    e->index = segment;
    e->sequence = sequence;
    for (int d = 0; d < 3; ++d) {
        Z71_spect& s = e->det[d];
        for (int ch = 0; ch < kZ71Channels; ++ch)
            s.channels[ch] = static_cast<uint16_t>(base + d + (ch % 5));
        s.realTime = 1000000;
        s.liveTime = 990000 - 1000 * d;
        s.total = 100 + d;
        s.counters[0] = 1; s.counters[1] = 2; s.counters[2] = 3;
        s.value = 0.5f;
        s.fwhm = 7.0f + static_cast<float>(sequence % 3);
    }
    return e;
}

class SpectraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture and the accumulator share this list, so a status passed to the list by
        // boardReports decides which segments the accumulator waits for.
        list = QSharedPointer<DSPList>::create();
        spectra.setDSPList(list);
    }
    // Enabled and active as the main board reports them.
    void boardReports(std::vector<int> enabledAndActive, std::vector<int> enabledOnly = {})
    {
        auto s = std::make_shared<Z71_status_mb>();
        std::memset(s.get(), 0, sizeof *s);
        // A segment counts as active with both flags set. Those in enabledOnly keep dspComm at 0:
        // switched on, but not answering.
        for (int i : enabledAndActive)
            s->dspComm[i] = s->dspEnabled[i] = 1;
        for (int i : enabledOnly)
            s->dspEnabled[i] = 1;
        list->onStatusMb(s);
    }
    // Flattens the recorded spectraAll signals to pairs of seconds and completion flag, in the
    // order they were emitted.
    std::vector<std::pair<int, bool>> reports(const QSignalSpy& spy)
    {
        std::vector<std::pair<int, bool>> out;
        for (const auto& args : spy)
            out.emplace_back(args.at(0).toInt(), args.at(1).toBool());
        return out;
    }

    QSharedPointer<DSPList> list;
    Spectra spectra;
};

} // namespace

TEST_F(SpectraTest, TwoSegmentsReportEachSecondThenCompletion)
{
    boardReports({0, 1});
    QSignalSpy spy(&spectra, &Spectra::spectraAll);
    // With -1 for segment and detector nothing is singled out: sums are read below for detector 2
    // of segment 1 as well as detector 1 of segment 0.
    spectra.startAccumulate(60, -1, -1);
    for (uint32_t q = 1; q <= 60; ++q) {
        spectra.onSpectra(event(0, q));
        spectra.onSpectra(event(1, q));
    }
    std::vector<std::pair<int, bool>> expected;
    // The last second is told twice, first as progress (60, false) and then as completion (60,
    // true), which makes 61 reports for 60 seconds.
    for (int s = 1; s <= 60; ++s)
        expected.emplace_back(s, false);
    expected.emplace_back(60, true);
    EXPECT_EQ(reports(spy), expected);
    EXPECT_FALSE(spectra.isAccumulating());

    int seconds = 0;
    spectra.getAccSpectraTime(1, 2, seconds);
    EXPECT_EQ(seconds, 60);
    Z71_spect32 acc{};
    spectra.getAccSpectra(0, 1, acc);
    // Base 1, detector 1 and 3 % 5 give 5 counts a second, so 300 after 60 seconds.
    EXPECT_EQ(acc.channels[3], 60 * (1 + 1 + 3));
    EXPECT_EQ(acc.realTime, 60u * 1000000u);
    EXPECT_EQ(acc.liveTime, 60u * 989000u);
    EXPECT_EQ(acc.total, 60u * 101u);
    EXPECT_EQ(acc.counters[2], 180u);
    // value is summed, 60 * 0.5, while fwhm is replaced by the newest one; 60 % 3 is 0, which
    // gives 7.0.
    EXPECT_FLOAT_EQ(acc.value, 30.0f);
    EXPECT_FLOAT_EQ(acc.fwhm, 7.0f);  // that of the last spectrum (sequence 60)

    // Done: further events change nothing and report nothing.
    spectra.onSpectra(event(0, 61));
    spectra.getAccSpectraTime(0, 0, seconds);
    EXPECT_EQ(seconds, 60);
    EXPECT_EQ(spy.count(), 61);
}

// The slowest segment's seconds bring no progress report, but each tells
// that its sums moved on, before any report it brings.
TEST_F(SpectraTest, ProgressFollowsTheFastestAndCompletionWaitsForTheSlowest)
{
    boardReports({0, 1});
    // Both signals write to one list because their order relative to each other is under test, and
    // two separate spies could not show it.
    std::vector<std::pair<char, int>> told;   // 'm': sums of a segment moved on, 'r': a report of seconds
    QObject::connect(&spectra, &Spectra::sumsChanged, [&](int segment) { told.emplace_back('m', segment); });
    QObject::connect(&spectra, &Spectra::spectraAll, [&](int n, bool) { told.emplace_back('r', n); });
    QSignalSpy spy(&spectra, &Spectra::spectraAll);
    spectra.startAccumulate(10, -1, -1);
    std::vector<std::pair<char, int>> expected;
    // Segment 0 gets five seconds ahead before segment 1 sends its first.
    for (uint32_t q = 1; q <= 5; ++q) {
        spectra.onSpectra(event(0, q));
        expected.insert(expected.end(), {{'m', 0}, {'r', int(q)}});
    }
    for (uint32_t q = 1; q <= 10; ++q) {
        // Segment 0 receives seconds 6 to 10 while q runs from 1 to 5 and is then finished. From q
        // = 6 on segment 1 catches up alone, and its tenth second brings the completion.
        if (q + 5 <= 10) {
            spectra.onSpectra(event(0, q + 5));
            expected.insert(expected.end(), {{'m', 0}, {'r', int(q) + 5}});
        }
        spectra.onSpectra(event(1, q));
        expected.emplace_back('m', 1);
    }
    expected.emplace_back('r', 10);   // completion
    EXPECT_EQ(told, expected);
    auto r = reports(spy);
    // Ten progress reports, all from segment 0, and one completion.
    ASSERT_EQ(r.size(), 11u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r[i], std::make_pair(i + 1, false));
    EXPECT_EQ(r.back(), std::make_pair(10, true));

    // Done: a second more adds nothing and tells nothing.
    spectra.onSpectra(event(1, 11));
    EXPECT_EQ(told, expected);
}

TEST_F(SpectraTest, RepeatsOtherSegmentsAndNotActiveSegments)
{
    boardReports({0}, {1});  // segment 1 enabled but not reached
    QSignalSpy spy(&spectra, &Spectra::spectraAll);
    spectra.startAccumulate(3, -1, -1);

    spectra.onSpectra(event(0, 1));
    spectra.onSpectra(event(0, 1));   // the same event again
    spectra.onSpectra(event(2, 1));   // segment 2 not enabled
    spectra.onSpectra(event(9, 1));   // no such segment
    spectra.onSpectra(event(1, 1));   // summed, but takes no part in progress
    int seconds = 0;
    spectra.getAccSpectraTime(0, 0, seconds);
    EXPECT_EQ(seconds, 1);
    spectra.getAccSpectraTime(1, 0, seconds);
    EXPECT_EQ(seconds, 1);
    // Start from a value the call cannot leave by accident, so that the 0 must have been written
    // by it.
    seconds = -1;
    spectra.getAccSpectraTime(2, 0, seconds);
    EXPECT_EQ(seconds, 0);
    // Five events brought one report: the repeat, the two foreign segments and the inactive
    // segment 1 were silent.
    EXPECT_EQ(reports(spy), (std::vector<std::pair<int, bool>>{{1, false}}));

    // Segment 1 stays at one second. If completion waited for it, the report (3, true) would not
    // come.
    spectra.onSpectra(event(0, 2));
    spectra.onSpectra(event(0, 3));
    EXPECT_EQ(reports(spy).back(), std::make_pair(3, true));
}

TEST_F(SpectraTest, SelectionSumsOnlyTheChosenDetector)
{
    boardReports({3});
    spectra.startAccumulate(10, 3, 1);
    // Each flag starts as the opposite of what is expected, so one left unwritten fails the test.
    bool a = true, b = false, c = true;
    spectra.getEnabledSpectrometer(3, a, b, c);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
    // Two events more than the ten seconds asked for; the sums must stop at ten.
    for (uint32_t q = 1; q <= 12; ++q)
        spectra.onSpectra(event(3, q));
    int seconds = -1;
    spectra.getAccSpectraTime(3, 1, seconds);
    EXPECT_EQ(seconds, 10);
    spectra.getAccSpectraTime(3, 0, seconds);
    EXPECT_EQ(seconds, 0);

    QList<int> data;
    spectra.getAccSpectraData(3, 1, data);
    ASSERT_EQ(data.size(), kZ71Channels);
    // Detector 1 has 1 + 1 + 0 = 2 in channel 0, added ten times. The last spectrum below holds a
    // single second instead, 2 + 4 = 6 in channel 4.
    EXPECT_EQ(data[0], 10 * 2);
    Z71_spect32 last{};
    spectra.getLastSpectra(3, 1, last);
    EXPECT_EQ(last.channels[4], 2 + 4);
    EXPECT_EQ(last.count, 0u);  // the last record does not count

    spectra.clear(3, -1);
    spectra.getAccSpectraTime(3, 1, seconds);
    EXPECT_EQ(seconds, 0);
    // data still holds the channels read above, so an empty list shows that the call cleared it
    // for an unknown detector.
    spectra.getAccSpectraData(3, 5, data);  // no detector 5
    EXPECT_TRUE(data.isEmpty());
}

TEST_F(SpectraTest, TimeSumsDoNotWrapOnLongAccumulations)
{
    boardReports({0});
    // 5000 * 1000000 is 5000000000, past the 4294967296 at which a 32-bit sum would wrap; the live
    // time, 4950000000, passes it as well.
    const int seconds = 5000;  // beyond 2^32 microseconds
    spectra.startAccumulate(seconds, 0, 0);
    for (int q = 1; q <= seconds; ++q)
        spectra.onSpectra(event(0, static_cast<uint32_t>(q)));
    Z71_spect32 acc{};
    spectra.getAccSpectra(0, 0, acc);
    EXPECT_EQ(acc.count, static_cast<uint32_t>(seconds));
    EXPECT_EQ(acc.realTime, uint64_t(seconds) * 1000000u);
    EXPECT_EQ(acc.liveTime, uint64_t(seconds) * 990000u);
}

TEST_F(SpectraTest, OverRangeChannelIsStillAdded)
{
    boardReports({0});
    spectra.startAccumulate(1, 0, 0);
    auto e = event(0, 1);
    // Replaces the 1 that event() put there. With one second accumulated, the sum must equal this
    // value exactly, neither dropped nor clipped.
    e->det[0].channels[100] = 30001;
    spectra.onSpectra(e);
    Z71_spect32 acc{};
    spectra.getAccSpectra(0, 0, acc);
    EXPECT_EQ(acc.channels[100], 30001);
}
