/*
 * Serves three file-based units. Z52Protocol runs whole file transfers under a mutex and hooks the
 * status event; Z53Protocol inherits both and turns the status payload into a connection flag with
 * a change signal. Z19Protocol stands apart from them: it derives from Protocol directly, reads
 * and writes parameter records, and forwards its spectrum event.
 */
#include "protocols/z52_protocol.h"

#include <QByteArray>
#include <QMutexLocker>

namespace {
constexpr int kWait = 1;
constexpr int kTransferMs = 1000;

QByteArray utf8Name(const QString& name)
{
    QByteArray bytes = name.toUtf8();   // a null name becomes the empty string
    return bytes.isNull() ? QByteArray("") : bytes;
}
} // namespace

namespace detail {

void Z52EventStatusInfo(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    // Requires the whole record, which also covers the copy below; a null result drops the event.
    const uint8_t* d = ctab::eventData(frame, sizeof(Z52_status_info));
    if (!d)
        return;
    Z52_status_info info;
    // The bytes are copied into a value of its own, so the posted payload does not point into the
    // frame.
    std::memcpy(info.bytes, d, sizeof info.bytes);
    evt::post(kZ52ModelId, context, QVariant::fromValue(info));
}

void Z19EventSpect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    // The payload is posted with the Z19's model id and reaches Z19Protocol::receiveData as a
    // shared pointer to the record.
    evt::RecordPayload<Z19_mca_spect>::decode(kZ19ModelId, frame, context);
}

} // namespace detail

// ---- Z52Protocol ----

Z52Protocol::Z52Protocol() : mutex_(std::make_shared<QRecursiveMutex>())
{
    qRegisterMetaType<Z52_status_info>("Z52_status_info");
}

Z52Protocol::~Z52Protocol() = default;

void Z52Protocol::bind(int connId, QThread*)
{
    Protocol::bind(connId, nullptr);
    // Z53Protocol does not override bind, so this hook also feeds its receiveData.
    ZXX_hook_async_event(connId, kZ52StatusInfoEvent, detail::Z52EventStatusInfo);
}

bool Z52Protocol::fileRead(const QString& name, unsigned char* data, unsigned size,
                           unsigned argument1, unsigned argument2, unsigned, unsigned maxChunk)
{
    // The mutex is recursive, so a subclass that already holds mutex_ can call this on the same
    // thread without deadlock. Other threads wait until the whole transfer is over.
    QMutexLocker lock(mutex_.get());
    // Held in a local because constData() points into it, and the pointer must stay valid until
    // the transfer returns.
    const QByteArray n = utf8Name(name);
    // The unnamed parameter before maxChunk is accepted but not passed on; fileWrite has no such
    // parameter.
    return Z52_file_read(connId_, n.constData(), data, size, argument1, argument2, maxChunk,
                         nullptr, kTransferMs, kWait)
           == 0;
}

bool Z52Protocol::fileWrite(const QString& name, const unsigned char* data, unsigned size,
                            unsigned argument1, unsigned argument2, unsigned maxChunk)
{
    QMutexLocker lock(mutex_.get());
    const QByteArray n = utf8Name(name);
    return Z52_file_write(connId_, n.constData(), data, size, argument1, argument2, maxChunk,
                          nullptr, kTransferMs, kWait)
           == 0;
}

// ---- Z53Protocol ----

Z53Protocol::Z53Protocol() = default;

QString Z53Protocol::getModelName(int) { return QStringLiteral("KES-485"); }

bool Z53Protocol::receiveData(QVariant& data)
{
    if (!data.canConvert<Z52_status_info>())
        return false;
    // The flag is the 32-bit word at byte offset 4; any nonzero value counts as connected.
    const bool connected = ctab::getU32(data.value<Z52_status_info>().bytes + 4) != 0;
    // Only a change emits. The flag starts as false, so words of 0, 1, 1, 0 give two signals: true
    // at the second status, false at the fourth.
    if (connected != probeConnected_) {
        // Stored before the signal, so that a directly connected slot calling probeConnected()
        // sees the new state.
        probeConnected_ = connected;
        emit probeConnectionChanged(connected);
    }
    return true;
}

// ---- Z19Protocol ----

Z19Protocol::Z19Protocol()
{
    // The name is spelled like the signal's parameter type, since Qt can look up argument types of
    // queued connections by name.
    qRegisterMetaType<std::shared_ptr<Z19_mca_spect>>("std::shared_ptr<Z19_mca_spect>");
}

void Z19Protocol::bind(int connId, QThread*)
{
    Protocol::bind(connId, nullptr);
    ZXX_hook_async_event(connId, kZ19SpectrumEvent, detail::Z19EventSpect);
}

// In all five parameter and status calls, true means the library returned 0.
bool Z19Protocol::readStatus(Z19_status& r) const { return Z19_read_status(connId_, &r, kWait) == 0; }
bool Z19Protocol::getParams(Z19_params& r) const { return Z19_read_params(connId_, &r, kWait) == 0; }
bool Z19Protocol::setParams(const Z19_params& r) const { return Z19_write_params(connId_, &r, kWait) == 0; }
bool Z19Protocol::getMCAParams(Z19_mca_params& r) const
{
    return Z19_read_mca_params(connId_, &r, kWait) == 0;
}
bool Z19Protocol::setMCAParams(const Z19_mca_params& r) const
{
    return Z19_write_mca_params(connId_, &r, kWait) == 0;
}

QString Z19Protocol::getModelName(int) { return QStringLiteral("PW-14"); }

bool Z19Protocol::receiveData(QVariant& data)
{
    // Returns false for a payload that holds no Z19 spectrum, without emitting.
    return evt::emitRecord(this, data, &Z19Protocol::spectrumData);
}
