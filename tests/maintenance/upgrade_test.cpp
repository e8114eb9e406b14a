// The firmware upgrade dialog against the emulated core logger.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "app/filedialogs.h"
#include "service/fw_utils.h"
#include "service/upgrade_all_devices.h"
#include "tests/common/qt_messages.h"
#include "tests/maintenance/kpt_tool.h"
#include "tests/maintenance/service_fixture.h"
#include "tests/plots/plot_test_util.h"

using servicetest::Responder;

namespace {

// Repeatable test data that differs by seed. The product term alone repeats every 256 bytes, which
// would make all the blocks alike; the i >> 9 term adds one for every 512 bytes, so block 1 of
// 4096 bytes starts 8 higher than block 0 and a swapped block is noticed.
QByteArray pattern(int n, int seed)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return b;
}

std::vector<uint8_t> bytes(const QByteArray& b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

// The blocks a unit must receive: (number, length).
std::vector<std::pair<int, int>> plan(int size, int chunk)
{
    std::vector<std::pair<int, int>> out;
    // After the loop, i is the number of full blocks and so also the number of the shorter last
    // one. 100003 bytes in chunks of 4096 give blocks 0 to 23 in full, which is 98304 bytes, and
    // block 24 with the remaining 1699.
    int i = 0;
    for (; (i + 1) * chunk <= size; ++i)
        out.emplace_back(i, chunk);
    if (size % chunk)
        out.emplace_back(i, size % chunk);
    return out;
}

// The count says how many matching requests fail. Tests pass -1 where the fault must outlast every
// retry, and a number where a later attempt has to get through.
vemu::Fault fault(vemu::Fault::Kind kind, int command, int node, int count)
{
    vemu::Fault f;
    f.kind = kind;
    f.command = command;
    f.node = node;
    f.count = count;
    return f;
}

// Builds firmware containers in the test's own temporary folder, feeds them to the dialog through
// its chooser or its line edits, and leaves the result to be read from the emulator and the
// responder. Segments are nodes 16 and up, stepper drivers 32 and 33, and the main board is node
// 2.
class Upgrade : public servicetest::ServiceFixture {
protected:
    void SetUp() override { begin(vvtest::quietLogger(), 20); }

    // Writes `raw` to an image file and wraps it. A size of -1 keeps the image's own length, and a
    // larger size pads it. Calling it again with the same name replaces the container and returns
    // the same path, which several tests use to swap a file after it was chosen.
    QString container(const char* name, const QByteArray& raw, const char* target, bool scramble, int size,
                      unsigned type = 26)
    {
        const QString image = QString::fromStdString(dir.file(std::string(name) + ".bin"));
        QFile f(image);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
        // Closing flushes the image to disk before createKPT() reads it by name.
        f.close();
        const QString kpt = QString::fromStdString(dir.file(name));
        EXPECT_TRUE(createKPT(kpt, image, type, target, 1, 3, scramble, size));
        return kpt;
    }

    void open()
    {
        dlg = std::make_unique<UpgradeAllDevices>(z29, z71);
        dlg->show();
    }
    template <class W> W* child(const QString& name) const
    {
        W* w = dlg->findChild<W*>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    QCheckBox* box(const QString& name) const { return child<QCheckBox>(name); }
    QPushButton* go() const { return child<QPushButton>("btn_go"); }
    QString label() const { return child<QLabel>("upload_label")->text(); }
    // Opens the dialog with the segment file chosen and those boxes ticked.
    void openWith(const QString& dspFile, std::initializer_list<const char*> boxes)
    {
        open();
        choose("btn_fw_dsp", dspFile);
        // The boxes are ticked after the dialog has opened, as opening decides which of them are
        // enabled.
        for (const char* name : boxes)
            box(name)->setChecked(true);
    }
    // Chooses a file through the dialog's own chooser.
    void choose(const char* button, const QString& file)
    {
        // The hook holds its own copy of the path and is removed again after the click, so no
        // later chooser can pick up this file by accident.
        FileDialogs::setOpenFileHook([file](QWidget*, const QString&, const QString&, const QString&) { return file; });
        child<QPushButton>(button)->click();
        FileDialogs::setOpenFileHook({});
    }

    // Tests reset this to start again with a fresh dialog against the same emulated logger, whose
    // request log and flash contents carry over.
    std::unique_ptr<UpgradeAllDevices> dlg;
};

} // namespace

TEST_F(Upgrade, RunFlashesEveryUnitWithItsBlockPlan)
{
    // The answer to an erase tells the program which chunk size the unit wants. Nodes 17 and 32
    // ask for 50000 and get blocks of 48000; the units left at the emulator's default get 4096.
    emu->setEraseAnswer(17, 50000);
    emu->setEraseAnswer(32, 50000);
    // The segment image is a multiple of neither chunk size, so its last block is short. The
    // stepper image is smaller than the 262144 bytes its container is made for, so it needs
    // padding.
    const QByteArray dspRaw = pattern(100003, 1), stepRaw = pattern(200000, 2), mbRaw = pattern(262144, 3);
    const QString dspFile = container("dsp.kpt", dspRaw, "VOS-DSP", true, -1);
    const QString stepFile = container("step.kpt", stepRaw, "VOS-STP", true, 262144);
    const QString mbFile = container("mb.kpt", mbRaw, "VOS-MB", false, -1);

    Responder responder;
    vvtest::QtMessages terminal;   // with the traces off, nothing is said
    open();
    choose("btn_fw_dsp", dspFile);
    choose("btn_fw_stepper", stepFile);
    choose("btn_fw_mb", mbFile);
    EXPECT_EQ(child<QLineEdit>("lineEdit_dsp")->text(), dspFile);
    EXPECT_EQ(child<QLineEdit>("lineEdit_stepper")->text(), stepFile);
    EXPECT_EQ(child<QLineEdit>("lineEdit_mb")->text(), mbFile);
    for (const char* name : {"checkBox_dsp1", "checkBox_dsp2", "checkBox_stepper1", "checkBox_mb"})
        box(name)->setChecked(true);
    EXPECT_EQ(dlg->countDevices(), 4);
    // The overall bar counts units, not bytes.
    EXPECT_EQ(child<QProgressBar>("progressBar_all")->maximum(), 4);

    // Mid-run: choosers and unit boxes are locked; a picture of the dialog.
    bool lockedSeen = false, unlockedSeen = false, shot = false;
    // The run happens inside the click below, so the only way to look at the dialog meanwhile is
    // from a signal it emits. Every progress step records whether the widgets were locked, and a
    // single unlocked step would set unlockedSeen.
    QObject::connect(child<QProgressBar>("progressBar_current"), &QProgressBar::valueChanged, dlg.get(), [&](int) {
        // A ticked box, an unticked one and a chooser stand for the three sorts of widget that
        // must be locked.
        const bool locked = !box("checkBox_mb")->isEnabled() && !box("checkBox_dsp3")->isEnabled()
                            && !child<QPushButton>("btn_fw_dsp")->isEnabled();
        (locked ? lockedSeen : unlockedSeen) = true;
        // The picture is taken once, when the stepper driver has received its third block.
        if (!shot && emu->countReceived(kZ71CmdWriteExtFlash, 32) == 3) {
            shot = true;
            plottest::screenshot(dlg.get(), "upgrade_dialog_running.png");
        }
    });
    // Returns when the whole run is over, so the checks below need no waiting.
    go()->click();
    EXPECT_TRUE(lockedSeen);
    EXPECT_FALSE(unlockedSeen);
    EXPECT_TRUE(box("checkBox_dsp3")->isEnabled()) << "unlocked after the run";
    // Unlocking after the run must restore the earlier state and not enable everything: the logger
    // has no fifth segment, so that box stays disabled.
    EXPECT_FALSE(box("checkBox_dsp5")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("btn_fw_dsp")->isEnabled());

    EXPECT_EQ(go()->text(), "Close");
    EXPECT_TRUE(responder.messages.isEmpty()) << responder.messages.join('|').toStdString();
    EXPECT_TRUE(terminal.texts().isEmpty()) << terminal.texts().join('|').toStdString();
    EXPECT_TRUE(dlg->failedUnits().isEmpty());
    EXPECT_EQ(label(), "Upgrade finished: every unit written and installed.");
    EXPECT_EQ(child<QProgressBar>("progressBar_all")->value(), 4);

    // The same image is cut to suit each unit: node 16 gets 24 blocks of 4096 and one of 1699, and
    // node 17 gets two of 48000 and one of 4003.
    EXPECT_EQ(flashWrites(16), plan(100003, 4096));
    EXPECT_EQ(flashWrites(17), plan(100003, 48000));
    // The padded length is sent here, not the 200000 bytes of the image: five blocks of 48000 and
    // one of 22144.
    EXPECT_EQ(flashWrites(32), plan(262144, 48000));
    EXPECT_EQ(flashWrites(2), plan(262144, 4096));
    // Segment 3 was not ticked, so nothing may reach it.
    EXPECT_TRUE(flashWrites(18).empty());

    // Padding is 0xFF up to the container's size, here 62144 bytes.
    QByteArray stepPadded = stepRaw;
    stepPadded.append(QByteArray(262144 - stepRaw.size(), char(0xFF)));
    const std::pair<int, QByteArray> images[] = {{16, dspRaw}, {17, dspRaw}, {32, stepPadded}, {2, mbRaw}};
    for (const auto& [node, raw] : images) {
        const auto flashed = emu->flashedImages(node);
        // Exactly one install per unit, and the bytes must be the plain image, also where the
        // container was scrambled.
        ASSERT_EQ(flashed.size(), 1u) << node;
        EXPECT_TRUE(flashed[0] == bytes(raw)) << node;
    }
    // The install request carries a scramble flag and the check value of the plain image, so the
    // expected value is read from the header of the very file that was chosen.
    KPTHeader h{};
    QFile f(dspFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.read(reinterpret_cast<char*>(&h), sizeof h);
    EXPECT_EQ(emu->flashRequests(16), (std::vector<std::pair<uint32_t, uint32_t>>{{1, h.plainCheck}}));
    EXPECT_EQ(emu->flashRequests(2).at(0).first, 0u) << "the main-board image is not scrambled";

    // GO (0), then per unit off (0) while it is flashed and the program's
    // mask back (3); repeats of one mask count once.
    EXPECT_EQ(eventMasks(), (std::vector<uint32_t>{0, 3, 0, 3, 0, 3, 0, 3}));
    // The button reads "Close" by now, so this click accepts the dialog and does not start a
    // second run.
    go()->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(eventMasks().back(), 3u);
    EXPECT_EQ(emu->eventMask(), 3u) << "spectra keep coming";
}

TEST_F(Upgrade, BlockRefusedFifteenTimesFailsOnlyThatUnit)
{
    const QString dspFile = container("dsp.kpt", pattern(20000, 4), "VOS-DSP", false, -1);
    // Fifteen attempts are allowed per block. Node 16 refuses 14 times and gets through on the
    // last one, while node 17 refuses once more and fails.
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdWriteExtFlash, 16, 14));
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdWriteExtFlash, 17, 15));
    Responder responder;
    openWith(dspFile, {"checkBox_dsp1", "checkBox_dsp2", "checkBox_dsp3"});
    go()->click();

    // 20000 bytes make five blocks, four of 4096 and one of 3616, so the log holds 5 + 14 = 19
    // writes.
    EXPECT_EQ(emu->countReceived(kZ71CmdWriteExtFlash, 16), plan(20000, 4096).size() + 14);
    EXPECT_EQ(emu->flashedImages(16).size(), 1u) << "14 refusals, then accepted";
    EXPECT_EQ(emu->countReceived(kZ71CmdWriteExtFlash, 17), 15u) << "block 0 tried 15 times, nothing after";
    // Without all its blocks the unit must not be told to install.
    EXPECT_TRUE(emu->flashRequests(17).empty());
    EXPECT_EQ(emu->flashedImages(18).size(), 1u) << "the run goes on";
    // The first box appears when the block fails, and the second sums up the run at its end.
    EXPECT_EQ(responder.messages, QStringList({"Error while writing firmware to device!",
                                               "Firmware upgrade failed for: measurement segment #2."}));
    EXPECT_EQ(dlg->failedUnits(), QStringList({"measurement segment #2"}));
    // A run that reached its last unit ends with "Close", even with a failure in it.
    EXPECT_EQ(go()->text(), "Close");
    EXPECT_EQ(eventMasks().back(), 3u);
}

