#pragma once
// A file write that the system may cut short (a full disk, a file size limit)
// is carried on with the rest, so that the write that fails is one that stores
// nothing, and the file's errorString() tells the system's reason instead of
// an unknown error.

#include <QFileDevice>

inline bool writeAll(QFileDevice& file, const char* data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const qint64 n = file.write(data + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

inline bool writeAll(QFileDevice& file, const QByteArray& data)
{
    return writeAll(file, data.constData(), data.size());
}
