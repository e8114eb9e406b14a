#pragma once
// Flashes firmware containers into the units of the connected core logger:
// the eight segments, the two stepper drivers and the main board, in that
// order. Per unit: erase the external flash, write the payload block by
// block, then let the unit program itself from it.

#include <QDialog>
#include <QStringList>

#include <array>
#include <memory>

#include "service/fw_utils.h"

class QCheckBox;
class Z29Protocol;
class Z71Protocol;

namespace Ui {
class UpgradeAllDevices;
}

class UpgradeAllDevices : public QDialog {
    Q_OBJECT
public:
    // Unit kinds, as passed to decodeFirmware and upgradeDevice.
    enum Kind { KindMainBoard = 0, KindSegment = 1, KindStepper = 2 };
    // The image size of the main board and the stepper drivers: the most
    // either unit takes. The run loads stepper-driver containers into this
    // size, and the check at selection main-board containers.
    static constexpr int kFixedImageSize = kKptFixedImageSize;
    static constexpr int kMaxChunk = 48000;
    static constexpr int kSmallChunk = 256;
    // The smallest chunk a unit can ask for: an erase answer of 65 (answers
    // of 64 or less give kSmallChunk).
    static constexpr int kSmallestChunk = 65;
    // Block numbers travel as 16 bits, so an image has at most 65,536 blocks.
    // The unit tells its chunk only in its answer to the erase, so the image
    // is held to what fits in 65,536 of the smallest chunks before anything
    // is erased: whatever the unit answers, no block number wraps.
    // A segment's image may be this large; the other units take at most
    // kFixedImageSize.
    static constexpr qint64 kMaxImageSize = kKptLargestImage;
    static_assert(kMaxImageSize == qint64(65536) * kSmallestChunk, "the largest image is what the blocks hold");
    static constexpr int kWriteAttempts = 15;

    UpgradeAllDevices(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger,
                      QWidget* parent = nullptr);
    ~UpgradeAllDevices() override;

    int countDevices() const;
    // 0 when the container suits the kind of unit; -1 after an error message.
    // The same rules hold here and in upgradeDevice before its erase.
    int decodeFirmware(QString path, int kind);
    // 0 when the unit's run came to its end (written or not), -1 when it
    // stopped early. `size` -1: the file size minus the header.
    int upgradeDevice(QString path, int node, int size, int kind);

    // Units of the last run that failed or were not written, by name
    // ("measurement segment #2"), in the order of the run.
    QStringList failedUnits() const { return m_failed; }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_btn_go_clicked();
    void on_checkBox_mb_stateChanged(int state);
    void on_checkBox_dsp1_stateChanged(int state);
    void on_checkBox_dsp2_stateChanged(int state);
    void on_checkBox_dsp3_stateChanged(int state);
    void on_checkBox_dsp4_stateChanged(int state);
    void on_checkBox_dsp5_stateChanged(int state);
    void on_checkBox_dsp6_stateChanged(int state);
    void on_checkBox_dsp7_stateChanged(int state);
    void on_checkBox_dsp8_stateChanged(int state);
    void on_checkBox_stepper1_stateChanged(int state);
    void on_checkBox_stepper2_stateChanged(int state);
    void on_btn_fw_mb_clicked();
    void on_btn_fw_dsp_clicked();
    void on_btn_fw_stepper_clicked();

private:
    // How a unit's run ended.
    enum class Outcome { Installed, WriteFailed, FlashRefused, FlashUnconfirmed, Stopped };
    struct Unit {
        QCheckBox* box;
        int node;
        int size;
        int kind;
        QString name;   // as in "Could not write firmware to %1!"
    };

    std::array<Unit, 11> units() const;
    void updateAllMaximum();
    void chooseFile(int kind);
    void setRunning(bool running);
    void restoreEvents();
    bool writeBlock(int node, int number, const char* data, int length);
    // Ends the run: `stoppedAt`, when given, is the unit the run stopped at
    // and `notReached` the ticked units after it, which are not written.
    void finishRun(const QString& stoppedAt, const QStringList& notReached);
    // How loadFor took a container.
    enum class Load { Taken, Unreadable, Refused };
    // Loads the container at `path` into `image`, a buffer of `size` bytes
    // (-1: the file size minus the header), for a unit of the kind. Only a
    // plain file is read, opened without waiting: anything else is
    // Unreadable. The size rule comes first, on what a run would write: the
    // declared image and the buffer the run sends, of `sent` bytes (-1: the
    // file size minus the header), so that nothing is loaded that the unit
    // could not take; then the container's checks, then the rest of the
    // unit's rules. Refused: `problem` says why.
    Load loadFor(const QString& path, qint64 size, qint64 sent, int kind, KPTHeader& header, QByteArray& image,
                 QString& problem) const;
    // The buffer size of a run for the kind of unit (-1: the file size minus
    // the header).
    static int runBufferSize(int kind);
    // Why an image of `bytes` is too large for the kind of unit; empty when
    // the unit takes it.
    QString sizeProblemOf(qint64 bytes, int kind) const;
    // Why a loaded container does not suit the kind of unit (model, target,
    // empty image); empty when it does.
    QString problemOf(const KPTHeader& header, int kind) const;
    static void processPendingEvents();

    Ui::UpgradeAllDevices* ui;
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
    int m_restoreMask;           // the event mask the program had set
    Outcome m_outcome = Outcome::Installed;
    QStringList m_failed;
    std::array<bool, 11> m_enabledBefore{};
};