TEST_F(Upgrade, EraseFailureStopsTheRun)
{
    const QString dspFile = container("dsp.kpt", pattern(5000, 5), "VOS-DSP", true, -1);
    // Every erase on node 17 fails, whatever the number of retries.
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdEraseExtFlash, 17, -1));
    Responder responder;
    openWith(dspFile, {"checkBox_dsp1", "checkBox_dsp2", "checkBox_dsp3"});
    go()->click();
    // Unlike a refused block, a failed erase ends the run, so the second box must also name the
    // unit that was never reached.
    EXPECT_EQ(responder.messages,
              QStringList({"Error while erasing external flash!",
                           "Could not write firmware to measurement segment #2!\n"
                           "Not written either: measurement segment #3."}));
    EXPECT_EQ(responder.titles, QStringList({"Firmware upload error", "Firmware error"}));
    // Both the unit that failed and the one left over count as failed; segment 1 was finished
    // before them and does not.
    EXPECT_EQ(dlg->failedUnits(), QStringList({"measurement segment #2", "measurement segment #3"}));
    EXPECT_EQ(emu->flashedImages(16).size(), 1u);
    // Not even an erase may have gone to segment 3.
    EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash, 18), 0u);
    // A stopped run leaves the button at "Cancel" and the boxes unlocked, and the next click
    // rejects the dialog.
    EXPECT_EQ(go()->text(), "Cancel");
    EXPECT_TRUE(box("checkBox_dsp1")->isEnabled());
    EXPECT_EQ(eventMasks().back(), 3u);

    go()->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(eventMasks().back(), 3u);
}

