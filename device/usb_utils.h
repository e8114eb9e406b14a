#pragma once
// USB arrival watcher: calls back (from its own thread) when USB devices
// come and go.

#include <atomic>

#include "device/comm.h"
#include "device/threads.h"

struct usb_event_reg_t {
    thread_t thread;
    usb_event_callback_t callback = nullptr;
    void* context = nullptr;
    std::atomic<int> running{0};
    void* impl = nullptr;  // watcher's own state
};

// The library's one watcher record.
extern usb_event_reg_t usb_event_reg_rec;

int usb_register(usb_event_reg_t* record, usb_event_callback_t callback, void* context);
int usb_deregister(usb_event_reg_t* record);
