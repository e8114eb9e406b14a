#pragma once
// Bluetooth device inquiry: one library-wide record, one inquiry thread per
// run, results merged by address and filtered by device class.

#include <atomic>
#include <cstdint>

#include "device/comm.h"
#include "device/threads.h"

#define BT_INQUIRY_MAX_RESULTS 255

struct bt_inquiry_rec;

// The stack's inquiry operations. loop fetches the next device: 1 with the
// address text, class and name filled, 0 at the end of the lookup (or when
// a cancel ended it). cancel may be called from another thread while start
// or loop runs.
struct bt_inquiry_ops {
    int (*init)(bt_inquiry_rec* record);
    int (*start)(bt_inquiry_rec* record);
    int (*loop)(bt_inquiry_rec* record, char* address /*20*/, uint32_t* device_class,
                char* name /*64*/);
    int (*shut)(bt_inquiry_rec* record);
    int (*cancel)(bt_inquiry_rec* record);
};

struct bt_inquiry_rec {
    thread_t thread;
    void* lookup = nullptr;  // the stack's lookup state
    uint32_t class_filter = 0;
    bt_result_callback_t callback = nullptr;
    int (*add)(bt_inquiry_rec* record, const char* address, uint32_t device_class,
               const char* name, int32_t value) = nullptr;
    int count = 0;
    comm_bt_inquiry_result_t results[BT_INQUIRY_MAX_RESULTS] = {};
    bt_inquiry_ops ops = {};
    void* context = nullptr;
    std::atomic<int> cancelled{0};
};

// The library's one inquiry record.
extern bt_inquiry_rec inquiry_rec;

// Insert or update one result; its index, or -1 when it is not taken (class
// 0 for a new address, a class other than a non-zero filter, a full list).
int add_result(bt_inquiry_rec* record, const char* address, uint32_t device_class,
               const char* name, int32_t value);

// Clears the record (after ending an inquiry still running) and starts the
// inquiry thread with the given operations; 0, or -1 when the thread cannot
// be started.
int bt_inquiry_begin(bt_inquiry_rec* record, const bt_inquiry_ops* ops,
                     bt_result_callback_t callback, uint32_t class_filter, void* context);
// Ends the lookup and joins the thread (at most 5000 ms); 0.
int bt_inquiry_end(bt_inquiry_rec* record);
// Joins the thread and copies the results (at most BT_INQUIRY_MAX_RESULTS).
int bt_inquiry_wait(bt_inquiry_rec* record, comm_bt_inquiry_result_t* results, int* count);
