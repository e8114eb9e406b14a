// Status strip, progress dialog, connection dialog (without discovery),
// preferences page, access modes, and the network directory seeker.

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <cstring>

#include "app/aboutdialog.h"
#include "app/configurationwidget.h"
#include "app/filedialogs.h"
#include "app/connectdialog.h"
#include "app/permissions.h"
#include "app/preferencesdialog.h"
#include "app/progressdialog.h"
#include "app/statusbarwidget.h"
#include "database/database.h"
#include "device/comm.h"
#include "params/session_settings.h"
#include "protocols/zxx_net_seeker.h"
#include "protocols/zxx_seeker.h"
#include "tests/app/app_test_util.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"
#include "ui_aboutdialog.h"
#include "ui_configurationwidget.h"
#include "ui_connectdialog.h"

using namespace apptest;

namespace {

// Exercises dialogs, pages and small helpers one by one, without a main window, and checks what
// they show, store and return. QSettings and SessionSettings are the shared state: a step often
// writes a value that a later one reads, so the order inside a test matters. Calls that open a
// modal box block, so a vvtest::ModalDriver is given its answers beforehand, and pending() of 0
// afterwards means that the answers were used up. The connection dialog tests share a fixture that
// owns the seeker, and the network seeker talks to a small server inside the test.
class WidgetsTest : public ShellTest {};

TEST_F(WidgetsTest, StatusStripTextsStylesClockAndHiddenProgressGroup)
{
    StatusBarWidget strip;
    EXPECT_EQ(strip.height(), 26);
    strip.setDeviceStylesheet("color:red");
    EXPECT_EQ(strip.deviceStylesheet(), "color:red");
    // The device and database styles are kept apart; setting the first leaves the second empty.
    EXPECT_TRUE(strip.dbStylesheet().isEmpty());
    strip.setDbStylesheet("color:green");
    strip.setDb("/data/x.fdb");
    strip.setUser("Administrator");
    strip.setLabelStatusText("<b>busy</b>");
    EXPECT_EQ(strip.dbText(), "/data/x.fdb");
    EXPECT_EQ(strip.userText(), "Administrator");
    EXPECT_EQ(strip.deviceText(), "Device disconnected");

    // These change nothing.
    strip.setLabelStatusVisible(false);
    strip.setProgress(5);
    strip.setProgressBarValue(5);
    strip.setProgressBarRange(0, 9);
    // The test never shows the strip, and Qt counts a child of an unshown widget as not visible.
    // The answer therefore reflects the setting of the bar and not what is on the screen.
    EXPECT_TRUE(strip.isProgressBarVisible());
    strip.setProgressBarVisible(false);
    EXPECT_FALSE(strip.isProgressBarVisible());

    // "TextLabel" is the text that Qt Designer gives a new label. It stays until the clock writes
    // for the first time, so the wait below ends as soon as the text differs.
    EXPECT_EQ(strip.timeText(), "TextLabel");
    ASSERT_TRUE(waitFor([&] { return strip.timeText() != "TextLabel"; }, 3000));
    const QRegularExpression clock("^(\\d\\d):(\\d\\d):(\\d\\d) (\\d\\d)\\.(\\d\\d)\\.(\\d{4})$");
    const auto m = clock.match(strip.timeText());
    ASSERT_TRUE(m.hasMatch()) << strip.timeText().toStdString();
    const QDate today = QDate::currentDate();
    // The date is read after the clock text, so at the turn of the year the strip may still show
    // the old year; one year less is accepted for that reason.
    EXPECT_TRUE(m.captured(6).toInt() == today.year() || m.captured(6).toInt() == today.year() - 1);
}

// An empty cancel text means no cancel button, both in the constructor and when it is set later.
// The timer is bound to visibility, so a dialog that was only built has none running.
TEST_F(WidgetsTest, ProgressDialogCancelButtonAndTimerFollowShowing)
{
    ProgressDialog plain("Creating database...", QString(), 0, 1);
    // isHidden() is asked because the dialog is not on the screen yet. isVisible() would be false
    // for any child now and could not tell a hidden button from one that is waiting for its
    // window.
    EXPECT_TRUE(plain.cancelButton()->isHidden());
    plain.setValue(1);
    EXPECT_EQ(plain.progressBar()->value(), 1);
    EXPECT_EQ(plain.progressBar()->maximum(), 1);
    EXPECT_FALSE(plain.progressBar()->isTextVisible());
    EXPECT_TRUE(plain.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(plain.isTimerActive());
    plain.show();
    EXPECT_TRUE(plain.isTimerActive());
    plain.hide();
    EXPECT_FALSE(plain.isTimerActive());

    ProgressDialog withCancel("Working", "Stop", 0, 10);
    EXPECT_FALSE(withCancel.cancelButton()->isHidden());
    EXPECT_EQ(withCancel.cancelButton()->text(), "Stop");
    withCancel.setButtonCancelText(QString());
    EXPECT_TRUE(withCancel.cancelButton()->isHidden());
    withCancel.setCaption("Other");
    EXPECT_EQ(withCancel.caption(), "Other");
}

// Gives the dialogs of a test one common seeker. The fixture holds its own reference, so a dialog
// that goes away in the middle of a test does not end the seeker for the next one.
class ConnectDialogTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        seeker = std::make_shared<ZXXSeeker>();
    }
    void TearDown() override
    {
        // Drops the reference of the fixture before the base class cleans up, so the seeker is not
        // kept until the fixture itself is destroyed.
        seeker.reset();
        ShellTest::TearDown();
    }
    std::shared_ptr<ZXXSeeker> seeker;
};

