/*
 * Drives the dialog that writes firmware containers into the ticked units one after another.
 * units() is the table the other methods walk: on_btn_go_clicked hands its ticked entries to
 * upgradeDevice, which loads and checks the container through loadFor, erases, writes the blocks
 * and starts the install. The return value says whether the run may go on, while m_outcome says
 * how the unit fared; names of failed units gather in m_failed until finishRun reports them.
 * Choosing a file goes through the same loadFor, so both checks apply one set of rules. The event
 * loop is pumped during a run, and a hidden dialog is the sign to stop.
 */
#include "service/upgrade_all_devices.h"
#include "ui_upgrade_all_devices.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include "analysis/input_file.h"
#include "app/filedialogs.h"
#include "device/z71_records.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

namespace {

// The version of each container taken and each block written. Off unless
// QT_LOGGING_RULES turns "vosmikview.firmware.debug" on.
Q_LOGGING_CATEGORY(lcFirmware, "vosmikview.firmware", QtInfoMsg)

// In the order of the units (kKptUnits), which gives each kind's target
// name and largest image.
struct KindInfo {
    const char* defaultFile;     // proposed in the chooser
    const char* wrongTarget;     // refusal text
    const char* writingLabel;    // stage label while the blocks are written
};

// The texts are only marked for translation here; tr() looks them up where they are shown, so a
// translator installed at run time still applies. Entries are indexed by Kind, so their order must
// stay that of the enum.
constexpr KindInfo kKinds[] = {
    {"vosmik-mb.kpt", QT_TRANSLATE_NOOP("UpgradeAllDevices", "Firmware is not suitable for MB segment!"),
     QT_TRANSLATE_NOOP("UpgradeAllDevices", "Writing firmware to MB segment, please wait ...")},
    {"vosmik-dsp.kpt", QT_TRANSLATE_NOOP("UpgradeAllDevices", "Firmware is not suitable for DSP segment!"),
     QT_TRANSLATE_NOOP("UpgradeAllDevices", "Writing firmware to DSP segment, please wait ...")},
    {"vosmik-step.kpt", QT_TRANSLATE_NOOP("UpgradeAllDevices", "Firmware is not suitable for Stepper!"),
     QT_TRANSLATE_NOOP("UpgradeAllDevices", "Writing firmware to Stepper, please wait ...")},
};
static_assert(std::size(kKinds) == std::size(kKptUnits), "one entry a unit");
static_assert(kKptUnits[UpgradeAllDevices::KindMainBoard].largestImage == UpgradeAllDevices::kFixedImageSize
                  && kKptUnits[UpgradeAllDevices::KindStepper].largestImage == UpgradeAllDevices::kFixedImageSize
                  && kKptUnits[UpgradeAllDevices::KindSegment].largestImage == UpgradeAllDevices::kMaxImageSize,
              "the run's buffers are the units' largest images");

// decodeFirmware and upgradeDevice are public and take a plain int, so the kind is tested before
// it indexes a table.
bool validKind(int kind) { return kind >= 0 && kind < kKptUnitCount; }

// An unknown kind gets the largest bound of all, so a size limit applies even then and kKptUnits
// is not read out of range.
qint64 largestImage(int kind)
{
    return validKind(kind) ? kKptUnits[kind].largestImage : UpgradeAllDevices::kMaxImageSize;
}

const char kUpgradeGroup[] = "MainWindow";
const char kUpgradePath[] = "upgrade path";

} // namespace

// A null logger is replaced by a default-built one, which lets the other methods use m_logger
// without a null test. A negative eventMask() is not a usable mask, so kZ71EventStatus is what
// gets restored in that case.
UpgradeAllDevices::UpgradeAllDevices(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger,
                                     QWidget* parent)
    : QDialog(parent),
      ui(new Ui::UpgradeAllDevices),
      m_common(std::move(common)),
      // Without a connected logger every command simply fails.
      m_logger(logger ? std::move(logger) : std::make_shared<Z71Protocol>())
{
    ui->setupUi(this);
    // Whatever the run switches off, it gives back the events the program had on.
    m_restoreMask = m_logger->eventMask() >= 0 ? m_logger->eventMask() : int(kZ71EventStatus);
}

