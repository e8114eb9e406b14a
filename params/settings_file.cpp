#include "params/settings_file.h"

#include "analysis/input_file.h"
#include "analysis/temporary_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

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

// What is at `file` when it is there but no plain file, as "a fifo" or "a
// folder"; empty for a plain file, and for a name where nothing is or that
// the system cannot look at (Qt then reads nothing either). Links are
// followed, as Qt follows them; nothing is opened.
QString notAPlainFile(const QString& file)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a fifo");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    return QStringLiteral("no plain file");
}

QString keptAs(const QString& file, const QString& copy)
{
    return QStringLiteral("The settings file %1 is not in the form the program reads: the settings it could not "
                          "read are at their defaults, and the file is written anew at the next change. The file as "
                          "it was is kept as %2.")
        .arg(file, copy);
}

} // namespace

QStringList settingsFilesRead()
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QStringList files;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        const QDir dir(folder);
        files << QFileInfo(dir.filePath(organization + QLatin1Char('/') + application + QStringLiteral(".conf")))
                     .absoluteFilePath()
              << QFileInfo(dir.filePath(organization + QStringLiteral(".conf"))).absoluteFilePath();
    }
    return files;
}

QString keepSettingsOffWhatIsNoFile(std::unique_ptr<QTemporaryDir>* runFolder)
{
    runFolder->reset();
    QStringList found;
    const auto look = [&](const QString& kind, const QString& file) {
        if (const QString what = notAPlainFile(file); !what.isEmpty())
            found << QStringLiteral("The %1 %2 is %3, not a plain file: it is left as it is.").arg(kind, file, what);
    };
    const QStringList files = settingsFilesRead();
    for (const QString& file : files)
        look(QStringLiteral("settings file"), file);
    // Qt opens it while it writes the program's own file, and waits on a fifo there too.
    if (!files.isEmpty())
        look(QStringLiteral("settings lock file"), files.first() + QStringLiteral(".lock"));
    if (found.isEmpty())
        return {};
    QString why;
    auto folder = newTemporaryFolder(QStringLiteral("VosmikView"), &why);
    if (!folder)
        return found.join(QLatin1Char(' ')) +
               QStringLiteral(" No folder for this run's settings could be made (%1): the program cannot run.")
                   .arg(why);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, folder->filePath(QStringLiteral("user")));
        QSettings::setPath(format, QSettings::SystemScope, folder->filePath(QStringLiteral("system")));
    }
    *runFolder = std::move(folder);
    return found.join(QLatin1Char(' ')) +
           QStringLiteral(" The program runs on its default settings and keeps no change to them after this run; "
                          "once a plain file or nothing is at that name, the settings are read and kept there "
                          "again.");
}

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
    // Not through a link, and never a fifo or a device in its place: what
    // is no plain file is not opened, and the open is checked again (the
    // name may lead elsewhere meanwhile), without waiting.
    const QByteArray name = QFile::encodeName(file);
    struct stat seen = {};
    const bool there = ::lstat(name.constData(), &seen) == 0;
    if (there && !S_ISREG(seen.st_mode))
        return {};   // a link, a fifo, a device or a folder: not the program's own file
    const int fd = there ? ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) {
        if (errno != ENOENT)
            return {};   // what this user may not open: not the program's own file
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
