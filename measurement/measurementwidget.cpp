#include "measurement/measurementwidget.h"

#include "ui_measurementwidget.h"

#include <QApplication>
#include <QEvent>
#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QTableWidgetItem>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>
#include <utility>

#include "analysis/calculate_assay.h"
#include "analysis/number_range.h"
#include "analysis/result_files.h"
#include "database/database.h"
#include "database/dbsql.h"
#include "measurement/borehole_actions.h"
#include "measurement/boreholedialog.h"
#include "measurement/boreholelogs.h"
#include "measurement/coreplot.h"
#include "measurement/coredialog.h"
#include "measurement/elidedlabel.h"
#include "measurement/measurement_step.h"
#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/spectrum.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

#include "app/contrast.h"
#include "app/detectorstatus.h"
#include "app/graphpanel.h"
#include "app/segment_messages.h"
#include "app/stepperprogress.h"

namespace {

// The engine's code when the calibration could not be loaded. Off unless
// QT_LOGGING_RULES turns "vosmikview.measurement.debug" on.
Q_LOGGING_CATEGORY(lcMeasurement, "vosmikview.measurement", QtInfoMsg)
constexpr int kTableRows = 7;
constexpr int kRowCpm = 1;
constexpr int kRowK = 2;
constexpr int kRowApi = 5;
constexpr int kRowDepth = 6;
constexpr struct {
    const char* text;
    const char* colour;
} kCaptions[] = {{"cpm", "#FFFFFF"}, {"K[%]", "#FF0000"},  {"U[ppm]", "#00FF00"},
                 {"Th[ppm]", "#0000FF"}, {"API", "#FF00FF"}, {"Curr. depth[m]", "#FFFFFF"}};
constexpr int kValueLabelWidth = 70;   // the form's least width of the depth and name values

QWidget* placeIn(QWidget* host, QWidget* widget, const QString& name)
{
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    widget->setObjectName(name);
    layout->addWidget(widget);
    return widget;
}

Z71_spect32 zeroRecord()
{
    Z71_spect32 r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// Keeps a table a display: a click, the wheel or a key reaches neither the
// table nor its cells, so nothing scrolls it or makes a cell current or
// selected (a view scrolls a clicked, partly shown cell into sight); nor does
// the pointer, so no cell under it takes a theme's hover colours.
class DisplayOnly : public QObject {
public:
    explicit DisplayOnly(QAbstractItemView* view)
        : QObject(view)
    {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return true;
        default:
            return false;
        }
    }
};

// The counts per minute of a segment's detectors, summed for the table. The
// times come from the instrument or the database: counts per minute that
// an int cannot hold (a live time of a few microseconds) are named as out
// of range, never wrapped.
class CpmSum {
public:
    // One detector's counts and live time (microseconds).
    void add(uint64_t total, uint64_t liveTime)
    {
        if (liveTime == 0)
            return;
        const std::optional<int> cpm =
            integerInRange<int>(static_cast<float>(total) / static_cast<float>(liveTime) * 60000000.0f);
        m_sum += cpm.value_or(0);
        m_outOfRange = m_outOfRange || !cpm;
    }
    QString text() const
    {
        return m_outOfRange ? QCoreApplication::translate("MeasurementWidget", "out of range")
                            : QString::number(m_sum);
    }

private:
    qint64 m_sum = 0;
    bool m_outOfRange = false;
};
} // namespace

MeasurementWidget::MeasurementWidget(QWidget* parent)
    : QWidget(parent), form(new Ui::MeasurementWidget),
      m_spectra(QSharedPointer<Spectra>::create()), m_borehole(QSharedPointer<Borehole>::create())
{
    form->setupUi(this);
    new DisplayOnly(form->tableDet);
    m_spectPanel = static_cast<GraphPanel*>(placeIn(form->spectHost, new GraphPanel, QStringLiteral("spect")));
    m_statusGrid = static_cast<DetectorStatus*>(
        placeIn(form->detStatusHost, new DetectorStatus, QStringLiteral("detStatus")));
    m_coreGraph = static_cast<CoreGraph*>(placeIn(form->coreGraphHost, new CoreGraph, QStringLiteral("coreGraph")));
    m_boreholeGraph = static_cast<BoreholeGraph*>(
        placeIn(form->boreholeGraphHost, new BoreholeGraph, QStringLiteral("boreholeGraph")));

    QSettings settings;
    settings.beginGroup(QStringLiteral("MeasureWidget"));
    settings.endGroup();

    displayCoreGraph(-1);
    displayBoreholeGraph();
    connect(m_spectra.data(), &Spectra::spectraAll, this, &MeasurementWidget::onSpectraAll, Qt::QueuedConnection);
    // The sums are shown as each segment's move on (a segment behind the one
    // ahead adds its second with no report), always before the report of
    // that second: the reports themselves only move the progress on.
    connect(m_spectra.data(), &Spectra::sumsChanged, this, [this] {
        if (accumulatingStep()) {
            displaySpect(-1, -1);
            updateTableCPM(-1, -1);
        }
    }, Qt::QueuedConnection);
    connect(m_boreholeGraph, &BoreholeGraph::selectedDepth, this, &MeasurementWidget::boreholeGraphSelectedDepth);
    clearData();
    form->btnExportBorehole->hide();
    m_spectPanel->setActionEnabledSpect(true);
}

MeasurementWidget::~MeasurementWidget()
{
    // A step's worker holds its own references; what it stores stays.
    if (m_stepThread) {
        m_stepThread->wait();
        delete m_stepThread;
    }
    m_stepThen = nullptr;
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
    QSettings settings;
    settings.beginGroup(QStringLiteral("MeasureWidget"));
    settings.endGroup();
    delete form;
}

// ---------------------------------------------------------------------------
// Collaborators

void MeasurementWidget::setDSPList(QSharedPointer<DSPList> list)
{
    m_dspList = list;
    m_spectra->setDSPList(list);
    m_statusGrid->setDSPList(list);
}

void MeasurementWidget::setStepper(QSharedPointer<Stepper> stepper) { m_stepper = stepper; }

void MeasurementWidget::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    if (m_logger && m_logger != logger)
        disconnect(m_logger.get(), nullptr, this, nullptr);
    m_common = common;
    m_logger = logger;
    if (m_logger) {
        connect(m_logger.get(), &Protocol::bindStateChanged, this, &MeasurementWidget::onDeviceStatusChanged,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        m_spectra->setProtocols(m_logger);
    }
    m_statusGrid->setProtocols(common, logger);
}

