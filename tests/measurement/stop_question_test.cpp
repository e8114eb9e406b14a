// Closing the window while a core is measured: the question whether to stop
// always answers. The core goes on accumulating and storing under it, but
// opens nothing over it; a move that comes due waits for the answer.
#include "tests/measurement/measurement_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProgressBar>
#include <QScreen>

#include "measurement/measurementwidget.h"
#include "protocols/spectra.h"
#include "tests/protocols/logger_fixture.h"

using namespace mtest;

namespace {

const QString kQuestion = QStringLiteral("A core is being measured. Do you want to stop the measurement?");
const QString kComplete = QStringLiteral("Measurement complete.");

// The modal windows on screen, top first, each as it describes itself, one
// a line.
std::string shownModals()
{
    QStringList out;
    if (QWidget* top = QApplication::activeModalWidget())
        out << vvtest::describeModal(top);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isModal() && w != QApplication::activeModalWidget())
            out << vvtest::describeModal(w);
    return out.join(QLatin1Char('\n')).toStdString();
}

std::string lines(const QStringList& texts) { return texts.join(QLatin1Char('\n')).toStdString(); }

// The whole offscreen screen, kept in VV_SCREENSHOT_DIR for a look.
void keepScreen(const char* name)
{
    const QByteArray dir = qgetenv("VV_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(dir) + QLatin1Char('/') +
                                                             QString::fromLatin1(name) + QStringLiteral(".png"));
}

class StopQuestion : public MeasurementFixture {
protected:
    void SetUp() override
    {
        MeasurementFixture::SetUp();
        start(segmentsOneAndThree());
        newBorehole();
        // A block of 600 s of the instrument's time, ten seconds at its rate
        // here: a test ends a block when it wants with advance().
        op->core = {QStringLiteral("10"), QStringLiteral("0.3"), QStringLiteral("0.05"), QStringLiteral("600")};
        op->onMessage[QStringLiteral("Put sample on conveyor.")] = [this] {
            emu->placeSample(300);
            return int(QMessageBox::Ok);
        };
        // The page in the window it watches for closing.
        page->setParent(nullptr);
        window.setCentralWidget(page.get());
        window.resize(1190, 790);
        window.show();
        page->setDBSql(sql);
    }
    void TearDown() override
    {
        window.takeCentralWidget();
        MeasurementFixture::TearDown();
    }

    int points() { return std::stoi(query("SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS")[0][0]); }
    int timeProgress() { return page->findChild<QProgressBar*>("progressMeasTime")->value(); }
    // A block accumulates at the given distance moved.
    bool accumulatingAt(double moved)
    {
        return vvtest::waitFor(
            [&] {
                return std::abs(page->moved() - moved) < 1e-9 && page->spectra()->isAccumulating() &&
                       timeProgress() >= 2;
            },
            60000);
    }

    // Closes the window while a block accumulates; the block ends under the
    // question and its move comes due. Then `answer` is given, with what was
    // on screen until then in `shown`.
    bool closeWithStepDue(int answer, std::string& shown)
    {
        const int conveyors = op->conveyorDialogs;
        op->onMessage[kQuestion] = [&, answer, conveyors] {
            emu->advance(600);
            const bool held = vvtest::waitFor([&] { return page->isStepHeld(); }, 60000);
            keepScreen(answer == QMessageBox::No ? "question_step_due_no" : "question_step_due_yes");
            shown = shownModals();
            if (!held)
                shown += "\nno step came due";
            if (op->conveyorDialogs != conveyors)
                shown += "\na conveyor dialog ran under the question";
            return answer;
        };
        return window.close();
    }

    QMainWindow window;
};

