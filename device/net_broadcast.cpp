// UDP discovery transport: the broadcast send over the host's IPv4 routes
// (or the targets named by VOSMIK_BROADCAST_TARGETS) and the listener
// thread on port 4455.
#include "device/net_broadcast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "device/log.h"

// Sends discovery requests to a set of IPv4 targets and receives the answers on a listener thread.
// net_broadcast_send gets its targets afresh on each call, from the environment variable or else
// from the kernel's routing table, and tries one datagram for each. net_broadcast_register starts
// the listener, which passes datagrams to the record's handler until net_broadcast_deregister sets
// stop and joins it. Both threads use the record, so it must outlive the listener. To catch the
// answers, register before sending.
net_broadcast_event_reg_t net_broadcast_event_reg_rec;

namespace {

constexpr const char* kChannel = "NET_BROADCAST";
constexpr int kMaxDatagram = 65535;
constexpr int kListenerStartMs = 2000;   // longest wait for the listener to bind its port

// Keeps the list free of duplicates, so two routes to one network cause one datagram; once
// capacity is reached, new targets are dropped. Returns the new count.
int add_target(uint32_t target, uint32_t* targets, int count, int capacity)
{
    for (int i = 0; i < count; ++i)
        if (targets[i] == target)
            return count;
    if (count < capacity)
        targets[count++] = target;
    return count;
}

int listener_proc(void* arg)
{
    auto* rec = static_cast<net_broadcast_event_reg_t*>(arg);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        log_write(kChannel, "error - socket - %d\n", errno);
    } else {
        int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
            log_write(kChannel, "Setsockopt - SOL_SOCKET - %s\n", strerror(errno));
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(NET_BROADCAST_PORT);
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            log_write(kChannel, "error bind - %s\n", strerror(errno));
    }
    // Means that the start-up is over, not that the port was bound: it is set after a failed
    // socket or bind too, so net_broadcast_register is not kept waiting.
    rec->running = 1;
    log_write(kChannel, "Net broadcast thread is running.\n");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxDatagram]);
    const timespec wait = {0, 500 * 1000};  // 500 microseconds
    while (!rec->stop.load()) {
        if (s < 0) {
            nanosleep(&wait, nullptr);
            continue;
        }
        pollfd fd = {s, POLLIN, 0};
        // ppoll takes a timespec, as poll cannot wait for less than a millisecond; the short wait
        // also bounds how late stop is noticed.
        int n = ppoll(&fd, 1, &wait, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            log_write(kChannel, "NET BROADCAST select failed!\n");
            break;
        }
        if (n > 0 && (fd.revents & POLLIN)) {
            ssize_t got = recvfrom(s, buffer.get(), kMaxDatagram, MSG_DONTWAIT, nullptr, nullptr);
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    log_write(kChannel, "recvfrom error\n");
            } else if (rec->handler) {
                // Runs on the listener thread with a buffer that the next datagram overwrites, so
                // the handler must copy what it wants to keep, and stop is not seen until it
                // returns.
                rec->handler(buffer.get(), int(got), rec->context);
            }
        }
    }
    rec->running = 0;
    if (s >= 0)
        close(s);
    log_write(kChannel, "Net broadcast thread is going to shut down.\n");
    return 0;
}

}  // namespace

int net_broadcast_targets_from_routes(const char* route_text, uint32_t* targets, int capacity)
{
    if (!route_text || !targets || capacity <= 0)
        return 0;
    int count = 0;
    const char* line = route_text;
    bool header = true;
    while (*line) {
        const char* end = strchr(line, '\n');
        std::string text = end ? std::string(line, end) : std::string(line);
        line = end ? end + 1 : line + text.size();
        if (header) {  // "Iface Destination Gateway ..."
            header = false;
            continue;
        }
        char iface[64];
        unsigned long destination = 0, gateway = 0;
        if (sscanf(text.c_str(), "%63s %lx %lx", iface, &destination, &gateway) != 3)
            continue;
        // The kernel prints the addresses in network byte order as read by
        // the host; the next hop is the gateway, or the attached network.
        uint32_t hop = ntohl(uint32_t(gateway ? gateway : destination));
        // A route with neither gateway nor destination, such as a default route straight out of an
        // interface, names no network to aim at.
        if (hop == 0)
            continue;
        // On a little-endian host, destination 0001A8C0 with gateway 0 becomes C0A80100 and gives
        // the target C0A801FF. A default route through gateway 0101A8C0 becomes C0A80101 and gives
        // the same target, which add_target keeps once.
        count = add_target(hop | 0xFFu, targets, count, capacity);
    }
    return count;
}

