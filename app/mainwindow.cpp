/*
 * Ties the device connection, the database and the stacked pages together around one state field
 * and one status strip. The constructor builds the shared objects, makes the pages, reads the
 * settings and starts a tick; the tick and the queued device signals then move the state, and
 * setState shows it. A connected core logger gets fresh protocol objects, which go to the pages,
 * the device, the stepper and the segment list. Database actions set the name and the server
 * first, then derive the embedded flag, then attach, because the choice of credentials depends on
 * that flag.
 */
#include "app/mainwindow.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QSettings>
#include <QTimer>

#include "app/aboutdialog.h"
#include "app/filedialogs.h"
#include "app/permissions.h"
#include "app/preferencesdialog.h"
#include "app/progressdialog.h"
#include "app/statusbarwidget.h"
#include "app/connectdialog.h"
#include "app/version.h"
#include "database/database.h"
#include "database/databaselogindialog.h"
#include "database/dblog.h"
#include "database/dbsql.h"
#include "device/comm.h"
#include "params/params.h"
#include "params/session_settings.h"
#include "params/vosmik_params.h"
#include "protocols/dsp_list.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"
#include "protocols/zxx_device.h"
#include "protocols/zxx_seeker.h"
#include "resources/resources.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kCoreLoggerModel = 26;
// Serves as the login for embedded attaches and as the name that setState shows as Administrator.
const char* const kAdminUser = "SYSDBA";
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    vvInitResources();
    ui = new Ui_MainWindow;
    device_ = std::make_shared<ZXXDevice>();
    seeker_ = std::make_shared<ZXXSeeker>();
    // The stepper and the list are created once: a later connection only gives them new protocols,
    // so the pointers the pages hold stay good.
    stepper_ = QSharedPointer<Stepper>::create(nullptr);
    dspList_ = QSharedPointer<DSPList>::create(nullptr);
    db_ = QSharedPointer<Database>::create();
    dbSql_ = QSharedPointer<DbSql>::create();
    loginDialog_ = new DatabaseLoginDialog(nullptr);
    aboutDialog_ = new AboutDialog(this);
    preferencesDialog_ = new PreferencesDialog(this);
    lastPath_.clear();
    connString_.clear();
    state_ = Disconnected;
    autoReconnect_ = true;
    embedded_ = false;
    params_ = QSharedPointer<Params>::create();

    ui->setupUi(this);
    static const char* const kPageNames[MainPage::KindCount] = {"pageMeasurement", "pageMaintenance",
                                                                 "pageCalibration"};
    // The order in the stack must equal the order of Kind, because page() and the switch slots use
    // the kind as the index. Without a maker an empty widget still takes the slot, so the later
    // pages do not move up. pages_ keeps the null, which is why the loops over it test each entry.
    for (int k = 0; k < MainPage::KindCount; ++k) {
        pages_[k] = MainPage::make(MainPage::Kind(k), ui->stackedWidget);
        QWidget* page = pages_[k] ? pages_[k]->widget() : new QWidget(ui->stackedWidget);
        page->setObjectName(QString::fromLatin1(kPageNames[k]));
        ui->stackedWidget->addWidget(page);
    }
    ui->menubar->setVisible(true);
    ui->action_download_data->setVisible(false);
    ui->action_device_params->setVisible(false);
    ui->action_device_settings->setVisible(false);
    setWindowTitle(QStringLiteral("VosmikView v%1").arg(QString::fromLatin1(kVosmikViewVersion)));
    readPermissions();
    ui->toolBar->hide();

    dbSql_->setDB(db_);
    aboutDialog_->setDB(db_);
    for (MainPage* page : pages_)
        if (page)
            page->setDBSql(dbSql_);

    connect(ui->action_connect, &QAction::triggered, this, &MainWindow::onConnectRequest);
    connect(ui->action_disconnect, &QAction::triggered, this, &MainWindow::onDisconnectRequest);
    connect(ui->action_quit, &QAction::triggered, this, &QWidget::close);
    connect(ui->action_about, &QAction::triggered, aboutDialog_, &QDialog::exec);
    connect(ui->action_device_settings, &QAction::triggered, this, &MainWindow::deviceSettings);
    connect(ui->action_options, &QAction::triggered, this, &MainWindow::options);
    connect(ui->action_create_local_database, &QAction::triggered, this, &MainWindow::createLocalDatabase);
    connect(ui->action_open_local_database, &QAction::triggered, this, &MainWindow::openLocalDatabase);
    connect(ui->action_create_remote_database, &QAction::triggered, this, &MainWindow::createRemoteDatabase);
    connect(ui->action_open_remote_database, &QAction::triggered, this, &MainWindow::openRemoteDatabase);
    connect(ui->action_device_params, &QAction::triggered, this, &MainWindow::deviceParams);
    connect(ui->action_measurement, &QAction::triggered, this, &MainWindow::switchToMeasurement);
    connect(ui->action_calibration, &QAction::triggered, this, &MainWindow::switchToCalibration);
    connect(ui->action_maintenance, &QAction::triggered, this, &MainWindow::switchToMaintenance);

    // Queued, so the slots run from the event loop and not inside the device's own call. The
    // connection may have changed by then, which is why each slot looks at connId again.
    connect(device_.get(), &ZXXDevice::connected, this, &MainWindow::onDeviceConnected, Qt::QueuedConnection);
    connect(device_.get(), &ZXXDevice::connectionError, this, &MainWindow::onDeviceConnectionError,
            Qt::QueuedConnection);
    connect(device_.get(), &ZXXDevice::disconnected, this, &MainWindow::onDeviceDisconnected,
            Qt::QueuedConnection);
    // Closing the preferences reads the stored token again, so a changed one takes effect without
    // a restart.
    connect(preferencesDialog_, &PreferencesDialog::exit, this, &MainWindow::readPermissions);
    // MainPage is not a QObject, so its widget serves as the context object: the connection ends
    // when that widget is destroyed.
    for (MainPage* page : pages_)
        if (page)
            connect(this, &MainWindow::dbConnected, page->widget(), [page] { page->dbConnected(); });

    // Needs the dialogs, params_ and db_ to exist already, and fills the connection string and the
    // database name that the timer and the attach below work from.
    readSettings();
    ui->status_bar->setLabelStatusVisible(true);

    handOverConveyorAndSegments();

    ui->stackedWidget->setCurrentIndex(0);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &MainWindow::onTimer);
    timer_->start(1000);

    // Attaches at start only when a database name was saved. embedded_ is not stored but derived
    // from the server name, and it must be set before connectDatabase reads it. With a server name
    // the login dialog opens from inside this constructor, and the timer already ticks while it is
    // up.
    if (!db_->databaseName().isEmpty()) {
        embedded_ = isLocalDatabase();
        connectDatabase(false, true, true);
    }
}

