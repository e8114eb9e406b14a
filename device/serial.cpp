// Serial transport: not available in this build yet. Every operation fails
// cleanly, so a "USRT" connection reports "cannot open" through the
// connection manager's connect-failed callback.
#include "device/serial.h"

#include "device/log.h"

namespace {
struct serial_ctx {
    int id = 0;
};
}  // namespace

int serial_set_params(void* context, int id, const char* path, int, int, int, int, int)
{
    if (!context || !path)
        return -1;
    static_cast<serial_ctx*>(context)->id = id;
    return 0;
}
int serial_init(void** context)
{
    if (!context)
        return -1;
    *context = new serial_ctx;
    return 0;
}
int serial_free(void** context)
{
    if (context) {
        delete static_cast<serial_ctx*>(*context);
        *context = nullptr;
    }
    return 0;
}
int serial_connect(void*)
{
    log_write("SERIAL", "Serial transport not available: cannot open\n");
    return -1;
}
int serial_disconnect(void*) { return 0; }
int serial_read(void*, uint8_t*, int*) { return -1; }
int serial_write(void*, const uint8_t*, int, int* written, int)
{
    if (written)
        *written = 0;
    return -1;
}
int serial_waitget(void*, int, int* flags)
{
    if (flags)
        *flags = 0;
    return 0;
}
int serial_waitset(void*, int) { return 0; }
int serial_waitfor(void**, int, int) { return -1; }
