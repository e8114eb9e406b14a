#pragma once
// One HTTP GET per call, through a network access manager of its own; the
// outcome comes back as signals in the GUI thread. Every transfer is bounded:
// in size (when the caller gives a limit) and in time (it fails when no byte
// arrives for the stall time-out), and the caller can stop it at any moment.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;

class DownloadManager : public QObject {
    Q_OBJECT
public:
    // A transfer that receives nothing for this long fails with a time-out.
    static constexpr int kDefaultStallTimeoutMs = 30000;

    DownloadManager();
    ~DownloadManager() override;

    // Starts the transfer and returns at once with the number that names this
    // request in activeRequest(). A positive `sizeLimit` aborts the transfer
    // as soon as more bytes are announced or received (tooLarge()). With a
    // `sink`, the bytes are written to it as they arrive instead of being
    // kept, and the end is reported by written(); a write the sink refuses
    // fails the transfer (error()).
    quint64 download(const QUrl& url, qint64 sizeLimit = 0, QIODevice* sink = nullptr);

    // Stops the request; no signal of it follows, ever. Unknown or finished
    // requests are ignored.
    void cancel(quint64 request);

    // The no-progress time-out: for the running transfers, counted from now,
    // and for those started later.
    void setStallTimeout(int milliseconds);
    int stallTimeout() const { return m_stallTimeoutMs; }

    // The request whose outcome is being signalled; 0 outside a signal.
    quint64 activeRequest() const { return m_active; }

signals:
    void results(QString text);
    void results(QByteArray data);
    void progress(int percent);
    void error(int code, QString text);
    void tooLarge(qint64 sizeLimit);
    void written(qint64 bytes);

public slots:
    void downloadFinished();
    void downloadProgress(qint64 received, qint64 total);

private:
    enum class End { Running, TooLarge, Stalled, SinkFailed, Cancelled };
    struct Transfer {
        quint64 request = 0;
        qint64 sizeLimit = 0;
        QPointer<QIODevice> sink;
        bool hasSink = false;
        qint64 written = 0;
        QTimer* stall = nullptr;
        End end = End::Running;
        QString sinkError;
    };
    class Active;

    void onReadyRead(QNetworkReply* reply);
    // Moves what has arrived into the sink; false once the transfer is stopped.
    bool pump(QNetworkReply* reply, Transfer& transfer);
    void stop(QNetworkReply* reply, End end);

    QHash<QNetworkReply*, Transfer> m_transfers;
    int m_stallTimeoutMs = kDefaultStallTimeoutMs;
    quint64 m_lastRequest = 0;
    quint64 m_active = 0;
};
