/*
 * Drives the measurement page against an emulated logger without a person at the screen. setUp
 * prepares settings, folders, database and operator, start then builds emulator and page, and
 * connectDevice binds the protocol objects and waits until the segments report. From then on the
 * page's own slots are called directly, and the modal dialogs they open are answered by the
 * Operator through clicks queued on the event loop. Steps that can fail return false and leave the
 * reason in error. assayScatter stands apart: it needs no page, only an emulator's expected rates.
 */
#include "tests/measurement/measurement_rig.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <cmath>

#include "analysis/calculate_assay.h"
#include "app/stepperprogress.h"
#include "measurement/boreholedialog.h"
#include "measurement/coredialog.h"
#include "measurement/measurementwidget.h"
#include "tests/emulator/gamma_model.h"
#include "tests/protocols/logger_fixture.h"

namespace mtest {

namespace {
// A dialog without a line edit of this name is left as it is, with no error.
void fill(QWidget* dialog, const char* name, const QString& text)
{
    auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
    if (edit)
        edit->setText(text);
}

// The click is queued, not made here, so the answering code has returned before the dialog closes.
// With the button as context, the timer is dropped if the button is destroyed first.
void press(QWidget* dialog, const char* name)
{
    if (auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(name)))
        QTimer::singleShot(0, b, &QPushButton::click);
}
} // namespace

namespace {
// Calls back for every conveyor dialog when it is shown.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(std::function<void(QWidget*)> shown) : m_shown(std::move(shown))
    {
        // An event filter on the application sees events before the widget they are meant for, so
        // the callback runs before the dialog handles its own show event.
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<StepperProgress*>(watched))
                m_shown(dialog);
        // False passes the event on; true would swallow it and the dialog would miss it.
        return false;
    }

private:
    std::function<void(QWidget*)> m_shown;
};
} // namespace

Operator::Operator() : driver(5)
{
    conveyorWatch = std::make_unique<ShowWatch>([this](QWidget* dialog) {
        ++conveyorDialogs;
        if (onConveyor)
            onConveyor(dialog);
    });
    arm();
}

Operator::~Operator() = default;

void Operator::arm()
{
    // One answer per modal widget; each answer queues the next.
    driver.then([this](QWidget* modal) {
        // Rearmed before answering, so a modal widget that opens during the answer already has a
        // handler waiting.
        arm();
        answer(modal);
    });
}

