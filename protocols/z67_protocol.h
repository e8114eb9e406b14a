#pragma once
// Protocol object of the Z67 handheld spectrometer (model id 12): the
// family's wrappers over the Z67 command set (handheld_wrappers.h: true
// when the command's status is 0, saveCalibLog the other way round), the 16
// event decoders hooked at bind, and receiveData turning the posted
// payloads into its 21 signals.

#include <QMetaType>
#include <QString>

#include <memory>

#include "analysis/spectrum.h"
#include "device/z67_comm.h"
#include "protocols/handheld_events.h"
#include "protocols/handheld_wrappers.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z67_spectrum_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_keyboard_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_total_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_pulse_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_status>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_progress_indication>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_assay_results>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_identify_results>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_message_event>)

// Event id, decoder, payload; in the order bind hooks them.
#define Z67_EVENTS(X)                                                                              \
    X(10002, Z67SpectrumEvent, evt::SpectrumPayload<kZ67SpectrumLayout, hh::kKinds>)               \
    X(10003, Z67KeyboardEvent, evt::RecordPayload<Z67_keyboard_data>)                              \
    X(10005, Z67TotalEvent, evt::RecordPayload<Z67_total_data>)                                    \
    X(10004, Z67Gamma20HzEvent, evt::KeyedPayload<hh::kKeyGamma20Hz>)                               \
    X(10006, Z67PulseDataEvent, evt::RecordPayload<Z67_pulse_data>)                                \
    X(10007, Z67StatusEvent, evt::RecordPayload<Z67_status>)                                       \
    X(10010, Z67LightSensorEvent, evt::KeyedPayload<hh::kKeyLightSensor>)                           \
    X(10011, Z67AlarmEvent, evt::KeyedPayload<hh::kKeyAlarms>)                                      \
    X(10012, Z67ProgressIndicationEvent, evt::RecordPayload<Z67_progress_indication>)              \
    X(10013, Z67ConnmanEvent, evt::KeyedPayload<hh::kKeyConnman>)                                   \
    X(10014, Z67AssayResultsEvent, evt::RecordPayload<Z67_assay_results>)                          \
    X(10017, Z67OnAssayResultsEvent, evt::RecordPayload<Z67_assay_results, evt::kMark1000>)        \
    X(10009, Z67IdentifyResultsEvent, evt::RecordPayload<Z67_identify_results>)                    \
    X(10015, Z67CsStabResultsEvent, evt::KeyedPayload<hh::kKeyCsStabResults>)                       \
    X(10016, Z67MessageEvent, evt::RecordPayload<Z67_message_event>)                               \
    X(10018, Z67BTManagerEvent, evt::KeyedPayload<hh::kKeyBtManager>)

namespace detail {
Z67_EVENTS(EVT_DECLARE_DECODER)
} // namespace detail

// The decoders in hook order (for tests and tools).
extern const evt::Hook kZ67Hooks[16];

class Z67Protocol : public hh::HandheldProtocol<Z67CommandSet> {
    Q_OBJECT
public:
    Z67Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ67ModelId; }
    bool receiveData(QVariant& data) override;

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void assaySpectrumData(std::shared_ptr<Spectrum> spectrum);
    void identSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void csStabSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void accumulatedSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void bgCalibSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void keyboardData(std::shared_ptr<Z67_keyboard_data> key);
    void totalData(std::shared_ptr<Z67_total_data> total);
    void total20HzData(int total20Hz);
    void pulseData(std::shared_ptr<Z67_pulse_data> pulseData);
    void statusData(std::shared_ptr<Z67_status> statusData);
    void connmanData(int eventNo);
    void lightSensorMonoData(int monochromatic);
    void alarmData(int alarm);
    void progressData(std::shared_ptr<Z67_progress_indication> prog);
    void assayResultsData(std::shared_ptr<Z67_assay_results> assay);
    void onflyAssayResultsData(std::shared_ptr<Z67_assay_results> assay);
    void identifyResultsData(std::shared_ptr<Z67_identify_results> identify);
    void csStabResultsData(int status);
    void messageData(std::shared_ptr<Z67_message_event> message);
    void btManagerData(int eventNo);
};
