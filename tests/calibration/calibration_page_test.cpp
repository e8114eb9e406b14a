// The calibration page against the emulated segments' file systems: segment
// list, Get and Set calibration, the default upload, factory reset, the ROI
// editor, single spectrum files and the page in each colour theme; files
// that are no calibration files are refused and the page keeps what it showed.

#include "tests/calibration/calib_fixture.h"

#include "analysis/calculate_assay.h"
#include "app/filedialogs.h"
#include "app/graphpanel.h"
#include "app/stylesheets.h"
#include "service/calibrationfiles.h"
#include "tests/common/modal_helper.h"
#include "tests/common/qt_messages.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QPainter>
#include <QScopeGuard>
#include <QPushButton>
#include <QSettings>
#include <QStyle>

#include <sys/stat.h>

using namespace calibfiles;
using namespace calibtest;

namespace {

// The index ties each resource to its panel: entry i is drawn by graph(i + 1). The tests pair it
// with a path list in the same order, so calibration background stands before local background
// here, although factory reset uploads those two the other way round. Reordering this array means
// reordering those lists too.
const char* const kSpectrumResources[5] = {"k.spc", "u.spc", "th.spc", "cal_bg.spc", "loc_bg.spc"};

// The default method as the page writes it back: LF line ends.
QByteArray defaultMethodLf()
{
    // The resource has CRLF line ends. Tests of Set and Save compare with this LF form, while
    // tests of the default upload compare with the raw resource, because the upload copies it byte
    // for byte.
    QByteArray m = CalibPage::resource("method.txt");
    return m.replace("\r\n", "\n");
}

QByteArray readLocal(const QString& path)
{
    // A file that cannot be opened gives the same empty array as an empty file, so comparisons
    // against it need a non-empty expected text to mean anything.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT macros return from this helper alone, not from the calling test. Callers therefore
// wrap it in ASSERT_NO_FATAL_FAILURE, which stops the test when the file could not be prepared.
void writeLocal(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// Every text field of the page by name, for telling that none changed.
QMap<QString, QString> fieldTexts(const QWidget* page)
{
    QMap<QString, QString> out;
    // The search goes through all nested children. Fields without an object name are left out
    // because they would share the empty key and overwrite each other in the map.
    for (const QLineEdit* e : page->findChildren<QLineEdit*>())
        if (!e->objectName().isEmpty())
            out[e->objectName()] = e->text();
    return out;
}

// A message box over the page, as the operator sees it, saved under `name`
// in the folder VV_SCREENSHOT_DIR names (with none, nothing is saved).
void saveBoxOverPage(QWidget* page, QMessageBox* box, const QString& name)
{
    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // The box is a window of its own, so grabbing the page does not include it. It is grabbed
    // separately and painted in the centre: a 400 pixel wide box on a 1190 pixel page starts at x
    // = 395.
    QPixmap shot = page->grab();
    const QPixmap boxShot = box->grab();
    QPainter painter(&shot);
    painter.drawPixmap((shot.width() - boxShot.width()) / 2, (shot.height() - boxShot.height()) / 2, boxShot);
    // Painting has to end before the pixmap is saved, as the painter is still active on it until
    // then.
    painter.end();
    shot.save(dir + "/" + name);
}

} // namespace

TEST_F(CalibPage, SegmentListAddressesAndEnabling)
{
    vemu::Config config = vvtest::quietLogger();
    // Empties the whole segment table first, so that only the three slots set below exist and the
    // expected count of the list does not depend on the default configuration.
    config.segments = {};
    config.segments[0] = {true, true, 0};
    config.segments[2] = {true, true, 2};
    config.segments[3] = {true, false, 3};  // on the bus, not enabled
    ASSERT_NO_FATAL_FAILURE(begin(config));

    auto* combo = page->findChild<QComboBox*>("comboBox_segment");
    // Three segments are on the bus but the one in slot 3 is not enabled, so two entries remain.
    // The labels count from one: slot 2 is shown as "Segment 3".
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QString("Segment 1 - %1").arg(dsp->getDSPSerial(0)));
    EXPECT_EQ(combo->itemText(1), QString("Segment 3 - %1").arg(dsp->getDSPSerial(2)));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(page->currentDspAddr(), 16);
    combo->setCurrentIndex(1);
    // The address is 16 plus the slot, not 16 plus the row of the list. Row 1 holds slot 2 and so
    // gives 18; counting by row would give 17.
    EXPECT_EQ(page->currentDspAddr(), 18);

    // Before the first Get calibration only the top row reacts.
    EXPECT_FALSE(page->findChild<QWidget*>("frame")->isEnabled());
    EXPECT_FALSE(button("btn_set_calib")->isEnabled());
    EXPECT_TRUE(button("btn_get_calib")->isEnabled());
    EXPECT_TRUE(button("btn_move_conveyor")->isEnabled());
    EXPECT_TRUE(combo->isEnabled());

    // Shown again: the list is rebuilt, the first entry selected.
    page->hide();
    page->show();
    // Row 1 was selected before the page was hidden, so row 0 here can only come from the rebuild.
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST_F(CalibPage, WithNoSegmentNothingReachesTheInstrument)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    // The page is started with its usual segments and the list emptied afterwards. The received
    // log is cleared last, so that traffic from the start does not count against the check at the
    // end.
    page->findChild<QComboBox*>("comboBox_segment")->clear();
    emu->clearReceived();

    // Each entry calls the slot directly, which works even while the button is disabled. Get words
    // its message differently from the other actions, hence the text per case.
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"get", [&] { page->on_btn_get_calib_clicked(); }, "No segment found"},
        {"set", [&] { page->on_btn_set_calib_clicked(); }, "No segment active!"},
        {"factory reset", [&] { page->on_btn_factory_reset_clicked(); }, "No segment active!"},
        {"upload", [&] { page->on_btn_th_upload_clicked(); }, "No segment active!"},
        {"download", [&] { page->on_btn_u_download_clicked(); }, "No segment active!"},
        {"default", [&] { page->uploadDefault(); }, "No segment active!"},
    };
    // Serves as both the open and the save hook. It records a failure without aborting and returns
    // an empty name, which the page takes as a cancelled dialog, so the remaining cases still run.
    const auto noDialog = [](QWidget*, const QString&, const QString&, const QString&) {
        ADD_FAILURE() << "no file dialog without a segment";
        return QString();
    };
    FileDialogs::setOpenFileHook(noDialog);
    FileDialogs::setSaveFileHook(noDialog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modals.texts.clear();
        modals.titles.clear();
        c.run();
        EXPECT_EQ(modals.texts, QStringList{c.text});
        EXPECT_EQ(modals.titles, QStringList{"Segment error"});
    }
    // The hooks are set through static functions and outlast this test. Empty hooks are put back
    // so that later tests do not call a lambda that belongs here.
    FileDialogs::setOpenFileHook(FileDialogs::Hook());
    FileDialogs::setSaveFileHook(FileDialogs::Hook());
    // Walks every command number from the first file operation to the last, so it relies on these
    // ids lying in one numeric range. Other commands are not looked at.
    for (int id = kZ71CmdFopCreateDir; id <= kZ71CmdFopFileInfo; ++id)
        EXPECT_EQ(emu->countReceived(uint16_t(id)), 0u) << id;
}