MainWindow::~MainWindow()
{
    comm_disconnect_all();
    // The connections are closed now; let the device object forget its own
    // before the seeker shuts the device library down.
    if (device_)
        device_->disconnect();
    // The login dialog has no parent, so nothing else would delete it. The other two are children
    // of the window; deleting them here takes them off its child list, so the base destructor does
    // not delete them again.
    delete loginDialog_;
    loginDialog_ = nullptr;
    delete aboutDialog_;
    aboutDialog_ = nullptr;
    delete preferencesDialog_;
    preferencesDialog_ = nullptr;
    // Frees only the object that holds the widget pointers; the widgets themselves belong to the
    // window and go with the base destructor.
    delete ui;
    ui = nullptr;
}

StatusBarWidget* MainWindow::statusBarWidget() const
{
    return ui->status_bar;
}

// ---- Settings ---------------------------------------------------------------

void MainWindow::readSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    // Each missing key falls back to the present size or position, so a first start keeps the
    // geometry of the form.
    resize(settings.value(QStringLiteral("size"), size()).toSize());
    move(settings.value(QStringLiteral("pos"), pos()).toPoint());
    lastPath_ = settings.value(QStringLiteral("last path"), QString()).toString();
    settings.endGroup();

    // Read with no group open: inside the MainWindow group the key would resolve to
    // MainWindow/Connection/ConnString.
    connString_ = settings.value(QStringLiteral("Connection/ConnString"), QString()).toString();

    settings.beginGroup(QStringLiteral("Params"));
    params_->setStartDepth(settings.value(QStringLiteral("startDepth"), 0).toFloat());
    params_->setStopDepth(settings.value(QStringLiteral("stopDepth"), 100).toFloat());
    params_->setIncrement(settings.value(QStringLiteral("increment"), 1).toFloat());
    params_->setAutoSave(settings.value(QStringLiteral("autoSave"), false).toBool());
    params_->setLogLen(settings.value(QStringLiteral("logLen"), 1).toFloat());
    params_->setLogsCount(settings.value(QStringLiteral("logsCount"), 1).toInt());
    params_->setDistSensToSeg(settings.value(QStringLiteral("distSensSegs"), 210).toInt());
    params_->setDistSegments(settings.value(QStringLiteral("distSegs"), 100).toInt());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Database"));
    loginDialog_->setUsername(settings.value(QStringLiteral("UserName"), QStringLiteral("Administrator")).toString());
    db_->setServerName(settings.value(QStringLiteral("ServerName"), QString()).toString());
    db_->setDatabaseName(settings.value(QStringLiteral("DatabaseName"), QString()).toString());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Colors"));
    // Opened only to learn the stored size, which is 0 when the array is missing; it must be ended
    // before the same array can be opened for writing. With fewer than four entries the whole set
    // is replaced: two saved colours are overwritten by the defaults as well.
    const int colours = settings.beginReadArray(QStringLiteral("Color"));
    settings.endArray();
    if (colours < 4) {
        const QColor defaults[4] = {QColor(Qt::yellow), QColor(QStringLiteral("#00FF00")),
                                    QColor(QStringLiteral("#0492C2")), QColor(QStringLiteral("#FF00FF"))};
        // No size is given, so QSettings derives it from the highest index written. The next start
        // then reads 4 and leaves the colours alone.
        settings.beginWriteArray(QStringLiteral("Color"));
        for (int i = 0; i < 4; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("Color"), defaults[i]);
        }
        settings.endArray();
        settings.endGroup();
        // The window raises the dialog's signal itself, after the four defaults are in the
        // settings, so that a listener can already read them.
        emit preferencesDialog_->stylesheetChanged(true);
    } else {
        settings.endGroup();
    }
}

