// Detector status grid: what each record and bind change shows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSharedPointer>

#include <cstring>
#include <functional>

#include "app/detectorstatus.h"
#include "protocols/dsp_list.h"
#include "tests/protocols/logger_fixture.h"

namespace {

// The tests look for these fragments with contains(), so a label may carry other style rules too.
// The text has to match exactly, down to the missing space after the colon.
const char* kGreenBg = "background:green";
const char* kRedBg = "background:red";
const char* kGreyBg = "background:dimgray";

// Finds a label by object name anywhere below the grid. findChild gives null for an unknown name
// and callers use the result at once, so a renamed label crashes the test instead of failing an
// expectation.
QLabel* cell(DetectorStatus& grid, const char* name) { return grid.findChild<QLabel*>(QString::fromLatin1(name)); }

// Builds a status record whose linked list holds zero-based segment slots: mb({0, 1}) links
// segments 1 and 2 and leaves the rest unlinked. The drivers flag sets both stepper links
// together.
std::shared_ptr<Z71_status_mb> mb(std::initializer_list<int> linked, bool drivers = true)
{
    auto s = std::make_shared<Z71_status_mb>();
    // Has to come before the writes below. The zeroes mean "not linked" for each slot not listed
    // and give the counter of 0 that CounterMode expects.
    std::memset(s.get(), 0, sizeof *s);
    for (int i : linked)
        s->dspComm[i] = 1;
    s->stepperComm[0] = s->stepperComm[1] = drivers ? 1 : 0;
    std::strcpy(s->serial, "MB-0042");
    return s;
}

// Builds one segment's record. The index is zero-based, so 0 is drawn in the labelSeg1 cells, and
// stab[1] belongs to detector B.
std::shared_ptr<Z71_status_dsp> dsp(int index, const char* serial, uint32_t error, std::array<uint32_t, 3> stab)
{
    auto s = std::make_shared<Z71_status_dsp>();
    std::memset(s.get(), 0, sizeof *s);
    s->index = static_cast<uint16_t>(index);
    // Copies at most eight bytes and adds no terminator. "D1" is ended by the zeroed bytes behind
    // it, while an eight-letter serial has no zero byte after it.
    std::memcpy(s->serial, serial, std::min<size_t>(std::strlen(serial), 8));
    s->error = error;
    for (int d = 0; d < 3; ++d)
        s->stabilized[d] = stab[d];
    return s;
}

class DetectorStatusTest : public ::testing::Test {
protected:
    // Slots 0 to 2 are enabled and slot 3 is not, which is why segment 4 reads Disabled. The list
    // is not given to the grid here: each test does that itself, so one of them can leave it out.
    void SetUp() override
    {
        list = QSharedPointer<DSPList>::create();
        list->enable(0, true);
        list->enable(1, true);
        list->enable(2, true);
    }
    DetectorStatus grid;
    QSharedPointer<DSPList> list;
};

TEST_F(DetectorStatusTest, NothingDrawnWithoutList)
{
    // Bind, record and unbind are all sent with no list set. Empty text and an empty style sheet
    // show that none of the three touched the cells.
    grid.onDeviceStatusChanged(true);
    grid.onStatusMb(mb({0}));
    grid.onDeviceStatusChanged(false);
    EXPECT_EQ(cell(grid, "labelMBSer")->text(), QString());
    EXPECT_EQ(cell(grid, "labelSeg1A")->styleSheet(), QString());
}

TEST_F(DetectorStatusTest, SegmentsDetectorsAndLinks)
{
    grid.setDSPList(list);
    grid.onDeviceStatusChanged(true);
    EXPECT_EQ(cell(grid, "labelSeg1A")->text(), QString()) << "a bind alone draws nothing";
    // This one record gives three looks: slots 0 and 1 are enabled and linked, slot 2 is enabled
    // but not linked, and slot 3 is neither.
    grid.onStatusMb(mb({0, 1}));
    EXPECT_EQ(cell(grid, "labelMBSer")->text(), QStringLiteral("MB-0042"));
    // Linked, before its first record: OK in green.
    EXPECT_EQ(cell(grid, "labelSeg2B")->text(), QStringLiteral("OK"));
    EXPECT_TRUE(cell(grid, "labelSeg2B")->styleSheet().contains(kGreenBg));
    // Enabled, not linked.
    EXPECT_EQ(cell(grid, "labelSeg3Ser")->text(), QStringLiteral("No comm"));
    EXPECT_TRUE(cell(grid, "labelSeg3C")->styleSheet().contains(kRedBg));
    // Not enabled.
    EXPECT_EQ(cell(grid, "labelSeg4Ser")->text(), QStringLiteral("Disabled"));
    EXPECT_TRUE(cell(grid, "labelSeg4A")->styleSheet().contains(kGreyBg));

    // Error flag: stabilised detectors read Error!, unstabilised Not stab.
    grid.onStatusDsp(dsp(0, "D7100010", 1, {1, 0, 1}));
    EXPECT_EQ(cell(grid, "labelSeg1Ser")->text(), QStringLiteral("D7100010"));
    EXPECT_EQ(cell(grid, "labelSeg1A")->text(), QStringLiteral("Error!"));
    EXPECT_EQ(cell(grid, "labelSeg1B")->text(), QStringLiteral("Not stab"));
    EXPECT_TRUE(cell(grid, "labelSeg1B")->styleSheet().contains("background:yellow"));
    // A full 8-byte serial is read without running past its field.
    grid.onStatusDsp(dsp(1, "ABCDEFGH", 0, {1, 1, 1}));
    EXPECT_EQ(cell(grid, "labelSeg2Ser")->text(), QStringLiteral("ABCDEFGH"));
    // An index beyond the eight slots is dropped.
    grid.onStatusDsp(dsp(9, "X", 0, {0, 0, 0}));

    // Link lost: the serial is forgotten until the segment's next record.
    grid.onStatusMb(mb({1}));
    grid.onStatusMb(mb({0, 1}));
    // Slot 0 is linked again but has sent no record since, so neither the old "D7100010" nor any
    // other serial may appear.
    EXPECT_EQ(cell(grid, "labelSeg1Ser")->text(), QString());

    // Unbound: the grey look at once.
    grid.onDeviceStatusChanged(false);
    // No record follows the unbind, so the cells must be redrawn by the status change itself.
    EXPECT_EQ(cell(grid, "labelMBSer")->text(), QString());
    EXPECT_EQ(cell(grid, "labelSeg2A")->text(), QString());
    EXPECT_TRUE(cell(grid, "labelSeg2A")->styleSheet().contains(kGreyBg));
    EXPECT_TRUE(cell(grid, "labelStepper1A")->styleSheet().contains(kGreyBg));
}

TEST_F(DetectorStatusTest, MotorsAndSensors)
{
    grid.setDSPList(list);
    grid.onDeviceStatusChanged(true);
    // With drivers false both stepper links are down, and the cells must say so before any stepper
    // record has arrived.
    grid.onStatusMb(mb({0}, false));
    EXPECT_EQ(cell(grid, "labelStepper1Ser")->text(), QStringLiteral("No comm"));
    EXPECT_TRUE(cell(grid, "labelStepper2A")->styleSheet().contains(kRedBg));
    grid.onStatusMb(mb({0}, true));
    auto s = std::make_shared<Z71_status_steppers>();
    std::memset(s.get(), 0, sizeof *s);
    // The first serial fills eight bytes without a terminator and the second is short and
    // terminated, so both forms are read.
    std::memcpy(s->serial[0], "S7100001", 8);
    std::strcpy(s->serial[1], "S2");
    // Index 0 is stepper 1. State 2 is shown as Error! and state 1 as Moving.
    s->driverState[0] = 2;
    s->driverState[1] = 1;
    // Each stepper has a single sensor flag set. Column B is the left sensor on stepper 1 but the
    // right one on stepper 2, so stepper 1 reads Vacant there and stepper 2 Covered.
    s->sensors[0] = kZ71SensorTop;
    s->sensors[1] = kZ71SensorRight;
    grid.onStatusSteppers(s);
    EXPECT_EQ(cell(grid, "labelStepper1Ser")->text(), QStringLiteral("S7100001"));
    EXPECT_EQ(cell(grid, "labelStepper1A")->text(), QStringLiteral("Error!"));
    // The background stays green although the text is Error!, so the text alone carries the driver
    // state here.
    EXPECT_TRUE(cell(grid, "labelStepper1A")->styleSheet().contains(kGreenBg));
    EXPECT_EQ(cell(grid, "labelStepper2A")->text(), QStringLiteral("Moving"));
    EXPECT_EQ(cell(grid, "labelStepper1B")->text(), QStringLiteral("Vacant"));   // left
    EXPECT_EQ(cell(grid, "labelStepper1C")->text(), QStringLiteral("Covered"));  // top
    EXPECT_TRUE(cell(grid, "labelStepper1C")->styleSheet().contains("background:yellow"));
    EXPECT_EQ(cell(grid, "labelStepper2B")->text(), QStringLiteral("Covered"));  // right
}

TEST_F(DetectorStatusTest, CounterMode)
{
    grid.setDSPList(list);
    grid.onDeviceStatusChanged(true);
    grid.onStatusMb(mb({0}));
    // The click switches the label from serial to counter and redraws it from the record already
    // held, whose counter is 0. No new record is needed.
    grid.onBtnDevStatusClicked();
    EXPECT_EQ(cell(grid, "labelMBSer")->text(), QStringLiteral("0"));
    auto m = mb({0});
    m->counter = 77;
    grid.onStatusMb(m);
    EXPECT_EQ(cell(grid, "labelMBSer")->text(), QStringLiteral("77"));
    // A second click goes back to the serial, which the latest record also carries because mb()
    // fills it in.
    grid.onBtnDevStatusClicked();
    EXPECT_EQ(cell(grid, "labelMBSer")->text(), QStringLiteral("MB-0042"));
}

// Detector B of segment 1 switched off at the device; a grid bound to it.
class DetectorStatusDeviceTest : public vvtest::LoggerFixture {
protected:
    void SetUp() override
    {
        // Has to run first, because the z71 used on the next line comes from the base fixture.
        vvtest::LoggerFixture::SetUp();
        // The block is read before it is changed, so writing it back alters detector B's type and
        // nothing else. Node 16 is segment 1.
        ASSERT_TRUE(z71->getParamsDsp(16, block));
        block.det[1].type = 0;
        ASSERT_TRUE(z71->setParamsDsp(16, block));
        list = QSharedPointer<DSPList>::create();
        list->enable(0, true);
        list->enable(1, true);
        grid.setDSPList(list);
        grid.setProtocols(z29, z71);
        grid.onDeviceStatusChanged(true);
    }
    // Kept as a member so that a test can later switch the detector on again by changing one field
    // and writing the block back.
    Z71_params_dsp block{};
    QSharedPointer<DSPList> list;
    DetectorStatus grid;
};

TEST_F(DetectorStatusDeviceTest, SwitchedOffDetectorReadsDisabled)
{
    grid.onStatusMb(mb({0}));
    // The record reports all three detectors stable and no error, so Disabled for B can only come
    // from the parameter block.
    grid.onStatusDsp(dsp(0, "D1", 0, {1, 1, 1}));
    EXPECT_EQ(grid.findChild<QLabel*>("labelSeg1A")->text(), QStringLiteral("OK"));
    EXPECT_EQ(grid.findChild<QLabel*>("labelSeg1B")->text(), QStringLiteral("Disabled"));
    EXPECT_TRUE(grid.findChild<QLabel*>("labelSeg1B")->styleSheet().contains(kGreyBg));
}

// The grid reads a segment's parameter block once it shows a new segment or
// a change of its state, never for records that change nothing. The library
// sends a read again when its reply is late, so each step tells which
// segments were read, not how many frames went out.
TEST_F(DetectorStatusDeviceTest, ParameterBlockReadOnlyWhenTheGridNeedsIt)
{
    constexpr uint16_t kGetParamsDsp = 8402;
    // The first two replies are lost: those reads go out again.
    vemu::Fault lost;
    lost.kind = vemu::Fault::Kind::Silence;
    lost.command = kGetParamsDsp;
    lost.count = 2;
    // Must be set before the first segment records, since they trigger the reads whose replies are
    // to be lost.
    emu->injectFault(lost);
    grid.onStatusMb(mb({0, 1}));
    // Frames of one connection are handled in order: once a later request
    // is answered, every read sent before it is in the emulator's log.
    auto readsOf = [&](int node) {
        Z71_status_mb status{};
        EXPECT_TRUE(z71->getStatusMB(status));
        return emu->countReceived(kGetParamsDsp, node);
    };
    auto shows = [&](const char* name, const char* text) {
        return grid.findChild<QLabel*>(name)->text() == QString::fromLatin1(text);
    };

    // The steps share one grid, and each starts from the state the previous one left. Reordering
    // them changes which records count as a change: after "D9" has been shown, "D1" would be a new
    // segment again.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool read[2];   // segment 1 and 2 had their blocks read
        const char* seg1B;
    };
    const Step steps[] = {
        {"first records of two segments", [&] {
             grid.onStatusDsp(dsp(0, "D1", 0, {1, 1, 1}));
             grid.onStatusDsp(dsp(1, "D2", 0, {1, 1, 1}));
         }, {true, true}, "Disabled"},
        {"forty more records, nothing changed", [&] {
             // Twenty rounds of two segment records make the forty. The status records sent
             // between them must not cause a read either.
             for (int i = 0; i < 20; ++i) {
                 grid.onStatusMb(mb({0, 1}));
                 grid.onStatusDsp(dsp(0, "D1", 0, {1, 1, 1}));
                 grid.onStatusDsp(dsp(1, "D2", 0, {1, 1, 1}));
             }
         }, {false, false}, "Disabled"},
        {"another segment in place 1", [&] { grid.onStatusDsp(dsp(0, "D9", 0, {1, 1, 1})); }, {true, false}, "Disabled"},
        {"a detector that stopped being stable", [&] { grid.onStatusDsp(dsp(0, "D9", 0, {1, 1, 0})); },
         {true, false}, "Disabled"},
        {"the link lost and back", [&] {
             // Only slot 0 drops out, so segment 2 needs no new read. The last record equals the
             // one before the loss, which leaves the lost link as the only reason to read.
             grid.onStatusMb(mb({1}));
             grid.onStatusMb(mb({0, 1}));
             grid.onStatusDsp(dsp(0, "D9", 0, {1, 1, 0}));
         }, {true, false}, "Disabled"},
        {"switched on again, seen after a new bind", [&] {
             // No record for segment 2 follows this bind, so only segment 1's block is expected to
             // be read.
             block.det[1].type = 1;
             ASSERT_TRUE(z71->setParamsDsp(16, block));
             grid.onDeviceStatusChanged(true);
             grid.onStatusMb(mb({0, 1}));
             grid.onStatusDsp(dsp(0, "D9", 0, {1, 1, 0}));
         }, {true, false}, "OK"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The counts are taken after an answered request, so a read sent in an earlier step is
        // already in them and is not charged to this one.
        const size_t before[2] = {readsOf(16), readsOf(17)};
        step.act();
        EXPECT_EQ(readsOf(16) > before[0], step.read[0]);
        EXPECT_EQ(readsOf(17) > before[1], step.read[1]);
        EXPECT_TRUE(shows("labelSeg1B", step.seg1B)) << grid.findChild<QLabel*>("labelSeg1B")->text().toStdString();
        // Detector A is switched on and stable in every step, so it must read OK throughout.
        EXPECT_TRUE(shows("labelSeg1A", "OK"));
    }
}

} // namespace
