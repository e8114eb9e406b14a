// Connection manager: the connection table, the reader threads, writes and
// awaited responses.
//
// Lifetime rules that keep the threads apart:
// - Every per-slot lock and condition is created once by comm_init and kept
//   until comm_shut, so a thread blocked on one of them never finds it
//   destroyed when the connection closes under it.
// - The transport context is freed by the reader thread under the slot's
//   transport lock; comm_disconnect calls the transport's disconnect under
//   the same lock, after checking that the slot still holds its id.
// - A slot is handed out again only after its reader thread has released
//   it. A reader thread that outlives a bounded join keeps its table alive:
//   comm_shut then leaves the table allocated instead of freeing it.
#include "device/comm.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "device/answer_ledger.h"
#include "device/bt.h"
#include "device/log.h"
#include "device/net.h"
#include "device/net_broadcast.h"
#include "device/serial.h"
#include "device/usb_ftdi.h"
#include "device/usb_univ.h"
#include "device/usb_utils.h"
#include "device/utils.h"

namespace {

constexpr const char* kChannel = "COMM";

// The response slots are guarded by the slot's response mutex; their
// pending flags change under the response condition's mutex as well
// (taken first), so a waiter testing them under the condition sees a
// consistent state.
struct rsp_slot {
    // The caller's own memory, neither allocated nor freed here. comm_fill_rsp_buff copies into
    // it, so it must stay valid from the hook until the unhook has cleared the slot.
    uint8_t* buffer;
    int capacity;
    // The full length of the frame, even when only a part of it fitted: a frame of 300 bytes for a
    // capacity of 256 stores 256 bytes and leaves 300 here.
    int received;
    // 1 while no answer has come. comm_wait_response sleeps only when all three slots are pending,
    // so unused slots are set to 1 as well when a command hooks.
    int pending;
    int frame_id;
};

using steady = std::chrono::steady_clock;

// A request sent without waiting that the reader thread put off until the
// transaction under way ends (see comm_write_owing).
struct put_off_request {
    // A copy of the bytes, because the caller's buffer need not outlive its call while the request
    // may be sent much later by another thread.
    std::vector<uint8_t> data;
    int answer_ids[3];
    int late_ms;
};

// One entry of the connection table, reused by many connections in turn. A connection sits at
// index id % COMM_MAX_CONN, and its id tells it from earlier users of the same entry. Locks that
// are nested are taken in a fixed order: access before transport_lock, access before the response
// condition, and the response condition before the response mutex.
struct conn_slot {
    int index = 0;
    // 0 while the slot is free. It is read without a lock by slot_of, so code that then takes a
    // lock compares it again, as the connection may have closed in between.
    std::atomic<int> id{0};
    // Goes from FREE to OPENING to CONNECTED and back to FREE. It returns to FREE before the
    // reader thread has finished, so FREE alone does not mean that the slot can be reused; the id
    // must be 0 too.
    std::atomic<int> state{COMM_STATE_FREE};
    std::atomic<int> stop{0};
    // Set by comm_signal_connected, not by the transport's connect. It is separate from `state`,
    // which turns CONNECTED as soon as the transport is open.
    std::atomic<int> connected{0};

    mutex_t record_lock;  // guards `reader`
    thread_t reader;
    std::atomic<std::thread::id> reader_id{};  // the reader thread, while it runs

    // Keeps the transport and the receive buffer from being released under a write, a response
    // wait or an EEPROM access. comm_wait_response holds it for its whole wait, so writes from
    // other threads queue behind that wait. comm_fill_rsp_buff must not take it, or the answer
    // could not reach the waiter.
    mutex_t access;
    // Held across calls, from a successful comm_hook_response to the matching unhook by the same
    // thread, so that one command at a time owns the response slots.
    mutex_t transaction;
    // The thread that holds `transaction`, or an empty id. It lets a function tell a call made
    // inside the caller's own transaction from one made outside it.
    std::atomic<std::thread::id> transaction_owner{};
    // Requests the reader put off; the transaction is only let go under
    // this lock, with none left (see release_transaction).
    mutex_t put_off_lock;
    std::vector<put_off_request> put_off;
    mutex_t response;
    mutex_t transport_lock;  // guards `transport` against free vs disconnect
    condvar_t response_cond;
    condvar_t connected_cond;
    rsp_slot rsp[3] = {};
    answer_ledger ledger;  // guarded like the response slots

