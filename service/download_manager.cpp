#include "service/download_manager.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace {
// What the network stack may hold for a transfer into a sink before it is
// written out: the archive never sits in memory as a whole.
constexpr qint64 kStreamBufferBytes = 1 << 20;
} // namespace

// Names the request of the reply that is signalling for the time of a slot.
class DownloadManager::Active {
public:
    Active(DownloadManager* manager, quint64 request) : m_manager(manager), m_saved(manager->m_active)
    {
        m_manager->m_active = request;
    }
    ~Active() { m_manager->m_active = m_saved; }

private:
    DownloadManager* m_manager;
    quint64 m_saved;
};

DownloadManager::DownloadManager() : QObject(nullptr) {}

DownloadManager::~DownloadManager()
{
    // Transfers still running end here without a word.
    for (QNetworkReply* reply : m_transfers.keys()) {
        reply->disconnect(this);
        reply->abort();
    }
}

quint64 DownloadManager::download(const QUrl& url, qint64 sizeLimit, QIODevice* sink)
{
    // A manager per request; it goes together with its reply when the reply is done.
    auto* network = new QNetworkAccessManager(this);
    QNetworkReply* reply = network->get(QNetworkRequest(url));
    Transfer transfer;
    transfer.request = ++m_lastRequest;
    transfer.sizeLimit = sizeLimit;
    transfer.sink = sink;
    transfer.hasSink = sink != nullptr;
    if (sink)
        reply->setReadBufferSize(kStreamBufferBytes);
    transfer.stall = new QTimer(reply);
    transfer.stall->setSingleShot(true);
    transfer.stall->setInterval(m_stallTimeoutMs);
    connect(transfer.stall, &QTimer::timeout, this, [this, reply] { stop(reply, End::Stalled); });
    transfer.stall->start();
    m_transfers.insert(reply, transfer);

    connect(reply, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (auto it = m_transfers.find(reply); it != m_transfers.end())
            it->stall->start();
    });
    return transfer.request;
}

void DownloadManager::setStallTimeout(int milliseconds)
{
    m_stallTimeoutMs = milliseconds;
    for (Transfer& transfer : m_transfers) {
        transfer.stall->setInterval(milliseconds);
        if (transfer.end == End::Running)
            transfer.stall->start();
    }
}

void DownloadManager::cancel(quint64 request)
{
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it->request == request) {
            stop(it.key(), End::Cancelled);
            return;
        }
    }
}

void DownloadManager::stop(QNetworkReply* reply, End end)
{
    auto it = m_transfers.find(reply);
    if (it == m_transfers.end() || it->end != End::Running)
        return;
    it->end = end;
    reply->abort();  // finishes the reply at once: downloadFinished() reports the end
}

bool DownloadManager::pump(QNetworkReply* reply, Transfer& transfer)
{
    if (!transfer.hasSink) {
        // Kept in the reply until it ends; only its size is watched.
        if (transfer.sizeLimit > 0 && reply->bytesAvailable() > transfer.sizeLimit) {
            transfer.end = End::TooLarge;
            return false;
        }
        return true;
    }
    while (reply->bytesAvailable() > 0) {
        const QByteArray data = reply->read(kStreamBufferBytes);
        if (transfer.sizeLimit > 0 && transfer.written + data.size() > transfer.sizeLimit) {
            transfer.end = End::TooLarge;
            return false;
        }
        if (!transfer.sink || transfer.sink->write(data) != data.size()) {
            transfer.sinkError = transfer.sink ? transfer.sink->errorString() : tr("the destination is gone");
            transfer.end = End::SinkFailed;
            return false;
        }
        transfer.written += data.size();
    }
    return true;
}

void DownloadManager::onReadyRead(QNetworkReply* reply)
{
    auto it = m_transfers.find(reply);
    if (it == m_transfers.end() || it->end != End::Running)
        return;
    it->stall->start();
    if (!pump(reply, *it)) {
        const End end = it->end;
        it->end = End::Running;
        stop(reply, end);
    }
}

void DownloadManager::downloadProgress(qint64 received, qint64 total)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    const auto it = reply ? m_transfers.find(reply) : m_transfers.end();
    if (reply && (it == m_transfers.end() || it->end != End::Running))
        return;
    const Active active(this, reply ? it->request : 0);
    if (reply) {
        it->stall->start();
        const qint64 limit = it->sizeLimit;
        if (limit > 0 && (received > limit || total > limit)) {
            stop(reply, End::TooLarge);
            return;
        }
        // Without an announced size the network stack still reports the bytes
        // received as the total once the transfer ends: that is no known size.
        if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid())
            return;
    }
    if (total > 0)
        emit progress(int(std::lround(double(received) / double(total) * 100.0)));
}

void DownloadManager::downloadFinished()
{
    std::fputs("Download finished2\n", stdout);
    std::fflush(stdout);
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const auto it = m_transfers.find(reply);
    if (it == m_transfers.end())
        return;
    Transfer transfer = *it;
    m_transfers.erase(it);
    transfer.stall->stop();
    const int stallMs = transfer.stall->interval();
    reply->disconnect(this);

    const bool failed = reply->error() != QNetworkReply::NoError;
    if (transfer.end == End::Running && !failed)
        pump(reply, transfer);
    QByteArray data;
    if (transfer.end == End::Running && !failed && !transfer.hasSink)
        data = reply->readAll();
    const int code = int(reply->error());
    const QString text = reply->errorString();
    // The reply is a child of its own access manager: both go together.
    if (QObject* network = reply->parent())
        network->deleteLater();
    else
        reply->deleteLater();

    const Active active(this, transfer.request);
    switch (transfer.end) {
    case End::Cancelled:
        break;
    case End::TooLarge:
        emit tooLarge(transfer.sizeLimit);
        break;
    case End::Stalled:
        emit error(int(QNetworkReply::TimeoutError),
                   tr("No data from the server for %1 s").arg(double(stallMs) / 1000.0));
        break;
    case End::SinkFailed:
        emit error(int(QNetworkReply::UnknownContentError), tr("Cannot store the download: %1").arg(transfer.sinkError));
        break;
    case End::Running:
        if (failed)
            emit error(code, text);
        else if (transfer.hasSink)
            emit written(transfer.written);
        else
            emit results(data);
        break;
    }
}