TEST_F(CalibPage, GetCalibrationFillsTheEditorAndThePanels)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    // Created before the click so that whatever Get prints is caught.
    vvtest::QtMessages terminal;   // with the traces off, nothing is said
    page->on_btn_get_calib_clicked();
    EXPECT_TRUE(modals.texts.isEmpty()) << modals.texts.join("|").toStdString();
    EXPECT_TRUE(terminal.texts().isEmpty()) << terminal.texts().join("|").toStdString();
    EXPECT_GE(modals.progressDialogs, 1);

    const struct {
        const char* field;
        const char* text;
    } fields[] = {
        {"lineEdit_comp_1_name", "K"},         {"lineEdit_comp_2_unit", "ppm"},
        {"lineEdit_comp_1_value1", "26"},      {"lineEdit_comp_2_value2", "148"},
        {"lineEdit_comp_3_value3", "230"},     {"lineEdit_calib_bg_value1", "0"},
        {"lineEdit_comp_1_corr_factor", "1"},  {"lineEdit_comp_3_alarm_limit", "0"},
        {"lineEdit_meas_time", "900"},         {"lineEdit_local_bg_time", "900"},
        {"lineEdit_calib_bg_corr_factor", "1"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(edit(f.field)->text(), f.text) << f.field;
    // The table is indexed by component (K, U, Th) and then by window, both from zero. The bounds
    // are whole numbers that a float holds exactly, so comparing with == is sound. A window
    // without limits reads as 0.
    const RoiTable roi = page->roiTable();
    EXPECT_EQ(roi[0][0].low, 1350.0f);
    EXPECT_EQ(roi[0][0].high, 1580.0f);
    EXPECT_EQ(roi[1][0].low, 120.0f);
    EXPECT_EQ(roi[2][0].high, 2750.0f);
    EXPECT_EQ(roi[2][1].high, 0.0f);

    // lastY() is what the panel was last given to draw, so this checks the whole path from the
    // segment's file to the graph, channel by channel.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(graph(i + 1)->lastY(), countsOf(resource(kSpectrumResources[i]))) << kSpectrumResources[i];
    EXPECT_TRUE(page->findChild<QWidget*>("frame")->isEnabled());
    EXPECT_TRUE(button("btn_set_calib")->isEnabled());
}

TEST_F(CalibPage, MissingSpectrumGivesOneBoxAndZeros)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    // Removing one spectrum must not stop the rest: the K panel falls to zeros, U is still drawn
    // and the method still fills the fields, with a single box for the whole download.
    ASSERT_TRUE(z71->removeFile(16, K_FILE));
    page->on_btn_get_calib_clicked();
    EXPECT_EQ(modals.titles, QStringList{"Device Error"});
    EXPECT_EQ(modals.texts, QStringList{"Cannot download calibration from DSP 16"});
    EXPECT_EQ(graph(1)->lastY(), QList<double>(kSpectrumChannels, 0.0));
    EXPECT_EQ(graph(2)->lastY(), countsOf(resource("u.spc")));
    EXPECT_EQ(edit("lineEdit_comp_1_value1")->text(), "26");
}