    void* context = nullptr;
    comm_callback_t callback = nullptr;
    void* transport = nullptr;
    uint8_t* rx_buffer = nullptr;
    int rx_size = 0;
    // The longest wait for data in one round of the reader loop; when it passes without data the
    // callback gets COMM_CB_IDLE.
    int idle_ms = 0;
    comm_transport_ops ops = {};
};

std::atomic<int> initialized{0};
int max_conn = 0;
std::atomic<conn_slot*> conn_list{nullptr};
mutex_t conn_list_lock;
// The next id to try, not the last one given: comm_init sets it to 1 and add_connection to the new
// id plus one.
int last_id = 0;
int net_initialized = 0;
int bt_initialized = 0;

// The slot of a valid id, or null (ids <= 0 never index the table).
conn_slot* slot_of(int id)
{
    // The result is a snapshot taken without a lock. An id from an earlier use of the same slot
    // gives null, since the slot then holds 0 or a newer id.
    conn_slot* table = conn_list.load();
    if (!initialized || !table || id <= 0)
        return nullptr;
    conn_slot* s = &table[id % COMM_MAX_CONN];
    return s->id.load() == id ? s : nullptr;
}

// The entries are positional and must follow the field order of comm_transport_ops: init, free,
// connect, disconnect, read, write, waitget, waitset, waitfor. The same holds for the tables below
// and for the one bt_ops fills.
const comm_transport_ops kNetOps = {net_init,  net_free,    net_connect,
                                    net_disconnect, net_read, net_write,
                                    net_waitget, net_waitset, net_waitfor};
const comm_transport_ops kSerialOps = {serial_init,  serial_free,    serial_connect,
                                       serial_disconnect, serial_read, serial_write,
                                       serial_waitget, serial_waitset, serial_waitfor};
const comm_transport_ops kFtdiOps = {usbftdi_init,  usbftdi_free,    usbftdi_connect,
                                     usbftdi_disconnect, usbftdi_read, usbftdi_write,
                                     usbftdi_waitget, usbftdi_waitset, usbftdi_waitfor};
const comm_transport_ops kUnivOps = {usbuniv_init,  usbuniv_free,    usbuniv_connect,
                                     usbuniv_disconnect, usbuniv_read, usbuniv_write,
                                     usbuniv_waitget, usbuniv_waitset, usbuniv_waitfor};

// Fills the table only when no Bluetooth entry point is null, set_params included although it is
// not part of the table. On false *ops is left untouched, so the caller must not use it.
bool bt_ops(comm_transport_ops* ops)
{
    if (!bt_init || !bt_free2 || !bt_connect || !bt_disconnect || !bt_read || !bt_write ||
        !bt_waitget || !bt_waitset || !bt_waitfor || !bt_set_params)
        return false;
    *ops = {bt_init, bt_free2, bt_connect, bt_disconnect, bt_read,
            bt_write, bt_waitget, bt_waitset, bt_waitfor};
    return true;
}

// The caller holds the response condition and the response mutex. This forgets the buffer pointers
// without freeing them, and a slot with a null buffer is passed over when a frame arrives.
void clear_responses(conn_slot* s)
{
    for (rsp_slot& r : s->rsp)
        r = rsp_slot{};
}

// A ledger that could not hold a request, or let an owed answer go to hold
// one, is said: the answer concerned may then be taken by another command.
void note_ledger(int result, int id)
{
    if (result > 0)
        log_error("Comm connection %d: more requests unanswered than are followed; an owed answer is no longer held\n", id);
    else if (result < 0)
        log_error("Comm connection %d: more requests unanswered than are followed; a request's answer is not held\n", id);
}

// Join a slot's reader thread (taking the record first, so that two
// joiners never share one record). 0 when it ended or there was none.
int join_reader(conn_slot* s)
{
    // The record is taken out under the lock, but the join itself runs without it, so a slow join
    // does not block another thread that needs the record. That thread then finds an empty record.
    mutex_lock(&s->record_lock);
    thread_t t = s->reader;
    s->reader = thread_t{};
    mutex_unlock(&s->record_lock);
    return thread_join(&t);
}

// Release a slot (reader thread, at its end).
void del_connection(conn_slot* s, int id)
{
    // Taking `access` first waits for a write or a response wait under way, so the transport and
    // the buffer are not released beneath it.
    mutex_lock(&s->access);
    if (s->id.load() == id) {
        log_write(kChannel, "%d:Comm connection closed(id=%d,ind=%d)\n", id, id, s->index);
        // request_stop takes the same lock before it calls the transport's disconnect, so it finds
        // either a live transport or a null pointer.
        mutex_lock(&s->transport_lock);
        if (s->transport && s->ops.free)
            s->ops.free(&s->transport);
        s->transport = nullptr;
        mutex_unlock(&s->transport_lock);
        delete[] s->rx_buffer;
        s->rx_buffer = nullptr;
        s->state = COMM_STATE_FREE;
        // Cleared last, after transport and buffer are gone. add_connection accepts a slot only
        // with id 0, so a new connection cannot have its fresh pointers wiped by this cleanup.
        s->id = 0;
    }
    mutex_unlock(&s->access);
}

// Allocate a slot for a new connection; returns it or null.
conn_slot* add_connection(const comm_transport_ops& ops, comm_callback_t callback,
                          int rx_size, int idle_ms, void* context)
{
    // Runs under conn_list_lock, which guards last_id and keeps two callers from choosing the same
    // slot.
    conn_slot* table = conn_list.load();
    if (!table || !callback || rx_size <= 0)
        return nullptr;
    // Reap finished reader threads of closed slots.
    for (int i = 0; i < max_conn; ++i) {
        conn_slot* s = &table[i];
        // The state turns FREE before the closing callback runs, so this join may have to wait for
        // a reader that is still finishing.
        if (s->state.load() == COMM_STATE_FREE)
            join_reader(s);
    }
    conn_slot* found = nullptr;
    int id = 0;
    // Consecutive ids fall on consecutive slots, so max_conn tries look at each slot once. With
    // last_id 5 and the slot of 5 still busy, 6 is tried next and becomes the id if its slot is
    // free. Counting onwards instead of reusing the lowest number keeps an old id from matching a
    // new connection soon after a close.
    for (int n = 0; n < max_conn; ++n) {
        int candidate = last_id + n;
        if (candidate <= 0)  // wrapped around INT_MAX
            candidate = candidate - INT_MIN + 1;
        conn_slot* s = &table[candidate % COMM_MAX_CONN];
        // A slot is free once its reader thread released it (id 0).
        if (s->state.load() == COMM_STATE_FREE && s->id.load() == 0) {
            found = s;
            id = candidate;
            break;
        }
    }
    if (!found)
        return nullptr;
    // Buffer and transport are obtained before the slot or last_id is changed, so each failure
    // here leaves the table as it was and uses up no id.
    uint8_t* rx = new (std::nothrow) uint8_t[rx_size];
    if (!rx)
        return nullptr;
    void* transport = nullptr;
    if (ops.init(&transport) != 0 || !transport) {
        delete[] rx;
        return nullptr;
    }
    last_id = id + 1;
    if (last_id <= 0)
        last_id = 1;
    conn_slot* s = found;
    // Hooks and owed answers of the slot's previous connection must not act on frames of the new
    // one.
    condvar_lock(&s->response_cond);
    mutex_lock(&s->response);
    clear_responses(s);
    s->ledger.clear();
    mutex_unlock(&s->response);
    condvar_unlock(&s->response_cond);
    s->callback = callback;
    s->context = context;
    s->rx_size = rx_size;
    s->rx_buffer = rx;
    s->idle_ms = idle_ms;
    s->stop = 0;
    s->connected = 0;
    s->ops = ops;
    s->transport = transport;
    s->state = COMM_STATE_OPENING;
    // The id is stored after all other fields, because from this moment slot_of finds the slot.
    s->id = id;
    log_write(kChannel, "%d:Comm new connection added(id=%d,ind=%d)\n", id, id, s->index);
    return s;
}

// Give back a slot whose reader thread never started.
void abandon_connection(conn_slot* s)
{
    // Undoes add_connection when the parameters are refused or the thread cannot be created.
    // last_id is not turned back, so the id stays used up.
    if (s->transport)
        s->ops.free(&s->transport);
    s->transport = nullptr;
    delete[] s->rx_buffer;
    s->rx_buffer = nullptr;
    s->state = COMM_STATE_FREE;
    s->id = 0;
}

// The life of one connection: connect, report it, then loop over arming the wait, waiting,
// fetching the events and handing data to the callback, until the callback returns non-zero, a
// transport call fails, an error event comes or a stop is asked for. After that it wakes the
// waiters and releases the slot. All callbacks run on this thread, so a slow one delays reading.
int comm_thread_proc(void* arg)
{
    conn_slot* s = static_cast<conn_slot*>(arg);
    const int id = s->id.load();
    const comm_transport_ops ops = s->ops;
    void* tctx = s->transport;  // owned by this thread until del_connection
    comm_callback_t callback = s->callback;
    void* context = s->context;
    log_write(kChannel, "%d:Comm thread started (id=%d,ind=%d).\n", id, id, s->index);
    s->reader_id = std::this_thread::get_id();

    // A disconnect can arrive before this thread has got this far; the stop flag then spares the
    // connection attempt.
    if (s->stop.load() || ops.connect(tctx) != 0) {
        // Set before the callback, so that a comm_disconnect called from inside it returns at once
        // instead of joining the thread it runs on.
        s->state = COMM_STATE_FREE;
        callback(id, COMM_CB_CONNECT_FAILED, nullptr, 0, context);
    } else {
        s->state = COMM_STATE_CONNECTED;
        bool running = callback(id, COMM_CB_CONNECTED, nullptr, 0, context) == 0 && !s->stop.load();
        while (running) {
            // Each round arms the receive event anew, waits at most idle_ms and then asks which
            // events ended the wait.
            ops.waitset(tctx, COMM_EV_RXCHAR);
            if (ops.waitfor(&tctx, 1, s->idle_ms) != 0)
                break;
            int flags = 0;
            int events = ops.waitget(tctx, COMM_EV_RXCHAR | COMM_EV_TIMEOUT | COMM_EV_ERROR, &flags);
            // Data is looked at first: when a time-out or an error is reported together with
            // received bytes, the bytes are still delivered.
            if (events & COMM_EV_RXCHAR) {
                // In and out: the buffer size goes in, the number of bytes read comes back.
                int n = s->rx_size;
                if (ops.read(tctx, s->rx_buffer, &n) != 0)
                    break;
                // The transport's flags travel in the bits from 16 upwards of the event code:
                // flags 2 gives COMM_CB_DATA | 0x20000. A callback has to mask the low 16 bits
                // before comparing the code.
                if (n > 0 &&
                    callback(id, COMM_CB_DATA | (flags << 16), s->rx_buffer, n, context) != 0)
                    break;
            } else if (events & COMM_EV_TIMEOUT) {
                log_write(kChannel, "%d:Thread timeout(id=%d,ind=%d).\n", id, id, s->index);
                if (callback(id, COMM_CB_IDLE, nullptr, 0, context) != 0)
                    break;
            } else if (events & COMM_EV_ERROR) {
                break;
            }
            if (s->stop.load())
                break;
        }
        // Before the callback for the same reason as on a failed connect. Writes issued from the
        // closing callback also find the connection no longer CONNECTED and send nothing.
        s->state = COMM_STATE_FREE;
        callback(id, COMM_CB_CLOSED, nullptr, 0, context);
    }

    // Wake a command waiting for a response and a thread waiting for the
    // identification: both find the connection closed.
    condvar_lock(&s->response_cond);
    mutex_lock(&s->response);
    // With pending at 0 a waiter does not go to sleep any more, and with received at 0 it cannot
    // take an old length for an answer.
    for (rsp_slot& r : s->rsp) {
        r.received = 0;
        r.pending = 0;
    }
    s->ledger.clear();
    mutex_unlock(&s->response);
    condvar_signal(&s->response_cond);
    condvar_unlock(&s->response_cond);
    condvar_lock(&s->connected_cond);
    // A thread in comm_wait_connected wakes, finds the flag still 0 and returns -3 rather than
    // waiting out its time.
    s->connected = 0;
    condvar_signal(&s->connected_cond);
    condvar_unlock(&s->connected_cond);
    mutex_lock(&s->put_off_lock);
    s->put_off.clear();  // nowhere to send them
    mutex_unlock(&s->put_off_lock);
    s->reader_id = std::thread::id{};
    log_write(kChannel, "%d:Comm thread is going to finish(id=%d,ind=%d).\n", id, id, s->index);
    // Must stay the last use of the slot: once the id is 0 the entry may belong to a new
    // connection.
    del_connection(s, id);
    return 0;
}

// Allocate, configure and start one connection. `configure` stores the
// parsed parameters in the new transport context.
template <typename Configure>
int open_connection(int* id, const comm_transport_ops& ops, Configure configure,
                    comm_callback_t callback, int rx_size, int idle_ms, void* context)
{
    // The common path of the comm_connect functions. Success means that the thread was started,
    // not that the peer answered: the outcome comes later through the callback as
    // COMM_CB_CONNECTED or COMM_CB_CONNECT_FAILED.
    if (!initialized || !id)
        return -1;
    mutex_lock(&conn_list_lock);
    conn_slot* s = add_connection(ops, callback, rx_size, idle_ms, context);
    if (!s) {
        mutex_unlock(&conn_list_lock);
        return -1;
    }
    int new_id = s->id.load();
    // The parameters must be in the transport context before the thread starts, since its first
    // transport call is connect.
    if (configure(s->transport, new_id) != 0) {
        abandon_connection(s);
        mutex_unlock(&conn_list_lock);
        return -1;
    }
    // The record is written before anyone can reap it: reaping also runs
    // under conn_list_lock.
    mutex_lock(&s->record_lock);
    int started = thread_create(&s->reader, comm_thread_proc, 1 << 20, s);
    mutex_unlock(&s->record_lock);
    if (started != 0) {
        abandon_connection(s);
        mutex_unlock(&conn_list_lock);
        return -1;
    }
    // The reader is already running here, so its first callback may come before *id is stored. A
    // callback must therefore use the id passed to it and not the caller's variable.
    mutex_unlock(&conn_list_lock);
    *id = new_id;
    return 0;
}

// ---- Connection-string parsing ----

// Strict decimal (or hexadecimal) number filling the whole field.
bool parse_number(const char* text, int base, long* out)
{
    // Accepts what strtol accepts, provided nothing is left over: "12" gives 12, "12x" and the
    // empty field are refused. A leading sign or blank passes, and in base 16 so does "0x". Values
    // that do not fit an int are refused, such as ffffffff in base 16, so that the later casts
    // lose nothing.
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, base);
    if (errno != 0 || *end != 0 || v < INT_MIN || v > INT_MAX)
        return false;
    *out = v;
    return true;
}

