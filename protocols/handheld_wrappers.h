#pragma once
// The command wrappers the handheld family members share, written once over
// a member's command set (device/handheld_table.h). A member's protocol
// object derives from HandheldProtocol<its set>; a wrapper exists for it
// only when its set has the command the wrapper calls (a set can withhold a
// command with HH_NO_WRAPPER), and it moves that member's own records, in
// its own sizes: getParams(Z35_params&), getStatus(Z31_status&), ...
//
// The rules of every wrapper: the command function is called with the bound
// connection id and the wait flag 1; the result is true when its status is
// 0 (saveCalibLog: when it is not); requests built from numbers and texts
// start all zero, texts go out as UTF-8 cut at their field and zero-padded.
// An int request or reply travels in whatever form the member's command
// takes it: a bare i32, an i32 passed by value, or the 8-byte
// i32-with-reserve record (the int, then 4 zero bytes).

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "device/handheld_records.h"
#include "device/handheld_table.h"
#include "protocols/protocol.h"

namespace hh {

// A command function's parameters after the connection id (the wait flag
// last among them).
template <class F> struct FnSig;
template <class... A> struct FnSig<int(int, A...)> {
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A) - 1;   // without the wait flag
};
template <auto& F> using Sig = FnSig<std::remove_cvref_t<decltype(F)>>;
template <auto& F, std::size_t I> using Arg = std::tuple_element_t<I, typename Sig<F>::Args>;
// The record a pointer parameter points to (or the by-value type itself).
template <auto& F, std::size_t I> using Rec = std::remove_cvref_t<std::remove_pointer_t<Arg<F, I>>>;

// Forms an int takes on the wire.
template <class T> inline constexpr bool kIntLike = std::is_same_v<T, int32_t> || std::is_same_v<T, ctab::I32Reserve>;
template <auto& F> inline constexpr bool kIntRequest = Sig<F>::arity == 1 && kIntLike<Rec<F, 0>>;

template <class T> void putInt(T& r, int v)
{
    if constexpr (std::is_same_v<T, int32_t>)
        r = v;
    else
        ctab::RecordWriter(r).i32(0, v);
}
// The first i32 of a reply (an i32, a mask or an i32-with-reserve record).
template <class T> int firstInt(const T& r)
{
    static_assert(sizeof(T) >= 4);
    return int(ctab::getU32(reinterpret_cast<const uint8_t*>(&r)));
}

inline std::string_view utf8View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}
template <std::size_t N> ctab::Text<N> textField(const QString& text)
{
    return hh::text<N>(utf8View(text.toUtf8()));
}

// Five texts as UTF-8 byte blocks and views of them.
struct FiveTexts {
    QByteArray bytes[5];
    std::string_view views[5];
    FiveTexts(const QString& t1, const QString& t2, const QString& t3, const QString& t4, const QString& t5);
};

// Registers the shared pointer of each record under "std::shared_ptr<name>".
template <class Rec> void registerRecord(const QByteArray& name)
{
    qRegisterMetaType<std::shared_ptr<Rec>>(QByteArray("std::shared_ptr<" + name + ">"));
}

#define HH_NEEDS(cmd) template <class X = C> requires requires { X::cmd; }