// Stores the geometry and the identity of the database, but no password, so a remote database asks
// for a login again after a restart. The connection string is not needed here, since
// onConnectRequest saves it when it is chosen.
void MainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("Database"));
    settings.setValue(QStringLiteral("UserName"), loginDialog_->username());
    settings.setValue(QStringLiteral("DatabaseName"), db_->databaseName());
    settings.setValue(QStringLiteral("ServerName"), db_->serverName());
    settings.endGroup();
}

void MainWindow::readPermissions()
{
    const QString token =
        QSettings().value(QStringLiteral("Application/Privileges"), QStringLiteral("not set")).toString();
    // The ordinary mode goes in first and stays when no token is stored. A stored token raises it
    // only if it equals one derived from this computer's host name.
    SessionSettings::setValue(SessionSettings::kModeKey, 1);
    if (token != QLatin1String("not set"))
        SessionSettings::setValue(SessionSettings::kModeKey,
                                  Permissions::modeFromToken(token, QHostInfo::localHostName()));
    ui->action_maintenance->setVisible(true);
}

// ---- Device connection --------------------------------------------------------

void MainWindow::startConnection()
{
    if (device_->connId() != -1)
        return;  // a connection is open or its attempt is still pending
    // True only moves the state to Connecting; Connected waits for the device's signal. On false
    // the state stays as it was, so from Disconnected the next tick tries again while
    // autoReconnect_ is set.
    if (device_->connect(connString_)) {
        state_ = Connecting;
        setState();
    }
}

// A failed attempt takes two ticks to be retried. An error reported at 0.3 s stays on show until
// the tick at 1 s, which sets Disconnected; the tick at 2 s starts the next attempt. Connecting
// and Connected wait for signals and need nothing here.
void MainWindow::onTimer()
{
    if (state_ == Disconnected) {
        if (autoReconnect_ && !connString_.isEmpty())
            startConnection();
    } else if (state_ == ConnectionError) {
        state_ = Disconnected;
        setState();
    }
}

