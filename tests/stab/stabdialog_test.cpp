// Detector stabilisation dialog against the emulated segment with a Cs-137
// reference source: the detectors' energy scale converges, and every way
// the dialog ends.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/stabdialog.h"
#include "device/z71_records.h"
#include "protocols/spectra.h"
#include "tests/common/qt_messages.h"
#include "tests/stab/stab_fixture.h"

namespace {

using stabtest::Script;

class StabDialogTest : public stabtest::StabFixture {
protected:
    // The logger's clock runs at `eventRate` until the segment list and the
    // conveyor have their first statuses; from then on the test runs it.
    void begin(double cs137Cps = 2000, double eventRate = 100, vemu::Config config = vvtest::quietLogger())
    {
        StabFixture::begin(cs137Cps, eventRate, std::move(config));
        holdClock();
    }

    // Runs the dialog on segment 0 with the emulator's clock paced by what
    // the dialog has taken. The clock stands still until the dialog first shows:
    // `onShown` is called then, before any spectrum is measured, so a fault
    // it sets is in place before the first step.
    bool run(bool autoClose, const std::function<void(StabDialog&)>& onShown = {},
             const std::function<void(QWidget*)>& onOther = {}, bool naturalBg = false)
    {
        holdClock();
        StabDialog dialog;
        dialog.setProtocols(z29, z71);
        dialog.setDSPList(dsp);
        dialog.setCaption(QStringLiteral("Segment 1: D7100010 stabilization"));
        dialog.setAutoClose(autoClose);
        dialog.setNaturalBg(naturalBg);
        stabtest::PacedClock clock(*emu, *taken, *dialog.spectra());
        bool seen = false;
        script.setHandler([&](QWidget* modal) {
            if (modal == &dialog) {
                if (!seen) {
                    seen = true;
                    if (onShown)
                        onShown(dialog);
                    clock.start();
                }
                return;
            }
            if (onOther)
                onOther(modal);
        });
        shown = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] { shown = shown || dialog.isVisible(); });
        probe.start(5);
        const bool ok = dialog.execute(0);
        labels.clear();
        for (auto* l : dialog.findChildren<QLabel*>())
            labels[l->objectName()] = l->text();
        for (int d = 0; d < 3; ++d) {
            iterations[d] = dialog.iterations(d);
            results[d] = dialog.lastResult(d);
        }
        script.setHandler({});
        return ok;
    }

    // Parameter stores to segment 0, each sent-again request once.
    size_t stores() const { return emu->distinctRequests(8403, 16).size(); }

    // Stabilisation-counter requests to segment 0 (detector, value sent),
    // each sent-again request once.
    std::vector<std::pair<uint32_t, uint32_t>> counterRequests() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& r : emu->distinctRequests(8416, 16))
            if (r.data.size() == 8) {
                uint32_t det = 0, value = 0;
                std::memcpy(&det, r.data.data(), 4);
                std::memcpy(&value, r.data.data() + 4, 4);
                out.emplace_back(det, value);
            }
        return out;
    }

    // What the segment was sent to change or store: high voltages, gains,
    // parameter blocks and stabilisation counters.
    size_t writes() const
    {
        size_t n = 0;
        for (uint16_t command : {8405, 8407, 8403, 8416})
            n += emu->countReceived(command, 16);
        return n;
    }

    // One detector's high-voltage change per channel of line shift, segment 0.
    void setBiasStep(int detector, float voltsPerChannel)
    {
        Z71_params_dsp p{};
        ASSERT_TRUE(z71->getParamsDsp(16, p));
        p.det[detector].biasStep = voltsPerChannel;
        ASSERT_TRUE(z71->setParamsDsp(16, p));
    }

    void switchOff(std::initializer_list<int> detectors)
    {
        Z71_params_dsp p{};
        ASSERT_TRUE(z71->getParamsDsp(16, p));
        for (int d : detectors)
            p.det[d].type = 0;
        ASSERT_TRUE(z71->setParamsDsp(16, p));
    }

    Script script;
    bool shown = false;
    std::map<QString, QString> labels;
    int iterations[3] = {};
    int results[3] = {};
};

