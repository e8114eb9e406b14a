/*
 * Moves work from the library's reader thread into the device object's own thread. The library
 * callbacks pass the connection id and device pointer through ZXXDeviceNotifier to postNotice(),
 * and handleNotice() later drops ids that no longer match connId_ before state changes and signals
 * follow. Decoded data takes another path: event() copies it into queue_, and drain() hands it to
 * the registered protocols. Registration needs a nonzero type_, so it has to follow
 * identification, and runDisconnection() is the common teardown for local closing, a reported
 * disconnection and destruction.
 */
#include "protocols/zxx_device.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "device/comm.h"
#include "device/zpf_comm.h"
#include "protocols/protocol.h"
#include "protocols/zxx_wait.h"

// ---- ZXXDeviceEvent ----

ZXXDeviceEvent::ZXXDeviceEvent(int protocolType, const QVariant& data)
    : QEvent(kType), protocolType_(protocolType), data_(data)
{
}

ZXXDeviceEvent::ZXXDeviceEvent(const ZXXDeviceEvent& other)
    : QEvent(other), protocolType_(other.protocolType_), data_(other.data_)
{
}

ZXXDeviceEvent& ZXXDeviceEvent::operator=(const ZXXDeviceEvent& other)
{
    QEvent::operator=(other);
    protocolType_ = other.protocolType_;
    data_ = other.data_;
    return *this;
}

ZXXDeviceEvent::~ZXXDeviceEvent() = default;

// ---- ZXXDevice ----

namespace {
void printLine(const char* what, const QString& connString)
{
    // A Bluetooth string's PIN is not shown.
    std::printf("%s %s\n", what, comm_loggable_conn_string(connString.toUtf8().constData()).c_str());
    std::fflush(stdout);
}
} // namespace

ZXXDevice::ZXXDevice() : QObject(nullptr), worker_(new QThread)
{
    worker_->start(QThread::InheritPriority);
}

ZXXDevice::~ZXXDevice()
{
    stopWorker();
    delete worker_;
    worker_ = nullptr;
    // Passes false because the worker is already stopped and deleted at this point.
    if (connId_ != -1) {
        ZXX_disconnect(connId_);
        runDisconnection(false);
    }
    queue_.clear();
    protocols_.clear();
}

bool ZXXDevice::connect(const QString& connString)
{
    const QByteArray local = connString.toLocal8Bit();
    int id = -1;
    // A callback may fire before this call returns; its notice is queued, so handleNotice() runs
    // only after connId_ has been stored below.
    int rc = ZXX_connect(local.constData(), &id, detail::ZXXDevConnected,
                         detail::ZXXDevConnectionError, detail::ZXXDevDisconnected, ZPF_probe,
                         ZPF_test_probe, this);
    if (rc != 0)
        return false;
    connId_ = id;
    connString_ = connString;
    // The worker ends with the previous connection; later protocol objects
    // expect a running event loop in the thread that bind() hands them.
    if (worker_ && !worker_->isRunning())
        worker_->start(QThread::InheritPriority);
    return true;
}

void ZXXDevice::disconnect()
{
    if (connId_ != -1) {
        ZXX_disconnect(connId_);  // returns once the reader thread has ended
        runDisconnection(true);
    }
    connId_ = -1;
    name_.clear();
}

bool ZXXDevice::registerProtocol(std::shared_ptr<Protocol> protocol)
{
    // A type_ of 0 means no identified connection, so there is nothing to bind to. Duplicates are
    // recognised by pointer, not by content.
    if (type_ == 0 || !protocol)
        return false;
    if (std::find(protocols_.begin(), protocols_.end(), protocol) != protocols_.end())
        return false;
    protocols_.push_back(protocol);
    protocol->bind(connId_, worker_);
    return true;
}

QString ZXXDevice::name() const
{
    if (!name_.isEmpty())
        return name_;
    if (connString_.isEmpty())
        return QStringLiteral("Unknown");
    // The cut counts UTF-8 bytes, not characters. A name set through setName() takes precedence
    // over this derived one, which is not cached.
    QByteArray utf8 = connString_.toUtf8().left(127);
    char buffer[COMM_CONN_STRING_SIZE] = {};
    comm_get_devid_string(utf8.constData(), buffer);
    return QString::fromUtf8(buffer, static_cast<qsizetype>(qstrnlen(buffer, sizeof buffer)));
}

