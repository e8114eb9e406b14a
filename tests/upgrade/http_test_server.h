#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (random port) for the self-update
// tests: fixed answers per path, each on a connection of its own. A held
// answer waits until the test releases it.

#include <QByteArray>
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
        bool hold = false;
    };

    HttpTestServer();

    // "http://127.0.0.1:PORT"
    QString base() const;
    void set(const QString& path, const Answer& answer) { m_answers[path] = answer; }
    Answer answer(const QString& path) const { return m_answers.value(path); }
    void serve(const QString& path, const QByteArray& body) { set(path, Answer{200, body}); }
    // Answers the held requests of `path` with its current answer.
    void release(const QString& path);

    QStringList requests() const { return m_requests; }
    int held() const { return int(m_held.size()); }

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        QString path;
    };
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QString& path);

    QTcpServer m_server;
    QMap<QString, Answer> m_answers;
    QStringList m_requests;
    QList<Held> m_held;
};

} // namespace vvtest
