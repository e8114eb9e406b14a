/*
 * Serves an emulated instrument over loopback TCP, with optional UDP discovery, and lets a test
 * script its faults, events and state from other threads. One loop thread owns the connections and
 * held replies: it polls, reads frames, has process() answer them, writes the answers, then runs
 * the emulated clock in tick(). The public methods reach the instrument, fault list, request log
 * and event outbox under the mutex m, and a pipe wakes the loop when there is work for it. start()
 * creates the sockets before the thread; stop() joins the thread before closing the pipe. The
 * instrument, faults and log outlive a restart.
 */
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

// The emulated clock advances in steps of about this many milliseconds.
constexpr int kTickMs = 20;
// A loop turn runs the clock at most this many emulated seconds (a second's
// events of every segment); a clock further behind runs on in the next
// turns, with requests served in between.
constexpr double kMaxClockSlice = 1.0;
// A stalled loop (a debugger, a loaded machine) catches up at most this many
// wall-clock seconds.
constexpr double kMaxCatchUp = 1.0;

// Resets fd to -1, so a second close of the same variable does nothing. Closing a stale number
// instead could hit a descriptor that another thread has opened since.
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

// The text must be a dotted IPv4 address, and the port is given in host byte order.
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

// While the loop runs, the sockets, clients and pending replies are used by its thread alone and
// need no lock. The wake pipe is the exception: other threads write to it, so it is opened,
// written and closed under m.
struct Emulator::Impl {
    // Setting closing does not end the connection at once: queue() refuses further output, and
    // writeClients() erases the client when out is empty. A path that wants the connection gone
    // without sending the rest clears out as well.
    struct Client {
        int fd = -1;
        wire::Parser parser;
        std::vector<uint8_t> out;
        bool closing = false;
    };
    // A reply held back by a Delay or Duplicate fault. It keeps the client's id, not a reference,
    // because the client may be gone by the due time. Ids are never reused, so a late reply cannot
    // reach a newer connection.
    struct Pending {
        Clock::time_point due;
        uint64_t client;
        std::vector<uint8_t> bytes;
    };

    explicit Impl(const Config& c) : instrument(c) {}

    // Shared state, guarded by m.
    mutable std::mutex m;
    // One condition variable serves several events: a request logged, a discovery answered, a drop
    // or release served, the emulator stopped. Each waiter therefore has to test its own predicate
    // after waking.
    mutable std::condition_variable changed;
    Instrument instrument;
    // Kept in the order of injection; process() applies the first one that matches.
    std::vector<Fault> faults;
    std::vector<Received> log;
    size_t discoveryCount = 0;
    uint16_t port = 0;
    bool running = false;
    uint64_t dropRequests = 0;
    uint64_t releaseRequests = 0;   // releaseDelayed() calls, and those served
    uint64_t releasesServed = 0;
    size_t releaseCount = 0;        // replies the latest call releases
    uint64_t dropsServed = 0;
    std::vector<std::vector<uint8_t>> outbox;   // event frames for every client

    // Queues event frames for every client (m held).
    void publish(const std::vector<wire::Frame>& events)
    {
        for (const wire::Frame& f : events)
            outbox.push_back(wire::encode(f));
        if (!events.empty())
            wakeLoop();
    }

    // Loop thread state.
    std::thread thread;
    std::atomic<bool> stopFlag{false};
    int wake[2] = {-1, -1};
    int listenFd = -1;
    int udpFd = -1;
    int udpSendFd = -1;
    std::map<uint64_t, Client> clients;
    uint64_t nextClientId = 1;
    // In the order the replies were held, not sorted by due time; releaseDelayed() counts from the
    // front.
    std::vector<Pending> pending;

