/*
 * Works the measurement page through its own buttons and dialogs from a 100 ms timer, so that
 * cores are measured with nobody at the screen. Newlines on standard input raise the count of
 * cores asked for. A tick first answers the modal window that is open; with none open it may move
 * the state from none to starting to running and back. The timer goes on ticking inside a dialog's
 * event loop, which is how a press still waiting in its dialog gets answered. An unexpected
 * window, or a core that ends without its completion message, ends the application with status 3.
 */
#include "measurement/startupcheck.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

#include "app/mainwindow.h"
#include "app/stepperprogress.h"
#include "database/database.h"
#include "measurement/boreholedialog.h"
#include "measurement/coredialog.h"
#include "measurement/measurementwidget.h"
#include "protocols/dsp_list.h"

namespace {

constexpr const char* kBorehole = "CHECK";
constexpr double kCoreLengthM = 0.2;
constexpr int kMeasTimeS = 30;   // the demo's default: enough for Th beside the ore stretch

void say(const QString& text)
{
    std::printf("check: %s\n", qPrintable(text));
    // Flushed at once: output into a pipe is otherwise buffered, and a script waiting for this
    // line would not see it.
    std::fflush(stdout);
}

void fill(QWidget* dialog, const char* name, const QString& text)
{
    if (auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name)))
        edit->setText(text);
}

void press(QWidget* dialog, const char* name)
{
    // click() does nothing on a disabled button. It returns only after the slots it triggers, with
    // any modal dialog they run.
    if (auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name)))
        button->click();
}

} // namespace

StartupCheck::StartupCheck(MainWindow* window) : QObject(window), window_(window)
{
    // The window must have built its page by now; without one ready() stays false and no core is
    // started.
    page_ = window->findChild<MeasurementWidget*>();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &StartupCheck::tick);
    timer_->start(100);
    input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input_, &QSocketNotifier::activated, this, &StartupCheck::readCommands);
}

StartupCheck::~StartupCheck() = default;

bool StartupCheck::ready() const
{
    if (!window_ || !page_ || !window_->database() || !window_->database()->isConnected())
        return false;
    const auto dsp = window_->dspList();
    if (!dsp)
        return false;
    // Segments are known to be active only from the instrument's status events.
    for (int i = 0; i < 8; ++i)
        if (dsp->isEnabledAndActive(i))
            return true;
    return false;
}

void StartupCheck::readCommands()
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // At end of input the descriptor stays readable, so a notifier left enabled would fire
        // without pause. Cores already counted are still measured.
        input_->setEnabled(false);   // end of input: no more cores
        return;
    }
    // Only newlines count: "a\n\n" asks for two cores, a last line without its newline for none.
    // Bytes beyond the buffer stay readable and activate the notifier again.
    for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] == '\n')
            ++pending_;
}

void StartupCheck::tick()
{
    // Comes before readiness and state, because the press that opened a dialog cannot return until
    // the dialog is answered.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        answer(modal);
        return;
    }
    if (!ready())
        return;
    if (!announced_) {
        announced_ = true;
        say(QStringLiteral("database attached, instrument events on"));
    }
    if (core_ == Core::Starting)
        return;   // the page answers the presses in their own dialogs
    if (core_ == Core::Running) {
        if (page_->isMeasuring() || page_->isStoringStep())
            return;
        core_ = Core::None;
        // An idle page alone does not mean success; the answered completion message does, and
        // startCore() clears that mark for each core.
        if (!completed_) {
            fail(QStringLiteral("the core measurement ended without completing"));
            return;
        }
        const BoreholeCore* core = page_->borehole() ? page_->borehole()->getLastBoreCore() : nullptr;
        say(QStringLiteral("core measured, %1 points").arg(core ? core->meas.size() : 0));
        return;
    }
    // The first core needs New borehole enabled, later ones Measure core. At most one core starts
    // in a tick, and the rest wait in pending_.
    const char* next = page_->openBoreholeId() > 0 ? "btnMeasCore" : "btnNewBorehole";
    if (pending_ > 0 && page_->findChild<QPushButton*>(QString::fromLatin1(next))->isEnabled()) {
        --pending_;
        startCore();
    }
}

void StartupCheck::startCore()
{
    // Set before the presses are queued, so that a tick arriving first cannot start a second core.
    core_ = Core::Starting;
    completed_ = false;
    // The buttons run modal dialogs: pressed from the event loop, answered
    // by the ticks. Measure core returns once the core runs by itself (or
    // has ended already): from then on the page's state tells its end.
    QTimer::singleShot(0, page_, [this] {
        if (page_->openBoreholeId() <= 0)
            press(page_, "btnNewBorehole");
        press(page_, "btnMeasCore");
        core_ = Core::Running;
    });
}

void StartupCheck::answer(QWidget* modal)
{
    if (qobject_cast<StepperProgress*>(modal) || qobject_cast<QProgressDialog*>(modal))
        return;   // conveyor moves and downloads run by themselves
    if (qobject_cast<BoreholeDialog*>(modal)) {
        fill(modal, "editName", QString::fromLatin1(kBorehole));
        fill(modal, "editDepthFrom", QStringLiteral("0"));
        fill(modal, "editDepthTo", QStringLiteral("10"));
        press(modal, "btnOk");
        return;
    }
    if (qobject_cast<CoreDialog*>(modal)) {
        fill(modal, "editDepthFrom", QString::number(nextFrom_, 'f', 2));
        fill(modal, "editLength", QString::number(kCoreLengthM, 'f', 2));
        fill(modal, "editIncrement", QStringLiteral("0.1"));
        fill(modal, "editMeasTime", QString::number(kMeasTimeS));
        // Cores lie end to end: the first starts at 0.00 m, the next at 0.20 m, then 0.40 m.
        nextFrom_ += kCoreLengthM;
        press(modal, "btnOk");
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        const QString text = box->text();
        // The known messages are matched by their full text and only while a core is under way; at
        // other times the same words count as unexpected.
        if (core_ != Core::None && text == QStringLiteral("Put sample on conveyor.")) {
            box->button(QMessageBox::Ok)->click();   // the demo's core lies on the belt
            return;
        }
        if (core_ != Core::None && text == QStringLiteral("Measurement complete.")) {
            completed_ = true;
            box->button(QMessageBox::Ok)->click();
            return;
        }
        fail(QStringLiteral("unexpected message \"%1\"").arg(text));
        // fail() only asks the event loops to end and returns here, so the box is closed as well
        // to let its opener go on.
        box->reject();
        return;
    }
    fail(QStringLiteral("unexpected dialog %1").arg(QString::fromLatin1(modal->metaObject()->className())));
    modal->close();
}

void StartupCheck::fail(const QString& why)
{
    std::fprintf(stderr, "check: failed: %s\n", qPrintable(why));
    std::fflush(stderr);
    QApplication::exit(3);
}
