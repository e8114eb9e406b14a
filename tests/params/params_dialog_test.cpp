// The parameter dialog: buttons, Save and Load through the file seam, the
// remembered view state and the forwarded value reports.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>

#include "params/params_dialog.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"

namespace {

// What the dialog asked of the file chooser in one call, kept so that a test can check the wording
// and the proposed path.
struct Chosen {
    QString caption;
    QString proposed;
    QString filter;
    // True when a file to write is wanted, false when one to read is.
    bool save = false;
};

// Answers the file dialogs with `answer` and records what was asked.
class FileSeam {
public:
    // The path handed back for every question until it is changed. Left empty, it stands for a
    // cancelled file dialog.
    QString answer;
    // In the order of the calls, over all dialogs that ask while the seam lives.
    QList<Chosen> asked;
    FileSeam()
    {
        // The chooser belongs to the class and not to one dialog, so it serves each dialog a test
        // makes. The function holds `this`, so the seam has to stay where it is while it is
        // installed.
        ParamsDialog::setFileChooser([this](QWidget*, const QString& caption, const QString& proposed,
                                            const QString& filter, bool save) {
            asked.append({caption, proposed, filter, save});
            return answer;
        });
    }
    // Without this a later dialog would call into a seam that is gone.
    ~FileSeam() { ParamsDialog::setFileChooser(nullptr); }
};

// Fills a dialog with two sections side by side. An editor's full key joins the section's key and
// its own: "Params" and "Ethernet.Port" give "Params.Ethernet.Port", and the rows of the second
// section become "More.v0", "More.v1" and so on. The up() between them keeps More from landing
// inside Ethernet.
void build(ParamsDialog& dlg, int rows = 3)
{
    dlg.addSection("Ethernet", "Params", true)
        .addParam("Port", "Ethernet.Port", 4444, 0, 99999, 0)
        .addParam("IP address  ", "Ethernet.IP", QString("10.0.0.7"), QString("000.000.000.000"))
        .up()
        .addSection("More", "More", false);
    for (int i = 0; i < rows; ++i)
        dlg.addParam(QString("Value %1").arg(i), QString("v%1").arg(i), i, 0, 1000, 0);
    // Back at the root, so that a test can add a further section beside these two.
    dlg.up();
}

// Takes the mnemonic marks out and sorts the texts, because a button box orders its buttons by the
// platform's style.
QStringList buttonTexts(ParamsDialog& dlg)
{
    QStringList texts;
    for (QAbstractButton* b : dlg.findChild<QDialogButtonBox*>("button_box")->buttons())
        texts << b->text().remove('&');
    texts.sort();
    return texts;
}

QString readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

} // namespace

