/*
 * Opens, creates, upgrades, tests and drops a Firebird measurement database, and manages the
 * server's users through its services manager. connectDatabase publishes one shared handle;
 * queries on it hold that handle's mutex for their whole transaction, so that a reconnect or
 * disconnect waits for them. Testing, creating and dropping work on handles of their own. Engine
 * exceptions are caught and turned into a DbError code, a bool or a default value. The text and
 * reason of a failure stay in file-level variables shared by the threads, from which errorText
 * builds the operator's message, so it is to be called before another operation replaces them.
 */
#include "database/database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include "database/dblog.h"

namespace {

// The diagnostics below are written from whichever thread failed.
std::mutex g_errorMutex;
// Kept apart from g_reason: clearReason leaves it alone, so it may still hold the message of an
// old failure after a later success.
QString g_lastDBError;
// The engine's own reason for the failure of the current connect, create,
// test or disconnect, and its engine code (0 when it has none), for the
// operator's error box.
QString g_reason;
long g_reasonCode = 0;

// Writes both values under one lock, so that errorText cannot pair the reason of one failure with
// the engine code of another.
void setReason(const QString& reason, long code)
{
    std::lock_guard lock(g_errorMutex);
    g_reason = reason;
    g_reasonCode = code;
}

void clearReason()
{
    setReason(QString(), 0);
}

constexpr const char* kAdmin = "SYSDBA";
// Names only the providers that go through a server process, which leaves out the engine that
// would run inside this program.
constexpr const char* kLocalServerOnly = "Providers=Remote,Loopback";

// The id generators that the SQL layer draws from; every user that may
// insert rows needs USAGE on them.
const char* const kIdGenerators[] = {"BOREHOLE_ID", "BOREHOLE_CORE_ID", "BOREHOLE_CORE_MEAS_ID", "SPECT_ID"};

// Whether PUBLIC holds `privilege` on `object` (a table or generator) or,
// with `otherThan` set, any privilege there but that one.
bool publicHolds(const fb::Statement& st, const char* object, const char* privilege, bool otherThan = false)
{
    // The comparison operator cannot be a bound parameter, so it is put into the text; the object
    // and the privilege are bound. One row is enough for the answer, so only the first is fetched.
    st->prepare(std::string("SELECT 1 FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'PUBLIC' AND RDB$RELATION_NAME = ? "
                            "AND RDB$PRIVILEGE ") +
                (otherThan ? "<>" : "=") + " ?");
    st->set(1, std::string(object));
    st->set(2, std::string(privilege));
    st->execute();
    return st->fetch();
}

// What every user (PUBLIC) holds beyond the tables of measurements: USAGE on
// the id generators, to insert rows, and SELECT alone on DB_VERSION: only the
// administrator changes the version (upgrades), since a version that another
// user set would keep everybody out. Adds only what is missing and takes only
// what is too much, in the caller's transaction, so that it serves both a new
// database and the administrator's every attach. Object names are fixed
// identifiers, never outside input.
void settleOrdinaryUsersRights(const fb::Statement& st)
{
    // Testing first means that a database already in order gets no GRANT at all when the
    // administrator attaches.
    for (const char* gen : kIdGenerators) {
        if (publicHolds(st, gen, "G"))
            continue;
        st->prepare(std::string("GRANT USAGE ON GENERATOR ") + gen + " TO PUBLIC");
        st->execute();
    }
    // REVOKE ALL takes SELECT away too, so this step must come before the check for SELECT. If
    // PUBLIC holds "S" and "U", "U" is found here, both are revoked, and the next step grants
    // SELECT again. If it holds "S" alone, neither statement runs.
    if (publicHolds(st, "DB_VERSION", "S", true)) {
        st->prepare("REVOKE ALL ON DB_VERSION FROM PUBLIC");
        st->execute();
    }
    if (!publicHolds(st, "DB_VERSION", "S")) {
        st->prepare("GRANT SELECT ON DB_VERSION TO PUBLIC");
        st->execute();
    }
}

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The embedded engine keeps its lock files in FIREBIRD_LOCK; without it a
// non-root user may find the shared default folder unusable.
void prepareLockFolder()
{
    // A folder chosen by whoever started the program takes precedence.
    if (!qEnvironmentVariableIsEmpty("FIREBIRD_LOCK"))
        return;
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        return;
    QString dir = base + QStringLiteral("/vosmikview-firebird");
    // The variable is set only once the folder exists; mkpath also succeeds when an earlier run
    // has made it. Otherwise the engine keeps its default.
    if (QDir().mkpath(dir))
        qputenv("FIREBIRD_LOCK", QFile::encodeName(dir));
}

} // namespace

