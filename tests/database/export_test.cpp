// Export of a stored borehole into results and spectrum files.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <functional>
#include <vector>

#include "analysis/result_files.h"
#include "database/dbsql.h"
#include "protocols/spectrum.h"
#include "db_test_util.h"

namespace {

QByteArray readFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList filesUnder(const QString& root)
{
    QStringList names;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

QSharedPointer<Spectrum> spectrumOf(int seed)
{
    QList<int> counts;
    for (int i = 0; i < 1500; ++i)
        counts.append((i * seed) % 97);
    QSharedPointer<Spectrum> s(new Spectrum());
    s->setData(counts);
    s->setLiveTime(60000000ULL + seed);
    s->setClockTime(61000000ULL + seed);
    s->setFwhmCs137(7.0f + 0.1f * seed);
    return s;
}

struct ExportFixture : dbtest::Fixture {
    ExportFixture()
    {
        sql.setDB(db);
        dataDir = QString::fromStdString(out.path().string());
        QSettings().setValue("DataDir", dataDir);
    }
    ~ExportFixture() { QSettings().remove("DataDir"); }

    int addPoint(int coreId, float pos, float k, int segNum, const QString& serial, int belowU, bool withB = true)
    {
        BoreholeCoreMeas m;
        m.setMeasPos(pos);
        float act[4] = {k, 2.5f * k, 12345.6f, 1.2345f};
        float sd[4] = {0.01f, 0.02f, 0.03f, 0.5f};
        float lim[3] = {0.05f, 0.7f, 0.9f};
        int below[3] = {0, belowU, 0};
        m.setActivity(act);
        m.setActivitySD(sd);
        m.setDetLimit(lim);
        m.setBelowDet(below);
        const int a = sql.insertSpectrum(spectrumOf(1 + coreId));
        const int b = withB ? sql.insertSpectrum(spectrumOf(2 + coreId)) : 0;
        const int c = sql.insertSpectrum(spectrumOf(3 + coreId));
        return sql.insertBoreholeCoreMeas(coreId, &m, a, b, c, segNum, serial);
    }

    // The fixed borehole of the golden files.
    int fill(const QString& name)
    {
        const int id = sql.insertBorehole(name, 10, 20, 0);
        const int first = sql.insertBoreholeCore(id, 10, 12, 0.05f, 2);
        const int second = sql.insertBoreholeCore(id, 12, 13, 0.05f, 2);
        addPoint(first, 0.35f, 1.25f, 2, "0117", 0);
        addPoint(first, 0.0506f, 0.5f, 2, "0117", 0);
        addPoint(first, 1.5f, 3, 1, "0042", 1, false);
        addPoint(second, 0.35f, 2, 2, "0117", 0);
        return id;
    }

    DbSql sql;
    vvtest::TempDir out;
    QString dataDir;
};

} // namespace

TEST(BoreholeExport, MatchesGoldenFiles)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    ASSERT_TRUE(f.sql.exportBoreholeId(id));

    const QString golden = QStringLiteral(VV_GOLDEN_DIR "/export");
    EXPECT_EQ(filesUnder(f.dataDir).join('\n') + '\n', QString::fromUtf8(readFile(golden + "/files.txt")));
    for (const char* name : {"BH12/export/2_0117_res.csv", "BH12/export/1_0042_res.csv",
                             "BH12/export/2_0117_00000350_A.spc", "BH12/export/2_0117_00000350_S.spc",
                             "BH12/export/1_0042_00001500_B.spc"}) {
        EXPECT_EQ(readFile(f.dataDir + "/" + name), readFile(golden + "/" + name)) << name;
    }

    // A second export rewrites the same files instead of adding to them.
    ASSERT_TRUE(f.sql.exportBoreholeId(id));
    EXPECT_EQ(filesUnder(f.dataDir).join('\n') + '\n', QString::fromUtf8(readFile(golden + "/files.txt")));
    EXPECT_EQ(readFile(f.dataDir + "/BH12/export/2_0117_res.csv"), readFile(golden + "/BH12/export/2_0117_res.csv"));
}

