#pragma once
// Vendor-specific bulk USB transport ("USBU" connection strings) over libusb.

#include <cstdint>

int usbuniv_set_params(void* context, int id, uint16_t vendor_id, uint16_t product_id,
                       const char* serial);
int usbuniv_init(void** context);
int usbuniv_free(void** context);
int usbuniv_connect(void* context);
int usbuniv_disconnect(void* context);
int usbuniv_read(void* context, uint8_t* buffer, int* length);
int usbuniv_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms);
int usbuniv_waitget(void* context, int mask, int* flags);
int usbuniv_waitset(void* context, int mask);
int usbuniv_waitfor(void** contexts, int count, int timeout_ms);

// Lists the devices within the id ranges (0,0 accepts any id) as
// "USBU/<serial>/<vid>/<pid>" strings of 128 bytes.
int usbuniv_list_devices(void* ignored, char (*strings)[128], int capacity, int* count,
                         const char* first_pattern, const char* serial_pattern, int vendor_lo,
                         int vendor_hi, int product_lo, int product_hi);
int usbuniv_list_devices_deprecated();  // -1