UpgradeAllDevices::~UpgradeAllDevices()
{
    delete ui;
}

// Positions carry meaning: 0 to 7 are the segments, 8 and 9 the steppers, 10 the main board.
// showEvent, the run loop and m_enabledBefore rely on them. With the main board last, its restart
// comes after the other units have had their turn.
std::array<UpgradeAllDevices::Unit, 11> UpgradeAllDevices::units() const
{
    QCheckBox* const dsp[8] = {ui->checkBox_dsp1, ui->checkBox_dsp2, ui->checkBox_dsp3, ui->checkBox_dsp4,
                               ui->checkBox_dsp5, ui->checkBox_dsp6, ui->checkBox_dsp7, ui->checkBox_dsp8};
    std::array<Unit, 11> u;
    // Nodes count from 0 and names from 1: n = 1 pairs z71DspNode(1) with "measurement segment
    // #2".
    for (int n = 0; n < 8; ++n)
        u[n] = {dsp[n], z71DspNode(n), runBufferSize(KindSegment), KindSegment,
                tr("measurement segment #%1").arg(n + 1)};
    u[8] = {ui->checkBox_stepper1, z71StepperNode(0), runBufferSize(KindStepper), KindStepper, tr("Stepper1")};
    u[9] = {ui->checkBox_stepper2, z71StepperNode(1), runBufferSize(KindStepper), KindStepper, tr("Stepper2")};
    u[10] = {ui->checkBox_mb, kZ71NodeMain, runBufferSize(KindMainBoard), KindMainBoard, tr("MB")};
    return u;
}

int UpgradeAllDevices::countDevices() const
{
    int n = 0;
    for (const Unit& u : units())
        n += u.box->isChecked() ? 1 : 0;
    return n;
}

// Offers only the units the main board reports as reachable. Bit 0 of a unit's byte decides: 0x03
// counts as reached, 0x02 does not. If the status cannot be read, all ten segments and steppers
// are switched off, while the main board's own box is left as it is.
void UpgradeAllDevices::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Z71_status_mb status{};
    const bool read = m_logger->getStatusMB(status);
    if (!read)
        ui->upload_label->setText(tr("Cannot read the main board's status."));
    for (int k = 0; k < 10; ++k) {
        const Unit u = units()[k];
        // Entries 8 and 9 map to stepperComm[0] and stepperComm[1].
        const uint8_t byte = k < 8 ? status.dspComm[k] : status.stepperComm[k - 8];
        const bool reached = read && (byte & 1) != 0;
        u.box->setEnabled(reached);
        // Disabling alone would not be enough: the run looks at isChecked() only, so a ticked but
        // disabled box would still be written.
        if (!reached)
            u.box->setChecked(false);
    }
}

void UpgradeAllDevices::updateAllMaximum()
{
    ui->progressBar_all->setMaximum(countDevices());
}

// Qt connects these slots by name in setupUi (on_object_signal), so renaming a widget in the form
// without its slot drops the connection with no compile error.
void UpgradeAllDevices::on_checkBox_mb_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp1_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp2_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp3_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp4_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp5_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp6_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp7_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_dsp8_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_stepper1_stateChanged(int) { updateAllMaximum(); }
void UpgradeAllDevices::on_checkBox_stepper2_stateChanged(int) { updateAllMaximum(); }

void UpgradeAllDevices::on_btn_fw_mb_clicked() { chooseFile(KindMainBoard); }
void UpgradeAllDevices::on_btn_fw_dsp_clicked() { chooseFile(KindSegment); }
void UpgradeAllDevices::on_btn_fw_stepper_clicked() { chooseFile(KindStepper); }

