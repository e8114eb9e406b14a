// A step's assays, storage and result files run on a worker: a stop, a lost
// device or a closed page while it stores keep what it stored, show it, and
// store nothing more; the depth logs of a step reach every segment's files.
#include "tests/measurement/measurement_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>

#include <qcustomplot.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/graphpanel.h"
#include "measurement/borehole_actions.h"
#include "measurement/boreholelogs.h"
#include "measurement/measurementwidget.h"
#include "protocols/spectra.h"
#include "tests/common/qt_messages.h"
#include "tests/emulator/wire.h"
#include "tests/plots/plot_test_util.h"
#include "tests/protocols/logger_fixture.h"

using namespace mtest;
using namespace std::chrono_literals;

namespace {

// Holds the database connection's lock on a thread of its own, so that a
// step's storage waits on it; lets go once asked, after `delay`, so that the
// page is already waiting for the step by then. A test that never asks (the
// page blocked on the lock where the test meant to release it) would hang:
// the gate lets go on its own after a minute and fails the test instead.
class DbGate {
public:
    explicit DbGate(std::recursive_mutex& connection)
        : m_thread([this, &connection] {
              std::lock_guard held(connection);
              std::unique_lock lock(m_mutex);
              m_held = true;
              m_cv.notify_all();
              if (!m_cv.wait_for(lock, kSafetyNet, [this] { return m_release; }))
                  m_expired = true;
              lock.unlock();
              std::this_thread::sleep_for(m_delay);
          })
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_held; });
    }
    ~DbGate()
    {
        release(0ms);
        m_thread.join();
        EXPECT_FALSE(m_expired) << "the database lock was held until the safety net let it go";
    }
    void release(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        if (m_release)
            return;
        m_delay = delay;
        m_release = true;
        m_cv.notify_all();
    }

private:
    static constexpr std::chrono::seconds kSafetyNet{60};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_release = false;
    bool m_expired = false;
    std::chrono::milliseconds m_delay{0};
    std::thread m_thread;
};

class StepWorker : public MeasurementFixture {
protected:
    void SetUp() override
    {
        MeasurementFixture::SetUp();
        start(segmentsOneAndThree());
        newBorehole();
        op->core = {QStringLiteral("10"), QStringLiteral("0.3"), QStringLiteral("0.05"), QStringLiteral("20")};
        op->onMessage[QStringLiteral("Put sample on conveyor.")] = [this] {
            emu->placeSample(300);
            return int(QMessageBox::Ok);
        };
    }

    int cores() { return std::stoi(query("SELECT COUNT(*) FROM DB_BOREHOLE_CORE")[0][0]); }
    int points() { return std::stoi(query("SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS")[0][0]); }
    qsizetype shownPoints() const
    {
        const auto list = page->borehole()->boreholeCores();
        return list.isEmpty() ? 0 : list[0].meas.size();
    }

    // Starts a core with the database held, so that its first step's
    // storage waits; returns once that step is on its worker. A core that
    // did not start, or whose step never reached its worker, fails the test
    // here: it goes no further with the lock held (TearDown lets it go).
    void holdFirstStep()
    {
        page->on_btnMeasCore_clicked();
        ASSERT_TRUE(page->isMeasuring()) << op->messages.join("|").toStdString();
        // The page has not yet seen a spectrum: its step cannot be stored.
        gate = std::make_unique<DbGate>(dbf->db->database()->mutex());
        ASSERT_TRUE(vvtest::waitFor([&] { return page->isStoringStep(); }, 30000))
            << op->messages.join("|").toStdString();
        movesBeforeStop = emu->conveyor().movesStarted;
    }
    void TearDown() override
    {
        gate.reset();
        MeasurementFixture::TearDown();
    }

    // The first step's two points are stored, shown and kept with their
    // core, and the conveyor made no move after the step.
    void expectFirstStepKept()
    {
        EXPECT_FALSE(page->isMeasuring());
        EXPECT_FALSE(page->isStoringStep());
        EXPECT_EQ(cores(), 1);
        EXPECT_EQ(points(), 2);
        EXPECT_EQ(shownPoints(), 2);
        EXPECT_EQ(emu->conveyor().movesStarted, movesBeforeStop);
        EXPECT_FALSE(op->messages.contains(QStringLiteral("Measurement complete.")));
        EXPECT_FALSE(op->messages.filter(QStringLiteral("could not be stored")).size());
    }

    int movesBeforeStop = 0;
    std::unique_ptr<DbGate> gate;
};

