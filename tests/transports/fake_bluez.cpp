// A stand-in for the BlueZ calls of the Bluetooth stack (see fake_bluez.h).
// Its definitions take the place of the C library's socket() and connect()
// and of libbluetooth's radio functions in the test binary; everything that
// is not Bluetooth goes through to the real functions.
#include "fake_bluez.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>

namespace {

// Lets a test stage a radio and its RFCOMM peers inside one process: the setters in fakebt store
// the scene in globals, the intercepted calls act on it and record what they were asked, and
// getters and bounded waits hand that back. This state sits behind g_lock, and g_cv wakes the
// waits when a connect, an inquiry or a cancel comes in. A Bluetooth connect turns into a loopback
// TCP connect to g_port, so the port has to be set first. setInquiry() must likewise come before
// the inquiry it describes, since it also clears the cancel count and the running flag.
std::mutex g_lock;
std::condition_variable g_cv;
uint16_t g_port = 0;
bool g_adapter = true;
bool g_blackhole = false;
int g_connects = 0;
std::vector<fakebt::Found> g_found;
bool g_waitForCancel = false;
int g_cancels = 0;
bool g_inquiryRunning = false;
fakebt::Connect g_last;
fakebt::PinReply g_pin;

using socket_fn = int (*)(int, int, int);
using connect_fn = int (*)(int, const sockaddr*, socklen_t);

// Looks past this binary's own socket() with RTLD_NEXT, so the wrapper below can call the C
// library's version without calling itself. The static keeps the pointer after the first look-up.
socket_fn realSocket()
{
    static socket_fn fn = reinterpret_cast<socket_fn>(dlsym(RTLD_NEXT, "socket"));
    return fn;
}
connect_fn realConnect()
{
    static connect_fn fn = reinterpret_cast<connect_fn>(dlsym(RTLD_NEXT, "connect"));
    return fn;
}

}  // namespace

namespace fakebt {

void setPeerPort(uint16_t port)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_port = port;
}
void setAdapter(bool present)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_adapter = present;
}
// Restarts the connect count as well, so a following waitConnectAttempt() reports an attempt made
// after this call and not an earlier one.
void setBlackhole(bool on)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_blackhole = on;
    g_connects = 0;
}
bool waitConnectAttempt()
{
    std::unique_lock<std::mutex> l(g_lock);
    return g_cv.wait_for(l, std::chrono::seconds(20), [] { return g_connects > 0; });
}
void setInquiry(const std::vector<Found>& found, bool waitForCancel)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_found = found;
    g_waitForCancel = waitForCancel;
    g_cancels = 0;
    g_inquiryRunning = false;
}
bool waitInquiryRunning()
{
    std::unique_lock<std::mutex> l(g_lock);
    return g_cv.wait_for(l, std::chrono::seconds(20), [] { return g_inquiryRunning; });
}
int inquiryCancels()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_cancels;
}
Connect lastConnect()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_last;
}

PinReply lastPinReply()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_pin;
}

}  // namespace fakebt

extern "C" {

// An RFCOMM stream socket is a TCP socket with the same flags.
int socket(int domain, int type, int protocol)
{
    if (domain == AF_BLUETOOTH) {
        if (protocol != BTPROTO_RFCOMM) {
            errno = EPROTONOSUPPORT;
            return -1;
        }
        return realSocket()(AF_INET, type, 0);
    }
    return realSocket()(domain, type, protocol);
}

int connect(int fd, const sockaddr* addr, socklen_t len)
{
    if (!addr || addr->sa_family != AF_BLUETOOTH)
        return realConnect()(fd, addr, len);
    const auto* rc = reinterpret_cast<const sockaddr_rc*>(addr);
    sockaddr_in peer{};
    {
        // Records the target and counts the attempt before its outcome is known, so refused and
        // stalled connects wake waitConnectAttempt() too. The scope ends before the real connect,
        // which may block and must not hold g_lock meanwhile.
        std::lock_guard<std::mutex> g(g_lock);
        memcpy(g_last.address, rc->rc_bdaddr.b, 6);
        g_last.channel = rc->rc_channel;
        peer.sin_port = htons(g_port);
        ++g_connects;
        g_cv.notify_all();
        if (g_blackhole) {
            // The descriptor becomes a pipe's read end, which never turns
            // writable: the connect stays in progress.
            static int keep[2] = {-1, -1};
            if (keep[0] < 0 && pipe2(keep, O_CLOEXEC) != 0)
                return -1;
            // keep holds both pipe ends open for the life of the process, so the read end put over
            // fd sees neither data nor a hang-up.
            dup2(keep[0], fd);
            errno = EINPROGRESS;
            return -1;
        }
    }
    if (peer.sin_port == 0) {
        errno = ECONNREFUSED;
        return -1;
    }
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return realConnect()(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
}

// The 0 returned on success is the device number, the one value hci_open_dev() and hci_inquiry()
// accept.
int hci_get_route(bdaddr_t*)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_adapter) {
        errno = ENODEV;
        return -1;
    }
    return 0;
}

