// The assay method file and calibration spectrum file as the calibration page
// writes and reads them, checked against a golden file and the assay engine.

#include "analysis/calculate_assay.h"
#include "resources/resources.h"
#include "service/calibrationfiles.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace calibfiles;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    m.roi[2][1] = {1234.5678f, 9999.0f};
    m.roi[5][5] = {0.5f, 0.125f};
    return m;
}

// Lines of a file, 1-based access by the caller (index n - 1).
QList<QByteArray> lines(const QByteArray& data)
{
    QList<QByteArray> out = data.split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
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
        vvtest::FileSizeLimit full(100);
        saved = writeMethodFile(file("method.txt"), goldenMethod());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readAll(file("method.txt")), expected);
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
        ASSERT_TRUE(readMethodFile(file(name), m));
        EXPECT_EQ(m.fields, want.fields);
        for (int c = 0; c < kComponents; ++c)
            for (int w = 0; w < kWindows; ++w) {
                // Written with six significant digits.
                EXPECT_FLOAT_EQ(m.roi[c][w].low, formatRoi(want.roi[c][w].low).toFloat()) << c << "/" << w;
                EXPECT_FLOAT_EQ(m.roi[c][w].high, formatRoi(want.roi[c][w].high).toFloat()) << c << "/" << w;
            }
    }
    MethodText untouched = want;
    EXPECT_FALSE(readMethodFile(file("missing.txt"), untouched));
    EXPECT_EQ(untouched.fields, want.fields);
}

TEST_F(CalibFiles, ShortFileAndCommaDecimalsReadAsThePageAndTheEngineDo)
{
    // 100 lines; ROI line 56 "1350,5", value line 14 "0,25".
    QList<QByteArray> l = lines(golden()).mid(0, 100);
    l[55] = "1350,5";
    l[13] = "0,25";
    writeAll(file("short.txt"), l.join('\n') + '\n');

    MethodText m;
    ASSERT_TRUE(readMethodFile(file("short.txt"), m));
    QStringList want = goldenMethod().fields;
    want[6] = "0,25";  // line 14, as text
    for (size_t i = 0; i < kTextLines.size(); ++i)
        if (kTextLines[i] > 100)
            want[int(i)].clear();
    EXPECT_EQ(m.fields, want);
    EXPECT_EQ(m.roi[0][0].low, 0.0f);                 // "1350,5" is no plain float
    EXPECT_EQ(m.roi[0][0].high, 1580.25f);
    EXPECT_FLOAT_EQ(m.roi[2][1].low, 1234.57f);        // line 82
    EXPECT_EQ(m.roi[5][5].low, 0.0f);                  // line 126, missing
    EXPECT_EQ(m.roi[5][5].high, 0.0f);

    // The assay engine reads the same file with "," as decimal point.
    CalculateAssay engine(0, nullptr);
    ASSERT_EQ(engine.updateCalibFromFile(file("short.txt")), 0);
    EXPECT_FLOAT_EQ(engine.method().row[1].roiLow[0], 1350.5f);
    EXPECT_FLOAT_EQ(engine.method().row[1].contents[0], 0.25f);
    EXPECT_EQ(engine.method().row[0].measTime, 0);
}

TEST_F(CalibFiles, RewritingKeepsComponents1To3AndEveryRoiWindow)
{
    // A method with components 4 to 6 named and valued.
    QList<QByteArray> l = lines(golden());
    for (int n = 8; n <= 13; ++n)
        l[n - 1] = "X" + QByteArray::number(n);
    l[32 - 1] = "7";
    l[49 - 1] = "8";
    l[131 - 1] = "2";
    l[145 - 1] = "3";
    writeAll(file("six.txt"), l.join('\n') + '\n');

    MethodText m;
    ASSERT_TRUE(readMethodFile(file("six.txt"), m));
    const QList<QByteArray> out = lines(methodFileBytes(m));
    ASSERT_EQ(out.size(), kMethodLines);
    for (int n = 8; n <= 13; ++n)
        EXPECT_EQ(out[n - 1], "") << n;
    for (int n : {32, 49, 131, 145})
        EXPECT_EQ(out[n - 1], "0") << n;
    EXPECT_EQ(out[0], "Vosmik");
    EXPECT_EQ(out[126], "0.125");  // component 6, window 6
    EXPECT_EQ(out, lines(golden()));
}

TEST_F(CalibFiles, SpectrumReader)
{
    auto spectrum = [](int counts, const QByteArray& third, bool finalLineEnd) {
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
        unsigned long long live = 1, real = 1;
        ASSERT_TRUE(readSpectrumFile(file("s.spc"), counts, live, real));
        EXPECT_EQ(live, 900000000ull);
        EXPECT_EQ(real, 2700000000ull);
        ASSERT_EQ(counts.size(), kSpectrumChannels);
        for (int i = 0; i < kSpectrumChannels; ++i)
            ASSERT_EQ(counts[i], i < c.firstZero ? i + 1 : 0) << i;
    }

    QList<int> counts{1, 2};
    unsigned long long live = 5, real = 6;
    EXPECT_FALSE(readSpectrumFile(file("missing.spc"), counts, live, real));
    EXPECT_TRUE(counts.isEmpty());
    EXPECT_EQ(live, 5ull);
    EXPECT_EQ(real, 6ull);

    // An empty file: 1024 zeros, times 0.
    writeAll(file("empty.spc"), {});
    ASSERT_TRUE(readSpectrumFile(file("empty.spc"), counts, live, real));
    EXPECT_EQ(counts, QList<int>(kSpectrumChannels, 0));
    EXPECT_EQ(live, 0ull);
    EXPECT_EQ(real, 0ull);
}

TEST_F(CalibFiles, DefaultCalibrationInTheResources)
{
    vvInitResources();
    MethodText m;
    ASSERT_TRUE(readMethodFile(":/assay_method/method.txt", m));
    EXPECT_EQ(m.fields.mid(0, 6), QStringList({"K", "%", "U", "ppm", "Th", "ppm"}));
    EXPECT_EQ(m.fields.mid(27), QStringList({"900", "900", "900"}));
    EXPECT_EQ(m.roi[0][0].low, 1350.0f);
    EXPECT_EQ(m.roi[2][0].high, 2750.0f);

    for (const char* resource : {":/assay_method/k.spc", ":/assay_method/u.spc", ":/assay_method/th.spc",
                                 ":/assay_method/loc_bg.spc", ":/assay_method/cal_bg.spc"}) {
        SCOPED_TRACE(resource);
        QList<int> counts;
        unsigned long long live = 0, real = 0;
        ASSERT_TRUE(readSpectrumFile(resource, counts, live, real));
        EXPECT_GT(live, 0ull);
        EXPECT_GE(real, live);
        EXPECT_EQ(counts.size(), kSpectrumChannels);
    }
}
