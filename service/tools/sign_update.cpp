// vv-sign-update: signs an update archive for the self-update.
//
//   vv-sign-update KEY.pem PLATFORM VERSION NAME ARCHIVE [SIGNATURE]
//       writes the detached signature (64 bytes) to SIGNATURE, by default ARCHIVE.sig
//   vv-sign-update --public-key KEY.pem
//       prints the public half of the key as C++ bytes for the program's source
//
// KEY.pem is an Ed25519 private key in PEM form (openssl genpkey -algorithm ed25519),
// readable by its owner only. PLATFORM, VERSION and NAME must be what the
// program asks for and accepts from a version file. The key and the archive
// must be plain files (anything else is refused unread), the archive no
// larger than the program downloads, the key no larger than 64 KiB. Each is
// read as exactly the bytes it held when it was opened: an archive that
// changes while it is hashed is not signed, and a key that changes while it
// is read signs nothing (nor is its public half printed). SIGNATURE is written
// whole or not at all, into a new file of the tool's own beside it that is
// renamed onto the name (service/tool_output.h): never through a symbolic
// link, even one that appears there while the tool runs, never over anything
// but a plain file, nor over the key or the archive; a write that fails (a
// full disk, a file-size limit) is told.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "analysis/input_file.h"
#include "service/update_signature.h"
#include "service/tool_output.h"

namespace {

// A PEM key is a few hundred bytes: anything far larger is not a key.
constexpr qint64 kKeySizeLimit = 64 * 1024;
const QString kKeyLimitName = QStringLiteral("a signing key can be");
const QString kArchiveLimitName = QStringLiteral("the program downloads");

int fail(const QString& text)
{
    std::fprintf(stderr, "vv-sign-update: %s\n", qPrintable(text));
    return 1;
}

// The private key must stay its owner's: a key others can read is used, with a warning.
bool openKey(InputFile& key, const QString& path, QString* error)
{
    if (!key.open(path, error))
        return false;
    if (key.othersMayRead())
        std::fprintf(stderr, "vv-sign-update: warning: %s can be read by other users; make it readable by its owner only (chmod 600)\n",
                     qPrintable(path));
    return true;
}

// The whole key, as it was when it was opened.
bool readKey(InputFile& key, QByteArray* pem, QString* error)
{
    return key.readAll(kKeySizeLimit, pem, error, kKeyLimitName);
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
    // A write past the file-size limit fails with EFBIG and is told like any
    // other failed write, instead of killing the tool without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString error;
    QByteArray key;
    if (args.size() == 2 && args[0] == QLatin1String("--public-key")) {
        InputFile keyFile;
        if (!openKey(keyFile, args[1], &error))
            return fail(error);
        if (!readKey(keyFile, &key, &error))
            return fail(error + QStringLiteral("; nothing is printed"));
        const QByteArray raw = updatesig::publicKeyOf(key, &error);
        if (!keyFile.unchanged(&error))
            return fail(error + QStringLiteral("; nothing is printed"));
        if (raw.isEmpty())
            return fail(error);
        for (int i = 0; i < raw.size(); ++i)
            std::printf("0x%02x,%s", unsigned(quint8(raw[i])), (i % 16 == 15) ? "\n" : " ");
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail(systemError(QStringLiteral("standard output")));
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
    const QString output = args.size() == 6 ? args[5] : args[4] + QStringLiteral(".sig");
    // Everything is checked before anything is read or written.
    InputFile keyFile, archive;
    if (!openKey(keyFile, args[0], &error) || !archive.open(args[4], &error))
        return fail(error);
    if (archive.size() > updatesig::kArchiveSizeLimit)
        return fail(archive.tooLarge(updatesig::kArchiveSizeLimit, kArchiveLimitName));
    // The signature goes to a free name or in place of a plain file, and never
    // in place of the key or the archive, by whatever name or hard link.
    ToolOutput signatureFile(output, QStringLiteral("the signature"));
    if (!signatureFile.check({{archive.id(), QStringLiteral("the archive")},
                              {keyFile.id(), QStringLiteral("the signing key")}},
                             &error))
        return fail(error);
    if (!readKey(keyFile, &key, &error))
        return fail(error + QStringLiteral("; nothing is signed"));
    // The signature must be for the bytes that stay on disk.
    updatesig::Sha256 hash;
    if (!archive.read(updatesig::kArchiveSizeLimit, [&hash](const char* data, qint64 size) { hash.add(data, size); },
                      &error, kArchiveLimitName))
        return fail(error + QStringLiteral("; it is not signed"));
    const QByteArray message = updatesig::signedMessageForDigest(args[1], args[2], args[3], hash.result());
    if (message.isEmpty())
        return fail(QStringLiteral("%1: cannot hash the archive").arg(args[4]));
    const QByteArray signature = updatesig::sign(key, message, &error);
    // A key changed while it was read may be half of one key and half of
    // another: whatever it made is not kept.
    if (!keyFile.unchanged(&error))
        return fail(error + QStringLiteral("; nothing is signed"));
    if (signature.isEmpty())
        return fail(error);
    if (!signatureFile.write({signature}, &error))
        return fail(error);
    return 0;
}
