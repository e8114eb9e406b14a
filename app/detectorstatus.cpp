/*
 * Shows serial numbers, links and states of an instrument's segments and steppers as a table of
 * coloured labels. Status records arrive through queued signals; their handlers copy them into
 * members and ask refreshTable to redraw when a shown value or, in counter mode, a record counter
 * has changed. refreshTable alone writes the cells, from those members. The Mb record supplies the
 * link flags that decide whether a row shows its data, while the DSP handler also reads
 * parameters, cached per segment, to learn which detectors are switched off. Losing the bind
 * clears the serials and links and blanks the table.
 */
#include "app/detectorstatus.h"

#include "ui_detectorstatus.h"

#include <cstring>

#include "protocols/dsp_list.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

namespace {
const QString kGreen = QStringLiteral(
    "QWidget {color : white; background:green;} QToolTip { color: green; background: #000000; border: 0px;}");
const QString kYellow = QStringLiteral(
    "QWidget {color : dimgray; background:yellow;} QToolTip { color: yellow; background: #000000; border: 0px;}");
const QString kRed = QStringLiteral(
    "QWidget {color : black; background:red;} QToolTip { color: red; background: #000000; border: 0px;}");
const QString kGrey = QStringLiteral(
    "QWidget {color : white; background:dimgray;} QToolTip { color: darkgray; background: #000000; border: 0px;}");
// The cell looks like kYellow; only the tooltip text differs, green instead of yellow.
const QString kCovered = QStringLiteral(
    "QWidget {color : dimgray; background:yellow;} QToolTip { color: green; background: #000000; border: 0px;}");

// Text of a fixed-size field, up to its first NUL and never beyond it.
QString fieldText(const char* field, size_t size)
{
    // The bound is tested before the byte, so a field filled to its end gives n = size; "A12"
    // followed by NULs gives 3.
    size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return QString::fromUtf8(field, static_cast<qsizetype>(n));
}

// Writes only what differs, because refreshTable passes over the whole table each time and setting
// a style sheet makes Qt restyle the label. Without a style the label keeps the one it has.
void setCell(QLabel* label, const QString& text, const QString* style = nullptr)
{
    if (label->text() != text)
        label->setText(text);
    if (style && label->styleSheet() != *style)
        label->setStyleSheet(*style);
}
} // namespace

DetectorStatus::DetectorStatus(QWidget* parent) : QWidget(parent), form(new Ui::DetectorStatus)
{
    form->setupUi(this);
    m_mbSer = form->labelMBSer;
    // These arrays put the separately named labels in segment order, so the rest of the class can
    // index them. Each lists eight labels, so kZ71Segments must not exceed 8.
    QLabel* ser[] = {form->labelSeg1Ser, form->labelSeg2Ser, form->labelSeg3Ser, form->labelSeg4Ser,
                     form->labelSeg5Ser, form->labelSeg6Ser, form->labelSeg7Ser, form->labelSeg8Ser};
    QLabel* a[] = {form->labelSeg1A, form->labelSeg2A, form->labelSeg3A, form->labelSeg4A,
                   form->labelSeg5A, form->labelSeg6A, form->labelSeg7A, form->labelSeg8A};
    QLabel* b[] = {form->labelSeg1B, form->labelSeg2B, form->labelSeg3B, form->labelSeg4B,
                   form->labelSeg5B, form->labelSeg6B, form->labelSeg7B, form->labelSeg8B};
    QLabel* c[] = {form->labelSeg1C, form->labelSeg2C, form->labelSeg3C, form->labelSeg4C,
                   form->labelSeg5C, form->labelSeg6C, form->labelSeg7C, form->labelSeg8C};
    for (int s = 0; s < kZ71Segments; ++s) {
        m_segSer[s] = ser[s];
        m_det[s][0] = a[s];
        m_det[s][1] = b[s];
        m_det[s][2] = c[s];
    }
    m_stepperSer[0] = form->labelStepper1Ser;
    m_stepperSer[1] = form->labelStepper2Ser;
    m_motor[0] = form->labelStepper1A;
    m_motor[1] = form->labelStepper2A;
    // Slots 0 and 1 belong to the first stepper and slot 2 to the second, which has no label for a
    // second sensor. Loops over m_sensor must skip the null.
    m_sensor[0] = form->labelStepper1B;
    m_sensor[1] = form->labelStepper1C;
    m_sensor[2] = form->labelStepper2B;
    m_sensor[3] = nullptr;
    clearTable();
    refreshTable();
}

