/*
 * Wraps the probe's commands and emits signals for its spectrum and gamma/neutron events. The
 * hooks decode each frame into a shared object and post it, and receiveData picks the signal by
 * payload type. The spectrum has a variable length, so its frame is checked twice before the
 * counts are read.
 */
#include "protocols/z83_protocol.h"

#include "protocols/wrapper_shapes.h"

using wrap::run;

namespace detail {

void Z83EventSpect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    // Asks only for the fixed part, which must be present before the channel count can be read
    // from it.
    const uint8_t* d = ctab::eventData(frame, z83::kSpectrumCounts);
    if (!d)
        return;
    // A negative channel count is an empty spectrum.
    const int n = std::max(0, int(int16_t(ctab::getU16(d + z83::kSpectrumChannels))));
    // Asks again with the counts included: 1024 channels need 2048 bytes beyond the fixed part. A
    // frame that announces more channels than it carries is dropped whole.
    d = ctab::eventData(frame, uint64_t(z83::kSpectrumCounts) + 2 * uint64_t(n));
    if (!d)
        return;
    QList<int> counts;
    counts.reserve(n);
    for (int i = 0; i < n; ++i)
        counts.append(ctab::getU16(d + z83::kSpectrumCounts + 2 * i));
    // The times are signed 32-bit fields. A raw 0xFFFFFFFF is -1 and, widened to the constructor's
    // unsigned 64-bit type, becomes 18446744073709551615 and not 4294967295. The sequence is
    // widened from 16 bits in the same way.
    const int64_t live = int32_t(ctab::getU32(d + z83::kSpectrumLive));
    const int64_t clock = int32_t(ctab::getU32(d + z83::kSpectrumClock));
    const int32_t sequence = int16_t(ctab::getU16(d + z83::kSpectrumSequence));
    // The width is sent as signed hundredths: 725 becomes 7.25.
    const float fwhm = float(int16_t(ctab::getU16(d + z83::kSpectrumFwhm))) / 100.0f;
    auto s = std::make_shared<Spectrum>(counts, quint64(live), quint64(clock),
                                        ctab::getU32(d + z83::kSpectrumTotal), uint32_t(sequence), fwhm);
    evt::post(kZ83ModelId, context, QVariant::fromValue(s));
}

void Z83EventGmNeut(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    evt::RecordPayload<Z83_gm_neut_total>::decode(kZ83ModelId, frame, context);
}

} // namespace detail

const evt::Hook kZ83Hooks[2] = {{z83::kEventSpectrum, &detail::Z83EventSpect},
                                {z83::kEventGmNeut, &detail::Z83EventGmNeut}};

Z83Protocol::Z83Protocol()
{
    registerSpectrumMetaTypes();
    qRegisterMetaType<std::shared_ptr<Z83_gm_neut_total>>("std::shared_ptr<Z83_gm_neut_total>");
}

void Z83Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    evt::hookAll(connId, kZ83Hooks);
}

// A payload that is no Spectrum falls through to the gamma/neutron record, whose result is
// returned.
bool Z83Protocol::receiveData(QVariant& data)
{
    if (auto s = evt::record<Spectrum>(data)) {
        emit spectrumData(s);
        return true;
    }
    return evt::emitRecord(this, data, &Z83Protocol::gmNeutData);
}

bool Z83Protocol::getHighVoltage(unsigned short& raw, float& value)
{
    return run<Z83_Get_High_Voltage>(connId_, &raw, &value);
}
bool Z83Protocol::setHighVoltage(unsigned short v) { return run<Z83_Set_High_Voltage>(connId_, uint16_t(v)); }
bool Z83Protocol::getGainADC0(int reference, int& raw, float& value)
{
    return run<Z83_Get_Gain_ADC0>(connId_, reference, &raw, &value);
}
// Only the low 16 bits are sent, so the value must lie between 0 and 65535; 65536 would go out as
// 0.
bool Z83Protocol::setGainADC0(int v) { return run<Z83_Set_Gain_ADC0>(connId_, uint16_t(v)); }
bool Z83Protocol::getOffsetADC0(int reference, unsigned short& raw, float& value)
{
    return run<Z83_Get_Offset_ADC0>(connId_, reference, &raw, &value);
}
bool Z83Protocol::setOffsetADC0(unsigned short v) { return run<Z83_Set_Offset_ADC0>(connId_, uint16_t(v)); }
bool Z83Protocol::getTemperature(float& v) { return run<Z83_Get_Temperature>(connId_, &v); }
bool Z83Protocol::get3Voltage(float& a, float& b, float& c) { return run<Z83_Get_3_Voltage>(connId_, &a, &b, &c); }
bool Z83Protocol::getGainCalibration(unsigned short& v)
{
    return wrap::runInto<Z83_Get_Gain_Calibration, uint16_t>(connId_, v);
}
bool Z83Protocol::getOffsetCalibration(unsigned short& v)
{
    return wrap::runInto<Z83_Get_Offset_Calibration, uint16_t>(connId_, v);
}
bool Z83Protocol::getParams(Z83_param_all& p) { return run<Z83_Get_Param>(connId_, &p); }
bool Z83Protocol::setParams(const Z83_param_all& p) { return run<Z83_Set_Param>(connId_, &p); }
// No length is passed along, so the table must be as long as Z83_Set_LUT reads.
bool Z83Protocol::sendLUT(unsigned short number, unsigned char* table, unsigned short& answer)
{
    return run<Z83_Set_LUT>(connId_, int(number), static_cast<const unsigned char*>(table), &answer);
}
bool Z83Protocol::linearLUT() { return run<Z83_LUT_LIN>(connId_); }
bool Z83Protocol::scan(unsigned short v) { return run<Z83_scan>(connId_, uint16_t(v)); }
// Stops any running measurement first, and a failed stop means that no start is sent. These are
// two separate commands: if the start fails, the probe has already been told to stop.
bool Z83Protocol::startMeas(unsigned short mode)
{
    if (!stopMeas())
        return false;
    return run<Z83_Start_Meas>(connId_, uint16_t(mode));
}
bool Z83Protocol::stopMeas() { return run<Z83_Stop_Meas>(connId_); }
// Calls the library directly instead of through run, supplying the fixed kZ83CalibExponent. The
// results go straight into the caller's variables, so they should be used only after a true
// result.
bool Z83Protocol::energyCalib(float t1, float t2, float m1, float m2, int channels, int offsetRef, int gainRef,
                              int& hv, int& offset, int& gain, int& hvChanged)
{
    return Z83_energy_calib(connId_, t1, t2, m1, m2, channels, offsetRef, gainRef, kZ83CalibExponent, &hv,
                            &offset, &gain, &hvChanged)
           == 0;
}
QString Z83Protocol::getFWVersion() { return wrap::versionText<Z83_Get_SW_Version, 8>(connId_); }