TEST_F(StopQuestion, ClosingWithAMoveDueWaitsForTheAnswer)
{
    page->on_btnMeasCore_clicked();
    ASSERT_TRUE(accumulatingAt(0.0));
    const std::string onlyTheQuestion =
        QStringLiteral("QMessageBox titled \"Warning\" saying \"%1\"").arg(kQuestion).toStdString();

    // No: the first block was stored under the question; its move follows
    // the answer and the next block accumulates.
    std::string shown;
    EXPECT_FALSE(closeWithStepDue(QMessageBox::No, shown));
    EXPECT_EQ(shown, onlyTheQuestion);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(points(), 2);
    ASSERT_TRUE(accumulatingAt(0.15));
    EXPECT_FALSE(page->isStepHeld());

    // Yes, at a later close with the next move due: the core stops there and
    // the window closes, keeping both blocks.
    const int movesBefore = emu->conveyor().movesStarted;
    EXPECT_TRUE(closeWithStepDue(QMessageBox::Yes, shown));
    EXPECT_EQ(shown, onlyTheQuestion);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(page->isMeasuring());
    EXPECT_FALSE(page->isStepHeld());
    EXPECT_FALSE(page->spectra()->isAccumulating());
    QCoreApplication::processEvents();
    EXPECT_EQ(emu->conveyor().movesStarted, movesBefore);
    EXPECT_EQ(lines(op->messages), lines({QStringLiteral("Put sample on conveyor."), kQuestion, kQuestion}));
    EXPECT_TRUE(op->unexpected().isEmpty()) << op->unexpected().join("|").toStdString();

    EXPECT_EQ(points(), 4);
    ASSERT_EQ(page->borehole()->boreholeCores().size(), 1);
    EXPECT_EQ(page->borehole()->boreholeCores()[0].meas.size(), 4);
    const QString folder = dataDir() + QStringLiteral("/BH-1");
    for (const QString& seg : {QStringLiteral("1_") + dsp->getDSPSerial(0), QStringLiteral("3_") + dsp->getDSPSerial(2)}) {
        for (const char* pos : {"00010000", "00010150"})
            EXPECT_TRUE(QFile::exists(QStringLiteral("%1/%2_%3_S.spc").arg(folder, seg, QString::fromLatin1(pos))))
                << seg.toStdString() << " " << pos;
        QFile results(QStringLiteral("%1/%2_res.csv").arg(folder, seg));
        ASSERT_TRUE(results.open(QIODevice::ReadOnly)) << seg.toStdString();
        EXPECT_EQ(results.readAll().count('\n'), 4) << seg.toStdString();   // name, heading, two steps
    }
}

TEST_F(StopQuestion, CoreEndingUnderTheQuestionWithdrawsIt)
{
    // Two blocks; the last one ends while the question is shown, unanswered.
    op->core.length = QStringLiteral("0.15");
    page->on_btnMeasCore_clicked();
    ASSERT_TRUE(accumulatingAt(0.0));
    emu->advance(600);
    ASSERT_TRUE(accumulatingAt(0.15));

    op->onMessage[kQuestion] = [&] {
        emu->advance(600);
        return Operator::kLeave;
    };
    std::string shownAtEnd;
    op->onMessage[kComplete] = [&] {
        keepScreen("question_withdrawn_complete");
        shownAtEnd = shownModals();
        return int(QMessageBox::Ok);
    };
    // Nothing is measured any more: the window closes.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(page->isMeasuring());
    // The core's end was told once the question was gone.
    EXPECT_EQ(lines(op->messages), lines({QStringLiteral("Put sample on conveyor."), kQuestion, kComplete}));
    EXPECT_EQ(shownAtEnd, QStringLiteral("QMessageBox titled \"Info\" saying \"%1\"").arg(kComplete).toStdString());
    EXPECT_TRUE(op->unexpected().isEmpty()) << op->unexpected().join("|").toStdString();
    // Segment 3's points at 0 and 0.15 m, segment 1's at 0.1 m (its point of
    // the last block lies beyond the core).
    EXPECT_EQ(points(), 3);
    EXPECT_EQ(page->borehole()->boreholeCores()[0].meas.size(), 3);
}

TEST_F(StopQuestion, ShutdownWithAMoveDueUnderTheQuestion)
{
    page->on_btnMeasCore_clicked();
    ASSERT_TRUE(accumulatingAt(0.0));
    const int movesBefore = emu->conveyor().movesStarted;
    // The program is ended (a signal) while the move waits for the answer:
    // the core stops as the window does; the question is gone unanswered.
    op->onMessage[kQuestion] = [&] {
        emu->advance(600);
        if (vvtest::waitFor([&] { return page->isStepHeld(); }, 60000)) {
            page->stopForShutdown();
            window.close();
        }
        return Operator::kLeave;
    };
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(page->isMeasuring());
    EXPECT_FALSE(page->isStepHeld());
    QCoreApplication::processEvents();
    EXPECT_EQ(emu->conveyor().movesStarted, movesBefore);
    EXPECT_EQ(lines(op->messages), lines({QStringLiteral("Put sample on conveyor."), kQuestion}));
    EXPECT_TRUE(op->unexpected().isEmpty()) << op->unexpected().join("|").toStdString();
    EXPECT_EQ(points(), 2);
}

} // namespace
