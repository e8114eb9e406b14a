/*
 * Wraps the probe's commands and splits its spectrum event into two signals. The hook builds two
 * Spectrum objects from one frame and posts them separately; receiveData then tells them apart by
 * channel count. Both carry the same times, total, sequence and width, so a listener can pair them
 * by sequence.
 */
#include "protocols/z74_protocol.h"

#include "protocols/wrapper_shapes.h"

using wrap::run;

namespace detail {

void Z74_event_spect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    // A null result means the frame has no usable event data, and it is dropped before any offset
    // is read.
    const uint8_t* d = ctab::eventData(frame, z74::kEventBytes);
    if (!d)
        return;
    // Counts are 16-bit values stored back to back, so channel 3 is read at offset + 6.
    auto post = [&](int offset, int channels) {
        QList<int> counts;
        counts.reserve(channels);
        for (int i = 0; i < channels; ++i)
            counts.append(ctab::getU16(d + offset + 2 * i));
        auto s = std::make_shared<Spectrum>(counts, ctab::getU32(d + z74::kLive), ctab::getU32(d + z74::kClock),
                                            ctab::getU32(d + z74::kTotal), ctab::getU32(d + z74::kSequence),
                                            ctab::getF32(d + z74::kFwhm));
        // receiveData emits only spectra of type 1, so this mark must be set before posting.
        s->setType(1);
        evt::post(kZ74ModelId, context, QVariant::fromValue(s));
    };
    post(z74::kCounts, z74::kChannels);
    post(z74::kCounts256, z74::kChannels256);
}

// Hooked like the spectrum event, but pulse frames are discarded and post nothing.
void Z74_event_pulse(int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {}

} // namespace detail

const evt::Hook kZ74Hooks[2] = {{z74::kEventSpectrum, &detail::Z74_event_spect},
                                {z74::kEventPulse, &detail::Z74_event_pulse}};

Z74Protocol::Z74Protocol()
{
    registerSpectrumMetaTypes();
}

void Z74Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    evt::hookAll(connId, kZ74Hooks);
}

// False means the payload is no Spectrum. A Spectrum of another type or channel count is still
// reported as handled, though no signal is emitted.
bool Z74Protocol::receiveData(QVariant& data)
{
    auto s = evt::record<Spectrum>(data);
    if (!s)
        return false;
    if (s->type() == 1 && s->channels() == z74::kChannels)
        emit spectrumData(s);
    if (s->type() == 1 && s->channels() == z74::kChannels256)
        emit spectrumData256(s);
    return true;
}

bool Z74Protocol::getHv(float* hv) { return run<Z74_get_hv>(connId_, hv); }
bool Z74Protocol::setHv(float hv) { return run<Z74_set_hv>(connId_, hv); }
bool Z74Protocol::getGain(float* gain) { return run<Z74_get_gain>(connId_, gain); }
bool Z74Protocol::setGain(float gain) { return run<Z74_set_gain>(connId_, gain); }
bool Z74Protocol::measStart(int v) { return run<Z74_meas_start>(connId_, uint32_t(v)); }
bool Z74Protocol::measStop() { return run<Z74_meas_stop>(connId_); }
bool Z74Protocol::getParams(Z74_params& p) { return run<Z74_get_params>(connId_, &p); }
bool Z74Protocol::setParams(Z74_params& p) { return run<Z74_set_params>(connId_, &p); }
bool Z74Protocol::getStatus(Z74_status& s) { return run<Z74_get_status>(connId_, &s); }
// Receives no connection id, unlike the wrappers above. The hv and gain it returns are not passed
// on to setHv or setGain here.
bool Z74Protocol::energyCalib(float t, float m, float power, float* hv, float* gain, int* changed)
{
    return Z74_energy_calib(t, m, power, hv, gain, changed) == 0;
}
