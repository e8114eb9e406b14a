// The main window's database operations against the embedded engine on
// temporary files, and the login loop when a server is named.

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/mainwindow.h"
#include "app/filedialogs.h"
#include "app/statusbarwidget.h"
#include "database/database.h"
#include "database/databaselogindialog.h"
#include "tests/app/app_test_util.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"

using namespace apptest;

namespace {

// The Database that creates the file is gone when makeLocalDatabase returns, so the window under
// test opens the file by itself.
QString makeDatabase(const vvtest::TempDir& dir, const char* name = "stored.fdb")
{
    const QString path = QString::fromStdString(dir.file(name));
    makeLocalDatabase(path);
    return path;
}

class DatabaseAttachTest : public ShellTest {
protected:
    void SetUp() override
    {
        // The base class runs first, so the settings and hooks are reset even when the test is
        // then skipped. A skip raised here keeps the test body from running, while TearDown still
        // runs.
        ShellTest::SetUp();
        if (databaseServerListening())
            GTEST_SKIP() << "a database server answers on this machine: local files would go through it";
    }
    // As a fixture member it outlives the locals of the test body, so a window is destroyed before
    // the directory that holds its database file.
    vvtest::TempDir dir;
};

TEST_F(DatabaseAttachTest, StoredLocalDatabaseIsAttachedAtStartWithoutDialog)
{
    const QString path = makeDatabase(dir);
    // Must be stored before the window is built: the constructor attaches the database, and the
    // checks below follow it without running the event loop.
    QSettings().setValue("Database/DatabaseName", path);
    vvtest::ModalDriver driver;  // nothing modal expected
    MainWindow w;
    EXPECT_TRUE(w.isEmbedded());
    EXPECT_TRUE(w.database()->isConnected());
    EXPECT_EQ(w.database()->userName(), "SYSDBA");
    EXPECT_EQ(w.statusBarWidget()->dbText(), path);
    EXPECT_EQ(w.statusBarWidget()->dbStylesheet(), "color:green");
    EXPECT_EQ(w.statusBarWidget()->userText(), "Administrator");
    // Gives a dialog that was only queued by the constructor time to appear before the driver is
    // asked about it.
    spin(50);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(",").toStdString();
    w.close();
    // Closing keeps the local path and an empty server name, the pair that made this start attach
    // without a login.
    EXPECT_EQ(QSettings().value("Database/DatabaseName").toString(), path);
    EXPECT_EQ(QSettings().value("Database/ServerName").toString(), "");
}

TEST_F(DatabaseAttachTest, MissingStoredFileShowsOneBoxAndStaysDisconnected)
{
    QSettings().setValue("Database/DatabaseName", QString::fromStdString(dir.file("gone.fdb")));
    vvtest::ModalDriver driver;
    // Queued before the window exists, because the box opens inside the constructor. With no
    // answer waiting, the box would count as unexpected.
    driver.thenMessageBox();
    MainWindow w;
    // Zero pending means the box did appear. A box that never came would leave its answer in the
    // queue.
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_EQ(driver.titles(), QStringList{"Error"});
    EXPECT_FALSE(w.database()->isConnected());
    EXPECT_EQ(w.statusBarWidget()->dbText(), "Database disconnected");
    EXPECT_EQ(w.statusBarWidget()->dbStylesheet(), "color:red");
    EXPECT_EQ(w.statusBarWidget()->userText(), "No user log in");
}

TEST_F(DatabaseAttachTest, CreateLocalDatabaseCreatesAndAttaches)
{
    MainWindow w;
    const QString path = QString::fromStdString(dir.file("new.fdb"));
    QString proposed;
    FileDialogs::setSaveFileHook([&](QWidget*, const QString& caption, const QString& file, const QString& filter) {
        EXPECT_EQ(caption, "Insert a database name");
        EXPECT_EQ(filter, "firebird database files (*.fdb)");
        // The hook keeps the proposed name but returns another one, so the test can tell the
        // proposal from the file that is really created.
        proposed = file;
        return path;
    });
    vvtest::ModalDriver driver;
    w.form();
    int dbSignals = 0;
    QObject::connect(&w, &MainWindow::dbConnected, [&] { ++dbSignals; });
    w.createLocalDatabase();
    EXPECT_EQ(proposed, QDir::currentPath() + "/vosmikview.fdb");  // no last path, no data folder
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(w.database()->isConnected());
    EXPECT_EQ(w.database()->databaseName(), path);
    // The last path is the folder of the chosen file, not the file itself.
    EXPECT_EQ(w.lastPath(), QString::fromStdString(dir.path().string()));
    EXPECT_EQ(w.statusBarWidget()->dbText(), path);
    EXPECT_GT(dbSignals, 0);
    EXPECT_TRUE(driver.unexpected().isEmpty());

    // Again at the same name: a current database answers there; nothing happens, no box.
    w.database()->disconnectDatabase();
    // The hook still returns the same path. The disconnect before this call makes the check below
    // meaningful: a second attach would show up as connected.
    w.createLocalDatabase();
    EXPECT_TRUE(driver.unexpected().isEmpty());
    EXPECT_EQ(driver.messages(), QStringList());
    EXPECT_FALSE(w.database()->isConnected());

    // Opening a local file attaches it; a cancelled file dialog changes nothing.
    FileDialogs::setOpenFileHook([&](QWidget*, const QString&, const QString&, const QString&) { return path; });
    w.openLocalDatabase();
    EXPECT_TRUE(w.database()->isConnected());
    // An empty name is what a cancelled dialog returns. The connection opened just before has to
    // survive it.
    FileDialogs::setOpenFileHook([](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    w.openLocalDatabase();
    EXPECT_TRUE(w.database()->isConnected());
}

TEST_F(DatabaseAttachTest, DatabaseDialogsStartInTheDataFolder)
{
    // Before any file was chosen: the data folder, or the working directory
    // when none is set (never the root folder).
    const QString dataDir = QString::fromStdString(dir.path().string());
    struct Case {
        const char* what;
        // A null string stands for "none set". With a data folder of /tmp/a, the save dialog is
        // offered /tmp/a/vosmikview.fdb and the open dialog starts in /tmp/a.
        QString setting;
        QString folder;
    } const cases[] = {
        {"data folder set", dataDir, dataDir},
        {"no data folder", QString(), QDir::currentPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings().setValue("DataDir", c.setting);
        MainWindow w;
        QString proposed, openedIn;
        FileDialogs::setSaveFileHook([&](QWidget*, const QString&, const QString& file, const QString&) {
            proposed = file;
            // Both hooks cancel, so no file gets chosen and the second operation still sees the
            // state before any choice.
            return QString();
        });
        FileDialogs::setOpenFileHook([&](QWidget*, const QString&, const QString& folder, const QString&) {
            openedIn = folder;
            return QString();
        });
        w.createLocalDatabase();
        w.openLocalDatabase();
        EXPECT_EQ(proposed, c.folder + "/vosmikview.fdb");
        EXPECT_EQ(openedIn, c.folder);
        EXPECT_FALSE(w.database()->isConnected());
    }
}

TEST_F(DatabaseAttachTest, NamedServerRunsTheLoginLoopAtMostThreeTimes)
{
    // A server named on loopback where no database server listens.
    QSettings s;
    s.setValue("Database/ServerName", QStringLiteral("127.0.0.1/%1").arg(closedPort()));
    s.setValue("Database/DatabaseName", "/tmp/none.fdb");
    s.setValue("Database/UserName", "SYSDBA");
    vvtest::ModalDriver driver;
    // Queues six answers in turn: login, box, login, box, login, box. The driver takes them in
    // this order, so a box that fails to follow a login breaks the sequence.
    for (int i = 0; i < 3; ++i) {
        // The pass number is captured by value because the answers run later, when the loop
        // variable is gone.
        driver.then([i](QWidget* modal) {
            auto* login = qobject_cast<DatabaseLoginDialog*>(modal);
            ASSERT_TRUE(login);
            if (i == 0) {
                EXPECT_EQ(login->username(), "SYSDBA");  // shown as "Administrator"
            }
            login->setPassword("wrong");
            login->accept();
        });
        driver.thenMessageBox();
    }
    MainWindow w;
    // An empty queue proves that three passes took place, and the empty unexpected list below
    // proves that no fourth login followed.
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_FALSE(w.isEmbedded());
    EXPECT_EQ(driver.messages().size(), 3);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(",").toStdString();
    EXPECT_EQ(w.statusBarWidget()->dbText(), "Database disconnected");
}

TEST_F(DatabaseAttachTest, CancelInFirstLoginPassEndsQuietly)
{
    QSettings s;
    s.setValue("Database/ServerName", QStringLiteral("127.0.0.1/%1").arg(closedPort()));
    s.setValue("Database/DatabaseName", "/tmp/none.fdb");
    vvtest::ModalDriver driver;
    // A single answer is enough: a message box or a second login after the cancel would be
    // reported as unexpected.
    driver.thenReject();
    MainWindow w;
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_TRUE(driver.messages().isEmpty());
    EXPECT_TRUE(driver.unexpected().isEmpty());
    EXPECT_FALSE(w.database()->isConnected());
}

} // namespace