TEST_F(CalibPage, MissingMethodOffersTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    // The segment starts with the default spectra. Overwriting them with junk makes the later
    // upload visible; otherwise the comparison with the resources would pass even if nothing had
    // been uploaded.
    const QByteArray junk = "1\n2\n3\n";
    for (const QString* path : {&K_FILE, &U_FILE, &TH_FILE, &LOCAL_BG_FILE, &CALIB_BG_FILE})
        emu->putUnitFile(16, path->toStdString(), std::vector<uint8_t>(junk.begin(), junk.end()));
    ASSERT_TRUE(z71->removeFile(16, METHOD_FILE));
    // A value the default method does not hold (it has 900), so the field tells whether the editor
    // was kept or refilled.
    edit("lineEdit_meas_time")->setText("123");

    // No: the editor opens with what it held, nothing is written.
    modals.answer("Cannot read calibration", QMessageBox::No);
    emu->clearReceived();
    page->on_btn_get_calib_clicked();
    // value(1) gives an empty string when there was no second box, so the test fails here instead
    // of reading past the end of the list.
    ASSERT_EQ(modals.titles.value(1), "Error calibration");
    EXPECT_EQ(modals.texts.value(1),
              QString("Cannot read calibration from Segment 1 - %1.\nDo you want to upload default method?")
                  .arg(dsp->getDSPSerial(0)));
    EXPECT_EQ(modals.texts.size(), 2);  // the download's own box first
    EXPECT_EQ(edit("lineEdit_meas_time")->text(), "123");
    EXPECT_TRUE(page->findChild<QWidget*>("frame")->isEnabled());
    EXPECT_TRUE(button("btn_set_calib")->isEnabled());
    // After No the log holds just the failed read of the method: no spectrum was fetched and no
    // file created or written.
    EXPECT_EQ(ops(fileOps()), "read /params/calib/method.txt\n");

    // Yes: the six default files land on the segment and are shown.
    modals.reset();
    modals.answer("Cannot read calibration", QMessageBox::Yes);
    page->on_btn_get_calib_clicked();
    EXPECT_EQ(modals.titles, QStringList({"Device Error", "Error calibration"}));
    EXPECT_EQ(segmentFile(METHOD_FILE), resource("method.txt"));
    // Same order as kSpectrumResources, with the calibration background before the local one, so
    // that index i names the same spectrum in the path, the resource and the panel.
    const QString* paths[5] = {&K_FILE, &U_FILE, &TH_FILE, &CALIB_BG_FILE, &LOCAL_BG_FILE};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(segmentFile(*paths[i]), resource(kSpectrumResources[i])) << kSpectrumResources[i];
        EXPECT_EQ(graph(i + 1)->lastY(), countsOf(resource(kSpectrumResources[i]))) << kSpectrumResources[i];
    }
    EXPECT_EQ(edit("lineEdit_meas_time")->text(), "900");
}

TEST_F(CalibPage, GetCalibrationKeepsTheEditorWhenTheSegmentHoldsNoMethod)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->on_btn_get_calib_clicked();
    // The segment holds 26 here. With 27 in the field, a Get that wrongly refilled the editor
    // would show.
    edit("lineEdit_comp_1_value1")->setText("27");
    const QMap<QString, QString> fields = fieldTexts(page.get());
    const RoiTable roi = page->roiTable();

    // A method file cut to three lines, and a K spectrum the segment
    // announces at 3 GB.
    const QByteArray cut = resource("method.txt").left(12);
    emu->putUnitFile(16, METHOD_FILE.toStdString(), std::vector<uint8_t>(cut.begin(), cut.end()));
    // The sparse file announces its size without holding the data. 3,000,000,000 is also above
    // 2,147,483,647, the largest signed 32-bit number, so a size squeezed into an int would turn
    // negative and slip past an upper limit.
    emu->putSparseUnitFile(16, K_FILE.toStdString(), 3'000'000'000u);
    modals.reset();
    emu->clearReceived();
    page->on_btn_get_calib_clicked();
    // The unreadable method is reported first and the failed spectrum after it. With the method
    // missing altogether the order is the reverse, because there the download itself fails before
    // the page offers the default.
    EXPECT_EQ(modals.titles, QStringList({"Error calibration", "Device Error"}));
    ASSERT_EQ(modals.texts.size(), 2);
    EXPECT_TRUE(modals.texts[0].startsWith(QString("Cannot read calibration from Segment 1 - %1:\n").arg(dsp->getDSPSerial(0))))
        << modals.texts[0].toStdString();
    EXPECT_TRUE(modals.texts[0].endsWith(": has 3 lines, a method file has 148\nThe page keeps what it showed."))
        << modals.texts[0].toStdString();
    EXPECT_EQ(modals.texts[1], "Cannot download calibration from DSP 16: the file is larger than a calibration file can be.");
    EXPECT_EQ(fieldTexts(page.get()), fields);
    EXPECT_TRUE(page->roiTable() == roi);
    // The K spectrum is not even opened.
    EXPECT_EQ(ops(fileOps()), "read /params/calib/method.txt\nread /params/calib/u.spc\nread /params/calib/th.spc\n"
                              "read /params/calib/calib_bg.spc\nread /params/calib/local_bg.spc\n");
    // The K panel is set to zeros rather than left with the earlier spectrum, although the fields
    // beside it keep their contents. The other spectra load as usual.
    EXPECT_EQ(graph(1)->lastY(), QList<double>(kSpectrumChannels, 0.0));
    EXPECT_EQ(graph(2)->lastY(), countsOf(resource("u.spc")));
}

TEST_F(CalibPage, SetCalibrationWritesExactlyTheEditedMethod)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->on_btn_get_calib_clicked();
    edit("lineEdit_comp_1_value1")->setText("27");
    edit("lineEdit_calib_time")->setText("600");
    page->on_btn_set_calib_clicked();

    EXPECT_EQ(modals.titles, QStringList{"Calibration"});
    EXPECT_EQ(modals.texts, QStringList{QString("Calibration save to Segment 1 - %1").arg(dsp->getDSPSerial(0))});
    QList<QByteArray> want = defaultMethodLf().split('\n');
    want[13] = "27";
    want[146] = "600";
    EXPECT_EQ(segmentFile(METHOD_FILE), want.join('\n'));
    // A successful Set locks the editor again until the next Get, unlike a refused or failed one,
    // which leaves it open.
    EXPECT_FALSE(page->findChild<QWidget*>("frame")->isEnabled());
    EXPECT_FALSE(button("btn_set_calib")->isEnabled());
}

