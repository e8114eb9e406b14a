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
    return synth::counts(synth::natural_background(), 5);
}

std::vector<int32_t> cesiumSpectrum()
{
    return synth::counts(synth::cesium_source(1.04), 6);
}

void BM_PeakSearchNatural(benchmark::State& state)
{
    // Built before the loop, so making the spectrum is not part of the measured time.
    const std::vector<int32_t> c = naturalSpectrum();
    // The size must match the limit of 25 passed to the search.
    peak_info peaks[25];
    int n = 0;
    for (auto _ : state) {
        n = RQ_search_peaks(c.data(), 1500, 8.0f, peaks, 25, energy_calib{0.0f, 3.0f, 0.0f}, 0);
        benchmark::DoNotOptimize(peaks);
    }
    // Reports the count from the last iteration beside the timing.
    state.counters["peaks"] = n;
}
BENCHMARK(BM_PeakSearchNatural)->Unit(benchmark::kMicrosecond);

void BM_GainControlCesium(benchmark::State& state)
{
    const std::vector<int32_t> c = cesiumSpectrum();
    int rc = 0;
    for (auto _ : state) {
        // Set up anew in each iteration because the call gets a writable pointer to it; otherwise
        // changes from one step could carry over into the next.
        gain_control_state st = {900.0f, 1.0f, 8.0f, 2.0f, 0, 65535.0f};
        float expected = 0, found = 0;
        int32_t code = 0;
        rc = gain_control_exec(&st, 0x17, c.data(), 1024, 1500, &expected, &found, &code, 0, 0);
        // Keeps the compiler from dropping the work on a state that nothing else reads.
        benchmark::DoNotOptimize(st);
    }
    state.counters["result"] = rc;
}
BENCHMARK(BM_GainControlCesium)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
