#pragma once
// Protocol object of the Z35 handheld spectrometer (model id 23), the
// nearest twin of the Z67: the family's wrappers over the Z35 command set
// (no setBgStab, no getEthernetList; setScreenshot added), the 16 event
// decoders hooked at bind, posting with protocol type 23, and receiveData
// turning the payloads into its 21 signals.

#include <memory>

#include "analysis/spectrum.h"
#include "device/z35_comm.h"
#include "protocols/handheld_events.h"
#include "protocols/handheld_wrappers.h"

// Event id, decoder, payload; in the order bind hooks them.
#define Z35_EVENTS(X)                                                                              \
    X(10002, Z35SpectrumEvent, evt::SpectrumPayload<kZ67SpectrumLayout, hh::kKinds>)               \
    X(10003, Z35KeyboardEvent, evt::RecordPayload<Z35_keyboard_data>)                              \
    X(10005, Z35TotalEvent, evt::RecordPayload<Z35_total_data>)                                    \
    X(10004, Z35Gamma20HzEvent, evt::KeyedPayload<hh::kKeyGamma20Hz>)                              \
    X(10006, Z35PulseDataEvent, evt::RecordPayload<Z35_pulse_data>)                                \
    X(10007, Z35StatusEvent, evt::RecordPayload<Z35_status>)                                       \
    X(10010, Z35LightSensorEvent, evt::KeyedPayload<hh::kKeyLightSensor>)                          \
    X(10011, Z35AlarmEvent, evt::KeyedPayload<hh::kKeyAlarms>)                                     \
    X(10012, Z35ProgressIndicationEvent, evt::RecordPayload<Z35_progress_indication>)              \
    X(10013, Z35ConnmanEvent, evt::KeyedPayload<hh::kKeyConnman>)                                  \
    X(10014, Z35AssayResultsEvent, evt::RecordPayload<Z35_assay_results>)                          \
    X(10017, Z35OnAssayResultsEvent, evt::RecordPayload<Z35_assay_results, evt::kMark1000>)        \
    X(10009, Z35IdentifyResultsEvent, evt::RecordPayload<Z35_identify_results>)                    \
    X(10015, Z35CsStabResultsEvent, evt::KeyedPayload<hh::kKeyCsStabResults>)                      \
    X(10016, Z35MessageEvent, evt::RecordPayload<Z35_message_event>)                               \
    X(10018, Z35BTManagerEvent, evt::KeyedPayload<hh::kKeyBtManager>)

namespace detail {
Z35_EVENTS(EVT_DECLARE_DECODER)
} // namespace detail

extern const evt::Hook kZ35Hooks[16];

class Z35Protocol : public hh::HandheldProtocol<Z35Commands> {
    Q_OBJECT
public:
    Z35Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ35ModelId; }
    bool receiveData(QVariant& data) override;

    bool setScreenshot(int value);

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void assaySpectrumData(std::shared_ptr<Spectrum> spectrum);
    void identSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void csStabSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void accumulatedSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void bgCalibSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void keyboardData(std::shared_ptr<Z35_keyboard_data> key);
    void totalData(std::shared_ptr<Z35_total_data> total);
    void total20HzData(int total20Hz);
    void pulseData(std::shared_ptr<Z35_pulse_data> pulseData);
    void statusData(std::shared_ptr<Z35_status> statusData);
    void connmanData(int eventNo);
    void lightSensorMonoData(int monochromatic);
    void alarmData(int alarm);
    void progressData(std::shared_ptr<Z35_progress_indication> prog);
    void assayResultsData(std::shared_ptr<Z35_assay_results> assay);
    void onflyAssayResultsData(std::shared_ptr<Z35_assay_results> assay);
    void identifyResultsData(std::shared_ptr<Z35_identify_results> identify);
    void csStabResultsData(int status);
    void messageData(std::shared_ptr<Z35_message_event> message);
    void btManagerData(int eventNo);
};