// The form holds only pointers; the labels are children of this widget and are deleted with it.
DetectorStatus::~DetectorStatus() { delete form; }

void DetectorStatus::setDSPList(QSharedPointer<DSPList> list)
{
    // The old list may live on elsewhere, and its signal would otherwise still redraw this table.
    if (m_dspList)
        disconnect(m_dspList.data(), nullptr, this, nullptr);
    m_dspList = std::move(list);
    if (m_dspList)
        connect(m_dspList.data(), &DSPList::paramsReloaded, this, [this] {
            forgetDetectorParams();
            refreshTable();
        });
}

// Replaces the source of the records; a null logger only detaches the old one. The cached
// parameters came from the previous logger, so they are marked for reading again.
void DetectorStatus::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    if (m_logger)
        disconnect(m_logger.get(), nullptr, this, nullptr);
    m_common = std::move(common);
    m_logger = std::move(logger);
    forgetDetectorParams();
    if (!m_logger)
        return;
    Z71Protocol* p = m_logger.get();
    // Queued delivery runs the slots in this widget's thread, whichever thread emits, so the
    // members and labels need no locking.
    connect(p, &Z71Protocol::statusDspData, this, &DetectorStatus::onStatusDsp, Qt::QueuedConnection);
    connect(p, &Z71Protocol::statusMbData, this, &DetectorStatus::onStatusMb, Qt::QueuedConnection);
    connect(p, &Z71Protocol::statusSteppersData, this, &DetectorStatus::onStatusSteppers, Qt::QueuedConnection);
    connect(p, &Protocol::bindStateChanged, this, &DetectorStatus::onDeviceStatusChanged, Qt::QueuedConnection);
}

// DetDisabled has no case here and would give a dash; refreshTable writes its text itself.
QString DetectorStatus::formatDSPStatus(int state) const
{
    switch (state) {
    case DetOk: return tr("OK");
    case DetNotStab: return tr("Not stab");
    case DetError: return tr("Error!");
    default: return QStringLiteral("-");
    }
}

QString DetectorStatus::formatStepperStatus(int state) const
{
    switch (state) {
    case 0: return tr("Idle");
    case 1: return tr("Moving");
    case 2: return tr("Error!");
    default: return QStringLiteral("-");
    }
}

// A set bit means covered: sensors = 2 gives vacant for bit 0 and covered for bit 1. The second
// driver has only bit 0; other combinations give an empty text.
QString DetectorStatus::formatStepperSens(int sensors, int driver, int bit) const
{
    if (driver != 0 && driver != 1)
        return {};
    if (driver == 1 && bit != 0)
        return {};
    return (sensors >> bit) & 1 ? tr("Covered") : tr("Vacant");
}

// Detector states, motor states and sensor bits stay as they were, since refreshTable does not
// show them while the link flag is false.
void DetectorStatus::clearTable()
{
    m_mbSerial.clear();
    for (QString& s : m_segSerial)
        s.clear();
    for (QString& s : m_stepperSerial)
        s.clear();
    for (bool& l : m_link)
        l = false;
}

// Serials and counters are reset in both directions, so a new bind does not start with those of
// the previous one.
void DetectorStatus::onDeviceStatusChanged(bool isConnected)
{
    for (QString& s : m_stepperSerial)
        s.clear();
    for (QString& s : m_segSerial)
        s.clear();
    m_mbSerial.clear();
    for (uint32_t& c : m_segCounter)
        c = 0;
    m_mbCounter = 0;
    m_stepperCounter = 0;
    // Must be set before refreshTable runs, which blanks the cells by this flag.
    m_bound = isConnected;
    forgetDetectorParams();
    if (!isConnected) {
        clearTable();
        refreshTable();
    }
}

