// libFuzzer target: every event decoder of the handheld family (the Z67's,
// then the other members' in protocols/handheld_members.h), each in hook
// order, on arbitrary data parts, and receiveData of every member's protocol
// object on whatever they post. The first input byte picks the decoder, the
// rest is the frame's data part. The frame is allocated
// to exactly its header and data, so any read past the data is a finding.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "protocols/handheld_members.h"
#include "protocols/z67_protocol.h"
#include "protocols/zxx_device.h"

namespace {

// Hands each posted payload to the protocol object, as the device object's
// drain does, and swallows it.
class Deliver : public QObject {
public:
    std::vector<Protocol*> protocols;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != ZXXDeviceEvent::kType)
            return false;
        for (Protocol* p : protocols)
            p->receiveData(static_cast<ZXXDeviceEvent*>(e)->data());
        return true;
    }
};

struct World {
    QCoreApplication* app;
    ZXXDevice* device;
    Deliver deliver;
    std::vector<evt::Hook> hooks;
};

World& world()
{
    static World* w = [] {
        static int argc = 1;
        static char name[] = "fuzz_z67_decoders";
        static char* argv[] = {name, nullptr};
        auto* v = new World;
        v->app = new QCoreApplication(argc, argv);
        v->device = new ZXXDevice;
        v->deliver.protocols = {new Z67Protocol, new Z35Protocol, new Z31Protocol, new Z58Protocol,
                                new Z46Protocol,  new Z43Protocol, new Z93Protocol};
        v->hooks.assign(std::begin(kZ67Hooks), std::end(kZ67Hooks));
        for (const hh::MemberHooks& m : hh::kMemberHooks)
            v->hooks.insert(v->hooks.end(), m.hooks.begin(), m.hooks.end());
        v->device->installEventFilter(&v->deliver);
        return v;
    }();
    return *w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > size_t(ZXX_MAX_L - 1))
        return 0;
    World& w = world();
    const evt::Hook& hook = w.hooks[data[0] % w.hooks.size()];
    const size_t n = size - 1;
    auto* frame = static_cast<ZXX_frame*>(std::malloc(ZXX_HEADER_SIZE + n));
    std::memcpy(frame->magic, "ZUVA", 4);
    frame->id = uint16_t(hook.eventId);
    frame->length = uint16_t(n + 1);
    frame->word = 0;
    frame->status = 0;
    frame->header_check = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + ZXX_HEADER_SIZE, data + 1, n);
    hook.handler(1, nullptr, frame, w.device);
    std::free(frame);
    QCoreApplication::sendPostedEvents(w.device, ZXXDeviceEvent::kType);
    return 0;
}