void Operator::answer(QWidget* modal)
{
    // The specific kinds must be tested before the general QDialog case at the end, which would
    // reject a running progress window.
    if (qobject_cast<QProgressDialog*>(modal))
        return;   // method download: closes itself
    if (qobject_cast<StepperProgress*>(modal))
        return;   // seen as it showed
    if (qobject_cast<BoreholeDialog*>(modal)) {
        fill(modal, "editName", boreholeName);
        fill(modal, "editDepthFrom", boreholeFrom);
        fill(modal, "editDepthTo", boreholeTo);
        press(modal, "btnOk");
        return;
    }
    if (qobject_cast<CoreDialog*>(modal)) {
        // Counted before the cancel check, so cancelled dialogs are included.
        ++coreDialogs;
        if (cancelCoreDialog) {
            press(modal, "btnCancel");
            return;
        }
        fill(modal, "editDepthFrom", core.from);
        fill(modal, "editLength", core.length);
        fill(modal, "editIncrement", core.increment);
        fill(modal, "editMeasTime", core.measTime);
        press(modal, "btnOk");
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // Recorded before the handlers run, so a handler finds its own box's text last in the
        // list.
        messages << box->text();
        titles << box->windowTitle();
        int button = QMessageBox::NoButton;
        // Every handler whose key occurs in the text is called, in the map's sorted key order, and
        // the last one decides. With matching keys "a" and "b", both run and the result of "b"
        // counts, even if it is NoButton.
        for (const auto& [key, handler] : onMessage)
            if (box->text().contains(key))
                button = handler();
        if (button == kLeave)
            return;
        if (button == kEnter) {
            QPointer<QMessageBox> target = box;
            QTimer::singleShot(0, box, [target] {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                if (target)
                    QCoreApplication::sendEvent(target, &enter);
            });
            return;
        }
        // Yes is preferred where the box has it, otherwise Ok.
        if (button == QMessageBox::NoButton)
            button = box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        // Null when the box lacks the chosen button; the box is then rejected so that it cannot
        // block the test.
        QAbstractButton* b = box->button(static_cast<QMessageBox::StandardButton>(button));
        if (b)
            QTimer::singleShot(0, b, &QAbstractButton::click);
        else
            box->reject();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
}

std::array<vemu::SegmentSetup, 8> segmentsOneAndThree()
{
    std::array<vemu::SegmentSetup, 8> s{};
    s[0] = {true, true, 0.0f};
    s[2] = {true, true, 2.0f};
    return s;
}

MeasurementRig::~MeasurementRig() { tearDown(); }

// Returns false in every case, so a step can end with "return fail(...)" or "ready || fail(...)".
bool MeasurementRig::fail(const std::string& why)
{
    error = why;
    return false;
}

void MeasurementRig::setUp()
{
    QSettings().clear();
    work = std::make_unique<vvtest::TempDir>();
    data = std::make_unique<vvtest::TempDir>();
    oldCwd = QDir::currentPath();
    // The assay writes its diagnostic files into the working folder.
    QDir::setCurrent(QString::fromStdString(work->path().string()));
    // Must follow the clear above, which would wipe it, and the creation of the data folder it
    // names.
    QSettings().setValue(QStringLiteral("DataDir"), dataDir());
    dbf = std::make_unique<dbtest::Fixture>();
    sql = QSharedPointer<DbSql>::create();
    sql->setDB(dbf->db);
    op = std::make_unique<Operator>();
    m_setUp = true;
}

void MeasurementRig::tearDown()
{
    // Makes a second call harmless: the destructor runs this again after an explicit tearDown.
    if (!m_setUp)
        return;
    m_setUp = false;
    page.reset();
    // Events are switched off only over a live connection; after a start that failed early, z71 or
    // the device may still be null.
    if (z71 && device && device->connId() != -1)
        z71->setEvents(0);
    if (device)
        device->disconnect();
    device.reset();
    if (emu)
        emu->stop();
    emu.reset();
    // Outlives the page and the device, so a dialog opened while those shut down still meets its
    // operator.
    op.reset();
    sql.reset();
    dbf.reset();
    // Leaves the working folder before its TempDir goes; some platforms refuse to delete a current
    // directory.
    QDir::setCurrent(oldCwd);
    work.reset();
    data.reset();
    QSettings().clear();
}

bool MeasurementRig::start(const std::array<vemu::SegmentSetup, 8>& segments, double eventRate)
{
    vvtest::ensureDeviceLibrary();
    vemu::Config config = vvtest::quietLogger();
    config.segments = segments;
    config.eventRate = eventRate;
    config.profile = profile;
    emu = std::make_unique<vemu::Emulator>(config);
    if (!emu->start())
        return fail("the emulator did not start");

    stepper = QSharedPointer<Stepper>::create();
    dsp = QSharedPointer<DSPList>::create();
    page = std::make_unique<MeasurementWidget>();
    page->setDBSql(sql);
    page->setStepper(stepper);
    page->setDSPList(dsp);
    page->resize(1460, 964);
    page->show();
    // Called only once the page has its database, stepper and segment list.
    page->dbConnected();
    return connectDevice();
}

bool MeasurementRig::connectDevice()
{
    // A reconnection keeps the device object and replaces only the protocols below.
    if (!device)
        device = std::make_unique<ZXXDevice>();
    // Set up before connecting, so a signal emitted during connect() is counted. The count is
    // checked first because wait() only notices later emissions.
    QSignalSpy connected(device.get(), &ZXXDevice::connected);
    if (!device->connect(vvtest::emulatorConnString(emu->port())))
        return fail("no connection to the emulator");
    if (!(connected.count() > 0 || connected.wait(10000)))
        return fail("the device never reported its connection");
    if (device->type() != kZ71ModelId)
        return fail("the device is no core logger");
    z29 = std::make_shared<Z29Protocol>();
    z71 = std::make_shared<Z71Protocol>();
    page->setProtocols(z29, z71);
    if (!device->registerProtocol(z29) || !device->registerProtocol(z71))
        return fail("the protocols could not be registered");
    stepper->setProtocols(z71);
    dsp->setProtocols(z71);
    // Handed over again now that both objects carry the new protocol.
    page->setStepper(stepper);
    page->setDSPList(dsp);
    if (!z71->setEvents(3))
        return fail("events could not be switched on");
    // The first status events: segments active, drivers reported, sensors known.
    int expected = 0;
    // Only segments both present and enabled can become active: eight present with four enabled
    // gives 4.
    for (const auto& s : emu->segments())
        expected += s.present && s.enabled ? 1 : 0;
    const bool ready = vvtest::waitFor(
        [&] {
            // Recounted from zero on each poll, and the match must be exact. Serials are asked
            // only of active segments, as the others may never report one.
            int n = 0;
            for (int i = 0; i < 8; ++i)
                n += dsp->isEnabledAndActive(i) ? 1 : 0;
            bool serials = true;
            for (int i = 0; i < 8; ++i)
                if (dsp->isEnabledAndActive(i) && dsp->getDSPSerial(i).isEmpty())
                    serials = false;
            return n == expected && serials && page->findChild<QPushButton*>("btnMoveConv")->isEnabled();
        },
        10000);
    return ready || fail("the segments never reported ready");
}

bool MeasurementRig::newBorehole()
{
    page->on_btnNewBorehole_clicked();
    return vvtest::waitFor([&] { return page->openBoreholeId() > 0; }, 5000) || fail("no borehole was opened");
}

bool MeasurementRig::measureCore(int timeoutMs)
{
    // A cancelled core dialog also ends idle, so true means that the page is not measuring, not
    // that a core was measured.
    page->on_btnMeasCore_clicked();
    return waitIdle(timeoutMs);
}

bool MeasurementRig::waitIdle(int timeoutMs)
{
    return vvtest::waitFor([&] { return !page->isMeasuring(); }, timeoutMs);
}

Scatter assayScatter(const vemu::Emulator& emu, const vemu::Grades& grades, int seconds, int draws)
{
    CalculateAssay engine(0, nullptr);
    // Without calibration the result is all zeros, which callers can take as a failed load.
    if (engine.loadCalibrationFromDir(QString::fromStdString(vemu::Config::defaultCalibrationDir())) != 0)
        return {};
    const std::vector<double> rate = emu.expectedRate(grades);
    std::vector<double> values[3];
    for (int n = 0; n < draws; ++n) {
        QList<int> counts(1500, 0);
        uint64_t live = 0, real = 0;
        for (int s = 0; s < seconds; ++s) {
            for (int d = 0; d < 3; ++d) {
                Z71_spect one;
                // The key depends only on the indices, so draw 2, second 0, segment 1 uses
                // noiseKey(1002, 0, 1, 1) in every call, while no two spectra of one call share
                // the same arguments.
                vemu::GammaModel::draw(rate, vemu::GammaModel::noiseKey(1000 + n, 0, s + 1, d), 7.0f, 0, one);
                for (int k = 0; k < 1500; ++k)
                    counts[k] += one.channels[k];
                // Times are summed over the three segments as the counts are: 60 seconds adds up
                // 180 spectra and their live times.
                live += one.liveTime;
                real += one.realTime;
            }
        }
        auto spectrum = QSharedPointer<Spectrum>::create(0);
        spectrum->setData(counts);
        spectrum->setLiveTime(live);
        spectrum->setClockTime(real);
        engine.analyze(spectrum);
        const lsq_sample r = engine.results();
        // A value below its limit enters as the detection limit, so at low grades the mean and
        // scatter partly describe the limit.
        for (int c = 0; c < 3; ++c)
            values[c].push_back(r.below_limit[c] ? r.det_limit[c] : r.activity[c]);
    }
    Scatter out;
    for (int c = 0; c < 3; ++c) {
        double sum = 0, sq = 0;
        for (double v : values[c])
            sum += v;
        out.mean[c] = sum / draws;
        for (double v : values[c])
            sq += (v - out.mean[c]) * (v - out.mean[c]);
        // Sample deviation, which needs at least two draws. Values 1, 2 and 3 give mean 2, squares
        // summing to 2, and sqrt(2 / 2) = 1.
        out.sd[c] = std::sqrt(sq / (draws - 1));
    }
    return out;
}

} // namespace mtest