TEST_F(CalibPage, DecimalCommaOnAnRoiLineIsReadAndWrittenBackAsTheEngineReadsIt)
{
    // The segment's method as the assay engine reads it every step: the K
    // window's low bound "1350,5", a content "0,25".
    QList<QByteArray> method = resource("method.txt").split('\n');
    method[56 - 1] = "1350,5\r";
    method[15 - 1] = "0,25\r";
    const QByteArray onSegment = method.join('\n');
    ASSERT_NO_FATAL_FAILURE(begin());
    emu->putUnitFile(16, METHOD_FILE.toStdString(), std::vector<uint8_t>(onSegment.begin(), onSegment.end()));
    page->on_btn_get_calib_clicked();
    EXPECT_TRUE(modals.texts.isEmpty()) << modals.texts.join("|").toStdString();
    // 1350.5 and the 0.25 checked further down are exact in binary, so a float comparison without
    // tolerance holds.
    EXPECT_EQ(page->roiTable()[0][0].low, 1350.5f);
    EXPECT_EQ(page->roiTable()[0][0].high, 1580.0f);
    EXPECT_EQ(edit("lineEdit_comp_1_value2")->text(), "0,25");

    // Set writes the bound with "." and the content as it stands: the rest
    // of the file is the segment's own, with LF line ends.
    page->on_btn_set_calib_clicked();
    EXPECT_EQ(modals.texts, QStringList{QString("Calibration save to Segment 1 - %1").arg(dsp->getDSPSerial(0))});
    QList<QByteArray> want = defaultMethodLf().split('\n');
    want[56 - 1] = "1350.5";
    want[15 - 1] = "0,25";
    const QByteArray written = segmentFile(METHOD_FILE);
    EXPECT_EQ(written, want.join('\n'));

    // The engine reads back what it read before.
    vvtest::TempDir dir;
    const QString local = QString::fromStdString(dir.file("method.txt"));
    ASSERT_NO_FATAL_FAILURE(writeLocal(local, written));
    CalculateAssay engine(0, nullptr);
    QString error;
    ASSERT_EQ(engine.updateCalibFromFile(local, &error), 0) << error.toStdString();
    EXPECT_EQ(engine.method().row[1].roiLow[0], 1350.5f);
    EXPECT_EQ(engine.method().row[1].contents[1], 0.25f);
}

TEST_F(CalibPage, SetAndSaveRefuseWhatTheEngineWouldRefuse)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->on_btn_get_calib_clicked();
    const QString segment = QString("Segment 1 - %1").arg(dsp->getDSPSerial(0));
    vvtest::TempDir dir;
    const QString saved = QString::fromStdString(dir.file("saved.txt"));
    // A known content in the target file: any write, even of an empty file, would replace it and
    // be noticed.
    ASSERT_NO_FATAL_FAILURE(writeLocal(saved, "kept\n"));
    int asked = 0;
    // Counts how often a save dialog is asked for. It hands back a usable path, so a page that
    // asked too early would really write and fail the content check as well.
    FileDialogs::setSaveFileHook([&](QWidget*, const QString&, const QString&, const QString&) {
        ++asked;
        return saved;
    });
    // Runs on every way out of the test, including an early return from an ASSERT, so the hook
    // does not outlive the local variables it refers to.
    const auto unhook = qScopeGuard([] { FileDialogs::setSaveFileHook(FileDialogs::Hook()); });

    // Each row breaks one rule. "1e39" exceeds the float range, which ends near 3.4e38;
    // "4294967296" is 2 to the power 32, one more than an unsigned 32-bit number holds; "-0,5" has
    // a valid decimal comma but the wrong sign.
    const struct {
        const char* field;
        const char* text;
        const char* reason;
    } cases[] = {
        {"lineEdit_comp_1_value1", "26,5aabc", "Value 1 of K: \"26,5aabc\" is not a number"},
        {"lineEdit_comp_2_value2", "-1", "Value 2 of U: a content cannot be below 0: \"-1\""},
        {"lineEdit_calib_bg_value3", "1e39", "Value 3 of Calib BG: \"1e39\" is not a number"},
        {"lineEdit_comp_3_corr_factor", "-0,5", "Corr. factor of Th: a correction factor cannot be below 0: \"-0,5\""},
        {"lineEdit_comp_1_det_limit", "nan", "Det. limit of K: \"nan\" is not a number"},
        {"lineEdit_comp_2_alarm_limit", "-2", "Alarm limit of U: an alarm limit cannot be below 0: \"-2\""},
        {"lineEdit_meas_time", "900.5", "Measure Time [s]: \"900.5\" is not a time in whole seconds"},
        {"lineEdit_local_bg_time", "4294967296",
         "Local BG calibration time [s]: \"4294967296\" is not a time in whole seconds"},
        // Pasted from a spreadsheet: the number alone would pass, but its
        // line end would move every line after it.
        {"lineEdit_calib_time", "600\r\n", "Calibration time [s]: a value in a method file cannot hold a line break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        QLineEdit* field = edit(c.field);
        const QString before = field->text();
        field->setText(c.text);
        // Taken after the bad text was entered, so the comparison further down proves that the
        // refused edit itself survives, not merely the other fields.
        const QMap<QString, QString> fields = fieldTexts(page.get());
        const RoiTable roi = page->roiTable();
        modals.reset();
        // Compares the pointers, not the texts, and so is true for the first row alone. One
        // picture is enough, taken from the first of that row's three boxes.
        if (c.field == cases[0].field)
            modals.onBox = [this](QMessageBox* box) {
                saveBoxOverPage(page.get(), box, "calibration_page-refused_set.png");
                modals.onBox = nullptr;
            };
        emu->clearReceived();

        // The three ways to write a method must all refuse. Save to file is refused before a
        // dialog opens, so its text names no path, while saveCalibToFile() is given one and names
        // it.
        page->on_btn_set_calib_clicked();
        page->on_btn_save_to_file_clicked();
        EXPECT_FALSE(page->saveCalibToFile(saved));

        const QString tail = QString(":\n") + c.reason + "\nNothing was written; the fields keep your edits.";
        EXPECT_EQ(modals.titles, QStringList(3, "Error calibration"));
        EXPECT_EQ(modals.texts, QStringList({"Calibration not saved to " + segment + tail,
                                             "The method was not saved to a file" + tail,
                                             "The method was not saved to " + saved + tail}));
        // Nothing reached the instrument or the disk, and no file was asked for.
        EXPECT_EQ(emu->received().size(), 0u);
        EXPECT_EQ(segmentFile(METHOD_FILE), resource("method.txt"));
        EXPECT_EQ(readLocal(saved), "kept\n");
        EXPECT_EQ(asked, 0);
        // The edits stay, the refused field has the focus.
        EXPECT_EQ(fieldTexts(page.get()), fields);
        EXPECT_TRUE(page->roiTable() == roi);
        // focusWidget() gives the child that last received the focus within the page, so the check
        // also works when the window is not the active one.
        EXPECT_EQ(page->focusWidget(), field);
        EXPECT_TRUE(button("btn_set_calib")->isEnabled());
        EXPECT_TRUE(page->findChild<QWidget*>("frame")->isEnabled());
        // Puts the valid text back so that the next row has exactly one bad field and its message
        // cannot come from this one.
        field->setText(before);
    }

    // What the engine reads still goes through: a decimal comma, blanks
    // around a time, an empty field (0).
    edit("lineEdit_comp_1_value1")->setText("26,5");
    edit("lineEdit_meas_time")->setText(" 600 ");
    edit("lineEdit_comp_3_alarm_limit")->setText("");
    modals.reset();
    page->on_btn_set_calib_clicked();
    EXPECT_EQ(modals.texts, QStringList{"Calibration save to " + segment});
    QList<QByteArray> want = defaultMethodLf().split('\n');
    want[14 - 1] = "26,5";
    want[146 - 1] = " 600 ";
    want[142 - 1] = "";
    EXPECT_EQ(segmentFile(METHOD_FILE), want.join('\n'));
    page->on_btn_save_to_file_clicked();
    // The counter moving from 0 to 1 also shows that the hook was in place during the refusals
    // above.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(readLocal(saved), want.join('\n'));
}

