// Segment list: flags from the main-board parameters and statuses, serials
// from segment statuses, and the conveyor distances derived from positions.

#include <QSignalSpy>

#include <cstring>
#include <map>
#include <vector>

#include "protocols/dsp_list.h"
#include "tests/protocols/logger_fixture.h"

using namespace vvtest;

namespace {

// Main-board parameters with the given segments enabled at the given positions.
std::vector<uint8_t> paramsReply(const std::map<int, float>& enabledAt)
{
    // Zeroing the whole record leaves each segment that is not listed disabled at position 0, and
    // gives padding bytes a fixed value before the record is copied out as a raw reply.
    Z71_params_mb p;
    std::memset(&p, 0, sizeof p);
    for (auto [segment, position] : enabledAt) {
        p.dsp[segment].enabled = 1;
        p.dsp[segment].position = position;
    }
    std::vector<uint8_t> v(sizeof p);
    std::memcpy(v.data(), &p, sizeof p);
    return v;
}

// The two lists are independent: a segment can be reached without being enabled, and the other way
// round. Indexes are not checked and must fit the arrays.
std::shared_ptr<Z71_status_mb> boardStatus(const std::vector<int>& reached,
                                           const std::vector<int>& enabled)
{
    auto s = std::make_shared<Z71_status_mb>();
    std::memset(s.get(), 0, sizeof *s);
    for (int i : reached)
        s->dspComm[i] = 1;
    for (int i : enabled)
        s->dspEnabled[i] = 1;
    return s;
}

// The length is passed because the text may contain a zero byte or fill the field without a
// terminator. It must not exceed the field's size.
std::shared_ptr<Z71_status_dsp> segmentStatus(uint16_t index, const char* serial, size_t n)
{
    auto s = std::make_shared<Z71_status_dsp>();
    std::memset(s.get(), 0, sizeof *s);
    s->index = index;
    std::memcpy(s->serial, serial, n);
    s->reserved4[0] = 'X';  // the byte before the field, to show it is not read
    s->stabilized[0] = 0x5a5a5a5a;  // bytes after the field
    return s;
}

} // namespace

class DSPListTest : public LoggerFixture {
protected:
    // Binds the list to a logger whose main board holds `enabledAt` and that
    // reaches the segments in `reached`.
    void bindWith(const std::map<int, float>& enabledAt, const std::vector<int>& reached)
    {
        // Has to be in place before setProtocols, which reads the parameters while binding. The
        // status that follows replaces the enabled flags, so it repeats the same segments.
        emu->injectFault(replyWith(kZ71CmdGetParamsMb, paramsReply(enabledAt), 1));
        list.setProtocols(z71);
        std::vector<int> enabled;
        for (auto [segment, position] : enabledAt)
            enabled.push_back(segment);
        list.onStatusMb(boardStatus(reached, enabled));
    }
    DSPList list;
};

TEST_F(DSPListTest, EnabledFlagsComeFromTheParametersReadAtBinding)
{
    QSignalSpy reloaded(&list, &DSPList::paramsReloaded);
    emu->injectFault(replyWith(kZ71CmdGetParamsMb, paramsReply({{1, 1.0f}, {4, 4.0f}}), 1));
    list.setProtocols(z71);
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(emu->countReceived(kZ71CmdGetParamsMb, kZ71NodeMain), 1u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(list.isEnabled(i), i == 1 || i == 4) << i;
        // The parameters say nothing about which segments are reached, so none is active before
        // the first main-board status.
        EXPECT_FALSE(list.isActive(i));
    }
    EXPECT_FLOAT_EQ(list.params().dsp[4].position, 4.0f);
}

TEST_F(DSPListTest, MainBoardStatusReplacesEnabledAndSetsActive)
{
    bindWith({{0, 0.0f}, {1, 1.0f}}, {0, 1});
    // Segments 0 and 1 lose their enabled flag, as the status replaces the whole set. Segment 1 is
    // reached but not enabled, and only segment 2 is both, which gives the count of 1.
    list.onStatusMb(boardStatus({1, 2}, {2}));
    EXPECT_FALSE(list.isEnabled(0));
    EXPECT_FALSE(list.isEnabled(1));
    EXPECT_TRUE(list.isEnabled(2));
    EXPECT_TRUE(list.isActive(1));
    EXPECT_TRUE(list.isEnabledAndActive(2));
    EXPECT_EQ(list.getNumActiveEnabledDSPs(), 1);
}

TEST_F(DSPListTest, SerialsFromSegmentStatusStayInsideTheirField)
{
    bindWith({{3, 3.0f}}, {3});
    list.onStatusDsp(segmentStatus(3, "S3-00042", 8));  // fills the field, no terminator
    EXPECT_EQ(list.getDSPSerial(3), "S3-00042");
    // Seven bytes are copied, including the zero byte and the "zz" behind it; the serial must end
    // at the zero byte.
    list.onStatusDsp(segmentStatus(3, "S3-7\0zz", 7));
    EXPECT_EQ(list.getDSPSerial(3), "S3-7");
    list.onStatusDsp(segmentStatus(9, "BAD", 3));  // no such segment: ignored
    list.onStatusDsp(segmentStatus(4, "S4", 2));   // stored, but not shown: not enabled
    EXPECT_EQ(list.getDSPSerial(4), "");
    EXPECT_EQ(list.getDSPSerial(-1), "");
}

