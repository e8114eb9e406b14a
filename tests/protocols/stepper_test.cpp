// Conveyor controller: its state machine driven by conveyor statuses, and
// its moves against the emulated logger.

#include <QSignalSpy>

#include <cmath>
#include <cstring>

#include "protocols/stepper.h"
#include "tests/protocols/logger_fixture.h"

using namespace vvtest;

namespace {

// The conveyor as a test wants it reported. Tests change fields and call status() again; every
// call builds a new record, so one handed over earlier does not change behind the stepper's back.
struct Conveyor {
    bool moving = false;
    uint64_t lastMoveId = 0;
    uint8_t sensors0 = 0;
    uint8_t sensors1 = 0;
    float moveLength = 100.0f;
    float pos1 = 0.0f;
    float pos2 = 0.0f;
    float sensorPos = 0.0f;

    std::shared_ptr<Z71_status_steppers> status() const
    {
        auto s = std::make_shared<Z71_status_steppers>();
        std::memset(s.get(), 0, sizeof *s);
        s->moving = moving ? 1 : 0;
        s->lastMoveId = lastMoveId;
        s->sensors[0] = sensors0;
        s->sensors[1] = sensors1;
        s->moveLength = moveLength;
        s->position1 = pos1;
        s->position2 = pos2;
        s->sensorPosition = sensorPos;
        return s;
    }
};

// The body of a move reply: the 64-bit move id as eight bytes in the host's byte order.
std::vector<uint8_t> moveIdReply(uint64_t id)
{
    std::vector<uint8_t> v(8);
    std::memcpy(v.data(), &id, 8);
    return v;
}

// Every signal of a Stepper, in order, by name.
struct StepperLog {
    QStringList names;
    // The lambdas keep this pointer and the connections last as long as the stepper, so the log
    // must not be copied or moved and has to live for as long as the stepper may emit.
    explicit StepperLog(Stepper* s)
    {
        QObject::connect(s, &Stepper::movingStarted, [this] { names << "started"; });
        QObject::connect(s, &Stepper::movingStopped, [this] { names << "stopped"; });
        QObject::connect(s, &Stepper::movingChanged, [this](bool m) { names << (m ? "changed(1)" : "changed(0)"); });
        QObject::connect(s, &Stepper::movingProgress, [this](float, float, float) { names << "progress"; });
        QObject::connect(s, &Stepper::movingFinished, [this] { names << "finished"; });
        QObject::connect(s, &Stepper::sensorLeftChanged, [this](bool c) { names << (c ? "left(1)" : "left(0)"); });
        QObject::connect(s, &Stepper::sensorTopChanged, [this](bool c) { names << (c ? "top(1)" : "top(0)"); });
        QObject::connect(s, &Stepper::sensorRightChanged, [this](bool c) { names << (c ? "right(1)" : "right(0)"); });
    }
};

// Move requests the emulator received (command 8418), each sent-again
// request once: values and the previous-move word (low 32 bits).
struct MoveRequest {
    // Filled by a plain copy of the 16 request bytes, so the order and the four-byte size of the
    // fields are the wire layout and must not change.
    float distance, feed;
    uint32_t mode, previous;
};
std::vector<MoveRequest> moveRequests(const vemu::Emulator& emu)
{
    std::vector<MoveRequest> out;
    // Requests whose data is not 16 bytes long are left out, which lets the size checks in the
    // tests catch a malformed move.
    for (const auto& r : emu.distinctRequests(kZ71CmdMoveTo))
        if (r.data.size() == 16) {
            MoveRequest m;
            std::memcpy(&m, r.data.data(), 16);
            out.push_back(m);
        }
    return out;
}

} // namespace

class StepperTest : public LoggerFixture {
protected:
    void SetUp() override
    {
        // The base has to be set up first, as z71 is bound to the stepper right after it.
        LoggerFixture::SetUp();
        stepper.setProtocols(z71);
    }
    // Queues one reply per id; successive moves take them in the order given, so a test knows
    // which id its move will get.
    void replyMoveIds(std::initializer_list<uint64_t> ids)
    {
        for (uint64_t id : ids)
            emu->injectFault(replyWith(kZ71CmdMoveTo, moveIdReply(id), 1));
    }
    Stepper stepper;
};

