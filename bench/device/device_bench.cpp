// Device library throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/z29_comm.h"
#include "device/zpf_comm.h"
#include "device/zxx_comm.h"
#include "tests/emulator/emulator.h"

namespace {

// Spectrum events (id 9010) of 9116 bytes on the wire, parsed from reads of
// 4096 bytes as the reader thread delivers them.
void BM_ParseSpectrumEvents(benchmark::State& state)
{
    constexpr int kFrameSize = 9116;
    constexpr int kFrames = 64;
    std::vector<uint8_t> data(kFrameSize - 13);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 31);
    std::vector<uint8_t> stream(size_t(kFrameSize) * kFrames);
    for (int f = 0; f < kFrames; ++f)
        ZXX_build_frame(stream.data() + size_t(f) * kFrameSize, kFrameSize, 9010, 16, 0, data.data(),
                        int(data.size()));
    auto ctx = std::make_unique<ZXX_protocol_ctx>();
    ctx->identified = 1;
    static std::atomic<long> frames;
    frames = 0;
    ctx->hooks[0] = {9010, [](int, ZXX_protocol_ctx*, const ZXX_frame*, void*) { ++frames; }};
    ctx->hook_count = 1;
    for (auto _ : state) {
        for (size_t pos = 0; pos < stream.size(); pos += 4096) {
            size_t n = std::min<size_t>(4096, stream.size() - pos);
            ZXX_event_proc(0, COMM_CB_DATA, stream.data() + pos, int(n), ctx.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
    if (frames.load() != state.iterations() * kFrames)
        state.SkipWithError("frames were lost");
}
BENCHMARK(BM_ParseSpectrumEvents);

void on_connected(int, ZXX_protocol_ctx*, uint32_t model, void* c)
{
    static_cast<std::atomic<int>*>(c)->store(int(model));
}

// A started library connected to an emulator on loopback, identified.
class Connection {
public:
    explicit Connection(benchmark::State& state) : emu_(config())
    {
        ZXX_init(nullptr, nullptr, nullptr);
        if (!emu_.start(0)) {
            state.SkipWithError("emulator did not start");
            return;
        }
        const std::string conn = "NETW/127.0.0.1/" + std::to_string(emu_.port()) + "/1000";
        if (ZXX_connect(conn.c_str(), &id_, on_connected, nullptr, nullptr, ZPF_probe, ZPF_test_probe,
                        &model_) != 0 ||
            ZXX_wait_connected(id_, 5000) != 0 || model_.load() < 0) {
            state.SkipWithError("not connected");
            id_ = 0;
        }
    }
    ~Connection()
    {
        if (id_ > 0)
            ZXX_disconnect(id_);
        ZXX_shut();
    }
    int id() const { return id_; }
    vemu::Emulator& emulator() { return emu_; }

private:
    static vemu::Config config()
    {
        vemu::Config c;
        c.discovery = false;
        c.eventRate = 0;
        return c;
    }
    vemu::Emulator emu_;
    std::atomic<int> model_{-1};
    int id_ = 0;
};

// Blocking command round trips (model revision) to the emulator over TCP.
void BM_CommandRoundTrip(benchmark::State& state)
{
    Connection c(state);
    if (c.id() <= 0)
        return;
    int failures = 0;
    for (auto _ : state) {
        uint32_t rev = 0;
        if (Z29_get_model_rev(c.id(), &rev, 1) != 0)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    if (failures)
        state.SkipWithError("commands failed");
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

// What a lost try costs the command after it: the time of that next command
// (a model revision, answered at once), from when the first one returned.
// The first command (time-out 100 ms, 2 tries) ends in one of these ways:
enum LostTry {
    kNothingLost,       // answered by its first try: the next command's own time
    kNeverAnswered,     // no try is ever answered
    kAllLate,           // every try answered 250 ms after it was sent, after the command returned
    kSecondTryLostOne,  // the first try's answer never comes; the second is answered
    kSecondTrySlow,     // every try answered 150 ms after it was sent: the second try takes the first answer
};
constexpr int kLostTryTimeout = 100;

void BM_NextCommandAfterALostTry(benchmark::State& state)
{
    Connection c(state);
    if (c.id() <= 0)
        return;
    vemu::Emulator& emu = c.emulator();
    const auto how = LostTry(state.range(0));
    constexpr int kCommand = 8001;  // the firmware version
    ZXX_set_cmd_num_try(c.id(), 2);
    int failures = 0;
    for (auto _ : state) {
        emu.clearFaults();
        vemu::Fault f;
        f.command = kCommand;
        switch (how) {
        case kNothingLost:
            break;
        case kNeverAnswered:
            f.kind = vemu::Fault::Kind::Silence;
            break;
        case kAllLate:
            f.kind = vemu::Fault::Kind::Delay;
            f.delayMs = 250;
            break;
        case kSecondTryLostOne:
            f.kind = vemu::Fault::Kind::Silence;
            f.count = 1;
            break;
        case kSecondTrySlow:
            f.kind = vemu::Fault::Kind::Delay;
            f.delayMs = 150;
            break;
        }
        if (how != kNothingLost)
            emu.injectFault(f);
        uint8_t version[8];
        ZXX_send_cmd(c.id(), kCommand, 0, nullptr, 0, version, sizeof version, nullptr, nullptr,
                     nullptr, kLostTryTimeout, 1);
        const auto start = std::chrono::steady_clock::now();
        uint32_t rev = 0;
        if (Z29_get_model_rev(c.id(), &rev, 1) != 0)
            ++failures;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (failures)
        state.SkipWithError("the next command failed");
}
BENCHMARK(BM_NextCommandAfterALostTry)
    ->ArgName("case")
    ->DenseRange(kNothingLost, kSecondTrySlow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
