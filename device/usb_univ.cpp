// Vendor-specific bulk USB transport ("USBU" connection strings) over
// libusb. One read transfer of up to 16384 bytes is kept outstanding; its
// bytes are handed out over as many reads as the reader needs. Each
// connection has its own libusb context, whose event handling the reader's
// wait and the writer share; disconnect interrupts it.
#include "device/usb_univ.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <libusb.h>

#include "device/comm.h"
#include "device/log.h"
#include "device/usb_utils.h"
#include "device/utils.h"

namespace {

constexpr int kReadSize = 16384;
constexpr int kPreferredInterface = 2;  // the composite device's data interface

// State of one connection and its single read transfer. A completion sets rx_done, the wait turns
// that into rx_count and rx_offset, and reads hand the bytes out and submit the transfer again
// once they are used up. While rx_busy is set, buffer belongs to libusb.
struct univ_ctx {
    char serial[64] = {};
    int id = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    std::atomic<int> stop{0};
    std::atomic<int> watched{0};
    std::atomic<int> occurred{0};

    libusb_context* usb = nullptr;
    libusb_device_handle* handle = nullptr;
    // Stays -1 until the claim succeeds, so that close_device releases only an interface that was
    // claimed.
    int interface_number = -1;
    uint8_t ep_in = 0;
    uint8_t ep_out = 0;

    libusb_transfer* rx = nullptr;
    std::atomic<int> rx_busy{0};  // submitted, completion not yet seen
    std::atomic<int> rx_done{0};  // completion seen, not yet taken by the wait
    int rx_status = 0;   // written by the completion, read after rx_done
    int rx_length = 0;   // likewise: bytes the completed transfer brought
    int rx_count = 0;    // bytes of the last completed read, taken over by the wait
    int rx_offset = 0;   // bytes of it already handed out
    uint8_t buffer[kReadSize];
};

// Runs in whichever thread is handling this context's events, the waiting reader or a writer.
// Status and length are stored before rx_done, because the wait reads them once it sees that flag.
void LIBUSB_CALL read_done(libusb_transfer* t)
{
    auto* c = static_cast<univ_ctx*>(t->user_data);
    c->rx_status = t->status;
    c->rx_length = t->actual_length;
    c->rx_busy = 0;
    c->rx_done = 1;
}

// user_data is the writer's own flag, not the context, so this completion cannot disturb the state
// of the pending read.
void LIBUSB_CALL write_done(libusb_transfer* t)
{
    static_cast<std::atomic<int>*>(t->user_data)->store(1);
}

// Gives buffer to libusb, so no read may be pending and the received bytes must have been handed
// out. Both flags change before the submit, because another thread may handle the completion at
// once and setting them afterwards would overwrite its values.
int submit_read(univ_ctx* c)
{
    libusb_fill_bulk_transfer(c->rx, c->handle, c->ep_in, c->buffer, kReadSize, read_done, c, 0);
    c->rx_done = 0;
    c->rx_busy = 1;
    if (libusb_submit_transfer(c->rx) != 0) {
        c->rx_busy = 0;
        log_write("USBUNIV", "USBUNIV error reading data!\n");
        log_error("USBUNIV error reading data!\n");
        return -1;
    }
    return 0;
}

// Handles libusb events until *flag is set, the stop flag is set or the
// time limit (ms, 0 = none) passes. True when the flag was set.
bool handle_until(univ_ctx* c, const std::atomic<int>* flag, int limit_ms, bool honour_stop)
{
    int64_t deadline = limit_ms > 0 ? utils_now_ms() + limit_ms : 0;
    // An event call can return because of another transfer, and another thread may handle ours, so
    // the flag is tested again each round. Slices of at most 200 ms bound how late a stop is
    // noticed; a limit of 450 ms runs as about 200, 200 and 50.
    while (!*flag) {
        if (honour_stop && c->stop)
            return false;
        int slice = 200;
        if (limit_ms > 0) {
            int64_t left = deadline - utils_now_ms();
            if (left <= 0)
                return false;
            if (left < slice)
                slice = int(left);
        }
        timeval tv{slice / 1000, (slice % 1000) * 1000};
        int completed = 0;
        // If event handling fails, the completion may still have arrived, so the flag decides the
        // result.
        if (libusb_handle_events_timeout_completed(c->usb, &tv, &completed) != 0)
            return *flag != 0;
    }
    return true;
}

// Cancels a transfer and waits (bounded) for libusb to report it finished.
void cancel_and_reap(univ_ctx* c, libusb_transfer* t, const std::atomic<int>* done_flag)
{
    if (libusb_cancel_transfer(t) != 0)
        return;  // already finished
    // The stop flag is ignored here: a stop may be the very reason for the cancel and would end
    // this wait at once.
    handle_until(c, done_flag, 2000, false);
}

// Takes the first bulk endpoint in each direction and skips other types. Zero can mean not found
// because endpoint 0 is the control endpoint. Bulk endpoints 0x81, 0x02 and 0x83 give in 0x81 and
// out 0x02.
bool find_endpoints(const libusb_interface_descriptor* alt, uint8_t* in, uint8_t* out)
{
    *in = *out = 0;
    for (int e = 0; e < alt->bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt->endpoint[e];
        if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
            continue;
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
            if (!*in)
                *in = ep.bEndpointAddress;
        } else if (!*out) {
            *out = ep.bEndpointAddress;
        }
    }
    return *in && *out;
}

