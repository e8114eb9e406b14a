// Event latency of the core logger's streams: from the moment the emulated
// logger hands a second's events (eight segments streaming spectra and
// status) to its sender, to each event's Qt signal in the GUI thread.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "device/zxx_comm.h"
#include "protocols/z71_protocol.h"
#include "protocols/zxx_device.h"
#include "tests/emulator/emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// The emulator is declared first and so destroyed last: the device and the protocol never outlive
// the logger they talk to.
struct Logger {
    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;
    std::shared_ptr<Z71Protocol> z71;

    // Brings the chain up in the order it depends on: emulator, connection, protocol, event
    // streams. It returns false at the first step that fails, leaving the later members null.
    bool open()
    {
        vemu::Config config;
        for (auto& s : config.segments)
            s = vemu::SegmentSetup{true, true, 0};
        // Gives the eight segments distinct positions, 0 to 7, in place of the common 0 set above.
        for (int i = 0; i < 8; ++i)
            config.segments[i].position = static_cast<float>(i);
        config.eventRate = 0;  // advance() drives the clock
        config.discovery = false;
        emu = std::make_unique<vemu::Emulator>(config);
        if (!emu->start())
            return false;
        char conn[COMM_CONN_STRING_SIZE] = {};
        ZXX_make_net_conn_string(conn, "127.0.0.1", emu->port());
        device = std::make_unique<ZXXDevice>();
        bool connected = false;
        QObject::connect(device.get(), &ZXXDevice::connected, [&] { connected = true; });
        if (!device->connect(QString::fromUtf8(conn)))
            return false;
        QElapsedTimer t;
        t.start();
        // No event loop is running here, so events must be pumped by hand for the connected signal
        // to arrive; the wait ends after 10 s.
        while (!connected && !t.hasExpired(10000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!connected)
            return false;
        z71 = std::make_shared<Z71Protocol>();
        // Events are switched on only after the protocol is registered. Both kinds are needed:
        // status alone would give 10 of the 18 events a second.
        return device->registerProtocol(z71) && z71->setEvents(kZ71EventStatus | kZ71EventSpectra);
    }

    // The device is still null when the emulator did not start.
    ~Logger()
    {
        if (device)
            device->disconnect();
    }
};

void BM_EventLatencyEightSegments(benchmark::State& state)
{
    Logger logger;
    if (!logger.open()) {
        state.SkipWithError("no connection to the emulated logger");
        return;
    }
    // Per second: main-board status, 8 segment statuses, conveyor status, 8 spectra.
    constexpr int kEventsPerSecond = 18;
    std::vector<Clock::time_point> arrivals;
    // Room is reserved up front and clear() keeps it, so recording an arrival does not reallocate
    // in the middle of a measurement.
    arrivals.reserve(kEventsPerSecond * 2);
    // Connected without a receiver object, this runs directly inside the emit. The list has no
    // lock, so the signals must be emitted on this thread.
    auto note = [&] { arrivals.push_back(Clock::now()); };
    QObject::connect(logger.z71.get(), &Z71Protocol::statusMbData, note);
    QObject::connect(logger.z71.get(), &Z71Protocol::statusDspData, note);
    QObject::connect(logger.z71.get(), &Z71Protocol::statusSteppersData, note);
    QObject::connect(logger.z71.get(), &Z71Protocol::spectraData, note);

    double sumLatency = 0, worst = 0;
    int64_t events = 0;
    for (auto _ : state) {
        arrivals.clear();
        logger.emu->advance(1.0);
        // Taken after advance() returns, so the time spent in that call is not counted as latency.
        const auto sent = Clock::now();
        QElapsedTimer guard;
        guard.start();
        // processEvents returns at once when nothing is pending, so this spins instead of sleeping
        // and adds no wake-up delay. After 5 s the missing events count as lost.
        while (static_cast<int>(arrivals.size()) < kEventsPerSecond && !guard.hasExpired(5000))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (static_cast<int>(arrivals.size()) < kEventsPerSecond) {
            state.SkipWithError("events lost");
            break;
        }
        // Arrivals 200 and 500 us after the send add 700 to the sum and raise the worst to at
        // least 500.
        for (const auto& at : arrivals) {
            const double us = std::chrono::duration<double, std::micro>(at - sent).count();
            sumLatency += us;
            worst = std::max(worst, us);
        }
        events += static_cast<int64_t>(arrivals.size());
        // The iteration's time is that of its last event, the delivery of the whole second; the
        // mean over single events goes into a counter below.
        state.SetIterationTime(
            std::chrono::duration<double>(arrivals.back() - sent).count());
    }
    state.counters["events"] = static_cast<double>(events);
    // events is still 0 when the first iteration failed, hence the test before dividing.
    state.counters["mean_latency_us"] = events ? sumLatency / static_cast<double>(events) : 0;
    state.counters["max_latency_us"] = worst;
}
BENCHMARK(BM_EventLatencyEightSegments)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

// The application object must exist before any benchmark pumps events, and the device library is
// shut down only after the last Logger is gone.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ZXX_init(nullptr, nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZXX_shut();
    return 0;
}
