#include "service/tool_output.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <sys/stat.h>

#include "service/write_all.h"

bool checkToolOutput(const QString& path, const QString& what, std::initializer_list<ToolInput> inputs,
                     QString* error)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        *error = systemError(path);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        *error = QStringLiteral("%1: is a symbolic link; %2 is not written through it").arg(path, what);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1: is not a plain file; %2 is not written to it").arg(path, what);
        return false;
    }
    const FileId output{info.st_dev, info.st_ino};
    for (const ToolInput& input : inputs)
        if (output == input.id) {
            *error = QStringLiteral("%1: is %2 itself; %3 is not written over it").arg(path, input.name, what);
            return false;
        }
    return true;
}

bool writeToolOutput(const QString& path, std::initializer_list<QByteArrayView> pieces, QString* error)
{
    // Unbuffered, so that a short write (a full disk, a size limit) fails
    // at once with its reason.
    QSaveFile out(path);
    bool written = out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (auto piece = pieces.begin(); written && piece != pieces.end(); ++piece)
        written = writeAll(out, piece->data(), piece->size());
    if (written && out.commit())
        return true;
    *error = QStringLiteral("%1: %2").arg(path, out.errorString());
    return false;  // the temporary file goes with `out`
}
