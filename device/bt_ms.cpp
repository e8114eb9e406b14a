// BlueZ stack: RFCOMM stream sockets for the transport, the HCI for the
// radio check, the PIN answer and the inquiry.
#include "device/bt_ms.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>

#include "device/comm.h"
#include "device/log.h"
#include "device/utils.h"

namespace {

// Carries a serial-style connection over Bluetooth sockets and searches for devices through the
// host controller interface. A context is made by bt_ms_init, filled by bt_ms_set_params, opened
// by bt_ms_connect and released by bt_ms_free; reads, writes and waits work on its non-blocking
// socket while open is set. bt_ms_disconnect may come from another thread: it signals stop_fd and
// shuts the socket down but leaves closing to bt_ms_free. The inquiry functions keep their state
// in the record's lookup pointer, which a lock shares with cancel.
struct bt_ctx {
    int sock = -1;               // the RFCOMM socket, -1 when none
    std::atomic<int> open{0};    // cleared by disconnect
    int stop_fd = -1;            // eventfd: disconnect wakes a connect in progress
    int id = 0;
    char address[32] = {};
    int channel = 1;
    int timeout_ms = 0;
    char pin[32] = {};  // never logged
    std::atomic<int> watched{0};
    std::atomic<int> occurred{0};
};

// The last pair of the address text lands in b[0]: 0x001122334455 gives b[0] = 0x55 and b[5] =
// 0x00.
bdaddr_t to_bdaddr(uint64_t v)
{
    bdaddr_t a;
    for (int i = 0; i < 6; ++i)
        a.b[i] = uint8_t(v >> (8 * i));  // least significant byte first
    return a;
}

}  // namespace

// Answers one PIN request of the radio with the connection's PIN.
int bt_auth_callback(int dd, const bdaddr_t* peer, const char* pin)
{
    pin_code_reply_cp cp;
    memset(&cp, 0, sizeof cp);
    bacpy(&cp.bdaddr, peer);
    size_t len = strlen(pin);
    if (len > sizeof cp.pin_code)
        len = sizeof cp.pin_code;  // the radio takes at most 16 characters
    // The length travels separately because the PIN field has no terminator: a PIN of 4 characters
    // sends length 4 and leaves the other 12 bytes zero.
    cp.pin_len = uint8_t(len);
    memcpy(cp.pin_code, pin, len);
    int r = hci_send_cmd(dd, OGF_LINK_CTL, OCF_PIN_CODE_REPLY, PIN_CODE_REPLY_CP_SIZE, &cp);
    memset(&cp, 0, sizeof cp);
    return r;
}

