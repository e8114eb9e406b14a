#pragma once
// Protocol object of the Z67 handheld spectrometer (model id 12): one
// wrapper per device command (true when the command's status is 0, with
// the exception of saveCalibLog), the 16 event decoders hooked at bind, and
// receiveData turning the posted payloads into its 21 signals.

#include <QMetaType>
#include <QString>

#include <memory>

#include "analysis/spectrum.h"
#include "device/z67_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z67_spectrum_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_keyboard_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_total_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_pulse_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_status>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_progress_indication>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_assay_results>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_identify_results>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_message_event>)

inline constexpr char kZ67KeyGamma20Hz[] = "gamma_20hz";
inline constexpr char kZ67KeyLightSensor[] = "light_sensor";
inline constexpr char kZ67KeyAlarms[] = "alarms";
inline constexpr char kZ67KeyConnman[] = "connman";
inline constexpr char kZ67KeyCsStabResults[] = "cs_stab_results";
inline constexpr char kZ67KeyBtManager[] = "bt_manager";

// Spectrum kind word -> Spectrum type.
inline constexpr evt::KindMap kZ67Kinds = {{{1, 1}, {2, 4}, {3, 3}, {4, 2}, {5, 5}, {6, 6}}, 6};

// Event id, decoder, payload; in the order bind hooks them.
#define Z67_EVENTS(X)                                                                              \
    X(10002, Z67SpectrumEvent, evt::SpectrumPayload<kZ67SpectrumLayout, kZ67Kinds>)                \
    X(10003, Z67KeyboardEvent, evt::RecordPayload<Z67_keyboard_data>)                              \
    X(10005, Z67TotalEvent, evt::RecordPayload<Z67_total_data>)                                    \
    X(10004, Z67Gamma20HzEvent, evt::KeyedPayload<kZ67KeyGamma20Hz>)                               \
    X(10006, Z67PulseDataEvent, evt::RecordPayload<Z67_pulse_data>)                                \
    X(10007, Z67StatusEvent, evt::RecordPayload<Z67_status>)                                       \
    X(10010, Z67LightSensorEvent, evt::KeyedPayload<kZ67KeyLightSensor>)                           \
    X(10011, Z67AlarmEvent, evt::KeyedPayload<kZ67KeyAlarms>)                                      \
    X(10012, Z67ProgressIndicationEvent, evt::RecordPayload<Z67_progress_indication>)              \
    X(10013, Z67ConnmanEvent, evt::KeyedPayload<kZ67KeyConnman>)                                   \
    X(10014, Z67AssayResultsEvent, evt::RecordPayload<Z67_assay_results>)                          \
    X(10017, Z67OnAssayResultsEvent, evt::RecordPayload<Z67_assay_results, evt::kMark1000>)        \
    X(10009, Z67IdentifyResultsEvent, evt::RecordPayload<Z67_identify_results>)                    \
    X(10015, Z67CsStabResultsEvent, evt::KeyedPayload<kZ67KeyCsStabResults>)                       \
    X(10016, Z67MessageEvent, evt::RecordPayload<Z67_message_event>)                               \
    X(10018, Z67BTManagerEvent, evt::KeyedPayload<kZ67KeyBtManager>)

namespace detail {
Z67_EVENTS(EVT_DECLARE_DECODER)
} // namespace detail

// The decoders in hook order (for tests and tools).
extern const evt::Hook kZ67Hooks[16];