TEST_F(ConnectDialogTest, NewDialogShowsUsbAndNetAndRemembersThePage)
{
    {
        // The inner scope destroys the first dialog before the setting is read, so the page has to
        // be stored by then at the latest.
        ConnectDialog dialog(seeker);
        Ui_ConnectDialog* ui = dialog.form();
        EXPECT_EQ(dialog.windowTitle(), "Connect to device");
        EXPECT_TRUE(ui->tabWidget->isTabVisible(ConnectDialog::UsbPage));
        EXPECT_FALSE(ui->tabWidget->isTabVisible(ConnectDialog::BluetoothPage));
        EXPECT_FALSE(ui->tabWidget->isTabVisible(ConnectDialog::ComPage));
        EXPECT_TRUE(ui->tabWidget->isTabVisible(ConnectDialog::NetPage));
        EXPECT_EQ(ui->tabWidget->currentIndex(), ConnectDialog::UsbPage);
        EXPECT_FALSE(ui->connectButton->isEnabled());
        EXPECT_EQ(ui->custom_com->text(), "/dev/");
        EXPECT_EQ(ui->custom_com->maxLength(), 100);
        ui->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
    }
    // The caption of the page is stored, not its index, which is why the steps below can feed in
    // captions that match no visible page.
    EXPECT_EQ(QSettings().value("ConnectDialog/tab").toString(), "Net");
    ConnectDialog again(seeker);
    EXPECT_EQ(again.form()->tabWidget->currentIndex(), ConnectDialog::NetPage);

    // Captions of hidden pages end on the Net page; unknown ones on USB.
    QSettings().setValue("ConnectDialog/tab", "COM");
    // The unnamed dialog is gone at the end of the statement. The setting is written anew before
    // the next one, so nothing that a dialog stored on its way carries over.
    EXPECT_EQ(ConnectDialog(seeker).form()->tabWidget->currentIndex(), ConnectDialog::NetPage);
    QSettings().setValue("ConnectDialog/tab", "Elsewhere");
    EXPECT_EQ(ConnectDialog(seeker).form()->tabWidget->currentIndex(), ConnectDialog::UsbPage);
}

