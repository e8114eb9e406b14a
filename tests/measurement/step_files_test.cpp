// The files a measuring step leaves beside the database: whole rows and
// whole spectrum files also when the disk fills, a row and spectra for every
// stored point also when storing fails part-way, and no row for a segment
// that was not evaluated at the step's depth.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/calculate_assay.h"
#include "analysis/result_files.h"
#include "database/dbsql.h"
#include "measurement/measurement_step.h"
#include "tests/assay/assay_fixtures.h"
#include "tests/database/db_test_util.h"

namespace {

QByteArray readAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// Lifts the simulated full disk however the test ends.
struct SpaceLimit {
    explicit SpaceLimit(qint64 bytes) { ResultFiles::limitSpaceForTests(bytes); }
    ~SpaceLimit() { ResultFiles::limitSpaceForTests(-1); }
};

// A results table's rows below its two head lines; fails the test for a
// head that is not the borehole's or a row that is not nine numbers.
QList<QByteArray> tableRows(const QString& file, const QByteArray& borehole)
{
    const QByteArray text = readAll(file);
    EXPECT_TRUE(text.endsWith('\n')) << file.toStdString();
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    EXPECT_GE(lines.size(), 2) << file.toStdString();
    if (lines.size() < 2)
        return {};
    EXPECT_EQ(lines[0], borehole);
    EXPECT_TRUE(lines[1].startsWith("\"depth\";\"K activity\";")) << lines[1].toStdString();
    lines.remove(0, 2);
    for (const QByteArray& row : lines) {
        const QList<QByteArray> fields = row.split(';');
        EXPECT_EQ(fields.size(), 9) << row.toStdString();
        for (const QByteArray& field : fields) {
            bool number = false;
            field.toDouble(&number);
            EXPECT_TRUE(number && field.indexOf('.') == field.lastIndexOf('.')) << row.toStdString();
        }
    }
    return lines;
}

// Whether the file is a whole spectrum text file of the measurement.
bool wholeSpectrum(const QString& file)
{
    const QList<QByteArray> lines = readAll(file).split('\n');
    return lines.size() == 1028 && lines[1027].isEmpty() && lines[1026].endsWith(" 0 3 0");
}

lsq_sample sample(float k)
{
    lsq_sample s;
    std::memset(&s, 0, sizeof s);
    s.activity[0] = k;
    s.act_sd[0] = 0.1f;
    s.activity[3] = 40;
    return s;
}

Z71_spect32 someRecord()
{
    Z71_spect32 rec;
    std::memset(&rec, 0, sizeof rec);
    for (int k = 0; k < kZ71Channels; ++k)
        rec.channels[k] = 1000 + k;
    rec.liveTime = 59000000;
    rec.realTime = 60000000;
    return rec;
}

TEST(ResultFileWrites, AFullDiskLeavesEveryRowWhole)
{
    vvtest::TempDir dir;
    const QString file = QString::fromStdString(dir.file("1_A1_res.csv"));
    const QByteArray head = ResultFiles::resultsHead("BH 7");
    const QByteArray row = "10.0000;1.0000;0.1000;0.0000;0.0000;0.0000;0.0000;40.0000;0.0000\n";
    struct Case {
        const char* what;
        QByteArray before;   // the file before the row ("<none>": no file)
        qint64 space;        // bytes the disk still takes
        QByteArray kept;     // the file after the failed row
    };
    const Case cases[] = {
        {"new file, disk full", "<none>", 0, "<missing>"},
        {"new file, cut in the borehole name", "<none>", 3, "<missing>"},
        {"new file, cut in the column names", "<none>", head.size() - 5, "<missing>"},
        {"new file, cut in the row", "<none>", head.size() + 10, "<missing>"},
        {"a row on, cut at once", head + row, 0, head + row},
        {"a row on, cut before the line end", head + row, row.size() - 1, head + row},
        {"a row cut by an earlier failure", head + row + "10.2000;1.1", 12, head + row},
    };
    for (const Case& c : cases) {
        QFile::remove(file);
        if (c.before != "<none>")
            writeAll(file, c.before);
        {
            SpaceLimit full(c.space);
            EXPECT_FALSE(writeResultRow(file, "BH 7", 10.5, sample(1.5f))) << c.what;
        }
        EXPECT_EQ(readAll(file), c.kept) << c.what;
        // Space again: the next rows are whole, under a whole head.
        ASSERT_TRUE(writeResultRow(file, "BH 7", 10.5, sample(1.5f))) << c.what;
        ASSERT_TRUE(writeResultRow(file, "BH 7", 10.55, sample(1.6f))) << c.what;
        const QList<QByteArray> rows = tableRows(file, "BH 7");
        ASSERT_GE(rows.size(), 2) << c.what;
        EXPECT_TRUE(rows[rows.size() - 2].startsWith("10.5000;1.5000;")) << c.what;
        EXPECT_TRUE(rows.last().startsWith("10.5500;1.6000;")) << c.what;
    }
}

TEST(ResultFileWrites, AFullDiskLeavesNoCutSpectrumFile)
{
    vvtest::TempDir dir;
    Z71_spect32 rec = someRecord();
    rec.fwhm = 7.25f;
    const QString name = QString::fromStdString(dir.file("1_A1_00010000_A.spc"));
    for (const qint64 space : {qint64(0), qint64(1), qint64(4000)}) {
        QFile::remove(name);
        {
            SpaceLimit full(space);
            EXPECT_FALSE(writeSpectrumFile(name, rec)) << space;
        }
        EXPECT_FALSE(QFile::exists(name)) << space;

        // A file already there stays as it was.
        ASSERT_TRUE(writeSpectrumFile(name, rec));
        const QByteArray whole = readAll(name);
        rec.channels[0] += 1;
        {
            SpaceLimit full(space);
            EXPECT_FALSE(writeSpectrumFile(name, rec)) << space;
        }
        EXPECT_EQ(readAll(name), whole) << space;
        EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
                  QStringList {"1_A1_00010000_A.spc"})
            << "no temporary file left, space " << space;
    }
}