// A code without a case of its own, 0 included, becomes ConnectFailed, so the result is never Ok.
// isEmbedded also relies on the WrongPassword case to recognise a server that answered.
int dBGetErrorCode(int engineCode)
{
    switch (engineCode) {
    case 335544472: return DbError::WrongPassword;
    case 335544721: return DbError::ServerUnreachable;
    case 335544510: return DbError::DeleteFailed;
    case 335544344: return DbError::OpenCreateFailed;
    case 335544323: return DbError::NotADatabase;
    default: return DbError::ConnectFailed;
    }
}

int dBGetErrorCodeStr(const char* /*message*/)
{
    return DbError::NoPassword;
}

Database::Database()
{
    // Done in the constructor so that the environment is set before this object first calls the
    // engine.
    prepareLockFolder();
}

Database::~Database()
{
    // Frees the statements while handle_ still refers to their connection.
    dropPreparedStatements();
}

void Database::storeError(const std::string& message)
{
    const QString text = fromUtf8(message);
    std::lock_guard lock(g_errorMutex);
    g_lastDBError = text;
}

QString Database::lastDBError()
{
    std::lock_guard lock(g_errorMutex);
    return g_lastDBError;
}

// Besides choosing the code it records the reason and engine code for errorText, so a handler that
// returns a DbError code has to pass its exception through here. storeError alone fills only
// lastDBError().
int Database::mapError(const fb::Exception& e)
{
    setReason(dblog::reason(e.what()), e.engineCode());
    if (e.isEngineError())
        return dBGetErrorCode(static_cast<int>(e.engineCode()));
    return dBGetErrorCodeStr(e.what());
}

QString Database::adminPassword()
{
    return QSettings().value(QStringLiteral("Database/AdminPassword"), QStringLiteral("tulipgard")).toString();
}

// Builds a handle from the current settings and does not put it in handle_, so what is done with
// it leaves the shared connection's handle alone.
fb::Database Database::localHandle() const
{
    return fb::databaseFactory(utf8(serverName_), utf8(databasePath_), utf8(userName_), utf8(password_));
}

fb::Service Database::service(const QString& config) const
{
    return fb::serviceFactory(utf8(serverName_), utf8(userName_), utf8(password_), utf8(config));
}

fb::Service Database::userService() const
{
    // User records of a local file are those of a local server. The embedded
    // engine must not open the server's security database itself: that
    // locks the server's own logins out while this process runs.
    return service(serverName_.isEmpty() ? QString::fromLatin1(kLocalServerOnly) : QString());
}

// Returns its own copy of the handle, so a caller goes on with the same one even if another thread
// replaces handle_ meanwhile. Using it still calls for the handle's mutex.
fb::Database Database::database() const
{
    std::lock_guard lock(handleMutex_);
    return handle_;
}

void Database::setHandle(fb::Database handle)
{
    std::lock_guard lock(handleMutex_);
    handle_ = std::move(handle);
}

// Keeps one statement for each SQL text, and for one connection at a time. preparedMutex_ guards
// only the map; running the returned statement is covered by the connection's mutex, which the
// caller holds.
fb::Statement Database::preparedStatement(const fb::Database& db, const fb::Transaction& tr, const char* sql)
{
    std::lock_guard lock(preparedMutex_);
    // Statements belong to the connection they were prepared on, so a different handle empties the
    // map before anything is looked up.
    if (preparedFor_ != db) {
        prepared_.clear();
        preparedFor_ = db;
    }
    // The lookup inserts an empty entry for a new text. It is filled only after prepare has
    // succeeded, so a statement that failed to prepare is tried afresh at the next call.
    fb::Statement& st = prepared_[sql];
    if (!st) {
        fb::Statement made = fb::statementFactory(db, tr);
        made->prepare(sql);
        st = std::move(made);
    }
    return st;
}

void Database::dropPreparedStatements()
{
    std::lock_guard lock(preparedMutex_);
    prepared_.clear();
    preparedFor_.reset();
}

bool Database::isConnected() const
{
    // One copy serves both the null check and the call, so the handle cannot become null in
    // between.
    const fb::Database h = database();
    return h && h->connected();
}

