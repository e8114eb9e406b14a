#include "service/download_manager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace {
const char kRequestProperty[] = "vv_request";
const char kLimitProperty[] = "vv_size_limit";
const char kTooLargeProperty[] = "vv_too_large";
} // namespace

// Names the request of the reply that is signalling for the time of a slot.
class DownloadManager::Active {
public:
    Active(DownloadManager* manager, const QNetworkReply* reply) : m_manager(manager), m_saved(manager->m_active)
    {
        m_manager->m_active = reply ? reply->property(kRequestProperty).toULongLong() : 0;
    }
    ~Active() { m_manager->m_active = m_saved; }

private:
    DownloadManager* m_manager;
    quint64 m_saved;
};

DownloadManager::DownloadManager() : QObject(nullptr) {}

quint64 DownloadManager::download(const QUrl& url, qint64 sizeLimit)
{
    // A manager per request; it goes together with its reply when the reply is done.
    auto* network = new QNetworkAccessManager(this);
    QNetworkReply* reply = network->get(QNetworkRequest(url));
    const quint64 request = ++m_lastRequest;
    reply->setProperty(kRequestProperty, request);
    reply->setProperty(kLimitProperty, sizeLimit);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    return request;
}

void DownloadManager::downloadProgress(qint64 received, qint64 total)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    const Active active(this, reply);
    const qint64 limit = reply ? reply->property(kLimitProperty).toLongLong() : 0;
    if (limit > 0 && (received > limit || total > limit)) {
        if (!reply->property(kTooLargeProperty).toBool()) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();  // finishes the reply at once
        }
        return;
    }
    // Without an announced size the network stack still reports the bytes
    // received as the total once the transfer ends: that is no known size.
    if (reply && !reply->header(QNetworkRequest::ContentLengthHeader).isValid())
        return;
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
    const Active active(this, reply);
    const qint64 limit = reply->property(kLimitProperty).toLongLong();
    if (reply->property(kTooLargeProperty).toBool()) {
        emit tooLarge(limit);
    } else if (reply->error() != QNetworkReply::NoError) {
        emit error(int(reply->error()), reply->errorString());
    } else {
        const QByteArray data = reply->readAll();
        if (limit > 0 && data.size() > limit)
            emit tooLarge(limit);
        else
            emit results(data);
    }
    // The reply is a child of its own access manager: both go together.
    if (QObject* network = reply->parent())
        network->deleteLater();
    else
        reply->deleteLater();
}
