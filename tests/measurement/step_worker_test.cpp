// A step's assays, storage and result files run on a worker: a stop, a lost
// device or a closed page while it stores keep what it stored, show it, and
// store nothing more; the depth logs of a step reach every segment's files.
#include "tests/measurement/measurement_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>

#include <qcustomplot.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/graphpanel.h"
#include "measurement/measurementwidget.h"
#include "protocols/spectra.h"
#include "tests/protocols/logger_fixture.h"

using namespace mtest;
using namespace std::chrono_literals;

namespace {

// Holds the database connection's lock on a thread of its own, so that a
// step's storage waits on it; lets go once asked, after `delay`, so that the
// page is already waiting for the step by then.
class DbGate {
public:
    explicit DbGate(std::recursive_mutex& connection)
        : m_thread([this, &connection] {
              std::lock_guard held(connection);
              std::unique_lock lock(m_mutex);
              m_held = true;
              m_cv.notify_all();
              m_cv.wait(lock, [this] { return m_release; });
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
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_release = false;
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
    // storage waits; returns once that step is on its worker.
    std::unique_ptr<DbGate> firstStepHeld()
    {
        page->on_btnMeasCore_clicked();
        EXPECT_TRUE(page->isMeasuring()) << op->messages.join("|").toStdString();
        // The page has not yet seen a spectrum: its step cannot be stored.
        auto gate = std::make_unique<DbGate>(dbf->db->database()->mutex());
        EXPECT_TRUE(vvtest::waitFor([&] { return page->isStoringStep(); }, 30000));
        movesBeforeStop = emu->conveyor().movesStarted;
        return gate;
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
};

TEST_F(StepWorker, StopWhileAStepIsStoredKeepsItsPointsAndStoresNoMore)
{
    auto gate = firstStepHeld();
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
    auto gate = firstStepHeld();
    gate->release(200ms);
    emu->dropClients();
    EXPECT_TRUE(waitIdle(30000));
    EXPECT_TRUE(op->messages.contains(
        QStringLiteral("The connection to the device was lost. The measurement was stopped.")));
    expectFirstStepKept();
}

TEST_F(StepWorker, PageClosedWhileAStepIsStoredLosesNoStoredPoint)
{
    auto gate = firstStepHeld();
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

// The spectrum panel sets only the traces whose sums moved on: each active
// segment's trace still shows its detectors' sum, second after second.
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
    // The instrument's clock held, and again after three more seconds.
    for (int more : {0, 3}) {
        emu->setEventRate(0);
        emu->advance(more);
        const int reached = seconds->value() + more;
        ASSERT_TRUE(vvtest::waitFor([&] { return seconds->value() >= reached; }, 10000));
        // Nothing new comes in: the traces end up showing the sums.
        EXPECT_TRUE(vvtest::waitFor([&] { return traceMatches(0) && traceMatches(2); }, 10000))
            << "after " << seconds->value() << " s: " << traceMatches(0) << traceMatches(2);
    }
}

} // namespace
