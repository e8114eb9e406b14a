#pragma once

#include <filesystem>
#include <functional>
#include <string>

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

} // namespace vvtest