// Finds out by logging in to a local server as administrator: true means that none answered, so
// the embedded engine serves the file. It makes a service connection at each call and does not use
// the user name or password set on this object.
bool Database::isEmbedded()
{
    if (!serverName_.isEmpty())
        return false;
    // Only a running local server may answer here: the embedded engine
    // would otherwise answer the services manager itself.
    try {
        fb::Service svc = fb::serviceFactory(std::string(), kAdmin, utf8(adminPassword()), kLocalServerOnly);
        svc->connect();
        fb::User u;
        u.userName = kAdmin;
        svc->getUser(u);
        return false;
    } catch (const fb::Exception& e) {
        // A refused password still proves that a server is running. Other failures are taken to
        // mean that there is none.
        if (e.isEngineError() && dBGetErrorCode(static_cast<int>(e.engineCode())) == DbError::WrongPassword)
            return false;
        return true;
    }
}

int Database::connectDatabase()
{
    clearReason();
    // old outlives oldLock, so the mutex is still there to be unlocked although setHandle(nullptr)
    // has already given up the member's reference.
    if (const fb::Database old = database()) {
        // Waits for a transaction that another thread runs on it.
        std::lock_guard oldLock(old->mutex());
        dropPreparedStatements();
        try {
            old->disconnect();
        } catch (const fb::Exception& e) {
            // A failed detach does not stop the new connection: the message is kept and the old
            // handle is dropped all the same.
            storeError(e.what());
        }
        setHandle(nullptr);
    }
    // The connection character set matches what utf8() and fromUtf8() exchange with the engine.
    fb::Database h = fb::databaseFactory(utf8(serverName_), utf8(databasePath_), utf8(userName_), utf8(password_),
                                         std::string(), "UTF8");
    // Nobody else uses the new connection before it is ready.
    std::unique_lock lock(h->mutex());
    // Published before it is attached, which is why the lock comes first: a thread that fetches
    // the handle now waits on its mutex until this method returns. After a failed connect the
    // handle stays here, detached, and isConnected() reports false.
    setHandle(h);
    try {
        h->connect();
        int version = getDBVersion(h);
        // The upgrade changes DB_VERSION, which only the administrator may do, so other users are
        // turned away. A newer version, say 0x2002, comes here as well: upgradeDB knows no step
        // from it, and the result is WrongVersion.
        if (version != kSchemaVersion) {
            if (!isRoot()) {
                h->disconnect();
                return DbError::NotAdministrator;
            }
            if (!upgradeDB(h)) {
                h->disconnect();
                return DbError::WrongVersion;
            }
        }
        // Comes after the version check, so that rights are settled only on a database of the
        // current schema.
        if (isRoot())
            grantOrdinaryUsersRights(h);
        // Uses a service connection of its own, not the handle locked here. For the administrator
        // it always succeeds; another user whose record cannot be read is detached again.
        if (getUserInfo())
            return DbError::Ok;
        h->disconnect();
        return DbError::WrongVersion;
    } catch (const fb::Exception& e) {
        int code = mapError(e);
        storeError(e.what());
        // A connection that failed half-way is not left attached.
        if (h->connected()) {
            // A second failure is swallowed, so that the message, reason and code reported stay
            // those of the first.
            try {
                h->disconnect();
            } catch (const fb::Exception&) {
            }
        }
        return code;
    }
}

