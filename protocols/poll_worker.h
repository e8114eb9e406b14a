#pragma once
// The worker objects of the polled units (Z86, Z62): each lives in the
// device object's worker thread, reaches the unit under a recursive mutex
// shared with its protocol object, and is owned: released when the protocol
// is unbound (or bound again) and when its thread ends, so that no worker of
// an earlier binding is left answering.

#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>

#include <atomic>
#include <memory>

class QThread;

namespace detail {

class PollWorker : public QObject {
    Q_OBJECT
public:
    PollWorker(int connId, std::shared_ptr<QRecursiveMutex> mutex);
    ~PollWorker() override;

    int connId() const { return connId_; }
    // Workers alive in this process (for checks that none is left over).
    static int live();

protected:
    const int connId_;
    const std::shared_ptr<QRecursiveMutex> mutex_;

private:
    static std::atomic<int> live_;
};

} // namespace detail

// A protocol object's hold on its current worker.
class WorkerSlot {
public:
    ~WorkerSlot() { release(nullptr); }
    // Moves the worker to `thread`, which deletes it when it ends, and makes
    // it the current one (an earlier one is released first).
    void adopt(detail::PollWorker* worker, QThread* thread, QObject* protocol);
    // Cuts every connection between the worker and `protocol` and deletes the
    // worker in its own thread.
    void release(QObject* protocol);
    detail::PollWorker* get() const { return worker_.data(); }

private:
    QPointer<detail::PollWorker> worker_;
};