bool parse_int(const char* text, int* out)
{
    long v;
    if (!parse_number(text, 10, &v))
        return false;
    *out = int(v);
    return true;
}

// Split text in place at '/', at most max fields; returns the count.
int split_fields(char* text, char** fields, int max)
{
    // At least one field results, an empty one for an empty text, so fields[0] can be read without
    // checking the count. "a//b" gives "a", "" and "b". When max is reached the last field still
    // ends at its slash and the text behind it is dropped.
    int n = 0;
    char* p = text;
    while (n < max) {
        fields[n++] = p;
        char* slash = strchr(p, '/');
        if (!slash)
            break;
        *slash = 0;
        p = slash + 1;
    }
    return n;
}

bool copy_field(char* dst, size_t dst_size, const char* src, size_t max_len)
{
    // max_len is the limit of the format and dst_size that of the memory. A text too long for
    // either is refused, not cut, since a shortened address or serial number could name another
    // device.
    size_t len = strlen(src);
    if (len > max_len || len >= dst_size)
        return false;
    memcpy(dst, src, len + 1);
    return true;
}

// baud / data bits / stop bits / parity / flow from fields[0..4].
bool parse_line(char** fields, int count, comm_conn_params* p)
{
    // The count is tested first because entries beyond it were not filled in by split_fields. The
    // numbers are checked for form only; whether a baud rate or parity value is usable is not
    // decided here.
    return count >= 5 && parse_int(fields[0], &p->baud) && parse_int(fields[1], &p->data_bits) &&
           parse_int(fields[2], &p->stop_bits) && parse_int(fields[3], &p->parity) &&
           parse_int(fields[4], &p->flow);
}

}  // namespace

// Reads a four-letter prefix, a slash and fields whose number and order depend on the prefix.
// `kind` is set as the last step of each branch, so on -1 some other fields may already be filled
// and *p must not be used.
int comm_parse_conn_string(const char* conn_string, comm_conn_params* p)
{
    if (!conn_string || !p)
        return -1;
    *p = comm_conn_params{};
    char work[COMM_CONN_STRING_SIZE];
    // Works on a copy, because splitting writes zeros into the text.
    utils_strlcpy(work, conn_string, sizeof work);
    if (strlen(work) < 4)
        return -1;
    char prefix[5];
    memcpy(prefix, work, 4);
    prefix[4] = 0;
    char* rest = work + 4;
    // With a text of exactly four characters this reads the terminator, so a bare prefix is
    // refused.
    if (*rest != '/')
        return -1;
    ++rest;
    char* f[8];

    if (strcmp(prefix, "USBU") == 0) {
        long vid, pid;
        // Serial number, then vendor and product id in hexadecimal: "USBU/A1/12ab/0034" gives
        // device "A1", vendor 0x12ab and product 0x34. Each id must lie in 1..0xFFFF so that
        // comm_connect can narrow it to 16 bits without changing it.
        if (split_fields(rest, f, 8) < 3 || !copy_field(p->device, sizeof p->device, f[0], 64) ||
            !*f[0] || !parse_number(f[1], 16, &vid) || !parse_number(f[2], 16, &pid) || vid <= 0 ||
            pid <= 0 || vid > 0xFFFF || pid > 0xFFFF)
            return -1;
        p->kind = COMM_TRANSPORT_USBU;
        p->vendor_id = int(vid);
        p->product_id = int(pid);
        return 0;
    }
    if (strcmp(prefix, "USBF") == 0) {
        // Only the serial number is used. The vendor and product fields that
        // comm_make_conn_string_usb appends are accepted and ignored.
        split_fields(rest, f, 8);
        if (!*f[0] || !copy_field(p->device, sizeof p->device, f[0], 64))
            return -1;
        p->kind = COMM_TRANSPORT_USBF;
        return 0;
    }
    if (strcmp(prefix, "USBS") == 0) {
        // Six fields at least: the serial number, then the five line settings that parse_line
        // reads from f + 1.
        int n = split_fields(rest, f, 8);
        if (n < 6 || !*f[0] || !copy_field(p->device, sizeof p->device, f[0], 64) ||
            !parse_line(f + 1, n - 1, p))
            return -1;
        p->kind = COMM_TRANSPORT_USBS;
        return 0;
    }
    if (strcmp(prefix, "USRT") == 0) {
        char* line = nullptr;
        if (*rest == '(') {
            // A device path in parentheses may itself contain '/'.
            char* open = strchr(work, '(');
            // The path ends at the first closing parenthesis, so it cannot contain one itself.
            // Behind it a slash and the line settings must follow.
            char* close = strchr(open + 1, ')');
            if (!close)
                return -1;
            size_t len = size_t(close - open - 1);
            if (len == 0 || len > 63)
                return -1;
            memcpy(p->device, open + 1, len);
            p->device[len] = 0;
            if (close[1] != '/')
                return -1;
            line = close + 2;
        } else {
            char* slash = strchr(rest, '/');
            if (!slash)
                return -1;
            *slash = 0;
            // "COM3" gives n = 3 and the device "/dev/ttyS2". COM0 is refused, as it would lead to
            // a negative number.
            long n;
            if (strncmp(rest, "COM", 3) != 0 || !parse_number(rest + 3, 10, &n) || n <= 0 ||
                n > 0xFFFF)
                return -1;
            // Port number n is the n-th serial port.
            snprintf(p->device, sizeof p->device, "/dev/ttyS%ld", n - 1);
            line = slash + 1;
        }
        int n = split_fields(line, f, 8);
        if (!parse_line(f, n, p))
            return -1;
        p->kind = COMM_TRANSPORT_USRT;
        return 0;
    }
    if (strcmp(prefix, "BLTH") == 0) {
        // Address, channel, PIN and time-out are required. The class and name that the string
        // builders append are not looked at, and an empty PIN is accepted.
        int n = split_fields(rest, f, 8);
        if (n < 4 || !*f[0] || !copy_field(p->device, sizeof p->device, f[0], 20) ||
            !parse_int(f[1], &p->port) || !copy_field(p->pin, sizeof p->pin, f[2], 31) ||
            !parse_int(f[3], &p->timeout))
            return -1;
        p->kind = COMM_TRANSPORT_BLTH;
        return 0;
    }
    if (strcmp(prefix, "NETW") == 0) {
        // Exactly host, port and time-out: a host text that brought fields of
        // its own (from a discovery reply, say) must not choose the port.
        int n = split_fields(rest, f, 8);
        if (n != 3 || !*f[0] || !copy_field(p->device, sizeof p->device, f[0], 46) ||
            !parse_int(f[1], &p->port) || !parse_int(f[2], &p->timeout))
            return -1;
        p->kind = COMM_TRANSPORT_NETW;
        return 0;
    }
    return -1;
}