// Cancel pressed while segment #3 of four ticked units is written: the run
// stops after its current block, and every ticked unit not written is named.
TEST_F(Upgrade, CancelDuringASegmentsBlocksNamesEveryUnitNotWritten)
{
    const QString dspFile = container("dsp.kpt", pattern(60000, 6), "VOS-DSP", true, -1);
    // Segment 1 takes all its blocks and then refuses to install. That does not stop the run, so
    // it reaches segment 3 with one failure already behind it.
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdFlashFw, 16, -1));
    Responder responder;
    openWith(dspFile, {"checkBox_dsp1", "checkBox_dsp2", "checkBox_dsp3", "checkBox_dsp4"});
    bool clicked = false;
    size_t blocksAtClick = 0;
    // The click is queued with a zero timer, not made inside the signal handler, so the dialog
    // receives it from its event loop as it would a real one. The 60000 bytes make 15 blocks, so
    // from the second block on there is plenty left to cancel.
    QObject::connect(child<QProgressBar>("progressBar_current"), &QProgressBar::valueChanged, dlg.get(), [&](int) {
        if (!clicked && emu->countReceived(kZ71CmdWriteExtFlash, 18) >= 2) {
            clicked = true;
            blocksAtClick = emu->countReceived(kZ71CmdWriteExtFlash, 18);
            QTimer::singleShot(0, go(), &QPushButton::click);
        }
    });
    go()->click();
    // Without the click the checks below would judge an ordinary run.
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(dlg->isHidden());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(emu->distinctRequests(kZ71CmdFlashFw, 17).size(), 1u) << "segment #2 installed";
    // One more block than at the click is expected, because the next one is already under way when
    // the queued click is delivered.
    EXPECT_EQ(emu->countReceived(kZ71CmdWriteExtFlash, 18), blocksAtClick + 1) << "stops after its current block";
    EXPECT_TRUE(emu->flashRequests(18).empty());
    // Node 19 is segment 4, which the run must not have begun.
    EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash, 19), 0u);
    // One box tells three groups apart: the unit being written, those not reached, and those that
    // had failed earlier.
    EXPECT_EQ(responder.messages, QStringList({"Could not write firmware to measurement segment #3!\n"
                                               "Not written either: measurement segment #4.\n"
                                               "Failed before: measurement segment #1."}));
    // In the order of the units, not in the order in which they failed or were given up.
    EXPECT_EQ(dlg->failedUnits(),
              QStringList({"measurement segment #1", "measurement segment #3", "measurement segment #4"}));
    EXPECT_EQ(label(), "Upgrade stopped at measurement segment #3.");
    EXPECT_EQ(eventMasks().back(), 3u);
}

