/*
 * Takes an exclusive, non-blocking flock on a file in the data folder and keeps the descriptor
 * open, since closing it gives the lock up. On refusal, detail_ receives the holder's process id
 * or the system's error text.
 */
#include "app/datafolderlock.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

DataFolderLock::~DataFolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString DataFolderLock::dataFolder()
{
    const QString dir = QSettings().value(QStringLiteral("DataDir")).toString();
    return QDir(dir.isEmpty() ? QDir::currentPath() : dir).absolutePath();
}

DataFolderLock::Result DataFolderLock::acquire(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kFileName)));
    // No O_TRUNC here: the file may still hold the id of a running holder, so it is emptied only
    // once the lock is ours. O_CLOEXEC keeps a started program from inheriting the descriptor and
    // holding the lock on.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        detail_ = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        if (err == EWOULDBLOCK) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
            detail_ = QString::fromLatin1(buffer, n > 0 ? int(n) : 0).trimmed();
            ::close(fd);
            return Result::Busy;
        }
        detail_ = QString::fromLocal8Bit(std::strerror(err));
        ::close(fd);
        return Result::Unavailable;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Should this fail, the lock holds all the same; only the refusal
    // message lacks the id.
    [[maybe_unused]] const bool written =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) == pid.size();
    fd_ = fd;
    return Result::Held;
}