// ---- Library life ----

int comm_init()
{
    // A second call changes nothing and reports success, so one comm_shut ends the library however
    // often it was initialised.
    if (initialized)
        return 0;
    conn_slot* table = new (std::nothrow) conn_slot[COMM_MAX_CONN];
    if (!table)
        return -1;
    last_id = 1;
    max_conn = COMM_MAX_CONN;
    mutex_init(&conn_list_lock);
    for (int i = 0; i < COMM_MAX_CONN; ++i) {
        conn_slot* s = &table[i];
        s->index = i;
        mutex_init(&s->record_lock);
        mutex_init(&s->access);
        mutex_init(&s->transaction);
        mutex_init(&s->put_off_lock);
        mutex_init(&s->response);
        mutex_init(&s->transport_lock);
        condvar_init(&s->response_cond);
        condvar_init(&s->connected_cond);
    }
    conn_list = table;
    // A failing network or Bluetooth stack does not fail the start: the serial and USB transports
    // work without them. The flags record which stacks comm_shut has to end.
    net_initialized = net_init_stack() == 0;
    bt_initialized = bt_init_stack() == 0;
    // Set last: slot_of and open_connection refuse work until the table and its locks are ready.
    initialized = 1;
    return 0;
}

int comm_shut()
{
    if (!initialized)
        return 0;
    // Must run while `initialized` is still set. Otherwise comm_disconnect_all returns -1 at once,
    // which reads here as threads still running.
    bool all_ended = comm_disconnect_all() == 0;
    conn_slot* table = conn_list.load();
    // From here on slot_of returns null and new connections are refused, before the table is freed
    // below.
    initialized = 0;
    conn_list = nullptr;
    if (all_ended) {
        for (int i = 0; i < COMM_MAX_CONN; ++i) {
            conn_slot* s = &table[i];
            mutex_destroy(&s->record_lock);
            mutex_destroy(&s->access);
            mutex_destroy(&s->transaction);
            mutex_destroy(&s->put_off_lock);
            mutex_destroy(&s->response);
            mutex_destroy(&s->transport_lock);
            condvar_destroy(&s->response_cond);
            condvar_destroy(&s->connected_cond);
        }
        delete[] table;
        mutex_destroy(&conn_list_lock);
    } else {
        // A reader thread is still running (stuck in its transport beyond
        // the join limit): it keeps its slot, so the table is left to it.
        log_error("Comm shut down with a reader thread still running\n");
    }
    max_conn = 0;
    last_id = 0;
    // The stacks go down after the connections that use them have been asked to stop and waited
    // for.
    if (net_initialized)
        net_shut_stack();
    net_initialized = 0;
    if (bt_initialized && bt_shut_stack)
        bt_shut_stack();
    bt_initialized = 0;
    return 0;
}

int comm_get_version(char* buffer, int length)
{
    if (!buffer || length <= 0)
        return -1;
    utils_strlcpy(buffer, COMM_VERSION, size_t(length));
    return 0;
}

// Opens no listener; the result only tells whether the library is initialised.
int comm_listen_net() { return initialized ? 0 : -1; }

// ---- Connections ----

int comm_connect_usbuniv(int* id, uint16_t vendor_id, uint16_t product_id, const char* serial,
                         comm_callback_t callback, int rx_size, int idle_ms, void* context)
{
    // The lambda may capture the parameters by reference because open_connection calls it before
    // returning and does not keep it. The other comm_connect functions rely on the same.
    return open_connection(
        id, kUnivOps,
        [&](void* t, int new_id) { return usbuniv_set_params(t, new_id, vendor_id, product_id, serial); },
        callback, rx_size, idle_ms, context);
}

int comm_connect_ftdi(int* id, const char* serial, comm_callback_t callback, int rx_size,
                      int idle_ms, void* context)
{
    // The same transport as comm_connect_ftdi_serial, with 0 for all five line settings.
    return open_connection(
        id, kFtdiOps,
        [&](void* t, int new_id) { return usbftdi_set_params(t, new_id, serial, 0, 0, 0, 0, 0); },
        callback, rx_size, idle_ms, context);
}

int comm_connect_ftdi_serial(int* id, const char* serial, int baud, int data_bits, int stop_bits,
                             int parity, int flow, comm_callback_t callback, int rx_size,
                             int idle_ms, void* context)
{
    return open_connection(
        id, kFtdiOps,
        [&](void* t, int new_id) {
            return usbftdi_set_params(t, new_id, serial, baud, data_bits, stop_bits, parity, flow);
        },
        callback, rx_size, idle_ms, context);
}

int comm_connect_serial(int* id, const char* device_path, int baud, int data_bits, int stop_bits,
                        int parity, int flow, comm_callback_t callback, int rx_size, int idle_ms,
                        void* context)
{
    return open_connection(
        id, kSerialOps,
        [&](void* t, int new_id) {
            return serial_set_params(t, new_id, device_path, baud, data_bits, stop_bits, parity,
                                     flow);
        },
        callback, rx_size, idle_ms, context);
}

int comm_connect_net(int* id, const char* host, int port, int timeout_ms, comm_callback_t callback,
                     int rx_size, int idle_ms, void* context)
{
    return open_connection(
        id, kNetOps,
        [&](void* t, int new_id) { return net_set_params(t, new_id, host, port, timeout_ms); },
        callback, rx_size, idle_ms, context);
}

int comm_connect_bt(int* id, const char* address, int channel, const char* pin, int timeout_ms,
                    comm_callback_t callback, int rx_size, int idle_ms, void* context)
{
    // A stack that could not be started by comm_init is tried again here, so Bluetooth that
    // becomes available later can be used without a restart of the library.
    if (!bt_initialized && initialized)
        bt_initialized = bt_init_stack() == 0;
    comm_transport_ops ops;
    if (!bt_initialized || !bt_ops(&ops))
        return -1;
    return open_connection(
        id, ops,
        [&](void* t, int new_id) { return bt_set_params(t, new_id, address, channel, pin, timeout_ms); },
        callback, rx_size, idle_ms, context);
}

