#pragma once
// Every handheld member's event decoders in the order its bind hooks them,
// for code that walks all of them (tests, the event fuzz target).

#include <span>

#include "protocols/z31_protocol.h"
#include "protocols/z35_protocol.h"
#include "protocols/z43_protocol.h"
#include "protocols/z46_protocol.h"
#include "protocols/z58_protocol.h"
#include "protocols/z93_protocol.h"

namespace hh {

struct MemberHooks {
    const char* name;
    int modelId;
    std::span<const evt::Hook> hooks;
};

inline const MemberHooks kMemberHooks[] = {
    {"Z35", kZ35ModelId, kZ35Hooks}, {"Z31", kZ31ModelId, kZ31Hooks}, {"Z58", kZ58ModelId, kZ58Hooks},
    {"Z46", kZ46ModelId, kZ46Hooks}, {"Z43", kZ43ModelId, kZ43Hooks}, {"Z93", kZ93ModelId, kZ93Hooks},
};

} // namespace hh
