// The calibration spectrum dialog, started from the page's Measure buttons,
// on the emulator's clock: the measured file against the emulator's own
// sums, the upload on yes, No, Cancel, refused measuring times, a file that
// cannot be written and a page handed its protocols again on reconnection.

#include "tests/calibration/calib_fixture.h"

#include "app/graphpanel.h"
#include "protocols/spectra.h"
#include "service/calibrationfiles.h"
#include "service/calibspectdialog.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace calibfiles;
using namespace calibtest;

namespace {

// The same spectrum in two forms: the exact bytes of the file, and the counts as a panel holds
// them.
struct Expected {
    QByteArray file;
    QList<double> counts;
};

// The calibration spectrum of a segment over the given sequence numbers:
// the A+B+C sums and the summed times, as the emulator sent them.
Expected expectedSpectrum(const vemu::Emulator& emu, int segment, uint32_t first, uint32_t last)
{
    std::vector<int64_t> sum(kSpectrumChannels, 0);
    uint64_t live = 0, real = 0;
    // Both ends are included, so first to first + 899 covers 900 seconds.
    for (uint32_t seq = first; seq <= last; ++seq) {
        const auto ev = emu.sentSpectrum(segment, seq);
        // A sequence number that was not sent fails the test but is skipped, so the remaining ones
        // are still summed and the later comparisons still run.
        EXPECT_TRUE(ev.has_value()) << seq;
        if (!ev)
            continue;
        for (const Z71_spect& d : ev->det) {
            for (int i = 0; i < kSpectrumChannels; ++i)
                sum[i] += d.channels[i];
            live += d.liveTime;
            real += d.realTime;
        }
    }
    Expected e;
    e.file = QByteArray::number(qulonglong(live)) + "\n" + QByteArray::number(qulonglong(real)) + "\n";
    for (int64_t v : sum) {
        e.file += QByteArray::number(qlonglong(v)) + "\n";
        e.counts << double(v);
    }
    // The last trailer line has no line end. With 2 time lines, 1024 counts and 3 line ends inside
    // the trailer, a file holds 1029 line ends.
    e.file += "0.00\n0.00\n0.00\n0.00";
    return e;
}

// Returns an empty array for a file that cannot be opened, so comparing with a non-empty spectrum
// also proves that the file exists.
QByteArray readLocal(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CalibSpect : public CalibPage {
protected:
    QString label() const { return dialog()->findChild<QLabel*>("labelState")->text(); }
    CalibSpectDialog* dialog() const { return page->calibSpectDialog(); }
    // Nothing accumulates and nothing is left accumulated on any segment.
    void expectIdleAndCleared() const
    {
        EXPECT_FALSE(page->spectra()->isAccumulating());
        for (int s = 0; s < kZ71Segments; ++s)
            for (int d = 0; d < kZ71Detectors; ++d) {
                Z71_spect32 acc{};
                // One channel is sampled beside the event count, to see that the sums were cleared
                // along with the counter.
                page->spectra()->getAccSpectra(s, d, acc);
                EXPECT_EQ(acc.count, 0u) << s << "/" << d;
                EXPECT_EQ(acc.channels[100], 0) << s << "/" << d;
            }
    }
};

} // namespace

// Follows a measurement from the button to the segment: local file, question, upload, then the
// reloaded panel. The two times differ, 900 and 600, so the label shows which field was used.
TEST_F(CalibSpect, MeasuredSpectrumIsUploadedAndShownOnYes)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->findChild<QComboBox*>("comboBox_segment")->setCurrentIndex(2);  // segment 3, index 2
    edit("lineEdit_calib_time")->setText("900");
    edit("lineEdit_local_bg_time")->setText("600");
    // Sequence numbers go on from what the segment has already sent. With 1 sent in begin(), the
    // measurement covers 2 to 901.
    const uint32_t first = emu->spectraSent(2) + 1;
    QString title;
    // The clock moves only from here, inside the open dialog, because the button's slot does not
    // return until the dialog is done. Advancing the full 900 seconds at once completes the
    // measurement.
    modals.onDialog = [&](QDialog* d) {
        title = d->windowTitle();
        EXPECT_EQ(label(), "0 / 900");
        emu->advance(900);
    };
    modals.answer("Do you want to replace", QMessageBox::Yes);
    QSignalSpy uploads(dialog(), &CalibSpectDialog::uploadCalibSpectToDevice);

    page->on_btn_k_meas_clicked();

