#pragma once
// Frame protocol core: the wire frame, the blocking command call, the
// per-connection receive state machine, event hooks, the identification
// driver hooks, network discovery, USB listing and the family's
// connection-string builders.
//
// Wire frame (little-endian):
//   0  4  magic "ZUVA"
//   4  2  frame id (command id; reply = command id + 1000; event id;
//         0x3001/0x3002 error replies; 8601/8600 discovery)
//   6  2  L = data length + 1 (data check byte); 0 = no data, no check
//   8  2  word: node address, or the low 16 bits of the time-out
//  10  1  status (0 in requests; in replies 0 = success)
//  11  1  header check: XOR of bytes 0..10
//  12  L-1 data, then the data check (XOR of the data bytes)

#include <atomic>
#include <bit>
#include <cstdint>

#include "device/comm.h"

static_assert(std::endian::native == std::endian::little, "the frame layout is little-endian");

#define ZXX_HEADER_SIZE 12
#define ZXX_MAX_L 65528                       // largest L a receiver accepts
#define ZXX_FRAME_BUFFER_SIZE 65540           // header + largest L
#define ZXX_MAX_REQUEST_DATA (ZXX_MAX_L - 1)  // 65527 data bytes
#define ZXX_REPLY_BUFFER_SIZE 65535
#define ZXX_ERROR_BUFFER_SIZE 1024
#define ZXX_RX_BUFFER_SIZE 4096
#define ZXX_IDLE_PERIOD_MS 200
#define ZXX_MAX_HOOKS 255
#define ZXX_CATCH_ALL_EVENT 0xFFFF

enum {
    ZXX_ID_ERROR_RETRY = 0x3001,  // "send again" when its status is 0
    ZXX_ID_ERROR = 0x3002,
    ZXX_ID_DISCOVERY_REPLY = 8600,
    ZXX_ID_DISCOVERY_REQUEST = 8601,
};

// Family USB identity.
#define ZXX_USB_VENDOR_ID 0x1781
#define ZXX_USB_PRODUCT_FTDI 0x0C44
#define ZXX_USB_PRODUCT_FIRST 0x0C45
#define ZXX_USB_PRODUCT_LAST 0x0C4D
#define ZXX_BT_DEVICE_CLASS 0xffe050
#define ZXX_BT_CHANNEL 1
#define ZXX_BT_TIMEOUT_MS 60000
#define ZXX_NET_TIMEOUT_MS 1000
#define ZXX_DISCOVERY_PORT 4455

// A received frame: the 12 header bytes followed by the L bytes as they
// arrived (data, then the data check). Valid only during the call it is
// handed to.
#pragma pack(push, 1)
struct ZXX_frame {
    char magic[4];
    uint16_t id;
    uint16_t length;  // L
    uint16_t word;
    uint8_t status;
    uint8_t header_check;
    uint8_t data[ZXX_MAX_L];
};
#pragma pack(pop)
static_assert(sizeof(ZXX_frame) == ZXX_FRAME_BUFFER_SIZE);

// Number of data bytes a frame carries (L - 1, or 0 for L = 0).
inline int ZXX_frame_data_length(const ZXX_frame* f) { return f->length > 0 ? f->length - 1 : 0; }

struct ZXX_protocol_ctx;

// Identification driver and notification callbacks (run in the reader thread).
typedef int (*ZXX_probe_fn)(int id, uint32_t attempt);
typedef int (*ZXX_test_fn)(int id, const ZXX_frame* frame, uint32_t* model_id, uint32_t attempt);
typedef void (*ZXX_connected_fn)(int id, ZXX_protocol_ctx* pctx, uint32_t model_id, void* context);
typedef void (*ZXX_error_fn)(int id, ZXX_protocol_ctx* pctx, void* context);
typedef void (*ZXX_disconnected_fn)(int id, ZXX_protocol_ctx* pctx, void* context);
// Event hook handler; must copy what it needs from the frame before returning.
typedef void (*ZXX_hook_handler)(int id, ZXX_protocol_ctx* pctx, const ZXX_frame* frame,
                                 void* context);
typedef int (*ZXX_idle_wait_fn)(int a, int b, int c, void* d);

struct ZXX_hook_entry {
    uint16_t event_id;
    ZXX_hook_handler handler;
};

// One per connection; allocated by ZXX_connect, released by the reader
// thread after the closing callback.
struct ZXX_protocol_ctx {
    std::atomic<int> identified{0};
    void* context = nullptr;  // the caller's opaque value
    ZXX_frame frame;          // frame being received
    int position = 0;         // bytes of the current frame held (0: hunting)
    int expected_length = 0;
    int data_count = 0;
    uint32_t attempt = 0;  // identification probes sent since connect
    std::atomic<int> try_count{1};
    uint32_t model_id = 0;
    ZXX_probe_fn probe = nullptr;
    ZXX_test_fn test = nullptr;
    ZXX_connected_fn on_connected = nullptr;
    ZXX_error_fn on_error = nullptr;
    ZXX_disconnected_fn on_disconnected = nullptr;
    // Regular hooks fill `hooks` in order; an entry is complete before the
    // count that publishes it is advanced (release), and the reader thread
    // reads the count with acquire. The catch-all handler has its own slot;
    // with 254 regular entries and no catch-all, a 255th regular entry
    // takes the catch-all's place in the table.
    std::atomic<int> hook_count{0};
    std::atomic<ZXX_hook_handler> catch_all{nullptr};
    ZXX_hook_entry hooks[ZXX_MAX_HOOKS] = {};
    std::atomic<int> conn_id{0};  // the connection this context serves
};

