// One peak search on a natural-background spectrum and one gain-control step,
// as the stabilisation dialog runs them every ten seconds per detector.

#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/RQ_subr.h"
#include "analysis/gain.h"
#include "synth_spectrum.h"

namespace {

std::vector<int32_t> naturalSpectrum()
{
    synth::Spectrum s;
    s.continuum = 6000;
    s.decay = 140;
    s.flat = 15;
    using synth::line_at_kev;
    s.peaks = {line_at_kev(239, 900),  line_at_kev(352, 700),  line_at_kev(583, 500), line_at_kev(609, 800),
               line_at_kev(911, 300),  line_at_kev(1120, 250), line_at_kev(1460, 600), line_at_kev(1764, 200),
               line_at_kev(2615, 150)};
    return synth::counts(s, 5);
}

std::vector<int32_t> cesiumSpectrum()
{
    return synth::counts(synth::cesium_source(1.04), 6);
}

void BM_PeakSearchNatural(benchmark::State& state)
{
    const std::vector<int32_t> c = naturalSpectrum();
    peak_info peaks[25];
    int n = 0;
    for (auto _ : state) {
        n = RQ_search_peaks(c.data(), 1500, 8.0f, peaks, 25, energy_calib{0.0f, 3.0f, 0.0f}, 0);
        benchmark::DoNotOptimize(peaks);
    }
    state.counters["peaks"] = n;
}
BENCHMARK(BM_PeakSearchNatural)->Unit(benchmark::kMicrosecond);

void BM_GainControlCesium(benchmark::State& state)
{
    const std::vector<int32_t> c = cesiumSpectrum();
    int rc = 0;
    for (auto _ : state) {
        gain_control_state st = {900.0f, 1.0f, 8.0f, 2.0f, 0, 65535.0f};
        float expected = 0, found = 0;
        int32_t code = 0;
        rc = gain_control_exec(&st, 0x17, c.data(), 1024, 1500, &expected, &found, &code, 0, 0);
        benchmark::DoNotOptimize(st);
    }
    state.counters["result"] = rc;
}
BENCHMARK(BM_GainControlCesium)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