// A disk that fills up while a row is written (room for part of it only)
// and a spectrum file is not: the row is taken back, nothing is left half
// written, both failures give the disk's reason, and once there is room again
// the next row follows the last whole one. Through the writes' own space
// limit, which any user can set; and on a real filesystem, a small tmpfs,
// where one can be mounted (as root): the system's own short write and
// ENOSPC, at its page's end.
TEST(ResultFileWrites, AFullDiskTakesBackTheCutRowAndTellsWhy)
{
    const vvtest::SmallFilesystem small(64 * 1024);
    vvtest::TempDir limited;
    enum Way { WritesLimit, RealFilesystem };
    for (const Way way : {WritesLimit, RealFilesystem}) {
        SCOPED_TRACE(way == WritesLimit ? "the writes' space limit" : "a full tmpfs");
        if (way == RealFilesystem && !small.mounted()) {
            RecordProperty("RealFilesystem", "not tried: no tmpfs can be mounted here");
            continue;
        }
        const QString folder = QString::fromStdString((way == WritesLimit ? limited.path() : small.path()).string());
        const QString table = folder + "/1_A1_res.csv";
        const QString spectrum = folder + "/1_A1_00010000_A.spc";
        const QByteArray head = ResultFiles::resultsHead("BH 7");
        const QByteArray row = "10.0000;1.0000;0.1000;0.0000;0.0000;0.0000;0.0000;40.0000;0.0000\n";
        QByteArray rows;
        while (head.size() + rows.size() + row.size() <= 4096 - 30)
            rows += row;
        // The borehole name's line pads the table to 30 bytes short of a
        // page: on the tmpfs, the room its last page has left.
        const QByteArray text = "BH 7" + QByteArray(4096 - 30 - head.size() - rows.size(), ' ') + head.mid(4) + rows;
        ASSERT_EQ(text.size(), 4096 - 30);
        writeAll(table, text);
        QStringList left = {"1_A1_res.csv"};
        std::optional<SpaceLimit> full;
        if (way == RealFilesystem) {
            ASSERT_TRUE(small.fill());   // everything else taken
            left << "filler";
        } else {
            full.emplace(30);
        }

        Z71_spect32 rec;
        std::memset(&rec, 0, sizeof rec);
        rec.liveTime = 1;
        QString inTheWay;
        errno = 0;
        EXPECT_FALSE(writeResultRow(table, "BH 7", 10.5, sample(1.5f), &inTheWay));
        EXPECT_EQ(ResultFiles::whyNotWritten(inTheWay, errno), QStringLiteral("No space left on device"));
        EXPECT_EQ(readAll(table), text) << "the cut row is taken back";
        errno = 0;
        EXPECT_FALSE(writeSpectrumFile(spectrum, rec, &inTheWay));
        EXPECT_EQ(ResultFiles::whyNotWritten(inTheWay, errno), QStringLiteral("No space left on device"));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), left);

        if (way == RealFilesystem) {
            ASSERT_TRUE(QFile::remove(folder + "/filler"));
        }
        full.reset();
        ASSERT_TRUE(writeResultRow(table, "BH 7", 10.55, sample(1.6f)));
        EXPECT_EQ(readAll(table), text + "10.5500;1.6000;0.1000;0.0000;0.0000;0.0000;0.0000;40.0000;0.0000\n");
        ASSERT_TRUE(writeSpectrumFile(spectrum, rec));
        EXPECT_TRUE(wholeSpectrum(spectrum));
    }
}