TEST(BoreholeExport, KeepsToAFolderOfItsOwnAndReplacesOnlyItsOwnFiles)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    // What the measurement wrote into the borehole's folder, under the same
    // names the export uses.
    const QString measured = f.dataDir + "/BH12";
    ASSERT_TRUE(QDir().mkpath(measured));
    const QByteArray rows = "BH12\n\"depth\";\"K activity\"\n0.3500;1.2500\n0.4000;1.3000\n";
    for (const QString& name : {QString("2_0117_res.csv"), QString("2_0117_00000350_A.spc")}) {
        QFile file(measured + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rows);
    }

    DbSql::ExportReport report;
    ASSERT_TRUE(f.sql.exportBoreholeId(id, &report));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::Done);
    EXPECT_EQ(report.folder, f.dataDir + "/BH12/export");
    EXPECT_EQ(report.filesWritten, 18);
    // A note the operator put beside the export stays with it.
    QFile note(f.dataDir + "/BH12/export/note.txt");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("checked");
    note.close();
    for (const QString& name : {QString("2_0117_res.csv"), QString("2_0117_00000350_A.spc")})
        EXPECT_EQ(readFile(measured + "/" + name), rows) << name.toStdString();

    // A point deleted since: the second export leaves none of its files behind.
    f.sql.deleteCore(id, 12, 13);
    ASSERT_TRUE(f.sql.exportBoreholeId(id, &report));
    const QStringList files = filesUnder(f.dataDir + "/BH12/export");
    EXPECT_EQ(files.size(), 18 - 4 + 1);
    EXPECT_EQ(readFile(f.dataDir + "/BH12/export/note.txt"), "checked");
    EXPECT_FALSE(files.contains("2_0117_00000350_2_A.spc"));
    EXPECT_EQ(readFile(measured + "/2_0117_res.csv"), rows);
    EXPECT_EQ(readFile(f.dataDir + "/BH12/export/2_0117_res.csv").count('\n'), 2 + 2);
}