TEST_F(Upgrade, FlashOutcomeIsTheUnitsOwn)
{
    const QString dspFile = container("dsp.kpt", pattern(3000, 7), "VOS-DSP", false, -1);
    const QString mbFile = container("mb.kpt", pattern(262144, 8), "VOS-MB", true, 262144);
    Responder responder;
    open();

    // A segment that refuses to program itself.
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdFlashFw, 16, 1));
    // The return value covers checking and writing only, so it is 0 although the install is
    // refused. The outcome of the install is in the label.
    EXPECT_EQ(dlg->upgradeDevice(dspFile, 16, -1, UpgradeAllDevices::KindSegment), 0);
    EXPECT_EQ(label(), "Firmware install: FAILURE");
    // The fault was good for one request and is used up, so the same call now succeeds.
    EXPECT_EQ(dlg->upgradeDevice(dspFile, 16, -1, UpgradeAllDevices::KindSegment), 0);
    EXPECT_EQ(label(), "Firmware install: SUCCESS");

    // The main board restarting without an answer: not confirmed.
    emu->injectFault(fault(vemu::Fault::Kind::Silence, kZ71CmdFlashFw, 2, -1));
    EXPECT_EQ(dlg->upgradeDevice(mbFile, 2, -1, UpgradeAllDevices::KindMainBoard), 0);
    EXPECT_EQ(label(), "Firmware install: not confirmed (the main board restarts)");
    emu->clearFaults();

    // The main board answering, then restarting: its answer may be lost
    // with the connection, never reported as a failure.
    emu->setDropAfterMainFlash(true);
    // The main board has been flashed before in this test, so the install is counted as a
    // difference.
    const size_t flashedBefore = emu->flashedImages(2).size();
    EXPECT_EQ(dlg->upgradeDevice(mbFile, 2, -1, UpgradeAllDevices::KindMainBoard), 0);
    // Whether the answer arrives before the connection drops is a matter of timing, so both texts
    // are accepted, but never "FAILURE".
    EXPECT_TRUE(label() == "Firmware install: SUCCESS"
                || label() == "Firmware install: not confirmed (the main board restarts)")
        << label().toStdString();
    EXPECT_EQ(emu->flashedImages(2).size(), flashedBefore + 1);
    // Only the run with the drop enabled restarts the emulated board.
    EXPECT_EQ(emu->restarts(2), 1u);
    EXPECT_TRUE(responder.messages.isEmpty()) << responder.messages.join('|').toStdString();
}

TEST_F(Upgrade, SummaryNamesEveryFailedUnit)
{
    const QString dspFile = container("dsp.kpt", pattern(3000, 9), "VOS-DSP", false, -1);
    const QString mbFile = container("mb.kpt", pattern(262144, 10), "VOS-MB", false, -1);
    // Both units take their blocks and answer the install with an error, so nothing fails before
    // the summary.
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdFlashFw, 17, -1));
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdFlashFw, 2, -1));
    Responder responder;
    open();
    choose("btn_fw_dsp", dspFile);
    choose("btn_fw_mb", mbFile);
    for (const char* name : {"checkBox_dsp1", "checkBox_dsp2", "checkBox_mb"})
        box(name)->setChecked(true);
    go()->click();
    // The same fault is worded differently by unit: the segment is simply listed, while the main
    // board is listed as not confirmed. No box appears before the summary, since install failures
    // do not interrupt the run.
    EXPECT_EQ(responder.messages,
              QStringList({"Firmware upgrade failed for: measurement segment #2, MB (installation not confirmed)."}));
    EXPECT_EQ(label(), "Upgrade finished with errors: measurement segment #2, MB (installation not confirmed)");
    EXPECT_EQ(go()->text(), "Close");
}

TEST_F(Upgrade, GoRefusesMissingFilesAndUnits)
{
    Responder responder;
    open();
    // Three refusals follow one another: no unit ticked, then a main board without its file, then
    // a segment without its file.
    go()->click();
    box("checkBox_mb")->setChecked(true);
    go()->click();
    box("checkBox_mb")->setChecked(false);
    box("checkBox_dsp1")->setChecked(true);
    go()->click();
    EXPECT_EQ(responder.messages, QStringList({"No device(s) selected for firmware upgrade.",
                                               "No MB firmware file selected.", "No DSP firmware file selected."}));
    EXPECT_EQ(responder.titles, QStringList({"Error", "Error", "Error"}));
    // Each refused GO still switches the events off and must switch them back on, hence three
    // pairs.
    EXPECT_EQ(eventMasks(), (std::vector<uint32_t>{0, 3, 0, 3, 0, 3}));
    // A refusal leaves the dialog ready for another attempt.
    EXPECT_EQ(go()->text(), "GO!");

    // Segment 3 without a DSP file: no refusal, the unit's check stops the run.
    responder.messages.clear();
    box("checkBox_dsp1")->setChecked(false);
    box("checkBox_dsp3")->setChecked(true);
    go()->click();
    // The path after the dash is the text of the line edit, and nothing was chosen for it.
    EXPECT_EQ(responder.messages, QStringList({"Error while checking firmware file - ",
                                               "Could not write firmware to measurement segment #3!"}));
    EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash), 0u);
}

TEST_F(Upgrade, ContainersAreCheckedWhenChosenAndAgainBeforeErasing)
{
    Responder responder;
    open();
    // Type 27 in place of the default 26 is enough for the container to be refused, although its
    // target is right.
    const QString foreign = container("foreign.kpt", pattern(4000, 11), "VOS-DSP", false, -1, 27);
    const QString stepper = container("step.kpt", pattern(4000, 12), "VOS-STP", false, -1);
    // Only 1000 bytes of image, but the size asked for makes the container one of 16777220 bytes,
    // which is what the limit is held against.
    const QString huge = container("huge.kpt", pattern(1000, 13), "VOS-DSP", false, 16777216 + 4);
    const QString mbShort = container("mbshort.kpt", pattern(4000, 14), "VOS-MB", true, -1);
    choose("btn_fw_dsp", foreign);
    choose("btn_fw_dsp", stepper);
    choose("btn_fw_dsp", huge);
    choose("btn_fw_mb", mbShort);   // checked in 256 KiB: the scrambled padding fails
    EXPECT_EQ(responder.messages,
              QStringList({"Firmware is not suitable for this kind of device!", "Firmware is not suitable for DSP segment!",
                           "The firmware image of 16777220 bytes is too large: at most 4259840 bytes can be written.",
                           "Wrong firmware file!"}));
    // A refused file must not reach the line edit, since the run takes its path from there.
    EXPECT_TRUE(child<QLineEdit>("lineEdit_dsp")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>("lineEdit_mb")->text().isEmpty());

    // Files that reach the run another way are checked on the bytes to write.
    responder.messages.clear();
    box("checkBox_dsp1")->setChecked(true);
    // Setting the text directly gets round the check made by the chooser, so only the check in the
    // run is left to refuse the file.
    child<QLineEdit>("lineEdit_dsp")->setText(stepper);
    go()->click();
    // A new dialog for the second file, so that nothing from the stopped run carries over.
    dlg.reset();
    open();
    box("checkBox_dsp1")->setChecked(true);
    child<QLineEdit>("lineEdit_dsp")->setText(huge);
    go()->click();
    // Each run gives two boxes: the reason from the check, then the unit at which the run stopped.
    EXPECT_EQ(responder.messages,
              QStringList({"Firmware is not suitable for DSP segment!", "Could not write firmware to measurement segment #1!",
                           "The firmware image of 16777220 bytes is too large: at most 4259840 bytes can be written.",
                           "Could not write firmware to measurement segment #1!"}));
    EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash), 0u) << "nothing erased";
}

