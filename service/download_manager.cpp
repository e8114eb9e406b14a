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

quint64 DownloadManager::download(const QUrl& url, qint64 sizeLimit, QIODevice* sink, Pace pace)
{
    // A manager per request; it goes together with its reply when the reply is done.
    auto* network = new QNetworkAccessManager(this);
    QNetworkReply* reply = network->get(QNetworkRequest(url));
    Transfer transfer;
    transfer.request = ++m_lastRequest;
    transfer.sizeLimit = sizeLimit;
    transfer.sink = sink;
    transfer.hasSink = sink != nullptr;
    transfer.pace = pace;
    if (sink)
        reply->setReadBufferSize(kStreamBufferBytes);
    transfer.stall = new QTimer(reply);
    transfer.stall->setSingleShot(true);
    transfer.stall->setInterval(m_stallTimeoutMs);
    connect(transfer.stall, &QTimer::timeout, this, [this, reply] { stop(reply, End::Stalled); });
    transfer.stall->start();
    transfer.paceTimer = new QTimer(reply);
    connect(transfer.paceTimer, &QTimer::timeout, this, [this, reply] { onPaceTimer(reply); });
    startPace(reply, transfer);
    m_transfers.insert(reply, transfer);

    connect(reply, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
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

void DownloadManager::setTransferTimeout(int milliseconds)
{
    m_transferTimeoutMs = milliseconds;
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it->pace == Pace::WholeWithin && it->end == End::Running)
            startPace(it.key(), *it);
    }
}

void DownloadManager::setMinimumRate(qint64 bytesPerSecond, int windowMs)
{
    m_minimumRate = bytesPerSecond;
    m_rateWindowMs = windowMs;
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it->pace == Pace::MinimumRate && it->end == End::Running)
            startPace(it.key(), *it);
    }
}

qint64 DownloadManager::received(QNetworkReply* reply, const Transfer& transfer)
{
    return transfer.written + reply->bytesAvailable();
}

void DownloadManager::startPace(QNetworkReply* reply, Transfer& transfer)
{
    const bool whole = transfer.pace == Pace::WholeWithin;
    transfer.paceTimer->setSingleShot(whole);
    transfer.paceTimer->setInterval(whole ? m_transferTimeoutMs : m_rateWindowMs);
    transfer.windowStart = received(reply, transfer);
    transfer.windowShare = m_minimumRate * m_rateWindowMs / 1000;
    transfer.paceTimer->start();
}

void DownloadManager::onPaceTimer(QNetworkReply* reply)
{
    auto it = m_transfers.find(reply);
    if (it == m_transfers.end() || it->end != End::Running)
        return;
    if (it->pace == Pace::WholeWithin) {
        stop(reply, End::TooLong);
        return;
    }
    // The window has ended: it must have brought its share.
    const qint64 now = received(reply, *it);
    if (now - it->windowStart < it->windowShare) {
        stop(reply, End::TooSlow);
        return;
    }
    it->windowStart = now;
}

void DownloadManager::onMetaData(QNetworkReply* reply)
{
    auto it = m_transfers.find(reply);
    if (it == m_transfers.end() || it->end != End::Running)
        return;
    it->stall->start();
    // A size announced over the limit is refused before any of the body.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (it->sizeLimit > 0 && announced.isValid() && announced.toLongLong() > it->sizeLimit)
        stop(reply, End::TooLarge);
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
        if (limit > 0 && received > limit) {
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

QString DownloadManager::timeText(const Transfer& transfer) const
{
    const auto seconds = [](const QTimer* timer) { return double(timer->interval()) / 1000.0; };
    switch (transfer.end) {
    case End::Stalled:
        return tr("No data from the server for %1 s").arg(seconds(transfer.stall));
    case End::TooLong:
        return tr("The server did not send the whole file within %1 s").arg(seconds(transfer.paceTimer));
    default:
        return tr("The server sent less than %1 bytes in %2 s")
            .arg(transfer.windowShare)
            .arg(seconds(transfer.paceTimer));
    }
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
    transfer.paceTimer->stop();
    reply->disconnect(this);

    const bool failed = reply->error() != QNetworkReply::NoError;
    // A body that ends short of its announced size is told by its byte counts,
    // whether the network stack took the closed connection for its end or for
    // an error. Only the bytes received are known: the server may have sent
    // more, which the stack drops when the connection closes before it has
    // handed them over.
    // (The stack drops the announced size of a body it decompresses.)
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = length.isValid() ? length.toLongLong() : -1;
    const qint64 got = received(reply, transfer);
    const bool cut = transfer.end == End::Running && announced > got
                     && (!failed || reply->error() == QNetworkReply::RemoteHostClosedError);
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
    case End::TooLong:
    case End::TooSlow:
        emit error(int(QNetworkReply::TimeoutError), timeText(transfer));
        break;
    case End::SinkFailed:
        emit error(int(QNetworkReply::UnknownContentError), tr("Cannot store the download: %1").arg(transfer.sinkError));
        break;
    case End::Running:
        if (cut)
            emit error(int(QNetworkReply::RemoteHostClosedError),
                       tr("The download ended early: received %1 of %2 bytes").arg(got).arg(announced));
        else if (failed)
            emit error(code, text);
        else if (transfer.hasSink)
            emit written(transfer.written);
        else
            emit results(data);
        break;
    }
}
