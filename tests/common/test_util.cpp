/*
 * Gives tests controlled surroundings: environment variables that point at throwaway folders,
 * folder snapshots, another file-system identity, files and disks that run out of room, and
 * threads that release a fifo reader or swap a name. The classes keep their effect up between
 * constructor and destructor, so scope decides how long it lasts. The environment, the file size
 * limit and the SIGXFSZ action belong to the whole process, while the file-system ids belong to
 * the calling thread. The two thread helpers join their thread before their members go.
 */
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace vvtest {

void prepareTestEnvironment()
{
    // The last argument 0 keeps a value that is already set; the calls with 1 below overwrite.
    setenv("VOSMIK_BROADCAST_TARGETS", "127.255.255.255", 0);
    // Settings of tests never touch the user's own configuration.
    if (!getenv("VV_TEST_KEEP_CONFIG")) {
        // Static, so the folder lasts until the process exits and a second call uses the same one.
        static TempDir config;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    if (!getenv("FIREBIRD_LOCK")) {
        static TempDir lock;
        setenv("FIREBIRD_LOCK", lock.path().c_str(), 1);
    }
    if (!getenv("XDG_RUNTIME_DIR")) {
        static TempDir runtime;  // mkdtemp makes it 0700, as Qt wants
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }
}

TempDir::TempDir()
{
    // mkdtemp() replaces the X's in place, so it needs a writable string, and path_ is set only
    // afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vvtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal is ignored rather than thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string treeSnapshot(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string line = p.lexically_relative(root).string() + ": ";
        // Links are tested first, because is_directory() and is_regular_file() look at a link's
        // target.
        if (it->is_symlink())
            line += "link to " + fs::read_symlink(p).string();
        else if (it->is_directory())
            line += "folder";
        else if (it->is_regular_file()) {
            std::ifstream in(p, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // std::hash need only agree within one run of the program, so compare snapshots in the
            // same process and don't store them.
            line += std::to_string(bytes.str().size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes.str()));
        } else
            line += "other";
        lines.push_back(line);
    }
    // An error ends the walk early; its line keeps a partial snapshot from passing for a full one.
    if (ec)
        lines.push_back("<unreadable: " + ec.message() + ">");
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

bool asOrdinaryUser(const std::function<void()>& work)
{
    if (geteuid() != 0) {
        work();
        return true;
    }
    setfsgid(kOrdinaryUser);
    setfsuid(kOrdinaryUser);
    // These calls report no error, only the previous id. Passing -1 changes nothing and so reads
    // the id now in force.
    const bool taken = setfsuid(uid_t(-1)) == int(kOrdinaryUser) && setfsgid(gid_t(-1)) == int(kOrdinaryUser);
    if (taken)
        work();
    setfsuid(0);
    setfsgid(0);
    return taken;
}

void giveToOrdinaryUser(const std::filesystem::path& path)
{
    // lchown() hands over a symbolic link itself, not its target.
    if (geteuid() == 0 && lchown(path.c_str(), kOrdinaryUser, kOrdinaryUser) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to the ordinary user");
}

bool limitFileSize(rlim_t bytes, rlimit* before)
{
    // An ignored signal stays ignored across exec, so a program started afterwards gets EFBIG too.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (before)
        *before = limit;
    // Only the soft limit moves; the hard one stays, so the old value can be restored without
    // privilege.
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

SmallFilesystem::SmallFilesystem(std::size_t bytes) : at_(dir_.path() / "small")
{
    std::filesystem::create_directory(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // Without the mount, at_ is an ordinary folder and fill() would write to the real disk, so
    // check mounted() first.
    mounted_ = geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFilesystem::~SmallFilesystem()
{
    // Done before the member dir_ is destroyed, which then removes the folder. MNT_DETACH works
    // even with files still open there.
    if (mounted_)
        ::umount2(at_.c_str(), MNT_DETACH);
}

bool SmallFilesystem::fill(const std::string& name) const
{
    // O_EXCL refuses an existing name, so a second fill() needs another one.
    const int fd = ::open((at_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::vector<char> block(4096, 'x');
    ssize_t n = 0;
    // A short write counts as progress: it uses up the last room, and the next write reports the
    // error.
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    // errno is read before close(), which may change it.
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    if (!limitFileSize(bytes, &m_before))
        throw std::runtime_error("cannot limit the size of files");
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_before);
    std::signal(SIGXFSZ, SIG_DFL);
}

FifoWatchdog::FifoWatchdog(std::string path, std::chrono::milliseconds limit)
    : m_path(std::move(path)), m_thread([this, limit] { watch(limit); })
{
}

FifoWatchdog::~FifoWatchdog()
{
    stop();
}

// May be called again, as the destructor does: the thread is then already joined and the result is
// the same.
bool FifoWatchdog::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    return m_fired;
}

void FifoWatchdog::watch(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    if (m_wake.wait_for(lock, limit, [this] { return m_done; }))
        return;
    m_fired = true;
    ADD_FAILURE() << "the code under test waited on the fifo " << m_path;
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; })) {
        // Opening a fifo for writing with O_NONBLOCK fails at once when nobody has it open for
        // reading, so this thread never blocks here. Closing again gives a waiting read() end of
        // file.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
}

NameSwapper::NameSwapper(std::filesystem::path path, std::vector<std::filesystem::path> targets)
    : m_path(std::move(path)), m_targets(std::move(targets)), m_thread([this] { swap(); })
{
}

NameSwapper::~NameSwapper()
{
    m_stop = true;
    m_thread.join();
}

void NameSwapper::swap()
{
    const std::string spare = m_path.string() + ".swap";
    // Targets are taken round robin, with two of them 0, 1, 0 and so on; the list must not be
    // empty, as its size is the divisor.
    for (size_t turn = 0; !m_stop; ++turn) {
        ::unlink(spare.c_str());
        const std::filesystem::path& target = m_targets[turn % m_targets.size()];
        if (::symlink(target.c_str(), spare.c_str()) == 0)
            ::rename(spare.c_str(), m_path.c_str());
        // The rename above freed the spare name. If it failed, O_EXCL refuses the link left there
        // instead of following it.
        const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            ::rename(spare.c_str(), m_path.c_str());
        }
    }
    ::unlink(spare.c_str());
}

} // namespace vvtest
