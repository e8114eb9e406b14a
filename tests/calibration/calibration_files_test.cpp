// The assay method file and calibration spectrum file as the calibration page
// writes and reads them, checked against a golden file and the assay engine;
// what is no method file, and what no reader can take, is refused.

#include "analysis/calculate_assay.h"
#include "resources/resources.h"
#include "service/calibrationfiles.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <functional>
#include <optional>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

using namespace calibfiles;

namespace {

// Also reads ":/" resource paths, as QFile does. A file that cannot be opened gives an empty
// array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that. A failure ends just this helper, so a caller that
// must stop too wraps the call in ASSERT_NO_FATAL_FAILURE.
void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray golden()
{
    return readAll(QStringLiteral(VV_CALIB_GOLDEN_DIR "/method_written.txt"));
}

// The method behind the golden file.
MethodText goldenMethod()
{
    MethodText m;
    m.fields = {"K",   "%",    "U",    "ppm", "Th",  "ppm", "26",  "2",   "6",   "0",
                "148", "22",   "0",    "4",   "230", "0.5", "0,25", "0",  "1",   "1.05",
                "0.98", "0.01", "0.5", "1",   "5",   "100", "200", "900", "600", "1200"};
    m.roi[0][0] = {1350.0f, 1580.25f};
    m.roi[1][0] = {120.0f, 1600.0f};
    m.roi[2][0] = {510.0f, 2750.0f};
    // Has more digits than the file keeps: six significant digits turn 1234.5678 into 1234.57.
    m.roi[2][1] = {1234.5678f, 9999.0f};
    m.roi[5][5] = {0.5f, 0.125f};
    return m;
}

// Lines of a file, 1-based access by the caller (index n - 1).
QList<QByteArray> lines(const QByteArray& data)
{
    // Splitting after a final line end leaves one empty element, which is dropped: "a\nb\n" gives
    // 2 lines, not 3. Just one is removed, so empty lines before it still count.
    QList<QByteArray> out = data.split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Compares the bounds exactly, which suits a method that a refused read must leave alone. After a
// successful read the bounds are rounded and need the comparison through formatRoi().
void expectSameMethod(const MethodText& got, const MethodText& want)
{
    EXPECT_EQ(got.fields, want.fields);
    EXPECT_TRUE(got.roi == want.roi);
}

class CalibFiles : public ::testing::Test {
protected:
    vvtest::TempDir dir;
    QString file(const char* name) const { return QString::fromStdString(dir.file(name)); }
};

} // namespace

TEST_F(CalibFiles, MethodWriterMatchesGoldenFile)
{
    const QByteArray expected = golden();
    ASSERT_EQ(lines(expected).size(), kMethodLines);
    EXPECT_EQ(methodFileBytes(goldenMethod()), expected);
    ASSERT_TRUE(writeMethodFile(file("method.txt"), goldenMethod()));
    EXPECT_EQ(readAll(file("method.txt")), expected);
    EXPECT_FALSE(writeMethodFile(file("no/such/folder/method.txt"), goldenMethod()));

    // A disk that fills up part-way: the save fails and the earlier file stays.
    bool saved = true;
    {
        // A file of 148 lines has at least 148 line ends, so 100 bytes cannot hold it. The limit
        // ends with this block, before the checks read files or print.
        vvtest::FileSizeLimit full(100);
        saved = writeMethodFile(file("method.txt"), goldenMethod());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readAll(file("method.txt")), expected);
    // The method file has to be the sole file left, so a failed save may not leave a partial or
    // temporary file beside it.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files), QStringList {"method.txt"});
}

TEST_F(CalibFiles, MethodReaderTakesLfAndCrLfAlike)
{
    QByteArray crlf = golden();
    crlf.replace("\n", "\r\n");
    writeAll(file("lf.txt"), golden());
    writeAll(file("crlf.txt"), crlf);
    const MethodText want = goldenMethod();
    for (const char* name : {"lf.txt", "crlf.txt"}) {
        SCOPED_TRACE(name);
        MethodText m;
        QString error;
        ASSERT_TRUE(readMethodFile(file(name), m, &error)) << error.toStdString();
        EXPECT_EQ(m.fields, want.fields);
        // The expected value takes the same way through text as the file did: 1234.5678 becomes
        // "1234.57" and then a float. Comparing with the original value would fail on the lost
        // digits.
        for (int c = 0; c < kComponents; ++c)
            for (int w = 0; w < kWindows; ++w) {
                // Written with six significant digits.
                EXPECT_FLOAT_EQ(m.roi[c][w].low, formatRoi(want.roi[c][w].low).toFloat()) << c << "/" << w;
                EXPECT_FLOAT_EQ(m.roi[c][w].high, formatRoi(want.roi[c][w].high).toFloat()) << c << "/" << w;
            }
    }
    // Starts with known content, so the checks show that a failed read leaves the target as it was
    // and puts the path in front of the reason.
    MethodText untouched = want;
    QString error;
    EXPECT_FALSE(readMethodFile(file("missing.txt"), untouched, &error));
    EXPECT_EQ(untouched.fields, want.fields);
    EXPECT_TRUE(error.startsWith(file("missing.txt") + ": ")) << error.toStdString();
}

TEST_F(CalibFiles, NumberLinesReadAlikeByThePageAndTheEngine)
{
    // One spelling at a time on an ROI line, a content line and a time line:
    // the page takes what the assay engine takes, with the same value, and
    // refuses what it refuses, with the same reason. The page shows a content
    // or a time as the file holds it.
    const std::optional<double> refused;
    // An empty optional means that both readers must refuse the text. 4294968196 is 2^32 + 900,
    // which would turn into 900 in a 32-bit time. As a float it becomes 4294968320, because floats
    // are 512 apart there, so the wanted value goes through float too. "1e39" is refused as it is
    // beyond the largest float, about 3.4e38.
    struct Case {
        const char* text;
        std::optional<double> roi, content, seconds;
    } cases[] = {
        {"1350,5", 1350.5, 1350.5, refused},
        {"1350.5", 1350.5, 1350.5, refused},
        {",5", 0.5, 0.5, refused},
        {"1.", 1.0, 1.0, refused},
        {"1e3", 1000.0, 1000.0, refused},
        {"+7", 7.0, 7.0, 7.0},
        {" 12 ", 12.0, 12.0, 12.0},
        {"\t900\t", 900.0, 900.0, 900.0},
        {"", 0.0, 0.0, 0.0},
        {"   ", 0.0, 0.0, 0.0},
        {"-1", -1.0, refused, refused},   // an ROI bound at or below 0 marks an empty slot
        {"-0,5", -0.5, refused, refused},
        {"4294968196", double(4294968196.0f), double(4294968196.0f), refused},
        {"abc", refused, refused, refused},
        {"1,2,3", refused, refused, refused},
        {"1.000,5", refused, refused, refused},
        {"1 000", refused, refused, refused},
        {"0x10", refused, refused, refused},
        {"nan", refused, refused, refused},
        {"inf", refused, refused, refused},
        {"-inf", refused, refused, refused},
        {"1e39", refused, refused, refused},
        {"12\xE4", refused, refused, refused},
    };
    const QList<QByteArray> base = lines(golden());
    for (const Case& c : cases) {
        for (const int line : {56, 14, 146}) {
            SCOPED_TRACE(std::string("\"") + c.text + "\" on line " + std::to_string(line));
            // Starts from the unchanged lines on each pass, so the file holds just one odd
            // spelling and an error can only come from that line.
            QList<QByteArray> l = base;
            l[line - 1] = c.text;
            const QString path = file("method.txt");
            ASSERT_NO_FATAL_FAILURE(writeAll(path, l.join("\r\n") + "\r\n"));

            // A new engine for each pass, so that no value from an earlier file can pass for one
            // read from this one.
            CalculateAssay engine(0, nullptr);
            QString engineError, pageError;
            const bool engineRead = engine.updateCalibFromFile(path, &engineError) == 0;
            // Filled before the read, so that a refusal can be shown to leave the page's method
            // unchanged.
            MethodText page = goldenMethod();
            const bool pageRead = readMethodFile(path, page, &pageError);

            const std::optional<double> want = line == 56 ? c.roi : line == 14 ? c.content : c.seconds;
            EXPECT_EQ(engineRead, want.has_value()) << engineError.toStdString();
            EXPECT_EQ(pageRead, want.has_value()) << pageError.toStdString();
            if (!want) {
                EXPECT_TRUE(engineError.startsWith(path + ": line " + QString::number(line) + ": "))
                    << engineError.toStdString();
                // The whole message must agree, path and line number included, so a change of
                // wording in one reader has to be made in the other.
                EXPECT_EQ(pageError.toStdString(), engineError.toStdString());
                expectSameMethod(page, goldenMethod());
                continue;
            }
            const CalculateAssay::calibration_row& k = engine.method().row[1];
            const double got = line == 56 ? k.roiLow[0] : line == 14 ? k.contents[0] : engine.method().row[0].measTime;
            EXPECT_EQ(got, *want);
            // A bound is converted to float, but a content or time keeps its spelling: " 12 "
            // stays in the field with its blanks while the engine holds 12.
            if (line == 56)
                EXPECT_EQ(page.roi[0][0].low, float(*want));
            else
                EXPECT_EQ(page.fields[line == 14 ? 6 : 27], QString::fromUtf8(c.text));
        }
    }
}

TEST_F(CalibFiles, MethodReaderTakesWhatThePageWrites)
{
    // A page saved before any calibration was fetched: every field empty.
    MethodText blank;
    // A default MethodText is written with empty lines for its fields, and reading it back gives
    // one empty string for each entry of kTextLines, not an empty list.
    blank.fields = QStringList(int(kTextLines.size()), QString());
    QByteArray noLastLineEnd = golden();
    noLastLineEnd.chop(1);
    struct Case {
        const char* name;
        QByteArray data;
        MethodText want;
    } cases[] = {
        {"blank page", methodFileBytes(MethodText()), blank},
        {"no line end after line 148", noLastLineEnd, goldenMethod()},
        {"lines after line 148", golden() + "notes\n\x01\x02\n", goldenMethod()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file("m.txt"), c.data);
        MethodText m = goldenMethod();
        // Two of the cases expect the golden method itself. Spoiling a field first makes sure that
        // the reader has to fill it and that the check cannot pass on old content.
        m.fields[0] = "before";
        QString error;
        ASSERT_TRUE(readMethodFile(file("m.txt"), m, &error)) << error.toStdString();
        EXPECT_EQ(m.fields, c.want.fields);
        for (int comp = 0; comp < kComponents; ++comp)
            for (int w = 0; w < kWindows; ++w) {
                EXPECT_FLOAT_EQ(m.roi[comp][w].low, formatRoi(c.want.roi[comp][w].low).toFloat());
                EXPECT_FLOAT_EQ(m.roi[comp][w].high, formatRoi(c.want.roi[comp][w].high).toFloat());
            }
    }
}

TEST_F(CalibFiles, MethodReaderRefusesWhatIsNoMethodFile)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(42);
    QByteArray noise(4096, '\0');
    for (char& b : noise)
        b = char(random() & 0xFF);
    const QString text = QString::fromUtf8(golden());
    const QByteArray utf16 = QByteArray("\xFF\xFE", 2)
                             + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // The golden file with line n, counted from 1, replaced. The other lines stay valid, so the
    // reported line number has to be n.
    auto withLine = [](int n, const QByteArray& value) {
        QList<QByteArray> l = lines(golden());
        l[n - 1] = value;
        return l.join('\n') + '\n';
    };
    struct Case {
        const char* name;
        QByteArray data;
        const char* reason;
    } cases[] = {
        {"empty", {}, "has 0 lines, a method file has 148"},
        {"random bytes", noise, "lines, a method file has 148"},
        {"UTF-16 text", utf16, "line 14: "},
        {"147 lines", lines(golden()).mid(0, 147).join('\n') + '\n', "has 147 lines"},
        {"word in a value", withLine(14, "26 K"), "line 14: \"26 K\" is not a number"},
        {"letter in a ROI bound", withLine(127, "1o"), "line 127: \"1o\" is not a number"},
        {"letter in a correction factor", withLine(128, "1.o5"), "line 128: \"1.o5\" is not a number"},
        {"detection limit below 0", withLine(134, "-0,1"), "line 134: a detection limit cannot be below 0: \"-0,1\""},
        {"time as a float", withLine(146, "900.0"), "line 146: \"900.0\" is not a time in whole seconds"},
        {"time past 32 bits", withLine(148, "4294968196"), "line 148: \"4294968196\" is not a time in whole seconds"},
        {"name not UTF-8", withLine(2, "K\xE4lium"), "line 2 is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file("not.txt"), c.data);
        MethodText m = goldenMethod();
        QString error;
        EXPECT_FALSE(readMethodFile(file("not.txt"), m, &error));
        EXPECT_TRUE(error.startsWith(file("not.txt") + ": ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason))) << error.toStdString();
        expectSameMethod(m, goldenMethod());
    }
}

TEST_F(CalibFiles, ReadersRefuseWhatTheyCannotHold)
{
    const QString fifo = file("fifo");
    // Opening a fifo for reading blocks until a writer comes, and none does here, so a reader has
    // to look at the type of the file before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Sets the size without writing data, so the 200 MiB file costs next to no time or disk space
    // on file systems with sparse files.
    auto sparse = [this](const char* name, qint64 size) {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size));
        return file(name);
    };
    const QString huge = sparse("huge", 200 << 20);
    // The files of limit + 1 bytes test the border itself, and the huge one the full message.
    // /dev/zero has no end, so a reader that relied on the reported size alone would go on
    // reading.
    struct Case {
        const char* reader;
        QString path;
        QString reason;
    } cases[] = {
        {"method", huge, "is larger than a method file can be (14548844 bytes at most)"},
        {"method", sparse("method_over", kMethodFileLimit + 1), "is larger than a method file can be"},
        {"method", "/dev/zero", "is not a plain file"},
        {"method", fifo, "is not a plain file"},
        {"spectrum", huge, "is larger than a spectrum file can be (65920 bytes at most)"},
        {"spectrum", sparse("spectrum_over", kSpectrumFileLimit + 1), "is larger than a spectrum file can be"},
        {"spectrum", "/dev/zero", "is not a plain file"},
        {"spectrum", fifo, "is not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " reader, " + c.path.toStdString());
        QString error;
        MethodText method = goldenMethod();
        QList<int> counts{1};
        // Values that no file here supplies, so a reader that touches the times before refusing is
        // noticed.
        unsigned long long live = 7, real = 8;
        bool read = false;
        {
            // Guards the read call alone, and is gone before the checks run. Without it, a reader
            // that waits on the fifo would hang the whole test run.
            const vvtest::FifoWatchdog watchdog(fifo.toStdString(), std::chrono::minutes(1));
            read = std::string(c.reader) == "method" ? readMethodFile(c.path, method, &error)
                                                      : readSpectrumFile(c.path, counts, live, real, &error);
        }
        EXPECT_FALSE(read);
        EXPECT_TRUE(error.startsWith(c.path + ": " + c.reason)) << error.toStdString();
        expectSameMethod(method, goldenMethod());
        EXPECT_EQ(live, 7ull);
        EXPECT_EQ(real, 8ull);
    }
}

TEST_F(CalibFiles, RewritingKeepsComponents1To3AndEveryRoiWindow)
{
    // A method with components 4 to 6 named and valued.
    QList<QByteArray> l = lines(golden());
    for (int n = 8; n <= 13; ++n)
        l[n - 1] = "X" + QByteArray::number(n);
    // These four lines belong to components 4 to 6 too and are "0" in the golden file, so any
    // other digit shows whether it survives.
    l[32 - 1] = "7";
    l[49 - 1] = "8";
    l[131 - 1] = "2";
    l[145 - 1] = "3";
    writeAll(file("six.txt"), l.join('\n') + '\n');

    MethodText m;
    QString error;
    ASSERT_TRUE(readMethodFile(file("six.txt"), m, &error)) << error.toStdString();
    // MethodText has no place for the texts of components 4 to 6, so they are lost between reading
    // and writing, while the ROI bounds of the six components are carried over.
    const QList<QByteArray> out = lines(methodFileBytes(m));
    ASSERT_EQ(out.size(), kMethodLines);
    for (int n = 8; n <= 13; ++n)
        EXPECT_EQ(out[n - 1], "") << n;
    for (int n : {32, 49, 131, 145})
        EXPECT_EQ(out[n - 1], "0") << n;
    EXPECT_EQ(out[0], "Vosmik");
    EXPECT_EQ(out[126], "0.125");  // component 6, window 6
    // Covers the lines not checked above. Bounds already rounded to six digits stay the same when
    // written again, so 1234.57 comes back as 1234.57 and the files can be compared line by line.
    EXPECT_EQ(out, lines(golden()));
}

TEST_F(CalibFiles, SpectrumReader)
{
    auto spectrum = [](int counts, const QByteArray& third, bool finalLineEnd) {
        // The real time, 2700000000, is above 2147483647, so a reader that used signed 32-bit
        // times would fail here.
        QByteArray d = "900000000\n2700000000\n";
        for (int i = 0; i < counts; ++i)
            d += (i == 0 && !third.isEmpty() ? third : QByteArray::number(i + 1)) + "\n";
        if (counts == kSpectrumChannels)
            d += "0.00\n0.00\n0.00\n0.00\n";
        if (!finalLineEnd)
            d.chop(1);
        return d;
    };
    struct Case {
        const char* name;
        QByteArray data;
        int firstZero;  // index of the first zero count
    } cases[] = {
        {"500 counts", spectrum(500, {}, true), 500},
        {"letters in line 3", spectrum(kSpectrumChannels, "abc", true), 0},
        {"no final line end", spectrum(kSpectrumChannels, {}, false), kSpectrumChannels},
        {"no trailer, no final line end", QByteArray(spectrum(kSpectrumChannels, {}, true)).replace(
                                               "\n0.00\n0.00\n0.00\n0.00\n", ""),
         kSpectrumChannels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file("s.spc"), c.data);
        QList<int> counts;
        // Start at 1 so that the checks below cannot pass on values the reader never set.
        unsigned long long live = 1, real = 1;
        QString error;
        ASSERT_TRUE(readSpectrumFile(file("s.spc"), counts, live, real, &error)) << error.toStdString();
        EXPECT_EQ(live, 900000000ull);
        EXPECT_EQ(real, 2700000000ull);
        // A short file is still filled up to the full number of channels, so the loop below may
        // index them all.
        ASSERT_EQ(counts.size(), kSpectrumChannels);
        for (int i = 0; i < kSpectrumChannels; ++i)
            ASSERT_EQ(counts[i], i < c.firstZero ? i + 1 : 0) << i;
    }

    // A file that cannot be opened empties the counts but leaves the two times as they were, so a
    // caller has to go by the return value and not by the times.
    QList<int> counts{1, 2};
    unsigned long long live = 5, real = 6;
    QString error;
    EXPECT_FALSE(readSpectrumFile(file("missing.spc"), counts, live, real, &error));
    EXPECT_TRUE(error.startsWith(file("missing.spc") + ": ")) << error.toStdString();
    EXPECT_TRUE(counts.isEmpty());
    EXPECT_EQ(live, 5ull);
    EXPECT_EQ(real, 6ull);

    // An empty file: 1024 zeros, times 0.
    writeAll(file("empty.spc"), {});
    // Unlike a missing file, an empty one is read with success: the counts are filled with zeros
    // and the times, still 5 and 6 from above, are set to 0.
    ASSERT_TRUE(readSpectrumFile(file("empty.spc"), counts, live, real, &error));
    EXPECT_EQ(counts, QList<int>(kSpectrumChannels, 0));
    EXPECT_EQ(live, 0ull);
    EXPECT_EQ(real, 0ull);
}

TEST_F(CalibFiles, DefaultCalibrationInTheResources)
{
    // As a segment holds them after the default upload.
    vvInitResources();
    // Writes the resource to the test's folder under its own file name, so the readers get an
    // ordinary file with the same bytes.
    auto copy = [this](const QString& resource) {
        const QString path = file(qPrintable(QFileInfo(resource).fileName()));
        writeAll(path, readAll(resource));
        return path;
    };
    MethodText m;
    QString error;
    ASSERT_TRUE(readMethodFile(copy(":/assay_method/method.txt"), m, &error)) << error.toStdString();
    EXPECT_EQ(m.fields.mid(0, 6), QStringList({"K", "%", "U", "ppm", "Th", "ppm"}));
    // mid(27) runs to the end of the list, so this also checks that exactly three fields, the
    // measuring times, follow index 26.
    EXPECT_EQ(m.fields.mid(27), QStringList({"900", "900", "900"}));
    // Both bounds are whole numbers that a float holds exactly, so a plain comparison is enough.
    EXPECT_EQ(m.roi[0][0].low, 1350.0f);
    EXPECT_EQ(m.roi[2][0].high, 2750.0f);

    for (const char* resource : {":/assay_method/k.spc", ":/assay_method/u.spc", ":/assay_method/th.spc",
                                 ":/assay_method/loc_bg.spc", ":/assay_method/cal_bg.spc"}) {
        SCOPED_TRACE(resource);
        QList<int> counts;
        unsigned long long live = 0, real = 0;
        ASSERT_TRUE(readSpectrumFile(copy(resource), counts, live, real, &error)) << error.toStdString();
        EXPECT_GT(live, 0ull);
        // Live time is the part of the real time in which the detector could count, so it cannot
        // be the longer one; swapped lines would fail here.
        EXPECT_GE(real, live);
        EXPECT_EQ(counts.size(), kSpectrumChannels);
    }
}
