// libFuzzer target: the event decoders of the probes, controllers, twin
// handhelds, small units and the message channel on arbitrary data parts,
// and receiveData of every protocol object on whatever they post. The first
// input byte picks the decoder, the rest is the frame's data part. The frame
// is allocated to exactly its header and data, so any read past the data is
// a finding.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocols/twin_protocols.h"
#include "protocols/z26_protocol.h"
#include "protocols/z47_protocol.h"
#include "protocols/z74_protocol.h"
#include "protocols/z75_protocol.h"
#include "protocols/z81_protocol.h"
#include "protocols/z83_protocol.h"
#include "protocols/zxx_device.h"

namespace {

struct Decoder {
    uint16_t eventId;
    ZXX_hook_handler handler;
};

const Decoder kDecoders[] = {
    {2020, &detail::Z47EventSpect},   {2030, &detail::Z47EventTotal},  {2105, &detail::Z47EventButton},
    {2020, &detail::Z83EventSpect},   {2031, &detail::Z83EventGmNeut}, {8350, &detail::Z75EventSpect},
    {9000, &detail::Z74_event_spect}, {9001, &detail::Z74_event_pulse}, {9001, &detail::Z81EventStatus},
    {9302, &detail::Z91EventSpect},   {9302, &detail::Z38EventSpect},  {9000, &detail::Z26_event_spect},
    {9001, &detail::Z89_event_status}, {9002, &detail::Z89_event_frame}, {48878, &detail::ZKBEventMessage},
};
constexpr std::size_t kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];

// Hands each posted payload to every protocol object, as the device
// object's drain does, and swallows it.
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
};

World& world()
{
    static World* w = [] {
        static int argc = 1;
        static char name[] = "fuzz_model_decoders";
        static char* argv[] = {name, nullptr};
        auto* v = new World;
        v->app = new QCoreApplication(argc, argv);
        v->device = new ZXXDevice;
        v->deliver.protocols = {new Z47Protocol, new Z83Protocol, new Z75Protocol, new Z74Protocol,
                                new Z81Protocol, new Z91Protocol, new Z38Protocol, new Z26Protocol,
                                new Z89Protocol, new ZKBProtocol};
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
    const Decoder& decoder = kDecoders[data[0] % kDecoderCount];
    const size_t n = size - 1;
    auto* frame = static_cast<ZXX_frame*>(std::malloc(ZXX_HEADER_SIZE + n));
    std::memcpy(frame->magic, "ZUVA", 4);
    frame->id = decoder.eventId;
    frame->length = uint16_t(n + 1);
    frame->word = 0;
    frame->status = 0;
    frame->header_check = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + ZXX_HEADER_SIZE, data + 1, n);
    decoder.handler(1, nullptr, frame, w.device);
    std::free(frame);
    QCoreApplication::sendPostedEvents(w.device, ZXXDeviceEvent::kType);
    return 0;
}
