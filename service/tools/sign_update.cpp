// vv-sign-update: signs an update archive for the self-update.
//
//   vv-sign-update KEY.pem PLATFORM VERSION NAME ARCHIVE [SIGNATURE]
//       writes the detached signature (64 bytes) to SIGNATURE, by default ARCHIVE.sig
//   vv-sign-update --public-key KEY.pem
//       prints the public half of the key as C++ bytes for the program's source
//
// KEY.pem is an Ed25519 private key in PEM form (openssl genpkey -algorithm ed25519).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "service/update_signature.h"

namespace {

int fail(const QString& text)
{
    std::fprintf(stderr, "vv-sign-update: %s\n", qPrintable(text));
    return 1;
}

bool readFile(const QString& path, QByteArray* data, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *data = file.readAll();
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
        if (!readFile(args[1], &key, &error))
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
    QByteArray archive;
    if (!readFile(args[0], &key, &error) || !readFile(args[4], &archive, &error))
        return fail(error);
    const QByteArray signature =
        updatesig::sign(key, updatesig::signedMessage(args[1], args[2], args[3], archive), &error);
    if (signature.isEmpty())
        return fail(error);
    QFile out(args.size() == 6 ? args[5] : args[4] + QStringLiteral(".sig"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(signature) != signature.size()
        || !out.flush())
        return fail(QStringLiteral("%1: %2").arg(out.fileName(), out.errorString()));
    return 0;
}