// Points whose serial another program set to NULL are exported with those
// of the empty serial, into the same files: every stored point has its row
// and its four spectrum files, none written over another's.
TEST(BoreholeExport, PointsWithoutASerialAreExportedAsTheEmptySerial)
{
    const struct {
        const char* what;
        std::vector<const char*> serials;   // per point, at 0.1 m steps; nullptr: NULL
        const char* tables;                 // results tables and their rows, the two at 0.95 m with them
    } cases[] = {
        {"two of ten points NULL",
         {"0117", "0117", nullptr, "0117", "0117", "0117", nullptr, "0117", "0117", "0117"},
         "2_0117_res.csv=8 2___res.csv=4"},
        {"every point NULL", std::vector<const char*>(10, nullptr), "2___res.csv=12"},
        {"NULL among the empty serial and real ones", {"", nullptr, "0117", nullptr, "", "0042"},
         "2_0042_res.csv=1 2_0117_res.csv=1 2___res.csv=6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportFixture f;
        const int id = f.sql.insertBorehole("BH", 0, 10, 0);
        const int core = f.sql.insertBoreholeCore(id, 0, 1, 0.1f, 1);
        std::vector<int> nulls;
        for (size_t i = 0; i < c.serials.size(); ++i) {
            const QString serial = QString::fromLatin1(c.serials[i] ? c.serials[i] : "");
            const int point = f.addPoint(core, 0.1f * float(i), 1, 2, serial, 0);
            ASSERT_GT(point, 0);
            if (!c.serials[i])
                nulls.push_back(point);
        }
        // And a NULL and an empty serial at one place: two points, two sets of files.
        const int twinEmpty = f.addPoint(core, 0.95f, 1, 2, "", 0);
        const int twinNull = f.addPoint(core, 0.95f, 1, 2, "", 0);
        nulls.push_back(twinNull);
        ASSERT_GT(twinEmpty, 0);
        std::string ids;
        for (int n : nulls)
            ids += (ids.empty() ? "" : ",") + std::to_string(n);
        dbtest::exec(f.raw(), "UPDATE DB_BOREHOLE_CORE_MEAS SET SEG_SERIAL = NULL WHERE ID IN (" + ids + ")");

        DbSql::ExportReport report;
        ASSERT_TRUE(f.sql.exportBoreholeId(id, &report));
        EXPECT_EQ(report.outcome, DbSql::ExportReport::Done);
        const QStringList files = filesUnder(report.folder);
        const int points = int(c.serials.size()) + 2;
        EXPECT_EQ(files.filter(QRegularExpression("\\.spc$")).size(), 4 * points);
        EXPECT_EQ(report.filesWritten, int(files.size()));
        QStringList tables;
        int rows = 0;
        for (const QString& table : files.filter(QRegularExpression("_res\\.csv$"))) {
            const int n = int(readFile(report.folder + "/" + table).count('\n')) - 2;
            rows += n;
            tables << table + "=" + QString::number(n);
        }
        EXPECT_EQ(rows, points);
        EXPECT_EQ(tables.join(' ').toStdString(), c.tables);
        EXPECT_TRUE(files.contains("2___00000950_A.spc"));
        EXPECT_TRUE(files.contains("2___00000950_2_A.spc"));
    }
}

// Values another program wrote that a file name or a spectrum file cannot
// hold as the program writes them. A depth beyond the names' millimetres
// is named in them as out of range, its row keeping it; a time that no
// spectrum file holds stops the export, which names it and its point.
TEST(BoreholeExport, DepthsAndTimesOutOfRange)
{
    ExportFixture f;
    const int id = f.sql.insertBorehole("BH", 0, 10, 0);
    const int core = f.sql.insertBoreholeCore(id, 10, 11, 0.1f, 1);
    std::vector<int> points;
    for (float depth : {0.2f, 1e30f, 3e38f, -1e30f})
        points.push_back(f.addPoint(core, depth, 1, 2, "0117", 0));
    DbSql::ExportReport report;
    ASSERT_TRUE(f.sql.exportBoreholeId(id, &report));
    const QStringList files = filesUnder(report.folder);
    for (const char* name : {"2_0117_00000200_S.spc", "2_0117_out-of-range_1.00000002e+30_S.spc",
                             "2_0117_out-of-range_3.00000001e+38_S.spc",
                             "2_0117_out-of-range_-1.00000002e+30_S.spc"})
        EXPECT_TRUE(files.contains(name)) << name << " in " << files.join(' ').toStdString();
    EXPECT_EQ(files.size(), 4 * 4 + 1);
    const QByteArray rows = readFile(report.folder + "/2_0117_res.csv");
    for (const char* depth : {"\n-1e+30;", "\n0.2;", "\n1e+30;", "\n3e+38;"})
        EXPECT_TRUE(rows.contains(depth)) << depth;

    const auto contents = [&] {
        QStringList all;
        for (const QString& name : filesUnder(report.folder))
            all << name + "=" + QString::fromLatin1(readFile(report.folder + "/" + name).toBase64());
        return all;
    };
    const QStringList earlier = contents();
    const dbtest::Rows ids = dbtest::query(f.raw(), "SELECT SPECT1_ID, SPECT2_ID, SPECT3_ID FROM DB_BOREHOLE_CORE_MEAS "
                                                    "WHERE ID = " + std::to_string(points[0]));
    const std::string a = ids.at(0).at(0), spectra = a + "," + ids[0][1] + "," + ids[0][2];
    const struct {
        const char* clocks[3];   // the clock times of the point's three spectra, microseconds
        const char* liveA;       // the live time of its first
        const char* said;        // how the report names what is out of range; none: exported
        const char* clockLine = nullptr;   // else the second line of the point's A file
    } cases[] = {
        {{"1e300", "0", "0"}, "1", "the clock time 1e+300 \u00b5s of stored spectrum #"},
        {{"-1", "0", "0"}, "1", "the clock time -1 \u00b5s of stored spectrum #"},
        {{"1.8446744073709552e19", "0", "0"}, "1", "the clock time 1.84467e+19 \u00b5s of stored spectrum #"},
        {{"1", "0", "0"}, "3e38", "the live time 3e+38 \u00b5s of stored spectrum #"},
        {{"9e18", "9e18", "9e18"}, "1",
         "the sum of the clock times 9000000000000000000, 9000000000000000000 and 9000000000000000000 \u00b5s of "
         "the detectors"},
        {{"1.844674407370955e19", "0", "0"}, "1", nullptr, "18446744073709549568"},
        {{"-0.5", "0", "0"}, "1", nullptr, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clocks[0]);
        dbtest::exec(f.raw(), "UPDATE DB_SPECT SET LIVE_TIME = 1, CLOCK_TIME = 0 WHERE ID IN (" + spectra + ")");
        for (int d = 0; d < 3; ++d) {
            dbtest::exec(f.raw(),
                         std::string("UPDATE DB_SPECT SET CLOCK_TIME = ") + c.clocks[d] + " WHERE ID = " + ids[0][d]);
        }
        dbtest::exec(f.raw(), std::string("UPDATE DB_SPECT SET LIVE_TIME = ") + c.liveA + " WHERE ID = " + a);
        const bool ok = f.sql.exportBoreholeId(id, &report);
        if (!c.said) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(report.outcome, DbSql::ExportReport::Done);
            EXPECT_EQ(readFile(report.folder + "/2_0117_00000200_A.spc").split('\n').value(1), c.clockLine);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(report.outcome, DbSql::ExportReport::OutOfRange);
        EXPECT_EQ(report.outOfRange, QString::fromUtf8(c.said).replace("#", QString::fromStdString(a))
                                         + ", of the point at 0.2 m of the core from 10 m");
        EXPECT_TRUE(report.earlierKept);
        EXPECT_EQ(contents(), earlier) << "the earlier export stays as it was";
    }
}

TEST(BoreholeExport, NamesBecomeSinglePathComponents)
{
    const std::pair<QString, QString> cases[] = {
        {"BH12", "BH12"}, {"../../etc", ".._.._etc"}, {"..", "__"}, {".", "_"}, {"", "_"},
        {"a\\b/c", "a_b_c"}, {"x\ny", "x_y"}, {"...", "..."}, {QString::fromUtf8("Vrt Ž"), QString::fromUtf8("Vrt Ž")}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DbSql::safePathComponent(in), out) << in.toStdString();

    ExportFixture f;
    const int id = f.sql.insertBorehole("..", 0, 1, 0);
    const int core = f.sql.insertBoreholeCore(id, 0, 1, 0.1f, 1);
    ASSERT_GT(f.addPoint(core, 0.1f, 1, 1, "../x", 0), 0);
    ASSERT_TRUE(f.sql.exportBoreholeId(id));
    const QStringList files = filesUnder(f.dataDir);
    ASSERT_EQ(files.size(), 5);
    for (const QString& file : files)
        EXPECT_TRUE(file.startsWith("__/export/1_.._x_")) << file.toStdString();
    EXPECT_TRUE(QDir(f.dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList {"__"});
}

// A name that holds line breaks and other control characters (planted in
// the database) stays on the results tables' first line, each of them a space.
TEST(BoreholeExport, ANameWithControlCharactersIsOneHeadLine)
{
    ExportFixture f;
    const int id = f.fill(QStringLiteral("BH\n12\r\t\x1b[2J\x7f end"));
    DbSql::ExportReport report;
    ASSERT_TRUE(f.sql.exportBoreholeId(id, &report));
    const QString golden = QStringLiteral(VV_GOLDEN_DIR "/export/BH12/export");
    for (const char* table : {"/2_0117_res.csv", "/1_0042_res.csv"}) {
        const QByteArray expected = readFile(golden + table);
        ASSERT_TRUE(expected.startsWith("BH12\n"));
        EXPECT_EQ(readFile(report.folder + table), "BH 12   [2J  end" + expected.mid(4)) << table;
    }
}

TEST(BoreholeExport, NeedsAnExistingDataFolder)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    QSettings().setValue("DataDir", f.dataDir + "/missing");
    DbSql::ExportReport report;
    EXPECT_FALSE(f.sql.exportBoreholeId(id, &report));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::NoDataFolder);
    EXPECT_EQ(report.folder, f.dataDir + "/missing");
    EXPECT_TRUE(filesUnder(f.dataDir).isEmpty());
}

