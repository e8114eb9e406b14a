/*
 * Answers modal dialogs from timers, which keep firing inside the nested event loop that a dialog
 * runs while its caller is blocked. ModalDriver::poll() notices a newly active modal widget, takes
 * the front answer off the queue and runs it in a later turn of the event loop; m_last keeps one
 * showing from being answered twice. ModalWatchdog polls on its own timer, measures how long the
 * same widget stays active, and past the limit records a test failure and closes it.
 */
#include "tests/common/modal_helper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QEvent>

#include <gtest/gtest.h>

namespace vvtest {

ModalDriver::ModalDriver(int pollMs)
{
    // Progress windows close by themselves when their work ends.
    m_ignored << QStringLiteral("QProgressDialog");
    m_timer.setInterval(pollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

ModalDriver::~ModalDriver() = default;

ModalDriver& ModalDriver::then(Answer answer)
{
    m_answers.push_back(std::move(answer));
    return *this;
}

ModalDriver& ModalDriver::thenMessageBox(QMessageBox::StandardButton button)
{
    return then([this, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            m_unexpected << QStringLiteral("not a message box: %1").arg(modal->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        // Title and text are taken before the click, which may close the box.
        m_titles << box->windowTitle();
        m_messages << box->text();
        // button() gives null when the box has no such standard button; rejecting it still ends
        // its loop.
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

ModalDriver& ModalDriver::thenAccept()
{
    return then([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->accept();
    });
}

ModalDriver& ModalDriver::thenReject()
{
    return then([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
}

ModalDriver& ModalDriver::ignoring(const char* className)
{
    m_ignored << QString::fromLatin1(className);
    return *this;
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event)
{
    // Polling alone could miss a short gap between two showings of the same object. Forgetting it
    // as it hides makes the next showing take an answer of its own.
    if (event->type() == QEvent::Hide && watched == m_last) {
        m_last->removeEventFilter(this);
        m_last = nullptr;
    }
    // False lets the event go on to the widget, so watching changes nothing there.
    return false;
}

QString ModalDriver::messageText(QWidget* modal)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    return box ? box->text() : QString();
}

void ModalDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        m_last = nullptr;
        return;
    }
    // While an answered dialog is still open, later polls stop here. Class names are compared
    // exactly, so a subclass with its own meta-object is not ignored along with its base.
    if (modal == m_last || m_ignored.contains(QString::fromLatin1(modal->metaObject()->className())))
        return;
    if (m_last)
        m_last->removeEventFilter(this);
    m_last = modal;
    // A dialog run again after hiding counts as a new modal widget.
    modal->installEventFilter(this);
    // An empty queue closes the widget at once, so the blocked code goes on and the test can look
    // at unexpected() afterwards.
    if (m_answers.empty()) {
        m_unexpected << (modal->objectName().isEmpty() ? QString::fromLatin1(modal->metaObject()->className())
                                                       : modal->objectName());
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    // Taken off the queue before it runs, so an answer that opens another modal widget finds the
    // next answer at the front.
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    // Answer from the event loop rather than inside the timer slot, so the
    // modal widget has finished showing itself.
    QPointer<QWidget> target = modal;
    // With the driver as context object, a pending answer is dropped if the driver is destroyed
    // first; the QPointer is null if the widget went in the meantime.
    QTimer::singleShot(0, this, [answer = std::move(answer), target] {
        if (target)
            answer(target);
    });
}

QString describeModal(QWidget* modal)
{
    if (!modal)
        return QString();
    QString text = QString::fromLatin1(modal->metaObject()->className());
    if (!modal->objectName().isEmpty())
        text += QStringLiteral(" '%1'").arg(modal->objectName());
    text += QStringLiteral(" titled \"%1\"").arg(modal->windowTitle());
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        text += QStringLiteral(" saying \"%1\"").arg(box->text());
    return text;
}

ModalWatchdog::ModalWatchdog(int limitMs, int pollMs) : m_limitMs(limitMs)
{
    m_timer.setInterval(pollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

void ModalWatchdog::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!modal || !modal->isVisible()) {
        m_modal = nullptr;
        return;
    }
    // A different active widget restarts the clock, so a nested dialog gets a full limit of its
    // own, and so does the outer one when it becomes active again.
    if (modal != m_modal) {
        m_modal = modal;
        m_since = now;
        return;
    }
    if (now - m_since < m_limitMs)
        return;
    const QString what = describeModal(modal);
    m_closed << what;
    // Whole seconds, rounded down: 60050 ms is reported as 60 s.
    ADD_FAILURE() << "A modal widget stayed open for " << (now - m_since) / 1000 << " s: "
                  << what.toStdString() << ". The test safety net closed it.";
    m_since = now;   // closed again after another limit, should this not end it
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

} // namespace vvtest