void MeasurementWidget::setDBSql(QSharedPointer<DbSql> sql)
{
    m_sql = sql;
    watchWindowClose();
}

void MeasurementWidget::readSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MeasureWidget"));
    settings.endGroup();
}

void MeasurementWidget::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MeasureWidget"));
    settings.endGroup();
}

// The window holding the page must not close under a running measurement
// without asking.
void MeasurementWidget::watchWindowClose()
{
    QWidget* top = window();
    if (top == this || top == m_filteredWindow)
        return;
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
    m_filteredWindow = top;
    top->installEventFilter(this);
}

bool MeasurementWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_filteredWindow && event->type() == QEvent::Close && m_measuring) {
        if (!confirmStopMeasurement()) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MeasurementWidget::showEvent(QShowEvent* event)
{
    watchWindowClose();
    QWidget::showEvent(event);
}

bool MeasurementWidget::confirmStopMeasurement()
{
    if (!m_measuring)
        return true;
    return askToStop(this, tr("A core is being measured. Do you want to stop the measurement?"));
}

bool MeasurementWidget::askToStop(QWidget* parent, const QString& text)
{
    if (m_asking)
        return false;   // the operator is being asked already
    m_asking = true;
    QMessageBox question(QMessageBox::Question, tr("Warning"), text, QMessageBox::Yes | QMessageBox::No, parent);
    question.setDefaultButton(QMessageBox::Yes);
    m_stopQuestion = &question;
    const int answer = question.exec();
    m_stopQuestion = nullptr;
    const bool stop = !m_measuring || answer == QMessageBox::Yes;   // withdrawn: the core ended meanwhile
    if (stop && m_measuring)
        haltMeasurement();
    tellHeld();
    m_asking = false;
    if (m_stepHeld) {
        // The move goes on from the event loop, once the question's caller
        // has returned.
        QTimer::singleShot(0, this, [this] { resumeHeldStep(); });
    }
    return stop;
}

void MeasurementWidget::tell(int icon, const QString& title, const QString& text)
{
    if (m_quiet)
        return;
    m_heldNotices.push_back({icon, title, text});
    if (!m_asking)
        tellHeld();
}

// What waited for the stop question, in order; what these boxes give rise to
// waits as well while the operator is asked.
void MeasurementWidget::tellHeld()
{
    while (!m_heldNotices.empty()) {
        const Notice notice = m_heldNotices.front();
        m_heldNotices.pop_front();
        QMessageBox box(static_cast<QMessageBox::Icon>(notice.icon), notice.title, notice.text, QMessageBox::Ok, this);
        box.exec();
    }
}

void MeasurementWidget::stopForShutdown()
{
    const bool was = std::exchange(m_quiet, true);
    if (m_measuring)
        haltMeasurement();
    // Nobody is left to read what waited for the stop question.
    for (const Notice& notice : m_heldNotices)
        qWarning().noquote() << notice.title + QStringLiteral(": ") + notice.text;
    m_heldNotices.clear();
    m_quiet = was;
}

// Stops the conveyor dialog that runs (if one does) and ends the core; what
// is stored stays.
void MeasurementWidget::haltMeasurement()
{
    if (m_conveyor)
        m_conveyor->on_btnStop_clicked();
    if (m_measuring)
        stopMeas(true);
}

// ---------------------------------------------------------------------------
// State

void MeasurementWidget::dbConnected()
{
    const QString name = m_sql && m_sql->db() ? m_sql->db()->databaseName() : QString();
    if (!m_dbName.isEmpty() && name != m_dbName) {
        // Another database: the open borehole and a running core belong to
        // the one before (its core id means nothing in this one).
        m_coreOpen = false;
        if (m_measuring) {
            stopMeas(true);
            QMessageBox::warning(this, tr("Measurement"),
                                 tr("The database was changed. The measurement was stopped."));
        }
        m_boreholeId = 0;
        m_borehole->clear();
        clearData();
        displayCoreGraph(-1);
        displayBoreholeGraph();
    }
    m_dbName = name;
    form->btnNewBorehole->setEnabled(true);
    form->btnLoadBorehole->setEnabled(true);
    setState();
}

void MeasurementWidget::onDeviceStatusChanged(bool isConnected)
{
    m_bound = isConnected;
    if (!isConnected && m_measuring && !m_inStep) {
        // Lost during accumulation: nothing else would end the core.
        stopForLostConnection();
    }
    setState();
}

void MeasurementWidget::setState()
{
    const bool haveSql = !m_sql.isNull();
    const bool db = haveSql && m_sql->isDbConnected();
    if (m_boreholeId == 0 && haveSql && m_sql->isActiveMeasurement() != 0) {
        m_boreholeId = m_sql->isActiveMeasurement();
        if (m_boreholeId != 0)
            loadBoreholeDb(m_boreholeId);
    }
    const bool open = m_boreholeId != 0;
    form->btnNewBorehole->setEnabled(haveSql && db && !open);
    form->btnLoadBorehole->setEnabled(haveSql && db && !open);
    form->btnCloseBorehole->setEnabled(haveSql && db && open);

    form->btnEnergyCalib->setEnabled(m_bound && !m_measuring);
    form->btnMoveConv->setEnabled(m_bound && !m_measuring);
    // A running measurement can always be stopped, also after the device
    // was lost.
    form->btnMeasCore->setEnabled((m_bound && open) || m_measuring);

    if (m_bound || open) {
        form->labelStatus->setText(m_measuring ? QStringLiteral("MEASURING") : QStringLiteral("IDLE"));
        form->btnMeasCore->setText(m_measuring ? QStringLiteral("Stop measurement") : QStringLiteral("Measure core"));
        form->label_start_depth->setText(QStringLiteral("%1 m").arg(m_borehole->getDepthFrom(), 0, 'f', 2));
        form->label_stop_depth->setText(QStringLiteral("%1 m").arg(m_borehole->getDepthTo(), 0, 'f', 2));
        // The form's least width of a value label must not cut a short name;
        // a long one is cut to the room the depths leave it, whole in its
        // tool tip.
        form->label_caption->setFullText(m_borehole->getName());
        form->label_caption->setMinimumWidth(std::max(kValueLabelWidth, form->label_caption->minimumSizeHint().width()));
        BoreholeCore* last = m_borehole->getLastBoreCore();
        if (m_borehole->isEmpty() || !last)
            form->label_curr_depth->setText(QStringLiteral("-"));
        else
            form->label_curr_depth->setText(QStringLiteral("%1 m").arg(last->getDepthFrom() + m_moved, 0, 'f', 2));
    }
    form->btnExportBorehole->setVisible(!form->btnLoadBorehole->isEnabled());
    form->btnLoadBorehole->setVisible(form->btnLoadBorehole->isEnabled());
}

// ---------------------------------------------------------------------------
// Core measurement

int MeasurementWidget::enabledActiveCount() const
{
    int n = 0;
    if (m_dspList)
        for (int i = 0; i < m_dspList->getNumDSPs(); ++i)
            n += m_dspList->isEnabledAndActive(i) ? 1 : 0;
    return n;
}

int MeasurementWidget::coreIndex(float from, float to) const
{
    const QList<BoreholeCore> cores = m_borehole->boreholeCores();
    for (int i = 0; i < cores.size(); ++i)
        if (cores[i].getDepthFrom() == from && cores[i].getDepthTo() == to)
            return i;
    return -1;
}

BoreholeCore* MeasurementWidget::measuredCore() { return m_borehole->getBoreholeCoreAt(coreIndex(m_coreFrom, m_coreTo)); }

void MeasurementWidget::rememberLastCore()
{
    m_movedBefore = m_moved;
    m_lastBefore.reset();
    if (const BoreholeCore* last = m_borehole->getLastBoreCore())
        m_lastBefore = std::make_pair(last->getDepthFrom(), last->getDepthTo());
}

// A core that ends before it began leaves the borehole's last core and the
// distance moved as they were, so the current depth reads as before.
void MeasurementWidget::restoreLastCore()
{
    m_moved = m_movedBefore;
    if (!m_lastBefore)
        return;
    const int index = coreIndex(m_lastBefore->first, m_lastBefore->second);
    if (index < 0 || m_borehole->getLastBoreCore() == m_borehole->getBoreholeCoreAt(index))
        return;
    // Placed again, it is the last one added.
    const BoreholeCore core = *m_borehole->getBoreholeCoreAt(index);
    m_borehole->deleteCore(index);
    m_borehole->addCore(core, nullptr);
}

void MeasurementWidget::on_btnMeasCore_clicked()
{
    if (m_measuring) {
        askToStop(nullptr, tr("Do you want to interrupt current measurement?"));
        return;
    }
    if (!m_sql || !m_dspList || !m_stepper || !m_logger || m_boreholeId == 0)
        return;

    CoreDialog dialog(nullptr);
    if (!dialog.execute(m_borehole->getDepthFrom(), m_borehole->getDepthTo(), -1.0))
        return;
    rememberLastCore();
    m_moved = 0;
    m_length = dialog.getLength();
    m_measTime = dialog.getMeasTime();
    m_increment = dialog.getIncrement();
    const double from = dialog.getDepthFrom();

    BoreholeCore core;
    core.setDepthFrom(static_cast<float>(from));
    core.setDepthTo(static_cast<float>(from + m_length));
    core.setIncrement(static_cast<float>(m_increment));

    m_replacePending = false;
    int conflict = -1;
    if (!m_borehole->addCore(core, &conflict)) {
        // Replacing deletes the stored core: Enter keeps it.
        const auto answer = QMessageBox::critical(
            this, tr("Error"), tr("Core interleaves with previous.\nDo you want to replace it with a new measurement?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            restoreLastCore();
            return;
        }
        if (conflict < 0 || !deleteCoreFromBorehole(core, conflict)) {
            restoreLastCore();
            QMessageBox::critical(this, tr("Error"),
                                  tr("The new core overlaps more than one measured core and cannot replace them."));
            return;
        }
    }
    m_coreFrom = core.getDepthFrom();
    m_coreTo = core.getDepthTo();
    m_pointsStored = 0;

    const int n = enabledActiveCount();
    m_coreId = m_sql->insertBoreholeCore(m_boreholeId, core.getDepthFrom(), core.getDepthTo(), core.getIncrement(), n);
    if (m_coreId <= 0) {
        // Without its row the core's points could not be stored.
        undoCoreStart();
        QMessageBox::critical(this, tr("Error"), tr("The core could not be stored in the database."));
        setState();
        return;
    }

    m_coreOpen = true;
    clearData();
    setupTableResults();
    displayCoreGraph(-1);
    displayBoreholeGraph();
    form->progressMeasTime->setMaximum(static_cast<int>(m_measTime));
    form->progressMeasDist->setMaximum(static_cast<int>(1000 * m_length));
    m_fileErrorReported = false;
    m_fileFailuresPrinted.clear();
    m_measuring = true;
    setState();

    StepGuard guard(m_inStep);
    if (!loadMethod()) {
        stopMeas(true);
        return;
    }
    if (!stillMeasuring())
        return;

    StepperProgress conveyor(this);
    m_conveyor = &conveyor;
    conveyor.setProtocols(m_common, m_logger);
    conveyor.setStepper(m_stepper);
    conveyor.planMoveToLeft();
    if (!conveyor.execute()) {
        endOnConveyorFailure(conveyor);
        return;
    }
    if (!stillMeasuring())
        return;
    QMessageBox::information(this, tr("Measurement"), QStringLiteral("Put sample on conveyor."), QMessageBox::Ok);
    if (!stillMeasuring())
        return;
    const float d = m_dspList->getMoveDistMM(0, false) + m_dspList->getLenFromEntry2LastMM() +
                    0.5f * m_dspList->getSegLengthMM();
    conveyor.planMoveToEdge(d);
    if (!conveyor.execute()) {
        endOnConveyorFailure(conveyor, QStringLiteral("Sample was not detected on conveyor!"));
        return;
    }
    if (!stillMeasuring())
        return;
    startAccumulation();
}

// False when the measurement ended meanwhile; a device lost meanwhile ends it.
bool MeasurementWidget::stillMeasuring()
{
    if (!m_measuring)
        return false;
    if (!m_bound) {
        stopForLostConnection();
        return false;
    }
    return true;
}

// The protocol object's unbind reaches the page queued; a conveyor dialog
// may have ended on it first.
bool MeasurementWidget::connectionLost() const
{
    return !m_bound || !m_logger || !m_logger->isBound();
}

void MeasurementWidget::stopForLostConnection()
{
    stopMeas(true);
    tell(QMessageBox::Critical, tr("Measurement"),
         tr("The connection to the device was lost.") + QLatin1Char(' ') + stoppedText());
}

QString MeasurementWidget::stoppedText() const
{
    const QString stopped = tr("The measurement was stopped.");
    if (m_pointsStored == 0)
        return stopped;   // a core without a point is not kept
    return stopped + QLatin1Char(' ')
           + (m_pointsStored == 1 ? tr("The point measured so far is kept.")
                                  : tr("The %1 points measured so far are kept.").arg(m_pointsStored));
}

void MeasurementWidget::endOnConveyorFailure(const StepperProgress& conveyor, const QString& otherwise)
{
    if (!m_measuring)
        return;   // stopped meanwhile, and told so
    const StepperProgress::Outcome outcome = conveyor.outcome();
    if (outcome == StepperProgress::Outcome::Lost || connectionLost()) {
        stopForLostConnection();
        return;
    }
    stopMeas(true);
    if (outcome == StepperProgress::Outcome::Failed)
        tell(QMessageBox::Critical, tr("Measurement"), conveyor.failure() + QLatin1Char(' ') + stoppedText());
    else if (!otherwise.isEmpty())
        tell(QMessageBox::Critical, tr("Measurement"), otherwise);
}

bool MeasurementWidget::loadMethod()
{
    m_assay.clear();
    const int n = m_dspList ? m_dspList->getNumDSPs() : kZ71Segments;
    for (int i = 0; i < n; ++i)
        m_assay.append(QSharedPointer<CalculateAssay>());
    for (int i = 0; i < n; ++i) {
        if (!m_dspList->isEnabledAndActive(i))
            continue;
        auto engine = QSharedPointer<CalculateAssay>::create(i, m_logger);
        m_assay[i] = engine;
        engine->setSegmentSerial(m_dspList->getDSPSerial(i));
        engine->setDownloadFailedHandler(&showSegmentDownloadError);
        QProgressDialog progress(tr("Loading measure method from segment %1\nPlease wait...").arg(i + 1),
                                 tr("Stop"), 0, 7);
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        progress.setValue(1);
        progress.show();
        const int result = engine->loadCalibration([&progress](int step) {
            if (step >= 0)
                progress.setValue(step);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 90);
        });
        if (result != 0) {
            qCDebug(lcMeasurement) << "loadCalibration error:" << result;
            // A failed download has told the operator already.
            if (!engine->loadError().isEmpty())
                tell(QMessageBox::Critical, tr("Measurement"),
                     tr("The calibration of segment %1 cannot be used:\n%2\nThe measurement was stopped.")
                         .arg(i + 1)
                         .arg(engine->loadError()));
            return false;
        }
    }
    return true;
}

bool MeasurementWidget::readDetectors(int segment, bool on[3])
{
    Z71_params_dsp block{};
    if (m_logger && m_logger->getParamsDsp(z71DspNode(segment), block)) {
        for (int d = 0; d < kZ71Detectors; ++d)
            on[d] = block.det[d].type != 0;
        return true;
    }
    return false;
}

void MeasurementWidget::startAccumulation()
{
    const int t = static_cast<int>(m_measTime);
    bool any = false;
    for (int i = 0; i < kZ71Segments; ++i) {
        for (bool& on : m_detOn[i])
            on = false;
        m_accumulating[i] = false;
        if (!m_dspList->isEnabledAndActive(i))
            continue;
        bool on[3] = {true, true, true};
        // A block that could not be read is not used: every detector then
        // counts, and a switched-off one adds nothing.
        readDetectors(i, on);
        for (int d = 0; d < kZ71Detectors; ++d)
            m_detOn[i][d] = on[d];
        if (on[0] && on[1] && on[2]) {
            m_spectra->startAccumulate(t, i, -1);
        } else {
            for (int d = 0; d < kZ71Detectors; ++d)
                if (on[d])
                    m_spectra->startAccumulate(t, i, d);
        }
        m_accumulating[i] = on[0] || on[1] || on[2];
        any = any || m_accumulating[i];
    }
    if (!any) {
        // Nothing would ever report the end of this step.
        stopMeas(true);
        tell(QMessageBox::Critical, tr("Measurement"),
             tr("No segment has a detector switched on.") + QLatin1Char(' ') + stoppedText());
    }
}

bool MeasurementWidget::accumulatingStep() const
{
    // Otherwise a report is left over from a stopped measurement or step.
    return m_measuring && !m_stepThread && !m_depthLogs && !m_stepHeld;
}

void MeasurementWidget::onSpectraAll(int secNo, bool last)
{
    if (!accumulatingStep())
        return;
    form->progressMeasTime->setValue(secNo);
    if (last)
        startStepWork();
    setState();
}

void MeasurementWidget::startStepWork()
{
    const BoreholeCore* core = measuredCore();
    if (!core) {
        // The core is no longer in the borehole: nothing to measure into.
        stopMeas(true);
        tell(QMessageBox::Critical, tr("Measurement"), tr("The measured core is no longer open."));
        return;
    }
    auto job = std::make_shared<StepJob>();
    job->sql = m_sql;
    job->coreId = m_coreId;
    job->coreLength = core->getDepthTo() - core->getDepthFrom();
    job->replacePending = m_replacePending;
    job->boreholeId = m_boreholeId;
    job->replacedFrom = m_replaced.getDepthFrom();
    job->replacedTo = m_replaced.getDepthTo();
    const BoreholeCore* last = m_borehole->getLastBoreCore();
    job->stepDepth = static_cast<double>(last ? last->getDepthFrom() : 0.0f) + m_moved;
    job->position = ResultFiles::positionText(job->stepDepth);
    job->folder = boreholeFolder(QSettings().value(QStringLiteral("DataDir"), QString()).toString());
    job->boreholeName = m_borehole->getName();
    for (int i = 0; i < kZ71Segments; ++i) {
        if (!m_dspList->isEnabledAndActive(i))
            continue;
        StepSegment seg;
        seg.index = i;
        seg.serial = m_dspList->getDSPSerial(i);
        // A segment without an engine joined after the core started.
        if (i < m_assay.size())
            seg.engine = m_assay[i];
        seg.accumulating = m_accumulating[i];
        for (int d = 0; d < kZ71Detectors; ++d) {
            seg.on[d] = m_detOn[i][d];
            seg.rec[d] = zeroRecord();
            m_spectra->getAccSpectra(i, d, seg.rec[d]);
        }
        seg.measPos = calcSegPos(i);
        job->segments.push_back(std::move(seg));
    }
    auto outcome = std::make_shared<StepOutcome>();
    m_stepJob = job;
    m_stepOutcome = outcome;
    runStepWorker([job, outcome] { *outcome = runMeasuringStep(*job); },
                  [this](bool goOn) { finishStepWork(goOn); });
}

// Runs `work` on a worker of its own; `then` follows on the GUI thread,
// with goOn false when a stop waited for the worker.
void MeasurementWidget::runStepWorker(std::function<void()> work, std::function<void(bool)> then)
{
    QThread* worker = QThread::create(std::move(work));
    m_stepThread = worker;
    m_stepThen = std::move(then);
    connect(worker, &QThread::finished, this, [this, worker] {
        if (worker == m_stepThread)
            joinStepWorker()(true);
    });
    worker->start();
}

std::function<void(bool)> MeasurementWidget::joinStepWorker()
{
    QThread* worker = std::exchange(m_stepThread, nullptr);
    worker->wait();
    worker->deleteLater();
    return std::exchange(m_stepThen, nullptr);
}

// A stop, a lost device or a closing window wait for the step's worker, so
// that what it stored is in the borehole before the core ends.
void MeasurementWidget::settleStepWork()
{
    if (m_stepThread)
        joinStepWorker()(false);
    if (m_depthLogs) {
        for (; !m_stepPieces.empty(); m_stepPieces.pop_front())
            m_stepPieces.front()();
        while (m_depthLogs->drawNext()) {
        }
        m_depthLogs->writeDrawn();
        endStep(false);
    }
}

void MeasurementWidget::finishStepWork(bool goOn)
{
    const std::shared_ptr<const StepJob> job = std::move(m_stepJob);
    const std::shared_ptr<StepOutcome> outcome = std::move(m_stepOutcome);
    StepGuard guard(m_inStep);

    if (BoreholeCore* core = measuredCore()) {
        for (const StepOutcome::Point& p : outcome->points) {
            core->addMeas(p.meas);
            ++m_pointsStored;
        }
    }
    if (outcome->replaced) {
        m_replacePending = false;
        m_beforeReplace = Borehole();
    }
    updateTableAssay(-1, -1);
    printNotWritten(outcome->notWritten);
    if (outcome->dbFailed) {
        displayCoreGraph(-1);
        displayBoreholeGraph();
        if (goOn)
            stopMeas(true);
        if (!m_quiet) {
            QString text = tr("The measurement could not be stored in the database.") + QLatin1Char(' ')
                           + stoppedText();
            // The points stored before the failure have their files.
            if (!outcome->filesOk)
                text += QLatin1Char(' ') + ResultFiles::folderNotWritten(job->folder, outcome->why);
            tell(QMessageBox::Critical, tr("Measurement"), text);
        }
        if (goOn)
            setState();
        return;
    }
    QList<QPair<int, QString>> logs;
    for (const StepSegment& seg : job->segments)
        logs.append({seg.index + 1, boreholeFolderName(seg.serial)});
    m_depthLogs = std::make_shared<BoreholeActions::DepthLogsPdfWriter>(m_boreholeGraph, job->folder, logs,
                                                                        m_borehole->getName());
    m_stepFilesOk = outcome->filesOk;
    m_stepFolder = job->folder;
    m_stepWhy = outcome->why;
    // The plots, then the depth logs drawn from the borehole's: each in an
    // event-loop turn of its own.
    m_stepPieces = {[this] { displayCoreGraph(-1); }, [this] { displayBoreholeGraph(); }};
    if (goOn) {
        const quint64 step = ++m_stepNumber;
        QTimer::singleShot(0, this, [this, step] { runStepPieces(step); });
    } else {
        settleStepWork();
    }
}

void MeasurementWidget::runStepPieces(quint64 step)
{
    if (step != m_stepNumber || !m_depthLogs || m_stepThread)
        return;   // a stop finished them meanwhile
    if (!m_stepPieces.empty()) {
        const std::function<void()> piece = std::move(m_stepPieces.front());
        m_stepPieces.pop_front();
        piece();
        QTimer::singleShot(0, this, [this, step] { runStepPieces(step); });
        return;
    }
    if (m_depthLogs->drawNext()) {
        QTimer::singleShot(0, this, [this, step] { runStepPieces(step); });
        return;
    }
    // Storing the drawn logs is plain file work.
    runStepWorker([logs = m_depthLogs] { logs->writeDrawn(); }, [this](bool goOn) {
        if (goOn)
            endStep(true);
        else
            settleStepWork();
    });
}

void MeasurementWidget::endStep(bool goOn)
{
    StepGuard guard(m_inStep);
    const bool filesOk = m_stepFilesOk && (!m_depthLogs || m_depthLogs->ok());
    QString why = m_stepWhy;
    if (m_depthLogs) {
        printNotWritten(m_depthLogs->failures());
        if (why.isEmpty())
            why = m_depthLogs->firstWhy();
    }
    m_depthLogs.reset();
    if (!filesOk && !m_fileErrorReported && !m_quiet) {
        m_fileErrorReported = true;
        tell(QMessageBox::Warning, tr("Measurement"),
             ResultFiles::folderNotWritten(m_stepFolder, why) + QLatin1Char(' ') + tr("The measurement goes on."));
    }
    if (goOn && m_measuring)
        moveToNextStep();
    if (goOn)
        setState();
}

// The terminal names each result file not written, once a core for the
// same line: the box tells only the first failure of a core.
void MeasurementWidget::printNotWritten(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (!m_fileFailuresPrinted.contains(line)) {
            m_fileFailuresPrinted.insert(line);
            qWarning().noquote() << line;
        }
    }
}