// A Bluetooth connection string carries the PIN as its fourth field; the log
// gets the string with that field masked.
std::string comm_loggable_conn_string(const char* conn_string)
{
    if (!conn_string)
        return std::string();
    std::string text(conn_string);
    if (text.compare(0, 4, "BLTH") != 0)
        return text;
    size_t start = 0;
    for (int field = 0; field < 3 && start != std::string::npos; ++field) {
        start = text.find('/', start);
        if (start != std::string::npos)
            ++start;
    }
    if (start == std::string::npos)
        return text;
    size_t end = text.find('/', start);
    // The mask has a fixed length, so it does not give away how long the PIN is. Without a
    // following slash everything to the end is replaced.
    text.replace(start, end == std::string::npos ? std::string::npos : end - start, "****");
    return text;
}

int comm_connect(int* id, const char* conn_string, comm_callback_t callback, int rx_size,
                 int idle_ms, void* context)
{
    if (!initialized || !id || !conn_string)
        return -1;
    comm_conn_params p;
    if (comm_parse_conn_string(conn_string, &p) != 0) {
        // For a network string that cannot be parsed the text is left out of the log, and just the
        // failure line below is written.
        if (strncmp(conn_string, "NETW", 4) != 0)
            log_write(kChannel, "Comm unknown device: %s\n", comm_loggable_conn_string(conn_string).c_str());
        log_write(kChannel, "Comm connect failed\n");
        return -1;
    }
    switch (p.kind) {
    case COMM_TRANSPORT_USBU:
        return comm_connect_usbuniv(id, uint16_t(p.vendor_id), uint16_t(p.product_id), p.device,
                                    callback, rx_size, idle_ms, context);
    case COMM_TRANSPORT_USBF:
        return comm_connect_ftdi(id, p.device, callback, rx_size, idle_ms, context);
    case COMM_TRANSPORT_USBS:
        return comm_connect_ftdi_serial(id, p.device, p.baud, p.data_bits, p.stop_bits, p.parity,
                                        p.flow, callback, rx_size, idle_ms, context);
    case COMM_TRANSPORT_USRT:
        return comm_connect_serial(id, p.device, p.baud, p.data_bits, p.stop_bits, p.parity,
                                   p.flow, callback, rx_size, idle_ms, context);
    case COMM_TRANSPORT_BLTH:
        return comm_connect_bt(id, p.device, p.port, p.pin, p.timeout, callback, rx_size, idle_ms,
                               context);
    case COMM_TRANSPORT_NETW:
        return comm_connect_net(id, p.device, p.port, p.timeout, callback, rx_size, idle_ms,
                                context);
    default:
        return -1;
    }
}

namespace {
// Ask a slot's connection to stop: the reader thread leaves its wait or read.
void request_stop(conn_slot* s, int id)
{
    // The flag comes first, then the disconnect: the disconnect gets the reader out of a blocking
    // call, and the flag then keeps it from starting another round.
    s->stop = 1;
    mutex_lock(&s->transport_lock);
    // The id is compared under the lock because the reader may have released the slot since the
    // caller looked it up.
    if (s->id.load() == id && s->transport)
        s->ops.disconnect(s->transport);
    mutex_unlock(&s->transport_lock);
}
}  // namespace

int comm_disconnect(int id)
{
    if (!initialized)
        return -1;
    conn_slot* s = slot_of(id);
    // An unknown or already closed id counts as success. When the state is already FREE there is
    // no join, so the reader may still be in its last callback after this returns.
    if (!s || s->state.load() == COMM_STATE_FREE)
        return 0;
    request_stop(s, id);
    join_reader(s);
    return 0;
}

int comm_disconnect_all()
{
    conn_slot* table = conn_list.load();
    if (!initialized || !table)
        return -1;
    // Ask every connection to stop first, then wait for them, so that
    // their closing runs in parallel.
    for (int i = 0; i < max_conn; ++i) {
        conn_slot* s = &table[i];
        int id = s->id.load();
        if (id > 0 && s->state.load() != COMM_STATE_FREE)
            request_stop(s, id);
    }
    int still_running = 0;
    for (int i = 0; i < max_conn; ++i) {
        conn_slot* s = &table[i];
        // Joins free slots too, since a reader that ended by itself leaves its record behind until
        // someone joins it. A join that fails makes the result 1, and comm_shut then keeps the
        // table.
        if (join_reader(s) != 0)
            still_running = 1;
    }
    return still_running;
}

int comm_get_state(int id)
{
    if (!initialized)
        return -1;
    conn_slot* s = slot_of(id);
    // An id whose slot was released or taken by a newer connection gives 0, while -1 is kept for a
    // library that is not initialised.
    return s ? s->state.load() : 0;
}

int comm_data_cntr_init(int* cursor)
{
    if (cursor)
        *cursor = 0;
    return 0;
}

// One step of a walk over the table: start with comm_data_cntr_init and call until it returns 0.
// Free slots are visited as well, with id 0 and the context of their last connection, so the
// caller must test the id before using the context.
int comm_get_data(int* cursor, int* id, void** context)
{
    conn_slot* table = conn_list.load();
    if (!initialized || !table || !cursor || *cursor < 0 || *cursor >= max_conn)
        return 0;
    conn_slot* s = &table[*cursor];
    if (id)
        *id = s->id.load();
    if (context)
        *context = s->context;
    ++*cursor;
    return 1;
}

// Sends the whole message under `access`, so the bytes of two writers do not mix. A connection
// that is not CONNECTED, or an empty message, gives 0 with *written at 0; a caller that must know
// whether bytes went out has to look at *written.
int comm_write(int id, const uint8_t* data, int length, int* written, int timeout_ms)
{
    if (written)
        *written = 0;
    conn_slot* s = slot_of(id);
    if (!s)
        return -1;
    mutex_lock(&s->access);
    int result = 0;
    if (s->id.load() != id) {
        result = -1;
    } else if (s->state.load() == COMM_STATE_CONNECTED && length > 0 && data) {
        int remaining = length;
        const uint8_t* p = data;
        while (remaining > 0) {
            int n = 0;
            // The transport may take part of the data: of 100 bytes, 60 in one round and 40 in the
            // next. The time-out applies to each round and not to the whole message. On an error
            // *written keeps the count of the rounds that succeeded.
            int r = s->ops.write(s->transport, p, remaining, &n, timeout_ms);
            if (r < 0) {
                result = r;
                break;
            }
            // A count outside 0..remaining is taken as no progress, so the pointer cannot run past
            // the data.
            if (n < 0 || n > remaining)
                n = 0;
            if (written)
                *written += n;
            p += n;
            remaining -= n;
        }
    }
    mutex_unlock(&s->access);
    return result;
}

namespace {

// Takes the connection's transaction (one command at a time), waiting for
// the one under way to end; false when the connection ended meanwhile.
bool take_transaction(conn_slot* s, int id)
{
    mutex_lock(&s->transaction);
    // Checked after the lock is held, since the wait for another command can be long and the
    // connection may have closed or its slot been reused meanwhile.
    if (s->id.load() != id || s->state.load() != COMM_STATE_CONNECTED) {
        mutex_unlock(&s->transaction);
        return false;
    }
    s->transaction_owner = std::this_thread::get_id();
    return true;
}

// A request whose answer nobody waits for: owed before it is sent, so that
// no answer can come first.
int write_owing(conn_slot* s, int id, const uint8_t* data, int length, const int answer_ids[3], int late_ms)
{
    // late_ms serves twice: the ledger gets it together with the ids of the expected answers, and
    // it is the time-out of the write.
    mutex_lock(&s->response);
    note_ledger(s->ledger.owe(answer_ids, steady::now(), late_ms), id);
    mutex_unlock(&s->response);
    return comm_write(id, data, length, nullptr, late_ms);
}

// Lets the transaction go, once the requests the reader put off meanwhile
// are sent: the reader looks for the transaction under the same lock, so
// none is left behind.
void release_transaction(conn_slot* s)
{
    const int id = s->id.load();
    for (;;) {
        mutex_lock(&s->put_off_lock);
        // The list is looked at again after every batch, because the reader can add requests while
        // the previous ones are being sent.
        if (s->put_off.empty()) {
            // Cleared before the unlock. The other way round, the next holder could have entered
            // its own id already and would lose it here.
            s->transaction_owner = std::thread::id{};
            mutex_unlock(&s->transaction);
            mutex_unlock(&s->put_off_lock);
            return;
        }
        std::vector<put_off_request> requests;
        // The batch is moved out so that the writes run without put_off_lock; the reader needs
        // that lock to put off a request and must not wait for a slow write.
        requests.swap(s->put_off);
        mutex_unlock(&s->put_off_lock);
        for (const put_off_request& r : requests)
            if (write_owing(s, id, r.data.data(), int(r.data.size()), r.answer_ids, r.late_ms) < 0)
                log_error("Comm connection %d: a request put off could not be sent\n", id);
    }
}

}  // namespace

