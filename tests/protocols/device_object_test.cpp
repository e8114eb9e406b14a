// The device object against the emulated core logger: connecting,
// registration, in-order delivery of events in the GUI thread, and the
// disconnection sequence, whether we or the instrument end the connection.

#include <QSignalSpy>
#include <QThread>

#include <vector>

#include "protocols/zxx_wait.h"
#include "tests/protocols/logger_fixture.h"

using namespace vvtest;

namespace {

std::shared_ptr<Z71_status_mb> mbStatus(uint32_t counter)
{
    auto s = std::make_shared<Z71_status_mb>();
    *s = {};
    s->counter = counter;
    return s;
}

// Puts a status straight into the device's event queue, without the emulator. postEvent takes
// ownership of the event, and nothing is delivered until an event loop runs.
void postMb(ZXXDevice* device, uint32_t counter)
{
    QCoreApplication::postEvent(device,
                                new ZXXDeviceEvent(kZ71ModelId, QVariant::fromValue(mbStatus(counter))));
}

// Records the order of every signal of a protocol object.
struct SignalLog {
    std::vector<QString> entries;
    void attach(Z71Protocol* p, const QString& tag)
    {
        QObject::connect(p, &Protocol::bindStateChanged, [this, tag](bool bound) {
            entries.push_back(tag + (bound ? " bound" : " unbound"));
        });
        QObject::connect(p, &Z71Protocol::statusMbData, [this, tag](std::shared_ptr<Z71_status_mb> s) {
            entries.push_back(tag + " mb " + QString::number(s->counter));
        });
    }
};

} // namespace

TEST(DeviceObject, RegistersOnlyAfterIdentificationAndOnlyOnce)
{
    ensureDeviceLibrary();
    vemu::Emulator emu(quietLogger());
    ASSERT_TRUE(emu.start());
    ZXXDevice device;
    auto p = std::make_shared<Z71Protocol>();
    EXPECT_FALSE(device.registerProtocol(p));  // nothing identified yet

    // The spy exists before connect() is called, so the signal cannot be missed.
    QSignalSpy connected(&device, &ZXXDevice::connected);
    ASSERT_TRUE(device.connect(emulatorConnString(emu.port())));
    ASSERT_TRUE(connected.wait(10000));
    EXPECT_EQ(device.type(), 26);
    EXPECT_GT(device.connId(), 0);
    EXPECT_EQ(device.name(), "127.0.0.1");  // the device part of the connection string

    QSignalSpy bound(p.get(), &Protocol::bindStateChanged);
    EXPECT_TRUE(device.registerProtocol(p));
    EXPECT_FALSE(device.registerProtocol(p));
    // Two registrations were tried but only one bind signal may appear: the refused second call
    // must not announce the binding again.
    ASSERT_EQ(bound.count(), 1);
    EXPECT_TRUE(bound.at(0).at(0).toBool());
    EXPECT_EQ(p->connId(), device.connId());
    device.disconnect();
}

TEST(DeviceObject, ConnectionThatCannotOpenReportsError)
{
    ensureDeviceLibrary();
    vemu::Emulator emu(quietLogger());
    ASSERT_TRUE(emu.start());
    const uint16_t port = emu.port();
    emu.stop();  // nothing listens there any more

    ZXXDevice device;
    QSignalSpy error(&device, &ZXXDevice::connectionError);
    QSignalSpy connected(&device, &ZXXDevice::connected);
    // True only means that the attempt has started; the failure arrives later through
    // connectionError, which is why the test waits for it.
    ASSERT_TRUE(device.connect(emulatorConnString(port)));
    ASSERT_TRUE(error.wait(10000));
    EXPECT_EQ(connected.count(), 0);
    EXPECT_EQ(device.connId(), -1);
    EXPECT_EQ(device.connString(), emulatorConnString(port));  // kept until the next connect
}

TEST(DeviceObject, NameFallsBackFromSetNameToConnectionStringToUnknown)
{
    ZXXDevice device;
    EXPECT_EQ(device.name(), "Unknown");
    device.setName("Bench logger");
    EXPECT_EQ(device.name(), "Bench logger");
    device.disconnect();  // not connected: only the name is cleared
    EXPECT_EQ(device.name(), "Unknown");
}

