#include "protocols/z67_protocol.h"

#include <QByteArray>

#include "device/handheld_records.h"

namespace {

constexpr int kEventModelId = kZ67ModelId;
constexpr int kWait = 1;

// The wrapper shapes: a command function called with the bound connection
// and the wait flag; true when its status is 0.
template <auto& Command, class... Args> bool run(int conn, Args... args)
{
    return Command(conn, args..., kWait) == 0;
}

// One int sent as the i32 request.
template <auto& Command> bool runInt(int conn, int value)
{
    const int32_t request = value;
    return run<Command>(conn, &request);
}

// An int reply straight into the caller's int (0 after a failure: the
// command clears its reply buffer).
template <auto& Command, class... Args> bool runIntReply(int conn, int& out, Args... args)
{
    int32_t reply = 0;
    const bool ok = run<Command>(conn, args..., &reply);
    out = reply;
    return ok;
}

std::string_view utf8View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

template <std::size_t N> ctab::Text<N> textField(const QString& text)
{
    return hh::text<N>(utf8View(text.toUtf8()));
}

void registerPayloadTypes()
{
    registerSpectrumMetaTypes();
    qRegisterMetaType<std::shared_ptr<Z67_spectrum_data>>("std::shared_ptr<Z67_spectrum_data>");
    qRegisterMetaType<std::shared_ptr<Z67_keyboard_data>>("std::shared_ptr<Z67_keyboard_data>");
    qRegisterMetaType<std::shared_ptr<Z67_total_data>>("std::shared_ptr<Z67_total_data>");
    qRegisterMetaType<std::shared_ptr<Z67_pulse_data>>("std::shared_ptr<Z67_pulse_data>");
    qRegisterMetaType<std::shared_ptr<Z67_status>>("std::shared_ptr<Z67_status>");
    qRegisterMetaType<std::shared_ptr<Z67_progress_indication>>(
        "std::shared_ptr<Z67_progress_indication>");
    qRegisterMetaType<std::shared_ptr<Z67_assay_results>>("std::shared_ptr<Z67_assay_results>");
    qRegisterMetaType<std::shared_ptr<Z67_identify_results>>("std::shared_ptr<Z67_identify_results>");
    qRegisterMetaType<std::shared_ptr<Z67_message_event>>("std::shared_ptr<Z67_message_event>");
}

} // namespace

namespace detail {
Z67_EVENTS(EVT_DEFINE_DECODER)
} // namespace detail

EVT_HOOKS(kZ67Hooks, Z67_EVENTS);

Z67Protocol::Z67Protocol()
{
    registerPayloadTypes();
}

void Z67Protocol::bind(int connId, QThread*)
{
    Protocol::bind(connId, nullptr);
    evt::hookAll(connId, kZ67Hooks);
}

bool Z67Protocol::receiveData(QVariant& data)
{
    if (evt::emitKeyed<Z67Protocol>(this, data,
                                    {{kZ67KeyAlarms, &Z67Protocol::alarmData},
                                     {kZ67KeyGamma20Hz, &Z67Protocol::total20HzData},
                                     {kZ67KeyLightSensor, &Z67Protocol::lightSensorMonoData},
                                     {kZ67KeyCsStabResults, &Z67Protocol::csStabResultsData},
                                     {kZ67KeyBtManager, &Z67Protocol::btManagerData},
                                     {kZ67KeyConnman, &Z67Protocol::connmanData}}))
        return true;
    if (evt::emitRecord(this, data, &Z67Protocol::totalData))
        return true;
    if (auto spectrum = evt::record<Spectrum>(data)) {
        evt::emitSpectrum<Z67Protocol>(this, spectrum,
                                       {{1, &Z67Protocol::spectrumData},
                                        {3, &Z67Protocol::assaySpectrumData},
                                        {6, &Z67Protocol::identSpectrumData},
                                        {4, &Z67Protocol::csStabSpectrumData},
                                        {2, &Z67Protocol::accumulatedSpectrumData},
                                        {5, &Z67Protocol::bgCalibSpectrumData}});
        return true;
    }
    return evt::emitRecord(this, data, &Z67Protocol::keyboardData)
           || evt::emitRecord(this, data, &Z67Protocol::pulseData)
           || evt::emitRecord(this, data, &Z67Protocol::statusData)
           || evt::emitRecord(this, data, &Z67Protocol::progressData)
           || evt::emitRecord(this, data, &Z67Protocol::messageData)
           || evt::emitMarked(this, data, &Z67Protocol::assayResultsData,
                              &Z67Protocol::onflyAssayResultsData)
           || evt::emitRecord(this, data, &Z67Protocol::identifyResultsData);
}

