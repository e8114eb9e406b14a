/*
 * Runs the maintenance page around one piece of shared state, the 0-based index of the current
 * segment, with -1 for none. The segment list fills the combo box, the combo box sets the index,
 * and the plot, saving, detector settings and stabilisation all work on it. Test spectra gather in
 * a separate accumulator object, whose signal makes the page redraw from the accumulated data.
 * Detector settings bypass the accumulator and go straight through the logger protocol. The
 * protocol objects and the segment list arrive through setters after construction, so code that
 * uses them has to allow for their absence.
 */
#include "service/maintenancewidget.h"
#include "ui_maintenancewidget.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QStyle>
#include <QTextStream>

#include <cmath>

#include "app/filedialogs.h"
#include "app/stabdialog.h"
#include "params/vosmik_params.h"
#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"
#include "service/upgrade_all_devices.h"

namespace {

// The maintenance page's settings and results as they are made. Off unless
// QT_LOGGING_RULES turns "vosmikview.maintenance.debug" on.
Q_LOGGING_CATEGORY(lcMaintenance, "vosmikview.maintenance", QtInfoMsg)

const char kSettingsGroup[] = "MaintenanceWindow";
const char kSettingsPath[] = "Maintenance path";
constexpr int kSavedChannels = kZ71EvaluatedChannels;

QList<double> channelAxis()
{
    QList<double> x;
    x.reserve(kZ71Channels);
    for (int i = 0; i < kZ71Channels; ++i)
        x << i;
    return x;
}

} // namespace

// setupUi connects the on_<object>_<signal> slots by name, so renaming a widget in the form or a
// slot here cuts the connection without a compile error. The accumulator's signal is connected as
// queued: onSpectraAll runs later from the event loop, not inside the accumulator's own code.
MaintenanceWidget::MaintenanceWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::MaintenanceWidget), m_spectra(QSharedPointer<Spectra>::create())
{
    ui->setupUi(this);
    // The left column scrolls when the window is short; it is always as wide
    // as its content, with room for the scroll bar.
    ui->scrollArea_left->setFixedWidth(ui->frame->sizeHint().width()
                                       + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    setupGraph();
    ui->spect->setEnableSave(false);
    connect(m_spectra.data(), &Spectra::spectraAll, this, &MaintenanceWidget::onSpectraAll, Qt::QueuedConnection);
}

MaintenanceWidget::~MaintenanceWidget()
{
    delete ui;
}

// The members are passed on, not the parameters, which are empty once they have been moved from.
void MaintenanceWidget::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    m_common = std::move(common);
    m_logger = std::move(logger);
    ui->stepperWidget->setProtocols(m_common, m_logger);
    m_spectra->setProtocols(m_logger);
}

// The combo box is not refilled here; that happens when the page is next shown.
void MaintenanceWidget::setDSPList(QSharedPointer<DSPList> dspList)
{
    m_dspList = std::move(dspList);
    m_spectra->setDSPList(m_dspList);
}

void MaintenanceWidget::setStepper(QSharedPointer<Stepper> stepper)
{
    m_stepper = std::move(stepper);
    ui->stepperWidget->setStepper(m_stepper);
}

// Refilling on each show picks up segments enabled or disabled meanwhile. It also puts the
// selection back to the first listed segment.
void MaintenanceWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fillComboDSP();
}

// ---- Segment selector and plot ------------------------------------------------------

void MaintenanceWidget::fillComboDSP()
{
    // Clearing a filled combo box emits an index change to -1, and adding the first item emits one
    // to 0, so on_comboDSPSel_currentIndexChanged already runs while the list is being built.
    // Setting m_current here as well covers a combo box that was empty and emits nothing.
    ui->comboDSPSel->clear();
    m_current = -1;
    if (!m_dspList)
        return;
    for (int i = 0; i < m_dspList->getNumDSPs(); ++i) {
        // Left-out segments make combo positions differ from segment indexes: with segments 0 and
        // 2 active, position 1 is segment 2, shown as "Segment 3". The index-change slot therefore
        // has to translate the position.
        if (!m_dspList->isEnabledAndActive(i))
            continue;
        ui->comboDSPSel->addItem(tr("Segment %1 - %2").arg(i + 1).arg(m_dspList->getDSPSerial(i)));
        if (m_current < 0)
            m_current = i;
    }
}