    EXPECT_EQ(title, "Measuring spectrum for component 'K'");
    EXPECT_EQ(label(), "900 / 900");
    EXPECT_EQ(modals.titles, QStringList{"calibration completed"});
    EXPECT_EQ(page->pendingKind(), 1);
    const QString path = page->pendingSpectrumPath();
    EXPECT_EQ(QFileInfo(path).fileName(), "cal_k.spc");
    EXPECT_NE(QFileInfo(path).absolutePath(), QDir::tempPath());  // a private folder
    // Has to stop the test when it fails, as the next line indexes the first recorded signal.
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(uploads[0][0].toString(), path);

    const Expected want = expectedSpectrum(*emu, 2, first, first + 899);
    EXPECT_EQ(readLocal(path), want.file);
    // The measured segment has index 2, which is node 18. Node 16 must still hold the default,
    // which shows that the upload went to one segment and not to the first.
    EXPECT_EQ(segmentFile(K_FILE, 18), want.file);
    EXPECT_EQ(segmentFile(K_FILE, 16), resource("k.spc"));
    // The page reloaded the segment: its K panel shows the new spectrum.
    EXPECT_EQ(graph(1)->lastY(), want.counts);
    EXPECT_EQ(edit("lineEdit_comp_1_value1")->text(), "26");
}

// The background field holds 900 and the calibration field 6; a label of "0 / 6" proves that the
// second one sets the length.
TEST_F(CalibSpect, LocalBackgroundIsMeasuredForTheCalibrationTimeAndNoKeepsTheFile)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    edit("lineEdit_calib_time")->setText("6");
    edit("lineEdit_local_bg_time")->setText("900");
    modals.onDialog = [&](QDialog* d) {
        EXPECT_EQ(label(), "0 / 6");
        EXPECT_EQ(d->windowTitle(), "Measuring spectrum for component 'Local BG'");
        emu->advance(6);
    };
    modals.answer("Do you want to replace", QMessageBox::No);
    // Drops the commands that begin() caused, so fileOps() below lists just what the measurement
    // sends. An empty list then means that the segment's files were not touched.
    emu->clearReceived();

    page->on_btn_local_bg_meas_clicked();

    EXPECT_EQ(label(), "6 / 6");
    EXPECT_EQ(QFileInfo(page->pendingSpectrumPath()).fileName(), "cal_local.spc");
    EXPECT_EQ(readLocal(page->pendingSpectrumPath()).count('\n'), 1029);
    EXPECT_EQ(ops(fileOps()), "");
    EXPECT_EQ(segmentFile(LOCAL_BG_FILE), resource("loc_bg.spc"));
    expectIdleAndCleared();
}

// Takes the box's default button without naming it. No upload signal and no file operation may
// follow, so the default has to be the answer that keeps the segment's file.
TEST_F(CalibSpect, EnterOnTheReplaceQuestionKeepsTheSegmentsSpectrum)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    edit("lineEdit_calib_time")->setText("6");
    modals.onDialog = [&](QDialog*) { emu->advance(6); };
    modals.answerWithEnter("Do you want to replace");
    QSignalSpy uploads(dialog(), &CalibSpectDialog::uploadCalibSpectToDevice);
    emu->clearReceived();

    page->on_btn_k_meas_clicked();

    EXPECT_EQ(modals.titles, QStringList{"calibration completed"});
    EXPECT_EQ(uploads.count(), 0);
    EXPECT_EQ(ops(fileOps()), "");
    EXPECT_EQ(segmentFile(K_FILE), resource("k.spc"));
    expectIdleAndCleared();
}

TEST_F(CalibSpect, CancelStopsAndClearsAndWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    vvtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("th.spc"));
    page->setProtocols(z29, z71);  // as on a reconnection
    modals.onDialog = [&](QDialog* d) {
        emu->advance(10);
        // The label is updated through the event loop, so it has to be waited for after advance().
        // At 10 of 900 seconds the Cancel click lands in the middle of a measurement with data
        // already summed.
        EXPECT_TRUE(vvtest::waitFor([&] { return label() == "10 / 900"; }));
        d->findChild<QPushButton*>("btnCancel")->click();
    };
    // The arguments are the seconds, the segment index, the component name and the target file.
    EXPECT_FALSE(dialog()->execute(900, 0, "Th", path));
    EXPECT_FALSE(QFile::exists(path));
    // Neither the replace question nor an error box may follow a Cancel.
    EXPECT_TRUE(modals.texts.isEmpty());
    expectIdleAndCleared();
}

