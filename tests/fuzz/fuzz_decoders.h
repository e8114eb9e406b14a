#pragma once
// The posting harness of the event decoder fuzz targets: a device object
// whose posted payloads go straight to a set of protocol objects, and one
// decoder run on an input whose first byte picks the decoder and whose rest
// is the frame's data part. The frame is allocated to exactly its header
// and data, so any read past the data is a finding.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "protocols/event_decoders.h"
#include "protocols/protocol.h"
#include "protocols/zxx_device.h"

namespace vvfuzz {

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

// The device object the decoders post to; made once per process, with the
// application object, over the protocol objects `make` returns.
template <class Make> ZXXDevice* decoderDevice(const char* appName, Make make)
{
    static ZXXDevice* device = [&] {
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(appName), nullptr};
        new QCoreApplication(argc, argv);
        auto* deliver = new Deliver;
        deliver->protocols = make();
        auto* d = new ZXXDevice;
        d->installEventFilter(deliver);
        return d;
    }();
    return device;
}

// One input: the decoder its first byte picks, on a frame of the rest; then
// whatever the decoder posted is delivered.
inline int runDecoder(ZXXDevice* device, std::span<const evt::Hook> hooks, const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > size_t(ZXX_MAX_L - 1))
        return 0;
    const evt::Hook& hook = hooks[data[0] % hooks.size()];
    const size_t n = size - 1;
    auto* frame = static_cast<ZXX_frame*>(std::malloc(ZXX_HEADER_SIZE + n));
    std::memcpy(frame->magic, "ZUVA", 4);
    frame->id = uint16_t(hook.eventId);
    frame->length = uint16_t(n + 1);
    frame->word = 0;
    frame->status = 0;
    frame->header_check = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + ZXX_HEADER_SIZE, data + 1, n);
    hook.handler(1, nullptr, frame, device);
    std::free(frame);
    QCoreApplication::sendPostedEvents(device, ZXXDeviceEvent::kType);
    return 0;
}

} // namespace vvfuzz
