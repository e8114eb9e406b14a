// The device model against the emulated logger's event streams: signals in
// the GUI thread, the segment list, the spectrum accumulator and the
// conveyor controller.

#include <QSignalSpy>
#include <QThread>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/stepper.h"
#include "tests/protocols/logger_fixture.h"

using namespace vvtest;

namespace {

// Segments present and enabled at the given positions; the others absent.
vemu::Config loggerWith(const std::map<int, float>& segments, double eventRate)
{
    // Starts from the quiet configuration and resets each segment slot first, so that segments the
    // defaults may contain cannot slip into a test that names its own.
    vemu::Config c = quietLogger();
    for (auto& s : c.segments)
        s = vemu::SegmentSetup{};
    for (auto [index, position] : segments)
        c.segments[index] = vemu::SegmentSetup{true, true, position};
    // At 0 the emulator's clock stands still and time moves by advance(); a positive rate makes
    // logger seconds pass by themselves.
    c.eventRate = eventRate;
    return c;
}

class LoggerModelTest : public LoggerFixture {
protected:
    void SetUp() override {}  // each test starts its own logger
};

} // namespace

TEST_F(LoggerModelTest, EventsArriveAsSignalsInTheGuiThread)
{
    startLogger(loggerWith({{0, 0.f}, {1, 1.f}}, 0));  // clock stopped: advance() drives it
    std::set<int> dspIndexes, spectraIndexes;
    int mb = 0, steppers = 0;
    QThread* gui = QThread::currentThread();
    // The lambdas are connected without a context object, so Qt runs them directly in the thread
    // that emits. The thread checks inside them therefore tell where the signal was emitted.
    QObject::connect(z71.get(), &Z71Protocol::statusDspData, [&](std::shared_ptr<Z71_status_dsp> s) {
        EXPECT_EQ(QThread::currentThread(), gui);
        dspIndexes.insert(s->index);
    });
    QObject::connect(z71.get(), &Z71Protocol::spectraData, [&](std::shared_ptr<Z71_spect_event> s) {
        EXPECT_EQ(QThread::currentThread(), gui);
        spectraIndexes.insert(static_cast<int>(s->index));
    });
    QObject::connect(z71.get(), &Z71Protocol::statusMbData, [&](std::shared_ptr<Z71_status_mb> s) {
        EXPECT_EQ(QThread::currentThread(), gui);
        // Segment 0 was set up as present, so its communication entry must read 1.
        EXPECT_EQ(s->dspComm[0], 1);
        ++mb;
    });
    QObject::connect(z71.get(), &Z71Protocol::statusSteppersData, [&](std::shared_ptr<Z71_status_steppers>) {
        EXPECT_EQ(QThread::currentThread(), gui);
        ++steppers;
    });

    ASSERT_TRUE(z71->setEvents(kZ71EventStatus | kZ71EventSpectra));
    emu->advance(1.0);
    // The sets collect distinct indexes, so repeated events of one segment count once and the wait
    // ends when both segments have sent both kinds of event.
    ASSERT_TRUE(waitFor([&] { return mb > 0 && steppers > 0 && dspIndexes.size() == 2 && spectraIndexes.size() == 2; }));
    // An exact set also shows that the absent segments sent nothing.
    EXPECT_EQ(dspIndexes, (std::set<int>{0, 1}));
    EXPECT_EQ(spectraIndexes, (std::set<int>{0, 1}));

    // Mask 0: the logger falls silent.
    ASSERT_TRUE(z71->setEvents(0));
    // A condition that never holds turns waitFor into a plain 100 ms run of the event loop. It
    // lets events sent before the mask change arrive before the counter is reset; without it a
    // late one would be counted as new.
    waitFor([] { return false; }, 100);
    mb = 0;
    emu->advance(2.0);
    waitFor([] { return false; }, 200);
    EXPECT_EQ(mb, 0);
}

