/*
 * Drives both members from one event table and one dispatch routine. The table is a macro that
 * takes another macro, so the same rows can produce declarations, definitions and hooks. At run
 * time a decoded payload reaches receiveData in a QVariant, which is matched first by key and then
 * by record type, and leaves as a signal of the concrete class. A new event therefore needs its
 * row, a signal, a branch in receiveData and, for a new record type, an entry in the names struct
 * and in the constructor's registration.
 */
#pragma once
// The one source of the Z67 (model id 12) and its nearest twin the Z35
// (model id 23), which differ in their names, model id and command set but
// not in their events or signals: the 16 events, the 21 signals, the record
// registration, bind and receiveData are written here once over a member's
// names (Z67Family, Z35Family below) and instantiated by Z67Protocol and
// Z35Protocol. The wrappers are the family's shared ones over the member's
// command set.

#include <memory>

#include "device/z35_comm.h"
#include "device/z67_comm.h"
#include "protocols/handheld_events.h"
#include "protocols/handheld_wrappers.h"
#include "protocols/spectrum.h"

// Event id, decoder, payload; in the order bind hooks them.
#define Z67_FAMILY_EVENTS(X, P)                                                                    \
    X(10002, P##SpectrumEvent, evt::SpectrumPayload<kZ67SpectrumLayout, hh::kKinds>)               \
    X(10003, P##KeyboardEvent, evt::RecordPayload<P##_keyboard_data>)                              \
    X(10005, P##TotalEvent, evt::RecordPayload<P##_total_data>)                                    \
    X(10004, P##Gamma20HzEvent, evt::KeyedPayload<hh::kKeyGamma20Hz>)                              \
    X(10006, P##PulseDataEvent, evt::RecordPayload<P##_pulse_data>)                                \
    X(10007, P##StatusEvent, evt::RecordPayload<P##_status>)                                       \
    X(10010, P##LightSensorEvent, evt::KeyedPayload<hh::kKeyLightSensor>)                          \
    X(10011, P##AlarmEvent, evt::KeyedPayload<hh::kKeyAlarms>)                                     \
    X(10012, P##ProgressIndicationEvent, evt::RecordPayload<P##_progress_indication>)              \
    X(10013, P##ConnmanEvent, evt::KeyedPayload<hh::kKeyConnman>)                                  \
    X(10014, P##AssayResultsEvent, evt::RecordPayload<P##_assay_results>)                          \
    X(10017, P##OnAssayResultsEvent, evt::RecordPayload<P##_assay_results, evt::kMark1000>)        \
    X(10009, P##IdentifyResultsEvent, evt::RecordPayload<P##_identify_results>)                    \
    X(10015, P##CsStabResultsEvent, evt::KeyedPayload<hh::kKeyCsStabResults>)                      \
    X(10016, P##MessageEvent, evt::RecordPayload<P##_message_event>)                               \
    X(10018, P##BTManagerEvent, evt::KeyedPayload<hh::kKeyBtManager>)

// Fixes the member prefix and leaves the row macro open. The second row, for example, becomes
// X(10003, Z67KeyboardEvent, evt::RecordPayload<Z67_keyboard_data>).
#define Z67_EVENTS(X) Z67_FAMILY_EVENTS(X, Z67)
#define Z35_EVENTS(X) Z67_FAMILY_EVENTS(X, Z35)

namespace detail {
// Both members are expanded from the same rows, so one added row declares a decoder for each of
// them.
Z67_FAMILY_EVENTS(EVT_DECLARE_DECODER, Z67)
Z67_FAMILY_EVENTS(EVT_DECLARE_DECODER, Z35)
} // namespace detail

// The decoders in hook order (for tests and tools).
extern const evt::Hook kZ67Hooks[16];
// The size must equal the number of table rows, for both arrays. Hook order is not id order: 10005
// comes before 10004, and 10009 after 10017, so an index cannot be worked out from an event id.
extern const evt::Hook kZ35Hooks[16];

// A member's names, as the family's source uses them.
#define Z67_FAMILY_NAMES(P, SET)                                                                   \
    struct P##Family {                                                                             \
        HH_MEMBER_NAMES(P, SET)                                                                    \
        using spectrum_data = P##_spectrum_data;                                                   \
        using keyboard_data = P##_keyboard_data;                                                   \
        using total_data = P##_total_data;                                                         \
        using pulse_data = P##_pulse_data;                                                         \
        using status = P##_status;                                                                 \
        using progress_indication = P##_progress_indication;                                       \
        using assay_results = P##_assay_results;                                                   \
        using identify_results = P##_identify_results;                                             \
        using message_event = P##_message_event;                                                   \
    }
// Maps prefix-free names to the member's types, so F::status is Z67_status here and Z35_status in
// the next line. The command set is a separate argument because the two names follow different
// patterns and cannot be pasted from the prefix.
Z67_FAMILY_NAMES(Z67, Z67CommandSet);
Z67_FAMILY_NAMES(Z35, Z35Commands);

// The signals of both members, in the order that is their signal index.
#define Z67_FAMILY_SIGNALS(P)                                                  \
    void spectrumData(std::shared_ptr<Spectrum> spectrum);                     \
    void assaySpectrumData(std::shared_ptr<Spectrum> spectrum);                \
    void identSpectrumData(std::shared_ptr<Spectrum> spectrum);                \
    void csStabSpectrumData(std::shared_ptr<Spectrum> spectrum);               \
    void accumulatedSpectrumData(std::shared_ptr<Spectrum> spectrum);          \
    void bgCalibSpectrumData(std::shared_ptr<Spectrum> spectrum);              \
    void keyboardData(std::shared_ptr<P##_keyboard_data> key);                 \
    void totalData(std::shared_ptr<P##_total_data> total);                     \
    void total20HzData(int total20Hz);                                         \
    void pulseData(std::shared_ptr<P##_pulse_data> pulseData);                 \
    void statusData(std::shared_ptr<P##_status> statusData);                   \
    void connmanData(int eventNo);                                             \
    void lightSensorMonoData(int monochromatic);                               \
    void alarmData(int alarm);                                                 \
    void progressData(std::shared_ptr<P##_progress_indication> prog);          \
    void assayResultsData(std::shared_ptr<P##_assay_results> assay);           \
    void onflyAssayResultsData(std::shared_ptr<P##_assay_results> assay);      \
    void identifyResultsData(std::shared_ptr<P##_identify_results> identify);  \
    void csStabResultsData(int status);                                        \
    void messageData(std::shared_ptr<P##_message_event> message);              \
    void btManagerData(int eventNo);

// Self is the concrete class deriving from this template. The signals have to be declared there,
// since Qt's moc does not support Q_OBJECT in a class template; the code here reaches them through
// Self.
template <class Self, class F> class Z67FamilyProtocol : public hh::MemberProtocol<typename F::Commands, F> {
public:
    Z67FamilyProtocol()
    {
        registerSpectrumMetaTypes();
        // Types and name suffixes are paired by position, nine of each, so both lists must change
        // together: the fifth type, F::status, belongs to "_status". The base depends on the
        // template parameters, so this-> is needed to find the member and the template keyword to
        // have the < read as an argument list.
        this->template registerRecords<typename F::spectrum_data, typename F::keyboard_data, typename F::total_data,
                                       typename F::pulse_data, typename F::status, typename F::progress_indication,
                                       typename F::assay_results, typename F::identify_results,
                                       typename F::message_event>(
            {"_spectrum_data", "_keyboard_data", "_total_data", "_pulse_data", "_status", "_progress_indication",
             "_assay_results", "_identify_results", "_message_event"});
    }

    // The first match emits and ends the search; false means that no branch knew the payload. The
    // 16 events make 21 signals: six keyed events and nine record events have one signal each, and
    // the single spectrum event spreads over six.
    bool receiveData(QVariant& data) override
    {
        using P = Self;
        // Valid only while Self really is the deriving class, as in Z67Protocol with Self =
        // Z67Protocol.
        P* self = static_cast<P*>(this);
        // These payloads carry a key, and their signals all take a plain int, so the key and not
        // the type selects the signal. The six entries mirror the six KeyedPayload rows of the
        // table; a keyed row without an entry here would find no signal.
        if (evt::emitKeyed<P>(self, data,
                              {{hh::kKeyAlarms, &P::alarmData},
                               {hh::kKeyGamma20Hz, &P::total20HzData},
                               {hh::kKeyLightSensor, &P::lightSensorMonoData},
                               {hh::kKeyCsStabResults, &P::csStabResultsData},
                               {hh::kKeyBtManager, &P::btManagerData},
                               {hh::kKeyConnman, &P::connmanData}}))
            return true;
        // The record type is not named in the call: it follows from the parameter of the signal
        // that is passed.
        if (evt::emitRecord(self, data, &P::totalData))
            return true;
        // All six spectrum signals take the same std::shared_ptr<Spectrum>, so the payload's C++
        // type cannot tell them apart and the choice is left to emitSpectrumByType.
        if (auto spectrum = evt::record<Spectrum>(data)) {
            hh::emitSpectrumByType<P>(self, spectrum);
            // Any Spectrum counts as handled here, whatever emitSpectrumByType did with it.
            return true;
        }
        // The || chain stops at the first match. Events 10014 and 10017 both carry the
        // assay_results record, and only the row of 10017 adds kMark1000; emitMarked is therefore
        // given both signals, where a plain emitRecord would merge the two events into one signal.
        return evt::emitRecord(self, data, &P::keyboardData) || evt::emitRecord(self, data, &P::pulseData)
               || evt::emitRecord(self, data, &P::statusData) || evt::emitRecord(self, data, &P::progressData)
               || evt::emitRecord(self, data, &P::messageData)
               || evt::emitMarked(self, data, &P::assayResultsData, &P::onflyAssayResultsData)
               || evt::emitRecord(self, data, &P::identifyResultsData);
    }
};

// Defines a member's decoders and hook list; in that member's .cpp only.
#define Z67_FAMILY_DEFINE_EVENTS(P) HH_DEFINE_EVENTS(P)
