/*
 * Counts the live worker objects and ties each one's life to a thread: a slot moves the worker
 * there, hooks its deletion to the thread's end, and on release cuts it from the protocol and
 * queues its deletion.
 */
#include "protocols/poll_worker.h"

#include <QThread>

namespace detail {

std::atomic<int> PollWorker::live_{0};

PollWorker::PollWorker(int connId, std::shared_ptr<QRecursiveMutex> mutex)
    : QObject(nullptr), connId_(connId), mutex_(std::move(mutex))
{
    ++live_;
}

PollWorker::~PollWorker() { --live_; }

int PollWorker::live() { return live_.load(); }

} // namespace detail

void WorkerSlot::adopt(detail::PollWorker* worker, QThread* thread, QObject* protocol)
{
    release(protocol);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    worker_ = worker;
}

void WorkerSlot::release(QObject* protocol)
{
    detail::PollWorker* worker = worker_.data();
    // Cleared first, so get() gives null at once although the worker is deleted later.
    worker_ = nullptr;
    if (!worker)
        return;
    if (protocol) {
        QObject::disconnect(worker, nullptr, protocol, nullptr);
        QObject::disconnect(protocol, nullptr, worker, nullptr);
    }
    // Deleted by its own thread's event loop (or when that thread ends).
    worker->deleteLater();
}