TEST(BoreholeExport, EmptyDataFolderSettingMeansTheWorkingDirectory)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    QSettings().setValue("DataDir", QString());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(f.dataDir));
    DbSql::ExportReport report;
    const bool ok = f.sql.exportBoreholeId(id, &report);
    QDir::setCurrent(before);
    EXPECT_TRUE(ok);
    EXPECT_EQ(report.outcome, DbSql::ExportReport::Done);
    EXPECT_EQ(QFileInfo(report.folder).canonicalFilePath(), QFileInfo(f.dataDir + "/BH12/export").canonicalFilePath());
    EXPECT_EQ(filesUnder(f.dataDir).size(), 18);
    EXPECT_FALSE(QFile::exists("/BH12"));
}

TEST(BoreholeExport, EmptyBoreholeWritesNothing)
{
    ExportFixture f;
    const int id = f.sql.insertBorehole("Empty", 0, 1, 0);
    f.sql.insertBoreholeCore(id, 0, 1, 0.1f, 1);
    DbSql::ExportReport report;
    EXPECT_TRUE(f.sql.exportBoreholeId(id, &report));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::NothingToExport);
    EXPECT_TRUE(filesUnder(f.dataDir).isEmpty());
}

TEST(BoreholeExport, UnwritableTargetIsAFailure)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    // A file where the borehole folder should go.
    QFile blocker(f.dataDir + "/BH12");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DbSql::ExportReport report;
    EXPECT_FALSE(f.sql.exportBoreholeId(id, &report));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::Incomplete);
    EXPECT_EQ(report.filesWritten, 0);
}

