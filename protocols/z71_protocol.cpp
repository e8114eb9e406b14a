/*
 * Sends commands to the logger and turns its asynchronous events into Qt signals. A command method
 * makes a library call on connId_ and treats a return code of 0 as success. Events take a longer
 * path: a hook installed by bind copies the frame into a shared record and posts it to the device
 * object, and receiveData, given that payload, emits the signal for the record's type. The
 * accepted event mask is the only state this class adds. After openFile, the read, write, seek and
 * close commands name just a node, so their order matters.
 */
#include "protocols/z71_protocol.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

#include "device/z71_comm.h"
#include "protocols/field_text.h"
#include "protocols/zxx_device.h"

namespace {

// Last argument of the command calls below; Z71_restart is the one command that takes none.
constexpr int kWait = 1;

// Queued signal connections copy their arguments through the meta-type system, so the record
// pointers are registered under the spelling the signal declarations use. Registering again for a
// second protocol object is harmless.
void registerPayloadTypes()
{
    qRegisterMetaType<std::shared_ptr<Z71_status_dsp>>("std::shared_ptr<Z71_status_dsp>");
    qRegisterMetaType<std::shared_ptr<Z71_status_mb>>("std::shared_ptr<Z71_status_mb>");
    qRegisterMetaType<std::shared_ptr<Z71_spect_event>>("std::shared_ptr<Z71_spect_event>");
    qRegisterMetaType<std::shared_ptr<Z71_status_steppers>>(
        "std::shared_ptr<Z71_status_steppers>");
}

// Zero-terminated UTF-8 form of a path.
QByteArray pathBytes(const QString& path)
{
    return path.toUtf8();
}

// Decodes before posting, so nothing refers to the frame once the hook has returned. The payload
// holds a shared pointer, so copying the QVariant shares the record instead of duplicating it.
template <class Record>
void postRecord(const ZXX_frame* frame, void* context)
{
    if (!context || !frame)
        return;
    QVariant payload = QVariant::fromValue(detail::z71DecodeRecord<Record>(frame));
    // The void pointer must go back to ZXXDevice before it becomes a QObject, as a direct cast
    // would skip any base-class offset. postEvent returns at once and takes ownership of the
    // event, which therefore has to come from new.
    QCoreApplication::postEvent(static_cast<QObject*>(static_cast<ZXXDevice*>(context)),
                                new ZXXDeviceEvent(kZ71ModelId, payload));
}

template <class Record, class Signal>
void emitIf(Z71Protocol* self, const QVariant& data, Signal signal)
{
    // value() on a variant of another type would give a null pointer; the test keeps that from
    // reaching the slots.
    if (data.canConvert<std::shared_ptr<Record>>())
        emit(self->*signal)(data.value<std::shared_ptr<Record>>());
}

} // namespace

namespace detail {

// Copies the bytes as they lie, with no byte-order conversion, so Record must be a plain struct
// laid out like the frame data. For a 40-byte record, a 24-byte frame fills the first 24 bytes and
// leaves 16 zero, while a 60-byte frame loses its last 20.
template <class Record>
std::shared_ptr<Record> z71DecodeRecord(const ZXX_frame* frame)
{
    auto record = std::make_shared<Record>();
    std::memset(record.get(), 0, sizeof(Record));
    // The sizes are compared as int, so an empty or negative length fails the test below and
    // cannot turn into a huge size_t.
    int n = std::min<int>(ZXX_frame_data_length(frame), static_cast<int>(sizeof(Record)));
    if (n > 0)
        std::memcpy(record.get(), frame->data, static_cast<size_t>(n));
    return record;
}

// The header only declares the template, so other source files can link against just these
// instantiations. A new record type needs its own line here.
template std::shared_ptr<Z71_spect_event> z71DecodeRecord(const ZXX_frame*);
template std::shared_ptr<Z71_status_dsp> z71DecodeRecord(const ZXX_frame*);
template std::shared_ptr<Z71_status_mb> z71DecodeRecord(const ZXX_frame*);
template std::shared_ptr<Z71_status_steppers> z71DecodeRecord(const ZXX_frame*);

// The hook alone decides which record type the bytes are read as; nothing in the frame is checked
// against it. An event number paired with the wrong hook in bind would give a record full of
// misplaced values.
void Z71SpectrumEvent(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    postRecord<Z71_spect_event>(frame, context);
}

void Z71StatusDspEvent(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    postRecord<Z71_status_dsp>(frame, context);
}

void Z71StatusMbEvent(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    postRecord<Z71_status_mb>(frame, context);
}

void Z71StatusSteppersEvent(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    postRecord<Z71_status_steppers>(frame, context);
}

} // namespace detail

Z71Protocol::Z71Protocol()
{
    registerPayloadTypes();
}

// Hooks belong to a connection id, so a new connection needs its own bind. No event mask is sent
// here; that is left to setEvents.
void Z71Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    ZXX_hook_async_event(connId, kZ71EvSpectrum, detail::Z71SpectrumEvent);
    ZXX_hook_async_event(connId, kZ71EvStatusDsp, detail::Z71StatusDspEvent);
    ZXX_hook_async_event(connId, kZ71EvStatusMb, detail::Z71StatusMbEvent);
    ZXX_hook_async_event(connId, kZ71EvStatusSteppers, detail::Z71StatusSteppersEvent);
}