// The kind indexes both arrays, which follow the order of Kind. The line edit and the remembered
// folder change only after the container has passed its check, so a refused file leaves the
// earlier choice in place.
void UpgradeAllDevices::chooseFile(int kind)
{
    QPushButton* const buttons[] = {ui->btn_fw_mb, ui->btn_fw_dsp, ui->btn_fw_stepper};
    QLineEdit* const edits[] = {ui->lineEdit_mb, ui->lineEdit_dsp, ui->lineEdit_stepper};
    QSettings settings;
    settings.beginGroup(QLatin1String(kUpgradeGroup));
    const QString folder = settings.value(QLatin1String(kUpgradePath), QString()).toString();
    const QString file = FileDialogs::getOpenFileName(
        this, buttons[kind]->text(), QStringLiteral("%1/%2").arg(folder, QLatin1String(kKinds[kind].defaultFile)),
        tr("Kestrane firmware (*.kpt)"));
    if (file.isEmpty())
        return;
    if (decodeFirmware(file, kind) != 0)
        return;
    edits[kind]->setText(file);
    settings.setValue(QLatin1String(kUpgradePath), QFileInfo(file).absolutePath());
}

// A stepper gets a buffer of the fixed size however short its container is; the other kinds get
// one as long as the file's content after the header.
int UpgradeAllDevices::runBufferSize(int kind)
{
    return kind == KindStepper ? kFixedImageSize : -1;
}

UpgradeAllDevices::Load UpgradeAllDevices::loadFor(const QString& path, qint64 size, qint64 sent, int kind,
                                                   KPTHeader& header, QByteArray& image, QString& problem) const
{
    InputFile file;
    QString unreadable;
    KPTHeader h{};
    if (!file.open(path, &unreadable) || !readKPTHeader(file, h))
        return Load::Unreadable;
    // The size rule judges the larger of the declared length and what a run sends. With `sent` -1,
    // a declared length of 600 and 1000 bytes held, 1000 is judged; with a declared length of
    // 2000, it is 2000.
    const qint64 held = file.size() - qint64(kKptHeaderSize);
    // Bytes after the declared image are never read, and not counted here.
    problem = sizeProblemOf(std::max<qint64>(h.length, sent == -1 ? held : sent), kind);
    if (!problem.isEmpty())
        return Load::Refused;
    // The buffer the checks are computed over is no larger than any unit's
    // image; only a stepper driver's container checked when chosen (in the
    // file size) can ask for more, and only by bytes after its image.
    const qint64 bytes = size == -1 ? held : size;
    // Tested before the allocation below: a negative count means the file is shorter than its
    // header, and the upper bound keeps a huge file from claiming memory.
    if (bytes < 0 || bytes > kMaxImageSize)
        return Load::Unreadable;
    // Filling with 0xFF, the value erased flash normally reads as, gives bytes beyond a short
    // payload a defined content.
    image = QByteArray(bytes, char(0xFF));
    header = h;
    if (!readKPTPayload(file, h, image))
        return Load::Unreadable;
    // Comes after the payload has been read, so a damaged container is reported as unreadable
    // rather than as meant for another unit. The outputs are meant for use only when the result is
    // Taken.
    problem = problemOf(h, kind);
    return problem.isEmpty() ? Load::Taken : Load::Refused;
}

QString UpgradeAllDevices::sizeProblemOf(qint64 bytes, int kind) const
{
    const qint64 limit = largestImage(kind);
    // The limit itself is allowed: for a segment, 4,259,840 bytes (65,536 x 65) pass and 4,259,841
    // are refused.
    if (bytes <= limit)
        return QString();
    return tr("The firmware image of %1 bytes is too large: at most %2 bytes can be written.").arg(bytes).arg(limit);
}

// The first rule broken gives the only reason shown: model, then target, then empty image. An
// unknown kind skips the target test, as there is no entry to compare with.
QString UpgradeAllDevices::problemOf(const KPTHeader& header, int kind) const
{
    if (header.deviceType != uint32_t(kZ71ModelId))
        return tr("Firmware is not suitable for this kind of device!");
    if (validKind(kind) && !kptTargetIsFor(kptTarget(header), kind))
        return tr(kKinds[kind].wrongTarget);
    // Erasing a unit for an empty image would leave it without firmware.
    if (header.length == 0)
        return tr("The firmware file holds an empty image: there is nothing to write to the unit.");
    return QString();
}

