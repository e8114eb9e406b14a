/*
 * Looks up the newest logged request with a given id, or records a test failure and returns an
 * empty entry.
 */
#include "tests/protocols/member_fixture.h"

namespace vvtest {

vemu::Received lastReceivedOf(const vemu::Emulator& emu, uint16_t id)
{
    const auto all = emu.received();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->id == id)
            return *it;
    ADD_FAILURE() << "command " << id << " never reached the emulator";
    return {};
}

} // namespace vvtest
