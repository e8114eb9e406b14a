#pragma once
// One HTTP GET per call, through a network access manager of its own; the
// outcome comes back as signals in the GUI thread.

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;
class QUrl;

class DownloadManager : public QObject {
    Q_OBJECT
public:
    DownloadManager();

    // Starts the transfer and returns at once with the number that names this
    // request in activeRequest(). A positive `sizeLimit` aborts the transfer
    // as soon as more bytes are announced or received (tooLarge()).
    quint64 download(const QUrl& url, qint64 sizeLimit = 0);

    // The request whose outcome is being signalled; 0 outside a signal.
    quint64 activeRequest() const { return m_active; }

signals:
    void results(QString text);
    void results(QByteArray data);
    void progress(int percent);
    void error(int code, QString text);
    void tooLarge(qint64 sizeLimit);

public slots:
    void downloadFinished();
    void downloadProgress(qint64 received, qint64 total);

private:
    class Active;
    quint64 m_lastRequest = 0;
    quint64 m_active = 0;
};
