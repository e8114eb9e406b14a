#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <mutex>
#include <string>
#include <unordered_map>

#include "database/fbclient.h"

class QDateTime;

// Application error codes of the database operations.
namespace DbError {
enum : int {
    Ok = 0,
    ConnectFailed = 1,
    ServerUnreachable = 2,
    WrongPassword = 3,
    OpenFailed = 4,
    DeleteFailed = 5,
    WrongVersion = 6,
    NoPassword = 8,
    OpenCreateFailed = 9,
    NotADatabase = 10,
    NotAdministrator = 11,
};
}

int dBGetErrorCode(int engineCode);
int dBGetErrorCodeStr(const char* message);

// The application's one connection to the measurement database.
class Database : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 0x2001;

    Database();
    ~Database() override;

    void setServerName(const QString& name) { serverName_ = name; }
    void setDatabaseName(const QString& name) { databasePath_ = name; }
    void setUserName(const QString& name) { userName_ = name; }
    void setPassword(const QString& password) { password_ = password; }
    QString serverName() const { return serverName_; }
    QString databaseName() const { return databasePath_; }
    QString userName() const { return userName_; }
    QString password() const { return password_; }

    // The connection's handle (null before the first connect). Safe from any
    // thread; a user on more than one thread holds the handle's mutex() for
    // each whole transaction.
    fb::Database database() const;
    // A statement of the connection db (this object's handle), prepared in
    // tr on its first use and kept until the connection ends; run it with
    // execute(tr). The caller holds db's mutex() and uses a statement for
    // one thing at a time (one open cursor).
    fb::Statement preparedStatement(const fb::Database& db, const fb::Transaction& tr, const char* sql);
    bool isConnected() const;
    bool isEmbedded();

    int connectDatabase();
    int createDatabase();
    int testDatabase();
    int disconnectDatabase();
    QString getServerVersion();
    bool getUser(const QString& userName, QString* firstName, QString* lastName, QString* password, int* groupId);
    bool getUserInfo();

    void processError(int code);
    static QString errorMessage(int code);
    // The message of a code with the engine's reason and engine code of the
    // failure that gave it, when it came from the engine.
    static QString errorText(int code);
    static void errorOutput(const QString& text);

    // Schema.
    virtual void createDBStruct(fb::Database handle);
    int getDBVersion(fb::Database handle);
    bool upgradeDB(fb::Database handle);
    bool upgradeStep(fb::Database handle, int version);
    bool upgradeFrom0x2000(fb::Database handle);
    void setDBVersion(fb::Database handle, int version);

    // User administration and server services.
    bool addUser(const QString& userName, const QString& firstName, const QString& lastName,
                 const QString& password, int groupId);
    int modifyUser(const QString& userName, const QString& firstName, const QString& lastName,
                   const QString& password, int groupId);
    bool deleteUser(const QString& userName);
    bool getUserList(QList<QString>* userNames, QList<QString>* firstNames, QList<QString>* lastNames,
                     QList<int>* groupIds);
    bool checkExists(const QString& query);
    int dropDatabase();
    int testServer();
    int getDevice(const QString& serial);
    QString getDayInfo(const QDateTime& when, const QString& text);
    void playNote(int note);
    bool isRoot() const;
    QString fullUserName();
    int groupId() const { return groupId_; }

    // The administrator password from the settings (never logged or shown).
    static QString adminPassword();
    // Message of the most recent failure, for diagnostics.
    static QString lastDBError();

protected:
    // Gives the other users what they need to insert rows and takes from
    // them every right on DB_VERSION but reading it (idempotent); a failure
    // is warned of, the connection kept.
    void grantOrdinaryUsersRights(fb::Database handle);

private:
    static void storeError(const std::string& message);
    static int mapError(const fb::Exception& e);
    fb::Database localHandle() const;
    fb::Service service(const QString& config = {}) const;
    fb::Service userService() const;
    void setHandle(fb::Database handle);
    // Frees the kept statements (before their connection detaches).
    void dropPreparedStatements();

    int groupId_ = 0;
    QString serverName_;
    QString databasePath_;
    QString userName_ = QStringLiteral("SYSDBA");
    QString password_;
    QString fullUserName_ = QStringLiteral("SYSDBA");
    mutable std::mutex handleMutex_; // guards handle_ itself, never held for long
    fb::Database handle_;
    std::mutex preparedMutex_;
    fb::Database preparedFor_; // the connection of prepared_
    std::unordered_map<std::string, fb::Statement> prepared_;
};
