// One evaluation of a rock-like sample with the default calibration, with
// the diagnostic files "lsq.log", "smp" and "eta" written into the working
// directory, and without them (folders of those names make them unopenable,
// which the assay skips).

#include "analysis/calculate_assay.h"
#include "resources/calib/calib_model.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <random>

namespace {

QSharedPointer<Spectrum> rockSample()
{
    const auto expected = calibmodel::expectedCounts({2.0, 3.0, 12.0}, 900.0);
    std::mt19937 rng(7);
    QList<int> counts;
    for (double e : expected)
        counts.append(std::poisson_distribution<int>(e)(rng));
    return QSharedPointer<Spectrum>::create(counts, 900000000ull, 918000000ull, 0, 0, 7.0f);
}

void runAnalyze(benchmark::State& state, bool diagnostics)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    if (!diagnostics)
        for (const char* name : {"lsq.log", "smp", "eta"})
            QDir(dir.path()).mkdir(QString::fromLatin1(name));
    CalculateAssay engine(0, nullptr);
    if (engine.loadCalibrationFromDir(QStringLiteral(VV_CALIB_DIR)) != 0) {
        state.SkipWithError("default calibration not found");
        QDir::setCurrent(old);
        return;
    }
    const auto sample = rockSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.analyze(sample));
    QDir::setCurrent(old);
}

void BM_AnalyzeWithDiagnostics(benchmark::State& state)
{
    runAnalyze(state, true);
}

void BM_AnalyzeWithoutDiagnostics(benchmark::State& state)
{
    runAnalyze(state, false);
}

} // namespace

BENCHMARK(BM_AnalyzeWithDiagnostics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeWithoutDiagnostics)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
