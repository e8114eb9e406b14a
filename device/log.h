#pragma once
// The device and analysis libraries' diagnostic logger: named channels, an
// error log, and an optional redirect that receives every message.
//
// A message whose text begins (within its first 64 characters) with a
// decimal number followed by ':' carries that number as its message id
// ("12:Comm thread started ..." -> id 12, text after the ':').

#include <atomic>

// (channel name, message id, text) -> non-zero when the message was taken.
typedef int (*log_redirect_t)(const char* channel, int message_id, const char* text);

// Count of errors reported through log_error since start.
extern std::atomic<int> log_num_errors;

int log_addlevel(const char* name, int to_file, int level, int append, int reserved, const char* path);
int log_setlevel(const char* name, int level);
int log_seterror(int to_file, int display, int append, int reserved, const char* path);
void log_redirect(log_redirect_t function);

int log_write(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_append(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

int log_reinit();
int log_close();