// ---- No data either way ----

bool Z67Protocol::restart() { return run<Z67_restart>(connId_); }
bool Z67Protocol::welcome() { return run<Z67_welcome>(connId_); }
bool Z67Protocol::powerOff() { return run<Z67_power_off>(connId_); }
bool Z67Protocol::reaquireBg() { return run<Z67_reacquire_background>(connId_); }
bool Z67Protocol::setDefaultParams() { return run<Z67_set_default_params>(connId_); }
bool Z67Protocol::loadDefaultParams() { return run<Z67_load_default_params>(connId_); }
bool Z67Protocol::startCsStab() { return run<Z67_start_cs_stab_acc_spectrum>(connId_); }
bool Z67Protocol::stopCsStab() { return run<Z67_stop_cs_stab_acc_spectrum>(connId_); }
bool Z67Protocol::clearAccumulatedSpectrum() { return run<Z67_clear_accumulated_spectrum>(connId_); }
bool Z67Protocol::stopAccumulatedSpectrum() { return run<Z67_stop_accumulated_spectrum>(connId_); }
bool Z67Protocol::startAssay() { return run<Z67_start_assay_acc_spectrum>(connId_); }
bool Z67Protocol::stopAssay() { return run<Z67_stop_assay_acc_spectrum>(connId_); }
bool Z67Protocol::stopIdent() { return run<Z67_stop_ident_acc_spectrum>(connId_); }
bool Z67Protocol::storeAssay() { return run<Z67_store_assay>(connId_); }
bool Z67Protocol::storeIdent() { return run<Z67_store_ident>(connId_); }
bool Z67Protocol::stopRecordAudio() { return run<Z67_stop_record_audio>(connId_); }
bool Z67Protocol::stopAudio() { return run<Z67_stop_audio>(connId_); }
bool Z67Protocol::linearizate() { return run<Z67_linearizate>(connId_); }
bool Z67Protocol::requestAssayResult() { return run<Z67_send_assay_results>(connId_); }
bool Z67Protocol::assayCalculation() { return run<Z67_assay_calculation>(connId_); }
bool Z67Protocol::identifyCalculation() { return run<Z67_identify_calculation>(connId_); }
bool Z67Protocol::sessionToMaintainer() { return run<Z67_session_to_maintainer>(connId_); }
bool Z67Protocol::initCalibMethods() { return run<Z67_init_calib_methods>(connId_); }
bool Z67Protocol::wifiScan() { return run<Z67_wifi_scan>(connId_); }
bool Z67Protocol::downloadJoblistFromCloud() { return run<Z67_download_joblist_from_cloud>(connId_); }
bool Z67Protocol::deleteCloudRecords() { return run<Z67_delete_cloud_records>(connId_); }
bool Z67Protocol::btInquiryStart() { return run<Z67_bt_inquiry_start>(connId_); }
bool Z67Protocol::btInquiryStop() { return run<Z67_bt_inquiry_stop>(connId_); }

// ---- One int as the request ----

