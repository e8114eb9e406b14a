#include <gtest/gtest.h>

#include <QApplication>

#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"

int main(int argc, char** argv)
{
    // Test discovery runs this binary at build time without the test
    // environment: never try to reach a display unless asked to.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    vvtest::prepareTestEnvironment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Kestrane");
    QApplication::setApplicationName("VosmikViewTest");
    ::testing::InitGoogleTest(&argc, argv);
    // No test hangs on a modal dialog: one left open too long fails the test.
    vvtest::ModalWatchdog watchdog;
    return RUN_ALL_TESTS();
}