// Checks only: the loaded bytes are dropped on return, and upgradeDevice reads the file again. The
// two sizes passed differ on purpose: the first is the buffer the container's checks run over, the
// second what a run would send to this kind.
int UpgradeAllDevices::decodeFirmware(QString path, int kind)
{
    KPTHeader header{};
    QByteArray buffer;
    QString problem;
    switch (loadFor(path, kind == KindMainBoard ? kFixedImageSize : -1, runBufferSize(kind), kind, header, buffer,
                    problem)) {
    case Load::Unreadable:
        QMessageBox::critical(this, tr("Wrong firmware"), tr("Wrong firmware file!"));
        return -1;
    case Load::Refused:
        QMessageBox::critical(this, tr("Firmware upload error"), problem);
        return -1;
    case Load::Taken:
        break;
    }
    qCDebug(lcFirmware) << "ver:" << kptVersion(header);
    return 0;
}

// Lets clicks and repaints through for up to 100 ms. Slots can therefore run in the middle of a
// caller, on_btn_go_clicked included, so callers must expect the dialog to be hidden afterwards.
void UpgradeAllDevices::processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

void UpgradeAllDevices::restoreEvents()
{
    m_logger->setEvents(m_restoreMask);
}

// Calls must come in pairs: a second call with true would overwrite the remembered states with
// "disabled", and the boxes would stay so. btn_go is left enabled because it serves as Cancel
// during the run.
void UpgradeAllDevices::setRunning(bool running)
{
    const auto list = units();
    for (size_t k = 0; k < list.size(); ++k) {
        if (running) {
            m_enabledBefore[k] = list[k].box->isEnabled();
            list[k].box->setEnabled(false);
        } else {
            list[k].box->setEnabled(m_enabledBefore[k]);
        }
    }
    for (QPushButton* b : {ui->btn_fw_mb, ui->btn_fw_dsp, ui->btn_fw_stepper})
        b->setEnabled(!running);
}

// Repeats the same block under the same number until the unit takes it, up to kWriteAttempts
// times. The cast to short keeps the 16 bits: block 40000 becomes -25536, which has the same bit
// pattern (0x9C40).
bool UpgradeAllDevices::writeBlock(int node, int number, const char* data, int length)
{
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt)
        if (m_logger->writeExtFlash(node, static_cast<short>(number), reinterpret_cast<const unsigned char*>(data),
                                    unsigned(length), nullptr))
            return true;
    return false;
}

