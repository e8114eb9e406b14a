// The connection object against real database files of the embedded engine.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QSettings>

#include <fstream>
#include <map>
#include <set>

#include "database/database.h"
#include "db_test_util.h"
#include "tests/common/qt_messages.h"

using dbtest::Rows;
using dbtest::query;

namespace {

// Collecting into a set drops the order of the rows and any repeats, so tests can compare names
// without an ORDER BY, and a missing name fails as surely as an extra one.
std::set<std::string> column0(const Rows& rows)
{
    std::set<std::string> s;
    for (const auto& r : rows)
        s.insert(r.at(0));
    return s;
}

// Turns the engine's numeric field type into the SQL name. The length matters for VARCHAR alone:
// "37" with "16" gives VARCHAR(16). A code not in the table comes out as "type" and its number, so
// it shows up in the failed comparison instead of being lost.
std::string typeName(const std::string& fieldType, const std::string& length)
{
    static const std::map<std::string, std::string> names = {
        {"8", "INT"}, {"10", "FLOAT"}, {"27", "DOUBLE PRECISION"}, {"35", "TIMESTAMP"}, {"261", "BLOB"}};
    if (fieldType == "37")
        return "VARCHAR(" + length + ")";
    auto it = names.find(fieldType);
    return it == names.end() ? "type " + fieldType : it->second;
}

// Every privilege PUBLIC holds on the schema's objects, as "OBJECT:P".
std::set<std::string> publicPrivileges(const fb::Database& h)
{
    std::set<std::string> held;
    // Names with a $ belong to the engine's own objects and are left out. The set holds a
    // privilege once even if it is recorded several times, so a test that cares about repeated
    // grants has to count the rows itself.
    for (const auto& r : query(h, "SELECT RDB$RELATION_NAME, RDB$PRIVILEGE FROM RDB$USER_PRIVILEGES "
                                  "WHERE RDB$USER = 'PUBLIC' AND POSITION('$' IN RDB$RELATION_NAME) = 0"))
        held.insert(r[0] + ":" + r[1]);
    return held;
}

// The whole set PUBLIC should hold: five privileges on each of four tables, the use of four
// generators, and reading DB_VERSION, which makes 4 * 5 + 4 + 1 = 25 entries. Tests compare it for
// equality, so one privilege too many fails as well as one missing. A new table or generator for
// ordinary users has to be added here too.
const std::set<std::string> kOrdinaryUsersPrivileges = [] {
    std::set<std::string> held {"DB_VERSION:S"};
    for (const char* table : {"DB_BOREHOLE", "DB_BOREHOLE_CORE", "DB_BOREHOLE_CORE_MEAS", "DB_SPECT"})
        for (const char* p : {"S", "I", "U", "D", "R"})
            held.insert(std::string(table) + ":" + p);
    for (const char* gen : {"BOREHOLE_ID", "BOREHOLE_CORE_ID", "BOREHOLE_CORE_MEAS_ID", "SPECT_ID"})
        held.insert(std::string(gen) + ":G");
    return held;
}();

// An ordinary user may read the version but neither change, add nor remove
// it; the administrator finds it as it was.
void expectVersionClosedToOrdinaryUsers(const std::string& file)
{
    fb::Database jana = dbtest::attach(file, "JANA");
    EXPECT_EQ(query(jana, "SELECT VERSION FROM DB_VERSION"), (Rows {{"8193"}}));
    for (const char* change : {"UPDATE DB_VERSION SET VERSION = 0", "DELETE FROM DB_VERSION",
                               "INSERT INTO DB_VERSION (VERSION) VALUES (0)"}) {
        SCOPED_TRACE(change);
        // A refused change has to surface as an exception from the engine. The final read as
        // administrator then confirms that the row still holds 8193.
        EXPECT_THROW(dbtest::exec(jana, change), fb::Exception);
    }
    // The tables of measurements stay open to her.
    dbtest::exec(jana, "INSERT INTO DB_BOREHOLE (ID, NAME) VALUES (GEN_ID(BOREHOLE_ID, 1), 'by Jana')");
    jana->disconnect();
    EXPECT_EQ(query(dbtest::attach(file), "SELECT VERSION FROM DB_VERSION"), (Rows {{"8193"}}));
}

} // namespace

