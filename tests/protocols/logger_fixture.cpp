/*
 * Runs a device object against an emulator in the same process, over TCP on the loopback address.
 * startAndConnect gets to its end only when the device has reported both its connection and the
 * expected model; disconnectAndStop takes both down and accepts null pointers, so it also cleans
 * up after a start that failed halfway. waitFor keeps the Qt event loop turning, so signals and
 * posted events are delivered while a test waits.
 */
#include "tests/protocols/logger_fixture.h"

#include <QThread>

#include "device/zxx_comm.h"

namespace vvtest {

vemu::Config quietLogger()
{
    vemu::Config c;
    c.discovery = false;
    return c;
}

void ensureDeviceLibrary()
{
    // A function-local static, so the library is initialised once per process however many tests
    // call this.
    static const int started = ZXX_init(nullptr, nullptr, nullptr);
    (void)started;  // a machine without USB still runs the TCP transport
}

QString emulatorConnString(uint16_t port)
{
    char buffer[COMM_CONN_STRING_SIZE] = {};
    ZXX_make_net_conn_string(buffer, "127.0.0.1", port);
    return QString::fromUtf8(buffer);
}

vemu::Fault errorStatus(int command, int node)
{
    vemu::Fault f;
    f.kind = vemu::Fault::Kind::ErrorStatus;
    f.command = command;
    f.node = node;
    return f;
}

vemu::Fault replyWith(int command, std::vector<uint8_t> data, int count)
{
    vemu::Fault f;
    f.kind = vemu::Fault::Kind::Reply;
    f.command = command;
    f.count = count;
    f.data = std::move(data);
    return f;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void startAndConnect(const vemu::Config& config, std::unique_ptr<vemu::Emulator>& emu,
                     std::unique_ptr<ZXXDevice>& device, int modelId)
{
    ensureDeviceLibrary();
    vemu::Config quiet = config;
    quiet.discovery = false;
    emu = std::make_unique<vemu::Emulator>(quiet);
    ASSERT_TRUE(emu->start());
    device = std::make_unique<ZXXDevice>();
    QSignalSpy connected(device.get(), &ZXXDevice::connected);
    ASSERT_TRUE(device->connect(emulatorConnString(emu->port())));
    // The signal may already have fired inside connect(), in which case wait() would sit out its
    // ten seconds for a second one; hence the count is tested first.
    ASSERT_TRUE(connected.count() > 0 || connected.wait(10000));
    ASSERT_EQ(device->type(), modelId);
}

void disconnectAndStop(std::unique_ptr<vemu::Emulator>& emu, std::unique_ptr<ZXXDevice>& device)
{
    if (device)
        device->disconnect();
    // The device goes before the emulator, so it never outlives the peer it is connected to.
    device.reset();
    if (emu)
        emu->stop();
    emu.reset();
}

void LoggerFixture::startLogger(const vemu::Config& config)
{
    ASSERT_NO_FATAL_FAILURE(startAndConnect(config, emu, device, kZ71ModelId));
    z71 = std::make_shared<Z71Protocol>();
    z29 = std::make_shared<Z29Protocol>();
    ASSERT_TRUE(device->registerProtocol(z71));
    ASSERT_TRUE(device->registerProtocol(z29));
}

void LoggerFixture::TearDown()
{
    disconnectAndStop(emu, device);
}

vemu::Received lastReceivedOf(const vemu::Emulator& emu, uint16_t id, int node)
{
    vemu::Received found;
    const auto seen = [&] {
        // Takes a fresh copy on each poll and searches from the newest entry. Unanswered entries
        // are skipped, and a negative node matches any word.
        const auto all = emu.received();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->id == id && (node < 0 || it->word == node) && it->answered) {
                found = *it;
                return true;
            }
        return false;
    };
    if (!waitFor(seen, 5000))
        ADD_FAILURE() << "command " << id << " never reached the emulator";
    return found;
}

} // namespace vvtest
