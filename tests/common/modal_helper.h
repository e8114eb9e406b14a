#pragma once
// Drives modal dialogs and message boxes in GUI tests. Queue one answer per
// modal widget expected; while the code under test runs its nested event
// loop, the driver polls QApplication::activeModalWidget() and hands each
// newly active modal widget to the next queued answer. A modal widget that
// appears with no answer queued is recorded as unexpected and rejected, so a
// test never hangs on it.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QDialog;

namespace vvtest {

class ModalDriver : public QObject {
public:
    using Answer = std::function<void(QWidget* modal)>;

    explicit ModalDriver(int pollMs = 10);
    ~ModalDriver() override;

    // The next modal widget goes to `answer`.
    ModalDriver& then(Answer answer);
    // The next modal widget must be a QMessageBox: its title and text are
    // recorded (titles(), messages()) and `button` is clicked.
    ModalDriver& thenMessageBox(QMessageBox::StandardButton button = QMessageBox::Ok);
    // The next modal widget is a QDialog: accept or reject it.
    ModalDriver& thenAccept();
    ModalDriver& thenReject();
    // Modal widgets of this class are left alone: neither answered nor
    // counted as unexpected. Progress windows (QProgressDialog), which close
    // by themselves, always are.
    ModalDriver& ignoring(const char* className);

    int pending() const { return int(m_answers.size()); }
    QStringList messages() const { return m_messages; }
    QStringList titles() const { return m_titles; }
    // Object names (class names when unnamed) of modal widgets nobody expected.
    QStringList unexpected() const { return m_unexpected; }

    // Texts of a message box, for answers written by hand.
    static QString messageText(QWidget* modal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();

    QTimer m_timer;
    std::deque<Answer> m_answers;
    QPointer<QWidget> m_last;
    QStringList m_messages;
    QStringList m_titles;
    QStringList m_unexpected;
    QStringList m_ignored;
};

// The safety net of every GUI test binary, started by its main(): a modal
// widget that stays the active one for longer than the limit fails the
// running test with its class, title and text, and is rejected (closed when
// it is no dialog), so a test never hangs on a dialog nobody answers or on
// one that waits for its button.
class ModalWatchdog : public QObject {
public:
    static constexpr int kLimitMs = 60000;
    explicit ModalWatchdog(int limitMs = kLimitMs, int pollMs = 100);

    // What the watchdog closed so far, one line each.
    QStringList closed() const { return m_closed; }

private:
    void poll();

    QTimer m_timer;
    int m_limitMs;
    QPointer<QWidget> m_modal;
    qint64 m_since = 0;
    QStringList m_closed;
};

// How a modal widget describes itself in a failure: class, object name,
// window title and, for a message box, its text.
QString describeModal(QWidget* modal);

} // namespace vvtest
