// Bluetooth: the stack operation table and the inquiry entry points. The
// one stack is the operating system's own (bt_ms_*); the table stays empty
// when it cannot be started, so Bluetooth connects and inquiries fail
// cleanly on a machine without an adapter or kernel support.
#include "device/bt.h"

#include "device/bt_inq_thread.h"
#include "device/bt_ms.h"
#include "device/log.h"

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
int (*bt_inquiry_init)(bt_inquiry_rec*) = nullptr;
int (*bt_inquiry_start)(bt_inquiry_rec*) = nullptr;
int (*bt_inquiry_loop)(bt_inquiry_rec*, char*, uint32_t*, char*) = nullptr;
int (*bt_inquiry_shut)(bt_inquiry_rec*) = nullptr;
int (*bt_inquiry_cancel)(bt_inquiry_rec*) = nullptr;

int bt_init_stack()
{
    if (bt_ms_init_stack() != 0)
        return -1;
    bt_set_params = bt_ms_set_params;
    bt_init = bt_ms_init;
    bt_free2 = bt_ms_free;
    bt_connect = bt_ms_connect;
    bt_disconnect = bt_ms_disconnect;
    bt_read = bt_ms_read;
    bt_write = bt_ms_write;
    bt_waitget = bt_ms_waitget;
    bt_waitset = bt_ms_waitset;
    bt_waitfor = bt_ms_waitfor;
    bt_adapter_available = bt_ms_adapter_available;
    bt_shut_stack = bt_ms_shut_stack;
    bt_inquiry_init = bt_ms_inquiry_init;
    bt_inquiry_start = bt_ms_inquiry_start;
    bt_inquiry_loop = bt_ms_inquiry_loop;
    bt_inquiry_shut = bt_ms_inquiry_shut;
    bt_inquiry_cancel = bt_ms_inquiry_cancel;
    return 0;
}

int bt_discover(bt_result_callback_t callback, uint32_t class_filter, void* context)
{
    if (!bt_inquiry_start || !bt_inquiry_loop)
        return -1;
    bt_inquiry_ops ops{bt_inquiry_init, bt_inquiry_start, bt_inquiry_loop, bt_inquiry_shut,
                       bt_inquiry_cancel};
    return bt_inquiry_begin(&inquiry_rec, &ops, callback, class_filter, context);
}

int bt_discover_cancel() { return bt_inquiry_end(&inquiry_rec); }

int bt_discover_wait(comm_bt_inquiry_result_t* results, int* count)
{
    return bt_inquiry_wait(&inquiry_rec, results, count);
}
