/*
 * Declares a connection behind an opaque context: net_init creates it, net_set_params and
 * net_connect bring it up, the wait, read and write calls use it, and net_disconnect precedes the
 * final net_free.
 */
#pragma once
// TCP transport ("NETW" connection strings): POSIX sockets with poll.

#include <cstdint>

int net_init_stack();
int net_shut_stack();

int net_set_params(void* context, int id, const char* host, int port, int timeout_ms);
int net_init(void** context);
int net_free(void** context);
int net_connect(void* context);
int net_disconnect(void* context);
int net_read(void* context, uint8_t* buffer, int* length);
int net_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms);
int net_waitget(void* context, int mask, int* flags);
int net_waitset(void* context, int mask);
int net_waitfor(void** contexts, int count, int timeout_ms);
