#pragma once
// FTDI transport ("USBF" and "USBS" connection strings) over the D2XX
// library loaded at run time (dlopen("libftd2xx.so")).

#include <cstdint>

int usbftdi_set_params(void* context, int id, const char* serial, int baud, int data_bits,
                       int stop_bits, int parity, int flow);
int usbftdi_init(void** context);
int usbftdi_free(void** context);
int usbftdi_connect(void* context);
int usbftdi_disconnect(void* context);
int usbftdi_read(void* context, uint8_t* buffer, int* length);
int usbftdi_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms);
int usbftdi_waitget(void* context, int mask, int* flags);
int usbftdi_waitset(void* context, int mask);
int usbftdi_waitfor(void** contexts, int count, int timeout_ms);

// Lists FTDI devices as "USBF/<serial>/<vid>/<pid>" strings (128 bytes each)
// and their descriptions (64 bytes each); either array may be null.
int usbftdi_list_devices(char (*descriptions)[64], char (*strings)[128], int capacity, int* count,
                         const char* description_pattern, const char* serial_pattern,
                         int vendor_id, int product_id);
// Configuration memory of an open FTDI connection's device.
int ftdi_read_eeprom(void* context, uint16_t* words, int size_bytes);
int ftdi_write_eeprom(void* context, const uint16_t* words, int size_bytes);
