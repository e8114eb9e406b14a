#include "analysis/result_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "analysis/number_range.h"

namespace ResultFiles {

namespace {

QMutex g_testMutex;
qint64 g_space = -1;   // bytes the writes may still store; negative: no limit
bool g_refuseExchange = false;
std::function<void(const QString&, const QString&)> g_renamed;

// Writes as much of `data` as the (test-limited) space takes; the caller
// compares the count with the size.
qint64 put(QFileDevice& file, const QByteArray& data)
{
    qint64 n = data.size();
    {
        QMutexLocker lock(&g_testMutex);
        if (g_space >= 0) {
            n = std::min(n, g_space);
            g_space -= n;
            if (n < data.size())
                errno = ENOSPC;
        }
    }
    return n == 0 ? 0 : file.write(data.constData(), n);
}

// Removes a name the program made, keeping errno as the failure left it.
void unlinkKeepingErrno(const QByteArray& name)
{
    const int failure = errno;
    ::unlink(name.constData());
    errno = failure;
}

void renamed(const QString& from, const QString& to)
{
    std::function<void(const QString&, const QString&)> tell;
    {
        QMutexLocker lock(&g_testMutex);
        tell = g_renamed;
    }
    if (tell)
        tell(from, to);
}

bool blocked(QString* inTheWay, const QString& path)
{
    if (inTheWay)
        *inTheWay = path;
    return false;
}

// Opens a plain file under the name for a write, never through a link (a
// symbolic one, or another name of the same file), never anything but a
// plain file and never a file the user may not write; -1 (and `inTheWay`
// when that was why) otherwise. Nothing is cut: the caller does that once
// the file is known to be its own.
int openPlain(const QString& path, int flags, QString* inTheWay)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int failure = errno;
        // A file the user may not write is in the way; a folder that takes
        // no new file is not.
        if (failure == ELOOP || failure == EISDIR || failure == ENXIO
            || ((failure == EACCES || failure == EPERM) && entryAt(path) != Entry::Missing))
            blocked(inTheWay, path);
        errno = failure;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        ::close(fd);
        blocked(inTheWay, path);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Whether the user may write the plain file at the name (a file they may
// not write is in the way, even though its name could be replaced).
bool mayWrite(const QString& path, QString* inTheWay)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EACCES || errno == EPERM || errno == ELOOP || errno == ENXIO)
        blocked(inTheWay, path);
    return false;
}

// Whether `name` is a temporary file this program makes and a killed one
// may have left: a step spectrum's or a depth log's name (segment number,
// serial, then the step position and detector, or the log's element) with
// kPartSuffix added. Nothing else, however alike, is taken for one.
bool isLeftPart(const QString& name)
{
    static const QRegularExpression ours(QStringLiteral(
        "^[1-8]_.+_(-?[0-9]{8,}_[ABCS]\\.spc|(k|u|th|api)_res\\.pdf)\\.vvpart$"));
    return ours.match(name).hasMatch();
}

// The first write into a folder in this run removes the temporary files a
// killed program left there; never anything but plain files of that naming.
void tidyParts(const QString& folder)
{
    static QMutex mutex;
    static QSet<QString> tidied;
    {
        QMutexLocker lock(&mutex);
        if (tidied.contains(folder))
            return;
        tidied.insert(folder);
    }
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names)
        if (isLeftPart(name) && entryAt(dir.filePath(name)) == Entry::File)
            QFile::remove(dir.filePath(name));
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

QString oneLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

QString positionText(double depthMetres)
{
    const double scaled = depthMetres * 1000.0;
    const std::optional<qint64> mm = integerInRange<qint64>(scaled + (scaled < 0 ? -1e-3 : 1e-3));
    if (!mm)
        return QStringLiteral("out-of-range_") + QString::number(depthMetres, 'g', 9);
    // The magnitude in unsigned arithmetic: the smallest qint64 has no
    // positive counterpart.
    const quint64 magnitude = *mm < 0 ? 0 - static_cast<quint64>(*mm) : static_cast<quint64>(*mm);
    const QString digits = QString::number(magnitude).rightJustified(8, QLatin1Char('0'));
    return *mm < 0 ? QStringLiteral("-") + digits : digits;
}

QByteArray resultsHead(const QString& boreholeName)
{
    return oneLine(boreholeName).toUtf8() + '\n'
           + "\"depth\";\"K activity\";\"K st dev\";\"U activity\";\"U st dev\";\"Th activity\";"
             "\"Th st dev\";\"API activity\";\"API st dev\"\n";
}

Entry entryAt(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Entry::Missing : Entry::Unreadable;
    if (S_ISLNK(st.st_mode))
        return Entry::Link;
    if (S_ISDIR(st.st_mode))
        return Entry::Folder;
    return S_ISREG(st.st_mode) ? Entry::File : Entry::Other;
}

bool writeWhole(const QString& path, const QByteArray& content, QString* inTheWay)
{
    tidyParts(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    struct stat earlier {};
    const bool existed = ::lstat(name.constData(), &earlier) == 0;
    if (existed && !S_ISREG(earlier.st_mode))
        return blocked(inTheWay, path);
    // A file the user may not write is not replaced either.
    if (existed && !mayWrite(path, inTheWay))
        return false;
    const QString part = path + QLatin1String(kPartSuffix);
    const QByteArray partName = QFile::encodeName(part);
    // What a failed write under the same name left goes first.
    const Entry left = entryAt(part);
    if (left == Entry::File)
        ::unlink(partName.constData());
    else if (left != Entry::Missing)
        return left == Entry::Unreadable ? false : blocked(inTheWay, part);
    const int fd = openPlain(part, O_WRONLY | O_CREAT | O_EXCL, inTheWay);
    if (fd < 0)
        return false;
    if (existed)
        ::fchmod(fd, earlier.st_mode & 07777);
    bool ok = false;
    int failure = 0;
    {
        QFile file;
        if (file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ok = put(file, content) == content.size() && ::fsync(fd) == 0;
        } else {
            ::close(fd);
        }
        failure = errno;
    }
    errno = failure;   // the write's reason, not the close's
    // The name is checked again just before the rename: what took its place
    // meanwhile is not replaced.
    const Entry now = ok ? entryAt(path) : Entry::Missing;
    if (ok && now != Entry::Missing && now != Entry::File)
        ok = blocked(inTheWay, path);
    if (!ok || ::rename(partName.constData(), name.constData()) != 0) {
        unlinkKeepingErrno(partName);
        return false;
    }
    return true;
}

QString inTheWayText(const QString& path)
{
    return QCoreApplication::translate("ResultFiles", "\"%1\" is in the way").arg(QDir::toNativeSeparators(path));
}

QString whyNotWritten(const QString& inTheWay, int error)
{
    if (!inTheWay.isEmpty())
        return inTheWayText(inTheWay);
    if (error == 0)
        return QCoreApplication::translate("ResultFiles", "the system gave no reason");
    return qt_error_string(error);
}

QString depthLogNotWritten(const QString& file, const QString& why)
{
    return QCoreApplication::translate("ResultFiles", "Depth log \"%1\" not written: %2")
        .arg(QDir::toNativeSeparators(file), why);
}

QString resultFileNotWritten(const QString& file, const QString& why)
{
    return QCoreApplication::translate("ResultFiles", "Result file \"%1\" not written: %2")
        .arg(QDir::toNativeSeparators(file), why);
}

QString resultsRowNotWritten(const QString& table, const QString& depth, const QString& why)
{
    return QCoreApplication::translate("ResultFiles", "Result file \"%1\": the row at depth %2 not written: %3")
        .arg(QDir::toNativeSeparators(table), depth, why);
}

QString folderNotWritten(const QString& folder, const QString& why)
{
    if (why.isEmpty())
        return QCoreApplication::translate("ResultFiles", "Result files could not be written to \"%1\".").arg(folder);
    return QCoreApplication::translate("ResultFiles", "Result files could not be written to \"%1\": %2.")
        .arg(folder, why);
}

bool writeDepthLog(const QString& file, const QByteArray& pdf, QString* failure, QString* why)
{
    QString reason;
    if (pdf.isEmpty()) {
        reason = QCoreApplication::translate("ResultFiles", "the page could not be drawn");
    } else {
        QString blocker;
        errno = 0;
        if (writeWhole(file, pdf, &blocker))
            return true;
        reason = whyNotWritten(blocker, errno);
    }
    if (failure)
        *failure = depthLogNotWritten(file, reason);
    if (why)
        *why = reason;
    return false;
}

bool writeFile(const QString& path, const QByteArray& content, QString* inTheWay)
{
    const int fd = openPlain(path, O_WRONLY | O_CREAT, inTheWay);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return file.resize(0) && put(file, content) == content.size();
}

bool appendRows(const QString& path, const QByteArray& head, const QByteArray& rows, QString* inTheWay)
{
    tidyParts(QFileInfo(path).absolutePath());
    const int fd = openPlain(path, O_RDWR | O_CREAT, inTheWay);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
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
        const int failure = errno;
        file.resize(end);
        file.close();
        if (end == 0)
            ::unlink(QFile::encodeName(path).constData());   // no empty table is left behind
        errno = failure;   // the write's reason, not the tidying's
        return false;
    }
    return true;
}

bool moveName(const QString& from, const QString& to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    int r = ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A filesystem that cannot refuse to replace: the name is checked first.
        if (entryAt(to) != Entry::Missing) {
            errno = EEXIST;
            return false;
        }
        r = ::rename(a.constData(), b.constData());
    }
    if (r != 0)
        return false;
    renamed(from, to);
    return true;
}

bool exchangeNames(const QString& a, const QString& b, bool* unsupported)
{
    *unsupported = false;
    {
        QMutexLocker lock(&g_testMutex);
        if (g_refuseExchange) {
            *unsupported = true;
            return false;
        }
    }
    if (::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                    RENAME_EXCHANGE)
        != 0) {
        *unsupported = errno == EINVAL || errno == ENOSYS;
        return false;
    }
    renamed(a, b);
    return true;
}

void limitSpaceForTests(qint64 bytes)
{
    QMutexLocker lock(&g_testMutex);
    g_space = bytes;
}

void refuseExchangeForTests(bool refuse)
{
    QMutexLocker lock(&g_testMutex);
    g_refuseExchange = refuse;
}

void watchRenamesForTests(std::function<void(const QString& from, const QString& to)> watcher)
{
    QMutexLocker lock(&g_testMutex);
    g_renamed = std::move(watcher);
}

} // namespace ResultFiles