void MeasurementWidget::moveToNextStep()
{
    double f = m_dspList->getLenFromFirst2LastMM() / 1000.0 + m_increment;
    if (m_moved + f > m_length)
        f = m_length - m_moved;
    if (m_moved < m_length && f > 0.0001) {
        if (!stillMeasuring())
            return;   // the device was lost while the step was stored
        if (m_asking) {
            m_stepHeld = true;   // the conveyor dialog would take the question's input
            return;
        }
        m_spectra->clear(-1, -1);
        StepperProgress conveyor(this);
        m_conveyor = &conveyor;
        conveyor.setProtocols(m_common, m_logger);
        conveyor.setStepper(m_stepper);
        m_moved += f;
        conveyor.planMove(static_cast<float>(f * 1000));
        if (!conveyor.execute()) {
            endOnConveyorFailure(conveyor);
            return;
        }
        if (!stillMeasuring())
            return;
        form->progressMeasDist->setValue(static_cast<int>(1000 * m_moved));
        startAccumulation();
    } else {
        form->progressMeasDist->setValue(static_cast<int>(1000 * m_length));
        // The page is idle before the box shows: behind it the header and
        // the buttons must not offer to stop a core that has ended.
        stopMeas(false);
        tell(QMessageBox::Information, tr("Info"), QStringLiteral("Measurement complete."));
    }
}

