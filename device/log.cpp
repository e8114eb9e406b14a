// Named-channel logger of the procedural libraries. Channels are configured
// by the host before any connection is opened; writing needs no lock, and
// each message goes out in one formatted write so that messages from
// several threads never interleave within a line.
#include "device/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "device/utils.h"

// Formats diagnostic messages and hands each to up to three receivers: a redirect function, the
// console and a log file. log_write and log_append share write_message, which looks the channel up
// in a fixed table filled by log_addlevel; log_error goes its own way through the state set by
// log_seterror. Channels may share one FILE handle with a single owner, and log_reinit and
// log_close go through the owners and update the sharers. Table and handles are plain globals, so
// changing them must not overlap with writing.
std::atomic<int> log_num_errors{0};

namespace {

constexpr int kMaxChannels = 25;
constexpr size_t kMessageSize = 10000;

struct log_channel {
    char name[20];
    char path[256];
    int level;
    FILE* file;
    // 1 for the channel that opened the file; channels that found it already open hold 0, so each
    // handle is closed once.
    int own_file;
};

log_channel levels[kMaxChannels];
int levels_num = 0;

FILE* error_fd = nullptr;
int error_display = 0;
char error_fname[480];
std::atomic<log_redirect_t> redirect_output{nullptr};

// Split "<number>:<text>" (number within the first 64 characters).
const char* split_message_id(const char* text, int* id)
{
    *id = 0;
    // "12:Comm" stops at i = 2 on the ':' and gives id 12 with the text "Comm"; "12 Comm" or
    // ":Comm" keeps id 0 and the whole text.
    int i = 0;
    while (i < 64 && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i > 0 && text[i] == ':') {
        *id = atoi(text);
        return text + i + 1;
    }
    return text;
}

void time_stamp(char* out, size_t n)
{
    time_t now = time(nullptr);
    struct tm tmv;
    // localtime_r fills the caller's struct, where localtime would share one static buffer between
    // the writing threads.
    localtime_r(&now, &tmv);
    strftime(out, n, "%d/%m/%Y %H:%M:%S", &tmv);
}

// The last registered channel with this name, or null.
log_channel* find_last(const char* name)
{
    // Searching backwards lets a later registration of a name take over from an earlier one when
    // messages are written.
    for (int i = levels_num - 1; i >= 0; --i)
        if (strcmp(levels[i].name, name) == 0)
            return &levels[i];
    return nullptr;
}

int write_message(const char* channel, bool with_time, const char* format, va_list ap)
{
    // A null channel prints to the console; a name that is not registered prints nothing and
    // reaches only the redirect.
    int print = 1;
    log_channel* ch = nullptr;
    if (channel) {
        ch = find_last(channel);
        print = ch ? ch->level : 0;
    }
    // Loaded once, so that a log_redirect(nullptr) from another thread cannot slip in between the
    // test and the call.
    const log_redirect_t redirect = redirect_output.load();
    // A message that nothing receives is not formatted at all.
    if (!redirect && !print && !(ch && ch->file))
        return 0;

    char buffer[kMessageSize];
    // Text beyond 9999 characters is cut, including a newline at its end.
    vsnprintf(buffer, sizeof buffer, format, ap);
    int id = 0;
    const char* text = split_message_id(buffer, &id);

    int status = 0;
    bool taken = false;
    if (redirect)
        taken = redirect(channel, id, text) != 0;
    // A redirect that takes the message suppresses only the console output; the channel's file
    // below still gets it, whatever the level.
    if (!taken && print) {
        status = fputs(text, stdout);
        fflush(stdout);
    }
    if (ch && ch->file) {
        if (with_time) {
            char stamp[32];
            time_stamp(stamp, sizeof stamp);
            status = fprintf(ch->file, "%s %s", stamp, text);
        } else {
            status = fputs(text, ch->file);
        }
        fflush(ch->file);
    }
    return status;
}

FILE* open_log(const char* path, bool append)
{
    FILE* f = fopen(path, append ? "a" : "w");
    if (f && append)
        fputs("\n", f);
    return f;
}

}  // namespace

void utils_unbuff() {}

