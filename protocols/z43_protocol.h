#pragma once
// Protocol object of the Z43 handheld spectrometer (model id 11), the odd
// member: the family's wrappers over the Z43 command set plus its own (time
// and date, metadata, users, mass storage, file lists), 13 event decoders
// hooked at bind (posting with protocol type 11), among them the
// accumulated-spectrum event, and receiveData turning the payloads into its
// 14 signals. Its spectrum record has no kind word and its own offsets.

#include <QList>
#include <QStringList>

#include <memory>

#include "device/z43_comm.h"
#include "protocols/handheld_events.h"
#include "protocols/handheld_wrappers.h"
#include "protocols/spectrum.h"

// Where the Z43's spectrum events keep their fields; 10008 adds the
// accumulated total count.
inline constexpr ctab::SpectrumLayout kZ43SpectrumLayout = {
    /*kind*/ -1, /*channels*/ 0, /*fwhm*/ 4, /*sequence*/ 6,
    /*drSum*/ 26, /*geiger*/ 18, /*neutrons*/ 22, /*dose*/ 12,
    /*csStatus*/ 42, /*csResult*/ 46, /*actSample*/ -1, /*totalSample*/ -1, /*finished*/ -1,
    /*clockTime*/ 110, /*liveTime*/ 114, /*totalCount*/ 164, /*totalCountBytes*/ 4,
    /*counts*/ kZ43SpectrumCounts, /*timeBytes*/ 4, /*accTotal*/ -1};
inline constexpr ctab::SpectrumLayout kZ43AccSpectrumLayout = [] {
    ctab::SpectrumLayout l = kZ43SpectrumLayout;
    l.accTotal = 8;
    return l;
}();
// No kind word: every spectrum of 10002 is of type 1, of 10008 of type 2.
inline constexpr evt::KindMap kZ43Kinds = {{{0, 1}}, 1};
inline constexpr evt::KindMap kZ43AccKinds = {{{0, 2}}, 1};

// Event id, decoder, payload; in the order bind hooks them.
#define Z43_EVENTS(X)                                                                              \
    X(10002, Z43SpectrumEvent, evt::SpectrumPayload<kZ43SpectrumLayout, kZ43Kinds>)                \
    X(10008, Z43AccSpectrumEvent, evt::SpectrumPayload<kZ43AccSpectrumLayout, kZ43AccKinds>)       \
    X(10003, Z43KeyboardEvent, evt::RecordPayload<Z43_keyboard_data>)                              \
    X(10005, Z43TotalEvent, evt::RecordPayload<Z43_total_data>)                                    \
    X(10004, Z43Gamma20HzEvent, evt::KeyedPayload<hh::kKeyGamma20Hz>)                              \
    X(10006, Z43PulseDataEvent, evt::RecordPayload<Z43_pulse_data>)                                \
    X(10007, Z43StatusEvent, evt::RecordPayload<Z43_status>)                                       \
    X(10010, Z43LightSensorEvent, evt::KeyedPayload<hh::kKeyLightSensor>)                          \
    X(10011, Z43AlarmEvent, evt::KeyedPayload<hh::kKeyAlarms>)                                     \
    X(10012, Z43ProgressIndicationEvent, evt::RecordPayload<Z43_progress_indication>)              \
    X(10013, Z43ConnmanEvent, evt::RecordPayload<Z43_connman_data>)                                \
    X(10014, Z43MessageEvent, evt::KeyedPayload<hh::kKeyMessage>)                                  \
    X(10015, Z43CsCalibEvent, evt::RecordPayload<Z43_cs_calib_data>)

namespace detail {
Z43_EVENTS(EVT_DECLARE_DECODER)
} // namespace detail

extern const evt::Hook kZ43Hooks[13];

// The set as the shared wrappers see it: the download sets its total to 0
// only after a successful prepare step (which also needs the word 0).
struct Z43WrappedCommands : Z43Commands {
    static constexpr bool kTotalAfterPrepare = true;
};

using Z43IdentResults = QList<QStringList>;

class Z43Protocol : public hh::HandheldProtocol<Z43WrappedCommands> {
    Q_OBJECT
public:
    Z43Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ43ModelId; }
    bool receiveData(QVariant& data) override;

    // Start record: `second` as i32, then `first` as u16. A `second` of -1
    // is replaced by the first 16-bit field of the parameter block, read
    // first; when that read fails nothing is sent and the result is false.
    bool startAccumulatedSpectrum(int first, int second);

    bool getTime(Z43_date_time& time);
    bool setTime(Z43_date_time& time);
    bool getDate(Z43_date_time& date);
    bool setDate(Z43_date_time& date);
    bool storeMetadata(Z43_ident_metadata_entry* entry);
    bool storeMeasurement(int value);
    bool identifyResults();
    bool startCsCalibration();
    bool stopCsCalibration();
    bool setStabilization(int value);
    bool exportData(int value);
    bool modifyUser(Z43_users_entry* user);
    bool setLoggedUser(int user);
    bool getLoggedUser(int* user);
    bool checkMassStorage();
    bool formatMassStorage();
    bool fwListFiles(Z43_list_files* list);
    bool paramsListFiles(Z43_list_files* list);
    bool nuclibListFiles(Z43_list_files* list);
    // The file name in a 64-byte field; the i32 reply into `result` when given.
    bool uploadParamsFromFile(QString file, int* result);
    bool uploadNuclibFromFile(QString file, int* result);
    bool removeDb();

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void accSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void keyboardData(std::shared_ptr<Z43_keyboard_data> key);
    void totalData(std::shared_ptr<Z43_total_data> total);
    void total20HzData(int total20Hz);
    void pulseData(std::shared_ptr<Z43_pulse_data> pulseData);
    void statusData(std::shared_ptr<Z43_status> statusData);
    void identResultsData(std::shared_ptr<Z43IdentResults> identResultsData);
    void connmanData(std::shared_ptr<Z43_connman_data> connmanData);
    void lightSensorMonoData(int monochromatic);
    void alarmData(int alarm);
    void progressData(std::shared_ptr<Z43_progress_indication> prog);
    void messageData(int type);
    void csCalibData(std::shared_ptr<Z43_cs_calib_data> cs_calib);
};
