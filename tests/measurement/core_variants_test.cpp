// The ways a core measurement ends early, and what stays stored.
#include "tests/measurement/measurement_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

#include <unistd.h>

#include "app/stepperprogress.h"
#include "analysis/result_files.h"
#include "app/stylesheets.h"
#include "measurement/measurementwidget.h"
#include "protocols/spectra.h"
#include "tests/common/qt_messages.h"
#include "tests/protocols/logger_fixture.h"

using namespace mtest;

namespace {

class CoreVariants : public MeasurementFixture {
protected:
    void SetUp() override
    {
        MeasurementFixture::SetUp();
        start(segmentsOneAndThree());
        newBorehole();
        op->core = {QStringLiteral("10"), QStringLiteral("0.3"), QStringLiteral("0.05"), QStringLiteral("20")};
        op->onMessage[QStringLiteral("Put sample on conveyor.")] = [this] {
            if (placeSample)
                emu->placeSample(300);
            return int(QMessageBox::Ok);
        };
    }

    int cores() { return std::stoi(query("SELECT COUNT(*) FROM DB_BOREHOLE_CORE")[0][0]); }
    int points() { return std::stoi(query("SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS")[0][0]); }
    int timeProgress() { return page->findChild<QProgressBar*>("progressMeasTime")->value(); }
    bool completed() const { return op->messages.contains(QStringLiteral("Measurement complete.")); }
    // Starts a core and returns once it accumulates its first seconds.
    void startAndAccumulate()
    {
        page->on_btnMeasCore_clicked();
        ASSERT_TRUE(page->isMeasuring()) << op->messages.join("|").toStdString();
        ASSERT_TRUE(vvtest::waitFor([&] { return timeProgress() >= 2; }, 30000));
    }
    // The page stands idle, its spectra stopped and cleared.
    void expectStoppedClean()
    {
        EXPECT_FALSE(page->isMeasuring());
        EXPECT_FALSE(page->spectra()->isAccumulating());
        EXPECT_EQ(timeProgress(), 0);
        EXPECT_EQ(page->findChild<QLabel*>("labelStatus")->text(), QStringLiteral("IDLE"));
        EXPECT_FALSE(completed());
    }