TEST_F(LoggerModelTest, SegmentListFollowsParametersAndStatusEvents)
{
    startLogger(loggerWith({{2, 2.f}, {5, 5.f}}, 0));
    DSPList list;
    list.setProtocols(z71);
    // Enabled is known from the parameters as soon as the protocol is set, while active needs a
    // status event. That is why both segments are enabled here and the active count below is still
    // 0.
    EXPECT_TRUE(list.isEnabled(2));
    EXPECT_TRUE(list.isEnabled(5));
    EXPECT_FALSE(list.isEnabled(0));
    EXPECT_EQ(list.getNumActiveEnabledDSPs(), 0);  // nothing reported yet

    ASSERT_TRUE(z71->setEvents(kZ71EventStatus));
    emu->advance(1.0);
    // Waits for the serial as well as the activity of segment 5; segment 2 is then expected to be
    // complete too.
    ASSERT_TRUE(waitFor([&] { return list.isActive(5) && !list.getDSPSerial(5).isEmpty(); }));
    EXPECT_TRUE(list.isEnabledAndActive(2));
    EXPECT_EQ(list.getDSPSerial(2), z71->getSerial(z71DspNode(2)));
    // Positions 2 and 5 come out as 100 and 250 mm, which is 50 mm per position step. The entry
    // lies at 0, so entry to last is 250 and first to last is 250 - 100 = 150.
    EXPECT_FLOAT_EQ(list.getFirstSegPosMM(), 100);
    EXPECT_FLOAT_EQ(list.getLastSegPosMM(), 250);
    EXPECT_FLOAT_EQ(list.getLenFromEntry2LastMM(), 250);
    EXPECT_FLOAT_EQ(list.getLenFromFirst2LastMM(), 150);

    // Segment 5 disabled on the main board: the next status says so.
    emu->setSegment(5, vemu::SegmentSetup{true, false, 5.f});
    emu->advance(1.0);
    ASSERT_TRUE(waitFor([&] { return !list.isEnabled(5); }));
    // With segment 5 gone, segment 2 is both the first and the last, so the length is 0.
    EXPECT_FLOAT_EQ(list.getLenFromFirst2LastMM(), 0);
    // Reading the parameters again must agree with the status event and not bring segment 5 back.
    list.reloadParams();
    EXPECT_FALSE(list.isEnabled(5));
}