void MainWindow::onConnectRequest()
{
    ConnectDialog dialog(seeker_, this);
    // Cancelling does not end the method: a string held from an earlier choice is still used to
    // connect, and only an empty one stops it.
    if (dialog.execute()) {
        // Choosing the held string again while Connected leaves the open connection alone. In any
        // other state it drops the pending attempt, which has to happen before startConnection,
        // since that does nothing while the device holds a connection.
        const QString chosen = dialog.connectionString();
        // A new choice replaces whatever connection is open or pending.
        if (device_->connId() != -1 && (chosen != connString_ || state_ != Connected))
            device_->disconnect();
        connString_ = chosen;
        autoReconnect_ = true;
        // Saved at once and not at closing. The next start reads it, and the first tick then
        // connects without being asked.
        QSettings().setValue(QStringLiteral("Connection/ConnString"), connString_);
    }
    if (connString_.isEmpty())
        return;
    startConnection();
}

// The flag and the string are cleared before the disconnect so that the tick does not open the
// connection again. The saved setting is left alone, so the next program start connects to it once
// more.
void MainWindow::onDisconnectRequest()
{
    autoReconnect_ = false;
    connString_.clear();
    device_->disconnect();
}

void MainWindow::onDeviceConnected()
{
    if (device_->connId() == -1)
        return;  // word of a connection closed meanwhile
    state_ = Connected;
    bindProtocols();
    setState();
}

void MainWindow::onDeviceConnectionError()
{
    if (device_->connId() != -1)
        return;  // a newer attempt is under way
    state_ = ConnectionError;
    setState();
}

void MainWindow::onDeviceDisconnected()
{
    if (device_->connId() != -1)
        return;  // a newer connection is open or pending
    state_ = Disconnected;
    setState();
}

void MainWindow::bindProtocols()
{
    // Another device type still counts as connected but gets no protocol objects. common_ and
    // logger_ stay null until the first core logger connects, so their users must test them.
    if (device_->type() != kCoreLoggerModel)
        return;
    // Every connection gets a new pair. The window lets go of its old one here, and the other
    // holders are given the new one below.
    common_ = std::make_shared<Z29Protocol>();
    logger_ = std::make_shared<Z71Protocol>();
    connect(logger_.get(), &Z71Protocol::statusDspData, this, &MainWindow::onStatusDsp, Qt::QueuedConnection);
    connect(logger_.get(), &Z71Protocol::statusMbData, this, &MainWindow::onStatusMb, Qt::QueuedConnection);
    connect(logger_.get(), &Z71Protocol::statusSteppersData, this, &MainWindow::onStatusSteppers,
            Qt::QueuedConnection);
    connect(logger_.get(), &Z71Protocol::spectraData, this, &MainWindow::onSpectra, Qt::QueuedConnection);

    for (MainPage::Kind kind : {MainPage::Measurement, MainPage::Calibration, MainPage::Maintenance})
        if (MainPage* page = pages_[kind])
            page->setProtocols(common_, logger_);

    device_->registerProtocol(common_);
    device_->registerProtocol(logger_);

    stepper_->setProtocols(logger_);
    dspList_->setProtocols(logger_);

    // These are the same two objects the constructor handed over, but now they have their
    // protocols.
    handOverConveyorAndSegments();

    // Comes last, when the pages, the stepper and the list have the protocols and the device knows
    // them; events switched on earlier could arrive before anyone is ready for them.
    logger_->setEvents(int(kZ71EventStatus | kZ71EventSpectra));
}

void MainWindow::handOverConveyorAndSegments()
{
    for (MainPage* page : pages_) {
        if (page) {
            page->setStepper(stepper_);
            page->setDSPList(dspList_);
        }
    }
}