// A payload holds one record type, so at most one of these lines emits. The result is false even
// then, so it does not tell the caller whether a signal went out.
bool Z71Protocol::receiveData(QVariant& data)
{
    emitIf<Z71_status_dsp>(this, data, &Z71Protocol::statusDspData);
    emitIf<Z71_status_mb>(this, data, &Z71Protocol::statusMbData);
    emitIf<Z71_spect_event>(this, data, &Z71Protocol::spectraData);
    emitIf<Z71_status_steppers>(this, data, &Z71Protocol::statusSteppersData);
    return false;
}

// ---- Main board ----

bool Z71Protocol::getStatusMB(Z71_status_mb& status)
{
    return Z71_get_status_mb(connId_, &status, kWait) == 0;
}

bool Z71Protocol::getParamsMb(Z71_params_mb& params)
{
    return Z71_get_params_mb(connId_, &params, kWait) == 0;
}

bool Z71Protocol::setParamsMb(Z71_params_mb& params)
{
    return Z71_set_params_mb(connId_, &params, kWait) == 0;
}

bool Z71Protocol::getStatusSteppers(Z71_status_steppers& status)
{
    return Z71_get_status_steppers(connId_, &status, kWait) == 0;
}

bool Z71Protocol::stepperMoveTo(int node, float distance, float feedRate, int mode, uint64_t* moveId,
                                int* result)
{
    // Stands in when the caller passes no moveId: the previous move is then given as 0 and the new
    // id is dropped.
    uint64_t scratch = 0;
    const int rc = Z71_move_to(connId_, node, distance, feedRate, static_cast<uint32_t>(mode),
                               moveId ? moveId : &scratch, kWait);
    if (result)
        *result = rc;
    return rc == 0;
}

// The mask is remembered only after the logger accepts it: if 5 is accepted and a later 7 fails,
// eventMask() still returns 5.
bool Z71Protocol::setEvents(int mask)
{
    const bool ok = Z71_set_events(connId_, kZ71NodeMain, static_cast<uint32_t>(mask), kWait) == 0;
    if (ok)
        eventMask_ = mask;
    return ok;
}

// ---- Segments ----

bool Z71Protocol::getStatusDSP(int node, Z71_status_dsp& status)
{
    return Z71_get_status_dsp(connId_, node, &status, kWait) == 0;
}

bool Z71Protocol::getParamsDsp(int node, Z71_params_dsp& params)
{
    return Z71_get_params_dsp(connId_, node, &params, kWait) == 0;
}

bool Z71Protocol::setParamsDsp(int node, Z71_params_dsp& params)
{
    return Z71_set_params_dsp(connId_, node, &params, kWait) == 0;
}

namespace {
// Three detector values in, or zeros when the call failed.
bool readTriple(int rc, float* out)
{
    // The device call is an argument of this function, so it has finished by now and the zeros
    // overwrite anything it left in the array.
    if (rc != 0 && out)
        std::fill(out, out + 3, 0.0f);
    return rc == 0;
}
} // namespace

// The array must hold three floats even if the call fails, because a failure writes all three.
bool Z71Protocol::getHvDsp(int node, float* hv)
{
    return readTriple(Z71_get_hv_dsp(connId_, node, hv, kWait), hv);
}

bool Z71Protocol::setHvDsp(int node, float* hv)
{
    return Z71_set_hv_dsp(connId_, node, hv, kWait) == 0;
}

bool Z71Protocol::getGainDsp(int node, float* gain)
{
    return readTriple(Z71_get_gain_dsp(connId_, node, gain, kWait), gain);
}

bool Z71Protocol::setGainDsp(int node, float* gain)
{
    return Z71_set_gain_dsp(connId_, node, gain, kWait) == 0;
}

bool Z71Protocol::setCorrZeroTemp(int node, float* corr)
{
    return Z71_set_corr_zero_temp(connId_, node, corr, kWait) == 0;
}

// A counter of 15 is sent as 300. The cast comes before the multiplication, so the product is
// unsigned; it fits 32 bits for counters from 0 to 214748364.
bool Z71Protocol::setStabCounter(int node, int detector, int counter)
{
    return Z71_set_stab_cntr(connId_, node, static_cast<uint32_t>(detector),
                             static_cast<uint32_t>(counter) * 20u, kWait) == 0;
}

// ---- Stepper drivers ----

bool Z71Protocol::getStatusStepper(int node, Z71_status_stepper& status)
{
    return Z71_get_status_stepper(connId_, node, &status, kWait) == 0;
}

bool Z71Protocol::getParamsStepper(int node, Z71_params_stepper* params)
{
    return Z71_get_params_stepper(connId_, node, params, kWait) == 0;
}

bool Z71Protocol::setParamsStepper(int node, Z71_params_stepper* params)
{
    return Z71_set_params_stepper(connId_, node, params, kWait) == 0;
}

// ---- Any unit ----

