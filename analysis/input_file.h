#pragma once
// Files the program reads that an operator names or hands over: a method or
// calibration spectrum, a parameter file, a firmware image, a signing key.
// Only a plain file is taken, opened without waiting, so that a fifo with no
// writer or a device (/dev/zero) is told apart from a plain file before
// anything is read and never holds the reader up. A file is never read past
// what its format can hold: its size is checked before the first byte is
// read. A whole file is read as exactly the bytes it held when it was
// opened: one that ends before them or goes on past them changed while it
// was read, and the read fails saying so. So does one changed in place,
// even when its times were set back: its status-change time tells, and
// what was read is read again and compared, for a file system whose clock
// is too coarse to tell.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

// Which file a path leads to, whatever links or other names it goes through.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens `path` for reading; anything but a plain file is refused unread.
    bool open(const QString& path, QString* error);

    const QString& path() const { return m_path; }
    FileId id() const { return {m_info.st_dev, m_info.st_ino}; }
    qint64 size() const { return qint64(m_info.st_size); }
    bool othersMayRead() const { return (m_info.st_mode & (S_IRGRP | S_IROTH)) != 0; }

    // Hands the content to `take` piece by piece: exactly size() bytes, then
    // the file must end, unchanged(). A file larger than `limit` is refused
    // before it is read; `what` names the limit as tooLarge() does. A file
    // that ends sooner, goes on or changed fails the read as changed while
    // it was read (after `take` may have had some pieces).
    bool read(qint64 limit, const std::function<void(const char*, qint64)>& take, QString* error,
              const QString& what = QString());
    // The whole content, under the same bound.
    bool readAll(qint64 limit, QByteArray* data, QString* error, const QString& what = QString());
    // The first `count` bytes, or the whole file when it held fewer when it
    // was opened (then, as for read(), it must end there): exactly that
    // many, and the file unchanged(), or false. Bytes after them are never
    // read.
    bool readStart(qint64 count, QByteArray* data, QString* error);
    // For a format that says itself how much of the file it uses: reads on
    // from where the last read ended, up to `count` bytes into `data`, and
    // returns how many came (fewer when the file ends first), -1 when the
    // read fails.
    qint64 readUpTo(char* data, qint64 count, QString* error);

    // Whether the file is still the one that was opened, unchanged since
    // then in size, modification and status-change time, and in the bytes
    // read so far (read again): a file written while it was read fails
    // with a message naming it.
    bool unchanged(QString* error) const;

    // "<path>: is larger than <what> (N bytes at most)"; `what` by default
    // "the program reads".
    QString tooLarge(qint64 limit, const QString& what = QString()) const;

private:
    bool isOpen(QString* error) const;
    // Reads on exactly `count` bytes into `take`, and with `thenEnd` makes
    // sure that nothing follows them.
    bool readExactly(qint64 count, bool thenEnd, const std::function<void(const char*, qint64)>& take,
                     QString* error);
    // Bytes read from the start, in order: counted and hashed.
    void wasRead(const char* data, qint64 count);
    bool stillReadsTheSame() const;

    QString m_path;
    int m_fd = -1;
    struct stat m_info {};
    qint64 m_read = 0;
    quint64 m_readHash = 0;
};

// "<what>: <the system's text for `error`>", by default for errno as it is.
QString systemError(const QString& what, int error = errno);
// The system's text for `error`.
QString systemReason(int error);

// Reads a whole plain file of at most `limit` bytes in one call; `what`
// names what the limit is (for "is larger than a method file can be").
bool readInputFile(const QString& path, qint64 limit, QByteArray* data, QString* error,
                   const QString& what = QString());