// Starts a command: the caller names up to three frame ids with a buffer for each, then calls
// comm_write_request, comm_wait_response and finally an unhook, all on the same thread. On 0 the
// transaction is held until that unhook, even when the connection closed during the wait; on -1
// nothing is held and there is nothing to unhook.
int comm_hook_response(int id, int id0, uint8_t* buffer0, int capacity0, int id1, uint8_t* buffer1,
                       int capacity1, int id2, uint8_t* buffer2, int capacity2)
{
    conn_slot* s = slot_of(id);
    if (!s || s->state.load() != COMM_STATE_CONNECTED)
        return -1;
    if (!take_transaction(s, id))
        return -1;
    // pending starts at 1 in unused slots too. A 0 there would make comm_wait_response believe
    // that an answer had come and return without sleeping.
    const rsp_slot slots[3] = {{buffer0, capacity0, 0, 1, id0},
                               {buffer1, capacity1, 0, 1, id1},
                               {buffer2, capacity2, 0, 1, id2}};
    int ids[3];
    // A slot without a usable buffer is passed to the ledger as id 0.
    for (int i = 0; i < 3; ++i)
        ids[i] = slots[i].buffer && slots[i].capacity > 0 ? slots[i].frame_id : 0;
    // While an answer owed to nobody may still come (the reader drops it),
    // the transaction does not start: the wait ends by time alone. A closed
    // connection ends it too: every transaction then fails.
    condvar_lock(&s->response_cond);
    for (;;) {
        mutex_lock(&s->response);
        const int wait_ms = s->ledger.owed_ms(steady::now());
        if (wait_ms == 0 || s->state.load() != COMM_STATE_CONNECTED) {
            for (int i = 0; i < 3; ++i)
                s->rsp[i] = slots[i];
            s->ledger.hook(ids);
            mutex_unlock(&s->response);
            break;
        }
        // Let go before sleeping, because comm_fill_rsp_buff needs this mutex to drop the late
        // answer. After each wake-up the remaining time is worked out anew.
        mutex_unlock(&s->response);
        condvar_timedwait(&s->response_cond, wait_ms);
    }
    condvar_unlock(&s->response_cond);
    return 0;
}

int comm_write_request(int id, const uint8_t* data, int length, int timeout_ms)
{
    conn_slot* s = slot_of(id);
    if (!s)
        return -1;
    // Outside a transaction of its own, the thread has no hooked answers to account for, so this
    // is a plain write.
    if (s->transaction_owner.load() != std::this_thread::get_id())
        return comm_write(id, data, length, nullptr, timeout_ms);
    // Noted before the bytes leave, as a fast answer could otherwise reach the ledger ahead of its
    // request. If the write fails the note is taken back below.
    mutex_lock(&s->response);
    note_ledger(s->ledger.hooked_sent(steady::now()), id);
    mutex_unlock(&s->response);
    const int r = comm_write(id, data, length, nullptr, timeout_ms);
    if (r < 0) {
        mutex_lock(&s->response);
        s->ledger.hooked_unsent();
        mutex_unlock(&s->response);
    }
    return r;
}

// Sends a request whose answers nobody collects, while keeping them from being taken for another
// command's. Three cases: the caller holds the transaction and sends at once, another thread waits
// for it, and the reader thread puts the request off instead of waiting.
int comm_write_owing(int id, const uint8_t* data, int length, const int answer_ids[3], int late_ms)
{
    conn_slot* s = slot_of(id);
    if (!s || !answer_ids || !data || length <= 0)
        return -1;
    const std::thread::id self = std::this_thread::get_id();
    if (s->transaction_owner.load() == self)
        return write_owing(s, id, data, length, answer_ids, late_ms);  // within its own transaction
    if (s->reader_id.load() != self) {
        // Not while another thread's command is under way: its answers and
        // this one's may share an id, and the earliest request gets them.
        if (!take_transaction(s, id))
            return -1;
    } else {
        // The reader never waits for a transaction (it reads the answers
        // that end it): when one is under way, the request is put off, and
        // the thread that ends the transaction sends it.
        mutex_lock(&s->put_off_lock);
        // The test and the insertion form one step under put_off_lock. release_transaction gives
        // up the transaction under the same lock, so a request is either sent by the thread that
        // ends the command or finds the transaction free.
        const bool busy = mutex_trylock(&s->transaction) != 0;
        if (busy)
            s->put_off.push_back({std::vector<uint8_t>(data, data + length),
                                  {answer_ids[0], answer_ids[1], answer_ids[2]}, late_ms});
        mutex_unlock(&s->put_off_lock);
        if (busy) {
            log_write(kChannel, "%d:Comm request put off until the command under way ends\n", id);
            // 0 means accepted, not sent. If the later write fails, the failure is only logged.
            return 0;
        }
        s->transaction_owner = self;
    }
    const int r = write_owing(s, id, data, length, answer_ids, late_ms);
    release_transaction(s);
    return r;
}

// Offers a received frame to the command that has hooked its id. -1 tells the caller that no slot
// took it, either because nobody hooked the id or because the ledger dropped the frame as an
// answer owed to nobody.
int comm_fill_rsp_buff(int id, int frame_id, const uint8_t* data, int length)
{
    conn_slot* s = slot_of(id);
    if (!s || !data || length < 0)
        return -1;
    // Held from the copy to the signal, so a waiter cannot test the pending flags just before the
    // change and then sleep through the signal.
    condvar_lock(&s->response_cond);
    mutex_lock(&s->response);
    int taken = -1;
    // The ledger is asked first: a late answer to an earlier request may carry the same id as the
    // one hooked now and must not end up in its buffer.
    if (!s->ledger.drop(frame_id, steady::now())) {
        for (int i = 0; i < 3; ++i) {
            rsp_slot& r = s->rsp[i];
            // The first slot with the id takes the frame, so hooking one id twice leaves the
            // second slot empty. A further frame with the same id overwrites the first if it comes
            // before the wait has collected it.
            if (r.buffer && r.capacity > 0 && r.frame_id == frame_id) {
                memcpy(r.buffer, data, size_t(length < r.capacity ? length : r.capacity));
                r.received = length;
                r.pending = 0;
                taken = i;
                break;
            }
        }
    }
    mutex_unlock(&s->response);
    if (taken >= 0)
        condvar_signal(&s->response_cond);
    condvar_unlock(&s->response_cond);
    return taken >= 0 ? 0 : -1;
}

