// Serial transport ("USRT" connection strings): termios on a non-blocking
// descriptor. The reader thread waits and reads, the command caller writes,
// and a third thread may disconnect: an eventfd (the stop signal) wakes any
// pending wait or write at once.
#include "device/serial.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "device/comm.h"
#include "device/line_params.h"
#include "device/log.h"
#include "device/utils.h"

namespace {

constexpr int kPathMax = 255;            // 254 characters and the terminator
constexpr int kDefaultWriteLimitMs = 2500;  // the port's own write limit

// One connection's state, shared by the reader, the command caller and the disconnecting thread
// without a lock. The flags those threads exchange are atomic; fd and stop_fd are plain, so they
// must stay put while other threads use the context.
struct serial_ctx {
    int fd = -1;  // device descriptor, -1 when not open
    int id = 0;
    // Nothing here reads this eventfd back or resets stop, so after one disconnect the context
    // stays stopped until it is freed.
    int stop_fd = -1;  // eventfd: the stop signal
    std::atomic<int> stop{0};
    char path[kPathMax] = {};
    line_params line{.stop_code = 1};
    std::atomic<int> watched{0};
    // Event bits from the latest serial_waitfor; each result replaces the previous one instead of
    // being added to it.
    std::atomic<int> occurred{0};
};

struct baud_entry {
    int rate;
    speed_t code;
};

// The termios speed constants are codes, not the rates themselves, hence this table for both
// directions. A rate that is not listed, such as 14400, is refused.
const baud_entry kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool baud_code(int rate, speed_t* code)
{
    for (const baud_entry& e : kBaudRates) {
        if (e.rate == rate) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

// Gives 0 for a code outside the table, so the log shows BaudRate:0 for such a port.
int baud_rate(speed_t code)
{
    for (const baud_entry& e : kBaudRates)
        if (e.code == code)
            return e.rate;
    return 0;
}

void log_state(const char* title, const termios& t)
{
    log_write("SERIAL", "%s", title);
    log_write("SERIAL", "    BaudRate:%d\n", baud_rate(cfgetospeed(&t)));
    int size = 8;
    switch (t.c_cflag & CSIZE) {
    case CS5: size = 5; break;
    case CS6: size = 6; break;
    case CS7: size = 7; break;
    default: size = 8; break;
    }
    log_write("SERIAL", "    ByteSize:%d\n", size);
    log_write("SERIAL", "    Parity:%d\n",
              (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 1 : 2) : 0);
    log_write("SERIAL", "    StopBits:%d\n", (t.c_cflag & CSTOPB) ? 2 : 1);
    log_write("SERIAL", "    fOutxCtsFlow:%d\n", (t.c_cflag & CRTSCTS) ? 1 : 0);
    log_write("SERIAL", "    fParity:%d\n", (t.c_iflag & INPCK) ? 1 : 0);
    log_write("SERIAL", "    XonChar:%d\n", t.c_cc[VSTART]);
    log_write("SERIAL", "    XoffChar:%d\n", t.c_cc[VSTOP]);
}

}  // namespace

// Edits t in place, so flags not named here keep the port's values. The byte size is checked late:
// on false, t may already hold the new speed and parity and must not be applied.
bool serial_line_settings(int baud, int data_bits, int stop_bits, int parity, int flow,
                          termios* t)
{
    speed_t code;
    if (!baud_code(baud, &code))
        return false;
    cfsetispeed(t, code);
    cfsetospeed(t, code);

    // Raw transfer: no line editing, no character translation, no signals.
    t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                    IXANY | IGNPAR);
    t->c_oflag &= ~OPOST;
    t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CREAD enables the receiver; CLOCAL ignores the modem status lines, so a missing carrier does
    // not count as a hang-up.
    t->c_cflag |= CREAD | CLOCAL;

    switch (parity) {
    case 0:
        t->c_cflag &= ~(PARENB | PARODD);
        t->c_iflag &= ~INPCK;
        break;
    case 1:
        t->c_cflag |= PARENB | PARODD;
        t->c_iflag |= INPCK;
        break;
    case 2:
        t->c_cflag |= PARENB;
        t->c_cflag &= ~PARODD;
        t->c_iflag |= INPCK;
        break;
    default:
        break;  // keep the port's parity
    }

    if (flow)
        t->c_cflag |= CRTSCTS;
    else
        t->c_cflag &= ~CRTSCTS;

    if (stop_bits == 0 || stop_bits == 1)
        t->c_cflag &= ~CSTOPB;
    else if (stop_bits == 2)
        t->c_cflag |= CSTOPB;

    tcflag_t size;
    switch (data_bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    // The size is a multi-bit field, so the old value has to be cleared first. On Linux, CS7
    // merged into an existing CS8 would still read as CS8.
    t->c_cflag = (t->c_cflag & ~CSIZE) | size;

    t->c_cc[VSTART] = 0x11;
    t->c_cc[VSTOP] = 0x13;
    t->c_cc[VEOF] = 0;
    // With VMIN and VTIME both 0, a read returns at once with whatever is there. All waiting is
    // left to poll, which the stop signal can interrupt.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    return true;
}

namespace {

// Safe to repeat, because fd becomes -1 after the first close. serial_free is the caller;
// serial_disconnect leaves the descriptor open.
void close_device(serial_ctx* c)
{
    if (c->fd >= 0) {
        ioctl(c->fd, TIOCNXCL);  // the port is free for others again
        close(c->fd);
        c->fd = -1;
    }
}

// Returns -1 when the driver refuses the query, which lets callers tell a failed port from one
// with 0 bytes queued.
int bytes_waiting(int fd)
{
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

}  // namespace

int serial_set_params(void* context, int id, const char* path, int baud, int data_bits,
                      int stop_bits, int parity, int flow)
{
    return line_params_store(context, &serial_ctx::path, id, path,
                             {baud, data_bits, stop_bits, parity, flow});
}

int serial_init(void** context)
{
    if (!context)
        return -1;
    auto* c = new serial_ctx;
    c->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->stop_fd < 0) {
        log_error("SERIAL: could not create the stop signal: %s\n", strerror(errno));
        delete c;
        *context = nullptr;
        return -1;
    }
    *context = c;
    return 0;
}

// Closes both descriptors and deletes the context with no locking, so the threads using it must
// have finished first. serial_disconnect is what gets them out of their waits.
int serial_free(void** context)
{
    if (!context || !*context)
        return 0;
    auto* c = static_cast<serial_ctx*>(*context);
    close_device(c);
    if (c->stop_fd >= 0)
        close(c->stop_fd);
    delete c;
    *context = nullptr;
    return 0;
}

// Opens the port, claims it, then reads, edits and applies its line state. c->fd is set only after
// every checked step has succeeded, so a failed connect leaves it unchanged and the other calls
// keep refusing an unopened context.
int serial_connect(void* context)
{
    auto* c = static_cast<serial_ctx*>(context);
    if (!c)
        return -1;
    if (c->path[0] == 0) {
        log_error("Could not open device '%s'!\n", c->path);
        return -1;
    }
    // O_NONBLOCK keeps open from waiting for a carrier and makes a full output queue return
    // EAGAIN, which serial_write relies on. O_NOCTTY stops the port from becoming the process's
    // controlling terminal.
    int fd = open(c->path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log_write("SERIAL", "Could not open device '%s'!\n", c->path);
        log_error("Could not open device '%s'!\n", c->path);
        return -1;
    }
    // Exclusive use, as far as the driver supports it; a terminal that is
    // not a tty at all fails at the line state below.
    ioctl(fd, TIOCEXCL);

    auto fail = [&](const char* message) {
        log_write("SERIAL", message, c->path);
        log_error(message, c->path);
        close(fd);
        return -1;
    };

    termios t;
    if (tcgetattr(fd, &t) != 0)
        return fail("Error getting comm state for device '%s'!\n");
    log_state("Current comm state:\n", t);
    const line_params& line = c->line;
    if (!serial_line_settings(line.baud, line.data_bits, line.stop_code, line.parity, line.flow, &t))
        return fail("Error setting comm state for device '%s'!\n");
    log_state("New comm state:\n", t);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return fail("Error setting comm state for device '%s'!\n");
    // DTR on; a port without modem lines (a pseudo-terminal) has none to set.
    int dtr = TIOCM_DTR;
    ioctl(fd, TIOCMBIS, &dtr);
    // Drops bytes queued in both directions before the connection, so the first read does not
    // start with stale input.
    if (tcflush(fd, TCIOFLUSH) != 0)
        return fail("Could not open device '%s'!\n");

    c->fd = fd;
    log_write("SERIAL", "Comm port connected.\n");
    return 0;
}

// Only signals. Closing the descriptor here could leave another thread polling a number that has
// since been reused; serial_free closes it.
int serial_disconnect(void* context)
{
    auto* c = static_cast<serial_ctx*>(context);
    if (!c)
        return 0;
    // The flag goes up before the eventfd is written, so a thread woken by the eventfd already
    // finds stop set.
    c->stop = 1;
    uint64_t one = 1;
    ssize_t r = write(c->stop_fd, &one, sizeof one);
    (void)r;
    return 0;
}

// length carries the buffer size in and the byte count out. A result of 0 with *length 0 means
// nothing has arrived yet; -1 means a bad argument, a stop or a port error.
int serial_read(void* context, uint8_t* buffer, int* length)
{
    auto* c = static_cast<serial_ctx*>(context);
    if (!c || c->fd < 0 || !buffer || !length || *length <= 0)
        return -1;
    int room = *length;
    *length = 0;
    if (c->stop)
        return -1;
    int waiting = bytes_waiting(c->fd);
    if (waiting < 0) {
        log_error("SERIAL: error reading data from device '%s'!\n", c->path);
        return -1;
    }
    if (waiting == 0)
        return 0;
    // Takes the smaller of the two counts: with 100 bytes waiting and room for 64, it reads 64 and
    // leaves 36 for the next call.
    ssize_t n = read(c->fd, buffer, size_t(waiting < room ? waiting : room));
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        log_error("SERIAL: error reading data from device '%s'!\n", c->path);
        return -1;
    }
    *length = int(n);
    return 0;
}

// Returns after the first write that takes any bytes, even if only part of the data went out. A
// caller passing 100 bytes may find *written at 40 and must send the remaining 60 itself.
int serial_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms)
{
    if (written)
        *written = 0;
    auto* c = static_cast<serial_ctx*>(context);
    if (!c || c->fd < 0 || !data || length <= 0)
        return -1;
    // Without a limit of its own the port's write limit applies, so a
    // device that takes nothing cannot hold the caller for ever.
    int limit = timeout_ms > 0 ? timeout_ms : kDefaultWriteLimitMs;
    // One deadline covers the whole loop, so interrupted polls and retries do not extend the
    // limit.
    int64_t deadline = utils_now_ms() + limit;
    for (;;) {
        if (c->stop)
            return -1;
        ssize_t n = write(c->fd, data, size_t(length));
        if (n > 0) {
            if (written)
                *written = int(n);
            return 0;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            log_error("SERIAL: error writing data to device '%s'!\n", c->path);
            return -1;
        }
        int64_t left = deadline - utils_now_ms();
        if (left <= 0) {
            log_write("SERIAL", "Write time-out on device '%s'.\n", c->path);
            return -1;
        }
        // Waits for room in the output queue or for the stop signal, whichever comes first, so a
        // disconnect does not have to sit out the write limit.
        pollfd fds[2] = {{c->fd, POLLOUT, 0}, {c->stop_fd, POLLIN, 0}};
        int r = poll(fds, 2, int(left));
        if (r < 0 && errno != EINTR)
            return -1;
        if (fds[1].revents)
            return -1;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
    }
}

