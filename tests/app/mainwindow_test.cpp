// The main window: what a first start shows, and the device connection
// state machine against the emulated core logger.

#include <QAction>
#include <QHostInfo>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStackedWidget>
#include <QToolBar>

#include <vector>

#include "app/connectdialog.h"
#include "app/mainwindow.h"
#include "app/permissions.h"
#include "app/preferencesdialog.h"
#include "params/session_settings.h"
#include "app/statusbarwidget.h"
#include "service/calibrationwidget.h"
#include "service/maintenancewidget.h"
#include "device/z71_records.h"
#include "protocols/z71_protocol.h"
#include "protocols/zxx_device.h"
#include "tests/app/app_test_util.h"
#include "tests/common/modal_helper.h"
#include "params/params.h"
#include "ui_connectdialog.h"
#include "ui_mainwindow.h"

using namespace apptest;

namespace {

// Separators become "|", so one list comparison checks the order, the grouping and the names of a
// menu together.
QStringList actionNames(const QList<QAction*>& actions)
{
    QStringList names;
    for (QAction* a : actions)
        names << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
    return names;
}

// Records every state the window passes through (polled while waiting).
struct StateTrace {
    // Keeps a reference, so the window must outlive the trace.
    explicit StateTrace(MainWindow& w) : window(w) {}
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        // The qualified name is needed: inside this struct a plain waitFor would find the member
        // itself. Recording comes before the condition, so a condition that reads the states
        // already sees the current one.
        return apptest::waitFor([&] {
            record();
            return done();
        }, timeoutMs);
    }
    void record()
    {
        // Stores changes only. Samples of Disconnected, Disconnected, Connecting give two entries,
        // which lets callers compare neighbours as transitions. A state that comes and goes
        // between two polls is not recorded.
        if (states.empty() || states.back() != window.state())
            states.push_back(window.state());
    }
    MainWindow& window;
    std::vector<int> states;
};

// Answers the connection dialog with a typed loopback address and port.
vvtest::ModalDriver::Answer typeAddress(uint16_t port)
{
    // The port is captured by value, since the driver runs this answer after typeAddress has
    // returned.
    return [port](QWidget* modal) {
        auto* dialog = qobject_cast<ConnectDialog*>(modal);
        ASSERT_TRUE(dialog);
        Ui_ConnectDialog* ui = dialog->form();
        ui->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
        ui->checkbox_net->setChecked(true);
        ui->edit_net->setText("127.0.0.1");
        ui->checkbox_port->setChecked(false);
        ui->edit_port->setText(QString::number(port));
        ui->connectButton->click();
    };
}

class MainWindowTest : public ShellTest {};

