#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/common/test_util.h"

// Tests of the libraries below the GUI: a Qt event loop without widgets, so
// that anything there that opens a window ends the run.
int main(int argc, char** argv)
{
    vvtest::prepareTestEnvironment();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Kestrane");
    QCoreApplication::setApplicationName("VosmikViewTest");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