TEST_F(Upgrade, EmptyImageIsRefusedWhenChosenAndBeforeAnyErase)
{
    // `size` is the load size that the run uses for that kind of unit: 262144 for a stepper driver
    // and -1, the file's own size, for the others.
    struct Case {
        const char *button, *box, *edit, *target;
        int node, size, kind;
        QString unit;
    };
    const Case cases[] = {
        {"btn_fw_dsp", "checkBox_dsp1", "lineEdit_dsp", "VOS-DSP", 16, -1, UpgradeAllDevices::KindSegment,
         "measurement segment #1"},
        // The run loads stepper containers into 256 KiB: an empty one would be all padding.
        {"btn_fw_stepper", "checkBox_stepper1", "lineEdit_stepper", "VOS-STP", 32, 262144,
         UpgradeAllDevices::KindStepper, "Stepper1"},
        // Checked in 256 KiB when chosen, in the file's own size in the run.
        {"btn_fw_mb", "checkBox_mb", "lineEdit_mb", "VOS-MB", 2, -1, UpgradeAllDevices::KindMainBoard, "MB"},
    };
    const QString empty = "The firmware file holds an empty image: there is nothing to write to the unit.";
    Responder responder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The unit holds firmware written earlier.
        open();
        const QString file = container("fw.kpt", pattern(3000, c.node), c.target, false, c.size);
        // A real upgrade comes first, so that there is firmware in the flash that a wrong erase
        // would destroy.
        ASSERT_EQ(dlg->upgradeDevice(file, c.node, c.size, c.kind), 0);
        const std::vector<uint8_t> before = emu->extFlash(c.node);
        ASSERT_FALSE(before.empty());
        // That upgrade has erased once already, so the later check compares with this count and
        // not with zero.
        const size_t erases = emu->countReceived(kZ71CmdEraseExtFlash, c.node);

        // The same file now holds a valid container with an empty image.
        ASSERT_EQ(container("fw.kpt", QByteArray(), c.target, false, -1), file);
        // Clears what the earlier steps left, as the exact list is compared below.
        responder.messages.clear();
        choose(c.button, file);
        EXPECT_TRUE(child<QLineEdit>(c.edit)->text().isEmpty()) << "not taken";
        // As if chosen before it was emptied: the run checks again before erasing.
        child<QLineEdit>(c.edit)->setText(file);
        box(c.box)->setChecked(true);
        go()->click();
        // The chooser's check gives the first box and the run's own check the second; the third
        // names the unit at which the run stopped.
        EXPECT_EQ(responder.messages, QStringList({empty, empty, "Could not write firmware to " + c.unit + "!"}));
        EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash, c.node), erases) << "nothing erased";
        EXPECT_TRUE(emu->extFlash(c.node) == before) << "the unit keeps its firmware";
        EXPECT_EQ(eventMasks().back(), 3u);
        // The loop opens a new dialog for each unit, while the emulated logger stays the same.
        dlg.reset();
    }
}

// Block numbers travel in two bytes, so a unit can be sent at most 65,536 blocks. With the
// smallest chunk of 65 bytes that makes 65536 * 65 = 4259840 bytes, and the limit has to hold
// before the erase, because the chunk size is known only from the erase's answer.
TEST_F(Upgrade, ImageOverTheBlockLimitOfTheSmallestChunkIsRefusedBeforeErasing)
{
    // A unit that asks for 65-byte chunks: 65,536 blocks hold 4,259,840 bytes.
    emu->setEraseAnswer(16, 65);
    const QByteArray smallRaw = pattern(3000, 15);
    const QString small = container("small.kpt", smallRaw, "VOS-DSP", false, -1);
    // No larger image is made into a container: the largest, padded by a byte.
    const QString tooLarge = container("large.kpt", pattern(65536 * 65, 16), "VOS-DSP", false, 65536 * 65 + 1);
    Responder responder;
    // A small image goes through first. It shows that the unit really gets 65-byte blocks and
    // leaves known contents in its flash.
    openWith(small, {"checkBox_dsp1"});
    go()->click();
    // 3000 bytes give 46 blocks of 65, which is 2990 bytes, and a last one of 10.
    ASSERT_EQ(flashWrites(16), plan(3000, 65));
    const std::vector<uint8_t> before = emu->extFlash(16);
    ASSERT_TRUE(before == bytes(smallRaw));

    dlg.reset();
    responder.messages.clear();
    open();
    choose("btn_fw_dsp", tooLarge);
    EXPECT_TRUE(child<QLineEdit>("lineEdit_dsp")->text().isEmpty());
    box("checkBox_dsp1")->setChecked(true);
    // The chooser has just refused this file, so its path is put in by hand to reach the check in
    // the run.
    child<QLineEdit>("lineEdit_dsp")->setText(tooLarge);
    go()->click();

    // Once from the chooser and once from the run, then the unit at which it stopped.
    EXPECT_EQ(responder.messages,
              QStringList({"The firmware image of 4259841 bytes is too large: at most 4259840 bytes can be written.",
                           "The firmware image of 4259841 bytes is too large: at most 4259840 bytes can be written.",
                           "Could not write firmware to measurement segment #1!"}));
    EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash, 16), 1u) << "only the first run's erase";
    // The log still holds exactly the blocks of the first run.
    EXPECT_EQ(flashWrites(16), plan(3000, 65));
    EXPECT_TRUE(emu->extFlash(16) == before) << "the unit's flash is untouched";
    EXPECT_EQ(eventMasks().back(), 3u);
}

