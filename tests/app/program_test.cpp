// The program binary's options, its lock on the data folder, and the demo
// settings that run.sh writes before it starts the program.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <csignal>

#include <sys/stat.h>

#include "app/datafolderlock.h"
#include "database/database.h"
#include "device/z71_records.h"
#include "tests/app/app_test_util.h"
#include "tests/common/test_util.h"

using namespace apptest;

namespace {

struct Outcome {
    int code = -1;   // -1: did not end normally in time (a minute unless told)
    QString out, err;
};

Outcome runFor(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), const QString& dir = {},
               int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(program, args);
    Outcome o;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        o.code = p.exitCode();
    }
    o.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    o.err = QString::fromLocal8Bit(p.readAllStandardError());
    return o;
}

int run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    const Outcome o = runFor(program, args, env);
    std::fputs(qPrintable(o.err), stderr);
    return o.code;
}

// Reads the process's standard output until a line starts with `prefix`;
// that line, or empty when the process ended or a minute passed.
QString waitForLine(QProcess& p, const QString& prefix, QString& seen, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        seen += QString::fromLocal8Bit(p.readAllStandardOutput());
        for (const QString& line : seen.split(QLatin1Char('\n')))
            if (line.startsWith(prefix) && seen.contains(line + QLatin1Char('\n')))
                return line;
        if (p.state() == QProcess::NotRunning)
            return {};
        p.waitForReadyRead(100);
    }
    return {};
}

// Starts the program in `dir`: whether it started.
bool startIn(QProcess& p, const QString& dir, const QProcessEnvironment& env, const QStringList& args = {})
{
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(VV_PROGRAM, args);
    return p.waitForStarted(30000);
}

// Sends `sig` to the running program: whether it then ends by itself, with
// exit code 0; killed when it has not ended half a minute later.
::testing::AssertionResult endsWithCode0On(QProcess& p, int sig)
{
    ::kill(pid_t(p.processId()), sig);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return ::testing::AssertionFailure() << "still running half a minute after signal " << sig;
    }
    if (p.exitStatus() != QProcess::NormalExit)
        return ::testing::AssertionFailure() << "ended by a signal";
    if (p.exitCode() != 0)
        return ::testing::AssertionFailure() << "ended with exit code " << p.exitCode();
    return ::testing::AssertionSuccess();
}

bool currentDatabaseAt(const QString& path)
{
    Database db;
    db.setDatabaseName(path);
    db.setUserName("SYSDBA");
    db.setPassword(Database::adminPassword());
    return db.testDatabase() == 0;
}

// The program's environment on a machine with no display: a window system
// loaded there aborts the program.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    return env;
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
    // Creating a database is no failure: nothing of the engine's probes is printed.
    const Outcome made = runFor(VV_PROGRAM, {"--create-database", QString::fromStdString(dir.file("quiet.fdb"))});
    EXPECT_EQ(made.code, 0);
    EXPECT_FALSE(made.err.contains("EngineCode")) << made.err.toStdString();
}

TEST_F(ProgramTest, HelpAndVersionPrintAndExitWithoutAWindowSystem)
{
    const QProcessEnvironment env = withoutDisplay();
    const struct {
        const char* option;
        const char* says;
    } cases[] = {{"--help", "Usage: vosmikview"}, {"-h", "--create-database FILE"}, {"--version", "VosmikView 0."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const Outcome o = runFor(VV_PROGRAM, {c.option}, env);
        EXPECT_EQ(o.code, 0) << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(QString::fromLatin1(c.says))) << o.out.toStdString();
    }
}

TEST_F(ProgramTest, CreateDatabaseOptionNeedsNoDisplay)
{
    const QString path = QString::fromStdString(dir.file("headless.fdb"));
    const Outcome made = runFor(VV_PROGRAM, {"--create-database", path}, withoutDisplay());
    EXPECT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_TRUE(currentDatabaseAt(path));
    // The window system's options are passed over, as with a window.
    const Outcome again = runFor(VV_PROGRAM, {"-platform", "xcb", "--create-database", path}, withoutDisplay());
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(runFor(VV_PROGRAM, {"--create-database"}, withoutDisplay()).code, 2);
}

