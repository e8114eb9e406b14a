#pragma once
// USB device enumeration (shared by the bulk USB listing and the watcher)
// and the USB arrival watcher, which calls back from its own thread when
// USB devices come and go.

#include <atomic>
#include <cstddef>
#include <cstdint>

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

// One present USB device.
struct usb_device_entry {
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t revision;
    char serial[64];    // empty when the device has none or it cannot be read
    char location[32];  // where it is plugged in: "<bus>-<port>.<port>..."
};

#define USB_MAX_DEVICES 512

// The serial number of a libusb device as the kernel shows it (no access
// to the device needed); empty when unknown.
struct libusb_device;
void usb_sysfs_serial(libusb_device* device, char* out, size_t size);

// Listing filter: compared character by character until the pattern or the
// text ends; '?' matches any character, so an empty (or null) pattern
// matches everything.
bool usb_pattern_match(const char* pattern, const char* text);

// Fills at most capacity entries with the present devices; 0, or -1 when
// USB cannot be enumerated at all (no libusb access).
int usb_enumerate(usb_device_entry* out, int capacity, int* count);

// Enumeration seam: replaces the system's device list (null restores it).
// While a replacement is installed the watcher polls it every poll_ms.
typedef int (*usb_enumerate_fn)(usb_device_entry* out, int capacity, int* count, void* context);
void usb_set_enumerator(usb_enumerate_fn fn, void* context, int poll_ms);