TEST_F(StepWorker, StopWhileAStepIsStoredKeepsItsPointsAndStoresNoMore)
{
    ASSERT_NO_FATAL_FAILURE(holdFirstStep());
    op->onMessage[QStringLiteral("interrupt current measurement")] = [&] {
        gate->release(100ms);
        return int(QMessageBox::Yes);
    };
    page->on_btnMeasCore_clicked();
    EXPECT_EQ(page->findChild<QLabel*>("labelStatus")->text(), QStringLiteral("IDLE"));
    // What the worker would still report afterwards changes nothing.
    vvtest::waitFor([] { return false; }, 300);
    expectFirstStepKept();
}

TEST_F(StepWorker, DeviceLostWhileAStepIsStoredKeepsItsPoints)
{
    ASSERT_NO_FATAL_FAILURE(holdFirstStep());
    gate->release(200ms);
    emu->dropClients();
    EXPECT_TRUE(waitIdle(30000));
    EXPECT_TRUE(op->messages.contains(QStringLiteral(
        "The connection to the device was lost. The measurement was stopped. The 2 points measured so far are kept.")));
    expectFirstStepKept();
}

TEST_F(StepWorker, PageClosedWhileAStepIsStoredLosesNoStoredPoint)
{
    ASSERT_NO_FATAL_FAILURE(holdFirstStep());
    gate->release(100ms);
    page.reset();   // waits for the worker
    gate.reset();
    EXPECT_EQ(cores(), 1);
    EXPECT_EQ(points(), 2);
}

TEST_F(StepWorker, DepthLogsOfEveryStepForEverySegment)
{
    QSettings().setValue(QStringLiteral("ExportBoreholeGraph"), 2);
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(op->messages.contains(QStringLiteral("Measurement complete."))) << op->messages.join("|").toStdString();
    const QDir folder(dataDir() + QStringLiteral("/BH-1"));
    for (int seg : {1, 3}) {
        const QString stem = QStringLiteral("%1_%2").arg(seg).arg(MeasurementWidget::boreholeFolderName(dsp->getDSPSerial(seg - 1)));
        for (const char* log : {"_k_res.pdf", "_u_res.pdf", "_th_res.pdf", "_api_res.pdf"}) {
            QFile pdf(folder.filePath(stem + QLatin1String(log)));
            ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << pdf.fileName().toStdString();
            EXPECT_TRUE(pdf.read(5) == "%PDF-") << pdf.fileName().toStdString();
        }
    }
    EXPECT_EQ(points(), 5);
    EXPECT_EQ(shownPoints(), 5);
}

// A depth log that cannot be written at any step: the operator is told once,
// the terminal gets one line in words, and every other log (the same log of
// the other segment among them) and the points are all written.
TEST_F(StepWorker, DepthLogThatCannotBeWrittenIsToldOnceInWords)
{
    QSettings().setValue(QStringLiteral("ExportBoreholeGraph"), 2);
    const QDir folder(dataDir() + QStringLiteral("/BH-1"));
    const auto stem = [&](int seg) {
        return folder.filePath(QStringLiteral("%1_%2").arg(seg).arg(MeasurementWidget::boreholeFolderName(dsp->getDSPSerial(seg - 1))));
    };
    // A folder where segment 1's K log should go.
    ASSERT_TRUE(QDir().mkpath(stem(1) + QStringLiteral("_k_res.pdf")));
    vvtest::QtMessages printed;
    ASSERT_TRUE(measureCore());
    const QStringList lines = printed.texts();
    EXPECT_TRUE(op->messages.contains(QStringLiteral("Measurement complete."))) << op->messages.join("|").toStdString();
    EXPECT_EQ(op->messages.filter(QStringLiteral("Result files could not be written")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("_res.pdf")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Depth log \"") + stem(1) + QStringLiteral("_k_res.pdf\" not written: ")).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("QPainter")).isEmpty()) << lines.join('\n').toStdString();
    // Every other log is written, segment 3's K log among them.
    EXPECT_EQ(plottest::readAll(stem(3) + QStringLiteral("_k_res.pdf")).left(5), "%PDF-");
    for (int seg : {1, 3})
        for (const char* log : {"_u_res.pdf", "_th_res.pdf", "_api_res.pdf"})
            EXPECT_EQ(plottest::readAll(stem(seg) + QLatin1String(log)).left(5), "%PDF-") << seg << log;
    EXPECT_EQ(points(), 5);
}