TEST(DatabaseSchema, CreateMakesExactlyTheSchema)
{
    dbtest::Fixture f;
    fb::Database h = f.raw();

    // The system flag keeps the engine's own tables out, so the comparison also fails on a table
    // that was added to the schema but not to this list.
    EXPECT_EQ(column0(query(h, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0")),
              (std::set<std::string> {"DB_VERSION", "DB_BOREHOLE", "DB_BOREHOLE_CORE", "DB_SPECT",
                                       "DB_BOREHOLE_CORE_MEAS", "DB_MODELS"}));

    // Domains with their types and nullability.
    Rows domains = query(h, "SELECT RDB$FIELD_NAME, RDB$FIELD_TYPE, RDB$FIELD_LENGTH, COALESCE(RDB$NULL_FLAG, 0) "
                            "FROM RDB$FIELDS WHERE POSITION('$' IN RDB$FIELD_NAME) = 0");
    // The null flag is NULL for a nullable domain, which is why the query turns it into 0. A
    // domain that forbids null gets a suffix: TID becomes "INT NOT NULL" and TNULL_ID stays "INT".
    std::map<std::string, std::string> domainTypes;
    for (const auto& r : domains)
        domainTypes[r[0]] = typeName(r[1], r[2]) + (r[3] == "1" ? " NOT NULL" : "");
    EXPECT_EQ(domainTypes, (std::map<std::string, std::string> {
                               {"TID", "INT NOT NULL"}, {"TNULL_ID", "INT"}, {"TSPECTRUM", "BLOB"},
                               {"TUSER", "VARCHAR(32)"}, {"TUNIT", "VARCHAR(16)"}, {"TNAME", "VARCHAR(64)"},
                               {"TSERIAL", "VARCHAR(16)"}}));

    // Columns in order, with a domain's name where one is used.
    Rows cols = query(h, "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$FIELD_SOURCE, F.RDB$FIELD_TYPE, "
                         "F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS RF "
                         "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                         "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
                         "WHERE R.RDB$SYSTEM_FLAG = 0 ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION");
    std::map<std::string, std::string> layout;
    for (const auto& r : cols) {
        // A column declared with a plain type gets a domain made by the engine, with a name
        // starting RDB$. For those the real type is spelled out, and for the others the domain
        // name is kept. So NAME reads "VARCHAR(64)" while USERNAME reads "TUSER", and replacing a
        // domain by its equal plain type fails the test.
        std::string type = r[2].rfind("RDB$", 0) == 0 ? typeName(r[3], r[4]) : r[2];
        // Relies on the rows arriving in field position order: the columns are joined into one
        // text per table, so a column in the wrong place fails just as a wrong type does.
        layout[r[0]] += (layout[r[0]].empty() ? "" : ", ") + r[1] + " " + type;
    }
    const std::string meas =
        "ID TID, CORE_ID TID, DEPTH FLOAT, ACTIVITY_1 FLOAT, ACTIVITY_2 FLOAT, ACTIVITY_3 FLOAT, ACTIVITY_4 FLOAT, "
        "ACTIVITY_1_SD FLOAT, ACTIVITY_2_SD FLOAT, ACTIVITY_3_SD FLOAT, ACTIVITY_4_SD FLOAT, "
        "BELOW_DET_LIMIT_1 INT, BELOW_DET_LIMIT_2 INT, BELOW_DET_LIMIT_3 INT, "
        "DET_LIMIT_1 FLOAT, DET_LIMIT_2 FLOAT, DET_LIMIT_3 FLOAT, SPECT1_ID TID, SPECT2_ID TID, SPECT3_ID TID, "
        "SEG_NUM INT, SEG_SERIAL VARCHAR(16), FLAGS INT";
    EXPECT_EQ(layout, (std::map<std::string, std::string> {
                          {"DB_VERSION", "VERSION INT, CREATE_DATE TIMESTAMP"},
                          {"DB_BOREHOLE", "ID TID, DATE_TIME TIMESTAMP, DATE_TIME_LAST_UPDATED TIMESTAMP, "
                                          "NAME VARCHAR(64), USERNAME TUSER, FROM_DEPTH FLOAT, TO_DEPTH FLOAT, "
                                          "FINISHED INT, FLAGS INT, DEPTH_UNIT INT"},
                          {"DB_BOREHOLE_CORE", "ID TID, BOREHOLE_ID TID, START_DEPTH FLOAT, STOP_DEPTH FLOAT, "
                                               "INCREMENT FLOAT, ORIENTATION INT, NUM_SEGMENTS INT, FLAGS INT"},
                          {"DB_SPECT", "ID TID, LIVE_TIME DOUBLE PRECISION, CLOCK_TIME DOUBLE PRECISION, "
                                       "NCHANNELS INT, FWHM_CS137 FLOAT, NUM_OK INT, ENERGY_OFFSET FLOAT, "
                                       "ENERGY_SLOPE FLOAT, ENERGY_QUAD FLOAT, FLAGS INT, SPECTRUM TSPECTRUM"},
                          {"DB_BOREHOLE_CORE_MEAS", meas},
                          {"DB_MODELS", "ID TID, SERIAL TSERIAL, TYPE INT"}}));

    EXPECT_EQ(column0(query(h, "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0")),
              (std::set<std::string> {"BOREHOLE_ID", "BOREHOLE_CORE_ID", "BOREHOLE_CORE_MEAS_ID", "SPECT_ID",
                                       "MODEL_ID"}));

    // Keys: every primary key, every foreign key with its target and rules.
    Rows keys = query(h, "SELECT RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_TYPE, S.RDB$FIELD_NAME, "
                         "COALESCE(U.RDB$RELATION_NAME, ''), COALESCE(REF.RDB$UPDATE_RULE, ''), "
                         "COALESCE(REF.RDB$DELETE_RULE, '') FROM RDB$RELATION_CONSTRAINTS RC "
                         "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
                         "LEFT JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
                         "LEFT JOIN RDB$RELATION_CONSTRAINTS U ON U.RDB$CONSTRAINT_NAME = REF.RDB$CONST_NAME_UQ "
                         "WHERE RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'FOREIGN KEY')");
    // A primary key has no row among the referential constraints, hence the left joins and the
    // empty strings in the query. Foreign keys get their target and then the update and delete
    // rules, as in "-> DB_SPECT CASCADE/CASCADE". The query yields one row per key column, so a
    // key over two columns would appear as two texts.
    std::set<std::string> keyTexts;
    for (const auto& r : keys) {
        std::string t = r[0] + " " + r[1] + " " + r[2];
        if (r[1] == "FOREIGN KEY")
            t += " -> " + r[3] + " " + r[4] + "/" + r[5];
        keyTexts.insert(t);
    }
    // DB_VERSION is missing from this list because it has no key. It can therefore hold several
    // rows, a state the upgrade test below sets up on purpose.
    EXPECT_EQ(keyTexts, (std::set<std::string> {
                            "DB_BOREHOLE PRIMARY KEY ID",
                            "DB_BOREHOLE_CORE PRIMARY KEY ID",
                            "DB_SPECT PRIMARY KEY ID",
                            "DB_BOREHOLE_CORE_MEAS PRIMARY KEY ID",
                            "DB_MODELS PRIMARY KEY ID",
                            "DB_BOREHOLE_CORE FOREIGN KEY BOREHOLE_ID -> DB_BOREHOLE CASCADE/CASCADE",
                            "DB_BOREHOLE_CORE_MEAS FOREIGN KEY CORE_ID -> DB_BOREHOLE_CORE CASCADE/CASCADE",
                            "DB_BOREHOLE_CORE_MEAS FOREIGN KEY SPECT1_ID -> DB_SPECT CASCADE/CASCADE",
                            "DB_BOREHOLE_CORE_MEAS FOREIGN KEY SPECT2_ID -> DB_SPECT CASCADE/CASCADE",
                            "DB_BOREHOLE_CORE_MEAS FOREIGN KEY SPECT3_ID -> DB_SPECT CASCADE/CASCADE"}));

    // One version row, made just now.
    Rows version = query(h, "SELECT VERSION, DATEDIFF(SECOND FROM CREATE_DATE TO LOCALTIMESTAMP) FROM DB_VERSION");
    ASSERT_EQ(version.size(), 1u);
    // 8193 is 0x2001, one above the version 0x2000 that the administrator's attach upgrades.
    EXPECT_EQ(version[0][0], "8193");
    // The absolute value allows a small difference in either direction between the stored time and
    // the time of the query.
    EXPECT_LE(std::abs(std::stoi(version[0][1])), 60);

    // PUBLIC may use the four tables of measurements, draw ids and read the
    // version; nothing on DB_MODELS or MODEL_ID.
    EXPECT_EQ(publicPrivileges(h), kOrdinaryUsersPrivileges);
}

TEST(DatabaseSchema, DeletesCascade)
{
    dbtest::Fixture f;
    fb::Database h = f.raw();
    dbtest::exec(h, "INSERT INTO DB_BOREHOLE (ID, NAME, FINISHED) VALUES (1, 'B', 0)");
    dbtest::exec(h, "INSERT INTO DB_BOREHOLE_CORE (ID, BOREHOLE_ID, START_DEPTH, STOP_DEPTH) VALUES (1, 1, 0, 1)");
    dbtest::exec(h, "INSERT INTO DB_SPECT (ID) VALUES (5)");
    dbtest::exec(h, "INSERT INTO DB_SPECT (ID) VALUES (6)");
    // Each measurement uses one spectrum for its three references, so that deleting spectrum 5 can
    // reach measurement 1 and must leave measurement 2 alone.
    dbtest::exec(h, "INSERT INTO DB_BOREHOLE_CORE_MEAS (ID, CORE_ID, SPECT1_ID, SPECT2_ID, SPECT3_ID) VALUES (1, 1, 5, 5, 5)");
    dbtest::exec(h, "INSERT INTO DB_BOREHOLE_CORE_MEAS (ID, CORE_ID, SPECT1_ID, SPECT2_ID, SPECT3_ID) VALUES (2, 1, 6, 6, 6)");

    dbtest::exec(h, "DELETE FROM DB_SPECT WHERE ID = 5");
    // Deleting a spectrum takes the whole measurement that refers to it, not just the reference.
    // Code that removes spectra therefore removes measurements too.
    EXPECT_EQ(query(h, "SELECT ID FROM DB_BOREHOLE_CORE_MEAS"), (Rows {{"2"}}));
    // The delete runs down two levels, from the borehole to its core and from the core to
    // measurement 2, without a statement for either of them.
    dbtest::exec(h, "DELETE FROM DB_BOREHOLE WHERE ID = 1");
    EXPECT_TRUE(query(h, "SELECT ID FROM DB_BOREHOLE_CORE").empty());
    EXPECT_TRUE(query(h, "SELECT ID FROM DB_BOREHOLE_CORE_MEAS").empty());
}

TEST(DatabaseSchema, OrdinaryUserCanDrawIdsAndInsert)
{
    vvtest::TempDir dir;
    std::string file = dir.file("grants.fdb");
    {
        Database db;
        db.setDatabaseName(QString::fromStdString(file));
        ASSERT_EQ(db.createDatabase(), 0);
    }
    fb::Database jana = dbtest::attach(file, "JANA");
    // This needs two separate grants: INSERT on the table and USAGE on the generator that GEN_ID
    // draws from. Without the second one the insert fails although the table is open to her.
    dbtest::exec(jana, "INSERT INTO DB_BOREHOLE (ID, NAME) VALUES (GEN_ID(BOREHOLE_ID, 1), 'by Jana')");
    EXPECT_EQ(query(jana, "SELECT NAME FROM DB_BOREHOLE"), (Rows {{"by Jana"}}));
    // DB_MODELS stays closed to ordinary users.
    EXPECT_THROW(query(jana, "SELECT * FROM DB_MODELS"), fb::Exception);
}

TEST(DatabaseSchema, AdministratorAttachGrantsGeneratorsToOlderDatabases)
{
    dbtest::Fixture f;
    for (const char* gen : {"BOREHOLE_ID", "BOREHOLE_CORE_ID", "BOREHOLE_CORE_MEAS_ID", "SPECT_ID"})
        dbtest::exec(f.raw(), std::string("REVOKE USAGE ON GENERATOR ") + gen + " FROM PUBLIC");
    // Makes sure that the revokes took effect. Otherwise the grants left from creating the
    // database would satisfy the checks below even if connecting did nothing.
    ASSERT_TRUE(query(f.raw(), "SELECT 1 FROM RDB$USER_PRIVILEGES WHERE RDB$PRIVILEGE = 'G' AND RDB$USER = 'PUBLIC'").empty());
    ASSERT_EQ(f.db->disconnectDatabase(), 0);

    // Twice: the grant must not pile up or fail on the second attach.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(f.db->connectDatabase(), 0);
        // Counts rows instead of collecting a set, because a grant recorded again would vanish in
        // a set. One row for each of the four generators gives 4, after the second attach as after
        // the first.
        EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$PRIVILEGE = 'G' "
                                 "AND RDB$USER = 'PUBLIC'"),
                  (Rows {{"4"}}));
        EXPECT_EQ(query(f.raw(), "SELECT VERSION FROM DB_VERSION"), (Rows {{"8193"}}));
        ASSERT_EQ(f.db->disconnectDatabase(), 0);
    }
}