TEST_F(StabDialogTest, DetunedDetectorsConvergeAndTheDialogClosesItself)
{
    begin();
    // A: 12 V too high (scale +7.4 %: beyond the gain's reach, the voltage
    // is corrected); B: gain 3 % low (the gain takes it); C: nominal.
    setHv(712, 700, 700);
    setGain(1.0f, 0.97f, 1.0f);
    ASSERT_GT(scale(0, 0), 1.05);
    emu->clearReceived();

    vvtest::TraceRules traces(QStringLiteral("vosmikview.stab.debug=true"));
    vvtest::QtMessages said;
    EXPECT_TRUE(run(true));
    EXPECT_TRUE(shown);
    // Asked for, every step is traced: each detector's success once, and A's
    // voltage step.
    const QStringList steps = said.texts("vosmikview.stab");
    EXPECT_EQ(steps.count("OK"), 3) << steps.join('|').toStdString();
    EXPECT_GE(steps.count("Next iteration"), 1) << steps.join('|').toStdString();
    EXPECT_TRUE(script.messages.isEmpty()) << script.messages.join("; ").toStdString();
    for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(scale(0, d), 1.0, 0.015) << "detector " << d;
        EXPECT_EQ(results[d], 0);
    }
    EXPECT_GE(iterations[0], 1) << "the voltage step restarts A's spectrum";
    EXPECT_EQ(iterations[2], 0);
    EXPECT_LT(std::abs(emu->paramsDsp(0).det[0].bias - 700.0f), 3.0f);

    // Each detector's values stored once, and its stabilisation counter set.
    EXPECT_EQ(stores(), 3u);
    auto counters = counterRequests();
    ASSERT_EQ(counters.size(), 3u);
    std::sort(counters.begin(), counters.end());   // in the order the detectors converged
    for (uint32_t d = 0; d < 3; ++d) {
        EXPECT_EQ(counters[d].first, d);
        EXPECT_EQ(counters[d].second, 9000u * 20u);
    }
    EXPECT_EQ(labels["labelStatus1"], "Stabilized");
    EXPECT_EQ(labels["labelSource"], "Cs-137 energy calibration");
    EXPECT_EQ(labels["labelCaption"], "Segment 1: D7100010 stabilization");
    EXPECT_EQ(labels["labelIter3"], "1/10");
}

TEST_F(StabDialogTest, SuccessWithoutAutoCloseWaitsForClose)
{
    begin();
    setGain(0.98f, 1.02f, 1.0f);
    QPointer<StabDialog> dialog;
    QString buttonText;
    const bool ok = run(false, [&](StabDialog& d) { dialog = &d; }, [&](QWidget* modal) {
        if (vvtest::ModalDriver::messageText(modal).contains("Succesfully")) {
            buttonText = dialog->findChild<QPushButton*>("btnCancel")->text();
            // Progress still queued changes nothing; then the operator closes.
            QTimer::singleShot(300, dialog, [dialog] { stabtest::clickLater(dialog, "btnCancel"); });
        }
    });
    EXPECT_FALSE(ok);
    ASSERT_EQ(script.messages.join("|").toStdString(), "Succesfully stabilized!");
    EXPECT_EQ(script.titles, QStringList{"Stabilization"});
    EXPECT_EQ(buttonText, "Close");
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(results[d], 0);
}

