/*
 * Reads a plain file in order and checks that the bytes handed out are those it held when it was
 * opened. open records the file's status, and wasRead keeps a running count and hash of the pieces
 * read. unchanged compares the status, the path and a second reading of the same bytes with those
 * records; readUpTo leaves that call to its caller. The reads share one file position, so a
 * whole-file read has to be the first after open.
 */
#include "analysis/input_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint64 kHashStart = 14695981039346656037ull;  // FNV-1a, 64 bits

// Tells a file's bytes from other bytes read where they were; no secret
// check (whoever may write the file chooses what is read anyway).
quint64 hashOn(quint64 hash, const char* data, qint64 count)
{
    // Going on from the hash so far lets pieces of any size give the same value as one run. The
    // cast to quint8 keeps a byte such as 0xFF from being sign-extended into the upper bits.
    for (qint64 i = 0; i < count; ++i)
        hash = (hash ^ quint8(data[i])) * 1099511628211ull;
    return hash;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// read(2), taken up again when a signal breaks it off.
ssize_t readSome(int fd, char* data, qint64 count)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, std::size_t(count));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InputFile::open(const QString& path, QString* error)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_path = path;
    m_read = 0;
    m_readHash = kHashStart;
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // fstat asks the descriptor, not the path, so m_info describes the very file that was opened.
    if (m_fd < 0 || ::fstat(m_fd, &m_info) != 0) {
        *error = systemError(path);
        return false;
    }
    if (!S_ISREG(m_info.st_mode)) {
        *error = S_ISDIR(m_info.st_mode) ? QStringLiteral("%1: is a folder, not a file").arg(path)
                                         : QStringLiteral("%1: is not a plain file").arg(path);
        ::close(m_fd);
        // Keeps the destructor and a later open from closing the same number again.
        m_fd = -1;
        return false;
    }
    return true;
}

bool InputFile::isOpen(QString* error) const
{
    if (m_fd >= 0)
        return true;
    *error = QStringLiteral("%1: is not open").arg(m_path);
    return false;
}

bool InputFile::read(qint64 limit, const std::function<void(const char*, qint64)>& take, QString* error,
                     const QString& what)
{
    if (!isOpen(error))
        return false;
    if (size() > limit) {
        *error = tooLarge(limit, what);
        return false;
    }
    return readExactly(size(), true, take, error) && unchanged(error);
}

bool InputFile::readAll(qint64 limit, QByteArray* data, QString* error, const QString& what)
{
    data->clear();
    // Reserves nothing for a file that read() is going to refuse for its size.
    if (m_fd >= 0 && size() <= limit)
        data->reserve(size());
    return read(limit, [data](const char* piece, qint64 n) { data->append(piece, n); }, error, what);
}

bool InputFile::readStart(qint64 count, QByteArray* data, QString* error)
{
    data->clear();
    if (!isOpen(error))
        return false;
    // A negative count reads nothing. With a size of 300, a count of 100 reads 100 bytes, while
    // 512 reads 300 and then requires the end of the file.
    const qint64 bytes = std::min(std::max<qint64>(count, 0), size());
    data->reserve(bytes);
    return readExactly(bytes, count > size(), [data](const char* piece, qint64 n) { data->append(piece, n); },
                       error)
           && unchanged(error);
}

bool InputFile::readExactly(qint64 count, bool thenEnd, const std::function<void(const char*, qint64)>& take,
                            QString* error)
{
    std::vector<char> piece(std::size_t(1) << 16);
    for (qint64 total = 0; total < count;) {
        // A read may bring fewer bytes than asked for, so the loop goes by total; 100000 bytes
        // take at least two reads, 65536 and 34464.
        const ssize_t n = readSome(m_fd, piece.data(), std::min<qint64>(qint64(piece.size()), count - total));
        if (n < 0) {
            *error = systemError(m_path);
            return false;
        }
        if (n == 0) {
            *error = QStringLiteral("%1: changed while it was read (it ended after %2 of %3 bytes)")
                         .arg(m_path)
                         .arg(total)
                         .arg(count);
            return false;
        }
        total += n;
        wasRead(piece.data(), n);
        take(piece.data(), n);
    }
    if (!thenEnd)
        return true;
    // Asks for one byte more. If it comes the read fails, so it is neither counted nor hashed.
    char more = 0;
    const ssize_t n = readSome(m_fd, &more, 1);
    if (n < 0) {
        *error = systemError(m_path);
        return false;
    }
    if (n > 0) {
        *error = QStringLiteral("%1: changed while it was read (it held more than its %2 bytes)").arg(m_path).arg(count);
        return false;
    }
    return true;
}

qint64 InputFile::readUpTo(char* data, qint64 count, QString* error)
{
    if (!isOpen(error))
        return -1;
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = readSome(m_fd, data + done, std::min<qint64>(count - done, qint64(1) << 30));
        if (n < 0) {
            *error = systemError(m_path);
            return -1;
        }
        if (n == 0)
            break;
        wasRead(data + done, n);
        done += n;
    }
    return done;
}

void InputFile::wasRead(const char* data, qint64 count)
{
    m_read += count;
    m_readHash = hashOn(m_readHash, data, count);
}

bool InputFile::stillReadsTheSame() const
{
    std::vector<char> piece(std::size_t(1) << 16);
    quint64 hash = kHashStart;
    for (qint64 at = 0; at < m_read;) {
        // pread leaves the file position alone, so reading can go on after the check.
        const ssize_t n = ::pread(m_fd, piece.data(), std::size_t(std::min<qint64>(qint64(piece.size()), m_read - at)),
                                  off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        hash = hashOn(hash, piece.data(), n);
        at += n;
    }
    return hash == m_readHash;
}

bool InputFile::unchanged(QString* error) const
{
    struct stat now {};
    // Times can be set back, but not the status-change time: setting them
    // moves it on.
    const bool same = m_fd >= 0 && ::fstat(m_fd, &now) == 0 && now.st_size == m_info.st_size
                      && sameTime(now.st_mtim, m_info.st_mtim) && sameTime(now.st_ctim, m_info.st_ctim);
    // The descriptor still leads to the old file after another was renamed over the path, so the
    // path is looked up again and compared by device and inode.
    struct stat named {};
    const bool stillThere = ::stat(QFile::encodeName(m_path).constData(), &named) == 0
                            && named.st_dev == m_info.st_dev && named.st_ino == m_info.st_ino;
    if (same && stillThere && stillReadsTheSame())
        return true;
    *error = stillThere ? QStringLiteral("%1: changed while it was read").arg(m_path)
                        : QStringLiteral("%1: was replaced while it was read").arg(m_path);
    return false;
}

QString InputFile::tooLarge(qint64 limit, const QString& what) const
{
    return QStringLiteral("%1: is larger than %2 (%3 bytes at most)")
        .arg(m_path, what.isEmpty() ? QStringLiteral("the program reads") : what)
        .arg(limit);
}

bool readInputFile(const QString& path, qint64 limit, QByteArray* data, QString* error, const QString& what)
{
    // The destructor closes the file on return. data is left untouched when open fails, but may
    // hold part of the content when the read fails.
    InputFile file;
    return file.open(path, error) && file.readAll(limit, data, error, what);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The default argument takes errno at the call, so call this before anything else can change it.
QString systemError(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, systemReason(error));
}