TEST(DatabaseSchema, OnlyTheAdministratorChangesTheVersion)
{
    dbtest::Fixture f;
    expectVersionClosedToOrdinaryUsers(f.file);
}

TEST(DatabaseSchema, AdministratorAttachClosesTheVersionOfOlderDatabases)
{
    // The second case has to pass through the version upgrade and the withdrawal of the privileges
    // in one attach, so neither step may cause the other to be skipped.
    const struct {
        const char* name;
        const char* version;
    } cases[] = {{"current version", "8193"}, {"upgraded from 0x2000 at that attach", "8192"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dbtest::Fixture f;
        // As databases were made before: every user holds everything on DB_VERSION.
        dbtest::exec(f.raw(), "GRANT ALL ON DB_VERSION TO PUBLIC");
        dbtest::exec(f.raw(), std::string("UPDATE DB_VERSION SET VERSION = ") + c.version);
        ASSERT_EQ(f.db->disconnectDatabase(), 0);
        {
            fb::Database jana = dbtest::attach(f.file, "JANA");
            // Proves that the row really was open to her before the administrator attaches.
            // Setting the version to itself needs the UPDATE privilege but keeps the value, so the
            // second case still starts at 8192.
            ASSERT_NO_THROW(dbtest::exec(jana, "UPDATE DB_VERSION SET VERSION = VERSION"));
        }
        // Twice: nothing piles up or fails on the second attach.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(f.db->connectDatabase(), 0);
            // Full equality checks both directions: the extra rights on DB_VERSION are gone, and
            // reading it and the rights on the tables of measurements have survived the revoke.
            EXPECT_EQ(publicPrivileges(f.raw()), kOrdinaryUsersPrivileges);
            ASSERT_EQ(f.db->disconnectDatabase(), 0);
        }
        expectVersionClosedToOrdinaryUsers(f.file);
    }
}