// Items are separated by commas, semicolons or white space and are used as written, without
// setting the last byte. One bad item returns -1 for the whole list, even if earlier ones are
// already stored in targets; an empty list gives 0.
int net_broadcast_targets_from_list(const char* list, uint32_t* targets, int capacity)
{
    if (!list || !targets)
        return -1;
    int count = 0;
    const char* p = list;
    while (*p) {
        while (*p && (*p == ',' || *p == ';' || isspace(static_cast<unsigned char>(*p))))
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && *p != ',' && *p != ';' && !isspace(static_cast<unsigned char>(*p)))
            ++p;
        std::string item(start, p);
        in_addr a{};
        if (inet_pton(AF_INET, item.c_str(), &a) != 1)
            return -1;
        count = add_target(ntohl(a.s_addr), targets, count, capacity);
    }
    return count;
}

int net_broadcast_targets(uint32_t* targets, int capacity)
{
    // A variable that is set but empty still counts as an override and yields no targets.
    if (const char* env = getenv("VOSMIK_BROADCAST_TARGETS")) {
        // An override that does not parse sends nothing rather than falling
        // back to the routing table.
        int n = net_broadcast_targets_from_list(env, targets, capacity);
        if (n < 0)
            log_write(kChannel, "Bad VOSMIK_BROADCAST_TARGETS '%s'\n", env);
        return n < 0 ? 0 : n;
    }
    FILE* f = fopen("/proc/net/route", "r");
    if (!f)
        return 0;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    fclose(f);
    return net_broadcast_targets_from_routes(text.c_str(), targets, capacity);
}

int net_broadcast_send(const uint8_t* data, int length, const char*, int port)
{
    if (!data || length < 0)
        return 0;
    uint32_t targets[NET_BROADCAST_MAX_TARGETS];
    int count = net_broadcast_targets(targets, NET_BROADCAST_MAX_TARGETS);
    for (int i = 0; i < count; ++i) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            log_write(kChannel, "Socket Error\n");
            continue;
        }
        int one = 1;
        // Linux refuses a send to a broadcast address unless the socket has SO_BROADCAST.
        if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
            log_write(kChannel, "Setsockopt - SOL_SOCKET\n");
            close(s);
            continue;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(targets[i]);
        addr.sin_port = htons(uint16_t(port));
        // MSG_DONTROUTE bypasses gateways, so only directly attached networks are reached. An
        // error is logged and the remaining targets are still tried; the function returns 0 either
        // way.
        if (sendto(s, data, size_t(length), MSG_DONTROUTE, reinterpret_cast<sockaddr*>(&addr),
                   sizeof addr) < 0)
            log_write(kChannel, "sendto error - %s\n", strerror(errno));
        close(s);
    }
    return 0;
}

int net_broadcast_register(net_broadcast_event_reg_t* record, net_broadcast_handler_t handler,
                           void* context)
{
    if (!record)
        return -1;
    net_broadcast_deregister(record);  // one listener at a time
    record->handler = handler;
    record->context = context;
    // Both flags are reset before the thread starts: a stop left at 1 by the call above would end
    // the listener at once, and clearing running later could erase the listener's own 1.
    record->stop = 0;
    record->running = 0;
    if (thread_create(&record->thread, listener_proc, 1 << 20, record) != 0)
        return -1;
    // Return once the listener has its port, so that an answer to a request
    // broadcast right after this call is not lost (bounded: a listener that
    // never gets going is no reason to hang the caller).
    const timespec pause = {0, 1000 * 1000};
    // Up to 2000 steps of about 1 ms; after that the call still returns 0.
    for (int waited = 0; waited < kListenerStartMs && !record->running.load(); ++waited)
        nanosleep(&pause, nullptr);
    return 0;
}

int net_broadcast_deregister(net_broadcast_event_reg_t* record)
{
    if (!record)
        return -1;
    // Stop must be set before the join, since it is what ends the listener's loop in normal
    // running.
    record->stop = 1;
    thread_join(&record->thread);
    return 0;
}