void MeasurementWidget::resumeHeldStep()
{
    if (!m_stepHeld || m_asking)
        return;   // stopped meanwhile, or asked again: that answer goes on
    m_stepHeld = false;
    StepGuard guard(m_inStep);
    moveToNextStep();
    setState();
}

float MeasurementWidget::calcSegPos(int index)
{
    const float diff = m_dspList->getLastSegPosMM() - m_dspList->getSegPosMM(index);
    return static_cast<float>(m_moved + diff / 1000.0);
}

void MeasurementWidget::stopMeas(bool clear)
{
    settleStepWork();
    m_stepHeld = false;
    m_spectra->stopAccumulate(-1, -1);
    if (clear) {
        form->progressMeasDist->setValue(0);
        form->progressMeasTime->setValue(0);
        zeroTraces();
    }
    m_measuring = false;
    if (m_coreOpen && m_pointsStored == 0) {
        // A core that never got a point is not kept; a core it was to
        // replace stays.
        undoCoreStart();
    }
    m_coreOpen = false;
    m_replacePending = false;
    // Nothing is measured any more: a stop question has no more to ask.
    if (m_stopQuestion)
        m_stopQuestion->done(QMessageBox::NoButton);
    setState();
}

void MeasurementWidget::undoCoreStart()
{
    if (m_replacePending)
        *m_borehole = m_beforeReplace;
    else
        m_borehole->deleteCore(coreIndex(m_coreFrom, m_coreTo));
    if (m_coreId > 0 && m_sql)
        m_sql->deleteCoreId(m_coreId);
    m_replacePending = false;
    m_beforeReplace = Borehole();
    restoreLastCore();
    displayCoreGraph(-1);
    displayBoreholeGraph();
}