bool Z67Protocol::emulateKey(int key) { return runInt<Z67_emulate_key>(connId_, key); }
bool Z67Protocol::setupDisplay(int v) { return runInt<Z67_setup_display>(connId_, v); }
bool Z67Protocol::setGpsPower(int v) { return runInt<Z67_set_gps_power>(connId_, v); }
bool Z67Protocol::setBgStab(int v) { return runInt<Z67_set_bg_stab>(connId_, v); }
bool Z67Protocol::confirmAlarms(int v) { return runInt<Z67_confirm_alarms>(connId_, v); }
bool Z67Protocol::startAccumulatedSpectrum(int v) { return runInt<Z67_start_accumulated_spectrum>(connId_, v); }
bool Z67Protocol::recordSurvey(int v) { return runInt<Z67_record_survey>(connId_, v); }
bool Z67Protocol::startIdent(int v) { return runInt<Z67_start_ident_acc_spectrum>(connId_, v); }
bool Z67Protocol::playAudio(int v) { return runInt<Z67_play_audio>(connId_, v); }
bool Z67Protocol::setLinearizationSpect(int v) { return runInt<Z67_set_linearization_spect>(connId_, v); }
bool Z67Protocol::setHv(int v) { return runInt<Z67_set_hv>(connId_, v); }
bool Z67Protocol::setWifi(int v) { return runInt<Z67_set_wifi>(connId_, v); }
bool Z67Protocol::setLookupTable(int v) { return runInt<Z67_set_lookup_table>(connId_, v); }
bool Z67Protocol::setRemoteControl(int v) { return runInt<Z67_set_remote_control>(connId_, v); }

// ---- Reply into the caller's record or int ----

bool Z67Protocol::getVersions(Z67_versions& r) { return run<Z67_get_versions>(connId_, &r); }
bool Z67Protocol::getDateTime(Z67_date_time& r) { return run<Z67_get_date_time>(connId_, &r); }
bool Z67Protocol::getParams(Z67_params& r) { return run<Z67_get_params>(connId_, &r); }
bool Z67Protocol::getStatus(Z67_status& r) { return run<Z67_get_status>(connId_, &r); }
bool Z67Protocol::getGpsPower(int& v) { return runIntReply<Z67_get_gps_power>(connId_, v); }
bool Z67Protocol::getMemoryUsage(Z67_memory_usage& r) { return run<Z67_get_memory_usage>(connId_, &r); }
bool Z67Protocol::startRecordAudio(int& v) { return runIntReply<Z67_start_record_audio>(connId_, v); }
bool Z67Protocol::getMotionSensorData(Z67_motion_sensor& r)
{
    return run<Z67_get_motion_sensor_data>(connId_, &r);
}
bool Z67Protocol::getEthernetList(Z67_ethernet_list* r) { return run<Z67_get_ethernet_list>(connId_, r); }
bool Z67Protocol::getUsbGadgetList(Z67_usb_gadget_list* r) { return run<Z67_get_usb_gadget_list>(connId_, r); }
bool Z67Protocol::btInquiryResults(Z67_bt_inquiry_results* r)
{
    return run<Z67_bt_inquiry_get_results>(connId_, r);
}

// ---- The caller's record as the request ----

bool Z67Protocol::setDateTime(Z67_date_time& r) { return run<Z67_set_date_time>(connId_, &r); }
bool Z67Protocol::setParams(Z67_params& r) { return run<Z67_set_params>(connId_, &r); }
bool Z67Protocol::setConnectCode(Z67_connect_code* r) { return run<Z67_set_connect_code>(connId_, r); }
bool Z67Protocol::setNuclideLibrary(Z67_nuclib_entry* r) { return run<Z67_set_nuclide_library>(connId_, r); }
bool Z67Protocol::setCoreInfo(Z67_core_info_entry* r) { return run<Z67_set_core_info>(connId_, r); }
bool Z67Protocol::setVirtualComponents(Z67_virtual_components* r)
{
    return run<Z67_set_virtual_components>(connId_, r);
}

// ---- One int as the request, reply into the caller's record or int ----

bool Z67Protocol::checkCalibDate(int v, Z67_check_calib* r)
{
    const int32_t request = v;
    return run<Z67_check_calib_date>(connId_, &request, r);
}
bool Z67Protocol::prepareNoteDB(int v, int& result)
{
    const int32_t request = v;
    return runIntReply<Z67_prepare_note_db>(connId_, result, &request);
}
bool Z67Protocol::getExpandedStabSpect(int v, Z67_expanded_spectrum_data* r)
{
    const int32_t request = v;
    return run<Z67_get_expanded_stab_spect>(connId_, &request, r);
}
bool Z67Protocol::getVirtualComponents(int v, Z67_virtual_components* r)
{
    const int32_t request = v;
    return run<Z67_get_virtual_components>(connId_, &request, r);
}
bool Z67Protocol::getNuclideLibrary(Z67_nuclib_entry* r, int v)
{
    const int32_t request = v;
    return run<Z67_get_nuclide_library>(connId_, &request, r);
}