namespace {

// Answers the radio's PIN requests for one device while a connect runs.
// Needs access to the raw HCI; without it the system's own pairing agent
// is left to answer.
class PinResponder {
public:
    PinResponder(const bdaddr_t& peer, const char* pin) : peer_(peer)
    {
        utils_strlcpy(pin_, pin, sizeof pin_);
        // Each failure from here on just returns without a thread; the connect goes ahead and the
        // destructor copes with the half-made object.
        int dev = hci_get_route(nullptr);
        if (dev < 0)
            return;
        dd_ = hci_open_dev(dev);
        if (dd_ < 0)
            return;
        hci_filter f;
        hci_filter_clear(&f);
        hci_filter_set_ptype(HCI_EVENT_PKT, &f);
        hci_filter_set_event(EVT_PIN_CODE_REQ, &f);
        // Set before the thread starts, so the socket delivers only PIN requests and run is not
        // woken by other radio traffic.
        if (setsockopt(dd_, SOL_HCI, HCI_FILTER, &f, sizeof f) != 0) {
            hci_close_dev(dd_);
            dd_ = -1;
            return;
        }
        // Started last, because run reads dd_, peer_ and pin_ without a lock.
        thread_ = std::thread([this] { run(); });
    }
    ~PinResponder()
    {
        // The thread still uses dd_ and pin_, so it is stopped and joined before either is given
        // up. The join can take about 100 ms, one poll of run.
        stop_ = 1;
        if (thread_.joinable())
            thread_.join();
        if (dd_ >= 0)
            hci_close_dev(dd_);
        memset(pin_, 0, sizeof pin_);
    }
    PinResponder(const PinResponder&) = delete;
    PinResponder& operator=(const PinResponder&) = delete;

private:
    void run()
    {
        unsigned char buf[HCI_MAX_EVENT_SIZE];
        while (!stop_) {
            pollfd p{dd_, POLLIN, 0};
            // The short time-out is what lets the loop notice stop_ when no event arrives.
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = read(dd_, buf, sizeof buf);
            // A whole event is 1 type byte, 2 header bytes and 6 address bytes; a shorter read, or
            // a failed one, is skipped before the buffer is interpreted.
            if (n < 1 + HCI_EVENT_HDR_SIZE + EVT_PIN_CODE_REQ_SIZE || buf[0] != HCI_EVENT_PKT)
                continue;
            auto* hdr = reinterpret_cast<hci_event_hdr*>(buf + 1);
            if (hdr->evt != EVT_PIN_CODE_REQ)
                continue;
            auto* req = reinterpret_cast<evt_pin_code_req*>(buf + 1 + HCI_EVENT_HDR_SIZE);
            // A request from another device must not be answered with this connection's PIN.
            if (bacmp(&req->bdaddr, &peer_) != 0)
                continue;
            bt_auth_callback(dd_, &req->bdaddr, pin_);
        }
    }

    bdaddr_t peer_;
    char pin_[32] = {};
    int dd_ = -1;
    std::atomic<int> stop_{0};
    std::thread thread_;
};

}  // namespace

uint64_t bt_ms_parse_address(const char* text)
{
    uint64_t v = 0;
    if (!text)
        return 0;
    for (const char* p = text; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            continue;
        // Each hex digit shifts in 4 bits and anything else is passed over, so "00:1A:7D" and
        // "001A7D" both give 0x1A7D.
        v = (v << 4) | uint64_t(d);
    }
    // Keeps 48 bits: of a longer text only the last 12 hex digits count.
    return v & 0xFFFFFFFFFFFFull;
}

// ---- Stack ----

int bt_ms_init_stack()
{
    // Opened only to learn whether the system offers RFCOMM sockets, then closed; whether an
    // adapter is present is asked separately in bt_ms_adapter_available.
    int s = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (s < 0) {
        log_write("BT", "Bluetooth stack not available: %s\n", strerror(errno));
        return -1;
    }
    close(s);
    return 0;
}

int bt_ms_shut_stack() { return 0; }

int bt_ms_adapter_available()
{
    int dev = hci_get_route(nullptr);
    return dev >= 0 ? 1 : 0;
}

// ---- RFCOMM transport ----

int bt_ms_set_params(void* context, int id, const char* address, int channel, const char* pin,
                     int timeout_ms)
{
    if (!context || !address)
        return -1;
    auto* c = static_cast<bt_ctx*>(context);
    // The values are only stored; address, channel, PIN and time-out are read by bt_ms_connect, so
    // a change after that call does not touch the running connection.
    c->id = id;
    utils_strlcpy(c->address, address, sizeof c->address);
    c->channel = channel;
    utils_strlcpy(c->pin, pin ? pin : "", sizeof c->pin);
    c->timeout_ms = timeout_ms;
    return 0;
}

int bt_ms_init(void** context)
{
    if (!context)
        return -1;
    auto* c = new bt_ctx;
    c->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->stop_fd < 0) {
        delete c;
        *context = nullptr;
        return -1;
    }
    *context = c;
    return 0;
}

int bt_ms_free(void** context)
{
    if (!context || !*context)
        return 0;
    auto* c = static_cast<bt_ctx*>(*context);
    if (c->sock >= 0)
        close(c->sock);
    if (c->stop_fd >= 0)
        close(c->stop_fd);
    memset(c->pin, 0, sizeof c->pin);
    delete c;
    *context = nullptr;
    return 0;
}

