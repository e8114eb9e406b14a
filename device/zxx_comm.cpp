// Frame protocol core: commands, the receive state machine, hooks,
// identification driving and network discovery.
//
// Protocol contexts are owned by a small registry of shared pointers. The
// reader thread drops the registry's reference when its connection ends;
// any other thread (a command, a hook registration, a try-count change)
// takes its own reference through the registry first, so a context is never
// used after the reader thread has released it.
#include "device/zxx_comm.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "device/log.h"
#include "device/utils.h"

namespace {

constexpr const char kMagic[4] = {'Z', 'U', 'V', 'A'};

std::mutex registry_lock;
std::vector<std::shared_ptr<ZXX_protocol_ctx>> registry;

std::mutex hook_lock;  // serialises hook registrations (writers only)

std::mutex message_list_lock;
ZXX_message_list message_list;

ZXX_idle_wait_fn ZXX_wait_callback = nullptr;

void register_context(const std::shared_ptr<ZXX_protocol_ctx>& p)
{
    std::lock_guard<std::mutex> lock(registry_lock);
    registry.push_back(p);
}

void release_context(const ZXX_protocol_ctx* p)
{
    std::shared_ptr<ZXX_protocol_ctx> last;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(registry_lock);
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (it->get() == p) {
            last = std::move(*it);
            registry.erase(it);
            break;
        }
    }
}

// The live context of a connection id, or null.
std::shared_ptr<ZXX_protocol_ctx> context_of(int id)
{
    if (id <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(registry_lock);
    for (const auto& p : registry)
        if (p->conn_id.load() == id)
            return p;
    return nullptr;
}

void add_discovery_reply(const ZXX_frame* f)
{
    ZXX_message_entry e{};
    int n = ZXX_frame_data_length(f);
    uint8_t data[sizeof e.serial + sizeof e.address + sizeof e.alt_address] = {};
    memcpy(data, f->data, size_t(n < int(sizeof data) ? n : int(sizeof data)));
    memcpy(e.serial, data, sizeof e.serial);
    memcpy(e.address, data + sizeof e.serial, sizeof e.address);
    memcpy(e.alt_address, data + sizeof e.serial + sizeof e.address, sizeof e.alt_address);
    char address[INET_ADDRSTRLEN];
    if (ZXX_message_entry_address(&e, address, sizeof address) != 0) {
        log_write("NET_BROADCAST", "Discovery reply skipped: its address is no dotted IPv4 address\n");
        return;
    }

    std::lock_guard<std::mutex> lock(message_list_lock);
    for (int i = 0; i < message_list.count; ++i)
        if (strncmp(message_list.entries[i].serial, e.serial, sizeof e.serial) == 0)
            return;
    if (message_list.count >= ZXX_MESSAGE_LIST_SIZE)
        return;
    message_list.entries[message_list.count++] = e;
}

void call_hook(int id, ZXX_protocol_ctx* p, const ZXX_frame* f)
{
    int count = p->hook_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const ZXX_hook_entry& h = p->hooks[i];
        if (h.event_id == f->id && h.handler) {
            h.handler(id, p, f, p->context);
            return;
        }
    }
    if (ZXX_hook_handler all = p->catch_all.load(std::memory_order_acquire))
        all(id, p, f, p->context);
}

void dispatch(int id, ZXX_protocol_ctx* p)
{
    const ZXX_frame* f = &p->frame;
    if (f->id == ZXX_ID_DISCOVERY_REPLY) {
        add_discovery_reply(f);
        return;
    }
    if (!p->identified.load() && p->test) {
        uint32_t model = 0;
        if (p->test(id, f, &model, p->attempt)) {
            p->model_id = model;
            p->identified = 1;
            if (p->on_connected)
                p->on_connected(id, p, model, p->context);
            comm_signal_connected(id);
        }
    }
    call_hook(id, p, f);
    if (id > 0)
        comm_fill_rsp_buff(id, f->id, reinterpret_cast<const uint8_t*>(f),
                           ZXX_HEADER_SIZE + f->length);
}