// Runs each row in a fresh dialog from the untouched Net page to the result. Ports are accepted up
// to 65535; 65536, a port with a letter and a negative one each lead to a message box, and the
// dialog is not accepted.
TEST_F(ConnectDialogTest, TypedAddressAndPortAreChecked)
{
    struct Case {
        const char* host;
        // When true, the port field is disabled and the port text of the row is never entered; the
        // string then carries 4444.
        bool defaultPort;
        const char* port;
        bool accepted;
        // Empty for refused rows, since a dialog that was not accepted must not hand out a string.
        // The localhost row expects the same form as the numeric address, so the name has to be
        // resolved first.
        QString expected;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "", true, netConnString(4444)},
        {"127.0.0.1", false, "5000", true, netConnString(5000)},
        {"localhost", false, "65535", true, netConnString(65535)},
        {"127.0.0.1", false, "65536", false, {}},
        {"127.0.0.1", false, "44a", false, {}},
        {"127.0.0.1", false, "-1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " port " + c.port);
        ConnectDialog dialog(seeker);
        Ui_ConnectDialog* ui = dialog.form();
        ui->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
        EXPECT_FALSE(ui->connectButton->isEnabled());
        ui->checkbox_net->setChecked(true);
        EXPECT_TRUE(ui->connectButton->isEnabled());  // even with no row
        EXPECT_TRUE(ui->edit_net->isEnabled());
        ui->edit_net->setText(c.host);
        ui->checkbox_port->setChecked(c.defaultPort);
        EXPECT_EQ(ui->edit_port->isEnabled(), !c.defaultPort);
        if (!c.defaultPort)
            ui->edit_port->setText(c.port);
        vvtest::ModalDriver driver;
        // Must be queued before connectRequest(), which does not return while the box is open.
        // Accepted rows queue nothing, because no box is expected there.
        if (!c.accepted)
            driver.thenMessageBox();
        dialog.connectRequest();
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dialog.connectionString(), c.expected);
        // Checked only for refused rows, where the title and the text have to match exactly and
        // occur once.
        if (!c.accepted) {
            EXPECT_EQ(driver.titles(), QStringList{"Wrong port"});
            EXPECT_EQ(driver.messages(), QStringList{"You have entered wrong port number!"});
        }
        // No row was ever selected, so without the typed address there is nothing left to connect
        // to and the button goes grey again.
        ui->checkbox_net->setChecked(false);
        EXPECT_FALSE(ui->connectButton->isEnabled());
    }
}

TEST_F(ConnectDialogTest, TooLongUnresolvedHostIsRefused)
{
    ConnectDialog dialog(seeker);
    Ui_ConnectDialog* ui = dialog.form();
    ui->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
    ui->checkbox_net->setChecked(true);
    // The name is 68 characters long, and names ending in .invalid are reserved so that they never
    // resolve. No short numeric address can therefore take its place.
    ui->edit_net->setText(QString(60, 'x') + ".invalid");
    vvtest::ModalDriver driver;
    driver.thenMessageBox();
    dialog.connectRequest();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The result alone is not enough: the string must stay empty too, so that a caller cannot pick
    // up a half-made target.
    EXPECT_TRUE(dialog.connectionString().isEmpty());
}