    bool open(uint16_t wanted);
    void closeAll();
    void closeWake();
    void loop();
    void wakeLoop();   // m held
    // Asks the loop to serve one more request of a kind (a count of those
    // asked and of those served) and waits until it has (m not held).
    void askLoop(uint64_t& requests, const uint64_t& served);
    void acceptClients();
    void readClient(uint64_t id, Client& c);
    void writeClient(Client& c);
    void serveDiscovery();
    void process(uint64_t id, Client& c, const wire::Frame& request);
    void queue(Client& c, const std::vector<uint8_t>& bytes);
    // Runs the clock a slice on; true while it is still behind.
    bool tick();
    void writeClients();
    Clock::time_point lastTick{};
    double owedSeconds = 0;   // wall-clock time the clock has still to run
};

// Returns false with nothing left open if the pipe or the TCP listener cannot be set up. Discovery
// is not essential: a UDP socket that cannot be bound stays at -1, and the emulator still starts.
bool Emulator::Impl::open(uint16_t wanted)
{
    {
        // Other threads write the wake pipe under m (wakeLoop).
        std::lock_guard lock(m);
        if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
    }

    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets restart() bind the same port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopbackAddress("127.0.0.1", wanted);
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || listen(listenFd, 16) != 0 || !setNonBlocking(listenFd)) {
        closeAll();
        closeWake();
        return false;
    }
    // With port 0 the system picks a free port, so the number really bound is read back. port()
    // reports it and restart() asks for it again.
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

// Runs on the loop thread as it ends, or in open() before that thread exists, so it needs no lock.
// It leaves the wake pipe alone, since other threads may still write to it.
void Emulator::Impl::closeAll()
{
    for (auto& [id, c] : clients)
        closeFd(c.fd);
    clients.clear();
    pending.clear();
    closeFd(listenFd);
    closeFd(udpFd);
    closeFd(udpSendFd);
}

// Holding m keeps the descriptor from being closed between the check and the write in wakeLoop().
// stop() calls this only after joining the thread, which polls the read end.
void Emulator::Impl::closeWake()
{
    std::lock_guard lock(m);
    closeFd(wake[0]);
    closeFd(wake[1]);
}

// A failed write can be ignored: the pipe is non-blocking, and if it is full it is already
// readable, so the loop wakes anyway. Without an open pipe this does nothing.
void Emulator::Impl::wakeLoop()
{
    const char b = 1;
    if (wake[1] >= 0)
        [[maybe_unused]] auto n = ::write(wake[1], &b, 1);
}

// The limit is tested after appending, so the last frame taken may pass it. From then on nothing
// more is accepted, and the client is removed once its queue has been sent or the connection
// fails.
void Emulator::Impl::queue(Client& c, const std::vector<uint8_t>& bytes)
{
    if (c.closing)
        return;
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    if (c.out.size() > kMaxQueued)
        c.closing = true;
}

// Takes all waiting connections in one go. The listener is non-blocking, so accept4 fails instead
// of waiting when there are none left, which ends the loop.
void Emulator::Impl::acceptClients()
{
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Turns off Nagle's algorithm, so small replies are sent at once instead of waiting for
        // earlier data to be acknowledged.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        clients[nextClientId++].fd = fd;
    }
}

// Reads until the socket has no more data and processes each complete frame as it appears. The
// parser belongs to the client because a frame may be split over several reads.
void Emulator::Impl::readClient(uint64_t id, Client& c)
{
    uint8_t buf[8192];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // An end of stream or a real error means the peer is gone: its unsent output is discarded,
        // so the next writeClients() removes it. EAGAIN and EINTR only end this pass, and poll
        // reports any remaining data again.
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
            // process() may mark any client as closing, but it never erases one, so the reference
            // c stays valid. Frames left over after c starts closing are not processed.
            process(id, c, f);
            if (c.closing)
                return;
        }
    }
}

// Sends as much as the socket takes now; a partial send removes just the bytes sent, and POLLOUT
// brings the loop back for the rest. MSG_NOSIGNAL turns a write to a closed connection into an
// error instead of a SIGPIPE that would end the process.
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

