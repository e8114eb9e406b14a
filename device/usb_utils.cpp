// USB enumeration over libusb and the USB arrival watcher. The watcher uses
// libusb's hot-plug notification where the platform offers it and otherwise
// compares the device list once a second. A machine without USB access still
// starts: the watcher then simply never reports.
#include "device/usb_utils.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <libusb.h>

#include "device/log.h"
#include "device/utils.h"

// Starts with a null impl, so usb_deregister on a record that was never registered skips the stop
// and the join and just clears the fields.
usb_event_reg_t usb_event_reg_rec;

namespace {

constexpr int kDefaultPollMs = 1000;

// Guards the three values below. usb_enumerate copies them and lets go of the lock before it calls
// the enumerator, so a slow enumerator does not block usb_set_enumerator.
std::mutex g_seam_lock;
usb_enumerate_fn g_enumerator = nullptr;
void* g_enumerator_context = nullptr;
int g_poll_ms = kDefaultPollMs;

// The serial number as the kernel shows it (readable without access to
// the device itself); empty when there is none.
void sysfs_serial_at(const char* location, char* out, size_t size)
{
    // Set first, so that a missing serial file leaves an empty string and not the caller's old
    // bytes.
    out[0] = 0;
    char path[96];
    snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/serial", location);
    FILE* f = fopen(path, "re");
    if (!f)
        return;
    if (fgets(out, int(size), f)) {
        size_t n = strlen(out);
        // The kernel ends the attribute with a newline, which would otherwise make the serial
        // differ from the same one read through libusb: "A12\n" becomes "A12".
        while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r'))
            out[--n] = 0;
    } else {
        out[0] = 0;
    }
    fclose(f);
}

// "<bus>-<port>.<port>...", or "usb<bus>" for a root hub.
void device_location(libusb_device* dev, char* out, size_t size)
{
    // Bus 1 with ports 2 and 4 gives "1-2.4", the name sysfs uses for the device's directory,
    // which is why sysfs_serial_at can take the result unchanged. An error from libusb is negative
    // and ends in the "usb<bus>" form, like a root hub.
    uint8_t ports[8];
    int np = libusb_get_port_numbers(dev, ports, 8);
    int bus = libusb_get_bus_number(dev);
    if (np <= 0) {
        snprintf(out, size, "usb%d", bus);
        return;
    }
    int pos = snprintf(out, size, "%d-%d", bus, ports[0]);
    // snprintf returns the length it wanted to write, so pos can pass size once the text is cut.
    // The test on pos stops the loop before size - pos would wrap around.
    for (int p = 1; p < np && pos < int(size); ++p)
        pos += snprintf(out + pos, size - size_t(pos), ".%d", ports[p]);
}

// Each call opens and closes its own libusb context, so it shares nothing with the context of a
// running hot-plug loop.
int libusb_enumerate(usb_device_entry* out, int capacity, int* count)
{
    *count = 0;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        log_write("USBUNIV", "USBUNIV could not get class info!\n");
        return -1;
    }
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
        log_write("USBUNIV", "USBUNIV could not get class info!\n");
        libusb_exit(ctx);
        return -1;
    }
    // Devices beyond capacity are dropped without an error; the result is still 0 and *count
    // equals capacity.
    for (ssize_t i = 0; i < n && *count < capacity; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(dev, &desc) != 0)
            continue;
        usb_device_entry e{};
        e.vendor_id = desc.idVendor;
        e.product_id = desc.idProduct;
        e.revision = desc.bcdDevice;
        device_location(dev, e.location, sizeof e.location);
        sysfs_serial_at(e.location, e.serial, sizeof e.serial);
        // Opening the device needs access rights, so it is only the fallback when sysfs gave
        // nothing. If it fails, the entry is still listed, with an empty serial.
        if (!e.serial[0] && desc.iSerialNumber) {
            libusb_device_handle* h = nullptr;
            if (libusb_open(dev, &h) == 0) {
                unsigned char text[64] = {};
                if (libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, text,
                                                       sizeof text - 1) > 0)
                    utils_strlcpy(e.serial, reinterpret_cast<char*>(text), sizeof e.serial);
                libusb_close(h);
            }
        }
        out[(*count)++] = e;
    }
    // The 1 also drops the reference held on each device. The entries hold copies, so they outlive
    // both the list and the context.
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return 0;
}