// ---- With the status out ----

bool Z67Protocol::loadGammaBackupParams(int& status)
{
    return run<Z67_load_gamma_backup_params>(connId_, &status);
}
bool Z67Protocol::getCalibrationMethodNames(Z67_calibration_method_name& r, int& status)
{
    return run<Z67_get_calibration_method_names>(connId_, &r, &status);
}
bool Z67Protocol::saveCalibMethods(Z67_calibration_methods& r, int& status)
{
    return run<Z67_save_calibration_methods>(connId_, &r, &status);
}

// ---- Requests built from numbers and texts ----

bool Z67Protocol::getEventFilter(int& mask)
{
    Z67_event_mask reply{};
    const bool ok = run<Z67_get_event_filter>(connId_, &reply);
    mask = int(ctab::getU32(reply.bytes));
    return ok;
}

bool Z67Protocol::setEventFilter(int mask)
{
    Z67_event_mask request{};
    ctab::RecordWriter(request).i32(0, mask);
    return run<Z67_set_event_filter>(connId_, &request);
}

bool Z67Protocol::getInhitibion(int& first, int& second)
{
    ctab::TwoU16 reply{};
    const bool ok = run<Z67_get_inhibition>(connId_, &reply);
    first = ctab::getU16(reply.bytes);
    second = ctab::getU16(reply.bytes + 2);
    return ok;
}

bool Z67Protocol::setInhibition(int first, int second)
{
    const auto request = hh::twoU16(first, second);
    return run<Z67_set_inhibition>(connId_, &request);
}

bool Z67Protocol::assignNote(int first, int second)
{
    const auto request = hh::twoI32(first, second);
    return run<Z67_assign_note>(connId_, &request);
}

bool Z67Protocol::setAdcParameter(int first, int second)
{
    const auto request = hh::twoI32(first, second);
    return run<Z67_set_adc_param>(connId_, &request);
}

bool Z67Protocol::deleteRecord(int first, int second, int third, int fourth)
{
    const auto request = hh::recordKey(first, second, third, fourth);
    return run<Z67_delete_record_id>(connId_, &request);
}

bool Z67Protocol::setLeds(int leds)
{
    const uint32_t request = hh::ledMask(leds);
    return run<Z67_set_leds>(connId_, &request);
}

bool Z67Protocol::getLeds() { return false; }

bool Z67Protocol::setAssayCoreDepth(float depth)
{
    const auto request = hh::coreDepth(depth);
    return run<Z67_set_assay_core_depth>(connId_, &request);
}

bool Z67Protocol::updateCloudAssayId(int first, int second, int third, int* status)
{
    const auto request = hh::cloudAssay(first, second, third);
    return run<Z67_update_cloud_assay_id>(connId_, &request, status);
}

bool Z67Protocol::btConnect(int number, char* text)
{
    const auto request = hh::btConnect(number, text);
    return run<Z67_bt_connect>(connId_, &request);
}

bool Z67Protocol::connectWifi(QString name, int number)
{
    const auto request = hh::wifiConnect(utf8View(name.toUtf8()), number);
    return run<Z67_connect_wifi>(connId_, &request);
}

bool Z67Protocol::setAutoconnect(QString text, int number)
{
    const auto request = hh::autoconnect(utf8View(text.toUtf8()), number);
    return run<Z67_set_wifi_autoconnect>(connId_, &request);
}

bool Z67Protocol::removeWifi(QString name)
{
    const auto request = textField<255>(name);
    return run<Z67_remove_wifi>(connId_, &request);
}

bool Z67Protocol::writeLog(QString text)
{
    const auto request = textField<255>(text);
    return run<Z67_write_log>(connId_, &request);
}

bool Z67Protocol::setGuiSerial(QString serial)
{
    const auto request = textField<8>(serial);
    return run<Z67_set_gui_serial>(connId_, &request);
}

bool Z67Protocol::getWifiIpv4List(QString name, Z67_wifi_ipv4_list* list)
{
    const auto request = textField<255>(name);
    return run<Z67_get_wifi_ipv4_list>(connId_, &request, list);
}