// Undoes as much of connect as was done, so it serves a connect that failed halfway as well as
// free. The order matters: the transfer depends on the handle, and the handle on the libusb
// context.
void close_device(univ_ctx* c)
{
    if (c->rx) {
        if (c->rx_busy) {
            int done = 0;
            // The read's own completion flag tells when it is gone.
            if (libusb_cancel_transfer(c->rx) == 0) {
                int64_t deadline = utils_now_ms() + 2000;
                // Cancelling is asynchronous: read_done clears rx_busy during event handling, so
                // events have to be handled here. The loop gives up after 2 s.
                while (c->rx_busy && utils_now_ms() < deadline) {
                    timeval tv{0, 100000};
                    libusb_handle_events_timeout_completed(c->usb, &tv, &done);
                }
            }
        }
        // libusb does not allow freeing a transfer that is still in flight, so one not reported
        // finished stays allocated.
        if (!c->rx_busy)
            libusb_free_transfer(c->rx);
        c->rx = nullptr;
    }
    if (c->handle) {
        if (c->interface_number >= 0)
            libusb_release_interface(c->handle, c->interface_number);
        libusb_close(c->handle);
        c->handle = nullptr;
    }
    c->interface_number = -1;
    if (c->usb) {
        libusb_exit(c->usb);
        c->usb = nullptr;
    }
}

}  // namespace

int usbuniv_set_params(void* context, int id, uint16_t vendor_id, uint16_t product_id,
                       const char* serial)
{
    if (!context || !serial)
        return -1;
    auto* c = static_cast<univ_ctx*>(context);
    c->id = id;
    c->vendor_id = vendor_id;
    c->product_id = product_id;
    utils_strlcpy(c->serial, serial, sizeof c->serial);
    return 0;
}

int usbuniv_init(void** context)
{
    if (!context)
        return -1;
    *context = new univ_ctx;
    return 0;
}

int usbuniv_free(void** context)
{
    if (!context || !*context)
        return 0;
    auto* c = static_cast<univ_ctx*>(*context);
    // Threads using this context must have returned from their calls before this, since the struct
    // is deleted next.
    close_device(c);
    delete c;
    *context = nullptr;
    return 0;
}