// Redraws the strip from db_ and state_ alone, so it can follow any change of either. While the
// database is connected each call also emits dbConnected, even if only the device state changed,
// so the pages' dbConnected must bear being run repeatedly.
void MainWindow::setState()
{
    StatusBarWidget* strip = ui->status_bar;
    if (db_->isConnected()) {
        // A local database shows its name alone; server lab with database logs shows as lab:logs.
        const QString text = db_->serverName().isEmpty()
                                 ? db_->databaseName()
                                 : QStringLiteral("%1:%2").arg(db_->serverName(), db_->databaseName());
        strip->setDb(text);
        strip->setDbStylesheet(tr("color:green"));
        strip->setUser(db_->userName().compare(QLatin1String(kAdminUser), Qt::CaseInsensitive) == 0
                           ? tr("Administrator")
                           : db_->userName());
        emit dbConnected();
    } else {
        strip->setDb(tr("Database disconnected"));
        strip->setDbStylesheet(tr("color:red"));
        strip->setUser(tr("No user log in"));
    }
    // Device text and style per state; "connected" and "connecting" are not translated.
    struct Look {
        QString text;
        const char* style;
    };
    // Indexed by state_, so the rows must keep the order of the State enum: ConnectionError is 3
    // and takes the fourth row. The table is built anew on each call, so tr uses the language in
    // force at that moment.
    const Look looks[] = {
        {tr("Device disconnected"), "color:red"},
        {QStringLiteral("Device connecting"), "color:black"},
        {QStringLiteral("Device connected"), "color:green"},
        {tr("Device connection error"), "color:orange"},
    };
    // state_ is a plain int, so the range is tested before it is used as an index.
    if (state_ >= Disconnected && state_ <= ConnectionError) {
        strip->setDevice(looks[state_].text);
        strip->setDeviceStylesheet(QString::fromLatin1(looks[state_].style));
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Also true for an attempt still pending. The events are switched off before the disconnect,
    // while there is still a connection to send the request over; logger_ is null if no core
    // logger has been connected.
    if (device_->connId() != -1) {
        if (logger_)
            logger_->setEvents(0);
        device_->disconnect();
    }
    writeSettings();
    event->accept();
}

void MainWindow::closeOnSignal()
{
    // The pages stop first, while the device is still connected; close then runs closeEvent, which
    // disconnects it and saves the settings.
    for (MainPage* page : pages_)
        if (page)
            page->stopForShutdown();
    close();
    QCoreApplication::exit(0);
}

// ---- Pages, dialogs, hidden actions ------------------------------------------------

QWidget* MainWindow::page(MainPage::Kind kind) const
{
    return ui->stackedWidget->widget(kind);
}

// The numbers in these three slots are the values of MainPage::Kind and must change together with
// that enum.
void MainWindow::switchToMeasurement() { ui->stackedWidget->setCurrentIndex(0); }
void MainWindow::switchToMaintenance() { ui->stackedWidget->setCurrentIndex(1); }
void MainWindow::switchToCalibration() { ui->stackedWidget->setCurrentIndex(2); }

void MainWindow::options()
{
    preferencesDialog_->show();
}

void MainWindow::deviceSettings()
{
    emit deviceSettingsSignal(device_->type());
}

void MainWindow::deviceParams()
{
    if (!logger_ || !common_)
        return;  // no core logger has been connected yet
    auto* editor = new VosmikParams(common_, logger_);
    editor->show(QStringLiteral("Vosmik"));
    delete editor;
}

void MainWindow::onStatusDsp(std::shared_ptr<Z71_status_dsp>) {}
void MainWindow::onStatusSteppers(std::shared_ptr<Z71_status_steppers>) {}
void MainWindow::onStatusMb(std::shared_ptr<Z71_status_mb>) {}
void MainWindow::onSpectra(std::shared_ptr<Z71_spect_event>) {}

// ---- Database ------------------------------------------------------------------

void MainWindow::adminCredentials()
{
    // Replaces whatever user db_ held, which is why the strip shows Administrator for a local
    // database.
    db_->setUserName(QString::fromLatin1(kAdminUser));
    db_->setPassword(Database::adminPassword());
}

void MainWindow::connectDatabase(bool, bool askPassword, bool writeError)
{
    // The embedded case comes first and overrides askPassword. Without either, the credentials
    // already held by db_ are used.
    if (embedded_) {
        adminCredentials();
    } else if (askPassword) {
        // Code 0 means attached. Two wrong passwords and then a right one leave the loop in the
        // third round; a cancelled dialog leaves it at once. The strip is redrawn after each
        // failure and once more at the end.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (loginDialog_->exec() != QDialog::Accepted)
                break;
            db_->setUserName(loginDialog_->username());
            db_->setPassword(loginDialog_->password());
            const int code = db_->connectDatabase();
            if (writeError)
                db_->processError(code);
            if (code == 0)
                break;
            setState();
        }
        setState();
        // The loop has made its own attempts, so the attach below must not run as well.
        return;
    }
    const int code = db_->connectDatabase();
    if (writeError)
        db_->processError(code);
    // A failed attach is closed before setState asks whether the database is connected.
    if (code != 0)
        db_->disconnectDatabase();
    setState();
}

