#include <gtest/gtest.h>

#include "tests/common/modal_helper.h"
#include "tests/common/qt_app.h"

int main(int argc, char** argv)
{
    const auto app = vvtest::makeTestApplication(argc, argv, "VosmikViewTest");
    ::testing::InitGoogleTest(&argc, argv);
    // No test hangs on a modal dialog: one left open too long fails the test.
    vvtest::ModalWatchdog watchdog;
    return RUN_ALL_TESTS();
}