TEST_F(Upgrade, OversizedImageIsRefusedWhenChosenAndBeforeAnyErase)
{
    // `largest` is the biggest image the unit takes and `over` a size beyond it, by a single byte
    // for the main board and the segment. Together they test the limit from both sides.
    struct Case {
        const char *button, *box, *edit, *target;
        int largest, over;
        QString unit;
    };
    const Case cases[] = {
        // The run loads stepper containers into 256 KiB: a larger image does not fit.
        {"btn_fw_stepper", "checkBox_stepper1", "lineEdit_stepper", "VOS-STP", 262144, 300000, "Stepper1"},
        // Checked in 256 KiB when chosen, loaded in the file's own size in the run.
        {"btn_fw_mb", "checkBox_mb", "lineEdit_mb", "VOS-MB", 262144, 262145, "MB"},
        // What 65,536 blocks of the smallest chunk hold.
        {"btn_fw_dsp", "checkBox_dsp1", "lineEdit_dsp", "VOS-DSP", 4259840, 4259841, "measurement segment #1"},
    };
    Responder responder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The first arg() fills %1 with the refused size and the second fills %2 with the limit.
        const QString tooLarge = QString("The firmware image of %1 bytes is too large: at most %2 bytes can be written.")
                                     .arg(c.over)
                                     .arg(c.largest);
        open();
        // The largest image padded beyond it (no larger image is made into a container).
        const QString file = container("fw.kpt", pattern(c.largest, 17), c.target, false, c.over);
        responder.messages.clear();
        responder.titles.clear();
        choose(c.button, file);
        EXPECT_EQ(responder.messages, QStringList({tooLarge}));
        EXPECT_TRUE(child<QLineEdit>(c.edit)->text().isEmpty()) << "not taken";

        // An image of the largest size is taken; then the file is replaced.
        ASSERT_EQ(container("fw.kpt", pattern(c.largest, 18), c.target, false, -1), file);
        choose(c.button, file);
        // An image of exactly the limit must be accepted; a comparison that also refuses equality
        // would fail here.
        EXPECT_EQ(child<QLineEdit>(c.edit)->text(), file);
        // The container is replaced under the path already held by the line edit, so the run must
        // check the file as it is now and not rely on the earlier result.
        ASSERT_EQ(container("fw.kpt", pattern(c.largest, 19), c.target, false, c.over), file);
        box(c.box)->setChecked(true);
        go()->click();

        // The first box is from choosing the oversized file and the second from the run; choosing
        // the largest allowed image in between adds none.
        EXPECT_EQ(responder.messages, QStringList({tooLarge, tooLarge, "Could not write firmware to " + c.unit + "!"}));
        EXPECT_EQ(responder.titles, QStringList({"Firmware upload error", "Firmware upload error", "Firmware error"}));
        EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash), 0u) << "nothing erased";
        EXPECT_EQ(emu->countReceived(kZ71CmdWriteExtFlash), 0u);
        EXPECT_EQ(eventMasks().back(), 3u);
        // The next unit starts with a new dialog and empty line edits.
        dlg.reset();
    }
}

TEST_F(Upgrade, UnitBoxesFollowTheMainBoardsBus)
{
    // A default setup stands for a segment that is not there. Index 2 is the box named
    // checkBox_dsp3.
    vemu::SegmentSetup absent;
    emu->setSegment(2, absent);
    emu->setDriversPresent(false);
    open();
    // Segment 4 is in the enabled list to show that the gap at 3 does not end the listing.
    const char* enabled[] = {"checkBox_mb", "checkBox_dsp1", "checkBox_dsp2", "checkBox_dsp4"};
    // Segment 3 was taken away above, 5 and 8 are not fitted in this logger, and the stepper
    // drivers are switched off together.
    const char* disabled[] = {"checkBox_dsp3", "checkBox_dsp5", "checkBox_dsp8", "checkBox_stepper1",
                              "checkBox_stepper2"};
    for (const char* name : enabled)
        EXPECT_TRUE(box(name)->isEnabled()) << name;
    for (const char* name : disabled)
        EXPECT_FALSE(box(name)->isEnabled()) << name;

    // A status that cannot be read is not used: only the main board is offered.
    dlg.reset();
    settle();   // no late answer to the first dialog's status request is left to take
    // The fault covers every retry, so the new dialog never gets a status.
    emu->injectFault(fault(vemu::Fault::Kind::ErrorStatus, kZ71CmdGetStatusMb, 2, -1));
    open();
    EXPECT_TRUE(box("checkBox_mb")->isEnabled());
    // This segment is present and was offered by the first dialog, so it is the unread status that
    // disables it now.
    EXPECT_FALSE(box("checkBox_dsp1")->isEnabled());
    EXPECT_EQ(label(), "Cannot read the main board's status.");
}