QString Z71Protocol::getFWVersion(int node)
{
    char version[8] = {};
    // The return code is dropped. If the call writes nothing, the text is made from the zeroed
    // buffer.
    Z71_get_fw_version(connId_, node, version, kWait);
    return fieldText(version, sizeof version);
}

QString Z71Protocol::getSerial(int node)
{
    char serial[16] = {};
    Z71_get_serial(connId_, node, serial, kWait);
    // Only the first 8 of the 16 bytes become text.
    return fieldText(serial, 8);
}

bool Z71Protocol::restart(int node) const
{
    return Z71_restart(connId_, node) == 0;
}

// The buffer must hold kZ71ExtFlashBlock bytes, since a failure clears that many. Block numbers
// above 32767 arrive as negative shorts and the cast restores them: -32768 is sent as 32768.
bool Z71Protocol::readExtFlash(int node, short block, unsigned char* data) const
{
    int rc = Z71_read_ext_flash(connId_, node, static_cast<uint16_t>(block), data, kWait);
    if (rc != 0 && data)
        std::memset(data, 0, kZ71ExtFlashBlock);
    return rc == 0;
}

bool Z71Protocol::eraseExtFlash(int node, int& result) const
{
    uint32_t value = 0;
    int rc = Z71_erase_ext_flash(connId_, node, &value, kWait);
    // A successful erase can also report 0, so only the return value tells failure apart.
    result = rc == 0 ? static_cast<int>(value) : 0;
    return rc == 0;
}

bool Z71Protocol::writeExtFlash(int node, short block, const unsigned char* data, unsigned length,
                                int*) const
{
    // Checked while still unsigned: a length of 3000000000 is refused here instead of turning
    // negative in the cast below. A length of 0 passes on to the library.
    if (length > static_cast<unsigned>(kZ71ExtFlashWriteMax))
        return false;
    return Z71_write_ext_flash(connId_, node, static_cast<uint16_t>(block), data,
                               static_cast<int>(length), kWait) == 0;
}

bool Z71Protocol::flashFW(int node, bool flag, unsigned value) const
{
    return Z71_flash_FW(connId_, node, flag ? 1u : 0u, value, kWait) == 0;
}

// ---- File system ----

bool Z71Protocol::createDir(int node, QString path)
{
    // The temporary QByteArray lives until the end of this full expression, so the pointer is
    // valid throughout the call. Keeping constData() in a variable first would leave it dangling.
    // The other path commands rely on the same rule.
    return Z71_fop_create_dir(connId_, node, pathBytes(path).constData(), kWait) == 0;
}

bool Z71Protocol::removeDir(int node, QString path)
{
    return Z71_fop_remove_dir(connId_, node, pathBytes(path).constData(), kWait) == 0;
}

bool Z71Protocol::removeFile(int node, QString path)
{
    return Z71_fop_remove_file(connId_, node, pathBytes(path).constData(), kWait) == 0;
}

bool Z71Protocol::openFile(int node, QString path, int mode)
{
    return Z71_fop_open_file(connId_, node, pathBytes(path).constData(), mode, kWait) == 0;
}

bool Z71Protocol::fileInfo(int node, QString path, int* size)
{
    uint32_t value = 0;
    int rc = Z71_fop_file_info(connId_, node, pathBytes(path).constData(), &value, kWait);
    // A size of 0 with a true result is an empty file; with false it means the query failed.
    if (size)
        *size = rc == 0 ? static_cast<int>(value) : 0;
    return rc == 0;
}

namespace {
// A file transfer of `length` bytes whose byte count goes to `out` (0 when
// the call failed).
template <class Call>
bool countedTransfer(int length, int* out, Call call)
{
    uint32_t n = 0;
    // A negative length fails without a call, since -1 would otherwise be requested as 4294967295
    // bytes. A length of 0 is still sent.
    int rc = length < 0 ? -1 : call(static_cast<uint32_t>(length), &n);
    if (out)
        *out = rc == 0 ? static_cast<int>(n) : 0;
    return rc == 0;
}
} // namespace

// The buffer must have room for length bytes, and offset must not be negative, as it is cast to
// unsigned untested. The lambda may capture by reference because countedTransfer runs it before
// returning.
bool Z71Protocol::readFile(int node, unsigned char* buffer, int offset, int length, int* count)
{
    return countedTransfer(length, count, [&](uint32_t len, uint32_t* n) {
        return Z71_fop_read_file(connId_, node, buffer, static_cast<uint32_t>(offset), len, n,
                                 kWait);
    });
}

bool Z71Protocol::writeFile(int node, unsigned char* data, int offset, int length, int* written)
{
    return countedTransfer(length, written, [&](uint32_t len, uint32_t* n) {
        return Z71_fop_write_file(connId_, node, data, static_cast<uint32_t>(offset), len, n,
                                  kWait);
    });
}

bool Z71Protocol::seekFile(int node, int offset)
{
    return Z71_fop_seek_file(connId_, node, static_cast<uint32_t>(offset), kWait) == 0;
}

bool Z71Protocol::closeFile(int node)
{
    return Z71_fop_close_file(connId_, node, kWait) == 0;
}
