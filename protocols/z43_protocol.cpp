/*
 * Turns Z43 device events into Qt signals and caller requests into device commands. bind hooks the
 * decoders, which post each event's payload as a QVariant; receiveData then finds out which
 * payload it holds and emits the matching signal. Requests go the other way, through the run
 * wrappers on the bound connection, and report success as a bool.
 */
#include "protocols/z43_protocol.h"

// Expands the Z43_EVENTS list into the decoders and kZ43Hooks. The header declares that array with
// 13 elements, so a new event needs that size raised too.
HH_DEFINE_EVENTS(Z43);

Z43Protocol::Z43Protocol()
{
    registerSpectrumMetaTypes();
    hh::registerRecord<Z43_spectrum_data>("Z43_spectrum_data");
    hh::registerRecord<Z43_keyboard_data>("Z43_keyboard_data");
    hh::registerRecord<Z43_pulse_data>("Z43_pulse_data");
    hh::registerRecord<Z43_status>("Z43_status");
    hh::registerRecord<Z43_progress_indication>("Z43_progress_indication");
    hh::registerRecord<Z43_connman_data>("Z43_connman_data");
    hh::registerRecord<Z43_cs_calib_data>("Z43_cs_calib_data");
}

void Z43Protocol::bind(int connId, QThread*)
{
    // The worker thread argument is ignored; the base gets nullptr whatever the caller passes.
    Protocol::bind(connId, nullptr);
    evt::hookAll(connId, kZ43Hooks);
}

bool Z43Protocol::receiveData(QVariant& data)
{
    using P = Z43Protocol;
    // These four payloads all end in signals that carry a plain int, so the key, not the C++ type,
    // tells them apart.
    if (evt::emitKeyed<P>(this, data,
                          {{hh::kKeyAlarms, &P::alarmData},
                           {hh::kKeyGamma20Hz, &P::total20HzData},
                           {hh::kKeyLightSensor, &P::lightSensorMonoData},
                           {hh::kKeyMessage, &P::messageData}}))
        return true;
    if (evt::emitRecord(this, data, &P::totalData))
        return true;
    if (auto spectrum = evt::record<Spectrum>(data)) {
        // The type was fixed by the decoder's kind map: event 10002 gives 1 and goes to
        // spectrumData, 10008 gives 2 and goes to accSpectrumData. A spectrum counts as handled
        // here, whatever its type.
        evt::emitSpectrum<P>(this, spectrum, {{1, &P::spectrumData}, {2, &P::accSpectrumData}});
        return true;
    }
    // The || chain stops at the first record type that matches, so one payload emits at most one
    // signal. False tells the caller that the payload is none of the Z43's types.
    return evt::emitRecord(this, data, &P::keyboardData) || evt::emitRecord(this, data, &P::pulseData)
           || evt::emitRecord(this, data, &P::statusData) || evt::emitRecord(this, data, &P::progressData)
           || evt::emitRecord(this, data, &P::identResultsData) || evt::emitRecord(this, data, &P::connmanData)
           || evt::emitRecord(this, data, &P::csCalibData);
}

bool Z43Protocol::startAccumulatedSpectrum(int first, int second)
{
    int32_t count = second;
    // Only -1 triggers the extra read; any other value, 0 and other negatives included, is sent as
    // it stands.
    if (second == -1) {
        auto params = std::make_unique<Z43_params>();
        if (!run<Z43_get_params>(params.get()))
            return false;
        // The field is unsigned 16-bit, so a count taken from the parameters lies between 0 and
        // 65535.
        count = ctab::getU16(params->bytes);
    }
    // The count fills bytes 0 to 3 and `first` bytes 4 to 5. With first = 3, second = -1 and a
    // parameter block starting with the value 600, the record holds 600 and then 3. The cast keeps
    // only the low 16 bits of `first`: 65537 would go out as 1.
    return runBuilt<Z43_start_accumulated_spectrum>(
        [&](ctab::RecordWriter& w) { w.i32(0, count).u16(4, uint16_t(first)); });
}

// Time and date share one record type but are separate commands, so setting both takes two calls.
bool Z43Protocol::getTime(Z43_date_time& r) { return run<Z43_get_time>(&r); }
bool Z43Protocol::setTime(Z43_date_time& r) { return run<Z43_set_time>(&r); }
bool Z43Protocol::getDate(Z43_date_time& r) { return run<Z43_get_date>(&r); }
bool Z43Protocol::setDate(Z43_date_time& r) { return run<Z43_set_date>(&r); }
bool Z43Protocol::storeMetadata(Z43_ident_metadata_entry* r) { return run<Z43_store_metadata>(r); }
bool Z43Protocol::storeMeasurement(int v) { return runInt<Z43_store_measurement>(v); }
bool Z43Protocol::identifyResults() { return run<Z43_get_identify_results>(); }
bool Z43Protocol::startCsCalibration() { return run<Z43_start_cs_calibration>(); }
bool Z43Protocol::stopCsCalibration() { return run<Z43_stop_cs_calibration>(); }
bool Z43Protocol::setStabilization(int v) { return runInt<Z43_set_stabilization>(v); }
bool Z43Protocol::exportData(int v) { return runInt<Z43_export_data>(v); }
bool Z43Protocol::modifyUser(Z43_users_entry* r) { return run<Z43_modify_user>(r); }
bool Z43Protocol::setLoggedUser(int v) { return runInt<Z43_set_logged_user>(v); }
bool Z43Protocol::getLoggedUser(int* user)
{
    int value = 0;
    const bool ok = runIntReply<Z43_get_logged_user>(value);
    // `user` may be null. It is written on failure too, so check the return value before using the
    // number.
    if (user)
        *user = value;
    return ok;
}
bool Z43Protocol::checkMassStorage() { return run<Z43_check_mass_storage>(); }
bool Z43Protocol::formatMassStorage() { return run<Z43_format_mass_storage>(); }
// The three list calls send the same command; only the leading integer selects which kind of file
// is listed.
bool Z43Protocol::fwListFiles(Z43_list_files* r) { return run<Z43_list_file>(int32_t(kZ43ListFirmware), r); }
bool Z43Protocol::paramsListFiles(Z43_list_files* r) { return run<Z43_list_file>(int32_t(kZ43ListParams), r); }
bool Z43Protocol::nuclibListFiles(Z43_list_files* r) { return run<Z43_list_file>(int32_t(kZ43ListNuclib), r); }

namespace {
// A file name in a 64-byte field, the i32 reply into `result` when given.
template <auto& Command> bool uploadFromFile(int conn, const QString& file, int* result)
{
    const auto request = hh::textField<64>(file);
    int32_t reply = 0;
    // The command is a template argument, so both uploads share this body. True means the call
    // returned 0; the reply value has no influence on it.
    const bool ok = Command(conn, &request, &reply, 1) == 0;
    // Written after a failed call as well: a 0 here together with a false return may be just the
    // initial value, not an answer from the device.
    if (result)
        *result = reply;
    return ok;
}
} // namespace

bool Z43Protocol::uploadParamsFromFile(QString file, int* result)
{
    return uploadFromFile<Z43_upload_params_from_file>(connId_, file, result);
}
bool Z43Protocol::uploadNuclibFromFile(QString file, int* result)
{
    return uploadFromFile<Z43_upload_nuclib_from_file>(connId_, file, result);
}
bool Z43Protocol::removeDb() { return run<Z43_remove_db>(); }