TEST_F(StabDialogTest, AllDetectorsOffAccumulateNothingUntilTheButton)
{
    begin();
    switchOff({0, 1, 2});
    int accumulated = -1;
    const bool ok = run(true, [&](StabDialog& d) {
        runClock(20);   // spectra keep coming, and the program takes them
        int total = 0;
        for (int det = 0; det < 3; ++det) {
            int s = 0;
            d.spectra()->getAccSpectraTime(0, det, s);
            total += s;
        }
        accumulated = total;
        stabtest::clickLater(&d, "btnCancel");
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(shown);
    EXPECT_EQ(accumulated, 0);
    EXPECT_EQ(labels["labelIter1"], "0");
    EXPECT_EQ(labels["labelStatus2"], "-");
    EXPECT_TRUE(script.messages.isEmpty());
}

TEST_F(StabDialogTest, SwitchedOffDetectorIsShownDisabledAndTheOthersStabilise)
{
    begin();
    switchOff({1});
    emu->clearReceived();
    StabDialog* seen = nullptr;
    bool panelEnabled = true;
    int bar = 0;
    EXPECT_TRUE(run(true, [&](StabDialog& d) {
        seen = &d;
        panelEnabled = d.findChild<QWidget*>("spect2")->isEnabled();
        bar = d.findChild<QProgressBar*>("progressStab2")->value();
    }));
    EXPECT_EQ(labels["labelStatus2"], "Disabled DSP");
    EXPECT_FALSE(panelEnabled);
    EXPECT_EQ(bar, 1);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(stores(), 2u);
}

TEST_F(StabDialogTest, FailedReadNeverShowsTheDialog)
{
    begin();
    for (int command : {8402, 8404, 8406}) {
        SCOPED_TRACE(command);
        emu->clearFaults();
        emu->clearReceived();
        script.messages.clear();
        emu->injectFault(vvtest::errorStatus(command, 16));
        EXPECT_FALSE(run(true));
        EXPECT_FALSE(shown);
        EXPECT_EQ(script.messages.join("|").toStdString(), "Error reading device parameters!");
        EXPECT_EQ(script.titles.last(), "Error");
        // All three reads are made whatever the first ones answered.
        for (int read : {8402, 8404, 8406})
            EXPECT_GE(emu->countReceived(read, 16), 1u) << read;
    }
}

TEST_F(StabDialogTest, TenthRestartEndsWithTimeoutEvenWhenOthersAreStabilised)
{
    begin();
    // A's voltage cannot be corrected (no step per channel): every step
    // changes nothing and asks for a new spectrum.
    setBiasStep(0, 0);
    setHv(715, 700, 700);
    EXPECT_FALSE(run(true));
    EXPECT_EQ(script.messages.join("|").toStdString(), "Stabilization timeout!");
    EXPECT_EQ(iterations[0], 10);
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
}

TEST_F(StabDialogTest, WithoutAReferenceLineItRunsToTheTimeLimit)
{
    // One segment only: 1800 seconds of spectra to make.
    vemu::Config config = vvtest::quietLogger();
    for (auto& seg : config.segments)
        seg = {};
    config.segments[0] = {true, true, 0.0f};
    config.background = 0;   // shielded, no source: no line is ever found
    begin(0, 100, config);
    int restarts = 0;
    EXPECT_FALSE(run(true));
    for (int d = 0; d < 3; ++d) {
        restarts += iterations[d];
        EXPECT_LE(results[d], -3) << "no line found is not a restart";
    }
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(script.messages.join("|").toStdString(), "Stabilization timeout!");
    EXPECT_GE(emu->spectraSent(0), 1800u);
    EXPECT_EQ(stores(), 0u);
}

TEST_F(StabDialogTest, StabilisedDetectorWhoseParametersCannotBeReadKeepsItsLiveValues)
{
    begin();
    setGain(0.98f, 1.0f, 1.0f);
    emu->clearReceived();
    // Each error box stays open while several more steps' worth of spectra
    // arrive: they run no second step of a detector still being stored.
    script.boxDelayMs = 300;
    EXPECT_TRUE(run(true, [&](StabDialog&) { emu->injectFault(vvtest::errorStatus(8402, 16)); }));
    EXPECT_EQ(script.messages.count("Error writing device parameters!"), 3);
    EXPECT_EQ(stores(), 0u);
    EXPECT_EQ(counterRequests().size(), 3u) << "the counter is set all the same";
    EXPECT_NEAR(scale(0, 0), 1.0, 0.015) << "the live gain was written";
}

TEST_F(StabDialogTest, RefusedVoltageWriteIsReportedAndNothingIsStored)
{
    begin();
    setGain(0.98f, 1.0f, 1.0f);
    emu->clearReceived();
    QPointer<StabDialog> dialog;
    const bool ok = run(true, [&](StabDialog& d) {
        dialog = &d;
        emu->injectFault(vvtest::errorStatus(8405, 16));
    }, [&](QWidget* modal) {
        if (vvtest::ModalDriver::messageText(modal).contains("Error writing"))
            QTimer::singleShot(200, dialog, [dialog] {
                EXPECT_TRUE(dialog->isVisible()) << "the dialog waits for its button";
                stabtest::clickLater(dialog, "btnCancel");
            });
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(script.messages.join("|").toStdString(), "Error writing device parameters!");
    EXPECT_EQ(labels["labelStatus1"], "Write failed!");
    EXPECT_EQ(stores(), 0u);
    EXPECT_TRUE(counterRequests().empty());
}

// A detector record as a damaged device could give it, with a value that
// is not a number in one enabled detector: nothing starts, nothing is
// written, and the box names the detector and the value.
TEST_F(StabDialogTest, ARecordValueThatIsNotANumberStartsNothing)
{
    begin();
    Z71_params_dsp original{};
    ASSERT_TRUE(z71->getParamsDsp(16, original));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto three = [](float a, float b, float c) {
        std::vector<uint8_t> data(12);
        const float v[3] = {a, b, c};
        std::memcpy(data.data(), v, sizeof v);
        return data;
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* said;
    } cases[] = {
        {"bias step NaN", [&] { setBiasStep(1, nan); },
         "Detector B of segment 1 cannot be stabilised: its high voltage (700 V), gain (1) or bias step (nan V per "
         "channel) is not a number. Nothing was written to the segment or stored."},
        {"high voltage NaN", [&] { emu->injectFault(vvtest::replyWith(8404, three(700, 700, nan))); },
         "Detector C of segment 1 cannot be stabilised: its high voltage (nan V)"},
        {"gain infinite", [&] { emu->injectFault(vvtest::replyWith(8406, three(inf, 1, 1))); },
         "Detector A of segment 1 cannot be stabilised: its high voltage (700 V), gain (inf)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emu->clearFaults();
        ASSERT_TRUE(z71->setParamsDsp(16, original));
        c.plant();
        emu->clearReceived();
        script.messages.clear();
        EXPECT_FALSE(run(true));
        EXPECT_FALSE(shown);
        ASSERT_EQ(script.messages.size(), 1);
        EXPECT_TRUE(script.messages[0].startsWith(c.said)) << script.messages[0].toStdString();
        EXPECT_EQ(script.titles.last(), "Error");
        EXPECT_EQ(writes(), 0u);
    }
    emu->clearFaults();
    EXPECT_EQ(emu->paramsDsp(0).det[0].bias, 700.0f);
}

// A correction that would take a detector's high voltage below 0 V: its
// step fails, none of its values is sent or stored, the stabilisation
// stops and the box names the detector.
TEST_F(StabDialogTest, ACorrectionBelowZeroVoltsIsNeitherSentNorStored)
{
    begin();
    // A 12 V too high (its line 23 channels up), with 50 V per channel of
    // shift: 712 V would become about -470 V.
    setBiasStep(0, 50);
    setHv(712, 700, 700);
    emu->clearReceived();
    QPointer<StabDialog> dialog;
    const bool ok = run(true, [&](StabDialog& d) { dialog = &d; }, [&](QWidget* modal) {
        if (vvtest::ModalDriver::messageText(modal).contains("cannot be stabilised"))
            QTimer::singleShot(100, dialog, [dialog] {
                EXPECT_TRUE(dialog->isVisible()) << "the dialog waits for its button";
                stabtest::clickLater(dialog, "btnCancel");
            });
    });
    EXPECT_FALSE(ok);
    ASSERT_EQ(script.messages.size(), 1) << script.messages.join("|").toStdString();
    EXPECT_TRUE(script.messages[0].startsWith("Detector A of segment 1 cannot be stabilised: moving its line from "
                                              "channel 24"))
        << script.messages[0].toStdString();
    EXPECT_TRUE(script.messages[0].contains("with a bias step of 50 V per channel would set its high voltage of "
                                            "712 V below 0 V"))
        << script.messages[0].toStdString();
    EXPECT_EQ(results[0], GAIN_BAD_RESULT);
    EXPECT_EQ(labels["labelStatus1"], "Voltage out of range!");
    EXPECT_NE(labels["labelStatus2"], "Stabilized") << "the others stop with it";

    // Whatever the other detectors' steps wrote before, detector A's values
    // stayed what the segment had.
    for (const auto& r : emu->distinctRequests(8405, 16)) {
        ASSERT_EQ(r.data.size(), 12u);
        float a = 0;
        std::memcpy(&a, r.data.data(), 4);
        EXPECT_EQ(a, 712.0f);
    }
    for (const auto& r : emu->distinctRequests(8403, 16)) {
        Z71_params_dsp stored{};
        ASSERT_EQ(r.data.size(), sizeof stored);
        std::memcpy(&stored, r.data.data(), sizeof stored);
        EXPECT_EQ(stored.det[0].bias, 712.0f);
    }
    for (const auto& [det, value] : counterRequests())
        EXPECT_NE(det, 0u) << "no stabilisation counter for A";
    EXPECT_EQ(emu->paramsDsp(0).det[0].bias, 712.0f);
}

TEST_F(StabDialogTest, LostConnectionIsReportedAndTheDialogStaysUsable)
{
    begin();
    QPointer<StabDialog> dialog;
    const bool ok = run(true, [&](StabDialog& d) {
        dialog = &d;
        emu->dropClients();
    }, [&](QWidget* modal) {
        if (vvtest::ModalDriver::messageText(modal).contains("lost"))
            QTimer::singleShot(200, dialog, [dialog] {
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_TRUE(dialog->findChild<QPushButton*>("btnCancel")->isEnabled());
                stabtest::clickLater(dialog, "btnCancel");
            });
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(script.messages.join("|").toStdString(), "Connection to the instrument lost!");
    EXPECT_EQ(labels["labelStatus1"], "Connection lost!");
}

TEST_F(StabDialogTest, UraniumOreUnderTheSegmentStabilisesWithTheOreReference)
{
    // Ore with 0.1 % uranium along the whole sample, no Cs-137 source.
    vemu::Config config = vvtest::quietLogger();
    config.profile = [](double) { return vemu::Grades{0.5, 1000.0, 5.0}; };
    begin(0, 60, config);
    emu->placeSample(400);
    ASSERT_TRUE(stepper->moveTo(300, -1, 0));
    runClock(2);
    ASSERT_TRUE(!emu->conveyor().moving && emu->conveyor().beltMM > 299);
    ASSERT_TRUE(emu->segmentSamplePoint(0));
    setGain(0.98f, 1.0f, 1.02f);

    EXPECT_TRUE(run(true, {}, {}, true)) << script.messages.join("|").toStdString();
    EXPECT_EQ(labels["labelSource"], "Uranium ore energy calibration");
    for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(scale(0, d), 1.0, 0.02) << d;
}

} // namespace
