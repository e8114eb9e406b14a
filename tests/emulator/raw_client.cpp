/*
 * Connects to a port on the loopback interface, writes bytes or encoded frames, and turns what
 * comes back into a queue of parsed frames. Received bytes enter through fill(), which feeds the
 * parser; next() takes frames from the queue's front, and nextWithId() and request() filter what
 * next() gives them. A lost connection is remembered in eof_ until the next connect(), while
 * frames parsed before it can still be read.
 */
#include "tests/emulator/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vemu::test {

RawClient::~RawClient()
{
    close();
}

bool RawClient::connect(uint16_t port)
{
    // Drops the old socket, partial frame and queued frames, so a reconnect cannot return a frame
    // from the earlier connection.
    close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    // Only a successful connect clears this flag; close() leaves it as it was.
    eof_ = false;
    return true;
}

void RawClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    parser_.reset();
    frames_.clear();
}

bool RawClient::sendBytes(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // a failed call instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

bool RawClient::send(uint16_t id, uint16_t word, const std::vector<uint8_t>& data)
{
    wire::Frame f;
    f.id = id;
    f.word = word;
    f.data = data;
    return sendBytes(wire::encode(f));
}

// Does at most one poll and one read. True means bytes arrived, not that a whole frame is ready,
// so callers loop.
bool RawClient::fill(int timeoutMs)
{
    if (fd_ < 0 || eof_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    uint8_t buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // An orderly close (0) and a read error (-1) both count as the end of the connection.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    parser_.feed(buf, static_cast<size_t>(n), frames_);
    return true;
}

std::optional<wire::Frame> RawClient::next(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (frames_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // With 0 ms left it still polls once, so a zero time-out picks up bytes already waiting.
        if (left.count() < 0 || (!fill(static_cast<int>(left.count())) && eof_))
            return std::nullopt;
    }
    wire::Frame f = std::move(frames_.front());
    frames_.erase(frames_.begin());
    return f;
}

std::optional<wire::Frame> RawClient::nextWithId(uint16_t id, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return std::nullopt;
        auto f = next(static_cast<int>(left.count()));
        if (!f)
            return std::nullopt;
        if (f->id == id)
            return f;
    }
}

std::optional<wire::Frame> RawClient::request(uint16_t id, uint16_t word, const std::vector<uint8_t>& data,
                                              int timeoutMs)
{
    if (!send(id, word, data))
        return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return std::nullopt;
        auto f = next(static_cast<int>(left.count()));
        if (!f)
            return std::nullopt;
        // Either error id also ends the wait; frames passed over here are discarded, not queued
        // again.
        if (f->id == id + wire::kReplyOffset || f->id == wire::kErrorReply || f->id == wire::kErrorRetry)
            return f;
    }
}

bool RawClient::closedByPeer(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!eof_ && std::chrono::steady_clock::now() < end)
        fill(50);
    return eof_;
}

} // namespace vemu::test