int serial_waitget(void* context, int mask, int* flags)
{
    if (flags)
        *flags = 0;
    auto* c = static_cast<serial_ctx*>(context);
    if (!c)
        return 0;
    return c->occurred & mask;
}

int serial_waitset(void* context, int mask)
{
    auto* c = static_cast<serial_ctx*>(context);
    if (!c)
        return -1;
    c->watched = mask;
    return 0;
}

// Waits on all contexts at once and stores an event in each. A time-out also returns 0, so the
// outcome has to be fetched with serial_waitget; -1 means bad arguments or a failed poll.
int serial_waitfor(void** contexts, int count, int timeout_ms)
{
    if (!contexts || count < 1 || count > 255)
        return -1;
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<serial_ctx*>(contexts[i]);
        if (!c || c->fd < 0)
            return -1;
        c->occurred = 0;
    }
    // Each context uses two slots, the device at 2*i and its stop signal at 2*i+1. The limit of
    // 255 contexts checked above keeps the indexes within these 510 entries.
    pollfd fds[2 * 255];
    int64_t deadline = timeout_ms > 0 ? utils_now_ms() + timeout_ms : 0;
    for (;;) {
        for (int i = 0; i < count; ++i) {
            auto* c = static_cast<serial_ctx*>(contexts[i]);
            // poll reports errors and hang-ups even when no events are requested, so a lost device
            // is noticed although received data is not watched.
            short events = (c->watched & COMM_EV_RXCHAR) ? POLLIN : 0;
            fds[2 * i] = {c->fd, events, 0};
            fds[2 * i + 1] = {c->stop_fd, POLLIN, 0};
        }
        // A timeout_ms of 0 or less leaves this at -1, which makes poll wait without limit.
        int wait_ms = -1;
        if (timeout_ms > 0) {
            int64_t left = deadline - utils_now_ms();
            wait_ms = left > 0 ? int(left) : 0;
        }
        int r = poll(fds, nfds_t(2 * count), wait_ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            log_error("SERIAL: waiting for the port failed: %s\n", strerror(errno));
            return -1;
        }
        bool all_empty = true;  // every context saw data ready with no byte waiting
        for (int i = 0; i < count; ++i) {
            auto* c = static_cast<serial_ctx*>(contexts[i]);
            int ev = 0;
            bool empty_rx = false;
            // Stop and device errors are tested before data, so a hang-up with bytes still queued
            // is reported as an error.
            if (c->stop || fds[2 * i + 1].revents) {
                ev = COMM_EV_ERROR;
            } else if (fds[2 * i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // The device went away (a pulled adapter, a closed pty master).
                ev = COMM_EV_ERROR;
            } else if (fds[2 * i].revents & POLLIN) {
                int waiting = bytes_waiting(c->fd);
                if (waiting > 0) {
                    ev = COMM_EV_RXCHAR;
                    int queued = 0;
                    // An empty output queue is reported only together with received data; it does
                    // not end the wait by itself.
                    if ((c->watched & COMM_EV_TXEMPTY) && ioctl(c->fd, TIOCOUTQ, &queued) == 0 &&
                        queued == 0)
                        ev |= COMM_EV_TXEMPTY;
                } else if (waiting < 0) {
                    ev = COMM_EV_ERROR;
                } else {
                    empty_rx = true;
                }
            } else {
                // Also reached when another context ended the wait: with data on the first of two,
                // the second records a time-out event.
                ev = COMM_EV_TIMEOUT;
            }
            if (!empty_rx)
                all_empty = false;
            if (ev)
                c->occurred = ev;
        }
        if (!all_empty || r == 0)
            return 0;
        // Data was signalled but nothing is there yet: keep waiting, without
        // an empty read or an early idle event.
        if (timeout_ms > 0 && deadline - utils_now_ms() <= 0) {
            for (int i = 0; i < count; ++i)
                static_cast<serial_ctx*>(contexts[i])->occurred = COMM_EV_TIMEOUT;
            return 0;
        }
        // poll would report the same readiness again immediately, so without this pause the loop
        // would spin at full processor load.
        usleep(1000);
    }
}