// Logs the request, picks a fault if one applies, obtains the answer under m, then queues the
// frames with m released. The order on the wire is: events published earlier, the reply, then the
// events this request caused. A held reply is the exception, as it goes out later from pending.
void Emulator::Impl::process(uint64_t id, Client& c, const wire::Frame& request)
{
    std::unique_lock lock(m);
    Received entry;
    entry.id = request.id;
    entry.word = request.word;
    entry.data = request.data;
    log.push_back(std::move(entry));
    const size_t logIndex = log.size() - 1;
    // Waiters need m to look at the log, so they see this entry only when the lock is released
    // below, with its reply fields already filled in.
    changed.notify_all();

    // A request sent again gets the answer it had, before any fault: a fault
    // stands for one exchange on the wire, and that exchange is over. An
    // instrument whose replies have stopped (Mute) answers it no more.
    std::optional<wire::Frame> again = instrument.answerAgain(request);
    const Fault* fault = nullptr;
    Fault applied;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (again && it->kind != Fault::Kind::Mute)
            continue;
        // A negative command or node matches any request. A fault whose count is 0 never applies.
        if ((it->command >= 0 && it->command != request.id) || (it->node >= 0 && it->node != request.word)
            || it->count == 0)
            continue;
        // Works on a copy, because erasing the fault would leave a pointer into the vector
        // dangling. A count of 2 serves two requests and is then removed; a negative count is
        // never reduced, so that fault stays until clearFaults().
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
    Clock::time_point duplicateDue{};
    // A repeated request is answered with the stored reply and does not reach handle() a second
    // time.
    if (again && !fault) {
        answer = std::move(again);
    } else if (!fault) {
        answer = instrument.handle(request);
    } else {
        switch (fault->kind) {
        case Fault::Kind::Drop:
            // The instrument never sees the request: its log entry stays unanswered, and clearing
            // the output ends the connection without sending what was queued.
            c.closing = true;
            c.out.clear();
            return;
        case Fault::Kind::ErrorStatus:
            // For this and the next three kinds handle() is not called, so the reply is made up
            // here and the command is not carried out.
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
            if (fault->word >= 0)
                answer->word = static_cast<uint16_t>(fault->word);
            instrument.answeredInstead(request, fault->data);
            break;
        case Fault::Kind::Silence:
        case Fault::Kind::Mute:
            // Acted on, a request sent again (only Mute meets one) not twice.
            if (!again)
                instrument.handle(request);
            break;
        case Fault::Kind::Delay:
            // The instrument acts on the request immediately; only the reply waits. For example, a
            // delayMs of 500 leaves the command done now and the answer sent half a second later.
            answer = instrument.handle(request);
            due = Clock::now() + std::chrono::milliseconds(fault->delayMs);
            break;
        case Fault::Kind::Duplicate:
            answer = instrument.handle(request);
            // The first copy goes out at once and this sets the time of the second, which is the
            // same frame.
            duplicateDue = Clock::now() + std::chrono::milliseconds(fault->delayMs);
            break;
        }
    }
    const std::vector<wire::Frame> caused = instrument.takeEvents();
    if (answer) {
        // Records the answer chosen, not its delivery: a delayed reply counts as answered here
        // although it is still held in pending.
        Received& entry = log[logIndex];
        entry.answered = true;
        entry.replyId = answer->id;
        entry.replyStatus = answer->status;
        entry.replyData = answer->data;
    }
    const bool restarted = instrument.takeRestartDrop();
    // Events published before this request (the clock run from another
    // thread) go out before its reply, in the order they happened.
    std::vector<std::vector<uint8_t>> earlier;
    earlier.swap(outbox);
    lock.unlock();
    for (const auto& bytes : earlier)
        for (auto& [cid, other] : clients)
            queue(other, bytes);
    if (answer) {
        // A default time_point stands for no delay, so the reply is queued directly.
        if (due != Clock::time_point{})
            pending.push_back({due, id, wire::encode(*answer)});
        else
            queue(c, wire::encode(*answer));
        if (duplicateDue != Clock::time_point{})
            pending.push_back({duplicateDue, id, wire::encode(*answer)});
    }
    if (restarted) {
        // The unit went down after its answer: every connection ends.
        for (auto& [cid, other] : clients)
            other.closing = true;
        return;
    }
    // Events the command caused follow its reply, to every client.
    for (const wire::Frame& f : caused) {
        const auto bytes = wire::encode(f);
        for (auto& [cid, other] : clients)
            queue(other, bytes);
    }
}

