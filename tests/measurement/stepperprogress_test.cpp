// Conveyor motion-plan dialog against the emulated conveyor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSharedPointer>
#include <QTimer>

#include "app/stepperprogress.h"
#include "protocols/stepper.h"
#include "tests/common/modal_helper.h"
#include "tests/protocols/logger_fixture.h"

namespace {

class StepperProgressTest : public vvtest::LoggerFixture {
protected:
    void SetUp() override {}
    void begin(vemu::Config config = vvtest::quietLogger())
    {
        config.eventRate = 30;
        startLogger(config);
        stepper = QSharedPointer<Stepper>::create();
        stepper->setProtocols(z71);
        // Status and conveyor events only: no spectra to make and send, so the
        // emulator answers at once however loaded the machine is.
        ASSERT_TRUE(z71->setEvents(1));
        ASSERT_TRUE(vvtest::waitFor([&] { return stepper->isCommOk() && stepper->isSensorLeftCovered(); }));
    }
    bool run(const std::function<void(StepperProgress&)>& plan)
    {
        StepperProgress dialog;
        dialog.setProtocols(z29, z71);
        dialog.setStepper(stepper);
        plan(dialog);
        const bool ok = dialog.execute();
        outcome = dialog.outcome();
        failure = dialog.failure();
        return ok;
    }
    // Move requests the instrument received, one sent again after a late
    // reply counted once.
    size_t moves() const { return emu->distinctRequests(kZ71CmdMoveTo).size(); }
    // Moves the belt away from its left end.
    void leaveHome(float mm)
    {
        ASSERT_TRUE(run([mm](StepperProgress& d) { d.planMove(mm); }));
        ASSERT_FALSE(stepper->isSensorLeftCovered());
    }

    // A move long enough to interrupt, interrupted once the conveyor
    // reports it running.
    bool interruptedLongMove(const std::function<void(StepperProgress&)>& interrupt)
    {
        emu->setEventRate(1);
        StepperProgress dialog;
        dialog.setProtocols(z29, z71);
        dialog.setStepper(stepper);
        dialog.planMove(2000);
        bool interrupted = false;
        QObject::connect(stepper.data(), &Stepper::movingChanged, &dialog, [&](bool moving) {
            if (!moving || interrupted)
                return;
            interrupted = true;
            QTimer::singleShot(0, &dialog, [&] { interrupt(dialog); });
        });
        const bool ok = dialog.execute();
        EXPECT_TRUE(interrupted);
        outcome = dialog.outcome();
        failure = dialog.failure();
        return ok;
    }

