/*
 * Converts between the assay method file, whose lines have a meaning by their number, and the
 * MethodText that an editor works on, and reads spectrum files into counts. kTextLines and roiLine
 * hold the line numbers for both directions, so reading and writing cannot drift apart.
 * refusedField is the check to make before writing, since methodFileBytes and writeMethodFile
 * write whatever they are given. The readers report through the error string and show no message
 * themselves.
 */
#include "service/calibrationfiles.h"

#include "analysis/calculate_assay.h"
#include "analysis/input_file.h"

#include <QSaveFile>
#include <QStringDecoder>

namespace calibfiles {

const QString METHOD_FILE = QString::fromLatin1(CalculateAssay::kMethodPath);
const QString K_FILE = QString::fromLatin1(CalculateAssay::kKPath);
const QString U_FILE = QString::fromLatin1(CalculateAssay::kUPath);
const QString TH_FILE = QString::fromLatin1(CalculateAssay::kThPath);
const QString LOCAL_BG_FILE = QString::fromLatin1(CalculateAssay::kLocalBgPath);
const QString CALIB_BG_FILE = QString::fromLatin1(CalculateAssay::kCalibBgPath);

// Holds the addresses of the path strings, not copies, so the table does not depend on when those
// strings are constructed.
const std::array<DefaultFile, 6> kDefaultCalibration = {{
    {":/assay_method/method.txt", &METHOD_FILE},
    {":/assay_method/k.spc", &K_FILE},
    {":/assay_method/u.spc", &U_FILE},
    {":/assay_method/th.spc", &TH_FILE},
    {":/assay_method/loc_bg.spc", &LOCAL_BG_FILE},
    {":/assay_method/cal_bg.spc", &CALIB_BG_FILE},
}};

const std::array<int, 30> kTextLines = {
    2,   3,   4,   5,   6,   7,    // names and units of components 1..3
    14,  15,  16,  20,  21,  22,   // values 1..3 of components 1 and 2
    26,  27,  28,  50,  51,  52,   // component 3, calibration background
    128, 129, 130, 134, 135, 136,  // correction factors, detection limits
    140, 141, 142, 146, 147, 148,  // alarm limits, times
};

namespace {
constexpr int kFirstRoiLine = 56;
constexpr int kEmptyNamesFirst = 8;
constexpr int kEmptyNamesLast = 13;
constexpr int kFirstNumberLine = 14;
} // namespace

qint64 fileLimit(const QString& devicePath)
{
    return devicePath == METHOD_FILE ? kMethodFileLimit : kSpectrumFileLimit;
}

// For component 1, window 2, high: 56 + 12 + 4 + 1 = 73. Callers subtract 1 to index a 0-based
// list of lines.
int roiLine(int component, int window, bool high)
{
    return kFirstRoiLine + component * kWindows * 2 + window * 2 + (high ? 1 : 0);
}

// Six digits can round: 1234.567 is written as 1234.57. QString::number ignores the locale, so the
// point stays a point.
QString formatRoi(float value)
{
    return QString::number(double(value), 'g', 6);
}

// Lines below 14 are names and units and are checked for a line feed only. The ROI table is not
// checked here.
int refusedField(const MethodText& method, QString* why)
{
    for (qsizetype i = 0; i < method.fields.size() && i < qsizetype(kTextLines.size()); ++i) {
        const QString& text = method.fields[i];
        const int line = kTextLines[size_t(i)];
        if (text.contains(QLatin1Char('\n'))) {
            *why = QStringLiteral("a value in a method file cannot hold a line break");
            return int(i);
        }
        if (line >= kFirstNumberLine && !CalculateAssay::methodNumber(line, text, why))
            return int(i);
    }
    return -1;
}

QByteArray methodFileBytes(const MethodText& method)
{
    QStringList lines(kMethodLines, QStringLiteral("0"));
    lines[0] = QStringLiteral("Vosmik");
    for (int n = kEmptyNamesFirst; n <= kEmptyNamesLast; ++n)
        lines[n - 1].clear();
    // A field missing from the method becomes an empty line, so the count of 148 and the numbers
    // of later lines hold.
    for (size_t i = 0; i < kTextLines.size(); ++i)
        lines[kTextLines[i] - 1] = i < size_t(method.fields.size()) ? method.fields[int(i)] : QString();
    for (int c = 0; c < kComponents; ++c)
        for (int w = 0; w < kWindows; ++w) {
            lines[roiLine(c, w, false) - 1] = formatRoi(method.roi[c][w].low);
            lines[roiLine(c, w, true) - 1] = formatRoi(method.roi[c][w].high);
        }
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + '\n';
    return out;
}

bool writeMethodFile(const QString& path, const MethodText& method)
{
    // Unbuffered, so that a failed write is the save's failure: a write left
    // in the buffer fails only when the file is committed, which renames the
    // cut file into place all the same.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = methodFileBytes(method);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

namespace {

// The first `count` lines of `data` (LF or CR LF), fewer when it has fewer.
QList<QByteArray> firstLines(const QByteArray& data, int count)
{
    QList<QByteArray> lines;
    // A last line without a line feed still counts, since its end is then the end of the data,
    // while a final line feed adds no empty line: "a\r\nb" and "a\nb\n" both give two lines.
    for (qsizetype from = 0; lines.size() < count && from < data.size();) {
        qsizetype end = data.indexOf('\n', from);
        if (end < 0)
            end = data.size();
        QByteArray line = data.mid(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        from = end + 1;
    }
    return lines;
}

} // namespace

bool readMethodFile(const QString& path, MethodText& method, QString* error)
{
    QByteArray data;
    if (!readInputFile(path, kMethodFileLimit, &data, error, QStringLiteral("a method file can be")))
        return false;
    const QList<QByteArray> lines = firstLines(data, kMethodLines);
    if (lines.size() < kMethodLines) {
        *error = QStringLiteral("%1: has %2 lines, a method file has %3").arg(path).arg(lines.size()).arg(kMethodLines);
        return false;
    }
    // Every number line as the assay engine reads it; the page shows all
    // but the ROI bounds as the file holds them.
    std::array<float, kMethodLines + 1> numbers{};
    // numbers is indexed by the 1-based line number, which is why it has one element more than the
    // file has lines.
    for (int n = kFirstNumberLine; n <= kMethodLines; ++n) {
        QString why;
        const std::optional<double> v = CalculateAssay::methodNumber(n, QString::fromUtf8(lines[n - 1]), &why);
        if (!v) {
            *error = QStringLiteral("%1: line %2: %3").arg(path).arg(n).arg(why);
            return false;
        }
        numbers[n] = float(*v);
    }
    MethodText read;
    for (int n : kTextLines) {
        // A new decoder for each line keeps an error in one line from being counted against the
        // next. hasError tells something only after the text has been converted, so it is asked
        // after the append.
        QStringDecoder utf8(QStringDecoder::Utf8);
        read.fields << utf8(lines[n - 1]);
        if (utf8.hasError()) {
            *error = QStringLiteral("%1: line %2 is not UTF-8 text").arg(path).arg(n);
            return false;
        }
    }
    for (int c = 0; c < kComponents; ++c)
        for (int w = 0; w < kWindows; ++w) {
            read.roi[c][w].low = numbers[roiLine(c, w, false)];
            read.roi[c][w].high = numbers[roiLine(c, w, true)];
        }
    // Assigned only here, after the last check, so that a refused file leaves the caller's method
    // untouched.
    method = read;
    return true;
}

bool readSpectrumFile(const QString& path, QList<int>& counts, unsigned long long& liveTime,
                      unsigned long long& realTime, QString* error)
{
    counts.clear();
    QByteArray data;
    if (!readInputFile(path, kSpectrumFileLimit, &data, error, QStringLiteral("a spectrum file can be")))
        return false;
    // simplified() turns line breaks and runs of blanks into single spaces. An empty file gives
    // one empty token, which take treats as missing.
    const QList<QByteArray> tokens = data.simplified().split(' ');
    // Once a token is missing or not an integer, it and all after it are 0.
    bool good = true;
    qsizetype next = 0;
    // For "10 12 5 x 7" the times are 10 and 12 and the counts 5, 0, 0 and so on: x clears good,
    // so the 7 is not read. A count too large for int ends the reading in the same way.
    auto take = [&](auto parse) -> decltype(parse(QByteArray(), nullptr)) {
        if (!good || next >= tokens.size() || tokens[next].isEmpty()) {
            good = false;
            return 0;
        }
        bool ok = false;
        const auto v = parse(tokens[next++], &ok);
        if (!ok)
            good = false;
        return ok ? v : 0;
    };
    auto asU64 = [](const QByteArray& t, bool* ok) { return t.toULongLong(ok); };
    auto asInt = [](const QByteArray& t, bool* ok) { return t.toInt(ok); };
    liveTime = take(asU64);
    realTime = take(asU64);
    counts.reserve(kSpectrumChannels);
    for (int i = 0; i < kSpectrumChannels; ++i)
        counts << take(asInt);
    return true;
}

} // namespace calibfiles
