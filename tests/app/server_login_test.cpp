// The login path of the main window against a Firebird server that the test
// starts on the loopback interface (port 3050). It needs root, the
// firebird3.0-server package and a free port 3050; without them it is skipped.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "app/mainwindow.h"
#include "app/statusbarwidget.h"
#include "database/database.h"
#include "database/databaselogindialog.h"
#include "tests/app/app_test_util.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"

using namespace apptest;

namespace {

// The SYSDBA password the server package generated.
QString packagePassword()
{
    QFile f("/etc/firebird/3.0/SYSDBA.password");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The first line that starts with the key wins. An unreadable file or a missing key gives an
    // empty string, on which SetUp skips the test.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("ISC_PASSWORD="))
            continue;
        // The key with its equals sign is 13 characters long, so mid(13) starts at the value.
        QByteArray v = line.mid(13).trimmed();
        // A quoted value loses its first and last character: "abc" with its quotes has size 5, and
        // mid(1, 3) leaves abc.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\''))
            v = v.mid(1, v.size() - 2);
        return QString::fromUtf8(v);
    }
    return {};
}

// Runs a database server of its own for each test. The process is declared after the two folders,
// so it is destroyed before they are.
class ServerLoginTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // A skip returns from SetUp at once and the test body does not run, but TearDown still
        // does, so it has to cope with a server that was never started.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to start the database server";
        if (!QFile::exists("/usr/sbin/firebird"))
            GTEST_SKIP() << "the firebird3.0-server package is not installed";
        admin = packagePassword();
        const passwd* pw = ::getpwnam("firebird");
        if (admin.isEmpty() || !pw)
            GTEST_SKIP() << "no server account or password file";
        if (databaseServerListening())
            GTEST_SKIP() << "a database server already listens on port 3050";
        // Done while still root: the server runs under the firebird account and has to write its
        // lock files and the database in these folders.
        for (const auto* dir : {&lock, &data})
            ASSERT_EQ(::chown(dir->path().c_str(), pw->pw_uid, pw->pw_gid), 0);
        // Copied out because getpwnam returns a record in static storage that a later lookup may
        // overwrite; the child modifier uses only these values.
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FIREBIRD_LOCK", QString::fromStdString(lock.path().string()));
        server.setProcessEnvironment(env);
        // Runs in the forked child before the server is executed. The groups and the group id must
        // go first, since after setuid the child no longer has the right to change them. _exit
        // ends the child without running the exit handlers inherited from the test.
        server.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
        server.start("/usr/sbin/firebird", {});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(waitFor(databaseServerListening, 10000)) << "the server did not start listening";
        // A listening port does not prove that this server owns it. One that lost the port gets
        // 300 ms to exit; the state is checked too, because waitForFinished returns false for a
        // process that has already ended.
        if (server.waitForFinished(300) || server.state() == QProcess::NotRunning)
            GTEST_SKIP() << "another database server took port 3050";

        file = QString::fromStdString((data.path() / "shell.fdb").string());
        // Created through the server, not embedded, so that the server's account can open the
        // file.
        Database maker;
        maker.setServerName("localhost");
        maker.setDatabaseName(file);
        maker.setUserName("SYSDBA");
        maker.setPassword(admin);
        ASSERT_EQ(maker.createDatabase(), 0);
        // No password is stored with these settings; the tests supply it through the login dialog.
        QSettings s;
        s.setValue("Database/ServerName", "localhost");
        s.setValue("Database/DatabaseName", file);
        s.setValue("Database/UserName", "SYSDBA");
    }

    void TearDown() override
    {
        // Asked to end first, and killed only when it is still running after 20 seconds.
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(20000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
        ShellTest::TearDown();
    }

    // Answers the login dialog with the given password.
    static vvtest::ModalDriver::Answer login(const QString& password)
    {
        // Captured by value, as the answer is used after login() has returned and its argument may
        // be gone.
        return [password](QWidget* modal) {
            auto* dialog = qobject_cast<DatabaseLoginDialog*>(modal);
            ASSERT_TRUE(dialog);
            dialog->setPassword(password);
            dialog->accept();
        };
    }

    vvtest::TempDir lock;
    vvtest::TempDir data;
    QProcess server;
    QString admin;
    QString file;
};

TEST_F(ServerLoginTest, ThreeWrongPasswordsThenTheRightOneAttaches)
{
    {
        vvtest::ModalDriver driver;
        // Queues six answers, a login and a message box for each round, before the window is
        // built, because its constructor already shows the dialogs.
        for (int i = 0; i < 3; ++i)
            driver.then(login("not-the-password")).thenMessageBox();
        MainWindow w;
        EXPECT_EQ(driver.pending(), 0);
        // Each box says so first, then gives the engine's own reason and code.
        ASSERT_EQ(driver.messages().size(), 3);
        for (const QString& text : driver.messages()) {
            EXPECT_TRUE(text.startsWith("Incorrect password!")) << text.toStdString();
            EXPECT_TRUE(text.contains("engine code")) << text.toStdString();
        }
        EXPECT_FALSE(w.database()->isConnected());
        EXPECT_EQ(w.statusBarWidget()->dbText(), "Database disconnected");
    }
    vvtest::ModalDriver driver;
    driver.then(login(admin));
    MainWindow w;
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_TRUE(driver.unexpected().isEmpty());
    ASSERT_TRUE(w.database()->isConnected());
    EXPECT_FALSE(w.isEmbedded());
    EXPECT_EQ(w.statusBarWidget()->dbText(), "localhost:" + file);
    EXPECT_EQ(w.statusBarWidget()->dbStylesheet(), "color:green");
    EXPECT_EQ(w.statusBarWidget()->userText(), "Administrator");
    w.database()->disconnectDatabase();
}

TEST_F(ServerLoginTest, LocalFileOpensEmbeddedWithoutLoginWhileAServerRuns)
{
    const QString local = QString::fromStdString((data.path() / "local.fdb").string());
    makeLocalDatabase(local);
    QSettings s;
    // Replaces the localhost that SetUp stored, which makes the window open the file embedded; the
    // user name stays SYSDBA.
    s.setValue("Database/ServerName", QString());
    s.setValue("Database/DatabaseName", local);
    vvtest::ModalDriver driver;   // a login dialog would be unexpected
    MainWindow w;
    spin(50);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(",").toStdString();
    ASSERT_TRUE(w.database()->isConnected());
    EXPECT_TRUE(w.isEmbedded());
    EXPECT_EQ(w.statusBarWidget()->dbText(), local);
    EXPECT_EQ(w.statusBarWidget()->userText(), "Administrator");
    w.database()->disconnectDatabase();
}

} // namespace
