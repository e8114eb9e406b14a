/*
 * Moves each connection through its answer by Qt signals. onReadyRead gathers the request header,
 * then either parks the request in m_held or calls respond, which writes the status line and
 * headers and enters the socket in m_sending. From there bytesWritten drives sendMore, or a timer
 * drives trickle, and both write through sendBody, which advances `sent` and drops the entry at
 * the end of the answer. A socket without an entry in m_sending has nothing more to send. A test
 * has to let the event loop run for an answer to move.
 */
#include "tests/upgrade/http_test_server.h"

#include <QHostAddress>
#include <QTimer>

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

// Bytes of body written ahead of the connection's drain.
constexpr qint64 kPiece = 64 * 1024;
// The limit is checked before a piece is written, so the body bytes waiting in a socket can reach
// just under 256 + 64 KiB.
constexpr qint64 kAhead = 4 * kPiece;
} // namespace

HttpTestServer::HttpTestServer()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sendMore(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // A closed connection leaves each list, so the counts tests wait on drop and
                // release no longer finds it. deleteLater is needed because the socket is still
                // emitting its own signal here.
                m_sockets.removeAll(socket);
                m_sending.remove(socket);
                m_held.removeIf([socket](const Held& h) { return h.socket == socket; });
                socket->deleteLater();
            });
        }
    });
}

HttpTestServer::~HttpTestServer()
{
    // Connections still open close after this object's members are gone: they
    // must not report to it any more.
    for (QTcpSocket* socket : std::as_const(m_sockets))
        socket->disconnect(this);
}

// A byte depends on its absolute position alone, so pieces fetched separately join up to the same
// body. Offsets 0, 1 and 2 give 7, 138 and 18 (2 * 131 + 7 = 269, less 251).
QByteArray HttpTestServer::generatedBytes(qint64 offset, qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(((offset + i) * 131 + 7) % 251);
    return data;
}

QString HttpTestServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

int HttpTestServer::stalled() const
{
    int n = 0;
    for (const Sending& s : m_sending)
        n += s.stalled ? 1 : 0;
    return n;
}

int HttpTestServer::trickling() const
{
    int n = 0;
    for (const Sending& s : m_sending)
        n += s.answer.trickleMs > 0 && s.sent > 0 ? 1 : 0;
    return n;
}

void HttpTestServer::onReadyRead(QTcpSocket* socket)
{
    // One request per connection: answer once the header is complete.
    QByteArray header = socket->property("header").toByteArray() + socket->readAll();
    socket->setProperty("header", header);
    // The header may come in over several reads, so it is kept on the socket until the blank line
    // is there. The "answered" mark keeps later input from starting a second answer.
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
    for (auto it = m_sending.begin(); it != m_sending.end(); ++it) {
        if (it->path == path && it->stalled) {
            it->stalled = false;
            // With the old limit still set, sendMore would compute the same end and stall again at
            // once.
            it->answer.stallAfter = -1;
            sendMore(it.key());
        }
    }
}

void HttpTestServer::respond(QTcpSocket* socket, const QString& path)
{
    const Answer answer = m_answers.value(path, Answer{404, "no such file"});
    const qint64 size = answer.generatedSize >= 0 ? answer.generatedSize : answer.body.size();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n"
                     + "Connection: close\r\nContent-Type: application/octet-stream\r\n";
    if (answer.announceSize)
        out += "Content-Length: " + QByteArray::number(size) + "\r\n\r\n";
    else
        out += "Transfer-Encoding: chunked\r\n\r\n";
    socket->write(out);
    m_sending.insert(socket, Sending{path, answer});
    if (answer.trickleMs > 0) {
        // The timer is a child of the socket and goes with it. Ticks between the end of the answer
        // and that moment are dropped by the lookup in trickle.
        auto* clock = new QTimer(socket);
        connect(clock, &QTimer::timeout, this, [this, socket] { trickle(socket); });
        clock->start(answer.trickleMs);
        return;
    }
    sendMore(socket);
}

void HttpTestServer::trickle(QTcpSocket* socket)
{
    if (m_sending.contains(socket))
        sendBody(socket, 1);
}

void HttpTestServer::sendMore(QTcpSocket* socket)
{
    auto it = m_sending.find(socket);
    if (it == m_sending.end() || it->stalled || it->answer.trickleMs > 0)
        return;
    const qint64 size = it->answer.generatedSize >= 0 ? it->answer.generatedSize : it->answer.body.size();
    const qint64 end = it->answer.stallAfter >= 0 ? qMin(size, it->answer.stallAfter) : size;
    while (it->sent < end && socket->bytesToWrite() < kAhead) {
        sendBody(socket, qMin(kPiece, end - it->sent));
        // sendBody removes the entry once the answer is complete, so the iterator has to be looked
        // up again before it is used.
        if ((it = m_sending.find(socket)) == m_sending.end())
            return;  // all sent
    }
    if (size == 0)
        sendBody(socket, 0);  // ends an empty answer
    else
        it->stalled = it->sent == end;  // else: more once the connection drains
}

void HttpTestServer::sendBody(QTcpSocket* socket, qint64 n)
{
    // operator[] would add an empty entry for an unknown socket, so both callers look the socket
    // up first.
    Sending& s = m_sending[socket];
    const bool generated = s.answer.generatedSize >= 0;
    const qint64 size = generated ? s.answer.generatedSize : s.answer.body.size();
    const qint64 last = s.answer.closeAfter >= 0 ? qMin(size, s.answer.closeAfter) : size;
    n = qMin(n, last - s.sent);
    if (n > 0) {
        const QByteArray piece = generated ? generatedBytes(s.sent, n) : s.answer.body.mid(s.sent, n);
        if (s.answer.announceSize)
            socket->write(piece);
        else
            socket->write(QByteArray::number(n, 16) + "\r\n" + piece + "\r\n");
        s.sent += n;
    }
    if (s.sent < last)
        return;
    // A body cut by closeAfter gets no final chunk, just as it falls short of an announced
    // Content-Length, so the client can tell that it is incomplete.
    if (!s.answer.announceSize && last == size)
        socket->write("0\r\n\r\n");
    m_sending.remove(socket);
    socket->disconnectFromHost();  // after everything is written
}

} // namespace vvtest