TEST(DatabaseConnect, AdministratorUpgradesVersion0x2000InAnyCase)
{
    for (const char* user : {"SYSDBA", "sysdba", "SysDba"}) {
        SCOPED_TRACE(user);
        dbtest::Fixture f;
        dbtest::exec(f.raw(), "UPDATE DB_VERSION SET VERSION = 8192");
        // A second row with the old version, possible because the table has no key. An upgrade
        // that changed just one row would leave a mixed result.
        dbtest::exec(f.raw(), "INSERT INTO DB_VERSION (VERSION) VALUES (8192)");
        ASSERT_EQ(f.db->disconnectDatabase(), 0);
        f.db->setUserName(user);
        // Testing reports the wrong version, code 6, and leaves the file as it is, while
        // connecting repairs it. The order matters here: after the connect the same test gives 0.
        EXPECT_EQ(f.db->testDatabase(), 6);
        EXPECT_EQ(f.db->connectDatabase(), 0);
        EXPECT_TRUE(f.db->isConnected());
        // Every row is rewritten.
        EXPECT_EQ(query(f.raw(), "SELECT VERSION FROM DB_VERSION"), (Rows {{"8193"}, {"8193"}}));
        EXPECT_EQ(f.db->testDatabase(), 0);
    }
}

TEST(DatabaseConnect, OrdinaryUserOnOldVersionGetsCode11AndStaysDetached)
{
    dbtest::Fixture f;
    dbtest::exec(f.raw(), "UPDATE DB_VERSION SET VERSION = 8192");
    ASSERT_EQ(f.db->disconnectDatabase(), 0);
    f.db->setUserName("JANA");
    // Raising the version is left to the administrator. An ordinary user gets 11 here and not the
    // 6 that unknown versions give, so the two situations can be told apart by their code, though
    // not by the text for 11, which other codes share.
    EXPECT_EQ(f.db->connectDatabase(), 11);
    EXPECT_FALSE(f.db->isConnected());
    // A handle alone does not mean there is a usable connection: after this refusal it is still
    // set. Callers have to ask isConnected(). After disconnectDatabase() the handle is empty as
    // well.
    EXPECT_TRUE(f.db->database()); // the handle remains
    EXPECT_EQ(Database::errorMessage(11), "Could not connect to database!");

    // Nothing changed: the administrator still finds version 0x2000.
    fb::Database h = dbtest::attach(f.file);
    EXPECT_EQ(query(h, "SELECT VERSION FROM DB_VERSION"), (Rows {{"8192"}}));
}