// A fifo never holds the program up: chosen as a unit's file it is a wrong
// file, and swapped in after a container was chosen, the run refuses it before
// anything is erased.
TEST_F(Upgrade, FifoAsAFirmwareFileIsRefusedWithoutWaiting)
{
    // `size` is the size for which the container is made before the fifo takes its place.
    struct Case {
        const char *button, *box, *edit, *target;
        int size;
        QString unit;
    };
    const Case cases[] = {
        {"btn_fw_mb", "checkBox_mb", "lineEdit_mb", "VOS-MB", -1, "MB"},
        {"btn_fw_dsp", "checkBox_dsp1", "lineEdit_dsp", "VOS-DSP", -1, "measurement segment #1"},
        {"btn_fw_stepper", "checkBox_stepper1", "lineEdit_stepper", "VOS-STP", 262144, "Stepper1"},
    };
    const QString fifo = QString::fromStdString(dir.file("fifo.kpt"));
    // Opening a fifo for reading normally blocks until somebody opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto limit = std::chrono::milliseconds(vvtest::ModalWatchdog::kLimitMs);
    Responder responder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        open();
        responder.messages.clear();
        {
            // The watchdog covers just the call in these braces and is gone before the results are
            // checked. The choice has to be refused within the limit.
            const vvtest::FifoWatchdog watchdog(fifo.toStdString(), limit);
            choose(c.button, fifo);
        }
        EXPECT_EQ(responder.messages, QStringList({"Wrong firmware file!"}));
        EXPECT_TRUE(child<QLineEdit>(c.edit)->text().isEmpty()) << "not taken";

        // A container is chosen, then a fifo takes its name.
        const QString file = container("fw.kpt", pattern(262144, 20), c.target, false, c.size);
        choose(c.button, file);
        ASSERT_EQ(child<QLineEdit>(c.edit)->text(), file);
        // mkfifo() fails if the name exists, so the container goes first. The line edit keeps the
        // path, which now leads to the fifo.
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        box(c.box)->setChecked(true);
        {
            const vvtest::FifoWatchdog watchdog(file.toStdString(), limit);
            go()->click();
        }

        // The chooser speaks of a wrong file, whereas the run names the path it could not check
        // and then the unit.
        EXPECT_EQ(responder.messages, QStringList({"Wrong firmware file!", "Error while checking firmware file - " + file,
                                                   "Could not write firmware to " + c.unit + "!"}));
        EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash), 0u) << "nothing erased";
        EXPECT_EQ(eventMasks().back(), 3u);
        // Frees the name, since the next case writes a regular container there.
        ASSERT_TRUE(QFile::remove(file));
        dlg.reset();
    }
}

// The size rule counts what would be written, not the bytes of the file: a
// stepper driver's container with other bytes after its image is taken and
// its image written; a main board's run sends the file less its header, so
// there the bytes after the image count.
TEST_F(Upgrade, BytesAfterTheImageCountOnlyWhereTheRunSendsThem)
{
    const QByteArray raw = pattern(200000, 21);
    const QByteArray after = pattern(100000, 22);
    const QString stepFile = container("step.kpt", raw, "VOS-STP", false, -1);
    const QString mbFile = container("mb.kpt", raw, "VOS-MB", false, -1);
    // The bytes are appended after the containers are complete, so both headers still describe an
    // image of 200000 bytes.
    for (const QString& file : {stepFile, mbFile}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append) && f.write(after) == after.size());
    }
    Responder responder;
    open();
    // 200000 + 100000 = 300000 bytes would be sent, which is over the main board's 262144.
    choose("btn_fw_mb", mbFile);
    EXPECT_EQ(responder.messages,
              QStringList({"The firmware image of 300000 bytes is too large: at most 262144 bytes can be written."}));
    EXPECT_TRUE(child<QLineEdit>("lineEdit_mb")->text().isEmpty());

    responder.messages.clear();
    // The file has the same 300000 bytes after its header, but only the image counts for a stepper
    // driver, and 200000 fits.
    choose("btn_fw_stepper", stepFile);
    EXPECT_EQ(child<QLineEdit>("lineEdit_stepper")->text(), stepFile);
    box("checkBox_stepper1")->setChecked(true);
    go()->click();
    EXPECT_TRUE(responder.messages.isEmpty()) << responder.messages.join('|').toStdString();
    EXPECT_EQ(label(), "Upgrade finished: every unit written and installed.");
    EXPECT_EQ(emu->distinctRequests(kZ71CmdFlashFw, 32).size(), 1u);
    // 200000 bytes of image and 62144 of 0xFF fill the 262144 bytes; any appended byte would show
    // up in the padding.
    const auto flashed = emu->flashedImages(32);
    ASSERT_FALSE(flashed.empty());
    EXPECT_TRUE(flashed.back() == bytes(raw + QByteArray(262144 - raw.size(), char(0xFF))))
        << "the image in the run's buffer, none of the bytes after it";
}

// Cancel pressed after stepper driver 1's last block: it is installed, the
// units after it are not written, and the run says so.
TEST_F(Upgrade, CancelBetweenTwoUnitsNamesTheUnitsNotWritten)
{
    // The padded stepper image makes 64 blocks at the default chunk of 4096, the number the
    // handler below waits for.
    const QString stepFile = container("step.kpt", pattern(200000, 23), "VOS-STP", false, 262144);
    const QString mbFile = container("mb.kpt", pattern(262144, 24), "VOS-MB", false, -1);
    Responder responder;
    open();
    choose("btn_fw_stepper", stepFile);
    choose("btn_fw_mb", mbFile);
    for (const char* name : {"checkBox_stepper1", "checkBox_stepper2", "checkBox_mb"})
        box(name)->setChecked(true);
    // Armed once the logger has taken the driver's last block (64 of 4096 bytes).
    bool clicked = false;
    QObject::connect(child<QProgressBar>("progressBar_current"), &QProgressBar::valueChanged, dlg.get(), [&](int) {
        // flashWrites() counts a block that was sent again once, so a retry cannot trigger the
        // click too early.
        if (!clicked && flashWrites(32).size() == plan(262144, 4096).size()) {
            clicked = true;
            // Queued, so that the dialog handles it only after the progress signal has returned.
            QTimer::singleShot(0, go(), &QPushButton::click);
        }
    });
    go()->click();

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(dlg->isHidden());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(emu->distinctRequests(kZ71CmdFlashFw, 32).size(), 1u) << "stepper driver 1 installed";
    // Neither the second driver nor the main board may have been erased.
    EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash, 33), 0u);
    EXPECT_EQ(emu->countReceived(kZ71CmdEraseExtFlash, 2), 0u);
    EXPECT_EQ(dlg->failedUnits(), QStringList({"Stepper2", "MB"}));
    // No unit was cut short, so the label speaks of a run finished with errors. A cancel in the
    // middle of a unit says "stopped at" instead.
    EXPECT_EQ(label(), "Upgrade finished with errors: Stepper2, MB");
    EXPECT_EQ(responder.messages, QStringList({"Firmware upgrade failed for: Stepper2, MB."}));
    EXPECT_EQ(eventMasks().back(), 3u);
}