TEST_F(StepperTest, MoveFinishesOnceWhenTheBoardReportsItsIdCompleted)
{
    replyMoveIds({7});
    ASSERT_TRUE(stepper.moveTo(100, -1, 0));
    EXPECT_EQ(stepper.pendingMoveId(), 7u);

    // Connected after moveTo, so the list begins with what the first status brings.
    StepperLog log(&stepper);
    Conveyor c;
    c.moving = true;
    stepper.statusSteppers(c.status());
    c.moving = false;
    // The belt has stopped but the board still names move 6 as the last one done. Standing still
    // is not enough to finish move 7, so "finished" must be absent from the list.
    c.lastMoveId = 6;
    stepper.statusSteppers(c.status());
    EXPECT_EQ(log.names, (QStringList{"started", "changed(1)", "stopped", "changed(0)"}));
    c.lastMoveId = 7;
    stepper.statusSteppers(c.status());
    // The same completion reported again must not emit "finished" a second time; the pending id is
    // back to 0 by then.
    stepper.statusSteppers(c.status());
    stepper.statusSteppers(c.status());
    EXPECT_EQ(log.names.count("finished"), 1);
    EXPECT_EQ(stepper.pendingMoveId(), 0u);
}

TEST_F(StepperTest, MoveIssuedRightAfterAnotherStillFinishes)
{
    replyMoveIds({7, 8});
    StepperLog log(&stepper);
    // moving stays false in this whole test, so the moves can finish by their id alone, without a
    // start or stop ever being seen.
    Conveyor c;
    ASSERT_TRUE(stepper.moveTo(50, -1, 0));
    c.lastMoveId = 7;
    stepper.statusSteppers(c.status());  // move 7 finished
    ASSERT_TRUE(stepper.moveTo(50, -1, 0));  // at once, before the next status
    EXPECT_EQ(stepper.pendingMoveId(), 8u);
    stepper.statusSteppers(c.status());  // still 7 completed: 8 stays pending
    EXPECT_EQ(stepper.pendingMoveId(), 8u);
    c.lastMoveId = 8;
    stepper.statusSteppers(c.status());
    EXPECT_EQ(log.names.count("finished"), 2);

    // A move so short that its completion shows in the very first status.
    replyMoveIds({9});
    ASSERT_TRUE(stepper.moveTo(1, -1, 0));
    c.lastMoveId = 9;
    stepper.statusSteppers(c.status());
    EXPECT_EQ(log.names.count("finished"), 3);
}

TEST_F(StepperTest, MoveSendsFeedRateAndPreviousId)
{
    // The first id needs more than 32 bits: 0x100000005 has 5 in its low word, which is all the
    // next request can carry as the previous move.
    replyMoveIds({0x100000005ull, 12});
    ASSERT_TRUE(stepper.moveTo(100, -1, 0));
    // A feed of -1, as in the move before, selects the default of 300; a positive one such as 250
    // is sent as it is.
    ASSERT_TRUE(stepper.moveTo(-40, 250, 0));
    auto m = moveRequests(*emu);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FLOAT_EQ(m[0].distance, 100);
    EXPECT_FLOAT_EQ(m[0].feed, 300);  // the default
    EXPECT_EQ(m[0].previous, 0u);
    EXPECT_FLOAT_EQ(m[1].distance, -40);
    EXPECT_FLOAT_EQ(m[1].feed, 250);
    EXPECT_EQ(m[1].previous, 5u);     // low 32 bits of the pending id
    EXPECT_EQ(stepper.pendingMoveId(), 12u);
}

TEST_F(StepperTest, EqualMovesOneAfterTheOtherNameTheirPreviousMoveAndBothRun)
{
    // No replies are forced here, so the ids come from the emulator itself. Its event rate is set
    // to 0 and the statuses are handed over by the test.
    emu->setEventRate(0);
    Conveyor c;
    std::vector<uint64_t> ids;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(stepper.moveTo(50, -1, 0));
        // Must be read before the status below, which finishes the move and resets the pending id
        // to 0.
        ids.push_back(stepper.pendingMoveId());
        emu->advance(1);
        c.lastMoveId = ids.back();
        stepper.statusSteppers(c.status());
        EXPECT_EQ(stepper.pendingMoveId(), 0u) << "finished";
    }
    const auto m = moveRequests(*emu);
    ASSERT_EQ(m.size(), 2u);
    // Distance, feed and mode are the same in both requests, so this word is what sets them apart.
    // It has to outlive the completion: the pending id was already 0 when the second move was
    // sent.
    EXPECT_EQ(m[1].previous, uint32_t(ids[0])) << "the finished move before it";
    EXPECT_NE(ids[1], ids[0]);
    EXPECT_EQ(emu->conveyor().movesStarted, 2);
    // Twice 50 mm; a second move mistaken for a repeat of the first would leave the belt at 50.
    EXPECT_NEAR(emu->conveyor().beltMM, 100.0, 1e-3);
}

