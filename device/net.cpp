// TCP transport: a non-blocking socket with poll. A stop descriptor
// (eventfd) lets another thread break the reader's connect, wait or read at
// once; the socket itself is only closed by net_free, so a disconnect from
// another thread never closes a descriptor under the reader.
#include "device/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "device/comm.h"
#include "device/log.h"
#include "device/utils.h"

namespace {

// Runs one TCP connection per context and blocks only in poll. After net_init and net_set_params,
// net_connect opens the socket; a reader then chooses events with net_waitset, sleeps in
// net_waitfor, asks net_waitget what occurred and calls net_read or net_write. Each poll also
// watches the context's stop descriptor, which net_disconnect signals from another thread. Stop is
// never cleared, so a disconnected context refuses a new net_connect. net_free comes last, when no
// other thread uses the context.
constexpr const char* kChannel = "NET";

// sock, open and stop are atomic because net_disconnect may run beside the reader; the other
// fields are plain and need a single user at a time once written.
struct net_ctx {
    std::atomic<int> sock{-1};
    std::atomic<int> open{0};
    std::atomic<int> stop{0};
    int stop_fd = -1;
    int id = 0;
    char host[256] = {};
    int port = 0;
    int timeout_ms = 0;
    int watched = 0;
    int occurred = 0;
};

bool stop_requested(const net_ctx* c) { return c->stop.load() != 0; }

// For connect and write, 0 or less means no time limit: 0 becomes -1, which poll takes as forever,
// while 5000 stays five seconds. net_waitfor does not use this and treats 0 as an immediate check.
int poll_timeout(int ms) { return ms <= 0 ? -1 : ms; }

}  // namespace

int net_init_stack() { return 0; }
int net_shut_stack() { return 0; }

int net_set_params(void* context, int id, const char* host, int port, int timeout_ms)
{
    auto* c = static_cast<net_ctx*>(context);
    if (!c || !host)
        return -1;
    c->id = id;
    utils_strlcpy(c->host, host, sizeof c->host);
    c->port = port;
    c->timeout_ms = timeout_ms;
    return 0;
}

int net_init(void** context)
{
    if (!context)
        return -1;
    auto* c = new (std::nothrow) net_ctx;
    if (!c)
        return -1;
    c->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->stop_fd < 0) {
        delete c;
        return -1;
    }
    *context = c;
    return 0;
}

int net_free(void** context)
{
    if (!context || !*context)
        return 0;
    auto* c = static_cast<net_ctx*>(*context);
    int s = c->sock.exchange(-1);
    if (s >= 0)
        close(s);
    if (c->stop_fd >= 0)
        close(c->stop_fd);
    delete c;
    *context = nullptr;
    return 0;
}

int net_connect(void* context)
{
    auto* c = static_cast<net_ctx*>(context);
    if (!c || stop_requested(c))
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(c->port));
    // Dotted IPv4 addresses only: no name look-up.
    if (c->port <= 0 || c->port > 0xFFFF || inet_pton(AF_INET, c->host, &addr.sin_addr) != 1) {
        log_write(kChannel, "%d:Net socket connection error '%s': %s\n", c->id, c->host,
                  "invalid address");
        return -1;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    log_write(kChannel, "%d:Net socket connection in progress to host '%s'...\n", c->id, c->host);
    int r = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS) {
        log_write(kChannel, "%d:Net socket connection error '%s': %s\n", c->id, c->host,
                  strerror(errno));
        close(s);
        return -1;
    }
    if (r != 0) {
        pollfd fds[2] = {{s, POLLOUT, 0}, {c->stop_fd, POLLIN, 0}};
        int n;
        do {
            n = poll(fds, 2, poll_timeout(c->timeout_ms));
        } while (n < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        // POLLOUT is also raised when the attempt fails, so SO_ERROR decides whether the
        // connection stands. A timeout, a refused connection and a stop request all end in the one
        // message below.
        bool ok = n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & POLLOUT) &&
                  getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        if (!ok) {
            log_write(kChannel, "%d:Net socket connection timeout '%s'!\n", c->id, c->host);
            close(s);
            return -1;
        }
    }
    // The socket is published before stop is tested again, while net_disconnect sets stop before
    // it loads the socket. In whichever order the threads run, either net_disconnect shuts this
    // socket down or the test here sees stop; closing it is then left to net_free.
    c->sock = s;
    c->open = 1;
    if (stop_requested(c)) {  // a disconnect raced the connect
        c->open = 0;
        return -1;
    }
    log_write(kChannel, "%d:Net socket connected to host '%s'.\n", c->id, c->host);
    return 0;
}

