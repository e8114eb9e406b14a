#pragma once
// Asks a directory service on a network host for the devices it knows: one
// TCP exchange per search (request "list", reply a big-endian 16-bit length
// and that many bytes of blank-separated key|value items).

#include <QAbstractSocket>
#include <QHash>
#include <QObject>
#include <QString>

class QTcpSocket;

using VirtualDeviceList = QHash<QString, QString>;

class ZXXNetSeeker : public QObject {
    Q_OBJECT
public:
    ZXXNetSeeker(const QString& host, quint16 port, QObject* parent = nullptr);
    ~ZXXNetSeeker() override;

signals:
    void devicesFound(QString host, VirtualDeviceList dev_addrs);

public slots:
    void seekForDevices();
    void connected();
    void connectionError(QAbstractSocket::SocketError error);
    void readDeviceList();

private:
    QString host_;
    quint16 port_;
    QTcpSocket* socket_;
    quint16 expected_ = 0;
    VirtualDeviceList* devices_;
};