void MeasurementWidget::forgetShownTraces()
{
    for (auto& shown : m_traceShown)
        shown.reset();
    m_tracesActive.clear();
}

void MeasurementWidget::zeroTraces()
{
    forgetShownTraces();
    QList<double> x, y;
    for (int k = 0; k < kZ71Channels; ++k) {
        x.append(k);
        y.append(0);
    }
    for (int i = 0; i < kZ71Segments; ++i)
        m_spectPanel->setData(x, y, i);
    m_spectPanel->replot();
}

void MeasurementWidget::clearData()
{
    form->progressMeasDist->setValue(0);
    form->progressMeasTime->setValue(0);
    if (form->tableDet->rowCount() < kTableRows)
        form->tableDet->setRowCount(kTableRows);
    // The value columns of the enabled and active segments, counted from
    // column 1 as their values and captions are.
    const int used = enabledActiveCount();
    for (int col = 1; col <= kZ71Segments; ++col)
        for (int row = 1; row <= 6; ++row)
            setTableItem(row, col, col <= used ? QStringLiteral("-") : QString());
    zeroTraces();
    m_spectra->clear(-1, -1);
    displaySpect(-1, -1);
}

// ---------------------------------------------------------------------------
// Displays

QString MeasurementWidget::formatResults(double value)
{
    if (std::isnan(value))
        return QString::number(value, 'f', 0);
    if (value < 10)
        return QString::number(value, 'f', 2);
    if (value < 100)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'f', 0);
}

