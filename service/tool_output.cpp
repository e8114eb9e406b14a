#include "service/tool_output.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::function<void()>& beforeRenameHook()
{
    static std::function<void()> hook;
    return hook;
}

// A name of the tool's own beside the output: the output's name (its first
// 200 bytes, so that the whole stays a valid name) and 64 random bits, which
// nobody can name in advance.
QByteArray privateName(const QByteArray& name)
{
    return '.' + name.left(200) + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".part";
}

// Whether `entry` is a name privateName() gives for the output `name`.
bool isPrivateNameOf(const QByteArray& entry, const QByteArray& name)
{
    const QByteArray head = '.' + name.left(200) + '.';
    const QByteArray tail = ".part";
    const qsizetype digits = entry.size() - head.size() - tail.size();
    if (digits < 1 || digits > 16 || !entry.startsWith(head) || !entry.endsWith(tail))
        return false;
    for (qsizetype i = head.size(); i < head.size() + digits; ++i)
        if (!((entry[i] >= '0' && entry[i] <= '9') || (entry[i] >= 'a' && entry[i] <= 'f')))
            return false;
    return true;
}

// What a file of a killed tool's own looks like: a plain file of the user's
// with one name and content. A file the tool has just made is empty until it
// is locked (see write()).
bool mayBeLeftOver(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid() && info.st_size > 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `part` in `folder` when it is a file a killed tool left: one that
// no running tool holds locked. Never follows a link; anything else at the
// name stays.
void removeIfLeftOver(int folder, const QByteArray& part)
{
    struct stat named {};
    if (::fstatat(folder, part.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !mayBeLeftOver(named))
        return;
    int fd = -1;
    for (const int mode : {O_RDONLY, O_WRONLY})
        if (fd < 0)
            fd = ::openat(folder, part.constData(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {}, still {};
    if (::fstat(fd, &opened) == 0 && sameFile(opened, named) && mayBeLeftOver(opened)
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::fstatat(folder, part.constData(), &still, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(still, named))
        ::unlinkat(folder, part.constData(), 0);
    ::close(fd);
}

// Removes what killed tools left of their writes of the output `name` in
// `folder`; nothing else, whatever its name.
void removeLeftovers(int folder, const QByteArray& name)
{
    const int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = scan >= 0 ? ::fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            ::close(scan);
        return;
    }
    QList<QByteArray> parts;
    while (const dirent* entry = ::readdir(dir))
        if (isPrivateNameOf(entry->d_name, name))
            parts << QByteArray(entry->d_name);
    ::closedir(dir);
    for (const QByteArray& part : parts)
        removeIfLeftOver(folder, part);
}

bool writeWhole(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

ToolOutput::ToolOutput(const QString& path, const QString& what) : m_path(path), m_what(what) {}

ToolOutput::~ToolOutput()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

void ToolOutput::setBeforeRenameHookForTests(std::function<void()> hook)
{
    beforeRenameHook() = std::move(hook);
}

bool ToolOutput::check(std::initializer_list<ToolInput> inputs, QString* error)
{
    const QByteArray path = QFile::encodeName(m_path);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    m_name = path.mid(slash + 1);
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        *error = systemError(m_path);
        return false;
    }
    struct stat info {};
    const bool named = !m_name.isEmpty() && m_name != "." && m_name != "..";
    if (named && ::fstatat(m_folder, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            m_replaces = false;
            return true;
        }
        *error = systemError(m_path);
        return false;
    }
    if (named && S_ISLNK(info.st_mode)) {
        *error = QStringLiteral("%1: is a symbolic link; %2 is not written through it").arg(m_path, m_what);
        return false;
    }
    if (!named || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1: is not a plain file; %2 is not written to it").arg(m_path, m_what);
        return false;
    }
    const FileId output{info.st_dev, info.st_ino};
    for (const ToolInput& input : inputs)
        if (output == input.id) {
            *error = QStringLiteral("%1: is %2 itself; %3 is not written over it").arg(m_path, input.name, m_what);
            return false;
        }
    m_replaces = true;
    m_mode = info.st_mode;
    return true;
}

bool ToolOutput::write(std::initializer_list<QByteArrayView> pieces, QString* error)
{
    if (m_folder < 0) {
        *error = QStringLiteral("%1: was not checked; %2 is not written").arg(m_path, m_what);
        return false;
    }
    removeLeftovers(m_folder, m_name);
    // Created here and now, never an existing file, never through a link;
    // while it is written, nobody else may read it.
    QByteArray part;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        part = privateName(m_name);
        fd = ::openat(m_folder, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      m_replaces ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = systemError(m_path);
        return false;
    }
    // Locked before its first byte, until it is renamed or removed: a later
    // tool tells it from a killed tool's file by that (removeLeftovers()).
    // Where files cannot be locked, nothing is removed as a leftover.
    const int lock = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    bool ok = !m_replaces || ::fchmod(fd, m_mode & 0777) == 0;
    for (auto piece = pieces.begin(); ok && piece != pieces.end(); ++piece)
        ok = writeWhole(fd, piece->data(), piece->size());
    ok = ok && ::fsync(fd) == 0;
    int failure = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && beforeRenameHook())
        beforeRenameHook()();
    if (ok && ::renameat(m_folder, part.constData(), m_folder, m_name.constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok)
        ::unlinkat(m_folder, part.constData(), 0);
    if (lock >= 0)
        ::close(lock);
    if (!ok) {
        *error = systemError(m_path, failure);
        return false;
    }
    // The new name is kept across a power loss as far as the folder's
    // filesystem allows; the output is in place either way.
    ::fsync(m_folder);
    return true;
}
