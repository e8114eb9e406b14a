#pragma once
// Bluetooth: the stack operation table, RFCOMM transport entry points and
// the device inquiry. The connection manager reaches Bluetooth only through
// the operations below, which bt_init_stack fills.

#include <cstdint>

#include "device/comm.h"

#define BT_MAX_RESULTS 255

// Start the Bluetooth stack and fill the operation table; -1 on failure.
int bt_init_stack();

// Stack operation table (null until bt_init_stack succeeded).
extern int (*bt_set_params)(void* context, int id, const char* address, int channel,
                            const char* pin, int timeout_ms);
extern int (*bt_init)(void** context);
extern int (*bt_free2)(void** context);
extern int (*bt_connect)(void* context);
extern int (*bt_disconnect)(void* context);
extern int (*bt_read)(void* context, uint8_t* buffer, int* length);
extern int (*bt_write)(void* context, const uint8_t* data, int length, int* written,
                       int timeout_ms);
extern int (*bt_waitget)(void* context, int mask, int* flags);
extern int (*bt_waitset)(void* context, int mask);
extern int (*bt_waitfor)(void** contexts, int count, int timeout_ms);
extern int (*bt_adapter_available)();
extern int (*bt_shut_stack)();

struct bt_inquiry_rec;
extern int (*bt_inquiry_init)(bt_inquiry_rec* record);
extern int (*bt_inquiry_start)(bt_inquiry_rec* record);
extern int (*bt_inquiry_loop)(bt_inquiry_rec* record, char* address, uint32_t* device_class,
                              char* name);
extern int (*bt_inquiry_shut)(bt_inquiry_rec* record);
extern int (*bt_inquiry_cancel)(bt_inquiry_rec* record);

// Inquiry: one at a time; the callback runs in the inquiry thread. -1 when
// the stack is not up.
int bt_discover(bt_result_callback_t callback, uint32_t class_filter, void* context);
int bt_discover_cancel();
// Join the inquiry thread and copy its results (at most BT_MAX_RESULTS).
int bt_discover_wait(comm_bt_inquiry_result_t* results, int* count);
