#include "tests/emulator/emulator.h"

#include "tests/emulator/instrument.h"
#include "tests/emulator/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace vemu {

namespace {

using Clock = std::chrono::steady_clock;

// Output beyond this much unsent data means the peer stopped reading: it is
// dropped rather than letting the queue grow without bound.
constexpr size_t kMaxQueued = 64u << 20;

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in loopbackAddress(const char* text, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

bool isLoopback(const sockaddr_in& a)
{
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

} // namespace

struct Emulator::Impl {
    struct Client {
        int fd = -1;
        wire::Parser parser;
        std::vector<uint8_t> out;
        bool closing = false;
    };
    struct Pending {
        Clock::time_point due;
        uint64_t client;
        std::vector<uint8_t> bytes;
    };

    explicit Impl(const Config& c) : instrument(c) {}

    // Shared state, guarded by m.
    mutable std::mutex m;
    mutable std::condition_variable changed;
    Instrument instrument;
    std::vector<Fault> faults;
    std::vector<Received> log;
    size_t discoveryCount = 0;
    uint16_t port = 0;
    bool running = false;
    uint64_t dropRequests = 0;
    uint64_t dropsServed = 0;

    // Loop thread state.
    std::thread thread;
    std::atomic<bool> stopFlag{false};
    int wake[2] = {-1, -1};
    int listenFd = -1;
    int udpFd = -1;
    int udpSendFd = -1;
    std::map<uint64_t, Client> clients;
    uint64_t nextClientId = 1;
    std::vector<Pending> pending;

    bool open(uint16_t wanted);
    void closeAll();
    void loop();
    void wakeLoop();
    void acceptClients();
    void readClient(uint64_t id, Client& c);
    void writeClient(Client& c);
    void serveDiscovery();
    void process(uint64_t id, Client& c, const wire::Frame& request);
    void queue(Client& c, const std::vector<uint8_t>& bytes);
};

bool Emulator::Impl::open(uint16_t wanted)
{
    if (pipe(wake) != 0)
        return false;
    setNonBlocking(wake[0]);
    setNonBlocking(wake[1]);

    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopbackAddress("127.0.0.1", wanted);
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || listen(listenFd, 16) != 0 || !setNonBlocking(listenFd)) {
        closeAll();
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);

    if (instrument.config().discovery) {
        // Bound to the loopback broadcast address: it receives the program's
        // discovery broadcasts while unicast replies to port 4455 (ours and
        // any other instrument's) go to the program's own listener.
        udpFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        setsockopt(udpFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in u = loopbackAddress("127.255.255.255", instrument.config().discoveryPort);
        if (udpFd < 0 || bind(udpFd, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0)
            closeFd(udpFd);
        udpSendFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in s = loopbackAddress("127.0.0.1", 0);
        if (udpSendFd >= 0 && bind(udpSendFd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0)
            closeFd(udpSendFd);
    }
    return true;
}

void Emulator::Impl::closeAll()
{
    for (auto& [id, c] : clients)
        closeFd(c.fd);
    clients.clear();
    pending.clear();
    closeFd(listenFd);
    closeFd(udpFd);
    closeFd(udpSendFd);
    closeFd(wake[0]);
    closeFd(wake[1]);
}

void Emulator::Impl::wakeLoop()
{
    const char b = 1;
    if (wake[1] >= 0)
        [[maybe_unused]] auto n = ::write(wake[1], &b, 1);
}

void Emulator::Impl::queue(Client& c, const std::vector<uint8_t>& bytes)
{
    if (c.closing)
        return;
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    if (c.out.size() > kMaxQueued)
        c.closing = true;
}

void Emulator::Impl::acceptClients()
{
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        clients[nextClientId++].fd = fd;
    }
}

void Emulator::Impl::readClient(uint64_t id, Client& c)
{
    uint8_t buf[8192];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c.closing = true;
            c.out.clear();
            return;
        }
        if (n < 0)
            return;
        std::vector<wire::Frame> frames;
        c.parser.feed(buf, static_cast<size_t>(n), frames);
        for (const wire::Frame& f : frames) {
            process(id, c, f);
            if (c.closing)
                return;
        }
    }
}

void Emulator::Impl::writeClient(Client& c)
{
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            c.closing = true;
            c.out.clear();
            return;
        }
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
}

