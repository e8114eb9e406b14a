#pragma once
// Connection manager: a fixed table of device connections, one reader thread
// per connection, transports plugged in as tables of nine operations, the
// awaited-response interface of the command layer, and the connection-string
// builders.
//
// Result codes used throughout: 0 success; 1 the device answered with an
// error; -1 invalid id, connection not open or library not started;
// -2 time-out; -3 connection closed or nothing received.

#include <cstdint>
#include <string>

#include "device/threads.h"

#define COMM_VERSION "0.8.2"
#define COMM_MAX_CONN 256
#define COMM_CONN_STRING_SIZE 128

// Connection states.
enum {
    COMM_STATE_FREE = 0,     // free or closed
    COMM_STATE_OPENING = 1,  // reader thread not yet connected
    COMM_STATE_CONNECTED = 2,
};

// Wait events recorded by waitfor and read back by waitget.
enum {
    COMM_EV_RXCHAR = 1,    // data available to read
    COMM_EV_TXREADY = 2,   // ready to write
    COMM_EV_TXEMPTY = 4,   // transmit buffer empty (serial only)
    COMM_EV_TIMEOUT = 16,  // nothing happened
    COMM_EV_ERROR = 32,    // error, hang-up or stop requested
};

// Callback event types (low byte of the type argument).
enum {
    COMM_CB_CONNECTED = 1,
    COMM_CB_CONNECT_FAILED = 2,
    COMM_CB_CLOSED = 3,
    COMM_CB_DATA = 5,  // upper 16 bits: the flags waitget wrote (always 0)
    COMM_CB_IDLE = 6,
};

// Per-connection callback, run in the reader thread. A non-zero return for
// types 1, 5 or 6 ends the connection.
typedef int (*comm_callback_t)(int id, int type, uint8_t* data, int length, void* context);

// One transport's operation set.
struct comm_transport_ops {
    int (*init)(void** context);    // new zeroed context, device not open
    int (*free)(void** context);    // close if open, release, clear pointer
    int (*connect)(void* context);  // 0 success
    int (*disconnect)(void* context);  // from another thread: break the reader's wait/read
    int (*read)(void* context, uint8_t* buffer, int* length);  // in: room, out: count
    int (*write)(void* context, const uint8_t* data, int length, int* written, int timeout_ms);
    int (*waitget)(void* context, int mask, int* flags);  // occurred events within mask
    int (*waitset)(void* context, int mask);
    int (*waitfor)(void** contexts, int count, int timeout_ms);
};

// Handlers of the device-discovery and USB/Bluetooth helpers.
typedef void (*net_broadcast_handler_t)(const uint8_t* datagram, int length, void* context);
typedef void (*usb_event_callback_t)(void* context);

// One Bluetooth inquiry result (92 bytes).
struct comm_bt_inquiry_result_t {
    char address[20];
    char name[64];
    uint32_t device_class;
    int32_t value;
};
static_assert(sizeof(comm_bt_inquiry_result_t) == 92);

// (entries, count, done flag, context); done is 1 on every call.
typedef void (*bt_result_callback_t)(const comm_bt_inquiry_result_t* entries, int count, int done,
                                     void* context);

// ---- Library life ----
int comm_init();
int comm_shut();
int comm_get_version(char* buffer, int length);
int comm_listen_net();

// ---- Connections ----
int comm_connect(int* id, const char* conn_string, comm_callback_t callback, int rx_buffer_size,
                 int idle_ms, void* context);
int comm_connect_usbuniv(int* id, uint16_t vendor_id, uint16_t product_id, const char* serial,
                         comm_callback_t callback, int rx_buffer_size, int idle_ms, void* context);
int comm_connect_ftdi(int* id, const char* serial, comm_callback_t callback, int rx_buffer_size,
                      int idle_ms, void* context);
int comm_connect_ftdi_serial(int* id, const char* serial, int baud, int data_bits, int stop_bits,
                             int parity, int flow, comm_callback_t callback, int rx_buffer_size,
                             int idle_ms, void* context);
int comm_connect_serial(int* id, const char* device_path, int baud, int data_bits, int stop_bits,
                        int parity, int flow, comm_callback_t callback, int rx_buffer_size,
                        int idle_ms, void* context);
int comm_connect_net(int* id, const char* host, int port, int timeout_ms, comm_callback_t callback,
                     int rx_buffer_size, int idle_ms, void* context);
int comm_connect_bt(int* id, const char* address, int channel, const char* pin, int timeout_ms,
                    comm_callback_t callback, int rx_buffer_size, int idle_ms, void* context);

int comm_disconnect(int id);
int comm_disconnect_all();
int comm_get_state(int id);

// Iterate over every slot (free ones report id 0): loop while non-zero.
int comm_data_cntr_init(int* cursor);
int comm_get_data(int* cursor, int* id, void** context);

int comm_write(int id, const uint8_t* data, int length, int* written, int timeout_ms);

