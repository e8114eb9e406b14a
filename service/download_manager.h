#pragma once
// One HTTP GET per call, through a network access manager of its own; the
// outcome comes back as signals in the GUI thread. Every transfer is bounded:
// in size (when the caller gives a limit, the announced size counts as well as
// the bytes received) and in time: it fails when no byte arrives for the stall
// time-out, and a server that keeps it alive with a byte now and then is cut
// off by the transfer's pace bound, either a time limit for the whole
// transfer or a minimum average rate. A body that ends short of the size the
// server announced is an error that tells the bytes received and the size
// announced. The caller can stop it at any moment.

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
    // A small file must have arrived whole this long after its request.
    static constexpr int kDefaultTransferTimeoutMs = 60000;
    // A large one must bring at least this many bytes a second on average
    // over each window of this length.
    static constexpr qint64 kDefaultMinimumRate = 1024;
    static constexpr int kDefaultRateWindowMs = 60000;

    // How a transfer's time is bounded beyond the stall time-out.
    enum class Pace {
        WholeWithin,  // the transfer time-out, for small files
        MinimumRate,  // the minimum rate, for large ones
    };

    DownloadManager();
    ~DownloadManager() override;

    // Starts the transfer and returns at once with the number that names this
    // request in activeRequest(). A positive `sizeLimit` aborts the transfer
    // as soon as more bytes are announced or received (tooLarge()). With a
    // `sink`, the bytes are written to it as they arrive instead of being
    // kept, and the end is reported by written(); a write the sink refuses
    // fails the transfer (error()). `pace` chooses how its time is bounded
    // beyond the stall time-out; running out of time is an error().
    quint64 download(const QUrl& url, qint64 sizeLimit = 0, QIODevice* sink = nullptr,
                     Pace pace = Pace::WholeWithin);

    // Stops the request; no signal of it follows, ever. Unknown or finished
    // requests are ignored.
    void cancel(quint64 request);

    // The no-progress time-out: for the running transfers, counted from now,
    // and for those started later.
    void setStallTimeout(int milliseconds);
    int stallTimeout() const { return m_stallTimeoutMs; }

    // The time limit of a whole small transfer: for the running ones, counted
    // from now, and for those started later.
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const { return m_transferTimeoutMs; }

    // The minimum average rate of a large transfer and the window it is
    // measured over: for the running ones, the next window starts now.
    void setMinimumRate(qint64 bytesPerSecond, int windowMs);
    qint64 minimumRate() const { return m_minimumRate; }
    int rateWindow() const { return m_rateWindowMs; }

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
    enum class End { Running, TooLarge, Stalled, TooSlow, TooLong, SinkFailed, Cancelled };
    struct Transfer {
        quint64 request = 0;
        qint64 sizeLimit = 0;
        QPointer<QIODevice> sink;
        bool hasSink = false;
        qint64 written = 0;
        Pace pace = Pace::WholeWithin;
        // Restarted by every sign of life.
        QTimer* stall = nullptr;
        // The transfer time-out, or the end of the current rate window.
        QTimer* paceTimer = nullptr;
        // Bytes received when the current rate window started, and how many
        // more it must bring.
        qint64 windowStart = 0;
        qint64 windowShare = 0;
        End end = End::Running;
        QString sinkError;
    };
    class Active;

    void onReadyRead(QNetworkReply* reply);
    void onMetaData(QNetworkReply* reply);
    void onPaceTimer(QNetworkReply* reply);
    void startPace(QNetworkReply* reply, Transfer& transfer);
    static qint64 received(QNetworkReply* reply, const Transfer& transfer);
    // The text of a transfer that ran out of time.
    QString timeText(const Transfer& transfer) const;
    // Moves what has arrived into the sink; false once the transfer is stopped.
    bool pump(QNetworkReply* reply, Transfer& transfer);
    void stop(QNetworkReply* reply, End end);

    QHash<QNetworkReply*, Transfer> m_transfers;
    int m_stallTimeoutMs = kDefaultStallTimeoutMs;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
    qint64 m_minimumRate = kDefaultMinimumRate;
    int m_rateWindowMs = kDefaultRateWindowMs;
    quint64 m_lastRequest = 0;
    quint64 m_active = 0;
};
