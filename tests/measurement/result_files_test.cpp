// Result-file names and number formats of the measurement page.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <cstring>

#include "measurement/measurementwidget.h"
#include "tests/common/test_util.h"

namespace {

// Checks the measurement page's output by exact text, first the number format and the folder name
// through static calls on small tables of cases. The last test fills a spectrum record and an
// assay sample by hand, saves them through a page into a temporary folder and compares the files
// read back line by line.
TEST(ResultFormats, ResultValues)
{
    // The value before rounding picks the decimals: 9.999 still gets two and becomes 10.00, while
    // 10 gets one.
    const std::pair<double, const char*> cases[] = {
        {9.999, "10.00"}, {10, "10.0"}, {99.96, "100.0"}, {100, "100"}, {-0.5, "-0.50"}, {1234.6, "1235"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(MeasurementWidget::formatResults(v), QString::fromLatin1(text)) << v;
}

TEST(ResultFormats, BoreholeFolderIsOneSafeName)
{
    // Each separator becomes one underscore, but dots are replaced only when the whole name is "."
    // or "..". An empty name still yields a usable folder name.
    const std::pair<const char*, const char*> cases[] = {
        {"BH-1", "BH-1"}, {"../../etc", ".._.._etc"}, {"a/b\\c", "a_b_c"}, {"..", "__"}, {".", "_"}, {"", "_"},
    };
    for (const auto& [name, folder] : cases)
        EXPECT_EQ(MeasurementWidget::boreholeFolderName(QString::fromLatin1(name)), QString::fromLatin1(folder)) << name;
}

TEST(ResultFiles, SpectrumAndResultsRows)
{
    vvtest::TempDir dir;
    MeasurementWidget page;
    // saveResults is given no name, so the table's first line must come from this borehole.
    page.borehole()->setName(QStringLiteral("Vrt 7"));

    Z71_spect32 rec;
    std::memset(&rec, 0, sizeof rec);
    // Each channel holds its own number, so a shifted or dropped line shows: channel k belongs at
    // lines[k + 2], after the two times.
    for (int k = 0; k < kZ71Channels; ++k)
        rec.channels[k] = k;
    rec.liveTime = 59000000;
    rec.realTime = 60000000;
    rec.fwhm = 7.256f;
    const QString spc = QString::fromStdString(dir.file("x.spc"));
    ASSERT_TRUE(page.saveSpectrum(spc, rec));
    QFile f(spc);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 1028);   // 1027 lines, each ended by a line feed
    EXPECT_EQ(lines[0], "59000000");
    EXPECT_EQ(lines[1], "60000000");
    EXPECT_EQ(lines[2], "0");
    EXPECT_EQ(lines[1025], "1023");
    EXPECT_EQ(lines[1026], "7.26 0 3 0");
    EXPECT_EQ(lines[1027], "");

    lsq_sample s;
    std::memset(&s, 0, sizeof s);
    s.activity[0] = 1.23456f;
    s.act_sd[0] = 0.1f;
    s.activity[1] = 0.2f;
    // With this flag set the row shows the detection limit 0.7500 in place of the activity 0.2,
    // still followed by the deviation 0.3000.
    s.below_limit[1] = 1;
    s.det_limit[1] = 0.75f;
    s.act_sd[1] = 0.3f;
    s.activity[3] = 50;
    const QString csv = QString::fromStdString(dir.file("r.csv"));
    ASSERT_TRUE(page.saveResults(csv, 12.345, s));
    ASSERT_TRUE(page.saveResults(csv, 12.395, s));
    QFile r(csv);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = r.readAll().split('\n');
    // The second save appends without repeating the head: two head lines, two rows and the empty
    // piece after the last line feed.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], "Vrt 7");
    EXPECT_EQ(rows[2], "12.3450;1.2346;0.1000;0.7500;0.3000;0.0000;0.0000;50.0000;0.0000");
    EXPECT_TRUE(rows[3].startsWith("12.3950;"));

    // A folder that does not exist: nothing written, the failure reported.
    EXPECT_FALSE(page.saveSpectrum(QString::fromStdString(dir.file("missing/x.spc")), rec));
    EXPECT_FALSE(page.saveResults(QString::fromStdString(dir.file("missing/r.csv")), 1, s));
}

} // namespace
