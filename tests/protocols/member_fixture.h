#pragma once
// An emulated member of the handheld family (posing by its serial letter),
// a device object connected to it and identified as the member's model, and
// the member's protocol object registered with it.

#include "tests/protocols/model_fixture.h"

#include <memory>
#include <string>

namespace vvtest {

template <class Proto> class MemberFixture : public ModelFixture {
protected:
    MemberFixture(std::string serial, int modelId) : serial_(std::move(serial)), modelId_(modelId) {}

    void SetUp() override { startWith(posingAs(serial_.c_str()), modelId_, proto); }

    std::shared_ptr<Proto> proto;

private:
    std::string serial_;
    int modelId_;
};

} // namespace vvtest
