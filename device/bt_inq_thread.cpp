// The Bluetooth inquiry thread and its result list.
#include "device/bt_inq_thread.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "device/log.h"
#include "device/utils.h"

// Runs a device search on its own thread and gathers what it finds in one shared record.
// bt_inquiry_begin clears the record, copies the stack's operations into it and starts the thread,
// which calls init, start, loop for each device and finally shut. Each device passes through
// add_result, and the callback sees the whole list after each one and once more at the end.
// bt_inquiry_end sets the cancel flag and prods the stack; bt_inquiry_wait joins the thread before
// it reads the results.
bt_inquiry_rec inquiry_rec;

namespace {

void reset(bt_inquiry_rec* r)
{
    // The thread handle is overwritten here, so an earlier thread must have been ended first.
    r->thread = thread_t{};
    r->lookup = nullptr;
    r->class_filter = 0;
    r->callback = nullptr;
    r->add = nullptr;
    r->count = 0;
    memset(r->results, 0, sizeof r->results);
    r->ops = bt_inquiry_ops{};
    r->context = nullptr;
    r->cancelled = 0;
}

int inquiry_thread_proc(void* arg)
{
    auto* r = static_cast<bt_inquiry_rec*>(arg);
    if (r->ops.init)
        r->ops.init(r);
    if (r->ops.start && r->ops.start(r) == 0 && r->ops.loop) {
        for (;;) {
            char address[20] = {};
            char name[64] = {};
            uint32_t device_class = 0;
            if (r->cancelled || r->ops.loop(r, address, &device_class, name) != 1)
                break;
            address[sizeof address - 1] = 0;
            name[sizeof name - 1] = 0;
            // An empty name is passed as null, so that a name already stored for this address is
            // kept. The callback follows even when the device was not taken.
            r->add(r, address, device_class, name[0] ? name : nullptr, 0);
            if (r->callback)
                r->callback(r->results, r->count, 1, r->context);
        }
    } else {
        log_write("BT", "Bluetooth inquiry could not be started.\n");
    }
    if (r->callback)
        r->callback(r->results, r->count, 1, r->context);
    // Runs after a failed start too, so that whatever start left in the record is released.
    if (r->ops.shut)
        r->ops.shut(r);
    return 0;
}

}  // namespace

int add_result(bt_inquiry_rec* record, const char* address, uint32_t device_class,
               const char* name, int32_t value)
{
    if (!record || !address)
        return -1;
    for (int i = 0; i < record->count; ++i) {
        comm_bt_inquiry_result_t& e = record->results[i];
        // A known address is updated before the class checks: class 0 or a null name leaves the
        // stored one as it is.
        if (strncmp(e.address, address, sizeof e.address) == 0) {
            utils_strlcpy(e.address, address, sizeof e.address);
            if (device_class != 0)
                e.device_class = device_class;
            if (name)
                utils_strlcpy(e.name, name, sizeof e.name);
            e.value = value;
            return i;
        }
    }
    if (device_class == 0)
        return -1;
    // The filter is compared for equality, not as a mask: filter 0x104 turns down class 0x10C.
    if (record->class_filter != 0 && record->class_filter != device_class)
        return -1;
    if (record->count >= BT_INQUIRY_MAX_RESULTS)
        return -1;
    comm_bt_inquiry_result_t& e = record->results[record->count];
    e = comm_bt_inquiry_result_t{};
    utils_strlcpy(e.address, address, sizeof e.address);
    e.device_class = device_class;
    if (name)
        utils_strlcpy(e.name, name, sizeof e.name);
    e.value = value;
    return record->count++;
}

int bt_inquiry_begin(bt_inquiry_rec* record, const bt_inquiry_ops* ops,
                     bt_result_callback_t callback, uint32_t class_filter, void* context)
{
    if (!record || !ops)
        return -1;
    // One inquiry at a time: a run still going is ended before the record
    // is reused.
    if (record->thread.impl)
        bt_inquiry_end(record);
    reset(record);
    record->class_filter = class_filter;
    record->callback = callback;
    record->add = add_result;
    record->ops = *ops;
    record->context = context;
    if (thread_create(&record->thread, inquiry_thread_proc, 1 << 20, record) != 0) {
        log_error("Bluetooth inquiry thread could not be started.\n");
        record->thread = thread_t{};
        return -1;
    }
    return 0;
}

int bt_inquiry_end(bt_inquiry_rec* record)
{
    if (!record)
        return 0;
    if (record->thread.impl) {
        // Set before the first cancel, so the thread sees it between devices even when the stack
        // had nothing to cancel yet.
        record->cancelled = 1;
        // A cancel that reaches the radio just before its inquiry began is
        // lost, so it is repeated until the thread ends (at most 5 s).
        for (int waited = 0; waited < 5000 && thread_is_running(&record->thread); waited += 10) {
            // The loop steps by 10 ms, so the cancel goes out every tenth round, at most 50 times.
            if (waited % 100 == 0 && record->ops.cancel)
                record->ops.cancel(record);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread_join_timeout(&record->thread, 0);
    }
    return 0;
}

int bt_inquiry_wait(bt_inquiry_rec* record, comm_bt_inquiry_result_t* results, int* count)
{
    if (count)
        *count = 0;
    if (!record)
        return -1;
    // The thread fills count and results without a lock, so they are read only after the join.
    if (record->thread.impl)
        thread_join(&record->thread);
    int n = record->count;
    // The caller's array needs room for as many entries as were found, up to
    // BT_INQUIRY_MAX_RESULTS.
    if (results)
        memcpy(results, record->results, sizeof(comm_bt_inquiry_result_t) * size_t(n));
    if (count)
        *count = n;
    return 0;
}
