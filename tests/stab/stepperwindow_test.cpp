// Manual conveyor window against the emulated conveyor.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

#include <cstring>

#include "app/stepperwidget.h"
#include "app/stepperwindow.h"
#include "tests/stab/stab_fixture.h"

namespace {

using stabtest::clickLater;

// Presses the manual conveyor window's own buttons while an emulated logger answers, then compares
// the 8418 requests the emulator recorded with the moves expected. In the two conveyor tests the
// steps sit in a Script handler, installed before execute() because that call does not return
// until the window closes. The steps advance the emulated clock themselves, so belt positions can
// be checked as exact numbers. The two tests after them use a bare Stepper without an emulator:
// one emits its signals by hand, the other only closes the window.
struct MoveRequest {
    float distance;
    float feed;
    uint32_t mode;
};

class StepperWindowTest : public stabtest::StabFixture {
protected:
    // Reads distance, feed and mode from bytes 0, 4 and 8 of each recorded request. Requests under
    // 12 bytes are skipped, so the size of the result counts complete moves only.
    std::vector<MoveRequest> moves() const
    {
        std::vector<MoveRequest> out;
        for (const auto& r : emu->distinctRequests(8418))
            if (r.data.size() >= 12) {
                MoveRequest m{};
                std::memcpy(&m.distance, r.data.data(), 4);
                std::memcpy(&m.feed, r.data.data() + 4, 4);
                std::memcpy(&m.mode, r.data.data() + 8, 4);
                out.push_back(m);
            }
        return out;
    }
    // The widget must own a QLabel with this object name; findChild gives null when none matches.
    QString text(QWidget* w, const char* name) const
    {
        return w->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    // The logger with its clock held: the belt moves only as the test runs
    // the clock, and the emulator has nothing to do but answer.
    void start()
    {
        begin(0, 60);
        emu->setEventRate(0);
    }
    // Clicks a button, then runs the clock a tenth of a second at a time
    // until the conveyor reports that move's end.
    void clickAndSettle(QWidget* w, const char* name)
    {
        // The spy has to exist before the click, or an end signalled during the click would be
        // missed.
        QSignalSpy finished(stepper.data(), &Stepper::movingFinished);
        w->findChild<QPushButton*>(QString::fromLatin1(name))->click();
        // A time-out here is a fatal failure, but ASSERT leaves only this helper; the calling test
        // goes on with its next step.
        ASSERT_TRUE(vvtest::waitFor([&] {
            if (finished.count() > 0)
                return true;
            // The clock advances only while no end has been seen, so the belt is not run on after
            // the move.
            emu->advance(0.1);
            return false;
        }, 10000));
    }
};

TEST_F(StepperWindowTest, MovesByTheStepAndStopsTheEmulatedConveyor)
{
    start();
    // Drops what was recorded so far, so that the four moves counted at the end are the window's
    // own.
    emu->clearReceived();
    stabtest::Script script;
    bool ran = false;
    StepperWindow window;
    window.setStepper(stepper);
    window.setProtocols(z29, z71);
    script.setHandler([&](QWidget* modal) {
        if (modal != &window || ran)
            return;
        // Set before the steps rather than after them: they click and wait, and a handler call
        // arriving meanwhile must not start them again.
        ran = true;
        QWidget* w = window.stepperWidget();
        EXPECT_EQ(text(w, "labelStatus"), "Conveyor idle");
        EXPECT_EQ(text(w, "labelSensorLeft"), "Covered");
        EXPECT_EQ(text(w, "labelSensorTop"), "Vacant");

        clickAndSettle(w, "btnMoveRight");
        EXPECT_NEAR(emu->conveyor().beltMM, 10.0, 0.01);
        EXPECT_EQ(text(w, "labelSensorLeft"), "Vacant");
        clickAndSettle(w, "btnMoveLeft");
        EXPECT_NEAR(emu->conveyor().beltMM, 0.0, 0.01);

        // Find Left with the left end reached sends nothing.
        const size_t before = moves().size();
        w->findChild<QPushButton*>("btnFindLeft")->click();
        EXPECT_EQ(moves().size(), before);

        // A long slow move, stopped on the way.
        w->findChild<QSpinBox*>("spinBoxStep")->setValue(2000);
        w->findChild<QSpinBox*>("spinBoxFeedRate")->setValue(100);
        w->findChild<QPushButton*>("btnMoveRight")->click();
        // The clock may run only once the move is under way; otherwise the second below could pass
        // with the belt still at rest.
        ASSERT_TRUE(vvtest::waitFor([&] { return stepper->isMoving(); }));
        emu->advance(1);
        EXPECT_EQ(text(w, "labelStatus"), "Conveyor moving");
        w->findChild<QPushButton*>("btnStop")->click();
        ASSERT_TRUE(vvtest::waitFor([&] { return !emu->conveyor().moving && !stepper->isMoving(); }));
        // The move asked for 2000, so a belt short of 500 shows that Stop cut it off.
        EXPECT_LT(emu->conveyor().beltMM, 500.0);
        EXPECT_EQ(text(w, "labelStatus"), "Conveyor idle");
        clickLater(&window, "btnClose");
    });
    EXPECT_FALSE(window.execute());
    // Guards against a handler that never ran, which would leave the checks inside it unmade.
    EXPECT_TRUE(ran);

    const auto m = moves();
    // Fatal on a mismatch, because the loop below indexes four entries.
    ASSERT_EQ(m.size(), 4u);
    // Right is positive and left negative, with 10 and 300 as the window's initial step and feed.
    // Find Left adds no entry, and Stop travels as a move of all zeros.
    const MoveRequest expected[] = {{10, 300, 0}, {-10, 300, 0}, {2000, 100, 0}, {0, 0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(m[i].distance, expected[i].distance) << i;
        EXPECT_FLOAT_EQ(m[i].feed, expected[i].feed) << i;
        EXPECT_EQ(m[i].mode, expected[i].mode) << i;
    }
}

TEST_F(StepperWindowTest, FindEdgeStopsAtTheSampleAndSendsNothingOnceCovered)
{
    start();
    emu->placeSample(200);
    stabtest::Script script;
    StepperWindow window;
    window.setStepper(stepper);
    window.setProtocols(z29, z71);
    bool ran = false;
    script.setHandler([&](QWidget* modal) {
        if (modal != &window || ran)
            return;
        ran = true;
        QWidget* w = window.stepperWidget();
        clickAndSettle(w, "btnFindEdge");
        EXPECT_TRUE(stepper->isSensorTopCovered());
        EXPECT_EQ(text(w, "labelSensorTop"), "Covered");
        const size_t before = moves().size();
        w->findChild<QPushButton*>("btnFindEdge")->click();
        // Compared with the count just before the click, so it does not matter how many requests
        // the first search took.
        EXPECT_EQ(moves().size(), before);
        window.close();
    });
    EXPECT_FALSE(window.execute());
    // The edge is optional and must be present before the next line dereferences it.
    ASSERT_TRUE(emu->sampleEdgeMM());
    EXPECT_NEAR(*emu->sampleEdgeMM(), 150.0, 5.0);
}

TEST(StepperWidgetTest, PositionsWithOneDecimalAndShowingAgainRefreshesOnlyTheStates)
{
    auto stepper = QSharedPointer<Stepper>::create();
    StepperWidget w;
    w.setStepper(stepper);
    auto label = [&](const char* name) { return w.findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    EXPECT_EQ(label("labelStatus"), "-");
    EXPECT_EQ(label("labelCurPos1"), "");
    // The labels show the second and third values: 12.34 becomes 12.3, and 5 keeps its decimal as
    // 5.0.
    emit stepper->movingProgress(40.0f, 12.34f, 5.0f);
    EXPECT_EQ(label("labelCurPos1"), "12.3");
    EXPECT_EQ(label("labelCurPos2"), "5.0");
    emit stepper->movingChanged(true);
    emit stepper->sensorRightChanged(true);
    EXPECT_EQ(label("labelStatus"), "Conveyor moving");
    EXPECT_EQ(label("labelSensorRight"), "Covered");
    w.show();
    // The controller itself reports no motion and no covered sensor.
    EXPECT_EQ(label("labelStatus"), "Conveyor idle");
    EXPECT_EQ(label("labelSensorRight"), "Vacant");
    EXPECT_EQ(label("labelCurPos1"), "12.3");
}

TEST(StepperWindowCloseTest, EveryWayOfClosingReturnsFalse)
{
    auto stepper = QSharedPointer<Stepper>::create();
    const std::vector<std::function<void(StepperWindow&)>> closers = {
        [](StepperWindow& w) { clickLater(&w, "btnClose"); },
        [](StepperWindow& w) { w.reject(); },   // Escape
        [](StepperWindow& w) { w.close(); },    // the window's close box
    };
    for (const auto& closeIt : closers) {
        // Script and window are made anew for each closer, so none meets a window that the one
        // before has closed; only the stepper is shared.
        stabtest::Script script;
        StepperWindow window;
        window.setStepper(stepper);
        script.setHandler([&](QWidget* modal) {
            if (modal == &window)
                closeIt(window);
        });
        EXPECT_FALSE(window.execute());
        EXPECT_EQ(window.windowTitle(), "Conveyor");
    }
}

} // namespace
