// The main of the benchmarks that need a Qt application.

#include <benchmark/benchmark.h>

#include "tests/common/modal_helper.h"
#include "tests/common/qt_app.h"

int main(int argc, char** argv)
{
    const auto app = vvtest::makeTestApplication(argc, argv, "VosmikViewBench");
    // A dialog nobody answers is closed instead of hanging the run.
    vvtest::ModalWatchdog watchdog;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