// The receive state machine over one chunk of received bytes.
void parse(int id, ZXX_protocol_ctx* p, const uint8_t* data, int length)
{
    uint8_t* buf = reinterpret_cast<uint8_t*>(&p->frame);
    int i = 0;
    while (i < length) {
        if (p->position == 0) {
            // Hunt for the start of a frame.
            const void* z = memchr(data + i, 'Z', size_t(length - i));
            if (!z)
                return;
            i = int(static_cast<const uint8_t*>(z) - data) + 1;
            buf[0] = 'Z';
            p->position = 1;
            p->expected_length = 0;
        } else if (p->position < 4) {
            uint8_t b = data[i++];
            if (b == uint8_t(kMagic[p->position]))
                buf[p->position++] = b;
            else
                p->position = 0;  // this byte is not looked at again
        } else if (p->position < ZXX_HEADER_SIZE) {
            buf[p->position++] = data[i++];
            if (p->position == ZXX_HEADER_SIZE) {
                int L = p->frame.length;
                if (utils_xor(buf, 11) != buf[11] || L > ZXX_MAX_L) {
                    p->position = 0;
                    continue;
                }
                p->expected_length = L;
                p->data_count = 0;
                if (L == 0) {
                    dispatch(id, p);
                    p->position = 0;
                }
            }
        } else {
            int want = p->expected_length - p->data_count;
            int take = length - i < want ? length - i : want;
            memcpy(buf + p->position, data + i, size_t(take));
            p->position += take;
            p->data_count += take;
            i += take;
            if (p->data_count == p->expected_length) {
                int L = p->expected_length;
                if (utils_xor(p->frame.data, size_t(L - 1)) == p->frame.data[L - 1])
                    dispatch(id, p);
                p->position = 0;
            }
        }
    }
}

}  // namespace

// ---- Library life ----

int ZXX_init(ZXX_idle_wait_fn idle_wait, usb_event_callback_t usb_callback, void* usb_context)
{
    if (comm_init() != 0)
        return -1;
    ZXX_wait_callback = idle_wait;
    return comm_usb_register(usb_callback, usb_context);
}

int ZXX_shut()
{
    comm_usb_deregister();
    comm_net_broadcast_deregister();
    comm_shut();
    ZXX_wait_callback = nullptr;
    return 0;
}

int ZXX_idle_wait(int a, int b, int c, void* d)
{
    return ZXX_wait_callback ? ZXX_wait_callback(a, int(uint16_t(b)), c, d) : 0;
}

// ---- Connections ----

int ZXX_connect(const char* conn_string, int* id, ZXX_connected_fn on_connected,
                ZXX_error_fn on_error, ZXX_disconnected_fn on_disconnected, ZXX_probe_fn probe,
                ZXX_test_fn test, void* context)
{
    if (!conn_string || !*conn_string || !id)
        return -1;
    auto p = std::make_shared<ZXX_protocol_ctx>();
    p->context = context;
    p->on_connected = on_connected;
    p->on_error = on_error;
    p->on_disconnected = on_disconnected;
    p->probe = probe;
    p->test = test;
    register_context(p);
    int new_id = 0;
    if (comm_connect(&new_id, conn_string, ZXX_event_proc, ZXX_RX_BUFFER_SIZE, ZXX_IDLE_PERIOD_MS,
                     p.get()) != 0) {
        release_context(p.get());
        return -1;
    }
    // The reader thread records the id too, on its first callback.
    int expected = 0;
    p->conn_id.compare_exchange_strong(expected, new_id);
    *id = new_id;
    return 0;
}

int ZXX_disconnect(int id) { return id > 0 ? comm_disconnect(id) : -1; }

int ZXX_get_conn_state_id(int id) { return id > 0 ? comm_get_state(id) : -1; }

int ZXX_wait_connected(int id, int timeout_ms) { return id > 0 ? comm_wait_connected(id, timeout_ms) : -1; }

int ZXX_set_cmd_num_try(int id, int tries)
{
    if (auto p = context_of(id))
        p->try_count = tries;
    return 0;
}

int ZXX_get_cmd_num_try(int id)
{
    auto p = context_of(id);
    return p ? p->try_count.load() : 1;
}

