// The measurement page's Energy calib and Move conveyor buttons against the
// emulated core logger with a Cs-137 source or a uranium-ore reference.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include "app/stabdialog.h"
#include "app/stepperprogress.h"
#include "app/stepperwindow.h"
#include "measurement/measurementwidget.h"
#include "tests/common/qt_messages.h"
#include "tests/measurement/measurement_fixture.h"
#include "tests/stab/stab_fixture.h"

namespace {

class EnergyCalibTest : public mtest::MeasurementFixture {
protected:
    void SetUp() override
    {
        MeasurementFixture::SetUp();
        // This test answers the dialogs itself.
        op.reset();
        script = std::make_unique<stabtest::Script>();
    }
    void TearDown() override
    {
        script.reset();
        MeasurementFixture::TearDown();
    }

    // The page on an emulated logger whose segments `present` are enabled at
    // position = index, with a Cs-137 source and slightly detuned detectors.
    void start(std::initializer_list<int> present, double cs137Cps = 2000)
    {
        std::array<vemu::SegmentSetup, 8> segments{};
        for (int i : present)
            segments[i] = {true, true, static_cast<float>(i)};
        MeasurementFixture::start(segments, kRate);
        taken = std::make_unique<stabtest::SpectraTaken>(*z71, *emu);
        emu->setReferenceSource(cs137Cps);
        ASSERT_TRUE(vvtest::waitFor([&] { return stepper->isCommOk(); }));
        for (int i : present) {
            float gains[3] = {0.98f, 1.02f, 1.0f};
            ASSERT_TRUE(z71->setGainDsp(16 + i, gains));
        }
        emu->clearReceived();
    }

    // Moves the belt away from its left end, so that homing has work to do.
    void leaveHome()
    {
        ASSERT_TRUE(stepper->moveTo(80, -1, 0));
        ASSERT_TRUE(vvtest::waitFor([&] { return !emu->conveyor().moving && !stepper->isSensorLeftCovered(); }));
    }