void DetectorStatus::onStatusDsp(std::shared_ptr<Z71_status_dsp> status)
{
    if (!status)
        return;
    const int s = status->index;
    // The index addresses the member arrays below, so a record beyond the last segment is dropped.
    if (s >= kZ71Segments)
        return;
    const QString serial = fieldText(status->serial, sizeof status->serial);
    bool changed = serial != m_segSerial[s];
    m_segSerial[s] = serial;
    int states[kZ71Detectors];
    bool reported = false;
    for (int d = 0; d < kZ71Detectors; ++d) {
        // A detector that is not stabilized shows that even when an error is set. The error value
        // is one for the whole segment, so it marks each of its stabilized detectors.
        if (status->stabilized[d] == 0)
            states[d] = DetNotStab;
        else if (status->error != 0)
            states[d] = DetError;
        else
            states[d] = DetOk;
        // Compared with the state as reported, not as shown. A switched-off detector reports DetOk
        // but is shown as DetDisabled; comparing those two would find a change, and read the
        // parameters, on every record.
        reported = reported || states[d] != m_reportedState[s][d];
        m_reportedState[s][d] = states[d];
    }
    // The parameter block (which detectors are switched off) is read again
    // only for another segment or a detector whose reported state changed.
    if (changed || reported)
        m_paramsRead[s] = false;
    if (!m_paramsRead[s])
        readDetectorParams(s);
    for (int d = 0; d < kZ71Detectors; ++d)
        if (m_switchedOff[s][d])
            states[d] = DetDisabled;
    for (int d = 0; d < kZ71Detectors; ++d) {
        changed = changed || states[d] != m_detState[s][d];
        m_detState[s][d] = states[d];
    }
    // Outside counter mode the counter is ignored, otherwise a moving counter would redraw the
    // table although nothing visible changed.
    if (m_counterMode) {
        changed = changed || status->counter != m_segCounter[s];
        m_segCounter[s] = status->counter;
    }
    if (changed)
        refreshTable();
}

// Only marks the blocks as unread; m_switchedOff keeps its values until the next DSP record of the
// segment reads them again.
void DetectorStatus::forgetDetectorParams()
{
    for (bool& read : m_paramsRead)
        read = false;
}

void DetectorStatus::readDetectorParams(int s)
{
    Z71_params_dsp params{};
    const bool ok = m_logger && m_logger->getParamsDsp(z71DspNode(s), params);
    // Type 0 means switched off. The test of `ok` matters because params starts zeroed: without
    // it, a failed read or a missing logger would show all detectors as disabled instead of in
    // their reported state.
    for (int d = 0; d < kZ71Detectors; ++d)
        m_switchedOff[s][d] = ok && params.det[d].type == 0;
    // A failed read is not repeated on every record either: the next change
    // of the segment, its link or the bind tries again.
    m_paramsRead[s] = true;
}

void DetectorStatus::onStatusMb(std::shared_ptr<Z71_status_mb> status)
{
    if (!status)
        return;
    bool changed = false;
    // One index runs over the segments and then the steppers, as m_link is laid out: k =
    // kZ71Segments + 1 reads stepperComm[1].
    for (int k = 0; k < kZ71Segments + kZ71Steppers; ++k) {
        const uint8_t byte = k < kZ71Segments ? status->dspComm[k] : status->stepperComm[k - kZ71Segments];
        const bool link = byte != 0;
        // Both tests need the old flag, so they come before m_link is overwritten. A link that
        // came or went has the parameters read again with the segment's next DSP record.
        if (link != m_link[k] && k < kZ71Segments)
            m_paramsRead[k] = false;
        changed = changed || link != m_link[k];
        m_link[k] = link;
        // Without this the old serial would show again when the link returns, until a new record
        // arrives.
        if (!link) {
            if (k < kZ71Segments)
                m_segSerial[k].clear();
            else
                m_stepperSerial[k - kZ71Segments].clear();
        }
    }
    const QString serial = fieldText(status->serial, sizeof status->serial);
    changed = changed || serial != m_mbSerial;
    m_mbSerial = serial;
    if (m_counterMode) {
        if (status->counter != m_mbCounter) {
            m_mbCounter = status->counter;
            refreshTable();
        }
    } else if (changed) {
        refreshTable();
    }
}

// One record carries the values of all steppers but a single counter, so in counter mode each
// linked stepper row shows the same number.
void DetectorStatus::onStatusSteppers(std::shared_ptr<Z71_status_steppers> status)
{
    if (!status)
        return;
    bool changed = false;
    for (int k = 0; k < kZ71Steppers; ++k) {
        const int sensors = status->sensors[k];
        const int motor = status->driverState[k];
        const QString serial = fieldText(status->serial[k], sizeof status->serial[k]);
        changed = changed || sensors != m_sensorBits[k] || motor != m_motorState[k] || serial != m_stepperSerial[k];
        m_sensorBits[k] = sensors;
        m_motorState[k] = motor;
        m_stepperSerial[k] = serial;
    }
    if (m_counterMode) {
        if (status->counter != m_stepperCounter) {
            m_stepperCounter = status->counter;
            refreshTable();
        }
    } else if (changed) {
        refreshTable();
    }
}