// Finds the device, claims its data interface and submits the first read, so the first wait
// already has a transfer to watch. The ids and serial must have been set before. Failures after
// libusb_init close whatever was opened.
int usbuniv_connect(void* context)
{
    auto* c = static_cast<univ_ctx*>(context);
    if (!c)
        return -1;
    if (libusb_init(&c->usb) != 0) {
        c->usb = nullptr;
        log_write("USBUNIV", "USBUNIV device opening error (%s)!\n", c->serial);
        log_error("USBUNIV device opening error (%s)!\n", c->serial);
        return -1;
    }
    auto fail = [&](const char* message) {
        log_write("USBUNIV", message, c->serial);
        log_error(message, c->serial);
        close_device(c);
        return -1;
    };

    // Find the device by vendor id, product id and serial number.
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(c->usb, &list);
    libusb_device* found = nullptr;
    // A failed listing gives a negative n, so the loop does not run and found stays null.
    for (ssize_t i = 0; i < n && !found; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != c->vendor_id ||
            desc.idProduct != c->product_id)
            continue;
        // The serial as the kernel shows it spares opening other devices.
        char known[64];
        usb_sysfs_serial(list[i], known, sizeof known);
        // A known serial that differs rules the device out; an empty one leaves the decision to
        // the string descriptor read below.
        if (known[0] && strcmp(known, c->serial) != 0)
            continue;
        libusb_device_handle* h = nullptr;
        if (libusb_open(list[i], &h) != 0)
            continue;
        unsigned char text[64] = {};
        bool match = known[0] ||
                     (desc.iSerialNumber &&
                      libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, text,
                                                         sizeof text - 1) > 0 &&
                      strcmp(reinterpret_cast<char*>(text), c->serial) == 0);
        if (match) {
            found = list[i];
            c->handle = h;
        } else {
            libusb_close(h);
        }
    }
    log_write("USBUNIV", "USBUNIV opening device '%s' at '%s'...\n", c->serial,
              found ? "usb" : "(none)");
    libusb_config_descriptor* config = nullptr;
    // Fetch the descriptor before freeing the list, which drops the list's device references.
    // Afterwards found serves only as a yes or no; the open handle keeps its own reference.
    int config_result = found ? libusb_get_active_config_descriptor(found, &config) : -1;
    if (list)
        libusb_free_device_list(list, 1);
    if (!found)
        return fail("USBUNIV device opening error (%s)!\n");
    if (config_result != 0 || !config)
        return fail("USBUNIV could not set device!\n");

    // The data interface: interface 2 of a composite device when it has
    // one, else the first interface with a bulk IN and a bulk OUT endpoint.
    int chosen = -1;
    // Pass 0 considers just interface number 2, pass 1 takes them in order. If interface 2 lacks a
    // bulk endpoint in one direction, pass 1 can settle on interface 0. Only the first alternate
    // setting is examined.
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (int i = 0; i < config->bNumInterfaces && chosen < 0; ++i) {
            const libusb_interface& itf = config->interface[i];
            if (itf.num_altsetting < 1)
                continue;
            const libusb_interface_descriptor* alt = &itf.altsetting[0];
            if (pass == 0 && alt->bInterfaceNumber != kPreferredInterface)
                continue;
            // Each candidate overwrites ep_in and ep_out, and the search ends at the first
            // success, so they match the chosen interface.
            if (find_endpoints(alt, &c->ep_in, &c->ep_out))
                chosen = alt->bInterfaceNumber;
        }
    }
    libusb_free_config_descriptor(config);
    if (chosen < 0)
        return fail("USBUNIV could not set device!\n");
    // Lets libusb detach a kernel driver on claim and reattach it on release. The result is
    // ignored, as the claim below shows whether the interface can be used.
    libusb_set_auto_detach_kernel_driver(c->handle, 1);
    if (libusb_claim_interface(c->handle, chosen) != 0)
        return fail("USBUNIV could not initialize device!\n");
    c->interface_number = chosen;
    log_write("USBUNIV", "USBUNIV device opened.\n");

    c->rx = libusb_alloc_transfer(0);
    if (!c->rx)
        return fail("USBUNIV could not initialize device!\n");
    c->rx_count = c->rx_offset = 0;
    // submit_read has already logged its error, so this closes without going through fail.
    if (submit_read(c) != 0) {
        close_device(c);
        return -1;
    }
    return 0;
}

int usbuniv_disconnect(void* context)
{
    auto* c = static_cast<univ_ctx*>(context);
    if (!c)
        return 0;
    // Set the flag before interrupting, so that a thread woken from event handling finds it. The
    // device stays open until usbuniv_free.
    c->stop = 1;
    if (c->usb)
        libusb_interrupt_event_handler(c->usb);
    return 0;
}

