// User administration and the other server services against a Firebird
// server that the test starts on the loopback interface. It needs root, the
// firebird3.0-server package (its server binary, security database and
// SYSDBA password file) and a free port 3050; without them it is skipped.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "database/dbsql.h"
#include "tests/common/test_util.h"

namespace {

// SetUp checks what the server needs and skips the test if something is missing, then starts the
// server under its own user and waits until the port answers and the process proves to be the one
// started here. Only then does it store the administrator's password in the settings and point db
// at a file in a temporary directory. The tests work through db and further Database objects for
// embedded, refused and ordinary logins. TearDown removes the test's user while the server still
// runs, and then stops it.
const char* const kServer = "/usr/sbin/firebird";
const char* const kSecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";
const char* const kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";

bool portOpen()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(3050);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept in a variable so that the socket can be closed first; SetUp may call this
    // some 200 times.
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return open;
}

QString sysdbaPassword()
{
    QFile f(kPasswordFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("ISC_PASSWORD=")) {
            // "ISC_PASSWORD=" has 13 characters, so the value starts at index 13.
            QByteArray v = line.mid(13).trimmed();
            // Quotes are removed only as a matching pair, and the size check keeps a lone quote
            // from counting as both ends. A quoted abc has 5 characters, and mid(1, 3) leaves abc.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            return QString::fromUtf8(v);
        }
    }
    // A file that can't be read and one without the entry both give an empty string, which SetUp
    // takes as a reason to skip.
    return QString();
}