void MeasurementWidget::setTableItem(int row, int col, const QString& text)
{
    // A cell that shows the text already is left alone: only what changed
    // is drawn again.
    if (QTableWidgetItem* shown = form->tableDet->item(row, col)) {
        if (shown->text() != text)
            shown->setText(text);
        return;
    }
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    form->tableDet->setItem(row, col, item);
}

void MeasurementWidget::setupTableResults()
{
    QTableWidget* t = form->tableDet;
    t->clearContents();
    t->setRowCount(kTableRows);
    // One caption per value column: the columns hold the enabled and active
    // segments, so an enabled segment that is not active has none.
    int col = 1;
    for (int n = 1; n <= kZ71Segments; ++n)
        if (m_dspList && m_dspList->isEnabledAndActive(n - 1))
            setTableItem(0, col++, QStringLiteral("SEG %1").arg(n));
    for (int r = 0; r < 6; ++r)
        setTableItem(r + 1, 0, QString::fromLatin1(kCaptions[r].text));
    t->setColumnWidth(0, 137);
    for (int c = 1; c <= kZ71Segments; ++c)
        t->setColumnWidth(c, 102);
    colourCaptions();
}

// Each caption keeps its hue in the shade that reads on the ground the
// current theme gives its cell (white would vanish on the light theme, pure
// blue or red on the dark ones). Where lightening or darkening a caption
// would leave it white or black, the caption column takes a deeper shade of
// its ground, so that red still reads as red.
void MeasurementWidget::colourCaptions()
{
    QTableWidget* t = form->tableDet;
    QList<QTableWidgetItem*> items;
    QList<QColor> wanted;
    QRect column;
    for (int r = 0; r < 6; ++r) {
        if (QTableWidgetItem* item = t->item(r + 1, 0)) {
            item->setBackground(QBrush());   // the theme's own ground, not a shade set before
            items << item;
            wanted << QColor(QString::fromLatin1(kCaptions[r].colour));
            column |= t->visualItemRect(item);
        }
    }
    if (items.isEmpty())
        return;
    const QImage shot = t->viewport()->grab().toImage();
    column &= shot.rect();
    const QColor ground = column.isEmpty() ? t->palette().color(QPalette::Base) : contrast::mostCommon(shot.copy(column));
    const QColor shade = contrast::groundKeepingHues(wanted, ground);
    for (int i = 0; i < items.size(); ++i) {
        if (shade != ground)
            items[i]->setBackground(shade);
        items[i]->setForeground(contrast::readableOn(wanted[i], shade));
    }
}

void MeasurementWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) && !m_recolouring) {
        m_recolouring = true;
        QTimer::singleShot(0, this, [this] {
            colourCaptions();
            m_recolouring = false;
        });
    }
}