int Database::createDatabase()
{
    clearReason();
    // A local file is made under a temporary name beside it and gets its own
    // name only when complete, so that a create cut short (the program
    // killed) never leaves a broken file under that name. A temporary file
    // left by such a create is made afresh. An existing file keeps the direct
    // way: the engine refuses it with its own reason.
    const bool viaTemporary = serverName_.isEmpty() && !databasePath_.isEmpty() && !QFileInfo::exists(databasePath_);
    // For example, "cores.fdb" is built as "cores.fdb.creating" in the same folder, so finishing
    // it takes no more than a rename there.
    const QString made = viaTemporary ? databasePath_ + QStringLiteral(".creating") : databasePath_;
    // Reports a failed file operation, for which there is no engine exception, in the way mapError
    // and storeError report an engine failure. The engine code 0 makes errorText leave out its
    // engine code line.
    const auto fileFailure = [](const std::string& what) {
        const std::string message = "*** Database::create ***\n" + what;
        errorOutput(QStringLiteral("%1 - ret:%2").arg(QString::fromStdString(message)).arg(DbError::OpenCreateFailed));
        storeError(message);
        setReason(dblog::reason(message.c_str()), 0);
        return DbError::OpenCreateFailed;
    };
    if (viaTemporary && QFileInfo::exists(made) && !QFile::remove(made))
        return fileFailure("cannot remove the unfinished file " + utf8(made));
    fb::Database h = fb::databaseFactory(utf8(serverName_), utf8(made), utf8(userName_), utf8(password_));
    bool created = false;
    try {
        h->create(3);
        // From here on the file belongs to this call, and the handler may delete it. If create()
        // itself throws, the flag is still false, so an existing file that the engine refused to
        // overwrite is not touched.
        created = true;
        h->connect();
        createDBStruct(h);
        // The engine has to let go of the file before it is renamed. The reset also keeps the
        // handler from dropping a database that is complete.
        h->disconnect();
        h.reset();
        // QFile::rename does not overwrite: it returns false when the target name exists.
        if (viaTemporary && !QFile::rename(made, databasePath_)) {
            // Another file took the name meanwhile: it is left alone.
            QFile::remove(made);
            return fileFailure("cannot rename " + utf8(made) + " to " + utf8(databasePath_));
        }
        return DbError::Ok;
    } catch (const fb::Exception& e) {
        int code = mapError(e);
        errorOutput(QStringLiteral("%1 - ret:%2").arg(QString::fromUtf8(e.what())).arg(code));
        storeError(e.what());
        // A file this call made but could not finish is removed again.
        if (created && h) {
            try {
                // The failure may have come before or after the attach, and drop() is called on an
                // attached database.
                if (!h->connected())
                    h->connect();
                h->drop();
            } catch (const fb::Exception& dropError) {
                // Keeps both messages, the original failure first, since that one explains the
                // result.
                storeError(std::string(e.what()) + "\n" + dropError.what());
            }
        }
        h.reset();
        // Catches the case where drop() failed; after a successful drop there is nothing left to
        // remove. Only for a local file, because with a server the path names a file on the
        // server's machine.
        if (created && serverName_.isEmpty())
            QFile::remove(made);
        return code;
    }
}

// Only reads the version and never upgrades, so a 0x2000 database gives WrongVersion here although
// connectDatabase would upgrade it for the administrator.
int Database::testDatabase()
{
    clearReason();
    fb::Database h = localHandle();
    try {
        h->connect();
        int version = getDBVersion(h);
        h->disconnect();
        return version == kSchemaVersion ? DbError::Ok : DbError::WrongVersion;
    } catch (const fb::Exception& e) {
        storeError(e.what());
        return mapError(e);
    }
}

int Database::disconnectDatabase()
{
    clearReason();
    fullUserName_.clear();
    const fb::Database h = database();
    // Without a connection there is nothing to do, so calling this twice is no error.
    if (!h)
        return DbError::Ok;
    std::lock_guard lock(h->mutex());
    dropPreparedStatements();
    try {
        h->disconnect();
        // The handle is given up only after a successful detach; when that fails it stays in
        // handle_ and disconnecting can be tried again.
        setHandle(nullptr);
        return DbError::Ok;
    } catch (const fb::Exception& e) {
        storeError(e.what());
        return mapError(e);
    }
}

// Falls back to the translated "N/A" on failure, so the result can be shown as it is. The request
// is not limited to a server process, so for a local file the embedded engine may answer.
QString Database::getServerVersion()
{
    QString result = tr("N/A");
    try {
        fb::Service svc = service();
        svc->connect();
        result = fromUtf8(svc->getVersion());
        svc->disconnect();
    } catch (const fb::Exception& e) {
        storeError(e.what());
    }
    return result;
}

// Each output pointer may be null. The given outputs are reset before the request, so after a
// false result they hold empty texts and 0 rather than values from an earlier call.
bool Database::getUser(const QString& userName, QString* firstName, QString* lastName, QString* password,
                       int* groupId)
{
    if (firstName)
        firstName->clear();
    if (lastName)
        lastName->clear();
    if (password)
        password->clear();
    if (groupId)
        *groupId = 0;
    try {
        fb::Service svc = userService();
        svc->connect();
        fb::User u;
        u.userName = utf8(userName);
        svc->getUser(u);
        if (firstName)
            *firstName = fromUtf8(u.firstName);
        if (lastName)
            *lastName = fromUtf8(u.lastName);
        if (password)
            *password = fromUtf8(u.password);
        if (groupId)
            *groupId = static_cast<int>(u.groupId);
        return true;
    } catch (const fb::Exception& e) {
        storeError(e.what());
        return false;
    }
}

