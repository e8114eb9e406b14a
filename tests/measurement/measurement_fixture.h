#pragma once
// The measurement page's test fixture: the shared rig, whose set-up steps
// fail the running test.

#include <gtest/gtest.h>

#include "tests/measurement/measurement_rig.h"

namespace mtest {

class MeasurementFixture : public ::testing::Test, protected MeasurementRig {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }

    void start(const std::array<vemu::SegmentSetup, 8>& segments, double eventRate = 60)
    {
        ASSERT_TRUE(MeasurementRig::start(segments, eventRate)) << error;
    }
    void connectDevice() { ASSERT_TRUE(MeasurementRig::connectDevice()) << error; }
    void newBorehole() { ASSERT_TRUE(MeasurementRig::newBorehole()) << error; }
};

} // namespace mtest