int ZXXDevice::onConnected(int type)
{
    printLine("connected", connString_);
    type_ = type;
    emit connected();
    return 0;
}

int ZXXDevice::onConnectionError()
{
    printLine("connection error", connString_);
    connId_ = -1;
    emit connectionError();
    return 0;
}

int ZXXDevice::onDisconnected()
{
    printLine("disconnected", connString_);
    runDisconnection(true);
    return 0;
}

void ZXXDevice::postNotice(Notice notice, int connId, int type)
{
    // Queued into the GUI thread; dropped by Qt if this object is gone.
    QMetaObject::invokeMethod(
        this, [this, notice, connId, type] { handleNotice(notice, connId, type); },
        Qt::QueuedConnection);
}

void ZXXDevice::handleNotice(Notice notice, int connId, int type)
{
    // After disconnect() connId_ is -1, so a notice still queued for, say, connection 3 is ignored
    // and disconnected() is not emitted twice.
    if (connId != connId_ || connId_ == -1)
        return;  // late word of a connection already closed here
    switch (notice) {
    case Notice::Connected:
        onConnected(type);
        break;
    case Notice::Error:
        onConnectionError();
        break;
    case Notice::Disconnected:
        onDisconnected();
        break;
    }
}

void ZXXDevice::runDisconnection(bool stop)
{
    // A protocol's receiver may react to the unbind; iterate over a copy.
    const auto protocols = protocols_;
    for (const auto& p : protocols)
        p->unbind();
    if (stop)
        stopWorker();
    // State is reset before the signal, so slots called directly see type() 0, connId() -1 and an
    // empty connString().
    protocols_.clear();
    connString_.clear();
    type_ = 0;
    connId_ = -1;
    emit disconnected();
}

void ZXXDevice::stopWorker()
{
    if (worker_ && worker_->isRunning()) {
        // quit() ends the thread's event loop and wait() blocks until the thread has finished, so
        // the thread can then be deleted or started again.
        worker_->quit();
        worker_->wait();
    }
}

bool ZXXDevice::event(QEvent* e)
{
    if (e->type() != ZXXDeviceEvent::kType)
        return QObject::event(e);
    // Qt deletes a posted event after delivery, so the queue keeps its own copy. An event arriving
    // while drain() runs is only appended; the outer loop picks it up, which keeps arrival order.
    queue_.push_back(*static_cast<ZXXDeviceEvent*>(e));
    if (!draining_ && !ZXXWait::idleLoopActive())
        drain();
    return true;
}

void ZXXDevice::drain()
{
    draining_ = true;
    while (!queue_.empty()) {
        ZXXDeviceEvent current = queue_.front();
        queue_.pop_front();
        // Index walk: a protocol registered during delivery gets this event too.
        for (size_t i = 0; i < protocols_.size(); ++i) {
            // The local shared_ptr keeps the protocol alive if receiveData() leads to
            // runDisconnection(), which clears protocols_. The size is read again on each pass, so
            // the walk then ends.
            std::shared_ptr<Protocol> p = protocols_[i];
            p->receiveData(current.data());
        }
    }
    draining_ = false;
}

// ---- Library callbacks (reader thread) ----

struct ZXXDeviceNotifier {
    static void post(void* context, ZXXDevice::Notice notice, int connId, int type)
    {
        if (context)
            static_cast<ZXXDevice*>(context)->postNotice(notice, connId, type);
    }
    static void connected(void* c, int id, int type) { post(c, ZXXDevice::Notice::Connected, id, type); }
    static void error(void* c, int id) { post(c, ZXXDevice::Notice::Error, id, 0); }
    static void disconnected(void* c, int id) { post(c, ZXXDevice::Notice::Disconnected, id, 0); }
};

namespace detail {

void ZXXDevConnected(int connId, ZXX_protocol_ctx*, uint32_t modelType, void* context)
{
    ZXXDeviceNotifier::connected(context, connId, static_cast<int>(modelType));
}

void ZXXDevConnectionError(int connId, ZXX_protocol_ctx*, void* context)
{
    ZXXDeviceNotifier::error(context, connId);
}

void ZXXDevDisconnected(int connId, ZXX_protocol_ctx*, void* context)
{
    ZXXDeviceNotifier::disconnected(context, connId);
}

} // namespace detail