    QSharedPointer<Stepper> stepper;
    // How the last run ended.
    StepperProgress::Outcome outcome = StepperProgress::Outcome::Done;
    QString failure;
};

TEST_F(StepperProgressTest, HomeAtTheLeftEndSendsNothingAndShowsNothing)
{
    begin();
    vvtest::ModalDriver driver;
    EXPECT_TRUE(run([](StepperProgress& d) { d.planMoveToLeft(); }));
    EXPECT_EQ(moves(), 0u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

TEST_F(StepperProgressTest, MoveAndHome)
{
    begin();
    leaveHome(120);
    EXPECT_NEAR(emu->conveyor().beltMM, 120.0, 0.01);
    EXPECT_TRUE(run([](StepperProgress& d) { d.planMoveToLeft(); }));
    EXPECT_TRUE(stepper->isSensorLeftCovered());
    EXPECT_NEAR(emu->conveyor().beltMM, 0.0, 0.01);
}

TEST_F(StepperProgressTest, HomeFromFurtherThanOneSearchReaches)
{
    begin();
    leaveHome(2400);   // one search for the left end covers 1800 mm
    emu->clearReceived();
    vvtest::ModalDriver driver;
    driver.then([](QWidget*) {});   // the conveyor dialog runs by itself; nothing else shows
    EXPECT_TRUE(run([](StepperProgress& d) { d.planMoveToLeft(); }));
    EXPECT_TRUE(stepper->isSensorLeftCovered());
    EXPECT_NEAR(emu->conveyor().beltMM, 0.0, 0.01);
    EXPECT_EQ(moves(), 2u);
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

TEST_F(StepperProgressTest, HomeThatStopsShortOfTheLeftEndSaysSo)
{
    begin();
    leaveHome(1500);
    // The board ends the search once it runs, long before the left end: the
    // belt takes five seconds of the instrument's clock to get there.
    emu->setEventRate(1);
    vvtest::ModalDriver driver;
    // The conveyor dialog runs by itself; the box may come before the
    // driver has seen the dialog. The operator reads the box for two
    // seconds, while the conveyor stands still behind it.
    QString told;
    driver.ignoring("StepperProgress").then([&](QWidget* box) {
        told = vvtest::ModalDriver::messageText(box);
        QTimer::singleShot(2000, box, [box] { static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); });
    });
    StepperProgress dialog;
    dialog.setProtocols(z29, z71);
    dialog.setStepper(stepper);
    dialog.planMoveToLeft();
    QObject::connect(stepper.data(), &Stepper::movingChanged, &dialog, [&](bool moving) {
        if (moving)
            stepper->stop();
    });
    EXPECT_FALSE(dialog.execute());
    EXPECT_FALSE(stepper->isSensorLeftCovered());
    EXPECT_EQ(told, QStringLiteral("The conveyor did not reach its left end!"));
    EXPECT_EQ(dialog.outcome(), StepperProgress::Outcome::Told);
}

TEST_F(StepperProgressTest, DriversAbsentRefusesEveryPlan)
{
    begin();
    emu->setDriversPresent(false);
    ASSERT_TRUE(vvtest::waitFor([&] { return !stepper->isCommOk(); }));
    const std::vector<std::function<void(StepperProgress&)>> plans = {
        [](StepperProgress& d) { d.planMoveToLeft(); },   // left end covered: still refused
        [](StepperProgress& d) { d.planMove(50); },
        [](StepperProgress& d) { d.planMoveToEdge(100); },
    };
    for (const auto& plan : plans) {
        vvtest::ModalDriver driver;
        driver.thenMessageBox();
        EXPECT_FALSE(run(plan));
        EXPECT_EQ(outcome, StepperProgress::Outcome::Told);
        ASSERT_EQ(driver.messages().size(), 1);
        EXPECT_EQ(driver.messages()[0], QStringLiteral("Motor drivers not connected!"));
        EXPECT_EQ(driver.titles()[0], QStringLiteral("Conveyor error"));
    }
    EXPECT_EQ(moves(), 0u);
}

TEST_F(StepperProgressTest, LoadFromTheLeftEndPutsTheEdgeAtTheDistance)
{
    begin();
    emu->placeSample(300);
    EXPECT_TRUE(run([](StepperProgress& d) { d.planMoveToEdge(157); }));
    ASSERT_TRUE(emu->sampleEdgeMM());
    EXPECT_NEAR(*emu->sampleEdgeMM(), 150.0 + 157.0, 0.5);
    // Edge search, then the final move: no homing.
    EXPECT_EQ(moves(), 2u);
}

TEST_F(StepperProgressTest, LoadAwayFromHomeHomesFirst)
{
    begin();
    leaveHome(80);
    emu->placeSample(300);   // lies at the left end; the belt carries it from there
    emu->clearReceived();
    // The belt goes home first; the sample (placed at the left end) then
    // stays where the belt takes it.
    EXPECT_TRUE(run([](StepperProgress& d) { d.planMoveToEdge(60); }));
    EXPECT_EQ(moves(), 3u);   // home, edge search, final move
    ASSERT_TRUE(emu->sampleEdgeMM());
    EXPECT_NEAR(*emu->sampleEdgeMM(), 150.0 + 60.0, 0.5);
}

TEST_F(StepperProgressTest, LoadWhoseTopSensorStaysCoveredAfterHomingMakesNoFinalMove)
{
    begin();
    leaveHome(80);
    // Laid far along: after homing its edge still stands beyond the top
    // sensor (at 200 mm), which keeps seeing it.
    emu->placeSample(300, 280);
    ASSERT_TRUE(vvtest::waitFor([&] { return stepper->isSensorTopCovered(); }));
    emu->clearReceived();
    EXPECT_TRUE(run([](StepperProgress& d) { d.planMoveToEdge(60); }));
    EXPECT_EQ(moves(), 1u);   // homing only
    EXPECT_TRUE(stepper->isSensorLeftCovered());
    ASSERT_TRUE(emu->sampleEdgeMM());
    EXPECT_NEAR(*emu->sampleEdgeMM(), 200.0, 0.01);
}

TEST_F(StepperProgressTest, RightSensorDuringEdgeSearchStops)
{
    vemu::Config config = vvtest::quietLogger();
    config.travelMM = 600;   // the search runs into the right end
    begin(config);
    EXPECT_FALSE(run([](StepperProgress& d) { d.planMoveToEdge(100); }));
    EXPECT_EQ(outcome, StepperProgress::Outcome::NotFound);
    EXPECT_TRUE(stepper->isSensorRightCovered());
    EXPECT_FALSE(emu->conveyor().moving);
}

TEST_F(StepperProgressTest, StopEndsWithFailure)
{
    begin();
    EXPECT_FALSE(interruptedLongMove([](StepperProgress& dialog) { dialog.on_btnStop_clicked(); }));
    EXPECT_EQ(outcome, StepperProgress::Outcome::Stopped);
    EXPECT_TRUE(failure.isEmpty());
    ASSERT_TRUE(vvtest::waitFor([&] { return !emu->conveyor().moving; }));
    EXPECT_LT(emu->conveyor().beltMM, 2000.0);
}

TEST_F(StepperProgressTest, MoveThatNeverCompletesFails)
{
    begin();
    // The board acknowledges the move but the conveyor never runs it.
    std::vector<uint8_t> id(8, 0);
    id[0] = 0x77;
    emu->injectFault(vvtest::replyWith(8418, id, 1));
    EXPECT_FALSE(run([](StepperProgress& d) { d.planMove(100); }));
    EXPECT_EQ(emu->conveyor().movesStarted, 0);
    EXPECT_EQ(outcome, StepperProgress::Outcome::Failed);
    EXPECT_EQ(failure, QStringLiteral("The conveyor stands still, and the instrument never reported the command to "
                                      "move the conveyor by 100 mm done."));
}

// A command the instrument does not take ends the run with the command
// named: before the modal run (the first command of a plan) or within it
// (a later stage's).
TEST_F(StepperProgressTest, ACommandNotTakenEndsTheRunNamingIt)
{
    begin();
    vemu::Fault mute;   // the instrument answers no move any more, nor one sent again
    mute.kind = vemu::Fault::Kind::Mute;
    mute.command = kZ71CmdMoveTo;
    const struct {
        const char* what;
        std::function<void()> arm;   // before the run
        std::function<void(StepperProgress&)> plan;
        QString failure;
    } cases[] = {
        {"a refused move", [&] { emu->injectFault(vvtest::errorStatus(kZ71CmdMoveTo)); },
         [](StepperProgress& d) { d.planMove(100); }, "The instrument refused the command to move the conveyor by 100 mm."},
        {"an edge search unanswered", [&] { emu->injectFault(mute); },
         [](StepperProgress& d) { d.planMoveToEdge(100); },
         "The instrument did not answer the command to search for the core's edge."},
        {"the final move of a load unanswered, once the edge is found",
         [&] {
             emu->placeSample(300);
             auto once = std::make_shared<QMetaObject::Connection>();
             *once = QObject::connect(stepper.data(), &Stepper::sensorTopChanged, [&, once](bool covered) {
                 if (!covered)
                     return;
                 QObject::disconnect(*once);
                 emu->injectFault(mute);
             });
         },
         [](StepperProgress& d) { d.planMoveToEdge(100); },
         "The instrument did not answer the command to move the conveyor by "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emu->clearFaults();
        emu->removeSample();
        ASSERT_TRUE(vvtest::waitFor([&] { return !emu->conveyor().moving && !stepper->isMoving(); }));
        if (!stepper->isSensorLeftCovered()) {
            ASSERT_TRUE(run([](StepperProgress& d) { d.planMoveToLeft(); }));
        }
        c.arm();
        vvtest::ModalDriver driver;
        driver.ignoring("StepperProgress");
        EXPECT_FALSE(run(c.plan));
        EXPECT_EQ(outcome, StepperProgress::Outcome::Failed);
        EXPECT_TRUE(failure.startsWith(c.failure)) << failure.toStdString();
        QCoreApplication::processEvents();
        EXPECT_TRUE(driver.unexpected().isEmpty()) << "the caller tells it";
    }
    emu->clearFaults();
}

TEST_F(StepperProgressTest, DisconnectDuringMoveFails)
{
    begin();
    EXPECT_FALSE(interruptedLongMove([this](StepperProgress&) { emu->dropClients(); }));
    EXPECT_EQ(outcome, StepperProgress::Outcome::Lost);
}

} // namespace
