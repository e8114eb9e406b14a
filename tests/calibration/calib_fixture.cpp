/*
 * Runs a calibration page against an emulated logger and answers the modal widgets that come up
 * meanwhile. A timer polls for the active modal widget, and the answer is posted as a zero-delay
 * call, so a test can sit in a blocking dialog and still have it handled. begin() has to come
 * first: it starts the logger, waits until the segments have reported and only then creates the
 * page that the look-up helpers search. TearDown() destroys the page and then fails the test if a
 * modal widget came up that nothing was set to handle. The remaining helpers turn the emulator's
 * files and received commands into values that tests can compare.
 */
#include "tests/calibration/calib_fixture.h"

#include "app/graphpanel.h"
#include "resources/resources.h"
#include "service/calibrationfiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

namespace calibtest {

// Ends each entry with a line end, so an empty list gives "" and a test can check for no
// operations by comparing with that.
std::string ops(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& s : list)
        out += s + "\n";
    return out;
}

Modals::Modals()
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

// Rules are tried in the order they were added and the first match wins, so a narrower text part
// has to be added before a wider one that also matches.
void Modals::answer(const QString& textPart, QMessageBox::StandardButton button)
{
    m_rules.append({textPart, button, false});
}

void Modals::answerWithEnter(const QString& textPart)
{
    m_rules.append({textPart, QMessageBox::NoButton, true});
}

// Leaves unexpected, progressDialogs and m_shown alone, so a stray dialog from before the reset
// still fails TearDown().
void Modals::reset()
{
    m_rules.clear();
    onDialog = nullptr;
    onBox = nullptr;
    titles.clear();
    texts.clear();
}

bool Modals::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden widget is forgotten, so the same dialog object is answered again when it is shown a
    // second time. Without this, poll() would skip it as already handled.
    if (event->type() == QEvent::Hide) {
        watched->removeEventFilter(this);
        m_shown.removeAll(QPointer<QWidget>(static_cast<QWidget*>(watched)));
    }
    // False lets the event go on to the widget; the filter just watches.
    return false;
}

void Modals::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || m_shown.contains(QPointer<QWidget>(modal)))
        return;
    m_shown.append(modal);
    modal->installEventFilter(this);
    if (qobject_cast<QProgressDialog*>(modal)) {
        ++progressDialogs;
        return;
    }
    // Becomes null if the widget is deleted before the posted call runs, which the calls below
    // check for.
    QPointer<QWidget> target = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        titles << box->windowTitle();
        texts << box->text();
        // Runs before the rules are searched, so a handler can still add a rule for this very box.
        if (onBox)
            onBox(box);
        // With no matching rule this keeps the defaults of Rule: the Ok button and no Enter key.
        Rule choice;
        for (const Rule& rule : m_rules)
            if (box->text().contains(rule.textPart)) {
                choice = rule;
                break;
            }
        QTimer::singleShot(0, this, [target, choice] {
            auto* b = qobject_cast<QMessageBox*>(target.data());
            if (!b)
                return;
            if (choice.enter) {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(b, &enter);
                return;
            }
            // A box that lacks the chosen button is rejected, so a wrong rule does not leave it
            // open and the test hanging.
            if (QAbstractButton* button = b->button(choice.button))
                button->click();
            else
                b->reject();
        });
        return;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog || !onDialog) {
        unexpected << QString::fromLatin1(modal->metaObject()->className());
        QTimer::singleShot(0, this, [target] {
            if (auto* d = qobject_cast<QDialog*>(target.data()))
                d->reject();
            else if (target)
                target->close();
        });
        return;
    }
    // Nothing here closes the dialog. The handler, or what it sets off, has to end it.
    QTimer::singleShot(0, this, [this, target] {
        if (auto* d = qobject_cast<QDialog*>(target.data()))
            onDialog(d);
    });
}