void DetectorStatus::onBtnDevStatusClicked()
{
    // Counters are stored only while this mode is on, so right after switching it on the cells
    // show the last stored numbers until new records come.
    m_counterMode = !m_counterMode;
    refreshTable();
}

void DetectorStatus::refreshTable()
{
    // Without a list there is no telling which segments are enabled, so nothing is drawn before
    // setDSPList has supplied one.
    if (!m_dspList)
        return;
    const QString empty;
    if (!m_bound) {
        setCell(m_mbSer, empty);
        for (int s = 0; s < kZ71Segments; ++s) {
            setCell(m_segSer[s], empty);
            for (int d = 0; d < kZ71Detectors; ++d)
                setCell(m_det[s][d], empty, &kGrey);
        }
        for (int k = 0; k < kZ71Steppers; ++k) {
            setCell(m_stepperSer[k], empty);
            setCell(m_motor[k], empty, &kGrey);
        }
        for (QLabel* l : m_sensor)
            if (l)
                setCell(l, empty, &kGrey);
        return;
    }
    setCell(m_mbSer, m_counterMode ? QString::number(m_mbCounter) : m_mbSerial);
    for (int s = 0; s < kZ71Segments; ++s) {
        // Asked before the link: a disabled segment without a link reads as disabled in grey, not
        // as a lost link in red.
        if (!m_dspList->isEnabled(s)) {
            setCell(m_segSer[s], tr("Disabled"));
            for (int d = 0; d < kZ71Detectors; ++d)
                setCell(m_det[s][d], tr("Disabled"), &kGrey);
            continue;
        }
        m_segSer[s]->setToolTip(empty);
        if (!m_link[s]) {
            setCell(m_segSer[s], tr("No comm"));
            for (int d = 0; d < kZ71Detectors; ++d) {
                setCell(m_det[s][d], tr("No comm"), &kRed);
                m_det[s][d]->setToolTip(empty);
            }
            continue;
        }
        setCell(m_segSer[s], m_counterMode ? QString::number(m_segCounter[s]) : m_segSerial[s]);
        for (int d = 0; d < kZ71Detectors; ++d) {
            const int state = m_detState[s][d];
            // Each branch names a file-level constant, so the reference, and its address passed to
            // setCell, stay valid. DetDisabled falls through to grey.
            const QString& style = state == DetOk ? kGreen : state == DetNotStab ? kYellow : state == DetError ? kRed : kGrey;
            setCell(m_det[s][d], state == DetDisabled ? tr("Disabled") : formatDSPStatus(state), &style);
            m_det[s][d]->setToolTip(empty);
        }
    }
    for (int k = 0; k < kZ71Steppers; ++k) {
        // The position in this array is the sensor's bit number: the first stepper has slots 0 and
        // 1, the second has slot 2 for bit 0 and nothing for bit 1.
        QLabel* sensors[2] = {k == 0 ? m_sensor[0] : m_sensor[2], k == 0 ? m_sensor[1] : nullptr};
        if (!m_link[kZ71Segments + k]) {
            setCell(m_stepperSer[k], tr("No comm"));
            setCell(m_motor[k], empty, &kRed);
            for (QLabel* l : sensors)
                if (l)
                    setCell(l, empty, &kRed);
            continue;
        }
        setCell(m_stepperSer[k], m_counterMode ? QString::number(m_stepperCounter) : m_stepperSerial[k]);
        setCell(m_motor[k], formatStepperStatus(m_motorState[k]), &kGreen);
        for (int bit = 0; bit < 2; ++bit) {
            if (!sensors[bit])
                continue;
            // With sensor bits 1 on the first stepper, sensor 0 is covered and yellow, sensor 1
            // vacant and green.
            const bool covered = (m_sensorBits[k] >> bit) & 1;
            setCell(sensors[bit], formatStepperSens(m_sensorBits[k], k, bit), covered ? &kCovered : &kGreen);
        }
    }
}