int net_disconnect(void* context)
{
    auto* c = static_cast<net_ctx*>(context);
    if (!c)
        return 0;
    c->stop = 1;
    uint64_t one = 1;
    // The counter is never read back, so the descriptor stays readable and every later poll on it
    // returns at once.
    ssize_t w = write(c->stop_fd, &one, sizeof one);
    (void)w;
    int s = c->sock.load();
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
    c->open = 0;
    return 0;
}

// Takes the buffer size in *length and puts the received byte count there. A result of 0 with
// *length 0 means nothing has arrived yet; the peer's orderly close, where recv gives 0, returns
// -1 instead.
int net_read(void* context, uint8_t* buffer, int* length)
{
    auto* c = static_cast<net_ctx*>(context);
    if (!c || !buffer || !length || *length <= 0 || !c->open.load() || c->sock.load() < 0)
        return -1;
    ssize_t n = recv(c->sock.load(), buffer, size_t(*length), MSG_DONTWAIT);
    if (n > 0) {
        *length = int(n);
        return 0;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        *length = 0;
        return 0;
    }
    *length = 0;
    return -1;  // the peer closed, or the socket failed
}

// Sends at most once and may take only part: with length 1000 and room for 300, *written is 300
// and the result 0, and the caller sends the rest. A result of 0 with *written 0 means try again;
// a timeout gives -1.
int net_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms)
{
    auto* c = static_cast<net_ctx*>(context);
    if (written)
        *written = 0;
    if (!c || c->sock.load() < 0 || !c->open.load())
        return -1;
    if (length == 0)
        return 0;
    if (!data || length < 0)
        return -1;
    int s = c->sock.load();
    pollfd fds[2] = {{s, POLLOUT, 0}, {c->stop_fd, POLLIN, 0}};
    int n;
    do {
        n = poll(fds, 2, poll_timeout(timeout_ms));
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP)) ||
        !(fds[0].revents & POLLOUT))
        return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // by default ends the process.
    ssize_t sent = send(s, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
        if (written)
            *written = int(sent);
        return 0;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;
}

int net_waitget(void* context, int mask, int* flags)
{
    if (flags)
        *flags = 0;
    auto* c = static_cast<net_ctx*>(context);
    return c ? (c->occurred & mask) : 0;
}

int net_waitset(void* context, int mask)
{
    auto* c = static_cast<net_ctx*>(context);
    if (!c)
        return -1;
    c->watched = mask;
    return 0;
}

int net_waitfor(void** contexts, int count, int timeout_ms)
{
    if (!contexts || count <= 0 || count > 64)
        return -1;
    // Two entries for each context, the socket at 2i and the stop descriptor at 2i + 1, hence the
    // limit of 64.
    pollfd fds[128];
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<net_ctx*>(contexts[i]);
        if (!c || c->sock.load() < 0)
            return -1;
        short events = 0;
        if (c->watched & COMM_EV_RXCHAR)
            events |= POLLIN;
        if (c->watched & COMM_EV_TXREADY)
            events |= POLLOUT;
        fds[2 * i] = {c->sock.load(), events, 0};
        fds[2 * i + 1] = {c->stop_fd, POLLIN, 0};
    }
    int n;
    do {
        n = poll(fds, nfds_t(2 * count), timeout_ms < 0 ? -1 : timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        auto* c = static_cast<net_ctx*>(contexts[i]);
        short re = fds[2 * i].revents;
        int ev = 0;
        // Stop outranks everything. Readable data come before an error or hang-up, so bytes the
        // peer sent before closing are still read.
        if ((fds[2 * i + 1].revents & POLLIN) || c->stop.load()) {
            ev = COMM_EV_ERROR;
        } else if (re & POLLIN) {
            // Data (or the peer's end of stream, which the read reports).
            ev = COMM_EV_RXCHAR;
            if (re & POLLOUT)
                ev |= COMM_EV_TXREADY;
        } else if (re & (POLLERR | POLLHUP | POLLNVAL)) {
            ev = COMM_EV_ERROR;
        } else if (re & POLLOUT) {
            ev = COMM_EV_TXREADY;
        } else {
            // Also set for an idle context when another one ended the wait.
            ev = COMM_EV_TIMEOUT;
        }
        c->occurred = ev;
    }
    return 0;
}
