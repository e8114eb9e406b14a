// libFuzzer target: the event decoders of the probes, controllers, twin
// handhelds, small units and the message channel on arbitrary data parts,
// and receiveData of every protocol object on whatever they post. The first
// input byte picks the decoder, the rest is the frame's data part
// (fuzz_decoders.h).
#include <vector>

#include "protocols/twin_protocols.h"
#include "protocols/z26_protocol.h"
#include "protocols/z47_protocol.h"
#include "protocols/z74_protocol.h"
#include "protocols/z75_protocol.h"
#include "protocols/z81_protocol.h"
#include "protocols/z83_protocol.h"
#include "tests/fuzz/fuzz_decoders.h"

namespace {

const evt::Hook kDecoders[] = {
    {2020, &detail::Z47EventSpect},   {2030, &detail::Z47EventTotal},  {2105, &detail::Z47EventButton},
    {2020, &detail::Z83EventSpect},   {2031, &detail::Z83EventGmNeut}, {8350, &detail::Z75EventSpect},
    {9000, &detail::Z74_event_spect}, {9001, &detail::Z74_event_pulse}, {9001, &detail::Z81EventStatus},
    {9302, &detail::Z91EventSpect},   {9302, &detail::Z38EventSpect},  {9000, &detail::Z26_event_spect},
    {9001, &detail::Z89_event_status}, {9002, &detail::Z89_event_frame}, {48878, &detail::ZKBEventMessage},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZXXDevice* device = vvfuzz::decoderDevice("fuzz_model_decoders", [] {
        return std::vector<Protocol*>{new Z47Protocol, new Z83Protocol, new Z75Protocol, new Z74Protocol,
                                      new Z81Protocol, new Z91Protocol, new Z38Protocol, new Z26Protocol,
                                      new Z89Protocol, new ZKBProtocol};
    });
    return vvfuzz::runDecoder(device, kDecoders, data, size);
}