TEST_F(CalibPage, WriteFailureOnTheSegmentIsReported)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->on_btn_get_calib_clicked();
    edit("lineEdit_comp_1_value1")->setText("27");
    // The fault stays in force for each write to address 16 until clearFaults(), so it covers both
    // the Set and the factory reset below.
    emu->injectFault(vvtest::errorStatus(kZ71CmdFopWriteFile, 16));

    page->on_btn_set_calib_clicked();
    ASSERT_EQ(modals.texts.size(), 1);
    EXPECT_EQ(modals.titles[0], "Device Error");
    EXPECT_TRUE(modals.texts[0].contains(METHOD_FILE)) << modals.texts[0].toStdString();
    EXPECT_FALSE(modals.texts[0].contains("Calibration save to"));
    // The edits stay for another try.
    EXPECT_TRUE(button("btn_set_calib")->isEnabled());
    EXPECT_EQ(edit("lineEdit_comp_1_value1")->text(), "27");

    // Factory reset: one box naming every file that was not written.
    modals.reset();
    page->on_btn_factory_reset_clicked();
    // The failures are gathered into one box. A box per file would give one entry for each default
    // file here.
    ASSERT_EQ(modals.texts.size(), 1);
    for (const DefaultFile& f : kDefaultCalibration)
        EXPECT_TRUE(modals.texts[0].contains(*f.devicePath)) << f.devicePath->toStdString();

    // Nothing is entered again between the failure and this Set: the state the page kept is enough
    // to succeed once the segment accepts writes.
    emu->clearFaults();
    modals.reset();
    page->on_btn_set_calib_clicked();
    EXPECT_EQ(modals.texts.value(0).left(19), "Calibration save to");
}

TEST(DefaultCalibration, SpectraAreNineHundredSecondMeasurements)
{
    // What Factory reset uploads, byte for byte.
    const struct {
        const char* resource;
        const char* live;
        bool endsWithLineEnd;
    } spectra[] = {{"k.spc", "899926239", true},
                   {"u.spc", "899141381", false},
                   {"th.spc", "899896147", false},
                   {"loc_bg.spc", "899768247", false},
                   {"cal_bg.spc", "899996375", false}};
    for (const auto& s : spectra) {
        SCOPED_TRACE(s.resource);
        QByteArray text = CalibPage::resource(s.resource);
        EXPECT_EQ(text.endsWith('\n'), s.endsWithLineEnd);
        // Without this, the final line end of k.spc would make split() return an extra empty
        // element, 1031 instead of 1030.
        if (s.endsWithLineEnd)
            text.chop(1);
        const QList<QByteArray> lines = text.split('\n');
        // 1030 lines are two times, 1024 channels (indexes 2 to 1025) and four closing lines of
        // zeros. The second line, 900000000, is 900 s in microseconds, and the first stays a
        // little below it.
        ASSERT_EQ(lines.size(), 1030);
        EXPECT_EQ(lines[0], s.live);
        EXPECT_EQ(lines[1], "900000000");
        for (int i = 2; i < 1026; ++i) {
            bool ok = false;
            lines[i].toInt(&ok);
            ASSERT_TRUE(ok) << "line " << i + 1 << ": " << lines[i].toStdString();
        }
        EXPECT_EQ(lines.mid(1026), QList<QByteArray>(4, "0.000000"));
    }
}