TEST_F(MainWindowTest, FirstStartShowsTheWindowPagesMenusAndInitialStrip)
{
    MainWindow w;
    Ui_MainWindow* ui = w.form();
    EXPECT_EQ(w.windowTitle(), "VosmikView v0.22.0");
    EXPECT_EQ(w.size(), QSize(1190, 790));
    EXPECT_EQ(w.minimumSize(), QSize(1190, 790));

    ASSERT_EQ(ui->stackedWidget->count(), 3);
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0);
    EXPECT_EQ(ui->stackedWidget->widget(0)->objectName(), "pageMeasurement");
    EXPECT_EQ(ui->stackedWidget->widget(1)->objectName(), "pageMaintenance");
    EXPECT_EQ(ui->stackedWidget->widget(2)->objectName(), "pageCalibration");

    QStringList menus;
    for (QAction* a : ui->menubar->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({"File", "Device", "Windows", "Program"}));
    EXPECT_EQ(actionNames(ui->menuFile->actions()),
              QStringList({"action_create_local_database", "action_open_local_database", "|",
                           "action_create_remote_database", "action_open_remote_database", "|", "action_quit"}));
    EXPECT_EQ(actionNames(ui->menuDevice->actions()),
              QStringList({"action_connect", "action_disconnect", "|", "|", "action_download_data", "|",
                           "action_device_params", "action_device_settings"}));
    EXPECT_EQ(actionNames(ui->menuWindows->actions()),
              QStringList({"action_measurement", "action_calibration", "action_maintenance"}));
    EXPECT_EQ(actionNames(ui->menuProgram->actions()), QStringList({"action_options", "|", "action_about"}));

    // The window is not shown in this test, so isVisible() would be false for any of its widgets.
    // isHidden() tells whether the bar itself was hidden. The actions below are no widgets and
    // keep a visible flag of their own.
    EXPECT_TRUE(ui->toolBar->isHidden());
    EXPECT_FALSE(ui->action_download_data->isVisible());
    EXPECT_FALSE(ui->action_device_params->isVisible());
    EXPECT_FALSE(ui->action_device_settings->isVisible());
    EXPECT_FALSE(ui->action_device_params->isEnabled());
    EXPECT_TRUE(ui->action_maintenance->isVisible());
    EXPECT_EQ(ui->action_connect->text(), "Connect device");
    EXPECT_EQ(ui->action_connect->toolTip(), "Choose a device to connect.");
    EXPECT_EQ(ui->action_disconnect->toolTip(), "Disconnect current device.");
    EXPECT_EQ(ui->action_quit->toolTip(), "Quit application.");
    EXPECT_TRUE(ui->action_measurement->isCheckable());
    EXPECT_FALSE(ui->action_connect->icon().isNull());

    StatusBarWidget* strip = w.statusBarWidget();
    EXPECT_EQ(strip->deviceText(), "Device disconnected");
    EXPECT_EQ(strip->dbText(), "Database disconnected");
    // The two trailing spaces belong to the initial text. After a failed attach the strip shows
    // the same words without them.
    EXPECT_EQ(strip->userText(), "No user log in  ");
    EXPECT_EQ(strip->timeText(), "TextLabel");

    // No stored string: the ticks start nothing.
    spin(1500);
    // An id of -1 means that no connection is open or pending.
    EXPECT_EQ(w.device()->connId(), -1);
    EXPECT_EQ(w.state(), MainWindow::Disconnected);

    // The four default colours are written on the first start.
    QSettings s;
    s.beginGroup("Colors");
    // Returns the stored number of entries. The array has to be ended before its group, or the
    // settings object would stay inside the wrong prefix.
    const int n = s.beginReadArray("Color");
    ASSERT_EQ(n, 4);
    s.setArrayIndex(0);
    EXPECT_EQ(s.value("Color").value<QColor>(), QColor(Qt::yellow));
    s.setArrayIndex(2);
    EXPECT_EQ(s.value("Color").value<QColor>(), QColor("#0492C2"));
    s.endArray();
    s.endGroup();

    // Page actions switch the stack.
    ui->action_maintenance->trigger();
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 1);
    ui->action_calibration->trigger();
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 2);
    ui->action_measurement->trigger();
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0);
}