// ---- Watcher ----

struct watcher_state {
    // Protects stop and ctx, which the watcher thread and usb_deregister share. The initial list
    // needs no lock: it is filled before the thread is created and afterwards used by that thread
    // alone.
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    libusb_context* ctx = nullptr;  // set while the hot-plug loop runs
    std::vector<usb_device_entry> initial;  // the list when the watcher was registered
};

void notify(usb_event_reg_t* record)
{
    if (record->callback)
        record->callback(record->context);
}

// Runs inside the event handling call of run_hotplug, so the user's callback executes on the
// watcher thread and holds up further events until it returns.
int LIBUSB_CALL hotplug_callback(libusb_context*, libusb_device*, libusb_hotplug_event,
                                 void* user_data)
{
    notify(static_cast<usb_event_reg_t*>(user_data));
    return 0;  // stay registered
}

bool same_device(const usb_device_entry& a, const usb_device_entry& b)
{
    // The location counts too, so a device moved to another port is one arrival and one departure,
    // giving two notifications. The revision is not compared.
    return a.vendor_id == b.vendor_id && a.product_id == b.product_id &&
           strcmp(a.serial, b.serial) == 0 && strcmp(a.location, b.location) == 0;
}

std::vector<usb_device_entry> snapshot()
{
    std::vector<usb_device_entry> list(USB_MAX_DEVICES);
    int count = 0;
    // A failed enumeration counts as an empty list.
    if (usb_enumerate(list.data(), USB_MAX_DEVICES, &count) != 0)
        count = 0;
    list.resize(size_t(count));
    return list;
}

// Reports every device that came or went between two snapshots.
void report_changes(usb_event_reg_t* record, const std::vector<usb_device_entry>& before,
                    const std::vector<usb_device_entry>& after)
{
    auto contains = [](const std::vector<usb_device_entry>& list, const usb_device_entry& e) {
        for (const auto& x : list)
            if (same_device(x, e))
                return true;
        return false;
    };
    // Arrivals are reported before departures, with one call for each device: from {A, B} to {B,
    // C} the callback runs for C, then for A. It receives only its context, not which device
    // changed.
    for (const auto& e : after)
        if (!contains(before, e))
            notify(record);
    for (const auto& e : before)
        if (!contains(after, e))
            notify(record);
}

bool poll_wait(watcher_state* st, int ms)
{
    std::unique_lock<std::mutex> lock(st->lock);
    // The predicate covers spurious wake-ups and a stop set before the wait began, so neither is
    // lost or mistaken for the other.
    st->wake.wait_for(lock, std::chrono::milliseconds(ms), [st] { return st->stop; });
    return !st->stop;
}

void run_polling(usb_event_reg_t* record, watcher_state* st)
{
    // Starting from the list taken in usb_register means that a device plugged in before this
    // thread first runs still shows up in the first comparison.
    std::vector<usb_device_entry> before = std::move(st->initial);
    for (;;) {
        int interval;
        {
            // Read again each round, so a new interval applies from the next wait on.
            std::lock_guard<std::mutex> g(g_seam_lock);
            interval = g_poll_ms;
        }
        if (!poll_wait(st, interval))
            return;
        std::vector<usb_device_entry> after = snapshot();
        report_changes(record, before, after);
        before = std::move(after);
    }
}

// True when the hot-plug loop ran (and ended because of a stop).
bool run_hotplug(usb_event_reg_t* record, watcher_state* st)
{
    // A false result, here or below, sends watcher_proc to polling, so it may be returned only
    // before the loop has started.
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return false;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return false;
    libusb_hotplug_callback_handle handle;
    if (libusb_hotplug_register_callback(
            ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, hotplug_callback, record, &handle) != 0) {
        libusb_exit(ctx);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(st->lock);
        // A stop may have come before ctx was published, when usb_deregister had nothing to
        // interrupt. Returning true keeps watcher_proc from starting to poll.
        if (st->stop) {
            libusb_hotplug_deregister_callback(ctx, handle);
            libusb_exit(ctx);
            return true;
        }
        st->ctx = ctx;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> g(st->lock);
            if (st->stop)
                break;
        }
        // The 200 ms limit bounds the delay in noticing a stop, even when the interrupt arrives
        // between the check and this call.
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
    {
        // Cleared under the lock before libusb_exit, so usb_deregister cannot interrupt a context
        // that is already gone.
        std::lock_guard<std::mutex> g(st->lock);
        st->ctx = nullptr;
    }
    libusb_hotplug_deregister_callback(ctx, handle);
    libusb_exit(ctx);
    return true;
}

