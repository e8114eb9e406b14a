// libFuzzer target: arbitrary bytes from a peer through the receive state
// machine, split into reads of fuzzer-chosen sizes and mixed with idle
// periods, with the identification chain and a catch-all hook installed.
// Nothing a peer sends may crash, hang or overrun the reader thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/zpf_comm.h"
#include "device/zxx_comm.h"

namespace {

volatile uint32_t g_sink;

void touch_frame(int, ZXX_protocol_ctx*, const ZXX_frame* f, void*)
{
    // Read every byte a handler may read.
    uint32_t x = f->id ^ f->word ^ f->status;
    for (int i = 0; i < ZXX_frame_data_length(f) + (f->length ? 1 : 0); ++i)
        x += f->data[i];
    g_sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZXX_protocol_ctx* ctx = new ZXX_protocol_ctx;
    // A fresh parser state for each input, the same large buffer reused.
    ctx->position = 0;
    ctx->identified = 0;
    ctx->attempt = 0;
    ctx->test = ZPF_test_probe;
    ctx->catch_all = touch_frame;
    ctx->hooks[0] = {9010, touch_frame};
    ctx->hook_count = 1;

    // The first byte picks the read size (1..256 bytes, 0: all at once).
    if (size == 0)
        return 0;
    const size_t chunk = data[0] ? data[0] : size;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    memcpy(copy.get(), data, size);
    size_t pos = 1;
    int reads = 0;
    while (pos < size) {
        size_t n = size - pos < chunk ? size - pos : chunk;
        ZXX_event_proc(0, COMM_CB_DATA, copy.get() + pos, int(n), ctx);
        pos += n;
        if (++reads % 7 == 0)  // an idle period now and then
            ZXX_event_proc(0, COMM_CB_IDLE, nullptr, 0, ctx);
    }
    // The same bytes as a discovery datagram.
    ZXX_broadcast_event_proc(data + 1, int(size - 1));
    ZXX_net_broadcast_reset_list();
    return 0;
}