TEST_F(ProgramTest, AnUnreadableSettingsFileIsToldAndKeptBeforeItIsWrittenOver)
{
    const struct {
        const char* name;
        bool window;
    } cases[] = {{"creating a database, without a display", false}, {"the window, closed with SIGTERM", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = QString::fromStdString(dir.file(c.window ? "window" : "create"));
        const QString lock = data + "/lock";
        QDir().mkpath(lock);
        QProcessEnvironment env = c.window ? QProcessEnvironment::systemEnvironment() : withoutDisplay();
        env.insert("XDG_CONFIG_HOME", data + "/config");
        env.insert("VOSMIK_PROGRAM", VV_PROGRAM);
        if (c.window)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        ASSERT_EQ(run(VV_DEMO_SETTINGS, {data}, env), 0);
        // A lock folder of the program's own: its files show the engine at work.
        env.insert("FIREBIRD_LOCK", lock);
        const QString conf = data + "/config/Kestrane/VosmikView.conf";
        QSettings(conf, QSettings::IniFormat).setValue("Connection/ConnString", "");
        // Edited by hand, with tabs where "=" belongs.
        QByteArray handEdited;
        {
            QFile file(conf);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            handEdited = file.readAll().replace("DataDir=", "DataDir\t").replace("EnergyCalibType=", "EnergyCalibType\t");
        }
        {
            QFile file(conf);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(handEdited) == handEdited.size());
        }
        ASSERT_TRUE(handEdited.contains("DataDir\t") && handEdited.contains("EnergyCalibType\t"));

        QString err;
        if (!c.window) {
            const Outcome o = runFor(VV_PROGRAM, {"--create-database", data + "/other.fdb"}, env);
            EXPECT_EQ(o.code, 0) << o.err.toStdString();
            err = o.err;
        } else {
            QProcess p;
            ASSERT_TRUE(startIn(p, data, env));
            // Its database attached (the engine's lock files are there), the window closes the ordinary way.
            for (int i = 0; i < 600 && QDir(lock).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty(); ++i)
                QThread::msleep(50);
            ASSERT_TRUE(endsWithCode0On(p, SIGTERM));
            err = QString::fromLocal8Bit(p.readAllStandardError());
            EXPECT_TRUE(QSettings(conf, QSettings::IniFormat).contains("MainWindow/size")) << "the settings were written";
            QFile written(conf);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_FALSE(written.readAll().contains("DataDir")) << "Qt wrote over what it could not read";
        }
        EXPECT_TRUE(err.contains("The settings file " + conf + " is not in the form the program reads"))
            << err.toStdString();
        EXPECT_TRUE(err.contains("The file as it was is kept as " + conf + ".unreadable.")) << err.toStdString();
        QFile copy(conf + ".unreadable");
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), handEdited);
    }
}

TEST_F(ProgramTest, TheSettingsFileIsReadableByItsOwnerAlone)
{
    const QString data = QString::fromStdString(dir.file("data"));
    QProcessEnvironment env = withoutDisplay();
    env.insert("XDG_CONFIG_HOME", data + "/config");
    const QString conf = data + "/config/Kestrane/VosmikView.conf";
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    const mode_t umaskBefore = ::umask(022);   // the child's: the usual one, which would give 0644
    // Made so at start-up, before anything writes it.
    EXPECT_EQ(run(VV_PROGRAM, {"--create-database", data + "/a.fdb"}, env), 0);
    EXPECT_EQ(QFile::permissions(conf), ownerOnly);
    // One that others could read, from before, is made private.
    ASSERT_TRUE(QFile::setPermissions(conf, ownerOnly | QFile::ReadGroup | QFile::ReadOther));
    EXPECT_EQ(run(VV_PROGRAM, {"--create-database", data + "/a.fdb"}, env), 0);
    EXPECT_EQ(QFile::permissions(conf), ownerOnly);
    ::umask(umaskBefore);
}