void MaintenanceWidget::on_comboDSPSel_currentIndexChanged(int index)
{
    m_current = index >= 0 && m_dspList ? m_dspList->findActiveByIndex(index) : -1;
    replotGraph();
}

void MaintenanceWidget::setupGraph()
{
    ui->spect->setLabelX(tr("channel"));
    ui->spect->setLabelY(tr("counts"));
    clearGraph();
}

// Draws zeros on the plot only; the accumulated spectra are untouched and return with the next
// replotGraph.
void MaintenanceWidget::clearGraph()
{
    const QList<double> x = channelAxis();
    const QList<double> zeros(kZ71Channels, 0.0);
    for (int d = 0; d < kZ71Detectors; ++d)
        setTrace(d, x, zeros);
    ui->spect->replot();
}

void MaintenanceWidget::replotGraph()
{
    // No segment listed: nothing of the accumulator to show.
    if (m_current < 0) {
        clearGraph();
        return;
    }
    const QList<double> x = channelAxis();
    for (int d = 0; d < kZ71Detectors; ++d) {
        QList<int> counts;
        m_spectra->getAccSpectraData(m_current, d, counts);
        QList<double> y;
        y.reserve(counts.size());
        for (int c : counts)
            y << c;
        setTrace(d, x, y);
    }
    ui->spect->replot();
}

void MaintenanceWidget::setTrace(int trace, const QList<double>& x, const QList<double>& y)
{
    // New data shows a trace again: the check box keeps it hidden.
    QCheckBox* const boxes[] = {ui->checkBox_1, ui->checkBox_2, ui->checkBox_3};
    ui->spect->setData(x, y, trace);
    ui->spect->setGraphVisible(boxes[trace]->isChecked(), trace);
}

void MaintenanceWidget::toggleTrace(int trace, bool checked)
{
    QCheckBox* const boxes[] = {ui->checkBox_1, ui->checkBox_2, ui->checkBox_3};
    // The two other boxes are found by counting on modulo 3: for trace 2 they are 0 and 1.
    if (!checked && !boxes[(trace + 1) % 3]->isChecked() && !boxes[(trace + 2) % 3]->isChecked()) {
        // One trace always stays visible.
        boxes[trace]->setChecked(true);
        // Checking the box again emits toggled(true), which re-enters this method and does the
        // showing and redrawing, so nothing is left to do here.
        return;
    }
    ui->spect->setGraphVisible(checked, trace);
    replotGraph();
}

void MaintenanceWidget::on_checkBox_1_toggled(bool checked) { toggleTrace(0, checked); }
void MaintenanceWidget::on_checkBox_2_toggled(bool checked) { toggleTrace(1, checked); }
void MaintenanceWidget::on_checkBox_3_toggled(bool checked) { toggleTrace(2, checked); }

// ---- Test accumulation and saving --------------------------------------------------

void MaintenanceWidget::on_btnAccumulate_clicked()
{
    // One button both starts and stops. The accumulator's own state decides which, not the
    // button's text.
    if (m_spectra->isAccumulating()) {
        ui->btnAccumulate->setText(tr("Accumulate"));
        m_spectra->stopAccumulate(-1, -1);
        return;
    }
    const int seconds = ui->spinBox->value();
    ui->labelMeas->setText(QStringLiteral("0/%1").arg(seconds));
    ui->btnAccumulate->setText(tr("Stop"));
    // Old counts are dropped before the start, so a new run does not add to the previous one.
    m_spectra->clear(-1, -1);
    clearGraph();
    m_spectra->startAccumulate(seconds, -1, -1);
}

void MaintenanceWidget::onSpectraAll(int secNo, bool last)
{
    replotGraph();
    ui->labelMeas->setText(QStringLiteral("%1/%2").arg(secNo).arg(ui->spinBox->value()));
    if (last)
        ui->btnAccumulate->setText(tr("Accumulate"));
}

// Works on UTF-16 code units and keeps the length: "AB/12 c" becomes "AB_12_c". The ranges are
// spelled out because QChar's letter test would also let non-ASCII letters through.
QString MaintenanceWidget::fileNamePart(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                           || u == '-' || u == '_';
        if (!plain)
            c = QLatin1Char('_');
    }
    return out;
}

