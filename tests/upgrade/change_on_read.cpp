// Preloaded into a program under test (LD_PRELOAD): right after the program's
// first read() from the file named by VV_CHANGE_FILE, the file is changed as
// VV_CHANGE_HOW says, before the program can read on or look at it again:
//   append   one byte is added at its end;
//   rewrite  its first byte is changed in place (same size);
//   regrow   it is cut to half its size, then grown back to its size with
//            other bytes;
//   replace  another file of the same bytes, size and modification time is
//            renamed over its name;
//   cutback  it is cut to half its size; once a read of it ends there, it
//            is grown back to its size with other bytes and its times are
//            set back, as a coarse file clock leaves them, before the
//            program can look at it again;
//   recut    it is cut to a quarter of its size and written again to its
//            size with other bytes, its times set back;
//   inplace  all its bytes are written over in place with other bytes, its
//            times set back (as `touch -r` or `cp -p` leave them).
// A change in the middle of a read, at a point the program cannot race.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum class Stage { BeforeTheFirstRead, CutBack, Done };
Stage g_stage = Stage::BeforeTheFirstRead;
struct stat g_before {};   // the file before it was cut back

bool writeWhole(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool readWhole(const char* path, std::vector<char>* data, struct stat* info)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, info) != 0)
        return false;
    data->resize(size_t(info->st_size));
    const bool ok = ::pread(fd, data->data(), data->size(), 0) == ssize_t(data->size());
    ::close(fd);
    return ok;
}

bool change(const char* path, const std::string& how)
{
    if (how == "append") {
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        const bool ok = fd >= 0 && writeWhole(fd, "+", 1);
        return (fd < 0 || ::close(fd) == 0) && ok;
    }
    if (how == "rewrite") {
        char first = 0;
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        bool ok = fd >= 0 && ::pread(fd, &first, 1, 0) == 1;
        first = char(first ^ 1);
        ok = ok && ::pwrite(fd, &first, 1, 0) == 1;
        return (fd < 0 || ::close(fd) == 0) && ok;
    }
    if (how == "regrow") {
        struct stat info {};
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && ::ftruncate(fd, info.st_size / 2) == 0;
        const std::vector<char> other(size_t(info.st_size - info.st_size / 2), char(0x5A));
        ok = ok && ::lseek(fd, 0, SEEK_END) >= 0 && writeWhole(fd, other.data(), other.size());
        return (fd < 0 || ::close(fd) == 0) && ok;
    }
    if (how == "recut" || how == "inplace") {
        struct stat info {};
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        bool ok = fd >= 0 && ::fstat(fd, &info) == 0;
        if (ok && how == "recut")
            ok = ::ftruncate(fd, info.st_size / 4) == 0;
        const std::vector<char> other(size_t(ok ? info.st_size : 0), char(0x44));
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ok = ok && ::pwrite(fd, other.data(), other.size(), 0) == ssize_t(other.size()) && ::futimens(fd, times) == 0;
        return (fd < 0 || ::close(fd) == 0) && ok;
    }
    if (how == "cutback") {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        const bool ok = fd >= 0 && ::fstat(fd, &g_before) == 0 && ::ftruncate(fd, g_before.st_size / 2) == 0;
        return (fd < 0 || ::close(fd) == 0) && ok;
    }
    if (how == "replace") {
        std::vector<char> data;
        struct stat info {};
        if (!readWhole(path, &data, &info))
            return false;
        const std::string other = std::string(path) + ".new";
        const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        bool ok = fd >= 0 && writeWhole(fd, data.data(), data.size()) && ::futimens(fd, times) == 0;
        ok = (fd < 0 || ::close(fd) == 0) && ok;
        return ok && ::rename(other.c_str(), path) == 0;
    }
    return false;
}

// Grows the file cut back to its earlier size and sets its times back.
bool growBack(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat now {};
    bool ok = fd >= 0 && ::fstat(fd, &now) == 0;
    const std::vector<char> other(size_t(ok ? g_before.st_size - now.st_size : 0), char(0x5A));
    const timespec times[2] = {g_before.st_atim, g_before.st_mtim};
    ok = ok && writeWhole(fd, other.data(), other.size()) && ::futimens(fd, times) == 0;
    return (fd < 0 || ::close(fd) == 0) && ok;
}

// Whether `fd` is the file named by `path`.
bool isFile(int fd, const char* path)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path, &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    const ssize_t n = ::syscall(SYS_read, fd, buffer, size);
    const bool first = g_stage == Stage::BeforeTheFirstRead && n > 0;
    const bool atTheCut = g_stage == Stage::CutBack && n == 0;
    if (!first && !atTheCut)
        return n;
    const int saved = errno;
    const char* path = std::getenv("VV_CHANGE_FILE");
    const char* how = std::getenv("VV_CHANGE_HOW");
    if (path && how && isFile(fd, path)) {
        g_stage = first && std::string(how) == "cutback" ? Stage::CutBack : Stage::Done;
        if (!(first ? change(path, how) : growBack(path))) {
            std::fprintf(stderr, "change_on_read: could not %s %s\n", first ? how : "grow back", path);
            std::abort();
        }
    }
    errno = saved;
    return n;
}