// Converts the wall-clock time since the last turn into emulated seconds, runs at most one slice
// of them, and hands all waiting event frames to the clients. The first call after start() only
// records the time, as lastTick is still unset.
bool Emulator::Impl::tick()
{
    const auto now = Clock::now();
    std::vector<std::vector<uint8_t>> frames;
    bool behind = false;
    {
        std::lock_guard lock(m);
        const double rate = instrument.config().eventRate;
        if (rate > 0 && lastTick != Clock::time_point{}) {
            const double wall = std::chrono::duration<double>(now - lastTick).count();
            owedSeconds = std::min(owedSeconds + wall, kMaxCatchUp);
            // For example, at rate 100 a gap of 20 ms owes 2 emulated seconds. The slice is cut to
            // 1.0, which pays off 10 ms of wall time, and the other 10 ms stay owed, so tick()
            // returns true.
            const double slice = std::min(owedSeconds * rate, kMaxClockSlice);
            publish(instrument.advance(slice));
            owedSeconds = std::max(0.0, owedSeconds - slice / rate);
            // The small tolerance keeps a rounding remainder of the subtraction from counting as a
            // backlog and making the loop poll without waiting.
            behind = owedSeconds * rate > 1e-9;
        } else {
            owedSeconds = 0;   // a stopped clock owes nothing
        }
        // Takes over the frames just published and those from other threads, so that they can be
        // queued after m is released.
        frames.swap(outbox);
    }
    lastTick = now;
    for (const auto& bytes : frames)
        for (auto& [id, c] : clients)
            queue(c, bytes);
    return behind;
}

// The only place where a single client is erased while the loop runs. It goes only when it is
// closing and its output is empty, so a last reply is not cut off.
void Emulator::Impl::writeClients()
{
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

// Answers each discovery request found in the waiting datagrams; other frames are ignored.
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
        // A new parser for each datagram, so that an incomplete frame in one cannot run into the
        // next.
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
            // The reply goes to the sender's address but to the discovery port, not to the port
            // the request came from.
            to.sin_port = htons(instrument.config().discoveryPort);
            sendto(udpSendFd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
}

// Each turn builds the poll set, waits, serves drop and release requests, handles input, writes
// answers, runs the clock and sends held replies that are due. Only this thread changes the client
// map and pending while it runs.
void Emulator::Impl::loop()
{
    bool behind = false;   // the clock has still to catch up: poll without waiting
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
        // With the clock stopped and no held replies the loop waits without limit, so any change
        // made by another thread that it should notice must call wakeLoop().
        int timeoutMs = -1;
        {
            std::lock_guard lock(m);
            if (instrument.config().eventRate > 0)
                timeoutMs = behind ? 0 : kTickMs;
        }
        const auto now = Clock::now();
        for (const Pending& p : pending) {
            // Rounds up, because rounding down would give a wait of 0 for a reply due in 0.4 ms
            // and make the loop spin until it is due. An overdue reply gives a negative number,
            // which is raised to 0.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(p.due - now).count();
            timeoutMs = std::max(0, timeoutMs < 0 ? static_cast<int>(ms) : std::min(timeoutMs, static_cast<int>(ms)));
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Empties the pipe so that several wake-ups cost one turn; the read end is
            // non-blocking, so the last read fails instead of hanging.
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        // A releaseDelayed() call to serve in this turn: the replies held
        // before it (the first `released` ones) go out now.
        uint64_t release = 0;
        size_t released = 0;
        {
            std::unique_lock lock(m);
            release = releaseRequests;
            // Counted before any client is read, so replies that become delayed later in this turn
            // are not among those released.
            if (release != releasesServed)
                released = std::min(pending.size(), releaseCount);
            // Setting the served count to the current request count lets one turn satisfy several
            // dropClients() callers. The poll results refer to sockets closed here, so the turn
            // ends and a new set is built.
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
        // ids[i] belongs to fds[3 + i], after the three fixed entries. Clients accepted in this
        // turn have no poll result yet and are read in the next one.
        for (size_t i = 0; i < ids.size(); ++i) {
            auto it = clients.find(ids[i]);
            if (it == clients.end())
                continue;
            if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))
                readClient(ids[i], it->second);
        }
        // The answers go out before the clock runs on: the events of the
        // emulated seconds never hold up a reply.
        writeClients();

        behind = tick();
        const auto later = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            // The first `released` replies go out whether due or not; those after them wait for
            // their own time. With three held and a count of 2, the third stays unless it is due.
            if (it->due > later && released == 0) {
                ++it;
                continue;
            }
            if (released > 0)
                --released;
            auto c = clients.find(it->client);
            if (c != clients.end())
                queue(c->second, it->bytes);
            it = pending.erase(it);
        }
        writeClients();
        // Reported only after writeClients(), so releaseDelayed() returns when the replies have
        // been queued and a write has been tried.
        if (release != releasesServed) {
            std::lock_guard lock(m);
            releasesServed = release;
            changed.notify_all();
        }
    }
    closeAll();
}