// Whether process `pid` has its own handler for `sig` (Linux /proc).
bool catches(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

TEST_F(ProgramTest, WhatIsNoPlainFileAtASettingsNameIsToldAndLeftAlone)
{
    // Qt waits for ever on a fifo at a settings file's name (as it reads it,
    // before any check of the program). The program runs on its defaults,
    // says why, and leaves the thing there as it is; its settings of the run
    // go with it (TMPDIR is where they were).
    enum Made { Fifo, LinkToFifo, Folder };
    const struct {
        const char* name;
        const char* at;   // below the user's (config) and the system's (system) configuration folder
        Made made;
        const char* is;
        bool window = false;
    } cases[] = {
        {"a fifo, creating a database", "config/Kestrane/VosmikView.conf", Fifo, "a fifo"},
        {"a fifo, the window closed with SIGTERM", "config/Kestrane/VosmikView.conf", Fifo, "a fifo", true},
        {"a link to a fifo", "config/Kestrane/VosmikView.conf", LinkToFifo, "a fifo"},
        {"a folder", "config/Kestrane/VosmikView.conf", Folder, "a folder"},
        {"a fifo at the organization's file", "config/Kestrane.conf", Fifo, "a fifo"},
        {"a fifo in a system folder", "system/Kestrane/VosmikView.conf", Fifo, "a fifo"},
        // Opened as the window writes its settings.
        {"a fifo at the lock file's name", "config/Kestrane/VosmikView.conf.lock", Fifo, "a fifo", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = QString::fromStdString(dir.file(c.name));
        const QString at = data + "/" + c.at;
        QDir().mkpath(QFileInfo(at).absolutePath());
        QDir().mkpath(data + "/tmp");
        QDir().mkpath(data + "/config");
        if (c.made == Folder) {
            ASSERT_TRUE(QDir().mkpath(at));
        } else if (c.made == LinkToFifo) {
            ASSERT_EQ(::mkfifo(qPrintable(data + "/elsewhere"), 0600), 0);
            ASSERT_TRUE(QFile::link(data + "/elsewhere", at));
        } else {
            ASSERT_EQ(::mkfifo(qPrintable(at), 0600), 0);
        }
        QProcessEnvironment env = c.window ? QProcessEnvironment::systemEnvironment() : withoutDisplay();
        env.insert("XDG_CONFIG_HOME", data + "/config");
        env.insert("XDG_CONFIG_DIRS", data + "/system");
        env.insert("TMPDIR", data + "/tmp");
        if (c.window)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        const std::string before = vvtest::treeSnapshot(data.toStdString());

        QString err;
        if (!c.window) {
            // Held, it fails here, in time for the others.
            const Outcome o = runFor(VV_PROGRAM, {"--create-database", data + "/made.fdb"}, env, {}, 30000);
            EXPECT_EQ(o.code, 0) << o.err.toStdString();
            err = o.err;
            EXPECT_TRUE(currentDatabaseAt(data + "/made.fdb"));
            QFile::remove(data + "/made.fdb");
        } else {
            QProcess p;
            ASSERT_TRUE(startIn(p, data, env));
            // Its own SIGTERM handler comes after the settings are read; the
            // signal then closes the window through the event loop.
            for (int i = 0; i < 600 && p.state() == QProcess::Running && !catches(p.processId(), SIGTERM); ++i)
                QThread::msleep(50);
            EXPECT_TRUE(catches(p.processId(), SIGTERM)) << "held before its event loop";
            EXPECT_TRUE(endsWithCode0On(p, SIGTERM));
            err = QString::fromLocal8Bit(p.readAllStandardError());
            QFile::remove(data + "/" + DataFolderLock::kFileName);
        }
        EXPECT_TRUE(err.contains(QStringLiteral("%1 is %2, not a plain file: it is left as it is.")
                                     .arg(QFileInfo(at).absoluteFilePath(), c.is)))
            << err.toStdString();
        EXPECT_TRUE(err.contains("The program runs on its default settings and keeps no change to them after this "
                                 "run"))
            << err.toStdString();
        EXPECT_EQ(vvtest::treeSnapshot(data.toStdString()), before) << "nothing left or changed";
    }
}

// With something in the way at the settings name, the run's settings go to
// a folder in the temporary folder. When TMPDIR names no folder there is
// none (Qt's temporary path is then empty): the program stops, naming
// TMPDIR, and makes nothing at the root or in the working folder.
TEST_F(ProgramTest, NoRunSettingsFolderWhenTmpdirNamesNoFolderIsToldWithTmpdir)
{
    const QString data = QString::fromStdString(dir.file("tmpdir"));
    const QString at = data + "/config/Kestrane/VosmikView.conf";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
    ASSERT_EQ(::mkfifo(qPrintable(at), 0600), 0);
    QProcessEnvironment env = withoutDisplay();
    env.insert("XDG_CONFIG_HOME", data + "/config");
    env.insert("XDG_CONFIG_DIRS", data + "/system");
    env.insert("TMPDIR", data + "/missing");
    const auto atRoot = [] { return QDir("/").entryList({"VosmikView-*"}, QDir::AllEntries | QDir::Hidden); };
    const QStringList rootBefore = atRoot();
    const std::string before = vvtest::treeSnapshot(data.toStdString());

    const Outcome o = runFor(VV_PROGRAM, {"--create-database", data + "/made.fdb"}, env, data, 30000);

    EXPECT_EQ(o.code, 1) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("No folder for this run's settings could be made (TMPDIR names " + data
                               + "/missing, which is no folder): the program cannot run."))
        << o.err.toStdString();
    EXPECT_EQ(vvtest::treeSnapshot(data.toStdString()), before) << "nothing made in the working folder";
    EXPECT_EQ(atRoot(), rootBefore) << "nothing made at the root";
}

TEST_F(ProgramTest, UnknownOptionOrStrayArgumentPrintsTheUsageAndExitsWith2)
{
    // The working folder is the data folder: nothing may be started there.
    const QString data = QString::fromStdString(dir.file("data"));
    QDir().mkpath(data);
    // Told before the window system is loaded, which would abort the program.
    QProcessEnvironment env = withoutDisplay();
    env.insert("XDG_CONFIG_HOME", data + "/config");
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"stray"}, "unexpected argument stray"},
        {{"--check-core", "--bogus"}, "unknown option --bogus"},
        {{"--create-database", "a.fdb", "b.fdb"}, "unexpected argument b.fdb"},
        // The window system's own options are its own; what follows them is not.
        {{"-platform", "offscreen", "--bogus"}, "unknown option --bogus"},
        {{"--style=fusion", "-reverse", "--platform", "xcb", "stray"}, "unexpected argument stray"},
        // One the platform in use does not take is told once it is loaded.
        {{"-platform", "offscreen", "-display", ":0"}, "unknown option -display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome o = runFor(VV_PROGRAM, c.args, env, data);
        EXPECT_EQ(o.code, 2) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(QString::fromLatin1(c.says))) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("Usage: vosmikview")) << o.err.toStdString();
        EXPECT_TRUE(o.out.isEmpty()) << o.out.toStdString();
    }
    EXPECT_EQ(QDir(data).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // Help still wins wherever it stands.
    const Outcome help = runFor(VV_PROGRAM, {"--bogus", "--help"}, env, data);
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("Usage: vosmikview")) << help.out.toStdString();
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
    {
        QSettings s(conf, QSettings::IniFormat);
        EXPECT_EQ(s.value("Connection/ConnString").toString(), netConnString(4444));
        EXPECT_EQ(s.value("Colors/ColorTheme").toInt(), 2);
        EXPECT_EQ(s.value("Database/DatabaseName").toString(), data + "/vosmikview.fdb");
        // The demo instrument has no Cs-137 source: the natural reference,
        // unless the operator has chosen one.
        EXPECT_EQ(s.value("EnergyCalibType").toInt(), 1);
        s.setValue("EnergyCalibType", 0);
    }
    env.insert("VOSMIK_PORT", "4567");
    ASSERT_EQ(run(VV_DEMO_SETTINGS, {data}, env), 0);
    QSettings s(conf, QSettings::IniFormat);
    EXPECT_EQ(s.value("Connection/ConnString").toString(), netConnString(4567));
    EXPECT_EQ(s.value("EnergyCalibType").toInt(), 0);
}

