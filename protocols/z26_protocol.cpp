/*
 * Carries commands and events for the Z26, the Z89 and the message channel. Each bind hooks static
 * decoders on the connection; a decoder turns a frame into a typed payload, and receiveData later
 * recognises the payload by its type and emits the matching signal. Commands go straight out on
 * the bound connection, with status 0 reported as true. The message channel differs in that it
 * copies its text record by value and cuts the text to size in both directions.
 */
#include "protocols/z26_protocol.h"

#include <QByteArray>

#include <algorithm>

#include "device/z29_comm.h"
#include "protocols/wrapper_shapes.h"

using wrap::run;

namespace detail {

void Z26_event_spect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    evt::RecordPayload<Z26_spect16d>::decode(kZ26ModelId, frame, context);
}

void Z89_event_status(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    evt::RecordPayload<Z89_status>::decode(kZ89ModelId, frame, context);
}

void Z89_event_frame(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    evt::RecordPayload<Z89_frame>::decode(kZ89ModelId, frame, context);
}

void ZKBEventMessage(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    // The record starts with a 4-byte text length. When eventData gives null, the frame is dropped
    // and nothing is posted.
    const uint8_t* d = ctab::eventData(frame, 4);
    if (!d)
        return;
    // This length comes from the frame and is not used for copying until it has been limited
    // below.
    const uint32_t length = ctab::getU32(d);
    // Cut to the record and to the bytes the frame carries.
    const uint32_t have = uint32_t(ZXX_frame_data_length(frame) - 4);
    // The smallest of three limits wins: a stated length of 5000 in a frame with 104 data bytes
    // gives 100, as 4 of them are the length field. The null check must stay ahead of this,
    // because with fewer than 4 data bytes the subtraction would turn into a huge unsigned count.
    const uint32_t n = std::min({length <= ZKB_MAX_TEXT - 1 ? length : uint32_t(ZKB_MAX_TEXT), have});
    ZKB_message m{};
    m.length = n;
    std::memcpy(m.text, d + 4, n);
    evt::post(kZKBModelId, context, QVariant::fromValue(m));
}

} // namespace detail

// ---- Z26 ----

Z26Protocol::Z26Protocol()
{
    qRegisterMetaType<std::shared_ptr<Z26_spect16d>>("std::shared_ptr<Z26_spect16d>");
}

void Z26Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    ZXX_hook_async_event(connId, z26::kEventSpectrum, &detail::Z26_event_spect);
}

bool Z26Protocol::receiveData(QVariant& data) { return evt::emitRecord(this, data, &Z26Protocol::spectrumData); }

bool Z26Protocol::getParams(Z26_params& p) { return run<Z26_get_params>(connId_, &p); }
bool Z26Protocol::setParams(Z26_params& p) { return run<Z26_set_params>(connId_, static_cast<const Z26_params*>(&p)); }
bool Z26Protocol::getStatus(Z26_status& s) { return run<Z26_get_status>(connId_, &s); }
bool Z26Protocol::startMeasure(int v) { return run<Z26_start_meas>(connId_, uint32_t(v)); }
bool Z26Protocol::stopMeasure() { return run<Z26_stop_meas>(connId_); }
bool Z26Protocol::setLogging(int v) { return run<Z26_logging_enable>(connId_, uint32_t(v)); }
bool Z26Protocol::setBgStab(int v) { return run<Z26_bgstab_enable>(connId_, uint32_t(v)); }
bool Z26Protocol::getLogInfo(Z26_log_info& i) { return run<Z26_get_log_info>(connId_, &i); }
bool Z26Protocol::getGroupInfo(int v, Z26_log_group_info& i) { return run<Z26_get_log_group_info>(connId_, uint32_t(v), &i); }
// The command fills two outputs, the entry and a separate status; the returned bool tells only
// whether the command itself succeeded.
bool Z26Protocol::spectEntry(int index, Z26_log_spect_entry& e, int& status)
{
    return run<Z26_get_spect_log_entry>(connId_, index, &e, &status);
}
bool Z26Protocol::stabEntry(int a, int b, Z26_log_stab_entry& e)
{
    return run<Z26_get_stab_log_entry>(connId_, uint32_t(a), uint32_t(b), &e);
}
bool Z26Protocol::resetLog(int a, int b) { return run<Z26_reset_log>(connId_, a, b); }
bool Z26Protocol::getModel(int& revision)
{
    uint32_t r = 0;
    const bool ok = Z29_get_model_rev(connId_, &r, 1) == 0;
    // Written after a failed call as well, so callers must go by the result and not by the
    // revision.
    revision = int(r);
    return ok;
}
bool Z26Protocol::setModel(int& revision) { return Z29_set_model_rev(connId_, uint32_t(revision), 1) == 0; }

// ---- Z89 ----

Z89Protocol::Z89Protocol()
{
    qRegisterMetaType<std::shared_ptr<Z89_status>>("std::shared_ptr<Z89_status>");
    qRegisterMetaType<std::shared_ptr<Z89_frame>>("std::shared_ptr<Z89_frame>");
}

void Z89Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    ZXX_hook_async_event(connId, z89::kEventStatus, &detail::Z89_event_status);
    ZXX_hook_async_event(connId, z89::kEventFrame, &detail::Z89_event_frame);
}

bool Z89Protocol::receiveData(QVariant& data)
{
    // A payload has one type, so at most one signal fits; frameData is tried when the status
    // attempt returns false.
    return evt::emitRecord(this, data, &Z89Protocol::statusData) || evt::emitRecord(this, data, &Z89Protocol::frameData);
}

// Sends the number as a 4-byte int32_t in host byte order, with its size passed alongside.
bool Z89Protocol::transmitAirframe(int frame)
{
    const int32_t value = frame;
    return Z89_transmit_airframe(connId_, &value, int(sizeof value), 1) == 0;
}

// ---- Message channel ----

ZKBProtocol::ZKBProtocol()
{
    qRegisterMetaType<ZKB_message>("ZKB_message");
}

void ZKBProtocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    ZXX_hook_async_event(connId, kZKBEventMessage, &detail::ZKBEventMessage);
}

bool ZKBProtocol::sendMessage(const QString& text) const
{
    if (text.isEmpty())
        return false;
    const QByteArray utf8 = text.toUtf8();
    ZKB_message m{};
    // The limit counts UTF-8 bytes, not characters: 3000 two-byte letters make 6000 bytes, of
    // which 4092 are sent. The stored length is the cut one, so it matches the bytes copied next.
    m.length = uint32_t(std::min<qsizetype>(utf8.size(), ZKB_MAX_TEXT));
    std::memcpy(m.text, utf8.constData(), m.length);
    return ZKB_send_msg(connId_, &m) == 0;
}

bool ZKBProtocol::receiveData(QVariant& data)
{
    // Checked first because value() on another type would yield a default record and emit a
    // message that nobody sent.
    if (data.metaType() != QMetaType::fromType<ZKB_message>())
        return false;
    const ZKB_message m = data.value<ZKB_message>();
    // Limits the length again, since a variant can come from a caller other than the decoder. The
    // count is passed to fromUtf8, so the text needs no closing zero byte.
    const uint32_t n = std::min<uint32_t>(m.length, ZKB_MAX_TEXT);
    emit message(QString::fromUtf8(m.text, qsizetype(n)));
    return true;
}