TEST_F(CalibPage, FactoryResetRemovesThenUploadsTheDefaultInOrder)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->on_btn_get_calib_clicked();
    // Two different changes are made: this one on the segment, which the reset must replace, and
    // 149 in the editor, which it must leave alone.
    const QByteArray edited = "Vosmik\nX\n";
    emu->putUnitFile(16, METHOD_FILE.toStdString(), std::vector<uint8_t>(edited.begin(), edited.end()));
    edit("lineEdit_comp_2_value2")->setText("149");
    emu->clearReceived();

    page->on_btn_factory_reset_clicked();
    EXPECT_TRUE(modals.texts.isEmpty()) << modals.texts.join("|").toStdString();
    // The text is compared as a whole, so the order is fixed: all six removals come first, then
    // one creation of the folder, then each upload with its own creation of the folder before the
    // file is opened. That makes seven mkdir entries for six files.
    EXPECT_EQ(ops(fileOps()),
              "rm /params/calib/method.txt\nrm /params/calib/k.spc\nrm /params/calib/u.spc\n"
              "rm /params/calib/th.spc\nrm /params/calib/local_bg.spc\nrm /params/calib/calib_bg.spc\n"
              "mkdir /params/calib\n"
              "mkdir /params/calib\nopen /params/calib/method.txt\n"
              "mkdir /params/calib\nopen /params/calib/k.spc\n"
              "mkdir /params/calib\nopen /params/calib/u.spc\n"
              "mkdir /params/calib\nopen /params/calib/th.spc\n"
              "mkdir /params/calib\nopen /params/calib/local_bg.spc\n"
              "mkdir /params/calib\nopen /params/calib/calib_bg.spc\n");
    EXPECT_EQ(segmentFile(METHOD_FILE), resource("method.txt"));
    const QString* paths[5] = {&K_FILE, &U_FILE, &TH_FILE, &CALIB_BG_FILE, &LOCAL_BG_FILE};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(segmentFile(*paths[i]), resource(kSpectrumResources[i])) << kSpectrumResources[i];
    // The page still shows what it had.
    EXPECT_EQ(edit("lineEdit_comp_2_value2")->text(), "149");
}

TEST_F(CalibPage, RoiEditor)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->on_btn_get_calib_clicked();
    const RoiTable before = page->roiTable();

    // Window 2 of U entered as 1600 to 120, window 3 as 5 to 5.
    QStringList titles;
    // Installs the handler for the next editor dialog, so it has to be called before the click
    // that opens it. `accept` is captured by value because the parameter is gone by the time the
    // dialog appears.
    auto enter = [&](bool accept) {
        modals.onDialog = [&titles, accept](QDialog* d) {
            titles << d->windowTitle();
            QList<QDoubleSpinBox*> boxes = d->findChildren<QDoubleSpinBox*>();
            // Six windows with a low and a high bound each, in that order. Window n therefore sits
            // at indexes 2(n - 1) and 2(n - 1) + 1, and boxes 2 and 3 are window 2.
            ASSERT_EQ(boxes.size(), 12);
            EXPECT_EQ(boxes[0]->value(), 120.0);
            EXPECT_EQ(boxes[1]->value(), 1600.0);
            EXPECT_EQ(boxes[0]->maximum(), 9999.0);
            EXPECT_EQ(boxes[0]->decimals(), 2);
            boxes[2]->setValue(1600);
            boxes[3]->setValue(120);
            boxes[4]->setValue(5);
            boxes[5]->setValue(5);
            accept ? d->accept() : d->reject();
        };
    };
    // The same entries are first cancelled: no box may appear and the table must be unchanged, so
    // the bounds are judged on accepting the dialog.
    enter(false);
    button("btn_roi_u_edit")->click();
    EXPECT_TRUE(modals.texts.isEmpty());
    EXPECT_EQ(page->roiTable(), before);

    enter(true);
    button("btn_roi_u_edit")->click();
    EXPECT_EQ(modals.titles, QStringList{"Roi error"});
    // The reversed window is reported and also put in order, 1600 to 120 becoming 120 to 1600.
    // Window 3, with equal bounds, is accepted as it is and gives no message.
    EXPECT_EQ(modals.texts, QStringList{"Error in ROI 2!"});
    const RoiTable after = page->roiTable();
    EXPECT_EQ(after[1][1].low, 120.0f);
    EXPECT_EQ(after[1][1].high, 1600.0f);
    EXPECT_EQ(after[1][2].low, 5.0f);
    EXPECT_EQ(after[1][2].high, 5.0f);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);

    // These two editors are opened just so that they store their settings group, which the check
    // below looks for.
    modals.onDialog = [](QDialog* d) { d->reject(); };
    button("btn_roi_k_edit")->click();
    button("btn_roi_th_edit")->click();
    // Each editor title keeps its own settings group.
    const QStringList groups = QSettings().childGroups();
    for (const char* t : {" Component K - ROI", " Component U - ROI", " Component Th - ROI"})
        EXPECT_TRUE(groups.contains(t)) << t << " in " << groups.join("|").toStdString();

    // The new limits reach the segment with Set calibration.
    modals.reset();
    page->on_btn_set_calib_clicked();
    const QList<QByteArray> lines = segmentFile(METHOD_FILE).split('\n');
    EXPECT_EQ(lines[70 - 1], "120");
    EXPECT_EQ(lines[71 - 1], "1600");
}