// Waits until one of the hooked slots is filled. Returns 0 with the lengths, -1 when the
// connection is not open, -2 on time-out, and -3 when it closed meanwhile or no data was stored. A
// length can exceed the capacity of its buffer, so callers must limit it before reading that many
// bytes.
int comm_wait_response(int id, int* length0, int* length1, int* length2, int timeout_ms)
{
    int* out[3] = {length0, length1, length2};
    for (int* o : out)
        if (o)
            *o = 0;
    conn_slot* s = slot_of(id);
    if (!s)
        return -1;
    mutex_lock(&s->access);
    if (s->id.load() != id || s->state.load() != COMM_STATE_CONNECTED) {
        mutex_unlock(&s->access);
        return -1;
    }
    condvar_lock(&s->response_cond);
    bool timed_out = false;
    // An answer that came between the request and this call has already cleared its flag, so there
    // is no sleep and the answer is not missed.
    if (s->rsp[0].pending && s->rsp[1].pending && s->rsp[2].pending)
        timed_out = condvar_timedwait(&s->response_cond, timeout_ms) != 0;
    int lengths[3];
    mutex_lock(&s->response);
    for (int i = 0; i < 3; ++i) {
        // Collecting re-arms the slots, so a command that expects several frames can call again
        // without hooking anew. The buffers are then overwritten, so their contents must be used
        // or copied first.
        lengths[i] = s->rsp[i].received;
        s->rsp[i].received = 0;
        s->rsp[i].pending = 1;
    }
    mutex_unlock(&s->response);
    condvar_unlock(&s->response_cond);
    int result;
    if (s->state.load() != COMM_STATE_CONNECTED) {
        result = -3;
    } else if (timed_out) {
        result = -2;
    } else {
        for (int i = 0; i < 3; ++i)
            if (out[i])
                *out[i] = lengths[i];
        // One filled slot is enough: a frame of 12 bytes in the second gives the lengths 0, 12, 0
        // and the result 0. A frame of length 0 ends the wait as well, but cannot be told from no
        // answer and gives -3.
        result = (lengths[0] || lengths[1] || lengths[2]) ? 0 : -3;
    }
    mutex_unlock(&s->access);
    return result;
}

int comm_unhook_response(int id) { return comm_unhook_response_owed(id, 0); }

int comm_unhook_response_owed(int id, int late_ms)
{
    conn_slot* table = conn_list.load();
    if (!initialized || !table || id <= 0)
        return -1;
    // Indexes the table directly instead of using slot_of, because the connection may have closed
    // during the command and its id be 0 by now. The transaction must be released all the same.
    conn_slot* s = &table[id % COMM_MAX_CONN];
    // Only the thread that hooked releases the transaction: an unhook
    // after a hook that was refused must not unlock someone else's.
    if (s->transaction_owner.load() != std::this_thread::get_id())
        return -1;
    condvar_lock(&s->response_cond);
    mutex_lock(&s->response);
    s->ledger.unhook(steady::now(), late_ms);
    // After this no frame can be copied into the caller's buffers, so they may be freed once the
    // function has returned.
    clear_responses(s);
    mutex_unlock(&s->response);
    condvar_unlock(&s->response_cond);
    // Comes last, with the response locks already free: it may send requests that were put off,
    // and write_owing takes the response mutex for each.
    release_transaction(s);
    return 0;
}

int comm_signal_connected(int id)
{
    conn_slot* s = slot_of(id);
    if (!s)
        return -1;
    condvar_lock(&s->connected_cond);
    s->connected = 1;
    condvar_signal(&s->connected_cond);
    condvar_unlock(&s->connected_cond);
    return 0;
}

// Returns 0 once comm_signal_connected was called, also when that happened before this call, -3
// when woken without it, and 6 on time-out. The time-out value is positive, so a test for negative
// results alone does not catch it.
int comm_wait_connected(int id, int timeout_ms)
{
    conn_slot* s = slot_of(id);
    if (!s)
        return -1;
    condvar_lock(&s->connected_cond);
    int result = 0;
    if (!s->connected.load()) {
        if (condvar_timedwait(&s->connected_cond, timeout_ms) != 0)
            result = 6;
        else
            result = s->connected.load() ? 0 : -3;
    }
    condvar_unlock(&s->connected_cond);
    return result;
}

// ---- Connection strings ----

