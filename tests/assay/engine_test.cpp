// The assay engine on local files: method and spectrum readers, the records
// it builds, self-consistency of the default calibration, API, failures and
// the statistics of noisy samples.

#include "analysis/calculate_assay.h"
#include "analysis/simd.h"
#include "analysis/spectrum_serializer.h"
#include "assay_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>

using namespace assaytest;

namespace {

const QString kCalibDir = QStringLiteral(VV_CALIB_DIR);

QStringList defaultMethodLines()
{
    QFile f(kCalibDir + "/method.txt");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void writeLines(const QString& path, const QStringList& lines, const char* eol = "\n")
{
    writeFile(path, lines.join(eol).toUtf8() + eol);
}

QSharedPointer<Spectrum> toSpectrum(const std::vector<int>& counts, double seconds)
{
    QList<int> l(counts.begin(), counts.end());
    auto s = QSharedPointer<Spectrum>::create(l, static_cast<unsigned long long>(seconds * kSecond),
                                              static_cast<unsigned long long>(seconds * kSecond), 0, 0, 7.0f);
    return s;
}

// 1-based line number of the method file.
QString& line(QStringList& l, int n)
{
    while (l.size() < n)
        l.append(QString());
    return l[n - 1];
}

class Engine : public ::testing::Test {
protected:
    InTempDir cwd;
    CalculateAssay engine{0, nullptr};

    void loadDefault() { ASSERT_EQ(engine.loadCalibrationFromDir(kCalibDir), 0); }

    // A copy of the default calibration in the temporary folder.
    QString copyDefault()
    {
        const QString dir = QString::fromStdString(cwd.file("calib"));
        QDir().mkpath(dir);
        for (const char* f : {"method.txt", "k.spc", "u.spc", "th.spc", "calib_bg.spc", "local_bg.spc"})
            QFile::copy(kCalibDir + "/" + f, dir + "/" + f);
        return dir;
    }

    // The default local background holds the calibration background's counts
    // over another live time, which shifts every result a little: with this
    // copy the sample's background is the calibration's own.
    void loadDefaultWithTheCalibrationBackground()
    {
        const QString dir = copyDefault();
        ASSERT_TRUE(QFile::remove(dir + "/local_bg.spc"));
        ASSERT_TRUE(QFile::copy(dir + "/calib_bg.spc", dir + "/local_bg.spc"));
        ASSERT_EQ(engine.loadCalibrationFromDir(dir), 0);
    }

    QSharedPointer<Spectrum> standard(int k) const
    {
        return k == 0 ? engine.kSpectrum() : (k == 1 ? engine.uSpectrum() : engine.thSpectrum());
    }
};

} // namespace

TEST_F(Engine, DefaultMethodRecords)
{
    loadDefault();
    const auto& m = engine.method();
    EXPECT_EQ(m.row[1].name, "K");
    EXPECT_EQ(m.row[3].unit, "ppm");
    EXPECT_TRUE(m.row[4].name.isEmpty());
    EXPECT_FLOAT_EQ(m.row[2].contents[1], 148.0f);
    EXPECT_FLOAT_EQ(m.row[3].roiHigh[0], 2750.0f);
    EXPECT_FLOAT_EQ(m.row[0].correction, 1.0f);
    EXPECT_EQ(engine.measTime(), 900);
    EXPECT_EQ(m.row[5].calibTime, 900);

    const lsq_calib& cal = engine.calibration();
    ASSERT_EQ(cal.count, 3);
    const int rois[3][2] = {{450, 526}, {40, 533}, {170, 916}};
    const uint64_t live[3] = {899926239, 899141381, 899896147};   // k, u, th
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(cal.comp[k].rois.count, 1);
        EXPECT_EQ(cal.comp[k].rois.roi[0].low, rois[k][0]);
        EXPECT_EQ(cal.comp[k].rois.roi[0].high, rois[k][1]);
        EXPECT_EQ(cal.comp[k].weight, 1.0f);
        EXPECT_EQ(cal.comp[k].calib.live_time, live[k]);
        EXPECT_EQ(cal.comp[k].calib.clock_time, 900u * kSecond);
        EXPECT_EQ(cal.comp[k].bg.live_time, 899996375u);   // the calibration background
    }
    EXPECT_FLOAT_EQ(cal.comp[2].contents[2], 230.0f);
    EXPECT_EQ(engine.background().live_time, 899768247u);   // the local background
    const lsq_sample r = engine.results();
    EXPECT_STREQ(r.name, "vosmik");
    EXPECT_EQ(r.comp_count, 3);
    EXPECT_EQ(r.method_loaded, 1);
    EXPECT_EQ(std::string(r.comp_name[2], 2), "Th");
    EXPECT_EQ(std::string(r.comp_unit[0], 1), "%");
    EXPECT_EQ(engine.currentDspAddr(), 16);
    EXPECT_EQ(CalculateAssay(7, nullptr).currentDspAddr(), 23);
}