void MeasurementWidget::updateTableCPM(float depth, int index)
{
    if (depth == -1) {
        if (!m_dspList)
            return;
        int col = 1;
        for (int i = 0; i < kZ71Segments; ++i) {
            if (!m_dspList->isEnabledAndActive(i))
                continue;
            CpmSum cpm;
            for (int d = 0; d < kZ71Detectors; ++d) {
                Z71_spect32 rec = zeroRecord();
                m_spectra->getAccSpectra(i, d, rec);
                cpm.add(rec.total, rec.liveTime);
            }
            setTableItem(kRowCpm, col++, cpm.text());
        }
        return;
    }
    const auto spectra = storedSpectra(depth, index);
    if (!spectra)
        return;
    if (!spectra->read) {
        setTableItem(kRowCpm, 1, QStringLiteral("-"));   // not known, not 0
        return;
    }
    CpmSum cpm;
    for (const auto& s : spectra->spectra) {
        // The stored counts summed as 32 bits, as the instrument counts them.
        uint32_t total = 0;
        for (int c : s->data())
            total += static_cast<uint32_t>(c);
        cpm.add(total, s->liveTime());
    }
    setTableItem(kRowCpm, 1, cpm.text());
}

std::optional<MeasurementWidget::StoredSpectra> MeasurementWidget::storedSpectra(float depth, int index)
{
    const BoreholeCore* core = m_borehole->getBoreholeCoreAt(index);
    if (!core || !m_sql)
        return std::nullopt;
    StoredSpectra out;
    core->getMeasAtDepth(depth)->getSpectIdx(out.ids.data());
    for (int d = 0; d < kZ71Detectors; ++d) {
        bool ok = false;
        out.spectra[d] = m_sql->spectrum(out.ids[d], &ok);
        out.read = out.read && ok;
    }
    if (!out.read && !m_unreadSpectraTold && !m_quiet) {
        // Told once per borehole shown, not at every point picked.
        m_unreadSpectraTold = true;
        QMessageBox::warning(this, tr("Warning"),
                             tr("The stored spectra could not be read from the database. The counts per minute "
                                "and the spectra of stored points cannot be shown. Nothing stored was changed."));
    }
    return out;
}

static QString assayText(float activity, float sd, int below, float limit)
{
    if (below)
        return QStringLiteral("< %1").arg(static_cast<double>(limit), 0, 'g', 6);
    return QStringLiteral("%1 +/- %2").arg(MeasurementWidget::formatResults(activity),
                                           MeasurementWidget::formatResults(sd));
}

void MeasurementWidget::updateTableAssay(float depth, int index)
{
    if (index == -1) {
        if (!m_dspList)
            return;
        const BoreholeCore* last = m_borehole->getLastBoreCore();
        int col = 0;
        for (int i = 0; i < kZ71Segments; ++i) {
            if (!m_dspList->isEnabledAndActive(i))
                continue;
            ++col;
            if (i >= m_assay.size() || !m_assay[i])
                continue;
            const lsq_sample s = m_assay[i]->results();
            if (m_assay[i]->lastAnalyzeFailed()) {
                for (int r = kRowK; r <= kRowApi; ++r)
                    setTableItem(r, col, QStringLiteral("-"));
            } else {
                for (int c = 0; c < 3; ++c)
                    setTableItem(kRowK + c, col, assayText(s.activity[c], s.act_sd[c], s.below_limit[c], s.det_limit[c]));
                setTableItem(kRowApi, col, formatResults(s.activity[3]));
            }
            if (m_borehole->isEmpty() || !last) {
                setTableItem(kRowDepth, col, QStringLiteral("-"));
            } else {
                const float diff = m_dspList->getLastSegPosMM() - m_dspList->getSegPosMM(i);
                const float off = static_cast<float>(diff / 1000.0 + m_moved);
                const float d = last->getDepthFrom() + off;
                setTableItem(kRowDepth, col, QString::number(d, 'f', 2));
            }
        }
        return;
    }
    const BoreholeCore* core = m_borehole->getBoreholeCoreAt(index);
    if (!core)
        return;
    const auto p = core->getMeasAtDepth(depth);
    float act[4], sd[4], lim[3];
    int below[3];
    p->getActivity(act);
    p->getActivitySD(sd);
    p->getDetLimit(lim);
    p->getBelowDet(below);
    for (int c = 0; c < 3; ++c)
        setTableItem(kRowK + c, 1, assayText(below[c] ? lim[c] : act[c], sd[c], below[c], lim[c]));
    setTableItem(kRowApi, 1, formatResults(act[3]));
    setTableItem(kRowDepth, 1, QString::number(depth, 'f', 2));
    setTableItem(0, 1, QString());
    for (int c = 2; c <= kZ71Segments; ++c)
        for (int r = 0; r < kTableRows; ++r)
            setTableItem(r, c, QString());
}