// A radio handle: a descriptor that setsockopt() refuses (no raw HCI here).
int hci_open_dev(int dev_id)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_adapter || dev_id != 0) {
        errno = ENODEV;
        return -1;
    }
    return eventfd(0, EFD_CLOEXEC);
}

int hci_close_dev(int dd) { return close(dd); }

int hci_send_cmd(int, uint16_t ogf, uint16_t ocf, uint8_t plen, void* param)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (ogf == OGF_LINK_CTL && ocf == OCF_PIN_CODE_REPLY && plen == PIN_CODE_REPLY_CP_SIZE) {
        const auto* cp = static_cast<const pin_code_reply_cp*>(param);
        memcpy(g_pin.address, cp->bdaddr.b, 6);
        g_pin.pin.assign(reinterpret_cast<const char*>(cp->pin_code), cp->pin_len);
    }
    if (ogf == OGF_LINK_CTL && ocf == OCF_INQUIRY_CANCEL) {
        ++g_cancels;
        g_cv.notify_all();
    }
    return 0;
}

int hci_inquiry(int dev_id, int, int num_rsp, const uint8_t*, inquiry_info** ii, long)
{
    std::unique_lock<std::mutex> l(g_lock);
    if (!g_adapter || dev_id != 0) {
        errno = ENODEV;
        return -1;
    }
    if (g_waitForCancel) {
        // A cancel sent before the inquiry began does not end it.
        g_cancels = 0;
        g_inquiryRunning = true;
        g_cv.notify_all();
        // The wait gives up g_lock, so hci_send_cmd() can count the cancel from another thread.
        // After 30 seconds it ends anyway, and both ways report zero devices with a block the
        // caller can free.
        g_cv.wait_for(l, std::chrono::seconds(30), [] { return g_cancels > 0; });
        *ii = static_cast<inquiry_info*>(calloc(1, sizeof(inquiry_info)));
        return 0;
    }
    // With three devices set and num_rsp 2, n is 2. With none set, n is 0 but one zeroed record is
    // still requested, so *ii does not depend on a zero-sized allocation.
    int n = std::min(int(g_found.size()), num_rsp);
    *ii = static_cast<inquiry_info*>(calloc(size_t(n > 0 ? n : 1), sizeof(inquiry_info)));
    for (int i = 0; i < n; ++i) {
        str2ba(g_found[size_t(i)].address.c_str(), &(*ii)[i].bdaddr);
        // The class goes out low byte first: 0x5A020C becomes 0x0C, 0x02, 0x5A.
        uint32_t c = g_found[size_t(i)].deviceClass;
        (*ii)[i].dev_class[0] = uint8_t(c);
        (*ii)[i].dev_class[1] = uint8_t(c >> 8);
        (*ii)[i].dev_class[2] = uint8_t(c >> 16);
    }
    return n;
}

int hci_read_remote_name(int, const bdaddr_t* bdaddr, int len, char* name, int)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Seventeen characters of address and the terminator. ba2str() writes upper-case hex, so the
    // comparison below ignores case.
    char text[18];
    ba2str(bdaddr, text);
    for (const auto& f : g_found) {
        if (strcasecmp(f.address.c_str(), text) == 0 && !f.name.empty()) {
            snprintf(name, size_t(len), "%s", f.name.c_str());
            return 0;
        }
    }
    errno = EIO;
    return -1;
}

}  // extern "C"