class DeviceObjectConnected : public LoggerFixture {};

// Event 1 posts 2 and 3 from inside its own handler and then runs the event loop. The size must
// still be 1 there, and the order 1, 2, 3 must hold once the handler has returned. Handing events
// on directly from the nested loop would break the delivery of event 1 for receivers that had not
// yet seen it.
TEST_F(DeviceObjectConnected, DeliversEventsInOrderEvenAcrossNestedEventLoops)
{
    std::vector<uint32_t> seen;
    bool nested = false;
    QObject::connect(z71.get(), &Z71Protocol::statusMbData, [&](std::shared_ptr<Z71_status_mb> s) {
        // The lambda is connected without a context object, so it runs in whichever thread emits
        // the signal. That makes this a check of the emitting thread.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        seen.push_back(s->counter);
        if (s->counter == 1 && !nested) {
            nested = true;
            postMb(device.get(), 2);
            postMb(device.get(), 3);
            // A receiver running its own event loop: E2 and E3 arrive here
            // but are handed on only after E1's delivery has finished.
            QCoreApplication::processEvents();
            EXPECT_EQ(seen.size(), 1u);
        }
    });
    postMb(device.get(), 1);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

// The second protocol object is registered from a handler, while the device is still handing out
// event 7. No other event is posted, so the late object's single signal can only come from that
// same delivery, which must therefore cope with a protocol being added midway.
TEST_F(DeviceObjectConnected, ProtocolRegisteredDuringDeliveryReceivesTheCurrentEvent)
{
    auto late = std::make_shared<Z71Protocol>();
    QSignalSpy lateMb(late.get(), &Z71Protocol::statusMbData);
    QObject::connect(z71.get(), &Z71Protocol::statusMbData, [&](std::shared_ptr<Z71_status_mb>) {
        device->registerProtocol(late);
    });
    postMb(device.get(), 7);
    ASSERT_TRUE(waitFor([&] { return lateMb.count() == 1; }));
}

TEST_F(DeviceObjectConnected, EventPayloadReachesOnlyItsOwnSignal)
{
    QSignalSpy mb(z71.get(), &Z71Protocol::statusMbData);
    QSignalSpy dsp(z71.get(), &Z71Protocol::statusDspData);
    QSignalSpy spectra(z71.get(), &Z71Protocol::spectraData);
    QSignalSpy steppers(z71.get(), &Z71Protocol::statusSteppersData);
    postMb(device.get(), 1);
    ASSERT_TRUE(waitFor([&] { return mb.count() == 1; }));
    // One more pass through the event loop gives a stray signal the chance to show up before the
    // zero count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(dsp.count() + spectra.count() + steppers.count(), 0);

    // A variant holding an int matches none of the payload types, so receiveData must report false
    // and emit nothing.
    QVariant unrelated = QVariant::fromValue(42);
    EXPECT_FALSE(z71->receiveData(unrelated));
    EXPECT_EQ(mb.count(), 1);
}

TEST_F(DeviceObjectConnected, DisconnectUnbindsEveryProtocolBeforeReturning)
{
    QSignalSpy disconnected(device.get(), &ZXXDevice::disconnected);
    // One list is shared by three senders, because separate spies could count the signals but not
    // show their relative order.
    std::vector<QString> order;
    QObject::connect(z71.get(), &Protocol::bindStateChanged, [&](bool b) { order.push_back(b ? "z71+" : "z71-"); });
    QObject::connect(z29.get(), &Protocol::bindStateChanged, [&](bool b) { order.push_back(b ? "z29+" : "z29-"); });
    QObject::connect(device.get(), &ZXXDevice::disconnected, [&] { order.push_back("disconnected"); });

    device->disconnect();
    // Checked with no event loop in between, so the unbinding and the signal must all have
    // happened inside disconnect() itself. Protocols are released before the device announces the
    // end.
    EXPECT_EQ(order, (std::vector<QString>{"z71-", "z29-", "disconnected"}));
    EXPECT_FALSE(z71->isBound());
    EXPECT_FALSE(z29->isBound());
    EXPECT_EQ(device->type(), 0);
    EXPECT_EQ(device->connId(), -1);
    EXPECT_TRUE(device->connString().isEmpty());

    // The library's own word of the closed connection is dropped.
    waitFor([] { return false; }, 300);
    // The condition of the wait above is never true, so the full 300 ms pass and a second signal
    // would have had time to arrive.
    EXPECT_EQ(disconnected.count(), 1);
}

TEST_F(DeviceObjectConnected, ConnectionDroppedByTheInstrumentRunsTheSameSequence)
{
    QSignalSpy disconnected(device.get(), &ZXXDevice::disconnected);
    QSignalSpy z71Bound(z71.get(), &Protocol::bindStateChanged);
    QSignalSpy z29Bound(z29.get(), &Protocol::bindStateChanged);
    // Copied now, because the device clears its connection string when it disconnects, and the
    // printed line is compared with it afterwards.
    const QString connString = device->connString();
    testing::internal::CaptureStdout();
    emu->dropClients();
    // The result is kept and asserted only after the capture has ended. An assertion that failed
    // here would leave the test with standard output still captured.
    const bool ended = disconnected.wait(10000);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_NE(printed.find("disconnected " + connString.toStdString()), std::string::npos);
    ASSERT_EQ(z71Bound.count(), 1);
    EXPECT_FALSE(z71Bound.at(0).at(0).toBool());
    ASSERT_EQ(z29Bound.count(), 1);
    EXPECT_FALSE(z29Bound.at(0).at(0).toBool());
    EXPECT_EQ(device->connId(), -1);
    EXPECT_FALSE(z71->isBound());

    // A command on the released protocol object fails in the library.
    Z71_status_mb status{};
    EXPECT_FALSE(z71->getStatusMB(status));
}

TEST_F(DeviceObjectConnected, ReconnectsAfterDisconnect)
{
    device->disconnect();
    QSignalSpy connected(device.get(), &ZXXDevice::connected);
    ASSERT_TRUE(device->connect(emulatorConnString(emu->port())));
    ASSERT_TRUE(connected.wait(10000));
    // A fresh protocol object is used, and its firmware read shows that commands really travel
    // over the new connection, beyond the registration succeeding.
    auto again = std::make_shared<Z71Protocol>();
    EXPECT_TRUE(device->registerProtocol(again));
    EXPECT_FALSE(again->getFWVersion(kZ71NodeMain).isEmpty());
}

TEST_F(DeviceObjectConnected, ProtocolCanCloseItsConnection)
{
    QSignalSpy disconnected(device.get(), &ZXXDevice::disconnected);
    // The protocol object only starts the closing; the device's own signal follows through the
    // event loop and has to be awaited.
    EXPECT_TRUE(z71->disconnectDevice());
    ASSERT_TRUE(disconnected.wait(10000));
    EXPECT_FALSE(z71->isBound());
    EXPECT_FALSE(z71->disconnectDevice());  // unbound: no library call
}

// An event that arrives while ZXXWait runs its pause is held back, and the end of the pause does
// not release it. Posting event 2 sets delivery going again, and the held event 1 must come out
// first.
TEST_F(DeviceObjectConnected, EventsDuringAnIdleWaitStayQueuedUntilTheNextEvent)
{
    std::vector<uint32_t> seen;
    QObject::connect(z71.get(), &Z71Protocol::statusMbData,
                     [&](std::shared_ptr<Z71_status_mb> s) { seen.push_back(s->counter); });
    postMb(device.get(), 1);
    ZXXWait::wait(0, 0, 0);  // the event arrives during the pause
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(ZXXWait::idleLoopActive());
    postMb(device.get(), 2);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

TEST_F(DeviceObjectConnected, DestroyingTheDeviceWhileConnectedUnbindsEverything)
{
    QSignalSpy z71Bound(z71.get(), &Protocol::bindStateChanged);
    // The fixture still holds z71, so the protocol object outlives the device. The device's
    // destructor has to unbind it, as no event loop runs before the check.
    device.reset();
    ASSERT_EQ(z71Bound.count(), 1);
    EXPECT_FALSE(z71->isBound());
    waitFor([] { return false; }, 200);  // late word of the closed connection goes nowhere
}