// A link (to a file outside the data folder, or to nothing; for a table
// also another name of an outside file), something other than a plain file
// at a result file's name or at the name of the spectrum file's temporary
// file, or a file the user may not write: the write fails, names it, and
// changes nothing there or where a link leads.
TEST(ResultFileWrites, ALinkOrNoFileAtAResultNameIsLeftAsItIs)
{
    vvtest::TempDir data, stick;
    ASSERT_EQ(chmod(data.path().c_str(), 0755), 0);   // the ordinary user reaches the cases' folders
    const QString outside = QString::fromStdString(stick.path().string());
    writeAll(outside + "/victim", "the operator's own file");
    const QString spc = "1_A1_00010000_A.spc", table = "1_A1_res.csv";
    const QString part = spc + ResultFiles::kPartSuffix;
    enum Obstacle { LinkToAFile, DanglingLink, HardLink, Folder, Fifo, ReadOnly };
    const struct {
        const char* what;
        QString written;   // the result file written
        QString at;        // where the obstacle stands
        Obstacle obstacle;
    } cases[] = {
        {"a link at a spectrum file", spc, spc, LinkToAFile},
        {"a dangling link at a spectrum file", spc, spc, DanglingLink},
        {"a link at a spectrum file's temporary file", spc, part, LinkToAFile},
        {"a dangling link at a spectrum file's temporary file", spc, part, DanglingLink},
        {"a folder at a spectrum file", spc, spc, Folder},
        {"a fifo at a spectrum file", spc, spc, Fifo},
        {"a spectrum file the user may not write", spc, spc, ReadOnly},
        {"a link at a results table", table, table, LinkToAFile},
        {"a dangling link at a results table", table, table, DanglingLink},
        {"another name of an outside file at a results table", table, table, HardLink},
        {"a folder at a results table", table, table, Folder},
        {"a fifo at a results table", table, table, Fifo},
        {"a results table the user may not write", table, table, ReadOnly},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString folder = QString::fromStdString(data.file(std::to_string(++n)));
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString at = folder + "/" + c.at;
        switch (c.obstacle) {
        case LinkToAFile: ASSERT_TRUE(QFile::link(outside + "/victim", at)); break;
        case DanglingLink: ASSERT_TRUE(QFile::link(outside + "/created", at)); break;
        case HardLink: ASSERT_EQ(::link(QFile::encodeName(outside + "/victim"), QFile::encodeName(at)), 0); break;
        case Folder: ASSERT_TRUE(QDir().mkdir(at)); break;
        case Fifo: ASSERT_EQ(mkfifo(QFile::encodeName(at).constData(), 0600), 0); break;
        case ReadOnly:
            // The user's own folder and file; only the file's mode refuses.
            writeAll(at, "the operator's own file");
            ASSERT_EQ(chmod(QFile::encodeName(at).constData(), 0444), 0);
            vvtest::giveToOrdinaryUser(folder.toStdString());
            vvtest::giveToOrdinaryUser(at.toStdString());
            break;
        }
        const std::string before = vvtest::treeSnapshot(data.path()) + vvtest::treeSnapshot(stick.path());
        QString inTheWay;
        const QString file = folder + "/" + c.written;
        bool written = true;
        ASSERT_TRUE(vvtest::asOrdinaryUser([&] {
            written = c.written == spc ? writeSpectrumFile(file, someRecord(), &inTheWay)
                                       : writeResultRow(file, "BH 7", 10.5, sample(1.5f), &inTheWay);
        })) << c.what;
        EXPECT_FALSE(written) << c.what;
        EXPECT_EQ(inTheWay, at) << c.what;
        EXPECT_EQ(vvtest::treeSnapshot(data.path()) + vvtest::treeSnapshot(stick.path()), before) << c.what;
    }
}