TEST_F(CalibSpect, MeasuringTimesOutsideOneTo1431AreRefused)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    // Runs only if a measurement starts by mistake. It rejects the dialog as well as failing, so
    // the loop can go on to the next text.
    modals.onDialog = [](QDialog* d) {
        ADD_FAILURE() << "no measurement may start";
        d->reject();
    };
    // 0 and 1432 lie just outside the two ends of the range; the others are empty, negative,
    // fractional, not a number or far too large.
    for (const char* text : {"", "0", "-5", "600.5", "abc", "1432", "100000"}) {
        SCOPED_TRACE(text);
        // Modals appends to these lists, so without clearing them the second pass would find two
        // entries.
        modals.texts.clear();
        modals.titles.clear();
        edit("lineEdit_calib_time")->setText(text);
        page->on_btn_th_meas_clicked();
        EXPECT_EQ(modals.titles, QStringList{"Measuring time"});
        EXPECT_EQ(modals.texts, QStringList{"The measuring time must be a whole number of seconds from 1 to 1431."});
        EXPECT_FALSE(page->spectra()->isAccumulating());
    }
}

TEST_F(CalibSpect, FileThatCannotBeWrittenIsNeverOffered)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    vvtest::TempDir dir;
    // The parent folders are not created, so opening the file for writing fails.
    const QString path = QString::fromStdString(dir.file("missing/folder/u.spc"));
    // The measurement runs to its full 2 seconds, so the failure comes at the writing step and not
    // from a cancelled dialog.
    modals.onDialog = [&](QDialog*) { emu->advance(2); };
    QSignalSpy uploads(dialog(), &CalibSpectDialog::uploadCalibSpectToDevice);
    EXPECT_FALSE(dialog()->execute(2, 1, "U", path));
    EXPECT_EQ(uploads.count(), 0);
    ASSERT_EQ(modals.texts.size(), 1);
    EXPECT_EQ(modals.texts[0], QString("Cannot write the calibration spectrum file %1.").arg(path));
    expectIdleAndCleared();
}

TEST_F(CalibSpect, AfterReconnectionsEachReportIsHandledOnce)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    // With the call in begin() this makes four calls. If each added its own connections, one
    // report would be handled four times and replots would end at 4.
    for (int i = 0; i < 3; ++i)
        page->setProtocols(z29, z71);
    // Stays at -1 if the dialog never opens, which the last check tells apart from a dialog that
    // did not replot.
    int replots = -1;
    modals.onDialog = [&](QDialog* d) {
        auto* plot = d->findChild<GraphPanel*>("graph")->graph();
        replots = 0;
        QObject::connect(plot, &QCustomPlot::afterReplot, d, [&replots] { ++replots; });
        // Emitted by hand while the emulator's clock stands still, so exactly one report reaches
        // the dialog.
        emit page->spectra()->spectraAll(4, false);
        QCoreApplication::processEvents();  // every report posted so far
        EXPECT_EQ(label(), "4 / 900");
        d->findChild<QPushButton*>("btnCancel")->click();
    };
    // The temporary TempDir lives until the end of the full expression, so its folder exists for
    // as long as execute() runs.
    EXPECT_FALSE(dialog()->execute(900, 0, "K", QString::fromStdString(vvtest::TempDir().file("k.spc"))));
    EXPECT_EQ(replots, 1);
}

TEST_F(CalibSpect, SegmentThatDoesNotMeasureGivesAZeroSpectrum)
{
    ASSERT_NO_FATAL_FAILURE(begin());  // segments 1 to 4 measure, 6 is not on the bus
    vvtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("zero.spc"));
    modals.onDialog = [&](QDialog*) { emu->advance(3); };
    modals.answer("Do you want to replace", QMessageBox::No);
    // Index 5 is segment 6. The result is false after a No although the file has been written, so
    // it does not tell whether a file exists.
    EXPECT_FALSE(dialog()->execute(3, 5, "K", path));
    EXPECT_EQ(label(), "3 / 3");
    // With no events to sum, both times are 0 as well as the counts, but the file keeps its full
    // length and trailer.
    QByteArray want = "0\n0\n";
    for (int i = 0; i < kSpectrumChannels; ++i)
        want += "0\n";
    want += "0.00\n0.00\n0.00\n0.00";
    EXPECT_EQ(readLocal(path), want);
    EXPECT_EQ(dialog()->findChild<GraphPanel*>("graph")->lastY(), QList<double>(kSpectrumChannels, 0.0));
}
