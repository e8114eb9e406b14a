#include "tests/common/qt_app.h"

#include "tests/common/test_util.h"

namespace vvtest {

std::unique_ptr<QApplication> makeTestApplication(int& argc, char** argv, const char* applicationName)
{
    // Test discovery runs a test binary at build time without the test
    // environment: never try to reach a display unless asked to.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareTestEnvironment();
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setOrganizationName("Kestrane");
    QApplication::setApplicationName(applicationName);
    return app;
}

} // namespace vvtest