// Refreshes groupId_ and fullUserName_ from the server's user record. When an ordinary user's
// record cannot be read, both keep their former values.
bool Database::getUserInfo()
{
    QString first, last, pass;
    int group = 0;
    if (isRoot()) {
        groupId_ = 0;
        fullUserName_ = QStringLiteral("Administrator");
        // The administrator's record is optional: if it cannot be read, or holds neither name,
        // "Administrator" stays. Otherwise the last name comes first, as for other users.
        if (getUser(userName_, &first, &last, &pass, &group) && (!first.isEmpty() || !last.isEmpty()))
            fullUserName_ = last + QLatin1Char(' ') + first;
        return true;
    }
    if (!getUser(userName_, &first, &last, &pass, &group))
        return false;
    groupId_ = group;
    fullUserName_ = last + QLatin1Char(' ') + first;
    return true;
}

// The case numbers are the values of DbError and must be kept in step with it. Codes 4 and 10
// share one wording, and a code without a case gets the general connection message.
QString Database::errorMessage(int code)
{
    switch (code) {
    case 0: return QString();
    case 2: return tr("Could not reach server!");
    case 3: return tr("Incorrect password!");
    case 4: return tr("Could not open database!");
    case 5: return tr("Could not delete database!");
    case 6: return tr("Incorrect database version!");
    case 8: return tr("Password not specified!");
    case 9: return tr("Could not open/create database");
    case 10: return tr("Could not open database!");
    default: return tr("Could not connect to database!");
    }
}

QString Database::errorText(int code)
{
    QString reason;
    long reasonCode = 0;
    {
        // Copies both values under one lock and builds the text after releasing it. With engine
        // code 335544472, which maps to 3, the result is "Incorrect password!", a blank line, the
        // reason, and then "(engine code 335544472)" on a line of its own.
        std::lock_guard lock(g_errorMutex);
        reason = g_reason;
        reasonCode = g_reasonCode;
    }
    QString text = errorMessage(code);
    if (!reason.isEmpty())
        text += QStringLiteral("\n\n") + reason;
    if (reasonCode != 0)
        text += QStringLiteral("\n(") + tr("engine code %1").arg(reasonCode) + QLatin1Char(')');
    return text;
}

// Shows a modal box and returns when it is closed, so it must be called on the GUI thread. Ok
// shows nothing.
void Database::processError(int code)
{
    if (code == 0)
        return;
    QMessageBox::critical(nullptr, tr("Error"), errorText(code), QMessageBox::Ok);
}

void Database::errorOutput(const QString& text)
{
    // A trace only: the failure itself reaches the operator through the
    // operation's result (its box, or the caller's report).
    qCDebug(lcDatabase).noquote() << text;
}

// ------------------------------------------------------------------ schema