// Another name of an outside file at a spectrum file's name: the name gets
// the new spectrum file of its own, and the outside file stays as it was.
TEST(ResultFileWrites, ASpectrumFileIsNeverWrittenThroughAnotherName)
{
    vvtest::TempDir data, stick;
    const QString outside = QString::fromStdString(stick.file("victim"));
    writeAll(outside, "the operator's own file");
    const QString spc = QString::fromStdString(data.file("1_A1_00010000_A.spc"));
    ASSERT_EQ(::link(QFile::encodeName(outside), QFile::encodeName(spc)), 0);
    const std::string onStick = vvtest::treeSnapshot(stick.path());

    ASSERT_TRUE(writeSpectrumFile(spc, someRecord()));
    EXPECT_TRUE(wholeSpectrum(spc));
    EXPECT_EQ(vvtest::treeSnapshot(stick.path()), onStick);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(outside).constData(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
}

// A killed program leaves the temporary files of the step spectra and depth
// logs it was writing; the first write into that folder in a run removes
// them: plain files of exactly that naming, nothing else. An operator's file
// that merely looks like one stays, and so does a link of that naming and
// its target.
TEST(ResultFileWrites, LeftTemporaryFilesAreTidiedAtTheFirstWriteIntoTheirFolder)
{
    vvtest::TempDir data, stick;
    const QString folder = QString::fromStdString(data.path().string());
    const QString outside = QString::fromStdString(stick.path().string());
    writeAll(outside + "/victim", "the operator's own file");
    const QString part = ResultFiles::kPartSuffix;
    for (const char* name : {"1_A1_00010000_A.spc", "2_A_2_00009850_S.spc", "1_A1_k_res.pdf", "8_B_api_res.pdf"})
        writeAll(folder + "/" + name + part, "6000\n12");
    const QStringList kept = {"1_A1_00010000_B.spc.TScBfr",  "1_A1_00010000_C.spc.orig01",
                              "1_A1_00010000_C.spc.vvpart.1", "1_D7100010_res.csv.vvpart",
                              "9_A1_00010000_A.spc.vvpart",   "mine.vvpart",
                              "notes.spc.backup",            "notes.txt"};
    for (const QString& name : kept)
        writeAll(folder + "/" + name, "kept");
    ASSERT_TRUE(QFile::link(outside + "/victim", folder + "/1_A1_00010000_D.spc" + part));
    ASSERT_TRUE(QFile::link(outside + "/victim", folder + "/3_A1_u_res.pdf" + part));
    const std::string onStick = vvtest::treeSnapshot(stick.path());

    ASSERT_TRUE(writeResultRow(folder + "/1_A1_res.csv", "BH 7", 10.5, sample(1.5f)));
    QStringList left = kept;
    left << "1_A1_00010000_D.spc" + part << "1_A1_res.csv" << "3_A1_u_res.pdf" + part;
    left.sort(Qt::CaseInsensitive);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), left);
    for (const QString& name : kept)
        EXPECT_EQ(readAll(folder + "/" + name), "kept") << name.toStdString();
    EXPECT_EQ(vvtest::treeSnapshot(stick.path()), onStick);
}