TEST_F(StepperTest, RefusedMoveKeepsThePendingId)
{
    replyMoveIds({4});
    ASSERT_TRUE(stepper.moveTo(10, -1, 0));
    // The first move is still under way when the second is refused, so its id 4 must stay or its
    // completion would go unnoticed. The failure has to read as a refusal, not as a lost
    // connection.
    emu->injectFault(errorStatus(kZ71CmdMoveTo));
    EXPECT_FALSE(stepper.moveTo(10, -1, 0));
    EXPECT_EQ(stepper.pendingMoveId(), 4u);
    EXPECT_EQ(stepper.lastResult(), 1);
    EXPECT_FALSE(stepper.lastLostConnection());
    EXPECT_EQ(stepper.lastFailure(), QStringLiteral("The instrument refused the command to move the conveyor by 10 mm."));
}

TEST_F(StepperTest, SearchesNeedNoCommandWhenTheSensorIsCovered)
{
    Conveyor c;
    c.sensors0 = kZ71SensorLeft | kZ71SensorTop;
    stepper.statusSteppers(c.status());
    // Forget the requests sent so far, so that the count below covers the two searches alone.
    emu->clearReceived();
    EXPECT_TRUE(stepper.findEdge());
    EXPECT_TRUE(stepper.findLeft());
    EXPECT_EQ(emu->countReceived(kZ71CmdMoveTo), 0u);
}

TEST_F(StepperTest, SensorAndProgressChanges)
{
    StepperLog log(&stepper);
    Conveyor c;
    stepper.statusSteppers(c.status());
    // The first status sets the starting point; what it emits is not under test.
    log.names.clear();

    // Two bits change in one status, and each has to bring its own signal, left before top.
    c.sensors0 = 3;  // left and top covered together
    stepper.statusSteppers(c.status());
    EXPECT_EQ(log.names, (QStringList{"left(1)", "top(1)"}));
    stepper.statusSteppers(c.status());  // identical: nothing
    EXPECT_EQ(log.names.size(), 2);

    // The right sensor is reported in the second sensor byte, the left and top ones in the first.
    c.sensors1 = kZ71SensorRight;
    c.pos1 = 25;
    c.sensorPos = 10;
    stepper.statusSteppers(c.status());
    EXPECT_EQ(log.names.mid(2), (QStringList{"right(1)", "progress"}));
    // Position 25 of a move length of 100 is 25 percent. The distance after the sensor is 25 - 10
    // = 15.
    EXPECT_FLOAT_EQ(stepper.getProgress(), 25.0f);
    EXPECT_FLOAT_EQ(stepper.getDistAfterSens(), 15.0f);

    // The position is still 25, so a plain division would give infinity here. The comparison with
    // 0 catches that too.
    c.moveLength = 0;  // a move of length 0 has progress 0, never NaN
    stepper.statusSteppers(c.status());
    EXPECT_EQ(stepper.getProgress(), 0.0f);
    EXPECT_FALSE(std::isnan(stepper.getProgress()));
}

TEST_F(StepperTest, CommunicationNeedsBothDrivers)
{
    auto mb = std::make_shared<Z71_status_mb>();
    std::memset(mb.get(), 0, sizeof *mb);
    mb->stepperComm[0] = 1;
    stepper.statusMb(mb);
    EXPECT_FALSE(stepper.isCommOk());
    // The record that failed with one driver is passed again with the second flag added, so
    // nothing else can account for the change.
    mb->stepperComm[1] = 1;
    stepper.statusMb(mb);
    EXPECT_TRUE(stepper.isCommOk());
}

TEST(StepperUnbound, MovesWithoutProtocolFail)
{
    // setProtocols is not called, so every command must return false and count as a lost
    // connection. The failure text belongs to stop(), the last command tried.
    Stepper s;
    EXPECT_FALSE(s.moveTo(10, -1, 0));
    EXPECT_FALSE(s.findEdge());
    EXPECT_FALSE(s.findLeft());
    EXPECT_FALSE(s.stop());
    EXPECT_TRUE(s.lastLostConnection());
    EXPECT_EQ(s.lastFailure(), QStringLiteral("The command to stop the conveyor could not be sent: no connection to "
                                              "the instrument is open."));
}