void Database::createDBStruct(fb::Database handle)
{
    // The order of the groups matters: domains come before the tables that use them, and a table
    // before those whose foreign keys refer to it. Deleting a borehole cascades to its cores and
    // their measurements, and deleting a spectrum removes the measurements that refer to it, but
    // deleting a measurement leaves its spectra. TID is NOT NULL, so a measurement needs three
    // existing spectra before it can be inserted.
    static const char* const groups[][12] = {
        {"CREATE DOMAIN TID AS INT NOT NULL",
         "CREATE DOMAIN TNULL_ID AS INT",
         "CREATE DOMAIN TSPECTRUM AS BLOB",
         "CREATE DOMAIN TUSER AS VARCHAR(32)",
         "CREATE DOMAIN TUNIT AS VARCHAR(16)",
         "CREATE DOMAIN TNAME AS VARCHAR(64)",
         "CREATE DOMAIN TSERIAL AS VARCHAR(16)", nullptr},
        {"CREATE GENERATOR BOREHOLE_ID",
         "CREATE GENERATOR BOREHOLE_CORE_ID",
         "CREATE GENERATOR BOREHOLE_CORE_MEAS_ID",
         "CREATE GENERATOR SPECT_ID",
         "CREATE GENERATOR MODEL_ID", nullptr},
        {"CREATE TABLE DB_VERSION (VERSION INT, CREATE_DATE TIMESTAMP)", nullptr},
        {"CREATE TABLE DB_BOREHOLE (ID TID, DATE_TIME TIMESTAMP, DATE_TIME_LAST_UPDATED TIMESTAMP, "
         "NAME VARCHAR(64), USERNAME TUSER, FROM_DEPTH FLOAT, TO_DEPTH FLOAT, FINISHED INT, FLAGS INT, "
         "DEPTH_UNIT INT, PRIMARY KEY(ID))", nullptr},
        {"CREATE TABLE DB_BOREHOLE_CORE (ID TID, BOREHOLE_ID TID, START_DEPTH FLOAT, STOP_DEPTH FLOAT, "
         "INCREMENT FLOAT, ORIENTATION INT, NUM_SEGMENTS INT, FLAGS INT, PRIMARY KEY(ID), "
         "FOREIGN KEY(BOREHOLE_ID) REFERENCES DB_BOREHOLE(ID) ON UPDATE CASCADE ON DELETE CASCADE)", nullptr},
        {"CREATE TABLE DB_SPECT (ID TID, LIVE_TIME DOUBLE PRECISION, CLOCK_TIME DOUBLE PRECISION, "
         "NCHANNELS INT, FWHM_CS137 FLOAT, NUM_OK INT, ENERGY_OFFSET FLOAT, ENERGY_SLOPE FLOAT, "
         "ENERGY_QUAD FLOAT, FLAGS INT, SPECTRUM TSPECTRUM, PRIMARY KEY(ID))", nullptr},
        {"CREATE TABLE DB_BOREHOLE_CORE_MEAS (ID TID, CORE_ID TID, DEPTH FLOAT, "
         "ACTIVITY_1 FLOAT, ACTIVITY_2 FLOAT, ACTIVITY_3 FLOAT, ACTIVITY_4 FLOAT, "
         "ACTIVITY_1_SD FLOAT, ACTIVITY_2_SD FLOAT, ACTIVITY_3_SD FLOAT, ACTIVITY_4_SD FLOAT, "
         "BELOW_DET_LIMIT_1 INT, BELOW_DET_LIMIT_2 INT, BELOW_DET_LIMIT_3 INT, "
         "DET_LIMIT_1 FLOAT, DET_LIMIT_2 FLOAT, DET_LIMIT_3 FLOAT, "
         "SPECT1_ID TID, SPECT2_ID TID, SPECT3_ID TID, SEG_NUM INT, SEG_SERIAL VARCHAR(16), FLAGS INT, "
         "PRIMARY KEY(ID), "
         "FOREIGN KEY(CORE_ID) REFERENCES DB_BOREHOLE_CORE(ID) ON UPDATE CASCADE ON DELETE CASCADE, "
         "FOREIGN KEY(SPECT1_ID) REFERENCES DB_SPECT(ID) ON UPDATE CASCADE ON DELETE CASCADE, "
         "FOREIGN KEY(SPECT2_ID) REFERENCES DB_SPECT(ID) ON UPDATE CASCADE ON DELETE CASCADE, "
         "FOREIGN KEY(SPECT3_ID) REFERENCES DB_SPECT(ID) ON UPDATE CASCADE ON DELETE CASCADE)", nullptr},
        {"CREATE TABLE DB_MODELS (ID TID, SERIAL TSERIAL, TYPE INT, PRIMARY KEY(ID))", nullptr},
    };

    fb::Transaction tr = fb::transactionFactory(handle);
    fb::Statement st;
    // Each group is committed before the next starts, so later statements build on objects that
    // already exist in the database.
    for (const auto& group : groups) {
        tr->start();
        if (!st)
            st = fb::statementFactory(handle, tr);
        // Stops at the null that ends the group. With 12 places in a row, a group can hold at most
        // 11 statements.
        for (const char* const* sql = group; *sql; ++sql) {
            st->prepare(*sql);
            st->execute();
        }
        tr->commit();
    }

    // Writes the one row that getDBVersion reads and setDBVersion updates. Without it the version
    // would read as 0, for which there is no upgrade step.
    tr->start();
    st->prepare("INSERT INTO DB_VERSION (VERSION,CREATE_DATE) VALUES(?,?)");
    st->set(1, static_cast<int32_t>(kSchemaVersion));
    st->set(2, fb::Timestamp::now());
    st->execute();
    tr->commit();

    tr->start();
    // DB_VERSION is left out on purpose of this list: full rights on it would let any user change
    // the version. The call after the loop gives SELECT on it.
    for (const char* table : {"DB_BOREHOLE", "DB_BOREHOLE_CORE", "DB_BOREHOLE_CORE_MEAS", "DB_SPECT"}) {
        st->prepare(std::string("GRANT ALL ON ") + table + " TO PUBLIC");
        st->execute();
    }
    settleOrdinaryUsersRights(st);
    tr->commit();
}

void Database::grantOrdinaryUsersRights(fb::Database handle)
{
    try {
        fb::Transaction tr = fb::transactionFactory(handle);
        tr->start();
        fb::Statement st = fb::statementFactory(handle, tr);
        settleOrdinaryUsersRights(st);
        tr->commit();
    } catch (const fb::Exception& e) {
        // The database stays attached; nothing else tells of this.
        dblog::warn(QStringLiteral("the other users' rights could not be set: they may be unable to store data, "
                                   "or able to change the database version"),
                    e.what());
        storeError(e.what());
    }
}

