#pragma once
// The one source of the Z58 (model id 15) and Z46 (model id 21) protocol
// objects, which differ only in their names and model id: their events,
// the wrappers beyond the family's shared ones, bind and receiveData are
// written here once over a member's names (Z58Family, Z46Family below) and
// instantiated by Z58Protocol and Z46Protocol, which add nothing but their
// signal declarations.

#include <memory>

#include "device/z58_comm.h"
#include "protocols/handheld_events.h"
#include "protocols/handheld_wrappers.h"
#include "protocols/spectrum.h"

// Event id, decoder, payload; in the order bind hooks them.
#define Z58_FAMILY_EVENTS(X, P)                                                                    \
    X(10002, P##SpectrumEvent, evt::SpectrumPayload<hh::kDoseFirstLayout, hh::kKinds>)             \
    X(10005, P##TotalEvent, evt::RecordPayload<P##_total_data>)                                    \
    X(10006, P##PulseDataEvent, evt::RecordPayload<P##_pulse_data>)                                \
    X(10007, P##StatusEvent, evt::RecordPayload<P##_status_data>)                                  \
    X(10012, P##ProgressIndicationEvent, evt::RecordPayload<P##_progress_indication>)              \
    X(10013, P##ConnmanEvent, evt::RecordPayload<P##_connman_data>)                                \
    X(10014, P##AssayResultsEvent, evt::RecordPayload<P##_assay_results>)                          \
    X(10009, P##IdentifyResultsEvent, evt::RecordPayload<P##_identify_results>)                    \
    X(10015, P##CsStabResultsEvent, evt::KeyedPayload<hh::kKeyCsStabResults>)
// Decoders the library has but bind does not hook.
#define Z58_FAMILY_UNHOOKED_EVENTS(X, P)                                                           \
    X(10004, P##Gamma20HzEvent, evt::KeyedPayload<hh::kKeyGamma20Hz>)                              \
    X(10010, P##LightSensorEvent, evt::KeyedPayload<hh::kKeyLightSensor>)

#define Z58_EVENTS(X) Z58_FAMILY_EVENTS(X, Z58)
#define Z46_EVENTS(X) Z58_FAMILY_EVENTS(X, Z46)

namespace detail {
Z58_FAMILY_EVENTS(EVT_DECLARE_DECODER, Z58)
Z58_FAMILY_UNHOOKED_EVENTS(EVT_DECLARE_DECODER, Z58)
Z58_FAMILY_EVENTS(EVT_DECLARE_DECODER, Z46)
Z58_FAMILY_UNHOOKED_EVENTS(EVT_DECLARE_DECODER, Z46)
} // namespace detail

extern const evt::Hook kZ58Hooks[9];
extern const evt::Hook kZ46Hooks[9];

// A member's names, as the family's source uses them.
#define Z58_FAMILY_NAMES(S, P)                                                                     \
    struct S##Family {                                                                             \
        HH_MEMBER_NAMES(P, P##Commands)                                                            \
        using spectrum_data = P##_spectrum_data;                                                   \
        using total_data = P##_total_data;                                                         \
        using pulse_data = P##_pulse_data;                                                         \
        using status_data = P##_status_data;                                                       \
        using progress_indication = P##_progress_indication;                                       \
        using connman_data = P##_connman_data;                                                     \
        using assay_results = P##_assay_results;                                                   \
        using identify_results = P##_identify_results;                                             \
        using message_event = P##_message_event;                                                   \
        using calib_spectrum = P##_calib_spectrum;                                                 \
        using effi_lookup_table = P##_effi_lookup_table;                                           \
        using store_1s_spect_record = P##_store_1s_spect_record;                                   \
    }
Z58_FAMILY_NAMES(Z58, Z58);
Z58_FAMILY_NAMES(Z46, Z46);

// The set as the shared wrappers see it: commands of the set that no
// wrapper reaches, and the download's total set only after the prepare step.
template <class Commands> struct Z58FamilyWrapped : Commands {
    HH_NO_WRAPPER(confirm_alarms);
    HH_NO_WRAPPER(play_audio);
    HH_NO_WRAPPER(stop_audio);
    HH_NO_WRAPPER(start_record_audio);
    HH_NO_WRAPPER(stop_record_audio);
    HH_NO_WRAPPER(prepare_note_db);
    HH_NO_WRAPPER(set_gui_serial);
    HH_NO_WRAPPER(setup_display);
    static constexpr bool kTotalAfterPrepare = true;
};

// The signals of both members, in the order that is their signal index.
#define Z58_FAMILY_SIGNALS(P)                                                  \
    void spectrumData(std::shared_ptr<Spectrum> spectrum);                     \
    void assaySpectrumData(std::shared_ptr<Spectrum> spectrum);                \
    void identSpectrumData(std::shared_ptr<Spectrum> spectrum);                \
    void csStabSpectrumData(std::shared_ptr<Spectrum> spectrum);               \
    void accumulatedSpectrumData(std::shared_ptr<Spectrum> spectrum);          \
    void bgCalibSpectrumData(std::shared_ptr<Spectrum> spectrum);              \
    void totalData(std::shared_ptr<P##_total_data> total);                     \
    void pulseData(std::shared_ptr<P##_pulse_data> pulseData);                 \
    void statusData(std::shared_ptr<P##_status_data> statusData);              \
    void connmanData(std::shared_ptr<P##_connman_data> connmanData);           \
    void progressData(std::shared_ptr<P##_progress_indication> prog);          \
    void assayResultsData(std::shared_ptr<P##_assay_results> assay);           \
    void identifyResultsData(std::shared_ptr<P##_identify_results> identify);  \
    void csStabResultsData(int status);

template <class Self, class F>
class Z58FamilyProtocol : public hh::MemberProtocol<Z58FamilyWrapped<typename F::Commands>, F> {
    using C = typename F::Commands;

public:
    Z58FamilyProtocol()
    {
        registerSpectrumMetaTypes();
        // The status record is registered under the name <prefix>_status.
        this->template registerRecords<typename F::spectrum_data, typename F::pulse_data, typename F::status_data,
                                       typename F::progress_indication, typename F::connman_data,
                                       typename F::assay_results, typename F::identify_results,
                                       typename F::message_event>(
            {"_spectrum_data", "_pulse_data", "_status", "_progress_indication", "_connman_data", "_assay_results",
             "_identify_results", "_message_event"});
    }

    bool receiveData(QVariant& data) override
    {
        Self* self = static_cast<Self*>(this);
        if (evt::emitKeyed<Self>(self, data, {{hh::kKeyCsStabResults, &Self::csStabResultsData}}))
            return true;
        if (evt::emitRecord(self, data, &Self::totalData))
            return true;
        if (auto spectrum = evt::record<Spectrum>(data)) {
            hh::emitSpectrumByType<Self>(self, spectrum);
            return true;
        }
        return evt::emitRecord(self, data, &Self::pulseData) || evt::emitRecord(self, data, &Self::statusData)
               || evt::emitRecord(self, data, &Self::progressData)
               || evt::emitRecord(self, data, &Self::assayResultsData)
               || evt::emitRecord(self, data, &Self::identifyResultsData)
               || evt::emitRecord(self, data, &Self::connmanData);
    }

    // 1-s spectrum store: the number cut to u16, then 64 zero bytes.
    bool store1sSpect(int number)
    {
        return this->template runBuilt<C::store_1s_spect>([&](ctab::RecordWriter& w) { w.u16(0, uint16_t(number)); });
    }
    bool uploadEffiLookupTable(typename F::effi_lookup_table* table)
    {
        return this->template run<C::upload_effi_lookup_table>(table);
    }
    // Key: A = the number (cut to u16), the name, B = 0, C = 0.
    bool saveCalibSpect(QString name, int number, int& status)
    {
        const auto request = hh::calibSpectrumKey(number, hh::utf8View(name.toUtf8()), 0, 0);
        return this->template run<C::save_calibration_spect>(&request, &status);
    }
    // Key: A = first (cut to u16), the name, B = 0, C = second (cut to u16).
    bool downloadCalibSpect(QString name, int first, int second, typename F::calib_spectrum& spectrum, int& status)
    {
        const auto request = hh::calibSpectrumKey(first, hh::utf8View(name.toUtf8()), 0, second);
        return this->template run<C::download_calibration_spectrum>(&request, &spectrum, &status);
    }
};

// Defines a member's decoders and hook list; in that member's .cpp only.
#define Z58_FAMILY_DEFINE_EVENTS(P) HH_DEFINE_EVENTS(P, Z58_FAMILY_UNHOOKED_EVENTS(EVT_DEFINE_DECODER, P))
