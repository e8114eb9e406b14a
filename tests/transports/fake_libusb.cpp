// A stand-in for the parts of libusb the bulk USB transport and the USB
// enumeration call. Linked into its test binary, its definitions take the
// place of the system library's: a configurable set of "devices" on bus 1,
// each opened device bridged to a TCP peer on 127.0.0.1 (the emulator)
// through its bulk endpoints. Transfers complete, as in libusb, inside the
// event handling of whichever thread handles events.
#include "fake_libusb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <libusb.h>

// Acts out bulk USB in memory: enumeration calls hand out copies of the configured devices, and
// claiming an interface connects the handle to the TCP peer and starts a reader thread. Submitting
// a transfer puts it on g_pending; the event handler matches pending IN transfers with the bytes
// the reader gathered, sends OUT data, and then runs the callbacks. One mutex, g_lock, guards the
// lists, the counters and the bridges' queues, and g_cv wakes the event handler on data, submits,
// cancels and interrupts. The usable order is open, claim, submit, handle events, close.
struct libusb_context {
    bool interrupted = false;
};

struct libusb_device {
    fakeusb::Device info;
};

namespace {

// rx, dead and lastArrival are written by the reader thread and read by the event handler, both
// under g_lock. lastArrival is when the newest bytes came, from which the handler judges a lull.
struct Bridge {
    int sock = -1;
    std::thread reader;
    std::deque<uint8_t> rx;
    bool dead = false;
    std::chrono::steady_clock::time_point lastArrival;
};

std::mutex g_lock;
std::condition_variable g_cv;
std::vector<fakeusb::Device> g_devices;
uint16_t g_port = 0;
int g_claimed = -1;
int g_largestIn = 0;
int g_wrongEndpoint = 0;
std::list<libusb_transfer*> g_pending;  // submitted, not yet completed
std::list<libusb_transfer*> g_cancelled;

// A bulk transfer's bridge: the handle carries it.
Bridge* bridgeOf(libusb_device_handle* h);

// recv() blocks without the lock, which is taken once there is a result to store. Holding it
// across recv() would stop submits and event handling until the peer sent something.
void readerLoop(Bridge* b)
{
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = recv(b->sock, buf, sizeof buf, 0);
        std::lock_guard<std::mutex> g(g_lock);
        if (n <= 0) {
            b->dead = true;
            g_cv.notify_all();
            return;
        }
        b->rx.insert(b->rx.end(), buf, buf + n);
        b->lastArrival = std::chrono::steady_clock::now();
        g_cv.notify_all();
    }
}

}  // namespace

struct libusb_device_handle {
    fakeusb::Device info;
    Bridge* bridge = nullptr;
    int claimed = -1;
};

namespace {
Bridge* bridgeOf(libusb_device_handle* h) { return h ? h->bridge : nullptr; }

// Must agree with the descriptors built below: interface 2 has endpoint number 3, and a device
// without it uses interface 0 with number 1.
uint8_t endpointBase(const fakeusb::Device& d) { return d.hasInterface2 ? 3 : 1; }
}  // namespace

namespace fakeusb {

void setDevices(const std::vector<Device>& devices, uint16_t port)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_devices = devices;
    g_port = port;
}

int claimedInterface()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_claimed;
}

int largestInTransfer()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_largestIn;
}

int wrongEndpointTransfers()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_wrongEndpoint;
}

}  // namespace fakeusb

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    *ctx = new libusb_context;
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) { delete ctx; }

int LIBUSB_CALL libusb_has_capability(uint32_t) { return 0; }  // no hot-plug: the watcher polls

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    std::lock_guard<std::mutex> g(g_lock);
    // The extra zeroed slot ends the list with a null pointer, which libusb_free_device_list()
    // uses to stop.
    auto** out = static_cast<libusb_device**>(calloc(g_devices.size() + 1, sizeof(libusb_device*)));
    for (size_t i = 0; i < g_devices.size(); ++i)
        out[i] = new libusb_device{g_devices[i]};
    *list = out;
    return ssize_t(g_devices.size());
}

