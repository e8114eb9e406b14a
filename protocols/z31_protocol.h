#pragma once
// Protocol object of the Z31 handheld spectrometer (model id 14): the
// family's wrappers over the Z31 command set plus its pallet and hole
// commands, 14 event decoders hooked at bind (posting with protocol type
// 14; the connman event carries a record), and receiveData turning the
// payloads into its 19 signals. Its spectrum record is the Z67's read with
// the two f32 fields trading meaning and the last count zeroed.

#include <memory>

#include "device/z31_comm.h"
#include "protocols/handheld_events.h"
#include "protocols/handheld_wrappers.h"
#include "protocols/spectrum.h"

// Event id, decoder, payload; in the order bind hooks them.
#define Z31_EVENTS(X)                                                                              \
    X(10002, Z31SpectrumEvent, evt::SpectrumPayload<hh::kDoseFirstLayout, hh::kKinds, evt::kZeroLastCount>) \
    X(10003, Z31KeyboardEvent, evt::RecordPayload<Z31_keyboard_data>)                              \
    X(10005, Z31TotalEvent, evt::RecordPayload<Z31_total_data>)                                    \
    X(10004, Z31Gamma20HzEvent, evt::KeyedPayload<hh::kKeyGamma20Hz>)                              \
    X(10006, Z31PulseDataEvent, evt::RecordPayload<Z31_pulse_data>)                                \
    X(10007, Z31StatusEvent, evt::RecordPayload<Z31_status>)                                       \
    X(10010, Z31LightSensorEvent, evt::KeyedPayload<hh::kKeyLightSensor>)                          \
    X(10011, Z31AlarmEvent, evt::KeyedPayload<hh::kKeyAlarms>)                                     \
    X(10012, Z31ProgressIndicationEvent, evt::RecordPayload<Z31_progress_indication>)              \
    X(10013, Z31ConnmanEvent, evt::RecordPayload<Z31_connman_data>)                                \
    X(10014, Z31AssayResultsEvent, evt::RecordPayload<Z31_assay_results>)                          \
    X(10009, Z31IdentifyResultsEvent, evt::RecordPayload<Z31_identify_results>)                    \
    X(10015, Z31CsStabResultsEvent, evt::KeyedPayload<hh::kKeyCsStabResults>)                      \
    X(10016, Z31MessageEvent, evt::RecordPayload<Z31_message_event>)

namespace detail {
Z31_EVENTS(EVT_DECLARE_DECODER)
} // namespace detail

extern const evt::Hook kZ31Hooks[14];

// The set as the shared wrappers see it: the download sets its total to 0
// only after a successful prepare step.
struct Z31WrappedCommands : Z31Commands {
    static constexpr bool kTotalAfterPrepare = true;
};

class Z31Protocol : public hh::HandheldProtocol<Z31WrappedCommands> {
    Q_OBJECT
public:
    Z31Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ31ModelId; }
    bool receiveData(QVariant& data) override;

    // The caller's pallet record as the request; the i32 reply into `id` when given.
    bool savePallet(Z31_pallet_entry* pallet, int* id);
    bool currentPalletId(int* id);
    bool setCurrentHole(int first, int second, float third);
    bool setAssayDepth(float depth);
    bool getHoleState(Z31_hole_state* state);
    bool getLastUnfinishedPallet(Z31_pallet_entry* pallet);
    bool getCurrentPalettlDepth(float* depth);
    // The hole status (the u32 at 12 of the reply) goes to `status` when
    // given, whatever the command's result: 0 when no reply came.
    bool getCurrentPalletHoleStatus(int first, int second, int* status);
    bool recreateDatabase();
    // Key: A = the number (cut to u16), the name, B = 0, C = 0.
    bool saveCalibSpect(QString name, int number, int& status);

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void assaySpectrumData(std::shared_ptr<Spectrum> spectrum);
    void identSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void csStabSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void accumulatedSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void bgCalibSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void keyboardData(std::shared_ptr<Z31_keyboard_data> key);
    void totalData(std::shared_ptr<Z31_total_data> total);
    void total20HzData(int total20Hz);
    void pulseData(std::shared_ptr<Z31_pulse_data> pulseData);
    void statusData(std::shared_ptr<Z31_status> statusData);
    void connmanData(std::shared_ptr<Z31_connman_data> connmanData);
    void lightSensorMonoData(int monochromatic);
    void alarmData(int alarm);
    void progressData(std::shared_ptr<Z31_progress_indication> prog);
    void assayResultsData(std::shared_ptr<Z31_assay_results> assay);
    void identifyResultsData(std::shared_ptr<Z31_identify_results> identify);
    void csStabResultsData(int status);
    void messageData(std::shared_ptr<Z31_message_event> message);
};