int bt_ms_connect(void* context)
{
    auto* c = static_cast<bt_ctx*>(context);
    if (!c)
        return -1;
    // Non-blocking, so connect returns at once and the wait below can be limited and interrupted.
    // The socket stays that way, which is why read and write handle EAGAIN.
    int s = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (s < 0) {
        log_write("BT", "NetBT socket connection error '%s': %s\n", c->address, strerror(errno));
        log_error("NetBT socket connection error '%s': %s\n", c->address, strerror(errno));
        return -1;
    }
    sockaddr_rc addr;
    memset(&addr, 0, sizeof addr);
    addr.rc_family = AF_BLUETOOTH;
    addr.rc_bdaddr = to_bdaddr(bt_ms_parse_address(c->address));
    addr.rc_channel = uint8_t(c->channel);

    // Lives until this function returns, so PIN requests are answered during the whole wait; each
    // return path then joins its thread.
    PinResponder pin(addr.rc_bdaddr, c->pin);
    log_write("BT", "NetBT socket connection in progress to Bluetooth device '%s'...\n",
              c->address);
    int r = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS && errno != EAGAIN) {
        log_write("BT", "NetBT socket connection error '%s': %s\n", c->address, strerror(errno));
        log_error("NetBT socket connection error '%s': %s\n", c->address, strerror(errno));
        close(s);
        return -1;
    }
    if (r != 0) {
        // Writable within the time-out without an error: connected. A
        // disconnect meanwhile ends the wait at once.
        pollfd p[2] = {{s, POLLOUT, 0}, {c->stop_fd, POLLIN, 0}};
        // A fixed end time, so that a signal does not restart the wait: with 5000 ms and an
        // interruption after 2000, the next poll gets 3000.
        int64_t deadline = utils_now_ms() + (c->timeout_ms > 0 ? c->timeout_ms : 0);
        int ready;
        for (;;) {
            // A time-out of 0 or less becomes -1, which poll takes as no limit. For the same
            // reason a deadline already passed is raised to 0 below.
            int left = c->timeout_ms > 0 ? int(deadline - utils_now_ms()) : -1;
            if (c->timeout_ms > 0 && left < 0)
                left = 0;
            ready = poll(p, 2, left);
            if (ready < 0 && errno == EINTR)
                continue;
            break;
        }
        // Looked at before the socket, so a disconnect wins when both are ready. The eventfd is
        // not read anywhere here and stays signalled: a disconnect made before the poll is still
        // seen, and a context once disconnected gives up any later connect that has to wait.
        if (ready > 0 && p[1].revents) {
            log_write("BT", "NetBT socket connection error '%s': %s\n", c->address,
                      "disconnected while connecting");
            close(s);
            return -1;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A failed connect also makes the socket writable, so SO_ERROR has the last word; ready is
        // 0 when the time ran out.
        if (ready <= 0 || (p[0].revents & (POLLERR | POLLHUP)) ||
            getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            log_write("BT", "NetBT socket connection timeout '%s'!", c->address);
            log_error("NetBT socket connection timeout '%s'!", c->address);
            close(s);
            return -1;
        }
    }
    log_write("BT", "NetBT socket connected to Bluetooth device '%s'.\n", c->address);
    // Stored before open is set, because the other functions test open and then use sock.
    c->sock = s;
    c->open = 1;
    return 0;
}

int bt_ms_disconnect(void* context)
{
    auto* c = static_cast<bt_ctx*>(context);
    if (!c)
        return 0;
    uint64_t one = 1;
    // Written whether or not the connection is open, since a connect in progress has not set open
    // yet.
    ssize_t w = write(c->stop_fd, &one, sizeof one);
    (void)w;
    // The exchange lets only one caller shut the socket down. It is not closed here: another
    // thread may be polling or reading it, and shutdown wakes that thread while the descriptor
    // stays valid.
    if (c->open.exchange(0) && c->sock >= 0)
        shutdown(c->sock, SHUT_RDWR);
    return 0;
}