void MaintenanceWidget::on_btnSave_clicked()
{
    if (m_current < 0) {
        QMessageBox::warning(this, tr("Error"), tr("No segment selected: there are no spectra to save."));
        return;
    }
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    const QString last = settings.value(QLatin1String(kSettingsPath), QString()).toString();
    const QString folder = FileDialogs::getExistingDirectory(this, tr("Select directory to save spectra"), last);
    if (folder.isEmpty())
        return;
    // Stored once a folder is chosen, before any file is written; a cancelled dialog keeps the
    // former path.
    settings.setValue(QLatin1String(kSettingsPath), folder);

    Z71_spect32 det[kZ71Detectors];
    for (int d = 0; d < kZ71Detectors; ++d)
        m_spectra->getAccSpectra(m_current, d, det[d]);
    Z71_spect32 sum{};
    for (int c = 0; c < kZ71Channels; ++c) {
        // Adding as unsigned keeps overflow defined: 2,000,000,000 counts in each of the three
        // detectors give 1,705,032,704, which is 6,000,000,000 less 2^32.
        uint32_t s = 0;   // 32-bit sums wrap like the device's counters
        for (const Z71_spect32& r : det)
            s += uint32_t(r.channels[c]);
        sum.channels[c] = int32_t(s);
    }
    for (const Z71_spect32& r : det) {
        // Times add up over the detectors, so three times of 60 give 180, while the width below is
        // averaged.
        sum.realTime += r.realTime;
        sum.liveTime += r.liveTime;
    }
    sum.fwhm = (det[0].fwhm + det[1].fwhm + det[2].fwhm) / 3.0f;

    // The serial comes from the device and could hold a path separator. An empty one still gives a
    // usable name, "spect__A.spc".
    const QString serial = fileNamePart(m_dspList ? m_dspList->getDSPSerial(m_current) : QString());
    const Z71_spect32* records[] = {&det[0], &det[1], &det[2], &sum};
    const char* suffixes[] = {"A", "B", "C", "S"};
    QStringList failed;
    // A failed file does not stop the others; the reasons are collected and shown in one message.
    for (int k = 0; k < 4; ++k) {
        QString why;
        if (!saveSpectrum(folder, QStringLiteral("spect_%1_%2.spc").arg(serial, QLatin1String(suffixes[k])),
                          *records[k], &why))
            failed << why;
    }
    if (!failed.isEmpty())
        QMessageBox::warning(this, tr("Error"), tr("The spectra could not all be saved:\n%1").arg(failed.join(QLatin1Char('\n'))));
}

bool MaintenanceWidget::saveSpectrum(const QString& folder, const QString& name, const Z71_spect32& spectrum,
                                     QString* why)
{
    QFile file(QStringLiteral("%1/%2").arg(folder, name));
    // Must be called right after the failing step, while the file still holds that step's error
    // text.
    const auto failed = [&file, why] {
        *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return failed();
    QTextStream out(&file);
    out << spectrum.liveTime << '\n' << spectrum.realTime << '\n';
    // Written as unsigned to match the wrapping sums: a stored -1 appears as 4294967295.
    for (int c = 0; c < kSavedChannels; ++c)
        out << uint32_t(spectrum.channels[c]) << '\n';
    out << QStringLiteral("%1").arg(double(spectrum.fwhm), 0, 'f', 2) << " 0 3 0" << '\n';
    out.flush();
    // Text passes through the stream's buffer and then the file's, so a full disk may show up only
    // when these are flushed. All three checks are needed before the file counts as written.
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError || !file.flush())
        return failed();
    return true;
}

// ---- Detector settings --------------------------------------------------------------

void MaintenanceWidget::on_comboBox_spect_currentIndexChanged(int)
{
    // The shown values belong to the detector selected before. Emptied fields fail the number
    // check in on_btn_set_params_clicked, so they cannot be written to another detector by
    // mistake.
    ui->lineEdit_hv->clear();
    ui->lineEdit_gain->clear();
}

// `hv` and `gain` must each have room for three floats, one per detector. The requests stop at the
// first failure, so after false the outputs may be partly filled and must not be used.
bool MaintenanceWidget::readDetectorSettings(Z71_params_dsp& params, float* hv, float* gain)
{
    const int node = z71DspNode(m_current);
    return m_logger && m_logger->getParamsDsp(node, params) && m_logger->getHvDsp(node, hv)
           && m_logger->getGainDsp(node, gain);
}