int watcher_proc(void* arg)
{
    auto* record = static_cast<usb_event_reg_t*>(arg);
    auto* st = static_cast<watcher_state*>(record->impl);
    bool seam;
    {
        // Decided once, when the thread starts; a replacement enumerator has to be installed
        // before usb_register to rule out the hot-plug loop.
        std::lock_guard<std::mutex> g(g_seam_lock);
        seam = g_enumerator != nullptr;
    }
    if (seam || !run_hotplug(record, st))
        run_polling(record, st);
    return 0;
}

}  // namespace

void usb_sysfs_serial(libusb_device* device, char* out, size_t size)
{
    char location[32];
    device_location(device, location, sizeof location);
    sysfs_serial_at(location, out, size);
}

bool usb_pattern_match(const char* pattern, const char* text)
{
    if (!pattern)
        return true;
    // Only the common length is compared: "1?3" matches "1234", and the pattern "1234" also
    // matches the shorter text "12".
    for (; *pattern && *text; ++pattern, ++text)
        if (*pattern != '?' && *pattern != *text)
            return false;
    return true;
}

void usb_set_enumerator(usb_enumerate_fn fn, void* context, int poll_ms)
{
    std::lock_guard<std::mutex> g(g_seam_lock);
    g_enumerator = fn;
    g_enumerator_context = context;
    g_poll_ms = fn && poll_ms > 0 ? poll_ms : kDefaultPollMs;
}

int usb_enumerate(usb_device_entry* out, int capacity, int* count)
{
    if (!count)
        return -1;
    *count = 0;
    if (!out || capacity <= 0)
        return 0;
    usb_enumerate_fn fn;
    void* ctx;
    {
        std::lock_guard<std::mutex> g(g_seam_lock);
        fn = g_enumerator;
        ctx = g_enumerator_context;
    }
    if (fn)
        return fn(out, capacity, count, ctx);
    return libusb_enumerate(out, capacity, count);
}

int usb_register(usb_event_reg_t* record, usb_event_callback_t callback, void* context)
{
    if (!record)
        return -1;
    if (record->running)
        usb_deregister(record);
    record->callback = callback;
    record->context = context;
    auto* st = new watcher_state;
    // Changes are reported from the moment registering returns.
    st->initial = snapshot();
    // Both must be set before the thread is created, because watcher_proc reads impl at once.
    record->impl = st;
    record->running = 1;
    if (thread_create(&record->thread, watcher_proc, 1 << 20, record) != 0) {
        // No watcher thread: the library still starts, it just never hears
        // about USB changes.
        log_error("USB watcher could not be started.\n");
        // Undone so that a later usb_deregister does not join a thread that never existed. The
        // function still returns 0.
        record->running = 0;
        record->impl = nullptr;
        delete st;
    }
    return 0;
}

int usb_deregister(usb_event_reg_t* record)
{
    if (!record)
        return -1;
    auto* st = static_cast<watcher_state*>(record->impl);
    if (st) {
        {
            // Setting stop under the lock keeps it from slipping in between the check and the
            // sleep in poll_wait, where the wake-up would be lost.
            std::lock_guard<std::mutex> g(st->lock);
            st->stop = true;
            if (st->ctx)
                libusb_interrupt_event_handler(st->ctx);
        }
        st->wake.notify_all();
        if (thread_join(&record->thread) == 0) {
            delete st;
        } else {
            // The thread did not end in time; leave its state to it rather
            // than free memory it may still touch.
            log_error("USB watcher did not stop in time.\n");
        }
        record->impl = nullptr;
    }
    record->running = 0;
    record->callback = nullptr;
    record->context = nullptr;
    return 0;
}
