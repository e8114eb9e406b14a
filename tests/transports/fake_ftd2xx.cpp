// A stand-in for the FTDI D2XX library, built as libftd2xx.so for the
// transport tests. It exports the entry points the FTDI transport calls and
// bridges an "opened device" to a TCP peer on 127.0.0.1 (the instrument
// emulator).
//
// Environment:
//   FAKE_FTD2XX_DEVICES  "serial=description;serial=description;..."
//   FAKE_FTD2XX_PORT     TCP port on 127.0.0.1 that an opened device talks to
//
// fake_ftd2xx_line() reports the line set-up the last opened device got.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Plays a serial chip whose far end is a TCP peer. FT_OpenEx connects to it and starts one reader
// thread per device; that thread moves incoming bytes into the device's queue and signals the
// registered event, while FT_GetStatus and FT_Read look at the queue and FT_Write sends straight
// to the socket. A device's queue, dead flag and event pointer are guarded by its own lock; the
// line settings are one record for the whole library under g_lock. FT_Close ends the thread and
// frees the device, so the handle must not be used during or after it.
typedef uint32_t DWORD;
typedef uint32_t FT_STATUS;
constexpr FT_STATUS kOk = 0;
constexpr FT_STATUS kInvalidHandle = 1;
constexpr FT_STATUS kDeviceNotFound = 2;
constexpr FT_STATUS kDeviceNotOpened = 3;
constexpr FT_STATUS kIoError = 4;

struct EVENT_HANDLE {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

// -1 marks a setting not made since the last open. One call each of FT_SetBaudRate,
// FT_SetDataCharacteristics and FT_SetFlowControl brings setupCalls to 3; FT_SetTimeouts is not
// counted.
struct Line {
    int baud = -1, bits = -1, stop = -1, parity = -1, flow = -1;
    int setupCalls = 0;
};

struct Device {
    int sock = -1;
    std::mutex lock;  // never held while the notification's mutex is taken
    std::deque<uint8_t> rx;
    bool dead = false;
    EVENT_HANDLE* notify = nullptr;
    std::thread reader;
    uint16_t eeprom[64] = {};
};

std::mutex g_lock;
Line g_line;

// Reads the variable afresh on each call. "A=x;;B" gives A with description x, skips the empty
// item, and gives B with an empty description; a second '=' in an item stays in the description.
std::vector<std::pair<std::string, std::string>> devices()
{
    std::vector<std::pair<std::string, std::string>> out;
    const char* env = getenv("FAKE_FTD2XX_DEVICES");
    std::string s = env ? env : "";
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(';', pos);
        if (end == std::string::npos)
            end = s.size();
        std::string item = s.substr(pos, end - pos);
        size_t eq = item.find('=');
        if (!item.empty())
            out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        pos = end + 1;
    }
    return out;
}

// The event pointer is copied under the device lock and used after that lock is released, so a
// caller may hold eMutex while it calls FT_GetStatus or FT_Read without a deadlock. Signalling
// under eMutex means that a thread which checks the queue and then waits, holding eMutex, can't
// miss the wake-up.
void signal(Device* d)
{
    EVENT_HANDLE* e;
    {
        std::lock_guard<std::mutex> g(d->lock);
        e = d->notify;
    }
    if (e) {
        pthread_mutex_lock(&e->eMutex);
        pthread_cond_signal(&e->eCondVar);
        pthread_mutex_unlock(&e->eMutex);
    }
}

void readerLoop(Device* d)
{
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = recv(d->sock, buf, sizeof buf, 0);
        // Covers the peer closing, a socket error and the shutdown in FT_Close. Bytes already
        // queued stay readable; the last signal after the loop wakes a waiter so that it can
        // notice the end.
        if (n <= 0) {
            std::lock_guard<std::mutex> g(d->lock);
            d->dead = true;
            break;
        }
        {
            std::lock_guard<std::mutex> g(d->lock);
            d->rx.insert(d->rx.end(), buf, buf + n);
        }
        signal(d);
    }
    signal(d);
}

