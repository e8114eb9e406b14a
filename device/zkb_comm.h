#pragma once
// Message channel: one one-way command carrying a text.

#include <cstdint>

#define ZKB_MAX_TEXT 4092

struct ZKB_message {
    uint32_t length;  // text bytes
    char text[ZKB_MAX_TEXT];
};

// Command 0xBEEE, no node, 1000 ms, sent without waiting; at most
// ZKB_MAX_TEXT text bytes go out.
int ZKB_send_msg(int id, const ZKB_message* message);