void Emulator::Impl::process(uint64_t id, Client& c, const wire::Frame& request)
{
    std::unique_lock lock(m);
    log.push_back({request.id, request.word, request.data});
    changed.notify_all();

    const Fault* fault = nullptr;
    Fault applied;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if ((it->command >= 0 && it->command != request.id) || (it->node >= 0 && it->node != request.word)
            || it->count == 0)
            continue;
        applied = *it;
        fault = &applied;
        if (it->count > 0 && --it->count == 0)
            faults.erase(it);
        break;
    }

    auto reply = [&](uint16_t frameId, uint8_t status, std::vector<uint8_t> data = {}) {
        wire::Frame f;
        f.id = frameId;
        f.word = request.word;
        f.status = status;
        f.data = std::move(data);
        return f;
    };
    const uint16_t replyId = static_cast<uint16_t>(request.id + wire::kReplyOffset);

    std::optional<wire::Frame> answer;
    Clock::time_point due{};
    if (!fault) {
        answer = instrument.handle(request);
    } else {
        switch (fault->kind) {
        case Fault::Kind::Drop:
            c.closing = true;
            c.out.clear();
            return;
        case Fault::Kind::ErrorStatus:
            answer = reply(replyId, fault->status);
            break;
        case Fault::Kind::Reply3002:
            answer = reply(wire::kErrorReply, fault->status);
            break;
        case Fault::Kind::Reply3001:
            answer = reply(wire::kErrorRetry, 0);
            break;
        case Fault::Kind::Reply:
            answer = reply(replyId, 0, fault->data);
            break;
        case Fault::Kind::Silence:
            instrument.handle(request);
            return;
        case Fault::Kind::Delay:
            answer = instrument.handle(request);
            due = Clock::now() + std::chrono::milliseconds(fault->delayMs);
            break;
        }
    }
    lock.unlock();
    if (!answer)
        return;
    if (due != Clock::time_point{})
        pending.push_back({due, id, wire::encode(*answer)});
    else
        queue(c, wire::encode(*answer));
}

