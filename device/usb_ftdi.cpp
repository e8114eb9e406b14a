// FTDI transport ("USBF" and "USBS" connection strings) over the vendor's
// D2XX library, loaded at run time. Without the library the transport fails
// cleanly: connects report failure and the listing finds nothing.
#include "device/usb_ftdi.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include "device/comm.h"
#include "device/line_params.h"
#include "device/log.h"
#include "device/usb_utils.h"
#include "device/utils.h"

namespace {

// ---- The D2XX entry points we call, declared from their documented C
// signatures (Linux: DWORD and ULONG are 32 bits wide) ----
typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;
typedef uint32_t DWORD;

constexpr FT_STATUS FT_OK = 0;
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_PURGE_RX = 1;
constexpr DWORD FT_PURGE_TX = 2;
constexpr DWORD FT_EVENT_RXCHAR = 1;
constexpr unsigned char FT_STOP_BITS_1 = 0;
constexpr unsigned char FT_STOP_BITS_15 = 1;
constexpr unsigned char FT_STOP_BITS_2 = 2;
constexpr unsigned char FT_PARITY_NONE = 0;
constexpr unsigned char FT_PARITY_ODD = 1;
constexpr unsigned char FT_PARITY_EVEN = 2;
constexpr unsigned short FT_FLOW_NONE = 0x0000;
constexpr unsigned short FT_FLOW_RTS_CTS = 0x0100;

// The notification handle the Linux library signals on received characters.
struct EVENT_HANDLE {
    // The library locks eMutex and signals eCondVar through a pointer to this struct, so the
    // members must keep these types and this order.
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

// Table of library functions, filled by d2xx(). The addresses come untyped from dlsym, so the
// compiler cannot check these signatures; a mismatch with the library would corrupt the call.
struct d2xx_api {
    FT_STATUS (*OpenEx)(void* arg, DWORD flags, FT_HANDLE* handle);
    FT_STATUS (*Close)(FT_HANDLE);
    FT_STATUS (*Purge)(FT_HANDLE, DWORD mask);
    FT_STATUS (*SetBaudRate)(FT_HANDLE, DWORD baud);
    FT_STATUS (*SetDataCharacteristics)(FT_HANDLE, unsigned char word_length,
                                        unsigned char stop_bits, unsigned char parity);
    FT_STATUS (*SetFlowControl)(FT_HANDLE, unsigned short flow, unsigned char xon,
                                unsigned char xoff);
    FT_STATUS (*SetTimeouts)(FT_HANDLE, DWORD read_ms, DWORD write_ms);
    FT_STATUS (*Read)(FT_HANDLE, void* buffer, DWORD to_read, DWORD* read);
    FT_STATUS (*Write)(FT_HANDLE, void* buffer, DWORD to_write, DWORD* written);
    FT_STATUS (*GetStatus)(FT_HANDLE, DWORD* rx_bytes, DWORD* tx_bytes, DWORD* event_word);
    FT_STATUS (*SetEventNotification)(FT_HANDLE, DWORD mask, void* param);
    FT_STATUS (*CreateDeviceInfoList)(DWORD* count);
    FT_STATUS (*GetDeviceInfoDetail)(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                     DWORD* loc_id, void* serial, void* description,
                                     FT_HANDLE* handle);
    FT_STATUS (*ReadEE)(FT_HANDLE, DWORD offset, uint16_t* value);
    FT_STATUS (*WriteEE)(FT_HANDLE, DWORD offset, uint16_t value);
    FT_STATUS (*EraseEE)(FT_HANDLE);
};

// Guards the loading. g_library doubles as the loaded flag: while it is null, g_api must not be
// used.
std::mutex g_load_lock;
void* g_library = nullptr;
d2xx_api g_api;

// The library to load: libftd2xx.so from the loader's search path, or the
// absolute path in VOSMIK_FTD2XX_LIBRARY when that is set.
const char* library_name()
{
    const char* env = getenv("VOSMIK_FTD2XX_LIBRARY");
    if (env && env[0] == '/')
        return env;
    return "libftd2xx.so";
}

// F is deduced from the table member passed in, so the cast takes its type from the table's
// declaration.
template <typename F>
bool lookup(void* lib, const char* name, F* out)
{
    *out = reinterpret_cast<F>(dlsym(lib, name));
    if (!*out) {
        log_write("FTDI", "D2XX library has no %s.\n", name);
        return false;
    }
    return true;
}

// Loads the library on first use and keeps it loaded; the table is filled
// once and never changes afterwards. Null when it cannot be loaded.
const d2xx_api* d2xx()
{
    // Held across the whole load, so two first callers cannot both load the library. After a
    // failure g_library stays null and the next call tries again.
    std::lock_guard<std::mutex> lock(g_load_lock);
    if (g_library)
        return &g_api;
    const char* name = library_name();
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        log_write("FTDI", "Could not load the D2XX library '%s'.\n", name);
        return nullptr;
    }
    // Fill a local table first: g_api is written only after all lookups succeeded, so no caller
    // gets null entries. The && chain stops at the first missing symbol, so just that one is
    // logged.
    d2xx_api api{};
    bool ok = lookup(lib, "FT_OpenEx", &api.OpenEx) && lookup(lib, "FT_Close", &api.Close) &&
              lookup(lib, "FT_Purge", &api.Purge) &&
              lookup(lib, "FT_SetBaudRate", &api.SetBaudRate) &&
              lookup(lib, "FT_SetDataCharacteristics", &api.SetDataCharacteristics) &&
              lookup(lib, "FT_SetFlowControl", &api.SetFlowControl) &&
              lookup(lib, "FT_SetTimeouts", &api.SetTimeouts) && lookup(lib, "FT_Read", &api.Read) &&
              lookup(lib, "FT_Write", &api.Write) && lookup(lib, "FT_GetStatus", &api.GetStatus) &&
              lookup(lib, "FT_SetEventNotification", &api.SetEventNotification) &&
              lookup(lib, "FT_CreateDeviceInfoList", &api.CreateDeviceInfoList) &&
              lookup(lib, "FT_GetDeviceInfoDetail", &api.GetDeviceInfoDetail) &&
              lookup(lib, "FT_ReadEE", &api.ReadEE) && lookup(lib, "FT_WriteEE", &api.WriteEE) &&
              lookup(lib, "FT_EraseEE", &api.EraseEE);
    if (!ok) {
        dlclose(lib);
        return nullptr;
    }
    g_api = api;
    g_library = lib;
    return &g_api;
}

// State of one connection: init creates it, connect opens the handle, free closes it and deletes
// the struct. The atomics let calls on different threads see each other's changes. The struct must
// not move while open, because waitfor gives the driver the address of event.
struct ftdi_ctx {
    char serial[64] = {};
    int id = 0;
    line_params line;  // a baud rate of 0: leave the line settings alone
    FT_HANDLE handle = nullptr;
    std::atomic<int> open{0};
    // Raised by disconnect and not cleared by any function here: from then on writes fail and
    // waits report COMM_EV_ERROR.
    std::atomic<int> stop{0};
    std::atomic<int> watched{0};
    std::atomic<int> occurred{0};
    EVENT_HANDLE event;  // receive notification; the stop signal uses it too
};

// Longest single sleep of a wait, so that a notification the driver gave
// just before we started waiting costs at most this much.
constexpr int kWaitSliceMs = 50;

// Gives the absolute end time pthread_cond_timedwait expects, on CLOCK_REALTIME because that is
// the clock of a condition created with default attributes. For example, 1500 ms after 10.7 s
// gives 11 s and 1200000000 ns, which the carry turns into 12 s and 200000000 ns.
timespec deadline_after(int ms)
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    // One carry is enough, since both parts are below a second. A nanosecond value of a full
    // second or more would make the timed wait fail.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

int usbftdi_set_params(void* context, int id, const char* serial, int baud, int data_bits,
                       int stop_bits, int parity, int flow)
{
    return line_params_store(context, &ftdi_ctx::serial, id, serial,
                             {baud, data_bits, stop_bits, parity, flow});
}

int usbftdi_init(void** context)
{
    if (!context)
        return -1;
    auto* c = new ftdi_ctx;
    pthread_mutex_init(&c->event.eMutex, nullptr);
    pthread_cond_init(&c->event.eCondVar, nullptr);
    c->event.iVar = 0;
    *context = c;
    return 0;
}

int usbftdi_free(void** context)
{
    if (!context || !*context)
        return 0;
    auto* c = static_cast<ftdi_ctx*>(*context);
    // Close the device before destroying the condition and mutex, because the driver may signal
    // them while the handle is open. No other thread may still be in a call on this context.
    if (c->open) {
        if (const d2xx_api* api = d2xx())
            api->Close(c->handle);
        c->open = 0;
        c->handle = nullptr;
    }
    pthread_cond_destroy(&c->event.eCondVar);
    pthread_mutex_destroy(&c->event.eMutex);
    delete c;
    *context = nullptr;
    return 0;
}

// Opens by serial number, purges both queues, then applies the line settings. The first failing
// step closes the handle and returns -1; the context is changed only at the end, so a failed
// connect leaves it closed.
int usbftdi_connect(void* context)
{
    auto* c = static_cast<ftdi_ctx*>(context);
    if (!c)
        return -1;
    const d2xx_api* api = d2xx();
    if (!api) {
        log_error("Could not open device '%s'!\n", c->serial);
        return -1;
    }
    FT_HANDLE h = nullptr;
    if (api->OpenEx(c->serial, FT_OPEN_BY_SERIAL_NUMBER, &h) != FT_OK || !h) {
        log_write("FTDI", "Could not open device '%s'!\n", c->serial);
        log_error("Could not open device '%s'!\n", c->serial);
        return -1;
    }
    // message serves as a format string and needs exactly one %s, for the serial. The local h is
    // closed because c->handle is not set yet.
    auto fail = [&](const char* message) {
        log_write("FTDI", message, c->serial);
        log_error(message, c->serial);
        api->Close(h);
        return -1;
    };
    if (api->Purge(h, FT_PURGE_RX | FT_PURGE_TX) != FT_OK)
        return fail("Could not purge buffers '%s'!\n");
    const line_params& line = c->line;
    if (line.baud != 0) {
        if (api->SetBaudRate(h, DWORD(line.baud)) != FT_OK)
            return fail("Could not set baud rate '%s'!\n");
        unsigned char bits = 8;
        if (line.data_bits == 7 || line.data_bits == 6 || line.data_bits == 5)
            bits = (unsigned char)line.data_bits;
        // stop_code is a code, not a count: 2 selects 1.5 stop bits, 3 selects 2 and other values
        // select 1. Unknown data bits and parity values likewise fall back, to 8 and none.
        unsigned char stop = FT_STOP_BITS_1;
        if (line.stop_code == 2)
            stop = FT_STOP_BITS_15;
        else if (line.stop_code == 3)
            stop = FT_STOP_BITS_2;
        unsigned char parity = FT_PARITY_NONE;
        if (line.parity == 1)
            parity = FT_PARITY_ODD;
        else if (line.parity == 2)
            parity = FT_PARITY_EVEN;
        if (api->SetDataCharacteristics(h, bits, stop, parity) != FT_OK)
            return fail("Could not set data characteristics '%s'!\n");
        // Neither mode is software flow control, so the XON and XOFF characters 0x11 and 0x13 just
        // fill the call's parameters.
        unsigned short flow = line.flow == 1 ? FT_FLOW_RTS_CTS : FT_FLOW_NONE;
        if (api->SetFlowControl(h, flow, 0x11, 0x13) != FT_OK)
            return fail("Could not set flow control '%s'!\n");
    }
    // Store the handle before raising open, because other calls test open first and then use the
    // handle.
    c->handle = h;
    c->open = 1;
    return 0;
}

// Only signals; the handle stays open until usbftdi_free. A wait that has this context first wakes
// at once, while one that lists it later notices the flag after its current slice of at most 50
// ms.
int usbftdi_disconnect(void* context)
{
    auto* c = static_cast<ftdi_ctx*>(context);
    if (!c)
        return 0;
    pthread_mutex_lock(&c->event.eMutex);
    c->stop = 1;
    pthread_cond_broadcast(&c->event.eCondVar);
    pthread_mutex_unlock(&c->event.eMutex);
    return 0;
}

// Does not wait for data: it asks for the queue length and requests no more than that. *length is
// the buffer size on entry and the byte count on return. An empty queue returns 0 with *length 0,
// so callers must check both.
int usbftdi_read(void* context, uint8_t* buffer, int* length)
{
    auto* c = static_cast<ftdi_ctx*>(context);
    if (!c || !c->open || !buffer || !length || *length <= 0)
        return -1;
    int room = *length;
    *length = 0;
    const d2xx_api* api = d2xx();
    DWORD rx = 0, tx = 0, ev = 0;
    if (!api || api->GetStatus(c->handle, &rx, &tx, &ev) != FT_OK)
        return -1;
    if (rx == 0)
        return 0;
    // With 100 bytes queued and room for 64, this reads 64 and leaves 36 for the next call.
    DWORD want = rx < DWORD(room) ? rx : DWORD(room);
    DWORD got = 0;
    if (api->Read(c->handle, buffer, want, &got) != FT_OK) {
        log_write("FTDI", "Error reading data from ftdi usb port!\n");
        log_error("Error reading data from ftdi usb port!\n");
        return -1;
    }
    *length = int(got);
    return 0;
}

// A short write returns 0 with the count in *written, so the caller has to send the rest. Nothing
// sent, a driver error or a stopped context gives -1.
int usbftdi_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms)
{
    if (written)
        *written = 0;
    auto* c = static_cast<ftdi_ctx*>(context);
    if (!c || !c->open || !data || length <= 0 || c->stop)
        return -1;
    const d2xx_api* api = d2xx();
    if (!api)
        return -1;
    // Negative timeouts are clamped to 0; converted to the unsigned DWORD, -1 would become
    // 4294967295 ms.
    api->SetTimeouts(c->handle, 1000, DWORD(timeout_ms > 0 ? timeout_ms : 0));
    DWORD done = 0;
    if (api->Write(c->handle, const_cast<uint8_t*>(data), DWORD(length), &done) != FT_OK) {
        log_write("FTDI", "Error writing data to ftdi usb port!\n");
        log_error("Error writing data to ftdi usb port!\n");
        return -1;
    }
    if (done == 0)
        return -1;
    if (written)
        *written = int(done);
    return 0;
}

