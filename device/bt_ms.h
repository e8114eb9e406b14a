#pragma once
// The operating system's Bluetooth stack (BlueZ): stack start, radio check,
// the RFCOMM transport with its PIN answer, and the inquiry operations.
// Without an adapter or kernel support every call fails cleanly.

#include <cstdint>

#include <bluetooth/bluetooth.h>

#include "device/bt_inq_thread.h"

int bt_ms_init_stack();
int bt_ms_shut_stack();
int bt_ms_adapter_available();

int bt_ms_set_params(void* context, int id, const char* address, int channel, const char* pin,
                     int timeout_ms);
int bt_ms_init(void** context);
int bt_ms_free(void** context);
int bt_ms_connect(void* context);
int bt_ms_disconnect(void* context);
int bt_ms_read(void* context, uint8_t* buffer, int* length);
int bt_ms_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms);
int bt_ms_waitget(void* context, int mask, int* flags);
int bt_ms_waitset(void* context, int mask);
int bt_ms_waitfor(void** contexts, int count, int timeout_ms);

// Answers one PIN request from the radio (HCI handle dd) for the device
// with the PIN; the radio takes at most 16 characters. Never logs the PIN.
int bt_auth_callback(int dd, const bdaddr_t* peer, const char* pin);

// The 48-bit device address of an address text: the text read as one
// hexadecimal number, every character that is not a hexadecimal digit
// skipped ("00:11:22:33:44:55" -> 0x001122334455).
uint64_t bt_ms_parse_address(const char* text);

// Inquiry operations for the inquiry thread.
int bt_ms_inquiry_init(bt_inquiry_rec* record);
int bt_ms_inquiry_start(bt_inquiry_rec* record);
int bt_ms_inquiry_loop(bt_inquiry_rec* record, char* address, uint32_t* device_class, char* name);
int bt_ms_inquiry_shut(bt_inquiry_rec* record);
int bt_ms_inquiry_cancel(bt_inquiry_rec* record);