TEST(DatabaseConnect, UnknownVersionsAreNotUpgraded)
{
    // No version at all, the next higher version, and an unrelated number. The fixture connects as
    // administrator, so it is the version and not the user that prevents the upgrade in these
    // cases.
    for (const char* setVersion : {"DELETE FROM DB_VERSION", "UPDATE DB_VERSION SET VERSION = 8194",
                                   "UPDATE DB_VERSION SET VERSION = 12345"}) {
        SCOPED_TRACE(setVersion);
        dbtest::Fixture f;
        dbtest::exec(f.raw(), setVersion);
        // Called directly while the fixture is still connected, so that the refusal is seen in
        // upgradeDB itself and not just through the code connectDatabase returns.
        EXPECT_FALSE(f.db->upgradeDB(f.raw()));
        ASSERT_EQ(f.db->disconnectDatabase(), 0);
        EXPECT_EQ(f.db->connectDatabase(), 6);
        EXPECT_FALSE(f.db->isConnected());
    }
}

TEST(DatabaseConnect, BadFilesGiveTheirCodes)
{
    vvtest::TempDir dir;
    Database db;

    db.setDatabaseName(QString::fromStdString(dir.file("missing.fdb")));
    EXPECT_EQ(db.connectDatabase(), 9);
    EXPECT_FALSE(db.isConnected());
    EXPECT_EQ(Database::errorMessage(9), "Could not open/create database");
    // Connecting must not create the file as a side effect, or a mistyped name would leave a new
    // database behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("missing.fdb"))));

    std::string junk = dir.file("junk.fdb");
    {
        // Fills the file with a fixed pattern that is no database. The cast keeps the low byte, so
        // i = 37 gives 259 and stores 3. The file exists but cannot be opened as a database, which
        // gives 10, whereas the missing file gave 9.
        std::ofstream out(junk, std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            out.put(static_cast<char>(i * 7));
    }
    db.setDatabaseName(QString::fromStdString(junk));
    EXPECT_EQ(db.connectDatabase(), 10);
    EXPECT_EQ(db.testDatabase(), 10);
    EXPECT_EQ(Database::errorMessage(10), "Could not open database!");
    EXPECT_FALSE(Database::lastDBError().isEmpty());

    // Creating over an existing file fails and leaves that file alone.
    QFile before(QString::fromStdString(junk));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The content is kept for a comparison byte by byte, because the file merely existing
    // afterwards would not show that the failed create left it unchanged.
    QByteArray original = before.readAll();
    EXPECT_NE(db.createDatabase(), 0);
    QFile after(QString::fromStdString(junk));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), original);
}

TEST(DatabaseConnect, FileLockedByAnotherProcessIsRefused)
{
    dbtest::Fixture f;
    ASSERT_EQ(f.db->disconnectDatabase(), 0);

    QProcess holder;
    // The lock has to be held by a second process, since the same process may attach a file it
    // already has open. The helper program is expected beside the test executable.
    holder.start(QCoreApplication::applicationDirPath() + "/db_lock_holder", {f.path()});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    // Waits until the helper reports its attach. Connecting earlier could succeed simply because
    // the lock was not taken yet.
    ASSERT_EQ(holder.readLine().trimmed(), "attached");

    EXPECT_EQ(f.db->connectDatabase(), 9);
    EXPECT_FALSE(f.db->isConnected());

    // The end of its input tells the helper to finish. The test waits for the exit before it
    // connects again, because the file stays locked for as long as that process holds it.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    // Free again once the other process has gone.
    EXPECT_EQ(f.db->connectDatabase(), 0);
}