// Steps of a two-segment core logger measured into a real database, with the
// default assay method.
class StepFiles : public ::testing::Test {
protected:
    StepFiles()
    {
        sql->setDB(db.db);
        boreholeId = sql->insertBorehole("BH 7", 10, 20, 0);
        coreId = sql->insertBoreholeCore(boreholeId, 10, 11, 0.05f, 2);
        for (int i = 0; i < 2; ++i) {
            engines[i] = QSharedPointer<CalculateAssay>::create(i, nullptr);
            EXPECT_EQ(engines[i]->loadCalibrationFromDir(QStringLiteral(VV_CALIB_DIR)), 0);
        }
    }

    // One step at `moved` metres into the core; `counting` says for each
    // segment whether its detectors counted.
    StepJob step(double moved, std::array<bool, 2> counting, const std::array<double, 3>& contents = {2, 3, 10}) const
    {
        StepJob job;
        job.sql = sql;
        job.coreId = coreId;
        job.coreLength = 1;
        job.boreholeId = boreholeId;
        job.folder = folder;
        job.stepDepth = 10 + moved;
        job.position = QStringLiteral("%1").arg(std::lround(job.stepDepth * 1000), 8, 10, QLatin1Char('0'));
        job.boreholeName = QStringLiteral("BH 7");
        const std::vector<int> counts = calibmodel::rounded(calibmodel::expectedCounts(contents, 300));
        for (int i = 0; i < 2; ++i) {
            StepSegment seg;
            seg.index = i;
            seg.serial = QStringLiteral("A%1").arg(i + 1);
            seg.engine = engines[i];
            seg.accumulating = counting[i];
            for (int d = 0; d < kZ71Detectors; ++d) {
                std::memset(&seg.rec[d], 0, sizeof seg.rec[d]);
                seg.on[d] = counting[i];
                if (!counting[i])
                    continue;
                for (size_t k = 0; k < counts.size(); ++k)
                    seg.rec[d].channels[k] = counts[k] / 3;
                seg.rec[d].liveTime = 100 * assaytest::kSecond;
                seg.rec[d].realTime = 100 * assaytest::kSecond;
                seg.rec[d].fwhm = 7;
            }
            seg.measPos = static_cast<float>(moved) + 0.1f * static_cast<float>(i);
            job.segments.push_back(std::move(seg));
        }
        return job;
    }