    bool placeSample = true;
};

TEST_F(CoreVariants, StopAskedAndConfirmed)
{
    op->core.measTime = QStringLiteral("600");
    startAndAccumulate();
    int asked = 0;
    op->onMessage[QStringLiteral("interrupt current measurement")] = [&] {
        return int(++asked == 1 ? QMessageBox::No : QMessageBox::Yes);
    };
    page->on_btnMeasCore_clicked();   // No: it goes on
    EXPECT_TRUE(page->isMeasuring());
    EXPECT_TRUE(page->spectra()->isAccumulating());
    page->on_btnMeasCore_clicked();   // Yes
    EXPECT_EQ(asked, 2);
    expectStoppedClean();
    // A report still on its way does nothing for the stopped core; the core
    // never got a point, so it is not kept.
    QCoreApplication::processEvents();
    EXPECT_EQ(cores(), 0);
    EXPECT_EQ(points(), 0);
    EXPECT_TRUE(page->borehole()->isEmpty());
    EXPECT_EQ(page->findChild<QPushButton*>("btnMeasCore")->text(), QStringLiteral("Measure core"));
}

TEST_F(CoreVariants, DriversAbsent)
{
    emu->setDriversPresent(false);
    ASSERT_TRUE(vvtest::waitFor([&] { return !stepper->isCommOk(); }));
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(op->messages.contains(QStringLiteral("Motor drivers not connected!")));
    expectStoppedClean();
    EXPECT_EQ(emu->conveyor().movesStarted, 0);
    EXPECT_EQ(points(), 0);
}

TEST_F(CoreVariants, SampleNotDetected)
{
    placeSample = false;
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(op->messages.contains(QStringLiteral("Sample was not detected on conveyor!")));
    expectStoppedClean();
    EXPECT_EQ(points(), 0);
}

TEST_F(CoreVariants, CoreEndedWithoutAPointIsNotKept)
{
    // Each way a core can end before its first point, one after the other on
    // the same interval: none is kept, so none blocks the next one with the
    // overlap question.
    struct Case {
        const char* what;
        std::function<void()> arm;
    };
    const Case cases[] = {
        {"stopped during homing",
         [&] {
             op->onConveyor = [&](QWidget*) {
                 op->onConveyor = nullptr;
                 QTimer::singleShot(0, page.get(), [&] { page->on_btnMeasCore_clicked(); });
             };
         }},
        {"sample not detected", [&] { placeSample = false; }},
        {"connection lost in the first step",
         [&] {
             placeSample = true;
             // Dropped at the first second accumulated, long before the step
             // could end and store its points.
             op->core.measTime = QStringLiteral("600");
             auto once = std::make_shared<QMetaObject::Connection>();
             *once = QObject::connect(page->spectra().data(), &Spectra::spectraAll, page.get(), [&, once](int, bool) {
                 QObject::disconnect(*once);
                 emu->dropClients();
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        op->messages.clear();
        emu->removeSample();
        EXPECT_TRUE(measureCore());
        EXPECT_FALSE(completed());
        EXPECT_FALSE(op->messages.join("|").contains("interleaves")) << op->messages.join("|").toStdString();
        EXPECT_EQ(cores(), 0);
        EXPECT_EQ(points(), 0);
        EXPECT_TRUE(page->borehole()->isEmpty());
        EXPECT_EQ(page->findChild<QLabel*>("label_curr_depth")->text(), QStringLiteral("-"));
    }
}

TEST_F(CoreVariants, CoreEndedBeforeItsFirstPointKeepsTheCurrentDepth)
{
    // A measured core, then a next one that ends before its first point: the
    // current depth is still the stored core's, for each way it can end.
    op->core.measTime = QStringLiteral("10");
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(completed()) << op->messages.join("|").toStdString();
    auto* depth = page->findChild<QLabel*>("label_curr_depth");
    ASSERT_EQ(depth->text(), QStringLiteral("10.30 m"));

    struct Case {
        const char* what;
        QString from;
        std::function<void()> arm;
    };
    const Case cases[] = {
        {"homing cancelled", QStringLiteral("10.3"),
         [&] {
             op->onConveyor = [&](QWidget* w) {
                 op->onConveyor = nullptr;
                 QTimer::singleShot(0, w, [w] { static_cast<StepperProgress*>(w)->on_btnStop_clicked(); });
             };
         }},
        {"sample not detected", QStringLiteral("12"), [&] { placeSample = false; }},
        {"overlap not replaced", QStringLiteral("10.1"),
         [&] { op->onMessage[QStringLiteral("interleaves")] = [] { return int(QMessageBox::No); }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        op->messages.clear();
        op->core.from = c.from;
        emu->removeSample();
        EXPECT_TRUE(measureCore());
        EXPECT_FALSE(completed());
        page->setState();
        EXPECT_EQ(cores(), 1);
        EXPECT_EQ(page->borehole()->boreholeCores().size(), 1);
        EXPECT_NEAR(page->moved(), 0.3, 1e-9);
        EXPECT_EQ(depth->text(), QStringLiteral("10.30 m"));
    }
}

// A core that the conveyor or the instrument ends early says why, in one
// box, and keeps every point stored before. Each case measures a core of its
// own; a fault is armed before the command it targets is sent: at the end
// of the first block's accumulation (before the step move), before the
// homing, or when the sample is to be laid on (before the edge search).
TEST_F(CoreVariants, ACoreThatTheConveyorEndsEarlySaysWhyAndKeepsItsPoints)
{
    const QString stopped = QStringLiteral(" The measurement was stopped.");
    const QString kept = stopped + QStringLiteral(" The 2 points measured so far are kept.");
    vemu::Fault mute;   // the instrument's replies stop; it acts, and its events go on
    mute.kind = vemu::Fault::Kind::Mute;
    vemu::Fault muteToMoves = mute;
    muteToMoves.command = kZ71CmdMoveTo;
    std::vector<uint8_t> neverRun(8, 0);
    neverRun[0] = 0x77;   // a move id the conveyor never reports done
    auto atFirstBlockEnd = [this](std::function<void()> arm) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(page->spectra().data(), &Spectra::spectraAll, page.get(),
                                 [once, arm](int, bool last) {
                                     if (!last)
                                         return;
                                     QObject::disconnect(*once);
                                     arm();
                                 });
    };
    enum When { BeforeHoming, AtTheSample, AtFirstBlockEnd };
    const struct {
        const char* what;
        When when;
        std::function<void()> arm;
        QString told;
        int points;
    } cases[] = {
        {"the instrument's replies stop while its events go on", AtFirstBlockEnd,
         [&] { emu->injectFault(mute); },
         "The instrument did not answer the command to move the conveyor by 150 mm." + kept, 2},
        // The belt stands away from its left end after the step move above.
        {"the homing search goes unanswered", BeforeHoming, [&] { emu->injectFault(muteToMoves); },
         "The instrument did not answer the command to search for the conveyor's left end." + stopped, 0},
        {"the edge search is refused", AtTheSample, [&] { emu->setRefuseMoves(true); },
         "The instrument refused the command to search for the core's edge." + stopped, 0},
        {"the step move is refused", AtFirstBlockEnd, [&] { emu->setRefuseMoves(true); },
         "The instrument refused the command to move the conveyor by 150 mm." + kept, 2},
        {"the step move is taken but never run", AtFirstBlockEnd,
         [&] { emu->injectFault(vvtest::replyWith(kZ71CmdMoveTo, neverRun, 1)); },
         "The conveyor stands still, and the instrument never reported the command to move the conveyor by "
         "150 mm done."
             + kept,
         2},
    };
    int from = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        op->messages.clear();
        op->titles.clear();
        op->core.from = QString::number(from++);
        emu->removeSample();
        bool armed = false;
        op->onMessage[QStringLiteral("Put sample on conveyor.")] = [&] {
            emu->placeSample(300);
            if (c.when == AtTheSample) {
                c.arm();
                armed = true;
            }
            return int(QMessageBox::Ok);
        };
        if (c.when == BeforeHoming) {
            ASSERT_FALSE(stepper->isSensorLeftCovered());
            c.arm();
            armed = true;
        } else if (c.when == AtFirstBlockEnd) {
            atFirstBlockEnd([&] {
                c.arm();
                armed = true;
            });
        }
        const int coresBefore = cores();
        const int pointsBefore = points();
        EXPECT_TRUE(measureCore());
        EXPECT_TRUE(armed);
        // One box after the sample's prompt (if it came) says why.
        ASSERT_FALSE(op->messages.isEmpty());
        EXPECT_EQ(op->messages.last(), c.told);
        EXPECT_EQ(op->titles.last(), QStringLiteral("Measurement"));
        EXPECT_EQ(op->messages.size(), c.when == BeforeHoming ? 1 : 2) << op->messages.join("|").toStdString();
        expectStoppedClean();
        EXPECT_EQ(points() - pointsBefore, c.points);
        EXPECT_EQ(cores() - coresBefore, c.points > 0 ? 1 : 0);
        if (c.points > 0) {
            EXPECT_NEAR(page->moved(), 0.15, 1e-9);
            ASSERT_NE(page->borehole()->getLastBoreCore(), nullptr);
            EXPECT_EQ(page->borehole()->getLastBoreCore()->meas.size(), c.points);
        }

        // The instrument answers again, and the belt stands still, for the next case.
        emu->clearFaults();
        emu->setRefuseMoves(false);
        ASSERT_TRUE(vvtest::waitFor([&] { return !emu->conveyor().moving && !stepper->isMoving(); }));
    }
}

TEST_F(CoreVariants, ConnectionDroppedDuringMove)
{
    op->onConveyor = [&](QWidget*) {
        if (page->moved() > 0)   // the first step move
            emu->dropClients();
    };
    EXPECT_TRUE(measureCore());
    EXPECT_EQ(op->messages,
              (QStringList {QStringLiteral("Put sample on conveyor."),
                            QStringLiteral("The connection to the device was lost. The measurement was stopped. "
                                           "The 2 points measured so far are kept.")}));
    expectStoppedClean();
    EXPECT_EQ(points(), 2);
    ASSERT_TRUE(vvtest::waitFor([&] { return !page->findChild<QPushButton*>("btnMeasCore")->isEnabled(); }));
}

TEST_F(CoreVariants, SecondCoreAfterACoreOfOneAndAHalfMetresRuns)
{
    op->core = {QStringLiteral("10"), QStringLiteral("1.5"), QStringLiteral("0.05"), QStringLiteral("20")};
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(completed()) << op->messages.join("|").toStdString();
    const int first = points();
    // The belt now stands further from its left end than one search reaches.
    ASSERT_GT(emu->conveyor().beltMM, 1800.0);

    op->messages.clear();
    emu->removeSample();
    op->core.from = QStringLiteral("11.5");
    op->core.length = QStringLiteral("0.3");
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(completed()) << op->messages.join("|").toStdString();
    EXPECT_EQ(points(), first + 5);
}

TEST_F(CoreVariants, ConnectionDroppedDuringTheEdgeSearchSaysSo)
{
    // The belt stands at its left end: the first dialog is the sample load.
    op->onConveyor = [&](QWidget*) { emu->dropClients(); };
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(op->messages.contains(
        QStringLiteral("The connection to the device was lost. The measurement was stopped.")))
        << op->messages.join("|").toStdString();
    EXPECT_FALSE(op->messages.contains(QStringLiteral("Sample was not detected on conveyor!")));
    expectStoppedClean();
    EXPECT_EQ(points(), 0);
}

TEST_F(CoreVariants, ShutdownWhileTheStopQuestionIsOpenStopsKeepingWhatIsStored)
{
    // The second block accumulates slowly enough to be interrupted.
    op->onConveyor = [&](QWidget*) {
        if (page->moved() > 0)
            emu->setEventRate(1);
    };
    startAndAccumulate();
    ASSERT_TRUE(vvtest::waitFor([&] { return points() == 2 && page->spectra()->isAccumulating(); }, 60000));
    // Ctrl+C arrives while the operator's stop question waits for a click;
    // the box is then closed by the program's end, not by a Yes.
    op->onMessage[QStringLiteral("interrupt current measurement")] = [&] {
        page->stopForShutdown();
        return int(QMessageBox::No);
    };
    page->on_btnMeasCore_clicked();
    expectStoppedClean();
    EXPECT_EQ(cores(), 1);
    EXPECT_EQ(points(), 2);
    // The device going away as the program ends asks nothing more.
    emu->dropClients();
    ASSERT_TRUE(vvtest::waitFor([&] { return !z71->isBound(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(op->messages, QStringList{QStringLiteral("Put sample on conveyor.")}
                                << QStringLiteral("Do you want to interrupt current measurement?"));
    page->stopForShutdown();   // idle: nothing happens
    EXPECT_FALSE(page->isMeasuring());
}

TEST_F(CoreVariants, ConnectionDroppedDuringAccumulationThenMeasuredAgain)
{
    // A long first point, and the instrument's clock held once it runs, so
    // that the connection is gone before any point can be complete.
    op->core.measTime = QStringLiteral("600");
    startAndAccumulate();
    emu->setEventRate(0);
    emu->dropClients();
    EXPECT_TRUE(waitIdle(10000));
    EXPECT_TRUE(op->messages.contains(
        QStringLiteral("The connection to the device was lost. The measurement was stopped.")));
    expectStoppedClean();
    EXPECT_FALSE(page->findChild<QPushButton*>("btnMeasCore")->isEnabled());
    EXPECT_TRUE(page->findChild<QPushButton*>("btnCloseBorehole")->isEnabled());

    // Reconnected, the same core is measured again; the empty one was not kept.
    EXPECT_EQ(cores(), 0);
    emu->setEventRate(60);
    device.reset();
    connectDevice();
    ASSERT_TRUE(vvtest::waitFor([&] { return page->findChild<QPushButton*>("btnMeasCore")->isEnabled(); }));
    emu->removeSample();
    op->core.measTime = QStringLiteral("30");
    EXPECT_TRUE(measureCore());
    EXPECT_FALSE(op->messages.contains(
        QStringLiteral("Core interleaves with previous.\nDo you want to replace it with a new measurement?")));
    EXPECT_TRUE(completed()) << op->messages.join("|").toStdString();
    EXPECT_EQ(cores(), 1);
    EXPECT_EQ(points(), 5);
}

TEST_F(CoreVariants, MissingMethodFile)
{
    vemu::Fault missing;
    missing.kind = vemu::Fault::Kind::ErrorStatus;
    missing.command = 8503;   // open file
    missing.node = 18;        // segment 3
    missing.status = vemu::kStatusNotFound;
    emu->injectFault(missing);
    EXPECT_TRUE(measureCore());
    expectStoppedClean();
    // The page says which segment's method did not open (by bus address).
    EXPECT_EQ(op->titles, QStringList{"Device Error"});
    EXPECT_EQ(op->messages, QStringList{"Cannot download calibration from DSP 18"});
    EXPECT_EQ(emu->conveyor().movesStarted, 0);
    EXPECT_EQ(cores(), 0);
    EXPECT_EQ(points(), 0);
}

TEST_F(CoreVariants, DamagedCalibrationSpectrum)
{
    // Segment 3's local background with a live time that is no whole number:
    // it downloads, but the calibration cannot be used.
    const std::string path = "/params/calib/local_bg.spc";
    std::vector<uint8_t> damaged = *emu->unitFile(18, path);
    const std::string live = "899768247";
    ASSERT_TRUE(std::equal(live.begin(), live.end(), damaged.begin()));
    damaged.insert(damaged.begin() + long(live.size()), {'.', '0'});
    emu->putUnitFile(18, path, damaged);
    const std::string dataBefore = vvtest::treeSnapshot(data->path());

    EXPECT_TRUE(measureCore());
    expectStoppedClean();
    EXPECT_EQ(op->titles, QStringList{"Measurement"});
    EXPECT_EQ(op->messages, QStringList{"The calibration of segment 3 cannot be used:\n"
                                        "/params/calib/local_bg.spc: line 1: \"899768247.0\" is not a time in "
                                        "whole microseconds\nThe measurement was stopped."});
    EXPECT_EQ(emu->conveyor().movesStarted, 0);
    EXPECT_EQ(cores(), 0);
    EXPECT_EQ(points(), 0);
    EXPECT_EQ(vvtest::treeSnapshot(data->path()), dataBefore);
}

TEST_F(CoreVariants, OverlappingCoreRefusedThenReplaced)
{
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(completed());
    ASSERT_EQ(points(), 5);
    const std::string oldId = query("SELECT ID FROM DB_BOREHOLE_CORE")[0][0];

    // No: nothing changes.
    op->core.from = QStringLiteral("10.1");
    op->onMessage[QStringLiteral("Core interleaves")] = [] { return int(QMessageBox::No); };
    op->messages.clear();
    emu->removeSample();
    EXPECT_TRUE(measureCore());
    EXPECT_EQ(op->messages.size(), 1);
    EXPECT_EQ(cores(), 1);
    EXPECT_EQ(page->borehole()->boreholeCores().size(), 1);

    // Yes: the old core stays stored until the new one has its first point.
    op->onMessage[QStringLiteral("Core interleaves")] = [] { return int(QMessageBox::Yes); };
    int coresAtLoad = -1;
    op->onMessage[QStringLiteral("Put sample on conveyor.")] = [&] {
        coresAtLoad = cores();
        emu->placeSample(300);
        return int(QMessageBox::Ok);
    };
    op->messages.clear();
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(completed());
    EXPECT_EQ(coresAtLoad, 2);
    const auto rows = query("SELECT ID, START_DEPTH FROM DB_BOREHOLE_CORE");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0][0], oldId);
    EXPECT_NEAR(std::stod(rows[0][1]), 10.1, 1e-5);
    EXPECT_EQ(points(), 5);
    ASSERT_EQ(page->borehole()->boreholeCores().size(), 1);
    EXPECT_FLOAT_EQ(page->borehole()->boreholeCores()[0].getDepthFrom(), 10.1f);
}

TEST_F(CoreVariants, EnterOnTheReplaceQuestionKeepsTheStoredCore)
{
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(completed());
    const std::string oldId = query("SELECT ID FROM DB_BOREHOLE_CORE")[0][0];
    op->onMessage[QStringLiteral("Core interleaves")] = [] { return Operator::kEnter; };
    op->messages.clear();
    emu->removeSample();
    EXPECT_TRUE(measureCore());
    EXPECT_EQ(op->messages.size(), 1) << op->messages.join("|").toStdString();
    const auto rows = query("SELECT ID FROM DB_BOREHOLE_CORE");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], oldId);
    EXPECT_EQ(points(), 5);
    EXPECT_EQ(page->borehole()->boreholeCores().size(), 1);
}

TEST_F(CoreVariants, ReplacementStoppedBeforeItsFirstPointKeepsTheOldCore)
{
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(completed()) << op->messages.join("|").toStdString();
    const std::string oldId = query("SELECT ID FROM DB_BOREHOLE_CORE")[0][0];
    // Replaced (Yes), then the new core ends before its first point.
    struct Case {
        const char* what;
        std::function<void()> arm;
        QString told;
    };
    const Case cases[] = {
        {"sample missing", [&] { placeSample = false; }, QStringLiteral("Sample was not detected on conveyor!")},
        {"segment 3 never answers a read of its method",
         [&] {
             vemu::Fault silent;
             silent.kind = vemu::Fault::Kind::Silence;
             silent.command = 8505;   // read file
             silent.node = 18;
             emu->injectFault(silent);
         },
         QStringLiteral("Cannot download calibration from DSP 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu->clearFaults();
        emu->removeSample();
        op->messages.clear();
        c.arm();
        EXPECT_TRUE(measureCore());
        EXPECT_TRUE(op->messages.contains(c.told)) << op->messages.join("|").toStdString();
        expectStoppedClean();
        const auto rows = query("SELECT ID FROM DB_BOREHOLE_CORE");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], oldId);
        EXPECT_EQ(points(), 5);
        ASSERT_EQ(page->borehole()->boreholeCores().size(), 1);
        EXPECT_EQ(page->borehole()->boreholeCores()[0].meas.size(), 5);
    }
}

TEST_F(CoreVariants, CoreOfLengthZeroIsOnePoint)
{
    op->core.length = QStringLiteral("0");
    ASSERT_TRUE(measureCore());
    EXPECT_TRUE(completed()) << op->messages.join("|").toStdString();
    EXPECT_TRUE(op->unexpected().isEmpty()) << op->unexpected().join("|").toStdString();
    // One block, no step move.
    EXPECT_EQ(page->moved(), 0.0);
    EXPECT_EQ(query("SELECT START_DEPTH, STOP_DEPTH FROM DB_BOREHOLE_CORE"), (dbtest::Rows {{"10.000000", "10.000000"}}));
    // The last segment's point at the core's start; the first segment's
    // point lies beyond the core.
    EXPECT_EQ(query("SELECT DEPTH, SEG_NUM FROM DB_BOREHOLE_CORE_MEAS"), (dbtest::Rows {{"0.000000", "3"}}));
    ASSERT_EQ(page->borehole()->boreholeCores().size(), 1);
    EXPECT_EQ(page->borehole()->boreholeCores()[0].meas.size(), 1);
    // Only the stored point's three detector spectra.
    EXPECT_EQ(query("SELECT COUNT(*) FROM DB_SPECT WHERE ID > 0"), (dbtest::Rows {{"3"}}));
}

TEST_F(CoreVariants, PartOfACoreMeasuredAgainKeepsTheWholeCore)
{
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(completed());
    const std::string outerId = query("SELECT ID FROM DB_BOREHOLE_CORE")[0][0];
    auto spans = [&] {
        std::vector<std::pair<float, float>> out;
        for (const BoreholeCore& c : page->borehole()->boreholeCores())
            out.emplace_back(c.getDepthFrom(), c.getDepthTo());
        return out;
    };

    // Its first 0.1 m again: no question, both cores stay, the part behind.
    op->messages.clear();
    emu->removeSample();
    op->core.length = QStringLiteral("0.1");
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(completed()) << op->messages.join("|").toStdString();
    EXPECT_FALSE(op->messages.join("|").contains("interleaves"));
    ASSERT_EQ(cores(), 2);
    EXPECT_EQ(std::stoi(query("SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS WHERE CORE_ID = " + outerId)[0][0]), 5);
    const std::vector<std::pair<float, float>> both {{10, 10.3f}, {10, 10.1f}};
    ASSERT_EQ(spans(), both);
    EXPECT_EQ(page->borehole()->getBoreholeCoreAt(0)->meas.size(), 5);
    const int total = points();
    EXPECT_GT(total, 5);

    // A core across the outer core's end replaces it only when it can: with
    // the part inside in its way it is refused, and both cores stay.
    op->core.from = QStringLiteral("10.05");
    op->core.length = QStringLiteral("0.3");
    op->messages.clear();
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(op->messages.contains(
        QStringLiteral("The new core overlaps more than one measured core and cannot replace them.")))
        << op->messages.join("|").toStdString();
    EXPECT_EQ(spans(), both);

    // One clear of the part, answered Yes, that ends before its first point:
    // the borehole is as it was, in its order.
    op->core.from = QStringLiteral("10.15");
    placeSample = false;
    emu->removeSample();
    op->messages.clear();
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(op->messages.contains(QStringLiteral("Sample was not detected on conveyor!")));
    EXPECT_EQ(spans(), both);
    EXPECT_EQ(page->borehole()->getBoreholeCoreAt(0)->meas.size(), 5);
    EXPECT_EQ(cores(), 2);
    EXPECT_EQ(points(), total);
}

TEST_F(CoreVariants, FailedDatabaseWriteStopsTheCore)
{
    startAndAccumulate();
    ASSERT_EQ(dbf->db->disconnectDatabase(), 0);
    EXPECT_TRUE(waitIdle());
    EXPECT_TRUE(op->messages.contains(
        QStringLiteral("The measurement could not be stored in the database. The measurement was stopped.")));
    EXPECT_FALSE(completed());
    EXPECT_FALSE(page->isMeasuring());
}

TEST_F(CoreVariants, CoreWhoseInsertFailsDoesNotStart)
{
    ASSERT_EQ(dbf->db->disconnectDatabase(), 0);
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(op->messages.contains(QStringLiteral("The core could not be stored in the database.")));
    EXPECT_EQ(emu->conveyor().movesStarted, 0);
    EXPECT_TRUE(page->borehole()->isEmpty());
}

TEST_F(CoreVariants, UnwritableResultFilesReportedOncePerCore)
{
    QSettings().setValue(QStringLiteral("DataDir"), dataDir() + QStringLiteral("/missing"));
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(completed());
    EXPECT_EQ(op->messages.filter(QStringLiteral("Result files could not be written")).size(), 1);
    EXPECT_EQ(points(), 5);
    EXPECT_FALSE(QDir(dataDir() + QStringLiteral("/missing")).exists());
}

// The disk of the data folder is full when a core starts: the box gives the
// system's reason, once; the terminal names every result file of every step
// that was not written (those after the box too), each file a core writes
// where there is room; and the database has every point. Both a real full
// filesystem (a small tmpfs, only as root) and the writes' own space limit.
TEST_F(CoreVariants, AFullDiskIsToldWithItsReasonAndEveryFileNotWrittenIsNamed)
{
    // What the core writes where there is room: its spectrum files, and each
    // table's rows by their depths.
    ASSERT_TRUE(measureCore());
    const int pointsOfACore = points();
    ASSERT_GT(pointsOfACore, 0);
    const QDir room(dataDir() + QStringLiteral("/BH-1"));
    const QStringList spectra = room.entryList({QStringLiteral("*.spc")}, QDir::Files);
    QList<std::pair<QString, QString>> rows;   // table, depth
    for (const QString& table : room.entryList({QStringLiteral("*_res.csv")}, QDir::Files)) {
        QFile file(room.filePath(table));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        ASSERT_GT(lines.size(), 2);
        for (const QByteArray& line : lines.mid(2))
            rows.append({table, QString::fromUtf8(line.left(line.indexOf(';')))});
    }
    ASSERT_FALSE(spectra.isEmpty());
    ASSERT_FALSE(rows.isEmpty());

    const vvtest::SmallFilesystem small(256 * 1024);
    enum Way { Filesystem, SpaceLimit };
    int n = 0;
    for (const Way way : {Filesystem, SpaceLimit}) {
        SCOPED_TRACE(way == Filesystem ? "a full filesystem" : "the writes' space limit");
        if (way == Filesystem && !small.mounted()) {
            RecordProperty("Filesystem", "not tried: no tmpfs can be mounted here");
            continue;
        }
        const QString dataFolder = way == Filesystem ? QString::fromStdString(small.path().string())
                                                     : dataDir() + QStringLiteral("/limited");
        op->boreholeName = QStringLiteral("BH-%1").arg(2 + n++);
        const QString folder = dataFolder + QLatin1Char('/') + op->boreholeName;
        ASSERT_TRUE(QDir().mkpath(folder));
        QSettings().setValue(QStringLiteral("DataDir"), dataFolder);
        newBorehole();
        if (way == Filesystem)
            ASSERT_TRUE(small.fill());
        else
            ResultFiles::limitSpaceForTests(0);
        struct Lift {
            ~Lift() { ResultFiles::limitSpaceForTests(-1); }
        } lift;
        op->messages.clear();
        const int pointsBefore = points();
        vvtest::QtMessages printed;
        EXPECT_TRUE(measureCore());
        EXPECT_TRUE(completed());

        const QString why = QStringLiteral("No space left on device");
        EXPECT_EQ(op->messages.filter(QStringLiteral("could not be written")),
                  QStringList {QStringLiteral("Result files could not be written to \"%1\": %2. The measurement goes on.")
                                   .arg(folder, why)});
        QStringList named;
        for (const QString& name : spectra)
            named << ResultFiles::resultFileNotWritten(folder + QLatin1Char('/') + name, why);
        for (const auto& [table, depth] : rows)
            named << ResultFiles::resultsRowNotWritten(folder + QLatin1Char('/') + table, depth, why);
        QStringList lines = printed.texts().filter(QStringLiteral("Result file"));
        named.sort();
        lines.sort();
        EXPECT_EQ(lines, named) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(points() - pointsBefore, pointsOfACore);
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A measured core, and an export of its borehole, leave every file they did
// not make as it was: an operator's files named like the program's temporary
// files, and what a link (symbolic, or another name of a file) at a result
// file's name leads to. A results table or a depth log that cannot be
// written is named; everything else of the core is written.
TEST_F(CoreVariants, FilesTheProgramDidNotMakeAreLeftAsTheyAre)
{
    vvtest::TempDir stick;
    const QString outside = QString::fromStdString(stick.path().string());
    const QString serial = dsp->getDSPSerial(0);
    const QString table = QStringLiteral("1_%1_res.csv").arg(serial);
    const QString kLog = QStringLiteral("1_%1_k_res.pdf").arg(serial);
    enum Obstacle { None, Link, HardLink };
    const struct {
        const char* what;
        QString at;         // the result file's name that something stands at
        Obstacle obstacle;
        bool logs;          // depth logs asked for
        QString told;       // what the page's box says, when anything
        QString printed;    // the line printed, when any
    } cases[] = {
        {"the operator's files named like temporary files", {}, None, true, {}, {}},
        {"a link at a results table", table, Link, false, "Result files could not be written to \"%1\": \"%2\" is in the way.", {}},
        {"another name of an outside file at a results table", table, HardLink, false,
         "Result files could not be written to \"%1\": \"%2\" is in the way.", {}},
        {"a link at a depth log", kLog, Link, true, "Result files could not be written to \"%1\": \"%2\" is in the way.",
         "Depth log \"%2\" not written: \"%2\" is in the way"},
        {"another name of an outside file at a depth log", kLog, HardLink, true, {}, {}},
    };
    const QStringList operatorsFiles = {QStringLiteral("notes.spc.backup"),
                                        QStringLiteral("1_%1_00010000_A.spc.orig01").arg(serial),
                                        QStringLiteral("mine.vvpart"), QStringLiteral("1_%1_res.csv.vvpart").arg(serial)};
    int n = 0;
    qsizetype firstSpectra = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case measures a core of its own borehole's folder.
        const QString dataFolder = dataDir() + QStringLiteral("/%1").arg(++n);
        const QString folder = dataFolder + QStringLiteral("/BH-1");
        ASSERT_TRUE(QDir().mkpath(folder));
        QSettings().setValue(QStringLiteral("DataDir"), dataFolder);
        QSettings().setValue(QStringLiteral("ExportBoreholeGraph"), c.logs ? 1 : 0);
        const QString victim = outside + QStringLiteral("/victim%1").arg(n);
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the operator's own file");
        }
        for (const QString& name : operatorsFiles) {
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        const QString at = folder + QLatin1Char('/') + c.at;
        if (c.obstacle == Link) {
            ASSERT_TRUE(QFile::link(victim, at));
        } else if (c.obstacle == HardLink) {
            ASSERT_EQ(::link(QFile::encodeName(victim), QFile::encodeName(at)), 0);
        }
        const std::string onStick = vvtest::treeSnapshot(stick.path());
        const QStringList before = op->messages;

        vvtest::QtMessages printed;
        op->core.from = QString::number(10 + n);
        const int pointsBefore = points();
        EXPECT_TRUE(measureCore());
        EXPECT_TRUE(completed());
        EXPECT_EQ(points(), pointsBefore + 5);
        const QStringList said = op->messages.mid(before.size());
        if (c.told.isEmpty()) {
            EXPECT_TRUE(said.filter(QStringLiteral("could not be written")).isEmpty()) << said.join('|').toStdString();
        } else {
            EXPECT_EQ(said.filter(QStringLiteral("could not be written")),
                      QStringList {QString(c.told).arg(folder, at) + QStringLiteral(" The measurement goes on.")});
        }
        const QStringList lines = printed.texts().filter(QStringLiteral("Depth log"));
        if (c.printed.isEmpty())
            EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
        else
            EXPECT_EQ(lines, QStringList {QString(c.printed).arg(at)});

        // The export of the borehole writes its own folder only.
        DbSql::ExportReport report;
        EXPECT_TRUE(sql->exportBoreholeId(page->openBoreholeId(), &report));

        EXPECT_EQ(vvtest::treeSnapshot(stick.path()), onStick);
        for (const QString& name : operatorsFiles) {
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(file.readAll(), "kept") << name.toStdString();
        }
        if (c.obstacle == Link) {
            EXPECT_EQ(QFileInfo(at).symLinkTarget(), victim);
        }
        // What else the core makes is there: its spectra, the tables of the
        // segments, and (when asked for) each segment's depth logs but one
        // held by a link.
        QDir dir(folder);
        const qsizetype spectra = dir.entryList({QStringLiteral("*.spc")}, QDir::Files).size();
        EXPECT_EQ(spectra, firstSpectra < 0 ? spectra : firstSpectra);
        EXPECT_GE(spectra, 4 * 2);
        firstSpectra = spectra;
        for (const QString& name : dir.entryList({QStringLiteral("*_res.csv")}, QDir::Files))
            EXPECT_TRUE(name == c.at || QFileInfo(folder + QLatin1Char('/') + name).size() > 0) << name.toStdString();
        for (const QString& name : dir.entryList({QStringLiteral("*_res.pdf")}, QDir::Files | QDir::System)) {
            if (name == c.at && c.obstacle == Link)
                continue;
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(file.read(5), "%PDF-") << name.toStdString();
        }
        EXPECT_EQ(dir.entryList({QStringLiteral("*_res.pdf")}, QDir::Files | QDir::System).size(), c.logs ? 8 : 0);
        EXPECT_TRUE(dir.entryList({QStringLiteral("*.vvpart")}, QDir::Files).size() == 2) << "no temporary file left";
    }
    QSettings().remove(QStringLiteral("ExportBoreholeGraph"));
}

TEST_F(CoreVariants, SegmentWithAllDetectorsOffGetsNoPoint)
{
    Z71_params_dsp block{};
    ASSERT_TRUE(z71->getParamsDsp(16, block));
    for (auto& d : block.det)
        d.type = 0;
    ASSERT_TRUE(z71->setParamsDsp(16, block));
    EXPECT_TRUE(measureCore());
    EXPECT_TRUE(completed());
    const auto rows = query("SELECT DISTINCT SEG_NUM FROM DB_BOREHOLE_CORE_MEAS");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "3");
    EXPECT_EQ(points(), 3);
}

TEST_F(CoreVariants, AnotherDatabaseStopsTheCoreAndClosesTheBorehole)
{
    op->core.measTime = QStringLiteral("600");
    startAndAccumulate();
    dbtest::Fixture other;
    sql->setDB(other.db);
    page->dbConnected();   // the main window's refresh after attaching another database
    expectStoppedClean();
    EXPECT_TRUE(op->messages.contains(QStringLiteral("The database was changed. The measurement was stopped.")));
    EXPECT_EQ(page->openBoreholeId(), 0);
    EXPECT_TRUE(page->borehole()->isEmpty());
    EXPECT_TRUE(page->findChild<QPushButton*>("btnNewBorehole")->isEnabled());
    sql->setDB(dbf->db);
}

TEST_F(CoreVariants, ClosingTheBoreholeAsksAndStops)
{
    op->core.measTime = QStringLiteral("600");
    startAndAccumulate();
    op->onMessage[QStringLiteral("Do you want to stop the measurement?")] = [] { return int(QMessageBox::No); };
    page->on_btnCloseBorehole_clicked();
    EXPECT_TRUE(page->isMeasuring());
    EXPECT_GT(page->openBoreholeId(), 0);
    op->onMessage[QStringLiteral("Do you want to stop the measurement?")] = [] { return int(QMessageBox::Yes); };
    page->on_btnCloseBorehole_clicked();
    expectStoppedClean();
    EXPECT_EQ(page->openBoreholeId(), 0);
    EXPECT_EQ(query("SELECT FINISHED FROM DB_BOREHOLE")[0][0], "1");
}

} // namespace

namespace {

// Closing the window that holds the page asks first while a core is measured.
TEST_F(CoreVariants, ClosingTheWindowAsksAndStops)
{
    QMainWindow window;
    page->setParent(nullptr);
    window.setCentralWidget(page.get());
    window.show();
    page->setDBSql(sql);   // the page watches the window it now lives in
    op->core.measTime = QStringLiteral("600");
    startAndAccumulate();
    op->onMessage[QStringLiteral("Do you want to stop the measurement?")] = [] { return int(QMessageBox::No); };
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(page->isMeasuring());
    op->onMessage[QStringLiteral("Do you want to stop the measurement?")] = [] { return int(QMessageBox::Yes); };
    EXPECT_TRUE(window.close());
    expectStoppedClean();
    window.takeCentralWidget();
}

// The page during a measurement, drawn offscreen; VV_SCREENSHOT_DIR keeps the
// picture for a look.
TEST_F(CoreVariants, PageDuringMeasurement)
{
    op->core.measTime = QStringLiteral("600");
    startAndAccumulate();
    ASSERT_TRUE(vvtest::waitFor([&] { return timeProgress() >= 20; }, 30000));
    // In the program's default (dark) theme, at the main window's smallest size.
    Stylesheets themes;
    themes.setStylesheets(0);
    page->resize(1190, 760);
    QCoreApplication::processEvents();
    const QPixmap shot = page->grab();
    qApp->setStyleSheet(QString());
    EXPECT_FALSE(shot.isNull());
    const QByteArray dir = qgetenv("VV_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/measurement_page.png"));
    EXPECT_EQ(page->findChild<QLabel*>("labelStatus")->text(), QStringLiteral("MEASURING"));
    EXPECT_EQ(page->findChild<QPushButton*>("btnMeasCore")->text(), QStringLiteral("Stop measurement"));
    op->onMessage[QStringLiteral("interrupt current measurement")] = [] { return int(QMessageBox::Yes); };
    page->on_btnMeasCore_clicked();
    expectStoppedClean();
}

} // namespace