void Emulator::Impl::serveDiscovery()
{
    for (;;) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(udpFd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        // Answer loopback senders only: the emulator never sends off the host.
        if (!isLoopback(from) || udpSendFd < 0)
            continue;
        wire::Parser parser;
        std::vector<wire::Frame> frames;
        parser.feed(buf, static_cast<size_t>(n), frames);
        for (const wire::Frame& f : frames) {
            if (f.id != wire::kDiscoveryRequest)
                continue;
            std::vector<uint8_t> bytes;
            {
                std::lock_guard lock(m);
                bytes = wire::encode(instrument.discoveryReply());
                ++discoveryCount;
                changed.notify_all();
            }
            sockaddr_in to = from;
            to.sin_port = htons(instrument.config().discoveryPort);
            sendto(udpSendFd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
}

void Emulator::Impl::loop()
{
    while (!stopFlag.load()) {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        fds.push_back({wake[0], POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        fds.push_back({udpFd, POLLIN, 0});   // a negative fd is ignored by poll
        for (auto& [id, c] : clients) {
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            ids.push_back(id);
        }
        int timeoutMs = -1;
        const auto now = Clock::now();
        for (const Pending& p : pending) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(p.due - now).count();
            timeoutMs = std::max(0, timeoutMs < 0 ? static_cast<int>(ms) : std::min(timeoutMs, static_cast<int>(ms)));
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        {
            std::unique_lock lock(m);
            if (dropsServed != dropRequests) {
                for (auto& [id, c] : clients)
                    closeFd(c.fd);
                clients.clear();
                pending.clear();
                dropsServed = dropRequests;
                changed.notify_all();
                continue;
            }
        }
        if (fds[1].revents & POLLIN)
            acceptClients();
        if (fds[2].revents & POLLIN)
            serveDiscovery();
        for (size_t i = 0; i < ids.size(); ++i) {
            auto it = clients.find(ids[i]);
            if (it == clients.end())
                continue;
            if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))
                readClient(ids[i], it->second);
        }

        const auto later = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due > later) {
                ++it;
                continue;
            }
            auto c = clients.find(it->client);
            if (c != clients.end())
                queue(c->second, it->bytes);
            it = pending.erase(it);
        }
        for (auto it = clients.begin(); it != clients.end();) {
            writeClient(it->second);
            if (it->second.closing && it->second.out.empty()) {
                closeFd(it->second.fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    closeAll();
}

// ---------------------------------------------------------------------------

Emulator::Emulator(Config config) : d(std::make_unique<Impl>(config)) {}

Emulator::~Emulator()
{
    stop();
}

bool Emulator::start(uint16_t port)
{
    if (running())
        stop();
    if (!d->open(port))
        return false;
    d->stopFlag = false;
    {
        std::lock_guard lock(d->m);
        d->running = true;
        d->dropsServed = d->dropRequests;
    }
    d->thread = std::thread([this] { d->loop(); });
    return true;
}

void Emulator::stop()
{
    if (!d->thread.joinable())
        return;
    d->stopFlag = true;
    d->wakeLoop();
    d->thread.join();
    std::lock_guard lock(d->m);
    d->running = false;
    d->changed.notify_all();
}

bool Emulator::restart()
{
    uint16_t port;
    {
        std::lock_guard lock(d->m);
        port = d->port;
    }
    stop();
    return start(port);
}

uint16_t Emulator::port() const
{
    std::lock_guard lock(d->m);
    return d->port;
}

bool Emulator::running() const
{
    std::lock_guard lock(d->m);
    return d->running;
}

void Emulator::setSerial(const std::string& serial)
{
    std::lock_guard lock(d->m);
    d->instrument.setSerial(serial);
}

void Emulator::setPose(Pose pose)
{
    std::lock_guard lock(d->m);
    d->instrument.setPose(pose);
}

void Emulator::injectFault(const Fault& fault)
{
    std::lock_guard lock(d->m);
    d->faults.push_back(fault);
}

void Emulator::clearFaults()
{
    std::lock_guard lock(d->m);
    d->faults.clear();
}

std::vector<Received> Emulator::received() const
{
    std::lock_guard lock(d->m);
    return d->log;
}

size_t Emulator::countReceived(uint16_t commandId, int node) const
{
    std::lock_guard lock(d->m);
    return static_cast<size_t>(std::count_if(d->log.begin(), d->log.end(), [&](const Received& r) {
        return r.id == commandId && (node < 0 || r.word == node);
    }));
}

void Emulator::clearReceived()
{
    std::lock_guard lock(d->m);
    d->log.clear();
}

bool Emulator::waitReceived(uint16_t commandId, size_t count, int timeoutMs, int node) const
{
    std::unique_lock lock(d->m);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(d->log.begin(), d->log.end(), [&](const Received& r) {
                   return r.id == commandId && (node < 0 || r.word == node);
               }))
            >= count;
    });
}

size_t Emulator::discoveryRequests() const
{
    std::lock_guard lock(d->m);
    return d->discoveryCount;
}

void Emulator::dropClients()
{
    std::unique_lock lock(d->m);
    if (!d->running)
        return;
    const uint64_t ticket = ++d->dropRequests;
    d->wakeLoop();
    d->changed.wait(lock, [&] { return d->dropsServed >= ticket || !d->running; });
}

} // namespace vemu