    QString resFile(int segment) const { return folder + QStringLiteral("/%1_A%1_res.csv").arg(segment); }
    int storedPoints(int segNum) const
    {
        return std::stoi(dbtest::query(db.raw(), "SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS WHERE SEG_NUM = "
                                                     + std::to_string(segNum))[0][0]);
    }
    QStringList spectrumFiles() const { return QDir(folder).entryList({QStringLiteral("*.spc")}, QDir::Files); }
    // The lines a step gives for its files that are not there: a spectrum
    // file missing, or a table whose last row is not the step's.
    QStringList missingOf(const StepJob& job, const QString& why) const
    {
        QStringList lines;
        for (const StepSegment& seg : job.segments) {
            const QString stem = folder + QStringLiteral("/%1_%2_").arg(seg.index + 1).arg(seg.serial);
            for (const char* d : {"A", "B", "C", "S"}) {
                const QString file = stem + job.position + "_" + d + ".spc";
                if (ResultFiles::entryAt(file) != ResultFiles::Entry::File)
                    lines << ResultFiles::resultFileNotWritten(file, why);
            }
            const QString depth = QString::number(job.stepDepth, 'f', 4);
            const QList<QByteArray> rows = ResultFiles::entryAt(resFile(seg.index + 1)) == ResultFiles::Entry::File
                                               ? tableRows(resFile(seg.index + 1), "BH 7")
                                               : QList<QByteArray>();
            if (rows.isEmpty() || !rows.last().startsWith(depth.toUtf8() + ';'))
                lines << ResultFiles::resultsRowNotWritten(resFile(seg.index + 1), depth, why);
        }
        return lines;
    }

    assaytest::InTempDir cwd;   // the assay's diagnostic files go here
    dbtest::Fixture db;
    QSharedPointer<DbSql> sql = QSharedPointer<DbSql>::create();
    QSharedPointer<CalculateAssay> engines[2];
    const QString folder = QString::fromStdString(cwd.file("BH 7"));
    int boreholeId = 0;
    int coreId = 0;
};

TEST_F(StepFiles, AStoreFailingPartWayStillWritesTheFilesOfTheStoredPoints)
{
    // The second segment's point is refused, as by a database disk that fills.
    dbtest::exec(db.raw(), "CREATE EXCEPTION DISK_FULL 'disk full'");
    dbtest::exec(db.raw(), "CREATE TRIGGER REFUSE_SECOND FOR DB_BOREHOLE_CORE_MEAS BEFORE INSERT AS "
                           "BEGIN IF (NEW.SEG_NUM = 2) THEN EXCEPTION DISK_FULL; END");
    const StepOutcome out = runMeasuringStep(step(0.2, {true, true}));
    EXPECT_TRUE(out.dbFailed);
    ASSERT_EQ(out.points.size(), 1u);
    EXPECT_EQ(storedPoints(1), 1);
    EXPECT_EQ(storedPoints(2), 0);
    EXPECT_TRUE(out.filesOk);
    ASSERT_EQ(tableRows(resFile(1), "BH 7").size(), 1);
    EXPECT_TRUE(tableRows(resFile(1), "BH 7")[0].startsWith("10.2000;"));
    EXPECT_FALSE(QFile::exists(resFile(2)));
    EXPECT_EQ(spectrumFiles(), (QStringList {"1_A1_00010200_A.spc", "1_A1_00010200_B.spc", "1_A1_00010200_C.spc",
                                             "1_A1_00010200_S.spc"}));
}

TEST_F(StepFiles, ASegmentThatDidNotCountGetsNoRowAtThatDepth)
{
    ASSERT_FALSE(runMeasuringStep(step(0.2, {true, true})).dbFailed);
    // Segment 2's detectors are off for the next step: no point, no row.
    const StepOutcome out = runMeasuringStep(step(0.3, {true, false}, {1, 1, 4}));
    EXPECT_FALSE(out.dbFailed);
    EXPECT_TRUE(out.filesOk);
    ASSERT_EQ(out.points.size(), 1u);
    EXPECT_EQ(out.points[0].segment, 0);
    EXPECT_EQ(storedPoints(2), 1);
    EXPECT_EQ(tableRows(resFile(1), "BH 7").size(), 2);
    const QList<QByteArray> rows = tableRows(resFile(2), "BH 7");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].startsWith("10.2000;"));
}