namespace {

// Fails half-way through the schema, after some groups were committed.
class FailingSchemaDatabase : public Database {
public:
    void createDBStruct(fb::Database handle) override
    {
        fb::Transaction tr = fb::transactionFactory(handle);
        tr->start();
        fb::Statement st = fb::statementFactory(handle, tr);
        st->prepare("CREATE DOMAIN TID AS INT NOT NULL");
        st->execute();
        // Commits the domain so that the later failure cannot be undone by rolling back a
        // transaction. What is already in the file can then be cleared away only by removing the
        // file.
        tr->commit();
        tr->start();
        // The statement is cut off after the bracket, so the engine rejects it with an exception,
        // which leaves this method and has to be handled by createDatabase().
        st->prepare("CREATE TABLE BROKEN (");
        st->execute();
    }
};

} // namespace

TEST(DatabaseCreate, FailedSchemaLeavesNoFile)
{
    vvtest::TempDir dir;
    FailingSchemaDatabase db;
    QString path = QString::fromStdString(dir.file("half.fdb"));
    db.setDatabaseName(path);
    int code = db.createDatabase();
    EXPECT_NE(code, 0);
    EXPECT_FALSE(QFile::exists(path));
    // Hidden files are listed too, so this also finds a leftover under the temporary name, which
    // the check of the final path would miss.
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The same name can be created afresh.
    Database good;
    good.setDatabaseName(path);
    EXPECT_EQ(good.createDatabase(), 0);
    EXPECT_EQ(good.testDatabase(), 0);
}

namespace {

// Notes which files exist while the schema is being made.
class WatchedCreateDatabase : public Database {
public:
    void createDBStruct(fb::Database handle) override
    {
        const QDir folder = QFileInfo(databaseName()).absoluteDir();
        // The listing is taken before the base class builds the tables, at a moment when the
        // database file exists but its schema does not.
        duringCreate = folder.entryList(QDir::Files | QDir::Hidden);
        Database::createDBStruct(handle);
    }
    QStringList duringCreate;
};

} // namespace

TEST(DatabaseCreate, MadeUnderATemporaryNameAndRenamedWhenComplete)
{
    vvtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("made.fdb"));
    // What a create killed half-way left behind.
    QFile stale(path + ".creating");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // These bytes are no database. The create has to replace the leftover, for if it stopped at
    // the existing file, one interrupted attempt would block the name from then on.
    stale.write(QByteArray(5000, 'x'));
    stale.close();

    WatchedCreateDatabase db;
    db.setDatabaseName(path);
    ASSERT_EQ(db.createDatabase(), 0) << Database::lastDBError().toStdString();
    // While the schema was made, the file had not its name yet.
    EXPECT_EQ(db.duringCreate, QStringList {"made.fdb.creating"});
    // The temporary name is gone and the final one is there, so the file was renamed and not
    // copied. Whoever finds a file under the final name finds a complete schema.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              QStringList {"made.fdb"});
    EXPECT_EQ(db.testDatabase(), 0);
}

TEST(DatabaseConnect, StateAndNames)
{
    dbtest::Fixture f;
    EXPECT_TRUE(f.db->isConnected());
    EXPECT_TRUE(f.db->isRoot());
    EXPECT_EQ(f.db->fullUserName(), "Administrator");
    EXPECT_EQ(f.db->testDatabase(), 0) << "the same process may test an attached file";
    EXPECT_EQ(f.db->disconnectDatabase(), 0);
    EXPECT_FALSE(f.db->isConnected());
    EXPECT_FALSE(f.db->database());
    // Disconnecting twice is no error, so callers need not check the state first.
    EXPECT_EQ(f.db->disconnectDatabase(), 0);

    Database other;
    EXPECT_EQ(other.userName(), "SYSDBA");
    for (const char* name : {"SYSDBA", "sysdba", "SysDBA"}) {
        other.setUserName(name);
        EXPECT_TRUE(other.isRoot()) << name;
    }
    // "Administrator" is the name shown for the account, not its login, and SYSDBA2 merely begins
    // like the login. The comparison ignores case but needs the whole name.
    for (const char* name : {"Administrator", "JANA", "SYSDBA2"}) {
        other.setUserName(name);
        EXPECT_FALSE(other.isRoot()) << name;
    }
    // Without a readable user record an ordinary user stays unknown.
    other.setUserName("JANA");
    EXPECT_EQ(other.fullUserName(), "unknown");
    EXPECT_TRUE(other.getDayInfo(QDateTime::currentDateTime(), "x").isEmpty());
}

