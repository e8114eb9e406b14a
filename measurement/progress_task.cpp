#include "measurement/progress_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

namespace ProgressTask {

bool run(QWidget* parent, const QString& title, const QString& text, const std::function<void(const Progress&)>& work)
{
    std::atomic<int> done {0};
    std::atomic<int> total {0};
    std::atomic<bool> cancel {false};
    std::atomic<bool> finished {false};

    QProgressDialog dialog(text, QCoreApplication::translate("ProgressTask", "Cancel"), 0, 0, parent);
    dialog.setObjectName(QStringLiteral("progressTask"));
    dialog.setWindowTitle(title);
    // Modal to every window: the borehole list that may have started the
    // work must not start another meanwhile.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    dialog.setMinimumDuration(0);
    dialog.setMinimumWidth(360);

    QEventLoop loop;
    // Cancel only asks the work to stop: the window stays until it has.
    QObject::disconnect(&dialog, SIGNAL(canceled()), &dialog, SLOT(cancel()));
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
        cancel = true;
        dialog.setLabelText(QCoreApplication::translate("ProgressTask", "Stopping..."));
        if (auto* button = dialog.findChild<QPushButton*>())
            button->setEnabled(false);
    });
    // The window follows the work at a steady pace, whatever its step rate.
    QTimer poll;
    poll.setInterval(25);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const int all = total.load();
        if (all > 0 && dialog.maximum() != all)
            dialog.setMaximum(all);
        if (all > 0)
            dialog.setValue(std::min(done.load(), all));
        if (finished)
            loop.quit();
        else if (!dialog.isVisible())
            dialog.show();   // closed by Escape or its title bar
    });

    dialog.show();
    poll.start();
    std::thread worker([&] {
        work([&](int d, int t) {
            done = d;
            total = t;
            return !cancel.load();
        });
        finished = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A quit posted before the loop runs still ends it.
    loop.exec();
    worker.join();
    poll.stop();
    dialog.hide();
    return cancel.load();
}

} // namespace ProgressTask
