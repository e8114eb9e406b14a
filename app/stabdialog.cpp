#include "app/stabdialog.h"

#include "ui_stabdialog.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QList>
#include <QMessageBox>

#include "app/graphpanel.h"
#include "device/z71_records.h"
#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

namespace {
constexpr int kFirstSegmentNode = 16;
constexpr int kChannels = 1500;
constexpr int kNominalChannels = 1024;
constexpr uint32_t kFlagsCesium = 0x17;    // gain +-5 %, Cs-137 line, keep the line's width
constexpr uint32_t kFlagsUranium = 0x23;   // gain +-5 %, uranium ore lines
constexpr int kStabCounter = 9000;

// Each step's result is traced, off unless asked for
// (QT_LOGGING_RULES="vosmikview.stab.debug=true"): a step that does not
// stabilise a detector yet is no failure, and the failures that end the
// stabilisation are told in a box.
Q_LOGGING_CATEGORY(lcStab, "vosmikview.stab", QtInfoMsg)

// What the trace says about a step's result.
const char* traceText(int result)
{
    switch (result) {
    case 0: return "OK";
    case -1: return "Next iteration";
    case -2: return "Spurious peaks found!";
    case -3: return "No pattern identified!";
    case -4: return "No peaks found!";
    case -5: return "Calibration error!";
    case -6: return "Stab timeout!";
    case GAIN_BAD_STATE: return "Not a number!";
    case GAIN_BAD_RESULT: return "Voltage out of range!";
    default: return nullptr;
    }
}

// A detector by the letter the segment's panels give it.
QChar detectorLetter(int detector) { return QLatin1Char(static_cast<char>('A' + detector)); }

// A value of the device's record as the operator reads it ("nan" too).
QString valueText(float v) { return QString::number(static_cast<double>(v), 'g', 6); }
} // namespace

StabDialog::StabDialog(QWidget* parent) : QDialog(parent), form(new Ui::StabDialog)
{
    form->setupUi(this);
    setupGraph();
    for (QProgressBar* bar : {form->progressStab1, form->progressStab2, form->progressStab3})
        bar->setMaximum(kTimeLimit);
    m_spectra = QSharedPointer<Spectra>::create();
    connect(m_spectra.data(), &Spectra::spectraAll, this, &StabDialog::onSpectraAll, Qt::QueuedConnection);
}

StabDialog::~StabDialog() { delete form; }

void StabDialog::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    if (m_logger)
        disconnect(m_logger.get(), nullptr, this, nullptr);
    m_common = std::move(common);
    m_logger = std::move(logger);
    m_spectra->setProtocols(m_logger);
    if (m_logger)
        connect(m_logger.get(), &Protocol::bindStateChanged, this, &StabDialog::onBindStateChanged,
                Qt::QueuedConnection);
}

void StabDialog::setDSPList(QSharedPointer<DSPList> list) { m_spectra->setDSPList(std::move(list)); }

void StabDialog::setCaption(const QString& caption) { form->labelCaption->setText(caption); }

bool StabDialog::execute(int index)
{
    m_index = index;
    form->labelSource->setText(m_naturalBg ? tr("Uranium ore energy calibration")
                                           : tr("Cs-137 energy calibration"));
    setModal(true);
    if (!stabInit())
        return false;
    m_running = true;
    m_ended = false;
    m_halted = false;
    m_successShown = false;
    m_timedOut = false;
    const int result = exec();
    m_running = false;
    return result == QDialog::Accepted;
}

bool StabDialog::stabInit()
{
    const int node = m_index + kFirstSegmentNode;
    Z71_params_dsp params{};
    bool ok = false;
    if (m_logger) {
        // All three reads are made, whatever the earlier ones answered.
        const bool okParams = m_logger->getParamsDsp(node, params);
        const bool okHv = m_logger->getHvDsp(node, m_hv);
        const bool okGain = m_logger->getGainDsp(node, m_gain);
        ok = okParams && okHv && okGain;
    }
    if (!ok) {
        QMessageBox::critical(this, tr("Error"), tr("Error reading device parameters!"));
        return false;
    }

    bool any = false;
    for (int d = 0; d < kDetectors; ++d) {
        m_enabled[d] = params.det[d].type != 0;
        any = any || m_enabled[d];
    }
    if (any) {
        for (int d = 0; d < kDetectors; ++d) {
            m_state[d].bias = m_hv[d];
            m_state[d].gain = m_gain[d];
            m_state[d].peak_width = params.det[d].peakWidth;
            m_state[d].bias_coef = params.det[d].biasStep;
            m_state[d].counter = 0;
            m_state[d].limit = 65535.0f;
            m_iter[d] = 0;
            m_result[d] = kNoResult;
        }
        // A value that is not a number fails every step of its detector, and
        // each step writes all three voltages: nothing starts, nothing is
        // written.
        for (int d = 0; d < kDetectors; ++d) {
            if (m_enabled[d] && !gain_control_state_finite(&m_state[d])) {
                QMessageBox::critical(this, tr("Error"), stepFailure(d, GAIN_BAD_STATE, 0, 0));
                return false;
            }
        }
        m_spectra->clear(-1, -1);
        for (int d = 0; d < kDetectors; ++d)
            if (m_enabled[d])
                m_spectra->startAccumulate(kTimeLimit, m_index, d);
        displayStatus();
    }
    // With no detector switched on nothing accumulates; only the button ends
    // the dialog.
    return true;
}