// ---------------------------------------------------------------------------

Emulator::Emulator(Config config) : d(std::make_unique<Impl>(config)) {}

// The thread has to be joined before Impl goes away: the loop uses it, and destroying a joinable
// std::thread terminates the program.
Emulator::~Emulator()
{
    stop();
}

// Restarts on the given port if already running. All state the loop reads is reset before its
// thread is created; faults, the log and the instrument are kept.
bool Emulator::start(uint16_t port)
{
    if (running())
        stop();
    if (!d->open(port))
        return false;
    d->stopFlag = false;
    d->lastTick = {};
    {
        std::lock_guard lock(d->m);
        d->running = true;
        // Requests counted in an earlier run are marked as served, so that the new loop does not
        // drop connections or release replies for them.
        d->dropsServed = d->dropRequests;
        d->releasesServed = d->releaseRequests;
        d->outbox.clear();   // events of a stopped emulator went nowhere
    }
    d->thread = std::thread([this] { d->loop(); });
    return true;
}

// Must be called without holding m: the loop takes that mutex on its way out, and so does
// closeWake(). Calling it on a stopped emulator does nothing.
void Emulator::stop()
{
    if (!d->thread.joinable())
        return;
    // The flag is set before the wake-up; the other way round, the loop could wake, see it still
    // false and go back to waiting.
    d->stopFlag = true;
    {
        std::lock_guard lock(d->m);
        d->wakeLoop();
    }
    d->thread.join();
    d->closeWake();
    std::lock_guard lock(d->m);
    // Cleared last and announced, which frees any askLoop() caller whose request the loop did not
    // get to serve.
    d->running = false;
    d->changed.notify_all();
}

// Copies the port in a block of its own, since stop() locks m again and the mutex is not
// recursive. Using the same port lets clients reconnect to the address they know.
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

// Takes effect from the next request processed; faults injected earlier are tried first.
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

// Returns a copy, which the caller can examine while the loop goes on logging.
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

// Leaves out repeats: a request is skipped when the last one kept for the same word has the same
// data. For one word, the data A, A, B, A gives A, B, A, since the final A follows a different
// request.
std::vector<Received> Emulator::distinctRequests(uint16_t commandId, int node) const
{
    std::lock_guard lock(d->m);
    std::vector<Received> out;
    for (const Received& r : d->log) {
        if (r.id != commandId || (node >= 0 && r.word != node))
            continue;
        const auto before = std::find_if(out.rbegin(), out.rend(), [&](const Received& e) { return e.word == r.word; });
        const bool sentAgain = before != out.rend() && before->data == r.data;
        if (!sentAgain)
            out.push_back(r);
    }
    return out;
}