TEST_F(StepFiles, AFullDiskInAStepIsReportedAndLeavesOnlyWholeFiles)
{
    ASSERT_TRUE(runMeasuringStep(step(0.2, {true, true})).filesOk);
    qint64 fourSpectra = 0;
    for (const char* d : {"A", "B", "C", "S"})
        fourSpectra += QFileInfo(folder + "/1_A1_00010200_" + d + ".spc").size();
    // The disk fills within the second segment's sum spectrum, then within
    // the first segment's row of the next step.
    const qint64 spaces[] = {2 * fourSpectra - 100, fourSpectra + 20};
    double moved = 0.2;
    for (const qint64 space : spaces) {
        moved += 0.1;
        SpaceLimit full(space);
        const StepJob job = step(moved, {true, true});
        const StepOutcome out = runMeasuringStep(job);
        EXPECT_FALSE(out.filesOk) << space;
        EXPECT_EQ(out.points.size(), 2u) << "the points are stored all the same";
        // Each file not written is named with the system's reason, and no other.
        EXPECT_EQ(out.why, QStringLiteral("No space left on device"));
        EXPECT_EQ(out.notWritten, missingOf(job, out.why)) << space;
        EXPECT_FALSE(out.notWritten.isEmpty());
    }
    ASSERT_TRUE(runMeasuringStep(step(moved + 0.1, {true, true})).filesOk);

    // Every table holds whole rows, the last one that of the last step.
    for (int segment : {1, 2}) {
        const QList<QByteArray> rows = tableRows(resFile(segment), "BH 7");
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_TRUE(rows.last().startsWith("10.5000;")) << segment;
    }
    // Every spectrum file under its name is whole.
    const QStringList names = spectrumFiles();
    EXPECT_GE(names.size(), 2 * 4 * 2);
    for (const QString& name : names)
        EXPECT_TRUE(wholeSpectrum(folder + "/" + name)) << name.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("\\.(spc|csv)$")).size(),
              QDir(folder).entryList(QDir::Files | QDir::Hidden).size())
        << "no temporary file left";
}

// A borehole name that holds line breaks and other control characters
// (planted in the database) stays on the table's first line, each of them a
// space: the table has its two head lines and then its rows.
TEST_F(StepFiles, ANameWithControlCharactersIsOneHeadLine)
{
    const int planted = sql->insertBorehole(QStringLiteral("BH\n7\r\t\x1b[2J\x7f end"), 10, 20, 0);
    StepJob job = step(0.2, {true, true});
    job.boreholeName = sql->boreholeName(planted);
    ASSERT_EQ(job.boreholeName.size(), 15);
    ASSERT_TRUE(runMeasuringStep(job).filesOk);
    for (int segment : {1, 2})
        EXPECT_EQ(tableRows(resFile(segment), "BH 7   [2J  end").size(), 1) << segment;
}

// A link at one segment's results table: that table is not written and the
// step names it; everything else of the step is written.
TEST_F(StepFiles, ALinkAtAResultNameIsNamedAndTheRestIsWritten)
{
    vvtest::TempDir stick;
    const QString victim = QString::fromStdString(stick.file("victim"));
    writeAll(victim, "the operator's own file");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::link(victim, resFile(1)));
    const StepJob job = step(0.2, {true, true});
    const StepOutcome out = runMeasuringStep(job);
    EXPECT_FALSE(out.filesOk);
    EXPECT_EQ(out.why, ResultFiles::inTheWayText(resFile(1)));
    EXPECT_EQ(out.notWritten, missingOf(job, out.why));
    EXPECT_EQ(out.notWritten.size(), 1);
    EXPECT_EQ(out.points.size(), 2u);
    EXPECT_EQ(readAll(victim), "the operator's own file");
    EXPECT_EQ(QFileInfo(resFile(1)).symLinkTarget(), victim);
    EXPECT_EQ(tableRows(resFile(2), "BH 7").size(), 1);
    EXPECT_EQ(spectrumFiles().size(), 2 * 4);
}

} // namespace
