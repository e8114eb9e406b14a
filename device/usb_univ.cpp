// Bulk USB transport: not available in this build yet. Connects fail
// cleanly and the listing finds nothing.
#include "device/usb_univ.h"

#include "device/log.h"

namespace {
struct univ_ctx {
    int id = 0;
};
}  // namespace

int usbuniv_set_params(void* context, int id, uint16_t, uint16_t, const char* serial)
{
    if (!context || !serial)
        return -1;
    static_cast<univ_ctx*>(context)->id = id;
    return 0;
}
int usbuniv_init(void** context)
{
    if (!context)
        return -1;
    *context = new univ_ctx;
    return 0;
}
int usbuniv_free(void** context)
{
    if (context) {
        delete static_cast<univ_ctx*>(*context);
        *context = nullptr;
    }
    return 0;
}
int usbuniv_connect(void*)
{
    log_write("USBUNIV", "USBUNIV transport not available: cannot open\n");
    return -1;
}
int usbuniv_disconnect(void*) { return 0; }
int usbuniv_read(void*, uint8_t*, int*) { return -1; }
int usbuniv_write(void*, const uint8_t*, int, int* written, int)
{
    if (written)
        *written = 0;
    return -1;
}
int usbuniv_waitget(void*, int, int* flags)
{
    if (flags)
        *flags = 0;
    return 0;
}
int usbuniv_waitset(void*, int) { return 0; }
int usbuniv_waitfor(void**, int, int) { return -1; }

int usbuniv_list_devices(void*, char (*)[128], int, int* count, const char*, const char*, int, int,
                         int, int)
{
    if (count)
        *count = 0;
    return 0;
}
int usbuniv_list_devices_deprecated() { return -1; }