bool MainWindow::createDatabase()
{
    if (embedded_) {
        // The credentials set in either branch stay in db_, so the caller can attach after the
        // creation without asking again.
        adminCredentials();
    } else {
        if (loginDialog_->exec() != QDialog::Accepted)
            return false;
        db_->setUserName(loginDialog_->username());
        db_->setPassword(loginDialog_->password());
    }
    if (db_->testDatabase() == 0)
        return false;  // a current database already answers at this name
    ProgressDialog progress(tr("Creating database..."), QString(), 0, 1, this);
    progress.setValue(1);
    progress.show();
    // The creation below blocks the event loop, so up to 90 ms of events are handled here to give
    // the dialog a chance to be painted.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 90);
    const int code = db_->createDatabase();
    // Hidden before the result is reported, whether the creation worked or failed.
    progress.hide();
    db_->processError(code);
    return code == 0;
}

// The folder the database file dialogs start in: the folder of the last file
// chosen, else the data folder ("DataDir"; the working directory when empty),
// where the measurement keeps its files.
QString MainWindow::databaseFolder() const
{
    if (!lastPath_.isEmpty())
        return lastPath_;
    const QString dataDir = QSettings().value(QStringLiteral("DataDir")).toString();
    // A relative folder is resolved against the working directory: data under /home/lab becomes
    // /home/lab/data.
    return QFileInfo(dataDir.isEmpty() ? QDir::currentPath() : dataDir).absoluteFilePath();
}

void MainWindow::createLocalDatabase()
{
    const QString file = FileDialogs::getSaveFileName(
        this, tr("Insert a database name"),
        QStringLiteral("%1/%2").arg(databaseFolder(), QStringLiteral("vosmikview.fdb")),
        tr("firebird database files (*.fdb)"));
    if (file.isEmpty())
        return;
    lastPath_ = QFileInfo(file).absolutePath();
    qCDebug(lcDatabase) << "database_name:" << file << " Path:" << lastPath_;
    // The empty server name is what makes isLocalDatabase true, so it must be cleared before
    // embedded_ is derived, and embedded_ must be set before createDatabase chooses between the
    // administrator's credentials and the login dialog.
    db_->setServerName(QString());
    db_->setDatabaseName(file);
    embedded_ = isLocalDatabase();
    if (createDatabase()) {
        // Attaches with the credentials createDatabase has just set, and without a second report,
        // since createDatabase has already passed its code to processError.
        connectDatabase(false, false, false);
        setState();
    }
}

void MainWindow::openLocalDatabase()
{
    const QString file = FileDialogs::getOpenFileName(this, tr("Select local database to open"), databaseFolder(),
                                                      tr("firebird database files (*.fdb)"));
    // An empty name means the dialog was cancelled; returning before db_ is touched keeps the
    // present database.
    if (file.isEmpty())
        return;
    lastPath_ = QFileInfo(file).absolutePath();
    db_->setDatabaseName(file);
    db_->setServerName(QString());
    embedded_ = isLocalDatabase();
    // Asking for a password has no effect here: the server name is empty, so connectDatabase takes
    // the embedded branch.
    connectDatabase(false, true, true);
    setState();
}

// A local file always goes through the embedded engine with the
// administrator's credentials: a database server that happens to run on this
// machine neither takes the attach nor asks for a login.
bool MainWindow::isLocalDatabase() const
{
    return db_->serverName().isEmpty();
}

void MainWindow::openRemoteDatabase() {}
void MainWindow::createRemoteDatabase() {}
