#pragma once
// UDP discovery transport: broadcast a datagram on every IPv4 route of the
// host and listen for replies on UDP port 4455.
//
// When the environment variable VOSMIK_BROADCAST_TARGETS is set (a list of
// dotted IPv4 addresses separated by commas, blanks or semicolons), exactly
// those targets are used instead of the routing table.

#include <atomic>
#include <cstdint>

#include "device/comm.h"
#include "device/threads.h"

#define NET_BROADCAST_PORT 4455
#define NET_BROADCAST_MAX_TARGETS 256

struct net_broadcast_event_reg_t {
    thread_t thread;
    std::atomic<int> running{0};
    std::atomic<int> stop{0};
    net_broadcast_handler_t handler = nullptr;
    void* context = nullptr;
};

// The library's one listener record.
extern net_broadcast_event_reg_t net_broadcast_event_reg_rec;

int net_broadcast_send(const uint8_t* data, int length, const char* address, int port);
int net_broadcast_register(net_broadcast_event_reg_t* record, net_broadcast_handler_t handler,
                           void* context);
int net_broadcast_deregister(net_broadcast_event_reg_t* record);

// Broadcast targets (host byte order), deduplicated, in route order: from
// VOSMIK_BROADCAST_TARGETS when set, else from the routing table. Returns
// the count.
int net_broadcast_targets(uint32_t* targets, int capacity);
// Targets from the text of /proc/net/route: each route's next hop (gateway,
// or the destination network for a directly attached route) with its last
// octet set to 255.
int net_broadcast_targets_from_routes(const char* route_text, uint32_t* targets, int capacity);
// Targets from a list of dotted addresses; -1 when one does not parse.
int net_broadcast_targets_from_list(const char* list, uint32_t* targets, int capacity);
