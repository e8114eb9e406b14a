#include "params/settings_file.h"

#include "analysis/input_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than the program's settings ever hold (some KiB).
constexpr qint64 kSettingsSizeLimit = qint64(16) << 20;
const QString kFileKind = QStringLiteral("a settings file can be");
constexpr int kMostCopies = 100;

bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Writes `content` to `path` only when nothing is there yet (not even a
// link), readable by its owner alone from the start (the settings hold a
// password).
bool writeNew(const QString& path, const QByteArray& content, QString* error)
{
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = copy.errorString();
        return false;
    }
    if (copy.write(content) == content.size() && copy.flush()) {
        copy.close();
        if (copy.error() == QFileDevice::NoError)
            return true;
    }
    *error = copy.errorString();
    copy.remove();
    return false;
}

QString keptAs(const QString& file, const QString& copy)
{
    return QStringLiteral("The settings file %1 is not in the form the program reads: the settings it could not "
                          "read are at their defaults, and the file is written anew at the next change. The file as "
                          "it was is kept as %2.")
        .arg(file, copy);
}

} // namespace

QString keepUnreadableSettings(const QSettings& settings)
{
    const QString file = settings.fileName();
    settings.allKeys();   // the file is read at the first access, not before
    switch (settings.status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return QStringLiteral("The settings file %1 could not be read: the program starts with its default "
                              "settings and leaves the file as it is.")
            .arg(file);
    case QSettings::FormatError:
        break;
    }
    QByteArray content;
    QString error;
    if (readInputFile(file, kSettingsSizeLimit, &content, &error, kFileKind)) {
        for (int n = 1; n <= kMostCopies; ++n) {
            const QString copy =
                file + QStringLiteral(".unreadable") + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
            QByteArray earlier;
            QString unread;
            if (readInputFile(copy, kSettingsSizeLimit, &earlier, &unread, kFileKind) && earlier == content)
                return keptAs(file, copy);   // kept at an earlier start already
            if (somethingAt(copy))
                continue;
            if (writeNew(copy, content, &error))
                return keptAs(file, copy);
            if (!somethingAt(copy))
                break;
        }
        if (error.isEmpty())
            error = QStringLiteral("every name for a copy is taken");
    }
    return QStringLiteral("The settings file %1 is not in the form the program reads, and no copy of it could be "
                          "made (%2): the settings it could not read are lost at the next change.")
        .arg(file, error);
}

QString keepSettingsPrivate(const QString& file)
{
    const auto failed = [&](const QString& why) {
        return QStringLiteral("The settings file %1 could not be made readable by its owner alone (%2): it holds the "
                              "database administrator's password.")
            .arg(file, why);
    };
    // Not through a link, and never waiting on a pipe in its place.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return {};   // a link, or what this user may not open: not the program's own file
        QString error;
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (writeNew(file, QByteArray(), &error) || somethingAt(file))
            return {};   // made, or another program made it meanwhile
        return failed(error);
    }
    struct stat st = {};
    QString message;
    if (::fstat(fd, &st) != 0) {
        message = failed(systemReason(errno));
    } else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
               (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
               ::fchmod(fd, st.st_mode & 07777 & ~mode_t(S_IRWXG | S_IRWXO)) != 0) {
        message = failed(systemReason(errno));
    }
    ::close(fd);
    return message;
}