int ZXX_build_frame(uint8_t* out, int capacity, int frame_id, uint16_t word, uint8_t status,
                    const void* data, int data_length)
{
    if (!out || data_length < 0 || data_length > ZXX_MAX_REQUEST_DATA ||
        capacity < data_length + ZXX_HEADER_SIZE + 1 || (data_length > 0 && !data))
        return -1;
    memcpy(out, kMagic, 4);
    utils_put_u16(out + 4, uint16_t(frame_id));
    utils_put_u16(out + 6, uint16_t(data_length + 1));
    utils_put_u16(out + 8, word);
    out[10] = status;
    out[11] = utils_xor(out, 11);
    if (data_length > 0)
        memcpy(out + ZXX_HEADER_SIZE, data, size_t(data_length));
    out[ZXX_HEADER_SIZE + data_length] = utils_xor(out + ZXX_HEADER_SIZE, size_t(data_length));
    return data_length + ZXX_HEADER_SIZE + 1;
}

int ZXX_send_cmd(int id, int command, int node, const void* request, int request_length,
                 void* reply, int reply_capacity, int* reply_length, uint16_t* reply_word,
                 uint8_t* reply_status, int timeout_ms, int wait)
{
    if (id <= 0 || request_length < 0 || request_length > ZXX_MAX_REQUEST_DATA ||
        (request_length > 0 && !request))
        return -1;
    const int tries = ZXX_get_cmd_num_try(id);
    uint8_t frame[ZXX_FRAME_BUFFER_SIZE];
    const uint16_t word = node ? uint16_t(node) : uint16_t(timeout_ms);
    const int frame_size =
        ZXX_build_frame(frame, sizeof frame, command, word, 0, request, request_length);
    if (frame_size < 0)
        return -1;

    // Every request sent is answered by one frame of these ids: the reply,
    // or an error reply 0x3002 or 0x3001.
    const int answer_ids[3] = {uint16_t(command + 1000), ZXX_ID_ERROR, ZXX_ID_ERROR_RETRY};
    if (!wait) {
        // Nobody takes the answer: it is owed, as a timed-out try's is.
        int r = comm_write_owing(id, frame, frame_size, answer_ids, timeout_ms);
        return r < 0 ? r : 0;
    }

    // Reply, 0x3002 and 0x3001 buffers (their first 12 bytes the header).
    uint8_t rsp[ZXX_REPLY_BUFFER_SIZE];
    uint8_t err2[ZXX_ERROR_BUFFER_SIZE];
    uint8_t err1[ZXX_ERROR_BUFFER_SIZE];
    if (comm_hook_response(id, answer_ids[0], rsp, sizeof rsp, answer_ids[1], err2, sizeof err2,
                           answer_ids[2], err1, sizeof err1) != 0)
        return -1;  // not open: nothing hooked, nothing to release

    auto report = [&](const uint8_t* header) {
        if (reply_word)
            *reply_word = utils_get_u16(header + 8);
        if (reply_status)
            *reply_status = header[10];
    };

    // The wire has no sequence number. Every try sent is answered by one
    // frame (reply, 0x3002 or 0x3001); a later try may take the answer of
    // one that timed out, as the requests are the same. The answers still to
    // come when the transaction ends are owed to it: the reader drops them,
    // and the next transaction on the connection starts only once none is
    // expected any more (see comm.h), so no other command, from any thread,
    // takes one for its own. A final answer ends the transaction before its
    // buffer is read, so a duplicate of it is never copied over it. A
    // duplicate is no owed answer: it is dropped when no command waits for
    // a frame of its id, and otherwise taken by the command that does, as
    // nothing on the wire tells it from that command's own answer.
    bool hooked = true;
    auto unhook = [&] {
        if (hooked)
            comm_unhook_response_owed(id, timeout_ms);
        hooked = false;
    };

    int result = -2;
    for (int attempt = 0; attempt < tries; ++attempt) {
        int r = comm_write_request(id, frame, frame_size, timeout_ms);
        if (r < 0) {
            result = r;
            break;
        }
        int len0 = 0, len1 = 0, len2 = 0;
        r = comm_wait_response(id, &len0, &len1, &len2, timeout_ms);
        if (r != 0) {
            result = r;
            continue;
        }
        if (len0 >= ZXX_HEADER_SIZE) {
            unhook();
            report(rsp);
            if (rsp[10] != 0) {
                result = 1;
                break;
            }
            int payload = len0 - (ZXX_HEADER_SIZE + 1);
            if (reply && payload > 0 && payload <= reply_capacity &&
                payload <= ZXX_REPLY_BUFFER_SIZE - (ZXX_HEADER_SIZE + 1)) {
                memcpy(reply, rsp + ZXX_HEADER_SIZE, size_t(payload));
                if (reply_length)
                    *reply_length = payload;
            }
            result = 0;
            break;
        }
        if (len1 >= ZXX_HEADER_SIZE) {
            unhook();
            report(err2);
            result = 1;
            break;
        }
        if (len2 >= ZXX_HEADER_SIZE) {
            report(err1);
            result = 1;
            if (err1[10] != 0)
                break;
            continue;  // "send again"
        }
        result = -3;  // something arrived that is not even a header
    }
    unhook();
    return result;
}

