/*
 * Runs the linked tests without creating a Qt application object.
 */
#include <gtest/gtest.h>

#include "tests/common/test_util.h"

int main(int argc, char** argv)
{
    vvtest::prepareTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
