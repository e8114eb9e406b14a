/*
 * Opens a pseudo-terminal pair and, when given a port, runs one thread that copies bytes both ways
 * between the master side and a loopback TCP socket. The constructor starts that thread last, once
 * every descriptor it polls exists. A byte written to a pipe wakes the thread out of its unlimited
 * poll, and it is joined before any descriptor is closed, so none disappears while in use.
 */
#include "pty_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vvtest {

PtyBridge::PtyBridge(uint16_t port)
{
    char name[256] = {};
    termios raw;
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (port == 0)
        return;
    sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Setting master_ to -1 makes ok() report the failure. The destructor closes whatever else was
    // opened.
    if (sock_ < 0 || connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        close(master_);
        master_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

PtyBridge::~PtyBridge()
{
    stopBridge();
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

void PtyBridge::stopBridge()
{
    // A thread that already returned by itself is still joinable and must be joined too; the byte
    // then just stays unread.
    if (thread_.joinable()) {
        char x = 1;
        ssize_t r = write(wake_[1], &x, 1);
        (void)r;
        thread_.join();
    }
    if (sock_ >= 0) {
        close(sock_);
        sock_ = -1;
    }
    // Resetting to -1 makes a second call harmless, as happens when the destructor follows
    // hangUp().
    for (int& fd : wake_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void PtyBridge::hangUp()
{
    stopBridge();
    if (master_ >= 0)
        close(master_);
    master_ = -1;
    if (slave_ >= 0)
        close(slave_);
    slave_ = -1;
}

namespace {
bool writeAll(int fd, const char* p, ssize_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, size_t(n));
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}
} // namespace

void PtyBridge::run()
{
    char buf[4096];
    for (;;) {
        pollfd fds[3] = {{master_, POLLIN, 0}, {sock_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0)
            continue;
        // Checked first, so a stop request wins over data that is still waiting.
        if (fds[2].revents)
            return;
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0 && !writeAll(sock_, buf, n))
                return;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(sock_, buf, sizeof buf, 0);
            if (n <= 0)
                return;  // the emulator went away
            if (!writeAll(master_, buf, n))
                return;
        }
    }
}

} // namespace vvtest