int bt_ms_read(void* context, uint8_t* buffer, int* length)
{
    auto* c = static_cast<bt_ctx*>(context);
    if (!c || !c->open || !buffer || !length || *length <= 0)
        return -1;
    // length carries the room in and the byte count out. A return of 0 with length 0 means no data
    // yet; -1 means the connection is over.
    int room = *length;
    *length = 0;
    ssize_t n = recv(c->sock, buffer, size_t(room), 0);
    if (n > 0) {
        *length = int(n);
        return 0;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1;  // the peer closed, or an error
}

int bt_ms_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms)
{
    if (written)
        *written = 0;
    auto* c = static_cast<bt_ctx*>(context);
    if (!c || !c->open)
        return -1;
    if (length == 0)
        return 0;
    if (!data || length < 0)
        return -1;
    pollfd p{c->sock, POLLOUT, 0};
    int r;
    do {
        // Waits for room in the send buffer; a time-out of 0 or less waits without limit, and one
        // that runs out counts as a failure below.
        r = poll(&p, 1, timeout_ms > 0 ? timeout_ms : -1);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return -1;
    // MSG_NOSIGNAL turns a lost peer into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t n = send(c->sock, data, size_t(length), MSG_NOSIGNAL);
    if (n > 0) {
        if (written)
            *written = int(n);
        // The socket may take only part: of 1000 bytes perhaps 600, then written is 600 and the
        // caller has to send the rest.
        return 0;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

int bt_ms_waitget(void* context, int mask, int* flags)
{
    if (flags)
        *flags = 0;
    auto* c = static_cast<bt_ctx*>(context);
    // The events come back as the return value, flags being only zeroed. They are those of the
    // last bt_ms_waitfor and stay until the next one overwrites them.
    return c ? (c->occurred & mask) : 0;
}

int bt_ms_waitset(void* context, int mask)
{
    auto* c = static_cast<bt_ctx*>(context);
    if (!c)
        return -1;
    c->watched = mask;
    return 0;
}

int bt_ms_waitfor(void** contexts, int count, int timeout_ms)
{
    // The upper limit is the size of the poll array below.
    if (!contexts || count < 1 || count > 64)
        return -1;
    pollfd fds[64];
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<bt_ctx*>(contexts[i]);
        // One closed context fails the whole call before any waiting, and the events stored
        // earlier stay untouched.
        if (!c || !c->open)
            return -1;
        // poll reports errors and hang-ups even when no event is asked for, so a context with an
        // empty mask still learns of a lost connection.
        short ev = 0;
        if (c->watched & COMM_EV_RXCHAR)
            ev |= POLLIN;
        if (c->watched & COMM_EV_TXREADY)
            ev |= POLLOUT;
        fds[i] = {c->sock, ev, 0};
    }
    int r;
    do {
        r = poll(fds, nfds_t(count), timeout_ms > 0 ? timeout_ms : -1);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<bt_ctx*>(contexts[i]);
        int ev = 0;
        // open is tested again because a disconnect may have come during the poll.
        if (!c->open || (fds[i].revents & (POLLERR | POLLNVAL | POLLHUP))) {
            ev = COMM_EV_ERROR;
        } else {
            if (fds[i].revents & POLLIN)
                ev |= COMM_EV_RXCHAR;
            if (fds[i].revents & POLLOUT)
                ev |= COMM_EV_TXREADY;
            // Given to each context without an event, even when another one ended the wait: with
            // data on the first of two, the first gets COMM_EV_RXCHAR and the second
            // COMM_EV_TIMEOUT.
            if (!ev)
                ev = COMM_EV_TIMEOUT;
        }
        c->occurred = ev;
    }
    return 0;
}

// ---- Inquiry ----

namespace {
// Made by start, walked by loop through next and released by shut. found is allocated by the BlueZ
// library with malloc, hence free rather than delete.
struct lookup_state {
    int dev_id = -1;
    int dd = -1;
    inquiry_info* found = nullptr;
    int count = 0;
    int next = 0;
};
std::mutex g_lookup_lock;  // guards the record's lookup pointer against cancel
}  // namespace

int bt_ms_inquiry_init(bt_inquiry_rec* record)
{
    std::lock_guard<std::mutex> g(g_lookup_lock);
    record->lookup = nullptr;
    return 0;
}

int bt_ms_inquiry_start(bt_inquiry_rec* record)
{
    int dev = hci_get_route(nullptr);
    if (dev < 0)
        return -1;
    auto* st = new lookup_state;
    st->dev_id = dev;
    st->dd = hci_open_dev(dev);
    // Not yet in the record at this point, so it is deleted here; once it is stored, failures
    // leave it for shut.
    if (st->dd < 0) {
        delete st;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(g_lookup_lock);
        // Published before the long inquiry call, because cancel needs the device number from it.
        record->lookup = st;
    }
    // A cancel that came before the pointer was stored found nothing to stop; the flag, set ahead
    // of it, catches that case.
    if (record->cancelled)
        return -1;
    // Inquiry length 10 (x 1.28 s), fresh results rather than the cache.
    int n = hci_inquiry(dev, 10, 255, nullptr, &st->found, IREQ_CACHE_FLUSH);
    if (n < 0)
        return -1;
    st->count = n;
    return 0;
}

int bt_ms_inquiry_loop(bt_inquiry_rec* record, char* address, uint32_t* device_class, char* name)
{
    // Read without the lock: start, loop and shut run in the inquiry thread, and cancel only reads
    // the pointer.
    auto* st = static_cast<lookup_state*>(record->lookup);
    if (!st || record->cancelled || st->next >= st->count)
        return 0;
    // next moves on before the name is asked for, so a device that does not answer is not tried
    // twice. The class bytes are joined lowest first: 0x04, 0x01, 0x20 give 0x200104.
    const inquiry_info& info = st->found[st->next++];
    ba2str(&info.bdaddr, address);
    *device_class = uint32_t(info.dev_class[0]) | (uint32_t(info.dev_class[1]) << 8) |
                    (uint32_t(info.dev_class[2]) << 16);
    char text[248] = {};
    // Asks the device itself, up to 5 s for each one; without an answer it is still reported, with
    // an empty name.
    if (hci_read_remote_name(st->dd, &info.bdaddr, sizeof text, text, 5000) < 0)
        text[0] = 0;
    utils_strlcpy(name, text, 64);
    return 1;
}

int bt_ms_inquiry_shut(bt_inquiry_rec* record)
{
    lookup_state* st;
    {
        std::lock_guard<std::mutex> g(g_lookup_lock);
        // The pointer is taken out under the lock and the state freed after it. cancel holds the
        // same lock for as long as it uses the state, so it sees either a live state or null.
        st = static_cast<lookup_state*>(record->lookup);
        record->lookup = nullptr;
    }
    if (st) {
        if (st->dd >= 0)
            hci_close_dev(st->dd);
        free(st->found);
        delete st;
    }
    return 0;
}

int bt_ms_inquiry_cancel(bt_inquiry_rec* record)
{
    std::lock_guard<std::mutex> g(g_lookup_lock);
    auto* st = static_cast<lookup_state*>(record->lookup);
    // Null before start has stored its state and after shut has taken it: there is nothing to stop
    // then, and bt_inquiry_end asks again while the thread runs.
    if (!st)
        return 0;
    // Ends a running inquiry early; the blocked inquiry call then returns.
    int dd = hci_open_dev(st->dev_id);
    // Uses a descriptor of its own, leaving the one in the state to the inquiry thread.
    if (dd >= 0) {
        hci_send_cmd(dd, OGF_LINK_CTL, OCF_INQUIRY_CANCEL, 0, nullptr);
        hci_close_dev(dd);
    }
    return 0;
}