TEST_F(CalibPage, SingleFilesThroughFileDialogs)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    vvtest::TempDir dir;
    const QString local = QString::fromStdString(dir.file("mine.spc"));
    // The Th spectrum is used for the K upload, so the K panel and the K file can match it only if
    // the upload really took place.
    QFile::copy(":/assay_method/th.spc", local);
    QSettings().setValue("MainWindow/upgrade path", "/start/here");

    QStringList asked;
    QString chosen = local;
    // Records the caption, start folder and filter of every dialog. `chosen` is captured by
    // reference, so assigning to it sets the answer for the next dialog, and an empty string
    // stands for Cancel.
    auto hook = [&](QWidget*, const QString& caption, const QString& start, const QString& filter) {
        asked << caption + "|" + start + "|" + filter;
        return chosen;
    };
    FileDialogs::setOpenFileHook(hook);
    FileDialogs::setSaveFileHook(hook);

    // Upload to K: the segment holds the file and its panel shows it.
    page->on_btn_k_upload_clicked();
    EXPECT_EQ(segmentFile(K_FILE), readLocal(local));
    EXPECT_EQ(graph(1)->lastY(), countsOf(readLocal(local)));
    EXPECT_EQ(asked.value(0), "Upload 'K' spectrum to segment|/start/here|*.spc");
    // The folder of the picked file is stored and becomes the start folder of later dialogs.
    EXPECT_EQ(QSettings().value("MainWindow/upgrade path").toString(), QFileInfo(local).absolutePath());

    // Upload to Th cancelled: nothing written, the panel shows the segment's file.
    chosen.clear();
    emu->clearReceived();
    page->on_btn_th_upload_clicked();
    // A cancelled upload still reads the spectrum from the segment and draws it.
    EXPECT_EQ(ops(fileOps()), "read /params/calib/th.spc\n");
    EXPECT_EQ(graph(3)->lastY(), countsOf(resource("th.spc")));

    // A fifo or an endless device chosen for upload: refused unread, nothing written.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QString::fromStdString(dir.file("fifo.spc"))).constData(), 0600), 0);
    for (const QString& bad : {QString::fromStdString(dir.file("fifo.spc")), QString("/dev/zero")}) {
        SCOPED_TRACE(bad.toStdString());
        chosen = bad;
        modals.reset();
        emu->clearReceived();
        page->on_btn_u_upload_clicked();
        EXPECT_EQ(modals.texts, QStringList{"Cannot read the spectrum file.\n" + bad + ": is not a plain file"});
        EXPECT_EQ(ops(fileOps()), "read /params/calib/u.spc\n");
        EXPECT_EQ(segmentFile(U_FILE), resource("u.spc"));
    }

    // Download U into a local file.
    chosen = QString::fromStdString(dir.file("u_copy.spc"));
    page->on_btn_u_download_clicked();
    EXPECT_EQ(readLocal(chosen), resource("u.spc"));
    EXPECT_EQ(asked.last().section('|', 0, 0), "Select path to save 'U' spectrum");

    // Save to file and Load From File touch only the local file and the editor.
    page->on_btn_get_calib_clicked();
    chosen = QString::fromStdString(dir.file("method.txt"));
    emu->clearReceived();
    page->on_btn_save_to_file_clicked();
    EXPECT_EQ(readLocal(chosen), defaultMethodLf());
    // The line feeds on both sides restrict the match to a line that is exactly 148, so longer
    // numbers containing these digits are left alone.
    QByteArray changed = defaultMethodLf().replace("\n148\n", "\n150\n");
    {
        // The inner scope closes the file, and so flushes it, before the page opens it.
        QFile f(chosen);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(changed);
    }
    page->on_btn_load_from_file_clicked();
    EXPECT_EQ(edit("lineEdit_comp_2_value2")->text(), "150");
    EXPECT_EQ(asked.last(), QString("Select file with measure method|%1|*.txt").arg(dir.path().c_str()));
    EXPECT_EQ(emu->received().size(), 0u);
    EXPECT_EQ(segmentFile(METHOD_FILE), resource("method.txt"));

    FileDialogs::setOpenFileHook(FileDialogs::Hook());
    FileDialogs::setSaveFileHook(FileDialogs::Hook());
}