// Returns those events of the last wait that are in mask, without clearing them. A null context
// gives 0, the same as no event.
int usbftdi_waitget(void* context, int mask, int* flags)
{
    if (flags)
        *flags = 0;
    auto* c = static_cast<ftdi_ctx*>(context);
    return c ? (c->occurred & mask) : 0;
}

int usbftdi_waitset(void* context, int mask)
{
    auto* c = static_cast<ftdi_ctx*>(context);
    if (!c)
        return -1;
    c->watched = mask;
    return 0;
}

// Waits until a context has an event or timeout_ms passes; 0 or less sets no limit. Events and
// timeout both return 0, so the caller learns the outcome through usbftdi_waitget. Bad arguments,
// an unopened context or a driver failure give -1.
int usbftdi_waitfor(void** contexts, int count, int timeout_ms)
{
    if (!contexts || count < 1 || count > 255)
        return -1;
    const d2xx_api* api = d2xx();
    if (!api)
        return -1;
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<ftdi_ctx*>(contexts[i]);
        if (!c || !c->open)
            return -1;
        if (c->watched & COMM_EV_RXCHAR) {
            // The driver signals this context's own event, but the sleep below uses the first
            // context's, so characters on the others are found by the check made once per slice.
            if (api->SetEventNotification(c->handle, FT_EVENT_RXCHAR, &c->event) != FT_OK)
                return -1;
        }
    }
    int64_t deadline = timeout_ms > 0 ? utils_now_ms() + timeout_ms : 0;
    // Check the status of every context, then sleep on the first context's
    // signal for a bounded slice. The driver is never called with the
    // signal's mutex held (it takes that mutex itself to signal); a
    // notification that falls between the check and the sleep costs at
    // most one slice. Disconnect sets the stop flag under the mutex, so a
    // stop is never missed.
    auto* first = static_cast<ftdi_ctx*>(contexts[0]);
    for (;;) {
        bool any = false;
        for (int i = 0; i < count; ++i) {
            auto* c = static_cast<ftdi_ctx*>(contexts[i]);
            DWORD rx = 0, tx = 0, ev = 0;
            int events = 0;
            // Stop is tested first, so a stopped context reports an error even with bytes queued.
            if (c->stop) {
                events = COMM_EV_ERROR;
            } else if (api->GetStatus(c->handle, &rx, &tx, &ev) != FT_OK) {
                return -1;
            } else if (rx > 0 && (c->watched & COMM_EV_RXCHAR)) {
                // Bytes still queued from before count too, so a reader that took part of the data
                // gets another event at once.
                events = COMM_EV_RXCHAR;
            }
            c->occurred = events;
            if (events)
                any = true;
        }
        if (any)
            return 0;
        int slice = kWaitSliceMs;
        if (timeout_ms > 0) {
            // With timeout_ms 120 the sleeps last about 50, 50 and 20 ms; then left reaches 0 and
            // the timeout is reported.
            int64_t left = deadline - utils_now_ms();
            if (left <= 0) {
                for (int i = 0; i < count; ++i)
                    static_cast<ftdi_ctx*>(contexts[i])->occurred = COMM_EV_TIMEOUT;
                return 0;
            }
            if (left < slice)
                slice = int(left);
        }
        timespec until = deadline_after(slice);
        pthread_mutex_lock(&first->event.eMutex);
        if (!first->stop)
            pthread_cond_timedwait(&first->event.eCondVar, &first->event.eMutex, &until);
        pthread_mutex_unlock(&first->event.eMutex);
    }
}

