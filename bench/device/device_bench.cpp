// Device library throughput.
#include <benchmark/benchmark.h>

#include <atomic>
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

// Blocking command round trips (model revision) to the emulator over TCP.
void BM_CommandRoundTrip(benchmark::State& state)
{
    ZXX_init(nullptr, nullptr, nullptr);
    vemu::Config config;
    config.discovery = false;
    config.eventRate = 0;
    vemu::Emulator emu(config);
    if (!emu.start(0)) {
        state.SkipWithError("emulator did not start");
        return;
    }
    std::atomic<int> model{-1};
    int id = 0;
    const std::string conn = "NETW/127.0.0.1/" + std::to_string(emu.port()) + "/1000";
    if (ZXX_connect(conn.c_str(), &id, on_connected, nullptr, nullptr, ZPF_probe, ZPF_test_probe,
                    &model) != 0 ||
        ZXX_wait_connected(id, 5000) != 0 || model.load() < 0) {
        state.SkipWithError("not connected");
        ZXX_shut();
        return;
    }
    int failures = 0;
    for (auto _ : state) {
        uint32_t rev = 0;
        if (Z29_get_model_rev(id, &rev, 1) != 0)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    ZXX_disconnect(id);
    ZXX_shut();
    if (failures)
        state.SkipWithError("commands failed");
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