TEST_F(MainWindowTest, StoredConnectionConnectsReconnectsAndOperatorDisconnectStops)
{
    auto emu = startLogger();
    ASSERT_TRUE(emu);
    // Stored before the window is built, which then connects without any dialog.
    QSettings().setValue("Connection/ConnString", netConnString(emu->port()));

    MainWindow w;
    StatusBarWidget* strip = w.statusBarWidget();
    ASSERT_TRUE(waitFor([&] { return strip->deviceText() == "Device connected"; }));
    EXPECT_EQ(strip->deviceStylesheet(), "color:green");
    // The mask is read from the emulator, so this waits until the window's command has arrived
    // there and not just until the strip says connected.
    ASSERT_TRUE(waitFor([&] { return emu->eventMask() == 3; }));
    ASSERT_TRUE(w.loggerProtocol());
    EXPECT_TRUE(w.loggerProtocol()->isBound());

    // The main-board parameters are read (segment list) before events are switched on.
    const auto frames = emu->received();
    int paramsAt = -1, maskAt = -1;
    // The "< 0" tests keep the first position of each command. With parameters read at 2 and 5 and
    // events set at 7, the results are 2 and 7.
    for (int i = 0; i < int(frames.size()); ++i) {
        if (frames[i].id == kZ71CmdGetParamsMb && paramsAt < 0)
            paramsAt = i;
        if (frames[i].id == kZ71CmdSetEvents && maskAt < 0)
            maskAt = i;
    }
    // Both must have been found: a missing parameter request would leave -1, which would pass the
    // order check below.
    ASSERT_GE(paramsAt, 0);
    ASSERT_GE(maskAt, 0);
    EXPECT_LT(paramsAt, maskAt);

    // The instrument goes away: disconnected; it comes back: connected again.
    const auto firstLogger = w.loggerProtocol();
    emu->stop();
    ASSERT_TRUE(waitFor([&] { return strip->deviceText() == "Device disconnected"; }));
    EXPECT_EQ(strip->deviceStylesheet(), "color:red");
    // The window was given no new string, so it can return only if the emulator listens on its
    // former port again.
    ASSERT_TRUE(emu->restart());
    emu->clearReceived();
    ASSERT_TRUE(waitFor([&] { return w.state() == MainWindow::Connected; }, 15000));
    ASSERT_TRUE(waitFor([&] { return emu->eventMask() == 3; }));
    EXPECT_NE(w.loggerProtocol(), firstLogger);  // new protocol objects per connection
    EXPECT_FALSE(firstLogger->isBound());
    // The pages live as long as the window while protocol objects change with each connection.
    // These checks make sure the pages were handed the new objects and do not keep the old ones.
    auto* maintenance = qobject_cast<MaintenanceWidget*>(w.page(MainPage::Maintenance));
    auto* calibration = qobject_cast<CalibrationWidget*>(w.page(MainPage::Calibration));
    ASSERT_TRUE(maintenance && calibration);
    EXPECT_EQ(maintenance->loggerProtocol(), w.loggerProtocol());
    EXPECT_EQ(calibration->commonProtocol(), w.commonProtocol());
    EXPECT_EQ(calibration->dspList(), w.dspList());
    EXPECT_EQ(maintenance->stepper(), w.stepper());

    // The operator's disconnect: no further attempts in this run.
    w.onDisconnectRequest();
    ASSERT_TRUE(waitFor([&] { return w.state() == MainWindow::Disconnected; }));
    EXPECT_FALSE(w.autoReconnect());
    EXPECT_TRUE(w.connectionString().isEmpty());
    // The emulator is still listening, so an automatic attempt in this time would succeed and show
    // up in the checks below.
    spin(2500);
    EXPECT_EQ(w.state(), MainWindow::Disconnected);
    EXPECT_EQ(w.device()->connId(), -1);
    // The stored string stays for the next start.
    EXPECT_EQ(QSettings().value("Connection/ConnString").toString(), netConnString(emu->port()));
}

TEST_F(MainWindowTest, AnotherModelConnectsWithoutProtocolObjects)
{
    vemu::Config config;
    config.discovery = false;
    config.serial = "X93-000777";
    // Built directly because startLogger lets the caller choose discovery only, not the serial.
    vemu::Emulator emu(config);
    ASSERT_TRUE(emu.start(0));
    QSettings().setValue("Connection/ConnString", netConnString(emu.port()));
    MainWindow w;
    ASSERT_TRUE(waitFor([&] { return w.state() == MainWindow::Connected; }));
    EXPECT_NE(w.device()->type(), 26);
    EXPECT_EQ(w.statusBarWidget()->deviceText(), "Device connected");
    EXPECT_FALSE(w.loggerProtocol());
    EXPECT_FALSE(w.commonProtocol());
    w.close();
    // No event loop runs between close() and this check, so closing must release the connection
    // before it returns.
    EXPECT_EQ(w.device()->connId(), -1);
    // Counted after closing: without a logger protocol neither the connection nor the shutdown
    // sends this command.
    EXPECT_EQ(emu.countReceived(kZ71CmdSetEvents), 0u);
}

