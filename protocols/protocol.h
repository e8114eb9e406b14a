#pragma once
// Base of every protocol object: one bound connection, and the hook through
// which the device object hands over each decoded device event.

#include <QObject>
#include <QVariant>

class QThread;

class Protocol : public QObject {
    Q_OBJECT
public:
    Protocol();
    ~Protocol() override;

    // Store the connection id and report the bound state. Overriders call the
    // base first. The worker thread is for models that need one.
    virtual void bind(int connId, QThread* worker);
    virtual void unbind();
    virtual int type() const = 0;

    bool isBound() const { return connId_ != -1; }
    int connId() const { return connId_; }

    // Close the bound connection; false when unbound or when the library
    // refused. The connection id is kept until the device object unbinds.
    bool disconnectDevice();

signals:
    void bindStateChanged(bool is_bound);

public slots:
    // Decode one event payload and emit the matching signal.
    virtual bool receiveData(QVariant& data);

protected:
    int connId_ = -1;
};