TEST_F(LoggerModelTest, AccumulatedSpectraEqualWhatTheLoggerSent)
{
    startLogger(loggerWith({{0, 0.f}, {1, 1.f}}, 0));
    auto list = QSharedPointer<DSPList>::create();
    list->setProtocols(z71);
    Spectra spectra;
    spectra.setProtocols(z71);
    spectra.setDSPList(list);

    // Which events were added, per segment, in order.
    std::map<int, std::vector<uint32_t>> added;
    std::map<int, int> seconds;
    // Connect this after spectra.setProtocols(): Qt calls slots in connection order, so the
    // accumulator has already handled the event when the lambda reads its time. The other way
    // round, the recorded sequence numbers would lag behind by one event.
    QObject::connect(z71.get(), &Z71Protocol::spectraData, [&](std::shared_ptr<Z71_spect_event> e) {
        const int s = static_cast<int>(e->index);
        int now = 0;
        spectra.getAccSpectraTime(s, 0, now);
        // An accumulated time that has grown means this event was added. Events that arrive before
        // the start or after the end leave it unchanged and are not recorded.
        if (now > seconds[s])
            added[s].push_back(e->sequence);
        seconds[s] = now;
    });
    std::vector<std::pair<int, bool>> reports;
    QObject::connect(&spectra, &Spectra::spectraAll, [&](int n, bool last) { reports.emplace_back(n, last); });

    ASSERT_TRUE(z71->setEvents(kZ71EventStatus | kZ71EventSpectra));
    emu->advance(1.0);
    // Both segments must be enabled and active before the accumulation starts, since the test
    // expects the same 60 spectra from each.
    ASSERT_TRUE(waitFor([&] { return list->getNumActiveEnabledDSPs() == 2; }));

    spectra.clear(-1, -1);
    spectra.startAccumulate(60, -1, -1);
    // At this rate the 60 seconds to accumulate pass in about 1.5 real seconds, well inside the 20
    // s limit.
    emu->setEventRate(40);  // 40 logger seconds per second
    ASSERT_TRUE(waitFor([&] { return !reports.empty() && reports.back().second; }, 20000));
    // Stops the clock before the comparison, so that no new logger seconds pass while the sums are
    // checked.
    emu->setEventRate(0);

    // One report per second with counts 1 to 60 and last = false, then a closing report that
    // repeats 60 with last = true, which makes 61.
    ASSERT_EQ(reports.size(), 61u);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(reports[i], std::make_pair(i + 1, false));
    EXPECT_EQ(reports.back(), std::make_pair(60, true));
    EXPECT_FALSE(spectra.isAccumulating());

    for (int s : {0, 1}) {
        ASSERT_EQ(added[s].size(), 60u) << "segment " << s;
        for (int d = 0; d < 3; ++d) {
            SCOPED_TRACE(testing::Message() << "segment " << s << " detector " << d);
            // The reference sum is kept in 64 bits so that it cannot wrap while the 60 spectra are
            // added up.
            std::vector<int64_t> channels(kZ71Channels, 0);
            uint64_t real = 0, live = 0;
            uint32_t total = 0;
            float fwhm = 0;
            for (uint32_t q : added[s]) {
                // The emulator keeps what it sent under segment and sequence number, so the
                // expected sum is built from the source and not from what the device library
                // decoded.
                auto sent = emu->sentSpectrum(s, q);
                ASSERT_TRUE(sent.has_value());
                const Z71_spect& one = sent->det[d];
                for (int ch = 0; ch < kZ71Channels; ++ch)
                    channels[ch] += one.channels[ch];
                real += one.realTime;
                live += one.liveTime;
                total += one.total;
                // The width is not summed: the accumulated spectrum is expected to carry the value
                // of the last one added.
                fwhm = one.fwhm;
            }
            Z71_spect32 acc{};
            spectra.getAccSpectra(s, d, acc);
            EXPECT_EQ(acc.count, 60u);
            EXPECT_EQ(acc.realTime, real);
            EXPECT_EQ(acc.liveTime, live);
            EXPECT_EQ(acc.total, total);
            EXPECT_FLOAT_EQ(acc.fwhm, fwhm);
            // Counts the differing channels so that a broken sum gives one failure per detector
            // and not one per channel.
            int mismatches = 0;
            for (int ch = 0; ch < kZ71Channels; ++ch)
                mismatches += acc.channels[ch] != channels[ch] ? 1 : 0;
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// Runs the conveyor controller against an emulated belt whose clock moves by itself, so the tests
// issue a command and then run the event loop until the finish arrives. Setup ends only when
// status events have made the controller report working communication, and the spy on the finish
// signal is in place before the first move. Each test starts with a new emulator and a belt
// position of 0.
class ConveyorTest : public LoggerFixture {
protected:
    void SetUp() override
    {
        vemu::Config c = quietLogger();
        // Twenty logger seconds pass per real second, so moves progress without advance().
        c.eventRate = 20;
        startLogger(c);
        ASSERT_TRUE(z71->setEvents(kZ71EventStatus));
        stepper.setProtocols(z71);
        finished = std::make_unique<QSignalSpy>(&stepper, &Stepper::movingFinished);
        ASSERT_TRUE(waitFor([&] { return stepper.isCommOk(); }));
    }
    // Waits for the move's finished report, then a while longer to see that
    // no second one follows.
    void expectOneFinish()
    {
        // Taken on entry, so call this right after the command: if the event loop ran until the
        // finish in between, that finish would already be in `before` and the wait would time out.
        const int before = finished->count();
        ASSERT_TRUE(waitFor([&] { return finished->count() > before; }, 20000));
        waitFor([] { return false; }, 300);
        EXPECT_EQ(finished->count(), before + 1);
        // An id of 0 means that no move is pending.
        EXPECT_EQ(stepper.pendingMoveId(), 0u);
        EXPECT_FALSE(stepper.isMoving());
    }

    Stepper stepper;
    // Declared after the stepper, so the spy is destroyed before the object it watches.
    std::unique_ptr<QSignalSpy> finished;
};

TEST_F(ConveyorTest, MoveEndsOnceAtItsDistance)
{
    QSignalSpy progress(&stepper, &Stepper::movingProgress);
    ASSERT_TRUE(stepper.moveTo(120, -1, kZ71MoveDistance));
    expectOneFinish();
    EXPECT_NEAR(emu->conveyor().beltMM, 120, 1e-3);
    EXPECT_FLOAT_EQ(stepper.getProgress(), 100.0f);
    EXPECT_FALSE(stepper.isSensorLeftCovered());
    ASSERT_FALSE(progress.isEmpty());

    // The next move, issued at once, ends too.
    ASSERT_TRUE(stepper.moveTo(30, -1, kZ71MoveDistance));
    expectOneFinish();
    // The belt position adds up over moves: 120 + 30 = 150.
    EXPECT_NEAR(emu->conveyor().beltMM, 150, 1e-3);
}

TEST_F(ConveyorTest, FindLeftEndsAtTheLeftSensor)
{
    // Moves away from the left sensor first, because findLeft() sends nothing when the sensor is
    // already covered.
    ASSERT_TRUE(stepper.moveTo(200, -1, kZ71MoveDistance));
    expectOneFinish();
    // Created after the first move, so it sees just the change to covered and not the earlier one
    // to uncovered.
    QSignalSpy left(&stepper, &Stepper::sensorLeftChanged);
    ASSERT_TRUE(stepper.findLeft());
    expectOneFinish();
    EXPECT_TRUE(stepper.isSensorLeftCovered());
    EXPECT_NEAR(emu->conveyor().beltMM, 0, 1e-3);
    ASSERT_EQ(left.count(), 1);
    EXPECT_TRUE(left.at(0).at(0).toBool());

    // Already there: no command at all.
    emu->clearReceived();
    // Success without a command: the return value is true although no move was sent, so a caller
    // must not wait for a finish here.
    EXPECT_TRUE(stepper.findLeft());
    EXPECT_EQ(emu->countReceived(kZ71CmdMoveTo), 0u);
}

TEST_F(ConveyorTest, FindEdgeStopsPastTheTopSensor)
{
    emu->placeSample(400);
    ASSERT_TRUE(stepper.findEdge());
    expectOneFinish();
    EXPECT_TRUE(stepper.isSensorTopCovered());
    EXPECT_NEAR(stepper.getDistAfterSens(), 2.5, 1e-3);  // the overrun past the sensor
    // The belt stops at 152.5 mm, of which 2.5 is the overrun, so the sensor was reached at 150
    // mm.
    EXPECT_NEAR(emu->conveyor().beltMM, 152.5, 1e-3);
}

TEST_F(ConveyorTest, StopEndsAMove)
{
    QSignalSpy started(&stepper, &Stepper::movingStarted);
    ASSERT_TRUE(stepper.moveTo(2000, 50, kZ71MoveDistance));  // 40 logger seconds
    // Waits until the move has really started, so that stop() acts on a running belt. At 20 logger
    // seconds per second the move would last about 2 real seconds, which leaves time for it.
    ASSERT_TRUE(waitFor([&] { return started.count() > 0; }));
    ASSERT_TRUE(stepper.stop());
    expectOneFinish();
    EXPECT_FALSE(emu->conveyor().moving);
    EXPECT_LT(emu->conveyor().beltMM, 2000);
}

TEST_F(ConveyorTest, RefusedMoveReportsFalse)
{
    emu->setRefuseMoves(true);
    EXPECT_FALSE(stepper.moveTo(10, -1, kZ71MoveDistance));
    // A refused move must leave no pending id behind, or the controller would go on waiting for a
    // finish that never comes.
    EXPECT_EQ(stepper.pendingMoveId(), 0u);
}