TEST_F(ProgramTest, DemoSettingsStopWhenTheDatabaseCannotBeMade)
{
    // No program named, or one that fails: the script fails, and says why.
    const QString data = QString::fromStdString(dir.file("demo"));
    QDir().mkpath(data);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", data + "/config");
    env.remove("VOSMIK_PROGRAM");
    const Outcome unnamed = runFor(VV_DEMO_SETTINGS, {data}, env);
    EXPECT_NE(unnamed.code, 0);
    EXPECT_TRUE(unnamed.err.contains("VOSMIK_PROGRAM")) << unnamed.err.toStdString();
    env.insert("VOSMIK_PROGRAM", "/bin/false");
    const Outcome failing = runFor(VV_DEMO_SETTINGS, {data}, env);
    EXPECT_NE(failing.code, 0);
    EXPECT_TRUE(failing.err.contains("could not be created")) << failing.err.toStdString();
    EXPECT_FALSE(QFile::exists(data + "/vosmikview.fdb"));
}

TEST_F(ProgramTest, ASecondProgramOnTheDataFolderIsRefusedAndTheFirstMeasuresOn)
{
    vemu::Config config = vemu::Config::demo();
    config.discovery = false;
    config.eventRate = 20;
    vemu::Emulator emu(config);
    ASSERT_TRUE(emu.start(0));

    const QString data = QString::fromStdString(dir.file("demo"));
    QDir().mkpath(data + "/lock");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", data + "/config");
    env.insert("VOSMIK_PROGRAM", VV_PROGRAM);
    env.insert("VOSMIK_PORT", QString::number(emu.port()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("FIREBIRD_LOCK", data + "/lock");
    ASSERT_EQ(run(VV_DEMO_SETTINGS, {data}, env), 0);

    QProcess first;
    ASSERT_TRUE(startIn(first, data, env, {"--check-core"}));
    QString seen;
    const auto stopFirst = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(30000);
        }
    });
    ASSERT_FALSE(waitForLine(first, "check: database attached", seen).isEmpty()) << seen.toStdString();
    const size_t subscriptions = emu.countReceived(kZ71CmdSetEvents);
    EXPECT_GE(subscriptions, 1u);

    // Refused before it connects: the instrument hears nothing from it.
    const Outcome second = runFor(VV_PROGRAM, {}, env, data);
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.err.contains("VosmikView is already running with the data folder " + data))
        << second.err.toStdString();
    EXPECT_EQ(emu.countReceived(kZ71CmdSetEvents), subscriptions);

    // The first measures its next core on the connection it has.
    first.write("\n");
    const QString measured = waitForLine(first, "check: core measured", seen, 120000);
    ASSERT_FALSE(measured.isEmpty()) << seen.toStdString() << first.readAllStandardError().toStdString();
    EXPECT_NE(measured, "check: core measured, 0 points");

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(first.readAllStandardError());
    EXPECT_FALSE(err.contains("EngineCode")) << err.toStdString();
    EXPECT_FALSE(err.contains("check: failed")) << err.toStdString();

    // The lock went with the program: the data folder is free again.
    DataFolderLock lock;
    EXPECT_EQ(lock.acquire(data), DataFolderLock::Result::Held) << lock.detail().toStdString();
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
        ASSERT_TRUE(endsWithCode0On(p, SIGINT));
        EXPECT_TRUE(QSettings(conf, QSettings::IniFormat).contains("MainWindow/size"));
    }
}

} // namespace
