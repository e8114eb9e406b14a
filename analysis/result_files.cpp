#include "analysis/result_files.h"

#include <QFile>
#include <QMutex>
#include <QSaveFile>

#include <algorithm>

namespace ResultFiles {

namespace {

QMutex g_spaceMutex;
qint64 g_space = -1;   // bytes the writes may still store; negative: no limit

// Writes as much of `data` as the (test-limited) space takes; the caller
// compares the count with the size.
qint64 put(QFileDevice& file, const QByteArray& data)
{
    qint64 n = data.size();
    {
        QMutexLocker lock(&g_spaceMutex);
        if (g_space >= 0) {
            n = std::min(n, g_space);
            g_space -= n;
        }
    }
    return n == 0 ? 0 : file.write(data.constData(), n);
}

// The length of the file up to and including its last line feed.
qint64 wholeLinesEnd(QFile& file, qint64 size)
{
    constexpr qint64 kChunk = 4096;
    for (qint64 end = size; end > 0;) {
        const qint64 from = std::max<qint64>(0, end - kChunk);
        if (!file.seek(from))
            return -1;
        const QByteArray chunk = file.read(end - from);
        if (chunk.size() != end - from)
            return -1;
        const qsizetype at = chunk.lastIndexOf('\n');
        if (at >= 0)
            return from + at + 1;
        end = from;
    }
    return 0;
}

// Whether the first `end` bytes hold at least the two head lines.
bool headWhole(QFile& file, qint64 end)
{
    if (!file.seek(0))
        return false;
    const QByteArray start = file.read(std::min<qint64>(end, 64 * 1024));
    return start.count('\n') >= 2;
}

} // namespace

QByteArray resultsHead(const QString& boreholeName)
{
    return boreholeName.toUtf8() + '\n'
           + "\"depth\";\"K activity\";\"K st dev\";\"U activity\";\"U st dev\";\"Th activity\";"
             "\"Th st dev\";\"API activity\";\"API st dev\"\n";
}

bool writeWhole(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (put(file, content) != content.size())
        return false;   // the temporary file goes with `file`
    return file.commit();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
           && put(file, content) == content.size();
}

bool appendRows(const QString& path, const QByteArray& head, const QByteArray& rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    qint64 end = wholeLinesEnd(file, size);
    if (end < 0)
        return false;
    if (!headWhole(file, end))
        end = 0;   // a new file, or one cut within its head lines
    const QByteArray text = end == 0 ? head + rows : rows;
    if ((end != size && !file.resize(end)) || !file.seek(end))
        return false;
    if (put(file, text) != text.size()) {
        file.resize(end);
        if (end == 0)
            file.remove();   // no empty table is left behind
        return false;
    }
    return true;
}

void limitSpaceForTests(qint64 bytes)
{
    QMutexLocker lock(&g_spaceMutex);
    g_space = bytes;
}

} // namespace ResultFiles