bool StabDialog::allDone() const
{
    for (int d = 0; d < kDetectors; ++d)
        if (m_enabled[d] && m_result[d] != 0)
            return false;
    return true;
}

void StabDialog::finish(int result)
{
    m_ended = true;
    done(result);
}

void StabDialog::onSpectraAll(int secNo, bool last)
{
    // Reports still queued when the dialog ended, or after its work stopped
    // for good, change nothing.
    if (!m_running || m_ended || m_halted)
        return;
    // A report that arrives while a message box of a step is open runs no
    // step of its own: the step in progress is still storing its results.
    if (secNo != 0 && secNo % kStepSeconds == 0 && !m_analyzing) {
        m_analyzing = true;
        analyze();
        m_analyzing = false;
    }
    if (m_halted)
        return;
    displaySpects();
    displayStatus();

    if (!m_ended && allDone()) {
        if (m_autoClose) {
            finish(QDialog::Accepted);
        } else if (!m_successShown) {
            m_successShown = true;
            form->btnCancel->setText(tr("Close"));
            QMessageBox::information(this, tr("Stabilization"), tr("Succesfully stabilized!"));
        }
    }
    // The time limit ends the dialog also after a success in this same
    // report; a time-out already reported by the step is not reported twice.
    if (last && !m_timedOut) {
        m_timedOut = true;
        QMessageBox::critical(this, tr("Error"), tr("Stabilization timeout!"));
        finish(QDialog::Rejected);
    }
}

void StabDialog::analyze()
{
    const int node = m_index + kFirstSegmentNode;
    for (int d = 0; d < kDetectors; ++d) {
        if (!m_enabled[d] || m_result[d] == 0)
            continue;
        Z71_spect32 record{};
        m_spectra->getAccSpectra(m_index, d, record);
        float expected = 0, found = 0;
        int32_t code = 0;
        const int result = gain_control_exec(&m_state[d], m_naturalBg ? kFlagsUranium : kFlagsCesium,
                                             record.channels, kNominalChannels, kChannels, &expected, &found,
                                             &code, 0, 0);
        if (const char* trace = traceText(result))
            qCDebug(lcStab) << trace;
        if (result == GAIN_BAD_STATE || result == GAIN_BAD_RESULT) {
            // The step changed nothing: nothing is written or stored, and
            // the stabilisation stops for the operator to see to the record.
            m_result[d] = result;
            halt(tr("Stopped"), stepFailure(d, result, expected, found), d);
            return;
        }

        const float oldHv = m_hv[d], oldGain = m_gain[d];
        m_hv[d] = m_state[d].bias;
        m_gain[d] = m_state[d].gain;
        const bool hvOk = m_logger && m_logger->setHvDsp(node, m_hv);
        const bool gainOk = m_logger && m_logger->setGainDsp(node, m_gain);
        if (!hvOk || !gainOk) {
            // The segment did not take the corrected values: this step's
            // result does not describe the detector, so nothing is stored and
            // nothing is shown as stabilised.
            m_hv[d] = oldHv;
            m_gain[d] = oldGain;
            m_state[d].bias = oldHv;
            m_state[d].gain = oldGain;
            halt(tr("Write failed!"), tr("Error writing device parameters!"));
            return;
        }

        switch (result) {
        case 0:
            m_spectra->stopAccumulate(m_index, d);
            writeStabParams(d);
            break;
        case -1:
        case -2:
            m_spectra->clear(m_index, d);
            ++m_iter[d];
            break;
        default:
            break;
        }
        m_result[d] = result;

        if (m_iter[d] >= kMaxIterations && !m_timedOut) {
            m_timedOut = true;
            m_spectra->stopAccumulate(m_index, -1);
            QMessageBox::critical(this, tr("Error"), tr("Stabilization timeout!"));
            finish(QDialog::Rejected);
        }
    }
}