TEST_F(MainWindowTest, RefusedConnectionShowsErrorForOneTickThenRetries)
{
    const uint16_t port = closedPort();
    QSettings().setValue("Connection/ConnString", netConnString(port));
    MainWindow w;
    StateTrace trace(w);
    bool sawErrorText = false;
    // The condition runs on each poll, so it also catches the error text, which may be gone by the
    // time the wait ends.
    ASSERT_TRUE(trace.waitFor([&] {
        if (w.statusBarWidget()->deviceText() == "Device connection error") {
            sawErrorText = true;
            EXPECT_EQ(w.statusBarWidget()->deviceStylesheet(), "color:orange");
        }
        // error, back to disconnected, and a new attempt after it. The trace
        // samples the state, so a refused attempt's short "connecting" may be
        // missed: then the attempt shows as the next error.
        int errors = 0;
        // Written as i + 2 < size because size - 2 would wrap round for a trace of fewer than two
        // entries. For Disconnected, Connecting, ConnectionError, Disconnected, ConnectionError
        // the match is at i = 2, and the wait ends.
        for (size_t i = 0; i + 2 < trace.states.size(); ++i)
            if (trace.states[i] == MainWindow::ConnectionError && trace.states[i + 1] == MainWindow::Disconnected &&
                (trace.states[i + 2] == MainWindow::Connecting || trace.states[i + 2] == MainWindow::ConnectionError))
                ++errors;
        return errors >= 1;
    }, 15000));
    EXPECT_TRUE(sawErrorText);
    // The first sample is taken before the wait processes any event, so it shows the state the
    // constructor left.
    EXPECT_EQ(trace.states.front(), MainWindow::Disconnected);
    // Never connected, and never two connections: every attempt starts from "disconnected".
    for (size_t i = 1; i < trace.states.size(); ++i) {
        EXPECT_NE(trace.states[i], MainWindow::Connected);
        if (trace.states[i] == MainWindow::Connecting) {
            EXPECT_EQ(trace.states[i - 1], MainWindow::Disconnected);
        }
    }
}