// Finding no match is not an error: it returns 0 with *count 0. vendor_id and product_id do not
// filter here; they are printed into the connection strings.
int usbftdi_list_devices(char (*descriptions)[64], char (*strings)[128], int capacity, int* count,
                         const char* description_pattern, const char* serial_pattern,
                         int vendor_id, int product_id)
{
    if (count)
        *count = 0;
    const d2xx_api* api = d2xx();
    if (!api)
        return -1;
    DWORD devices = 0;
    // Builds the library's device list, which the indexes below refer to, so it has to come first.
    if (api->CreateDeviceInfoList(&devices) != FT_OK)
        return -1;
    int found = 0;
    for (DWORD i = 0; i < devices && int(i) < capacity; ++i) {
        DWORD flags = 0, type = 0, id = 0, loc = 0;
        // One byte larger than the 16 and 64 characters kept, which leaves room for the
        // terminators forced below.
        char serial[17] = {};
        char description[65] = {};
        FT_HANDLE h = nullptr;
        if (api->GetDeviceInfoDetail(i, &flags, &type, &id, &loc, serial, description, &h) != FT_OK)
            continue;
        serial[16] = 0;
        description[64] = 0;
        if (description[0] == 0)
            continue;
        if (!usb_pattern_match(description_pattern, description) ||
            !usb_pattern_match(serial_pattern, serial))
            continue;
        if (descriptions)
            utils_strlcpy(descriptions[found], description, 64);
        if (strings)
            snprintf(strings[found], 128, "USBF/%s/%.4x/%.4x", serial, vendor_id, product_id);
        ++found;
        if (count)
            *count = found;
    }
    return 0;
}