// ---- Discovery list ----
#define ZXX_MESSAGE_LIST_SIZE 20
struct ZXX_message_entry {
    char serial[10];
    char address[16];
    char alt_address[40];
};
struct ZXX_message_list {
    int count;
    ZXX_message_entry entries[ZXX_MESSAGE_LIST_SIZE];
};

// ---- Library life ----
int ZXX_init(ZXX_idle_wait_fn idle_wait, usb_event_callback_t usb_callback, void* usb_context);
int ZXX_shut();
int ZXX_idle_wait(int a, int b, int c, void* d);

// ---- Connections and commands ----
int ZXX_connect(const char* conn_string, int* id, ZXX_connected_fn on_connected,
                ZXX_error_fn on_error, ZXX_disconnected_fn on_disconnected, ZXX_probe_fn probe,
                ZXX_test_fn test, void* context);
int ZXX_disconnect(int id);
int ZXX_get_conn_state_id(int id);
int ZXX_wait_connected(int id, int timeout_ms);

// Send one command (request data at most ZXX_MAX_REQUEST_DATA bytes) and,
// when wait is non-zero, wait for its reply. Every out pointer may be null.
// 0 success (or sent, without wait); 1 the device answered with an error;
// -1 bad id, oversized request or not open; -2 time-out; -3 closed.
// The wire has no sequence number, so the answer of a try that timed out
// is owed to its command, whether the command then succeeds or fails: a
// later try of the same command may take it (the request is the same), no
// other command does. When the command returns, the answers still owed are
// dropped as they come, and the next command on the connection that waits
// for its reply, from any thread, is sent only once no owed answer is
// expected any more. An owed answer is expected until one time-out of its
// command after the command returned, and until one time-out after it is
// due: a try's answer is due as long after the try was sent as the
// command's latest answer took after its own try (an answer the command
// took, or an owed one that came since). That wait ends by time alone: no
// frame, a duplicate or another command's error reply, ends it early.
// A command sent without waiting leaves its answer owed in the same way,
// from when it was sent.
// The bound: answers that never come delay the next command by at most one
// time-out past when they were due; when no answer of the command came at
// all, that is one time-out after it returned (or after it was sent,
// without waiting). An answer later than that is no longer told from the
// next command's own.
int ZXX_send_cmd(int id, int command, int node, const void* request, int request_length,
                 void* reply, int reply_capacity, int* reply_length, uint16_t* reply_word,
                 uint8_t* reply_status, int timeout_ms, int wait);
int ZXX_set_cmd_num_try(int id, int tries);
int ZXX_get_cmd_num_try(int id);  // 1 when the id is not open
int ZXX_hook_async_event(int id, int event_id, ZXX_hook_handler handler);

// The connection callback (comm_callback_t) of every frame-protocol connection.
int ZXX_event_proc(int id, int type, uint8_t* data, int length, void* pctx);

// Encode a frame into out (capacity at least data_length + 13); returns its
// size, or -1 when the data do not fit a frame.
int ZXX_build_frame(uint8_t* out, int capacity, int frame_id, uint16_t word, uint8_t status,
                    const void* data, int data_length);

// ---- Network discovery ----
int ZXX_send_broadcast_net_message(const char* address, int port);
int ZXX_net_broadcast_register(net_broadcast_handler_t handler, void* context);
int ZXX_net_broadcast_deregister();
int ZXX_net_broadcast_reset_list();
int ZXX_broadcast_event_proc(const uint8_t* datagram, int length);
int ZXX_broadcast_list(ZXX_message_list* out);
// The address a discovery entry is reached at: its IPv4 address text or, when
// that is empty, its alternative address text, and only as a dotted IPv4
// address (a reply with any other text is never listed: it would pass into a
// connection string). 0 and the address in `out` (at least 16 bytes), or -1.
int ZXX_message_entry_address(const ZXX_message_entry* entry, char* out, size_t size);

// ---- USB and Bluetooth ----
int ZXX_list_usb_devices(char (*strings)[COMM_CONN_STRING_SIZE], int capacity, int* count);
int ZXX_bt_is_available();
int ZXX_comm_bt_discover(bt_result_callback_t callback, void* context);
int ZXX_comm_bt_discover_cancel();
// The strings carry `pin`, the pairing PIN the caller keeps (never logged).
int ZXX_comm_bt_discover_wait(char (*strings)[COMM_CONN_STRING_SIZE], int* count, const char* pin);

// ---- Connection strings with the family's defaults ----
// `pin`: the pairing PIN the caller keeps (first four characters).
int ZXX_make_bt_conn_string(char* buffer, const char* address, const char* name, const char* pin);
int ZXX_make_net_conn_string(char* buffer, const char* host, int port);
int ZXX_make_serial_conn_string(char* buffer, int port_number);
int ZXX_make_serial_path_conn_string(char* buffer, const char* path);
int ZXX_make_usb_conn_string(char* buffer, const char* prefix, const char* serial);
