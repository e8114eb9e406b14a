// vosmik-probe CONNECTION-STRING: open a connection with the device library,
// wait for the instrument's identification and print its model id and
// serial number. Exit status 0 on success, 1 on any failure.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "device/z29_comm.h"
#include "device/zpf_comm.h"
#include "device/zxx_comm.h"

namespace {

struct probe_state {
    std::atomic<int> model{-1};
    std::atomic<int> failed{0};
};

void on_connected(int, ZXX_protocol_ctx*, uint32_t model, void* context)
{
    static_cast<probe_state*>(context)->model = int(model);
}

void on_error(int, ZXX_protocol_ctx*, void* context)
{
    static_cast<probe_state*>(context)->failed = 1;
}

void on_disconnected(int, ZXX_protocol_ctx*, void* context)
{
    static_cast<probe_state*>(context)->failed = 1;
}

int fail(const char* what)
{
    fprintf(stderr, "vosmik-probe: %s\n", what);
    ZXX_shut();
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || strcmp(argv[1], "--help") == 0) {
        fprintf(stderr, "usage: vosmik-probe CONNECTION-STRING (e.g. NETW/127.0.0.1/4444/3000)\n");
        return 1;
    }
    if (ZXX_init(nullptr, nullptr, nullptr) != 0) {
        fprintf(stderr, "vosmik-probe: the device library did not start\n");
        return 1;
    }
    probe_state state;
    int id = 0;
    if (ZXX_connect(argv[1], &id, on_connected, on_error, on_disconnected, ZPF_probe,
                    ZPF_test_probe, &state) != 0)
        return fail("invalid connection string");
    // Identification gives up by itself after seven idle periods (~1.4 s).
    int r = ZXX_wait_connected(id, 5000);
    if (r != 0 || state.model.load() < 0)
        return fail(state.failed.load() ? "cannot connect" : "the device was not identified");
    char serial[16];
    if (Z29_get_serial(id, serial, 1) != 0)
        return fail("the device did not answer the serial-number command");
    printf("model %d\nserial %s\n", state.model.load(), serial);
    ZXX_disconnect(id);
    ZXX_shut();
    return 0;
}