// Deletes the devices whatever the second argument says, so a device pointer from the list must
// not be used afterwards. An open handle keeps its own copy of the settings.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int)
{
    for (libusb_device** p = list; p && *p; ++p)
        delete *p;
    free(list);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc)
{
    memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->idVendor = dev->info.vendorId;
    desc->idProduct = dev->info.productId;
    desc->bcdDevice = 0x0100;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*) { return 1; }

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int len)
{
    if (len < 1)
        return LIBUSB_ERROR_OVERFLOW;
    ports[0] = dev->info.port;
    return 1;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle)
{
    *handle = new libusb_device_handle{dev->info};
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h)
{
    if (!h)
        return;
    if (Bridge* b = h->bridge) {
        // The shutdown makes recv() return so that join can finish, and the descriptor is closed
        // after the thread is done with it. g_lock must not be held here: the reader takes it on
        // its way out.
        shutdown(b->sock, SHUT_RDWR);
        b->reader.join();
        close(b->sock);
        delete b;
    }
    delete h;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index,
                                                   unsigned char* data, int length)
{
    if (index != 3 || length < 1)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Leaves room for the terminator: a serial of 5 characters and length 4 gives 3 characters, a
    // zero in data[3] and a result of 3.
    int n = std::min(int(h->info.serial.size()), length - 1);
    memcpy(data, h->info.serial.data(), size_t(n));
    data[n] = 0;
    return n;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    libusb_config_descriptor** config)
{
    // Interface 0 with bulk endpoints 1; a composite device adds interface 1
    // (interrupt only) and interface 2, the data interface, with bulk
    // endpoints 3.
    struct Storage {
        libusb_config_descriptor config;
        libusb_interface interfaces[3];
        libusb_interface_descriptor alts[3];
        libusb_endpoint_descriptor eps[3][2];
    };
    // One zeroed block holds the descriptor and everything it points to, so one free() releases it
    // all.
    auto* s = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    int count = dev->info.hasInterface2 ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        libusb_interface_descriptor& alt = s->alts[i];
        alt.bInterfaceNumber = uint8_t(i);
        alt.bNumEndpoints = 2;
        alt.endpoint = s->eps[i];
        // Endpoint numbers follow the interface: i = 2 gives number 3, so IN is 0x83 and OUT is
        // 0x03.
        uint8_t number = uint8_t(i + 1);
        uint8_t type = i == 1 ? LIBUSB_TRANSFER_TYPE_INTERRUPT : LIBUSB_TRANSFER_TYPE_BULK;
        s->eps[i][0].bEndpointAddress = uint8_t(LIBUSB_ENDPOINT_IN | number);
        s->eps[i][0].bmAttributes = type;
        s->eps[i][1].bEndpointAddress = uint8_t(LIBUSB_ENDPOINT_OUT | number);
        s->eps[i][1].bmAttributes = type;
        s->interfaces[i].altsetting = &s->alts[i];
        s->interfaces[i].num_altsetting = 1;
    }
    s->config.bNumInterfaces = uint8_t(count);
    s->config.interface = s->interfaces;
    *config = &s->config;  // first member: freed through the same pointer
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config)
{
    free(config);  // the storage block begins with the descriptor
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int number)
{
    std::lock_guard<std::mutex> g(g_lock);
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (sock >= 0)
            close(sock);
        return LIBUSB_ERROR_NO_DEVICE;
    }
    h->bridge = new Bridge;
    h->bridge->sock = sock;
    h->bridge->reader = std::thread(readerLoop, h->bridge);
    h->claimed = number;
    g_claimed = number;
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) { return 0; }

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int)
{
    return static_cast<libusb_transfer*>(calloc(1, sizeof(libusb_transfer)));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) { free(t); }

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!t->dev_handle || !t->dev_handle->bridge)
        return LIBUSB_ERROR_NO_DEVICE;
    // Just the pointer is queued: transfer and buffer must stay valid until the callback has run.
    g_pending.push_back(t);
    g_cv.notify_all();
    return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = std::find(g_pending.begin(), g_pending.end(), t);
    if (it == g_pending.end())
        return LIBUSB_ERROR_NOT_FOUND;
    // Moved to the other list, not finished: the callback comes later, from the event handler,
    // with the cancelled status.
    g_pending.erase(it);
    g_cancelled.push_back(t);
    g_cv.notify_all();
    return 0;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx)
{
    std::lock_guard<std::mutex> g(g_lock);
    // The flag stays set until a handler call consumes it, so an interrupt sent before the handler
    // waits is not lost.
    ctx->interrupted = true;
    g_cv.notify_all();
}