TEST_F(MainWindowTest, ChosenAddressIsStoredUsedAndNeverDoubled)
{
    auto emu = startLogger();
    ASSERT_TRUE(emu);
    MainWindow w;
    // Long enough for ticks to pass, which shows that the later connection comes from the
    // operator's choice alone.
    spin(1200);
    EXPECT_EQ(w.device()->connId(), -1);

    // The operator types the emulator's address and port in the connection dialog.
    vvtest::ModalDriver driver;
    driver.then(typeAddress(emu->port()));
    // Returns only after the dialog has closed. The queued answer fills it in from within the
    // call, so the results can be checked at once.
    w.onConnectRequest();
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_EQ(w.connectionString(), netConnString(emu->port()));
    EXPECT_EQ(QSettings().value("Connection/ConnString").toString(), netConnString(emu->port()));
    EXPECT_TRUE(w.autoReconnect());

    // The attempt is pending now: neither a tick nor another request opens a second one.
    ASSERT_EQ(w.state(), MainWindow::Connecting);
    // The id identifies the attempt: if it stays the same through the ticks and requests below, no
    // second connection has replaced it.
    const int pendingId = w.device()->connId();
    ASSERT_NE(pendingId, -1);
    w.onTimer();
    EXPECT_EQ(w.device()->connId(), pendingId);
    driver.thenReject();
    w.onConnectRequest();
    // Compares the id and not the state, because the dialog runs an event loop of its own in which
    // the attempt may already have completed.
    EXPECT_EQ(w.device()->connId(), pendingId);

    ASSERT_TRUE(waitFor([&] { return w.state() == MainWindow::Connected; }));
    // The same id after connecting shows that the pending attempt itself succeeded.
    EXPECT_EQ(w.device()->connId(), pendingId);
    // Connected: a tick or a cancelled dialog leave the connection alone.
    w.onTimer();
    driver.thenReject();
    w.onConnectRequest();
    spin(300);
    EXPECT_EQ(w.device()->connId(), pendingId);
    EXPECT_EQ(w.state(), MainWindow::Connected);
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

TEST_F(MainWindowTest, ChoosingAnotherInstrumentReplacesTheOpenConnection)
{
    auto first = startLogger();
    auto second = startLogger();
    ASSERT_TRUE(first && second);
    QSettings().setValue("Connection/ConnString", netConnString(first->port()));
    MainWindow w;
    // Waits for the events to be on, so the first connection is fully set up before it is
    // replaced.
    ASSERT_TRUE(waitFor([&] { return first->eventMask() == 3; }));
    const int firstId = w.device()->connId();

    vvtest::ModalDriver driver;
    driver.then(typeAddress(second->port()));
    w.onConnectRequest();
    ASSERT_EQ(driver.pending(), 0);
    // The id has changed as soon as the request returns, so a late message of the old connection
    // can be told from one of the new.
    EXPECT_NE(w.device()->connId(), firstId);
    // The first connection's late "disconnected" does not undo the new attempt.
    ASSERT_TRUE(waitFor([&] { return second->eventMask() == 3 && w.state() == MainWindow::Connected; }));
    // Gives a late "disconnected" of the first connection time to arrive; the state must still be
    // Connected afterwards.
    spin(1500);
    EXPECT_EQ(w.state(), MainWindow::Connected);
    EXPECT_EQ(w.connectionString(), netConnString(second->port()));
    EXPECT_EQ(QSettings().value("Connection/ConnString").toString(), netConnString(second->port()));
    // Cleared only now, so the traffic of the first connection and its shutdown does not count.
    // Whatever arrives in the next 1200 ms would come from a connection that should be gone.
    first->clearReceived();
    spin(1200);
    EXPECT_EQ(first->received().size(), 0u);  // nothing talks to the first one any more
}

TEST_F(MainWindowTest, ClosingSwitchesEventsOffDisconnectsAndWritesSettings)
{
    auto emu = startLogger();
    ASSERT_TRUE(emu);
    QSettings().setValue("Connection/ConnString", netConnString(emu->port()));
    {
        // The window lives in this inner block, so it has been closed and destroyed before the
        // settings are read below.
        MainWindow w;
        w.show();
        ASSERT_TRUE(waitFor([&] { return emu->eventMask() == 3; }));
        // Larger than the minimum of 1190 x 790 in both directions, so the size is not clamped and
        // can be told from the default.
        w.resize(1300, 850);
        EXPECT_TRUE(w.close());
        // Checked without waiting: close() must get the events-off command through to the
        // instrument before it drops the connection.
        EXPECT_EQ(emu->eventMask(), 0u);
        EXPECT_EQ(w.device()->connId(), -1);
        const auto frames = emu->received();
        ASSERT_FALSE(frames.empty());
        // Each matching frame overwrites the value, so masks 3 and then 0 leave 0. The start value
        // -1 makes the check fail if no such frame came, and the size test keeps short frames from
        // being read.
        int lastMask = -1;
        for (const auto& f : frames)
            if (f.id == kZ71CmdSetEvents && f.data.size() >= 4)
                lastMask = f.data[0];
        EXPECT_EQ(lastMask, 0);
    }
    QSettings s;
    EXPECT_EQ(s.value("MainWindow/size").toSize(), QSize(1300, 850));
    EXPECT_TRUE(s.contains("MainWindow/pos"));
    EXPECT_EQ(s.value("Database/UserName").toString(), "SYSDBA");
    EXPECT_TRUE(s.contains("Database/DatabaseName"));
}

TEST_F(MainWindowTest, AccessModeFromTheStoredTokenAndAgainWhenPreferencesClose)
{
    // The token is made from this machine's host name and is stored first, because the mode is
    // already set when the constructor returns.
    QSettings().setValue("Application/Privileges", Permissions::elevatedToken(QHostInfo::localHostName()));
    MainWindow w;
    EXPECT_EQ(SessionSettings::value(SessionSettings::kModeKey).toInt(), 2);
    w.form()->action_options->trigger();
    EXPECT_TRUE(w.preferencesDialog()->isVisible());
    // Changed while the dialog is open. The token is made for another host, so it does not count
    // here although it is the highest one, and the mode drops from 2 to 1.
    QSettings().setValue("Application/Privileges", Permissions::highestToken("another-host"));
    // Closing the dialog is what makes the window evaluate the stored token again.
    w.preferencesDialog()->findChild<QPushButton*>("btn_close")->click();
    EXPECT_FALSE(w.preferencesDialog()->isVisible());
    EXPECT_EQ(SessionSettings::value(SessionSettings::kModeKey).toInt(), 1);
    EXPECT_TRUE(w.form()->action_maintenance->isVisible());
}

TEST_F(MainWindowTest, NextStartRestoresSizeAndReadsSetupValues)
{
    {
        QSettings s;
        // Above the minimum size, so a restored size differs from the size of a first start.
        s.setValue("MainWindow/size", QSize(1400, 900));
        s.setValue("Params/stopDepth", 250.5);
        s.setValue("Params/distSegs", 120);
    }
    MainWindow w;
    EXPECT_EQ(w.size(), QSize(1400, 900));
    EXPECT_FLOAT_EQ(w.params()->stopDepth(), 250.5f);
    EXPECT_EQ(w.params()->distSegments(), 120);
    // This value and the increment below were not stored, so they show the defaults that apply
    // when a key is absent.
    EXPECT_EQ(w.params()->distSensToSeg(), 210);
    EXPECT_FLOAT_EQ(w.params()->increment(), 1.0f);
}

} // namespace