bool Z67Protocol::getWifiIpv6List(QString name, Z67_wifi_ipv6_list* list)
{
    const auto request = textField<255>(name);
    return run<Z67_get_wifi_ipv6_list>(connId_, &request, list);
}

bool Z67Protocol::getCalibMethods(QString name, Z67_calibration_methods& methods, int& status)
{
    const auto request = textField<16>(name);
    return run<Z67_get_calibration_methods>(connId_, &request, &methods, &status);
}

namespace {
// Five texts as UTF-8 byte blocks and views of them.
struct FiveTexts {
    QByteArray bytes[5];
    std::string_view views[5];
    FiveTexts(const QString (&t)[5])
    {
        for (int i = 0; i < 5; ++i) {
            bytes[i] = t[i].toUtf8();
            views[i] = utf8View(bytes[i]);
        }
    }
};
} // namespace

bool Z67Protocol::setIpv4(QString t1, QString t2, QString t3, QString t4, QString t5)
{
    const FiveTexts texts({t1, t2, t3, t4, t5});
    const auto request = hh::ipv4(texts.views);
    return run<Z67_set_ipv4>(connId_, &request);
}

bool Z67Protocol::setIpv6(QString t1, QString t2, QString t3, QString t4, QString t5)
{
    const FiveTexts texts({t1, t2, t3, t4, t5});
    const auto request = hh::ipv6(texts.views);
    return run<Z67_set_ipv6>(connId_, &request);
}

bool Z67Protocol::setNameServers(QString first, QString second)
{
    const QByteArray a = first.toUtf8(), b = second.toUtf8();
    const auto request = hh::nameServers(utf8View(a), utf8View(b));
    return run<Z67_set_nameservers>(connId_, &request);
}

bool Z67Protocol::saveCalibLog(int number, QString text)
{
    const auto request = hh::calibLogEntry<Z67_calib_log_entry>(number, utf8View(text.toUtf8()), 24);
    return !run<Z67_save_calib_log>(connId_, &request);
}

bool Z67Protocol::saveCalibSpect(QString name, int first, int second, int& status)
{
    const auto request = hh::calibSpectrumKey(first, utf8View(name.toUtf8()), second, 0);
    return run<Z67_save_calibration_spect>(connId_, &request, &status);
}

bool Z67Protocol::downloadCalibSpect(int first, int second, int third, Z67_calib_spectrum& spectrum,
                                     int& status)
{
    const auto request = hh::calibSpectrumKey(second, {}, first, third);
    return run<Z67_download_calibration_spectrum>(connId_, &request, &spectrum, &status);
}

bool Z67Protocol::uploadCalibSpect(Z67_spectrum_data spectrum, QString name, int first, int second,
                                   int& status)
{
    // The record is large: keep it off the stack.
    auto request = std::make_unique<Z67_calib_spectrum>();
    if (!hh::calibSpectrumRecord(request->bytes, sizeof(Z67_calib_spectrum), first, utf8View(name.toUtf8()),
                                 second, spectrum.bytes, sizeof spectrum, kZ67CalibSpectrumData, 106,
                                 kZ67SpectrumDataCounts, kZ67SpectrumMaxChannels)) {
        qWarning("Z67 calibration spectrum upload refused: %u channels (at most %d)",
                 ctab::getU32(spectrum.bytes), kZ67SpectrumMaxChannels);
        return false;
    }
    return run<Z67_upload_calibration_spectrum>(connId_, request.get(), &status);
}

bool Z67Protocol::txBuffDownload(int n1, unsigned int n2, int n3, int n4, int n5, int n6, int* out1,
                                 int* out2, int* out3, char* destination, int* total, qsizetype capacity)
{
    ctab::TxArgs args;
    const int32_t numbers[6] = {n1, int32_t(n2), n3, n4, n5, n6};
    std::copy(std::begin(numbers), std::end(numbers), args.numbers);
    args.out[0] = out1;
    args.out[1] = out2;
    args.out[2] = out3;
    args.destination = destination;
    args.capacity = capacity > 0 ? size_t(capacity) : 0;
    args.total = total;
    return ctab::txBuffDownload<Z67TxTraits>(connId_, args);
}