// The container tool makes a container exactly when the upgrade dialog takes
// it for one of the units: one table of units and their largest images, the
// target judged as the container stores it (20 bytes), and --size reading
// only the start of a larger dump. Each case asks both.
TEST_F(Upgrade, ContainerToolAndDialogJudgeByOneRule)
{
    // A dump of 8 MiB is larger than any unit takes, so it passes only when --size cuts it down.
    constexpr qint64 kDump = 8 * 1024 * 1024;
    // The table goes to each limit and eight bytes past it, both by the length of the image and by
    // --size. A --size beyond the image pads it, so 4096 bytes can also be too large. The target
    // cases turn on the 20 bytes stored: the 22-byte text loses its last two and no longer
    // contains VOS-DSP.
    const struct {
        const char* target;
        qint64 image;   // bytes of the image file
        int size;       // --size; -1: none
        const char* refusal;   // empty: made
    } cases[] = {
        {"VOS-MB", 262144, -1, ""},
        {"VOS-MB", 262152, -1, "is larger than a unit of the target VOS-MB takes (262144 bytes at most)"},
        {"VOS-MB", kDump, 262144, ""},
        {"VOS-MB", kDump, 262152, "is larger than a unit of the target VOS-MB takes (262144 bytes at most)"},
        {"VOS-MB", kDump, -1, "is larger than a unit of the target VOS-MB takes (262144 bytes at most)"},
        {"VOS-STP", 4096, 262144, ""},
        {"VOS-STP", 4096, 262152, "is larger than a unit of the target VOS-STP takes (262144 bytes at most)"},
        {"VOS-DSP", 4259840, -1, ""},
        {"VOS-DSP", kDump, 4259840, ""},
        {"VOS-DSP", 4096, 4259848, "is larger than a unit of the target VOS-DSP takes (4259840 bytes at most)"},
        {"VOS-DSP", 4096, 16777216, "is larger than a unit of the target VOS-DSP takes (4259840 bytes at most)"},
        // For two units: the larger image of the two.
        {"VOS-MB/VOS-DSP", 4096, 4259840, ""},
        // 19 bytes, kept whole; 22 bytes, stored as "Z71-segment-fw-VOS-D".
        {"Z71-segm-fw-VOS-DSP", 4096, -1, ""},
        {"Z71-segment-fw-VOS-DSP", 4096, -1,
         "no unit takes the target Z71-segment-fw-VOS-DSP as a container stores it (Z71-segment-fw-VOS-D)"},
        {"vos-dsp", 4096, -1, "no unit takes the target vos-dsp"},
    };
    const QString dumpFile = QString::fromStdString(dir.file("dump.bin"));
    const QString small = QString::fromStdString(dir.file("small.bin"));
    {
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(pattern(4096, 30)) == 4096);
    }
    const QString made = QString::fromStdString(dir.file("made.kpt"));
    const QString asked = QString::fromStdString(dir.file("asked.kpt"));
    Responder responder;
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.image) + " --size " + std::to_string(c.size));
        // Removes the container of the previous case, so that its existence below says something
        // about this one.
        QFile::remove(made);
        {
            QFile f(dumpFile);
            // resize() sets the length without writing megabytes of data, because the sizes matter
            // here and the contents do not.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(pattern(4096, 31)) == 4096 && f.resize(c.image));
        }
        QStringList args = {"--target", c.target};
        if (c.size != -1)
            args << "--size" << QString::number(c.size);
        const kpttest::ToolRun run = kpttest::runMkkpt(args << dumpFile << made);
        // The length that the container will hold: --size where it is given, otherwise the whole
        // image.
        const qint64 payload = c.size == -1 ? c.image : c.size;

        // The dialog asked of a container of that target and payload length.
        ASSERT_TRUE(createKPT(asked, small, 26, c.target, 1, 0, false, int(payload)));
        // Counts the kinds of unit for which the dialog accepts the container; decodeFirmware()
        // returns 0 for one it takes.
        int kinds = 0;
        for (int kind : {UpgradeAllDevices::KindMainBoard, UpgradeAllDevices::KindSegment,
                         UpgradeAllDevices::KindStepper})
            kinds += dlg->decodeFirmware(asked, kind) == 0 ? 1 : 0;

        if (*c.refusal) {
            EXPECT_EQ(kinds, 0) << "no unit takes it";
            // The tool must refuse with this exit code, give the reason on standard error and
            // leave no output file behind.
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_NE(run.errors.find(c.refusal), std::string::npos) << run.errors;
            EXPECT_FALSE(QFileInfo::exists(made));
            continue;
        }
        // At least one, because a target may name two units and the size may suit only one of
        // them: 4259840 bytes fit a segment but not a main board.
        EXPECT_GE(kinds, 1) << "a unit takes it";
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        // A header of 72 bytes comes before the payload, so a container for 262144 bytes is 262216
        // bytes long.
        EXPECT_EQ(QFileInfo(made).size(), 72 + payload);
    }
}