TEST_F(DSPListTest, AllEightSegmentsOneLengthApart)
{
    std::map<int, float> all;
    for (int i = 0; i < 8; ++i)
        all[i] = static_cast<float>(i);
    bindWith(all, {0, 1, 2, 3, 4, 5, 6, 7});
    // Position i lies at i * 50 mm, so segment 7 is at 350. Segment 0 has a fixed distance of 32,
    // the others are 50 from their predecessor, and passing true adds 32 more: 50 + 32 = 82.
    EXPECT_FLOAT_EQ(list.getMoveDistMM(0, false), 32);
    EXPECT_FLOAT_EQ(list.getMoveDistMM(3, false), 50);
    EXPECT_FLOAT_EQ(list.getMoveDistMM(3, true), 82);
    EXPECT_FLOAT_EQ(list.getLenFromEntry2LastMM(), 350);
    EXPECT_FLOAT_EQ(list.getLenFromFirst2LastMM(), 350);
    EXPECT_EQ(list.findActiveByIndex(5), 5);
    EXPECT_TRUE(list.isDSPLastEnabledAndActive(7));
}

TEST_F(DSPListTest, DistancesForSegmentSets)
{
    struct Case {
        std::map<int, float> segments;
        float entryToLast, firstToLast, firstPos, lastPos;
        std::vector<float> moves;  // getMoveDistMM(i, false) for i = 0..7
    };
    // A move runs from the previous enabled and active segment, or from the entry for the first
    // one. For segments 2 and 5 that gives 100 and 250 - 100 = 150. Segments outside the set give
    // 0, except segment 0, which gives 32 even when absent.
    const Case cases[] = {
        {{{0, 0.f}, {1, 1.f}, {2, 2.f}}, 100, 100, 0, 100, {32, 50, 50, 0, 0, 0, 0, 0}},
        // The step between points spans first to last: 150, never 250.
        {{{2, 2.f}, {5, 5.f}}, 250, 150, 100, 250, {32, 0, 100, 0, 0, 150, 0, 0}},
        {{{6, 6.f}}, 300, 0, 300, 300, {32, 0, 0, 0, 0, 0, 300, 0}},
        {{}, 0, 0, 0, 0, {32, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.moves));
        std::vector<int> reached;
        for (auto [segment, position] : c.segments)
            reached.push_back(segment);
        // The same list is bound again for each case, so a segment left over from the case before
        // would show up in the distances, most clearly with the empty set.
        bindWith(c.segments, reached);
        EXPECT_FLOAT_EQ(list.getLenFromEntry2LastMM(), c.entryToLast);
        EXPECT_FLOAT_EQ(list.getLenFromFirst2LastMM(), c.firstToLast);
        EXPECT_FLOAT_EQ(list.getFirstSegPosMM(), c.firstPos);
        EXPECT_FLOAT_EQ(list.getLastSegPosMM(), c.lastPos);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(list.getMoveDistMM(i, false), c.moves[i]) << "segment " << i;
    }
}

TEST_F(DSPListTest, FindActiveByIndexAndLastFlag)
{
    bindWith({{2, 2.f}, {5, 5.f}}, {2, 5});
    // The argument is a rank among the enabled and active segments, and the result is a segment
    // number: rank 0 is segment 2, rank 1 is segment 5.
    EXPECT_EQ(list.findActiveByIndex(0), 2);
    EXPECT_EQ(list.findActiveByIndex(1), 5);
    EXPECT_EQ(list.findActiveByIndex(4), 1);   // past the end: count - 1
    EXPECT_EQ(list.findActiveByIndex(-1), 0);  // segment 0 not enabled-and-active
    EXPECT_TRUE(list.isDSPLastEnabledAndActive(5));
    EXPECT_FALSE(list.isDSPLastEnabledAndActive(2));

    // With no segments the last position is reported as 0, which is also where segment 0 would be.
    // It must still not count as the last one.
    bindWith({}, {});
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(list.isDSPLastEnabledAndActive(i));
}

TEST_F(DSPListTest, FailedParameterReadKeepsTheRecord)
{
    bindWith({{1, 1.f}}, {1});
    emu->injectFault(errorStatus(kZ71CmdGetParamsMb));
    list.reloadParams();
    EXPECT_TRUE(list.isEnabled(1));
    EXPECT_FLOAT_EQ(list.params().dsp[1].position, 1.0f);

    // A short reply is a failure too: nothing of it lands in the record.
    emu->clearFaults();
    // The values differ from the kept record, position 9 instead of 1 and segment 2 enabled, so
    // that a partly copied reply can be noticed.
    auto shortReply = paramsReply({{1, 9.f}, {2, 9.f}});
    shortReply.resize(100);
    emu->injectFault(replyWith(kZ71CmdGetParamsMb, shortReply, 1));
    list.reloadParams();
    EXPECT_FLOAT_EQ(list.params().dsp[1].position, 1.0f);
    EXPECT_FALSE(list.isEnabled(2));
}

TEST_F(DSPListTest, OutOfRangeIndexesChangeNothing)
{
    bindWith({{0, 0.f}}, {0});
    list.enable(8, true);
    list.enable(-1, true);
    EXPECT_FALSE(list.isEnabled(8));
    EXPECT_FLOAT_EQ(list.getSegPosMM(8), 0);
    // Even with true, an invalid index gives plain 0, without the extra 32.
    EXPECT_FLOAT_EQ(list.getMoveDistMM(-1, true), 0);
    // Segment 0 is still reached, but the count needs both flags and drops from 1 to 0.
    list.enable(0, false);
    EXPECT_EQ(list.getNumActiveEnabledDSPs(), 0);
}