TEST(DatabaseConnect, ErrorTable)
{
    // Codes 1, 7, 11 and 12 share one text, and -1, which is outside the table, falls back to it
    // as well. Code 0 means success and has no text.
    const std::map<int, QString> messages = {
        {1, "Could not connect to database!"}, {2, "Could not reach server!"}, {3, "Incorrect password!"},
        {4, "Could not open database!"},      {5, "Could not delete database!"},
        {6, "Incorrect database version!"},    {7, "Could not connect to database!"},
        {8, "Password not specified!"},        {9, "Could not open/create database"},
        {10, "Could not open database!"},      {11, "Could not connect to database!"},
        {12, "Could not connect to database!"}, {-1, "Could not connect to database!"}};
    for (const auto& [code, text] : messages)
        EXPECT_EQ(Database::errorMessage(code), text) << code;
    EXPECT_TRUE(Database::errorMessage(0).isEmpty());

    // Engine codes are reduced to the numbers of the table above: 335544344 becomes 9 and so reads
    // "Could not open/create database".
    const std::map<int, int> engine = {{335544472, 3}, {335544721, 2}, {335544510, 5},
                                       {335544344, 9}, {335544323, 10}, {335544352, 1}};
    for (const auto& [engineCode, code] : engine)
        EXPECT_EQ(dBGetErrorCode(engineCode), code) << engineCode;
    EXPECT_EQ(dBGetErrorCodeStr("anything"), 8);
}

TEST(DatabaseConnect, ProcessErrorShowsTheMessage)
{
    Database db;
    for (int code : {0, 3, 7, 11, 12, -1}) {
        QString shown = "<no box>";
        QTimer poll;
        // The message box blocks processError() while it runs its own event loop. The timer fires
        // inside that loop, notes what is shown and accepts the box. Without this the call would
        // not return and the test would hang.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->windowTitle() + ": " + box->text();
                box->accept();
            }
        });
        poll.start(10);
        db.processError(code);
        poll.stop();
        const QString expected = code == 0 ? "<no box>" : "Error: " + Database::errorMessage(code);
        EXPECT_EQ(shown, expected) << code;
    }
    EXPECT_EQ(Database::errorMessage(3), "Incorrect password!");
}

TEST(DatabaseConnect, ErrorBoxGivesTheEngineReasonWithItsCode)
{
    vvtest::TempDir dir;
    const QString text = QString::fromStdString(dir.file("notes.fdb"));
    const QString empty = QString::fromStdString(dir.file("empty.fdb"));
    const QString readOnly = QString::fromStdString(dir.file("readonly.fdb"));
    {
        QFile t(text);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("Core log notes\nBH-1 10 m to 20 m\n");
        QFile e(empty);
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    }
    {
        // The database is made and its object destroyed before the permissions change, so that the
        // later attach meets a complete database it may read but not write.
        Database maker;
        maker.setDatabaseName(readOnly);
        ASSERT_EQ(maker.createDatabase(), 0);
    }
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    struct Case {
        QString file;
        const char* reason;   // part of the engine's own text
    };
    const std::vector<Case> cases = {
        {text, "I/O error during \"read\" operation"},
        {empty, ""},
        {readOnly, "no permission for read-write access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        Database db;
        db.setDatabaseName(c.file);
        const int code = db.connectDatabase();
        ASSERT_NE(code, 0);
        // As in the test before, the timer reads and closes the box from inside its event loop,
        // but here a real failed connect has come first, so the engine's reason is available to be
        // shown.
        QString shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->accept();
            }
        });
        poll.start(10);
        db.processError(code);
        poll.stop();
        // The box starts with the general text for the code, then an empty line, then the engine's
        // own words.
        EXPECT_TRUE(shown.startsWith(Database::errorMessage(code) + "\n\n")) << shown.toStdString();
        // The text has to end with the engine's number in brackets: 3355 and five more digits, as
        // in 335544344. It is the engine's code and not the small code that connectDatabase()
        // returned.
        EXPECT_TRUE(shown.contains(QRegularExpression("\\(engine code 3355\\d{5}\\)$"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.reason), Qt::CaseInsensitive)) << shown.toStdString();
        EXPECT_FALSE(shown.contains("***")) << shown.toStdString();
    }
}

TEST(DatabaseServices, QueriesOnTheConnection)
{
    dbtest::Fixture f;
    dbtest::exec(f.raw(), "INSERT INTO DB_MODELS (ID, SERIAL, TYPE) VALUES (1, 'O123', 26)");
    EXPECT_EQ(f.db->getDevice("O123"), 26);
    EXPECT_EQ(f.db->getDevice("O999"), -1);
    // The quote must be taken as part of the serial number. Were the text pasted into the
    // statement, the condition would hold for each row and the answer would be 26.
    EXPECT_EQ(f.db->getDevice("' OR 1=1 --"), -1);
    EXPECT_TRUE(f.db->checkExists("SELECT 1 FROM DB_MODELS"));
    EXPECT_FALSE(f.db->checkExists("SELECT 1 FROM DB_BOREHOLE"));
    // Text that is no SQL gives false and no exception. A false therefore means either no row or a
    // failed query, and the result alone does not tell which.
    EXPECT_FALSE(f.db->checkExists("SELEKT nonsense"));

    ASSERT_EQ(f.db->disconnectDatabase(), 0);
    // Without a connection the lookups answer as if nothing had been found, and do not throw. The
    // same -1 came back for an unknown serial number above.
    EXPECT_EQ(f.db->getDevice("O123"), -1);
    EXPECT_FALSE(f.db->checkExists("SELECT 1 FROM DB_MODELS"));

    // Dropping removes the file; a second drop has nothing to open.
    EXPECT_EQ(f.db->dropDatabase(), 0);
    EXPECT_FALSE(QFile::exists(f.path()));
    EXPECT_EQ(f.db->dropDatabase(), 9);
}