// Awaited responses: hook (takes the transaction mutex), requests written
// with comm_write_request, fill (reader thread), wait, unhook (releases the
// transaction mutex).
//
// Answers owed: every request is answered by one frame of the ids it names
// (the hooked ids for a transaction's requests), and the frames carry no
// sequence number, so a frame is put down to the earliest request still
// unanswered that names its id (see answer_ledger.h). A transaction that
// ends with comm_unhook_response_owed leaves the answers of its requests
// that did not come owed to nobody, and so does a request written with
// comm_write_owing. The reader drops a frame put down to such a request
// (fill takes it for nobody). The next hook waits, holding the transaction
// mutex, until no owed answer is expected any more, before it returns: that
// is late_ms after the unhook (or after comm_write_owing), and at least
// late_ms after each owed answer is due, an answer being due as long after
// its request as the latest answer of the same transaction took after its
// own. The wait ends by time alone: no frame, a stray one included, ends it
// early. So no transaction sees a frame owed to an earlier one while that
// frame is expected, and an answer that never comes delays the next
// transaction by at most late_ms past when it was due.
int comm_hook_response(int id, int id0, uint8_t* buffer0, int capacity0, int id1, uint8_t* buffer1,
                       int capacity1, int id2, uint8_t* buffer2, int capacity2);
// Writes one request of the hooked transaction (from the thread that hooked;
// from any other thread it is a plain comm_write).
int comm_write_request(int id, const uint8_t* data, int length, int timeout_ms);
// Writes a request no transaction waits for; its answer, one frame of
// answer_ids (0: unused), is owed for late_ms, also the write's time-out.
// It is not sent while another thread's transaction is under way, since
// that transaction's requests would take its answer: it waits for the
// transaction to end, as a hook does. The connection's reader thread (an
// identification probe, an event handler) never waits: while a transaction
// is under way its request is put off, and the thread that ends the
// transaction sends it then; 0 is returned at once.
int comm_write_owing(int id, const uint8_t* data, int length, const int answer_ids[3], int late_ms);
int comm_fill_rsp_buff(int id, int frame_id, const uint8_t* data, int length);
int comm_wait_response(int id, int* length0, int* length1, int* length2, int timeout_ms);
int comm_unhook_response(int id);  // owes nothing
int comm_unhook_response_owed(int id, int late_ms);

int comm_signal_connected(int id);
int comm_wait_connected(int id, int timeout_ms);  // 0, 6 time-out, -3 closed, -1 bad id

// ---- Connection strings (caller buffers of 128 bytes) ----
int comm_make_conn_string_usb(char* buffer, const char* prefix, const char* serial, int vendor_id,
                              int product_id);
int comm_make_conn_string_ftdi_serial(char* buffer, const char* serial, int baud, int data_bits,
                                      int stop_bits, int parity, int flow);
int comm_make_conn_string_serial(char* buffer, int port_number, int baud, int data_bits,
                                 int stop_bits, int parity, int flow);
int comm_make_conn_string_serial_path(char* buffer, const char* path, int baud, int data_bits,
                                      int stop_bits, int parity, int flow);
int comm_make_conn_string_net(char* buffer, const char* host, int port, int timeout_ms);
int comm_make_conn_string_bt(char* buffer, const char* address, const char* name,
                             uint32_t device_class, int channel, const char* pin, int timeout_ms);
int comm_set_conn_string_bt(char* conn_string, int channel, const char* pin, int timeout_ms);
// The connection string as logs and messages may show it: a Bluetooth
// string's PIN field reads "****".
std::string comm_loggable_conn_string(const char* conn_string);
int comm_get_devid_string(const char* conn_string, char* buffer);

// Parsed form of a connection string (see comm_connect).
enum comm_transport_kind {
    COMM_TRANSPORT_NONE = 0,
    COMM_TRANSPORT_USBU,
    COMM_TRANSPORT_USBF,
    COMM_TRANSPORT_USBS,
    COMM_TRANSPORT_USRT,
    COMM_TRANSPORT_BLTH,
    COMM_TRANSPORT_NETW,
};
struct comm_conn_params {
    comm_transport_kind kind;
    char device[256];  // serial (USB), device path (USRT), host (NETW), address (BLTH)
    char pin[32];      // BLTH
    int vendor_id, product_id;
    int baud, data_bits, stop_bits, parity, flow;
    int port;     // NETW port, BLTH channel
    int timeout;  // NETW, BLTH connect time-out in ms
};
// 0 and the filled record, or -1 when the string is malformed.
int comm_parse_conn_string(const char* conn_string, comm_conn_params* params);

// ---- Forwarders to the USB, network-broadcast and Bluetooth pieces ----
int comm_usb_register(usb_event_callback_t callback, void* context);
int comm_usb_deregister();
int comm_list_devices_usb(char (*strings)[COMM_CONN_STRING_SIZE], int capacity, int* count,
                          const char* first_pattern, const char* serial_pattern, int vendor_lo,
                          int vendor_hi, int product_lo, int product_hi);
int comm_list_devices_ftdi(char (*descriptions)[64], char (*strings)[COMM_CONN_STRING_SIZE],
                           int capacity, int* count, const char* description_pattern,
                           const char* serial_pattern, int vendor_id, int product_id);
int comm_list_devices_usbuniv();  // older form: lists nothing, -1
int comm_ftdi_read_eeprom(int id, uint16_t* words, int size_bytes);
int comm_ftdi_write_eeprom(int id, const uint16_t* words, int size_bytes);
int comm_net_broadcast_send(const uint8_t* data, int length, const char* address, int port);
int comm_net_broadcast_register(net_broadcast_handler_t handler, void* context);
int comm_net_broadcast_deregister();
int comm_bt_is_available();
int comm_bt_discover(bt_result_callback_t callback, uint32_t class_filter, void* context);
int comm_bt_discover_cancel();
int comm_bt_discover_wait(char (*strings)[COMM_CONN_STRING_SIZE], int* count, const char* pin);
int comm_bt_discover_wait_deprecated(comm_bt_inquiry_result_t* results, int* count);