int ZXX_hook_async_event(int id, int event_id, ZXX_hook_handler handler)
{
    if (id <= 0)
        return -1;
    auto p = context_of(id);
    if (!p)
        return 0;
    std::lock_guard<std::mutex> lock(hook_lock);
    const uint16_t ev = uint16_t(event_id);
    int count = p->hook_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (p->hooks[i].event_id == ev && p->hooks[i].handler == handler)
            return 0;
    const bool catch_all_used = p->catch_all.load() != nullptr;
    if (count > ZXX_MAX_HOOKS - 1 || (count == ZXX_MAX_HOOKS - 1 && catch_all_used))
        return -1;
    if (ev == ZXX_CATCH_ALL_EVENT) {
        if (count == ZXX_MAX_HOOKS)  // the slot went to a regular entry
            return -1;
        p->catch_all.store(handler, std::memory_order_release);
        return 0;
    }
    p->hooks[count] = {ev, handler};
    p->hook_count.store(count + 1, std::memory_order_release);
    return 0;
}

int ZXX_event_proc(int id, int type, uint8_t* data, int length, void* context)
{
    auto* p = static_cast<ZXX_protocol_ctx*>(context);
    if (!p)
        return 0;
    if (id > 0) {
        int expected = 0;
        p->conn_id.compare_exchange_strong(expected, id);
    }
    switch (type & 0xFF) {
    case COMM_CB_DATA:
        if (data && length > 0)
            parse(id, p, data, length);
        return 0;
    case COMM_CB_CONNECTED:
        if (p->probe && p->probe(id, 0) != 0)
            return -1;
        return 0;
    case COMM_CB_IDLE:
        if (p->identified.load()) {
            p->position = 0;  // a partial frame will not be completed
            return 0;
        }
        if (p->attempt > 5) {
            comm_signal_connected(id);  // wake a waiter: identification is abandoned
            return -1;
        }
        if (p->probe && p->probe(id, p->attempt) != 0)
            return -1;
        ++p->attempt;
        return 0;
    case COMM_CB_CONNECT_FAILED:
        if (p->on_error)
            p->on_error(id, p, p->context);
        release_context(p);
        return 0;
    case COMM_CB_CLOSED:
        if (p->on_disconnected)
            p->on_disconnected(id, p, p->context);
        release_context(p);
        return 0;
    default:
        return 0;
    }
}

// ---- Network discovery ----

int ZXX_send_broadcast_net_message(const char* address, int port)
{
    uint8_t frame[ZXX_HEADER_SIZE + 1];
    ZXX_build_frame(frame, sizeof frame, ZXX_ID_DISCOVERY_REQUEST, 3000, 0, nullptr, 0);
    return comm_net_broadcast_send(frame, sizeof frame, address, port);
}

int ZXX_net_broadcast_register(net_broadcast_handler_t handler, void* context)
{
    ZXX_net_broadcast_reset_list();
    return comm_net_broadcast_register(handler, context);
}

int ZXX_net_broadcast_deregister() { return comm_net_broadcast_deregister(); }

int ZXX_net_broadcast_reset_list()
{
    std::lock_guard<std::mutex> lock(message_list_lock);
    memset(&message_list, 0, sizeof message_list);
    return 0;
}

int ZXX_broadcast_event_proc(const uint8_t* datagram, int length)
{
    if (!datagram || length <= 0)
        return 0;
    // A fresh context with no connection, callbacks or hooks: only
    // discovery replies have an effect.
    auto p = std::make_unique<ZXX_protocol_ctx>();
    parse(0, p.get(), datagram, length);
    return 0;
}

