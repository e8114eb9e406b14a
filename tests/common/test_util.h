#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace vvtest {

// Keeps every test on loopback and away from the user's own settings and
// Firebird lock folder, whatever environment the binary was started in.
void prepareTestEnvironment();

// A fresh, private folder removed again when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Everything under the folder, one line an entry in name order: its path
// below the folder, and a file's size and hash, a link's target (never
// followed) or "folder"; for telling that nothing there changed.
std::string treeSnapshot(const std::filesystem::path& root);

// An unprivileged user, for what only holds where permission bits count.
inline constexpr unsigned kOrdinaryUser = 65534;

// Runs `work` with an ordinary user's file-system identity, as checks of
// permission bits see it: root ignores them, so as root this thread (only
// this one) takes kOrdinaryUser's file-system ids while `work` runs, which
// also drops root's override of permission bits; not as root, `work` runs
// as it is. False, with `work` not run, when the identity was not taken.
bool asOrdinaryUser(const std::function<void()>& work);

// Gives `path` to kOrdinaryUser when running as root (nothing otherwise).
void giveToOrdinaryUser(const std::filesystem::path& path);

// Files grow no further than `bytes`, as on a disk that is full: a write past
// that fails with EFBIG (and no signal). limitFileSize() alone serves a child
// process before it runs a program (`before`, when given, gets the limit it
// replaced; false when the limit was not taken); a FileSizeLimit holds for
// this process until the object goes.
bool limitFileSize(rlim_t bytes, rlimit* before = nullptr);

// A small filesystem of its own (a tmpfs of `bytes`) at a fresh folder, for
// a disk that really fills: writes there fail with ENOSPC, "No space left
// on device". Only root may mount one: mounted() tells whether it is there
// (skip the test when not). It is unmounted when the object goes.
class SmallFilesystem {
public:
    explicit SmallFilesystem(std::size_t bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return at_; }
    // Takes all the room that is left with the file `name` in it; false
    // when it could not be made or the write failed for another reason.
    bool fill(const std::string& name = "filler") const;

private:
    TempDir dir_;
    std::filesystem::path at_;
    bool mounted_ = false;
};

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before {};
};

// Fails the test instead of hanging it when the code under test waits on
// the fifo at `path` while the object lives: past `limit` it adds a failure,
// then opens the fifo's writing end and closes it again, over and over, which
// lets a reader waiting in open() or read() go on.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string path, std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Ends the watch; whether a reader had to be let go.
    bool stop();

private:
    void watch(std::chrono::milliseconds limit);

    const std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;   // last: it uses the members above
};

// Swaps what is at `path`, on a thread of its own for as long as the object
// lives, between a plain file and a symbolic link to each of `targets` in
// turn, as another process or user may do to a name in a folder they can
// write to. Each swap renames a name of its own (`path` with ".swap") onto
// `path`, so the name is never missing.
class NameSwapper {
public:
    NameSwapper(std::filesystem::path path, std::vector<std::filesystem::path> targets);
    ~NameSwapper();
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

private:
    void swap();

    const std::filesystem::path m_path;
    const std::vector<std::filesystem::path> m_targets;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;   // last: it uses the members above
};

} // namespace vvtest