TEST(CalibPageFiles, LoadFromFileRefusesWhatIsNoMethodFile)
{
    vvtest::TempDir dir;
    auto path = [&dir](const char* name) { return QString::fromStdString(dir.file(name)); };
    QString chosen;
    FileDialogs::setOpenFileHook([&](QWidget*, const QString&, const QString&, const QString&) { return chosen; });
    const auto unhook = qScopeGuard([] { FileDialogs::setOpenFileHook(FileDialogs::Hook()); });

    // A page on its own, without the fixture's emulator: loading a method from a local file needs
    // no segment.
    CalibrationWidget page;
    page.resize(1190, 738);
    page.show();
    // A method of the page's own, with a ROI of the third component's second window.
    QByteArray method = CalibPage::resource("method.txt");
    QList<QByteArray> lines = method.split('\n');
    lines[82 - 1] = "1234.5";
    method = lines.join('\n');
    ASSERT_NO_FATAL_FAILURE(writeLocal(path("good.txt"), method));
    chosen = path("good.txt");
    {
        // A driver with no step registered: any box that opens during the good load is listed as
        // unexpected.
        vvtest::ModalDriver none;
        page.on_btn_load_from_file_clicked();
        EXPECT_TRUE(none.unexpected().isEmpty()) << none.unexpected().join(", ").toStdString();
    }
    const QMap<QString, QString> fields = fieldTexts(&page);
    const RoiTable roi = page.roiTable();
    // Makes sure the snapshot holds the loaded method. Comparing two empty states later would
    // prove nothing.
    ASSERT_EQ(fields.value("lineEdit_comp_3_value3"), "230");
    ASSERT_EQ(roi[2][1].low, 1234.5f);

    const QString text = QString::fromUtf8(method);
    // Works on a copy, so each case differs from the good method in a single line. Lines count
    // from one, as in the error messages.
    auto withLine = [&lines](int n, const QByteArray& value) {
        QList<QByteArray> l = lines;
        l[n - 1] = value;
        return l.join('\n');
    };
    QByteArray noise(4096, '\0');
    // Fixed rather than random, so a failure can be repeated. The values run through all of 0 to
    // 250 once in every 251 bytes, starting 13, 151, which gives 16 or 17 line feeds in 4096
    // bytes, far from the 148 lines needed.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    struct Case {
        const char* name;
        QByteArray data;  // written to the file unless `file` is set
        QString file;
        QString reason;
    } cases[] = {
        {"empty", {}, {}, ": has 0 lines, a method file has 148"},
        {"random bytes", noise, {}, " lines, a method file has 148"},
        {"UTF-16 text", QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2),
         {}, ": line 14: \""},
        {"missing lines", lines.mid(0, 120).join('\n'), {}, ": has 120 lines, a method file has 148"},
        {"number that does not convert", withLine(128, "one"), {}, ": line 128: \"one\" is not a number"},
        {"content below 0", withLine(20, "-1"), {}, ": line 20: a content cannot be below 0: \"-1\""},
        {"200 MB", {}, path("huge.txt"), ": is larger than a method file can be"},
        {"endless device", {}, "/dev/zero", ": is not a plain file"},
        {"fifo with no writer", {}, path("fifo"), ": is not a plain file"},
    };
    {
        // resize() sets the length, 209,715,200 bytes, without writing data. The file must be
        // refused for its size.
        QFile huge(path("huge.txt"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(200 << 20));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chosen = c.file.isEmpty() ? path("not_a_method.txt") : c.file;
        if (c.file.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(writeLocal(chosen, c.data));
        }
        vvtest::ModalDriver driver;
        QStringList titles, texts;
        // The step must be registered before the page is called, because that call does not return
        // until the box is closed. Clicking Ok here is what closes it.
        driver.then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box) << modal->metaObject()->className();
            titles << box->windowTitle();
            texts << box->text();
            if (std::string(c.name) == "number that does not convert")
                saveBoxOverPage(&page, box, "calibration_page-refused_method.png");
            box->button(QMessageBox::Ok)->click();
        });
        page.on_btn_load_from_file_clicked();
        // No step pending means that the box did open; no unexpected entry means that it was the
        // only one.
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(", ").toStdString();
        EXPECT_EQ(titles, QStringList{"Error calibration"});
        ASSERT_EQ(texts.size(), 1);
        EXPECT_TRUE(texts[0].startsWith("Cannot load the method file:\n" + chosen + ": ")) << texts[0].toStdString();
        EXPECT_TRUE(texts[0].contains(c.reason)) << texts[0].toStdString();
        EXPECT_TRUE(texts[0].endsWith("\nThe page keeps what it showed.")) << texts[0].toStdString();
        EXPECT_EQ(fieldTexts(&page), fields);
        EXPECT_TRUE(page.roiTable() == roi);
    }
}

TEST_F(CalibPage, PageInEveryColourTheme)
{
    ASSERT_NO_FATAL_FAILURE(begin());
    page->on_btn_get_calib_clicked();
    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    for (int theme = 0; theme < 3; ++theme) {
        SCOPED_TRACE(theme);
        // As the preferences do: the theme is stored, the panels follow it when shown.
        page->hide();
        QSettings().setValue("Colors/ColorTheme", theme);
        Stylesheets().setStylesheets(theme);
        page->show();
        page->resize(1190, 738);
        // Lets the pending layout and style events run, so the sizes measured below belong to the
        // new theme.
        QCoreApplication::processEvents();
        // The page must be able to shrink to the 1190 by 738 it was given, whatever fonts and
        // margins the theme brings.
        const QSize need = page->minimumSizeHint();
        EXPECT_LE(need.width(), 1190);
        EXPECT_LE(need.height(), 738);
        // Every caption and button text has its room.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // Walks from the widget up through its parents, so everything inside a graph panel, at
            // any depth, is skipped. Widgets hidden within the page are skipped too, as their
            // sizes need not be laid out.
            bool inPanel = false;
            for (QWidget* p = w; p && !inPanel; p = p->parentWidget())
                inPanel = p->inherits("GraphPanel");
            if (inPanel || !w->isVisibleTo(page.get()))
                continue;
            if (w->inherits("QLabel") || w->inherits("QPushButton")) {
                EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
            }
        }
        if (!dir.isEmpty())
            page->grab().save(QStringLiteral("%1/calibration_page-%2.png").arg(dir).arg(theme));
    }
    // The style sheet and the palette belong to the whole application and the setting is stored,
    // so all three are put back for the tests that run afterwards.
    qApp->setStyleSheet(QString());
    qApp->setPalette(QApplication::style()->standardPalette());
    QSettings().remove("Colors/ColorTheme");
}
