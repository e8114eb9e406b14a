// vv-sign-update: signs an update archive for the self-update.
//
//   vv-sign-update KEY.pem PLATFORM VERSION NAME ARCHIVE [SIGNATURE]
//       writes the detached signature (64 bytes) to SIGNATURE, by default ARCHIVE.sig
//   vv-sign-update --public-key KEY.pem
//       prints the public half of the key as C++ bytes for the program's source
//
// KEY.pem is an Ed25519 private key in PEM form (openssl genpkey -algorithm ed25519),
// readable by its owner only. PLATFORM, VERSION and NAME must be what the
// program asks for and accepts from a version file; SIGNATURE is never written
// through a symbolic link, nor over the archive.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/update_signature.h"

namespace {

int fail(const QString& text)
{
    std::fprintf(stderr, "vv-sign-update: %s\n", qPrintable(text));
    return 1;
}

// Which file a path leads to, whatever links it goes through.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

bool fileIdOf(int fd, FileId* id)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    *id = {info.st_dev, info.st_ino};
    return true;
}

QString systemError(const QString& path)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool readFile(const QString& path, QByteArray* data, QString* error, FileId* id = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (id && !fileIdOf(file.handle(), id)) {
        *error = systemError(path);
        return false;
    }
    *data = file.readAll();
    return true;
}

// The private key must stay its owner's: a key others can read is used, with a warning.
bool readKey(const QString& path, QByteArray* data, QString* error)
{
    const QFileInfo info(path);
    if (info.exists() && (info.permissions() & (QFile::ReadGroup | QFile::ReadOther)))
        std::fprintf(stderr, "vv-sign-update: warning: %s can be read by other users; make it readable by its owner only (chmod 600)\n",
                     qPrintable(path));
    return readFile(path, data, error);
}

// Creates or replaces the content of `path`, but never through a symbolic
// link and never when it is the archive (by another name or a hard link):
// that file is left as it was.
bool writeSignature(const QString& path, const QByteArray& signature, const FileId& archive, QString* error)
{
    if (QFileInfo(path).isSymLink()) {
        *error = QStringLiteral("%1: is a symbolic link; the signature is not written through it").arg(path);
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = systemError(path);
        return false;
    }
    // Opened without truncating, so that the archive is untouched when it is this file.
    FileId output;
    const bool known = fileIdOf(fd, &output);
    if (known && output == archive) {
        *error = QStringLiteral("%1: is the archive itself; the signature is not written over it").arg(path);
        ::close(fd);
        return false;
    }
    if (!known || ::ftruncate(fd, 0) != 0) {
        *error = systemError(path);
        ::close(fd);
        return false;
    }
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || out.write(signature) != signature.size()
        || !out.flush()) {
        *error = QStringLiteral("%1: %2").arg(path, out.errorString());
        if (!out.isOpen())
            ::close(fd);
        return false;
    }
    return true;
}

int usage()
{
    std::fputs("usage: vv-sign-update KEY.pem PLATFORM VERSION NAME ARCHIVE [SIGNATURE]\n"
               "       vv-sign-update --public-key KEY.pem\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString error;
    QByteArray key;
    if (args.size() == 2 && args[0] == QLatin1String("--public-key")) {
        if (!readKey(args[1], &key, &error))
            return fail(error);
        const QByteArray raw = updatesig::publicKeyOf(key, &error);
        if (raw.isEmpty())
            return fail(error);
        for (int i = 0; i < raw.size(); ++i)
            std::printf("0x%02x,%s", unsigned(quint8(raw[i])), (i % 16 == 15) ? "\n" : " ");
        return 0;
    }
    if (args.size() != 5 && args.size() != 6)
        return usage();
    // What the program would never accept is not signed.
    if (args[1] != QLatin1String(updatesig::kPlatform))
        return fail(QStringLiteral("%1: not a platform the program fetches updates for (only %2)")
                        .arg(args[1], QLatin1String(updatesig::kPlatform)));
    if (!updatesig::isReleaseVersion(args[2]))
        return fail(QStringLiteral("%1: not a version the program accepts (three decimal numbers joined by dots)")
                        .arg(args[2]));
    if (!updatesig::isArchiveName(args[3]))
        return fail(QStringLiteral("%1: not an archive name the program accepts (a plain file name of printable "
                                   "ASCII, without / \\ ? # %)")
                        .arg(args[3]));
    QByteArray archive;
    FileId archiveId;
    if (!readKey(args[0], &key, &error) || !readFile(args[4], &archive, &error, &archiveId))
        return fail(error);
    const QByteArray signature =
        updatesig::sign(key, updatesig::signedMessage(args[1], args[2], args[3], archive), &error);
    if (signature.isEmpty())
        return fail(error);
    if (!writeSignature(args.size() == 6 ? args[5] : args[4] + QStringLiteral(".sig"), signature, archiveId, &error))
        return fail(error);
    return 0;
}