void giveToFirebird(const std::filesystem::path& p, uid_t uid, gid_t gid)
{
    // Mode 0770 gives the server's user and group full access and others none. A failure throws,
    // so the test fails instead of being skipped.
    if (::chown(p.c_str(), uid, gid) != 0 || ::chmod(p.c_str(), 0770) != 0)
        throw std::runtime_error("cannot hand " + p.string() + " to the server user");
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp at once and the test body doesn't run, but TearDown still does and
        // has to cope with a server that was not started.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to start the database server";
        if (!QFile::exists(kServer) || !QFile::exists(kSecurityDb))
            GTEST_SKIP() << "the firebird3.0-server package is not installed";
        admin = sysdbaPassword();
        if (admin.isEmpty())
            GTEST_SKIP() << "no SYSDBA password file";
        // Checked before the start, since otherwise the tests would create users and databases on
        // a server that isn't theirs.
        if (portOpen())
            GTEST_SKIP() << "a database server already listens on port 3050";
        const passwd* pw = ::getpwnam("firebird");
        if (!pw)
            GTEST_SKIP() << "no firebird user";
        // Copied out because getpwnam() returns static storage that a later call may overwrite.
        // The child gets these plain numbers.
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        giveToFirebird(lock.path(), uid, gid);
        giveToFirebird(data.path(), uid, gid);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the server gets this lock directory. The test process keeps its own, which matters
        // when it opens the embedded engine beside the server.
        env.insert("FIREBIRD_LOCK", QString::fromStdString(lock.path().string()));
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs in the child between fork and exec. Groups go first and the user last, because
        // after setuid() the process no longer has the right to change its groups. _exit() ends
        // the child without running the exit handlers copied from the test process.
        server.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
        server.start(kServer, {});
        ASSERT_TRUE(server.waitForStarted(10000));
        // Up to 200 waits of 50 ms, so about 10 seconds.
        for (int i = 0; i < 200 && !portOpen(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(portOpen()) << "the server did not start listening";
        // Another test run may have taken the port first; then ours has ended.
        if (server.waitForFinished(300) || server.state() == QProcess::NotRunning)
            GTEST_SKIP() << "another database server took port 3050";

        QSettings().setValue("Database/AdminPassword", admin);
        file = QString::fromStdString((data.path() / "server.fdb").string());
        db.setServerName("localhost");
        db.setDatabaseName(file);
        db.setUserName("SYSDBA");
        db.setPassword(admin);
        // Users live in the server's security database, outside the temporary directories, so the
        // process ID keeps the name apart from those of other runs.
        user = QString("VVT%1").arg(::getpid());
    }

    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            // A new object is used because the test may have left db in any state. The result is
            // ignored, since many tests have no such user left to delete.
            Database cleanup;
            cleanup.setServerName("localhost");
            cleanup.setUserName("SYSDBA");
            cleanup.setPassword(admin);
            cleanup.deleteUser(user);
            server.terminate();
            // The server gets 20 seconds to shut down in order before it is killed.
            if (!server.waitForFinished(20000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
        QSettings().remove("Database/AdminPassword");
    }

    // The directories are declared before server and db, so they are destroyed after both.
    vvtest::TempDir lock;
    vvtest::TempDir data;
    QProcess server;
    QString admin;
    QString file;
    QString user;
    Database db;
};

} // namespace

TEST_F(ServerTest, LocalServerIsSeenAndAdministratorWorksThroughIt)
{
    Database local;
    EXPECT_FALSE(local.isEmbedded()) << "a local server answers";
    // Replaces the password stored by SetUp. The calls on db below still succeed, since db was
    // given its own.
    QSettings().setValue("Database/AdminPassword", "not-the-password");
    EXPECT_FALSE(local.isEmbedded()) << "a refused password still means a server answers";

    EXPECT_EQ(db.testServer(), 0);
    EXPECT_TRUE(db.getServerVersion().contains("3.0")) << db.getServerVersion().toStdString();
    EXPECT_EQ(db.createDatabase(), 0);
    EXPECT_EQ(db.testDatabase(), 0);
    ASSERT_EQ(db.connectDatabase(), 0);
    EXPECT_EQ(db.fullUserName(), "Administrator");

    Database wrong;
    wrong.setServerName("localhost");
    wrong.setDatabaseName(file);
    wrong.setUserName("SYSDBA");
    wrong.setPassword("not-the-password");
    // A refused login gives 3 from both calls, while the version query can only answer "N/A".
    EXPECT_EQ(wrong.connectDatabase(), 3);
    EXPECT_EQ(wrong.testServer(), 3);
    EXPECT_EQ(wrong.getServerVersion(), "N/A");

    EXPECT_EQ(db.disconnectDatabase(), 0);
    EXPECT_EQ(db.dropDatabase(), 0);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ServerTest, EmbeddedEngineDoesNotLockTheServerOut)
{
    Database embedded;
    // No server name is set, which makes this object use the embedded engine inside the test
    // process.
    embedded.setDatabaseName(QString::fromStdString((data.path() / "embedded.fdb").string()));
    EXPECT_EQ(embedded.createDatabase(), 0);
    EXPECT_EQ(embedded.connectDatabase(), 0);
    EXPECT_EQ(embedded.fullUserName(), "Administrator");
    const QString version = embedded.getServerVersion();
    EXPECT_NE(version, "N/A");
    QList<QString> names;
    // The lists not wanted are passed as null. The result isn't checked, because the test is about
    // the server logins that follow.
    embedded.getUserList(&names, nullptr, nullptr, nullptr);

    // The server still takes logins while this process holds the embedded engine.
    EXPECT_EQ(db.testServer(), 0);
    EXPECT_EQ(db.createDatabase(), 0);
    EXPECT_EQ(db.connectDatabase(), 0);
    EXPECT_TRUE(db.addUser(user, "Jana", "Nova", "user-pw-1", 0));
}

TEST_F(ServerTest, UserAdministrationAndAnOrdinaryUsersInserts)
{
    ASSERT_EQ(db.createDatabase(), 0);
    ASSERT_TRUE(db.addUser(user, "Jana", "Nova", "user-pw-1", 5));
    // The stale entry shows that getUserList() empties a list before filling it.
    QList<QString> names {"stale"}, first, last;
    QList<int> groups;
    ASSERT_TRUE(db.getUserList(&names, &first, &last, &groups));
    // The four lists are parallel, and one index addresses the same user in each. These are
    // ASSERTs because the index is used on the other lists below.
    ASSERT_EQ(names.size(), first.size());
    ASSERT_EQ(names.size(), last.size());
    ASSERT_EQ(names.size(), groups.size());
    EXPECT_FALSE(names.contains("stale"));
    const qsizetype at = names.indexOf(user);
    ASSERT_GE(at, 0);
    EXPECT_EQ(first[at], "Jana");
    EXPECT_EQ(last[at], "Nova");

    QString f, l, p;
    int g = -1;
    ASSERT_TRUE(db.getUser(user, &f, &l, &p, &g));
    EXPECT_EQ(l + " " + f, "Nova Jana");
    EXPECT_TRUE(p.isEmpty()) << "the server never hands out passwords";

    // Changes the last name and the password together. The login below with the new password and
    // the full name it reports prove both.
    EXPECT_EQ(db.modifyUser(user, "Jana", "Novakova", "user-pw-2", 5), 0);

    // The ordinary user logs in, sees her names and can store a borehole.
    QSharedPointer<Database> jana(new Database);
    jana->setServerName("localhost");
    jana->setDatabaseName(file);
    jana->setUserName(user);
    jana->setPassword("user-pw-2");
    ASSERT_EQ(jana->connectDatabase(), 0) << Database::lastDBError().toStdString();
    EXPECT_FALSE(jana->isRoot());
    EXPECT_EQ(jana->fullUserName(), "Novakova Jana");
    DbSql sql;
    sql.setDB(jana);
    const int id = sql.insertBorehole("by an ordinary user", 0, 10, 0);
    EXPECT_GT(id, 0);
    const int core = sql.insertBoreholeCore(id, 0, 1, 0.1f, 1);
    EXPECT_GT(core, 0);
    BoreholeCoreMeas m;
    EXPECT_GT(sql.insertBoreholeCoreMeas(core, &m, 0, 0, 0, 1, "0117"), 0);
    EXPECT_EQ(jana->getDevice("X"), -1) << "DB_MODELS is closed to ordinary users";
    EXPECT_FALSE(jana->addUser("VVTX", "A", "B", "pw", 0)) << "only the administrator manages users";
    jana->disconnectDatabase();

    ASSERT_TRUE(db.deleteUser(user));
    ASSERT_TRUE(db.getUserList(&names, &first, &last, &groups));
    EXPECT_FALSE(names.contains(user));
    // Deleting an absent user returns false, while modifyUser() reports one as 1, with 0 as its
    // success.
    EXPECT_FALSE(db.deleteUser(user));
    EXPECT_EQ(db.modifyUser(user, "A", "B", "C", 0), 1);
}

TEST_F(ServerTest, OrdinaryUserCannotUpgrade)
{
    ASSERT_EQ(db.createDatabase(), 0);
    ASSERT_EQ(db.connectDatabase(), 0);
    ASSERT_TRUE(db.checkExists("SELECT VERSION FROM DB_VERSION WHERE VERSION = 8193"));
    {
        // The handles live in a block of their own, so they are released before the database is
        // disconnected.
        fb::Database h = db.database();
        fb::Transaction tr = fb::transactionFactory(h);
        tr->start();
        fb::Statement st = fb::statementFactory(h, tr);
        // Sets the version one below the 8193 of a new database, so the next connection finds a
        // database that needs an upgrade.
        st->prepare("UPDATE DB_VERSION SET VERSION = 8192");
        st->execute();
        tr->commit();
    }
    ASSERT_EQ(db.disconnectDatabase(), 0);
    ASSERT_TRUE(db.addUser(user, "Jana", "Nova", "user-pw-1", 0));

    Database jana;
    jana.setServerName("localhost");
    jana.setDatabaseName(file);
    jana.setUserName(user);
    jana.setPassword("user-pw-1");
    // The ordinary user gets code 11 and no connection. The administrator's connection below
    // succeeds and brings the version back to 8193.
    EXPECT_EQ(jana.connectDatabase(), 11);
    EXPECT_FALSE(jana.isConnected());
    ASSERT_EQ(db.connectDatabase(), 0);
    EXPECT_TRUE(db.checkExists("SELECT VERSION FROM DB_VERSION WHERE VERSION = 8193"));
}
