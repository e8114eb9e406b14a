// vosmik-mkkpt: makes a firmware container (".kpt") from a raw image, for
// the bench, the tests and by hand. The target name must fit a unit. The
// image must be a plain file of at most the largest image a unit takes; the
// container is written only at a free name or in place of a plain file that
// is not the image, never through a symbolic link.
//
//   vosmik-mkkpt --target VOS-DSP [--type 26] [--version 1.2] [--size N] [--scramble] IMAGE OUTPUT

#include <QCommandLineParser>
#include <QCoreApplication>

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
    const QCommandLineOption target(QStringLiteral("target"), QStringLiteral("Target name; it must contain a unit's: VOS-MB, VOS-DSP or VOS-STP."),
                                    QStringLiteral("name"));
    const QCommandLineOption type(QStringLiteral("type"), QStringLiteral("Device type (default 26)."),
                                  QStringLiteral("id"), QStringLiteral("26"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Version major.minor (default 1.0)."),
                                     QStringLiteral("version"), QStringLiteral("1.0"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Payload length: pads with 0xFF or cuts (default: the image's)."),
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
    if (!kptTargetFitsAUnit(parser.value(target))) {
        std::fprintf(stderr, "vosmik-mkkpt: no unit takes the target %s (VOS-MB, VOS-DSP, VOS-STP)\n",
                     qPrintable(parser.value(target)));
        return 2;
    }
    // The image must be a plain file (a pipe, a fifo or a device is refused
    // unread); the program refuses a container without firmware: none is made.
    QString error;
    InputFile image;
    if (!image.open(args[0], &error)) {
        std::fprintf(stderr, "vosmik-mkkpt: %s\n", qPrintable(error));
        return 1;
    }
    if (payload == 0 || (payload == -1 && image.size() == 0)) {
        std::fprintf(stderr, "vosmik-mkkpt: %s: the payload is empty; no unit takes a container without firmware\n",
                     qPrintable(args[1]));
        return 2;
    }
    if (!createKPT(args[1], image, deviceType, parser.value(target), major, minor, parser.isSet(scramble), payload,
                   QDateTime(), &error)) {
        std::fprintf(stderr, "vosmik-mkkpt: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