namespace {
// Format into the 128-byte buffer; -1 (buffer cleared) when the text would
// not fit in 127 characters.
int format_conn_string(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int format_conn_string(char* buffer, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the length the full text would need. A result of 130 means that the text
    // was cut, and a cut string could still parse, with a shortened last number.
    int n = vsnprintf(buffer, COMM_CONN_STRING_SIZE, format, ap);
    va_end(ap);
    if (n < 0 || n > COMM_CONN_STRING_SIZE - 1) {
        memset(buffer, 0, COMM_CONN_STRING_SIZE);
        return -1;
    }
    return 0;
}
}  // namespace

int comm_make_conn_string_usb(char* buffer, const char* prefix, const char* serial, int vendor_id,
                              int product_id)
{
    if (!buffer || !prefix || !serial)
        return -1;
    if (strcmp(prefix, "USBU") != 0 && strcmp(prefix, "USBF") != 0)
        return -1;
    // The ids are written with at least four hexadecimal digits, so 0x34 becomes "0034", which the
    // parser reads back in base 16.
    return format_conn_string(buffer, "%s/%s/%.4x/%.4x", prefix, serial, unsigned(vendor_id),
                              unsigned(product_id));
}

int comm_make_conn_string_ftdi_serial(char* buffer, const char* serial, int baud, int data_bits,
                                      int stop_bits, int parity, int flow)
{
    if (!buffer || !serial)
        return -1;
    return format_conn_string(buffer, "%s/%s/%d/%d/%d/%d/%d", "USBS", serial, baud, data_bits,
                              stop_bits, parity, flow);
}

int comm_make_conn_string_serial(char* buffer, int port_number, int baud, int data_bits,
                                 int stop_bits, int parity, int flow)
{
    if (!buffer)
        return -1;
    // The port number is reduced to 16 bits, so 65539 would be written as COM3.
    return format_conn_string(buffer, "%s/COM%d/%d/%d/%d/%d/%d", "USRT", int(uint16_t(port_number)),
                              baud, data_bits, stop_bits, parity, flow);
}

int comm_make_conn_string_serial_path(char* buffer, const char* path, int baud, int data_bits,
                                      int stop_bits, int parity, int flow)
{
    if (!buffer || !path || strlen(path) > 64)
        return -1;
    // The parentheses let a path keep its own slashes: "USRT/(/dev/ttyS0)/9600/8/1/0/0" still has
    // five line settings behind the path.
    return format_conn_string(buffer, "%s/(%s)/%d/%d/%d/%d/%d", "USRT", path, baud, data_bits,
                              stop_bits, parity, flow);
}

int comm_make_conn_string_net(char* buffer, const char* host, int port, int timeout_ms)
{
    // A host with a '/' would make a string of other fields.
    if (!buffer || !host || strlen(host) > 46 || strchr(host, '/'))
        return -1;
    return format_conn_string(buffer, "%s/%s/%d/%d", "NETW", host, int(uint16_t(port)), timeout_ms);
}

int comm_make_conn_string_bt(char* buffer, const char* address, const char* name,
                             uint32_t device_class, int channel, const char* pin, int timeout_ms)
{
    if (!buffer || !address || !name || !pin)
        return -1;
    // At most the first four characters of the PIN are written. An empty name becomes "Unknown",
    // which keeps the field count at seven and is the word comm_get_devid_string looks for.
    return format_conn_string(buffer, "%s/%s/%d/%.4s/%d/%d/%s", "BLTH", address, channel, pin,
                              timeout_ms, int(device_class), *name ? name : "Unknown");
}

// Replaces channel, PIN and time-out and keeps address, class and name. conn_string must be a
// buffer of COMM_CONN_STRING_SIZE bytes, since all of it is rewritten. With fewer than seven
// fields it stays unchanged; if the new text does not fit it is left empty.
int comm_set_conn_string_bt(char* conn_string, int channel, const char* pin, int timeout_ms)
{
    if (!conn_string || !pin)
        return -1;
    char work[COMM_CONN_STRING_SIZE];
    utils_strlcpy(work, conn_string, sizeof work);
    char* f[8];
    int n = split_fields(work, f, 8);
    // Fields: prefix, address, channel, PIN, time-out, class, name.
    if (n < 7)
        return -1;
    char address[COMM_CONN_STRING_SIZE], device_class[COMM_CONN_STRING_SIZE],
        name[COMM_CONN_STRING_SIZE];
    utils_strlcpy(address, f[1], sizeof address);
    utils_strlcpy(device_class, f[5], sizeof device_class);
    utils_strlcpy(name, f[6], sizeof name);
    memset(conn_string, 0, COMM_CONN_STRING_SIZE);
    return format_conn_string(conn_string, "%s/%s/%d/%.4s/%d/%s/%s", "BLTH", address, channel, pin,
                              timeout_ms, device_class, name);
}

int comm_get_devid_string(const char* conn_string, char* buffer)
{
    if (!buffer)
        return -1;
    // Clears the full COMM_CONN_STRING_SIZE bytes, which the caller must provide. This also ends
    // the result, as the memcpy below copies no terminator.
    memset(buffer, 0, COMM_CONN_STRING_SIZE);
    if (!conn_string)
        return -1;
    const char* first = strchr(conn_string, '/');
    if (!first)
        return -1;
    const char* start;
    size_t len;
    const char* last = strrchr(conn_string, '/');
    // A Bluetooth string is identified by its last field, the device name: ".../7936/Meter" gives
    // "Meter". With the name "Unknown" it falls through to the last branch and gives the address.
    // Other strings give their first field, or the path between the parentheses:
    // "USRT/(/dev/ttyS0)/9600/8/1/0/0" gives "/dev/ttyS0".
    if (strncmp(conn_string, "BLTH", 4) == 0 && strcmp(last, "/Unknown") != 0) {
        start = last + 1;
        len = strlen(start);
    } else if (first[1] == '(') {
        start = first + 2;
        const char* close = strchr(start, ')');
        len = close ? size_t(close - start) : strlen(start);
    } else {
        start = first + 1;
        const char* next = strchr(start, '/');
        len = next ? size_t(next - start) : strlen(start);
    }
    if (len > COMM_CONN_STRING_SIZE - 1)
        return -1;
    memcpy(buffer, start, len);
    return 0;
}

// ---- Forwarders ----

int comm_usb_register(usb_event_callback_t callback, void* context)
{
    if (!initialized)
        return -1;
    return usb_register(&usb_event_reg_rec, callback, context);
}

int comm_usb_deregister()
{
    if (!initialized)
        return -1;
    return usb_deregister(&usb_event_reg_rec);
}

int comm_list_devices_usb(char (*strings)[COMM_CONN_STRING_SIZE], int capacity, int* count,
                          const char* first_pattern, const char* serial_pattern, int vendor_lo,
                          int vendor_hi, int product_lo, int product_hi)
{
    if (!initialized)
        return -1;
    return usbuniv_list_devices(nullptr, strings, capacity, count, first_pattern, serial_pattern,
                                vendor_lo, vendor_hi, product_lo, product_hi);
}

int comm_list_devices_ftdi(char (*descriptions)[64], char (*strings)[COMM_CONN_STRING_SIZE],
                           int capacity, int* count, const char* description_pattern,
                           const char* serial_pattern, int vendor_id, int product_id)
{
    if (!initialized)
        return -1;
    return usbftdi_list_devices(descriptions, strings, capacity, count, description_pattern,
                                serial_pattern, vendor_id, product_id);
}

int comm_list_devices_usbuniv() { return -1; }

namespace {
// Run f on the transport context of an open FTDI connection.
template <typename F>
int with_ftdi_context(int id, F f)
{
    conn_slot* s = slot_of(id);
    if (!s)
        return -1;
    // Held while f runs, because del_connection needs the same lock before it frees the transport.
    mutex_lock(&s->access);
    int r = -1;
    // The slot does not store its transport kind, so the connect function identifies it. The
    // context of another transport must not reach the FTDI functions, which would read it as their
    // own type.
    if (s->id.load() == id && s->state.load() == COMM_STATE_CONNECTED &&
        s->ops.connect == usbftdi_connect)
        r = f(s->transport);
    mutex_unlock(&s->access);
    return r;
}
}  // namespace

int comm_ftdi_read_eeprom(int id, uint16_t* words, int size_bytes)
{
    return with_ftdi_context(id, [&](void* t) { return ftdi_read_eeprom(t, words, size_bytes); });
}

int comm_ftdi_write_eeprom(int id, const uint16_t* words, int size_bytes)
{
    return with_ftdi_context(id, [&](void* t) { return ftdi_write_eeprom(t, words, size_bytes); });
}

int comm_net_broadcast_send(const uint8_t* data, int length, const char* address, int port)
{
    // The three broadcast functions use no connection and, unlike the USB and Bluetooth
    // forwarders, do not ask whether comm_init has run.
    return net_broadcast_send(data, length, address, port);
}

int comm_net_broadcast_register(net_broadcast_handler_t handler, void* context)
{
    return net_broadcast_register(&net_broadcast_event_reg_rec, handler, context);
}

int comm_net_broadcast_deregister()
{
    return net_broadcast_deregister(&net_broadcast_event_reg_rec);
}

namespace {
bool ensure_bt_stack()
{
    // Shares its flag with comm_init and comm_connect_bt, so a stack started here is ended by
    // comm_shut like one started there.
    if (!bt_initialized)
        bt_initialized = bt_init_stack() == 0;
    return bt_initialized != 0;
}
}  // namespace

int comm_bt_is_available()
{
    if (!initialized)
        return -1;
    // A stack that cannot be started counts as no adapter and gives 0; -1 is kept for a library
    // that is not initialised.
    if (!ensure_bt_stack() || !bt_adapter_available)
        return 0;
    return bt_adapter_available() ? 1 : 0;
}

int comm_bt_discover(bt_result_callback_t callback, uint32_t class_filter, void* context)
{
    if (!initialized || !ensure_bt_stack())
        return -1;
    return bt_discover(callback, class_filter, context);
}

int comm_bt_discover_cancel()
{
    if (!initialized || !ensure_bt_stack())
        return -1;
    return bt_discover_cancel();
}

// Turns the results of an inquiry into connection strings. There is no capacity parameter:
// `strings` needs room for BT_MAX_RESULTS entries, or may be null when only the count is wanted.
int comm_bt_discover_wait(char (*strings)[COMM_CONN_STRING_SIZE], int* count, const char* pin)
{
    if (!initialized || !count || !pin)
        return -1;
    // Static, so all calls share this one table and must not overlap.
    static comm_bt_inquiry_result_t results[BT_MAX_RESULTS];
    int n = 0;
    bt_discover_wait(results, &n);
    *count = 0;
    for (int i = 0; i < n && i < BT_MAX_RESULTS; ++i) {
        const comm_bt_inquiry_result_t& r = results[i];
        // The arrays in a result may be filled to their last byte without a terminator, so name
        // and address are copied into buffers one byte longer before being printed.
        char name[sizeof r.name + 1];
        memcpy(name, r.name, sizeof r.name);
        name[sizeof r.name] = 0;
        char address[sizeof r.address + 1];
        memcpy(address, r.address, sizeof r.address);
        address[sizeof r.address] = 0;
        // Channel 1 and a time-out of 60000 are filled in, as the inquiry does not supply them;
        // comm_set_conn_string_bt can replace both. An entry that does not fit is left empty but
        // still counted, so entry i keeps matching result i.
        if (strings)
            format_conn_string(strings[i], "%s/%s/%d/%.4s/%d/%d/%s", "BLTH", address, 1, pin,
                               60000, int(r.device_class), *name ? name : "Unknown");
        ++*count;
    }
    return 0;
}

// Gives the raw results instead of strings, with the same need for BT_MAX_RESULTS entries and the
// same shared static table between its calls.
int comm_bt_discover_wait_deprecated(comm_bt_inquiry_result_t* results, int* count)
{
    if (!initialized || !count)
        return -1;
    int n = 0;
    static comm_bt_inquiry_result_t found[BT_MAX_RESULTS];
    bt_discover_wait(found, &n);
    *count = 0;
    for (int i = 0; i < n && i < BT_MAX_RESULTS; ++i) {
        if (results) {
            results[i] = comm_bt_inquiry_result_t{};
            memcpy(results[i].address, found[i].address, sizeof found[i].address);
            // An unnamed device gets the text "Unknown"; the 8 bytes copied are its seven letters
            // and the terminator.
            if (found[i].name[0])
                memcpy(results[i].name, found[i].name, sizeof found[i].name);
            else
                memcpy(results[i].name, "Unknown", 8);
            results[i].device_class = found[i].device_class;
        }
        ++*count;
    }
    return 0;
}
