#include "protocols/z67_protocol.h"

namespace {
constexpr int kEventModelId = kZ67ModelId;
} // namespace

namespace detail {
Z67_EVENTS(EVT_DEFINE_DECODER)
} // namespace detail

EVT_HOOKS(kZ67Hooks, Z67_EVENTS);

Z67Protocol::Z67Protocol()
{
    registerSpectrumMetaTypes();
    hh::registerRecord<Z67_spectrum_data>("Z67_spectrum_data");
    hh::registerRecord<Z67_keyboard_data>("Z67_keyboard_data");
    hh::registerRecord<Z67_total_data>("Z67_total_data");
    hh::registerRecord<Z67_pulse_data>("Z67_pulse_data");
    hh::registerRecord<Z67_status>("Z67_status");
    hh::registerRecord<Z67_progress_indication>("Z67_progress_indication");
    hh::registerRecord<Z67_assay_results>("Z67_assay_results");
    hh::registerRecord<Z67_identify_results>("Z67_identify_results");
    hh::registerRecord<Z67_message_event>("Z67_message_event");
}

void Z67Protocol::bind(int connId, QThread*)
{
    Protocol::bind(connId, nullptr);
    evt::hookAll(connId, kZ67Hooks);
}

bool Z67Protocol::receiveData(QVariant& data)
{
    using P = Z67Protocol;
    if (evt::emitKeyed<P>(this, data,
                          {{hh::kKeyAlarms, &P::alarmData},
                           {hh::kKeyGamma20Hz, &P::total20HzData},
                           {hh::kKeyLightSensor, &P::lightSensorMonoData},
                           {hh::kKeyCsStabResults, &P::csStabResultsData},
                           {hh::kKeyBtManager, &P::btManagerData},
                           {hh::kKeyConnman, &P::connmanData}}))
        return true;
    if (evt::emitRecord(this, data, &P::totalData))
        return true;
    if (auto spectrum = evt::record<Spectrum>(data)) {
        hh::emitSpectrumByType<P>(this, spectrum);
        return true;
    }
    return evt::emitRecord(this, data, &P::keyboardData) || evt::emitRecord(this, data, &P::pulseData)
           || evt::emitRecord(this, data, &P::statusData) || evt::emitRecord(this, data, &P::progressData)
           || evt::emitRecord(this, data, &P::messageData)
           || evt::emitMarked(this, data, &P::assayResultsData, &P::onflyAssayResultsData)
           || evt::emitRecord(this, data, &P::identifyResultsData);
}
