// The program binary's database option and the demo settings that run.sh
// writes before it starts the program.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <csignal>

#include "database/database.h"
#include "tests/app/app_test_util.h"
#include "tests/common/test_util.h"

using namespace apptest;

namespace {

int run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool currentDatabaseAt(const QString& path)
{
    Database db;
    db.setDatabaseName(path);
    db.setUserName("SYSDBA");
    db.setPassword(Database::adminPassword());
    return db.testDatabase() == 0;
}

class ProgramTest : public ShellTest {
protected:
    vvtest::TempDir dir;
};

TEST_F(ProgramTest, CreateDatabaseOptionMakesACurrentDatabaseAndKeepsIt)
{
    const QString path = QString::fromStdString(dir.file("made.fdb"));
    ASSERT_EQ(run(VV_PROGRAM, {"--create-database", path}), 0);
    EXPECT_TRUE(currentDatabaseAt(path));
    const qint64 size = QFileInfo(path).size();
    EXPECT_EQ(run(VV_PROGRAM, {"--create-database", path}), 0);  // already there: kept
    EXPECT_GE(QFileInfo(path).size(), size);
    EXPECT_EQ(run(VV_PROGRAM, {"--create-database"}), 2);
    EXPECT_NE(run(VV_PROGRAM, {"--create-database", QString::fromStdString(dir.file("no/such/folder/x.fdb"))}), 0);
}

TEST_F(ProgramTest, DemoSettingsNameTheEmulatorAndADatabaseAndKeepOtherKeys)
{
    const QString data = QString::fromStdString(dir.file("demo, data"));
    QDir().mkpath(data);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", data + "/config");
    env.insert("VOSMIK_PROGRAM", VV_PROGRAM);
    const QString conf = data + "/config/Kestrane/VosmikView.conf";
    ASSERT_EQ(run(VV_DEMO_SETTINGS, {data}, env), 0);
    {
        QSettings s(conf, QSettings::IniFormat);
        EXPECT_EQ(s.value("Connection/ConnString").toString(), netConnString(4444));
        EXPECT_EQ(s.value("Database/DatabaseName").toString(), data + "/vosmikview.fdb");
        EXPECT_EQ(s.value("Database/ServerName").toString(), "");
        EXPECT_EQ(s.value("DataDir").toString(), data);   // the result files go into the demo's folder
        s.setValue("Colors/ColorTheme", 2);
        s.setValue("Connection/ConnString", "USBU/X/1781/0c45");
    }
    EXPECT_TRUE(currentDatabaseAt(data + "/vosmikview.fdb"));
    ASSERT_EQ(run(VV_DEMO_SETTINGS, {data}, env), 0);
    QSettings s(conf, QSettings::IniFormat);
    EXPECT_EQ(s.value("Connection/ConnString").toString(), netConnString(4444));
    EXPECT_EQ(s.value("Colors/ColorTheme").toInt(), 2);
    EXPECT_EQ(s.value("Database/DatabaseName").toString(), data + "/vosmikview.fdb");
}

TEST_F(ProgramTest, DemoRunsTheProgramInItsDataFolder)
{
    // A stand-in program that tells where it was started.
    const QString data = QString::fromStdString(dir.file("demo data"));
    QDir().mkpath(data);
    const QString stub = QString::fromStdString(dir.file("stub.sh"));
    {
        QFile f(stub);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\npwd > \"$STUB_OUT\"\n");
    }
    QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString out = QString::fromStdString(dir.file("where.txt"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VOSMIK_PROGRAM", stub);
    env.insert("STUB_OUT", out);
    env.insert("DISPLAY", ":stub");
    ASSERT_EQ(run(VV_DEMO_RUN, {data}, env), 0);
    QFile where(out);
    ASSERT_TRUE(where.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(where.readAll()).trimmed(), QFileInfo(data).canonicalFilePath());
}

TEST_F(ProgramTest, CtrlCWithAnAttachedDatabaseClosesTheWindowTheOrdinaryWay)
{
    // The database client takes over SIGINT once it is loaded; the program
    // must still end on Ctrl+C, closing its window (which writes the
    // settings). A database that cannot be attached shows an error box while
    // the window is being built: Ctrl+C then dismisses it and ends all the same.
    const struct {
        const char* name;
        bool damaged;
    } cases[] = {{"attached", false}, {"refused with an error box", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = QString::fromStdString(dir.file(std::string("demo-") + (c.damaged ? "bad" : "good")));
        const QString lock = data + "/lock";
        QDir().mkpath(lock);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", data + "/config");
        env.insert("VOSMIK_PROGRAM", VV_PROGRAM);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        ASSERT_EQ(run(VV_DEMO_SETTINGS, {data}, env), 0);
        const QString conf = data + "/config/Kestrane/VosmikView.conf";
        QSettings(conf, QSettings::IniFormat).setValue("Connection/ConnString", "");
        if (c.damaged) {
            QFile db(data + "/vosmikview.fdb");
            ASSERT_TRUE(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
            db.write(QByteArray(8192, 'x'));
        }
        // A lock folder of the program's own: its files show the engine at work.
        env.insert("FIREBIRD_LOCK", lock);

        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ctrl+C as in a terminal, also when these tests run as a background job.
        p.setChildProcessModifier([] { ::signal(SIGINT, SIG_DFL); });
        p.start(VV_PROGRAM, {});
        ASSERT_TRUE(p.waitForStarted(30000));
        for (int i = 0; i < 600 && QDir(lock).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty(); ++i)
            QThread::msleep(50);
        ASSERT_FALSE(QDir(lock).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        // Most often the database client has taken the signal over by now;
        // the program ends the same way before it has.
        QThread::msleep(500);
        ::kill(pid_t(p.processId()), SIGINT);
        const bool ended = p.waitForFinished(30000);
        if (!ended)
            p.kill();
        ASSERT_TRUE(ended);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(QSettings(conf, QSettings::IniFormat).contains("MainWindow/size"));
    }
}

} // namespace
