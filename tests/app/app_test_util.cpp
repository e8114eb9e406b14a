/*
 * Lets a test drive Qt code that needs a running event loop, and gives it loopback endpoints and
 * database files to work against. The waits process events on the calling thread, so the timers
 * and sockets of an object under test advance while the test stands in them. The fixture resets
 * the settings and the three file dialog hooks on both sides of a test body, so neither carries
 * over to the next test.
 */
#include "tests/app/app_test_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "app/filedialogs.h"
#include "database/database.h"
#include "device/comm.h"
#include "device/zxx_comm.h"
#include "service/program_parts.h"

namespace apptest {

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Checked after the condition, so one that already holds succeeds even with a timeout of
        // 0.
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

QString netConnString(uint16_t port, const char* host)
{
    char buffer[COMM_CONN_STRING_SIZE] = {};
    ZXX_make_net_conn_string(buffer, host, port);
    return QString::fromUtf8(buffer);
}

std::unique_ptr<vemu::Emulator> startLogger(bool discovery)
{
    vemu::Config config;
    config.discovery = discovery;
    auto emu = std::make_unique<vemu::Emulator>(config);
    // A failed start gives null, so callers assert the pointer before using it.
    if (!emu->start(0))
        return nullptr;
    return emu;
}

uint16_t closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), because a server that no longer listens reports port 0.
    const uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

bool databaseServerListening()
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, 3050);
    return probe.waitForConnected(1000);
}

void makeLocalDatabase(const QString& path)
{
    Database db;
    db.setDatabaseName(path);
    db.setUserName("SYSDBA");
    db.setPassword(Database::adminPassword());
    EXPECT_EQ(db.createDatabase(), 0);
}

void ShellTest::SetUp()
{
    // The pages and the self-update, as the program registers them.
    registerProgramParts();
    QSettings().clear();
    FileDialogs::setSaveFileHook({});
    FileDialogs::setOpenFileHook({});
    FileDialogs::setDirectoryHook({});
}

void ShellTest::TearDown()
{
    QSettings().clear();
    FileDialogs::setSaveFileHook({});
    FileDialogs::setOpenFileHook({});
    FileDialogs::setDirectoryHook({});
}

} // namespace apptest
