#pragma once
// The main window: owns the device object, the device seeker, the conveyor
// controller, the segment list, the database and the SQL layer; hosts the
// measurement, maintenance and calibration pages above the status strip;
// runs the device connection state machine with automatic reconnection on a
// one-second tick; binds the core logger's protocol objects whenever a core
// logger connects; attaches or creates the measurement database.

#include <QMainWindow>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "app/mainpage.h"
#include "device/z71_records.h"

class AboutDialog;
class Database;
class DatabaseLoginDialog;
class DbSql;
class DSPList;
class Params;
class PreferencesDialog;
class QTimer;
class StatusBarWidget;
class Stepper;
class Ui_MainWindow;
class Z29Protocol;
class Z71Protocol;
class ZXXDevice;
class ZXXSeeker;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Device connection states.
    enum State { Disconnected = 0, Connecting = 1, Connected = 2, ConnectionError = 3 };

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void readSettings();
    void writeSettings();
    void bindProtocols();
    void setState();

    // Read access for the owner and for checks.
    Ui_MainWindow* form() const { return ui; }
    int state() const { return state_; }
    bool autoReconnect() const { return autoReconnect_; }
    QString connectionString() const { return connString_; }
    bool isEmbedded() const { return embedded_; }
    // Ctrl+C or SIGTERM: a running measurement stops (what is stored stays),
    // the window closes the ordinary way and every event loop ends, also
    // those of dialogs and message boxes that are open.
    void closeOnSignal();
    QString lastPath() const { return lastPath_; }
    std::shared_ptr<ZXXDevice> device() const { return device_; }
    std::shared_ptr<ZXXSeeker> seeker() const { return seeker_; }
    std::shared_ptr<Z29Protocol> commonProtocol() const { return common_; }
    std::shared_ptr<Z71Protocol> loggerProtocol() const { return logger_; }
    QSharedPointer<Stepper> stepper() const { return stepper_; }
    QSharedPointer<DSPList> dspList() const { return dspList_; }
    QSharedPointer<Database> database() const { return db_; }
    QSharedPointer<DbSql> dbSql() const { return dbSql_; }
    QSharedPointer<Params> params() const { return params_; }
    DatabaseLoginDialog* loginDialog() const { return loginDialog_; }
    AboutDialog* aboutDialog() const { return aboutDialog_; }
    PreferencesDialog* preferencesDialog() const { return preferencesDialog_; }
    StatusBarWidget* statusBarWidget() const;
    // The page of `kind` in the stack (an empty one when no maker was registered).
    QWidget* page(MainPage::Kind kind) const;

signals:
    void deviceParamsSignal(int deviceType);
    void deviceSettingsSignal(int deviceType);
    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);
    void dbConnected();

public slots:
    void onConnectRequest();
    void onDisconnectRequest();
    void options();
    void deviceParams();
    void deviceSettings();
    void readPermissions();
    bool createDatabase();
    void connectDatabase(bool initDBParams, bool askPassword, bool writeError);
    void openLocalDatabase();
    void openRemoteDatabase();
    void createLocalDatabase();
    void createRemoteDatabase();
    void onDeviceConnected();
    void onDeviceConnectionError();
    void onDeviceDisconnected();
    void switchToMeasurement();
    void switchToCalibration();
    void switchToMaintenance();
    void onTimer();
    void onStatusDsp(std::shared_ptr<Z71_status_dsp> status);
    void onStatusSteppers(std::shared_ptr<Z71_status_steppers> status);
    void onStatusMb(std::shared_ptr<Z71_status_mb> status);
    void onSpectra(std::shared_ptr<Z71_spect_event> spectra);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Starts an attempt with the held connection string unless a connection
    // is already open or pending: the device object holds one connection.
    void startConnection();
    void adminCredentials();
    bool isLocalDatabase() const;
    QString databaseFolder() const;
    // The conveyor controller, then the segment list, to the three pages.
    void handOverConveyorAndSegments();

    Ui_MainWindow* ui;
    MainPage* pages_[MainPage::KindCount] = {};
    std::shared_ptr<ZXXDevice> device_;
    std::shared_ptr<ZXXSeeker> seeker_;
    std::shared_ptr<Z29Protocol> common_;
    std::shared_ptr<Z71Protocol> logger_;
    QSharedPointer<Stepper> stepper_;
    QSharedPointer<DSPList> dspList_;
    QSharedPointer<Database> db_;
    QSharedPointer<DbSql> dbSql_;
    DatabaseLoginDialog* loginDialog_ = nullptr;
    AboutDialog* aboutDialog_ = nullptr;
    PreferencesDialog* preferencesDialog_ = nullptr;
    QString lastPath_;
    int state_ = Disconnected;
    bool autoReconnect_ = true;
    QString connString_;
    bool embedded_ = false;
    QSharedPointer<Params> params_;
    QTimer* timer_ = nullptr;
};
