// vosmik-mkkpt: makes a firmware container (".kpt") from a raw image, for
// the bench, the tests and by hand. What it makes, a unit takes: the target
// name, as the container stores it (its first 20 bytes), must be for a unit,
// and the payload no larger than that unit takes, by the table the upgrade
// dialog judges by (kKptUnits). The image must be a plain file and not
// empty; with --size only its first N bytes are read. Exactly the bytes it
// held when it was opened are read: an image that changes while it is read
// gives no container. The container is written whole or not at all, only at
// a free name or in place of a plain file that is not the image, never
// through a symbolic link (service/tool_output.h).
//
//   vosmik-mkkpt --target VOS-DSP [--type 26] [--version 1.2] [--size N] [--scramble] IMAGE OUTPUT

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "analysis/input_file.h"
#include "service/fw_utils.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vosmik-mkkpt"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes a firmware container from a raw image."));
    parser.addHelpOption();
    const QCommandLineOption target(QStringLiteral("target"), QStringLiteral("Target name; its first 20 bytes must contain a unit's: VOS-MB, VOS-DSP or VOS-STP."),
                                    QStringLiteral("name"));
    const QCommandLineOption type(QStringLiteral("type"), QStringLiteral("Device type (default 26)."),
                                  QStringLiteral("id"), QStringLiteral("26"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Version major.minor (default 1.0)."),
                                     QStringLiteral("version"), QStringLiteral("1.0"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Payload length: only that much of the image is read, padded with 0xFF where it ends first (default: the image's length)."),
                                  QStringLiteral("bytes"), QStringLiteral("-1"));
    const QCommandLineOption scramble(QStringLiteral("scramble"), QStringLiteral("Store the payload scrambled."));
    parser.addOptions({target, type, version, size, scramble});
    parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("Raw firmware image."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Container to write."));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    bool typeOk = false, sizeOk = false, majorOk = false, minorOk = false;
    const unsigned deviceType = parser.value(type).toUInt(&typeOk);
    const int payload = parser.value(size).toInt(&sizeOk);
    const QStringList v = parser.value(version).split(QLatin1Char('.'));
    const unsigned major = v.value(0).toUInt(&majorOk);
    const unsigned minor = v.value(1).toUInt(&minorOk);
    if (args.size() != 2 || !parser.isSet(target) || !typeOk || !sizeOk || payload < -1 || v.size() != 2 || !majorOk
        || !minorOk || major > 255 || minor > 255) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    // The target is judged as the container stores it.
    const QString stored = kptStoredTarget(parser.value(target));
    const qint64 largest = kptLargestImageFor(stored);
    if (largest == 0) {
        QStringList units;
        for (const KptUnit& unit : kKptUnits)
            units << QLatin1String(unit.target);
        const QString asStored = stored == parser.value(target)
                                     ? QString()
                                     : QStringLiteral(" as a container stores it (%1)").arg(stored);
        std::fprintf(stderr, "vosmik-mkkpt: no unit takes the target %s%s (%s)\n", qPrintable(parser.value(target)),
                     qPrintable(asStored), qPrintable(units.join(QStringLiteral(", "))));
        return 2;
    }
    // The image must be a plain file (a pipe, a fifo or a device is refused
    // unread).
    QString error;
    InputFile image;
    if (!image.open(args[0], &error)) {
        std::fprintf(stderr, "vosmik-mkkpt: %s\n", qPrintable(error));
        return 1;
    }
    // The program refuses a container without firmware (an empty payload, or
    // one that would be padding only), and a unit an image larger than it
    // takes: neither is made.
    const qint64 bytes = payload == -1 ? image.size() : payload;
    if (bytes == 0 || image.size() == 0) {
        std::fprintf(stderr, "vosmik-mkkpt: %s: the %s is empty; no unit takes a container without firmware\n",
                     qPrintable(args[0]), bytes == 0 ? "payload" : "image");
        return 2;
    }
    if (bytes > largest) {
        std::fprintf(stderr,
                     "vosmik-mkkpt: %s: a payload of %lld bytes is larger than a unit of the target %s takes "
                     "(%lld bytes at most)\n",
                     qPrintable(args[0]), static_cast<long long>(bytes), qPrintable(stored),
                     static_cast<long long>(largest));
        return 2;
    }
    if (!createKPT(args[1], image, deviceType, parser.value(target), major, minor, parser.isSet(scramble), payload,
                   QDateTime(), &error)) {
        std::fprintf(stderr, "vosmik-mkkpt: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