// Repeats passes over both lists until something finishes, an interrupt or *completed ends it, or
// the time is up. Finished transfers are gathered in done under the lock; a null tv gives a single
// pass.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* completed)
{
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(tv ? tv->tv_sec : 0) +
                    microseconds(tv ? tv->tv_usec : 0);
    std::vector<libusb_transfer*> done;
    {
        std::unique_lock<std::mutex> l(g_lock);
        for (;;) {
            // done is still empty at the top of every pass, so returning here drops no finished
            // transfer.
            if (ctx->interrupted) {
                ctx->interrupted = false;
                return 0;
            }
            if (completed && *completed)
                return 0;
            for (auto it = g_cancelled.begin(); it != g_cancelled.end();) {
                (*it)->status = LIBUSB_TRANSFER_CANCELLED;
                (*it)->actual_length = 0;
                done.push_back(*it);
                it = g_cancelled.erase(it);
            }
            auto now = steady_clock::now();
            for (auto it = g_pending.begin(); it != g_pending.end();) {
                libusb_transfer* t = *it;
                libusb_device_handle* h = t->dev_handle;
                Bridge* b = bridgeOf(h);
                uint8_t ep = t->endpoint & 0x0F;
                bool finished = false;
                if (ep != endpointBase(h->info) || h->claimed < 0) {
                    ++g_wrongEndpoint;
                    t->status = LIBUSB_TRANSFER_STALL;
                    t->actual_length = 0;
                    finished = true;
                } else if (t->endpoint & LIBUSB_ENDPOINT_IN) {
                    // Like a device that fills its transfer while data keep
                    // coming: complete once full or after a short lull.
                    bool full = int(b->rx.size()) >= t->length;
                    // Given a length of 512 and 100 bytes in rx, a live peer's transfer stays
                    // pending until more than 3 ms have passed since the last arrival, then
                    // completes with 100.
                    bool lull = !b->rx.empty() && now - b->lastArrival > milliseconds(3);
                    if (full || lull) {
                        // With 700 bytes in rx and a length of 512, n is 512 and the other 188
                        // stay for a later IN transfer.
                        int n = std::min(int(b->rx.size()), t->length);
                        std::copy_n(b->rx.begin(), n, t->buffer);
                        b->rx.erase(b->rx.begin(), b->rx.begin() + n);
                        t->actual_length = n;
                        t->status = LIBUSB_TRANSFER_COMPLETED;
                        g_largestIn = std::max(g_largestIn, n);
                        finished = true;
                    } else if (b->dead) {
                        t->status = LIBUSB_TRANSFER_NO_DEVICE;
                        t->actual_length = 0;
                        finished = true;
                    }
                } else {
                    ssize_t n = b->dead ? -1
                                        : send(b->sock, t->buffer, size_t(t->length), MSG_NOSIGNAL);
                    // A send that takes fewer bytes than asked counts as a lost device, with
                    // actual_length telling how many went out.
                    t->status = n == t->length ? LIBUSB_TRANSFER_COMPLETED : LIBUSB_TRANSFER_NO_DEVICE;
                    t->actual_length = n > 0 ? int(n) : 0;
                    finished = true;
                }
                if (finished) {
                    done.push_back(t);
                    it = g_pending.erase(it);
                } else {
                    ++it;
                }
            }
            if (!done.empty())
                break;
            if (steady_clock::now() >= deadline)
                return 0;
            // Wake for new data, transfers and interrupts; re-check a
            // pending lull a little later.
            auto until = std::min(deadline, steady_clock::now() + milliseconds(2));
            // The wait releases g_lock, which lets the reader add bytes. It is set to at most 2 ms
            // because a lull is just passing time and nobody signals it.
            g_cv.wait_until(l, until);
        }
    }
    // Callbacks run after g_lock is released because they may submit or cancel transfers, and both
    // take that non-recursive mutex. A callback may also free its transfer, so t is not touched
    // after it.
    for (libusb_transfer* t : done)
        if (t->callback)
            t->callback(t);
    return 0;
}

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context*, int, int, int, int, int,
                                                 libusb_hotplug_callback_fn, void*,
                                                 libusb_hotplug_callback_handle*)
{
    // Agrees with libusb_has_capability(), which reports no support either.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context*,
                                                    libusb_hotplug_callback_handle)
{
}

}  // extern "C"