void StabDialog::writeStabParams(int d)
{
    const int node = m_index + kFirstSegmentNode;
    Z71_params_dsp params{};
    bool ok = m_logger && m_logger->getParamsDsp(node, params);
    if (ok) {
        params.det[d].bias = m_hv[d];
        params.det[d].gain = m_gain[d];
        ok = m_logger->setParamsDsp(node, params);
    }
    if (!ok)
        QMessageBox::critical(this, tr("Error"), tr("Error writing device parameters!"));
    if (m_logger)
        m_logger->setStabCounter(node, d, kStabCounter);
}

QString StabDialog::formatStabResult(int, int result)
{
    switch (result) {
    case 0: return QStringLiteral("Stabilized");
    case -1: return QStringLiteral("Bias changed");
    case -2: return QStringLiteral("Spurious peaks found!");
    case -3: return QStringLiteral("No pattern identified!");
    case -4: return QStringLiteral("No peaks found!");
    case -5: return QStringLiteral("Calibration error!");
    case -6: return QStringLiteral("Stab timeout!");
    case GAIN_BAD_STATE: return tr("Not a number!");
    case GAIN_BAD_RESULT: return tr("Voltage out of range!");
    default: return QString();
    }
}

QString StabDialog::stepFailure(int d, int result, float expected, float found) const
{
    const gain_control_state& s = m_state[d];
    const QString who = tr("Detector %1 of segment %2").arg(detectorLetter(d)).arg(m_index + 1);
    const QString what =
        result == GAIN_BAD_STATE
            ? tr("%1 cannot be stabilised: its high voltage (%2 V), gain (%3) or bias step (%4 V per channel) "
                 "is not a number.")
                  .arg(who, valueText(s.bias), valueText(s.gain), valueText(s.bias_coef))
            : tr("%1 cannot be stabilised: moving its line from channel %2 to %3 with a bias step of %4 V per "
                 "channel would set its high voltage of %5 V below 0 V, or a value that is not a number.")
                  .arg(who, valueText(found), valueText(expected), valueText(s.bias_coef), valueText(s.bias));
    return what + QLatin1Char(' ') + tr("Nothing was written to the segment or stored.");
}

void StabDialog::displaySpects()
{
    GraphPanel* panels[kDetectors] = {form->spect1, form->spect2, form->spect3};
    for (int d = 0; d < kDetectors; ++d) {
        QList<int> channels;
        m_spectra->getAccSpectraData(m_index, d, channels);
        QList<double> x, y;
        x.reserve(channels.size());
        y.reserve(channels.size());
        for (int c = 0; c < channels.size(); ++c) {
            x.append(c);
            y.append(channels[c]);
        }
        panels[d]->setData(x, y, 0);
    }
    for (GraphPanel* panel : panels)
        panel->replot();
}

void StabDialog::displayStatus()
{
    QLabel* status[kDetectors] = {form->labelStatus1, form->labelStatus2, form->labelStatus3};
    QLabel* iter[kDetectors] = {form->labelIter1, form->labelIter2, form->labelIter3};
    QProgressBar* bars[kDetectors] = {form->progressStab1, form->progressStab2, form->progressStab3};
    GraphPanel* panels[kDetectors] = {form->spect1, form->spect2, form->spect3};
    for (int d = 0; d < kDetectors; ++d) {
        if (m_enabled[d]) {
            status[d]->setText(formatStabResult(d, m_result[d]));
            int seconds = 0;
            m_spectra->getAccSpectraTime(m_index, d, seconds);
            bars[d]->setValue(seconds);
            iter[d]->setText(QStringLiteral("%1/%2").arg(m_iter[d] + 1).arg(kMaxIterations));
        } else {
            bars[d]->setValue(1);
            status[d]->setText(tr("Disabled DSP"));
            panels[d]->setEnabled(false);
        }
    }
}

void StabDialog::setupGraph()
{
    for (GraphPanel* panel : {form->spect1, form->spect2, form->spect3}) {
        panel->setLabelX(tr("channels"));
        panel->setLabelY(tr("counts"));
        panel->setManualAutoScale(0, 600, 0, 1500);
    }
}

void StabDialog::halt(const QString& statusText, const QString& message, int failed)
{
    if (m_halted || m_ended)
        return;
    m_halted = true;
    m_spectra->stopAccumulate(m_index, -1);
    QLabel* status[kDetectors] = {form->labelStatus1, form->labelStatus2, form->labelStatus3};
    for (int d = 0; d < kDetectors; ++d)
        if (m_enabled[d] && m_result[d] != 0)
            status[d]->setText(d == failed ? formatStabResult(d, m_result[d]) : statusText);
    QMessageBox::critical(this, tr("Error"), message);
}

void StabDialog::onBindStateChanged(bool bound)
{
    // Without the instrument no more spectra come: say so and leave the
    // dialog to its button.
    if (!bound && m_running && !m_ended)
        halt(tr("Connection lost!"), tr("Connection to the instrument lost!"));
}

void StabDialog::on_btnCancel_clicked() { finish(QDialog::Rejected); }