// Pixels that a pure colour (each channel 0 or 255) covers at least
// `share` of, antialiased edges included. Drawn over grey, the colour's channels stand
// above its other ones by its share of the pixel, whatever the grey: how
// close a pixel comes to the colour itself depends on where the line falls
// within it (a steep line between two columns leaves neither near the pure
// colour) and on how many strokes cover it (the end and the start of two
// curves that join).
// A curve's own pixels: those it covers at least half.
constexpr double kCurveColour = 0.5;
// Any tint of the colour, however faint.
constexpr double kCurveTint = 0.125;
QList<QPoint> pixelsOf(const QImage& image, const QColor& colour, double share = kCurveColour)
{
    QList<QPoint> found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            int on = 255;
            int off = 0;
            for (const auto& [mine, wanted] : {std::pair{c.red(), colour.red()}, std::pair{c.green(), colour.green()},
                                               std::pair{c.blue(), colour.blue()}}) {
                if (wanted != 0)
                    on = std::min(on, mine);
                else
                    off = std::max(off, mine);
            }
            if (on - off >= share * 255)
                found << QPoint(x, y);
        }
    return found;
}

// How many of `these` lie further than `slack` pixels from every one of `those`.
int strays(const QList<QPoint>& these, const QList<QPoint>& those, int slack)
{
    int n = 0;
    for (const QPoint& p : these)
        n += std::none_of(those.begin(), those.end(),
                          [&](const QPoint& q) { return (p - q).manhattanLength() <= slack; });
    return n;
}

// Writing the PDFs at every step leaves the logs on screen as the same
// borehole drawn without them: the same axes, each point at its depth.
TEST_F(StepWorker, DepthLogsWrittenAtEveryStepLeaveTheLogsOnScreenAsTheyWere)
{
    QSettings().setValue(QStringLiteral("ExportBoreholeGraph"), 2);
    ASSERT_TRUE(measureCore());
    ASSERT_EQ(shownPoints(), 5);
    auto* logs = page->findChild<BoreholeGraph*>(QStringLiteral("boreholeGraph"));
    ASSERT_NE(logs, nullptr);
    logs->redrawNow();
    BoreholeGraph unexported;
    unexported.resize(logs->size());
    unexported.show();
    BoreholeActions::showBorehole(&unexported, *page->borehole());
    unexported.redrawNow();
    QApplication::processEvents();

    QList<double> depths, values[4];
    page->borehole()->getRawData(depths, values[0], values[1], values[2], values[3]);
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 0, 255)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(logs->depthAxis(i)->range().lower, unexported.depthAxis(i)->range().lower) << i;
        EXPECT_EQ(logs->depthAxis(i)->range().upper, unexported.depthAxis(i)->range().upper) << i;
        EXPECT_EQ(logs->valueAxis(i)->range().lower, unexported.valueAxis(i)->range().lower) << i;
        EXPECT_EQ(logs->valueAxis(i)->range().upper, unexported.valueAxis(i)->range().upper) << i;
        EXPECT_EQ(logs->plot(i)->axisRect()->rect(), unexported.plot(i)->axisRect()->rect()) << i;
        for (qsizetype k = 0; k < depths.size(); ++k) {
            EXPECT_EQ(logs->depthAxis(i)->coordToPixel(depths[k]), unexported.depthAxis(i)->coordToPixel(depths[k]));
            EXPECT_EQ(logs->valueAxis(i)->coordToPixel(values[i][k]),
                      unexported.valueAxis(i)->coordToPixel(values[i][k]));
        }
        // On screen: the curve where the other draws it, but for the
        // smoothing where the steps' points join. There the two may shade a
        // pixel differently, one of them too faintly to count as the
        // curve's colour: each curve's pixels are looked for among any tint
        // of the colour in the other.
        const QImage shownImage = logs->plot(i)->grab().toImage();
        const QImage drawnImage = unexported.plot(i)->grab().toImage();
        const QList<QPoint> shown = pixelsOf(shownImage, colours[i]);
        const QList<QPoint> drawn = pixelsOf(drawnImage, colours[i]);
        // A curve that keeps to the depth axis (its values 0 or nearly: points
        // below a detection limit of 0, as the weak uranium of the emulated
        // core gives now and then) is drawn over by the axis and may show no
        // pixels of its own; any other shows plenty.
        double highest = 0;
        for (double v : values[i])
            highest = std::max(highest, v);
        if (highest > 0.1 * unexported.valueAxis(i)->range().upper) {
            ASSERT_GT(drawn.size(), 10) << i;
        }
        EXPECT_EQ(strays(shown, pixelsOf(drawnImage, colours[i], kCurveTint), 2), 0) << i;
        EXPECT_EQ(strays(drawn, pixelsOf(shownImage, colours[i], kCurveTint), 2), 0) << i;
    }
    plottest::screenshot(logs, QStringLiteral("page_logs_exported.png"));
    plottest::screenshot(&unexported, QStringLiteral("page_logs_unexported.png"));
}