void MaintenanceWidget::on_btn_get_params_clicked()
{
    if (m_current < 0)
        return;
    alignas(8) Z71_params_dsp params{};
    float hv[3] = {}, gain[3] = {};
    if (!readDetectorSettings(params, hv, gain))
        return;
    const int d = ui->comboBox_spect->currentIndex();
    ui->lineEdit_hv->setText(QStringLiteral("%1").arg(double(hv[d]), 0, 'f', 2));
    ui->lineEdit_gain->setText(QStringLiteral("%1").arg(double(gain[d]), 0, 'f', 4));
    const uint32_t type = params.det[d].type;
    // Types 0 to 2 are positions in the combo box; anything larger, such as 5, is shown as entry
    // 0.
    ui->comboBox_type1->setCurrentIndex(type > 2 ? 0 : int(type));
}

void MaintenanceWidget::on_btn_set_params_clicked()
{
    if (m_current < 0)
        return;
    alignas(8) Z71_params_dsp params{};
    float hv[3] = {}, gain[3] = {};
    // The current values of all three detectors are read back first, because the writes below send
    // whole blocks. Only the selected detector's entries are replaced, and the other two go back
    // as read.
    if (!readDetectorSettings(params, hv, gain)) {
        QMessageBox::critical(this, tr("Error"), tr("Error reading parameters!"));
        return;
    }
    bool ok = false;
    const float bias = ui->lineEdit_hv->text().toFloat(&ok);
    // toFloat also accepts texts such as "inf" and "nan", hence the second test.
    if (!ok || !std::isfinite(bias)) {
        QMessageBox::critical(this, tr("Error"), tr("Invalid bias value!"));
        return;
    }
    const float newGain = ui->lineEdit_gain->text().toFloat(&ok);
    if (!ok || !std::isfinite(newGain)) {
        QMessageBox::critical(this, tr("Error"), tr("Invalid gain value!"));
        return;
    }
    const int type = ui->comboBox_type1->currentIndex();
    qCDebug(lcMaintenance) << "set Det type:" << type;

    const int d = ui->comboBox_spect->currentIndex();
    // Bias and gain are held both in the parameter block and in the separate arrays, so both
    // copies are changed to keep them in agreement.
    params.det[d].bias = bias;
    params.det[d].gain = newGain;
    params.det[d].type = uint32_t(type);
    hv[d] = bias;
    gain[d] = newGain;
    const int node = z71DspNode(m_current);
    // The writes run in this order and stop at the first failure; those already done are not
    // undone.
    if (!m_logger->setParamsDsp(node, params) || !m_logger->setHvDsp(node, hv) || !m_logger->setGainDsp(node, gain)) {
        QMessageBox::critical(this, tr("Error"), tr("Error writing parameters!"));
        return;
    }
    QMessageBox::information(this, tr("Info"), tr("Parameters written successfully."));
}

// ---- Dialogs --------------------------------------------------------------------------

void MaintenanceWidget::on_btn_stab_cs137_clicked()
{
    if (m_current < 0) {
        QMessageBox::warning(this, tr("Error"), tr("No segment selected."));
        return;
    }
    // A list of its own, with the chosen segment enabled whatever the main
    // board says.
    QSharedPointer<DSPList> list(new DSPList());
    // The protocol is set only on this private list, so enabling the segment leaves the page's own
    // list unchanged.
    list->setProtocols(m_logger);
    list->enable(m_current, true);

    StabDialog dialog(this);
    dialog.setProtocols(m_common, m_logger);
    dialog.setDSPList(list);
    dialog.setModal(true);
    dialog.setAutoClose(false);
    dialog.setCaption(tr("Segment %1: %2 stabilization")
                          .arg(m_current + 1)
                          .arg(m_dspList ? m_dspList->getDSPSerial(m_current) : QString()));
    dialog.execute(m_current);
}

void MaintenanceWidget::on_btn_parameters_clicked()
{
    {
        VosmikParams params(m_common, m_logger);
        params.show(QStringLiteral("Vosmik"));
    }
    // Runs after the parameter object above has gone out of scope. The list is reloaded before the
    // combo box is refilled, so that the box shows the segments as they are now enabled.
    if (m_dspList)
        m_dspList->reloadParams();
    fillComboDSP();
}

void MaintenanceWidget::on_btn_upgrade_clicked()
{
    UpgradeAllDevices dialog(m_common, m_logger, this);
    dialog.setModal(true);
    const int result = dialog.exec();
    qCDebug(lcMaintenance) << "upg dialog ret value:" << result;
}
