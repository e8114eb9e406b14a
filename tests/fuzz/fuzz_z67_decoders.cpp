// libFuzzer target: every event decoder of the handheld family (the Z67's,
// then the other members' in protocols/handheld_members.h), each in hook
// order, on arbitrary data parts, and receiveData of every member's protocol
// object on whatever they post. The first input byte picks the decoder, the
// rest is the frame's data part (fuzz_decoders.h).
#include <iterator>
#include <vector>

#include "protocols/handheld_members.h"
#include "protocols/z67_protocol.h"
#include "tests/fuzz/fuzz_decoders.h"

namespace {

// The Z67's decoders, then every other member's.
const std::vector<evt::Hook>& hooks()
{
    static const std::vector<evt::Hook> all = [] {
        std::vector<evt::Hook> v(std::begin(kZ67Hooks), std::end(kZ67Hooks));
        for (const hh::MemberHooks& m : hh::kMemberHooks)
            v.insert(v.end(), m.hooks.begin(), m.hooks.end());
        return v;
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZXXDevice* device = vvfuzz::decoderDevice("fuzz_z67_decoders", [] {
        return std::vector<Protocol*>{new Z67Protocol, new Z35Protocol, new Z31Protocol, new Z58Protocol,
                                      new Z46Protocol,  new Z43Protocol, new Z93Protocol};
    });
    return vvfuzz::runDecoder(device, hooks(), data, size);
}