void MeasurementWidget::displaySpect(float depth, int index)
{
    if (depth == -1) {
        if (!m_dspList)
            return;
        QList<bool> active;
        int lastActive = -1;
        for (int i = 0; i < kZ71Segments; ++i) {
            active.append(m_dspList->isEnabledAndActive(i));
            lastActive = active[i] ? i : lastActive;
        }
        // A trace is set again only when its segment's sums moved on; when
        // any is, the last active one is too, so the panel's latest trace
        // stays the one it always was.
        TraceKey keys[kZ71Segments] = {};
        bool changed[kZ71Segments] = {};
        bool anyChanged = active != m_tracesActive;
        for (int i = 0; i < kZ71Segments; ++i) {
            if (!active[i])
                continue;
            for (int d = 0; d < kZ71Detectors; ++d) {
                Z71_spect32 rec = zeroRecord();
                m_spectra->getAccSpectra(i, d, rec);
                keys[i][d] = {rec.count, rec.total, rec.realTime, rec.liveTime};
            }
            changed[i] = !m_traceShown[i] || *m_traceShown[i] != keys[i];
            anyChanged = anyChanged || changed[i];
        }
        if (!anyChanged)
            return;
        if (lastActive >= 0)
            changed[lastActive] = true;
        QList<double> x;
        for (int k = 0; k < kZ71Channels; ++k)
            x.append(k);
        for (int i = 0; i < kZ71Segments; ++i) {
            if (!active[i] || !changed[i])
                continue;
            m_traceShown[i] = keys[i];
            QList<int> ch[3];
            Z71_spect32 r[3] = {zeroRecord(), zeroRecord(), zeroRecord()};
            for (int d = 0; d < kZ71Detectors; ++d) {
                m_spectra->getAccSpectraData(i, d, ch[d]);
                m_spectra->getAccSpectra(i, d, r[d]);
            }
            QList<double> y;
            y.reserve(kZ71Channels);
            for (int k = 0; k < kZ71Channels; ++k)
                y.append(static_cast<double>(ch[0].value(k) + ch[1].value(k) + ch[2].value(k)));
            const uint32_t live = static_cast<uint32_t>(r[0].liveTime + r[1].liveTime + r[2].liveTime);
            const uint32_t real = static_cast<uint32_t>(r[0].realTime + r[1].realTime + r[2].realTime);
            m_spectPanel->setSpectParams(live, real, (r[0].fwhm + r[1].fwhm + r[2].fwhm) / 3);
            m_spectPanel->setData(x, y, i);
        }
        m_tracesActive = active;
        m_spectPanel->setActiveSegments(active);
        m_spectPanel->replot();
        return;
    }
    const auto spectra = storedSpectra(depth, index);
    if (!spectra)
        return;
    forgetShownTraces();
    QList<double> x, y;
    for (int k = 0; k < kZ71Channels; ++k) {
        x.append(k);
        y.append(0);
    }
    quint64 live = 0, real = 0;
    float fwhm = 0;
    int n = 0;
    for (int d = 0; d < kZ71Detectors; ++d) {
        const auto& s = spectra->spectra[d];
        const QList<int> data = s->data();
        for (int k = 0; k < kZ71Channels && k < data.size(); ++k)
            y[k] += data[k];
        live += s->liveTime();
        real += s->clockTime();
        fwhm += s->fwhmCs137();
        n += spectra->ids[d] != 0 ? 1 : 0;
    }
    m_spectPanel->setSpectParams(live, real, n ? fwhm / n : 0.0f);
    m_spectPanel->setData(x, y, 0);
    m_spectPanel->replot();
}

void MeasurementWidget::displayCoreGraph(int index) { BoreholeActions::showCore(m_coreGraph, *m_borehole, index); }

void MeasurementWidget::displayBoreholeGraph() { BoreholeActions::showBorehole(m_boreholeGraph, *m_borehole); }

void MeasurementWidget::boreholeGraphSelectedDepth(double depth)
{
    if (m_measuring)
        return;
    for (const BoreholeActions::PickedPoint& p : BoreholeActions::pickPoints(*m_borehole, depth)) {
        const float d = static_cast<float>(p.depth);
        updateTableAssay(d, p.coreIndex);
        displayCoreGraph(p.coreIndex);
        displaySpect(d, p.coreIndex);
        updateTableCPM(d, p.coreIndex);
    }
}

BoreholePage MeasurementWidget::boreholePage()
{
    BoreholePage page;
    page.parent = this;
    page.db = m_sql;
    page.borehole = m_borehole;
    page.boreholeId = &m_boreholeId;
    page.measuring = &m_measuring;
    page.distanceMoved = &m_moved;
    page.coreGraph = m_coreGraph;
    page.boreholeGraph = m_boreholeGraph;
    page.setState = [this] { setState(); };
    page.clearData = [this] { clearData(); };
    page.setupTableResults = [this] {
        // A borehole loaded afresh: spectra that cannot be read are told again.
        m_unreadSpectraTold = false;
        setupTableResults();
    };
    page.displayCoreGraph = [this](int index) { displayCoreGraph(index); };
    page.displayBoreholeGraph = [this] { displayBoreholeGraph(); };
    page.boreholeGraphSelectedDepth = [this](double depth) { boreholeGraphSelectedDepth(depth); };
    return page;
}

// ---------------------------------------------------------------------------
// Result files

QString MeasurementWidget::boreholeFolderName(const QString& name) { return DbSql::safePathComponent(name); }

QString MeasurementWidget::boreholeFolder(const QString& dataDir) const
{
    const QString name = boreholeFolderName(m_borehole->getName());
    return dataDir.isEmpty() ? name : dataDir + QLatin1Char('/') + name;
}

bool MeasurementWidget::saveResults(const QString& file, double depth, const lsq_sample& results)
{
    return writeResultRow(file, m_borehole->getName(), depth, results);
}

bool MeasurementWidget::saveSpectrum(const QString& file, const Z71_spect32& record)
{
    return writeSpectrumFile(file, record);
}

// ---------------------------------------------------------------------------
// Boreholes

void MeasurementWidget::on_btnNewBorehole_clicked()
{
    if (!confirmStopMeasurement())
        return;
    BoreholeDialog dialog(nullptr);
    if (!dialog.execute())
        return;
    BoreholePage page = boreholePage();
    BoreholeActions::newBorehole(page, dialog.getName(), static_cast<float>(dialog.getDepthFrom()),
                                 static_cast<float>(dialog.getDepthTo()));
}

void MeasurementWidget::on_btnLoadBorehole_clicked()
{
    if (!confirmStopMeasurement())
        return;
    BoreholePage page = boreholePage();
    BoreholeActions::loadBorehole(page);
}

void MeasurementWidget::on_btnCloseBorehole_clicked()
{
    // Closing empties the borehole, the measured core with it.
    if (!confirmStopMeasurement())
        return;
    BoreholePage page = boreholePage();
    BoreholeActions::closeBorehole(page);
}

void MeasurementWidget::on_btnExportBorehole_clicked()
{
    BoreholePage page = boreholePage();
    BoreholeActions::exportCurrent(page);
}

void MeasurementWidget::exportBorehole(int boreholeId)
{
    BoreholePage page = boreholePage();
    BoreholeActions::exportBorehole(page, boreholeId);
}

bool MeasurementWidget::loadBoreholeDb(int boreholeId)
{
    BoreholePage page = boreholePage();
    return BoreholeActions::loadBoreholeDb(page, boreholeId);
}

bool MeasurementWidget::deleteCoreFromBorehole(const BoreholeCore& core, int index)
{
    const BoreholeCore* old = m_borehole->getBoreholeCoreAt(index);
    if (!old)
        return false;
    // The stored core is deleted only once the new one has its first stored
    // point; until then it stays in the database.
    m_replaced = *old;
    m_beforeReplace = *m_borehole;
    m_borehole->deleteCore(index);
    if (!m_borehole->addCore(core, nullptr)) {
        *m_borehole = m_beforeReplace;
        m_beforeReplace = Borehole();
        return false;
    }
    m_replacePending = true;
    return true;
}