int ZXX_broadcast_list(ZXX_message_list* out)
{
    if (!out)
        return -1;
    std::lock_guard<std::mutex> lock(message_list_lock);
    *out = message_list;
    return 0;
}

int ZXX_message_entry_address(const ZXX_message_entry* entry, char* out, size_t size)
{
    if (!entry || !out || size < INET_ADDRSTRLEN)
        return -1;
    *out = 0;
    // The texts need not end in a zero byte when they fill their field.
    char text[sizeof entry->alt_address + 1] = {};
    const size_t length = strnlen(entry->address, sizeof entry->address);
    if (length > 0)
        memcpy(text, entry->address, length);
    else
        memcpy(text, entry->alt_address, strnlen(entry->alt_address, sizeof entry->alt_address));
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1 || !inet_ntop(AF_INET, &parsed, out, socklen_t(size))) {
        *out = 0;
        return -1;
    }
    return 0;
}

// ---- USB and Bluetooth ----

int ZXX_list_usb_devices(char (*strings)[COMM_CONN_STRING_SIZE], int capacity, int* count)
{
    if (!count)
        return -1;
    *count = 0;
    int result = comm_list_devices_usb(strings, capacity, count, "", "", ZXX_USB_VENDOR_ID,
                                       ZXX_USB_VENDOR_ID, ZXX_USB_PRODUCT_FIRST,
                                       ZXX_USB_PRODUCT_LAST);
    if (*count < 0 || *count > capacity)
        *count = 0;
    constexpr int kFtdiMax = 255;
    static char ftdi[kFtdiMax][COMM_CONN_STRING_SIZE];
    static std::mutex ftdi_lock;
    std::lock_guard<std::mutex> lock(ftdi_lock);
    int ftdi_count = 0;
    if (comm_list_devices_ftdi(nullptr, ftdi, kFtdiMax, &ftdi_count, "", "", ZXX_USB_VENDOR_ID,
                               ZXX_USB_PRODUCT_FTDI) != 0)
        ftdi_count = 0;
    for (int i = 0; i < ftdi_count && i < kFtdiMax && *count < capacity; ++i) {
        if (strings)
            memcpy(strings[*count], ftdi[i], COMM_CONN_STRING_SIZE);
        ++*count;
    }
    return result;
}

int ZXX_bt_is_available() { return comm_bt_is_available(); }

int ZXX_comm_bt_discover(bt_result_callback_t callback, void* context)
{
    return comm_bt_discover(callback, ZXX_BT_DEVICE_CLASS, context);
}

int ZXX_comm_bt_discover_cancel() { return comm_bt_discover_cancel(); }

int ZXX_comm_bt_discover_wait(char (*strings)[COMM_CONN_STRING_SIZE], int* count, const char* pin)
{
    return comm_bt_discover_wait(strings, count, pin);
}

// ---- Connection strings ----

int ZXX_make_bt_conn_string(char* buffer, const char* address, const char* name, const char* pin)
{
    return comm_make_conn_string_bt(buffer, address, name, ZXX_BT_DEVICE_CLASS, ZXX_BT_CHANNEL, pin,
                                    ZXX_BT_TIMEOUT_MS);
}

int ZXX_make_net_conn_string(char* buffer, const char* host, int port)
{
    return comm_make_conn_string_net(buffer, host, port, ZXX_NET_TIMEOUT_MS);
}

int ZXX_make_serial_conn_string(char* buffer, int port_number)
{
    return comm_make_conn_string_serial(buffer, port_number, 115200, 8, 1, 0, 0);
}

int ZXX_make_serial_path_conn_string(char* buffer, const char* path)
{
    return comm_make_conn_string_serial_path(buffer, path, 115200, 8, 1, 0, 0);
}

int ZXX_make_usb_conn_string(char* buffer, const char* prefix, const char* serial)
{
    if (!prefix)
        return -1;
    if (strcmp(prefix, "USBU") == 0)
        return comm_make_conn_string_usb(buffer, prefix, serial, ZXX_USB_VENDOR_ID,
                                         ZXX_USB_PRODUCT_FIRST);
    if (strcmp(prefix, "USBF") == 0 || strcmp(prefix, "USBS") == 0)
        return comm_make_conn_string_usb(buffer, prefix, serial, ZXX_USB_VENDOR_ID,
                                         ZXX_USB_PRODUCT_FTDI);
    return -1;
}