void CalibPage::begin(vemu::Config config)
{
    vvInitResources();
    config.eventRate = 0;
    startLogger(config);
    dsp = QSharedPointer<DSPList>::create();
    dsp->setProtocols(z71);
    int present = 0;
    // Counts the segments that are both present and enabled; with four of them, the wait below
    // needs at least four spectraData signals.
    for (const vemu::SegmentSetup& s : config.segments)
        present += s.present && s.enabled ? 1 : 0;
    // Shared with the lambda, so the counter outlives this function if a failed ASSERT returns
    // before the disconnect.
    auto spectra = std::make_shared<int>(0);
    const QMetaObject::Connection counter =
        QObject::connect(z71.get(), &Z71Protocol::spectraData, dsp.data(), [spectra] { ++*spectra; });
    ASSERT_TRUE(z71->setEvents(3));
    emu->advance(1);
    // Every event of that second has arrived: none can reach a later accumulation.
    ASSERT_TRUE(vvtest::waitFor([&] {
        if (*spectra < present)
            return false;
        // Absent or disabled segments are skipped, since waiting for their serial number would run
        // into the timeout.
        for (int i = 0; i < 8; ++i)
            if (config.segments[i].present && config.segments[i].enabled
                && (!dsp->isEnabledAndActive(i) || dsp->getDSPSerial(i).isEmpty()))
                return false;
        return true;
    }, 10000));
    QObject::disconnect(counter);

    page = std::make_unique<CalibrationWidget>();
    page->setProtocols(z29, z71);
    page->setDSPList(dsp);
    page->resize(1190, 738);
    page->show();
    QCoreApplication::processEvents();
}

void CalibPage::TearDown()
{
    // Goes before the base fixture's teardown, so that no page is left with protocols that are
    // being taken down.
    page.reset();
    EXPECT_EQ(modals.unexpected.join(", ").toStdString(), "");
    LoggerFixture::TearDown();
}

QLineEdit* CalibPage::edit(const char* name) const
{
    return page->findChild<QLineEdit*>(QString::fromLatin1(name));
}

QPushButton* CalibPage::button(const char* name) const
{
    return page->findChild<QPushButton*>(QString::fromLatin1(name));
}

GraphPanel* CalibPage::graph(int n) const
{
    return page->findChild<GraphPanel*>(QStringLiteral("graph%1").arg(n));
}

// Gives an empty array both for a missing file and for an empty one. Node 16 is segment index 0,
// so index 2 is node 18.
QByteArray CalibPage::segmentFile(const QString& path, int node) const
{
    const auto data = emu->unitFile(node, path.toStdString());
    return data ? QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size())) : QByteArray();
}

QByteArray CalibPage::resource(const char* name)
{
    vvInitResources();
    QFile f(QStringLiteral(":/assay_method/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first two lines are the live and real times, so counts start at index 2. A short file gives
// a short list, and a line that is no number counts as 0.
QList<double> CalibPage::countsOf(const QByteArray& spectrumFile)
{
    const QList<QByteArray> lines = spectrumFile.split('\n');
    QList<double> out;
    for (int i = 2; i < 2 + calibfiles::kSpectrumChannels && i < lines.size(); ++i)
        out << lines[i].trimmed().toDouble();
    return out;
}

std::vector<std::string> CalibPage::fileOps(int node) const
{
    // Takes characters up to the first zero byte or the end of the data. An open command carries
    // its mode in byte 0, so its path is read from byte 1; bytes 10, '/', 'a' give "open /a".
    auto text = [](const std::vector<uint8_t>& d, size_t from) {
        std::string s;
        for (size_t i = from; i < d.size() && d[i] != 0; ++i)
            s += char(d[i]);
        return s;
    };
    std::vector<std::string> out;
    for (const vemu::Received& r : emu->received()) {
        if (r.word != node)
            continue;
        if (r.id == kZ71CmdFopRemoveFile)
            out.push_back("rm " + text(r.data, 0));
        else if (r.id == kZ71CmdFopCreateDir)
            out.push_back("mkdir " + text(r.data, 0));
        else if (r.id == kZ71CmdFopOpenFile && !r.data.empty())
            out.push_back((r.data[0] == 10 ? "open " : "read ") + text(r.data, 1));
    }
    return out;
}

} // namespace calibtest