void Emulator::clearReceived()
{
    std::lock_guard lock(d->m);
    d->log.clear();
}

// Counts the whole log, including requests that arrived before the call, so waiting for 2 with one
// already logged needs only one more. Returns false if the count is not reached in time;
// clearReceived() starts it afresh.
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

// Returns at once if the emulator is not running. It must not be called on the loop thread, which
// would then wait for itself.
void Emulator::Impl::askLoop(uint64_t& requests, const uint64_t& served)
{
    std::unique_lock lock(m);
    if (!running)
        return;
    // Each caller waits for its own number. If two callers hold 3 and 4, the loop setting the
    // served count to 4 frees both.
    const uint64_t ticket = ++requests;
    wakeLoop();
    changed.wait(lock, [&] { return served >= ticket || !running; });
}

void Emulator::dropClients() { d->askLoop(d->dropRequests, d->dropsServed); }

// The count is set before the request is made, so the loop cannot serve the request with an older
// value. A count larger than the number of held replies releases them all.
void Emulator::releaseDelayed(size_t count)
{
    {
        std::lock_guard lock(d->m);
        d->releaseCount = count;
    }
    d->askLoop(d->releaseRequests, d->releasesServed);
}

// Goes to every client connected when the loop takes the outbox, and is not stored for later ones.
// An event still waiting when the emulator stops is discarded by the next start().
void Emulator::sendEvent(uint16_t eventId, const std::vector<uint8_t>& data, uint16_t word)
{
    wire::Frame f;
    f.id = eventId;
    f.word = word;
    f.data = data;
    std::lock_guard lock(d->m);
    d->publish({f});
}

void Emulator::setTransfer(std::vector<uint8_t> data, uint32_t chunkSize)
{
    std::lock_guard lock(d->m);
    d->instrument.handheld().setTransfer(std::move(data), chunkSize);
}

void Emulator::setHandheldPrepareWord(uint16_t word)
{
    std::lock_guard lock(d->m);
    d->instrument.handheld().setPrepareWord(word);
}

void Emulator::setHandheldHoleStatus(uint32_t status)
{
    std::lock_guard lock(d->m);
    d->instrument.handheld().setHoleStatus(status);
}

// ---------------------------------------------------------------------------
// File-based units

void Emulator::putDeviceFile(const std::string& name, std::vector<uint8_t> data)
{
    std::lock_guard lock(d->m);
    d->instrument.fileUnit().files[name] = std::move(data);
}

// nullopt means there is no such file; a file that exists but is empty gives an empty vector.
std::optional<std::vector<uint8_t>> Emulator::deviceFile(const std::string& name) const
{
    std::lock_guard lock(d->m);
    const auto& files = d->instrument.fileUnit().files;
    auto it = files.find(name);
    if (it == files.end())
        return std::nullopt;
    return it->second;
}

void Emulator::setFileLimits(const FileUnitLimits& limits)
{
    std::lock_guard lock(d->m);
    d->instrument.fileUnit().limits = limits;
}

void Emulator::setUnitState(uint32_t state)
{
    std::lock_guard lock(d->m);
    d->instrument.fileUnit().state = state;
}

void Emulator::putUnitRecord(uint16_t id, uint16_t node, std::vector<uint8_t> data)
{
    std::lock_guard lock(d->m);
    d->instrument.fileUnit().records[{id, node}] = std::move(data);
}

std::vector<uint8_t> Emulator::unitMemory() const
{
    std::lock_guard lock(d->m);
    return d->instrument.fileUnit().memory;
}

// ---------------------------------------------------------------------------
// Core logger

std::array<SegmentSetup, 8> defaultSegments()
{
    std::array<SegmentSetup, 8> s;
    // The first four entries have both flags true and the last four false; the third value is the
    // entry's own index.
    for (int i = 0; i < 4; ++i)
        s[i] = {true, true, static_cast<float>(i)};
    for (int i = 4; i < 8; ++i)
        s[i] = {false, false, static_cast<float>(i)};
    return s;
}

