#pragma once
// The device object: one connection of the device library, its identified
// model, the protocol objects registered for it, and the delivery of the
// events that the connection's reader thread decodes, in order, to every
// protocol object in the GUI thread.

#include <QEvent>
#include <QObject>
#include <QString>
#include <QVariant>

#include <deque>
#include <memory>
#include <vector>

#include "device/zxx_comm.h"

class Protocol;
class QThread;

// One decoded device event, posted by a reader thread to the device object.
class ZXXDeviceEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1001);

    ZXXDeviceEvent(int protocolType, const QVariant& data);
    ZXXDeviceEvent(const ZXXDeviceEvent& other);
    ZXXDeviceEvent& operator=(const ZXXDeviceEvent& other);
    ~ZXXDeviceEvent() override;

    int protocolType() const { return protocolType_; }
    QVariant& data() { return data_; }

private:
    int protocolType_;
    QVariant data_;
};

class ZXXDevice : public QObject {
    Q_OBJECT
public:
    ZXXDevice();
    ~ZXXDevice() override;

    // Open a connection; identification follows asynchronously and ends in
    // connected() or connectionError(). False when the library refused the
    // string.
    bool connect(const QString& connString);
    // Close the connection: every protocol object is unbound and
    // disconnected() emitted before this returns. Always clears the name.
    void disconnect();

    bool registerProtocol(std::shared_ptr<Protocol> protocol);

    int type() const { return type_; }
    int connId() const { return connId_; }
    const QString& connString() const { return connString_; }

    void setName(const QString& name) { name_ = name; }
    QString name() const;

    bool event(QEvent* e) override;

signals:
    void connected();
    void connectionError();
    void disconnected();

public slots:
    int onConnected(int type);
    int onConnectionError();
    int onDisconnected();

private:
    friend struct ZXXDeviceNotifier;
    enum class Notice { Connected, Error, Disconnected };
    // Takes a reader-thread notification over into this object's thread.
    void postNotice(Notice notice, int connId, int type);
    void handleNotice(Notice notice, int connId, int type);
    void runDisconnection(bool stopWorker);
    void stopWorker();
    void drain();

    int type_ = 0;
    int connId_ = -1;
    QString connString_;
    QString name_;
    std::vector<std::shared_ptr<Protocol>> protocols_;
    std::deque<ZXXDeviceEvent> queue_;
    bool draining_ = false;
    QThread* worker_ = nullptr;
};

namespace detail {
// The library's notifications for a connection (reader thread); `context` is
// the device object.
void ZXXDevConnected(int connId, ZXX_protocol_ctx* protocolContext, uint32_t modelType,
                     void* context);
void ZXXDevConnectionError(int connId, ZXX_protocol_ctx* protocolContext, void* context);
void ZXXDevDisconnected(int connId, ZXX_protocol_ctx* protocolContext, void* context);
} // namespace detail
