#pragma once
// Files the program reads that an operator names or hands over: a method or
// calibration spectrum, a parameter file, a firmware image, a signing key.
// Only a plain file is taken, opened without waiting, so that a fifo with no
// writer or a device (/dev/zero) is told apart from a plain file before
// anything is read and never holds the reader up. A file is never read past
// what its format can hold: its size is checked before the first byte is
// read, and again while it is read (it may grow meanwhile).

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

    // Hands the content to `take` piece by piece. A file larger than `limit`
    // is refused before it is read, and the read fails once more than
    // `limit` bytes have come; `what` names the limit as tooLarge() does.
    bool read(qint64 limit, const std::function<void(const char*, qint64)>& take, QString* error,
              const QString& what = QString());
    // The whole content, under the same bound.
    bool readAll(qint64 limit, QByteArray* data, QString* error, const QString& what = QString());
    // For a format that says itself how much of the file it uses: reads on
    // from where the last read ended, up to `count` bytes into `data`, and
    // returns how many came (fewer when the file ends first), -1 when the
    // read fails.
    qint64 readUpTo(char* data, qint64 count, QString* error);

    // Whether the file is still the one that was opened, unchanged in size
    // and modification time since then: a file written while it was read
    // fails with a message naming it.
    bool unchanged(QString* error) const;

    // "<path>: is larger than <what> (N bytes at most)"; `what` by default
    // "the program reads".
    QString tooLarge(qint64 limit, const QString& what = QString()) const;

private:
    bool isOpen(QString* error) const;

    QString m_path;
    int m_fd = -1;
    struct stat m_info {};
};

// "<what>: <the system's text for `error`>", by default for errno as it is.
QString systemError(const QString& what, int error = errno);
// The system's text for `error`.
QString systemReason(int error);

// Reads a whole plain file of at most `limit` bytes in one call; `what`
// names what the limit is (for "is larger than a method file can be").
bool readInputFile(const QString& path, qint64 limit, QByteArray* data, QString* error,
                   const QString& what = QString());