TEST_F(ConnectDialogTest, NetListRowsKeepSelectionAndArrowKeysMoveIt)
{
    ConnectDialog dialog(seeker);
    Ui_ConnectDialog* ui = dialog.form();
    ui->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
    dialog.updateNetTab({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    ASSERT_EQ(ui->list_net->count(), 3);
    EXPECT_EQ(dialog.pageStrings(ConnectDialog::NetPage).value(1), netConnString(4444, "127.0.0.3"));
    EXPECT_FALSE(ui->connectButton->isEnabled());

    // Keys with no current row change nothing.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    // The event is sent to the dialog and not to the list, so the dialog itself has to move the
    // row. sendEvent() does not take ownership, which allows the same two event objects to be used
    // again below.
    QCoreApplication::sendEvent(&dialog, &down);
    EXPECT_EQ(ui->list_net->currentRow(), -1);

    ui->list_net->setCurrentRow(1);
    EXPECT_TRUE(ui->connectButton->isEnabled());
    // A new report in another order keeps the chosen instrument chosen.
    dialog.updateNetTab({"127.0.0.4", "127.0.0.3"});
    // Compared by text first: the fresh report has two rows instead of three, and the choice has
    // to be found again by its address.
    EXPECT_EQ(ui->list_net->currentItem()->text(), "127.0.0.3");
    EXPECT_EQ(ui->list_net->currentRow(), 1);
    QCoreApplication::sendEvent(&dialog, &down);
    EXPECT_EQ(ui->list_net->currentRow(), 1);  // last row
    QCoreApplication::sendEvent(&dialog, &up);
    EXPECT_EQ(ui->list_net->currentRow(), 0);
    QCoreApplication::sendEvent(&dialog, &up);
    EXPECT_EQ(ui->list_net->currentRow(), 0);  // first row

    // After the last key the current row is 0, which since the second report holds the address
    // ending in 4. The string must come from the new list and not from the first one.
    dialog.connectRequest();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.connectionString(), netConnString(4444, "127.0.0.4"));
}

TEST_F(ConnectDialogTest, DevicePathFieldListsAFolderAndNarrowsTheSelection)
{
    vvtest::TempDir dir;
    const QString base = QString::fromStdString(dir.path().string());
    // Opening for writing creates the empty files, and each temporary QFile closes its own. The
    // names are picked for the sorting check: by character code ttyB would come before ttya.
    for (const char* name : {"ttyB", "ttya", ".hidden"})
        QFile(base + "/" + name).open(QIODevice::WriteOnly);
    ConnectDialog dialog(seeker);
    Ui_ConnectDialog* ui = dialog.form();
    // Setting the text is enough to fill the list. The name with a leading dot must be listed as
    // well, hence three rows.
    ui->custom_com->setText(base);
    ASSERT_EQ(ui->list_com->count(), 3);
    EXPECT_EQ(ui->list_com->item(0)->text(), base + "/.hidden");
    EXPECT_EQ(ui->list_com->item(1)->text(), base + "/ttya");  // names sorted without regard to case
    EXPECT_EQ(ui->list_com->item(2)->text(), base + "/ttyB");
    EXPECT_TRUE(dialog.pageStrings(ConnectDialog::ComPage).value(1).startsWith("USRT"));
    ui->custom_com->setText(base + "/ttyB");
    EXPECT_EQ(ui->list_com->count(), 3);  // not a folder: the rows stay
    EXPECT_EQ(ui->list_com->currentRow(), 2);
    ui->custom_com->setText(base + "/nothing");
    // A path that matches no row clears the selection, so the row chosen before cannot be
    // connected by mistake.
    EXPECT_EQ(ui->list_com->currentRow(), -1);
}

// Expansion is a single pass from left to right. A set variable is replaced by its value and an
// unset one stays as written; a value that looks like a reference itself is not expanded again, so
// VV_SELF_T ends as the text %VV_HOME_T%.
TEST_F(WidgetsTest, ResolveEnvExpandsSetReferencesOnce)
{
    setenv("VV_HOME_T", "/h", 1);
    setenv("VV_SELF_T", "%VV_HOME_T%", 1);
    unsetenv("VV_UNSET_T");
    struct Case {
        // In the first row the unset name is kept, but its closing percent sign is free to open
        // the next reference. "%VV_UNSET_T%VV_HOME_T%" thus becomes "%VV_UNSET_T" followed by
        // "/h".
        QString in, out;
    } cases[] = {
        {"%VV_UNSET_T%VV_HOME_T%", "%VV_UNSET_T/h"},
        {"%%", "%%"},
        {"% X%", "% X%"},
        {"100%", "100%"},
        {"%VV_SELF_T%/x", "%VV_HOME_T%/x"},
        {"%VV_HOME_T%/data", "/h/data"},
    };
    for (auto& c : cases) {
        // Works on a copy, so the failure text still shows the original input even if the call
        // changes its argument.
        QString text = c.in;
        EXPECT_EQ(resolveEnv(text), c.out) << c.in.toStdString();
    }
}

TEST_F(WidgetsTest, PassphraseEncodingAndTokenModes)
{
    // An empty key or an empty text gives an empty result instead of the Base64 of something.
    EXPECT_EQ(Passphrase::encode("abc", ""), "");
    EXPECT_EQ(Passphrase::encode("", "key"), "");
    // 'a' ^ 'a' = 0, 'b' ^ 'b' = 0: zero bytes inside, Base64 of two zero bytes.
    EXPECT_EQ(Passphrase::encode("ab", "abcdef"), "AAA=");
    // A key shorter than the text is repeated: each of the three bytes is combined with 1 by
    // exclusive or, which turns a, b, c into a backquote, c and b before the Base64 step.
    EXPECT_EQ(Passphrase::encode("abc", "\x01"), QString::fromLatin1(QByteArray("`cb").toBase64()));

    const QString host = "bench-7";
    EXPECT_EQ(Permissions::modeFromToken("not set", host), 1);
    EXPECT_EQ(Permissions::modeFromToken(Permissions::elevatedToken(host), host), 2);
    EXPECT_EQ(Permissions::modeFromToken(Permissions::highestToken(host), host), 4);
    // A token is tied to the host it was made for. The one for bench-7 counts as no token on
    // another host and gives the ordinary mode 1.
    EXPECT_EQ(Permissions::modeFromToken(Permissions::highestToken(host), "other"), 1);
    // Empty host: both tokens empty; the elevated comparison comes first.
    EXPECT_EQ(Permissions::modeFromToken("", ""), 2);

    // 3 is none of the modes 1, 2 and 4 that tokens yield. Such a value must read as Ordinary and
    // not as something between Elevated and Highest.
    SessionSettings::setValue(SessionSettings::kModeKey, 3);
    EXPECT_TRUE(Permissions::current() == Permissions::Ordinary);
    SessionSettings::setValue(SessionSettings::kModeKey, 4);
    EXPECT_TRUE(Permissions::current() >= Permissions::Elevated);

    QObject parent;
    QObject child(&parent);
    // The child carries no property of its own, so the answer has to come from its parents:
    // Ordinary while none has "perm", and the value of the parent once it is set. A null object
    // gives Ordinary as well.
    EXPECT_TRUE(Permissions::my(&child) == Permissions::Ordinary);
    parent.setProperty("perm", QVariant::fromValue(Permissions(Permissions::Highest)));
    EXPECT_TRUE(Permissions::my(&child) == Permissions::Highest);
    EXPECT_TRUE(Permissions::my(nullptr) == Permissions::Ordinary);
}

// Takes one page through several visits. The steps build on each other: what is stored in one
// part, such as the mode or the result folder, is the start of the next.
TEST_F(WidgetsTest, ConfigurationPageShowsStoresAndUnlocks)
{
    PreferencesDialog dialog;
    ConfigurationWidget* page = dialog.configurationPage();
    Ui_ConfigurationWidget* ui = page->form();
    SessionSettings::setValue(SessionSettings::kModeKey, 1);
    dialog.findChild<QListWidget*>("contentsWidget")->setCurrentRow(0);  // as when the list takes the focus
    dialog.show();
    page->show();
    EXPECT_EQ(ui->comboBox_2->currentIndex(), 0);
    EXPECT_EQ(ui->comboBox->currentText(), "Dark and orange scheme");
    // No result folder has been stored yet, so the page offers the current folder, and the path
    // field and its browse button are disabled.
    EXPECT_TRUE(ui->radioButton_current->isChecked());
    EXPECT_FALSE(ui->btn_browse->isEnabled());
    EXPECT_FALSE(ui->lineEdit_path->isEnabled());
    EXPECT_EQ(ui->current_privileges_->text(), Permissions::label(1));
    EXPECT_EQ(ui->new_passphrase_->maxLength(), 24);

    // Energy calibration choice stored only when the page is hidden.
    ui->comboBox_2->setCurrentIndex(1);
    EXPECT_FALSE(QSettings().contains("EnergyCalibType"));
    QSignalSpy exits(&dialog, &PreferencesDialog::exit);
    // Closing the dialog hides the page as well, and that is the moment when the calibration
    // choice reaches the settings. The click must also emit exit exactly once.
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_close"), Qt::LeftButton);
    EXPECT_EQ(exits.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QSettings().value("EnergyCalibType").toInt(), 1);

    // Wrong code, different case, trailing blank: refused.
    for (const char* code : {"nope", "kor374.", "Kor374. "}) {
        // A new driver for each code, so that messages() holds only the box of this pass.
        vvtest::ModalDriver driver;
        driver.thenMessageBox();
        ui->new_passphrase_->setText(code);
        page->on_btn_unlock_mode__clicked();
        EXPECT_EQ(driver.messages(), QStringList{"Incorrect password"});
        // The field is cleared after a refusal, so the next attempt starts empty.
        EXPECT_TRUE(ui->new_passphrase_->text().isEmpty());
    }
    // Three refusals in a row must not have written the key at all, not even with its default
    // text.
    EXPECT_FALSE(QSettings().contains("Application/Privileges"));

    ui->new_passphrase_->setText("Kor374.");
    page->on_btn_unlock_mode__clicked();
    EXPECT_EQ(SessionSettings::value(SessionSettings::kModeKey).toInt(), 2);
    // The stored value is a token made from the name of this host, not the bare mode number, so
    // the setting has no effect when copied to a machine with another name.
    EXPECT_EQ(QSettings().value("Application/Privileges").toString(),
              Permissions::elevatedToken(QHostInfo::localHostName()));
    ui->new_passphrase_->setText("pilk");
    page->on_btn_unlock_mode__clicked();
    EXPECT_EQ(SessionSettings::value(SessionSettings::kModeKey).toInt(), 1);
    // Going back to mode 1 overwrites the token with the text "not set" instead of removing the
    // key.
    EXPECT_EQ(QSettings().value("Application/Privileges").toString(), "not set");

    // Result folder: browse stores the folder; an equal expanded value keeps its reference.
    setenv("VV_DATA_T", "/srv/vv", 1);
    QSettings().setValue("DataDir", "%VV_DATA_T%/data");
    dialog.show();
    // Hiding and showing the page once more makes it read the settings again, so the folder stored
    // just above appears in its expanded form.
    page->hide();
    page->show();
    EXPECT_TRUE(ui->radioButton_path->isChecked());
    EXPECT_EQ(ui->lineEdit_path->text(), "/srv/vv/data");
    // The hook stands in for the folder chooser and returns a fixed answer, so no dialog opens and
    // the slot returns at once.
    FileDialogs::setDirectoryHook([](QWidget*, const QString&, const QString&, const QString&) {
        return QStringLiteral("/srv/vv/data");
    });
    page->on_btn_browse_clicked();
    // The chosen folder equals the expanded value of the setting, so the text with the variable is
    // kept. Writing the plain path here would tie the setting to the present value of the
    // variable.
    EXPECT_EQ(QSettings().value("DataDir").toString(), "%VV_DATA_T%/data");
    FileDialogs::setDirectoryHook([](QWidget*, const QString&, const QString&, const QString&) {
        return QStringLiteral("/srv/other");
    });
    page->on_btn_browse_clicked();
    EXPECT_EQ(QSettings().value("DataDir").toString(), "/srv/other");
    // click() acts like a user and emits clicked, which setChecked() would not do. The folder is
    // then stored as an empty string, which stands for the current folder.
    ui->radioButton_current->click();
    EXPECT_EQ(QSettings().value("DataDir").toString(), "");

    ui->checkBoxBoreholeGraph->setChecked(true);
    // The state is stored as the number of Qt::Checked, which is 2, and not as a truth value; code
    // that compares with 1 would miss it.
    EXPECT_EQ(QSettings().value("ExportBoreholeGraph").toInt(), 2);
    ui->edit_web_source->setText(" http://127.0.0.1/u ");
    ui->pushButton->click();
    // The blanks at both ends are kept: the text is stored exactly as typed.
    EXPECT_EQ(QSettings().value("Application/WebSource").toString(), " http://127.0.0.1/u ");
}

TEST_F(WidgetsTest, AboutDialogShowsVersionsAndNoDatabase)
{
    AboutDialog about;
    // The database object exists but was never opened, so the dialog must cope with a connection
    // without a name: it shows N/A and disables the upgrade button without hiding it.
    about.setDB(QSharedPointer<Database>::create());
    vvtest::ModalDriver driver;
    // The checks run while exec() is blocking, so they have to be queued first. The closing
    // reject() is what lets exec() return.
    driver.then([](QWidget* modal) {
        auto* dialog = qobject_cast<AboutDialog*>(modal);
        ASSERT_TRUE(dialog);
        Ui_AboutDialog* ui = dialog->form();
        EXPECT_EQ(ui->version_text->text(), "0.22.0 64-bit");
        EXPECT_EQ(ui->db_name_text->text(), "N/A");
        EXPECT_EQ(ui->editLibCommVer->text(), "0.8.2");
        EXPECT_EQ(ui->editQTVer->text(), QString::fromLatin1(qVersion()));
        EXPECT_FALSE(ui->btn_upgrade->isEnabled());
        EXPECT_TRUE(ui->btn_upgrade->isVisible());
        EXPECT_TRUE(AboutDialog::buildDateTime().isValid());
        EXPECT_FALSE(ui->date_text->text().isEmpty());
        dialog->reject();
    });
    about.exec();
    EXPECT_EQ(driver.pending(), 0);
}

TEST(ModalSafetyNet, MessageBoxNobodyAnswersFailsTheTestAndIsClosed)
{
    // Starts at -1, a value that the box is not expected to return, so a changed value proves that
    // exec() came back.
    static int result = -1;   // the checked statement sees no local variables
    // gtest catches the failure raised inside the block and passes only if there is exactly one
    // and its message contains the given text. The watchdog both reports the unanswered box and
    // closes it; without the closing, exec() would block for good.
    EXPECT_NONFATAL_FAILURE(
        {
            vvtest::ModalWatchdog watchdog(200, 10);
            QMessageBox box(QMessageBox::Warning, "Stuck", "Nobody answers this");
            result = box.exec();
        },
        "QMessageBox titled \"Stuck\" saying \"Nobody answers this\"");
    EXPECT_NE(result, -1) << "the box was closed";
}

// Calls the discovery callback directly, as the library would, and follows its reports through the
// signal into the connection dialog. Each call gives one signal, even when nothing was found.
TEST_F(WidgetsTest, BluetoothReportsBecomeDeviceLists)
{
    ZXXSeeker seeker;
    QSignalSpy reports(&seeker, &ZXXSeeker::discoveredBTDevices);
    detail::ZXXSeekerDiscoverProc(nullptr, 0, 1, &seeker);
    // The empty braces fill both records with zeros, so the second one has an empty name without
    // setting it.
    comm_bt_inquiry_result_t found[2] {};
    std::strcpy(found[0].address, "00:11:22:33:44:55");
    std::strcpy(found[0].name, "Z71 bench");
    std::strcpy(found[1].address, "66:77:88:99:AA:BB");
    detail::ZXXSeekerDiscoverProc(found, 2, 1, &seeker);
    // A negative count must give an empty list although the pointer is valid. The flag 0 arrives
    // as false, unlike in the two calls before.
    detail::ZXXSeekerDiscoverProc(found, -3, 0, &seeker);
    ASSERT_EQ(reports.count(), 3);
    EXPECT_TRUE(reports.at(0).at(0).value<BTDeviceList>().empty());
    EXPECT_TRUE(reports.at(0).at(1).toBool());
    const auto list = reports.at(1).at(0).value<BTDeviceList>();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], qMakePair(QString("Z71 bench"), QString("00:11:22:33:44:55")));
    EXPECT_EQ(list[1], qMakePair(QString(), QString("66:77:88:99:AA:BB")));
    EXPECT_TRUE(reports.at(2).at(0).value<BTDeviceList>().empty());
    EXPECT_FALSE(reports.at(2).at(1).toBool());

    // The hidden Bluetooth page lists a nameless device by its address; its
    // strings carry the PIN of the settings, the family's by default.
    ConnectDialog dialog(std::make_shared<ZXXSeeker>());
    dialog.updateBTTab(list, true);
    ASSERT_EQ(dialog.form()->listBT->count(), 2);
    EXPECT_EQ(dialog.form()->listBT->item(1)->text(), "66:77:88:99:AA:BB");
    // The address comes first and the device name last, with the PIN between them. A device
    // without a name is called Unknown here, while the list shows its address.
    EXPECT_EQ(dialog.pageStrings(ConnectDialog::BluetoothPage).value(0),
              "BLTH/00:11:22:33:44:55/1/5926/60000/16769104/Z71 bench");
    QSettings().setValue("Connection/BluetoothPin", "4711");
    // The page is filled again after the PIN was stored, and the strings checked next belong to
    // this second filling.
    dialog.updateBTTab(list, true);
    EXPECT_EQ(dialog.pageStrings(ConnectDialog::BluetoothPage).value(1),
              "BLTH/66:77:88:99:AA:BB/1/4711/60000/16769104/Unknown");
    QSettings().remove("Connection/BluetoothPin");
}

