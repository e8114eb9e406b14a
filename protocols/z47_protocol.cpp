/*
 * Drives the Z47 probe: commands run directly on the bound connection and return a bool, while
 * spectra arrive as events. Z47EventSpect unpacks a frame into a Spectrum and posts it with the
 * Z47's model id, and receiveData passes it on as spectrumData. bind must run first, since it
 * installs the hooks.
 */
#include "protocols/z47_protocol.h"

#include "protocols/wrapper_shapes.h"

using wrap::run;

namespace {

// Widening through int64_t extends the sign: a wire value of 0xFFFFFFFF is -1 and is stored as
// 18446744073709551615, not as 4294967295. Code that reads these times back has to cast them to a
// signed type to see the -1.
void postSpectrum(int modelId, const QList<int>& counts, int32_t live, int32_t clock, uint32_t total,
                  uint32_t sequence, float fwhm, void* context)
{
    // Times are signed on the wire and keep their sign in the 64-bit fields.
    auto s = std::make_shared<Spectrum>(counts, quint64(int64_t(live)), quint64(int64_t(clock)), total,
                                        sequence, fwhm);
    evt::post(modelId, context, QVariant::fromValue(s));
}

} // namespace

namespace detail {

void Z47EventSpect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    // Asks for the full spectrum size up front, so the fixed offsets below need no checks of their
    // own. A null result drops the event without a post.
    const uint8_t* d = ctab::eventData(frame, z47::kSpectrumBytes);
    if (!d)
        return;
    QList<int> counts;
    counts.reserve(z47::kSpectrumChannels);
    // Counts are unsigned 16-bit values, two bytes apart: channel 0 sits at kSpectrumCounts and
    // channel 255 at kSpectrumCounts + 510. Stored as int, a full 65535 stays positive.
    for (int i = 0; i < z47::kSpectrumChannels; ++i)
        counts.append(ctab::getU16(d + z47::kSpectrumCounts + 2 * i));
    // The peak width is passed as a constant 0, because this decoder reads none from the frame.
    postSpectrum(kZ47ModelId, counts, int32_t(ctab::getU32(d + z47::kSpectrumLive)),
                 int32_t(ctab::getU32(d + z47::kSpectrumClock)), ctab::getU32(d + z47::kSpectrumTotal),
                 ctab::getU32(d + z47::kSpectrumSequence), 0.0f, context);
}

// Total and button events are hooked but dropped here: nothing is posted, so receiveData gets no
// payload from them.
void Z47EventTotal(int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {}
void Z47EventButton(int, ZXX_protocol_ctx*, const ZXX_frame*, void*) {}

} // namespace detail

const evt::Hook kZ47Hooks[3] = {{z47::kEventSpectrum, &detail::Z47EventSpect},
                                {z47::kEventTotal, &detail::Z47EventTotal},
                                {z47::kEventButton, &detail::Z47EventButton}};

Z47Protocol::Z47Protocol()
{
    registerSpectrumMetaTypes();
}

void Z47Protocol::bind(int connId, QThread* worker)
{
    // The worker is handed on to the base here, whereas the Z43, Z52 and Z19 objects replace it
    // with nullptr.
    Protocol::bind(connId, worker);
    evt::hookAll(connId, kZ47Hooks);
}

bool Z47Protocol::receiveData(QVariant& data)
{
    // A spectrum is the only payload this object knows; anything else is left alone and reported
    // as not handled.
    if (auto s = evt::record<Spectrum>(data)) {
        emit spectrumData(s);
        return true;
    }
    return false;
}

bool Z47Protocol::buzzerTest() { return run<Z47_Buzzer_Test>(connId_); }
bool Z47Protocol::backlightTest(signed char v) { return run<Z47_Set_Backlight>(connId_, int8_t(v)); }
bool Z47Protocol::getCurrent(short& v) { return wrap::runInto<Z47_Get_Current, int16_t>(connId_, v); }
bool Z47Protocol::getVoltage(short& v) { return wrap::runInto<Z47_Get_Voltage, int16_t>(connId_, v); }
bool Z47Protocol::getAccumCurrent(short& v)
{
    return wrap::runInto<Z47_Get_Accum_Current, int16_t>(connId_, v);
}
bool Z47Protocol::getHighVoltage(short& v) { return wrap::runInto<Z47_Get_High_Voltage, int16_t>(connId_, v); }
bool Z47Protocol::setHighVoltage(unsigned short v) { return run<Z47_Set_High_Voltage>(connId_, uint16_t(v)); }
bool Z47Protocol::setLLDiscr(unsigned short v) { return run<Z47_Set_LLDiscr>(connId_, uint16_t(v)); }
bool Z47Protocol::setOffsetADC(unsigned short v) { return run<Z47_Set_OffsetADC>(connId_, uint16_t(v)); }
bool Z47Protocol::getTemperature(float& v) { return run<Z47_Get_Temperature>(connId_, &v); }
bool Z47Protocol::get4Voltage(short& v1, short& v2, short& v3, short& v4)
{
    return run<Z47_Get_4_Voltage>(connId_, &v1, &v2, &v3, &v4);
}
bool Z47Protocol::getParams(Z47_param& p) { return run<Z47_Get_Param>(connId_, &p); }
bool Z47Protocol::setParams(Z47_param& p) { return run<Z47_Set_Param>(connId_, &p); }
bool Z47Protocol::startMeas(unsigned short mode, bool second)
{
    // The flag travels as a 16-bit word, 1 for true and 0 for false, after the mode.
    return run<Z47_Start_Meas>(connId_, uint16_t(mode), uint16_t(second ? 1 : 0));
}
bool Z47Protocol::stopMeas() { return run<Z47_Stop_Meas>(connId_); }
bool Z47Protocol::energyCalib(float t1, float t2, float m1, float m2, int channels, int& hv, int& changed)
{
    // Called directly instead of through run. Both results come back through the pointers, and a
    // return of 0 becomes true.
    return Z47_Energy_Calib(connId_, t1, t2, m1, m2, channels, &hv, &changed) == 0;
}
QString Z47Protocol::getFwVersion() { return wrap::versionText<Z47_Get_SW_Version, 8>(connId_); }