    QPushButton* button(const char* name) const
    {
        return page->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Moves, counted once when the library sends one again.
    size_t moves() const { return emu->distinctRequests(kZ71CmdMoveTo).size(); }

    // The operator: lets conveyor dialogs run, puts the source on when asked
    // (or cancels), records each stabilisation dialog and closes the one that
    // waits after its success. The emulator's clock runs at its rate while
    // the belt moves; it stops when a move ends, and runs by what each
    // stabilisation dialog has taken while that dialog is open.
    void operate()
    {
        script->setHandler([this](QWidget* modal) {
            if (auto* conveyor = qobject_cast<StepperProgress*>(modal)) {
                emu->setEventRate(kRate);
                QObject::connect(conveyor, &QDialog::finished, conveyor, [this] { emu->setEventRate(0); });
                return;   // runs by itself
            }
            if (auto* stab = qobject_cast<StabDialog*>(modal)) {
                if (stab != current) {
                    current = stab;
                    EXPECT_TRUE(stabtest::holdClock(*emu, *taken)) << "spectra sent never arrived";
                    clock = std::make_unique<stabtest::PacedClock>(*emu, *taken, *stab->spectra());
                    QObject::connect(stab, &QDialog::finished, stab, [this] { clock.reset(); });
                    clock->start();
                    captions << stab->findChild<QLabel*>("labelCaption")->text();
                    sources << stab->findChild<QLabel*>("labelSource")->text();
                    if (cancelStab)
                        stabtest::clickLater(stab, "btnCancel");
                }
                return;
            }
            const QString text = vvtest::ModalDriver::messageText(modal);
            if (text.startsWith("Put energy calibration")) {
                if (cancelPrompt) {
                    stabtest::clickLater(static_cast<QMessageBox*>(modal)->button(QMessageBox::Cancel));
                    return;
                }
                if (atPrompt)
                    atPrompt();
                if (sourceMM > 0)
                    emu->placeSample(sourceMM);
            } else if (text.contains("Succesfully") && current) {
                QPointer<StabDialog> stab = current;
                QTimer::singleShot(100, stab, [stab] { stabtest::clickLater(stab, "btnCancel"); });
            } else if (!qobject_cast<QMessageBox*>(modal)) {
                others << modal->metaObject()->className();
                if (auto* d = qobject_cast<QDialog*>(modal))
                    QTimer::singleShot(0, d, &QDialog::reject);
            }
        });
    }

    static constexpr double kRate = 60;
    std::unique_ptr<stabtest::Script> script;
    std::unique_ptr<stabtest::SpectraTaken> taken;
    std::unique_ptr<stabtest::PacedClock> clock;
    QPointer<StabDialog> current;
    double sourceMM = 60;   // length of what the operator puts on the belt (0: nothing)
    std::function<void()> atPrompt;   // runs when the operator is asked for the source
    bool cancelPrompt = false;
    bool cancelStab = false;
    QStringList captions, sources, others;
};

TEST_F(EnergyCalibTest, SegmentsTwoAndFiveAreStabilisedInTurnUnderTheSource)
{
    start({1, 4});
    operate();
    button("btnEnergyCalib")->click();

    EXPECT_EQ(captions.join("|").toStdString(), "Segment 2: D7100011 stabilization|Segment 5: D7100014 stabilization");
    EXPECT_EQ(sources, (QStringList{"Cs-137 energy calibration", "Cs-137 energy calibration"}));
    // Edge search and the move up to the first segment, the move to the
    // second (homing at the left end has nothing to do).
    EXPECT_EQ(moves(), 3u);
    // The prompt, then the last segment's success box (the first dialog
    // closed itself).
    EXPECT_EQ(script->messages.join("|").toStdString(),
              "Put energy calibration(Cs-137) etalon on conveyor.|Succesfully stabilized!");
    EXPECT_EQ(script->titles.value(0), "Stabilization");
    // Edge at the top sensor (150), then 25 + (50 + 32) + 32.5 mm, then the
    // 150 mm from segment 2 to segment 5.
    ASSERT_TRUE(emu->sampleEdgeMM());
    EXPECT_NEAR(*emu->sampleEdgeMM(), 150.0 + 139.5 + 150.0, 1.0);
    for (int segment : {1, 4})
        for (int d = 0; d < 3; ++d) {
            const auto& p = emu->paramsDsp(segment).det[d];
            EXPECT_NEAR(p.gain * std::pow(p.bias / 700.0, 6.0), 1.0, 0.015) << segment << "/" << d;
        }
    EXPECT_TRUE(others.isEmpty()) << others.join(",").toStdString();
    EXPECT_FALSE(page->isMeasuring());
    EXPECT_TRUE(button("btnEnergyCalib")->isEnabled());
}

TEST_F(EnergyCalibTest, TheDemoCalibratesOnItsCoresUraniumOreWithTheNaturalReference)
{
    // The demo instrument has no Cs-137 source; the demo settings choose the
    // natural reference, and the demo core's ore stretch is carried under
    // each segment in turn.
    const vemu::Config demo = vemu::Config::demo();
    ASSERT_EQ(demo.cs137Cps, 0.0);
    profile = demo.profile;
    start({0, 3}, demo.cs137Cps);
    QSettings().setValue(QStringLiteral("EnergyCalibType"), 1);
    sourceMM = demo.autoSampleMM;
    operate();
    vvtest::QtMessages said;
    button("btnEnergyCalib")->click();
    // A calibration that succeeds prints nothing, however many steps each
    // detector took to stabilise.
    EXPECT_TRUE(said.texts().isEmpty()) << said.texts().join('\n').toStdString();
    EXPECT_EQ(captions.size(), 2);
    EXPECT_EQ(sources, (QStringList{"Uranium ore energy calibration", "Uranium ore energy calibration"}));
    EXPECT_EQ(script->messages.join("|").toStdString(),
              "Put energy calibration(Uranium ore) etalon on conveyor.|Succesfully stabilized!");
    for (int segment : {0, 3})
        for (int d = 0; d < 3; ++d) {
            const auto& p = emu->paramsDsp(segment).det[d];
            EXPECT_NEAR(p.gain * std::pow(p.bias / 700.0, 6.0), 1.0, 0.02) << segment << "/" << d;
        }
}

TEST_F(EnergyCalibTest, CancelledStabilisationEndsTheRun)
{
    start({1, 4});
    cancelStab = true;
    operate();
    button("btnEnergyCalib")->click();
    EXPECT_EQ(captions.join("|").toStdString(), "Segment 2: D7100011 stabilization");
    EXPECT_EQ(moves(), 2u) << "no move to the second segment";
}

// A conveyor run of the calibration that fails ends it with a box saying
// why, unless the conveyor dialog said so itself. Each fault is armed before
// the command it targets is sent.
TEST_F(EnergyCalibTest, AConveyorFailureEndsTheRunAndSaysWhy)
{
    const std::string stopped = " The energy calibration was stopped.";
    const struct {
        const char* what;
        bool beforeHoming;
        std::function<void()> arm;
        double source;
        std::string told;
    } cases[] = {
        {"homing goes unanswered", true,
         [this] {
             vemu::Fault mute;
             mute.kind = vemu::Fault::Kind::Mute;
             mute.command = kZ71CmdMoveTo;
             emu->injectFault(mute);
         },
         60, "The instrument did not answer the command to search for the conveyor's left end." + stopped},
        {"the edge search is refused", false, [this] { emu->setRefuseMoves(true); }, 60,
         "The instrument refused the command to search for the core's edge." + stopped},
        {"no source on the belt", false, [] {}, 0,
         "The energy calibration etalon was not detected on conveyor!" + stopped},
    };
    start({1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emu->clearFaults();
        emu->setRefuseMoves(false);
        emu->removeSample();
        emu->setEventRate(kRate);   // the belt moves on the emulator's clock
        leaveHome();
        script->messages.clear();
        script->titles.clear();
        captions.clear();
        sourceMM = c.source;
        atPrompt = c.beforeHoming ? std::function<void()>() : c.arm;
        if (c.beforeHoming)
            c.arm();
        operate();
        page->on_btnEnergyCalib_clicked();
        EXPECT_TRUE(captions.isEmpty()) << "no stabilisation";
        ASSERT_FALSE(script->messages.isEmpty());
        EXPECT_EQ(script->messages.last().toStdString(), c.told);
        EXPECT_EQ(script->titles.last().toStdString(), "Stabilization");
        EXPECT_TRUE(script->unexpected().isEmpty()) << script->unexpected().join("|").toStdString();
    }
}

TEST_F(EnergyCalibTest, CancelledPromptLeavesTheConveyorHomed)
{
    start({2});
    leaveHome();
    emu->clearReceived();
    cancelPrompt = true;
    operate();
    button("btnEnergyCalib")->click();
    EXPECT_EQ(moves(), 1u) << "the homing move only";
    EXPECT_TRUE(captions.isEmpty());
    EXPECT_NEAR(emu->conveyor().beltMM, 0.0, 0.01);
    EXPECT_EQ(script->messages.size(), 1);
}

TEST_F(EnergyCalibTest, NoSegmentHomesAndAsksOnlyAndNamesUraniumOre)
{
    start({});
    leaveHome();
    emu->clearReceived();
    QSettings().setValue(QStringLiteral("EnergyCalibType"), true);
    operate();
    page->on_btnEnergyCalib_clicked();
    EXPECT_TRUE(captions.isEmpty());
    EXPECT_EQ(script->messages.join("|").toStdString(), "Put energy calibration(Uranium ore) etalon on conveyor.");
    EXPECT_EQ(moves(), 1u) << "the homing move only";
    EXPECT_NEAR(emu->conveyor().beltMM, 0.0, 0.01);
}

TEST_F(EnergyCalibTest, MoveConveyorOpensTheManualWindowModally)
{
    start({0});
    bool sawWindow = false;
    script->setHandler([&](QWidget* modal) {
        if (auto* w = qobject_cast<StepperWindow*>(modal)) {
            sawWindow = w->isModal() && w->parentWidget() == page.get();
            stabtest::clickLater(w, "btnClose");
        }
    });
    button("btnMoveConv")->click();
    EXPECT_TRUE(sawWindow);
    EXPECT_EQ(moves(), 0u);
    EXPECT_TRUE(page->findChildren<StepperWindow*>().isEmpty()) << "destroyed when the slot returns";
    EXPECT_TRUE(button("btnMoveConv")->isEnabled());
}

} // namespace