// What a kill part-way through an export leaves, for the next export to find.
TEST(BoreholeExport, AnExportThatDoesNotCompleteKeepsTheEarlierOneWhole)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    ASSERT_TRUE(f.sql.exportBoreholeId(id));
    const QString bh = f.dataDir + "/BH12";
    auto contents = [&] {
        QStringList all;
        for (const QString& name : filesUnder(bh))
            all << name + "=" + QString::fromLatin1(readFile(bh + "/" + name).toBase64());
        return all;
    };
    const QStringList earlier = contents();
    // The next export has more to write.
    const int core = f.sql.insertBoreholeCore(id, 13, 14, 0.05f, 2);
    f.addPoint(core, 0.5f, 1.5f, 2, "0117", 0);

    auto halfBuilt = [&] {
        ASSERT_TRUE(QDir().mkpath(bh + "/export.incomplete"));
        QFile cut(bh + "/export.incomplete/2_0117_00000350_A.spc");
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write("6000");
    };
    const struct {
        const char* what;
        std::function<void()> killed;   // what a kill of an earlier export left
    } cases[] = {
        {"no kill before", [] {}},
        {"killed while building", halfBuilt},
        {"killed between moving the earlier export aside and the new one in",
         [&] {
             halfBuilt();
             ASSERT_TRUE(QDir().rename(bh + "/export", bh + "/export.replaced"));
         }},
    };
    for (const auto& c : cases) {
        c.killed();
        DbSql::ExportReport report;
        {
            // The disk fills half-way through this export.
            ResultFiles::limitSpaceForTests(30000);
            const bool ok = f.sql.exportBoreholeId(id, &report);
            ResultFiles::limitSpaceForTests(-1);
            EXPECT_FALSE(ok) << c.what;
        }
        EXPECT_EQ(report.outcome, DbSql::ExportReport::Incomplete) << c.what;
        EXPECT_TRUE(report.earlierKept) << c.what;
        EXPECT_EQ(contents(), earlier) << c.what;
    }

    // Stopped part-way: the same.
    DbSql::ExportReport report;
    EXPECT_FALSE(f.sql.exportBoreholeId(id, &report, [](int done, int) { return done < 3; }));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::Cancelled);
    EXPECT_EQ(contents(), earlier);

    // Complete: the new export takes the earlier one's place, nothing beside it.
    halfBuilt();
    ASSERT_TRUE(f.sql.exportBoreholeId(id, &report));
    EXPECT_EQ(report.filesWritten, 18 + 4);
    EXPECT_EQ(filesUnder(bh).size(), 18 + 4);
    EXPECT_EQ(QDir(bh).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"export"});
}