Config Config::demo()
{
    Config c;
    c.autoSampleMM = 1000;
    c.profile = [](double mm) {
        // A granite-like core: the built-in variations on a richer ground,
        // so that short points read every component above its limit.
        Grades g = builtInCoreProfile(mm);
        g.k += 1.0;
        // Below kDemoOreMM the uranium value is replaced by a constant; from there on it is the
        // built-in value plus 4.
        g.u = mm < kDemoOreMM ? kDemoOreUraniumPpm : g.u + 4.0;
        g.th += 4.0;
        return g;
    };
    return c;
}

// Returns the first listed folder with a readable method.txt. If none has one, it returns the
// first name that is not empty, or an empty string when there is none.
std::string Config::defaultCalibrationDir()
{
    // The build names the folders that may hold the default calibration
    // (separated by '|'); the first that holds a method wins.
    const std::string dirs = VV_EMULATOR_CALIB_DIRS;
    size_t start = 0;
    std::string first;
    while (start <= dirs.size()) {
        // For the last name find() gives npos, which is cut to the string's length; start then
        // becomes one more than the length, and the loop ends.
        const size_t end = std::min(dirs.find('|', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            if (first.empty())
                first = dir;
            if (::access((dir + "/method.txt").c_str(), R_OK) == 0)
                return dir;
        }
        start = end + 1;
    }
    return first;
}

uint32_t Emulator::eventMask() const
{
    std::lock_guard lock(d->m);
    return d->instrument.eventMask();
}

// Negative rates count as 0, which stops the clock. The loop is woken because it may be waiting
// without a timeout, chosen while the rate was 0.
void Emulator::setEventRate(double rate)
{
    std::lock_guard lock(d->m);
    d->instrument.setEventRate(std::max(0.0, rate));
    d->wakeLoop();
}

double Emulator::eventRate() const
{
    std::lock_guard lock(d->m);
    return d->instrument.config().eventRate;
}

// Runs the clock on the caller's thread, whatever the event rate. The time is not cut into slices
// as in tick(), so requests wait for m until the whole step is done.
void Emulator::advance(double seconds)
{
    std::lock_guard lock(d->m);
    d->publish(d->instrument.advance(seconds));
}

std::array<SegmentSetup, 8> Emulator::segments() const
{
    std::lock_guard lock(d->m);
    return d->instrument.segments();
}

void Emulator::setSegment(int index, const SegmentSetup& setup)
{
    std::lock_guard lock(d->m);
    d->instrument.setSegment(index, setup);
}

void Emulator::setDriversPresent(bool present)
{
    std::lock_guard lock(d->m);
    d->instrument.setDriversPresent(present);
}

void Emulator::setRefuseMoves(bool refuse)
{
    std::lock_guard lock(d->m);
    d->instrument.setRefuseMoves(refuse);
}

Z71_params_mb Emulator::paramsMb() const
{
    std::lock_guard lock(d->m);
    return d->instrument.paramsMb();
}

// An index out of range is moved to the nearest segment: -1 reads segment 0 and 9 reads segment 7.
Z71_params_dsp Emulator::paramsDsp(int segment) const
{
    std::lock_guard lock(d->m);
    return d->instrument.paramsDsp(std::clamp(segment, 0, 7));
}

void Emulator::placeSample(double lengthMM, double edgeMM)
{
    std::lock_guard lock(d->m);
    d->instrument.conveyor().placeSample(lengthMM, edgeMM);
}

void Emulator::removeSample()
{
    std::lock_guard lock(d->m);
    d->instrument.conveyor().removeSample();
}

std::optional<double> Emulator::sampleEdgeMM() const
{
    std::lock_guard lock(d->m);
    return d->instrument.conveyor().sampleEdgeMM();
}

// Reads all values under one lock, so they belong to the same moment; separate calls could mix
// states from before and after a move.
ConveyorState Emulator::conveyor() const
{
    std::lock_guard lock(d->m);
    const Conveyor& c = d->instrument.conveyor();
    ConveyorState s;
    s.beltMM = c.beltMM();
    s.moving = c.moving();
    s.left = c.left();
    s.top = c.top();
    s.right = c.right();
    s.currentMoveId = c.currentMoveId();
    s.lastCompletedMoveId = c.lastCompleted();
    s.movesStarted = c.movesStarted();
    return s;
}

Grades Emulator::concentrationsAt(double mm) const
{
    std::lock_guard lock(d->m);
    return d->instrument.concentrationsAt(mm);
}

double Emulator::segmentMeasurePointMM(int segment) const
{
    std::lock_guard lock(d->m);
    return d->instrument.segmentMeasurePointMM(std::clamp(segment, 0, 7));
}

std::optional<double> Emulator::segmentSamplePoint(int segment) const
{
    std::lock_guard lock(d->m);
    return d->instrument.segmentSamplePoint(std::clamp(segment, 0, 7));
}

// Unlike the clamped segment queries, an index outside 0 to 7 gives 0 here, so it is not mistaken
// for a neighbouring segment's count.
uint32_t Emulator::spectraSent(int segment) const
{
    std::lock_guard lock(d->m);
    return segment < 0 || segment > 7 ? 0 : d->instrument.spectraSent(segment);
}

std::optional<Z71_spect_event> Emulator::sentSpectrum(int segment, uint32_t sequence) const
{
    std::lock_guard lock(d->m);
    return d->instrument.sentSpectrum(segment, sequence);
}

// Asks the instrument's own gamma model, with the configured cs137Cps, so the expected values
// follow the shapes and settings in use.
std::vector<double> Emulator::expectedRate(const Grades& grades) const
{
    std::lock_guard lock(d->m);
    return d->instrument.gamma().rate(grades, 1.0, d->instrument.config().cs137Cps);
}

bool Emulator::shapesFromCalibration() const
{
    std::lock_guard lock(d->m);
    return d->instrument.gamma().fromCalibration();
}

std::optional<std::vector<uint8_t>> Emulator::unitFile(int node, const std::string& path) const
{
    std::lock_guard lock(d->m);
    return d->instrument.unit(node).files.get(path);
}

std::vector<uint8_t> Emulator::extFlash(int node) const
{
    std::lock_guard lock(d->m);
    return d->instrument.unit(node).extFlash();
}

std::vector<std::vector<uint8_t>> Emulator::flashedImages(int node) const
{
    std::lock_guard lock(d->m);
    return d->instrument.unit(node).flashed;
}

void Emulator::setEraseAnswer(int node, uint32_t blockSize)
{
    std::lock_guard lock(d->m);
    d->instrument.setEraseAnswer(node, blockSize);
}

void Emulator::setDropAfterMainFlash(bool drop)
{
    std::lock_guard lock(d->m);
    d->instrument.setDropAfterMainFlash(drop);
}

std::vector<std::pair<uint32_t, uint32_t>> Emulator::flashRequests(int node) const
{
    std::lock_guard lock(d->m);
    return d->instrument.unit(node).flashRequests;
}

uint32_t Emulator::restarts(int node) const
{
    std::lock_guard lock(d->m);
    return d->instrument.unit(node).restarts;
}

// A negative rate is taken as 0.
void Emulator::setReferenceSource(double cps)
{
    std::lock_guard lock(d->m);
    d->instrument.setReferenceSource(std::max(0.0, cps));
}

void Emulator::putUnitFile(int node, const std::string& path, const std::vector<uint8_t>& data)
{
    std::lock_guard lock(d->m);
    d->instrument.unit(node).files.put(path, data);
}

// Takes a size instead of contents, so a test can set up a large file without building its bytes.
void Emulator::putSparseUnitFile(int node, const std::string& path, uint32_t size)
{
    std::lock_guard lock(d->m);
    d->instrument.unit(node).files.putSparse(path, size);
}

} // namespace vemu
