#include "tests/upgrade/http_test_server.h"

#include <QHostAddress>

namespace vvtest {

namespace {
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
} // namespace

HttpTestServer::HttpTestServer()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString HttpTestServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void HttpTestServer::onReadyRead(QTcpSocket* socket)
{
    // One request per connection: answer once the header is complete.
    QByteArray header = socket->property("header").toByteArray() + socket->readAll();
    socket->setProperty("header", header);
    if (socket->property("answered").toBool() || !header.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> requestLine = header.left(header.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    m_requests << path;
    if (m_answers.value(path).hold)
        m_held.append({socket, path});
    else
        respond(socket, path);
}

void HttpTestServer::release(const QString& path)
{
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->path == path) {
            if (it->socket)
                respond(it->socket, path);
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpTestServer::respond(QTcpSocket* socket, const QString& path)
{
    const Answer answer = m_answers.value(path, Answer{404, "no such file"});
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n"
                     + "Connection: close\r\nContent-Type: application/octet-stream\r\n";
    if (answer.announceSize) {
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
    } else {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        for (qsizetype at = 0; at < answer.body.size(); at += 1000) {
            const QByteArray chunk = answer.body.mid(at, 1000);
            out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        out += "0\r\n\r\n";
    }
    socket->write(out);
    socket->disconnectFromHost();  // after everything is written
}

} // namespace vvtest
