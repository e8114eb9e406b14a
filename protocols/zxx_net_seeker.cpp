/*
 * Runs one request and reply over a TCP socket, driven by the socket's signals. seekForDevices()
 * starts the connection, connected() sends the request, and readDeviceList() collects the reply
 * over as many readyRead signals as it takes, then publishes the devices and drops the connection.
 * expected_ carries the announced length between those calls.
 */
#include "protocols/zxx_net_seeker.h"

#include <QTcpSocket>

#include <cstdio>

ZXXNetSeeker::ZXXNetSeeker(const QString& host, quint16 port, QObject* parent)
    : QObject(parent), host_(host), port_(port), socket_(new QTcpSocket(this)),
      devices_(new VirtualDeviceList)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    connect(socket_, &QTcpSocket::readyRead, this, &ZXXNetSeeker::readDeviceList);
    connect(socket_, &QTcpSocket::connected, this, &ZXXNetSeeker::connected);
    connect(socket_, &QAbstractSocket::errorOccurred, this, &ZXXNetSeeker::connectionError);
}

ZXXNetSeeker::~ZXXNetSeeker()
{
    delete devices_;
}

void ZXXNetSeeker::seekForDevices()
{
    // Forgets a half-read reply; otherwise the new reply's length bytes would be taken as body.
    expected_ = 0;
    socket_->abort();
    socket_->connectToHost(host_, port_, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void ZXXNetSeeker::connected()
{
    static const char request[5] = {'l', 'i', 's', 't', '\0'};
    // Sends five bytes, as the terminating zero is part of the request.
    socket_->write(request, sizeof request);
}

void ZXXNetSeeker::connectionError(QAbstractSocket::SocketError error)
{
    std::printf("Net seeker error %d\n", int(error));
    std::fflush(stdout);
}

void ZXXNetSeeker::readDeviceList()
{
    if (expected_ == 0) {
        if (socket_->bytesAvailable() < 2)
            return;
        const QByteArray head = socket_->read(2);
        if (head.size() < 2) {
            socket_->abort();
            return;
        }
        // High byte first: 0x01 0x2C gives 256 + 44 = 300 body bytes.
        expected_ = quint16((quint8(head[0]) << 8) | quint8(head[1]));
    }
    if (socket_->bytesAvailable() < expected_)
        return;
    QByteArray body = socket_->read(expected_);
    if (body.size() < expected_) {
        socket_->abort();
        return;
    }
    const int end = body.indexOf('\0');
    if (end >= 0)
        body.truncate(end);
    const QString text = QString::fromUtf8(body);
    const QStringList items = text.split(' ', Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const QStringList parts = item.split('|', Qt::KeepEmptyParts);
        // An item without '|' gets an empty value, parts after the second are ignored, and a
        // repeated key replaces its earlier value.
        devices_->insert(parts.value(0), parts.value(1));
    }
    emit devicesFound(host_, *devices_);
    socket_->abort();
}
