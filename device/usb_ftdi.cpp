// FTDI transport: not available in this build yet. Connects fail cleanly and
// the listing finds nothing.
#include "device/usb_ftdi.h"

#include "device/log.h"

namespace {
struct ftdi_ctx {
    int id = 0;
};
}  // namespace

int usbftdi_set_params(void* context, int id, const char* serial, int, int, int, int, int)
{
    if (!context || !serial)
        return -1;
    static_cast<ftdi_ctx*>(context)->id = id;
    return 0;
}
int usbftdi_init(void** context)
{
    if (!context)
        return -1;
    *context = new ftdi_ctx;
    return 0;
}
int usbftdi_free(void** context)
{
    if (context) {
        delete static_cast<ftdi_ctx*>(*context);
        *context = nullptr;
    }
    return 0;
}
int usbftdi_connect(void*)
{
    log_write("FTDI", "FTDI transport not available: cannot open\n");
    return -1;
}
int usbftdi_disconnect(void*) { return 0; }
int usbftdi_read(void*, uint8_t*, int*) { return -1; }
int usbftdi_write(void*, const uint8_t*, int, int* written, int)
{
    if (written)
        *written = 0;
    return -1;
}
int usbftdi_waitget(void*, int, int* flags)
{
    if (flags)
        *flags = 0;
    return 0;
}
int usbftdi_waitset(void*, int) { return 0; }
int usbftdi_waitfor(void**, int, int) { return -1; }

int usbftdi_list_devices(char (*)[64], char (*)[128], int, int* count, const char*, const char*,
                         int, int)
{
    if (count)
        *count = 0;
    return 0;
}
int ftdi_read_eeprom(void*, uint16_t*, int) { return -1; }
int ftdi_write_eeprom(void*, const uint16_t*, int) { return -1; }