// A failed write or install still returns 0, so the caller goes on to the next unit and learns the
// result from m_outcome. Only -1 ends the whole run.
int UpgradeAllDevices::upgradeDevice(QString path, int node, int size, int kind)
{
    // Set first, so that the early returns below leave Stopped and not the outcome of the unit
    // before.
    m_outcome = Outcome::Stopped;
    m_logger->setEvents(0);
    ui->progressBar_current->setValue(0);
    ui->upload_label->setText(tr("Erasing external flash, please wait..."));
    processPendingEvents();

    auto stop = [&](const QString& text) {
        QMessageBox::critical(this, tr("Firmware upload error"), text);
        restoreEvents();
        return -1;
    };
    // The bytes about to be written must be for this unit, whatever was
    // chosen, and within its rules: nothing is erased otherwise.
    KPTHeader header{};
    QByteArray image;
    QString problem;
    // `size` is passed twice because the buffer checked here is the very one sent below. The file
    // may have changed since it was chosen, hence the full check again ahead of the erase.
    switch (loadFor(path, size, size, kind, header, image, problem)) {
    case Load::Unreadable:
        return stop(tr("Error while checking firmware file - %1").arg(path));
    case Load::Refused:
        return stop(problem);
    case Load::Taken:
        break;
    }
    const qint64 imageSize = image.size();

    int blockSize = 0;
    // The erase also reports the unit's block size, so the chunk cannot be known any earlier. From
    // here on, a stop leaves the external flash without a complete image.
    if (!m_logger->eraseExtFlash(node, blockSize))
        return stop(tr("Error while erasing external flash!"));
    // An answer of 64 gives chunks of 256, 65 gives 65, and 60000 is cut to 48000.
    const int chunk = blockSize >= kSmallestChunk ? std::min(blockSize, kMaxChunk) : kSmallChunk;
    static_assert(kMaxImageSize <= qint64(65536) * kSmallestChunk, "a block number could wrap");
    // An image of 100,000 bytes in chunks of 48,000 makes blocks 0 and 1, with 4,000 bytes left
    // over to go as block 2.
    const int nblocks = int(imageSize / chunk);
    const int rem = int(imageSize % chunk);

    if (validKind(kind))
        ui->upload_label->setText(tr(kKinds[kind].writingLabel));
    ui->progressBar_current->setRange(0, nblocks + 1);
    ui->progressBar_current->setValue(0);

    const char* data = image.constData();
    // An empty buffer counts as not written, which keeps flashFW from being started for it.
    bool written = imageSize > 0;
    // Events are handled about 50 times per image: 1000 blocks give every 20th. Below 50 blocks
    // the division gives 0, and the floor of 1 prevents a modulo by zero.
    const int period = std::max(1, nblocks / 50);
    for (int i = 0; i < nblocks; ++i) {
        ui->progressBar_current->setValue(i);
        if (i % period == 0)
            processPendingEvents();
        qCDebug(lcFirmware) << "i:" << i << "/" << nblocks;
        if (!writeBlock(node, i, data + qint64(i) * chunk, chunk)) {
            written = false;
            break;
        }
        // The dialog was closed while events were handled. Returning here, before flashFW, means
        // the unit is not told to install a partly written image.
        if (isHidden()) {
            qCDebug(lcFirmware) << "error:";
            restoreEvents();
            return -1;
        }
    }
    // The last block goes out at its real length, without padding, and its number follows on from
    // the full blocks.
    if (written && rem > 0) {
        processPendingEvents();
        written = writeBlock(node, nblocks, data + qint64(nblocks) * chunk, rem);
        if (written && isHidden()) {
            qCDebug(lcFirmware) << "error:";
            restoreEvents();
            return -1;
        }
    }
    ui->progressBar_current->setValue(nblocks + 1);

    // Skips flashFW, so the unit does not program itself from an incomplete image.
    if (!written) {
        m_outcome = Outcome::WriteFailed;
        ui->progressBar_current->setValue(0);
        ui->upload_label->setText(tr("Error while writing firmware to device!"));
        processPendingEvents();
        QMessageBox::critical(this, tr("Firmware upload error"), tr("Error while writing firmware to device!"));
        restoreEvents();
        return 0;
    }
    ui->upload_label->setText(tr("Firmware upload: written succesfully."));
    processPendingEvents();

    ui->upload_label->setText(tr("Starting memory flashing process ..."));
    ui->progressBar_current->setValue(0);
    processPendingEvents();
    // The encryption flag and plainCheck come from the header loaded together with the bytes just
    // written, so they describe that same image.
    if (m_logger->flashFW(node, isKPTEncrypted(header), header.plainCheck)) {
        m_outcome = Outcome::Installed;
        ui->upload_label->setText(tr("Firmware install: SUCCESS"));
        ui->progressBar_current->setRange(0, 1);
        ui->progressBar_current->setValue(1);
        processPendingEvents();
    } else if (kind == KindMainBoard) {
        // The main board restarts to program itself and may not answer.
        m_outcome = Outcome::FlashUnconfirmed;
        ui->upload_label->setText(tr("Firmware install: not confirmed (the main board restarts)"));
    } else {
        m_outcome = Outcome::FlashRefused;
        ui->upload_label->setText(tr("Firmware install: FAILURE"));
    }
    restoreEvents();
    return 0;
}

