// The main of the benchmarks that need a Qt application: the offscreen
// platform unless another is asked for, settings, database locks and
// runtime files in folders of the run's own, and no dialog that can hang
// the run.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    vvtest::prepareTestEnvironment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Kestrane");
    QApplication::setApplicationName("VosmikViewBench");
    // A dialog nobody answers is closed instead of hanging the run.
    vvtest::ModalWatchdog watchdog;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