// Anything at the export's folder or at the names it works under that the
// export did not make there: a link (to a folder outside the data folder,
// or to nothing) or a file. The export is refused, names it, and changes
// nothing there or where a link leads, however often it is tried.
TEST(BoreholeExport, ALinkOrAFileAtItsNamesIsLeftAsItIs)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    const QString bh = f.dataDir + "/BH12";
    vvtest::TempDir stick;   // outside the data folder
    const QString outside = QString::fromStdString(stick.path().string());
    auto fillOutside = [&] {
        QDir(outside).removeRecursively();
        QDir().mkpath(outside + "/target");
        for (const char* name : {"2_0117_00000350_A.spc", "2_0117_res.csv", "note.txt"}) {
            QFile file(outside + "/target/" + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("the operator's own ") + name);
        }
    };
    const struct {
        const char* what;
        const char* name;   // where the obstacle stands, beside the borehole's other folders
        const char* link;   // a link to this below the outside folder; none: a file
        bool earlier;       // an export there before
    } cases[] = {
        {"a link at the export folder", "export", "target", false},
        {"a dangling link at the export folder", "export", "gone", false},
        {"a link at the folder being built", "export.incomplete", "target", true},
        {"a link at the folder being built, no export before", "export.incomplete", "target", false},
        {"a dangling link at the folder being built", "export.incomplete", "gone/deeper", true},
        {"a link at the earlier export's scratch name", "export.replaced", "target", true},
        {"a link at the earlier export's scratch name, no export before", "export.replaced", "target", false},
        {"a file at the export folder", "export", nullptr, false},
        {"a file at the folder being built", "export.incomplete", nullptr, true},
        {"a file at the earlier export's scratch name", "export.replaced", nullptr, true},
    };
    for (const auto& c : cases) {
        QDir(bh).removeRecursively();
        fillOutside();
        if (c.earlier) {
            ASSERT_TRUE(f.sql.exportBoreholeId(id)) << c.what;
        }
        QDir().mkpath(bh);
        const QString at = bh + "/" + c.name;
        const QString target = c.link ? outside + "/" + c.link : QString();
        if (c.link) {
            ASSERT_TRUE(QFile::link(target, at)) << c.what;
        } else {
            QFile file(at);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.what;
            file.write("kept");
        }
        const std::string inData = vvtest::treeSnapshot(f.out.path());
        const std::string onStick = vvtest::treeSnapshot(stick.path());
        for (int attempt = 0; attempt < 2; ++attempt) {
            DbSql::ExportReport report;
            EXPECT_FALSE(f.sql.exportBoreholeId(id, &report)) << c.what;
            EXPECT_EQ(report.outcome, DbSql::ExportReport::InTheWay) << c.what;
            EXPECT_EQ(report.inTheWay, at) << c.what;
            EXPECT_EQ(report.linkTarget, target) << c.what;
            EXPECT_EQ(report.filesWritten, 0) << c.what;
            EXPECT_EQ(report.earlierKept, c.earlier) << c.what;
        }
        EXPECT_EQ(vvtest::treeSnapshot(f.out.path()), inData) << c.what;
        EXPECT_EQ(vvtest::treeSnapshot(stick.path()), onStick) << c.what;
    }

    // Once the operator has taken it away, the export goes ahead.
    ASSERT_TRUE(QFile::remove(bh + "/export.replaced"));
    DbSql::ExportReport report;
    ASSERT_TRUE(f.sql.exportBoreholeId(id, &report));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::Done);
    EXPECT_EQ(QDir(bh).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList {"export"});
}