TEST_F(Engine, MethodValueRules)
{
    const QString dir = copyDefault();
    QStringList l = defaultMethodLines();
    ASSERT_EQ(l.size(), 148);
    line(l, 2) = "Kalium_99";        // 9 bytes: cut to 8, no terminator
    line(l, 4) = QString::fromUtf8("Uraniumé");  // é is two bytes: cut by bytes
    line(l, 14) = "26,5";
    line(l, 15) = " 2.5 ";
    line(l, 16) = "";               // an empty value line reads as 0
    line(l, 56) = "1350,0";
    line(l, 68) = "0";              // U: first ROI slot empty, second set
    line(l, 69) = "0";
    line(l, 70) = "200";
    line(l, 71) = "400";
    line(l, 128) = "0,5";           // K correction factor
    line(l, 134) = "0,1";
    line(l, 146) = " 600 ";
    line(l, 147) = "";              // an empty time too
    writeLines(dir + "/method.txt", l, "\r\n");
    ASSERT_EQ(engine.loadCalibrationFromDir(dir), 0) << engine.loadError().toStdString();
    EXPECT_TRUE(engine.loadError().isEmpty());
    const auto& m = engine.method();
    EXPECT_FLOAT_EQ(m.row[1].contents[0], 26.5f);
    EXPECT_FLOAT_EQ(m.row[1].contents[1], 2.5f);
    EXPECT_FLOAT_EQ(m.row[1].contents[2], 0.0f);
    EXPECT_FLOAT_EQ(m.row[1].roiLow[0], 1350.0f);
    EXPECT_FLOAT_EQ(m.row[1].correction, 0.5f);
    EXPECT_FLOAT_EQ(m.row[1].detLimit, 0.1f);
    EXPECT_EQ(m.row[3].measTime, 600);
    EXPECT_EQ(m.row[3].calibTime, 0);
    EXPECT_EQ(m.row[3].localBgTime, 900);

    const lsq_sample r = engine.results();
    EXPECT_EQ(std::string(r.comp_name[0], 8), "Kalium_9");
    EXPECT_EQ(QByteArray(r.comp_name[1], 8), QString::fromUtf8("Uraniumé").toUtf8().left(8));
    EXPECT_FLOAT_EQ(r.det_limit[0], 0.1f);
    const lsq_calib& cal = engine.calibration();
    EXPECT_FLOAT_EQ(cal.comp[0].contents[0], 53.0f);  // 26.5 / 0.5
    EXPECT_FLOAT_EQ(cal.det_limit[0], 0.1f);
    // The U row's one ROI comes from its first (empty) slot.
    EXPECT_EQ(cal.comp[1].rois.count, 1);
    EXPECT_EQ(cal.comp[1].rois.roi[0].low, 0);
    EXPECT_EQ(cal.comp[1].rois.roi[0].high, 0);

    // The same method with "." in place of "," reads the same.
    QStringList dots = l;
    for (QString& s : dots)
        if (s.contains(','))
            s.replace(',', '.');
    CalculateAssay other(0, nullptr);
    writeLines(dir + "/method.txt", dots);
    ASSERT_EQ(other.loadCalibrationFromDir(dir), 0);
    EXPECT_FLOAT_EQ(other.method().row[1].contents[0], 26.5f);
    EXPECT_FLOAT_EQ(other.method().row[1].correction, 0.5f);
}