// Returns 0 on success, the library's nonzero status for a failed read, and -1 for bad arguments,
// no library or a checksum mismatch. After a failure words may be partly filled.
int ftdi_read_eeprom(void* context, uint16_t* words, int size_bytes)
{
    auto* c = static_cast<ftdi_ctx*>(context);
    if (!c || !c->open || !words || size_bytes < 0)
        return -1;
    const d2xx_api* api = d2xx();
    if (!api)
        return -1;
    // The size is in bytes but the memory is read in 16-bit words: 7 bytes give 3 words, 200 bytes
    // are capped at 64.
    int n = size_bytes / 2 < 64 ? size_bytes / 2 : 64;
    for (int i = 0; i < n; ++i) {
        FT_STATUS st = api->ReadEE(c->handle, DWORD(i), &words[i]);
        if (st != FT_OK) {
            log_error("FTDI could not read EEPROM data!\n");
            return int(st);
        }
    }
    // The checksum is word 63, so it can be checked only when all 64 words were read; shorter
    // reads return without a check.
    if (n == 64) {
        uint16_t sum = 0xAAAA;
        for (int i = 0; i < 63; ++i) {
            sum ^= words[i];
            // Rotates left by one bit. With a first word of 0x0001, the xor turns 0xAAAA into
            // 0xAAAB and the rotation gives 0x5557, the top bit coming back as bit 0.
            sum = uint16_t((sum << 1) | (sum >> 15));
        }
        log_write("FTDI", "Calc chsum = 0x%.4x, eeprom checksum = 0x%.4x\n", sum, words[63]);
        if (sum != words[63]) {
            log_error("FTDI EEPROM checksum error!\n");
            return -1;
        }
    }
    return 0;
}

// Does not compute a checksum: word 63 must already hold the value that ftdi_read_eeprom checks.
int ftdi_write_eeprom(void* context, const uint16_t* words, int size_bytes)
{
    auto* c = static_cast<ftdi_ctx*>(context);
    if (!c || !c->open || !words || size_bytes < 0)
        return -1;
    const d2xx_api* api = d2xx();
    if (!api)
        return -1;
    // The old contents are gone from here on. A failure in the loop leaves just the words written
    // so far, and a size of 0 or 1 erases without writing.
    FT_STATUS st = api->EraseEE(c->handle);
    if (st != FT_OK) {
        log_error("FTDI could not write EEPROM data!\n");
        return int(st);
    }
    int n = size_bytes / 2 < 64 ? size_bytes / 2 : 64;
    for (int i = 0; i < n; ++i) {
        st = api->WriteEE(c->handle, DWORD(i), words[i]);
        if (st != FT_OK) {
            log_error("FTDI could not write EEPROM data!\n");
            return int(st);
        }
    }
    return 0;
}