// The third constructor argument selects the buttons: 0 gives OK and Cancel, 3 adds Load and Save,
// 4 takes Cancel away.
TEST(ParamsDialog, ButtonsByFlagsAndClosing)
{
    ParamsDialog plain("Plain", "", 0);
    EXPECT_EQ(buttonTexts(plain), (QStringList{"Cancel", "OK"}));
    // The constructor's title goes to the group box. The window keeps "Params" until setCaption()
    // is called.
    EXPECT_EQ(plain.windowTitle(), "Params");
    EXPECT_EQ(plain.findChild<QGroupBox*>("group_box")->title(), "Plain");
    EXPECT_EQ(plain.objectName(), "ParamsDialog");
    EXPECT_TRUE(plain.isModal());
    plain.setCaption("Window");
    EXPECT_EQ(plain.windowTitle(), "Window");

    ParamsDialog both("Both", "", 3);
    EXPECT_EQ(buttonTexts(both), (QStringList{"Cancel", "Load", "OK", "Save"}));

    ParamsDialog noCancel("No cancel", "", 4);
    EXPECT_EQ(buttonTexts(noCancel), (QStringList{"OK"}));
    build(noCancel);
    vvtest::ModalDriver driver;
    // Closing the window still rejects the dialog when it has no Cancel button. The step is queued
    // first because exec() blocks.
    driver.then([](QWidget* w) { w->close(); });
    EXPECT_EQ(noCancel.exec(), QDialog::Rejected);

    driver.then([](QWidget* w) {
        qobject_cast<QDialogButtonBox*>(w->findChild<QDialogButtonBox*>("button_box"))
            ->button(QDialogButtonBox::Ok)
            ->click();
    });
    EXPECT_EQ(noCancel.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

// Walks one dialog through save, change and load, and follows the remembered folder from one file
// question to the next.
TEST(ParamsDialog, SaveAndLoadThroughExporters)
{
    // Without a remembered folder the first proposal falls back to the current directory, whatever
    // an earlier run left in the settings.
    QSettings().remove("LastSaveLoadDir");
    vvtest::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    FileSeam seam;

    ParamsDialog dlg("Vosmik params", "", 3);
    build(dlg);
    // An editor's object name is its full key, which is how the tests reach it in the tree.
    auto* port = dlg.tree()->findChild<QSpinBox*>("Params.Ethernet.Port");
    auto* ip = dlg.tree()->findChild<QLineEdit*>("Params.Ethernet.IP");

    seam.answer = folder + "/one.txt";
    dlg.saveValues();
    ASSERT_EQ(seam.asked.size(), 1);
    EXPECT_EQ(seam.asked[0].caption, "Choose a file to store the parameters");
    // The second constructor argument was empty, so the title serves as the proposed file name.
    EXPECT_EQ(seam.asked[0].proposed, QDir::currentPath() + "/Vosmik params");
    EXPECT_EQ(seam.asked[0].filter, "Kestrane parameters (*.txt);;");
    EXPECT_TRUE(seam.asked[0].save);
    // The lines come out sorted by key, so More precedes Params although it was added after it.
    EXPECT_EQ(readAll(folder + "/one.txt"),
              "More.v0 = 0\nMore.v1 = 1\nMore.v2 = 2\nParams.Ethernet.IP = 10.0.0.7\nParams.Ethernet.Port = 4444\n");
    EXPECT_EQ(QSettings().value("LastSaveLoadDir").toString(), folder);

    // Both editors move away from the saved values, so that the load has something to restore.
    port->setValue(1);
    ip->setText("1.1.1.1");
    dlg.loadValues();
    EXPECT_EQ(seam.asked[1].caption, "Choose a file to load the parameters");
    // The folder of the save just made is proposed now, in place of the current directory.
    EXPECT_EQ(seam.asked[1].proposed, folder + "/Vosmik params");
    EXPECT_FALSE(seam.asked[1].save);
    EXPECT_EQ(port->value(), 4444);
    EXPECT_EQ(ip->text(), "10.0.0.7");

    // Unknown extension and no extension: the simple parameter file anyway.
    for (const QString name : {"/two.cfg", "/three"}) {
        // 77 is saved, the editor is set to 5, and only a load that really read the file brings 77
        // back.
        port->setValue(77);
        seam.answer = folder + name;
        dlg.saveValues();
        EXPECT_TRUE(readAll(folder + name).contains("Params.Ethernet.Port = 77\n"));
        port->setValue(5);
        dlg.loadValues();
        EXPECT_EQ(port->value(), 77);
    }

    // A cancelled file dialog changes nothing, the remembered folder included.
    QSettings().setValue("LastSaveLoadDir", "/elsewhere");
    // The empty path stands for Cancel, for the save and for the load. The 9 must then outlast
    // both calls.
    seam.answer.clear();
    port->setValue(9);
    dlg.saveValues();
    dlg.loadValues();
    EXPECT_EQ(port->value(), 9);
    EXPECT_EQ(QSettings().value("LastSaveLoadDir").toString(), "/elsewhere");

    // Another dialog proposes its own default name in the shared folder.
    ParamsDialog other("Other", "custom.txt", 3);
    other.saveValues();
    EXPECT_EQ(seam.asked.last().proposed, "/elsewhere/custom.txt");
}

TEST(ParamsDialog, FailedSaveIsReported)
{
    vvtest::TempDir dir;
    FileSeam seam;
    ParamsDialog dlg("Vosmik params", "", 3);
    build(dlg);
    // None of the folders on this path exist, so the file cannot be created.
    seam.answer = QString::fromStdString(dir.file("no/such/folder/out.txt"));
    vvtest::ModalDriver driver;
    driver.thenMessageBox();
    dlg.saveValues();
    // The box names the path in the platform's form first, then gives the serializer's own error,
    // which starts with the path as it was passed.
    EXPECT_EQ(driver.messages(),
              QStringList {"The parameters could not be saved to " + QDir::toNativeSeparators(seam.answer) + ".\n\n"
                           + seam.answer + ": No such file or directory"});
    EXPECT_EQ(driver.titles(), QStringList {"Error"});
    EXPECT_TRUE(driver.unexpected().isEmpty());

    // A save that works says nothing.
    seam.answer = QString::fromStdString(dir.file("out.txt"));
    dlg.saveValues();
    // The driver still holds the message of the failed save, so 1 means that no box was added.
    EXPECT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

TEST(ParamsDialog, RefusedSaveOrLoadIsReportedAndChangesNothing)
{
    vvtest::TempDir dir;
    FileSeam seam;
    ParamsDialog dlg("Vosmik params", "", 3);
    build(dlg);
    // Put in at the root after build(), so its full key is "Params.manual_mode_passphrase".
    dlg.addSection("Manual mode", "Params", true).addParam("Pass-phrase", "manual_mode_passphrase", QString("open"), QString());
    auto* phrase = dlg.tree()->findChild<QLineEdit*>("Params.manual_mode_passphrase");
    ASSERT_TRUE(phrase);
    const QString kept = QString::fromStdString(dir.file("kept.txt"));
    seam.answer = kept;
    dlg.saveValues();
    // The content after a good save, against which the refused one is compared below.
    const QString before = readAll(kept);
    vvtest::ModalDriver driver;

    // A value the file cannot hold.
    phrase->setText("abc=123");
    // The file divides key from value at "=", so this value could not be read back. The save is
    // refused, and the box names the key and the character.
    driver.thenMessageBox();
    dlg.saveValues();
    ASSERT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.messages()[0].contains("could not be saved to " + QDir::toNativeSeparators(kept)));
    EXPECT_TRUE(driver.messages()[0].contains("\"Params.manual_mode_passphrase\" holds \"=\"")) << driver.messages()[0].toStdString();
    // The refusal must come before the old file is touched.
    EXPECT_EQ(readAll(kept), before);

    // Not a parameter file: every editor keeps its value.
    seam.answer = QString::fromStdString(dir.path().string());
    driver.thenMessageBox();
    dlg.loadValues();
    ASSERT_EQ(driver.messages().size(), 2);
    EXPECT_EQ(driver.messages()[1], "The parameters could not be loaded from " + QDir::toNativeSeparators(seam.answer)
                                        + ".\n\n" + seam.answer + ": is a folder, not a file");
    // The editor still holds the text the save refused, so the failed load did not reset it
    // either.
    EXPECT_EQ(phrase->text(), "abc=123");
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

TEST(ParamsDialog, ExportersOfferedByType)
{
    FileSeam seam;
    ParamsDialog dlg("Exporters", "", 3);
    build(dlg);
    int made = 0;
    // Adds a file kind by a function that makes its serializer, a label and an extension. The last
    // argument, 1, offers it for saving and not for loading, as the two filters below show.
    dlg.addNewExport(
        [&made](const QString& name) {
            ++made;
            // The usual serializer under another extension; the counter alone tells that this path
            // was taken.
            return SimpleParamsSerializer::createSerializer(name);
        },
        "Save only", "so", 1);
    // The seam's answer is still empty, so this save and the load after it end at the file
    // question. They are made for their filters.
    dlg.saveValues();
    EXPECT_TRUE(seam.asked[0].filter.contains("Save only (*.so);;"));
    EXPECT_TRUE(seam.asked[0].filter.contains("Kestrane parameters (*.txt);;"));
    dlg.loadValues();
    EXPECT_EQ(seam.asked[1].filter, "Kestrane parameters (*.txt);;");

    vvtest::TempDir dir;
    seam.answer = QString::fromStdString(dir.file("x.so"));
    dlg.saveValues();
    // The ".so" of the chosen name leads to the added kind, and its function runs once for the one
    // save.
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(QFile::exists(seam.answer));
}

// One dialog is shown, changed and hidden; the stored settings are looked at directly, and a
// second dialog with the same title must come up as the first one was left.
TEST(ParamsDialog, RemembersViewStatePerTitle)
{
    const QString title = "View state";
    // Removes the whole group kept under this title, so that the first dialog counts as never
    // shown.
    QSettings().remove(title);
    {
        ParamsDialog dlg(title, "", 0);
        // Forty rows make the tree longer than the window, which gives the scroll bar a range to
        // move in.
        build(dlg, 40);
        dlg.show();
        // First showing: grown to show every column and 20 rows.
        EXPECT_GE(dlg.tree()->viewport()->height(), 20 * dlg.tree()->rowHeight());
        EXPECT_GT(dlg.height(), 300);
        dlg.resize(460, 520);
        dlg.move(30, 40);
        // One section is opened and the other closed, so that both states have to be restored.
        dlg.tree()->findItems("More", Qt::MatchExactly).first()->setExpanded(true);
        dlg.tree()->findItems("Ethernet", Qt::MatchExactly).first()->setExpanded(false);
        // The tree works out its scroll range when the events are handled. Set earlier, the 7
        // could be cut to the range of the shorter tree.
        QApplication::processEvents();
        dlg.tree()->verticalScrollBar()->setValue(7);
        dlg.hide();
    }
    {
        QSettings settings;
        settings.beginGroup(title);
        EXPECT_EQ(settings.value("size").toSize(), QSize(460, 520));
        EXPECT_EQ(settings.value("scrollbar position").toInt(), 7);
        // One entry for each section; the forty value rows get none.
        EXPECT_EQ(settings.beginReadArray("nodes"), 2);
        settings.setArrayIndex(0);
        EXPECT_EQ(settings.value("node name").toString(), "Ethernet");
        EXPECT_EQ(settings.value("node expand").toInt(), 0);
        settings.endArray();
    }
    {
        ParamsDialog again(title, "", 0);
        // The rows have to be there before show(), as the restored states refer to them.
        build(again, 40);
        again.show();
        QApplication::processEvents();
        EXPECT_EQ(again.size(), QSize(460, 520));
        EXPECT_EQ(again.pos(), QPoint(30, 40));
        EXPECT_TRUE(again.tree()->findItems("More", Qt::MatchExactly).first()->isExpanded());
        EXPECT_FALSE(again.tree()->findItems("Ethernet", Qt::MatchExactly).first()->isExpanded());
        EXPECT_EQ(again.tree()->verticalScrollBar()->value(), 7);
        again.hide();
    }
}

TEST(ParamsDialog, ForwardsValueChangesAndTypedLookups)
{
    ParamsDialog dlg("Forward", "", 0);
    build(dlg);
    QSignalSpy spy(&dlg, &ParamsDialog::valueChanged);
    // Goes by the full key, and the dialog passes the editor's report on exactly once.
    dlg.changeValue("More.v1", 42);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "More.v1");
    EXPECT_EQ(spy.at(0).at(1).toInt(), 42);

    // This lookup goes by caption, section and default, and not by key.
    EXPECT_EQ(dlg.value("Value 1", "More", 0).toInt(), 42);
    // The caption carries the same two blanks at its end as in build(). With an empty section name
    // the entry is found although it sits in Ethernet.
    EXPECT_EQ(dlg.value("IP address  ", "", QString()).toString(), "10.0.0.7");
    EXPECT_EQ(dlg.value("Missing", "", "text").toString(), "text");
    // The type of the result follows the type of the default, so each lookup from here on is made
    // with a different one.
    EXPECT_EQ(dlg.value("Missing", "", true).typeId(), QMetaType::Bool);
    EXPECT_EQ(dlg.value("Missing", "", 1.5f).typeId(), QMetaType::Float);
    EXPECT_EQ(dlg.value("Missing", "", (unsigned char)3).typeId(), QMetaType::UChar);
    EXPECT_EQ(dlg.value("Missing", "", 3u).typeId(), QMetaType::UInt);
    EXPECT_EQ(dlg.value("Missing", "", (unsigned short)3).typeId(), QMetaType::UShort);
    EXPECT_EQ(dlg.value("Missing", "", 3ll).typeId(), QMetaType::LongLong);
}

// The calibration page's form: unkeyed real editors read back by caption.
TEST(ParamsDialog, UnkeyedFormReadsBackByCaption)
{
    vvtest::TempDir dir;
    FileSeam seam;
    seam.answer = QString::fromStdString(dir.file("roi.txt"));
    ParamsDialog dlg(" Component K - ROI", "", 0);
    // Twelve editors without a key, holding 100 and 150 up to 600 and 650. With no key to tell
    // them apart, the caption is what identifies a value.
    for (int i = 1; i <= 6; ++i) {
        dlg.addParam(QString("Roi%1_low").arg(i), ParamsTree::DONT_SAVE, QVariant(100.0f * i), 0, 9999, 2)
            .addParam(QString("Roi%1_high").arg(i), ParamsTree::DONT_SAVE, QVariant(100.0f * i + 50), 0, 9999, 2);
    }
    vvtest::ModalDriver driver;
    driver.then([](QWidget* w) {
        const QByteArray dir = qgetenv("VV_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            w->grab().save(QString::fromLocal8Bit(dir) + "/params_dialog_roi.png");
        auto* dialog = qobject_cast<ParamsDialog*>(w);
        // Every editor is named "." (empty key at the root): set the third by caption.
        auto* item = dialog->tree()->findItems("Roi2_low", Qt::MatchExactly).first();
        // The editor sits in column 1 of the row whose caption was found.
        qobject_cast<QDoubleSpinBox*>(dialog->tree()->itemWidget(item, 1))->setValue(1234.5);
        // Saved from inside the running dialog, before it is accepted, so the file is written
        // while the changed editor is on screen.
        dialog->saveValues();
        dialog->accept();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_FLOAT_EQ(dlg.value("Roi2_low", "", 0.0f).toFloat(), 1234.5f);
    // An editor nobody touched gives its start value, 100 * 6 + 50.
    EXPECT_FLOAT_EQ(dlg.value("Roi6_high", "", 0.0f).toFloat(), 650.0f);
    // There is no seventh pair, so the default comes back.
    EXPECT_FLOAT_EQ(dlg.value("Roi7_low", "", -1.0f).toFloat(), -1.0f);
    EXPECT_EQ(readAll(seam.answer), ""); // nothing keyed, nothing stored
}
