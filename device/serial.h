#pragma once
// Serial transport ("USRT" connection strings): termios on a non-blocking
// descriptor. Port number n is /dev/ttyS<n-1>; any device path works too.

#include <cstdint>

int serial_set_params(void* context, int id, const char* path, int baud, int data_bits,
                      int stop_bits, int parity, int flow);
int serial_init(void** context);
int serial_free(void** context);
int serial_connect(void* context);
int serial_disconnect(void* context);
int serial_read(void* context, uint8_t* buffer, int* length);
int serial_write(void* context, const uint8_t* data, int length, int* written, int timeout_ms);
int serial_waitget(void* context, int mask, int* flags);
int serial_waitset(void* context, int mask);
int serial_waitfor(void** contexts, int count, int timeout_ms);

// Puts a connection's line settings into t: the baud rate, raw transfer,
// parity code 0 none / 1 odd / 2 even (others keep t's), flow code non-zero
// RTS/CTS, stop-bit code 0 or 1 one / 2 two (others keep t's), 5 to 8 data
// bits. False when the port cannot take them (unknown rate or byte size).
struct termios;
bool serial_line_settings(int baud, int data_bits, int stop_bits, int parity, int flow,
                          termios* t);
