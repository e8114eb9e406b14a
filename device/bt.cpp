// Bluetooth: no stack in this build yet. The stack "starts" with operations
// that fail every connect cleanly, no radio is ever present and an inquiry
// finds nothing.
#include "device/bt.h"

#include "device/log.h"

namespace {
struct bt_stub_ctx {
    int id = 0;
};

int stub_set_params(void* context, int id, const char*, int, const char*, int)
{
    if (!context)
        return -1;
    static_cast<bt_stub_ctx*>(context)->id = id;
    return 0;
}
int stub_init(void** context)
{
    if (!context)
        return -1;
    *context = new bt_stub_ctx;
    return 0;
}
int stub_free(void** context)
{
    if (context) {
        delete static_cast<bt_stub_ctx*>(*context);
        *context = nullptr;
    }
    return 0;
}
int stub_connect(void*)
{
    log_write("BT", "Bluetooth transport not available: cannot open\n");
    return -1;
}
int stub_disconnect(void*) { return 0; }
int stub_read(void*, uint8_t*, int*) { return -1; }
int stub_write(void*, const uint8_t*, int, int* written, int)
{
    if (written)
        *written = 0;
    return -1;
}
int stub_waitget(void*, int, int* flags)
{
    if (flags)
        *flags = 0;
    return 0;
}
int stub_waitset(void*, int) { return 0; }
int stub_waitfor(void**, int, int) { return -1; }
int stub_adapter_available() { return 0; }
int stub_shut_stack() { return 0; }
}  // namespace

int (*bt_set_params)(void*, int, const char*, int, const char*, int) = nullptr;
int (*bt_init)(void**) = nullptr;
int (*bt_free2)(void**) = nullptr;
int (*bt_connect)(void*) = nullptr;
int (*bt_disconnect)(void*) = nullptr;
int (*bt_read)(void*, uint8_t*, int*) = nullptr;
int (*bt_write)(void*, const uint8_t*, int, int*, int) = nullptr;
int (*bt_waitget)(void*, int, int*) = nullptr;
int (*bt_waitset)(void*, int) = nullptr;
int (*bt_waitfor)(void**, int, int) = nullptr;
int (*bt_adapter_available)() = nullptr;
int (*bt_shut_stack)() = nullptr;

int bt_init_stack()
{
    bt_set_params = stub_set_params;
    bt_init = stub_init;
    bt_free2 = stub_free;
    bt_connect = stub_connect;
    bt_disconnect = stub_disconnect;
    bt_read = stub_read;
    bt_write = stub_write;
    bt_waitget = stub_waitget;
    bt_waitset = stub_waitset;
    bt_waitfor = stub_waitfor;
    bt_adapter_available = stub_adapter_available;
    bt_shut_stack = stub_shut_stack;
    return 0;
}

int bt_discover(bt_result_callback_t callback, uint32_t, void* context)
{
    // Nothing to look for: report the (empty) end of the inquiry at once.
    if (callback)
        callback(nullptr, 0, 1, context);
    return 0;
}

int bt_discover_cancel() { return 0; }

int bt_discover_wait(comm_bt_inquiry_result_t*, int* count)
{
    if (count)
        *count = 0;
    return 0;
}
