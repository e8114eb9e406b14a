#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (random port) for the self-update
// tests: fixed answers per path, each on a connection of its own. A body is
// sent as the connection drains, so a generated body of any size never sits
// in memory. A held answer waits until the test releases it; a stalled one
// stops after part of its body until it is released; a trickled one sends
// its body a byte at a time on a clock of its own; a cut one closes the
// connection part-way.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace vvtest {

class HttpTestServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool announceSize = true;  // Content-Length, else chunked transfer
        bool hold = false;         // no answer at all until released
        qint64 stallAfter = -1;    // >= 0: the header and this many body bytes, then nothing until released
        qint64 generatedSize = -1; // >= 0: a body of generatedBytes() of this size in place of `body`
        int trickleMs = 0;         // > 0: one byte of the body every trickleMs
        qint64 closeAfter = -1;    // >= 0: the header and this many body bytes, then the connection closes
    };

    HttpTestServer();
    ~HttpTestServer() override;

    // The bytes of a generated body from `offset` on.
    static QByteArray generatedBytes(qint64 offset, qint64 size);

    // "http://127.0.0.1:PORT"
    QString base() const;
    void set(const QString& path, const Answer& answer) { m_answers[path] = answer; }
    Answer answer(const QString& path) const { return m_answers.value(path); }
    void serve(const QString& path, const QByteArray& body) { set(path, Answer{200, body}); }
    // Answers the held requests of `path`, and sends the rest of its stalled
    // answers, with its current answer.
    void release(const QString& path);

    QStringList requests() const { return m_requests; }
    int held() const { return int(m_held.size()); }
    // Answers stopped part-way that a connection still waits for.
    int stalled() const;
    // Answers being trickled that have sent at least one byte of their body.
    int trickling() const;
    // Connections that neither side has closed yet.
    int connections() const { return int(m_sockets.size()); }

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        QString path;
    };
    struct Sending {
        QString path;
        Answer answer;
        qint64 sent = 0;
        bool stalled = false;
    };
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QString& path);
    void sendMore(QTcpSocket* socket);
    void trickle(QTcpSocket* socket);
    // Writes the next `n` bytes of the body; ends the answer after its last.
    void sendBody(QTcpSocket* socket, qint64 n);

    QTcpServer m_server;
    QMap<QString, Answer> m_answers;
    QStringList m_requests;
    QList<Held> m_held;
    QHash<QTcpSocket*, Sending> m_sending;
    QList<QTcpSocket*> m_sockets;
};

} // namespace vvtest