// Gives 0 when DB_VERSION has no row; a missing table throws instead. It takes no lock:
// connectDatabase already holds the handle's mutex, and testDatabase uses a handle of its own.
int Database::getDBVersion(fb::Database handle)
{
    fb::Transaction tr = fb::transactionFactory(handle);
    tr->start();
    fb::Statement st = fb::statementFactory(handle, tr);
    st->prepare("SELECT VERSION FROM DB_VERSION");
    st->execute();
    int32_t version = 0;
    if (st->fetch())
        st->get(1, version);
    return version;
}

// Applies one step per pass and reads the version again after it. From 0x2000 the first pass
// writes 0x2001, the second reading matches kSchemaVersion, and the result is true. Call it only
// when the version differs: from 0x2001 itself there is no step, and the result would be false.
bool Database::upgradeDB(fb::Database handle)
{
    // The limit ends the loop should a step report success without bringing the version to the
    // current one.
    for (int pass = 0; pass < 1001; ++pass) {
        int v = getDBVersion(handle);
        if (!upgradeStep(handle, v))
            return false;
        if (getDBVersion(handle) == kSchemaVersion)
            return true;
    }
    return false;
}

// Picks the step by the version found. When kSchemaVersion is raised, a branch for the former
// version is needed here, or existing databases are refused.
bool Database::upgradeStep(fb::Database handle, int version)
{
    try {
        if (version == 0x2000)
            return upgradeFrom0x2000(handle);
        return false;
    } catch (const fb::Exception& e) {
        int code = mapError(e);
        errorOutput(QStringLiteral("%1 - ret:%2").arg(QString::fromUtf8(e.what())).arg(code));
        storeError(e.what());
        return false;
    }
}

bool Database::upgradeFrom0x2000(fb::Database handle)
{
    try {
        // This step changes only the stored number; the tables stay as they are.
        setDBVersion(handle, 0x2001);
        return true;
    } catch (const fb::Exception& e) {
        errorOutput(QString::fromUtf8(e.what()));
        storeError(e.what());
        return false;
    }
}

// There is no WHERE because the table holds a single row; on an empty table nothing would change.
// Ordinary users have no right to this UPDATE.
void Database::setDBVersion(fb::Database handle, int version)
{
    fb::Transaction tr = fb::transactionFactory(handle);
    tr->start();
    fb::Statement st = fb::statementFactory(handle, tr);
    st->prepare("UPDATE DB_VERSION SET VERSION=?");
    st->set(1, static_cast<int32_t>(version));
    st->execute();
    tr->commit();
}

// ------------------------------------------------------ user administration

namespace {

// A negative group id wraps to a large unsigned value (-1 becomes 4294967295); getUser and
// getUserList cast it back to int.
fb::User userRecord(const QString& userName, const QString& firstName, const QString& lastName,
                    const QString& password, int groupId)
{
    fb::User u;
    u.userName = utf8(userName);
    u.password = utf8(password);
    u.firstName = utf8(firstName);
    u.lastName = utf8(lastName);
    u.groupId = static_cast<uint32_t>(groupId);
    return u;
}

} // namespace

// As in the other user methods, a failure goes to storeError and not to mapError, so its text is
// found in lastDBError() and not in errorText().
bool Database::addUser(const QString& userName, const QString& firstName, const QString& lastName,
                       const QString& password, int groupId)
{
    try {
        fb::Service svc = userService();
        svc->connect();
        svc->addUser(userRecord(userName, firstName, lastName, password, groupId));
        return true;
    } catch (const fb::Exception& e) {
        errorOutput(QStringLiteral("%1 - ret:%2").arg(QString::fromUtf8(e.what())).arg(1));
        storeError(e.what());
        return false;
    }
}

// Returns 0 for success and 1 for failure, the reverse of the bool that addUser and deleteUser
// give.
int Database::modifyUser(const QString& userName, const QString& firstName, const QString& lastName,
                         const QString& password, int groupId)
{
    try {
        fb::Service svc = userService();
        svc->connect();
        svc->modifyUser(userRecord(userName, firstName, lastName, password, groupId));
        return 0;
    } catch (const fb::Exception& e) {
        storeError(e.what());
        return 1;
    }
}

bool Database::deleteUser(const QString& userName)
{
    try {
        fb::Service svc = userService();
        svc->connect();
        svc->removeUser(utf8(userName));
        return true;
    } catch (const fb::Exception& e) {
        errorOutput(QStringLiteral("%1 - ret:%2").arg(QString::fromUtf8(e.what())).arg(1));
        storeError(e.what());
        return false;
    }
}

