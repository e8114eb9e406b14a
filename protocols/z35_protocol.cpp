#include "protocols/z35_protocol.h"

namespace {
constexpr int kEventModelId = kZ35ModelId;
} // namespace

namespace detail {
Z35_EVENTS(EVT_DEFINE_DECODER)
} // namespace detail

EVT_HOOKS(kZ35Hooks, Z35_EVENTS);

Z35Protocol::Z35Protocol()
{
    registerSpectrumMetaTypes();
    hh::registerRecord<Z35_spectrum_data>("Z35_spectrum_data");
    hh::registerRecord<Z35_keyboard_data>("Z35_keyboard_data");
    hh::registerRecord<Z35_total_data>("Z35_total_data");
    hh::registerRecord<Z35_pulse_data>("Z35_pulse_data");
    hh::registerRecord<Z35_status>("Z35_status");
    hh::registerRecord<Z35_progress_indication>("Z35_progress_indication");
    hh::registerRecord<Z35_assay_results>("Z35_assay_results");
    hh::registerRecord<Z35_identify_results>("Z35_identify_results");
    hh::registerRecord<Z35_message_event>("Z35_message_event");
}

void Z35Protocol::bind(int connId, QThread*)
{
    Protocol::bind(connId, nullptr);
    evt::hookAll(connId, kZ35Hooks);
}

bool Z35Protocol::setScreenshot(int value) { return runInt<Z35_set_screenshot>(value); }

bool Z35Protocol::receiveData(QVariant& data)
{
    using P = Z35Protocol;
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