class Z67Protocol : public Protocol {
    Q_OBJECT
public:
    Z67Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ67ModelId; }
    bool receiveData(QVariant& data) override;

    // No data either way.
    bool restart();
    bool welcome();
    bool powerOff();
    bool reaquireBg();
    bool setDefaultParams();
    bool loadDefaultParams();
    bool startCsStab();
    bool stopCsStab();
    bool clearAccumulatedSpectrum();
    bool stopAccumulatedSpectrum();
    bool startAssay();
    bool stopAssay();
    bool stopIdent();
    bool storeAssay();
    bool storeIdent();
    bool stopRecordAudio();
    bool stopAudio();
    bool linearizate();
    bool requestAssayResult();
    bool assayCalculation();
    bool identifyCalculation();
    bool sessionToMaintainer();
    bool initCalibMethods();
    bool wifiScan();
    bool downloadJoblistFromCloud();
    bool deleteCloudRecords();
    bool btInquiryStart();
    bool btInquiryStop();

    // One int as the request.
    bool emulateKey(int key);
    bool setupDisplay(int value);
    bool setGpsPower(int value);
    bool setBgStab(int value);
    bool confirmAlarms(int value);
    bool startAccumulatedSpectrum(int value);
    bool recordSurvey(int value);
    bool startIdent(int value);
    bool playAudio(int value);
    bool setLinearizationSpect(int value);
    bool setHv(int value);
    bool setWifi(int value);
    bool setLookupTable(int value);
    bool setRemoteControl(int value);

    // Reply into the caller's record or int.
    bool getVersions(Z67_versions& versions);
    bool getDateTime(Z67_date_time& dateTime);
    bool getParams(Z67_params& params);
    bool getStatus(Z67_status& status);
    bool getGpsPower(int& value);
    bool getMemoryUsage(Z67_memory_usage& usage);
    bool startRecordAudio(int& value);
    bool getMotionSensorData(Z67_motion_sensor& data);
    bool getEthernetList(Z67_ethernet_list* list);
    bool getUsbGadgetList(Z67_usb_gadget_list* list);
    bool btInquiryResults(Z67_bt_inquiry_results* results);

    // The caller's record as the request.
    bool setDateTime(Z67_date_time& dateTime);
    bool setParams(Z67_params& params);
    bool setConnectCode(Z67_connect_code* code);
    bool setNuclideLibrary(Z67_nuclib_entry* entry);
    bool setCoreInfo(Z67_core_info_entry* entry);
    bool setVirtualComponents(Z67_virtual_components* components);

    // One int as the request, reply into the caller's record or int.
    bool checkCalibDate(int value, Z67_check_calib* result);
    bool prepareNoteDB(int value, int& result);
    bool getExpandedStabSpect(int value, Z67_expanded_spectrum_data* data);
    bool getVirtualComponents(int value, Z67_virtual_components* components);
    bool getNuclideLibrary(Z67_nuclib_entry* entry, int value);

    // The last int receives the reply's status byte.
    bool loadGammaBackupParams(int& status);
    bool getCalibrationMethodNames(Z67_calibration_method_name& names, int& status);
    bool saveCalibMethods(Z67_calibration_methods& methods, int& status);

    // Requests built from numbers and texts.
    bool getEventFilter(int& mask);
    bool setEventFilter(int mask);
    bool getInhitibion(int& first, int& second);
    bool setInhibition(int first, int second);
    bool assignNote(int first, int second);
    bool setAdcParameter(int first, int second);
    bool deleteRecord(int first, int second, int third, int fourth);
    bool setLeds(int leds);
    bool getLeds();   // sends nothing; false
    bool setAssayCoreDepth(float depth);
    bool updateCloudAssayId(int first, int second, int third, int* status);
    bool btConnect(int number, char* text);
    bool connectWifi(QString name, int number);
    bool setAutoconnect(QString text, int number);
    bool removeWifi(QString name);
    bool writeLog(QString text);
    bool setGuiSerial(QString serial);
    bool getWifiIpv4List(QString name, Z67_wifi_ipv4_list* list);
    bool getWifiIpv6List(QString name, Z67_wifi_ipv6_list* list);
    bool getCalibMethods(QString name, Z67_calibration_methods& methods, int& status);
    bool setIpv4(QString t1, QString t2, QString t3, QString t4, QString t5);
    bool setIpv6(QString t1, QString t2, QString t3, QString t4, QString t5);
    bool setNameServers(QString first, QString second);
    // Inverted: true when the device did not accept the entry.
    bool saveCalibLog(int number, QString text);
    bool saveCalibSpect(QString name, int first, int second, int& status);
    bool downloadCalibSpect(int first, int second, int third, Z67_calib_spectrum& spectrum, int& status);
    // False, nothing sent, when the spectrum has more than 1024 channels.
    bool uploadCalibSpect(Z67_spectrum_data spectrum, QString name, int first, int second, int& status);

    // Transfer-buffer download: info, prepare with the six numbers (the
    // three outs receive the answer's u32 at 4, 8, 12), then chunks into
    // `destination` (room for `capacity` bytes) until an empty chunk; the
    // total receives the bytes received. A chunk that does not fit fails it.
    bool txBuffDownload(int n1, unsigned int n2, int n3, int n4, int n5, int n6, int* out1, int* out2,
                        int* out3, char* destination, int* total, qsizetype capacity);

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
