/*
 * Links the Z31's commands and events to the shared handheld base. The constructor registers
 * payload types, bind installs the hook table, and receiveData sorts arriving payloads into
 * signals by key or record type. Pallet and hole commands use the base's run helpers, some with a
 * request record built on the spot.
 */
#include "protocols/z31_protocol.h"

namespace {
// An optional int out: the caller's, else a local one.
struct OptionalOut {
    // Lets a caller pass null for a reply it does not want. As p may point into the object itself,
    // a copy would still point at the first object's local.
    explicit OptionalOut(int* out) : p(out ? out : &local) {}
    int local = 0;
    int* p;
};
} // namespace

// An event added to Z31_EVENTS also changes the size of kZ31Hooks, which the header declares as
// 14.
HH_DEFINE_EVENTS(Z31);

Z31Protocol::Z31Protocol()
{
    registerSpectrumMetaTypes();
    hh::registerRecord<Z31_spectrum_data>("Z31_spectrum_data");
    hh::registerRecord<Z31_keyboard_data>("Z31_keyboard_data");
    hh::registerRecord<Z31_pulse_data>("Z31_pulse_data");
    hh::registerRecord<Z31_status>("Z31_status");
    hh::registerRecord<Z31_progress_indication>("Z31_progress_indication");
    hh::registerRecord<Z31_connman_data>("Z31_connman_data");
    hh::registerRecord<Z31_assay_results>("Z31_assay_results");
    hh::registerRecord<Z31_identify_results>("Z31_identify_results");
    hh::registerRecord<Z31_message_event>("Z31_message_event");
}

void Z31Protocol::bind(int connId, QThread*)
{
    // The worker thread given by the caller is not used; the base receives null in its place.
    Protocol::bind(connId, nullptr);
    evt::hookAll(connId, kZ31Hooks);
}

bool Z31Protocol::receiveData(QVariant& data)
{
    using P = Z31Protocol;
    // These four signals all carry a plain int, so the payload's key, and not its type, tells them
    // apart.
    if (evt::emitKeyed<P>(this, data,
                          {{hh::kKeyAlarms, &P::alarmData},
                           {hh::kKeyGamma20Hz, &P::total20HzData},
                           {hh::kKeyLightSensor, &P::lightSensorMonoData},
                           {hh::kKeyCsStabResults, &P::csStabResultsData}}))
        return true;
    if (evt::emitRecord(this, data, &P::totalData))
        return true;
    // One record type serves six spectrum signals, so the choice depends on the spectrum's own
    // type. The payload counts as handled whatever that choice was.
    if (auto spectrum = evt::record<Spectrum>(data)) {
        hh::emitSpectrumByType<P>(this, spectrum);
        return true;
    }
    return evt::emitRecord(this, data, &P::keyboardData) || evt::emitRecord(this, data, &P::pulseData)
           || evt::emitRecord(this, data, &P::statusData) || evt::emitRecord(this, data, &P::progressData)
           || evt::emitRecord(this, data, &P::messageData) || evt::emitRecord(this, data, &P::assayResultsData)
           || evt::emitRecord(this, data, &P::identifyResultsData)
           || evt::emitRecord(this, data, &P::connmanData);
}

bool Z31Protocol::savePallet(Z31_pallet_entry* pallet, int* id)
{
    // The temporary OptionalOut lives until the end of this statement, so its local int is still
    // there when the reply is stored.
    return runIntReply<Z31_save_pallet>(*OptionalOut(id).p, pallet);
}

bool Z31Protocol::currentPalletId(int* id) { return runIntReply<Z31_current_pallet_id>(*OptionalOut(id).p); }

bool Z31Protocol::setCurrentHole(int first, int second, float third)
{
    // Places the values at byte offsets 0, 4 and 8: for (2, 5, 1.5) that is 2, then 5, then the
    // float 1.5.
    return runBuilt<Z31_set_current_hole>([&](ctab::RecordWriter& w) { w.i32(0, first).i32(4, second).f32(8, third); });
}

bool Z31Protocol::setAssayDepth(float depth) { return run<Z31_set_assay_depth>(&depth); }
bool Z31Protocol::getHoleState(Z31_hole_state* state) { return run<Z31_get_hole_state>(state); }
bool Z31Protocol::getLastUnfinishedPallet(Z31_pallet_entry* pallet)
{
    return run<Z31_get_last_unfinished_pallet>(pallet);
}
bool Z31Protocol::getCurrentPalettlDepth(float* depth) { return run<Z31_get_current_pallet_depth>(depth); }

bool Z31Protocol::getCurrentPalletHoleStatus(int first, int second, int* status)
{
    // One record serves as request and reply. The request fills bytes 0 to 7, so the status field
    // at 12 stays 0 unless the command writes it.
    Z31_pallet_hole_query query{};
    ctab::RecordWriter(query).i32(0, first).i32(4, second);
    const bool ok = run<Z31_get_current_pallet_hole>(&query);
    if (status)
        *status = int(ctab::getU32(query.bytes + kZ31HoleStatusOffset));
    return ok;
}

bool Z31Protocol::recreateDatabase() { return run<Z31_recreate_database>(); }

bool Z31Protocol::saveCalibSpect(QString name, int number, int& status)
{
    // The UTF-8 temporary ends with this statement, so the view of it must not be kept. The number
    // is cut to 16 bits: 70000 would be sent as 4464.
    const auto request = hh::calibSpectrumKey(number, hh::utf8View(name.toUtf8()), 0, 0);
    return run<Z31_save_calibration_spect>(&request, &status);
}