// Words 0 to 62 hold a known pattern and word 63 a checksum over them: xor in a word, then rotate
// left by one bit. The first step takes 0xAAAA xor 0x1000 = 0xBAAA to 0x7555.
void initEeprom(Device* d)
{
    for (int i = 0; i < 63; ++i)
        d->eeprom[i] = uint16_t(0x1000 + i);
    uint16_t sum = 0xAAAA;
    for (int i = 0; i < 63; ++i) {
        sum ^= d->eeprom[i];
        sum = uint16_t((sum << 1) | (sum >> 15));
    }
    d->eeprom[63] = sum;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fake_ftd2xx_line(int* baud, int* bits, int* stop,
                                                             int* parity, int* flow, int* calls)
{
    std::lock_guard<std::mutex> g(g_lock);
    *baud = g_line.baud;
    *bits = g_line.bits;
    *stop = g_line.stop;
    *parity = g_line.parity;
    *flow = g_line.flow;
    *calls = g_line.setupCalls;
}

__attribute__((visibility("default"))) FT_STATUS FT_OpenEx(void* arg, DWORD flags, void** handle)
{
    if (!arg || !handle || flags != 1)
        return kDeviceNotFound;
    std::string serial = static_cast<const char*>(arg);
    bool known = false;
    for (auto& [s, desc] : devices())
        known = known || s == serial;
    const char* port = getenv("FAKE_FTD2XX_PORT");
    if (!known || !port)
        return kDeviceNotFound;
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(atoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (sock >= 0)
            close(sock);
        return kDeviceNotOpened;
    }
    auto* d = new Device;
    d->sock = sock;
    initEeprom(d);
    d->reader = std::thread(readerLoop, d);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_line = Line{};
    }
    *handle = d;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_Close(void* h)
{
    auto* d = static_cast<Device*>(h);
    if (!d)
        return kInvalidHandle;
    // The order matters: shutdown makes the blocked recv() return, join waits for the thread, and
    // only then may the descriptor be closed and the device freed. The thread signals once more on
    // its way out, so a registered event must still exist and its eMutex must not be held by the
    // caller.
    shutdown(d->sock, SHUT_RDWR);
    d->reader.join();
    close(d->sock);
    delete d;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_Purge(void* h, DWORD mask)
{
    auto* d = static_cast<Device*>(h);
    if (!d)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(d->lock);
    if (mask & 1)
        d->rx.clear();
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_SetBaudRate(void* h, DWORD baud)
{
    if (!h)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(g_lock);
    g_line.baud = int(baud);
    g_line.setupCalls++;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_SetDataCharacteristics(void* h,
                                                                           unsigned char bits,
                                                                           unsigned char stop,
                                                                           unsigned char parity)
{
    if (!h)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(g_lock);
    g_line.bits = bits;
    g_line.stop = stop;
    g_line.parity = parity;
    g_line.setupCalls++;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_SetFlowControl(void* h, unsigned short flow,
                                                                   unsigned char, unsigned char)
{
    if (!h)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(g_lock);
    g_line.flow = flow;
    g_line.setupCalls++;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_SetTimeouts(void* h, DWORD, DWORD)
{
    return h ? kOk : kInvalidHandle;
}

__attribute__((visibility("default"))) FT_STATUS FT_GetStatus(void* h, DWORD* rx, DWORD* tx,
                                                              DWORD* ev)
{
    auto* d = static_cast<Device*>(h);
    if (!d)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(d->lock);
    // A dead device still reports its leftover bytes: with 5 queued the count is 5 and the status
    // kOk, and the error comes once they are read.
    if (d->dead && d->rx.empty())
        return kIoError;  // the device is gone
    *rx = DWORD(d->rx.size());
    *tx = 0;
    *ev = 0;
    return kOk;
}

// Does not wait for data: with 5 bytes queued and 8 wanted it gives 5 and kOk, and with an empty
// queue 0 and kOk.
__attribute__((visibility("default"))) FT_STATUS FT_Read(void* h, void* buffer, DWORD want,
                                                         DWORD* got)
{
    auto* d = static_cast<Device*>(h);
    if (!d)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(d->lock);
    DWORD n = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (n < want && !d->rx.empty()) {
        out[n++] = d->rx.front();
        d->rx.pop_front();
    }
    *got = n;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_Write(void* h, void* buffer, DWORD length,
                                                          DWORD* written)
{
    auto* d = static_cast<Device*>(h);
    if (!d)
        return kInvalidHandle;
    *written = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    // send() may take part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of SIGPIPE.
    while (done < length) {
        ssize_t n = send(d->sock, p + done, length - done, MSG_NOSIGNAL);
        if (n <= 0)
            return kIoError;
        done += DWORD(n);
    }
    *written = done;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_SetEventNotification(void* h, DWORD mask,
                                                                         void* param)
{
    auto* d = static_cast<Device*>(h);
    if (!d)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(d->lock);
    // Without bit 0 the event is dropped. Registering does not signal for bytes already queued.
    d->notify = (mask & 1) ? static_cast<EVENT_HANDLE*>(param) : nullptr;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_CreateDeviceInfoList(DWORD* count)
{
    *count = DWORD(devices().size());
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_GetDeviceInfoDetail(
    DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* loc, void* serial,
    void* description, void** handle)
{
    auto list = devices();
    if (index >= list.size())
        return kDeviceNotFound;
    *flags = 0;
    *type = 5;
    *id = 0x04036001;  // a foreign vendor's ids: the listing must not care
    *loc = index;
    // The caller needs 16 bytes for the serial and 64 for the description. strncpy() adds no
    // terminator to a text that fills its limit, so the last byte is set by hand.
    strncpy(static_cast<char*>(serial), list[index].first.c_str(), 15);
    static_cast<char*>(serial)[15] = 0;
    strncpy(static_cast<char*>(description), list[index].second.c_str(), 63);
    static_cast<char*>(description)[63] = 0;
    *handle = nullptr;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_ReadEE(void* h, DWORD offset, uint16_t* value)
{
    auto* d = static_cast<Device*>(h);
    if (!d || offset >= 64)
        return kInvalidHandle;
    *value = d->eeprom[offset];
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_WriteEE(void* h, DWORD offset, uint16_t value)
{
    auto* d = static_cast<Device*>(h);
    if (!d || offset >= 64)
        return kInvalidHandle;
    // The checksum in word 63 is not recomputed; the writer has to store it. Changes last until
    // FT_Close, since FT_OpenEx fills a new device.
    d->eeprom[offset] = value;
    return kOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_EraseEE(void* h)
{
    auto* d = static_cast<Device*>(h);
    if (!d)
        return kInvalidHandle;
    for (auto& w : d->eeprom)
        w = 0xFFFF;
    return kOk;
}

}  // extern "C"