// Hands out bytes that usbuniv_waitfor has taken over, without waiting. Call it after a wait
// reported COMM_EV_RXCHAR, because a finished transfer becomes readable only there. With nothing
// left it returns 0 and *length 0.
int usbuniv_read(void* context, uint8_t* buffer, int* length)
{
    auto* c = static_cast<univ_ctx*>(context);
    if (!c || !c->handle || !buffer || !length || *length <= 0)
        return -1;
    int room = *length;
    *length = 0;
    int left = c->rx_count - c->rx_offset;
    if (left > 0) {
        int n = left < room ? left : room;
        memcpy(buffer, c->buffer + c->rx_offset, size_t(n));
        c->rx_offset += n;
        *length = n;
        left -= n;
    }
    // Submitting earlier would let libusb overwrite bytes not yet handed out. A transfer of 10000
    // bytes read with room for 4096 gives 4096, 4096 and 1808, and the third call submits the next
    // one.
    if (left == 0 && !c->rx_busy) {
        c->rx_count = c->rx_offset = 0;
        if (submit_read(c) != 0)
            return -1;
    }
    return 0;
}

// Sends one bulk transfer and blocks until it ends, a stop is raised or timeout_ms passes; 0 or
// less sets no limit. On success *written may be less than length, so the caller must check it.
int usbuniv_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms)
{
    if (written)
        *written = 0;
    auto* c = static_cast<univ_ctx*>(context);
    if (!c || !c->handle || !data || length <= 0 || c->stop)
        return -1;
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t)
        return -1;
    // The completion flag lives on the heap: a transfer that libusb never
    // gives back keeps it (and is left allocated) rather than write to a
    // stack frame that is gone.
    auto* done = new std::atomic<int>(0);
    libusb_fill_bulk_transfer(t, c->handle, c->ep_out, const_cast<uint8_t*>(data), length,
                              write_done, done, 0);
    if (libusb_submit_transfer(t) != 0) {
        libusb_free_transfer(t);
        delete done;
        log_write("USBUNIV", "USBUNIV error writting data!\n");
        log_error("USBUNIV error writting data!\n");
        return -1;
    }
    int result = -1;
    // This handles events for the whole context, so the pending read may complete in this thread;
    // read_done then leaves the result for the reader's wait.
    if (handle_until(c, done, timeout_ms, true)) {
        if (t->status == LIBUSB_TRANSFER_COMPLETED && t->actual_length > 0) {
            if (written)
                *written = t->actual_length;
            result = 0;
        }
    } else {
        // libusb uses the caller's data until the transfer ends, so cancel it and wait for the
        // completion before returning.
        cancel_and_reap(c, t, done);
    }
    if (*done) {
        libusb_free_transfer(t);
        delete done;
    }
    return result;
}

int usbuniv_waitget(void* context, int mask, int* flags)
{
    if (flags)
        *flags = 0;
    auto* c = static_cast<univ_ctx*>(context);
    return c ? (c->occurred & mask) : 0;
}

int usbuniv_waitset(void* context, int mask)
{
    auto* c = static_cast<univ_ctx*>(context);
    if (!c)
        return -1;
    c->watched = mask;
    return 0;
}

