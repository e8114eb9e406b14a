#pragma once
// Shared pieces of the fuzz targets: the Qt application object, a scratch
// folder for parsers that read files by name, and the split of one input
// into the several files a parser reads together.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vvfuzz {

// The application object a target's Qt code needs, made once per process: a
// QCoreApplication, or the QApplication a target with widgets names (on the
// offscreen platform unless another is set).
template <class Application = QCoreApplication>
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Debug lines about odd input are expected by the thousand: not shown.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new Application(argc, argv);
}

// A folder of the process's own for the files a parser opens by name.
inline QString scratchFile(const char* name)
{
    static QTemporaryDir* dir = new QTemporaryDir;
    if (!dir->isValid())
        std::abort();
    return dir->filePath(QString::fromLatin1(name));
}

// Writes bytes to the scratch file `name` and returns its path.
inline QString writeScratch(const char* name, const QByteArray& bytes)
{
    const QString path = scratchFile(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
    return path;
}

// The separator between the files of one input (a line of its own).
inline constexpr char kFileSeparator[] = "\n%%file%%\n";

// The input split at every separator into exactly `count` parts: missing
// parts are empty, the last part keeps any further separators.
inline QList<QByteArray> splitFiles(const uint8_t* data, size_t size, int count)
{
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray sep(kFileSeparator);
    QList<QByteArray> parts;
    qsizetype from = 0;
    while (parts.size() < count - 1) {
        const qsizetype at = all.indexOf(sep, from);
        if (at < 0)
            break;
        parts.append(QByteArray(all.constData() + from, at - from));
        from = at + sep.size();
    }
    parts.append(QByteArray(all.constData() + from, all.size() - from));
    while (parts.size() < count)
        parts.append(QByteArray());
    return parts;
}

// A broken invariant: the fuzzer keeps the input that made it.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace vvfuzz