int log_addlevel(const char* name, int to_file, int level, int append, int, const char* path)
{
    if (!name || levels_num >= kMaxChannels)
        return -1;
    utils_unbuff();
    log_channel ch{};
    utils_strlcpy(ch.name, name, sizeof ch.name);
    if (path)
        utils_strlcpy(ch.path, path, sizeof ch.path);
    ch.level = level;
    // A path that is already open is shared rather than opened twice, since two handles with their
    // own buffers and positions could overwrite or mix each other's text. This applies even when
    // to_file is 0.
    for (int i = 0; i < levels_num && path; ++i) {
        if (levels[i].file && strcmp(levels[i].path, ch.path) == 0) {
            ch.file = levels[i].file;
            ch.own_file = 0;
            break;
        }
    }
    if (!ch.file && to_file && path) {
        ch.file = open_log(path, append != 0);
        if (!ch.file) {
            log_error("Error opening logfile '%s': %s\n", path, strerror(errno));
            return -1;
        }
        ch.own_file = 1;
    }
    // Added only now, so a failed open leaves the table as it was.
    levels[levels_num++] = ch;
    return 0;
}

int log_setlevel(const char* name, int level)
{
    if (!name)
        return -1;
    for (int i = 0; i < levels_num; ++i) {
        if (strcmp(levels[i].name, name) == 0) {
            levels[i].level = level;
            return 0;
        }
    }
    return -1;
}

int log_seterror(int to_file, int display, int append, int, const char* path)
{
    utils_unbuff();
    error_display = display;
    if (error_fd) {
        fclose(error_fd);
        error_fd = nullptr;
    }
    error_fname[0] = 0;
    if (to_file && path) {
        utils_strlcpy(error_fname, path, sizeof error_fname);
        error_fd = open_log(path, append != 0);
        if (!error_fd) {
            log_error("Error opening logfile '%s': %s\n", path, strerror(errno));
            return -1;
        }
    }
    return 0;
}

void log_redirect(log_redirect_t function) { redirect_output.store(function); }

int log_write(const char* channel, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = write_message(channel, true, format, ap);
    va_end(ap);
    return r;
}

int log_append(const char* channel, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = write_message(channel, false, format, ap);
    va_end(ap);
    return r;
}

int log_error(const char* format, ...)
{
    // Counted before the early return, so errors that nothing receives still show in
    // log_num_errors.
    ++log_num_errors;
    const log_redirect_t redirect = redirect_output.load();
    if (!redirect && !error_display && !error_fd)
        return 0;
    char buffer[kMessageSize];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    int id = 0;
    const char* text = split_message_id(buffer, &id);
    bool taken = false;
    if (redirect)
        taken = redirect("ERROR", id, text) != 0;
    int status = 0;
    if (!taken && error_display) {
        status = fputs(text, stderr);
        fflush(stderr);
    }
    if (error_fd) {
        char stamp[32];
        time_stamp(stamp, sizeof stamp);
        status = fprintf(error_fd, "%s:%s", stamp, text);
        fflush(error_fd);
    }
    return status;
}

int log_reinit()
{
    int result = 0;
    for (int i = 0; i < levels_num; ++i) {
        if (!levels[i].file || !levels[i].own_file)
            continue;
        FILE* old = levels[i].file;
        fclose(old);
        // Append mode even for a channel first opened with "w", so reopening keeps the earlier
        // text; if the file was renamed meanwhile, a new one is created under the path.
        FILE* f = fopen(levels[i].path, "a");
        // Channels sharing this file follow it to the new handle.
        for (int j = 0; j < levels_num; ++j)
            if (levels[j].file == old)
                levels[j].file = f;
        if (!f) {
            log_error("Error opening logfile '%s': %s\n", levels[i].path, strerror(errno));
            result = -1;
        }
    }
    if (error_fd) {
        fclose(error_fd);
        error_fd = fopen(error_fname, "a");
        if (!error_fd) {
            log_error("Error opening logfile '%s': %s\n", error_fname, strerror(errno));
            result = -1;
        }
    }
    return result;
}

int log_close()
{
    // Channels stay registered with a null file: later messages can still go to the console, and
    // log_reinit skips them.
    for (int i = 0; i < levels_num; ++i) {
        if (levels[i].file && levels[i].own_file) {
            FILE* f = levels[i].file;
            fclose(f);
            for (int j = 0; j < levels_num; ++j)
                if (levels[j].file == f)
                    levels[j].file = nullptr;
        }
    }
    if (error_fd) {
        fclose(error_fd);
        error_fd = nullptr;
    }
    return 0;
}