// A value line the format gives no meaning fails the load with the method's
// code, naming the line; the engine keeps the method and records it had.
TEST_F(Engine, MethodValuesWithoutMeaningFailTheLoad)
{
    loadDefault();
    const CalculateAssay::calibration_method before = engine.method();
    const lsq_calib calibBefore = engine.calibration();
    struct Case {
        int line;
        const char* value;
    } cases[] = {
        {14, "-2"},            // a content below 0
        {50, "-0.5"},          // a calibration-background content below 0
        {16, "1.000,5"},       // no number
        {20, "1 000"},
        {21, "1e39"},          // beyond a float
        {14, "nan"},
        {20, "inf"},
        {15, "\x01\x02"},
        {128, "-1"},           // a correction factor below 0
        {134, "abc"},          // a detection limit that is no number
        {135, "-0,1"},
        {140, "-5"},           // an alarm limit below 0
        {146, "x"},            // times: whole seconds, 0 or more
        {147, "99999999999"},
        {148, "900.0"},
        {146, "-900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + " " + c.value);
        const QString dir = copyDefault();
        QStringList l = defaultMethodLines();
        line(l, c.line) = QString::fromUtf8(c.value);
        writeLines(dir + "/method.txt", l, "\r\n");
        EXPECT_EQ(engine.loadCalibrationFromDir(dir), -1);
        EXPECT_TRUE(engine.loadError().startsWith(dir + "/method.txt: line " + QString::number(c.line) + ": "))
            << engine.loadError().toStdString();
        const auto& m = engine.method();
        for (int r = 0; r < 7; ++r) {
            EXPECT_EQ(std::memcmp(m.row[r].contents, before.row[r].contents, sizeof m.row[r].contents), 0) << r;
            EXPECT_EQ(m.row[r].correction, before.row[r].correction) << r;
            EXPECT_EQ(m.row[r].detLimit, before.row[r].detLimit) << r;
            EXPECT_EQ(m.row[r].measTime, before.row[r].measTime) << r;
        }
        EXPECT_EQ(std::memcmp(&engine.calibration(), &calibBefore, sizeof calibBefore), 0);
        QDir(dir).removeRecursively();
    }
}

TEST_F(Engine, ShortMethodAndComponentCount)
{
    const QString dir = copyDefault();
    QStringList l = defaultMethodLines();
    l = l.mid(0, 100);
    writeLines(dir + "/method.txt", l);
    ASSERT_EQ(engine.loadCalibrationFromDir(dir), 0);
    EXPECT_EQ(engine.method().row[3].correction, 0.0f);  // line 130
    EXPECT_EQ(engine.measTime(), 0);
    EXPECT_EQ(engine.calibration().count, 3);

    // Row 2 without a unit still counts when rows 1 and 3 are complete: rows 1 and 2.
    l = defaultMethodLines();
    line(l, 5) = "";
    writeLines(dir + "/method.txt", l);
    ASSERT_EQ(engine.loadCalibrationFromDir(dir), 0);
    EXPECT_EQ(engine.calibration().count, 2);
    EXPECT_EQ(std::string(engine.results().comp_name[1]), "U");
}

TEST_F(Engine, SpectrumFileReader)
{
    const QString dir = copyDefault();
    QFile f(kCalibDir + "/k.spc");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList l = QString::fromUtf8(f.readAll()).split('\n');
    struct Case {
        QString trailer;
        float fwhm;
    } cases[] = {{"692 0 3 0", 6.92f}, {"99", 99.0f}, {"99.5", 0.995f}, {"6,73 0 3 0", 6.73f},
                 {"0.00", 0.0f},       {"", 0.0f},   {"abc 1", 0.0f}};
    for (const Case& c : cases) {
        QStringList m = l.mid(0, 1026);
        m.append(c.trailer);
        writeLines(dir + "/x.spc", m, "\r\n");
        auto s = QSharedPointer<Spectrum>::create(0);
        ASSERT_EQ(engine.loadSpectrumFromFile(dir + "/x.spc", s), 0);
        EXPECT_FLOAT_EQ(s->fwhmCs137(), c.fwhm) << c.trailer.toStdString();
        EXPECT_EQ(s->size(), 1024u);
        EXPECT_EQ(s->liveTime(), 899926239u);
        EXPECT_EQ(s->data()[0], l[2].toInt());
    }
    // Padded numbers and a last line without its line end read as ever.
    QStringList padded = l.mid(0, 1027);
    padded[0] = " 899926239 ";
    padded[5] = "+" + padded[5];
    writeFile(dir + "/x.spc", padded.join('\n').toUtf8());
    auto s = QSharedPointer<Spectrum>::create(0);
    ASSERT_EQ(engine.loadSpectrumFromFile(dir + "/x.spc", s), 0);
    EXPECT_EQ(s->liveTime(), 899926239u);
    EXPECT_EQ(s->data()[3], l[5].toInt());
    EXPECT_EQ(s->channels(), 1024);
    QString why;
    EXPECT_EQ(engine.loadSpectrumFromFile(dir + "/missing.spc", s, &why), -1);
    EXPECT_TRUE(why.startsWith(dir + "/missing.spc: ")) << why.toStdString();
}

// A damaged calibration spectrum fails the load with its file's code and
// says where; neither its spectrum nor the records of the evaluation change,
// so the engine evaluates with what it had.
TEST_F(Engine, DamagedSpectraFailTheLoad)
{
    loadDefault();
    const lsq_calib calibBefore = engine.calibration();
    const lsq_spectrum bgBefore = engine.background();
    struct Case {
        const char* name;
        const char* file;
        std::function<void(QStringList&)> damage;
        int code;
        QString reason;  // what follows the file's path
    } cases[] = {
        {"float live time", "local_bg.spc", [](QStringList& l) { l[0] = "899768247.0"; }, -6,
         ": line 1: \"899768247.0\" is not a time in whole microseconds"},
        {"negative live time", "calib_bg.spc", [](QStringList& l) { l[0] = "-1"; }, -5, ": line 1: \"-1\""},
        {"empty clock time", "k.spc", [](QStringList& l) { l[1] = ""; }, -2, ": line 2: \"\""},
        {"time beyond 64 bits", "u.spc", [](QStringList& l) { l[1] = "18446744073709551616"; }, -3, ": line 2: "},
        {"negative count", "k.spc", [](QStringList& l) { l[102] = "-2147483648"; }, -2,
         ": line 103: \"-2147483648\" is not the count of channel 100"},
        {"count beyond 32 bits", "th.spc", [](QStringList& l) { l[2] = "2147483648"; }, -4, ": line 3: "},
        {"word for a count", "u.spc", [](QStringList& l) { l[500] = "lost"; }, -3, ": line 501: \"lost\""},
        {"count with a fraction", "u.spc", [](QStringList& l) { l[3] = "12.0"; }, -3, ": line 4: "},
        {"cut before the FWHM line", "th.spc", [](QStringList& l) { l = l.mid(0, 1026) << ""; }, -4,
         ": ends after line 1026, before the FWHM line (line 1027)"},
        {"cut in a count", "local_bg.spc", [](QStringList& l) { l = l.mid(0, 700); }, -6,
         ": ends after line 700, before the FWHM line (line 1027)"},
        {"empty", "calib_bg.spc", [](QStringList& l) { l = QStringList{""}; }, -5, ": ends after line 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = copyDefault();
        const QString path = dir + "/" + c.file;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList l = QString::fromUtf8(f.readAll()).split('\n');
        f.close();
        c.damage(l);
        writeFile(path, l.join('\n').toUtf8());

        // The reader alone leaves the spectrum as it was.
        auto s = QSharedPointer<Spectrum>::create(*engine.kSpectrum());
        QString why;
        EXPECT_EQ(engine.loadSpectrumFromFile(path, s, &why), -1);
        EXPECT_TRUE(why.startsWith(path + c.reason)) << why.toStdString();
        EXPECT_EQ(s->data(), engine.kSpectrum()->data());
        EXPECT_EQ(s->liveTime(), engine.kSpectrum()->liveTime());

        EXPECT_EQ(engine.loadCalibrationFromDir(dir), c.code);
        EXPECT_EQ(engine.loadError(), why);
        EXPECT_EQ(std::memcmp(&engine.calibration(), &calibBefore, sizeof calibBefore), 0);
        EXPECT_EQ(std::memcmp(&engine.background(), &bgBefore, sizeof bgBefore), 0);
        QDir(dir).removeRecursively();
    }
    // The undamaged set loads again and clears the reason.
    ASSERT_EQ(engine.loadCalibrationFromDir(kCalibDir), 0);
    EXPECT_TRUE(engine.loadError().isEmpty());
}

// A file the serializer writes reads back through the engine's reader.
TEST_F(Engine, SerializedSpectrumReadsBack)
{
    QList<int> counts;
    for (int i = 0; i < 1024; ++i)
        counts.append((i * 37) % 1000);
    auto written = std::make_shared<Spectrum>(counts, 600000000ull, 612000000ull, 0, 0, 6.7f);
    const QString path = QString::fromStdString(cwd.file("rt.spc"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QTextStream out(&f);
        out << SimpleSpectrumSerializer(written);
    }
    auto read = QSharedPointer<Spectrum>::create(0);
    ASSERT_EQ(engine.loadSpectrumFromFile(path, read), 0);
    EXPECT_EQ(read->data(), counts);
    EXPECT_EQ(read->liveTime(), 600000000ull);
    EXPECT_EQ(read->clockTime(), 612000000ull);
    EXPECT_FLOAT_EQ(read->fwhmCs137(), 6.7f);
}

TEST_F(Engine, MissingFilesGiveTheirCodes)
{
    const char* files[] = {"method.txt", "k.spc", "u.spc", "th.spc", "calib_bg.spc", "local_bg.spc"};
    for (int i = 0; i < 6; ++i) {
        const QString dir = copyDefault();
        QFile::remove(dir + "/" + files[i]);
        CalculateAssay e(0, nullptr);
        EXPECT_EQ(e.loadCalibrationFromDir(dir), -1 - i) << files[i];
        EXPECT_EQ(e.calibration().count, 0) << "records change only after a complete load";
        QDir(dir).removeRecursively();
    }
}

// What can stand in place of a calibration file and never end, or end only
// after more than the format holds: a fifo with no writer, an endless
// device, a file larger than the format's largest. Each is refused at once
// with the load's code, unread.
TEST_F(Engine, FilesThatAreNoCalibrationFilesAreRefusedUnread)
{
    const QString fifo = QString::fromStdString(cwd.file("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Sparse: they take no room.
    auto sparse = [&](const char* name, qint64 size) {
        const QString path = QString::fromStdString(cwd.file(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size));
        return path;
    };
    const QString bigMethod = sparse("big.txt", CalculateAssay::kMaxMethodFileBytes + 1);
    const QString bigSpectrum = sparse("big.spc", CalculateAssay::kMaxSpectrumFileBytes + 1);
    const QString huge = sparse("huge.spc", 200ll << 20);
    struct Case {
        const char* file;  // in the calibration folder
        QString standIn;   // linked there
        int code;
        QString reason;
    } cases[] = {
        {"method.txt", fifo, -1, ": is not a plain file"},
        {"k.spc", fifo, -2, ": is not a plain file"},
        {"local_bg.spc", "/dev/zero", -6, ": is not a plain file"},
        {"method.txt", bigMethod, -1,
         ": is larger than an assay method can be (" + QString::number(CalculateAssay::kMaxMethodFileBytes)},
        {"u.spc", bigSpectrum, -3,
         ": is larger than a calibration spectrum can be (" + QString::number(CalculateAssay::kMaxSpectrumFileBytes)},
        {"th.spc", huge, -4, ": is larger than a calibration spectrum can be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (" as " + c.standIn.toStdString()));
        const QString dir = copyDefault();
        const QString path = dir + "/" + c.file;
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::link(c.standIn, path));
        CalculateAssay e(0, nullptr);
        int code = 0;
        {
            const vvtest::FifoWatchdog watchdog(fifo.toStdString(), std::chrono::seconds(60));
            code = e.loadCalibrationFromDir(dir);
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(e.loadError().startsWith(path + c.reason)) << e.loadError().toStdString();
        EXPECT_EQ(e.calibration().count, 0);
        QDir(dir).removeRecursively();
    }
}

// The largest files the formats hold still load: the default method with
// its names as long as the page's fields take, and a spectrum with every
// count, time and trailer number at its widest.
TEST_F(Engine, FilesAtTheFormatsLargestLoad)
{
    const QString dir = copyDefault();
    QStringList method = defaultMethodLines();
    for (int n = 2; n <= 13; ++n)
        line(method, n) = QString(32767, QChar(0x20AC));  // three bytes in UTF-8
    line(method, 1) = line(method, 1).leftJustified(3 * 32767, ' ');
    for (int n = 14; n <= 148; ++n)
        line(method, n) = line(method, n).rightJustified(3 * 32767, ' ');
    writeLines(dir + "/method.txt", method, "\r\n");
    ASSERT_EQ(QFileInfo(dir + "/method.txt").size(), CalculateAssay::kMaxMethodFileBytes);

    QStringList spectrum = {"18446744073709551615", "18446744073709551615"};
    for (int i = 0; i < 1024; ++i)
        spectrum << "+2147483647";
    const QString widest = "-" + QString(39, '9') + "." + QString(6, '9');  // 47 characters
    const QString trailer = QStringList(4, widest).join(' ');
    spectrum << trailer << trailer << trailer << trailer;
    writeLines(dir + "/k.spc", spectrum, "\r\n");
    ASSERT_EQ(QFileInfo(dir + "/k.spc").size(), CalculateAssay::kMaxSpectrumFileBytes);

    ASSERT_EQ(engine.loadCalibrationFromDir(dir), 0) << engine.loadError().toStdString();
    EXPECT_EQ(engine.method().row[1].name.size(), 32767);
    EXPECT_EQ(engine.measTime(), 900);
    EXPECT_EQ(engine.kSpectrum()->data()[1023], 2147483647);
    EXPECT_EQ(engine.kSpectrum()->liveTime(), 18446744073709551615ull);
}

TEST_F(Engine, LocalBackgroundWithoutTimes)
{
    const QString dir = copyDefault();
    QFile f(dir + "/local_bg.spc");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList l = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    l[0] = l[1] = "0";
    l[2] = "17";
    writeLines(dir + "/local_bg.spc", l);
    ASSERT_EQ(engine.loadCalibrationFromDir(dir), 0);
    const lsq_spectrum& bg = engine.background();
    EXPECT_EQ(bg.live_time, 1u);
    EXPECT_EQ(bg.clock_time, 1u);
    EXPECT_EQ(bg.counts[0], 0);
}

TEST_F(Engine, StandardsReturnTheirOwnContents)
{
    loadDefaultWithTheCalibrationBackground();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(engine.analyze(standard(k)), 0);
        const lsq_sample r = engine.results();
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(r.activity[j], kStandards[k][j], 1e-3 * (1.0 + kStandards[k][j]));
        EXPECT_FLOAT_EQ(r.gain_factor, 1.0f);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(r.comp_count, 4);
        EXPECT_STREQ(r.comp_name[3], "API");
    }
    // Channels past 1024 are not looked at.
    auto longer = QSharedPointer<Spectrum>::create(*engine.thSpectrum());
    QList<int> d = longer->data();
    d.append(QList<int>(476, 123456));
    longer->setData(d);
    ASSERT_EQ(engine.analyze(longer), 0);
    EXPECT_NEAR(engine.results().activity[2], 230.0, 0.05);
}

TEST_F(Engine, MixOfStandardsIsTheirLiveTimeWeightedMean)
{
    loadDefaultWithTheCalibrationBackground();
    // One K standard plus twice the U standard (about 1800 s): weights about
    // 1 and 2.
    Spectrum mix(*engine.kSpectrum());
    mix += *engine.uSpectrum();
    mix += *engine.uSpectrum();
    ASSERT_EQ(engine.analyze(QSharedPointer<Spectrum>::create(mix)), 0);
    const lsq_sample r = engine.results();
    const double wk = double(engine.kSpectrum()->liveTime()), wu = 2.0 * double(engine.uSpectrum()->liveTime());
    for (int j = 0; j < 3; ++j) {
        const double mean = (wk * kStandards[0][j] + wu * kStandards[1][j]) / (wk + wu);
        EXPECT_NEAR(r.activity[j], mean, 1e-3 * (1.0 + mean)) << j;
    }
    EXPECT_FLOAT_EQ(r.gain_factor, 1.0f);
}

TEST_F(Engine, DriftedSampleIsFoundAtItsGain)
{
    loadDefault();
    // The K standard seen by a detector whose gain fell: 3 x 1.012 keV per channel.
    const auto counts = calibmodel::rounded(calibmodel::expectedCounts(kStandards[0], kStdSeconds, 3.0 * 1.012));
    ASSERT_EQ(engine.analyze(toSpectrum(counts, kStdSeconds)), 0);
    const lsq_sample r = engine.results();
    EXPECT_NEAR(r.gain_factor, 1.012, 1e-5);
    EXPECT_NEAR(r.activity[0], 26.0, 26.0 * 0.02);
    EXPECT_NEAR(r.activity[2], 6.0, 6.0 * 0.1);
}

TEST_F(Engine, ApiValue)
{
    struct Case {
        float a[3], sd[3], lim[3];
        float api, apiSd;
    } cases[] = {
        {{1.0f, 2.0f, 10.0f}, {0, 0, 0}, {0.1f, 0.5f, 1.0f}, 0.71f, 0.0f},
        {{1.0f, 0.3f, 10.0f}, {0, 0, 0}, {0.1f, 0.5f, 1.0f}, 0.55f, 0.0f},   // U below its limit
        {{1.0f, 0.5f, 10.0f}, {0, 0, 0}, {0.1f, 0.5f, 1.0f}, 0.59f, 0.0f},   // equal to the limit counts
        // The standard deviation of the weighted sum.
        {{1.0f, 2.0f, 10.0f}, {0.3f, 0.4f, 1.2f}, {0, 0, 0}, 0.71f,
         static_cast<float>(std::sqrt(0.045 * 0.045 + 0.032 * 0.032 + 0.048 * 0.048))},
        // A term left out of the API leaves its deviation out too.
        {{1.0f, 0.3f, 10.0f}, {0.3f, 0.4f, 1.2f}, {0.1f, 0.5f, 1.0f}, 0.55f,
         static_cast<float>(std::sqrt(0.045 * 0.045 + 0.048 * 0.048))},
    };
    for (const Case& c : cases) {
        lsq_sample s{};
        for (int i = 0; i < 3; ++i) {
            s.activity[i] = c.a[i];
            s.act_sd[i] = c.sd[i];
            s.det_limit[i] = c.lim[i];
        }
        s.below_limit[3] = 1;
        CalculateAssay::addApi(s);
        EXPECT_NEAR(s.activity[3], c.api, 1e-6);
        EXPECT_NEAR(s.act_sd[3], c.apiSd, 1e-6);
        EXPECT_EQ(s.below_limit[3], 0);
        EXPECT_EQ(s.comp_count, 4);
        EXPECT_STREQ(s.comp_name[3], "API");
    }
}

TEST_F(Engine, FailedEvaluationIsMarkedAndCarriesNoValues)
{
    loadDefault();
    ASSERT_EQ(engine.analyze(standard(0)), 0);
    EXPECT_FALSE(engine.lastAnalyzeFailed());

    auto dead = QSharedPointer<Spectrum>::create(*engine.uSpectrum());
    dead->setLiveTime(0);
    EXPECT_EQ(engine.analyze(dead), -1);
    lsq_sample r = engine.results();
    EXPECT_TRUE(engine.lastAnalyzeFailed());
    EXPECT_EQ(r.failed, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.activity[i], 0.0f) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.below_limit[i], 1);
    EXPECT_EQ(engine.analyze(QSharedPointer<Spectrum>()), -1);
    EXPECT_TRUE(engine.lastAnalyzeFailed());

    // The next good point clears the mark.
    ASSERT_EQ(engine.analyze(standard(1)), 0);
    EXPECT_FALSE(engine.lastAnalyzeFailed());
    EXPECT_NEAR(engine.results().activity[1], 148.0, 0.1);
}

TEST_F(Engine, WithoutCalibrationNothingIsEvaluated)
{
    auto s = toSpectrum(std::vector<int>(1024, 10), 100);
    EXPECT_EQ(engine.analyze(s), 0);
    const lsq_sample r = engine.results();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.activity[i], 0.0f);
    EXPECT_EQ(r.comp_count, 4);
}

TEST_F(Engine, FourComponentMethodLosesEntryThreeToApi)
{
    const QString dir = copyDefault();
    QStringList l = defaultMethodLines();
    line(l, 8) = "Ra";
    line(l, 9) = "ppm";
    writeLines(dir + "/method.txt", l);
    ASSERT_EQ(engine.loadCalibrationFromDir(dir), 0);
    EXPECT_EQ(engine.calibration().count, 4);
    // The fourth standard has no spectrum: the evaluation fails, and the
    // record still ends with API in entry 3.
    EXPECT_EQ(engine.analyze(standard(0)), -1);
    const lsq_sample r = engine.results();
    EXPECT_STREQ(r.comp_name[3], "API");
    EXPECT_EQ(r.comp_count, 4);
}

// Poisson draws of rock-like samples: the mean activity lies within 2 % of
// the truth (or two standard errors of the mean). The fit's standard
// deviations are reported next to the real scatter.
TEST_F(Engine, NoisySamplesAverageToTheTruth)
{
    loadDefault();
    const std::array<double, 3> truth = {2.0, 3.0, 12.0};
    const double seconds = 900.0;
    const std::vector<double> expected = calibmodel::expectedCounts(truth, seconds);
    const int draws = 40;
    std::mt19937 rng(20261216);
    double sum[3] = {}, sum2[3] = {}, sdSum[3] = {};
    int gainOne = 0;
    double gainSum = 0;
    for (int d = 0; d < draws; ++d) {
        ASSERT_EQ(engine.analyze(toSpectrum(poissonDraw(expected, rng), seconds)), 0);
        const lsq_sample r = engine.results();
        for (int j = 0; j < 3; ++j) {
            sum[j] += r.activity[j];
            sum2[j] += static_cast<double>(r.activity[j]) * r.activity[j];
            sdSum[j] += r.act_sd[j];
        }
        EXPECT_NEAR(r.gain_factor, 1.0, 0.0025 * 2 + 1e-6);
        gainOne += std::fabs(r.gain_factor - 1.0f) < 1e-6f;
        gainSum += r.gain_factor;
    }
    const char* names[3] = {"K", "U", "Th"};
    for (int j = 0; j < 3; ++j) {
        const double mean = sum[j] / draws;
        const double scatter = std::sqrt((sum2[j] - draws * mean * mean) / (draws - 1));
        const double se = scatter / std::sqrt(static_cast<double>(draws));
        const double reported = sdSum[j] / draws;
        std::printf("%-2s truth %6.2f mean %7.3f scatter %6.3f reported SD %6.3f scatter/SD %5.2f\n", names[j],
                    truth[j], mean, scatter, reported, scatter / reported);
        RecordProperty(std::string(names[j]) + "_scatter_over_sd", std::to_string(scatter / reported));
        EXPECT_NEAR(mean, truth[j], std::max(0.02 * truth[j], 2.0 * se)) << names[j];
    }
    // The re-binning smooths the noise at every gain but 1.0, so noisy
    // samples mostly settle on a neighbouring trial gain.
    std::printf("draws at gain 1.0: %d of %d, mean gain %.5f\n", gainOne, draws, gainSum / draws);
}

// Values that are numbers but spoil the evaluation: it fails cleanly and is
// marked failed, with nothing non-finite in the record. (Values that are no
// numbers fail the load: MethodValuesWithoutMeaningFailTheLoad.)
TEST_F(Engine, MalformedCalibrationFailsCleanly)
{
    struct Case {
        const char* name;
        int line;       // of the method file, 0: none
        QString value;
        int analyzeRc;
    } cases[] = {
        {"correction factor 0", 128, "0", -1},
        {"ROI beyond the spectrum", 57, "99999", -1},
        {"ROI huge", 57, "3e9", -1},
        {"ROI below zero", 56, "-30", 0},  // not a ROI: the slot does not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = copyDefault();
        QStringList l = defaultMethodLines();
        if (c.line)
            line(l, c.line) = c.value;
        writeLines(dir + "/method.txt", l);
        CalculateAssay e(0, nullptr);
        ASSERT_EQ(e.loadCalibrationFromDir(dir), 0);
        const int rc = e.analyze(e.kSpectrum());
        EXPECT_EQ(rc, c.analyzeRc);
        const lsq_sample r = e.results();
        EXPECT_EQ(r.failed, rc != 0 ? 1 : 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(std::isfinite(r.activity[i])) << i;
            EXPECT_TRUE(std::isfinite(r.act_sd[i])) << i;
        }
        QDir(dir).removeRecursively();
    }
}

TEST(DefaultCalibration, FilesAreTheGeneratorsOutput)
{
    vvtest::TempDir dir;
    const std::string cmd = std::string(VV_MAKE_CALIB) + " " + dir.path().string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* f : {"method.txt", "k.spc", "u.spc", "th.spc", "calib_bg.spc", "local_bg.spc"}) {
        std::ifstream a(dir.file(f), std::ios::binary), b(std::string(VV_CALIB_DIR) + "/" + f, std::ios::binary);
        std::stringstream sa, sb;
        sa << a.rdbuf();
        sb << b.rdbuf();
        EXPECT_FALSE(sa.str().empty()) << f;
        EXPECT_EQ(sa.str(), sb.str()) << f;
    }
}

namespace {

// Every result an evaluation hands on, as exact values.
struct PinnedResult {
    float activity[4];
    float sd[4];
    float chi2, gain, summary, normSummary;
    int32_t below[4];
    int32_t above[3];
    int32_t alarm, unknown;
};

std::string hexFloat(float v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%af", static_cast<double>(v));
    return buf;
}

PinnedResult pinned(const lsq_sample& r)
{
    PinnedResult p{};
    for (int i = 0; i < 4; ++i) {
        p.activity[i] = r.activity[i];
        p.sd[i] = r.act_sd[i];
        p.below[i] = r.below_limit[i];
    }
    for (int i = 0; i < 3; ++i)
        p.above[i] = r.above_limit[i];
    p.chi2 = r.chi2;
    p.gain = r.gain_factor;
    p.summary = r.summary_act;
    p.normSummary = r.norm_summary_act;
    p.alarm = r.alarm_mask;
    p.unknown = r.unknown_nuclide;
    return p;
}

std::string initializer(const PinnedResult& p)
{
    auto floats = [](const float* v, int n) {
        std::string s = "{";
        for (int i = 0; i < n; ++i)
            s += hexFloat(v[i]) + (i + 1 < n ? ", " : "}");
        return s;
    };
    auto ints = [](const int32_t* v, int n) {
        std::string s = "{";
        for (int i = 0; i < n; ++i)
            s += std::to_string(v[i]) + (i + 1 < n ? ", " : "}");
        return s;
    };
    return "{" + floats(p.activity, 4) + ", " + floats(p.sd, 4) + ", " + hexFloat(p.chi2) + ", " + hexFloat(p.gain) +
           ", " + hexFloat(p.summary) + ", " + hexFloat(p.normSummary) + ", " + ints(p.below, 4) + ", " +
           ints(p.above, 3) + ", " + std::to_string(p.alarm) + ", " + std::to_string(p.unknown) + "}";
}

// FNV-1a of a file's bytes (0 when it cannot be read).
uint64_t fileHash(const char* name)
{
    QFile f(QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    uint64_t h = 1469598103934665603ull;
    for (char c : f.readAll()) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

QSharedPointer<Spectrum> drawn(const std::array<double, 3>& contents, double seconds, unsigned seed,
                               double kevPerChannel = 3.0)
{
    std::mt19937 rng(seed);
    return toSpectrum(poissonDraw(calibmodel::expectedCounts(contents, seconds, kevPerChannel), rng), seconds);
}

} // namespace

// Exact results on fixed samples, taken from a build known to be right, from
// the plain and the vector builds: a change meant as a pure speed-up of the
// assay must leave every bit of them, and of its diagnostic files, as it is.
// A failure prints the results found in the form of the table.
TEST_F(Engine, ResultsAndDiagnosticFilesPinnedBitForBit)
{
    loadDefault();
    struct Case {
        const char* name;
        QSharedPointer<Spectrum> sample;
        PinnedResult expected;
        uint64_t logHash;  // of "lsq.log"
    } cases[] = {
        {"K standard", standard(0),
         {{0x1.9ffb56p+4f, 0x1.fc8a82p+0f, 0x1.7f0068p+2f, 0x1.131478p+2f}, {0x1.5d3cf2p-13f, 0x1.ff0544p-11f, 0x1.72550cp-10f, 0x1.a14598p-14f}, 0x1.2887p-14f, 0x1p+0f, 0x0p+0f, 0x0p+0f, {0, 0, 0, 0}, {0, 0, 0}, 0, 0},
         0x4ab0ab0806cb4ddeull},
        {"U standard", standard(1),
         {{-0x1.6baa2p-12f, 0x1.27f6f8p+7f, 0x1.5fbc9ep+4f, 0x1.96f94ap+3f}, {0x1.52c40ap-14f, 0x1.186608p-10f, 0x1.6ac552p-10f, 0x1.ab756ep-14f}, 0x1.1691d4p-14f, 0x1p+0f, 0x0p+0f, 0x0p+0f, {1, 0, 0, 0}, {0, 0, 0}, 0, 0},
         0x3de836e31e12d927ull},
        {"Th standard", standard(2),
         {{-0x1.78c3b4p-12f, 0x1.fe2de4p+1f, 0x1.cbf54ap+7f, 0x1.3093aap+3f}, {0x1.60939cp-14f, 0x1.0337d6p-10f, 0x1.b3fbaep-10f, 0x1.b1879ap-14f}, 0x1.2452dap-14f, 0x1p+0f, 0x0p+0f, 0x0p+0f, {1, 0, 0, 0}, {0, 0, 0}, 0, 0},
         0x7e9cdbd5f02ba197ull},
        {"rock, 900 s", drawn({2.0, 3.0, 12.0}, 900.0, 7),
         {{0x1.0091a6p+1f, 0x1.34107cp+1f, 0x1.7cf712p+3f, 0x1.f056f4p-1f}, {0x1.09341ap-5f, 0x1.2343d4p-2f, 0x1.aebe36p-2f, 0x1.d6729ep-6f}, 0x1.c5462cp+2f, 0x1.fec56ep-1f, 0x0p+0f, 0x0p+0f, {0, 0, 0, 0}, {0, 0, 0}, 0, 1},
         0xa258762cb1f67d80ull},
        {"weak rock, 30 s", drawn({0.3, 0.5, 2.0}, 30.0, 11),
         {{0x1.64005p-2f, 0x1.d9afe8p+1f, -0x1.7ccf98p+1f, 0x1.648f58p-2f}, {0x1.41cfcp-3f, 0x1.54c0e4p+0f, 0x1.f88502p+0f, 0x1.beb8b2p-4f}, 0x1.3f4b74p+0f, 0x1.0ed1cp+0f, 0x0p+0f, 0x0p+0f, {0, 0, 1, 0}, {0, 0, 0}, 0, 0},
         0xac135b1cfbf32c8full},
        {"drifted gain", drawn({1.0, 6.0, 20.0}, 900.0, 3, 3.0 * 1.012),
         {{0x1.f4d138p-1f, 0x1.459acp+2f, 0x1.50bcf4p+4f, 0x1.654462p+0f}, {0x1.f77ea8p-6f, 0x1.321a86p-2f, 0x1.c79c7p-2f, 0x1.ee3682p-6f}, 0x1.ea5fe6p+2f, 0x1.03126ep+0f, 0x0p+0f, 0x0p+0f, {0, 0, 0, 0}, {0, 0, 0}, 0, 1},
         0x8eeb9a34760cbdfdull},
        // More counts than float sums hold exactly.
        {"strong rock, 40 h", drawn({20.0, 30.0, 120.0}, 144000.0, 13),
         {{0x1.3fae28p+4f, 0x1.e12906p+4f, 0x1.dfbe06p+6f, 0x1.466844p+3f}, {0x1.17e93p-8f, 0x1.6c5152p-5f, 0x1.097b5ep-4f, 0x1.238adp-8f}, 0x1.4973p+5f, 0x1p+0f, 0x0p+0f, 0x0p+0f, {0, 0, 0, 0}, {0, 0, 0}, 0, 1},
         0x2d9f60602b4bf5b2ull},
    };
    simd::for_each_build([&](bool plain) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (plain ? ", plain build" : ""));
            ASSERT_EQ(engine.analyze(c.sample), 0);
            const PinnedResult got = pinned(engine.results());
            EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0) << initializer(got);
            EXPECT_EQ(fileHash("lsq.log"), c.logHash) << "lsq.log: 0x" << std::hex << fileHash("lsq.log");
        }
    });
    // The sample and standard dumps of the last evaluation.
    EXPECT_EQ(fileHash("smp"), 0xb62bc43dabd00df6ull) << "smp: 0x" << std::hex << fileHash("smp");
    EXPECT_EQ(fileHash("eta"), 0xdba203ee1c551d59ull) << "eta: 0x" << std::hex << fileHash("eta");
}