// The new export takes the earlier one's place in one exchange of the two
// names where the filesystem can (the export's folder is there all the
// time), else in two renames; either way a note beside the export stays.
TEST(BoreholeExport, TheNewExportTakesTheEarlierOnesPlaceInOneStep)
{
    ExportFixture f;
    const int id = f.fill("BH12");
    const QString bh = f.dataDir + "/BH12";
    const QString dir = bh + "/export";
    ASSERT_TRUE(f.sql.exportBoreholeId(id));
    {
        QFile note(dir + "/note.txt");
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("checked");
    }
    bool exchangeWorks = false;
    {
        const QString a = f.dataDir + "/a", b = f.dataDir + "/b";
        QDir().mkdir(a);
        QDir().mkdir(b);
        bool unsupported = false;
        exchangeWorks = ResultFiles::exchangeNames(a, b, &unsupported);
        QDir().rmdir(a);
        QDir().rmdir(b);
    }
    for (const bool refuse : {false, true}) {
        if (!refuse && !exchangeWorks)
            continue;   // this filesystem cannot exchange names
        QStringList renames;
        bool alwaysThere = true;
        ResultFiles::refuseExchangeForTests(refuse);
        ResultFiles::watchRenamesForTests([&](const QString& from, const QString& to) {
            renames << QDir(bh).relativeFilePath(from) + " > " + QDir(bh).relativeFilePath(to);
            alwaysThere = alwaysThere && ResultFiles::entryAt(dir) == ResultFiles::Entry::Folder;
        });
        DbSql::ExportReport report;
        const bool ok = f.sql.exportBoreholeId(id, &report);
        ResultFiles::watchRenamesForTests({});
        ResultFiles::refuseExchangeForTests(false);
        ASSERT_TRUE(ok) << refuse;
        EXPECT_EQ(report.outcome, DbSql::ExportReport::Done);
        if (refuse) {
            EXPECT_EQ(renames.mid(0, 2), (QStringList {"export > export.replaced", "export.incomplete > export"}));
        } else {
            EXPECT_TRUE(alwaysThere);
            EXPECT_EQ(renames.value(0), "export.incomplete > export");
        }
        EXPECT_EQ(filesUnder(bh), filesUnder(bh).filter(QRegularExpression("^export/")));
        EXPECT_EQ(filesUnder(dir).size(), 18 + 1);
        EXPECT_EQ(readFile(dir + "/note.txt"), "checked");
    }

    // A kill right after the exchange leaves the earlier export under the
    // name of the one being built: the next export empties it into its own
    // folder like an earlier export.
    ASSERT_TRUE(QDir().mkdir(bh + "/export.incomplete"));
    for (const char* name : {"2_0117_00000350_A.spc", "photo.jpg"}) {
        QFile file(bh + "/export.incomplete/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    ASSERT_TRUE(f.sql.exportBoreholeId(id));
    EXPECT_EQ(QDir(bh).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"export"});
    EXPECT_EQ(filesUnder(dir).size(), 18 + 2);
    EXPECT_EQ(readFile(dir + "/photo.jpg"), "photo.jpg");
    EXPECT_NE(readFile(dir + "/2_0117_00000350_A.spc"), "2_0117_00000350_A.spc");
}