// Runs two exchanges against a local server and checks that the seeker keeps what it has learned:
// the second report holds the items of both replies, with newer values replacing older ones.
TEST_F(WidgetsTest, NetSeekerCollectsItemsOverExchanges)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port; the seeker is later given the one that was actually
    // chosen.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The lengths are given by hand because the second text has a zero byte inside. It counts 15
    // bytes, but only the 10 before the zero are items; "junk" must be ignored and doubled blanks
    // must not create entries. An item without a bar, such as r, gets an empty value.
    QList<QByteArray> replies = {QByteArray("p|1 q|2 r", 9), QByteArray("  s|3  p|9\0junk", 15)};
    QByteArray requests;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* c = server.nextPendingConnection();
        QObject::connect(c, &QTcpSocket::readyRead, [&, c] {
            requests += c->readAll();
            // One reply is used up per request, so the list has to hold as many entries as there
            // are calls of seekForDevices() below.
            const QByteArray body = replies.takeFirst();
            // length first, text in a later packet
            c->write(QByteArray(1, char(body.size() >> 8)) + QByteArray(1, char(body.size() & 0xff)));
            c->flush();
            // The delay puts length and text into separate packets, so the seeker has to wait for
            // the rest instead of expecting a whole reply at once. With the socket as context, the
            // timer is dropped if the socket is deleted first.
            QTimer::singleShot(50, c, [c, body] { c->write(body); });
        });
    });
    ZXXNetSeeker seeker("127.0.0.1", server.serverPort());
    QSignalSpy found(&seeker, &ZXXNetSeeker::devicesFound);
    seeker.seekForDevices();
    ASSERT_TRUE(found.wait(5000));
    // The terminating zero is part of the request, hence the explicit length of 5. The check also
    // shows that one search sends one request.
    EXPECT_EQ(requests, QByteArray("list\0", 5));
    auto first = found.at(0).at(1).value<VirtualDeviceList>();
    EXPECT_EQ(found.at(0).at(0).toString(), "127.0.0.1");
    EXPECT_EQ(first, (VirtualDeviceList{{"p", "1"}, {"q", "2"}, {"r", ""}}));
    seeker.seekForDevices();
    ASSERT_TRUE(found.wait(5000));
    auto second = found.at(1).at(1).value<VirtualDeviceList>();
    // p changes from 1 to 9 and s is new, while q and r stay although the second reply does not
    // name them.
    EXPECT_EQ(second, (VirtualDeviceList{{"p", "9"}, {"q", "2"}, {"r", ""}, {"s", "3"}}));
}

} // namespace