// The button's text is the dialog's state: "Cancel" during a run, "Close" after one, and anything
// else starts a run. These strings must match the ones set below. A Cancel click arrives nested
// inside processPendingEvents; reject() hides the dialog, and the outer run notices that through
// isHidden().
void UpgradeAllDevices::on_btn_go_clicked()
{
    m_logger->setEvents(0);
    const QString state = ui->btn_go->text();
    if (state == tr("Close")) {
        restoreEvents();
        accept();
        return;
    }
    if (state == tr("Cancel")) {
        restoreEvents();
        reject();
        return;
    }

    QString refusal;
    if (ui->checkBox_mb->isChecked() && ui->lineEdit_mb->text().isEmpty())
        refusal = tr("No MB firmware file selected.");
    else if (ui->checkBox_dsp1->isChecked() && ui->lineEdit_dsp->text().isEmpty())
        refusal = tr("No DSP firmware file selected.");
    else if (countDevices() == 0)
        refusal = tr("No device(s) selected for firmware upgrade.");
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), refusal);
        restoreEvents();
        return;
    }

    // Changed before events are handled for the first time, so a second click cancels instead of
    // starting a run within the run.
    ui->btn_go->setText(tr("Cancel"));
    ui->progressBar_all->setValue(1);
    m_failed.clear();
    setRunning(true);
    processPendingEvents();

    QLineEdit* const files[] = {ui->lineEdit_mb, ui->lineEdit_dsp, ui->lineEdit_stepper};
    // The entries hold pointers to the boxes, so ticks are read as the loop reaches them;
    // setRunning has disabled the boxes, which keeps the user from changing them midway.
    const auto list = units();
    int done = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const Unit& u = list[k];
        if (u.box->isChecked()) {
            if (isHidden()) {
                // Cancelled between two units: this one is not written.
                m_failed << u.name;
                // Going on instead of leaving the loop puts the remaining ticked units into
                // m_failed too.
                continue;
            }
            if (upgradeDevice(files[u.kind]->text(), u.node, u.size, u.kind) != 0) {
                // The ticked units after this one are not written either.
                QStringList after;
                for (size_t rest = k + 1; rest < list.size(); ++rest)
                    if (list[rest].box->isChecked())
                        after << list[rest].name;
                finishRun(u.name, after);
                return;
            }
            // An unconfirmed main board is listed as well, with its own wording, so that finishRun
            // does not claim that every unit was installed.
            if (m_outcome == Outcome::WriteFailed || m_outcome == Outcome::FlashRefused)
                m_failed << u.name;
            else if (m_outcome == Outcome::FlashUnconfirmed)
                m_failed << tr("%1 (installation not confirmed)").arg(u.name);
            ++done;
            ui->progressBar_all->setValue(done);
            processPendingEvents();
        }
        if (k >= 7 && k <= 9)   // after the segments and after each stepper driver
            ui->progressBar_all->setValue(done + 1);
    }
    if (!isHidden())
        ui->btn_go->setText(tr("Close"));
    finishRun(QString(), {});
}

// An empty `stoppedAt` means the loop ran to its end, though units may still have failed or been
// skipped on the way.
void UpgradeAllDevices::finishRun(const QString& stoppedAt, const QStringList& notReached)
{
    // Done ahead of the message boxes, so the controls are back in their former state on either
    // way out.
    setRunning(false);
    if (!stoppedAt.isEmpty()) {
        QString text = tr("Could not write firmware to %1!").arg(stoppedAt);
        if (!notReached.isEmpty())
            text += QLatin1Char('\n') + tr("Not written either: %1.").arg(notReached.join(QStringLiteral(", ")));
        if (!m_failed.isEmpty())
            text += QLatin1Char('\n') + tr("Failed before: %1.").arg(m_failed.join(QStringLiteral(", ")));
        // Added only after the text is built, so "Failed before" names just the earlier failures.
        // failedUnits() then holds those, the unit stopped at and the ones not reached, in run
        // order.
        m_failed << stoppedAt << notReached;
        ui->upload_label->setText(tr("Upgrade stopped at %1.").arg(stoppedAt));
        QMessageBox::warning(this, tr("Firmware error"), text);
        return;
    }
    if (m_failed.isEmpty()) {
        ui->upload_label->setText(tr("Upgrade finished: every unit written and installed."));
        return;
    }
    const QString list = m_failed.join(QStringLiteral(", "));
    ui->upload_label->setText(tr("Upgrade finished with errors: %1").arg(list));
    QMessageBox::warning(this, tr("Firmware error"), tr("Firmware upgrade failed for: %1.").arg(list));
}