// The spectrum panel sets only the traces whose sums moved on: each active
// segment's trace shows its detectors' sums, whichever segment's second
// comes in last, and the seconds shown follow the segment ahead.
TEST_F(StepWorker, SpectrumPanelShowsEverySegmentsSums)
{
    op->core.measTime = QStringLiteral("600");
    page->on_btnMeasCore_clicked();
    ASSERT_TRUE(page->isMeasuring());
    auto* seconds = page->findChild<QProgressBar*>("progressMeasTime");
    ASSERT_TRUE(vvtest::waitFor([&] { return seconds->value() >= 2; }, 30000));
    QCustomPlot* plot = page->findChild<GraphPanel*>("spect")->graph();
    const auto traceMatches = [&](int segment) {
        QList<int> ch[3];
        for (int d = 0; d < 3; ++d)
            page->spectra()->getAccSpectraData(segment, d, ch[d]);
        const auto data = plot->graph(segment)->data();
        if (data->size() != ch[0].size())
            return false;
        for (int k = 0; k < data->size(); ++k)
            if (data->at(k)->value != ch[0][k] + ch[1][k] + ch[2][k])
                return false;
        return true;
    };
    const auto counted = [&](int segment) {
        int n = 0;
        page->spectra()->getAccSpectraTime(segment, 0, n);
        return n;
    };
    const auto shown = [&] {
        return (::testing::Message() << "after " << seconds->value() << " s (counted " << counted(0) << ", "
                                     << counted(2) << "): traces match " << traceMatches(0) << traceMatches(2))
            .GetString();
    };

    // Runs every event posted so far, then what those posted in turn (the
    // page's queued reports of the spectra they brought).
    const auto runPosted = [] {
        for (int turn = 0; turn < 2; ++turn) {
            auto ran = std::make_shared<bool>(false);
            QMetaObject::invokeMethod(qApp, [ran] { *ran = true; }, Qt::QueuedConnection);
            if (!vvtest::waitFor([&] { return *ran; }, 30000))
                return false;
        }
        return true;
    };
    // The instrument sends its events before its answer to a command: once
    // that is in, every spectrum it sent waits in the page's queue.
    const auto allSentIn = [&] {
        Z71_status_mb status{};
        return z71->getStatusMB(status) && runPosted();
    };

    // The instrument's clock held: nothing new comes, and the traces show
    // the sums.
    emu->setEventRate(0);
    ASSERT_TRUE(allSentIn());
    EXPECT_EQ(seconds->value(), std::max(counted(0), counted(2)));
    EXPECT_TRUE(traceMatches(0) && traceMatches(2)) << shown();

    // Three more seconds at once, as the instrument sends them.
    const int held = seconds->value();
    emu->advance(3);
    ASSERT_TRUE(allSentIn());
    EXPECT_EQ(seconds->value(), held + 3);
    EXPECT_TRUE(traceMatches(0) && traceMatches(2)) << shown();

    // One second's spectra coming apart, each segment ahead in turn: the
    // seconds shown move on with the one ahead, the other's sums after them.
    // The unit's next second counts as its last did.
    std::optional<Z71_spect_event> last[3] = {emu->sentSpectrum(0, emu->spectraSent(0)), std::nullopt,
                                              emu->sentSpectrum(2, emu->spectraSent(2))};
    ASSERT_TRUE(last[0] && last[2]);
    const auto sendSecond = [&](int segment) {
        const int before = counted(segment);
        ++last[segment]->sequence;
        emu->sendEvent(kZ71EvSpectrum, vemu::wire::bytesOf(*last[segment]), static_cast<uint16_t>(16 + segment));
        return vvtest::waitFor([&] { return counted(segment) == before + 1; }, 30000) && runPosted();
    };
    for (int ahead : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "segment " << ahead + 1 << " ahead");
        const int behind = 2 - ahead;
        const int reached = std::max(counted(0), counted(2)) + 1;
        while (counted(ahead) < reached)
            ASSERT_TRUE(sendSecond(ahead)) << shown();
        ASSERT_EQ(seconds->value(), reached);
        while (counted(behind) < reached)
            ASSERT_TRUE(sendSecond(behind)) << shown();
        EXPECT_TRUE(traceMatches(0) && traceMatches(2)) << shown();
        EXPECT_EQ(seconds->value(), reached);
    }
}

} // namespace