TEST(DatabaseServices, WithoutAServerNothingIsReported)
{
    // The test machine runs no database server on its loopback interface;
    // the services manager of a named server that does not answer fails cleanly.
    Database db;
    // The part after the slash is the port, one on which no server is expected. Setting a server
    // name also switches the object away from the embedded engine, as isEmbedded() shows next.
    db.setServerName("127.0.0.1/1");
    db.setDatabaseName("/nonexistent/x.fdb");
    EXPECT_FALSE(db.isEmbedded());
    EXPECT_EQ(db.getServerVersion(), "N/A");
    EXPECT_NE(db.testServer(), 0);
    // The lists start with content so that a failure can be seen to leave them as they were,
    // neither cleared nor partly filled.
    QList<QString> names {"keep"}, first {"keep"}, last {"keep"};
    QList<int> groups {7};
    EXPECT_FALSE(db.getUserList(&names, &first, &last, &groups));
    EXPECT_EQ(names, QList<QString> {"keep"});
    EXPECT_EQ(groups, QList<int> {7});
    EXPECT_FALSE(db.addUser("NEW", "A", "B", "pw", 0));
    // The meaning of the result differs between these calls: modifyUser() returns a number and
    // gives 1 here for failure, while addUser() and deleteUser() return false. Testing it as a
    // truth value would turn the failure into a success.
    EXPECT_EQ(db.modifyUser("NEW", "A", "B", "pw", 0), 1);
    EXPECT_FALSE(db.deleteUser("NEW"));
    EXPECT_EQ(db.connectDatabase(), 2);
}

TEST(DatabasePasswords, NeverLoggedOrReported)
{
    // The passwords are unusual strings, so finding one in the collected text cannot be a chance
    // match with a file name or a message.
    const QString userPassword = "Pw-s3cret-4711";
    const QString adminPassword = "Adm-s3cret-0815";
    QSettings().setValue("Database/AdminPassword", adminPassword);
    QStringList reported, logged;
    {
        // The traces as well, where the engine's whole text goes.
        vvtest::TraceRules traces(QStringLiteral("vosmikview.*.debug=true"));
        // Starts to catch messages before the Database exists, so that whatever its creation and
        // first calls log is included.
        vvtest::QtMessages said;
        vvtest::TempDir dir;
        Database db;
        db.setPassword(userPassword);
        db.setDatabaseName(QString::fromStdString(dir.file("p.fdb")));
        // The error text is static and shared, so it is read straight after the call it belongs
        // to. Since C++17 the operands of << are evaluated from left to right, which puts the call
        // before the reading of the text.
        reported << QString::number(db.createDatabase()) << Database::lastDBError();
        reported << QString::number(db.createDatabase()) << Database::lastDBError(); // exists already
        reported << QString::number(db.connectDatabase()) << Database::lastDBError();
        reported << db.fullUserName() << db.getServerVersion() << Database::lastDBError();
        db.setUserName("JANA");
        // From here on the steps go through different failures, a missing file and then a server
        // that does not answer, because each may build its message from different connection data.
        reported << QString::number(db.connectDatabase()) << Database::lastDBError();
        db.setDatabaseName(QString::fromStdString(dir.file("missing.fdb")));
        reported << QString::number(db.connectDatabase()) << Database::lastDBError();
        reported << QString::number(db.isEmbedded());
        db.setServerName("127.0.0.1/1");
        reported << QString::number(db.connectDatabase()) << Database::lastDBError();
        reported << QString::number(db.addUser("NEW", "A", "B", "New-s3cret", 0)) << Database::lastDBError();
        reported << QString::number(db.testServer()) << Database::lastDBError();
        db.setServerName(QString());
        reported << QString::number(db.isEmbedded());
        // Covers the codes of the error table, including 0 and the value below it.
        for (int code = -1; code <= 12; ++code)
            reported << Database::errorMessage(code);
        // Copied out here because the object that catches the messages ends with this block.
        logged = said.texts();
    }
    // Removes the stored password before the checks. Nothing above returns early, so the setting
    // does not stay behind for other tests even when a check fails.
    QSettings().remove("Database/AdminPassword");

    const QString all = reported.join('\n') + '\n' + logged.join('\n');
    // An empty log would contain no password either. This keeps the search below from passing just
    // because nothing was caught.
    EXPECT_FALSE(logged.isEmpty()) << "the failures above are logged";
    for (const QString& secret : {userPassword, adminPassword, QString("New-s3cret")})
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
}