// The lists run in parallel: index i is the same user in each of them. A null pointer leaves that
// column out.
bool Database::getUserList(QList<QString>* userNames, QList<QString>* firstNames, QList<QString>* lastNames,
                           QList<int>* groupIds)
{
    try {
        fb::Service svc = userService();
        svc->connect();
        std::vector<fb::User> users;
        svc->getUsers(users);
        // Cleared only after the request has succeeded, so on failure the caller's lists keep what
        // they held.
        if (userNames)
            userNames->clear();
        if (firstNames)
            firstNames->clear();
        if (lastNames)
            lastNames->clear();
        if (groupIds)
            groupIds->clear();
        for (const fb::User& u : users) {
            if (userNames)
                userNames->append(fromUtf8(u.userName));
            if (firstNames)
                firstNames->append(fromUtf8(u.firstName));
            if (lastNames)
                lastNames->append(fromUtf8(u.lastName));
            if (groupIds)
                groupIds->append(static_cast<int>(u.groupId));
        }
        return true;
    } catch (const fb::Exception& e) {
        errorOutput(QStringLiteral("%1 - ret:%2").arg(QString::fromUtf8(e.what())).arg(1));
        storeError(e.what());
        return false;
    }
}

// Runs the caller's complete SQL text and tells whether it gives at least one row. False also
// stands for a missing connection or a failed query, so by itself it does not prove that the row
// is absent.
bool Database::checkExists(const QString& query)
{
    try {
        const fb::Database h = database();
        if (!h)
            throw fb::Exception("*** Database::checkExists ***\nno connection");
        std::lock_guard lock(h->mutex());
        fb::Transaction tr = fb::transactionFactory(h);
        tr->start();
        fb::Statement st = fb::statementFactory(h, tr);
        st->prepare(utf8(query));
        st->execute();
        // Fetched before the commit, which would close the cursor.
        bool row = st->fetch();
        tr->commit();
        return row;
    } catch (const fb::Exception& e) {
        errorOutput(QStringLiteral("%1 - ret:%2").arg(QString::fromUtf8(e.what())).arg(1));
        storeError(e.what());
        return false;
    }
}

// Attaches with a handle of its own and does not close the shared connection. That one has to be
// disconnected first, since Firebird refuses to drop a database that has other attachments.
int Database::dropDatabase()
{
    fb::Database h = localHandle();
    try {
        h->connect();
        h->drop();
        return DbError::Ok;
    } catch (const fb::Exception& e) {
        storeError(e.what());
        return mapError(e);
    }
}

// Logs in to the services manager only; the database file is not opened, so Ok says nothing about
// it.
int Database::testServer()
{
    try {
        fb::Service svc = service();
        svc->connect();
        svc->disconnect();
        return DbError::Ok;
    } catch (const fb::Exception& e) {
        storeError(e.what());
        return mapError(e);
    }
}

// Returns -1 for an unknown serial, a row without a type, a missing connection or a failed query.
// SERIAL is not unique in DB_MODELS, so the first row found decides. A failure is only traced and
// leaves lastDBError() as it was.
int Database::getDevice(const QString& serial)
{
    int type = -1;
    try {
        const fb::Database h = database();
        if (!h)
            throw fb::Exception("*** Database::getDevice ***\nno connection");
        std::lock_guard lock(h->mutex());
        fb::Transaction tr = fb::transactionFactory(h);
        tr->start();
        fb::Statement st = fb::statementFactory(h, tr);
        st->prepare("SELECT TYPE FROM DB_MODELS WHERE SERIAL=?");
        st->set(1, utf8(serial));
        st->execute();
        if (st->fetch()) {
            int32_t t = -1;
            if (!st->get(1, t))
                type = t;
        }
        tr->commit();
    } catch (const fb::Exception& e) {
        errorOutput(QString::fromUtf8(e.what()));
    }
    return type;
}

QString Database::getDayInfo(const QDateTime&, const QString&)
{
    return QString();
}

void Database::playNote(int)
{
}

// Goes by the name that was set, in any letter case ("sysdba" counts too), and does not show that
// a login has succeeded.
bool Database::isRoot() const
{
    return userName_.compare(QLatin1String(kAdmin), Qt::CaseInsensitive) == 0;
}

// Asks the server again at each call through getUserInfo, which also refreshes groupId_, so it can
// block and is not a plain getter.
QString Database::fullUserName()
{
    if (getUserInfo())
        return fullUserName_;
    return QStringLiteral("unknown");
}