// An event, a stop and a timeout all return 0, and usbuniv_waitget tells them apart. Bad
// arguments, an unopened context or a failed read give -1. A timeout_ms of 0 or less sets no
// limit.
int usbuniv_waitfor(void** contexts, int count, int timeout_ms)
{
    if (!contexts || count < 1 || count > 256)
        return -1;
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<univ_ctx*>(contexts[i]);
        if (!c || !c->handle)
            return -1;
        c->occurred = 0;
    }
    // Bytes still to hand out: no need to wait.
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<univ_ctx*>(contexts[i]);
        // While bytes remain the transfer is not submitted again, so no completion would come to
        // end a wait. The stop flag is not looked at here, so leftover bytes are reported ahead of
        // a stop.
        if (c->rx_count - c->rx_offset > 0) {
            c->occurred = COMM_EV_RXCHAR;
            return 0;
        }
    }
    int64_t deadline = timeout_ms > 0 ? utils_now_ms() + timeout_ms : 0;
    for (;;) {
        bool any = false;
        for (int i = 0; i < count; ++i) {
            auto* c = static_cast<univ_ctx*>(contexts[i]);
            // A stop does not hide a finished read: occurred can hold both events.
            int ev = c->stop ? COMM_EV_ERROR : 0;
            if (c->rx_done) {
                // Cleared so that one completion is reported once.
                c->rx_done = 0;
                if (c->rx_status != LIBUSB_TRANSFER_COMPLETED) {
                    log_write("USBUNIV", "USBUNIV error reading data!\n");
                    return -1;
                }
                // The bytes pass to the reader here. The callback does not touch rx_count and
                // rx_offset, so a later completion cannot disturb a partly read buffer.
                c->rx_count = c->rx_length;
                c->rx_offset = 0;
                if (c->rx_count > 0) {
                    ev |= COMM_EV_RXCHAR;
                } else if (submit_read(c) != 0) {
                    return -1;  // an empty transfer: read again
                }
            }
            if (ev) {
                c->occurred = ev;
                any = true;
            }
        }
        if (any)
            return 0;
        int slice = 200;
        if (timeout_ms > 0) {
            int64_t left = deadline - utils_now_ms();
            if (left <= 0) {
                for (int i = 0; i < count; ++i)
                    static_cast<univ_ctx*>(contexts[i])->occurred = COMM_EV_TIMEOUT;
                return 0;
            }
            if (left < slice)
                slice = int(left);
        }
        // Every context of one wait belongs to the reader thread; handling
        // the first one's events is enough for the single-context waits the
        // connection manager makes, and the slice bounds the others.
        auto* first = static_cast<univ_ctx*>(contexts[0]);
        timeval tv{slice / 1000, (slice % 1000) * 1000};
        int completed = 0;
        libusb_handle_events_timeout_completed(first->usb, &tv, &completed);
        // A zero timeout just polls, so the other contexts' completions run without adding delay;
        // the next pass picks them up.
        for (int i = 1; i < count; ++i) {
            timeval zero{0, 0};
            libusb_handle_events_timeout_completed(static_cast<univ_ctx*>(contexts[i])->usb,
                                                   &zero, &completed);
        }
    }
}

namespace {
// A range of 0 to 0 accepts any id; otherwise both ends are included. 0x1200 to 0x12ff accepts
// 0x12ff and rejects 0x1300.
bool in_range(int id, int lo, int hi)
{
    if (lo == 0 && hi == 0)
        return true;
    return id >= lo && id <= hi;
}
}  // namespace

// Builds connection strings from the ids and serial of the enumerated devices. The unnamed
// parameters are ignored, and strings may be null to count matches, up to capacity.
int usbuniv_list_devices(void*, char (*strings)[128], int capacity, int* count, const char*,
                         const char* serial_pattern, int vendor_lo, int vendor_hi, int product_lo,
                         int product_hi)
{
    if (count)
        *count = 0;
    std::vector<usb_device_entry> devices(USB_MAX_DEVICES);
    int n = 0;
    if (usb_enumerate(devices.data(), USB_MAX_DEVICES, &n) != 0)
        return -1;
    int found = 0;
    for (int i = 0; i < n && found < capacity; ++i) {
        const usb_device_entry& d = devices[i];
        if (!in_range(d.vendor_id, vendor_lo, vendor_hi) ||
            !in_range(d.product_id, product_lo, product_hi))
            continue;
        if (!usb_pattern_match(serial_pattern, d.serial))
            continue;
        if (strings)
            snprintf(strings[found], 128, "USBU/%s/%.4x/%.4x", d.serial, d.vendor_id,
                     d.product_id);
        ++found;
        if (count)
            *count = found;
    }
    return 0;
}

// Always reports failure and lists nothing.
int usbuniv_list_devices_deprecated() { return -1; }
