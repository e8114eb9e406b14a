// How long a core measurement keeps the window from answering: a 1 ms timer
// on the GUI thread records the longest gap between its ticks in every step
// of a core measured on eight emulated segments into a fresh embedded
// database, once without and once with the per-step PDF depth logs.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "measurement/measurementwidget.h"
#include "protocols/spectra.h"
#include "tests/measurement/measurement_rig.h"

namespace {

// Longest gap between ticks of a 1 ms timer, per window: a new window opens
// at every cut.
class GapRecorder {
public:
    GapRecorder()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Ends the current window (when one is open) and opens the next.
    void cut()
    {
        tick();
        if (m_open)
            m_gaps.push_back(m_worst);
        m_open = true;
        m_worst = 0;
    }
    void stop()
    {
        cut();
        m_open = false;
        m_timer.stop();
    }
    const std::vector<double>& gaps() const { return m_gaps; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_worst = std::max(m_worst, (now - m_last) / 1e6);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_worst = 0;
    bool m_open = false;
    std::vector<double> m_gaps;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One core of 1 m at 5 cm steps, 10 s a point (the shortest the core
// dialog takes), the emulated clock 20 times real time, so that a step's
// one-second spectra reach the page one by one as they would from the
// instrument, only sooner; argument: PDF depth logs written per step (1) or not (0).
void BM_CoreStepGuiGap(benchmark::State& state)
{
    const bool pdf = state.range(0) != 0;
    std::vector<double> perStep;
    for (auto _ : state) {
        state.PauseTiming();
        mtest::MeasurementRig rig;
        rig.setUp();
        if (pdf)
            QSettings().setValue(QStringLiteral("ExportBoreholeGraph"), 2);
        std::array<vemu::SegmentSetup, 8> segments{};
        for (int i = 0; i < 8; ++i)
            segments[i] = {true, true, static_cast<float>(i)};
        if (!rig.start(segments, 20) || !rig.newBorehole()) {
            state.SkipWithError(rig.error.c_str());
            return;
        }
        rig.op->core = {QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("0.05"), QStringLiteral("10")};
        rig.op->onMessage[QStringLiteral("Put sample on conveyor.")] = [&] {
            rig.emu->placeSample(1000);
            return int(QMessageBox::Ok);
        };
        // A step runs from the end of one accumulation to the end of the
        // next (its assay, storage, files, displays and conveyor move), the
        // last one to the end of the core.
        GapRecorder gaps;
        QObject::connect(rig.page->spectra().data(), &Spectra::spectraAll, [&](int, bool last) {
            if (last)
                gaps.cut();
        });
        state.ResumeTiming();
        gaps.start();
        const bool done = rig.measureCore(300000);
        gaps.stop();
        state.PauseTiming();
        if (!done || !rig.op->messages.contains(QStringLiteral("Measurement complete."))) {
            state.SkipWithError("the core was not measured to its end");
            return;
        }
        perStep.insert(perStep.end(), gaps.gaps().begin(), gaps.gaps().end());
        rig.tearDown();
        state.ResumeTiming();
    }
    state.counters["steps"] = static_cast<double>(perStep.size());
    state.counters["gap_max_ms"] = perStep.empty() ? 0 : *std::max_element(perStep.begin(), perStep.end());
    state.counters["gap_median_ms"] = median(perStep);
}
BENCHMARK(BM_CoreStepGuiGap)->Arg(0)->Arg(1)->ArgName("pdf")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