template <class C> class HandheldProtocol : public Protocol {
protected:
    template <auto& F, class... A> bool run(A... a) const { return F(connId_, a..., 1) == 0; }

    // One int as the command's request, in the form the command takes it.
    template <auto& F> bool runInt(int v) const
    {
        using A = Arg<F, 0>;
        if constexpr (std::is_pointer_v<A>) {
            Rec<F, 0> request{};
            putInt(request, v);
            return run<F>(&request);
        } else {
            return run<F>(A(v));
        }
    }
    // The reply's first int into `out`; only that int is handed on (0 after
    // a failure: the command clears its reply buffer).
    template <auto& F, class... A> bool runIntReply(int& out, A... a) const
    {
        Rec<F, sizeof...(A)> reply{};
        const bool ok = run<F>(a..., &reply);
        out = firstInt(reply);
        return ok;
    }
    // A record the wrapper fills, then the command with it as the request.
    template <auto& F, class Fill> bool runBuilt(Fill fill) const
    {
        auto request = std::make_unique<Rec<F, 0>>();
        ctab::RecordWriter w(*request);
        fill(w);
        return run<F>(request.get());
    }

public:
    // ---- No data either way ----
    HH_NEEDS(restart) bool restart() { return run<X::restart>(); }
    HH_NEEDS(welcome) bool welcome() { return run<X::welcome>(); }
    HH_NEEDS(power_off) bool powerOff() { return run<X::power_off>(); }
    HH_NEEDS(reacquire_background) bool reaquireBg() { return run<X::reacquire_background>(); }
    HH_NEEDS(set_default_params) bool setDefaultParams() { return run<X::set_default_params>(); }
    HH_NEEDS(load_default_params) bool loadDefaultParams() { return run<X::load_default_params>(); }
    HH_NEEDS(start_cs_stab_acc_spectrum) bool startCsStab() { return run<X::start_cs_stab_acc_spectrum>(); }
    HH_NEEDS(stop_cs_stab_acc_spectrum) bool stopCsStab() { return run<X::stop_cs_stab_acc_spectrum>(); }
    HH_NEEDS(clear_accumulated_spectrum) bool clearAccumulatedSpectrum()
    {
        return run<X::clear_accumulated_spectrum>();
    }
    HH_NEEDS(stop_accumulated_spectrum) bool stopAccumulatedSpectrum() { return run<X::stop_accumulated_spectrum>(); }
    HH_NEEDS(stop_assay_acc_spectrum) bool stopAssay() { return run<X::stop_assay_acc_spectrum>(); }
    HH_NEEDS(stop_ident_acc_spectrum) bool stopIdent() { return run<X::stop_ident_acc_spectrum>(); }
    HH_NEEDS(store_assay) bool storeAssay() { return run<X::store_assay>(); }
    HH_NEEDS(store_ident) bool storeIdent() { return run<X::store_ident>(); }
    HH_NEEDS(stop_record_audio) bool stopRecordAudio() { return run<X::stop_record_audio>(); }
    HH_NEEDS(stop_audio) bool stopAudio() { return run<X::stop_audio>(); }
    HH_NEEDS(linearizate) bool linearizate() { return run<X::linearizate>(); }
    HH_NEEDS(send_assay_results) bool requestAssayResult() { return run<X::send_assay_results>(); }
    HH_NEEDS(assay_calculation) bool assayCalculation() { return run<X::assay_calculation>(); }
    HH_NEEDS(identify_calculation) bool identifyCalculation() { return run<X::identify_calculation>(); }
    HH_NEEDS(session_to_maintainer) bool sessionToMaintainer() { return run<X::session_to_maintainer>(); }
    HH_NEEDS(init_calib_methods) bool initCalibMethods() { return run<X::init_calib_methods>(); }
    HH_NEEDS(wifi_scan) bool wifiScan() { return run<X::wifi_scan>(); }
    HH_NEEDS(download_joblist_from_cloud) bool downloadJoblistFromCloud()
    {
        return run<X::download_joblist_from_cloud>();
    }
    HH_NEEDS(delete_cloud_records) bool deleteCloudRecords() { return run<X::delete_cloud_records>(); }
    HH_NEEDS(bt_inquiry_start) bool btInquiryStart() { return run<X::bt_inquiry_start>(); }
    HH_NEEDS(bt_inquiry_stop) bool btInquiryStop() { return run<X::bt_inquiry_stop>(); }

    // startAssay() where the command takes nothing, startAssay(int) where it takes the number.
    HH_NEEDS(start_assay_acc_spectrum) bool startAssay() requires(Sig<X::start_assay_acc_spectrum>::arity == 0)
    {
        return run<X::start_assay_acc_spectrum>();
    }
    HH_NEEDS(start_assay_acc_spectrum) bool startAssay(int v) requires(kIntRequest<X::start_assay_acc_spectrum>)
    {
        return runInt<X::start_assay_acc_spectrum>(v);
    }

    // ---- One int as the request ----
    HH_NEEDS(emulate_key) bool emulateKey(int key) { return runInt<X::emulate_key>(key); }
    HH_NEEDS(setup_display) bool setupDisplay(int v) { return runInt<X::setup_display>(v); }
    HH_NEEDS(set_gps_power) bool setGpsPower(int v) { return runInt<X::set_gps_power>(v); }
    HH_NEEDS(set_bg_stab) bool setBgStab(int v) { return runInt<X::set_bg_stab>(v); }
    HH_NEEDS(confirm_alarms) bool confirmAlarms(int v) { return runInt<X::confirm_alarms>(v); }
    HH_NEEDS(start_accumulated_spectrum) bool startAccumulatedSpectrum(int v)
        requires(kIntRequest<X::start_accumulated_spectrum>)
    {
        return runInt<X::start_accumulated_spectrum>(v);
    }
    HH_NEEDS(record_survey) bool recordSurvey(int v) { return runInt<X::record_survey>(v); }
    HH_NEEDS(start_ident_acc_spectrum) bool startIdent(int v) { return runInt<X::start_ident_acc_spectrum>(v); }
    HH_NEEDS(play_audio) bool playAudio(int v) { return runInt<X::play_audio>(v); }
    HH_NEEDS(set_linearization_spect) bool setLinearizationSpect(int v) { return runInt<X::set_linearization_spect>(v); }
    HH_NEEDS(set_hv) bool setHv(int v) { return runInt<X::set_hv>(v); }
    HH_NEEDS(set_wifi) bool setWifi(int v) { return runInt<X::set_wifi>(v); }
    HH_NEEDS(set_lookup_table) bool setLookupTable(int v) { return runInt<X::set_lookup_table>(v); }
    HH_NEEDS(set_remote_control) bool setRemoteControl(int v) { return runInt<X::set_remote_control>(v); }

    // ---- Reply into the caller's record or int ----
    HH_NEEDS(get_versions) bool getVersions(Rec<X::get_versions, 0>& r) { return run<X::get_versions>(&r); }
    HH_NEEDS(get_date_time) bool getDateTime(Rec<X::get_date_time, 0>& r) { return run<X::get_date_time>(&r); }
    HH_NEEDS(get_params) bool getParams(Rec<X::get_params, 0>& r) { return run<X::get_params>(&r); }
    HH_NEEDS(get_status) bool getStatus(Rec<X::get_status, 0>& r) { return run<X::get_status>(&r); }
    HH_NEEDS(get_gps_power) bool getGpsPower(int& v) { return runIntReply<X::get_gps_power>(v); }
    HH_NEEDS(get_memory_usage) bool getMemoryUsage(Rec<X::get_memory_usage, 0>& r)
    {
        return run<X::get_memory_usage>(&r);
    }
    HH_NEEDS(start_record_audio) bool startRecordAudio(int& v) { return runIntReply<X::start_record_audio>(v); }
    HH_NEEDS(get_motion_sensor_data) bool getMotionSensorData(Rec<X::get_motion_sensor_data, 0>& r)
    {
        return run<X::get_motion_sensor_data>(&r);
    }
    HH_NEEDS(get_ethernet_list) bool getEthernetList(Rec<X::get_ethernet_list, 0>* r) { return run<X::get_ethernet_list>(r); }
    HH_NEEDS(get_usb_gadget_list) bool getUsbGadgetList(Rec<X::get_usb_gadget_list, 0>* r)
    {
        return run<X::get_usb_gadget_list>(r);
    }
    HH_NEEDS(bt_inquiry_get_results) bool btInquiryResults(Rec<X::bt_inquiry_get_results, 0>* r)
    {
        return run<X::bt_inquiry_get_results>(r);
    }

    // ---- The caller's record as the request ----
    HH_NEEDS(set_date_time) bool setDateTime(Rec<X::set_date_time, 0>& r) { return run<X::set_date_time>(&r); }
    HH_NEEDS(set_params) bool setParams(Rec<X::set_params, 0>& r) { return run<X::set_params>(&r); }
    HH_NEEDS(set_connect_code) bool setConnectCode(Rec<X::set_connect_code, 0>* r) { return run<X::set_connect_code>(r); }
    HH_NEEDS(set_nuclide_library) bool setNuclideLibrary(Rec<X::set_nuclide_library, 0>* r)
    {
        return run<X::set_nuclide_library>(r);
    }
    HH_NEEDS(set_core_info) bool setCoreInfo(Rec<X::set_core_info, 0>* r) { return run<X::set_core_info>(r); }
    HH_NEEDS(set_virtual_components) bool setVirtualComponents(Rec<X::set_virtual_components, 0>* r)
    {
        return run<X::set_virtual_components>(r);
    }

    // ---- One int as the request, reply into the caller's record or int ----
    HH_NEEDS(check_calib_date) bool checkCalibDate(int v, Rec<X::check_calib_date, 1>* r)
    {
        const int32_t request = v;
        return run<X::check_calib_date>(&request, r);
    }
    HH_NEEDS(prepare_note_db) bool prepareNoteDB(int v, int& result)
    {
        const int32_t request = v;
        return runIntReply<X::prepare_note_db>(result, &request);
    }
    HH_NEEDS(get_expanded_stab_spect) bool getExpandedStabSpect(int v, Rec<X::get_expanded_stab_spect, 1>* r)
    {
        const int32_t request = v;
        return run<X::get_expanded_stab_spect>(&request, r);
    }
    HH_NEEDS(get_virtual_components) bool getVirtualComponents(int v, Rec<X::get_virtual_components, 1>* r)
    {
        const int32_t request = v;
        return run<X::get_virtual_components>(&request, r);
    }
    HH_NEEDS(get_nuclide_library) bool getNuclideLibrary(Rec<X::get_nuclide_library, 1>* r, int v)
    {
        const int32_t request = v;
        return run<X::get_nuclide_library>(&request, r);
    }

    // ---- The last int receives the reply's status byte ----
    HH_NEEDS(load_gamma_backup_params) bool loadGammaBackupParams(int& status)
    {
        return run<X::load_gamma_backup_params>(&status);
    }
    HH_NEEDS(get_calibration_method_names) bool getCalibrationMethodNames(Rec<X::get_calibration_method_names, 0>& r,
                                                                          int& status)
    {
        return run<X::get_calibration_method_names>(&r, &status);
    }
    HH_NEEDS(save_calibration_methods) bool saveCalibMethods(Rec<X::save_calibration_methods, 0>& r, int& status)
    {
        return run<X::save_calibration_methods>(&r, &status);
    }

    // ---- Requests built from numbers and texts ----
    // The event mask is 8 bytes on some members, a single i32 on others: the
    // int is its first 4 bytes either way.
    HH_NEEDS(get_event_filter) bool getEventFilter(int& mask) { return runIntReply<X::get_event_filter>(mask); }
    HH_NEEDS(set_event_filter) bool setEventFilter(int mask) { return runInt<X::set_event_filter>(mask); }
    HH_NEEDS(get_inhibition) bool getInhitibion(int& first, int& second)
    {
        ctab::TwoU16 reply{};
        const bool ok = run<X::get_inhibition>(&reply);
        first = ctab::getU16(reply.bytes);
        second = ctab::getU16(reply.bytes + 2);
        return ok;
    }
    HH_NEEDS(set_inhibition) bool setInhibition(int first, int second)
    {
        const auto request = twoU16(first, second);
        return run<X::set_inhibition>(&request);
    }
    HH_NEEDS(assign_note) bool assignNote(int first, int second)
    {
        const auto request = twoI32(first, second);
        return run<X::assign_note>(&request);
    }
    HH_NEEDS(set_adc_param) bool setAdcParameter(int first, int second)
    {
        const auto request = twoI32(first, second);
        return run<X::set_adc_param>(&request);
    }
    HH_NEEDS(delete_record_id) bool deleteRecord(int first, int second, int third, int fourth)
    {
        const auto request = recordKey(first, second, third, fourth);
        return run<X::delete_record_id>(&request);
    }
    HH_NEEDS(set_leds) bool setLeds(int leds)
    {
        const uint32_t request = ledMask(leds);
        return run<X::set_leds>(&request);
    }
    // Sends nothing: false.
    HH_NEEDS(set_leds) bool getLeds() { return false; }
    HH_NEEDS(set_assay_core_depth) bool setAssayCoreDepth(float depth)
    {
        const auto request = coreDepth(depth);
        return run<X::set_assay_core_depth>(&request);
    }
    HH_NEEDS(update_cloud_assay_id) bool updateCloudAssayId(int first, int second, int third, int* status)
    {
        const auto request = cloudAssay(first, second, third);
        return run<X::update_cloud_assay_id>(&request, status);
    }
    HH_NEEDS(bt_connect) bool btConnect(int number, char* text)
    {
        const auto request = hh::btConnect(number, text);
        return run<X::bt_connect>(&request);
    }
    HH_NEEDS(connect_wifi) bool connectWifi(QString name, int number)
    {
        const auto request = wifiConnect(utf8View(name.toUtf8()), number);
        return run<X::connect_wifi>(&request);
    }
    HH_NEEDS(set_wifi_autoconnect) bool setAutoconnect(QString text, int number)
    {
        const auto request = autoconnect(utf8View(text.toUtf8()), number);
        return run<X::set_wifi_autoconnect>(&request);
    }
    HH_NEEDS(remove_wifi) bool removeWifi(QString name)
    {
        const auto request = textField<255>(name);
        return run<X::remove_wifi>(&request);
    }
    HH_NEEDS(write_log) bool writeLog(QString text)
    {
        const auto request = textField<255>(text);
        return run<X::write_log>(&request);
    }
    HH_NEEDS(set_gui_serial) bool setGuiSerial(QString serial)
    {
        const auto request = textField<8>(serial);
        return run<X::set_gui_serial>(&request);
    }
    HH_NEEDS(set_passphrase) bool setPassphrase(QString text)
    {
        const auto request = textField<255>(text);
        return run<X::set_passphrase>(&request);
    }
    HH_NEEDS(get_wifi_ipv4_list) bool getWifiIpv4List(QString name, Rec<X::get_wifi_ipv4_list, 1>* list)
    {
        const auto request = textField<255>(name);
        return run<X::get_wifi_ipv4_list>(&request, list);
    }
    HH_NEEDS(get_wifi_ipv6_list) bool getWifiIpv6List(QString name, Rec<X::get_wifi_ipv6_list, 1>* list)
    {
        const auto request = textField<255>(name);
        return run<X::get_wifi_ipv6_list>(&request, list);
    }
    HH_NEEDS(get_calibration_methods) bool getCalibMethods(QString name, Rec<X::get_calibration_methods, 1>& methods,
                                                           int& status)
    {
        const auto request = textField<16>(name);
        return run<X::get_calibration_methods>(&request, &methods, &status);
    }
    HH_NEEDS(set_ipv4) bool setIpv4(QString t1, QString t2, QString t3, QString t4, QString t5)
    {
        const FiveTexts texts(t1, t2, t3, t4, t5);
        const auto request = ipv4(texts.views);
        return run<X::set_ipv4>(&request);
    }
    HH_NEEDS(set_ipv6) bool setIpv6(QString t1, QString t2, QString t3, QString t4, QString t5)
    {
        const FiveTexts texts(t1, t2, t3, t4, t5);
        const auto request = ipv6(texts.views);
        return run<X::set_ipv6>(&request);
    }
    HH_NEEDS(set_nameservers) bool setNameServers(QString first, QString second)
    {
        const QByteArray a = first.toUtf8(), b = second.toUtf8();
        const auto request = nameServers(utf8View(a), utf8View(b));
        return run<X::set_nameservers>(&request);
    }
    // Inverted: true when the device did not accept the entry. The 256-byte
    // text closes the member's entry (at 24 in 280 bytes, at 28 in 284).
    HH_NEEDS(save_calib_log) bool saveCalibLog(int number, QString text)
    {
        using Entry = Rec<X::save_calib_log, 0>;
        const auto request = calibLogEntry<Entry>(number, utf8View(text.toUtf8()), sizeof(Entry) - 256);
        return !run<X::save_calib_log>(&request);
    }
    HH_NEEDS(save_calibration_spect) bool saveCalibSpect(QString name, int first, int second, int& status)
    {
        const auto request = calibSpectrumKey(first, utf8View(name.toUtf8()), second, 0);
        return run<X::save_calibration_spect>(&request, &status);
    }
    HH_NEEDS(download_calibration_spectrum) bool downloadCalibSpect(int first, int second, int third,
                                                                    Rec<X::download_calibration_spectrum, 1>& spectrum,
                                                                    int& status)
    {
        const auto request = calibSpectrumKey(second, {}, first, third);
        return run<X::download_calibration_spectrum>(&request, &spectrum, &status);
    }
    // Only the channel count, the two times and the first n counts of the
    // spectrum are sent; false, nothing sent, above 1024 channels.
    template <class X = C, class SpectrumData>
        requires requires { X::upload_calibration_spectrum; } && (SpectrumData::kSize == 4220)
    bool uploadCalibSpect(SpectrumData spectrum, QString name, int first, int second, int& status)
    {
        constexpr uint32_t kMaxChannels = 1024;
        auto request = std::make_unique<Rec<X::upload_calibration_spectrum, 0>>();
        if (!calibSpectrumRecord(request->bytes, sizeof(*request), first, utf8View(name.toUtf8()), second,
                                 spectrum.bytes, sizeof spectrum, 50, 106, 124, kMaxChannels)) {
            qWarning("calibration spectrum upload refused: %u channels (at most %u)",
                     ctab::getU32(spectrum.bytes), kMaxChannels);
            return false;
        }
        return run<X::upload_calibration_spectrum>(request.get(), &status);
    }

    // Transfer-buffer download: info, prepare with the six numbers (the
    // three outs receive the answer's u32 at 4, 8, 12), then chunks into
    // `destination` (room for `capacity` bytes) until an empty chunk; the
    // total receives the bytes received. A chunk that does not fit fails it.
    // Members whose set says so set the total to 0 only once the prepare
    // step has succeeded.
    HH_NEEDS(tx_buff_get) bool txBuffDownload(int n1, unsigned int n2, int n3, int n4, int n5, int n6, int* out1,
                                              int* out2, int* out3, char* destination, int* total,
                                              qsizetype capacity)
    {
        ctab::TxArgs args;
        const int32_t numbers[6] = {n1, int32_t(n2), n3, n4, n5, n6};
        std::copy(std::begin(numbers), std::end(numbers), args.numbers);
        args.out[0] = out1;
        args.out[1] = out2;
        args.out[2] = out3;
        args.destination = destination;
        args.capacity = capacity > 0 ? std::size_t(capacity) : 0;
        args.total = total;
        if constexpr (requires { X::kTotalAfterPrepare; })
            args.totalAfterPrepare = X::kTotalAfterPrepare;
        return ctab::txBuffDownload<TxTraits<X>>(connId_, args);
    }
};

} // namespace hh
