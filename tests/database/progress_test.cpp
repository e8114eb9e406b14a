// Progress and stopping of a borehole load and export: the counts reach every
// stored point in order, and a stop keeps everything stored.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QSettings>

#include <QDeadlineTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "database/dbsql.h"
#include "db_test_util.h"
#include "tests/database/big_borehole.h"

namespace {

// Stores a borehole of 60 points and follows loads and exports of it through a progress callback
// that gets the points done and the total, and returns false to stop. A load calls it after each
// core, an export before each point. The tests compare the results with plain runs, and the tables
// and exported files before and after a stop. The last test holds an export inside its callback
// while another thread stores a point.
struct Progressed : ::testing::Test, dbtest::Fixture {
    Progressed()
    {
        sql.setDB(db);
        id = dbtest::storeBigBorehole(db, shape);
        QSettings().setValue("DataDir", QString::fromStdString(out.path().string()));
    }
    // The setting belongs to the application and not to this object, so it would otherwise point
    // later tests to a directory of this one.
    ~Progressed() override { QSettings().remove("DataDir"); }

    // Every row of the tables a load or an export reads.
    dbtest::Rows stored() const
    {
        dbtest::Rows rows;
        // Each query that returns several rows is ordered by ID, so two snapshots can be compared
        // row by row. Spectra enter only by their number.
        for (const char* sqlText : {"SELECT ID, CORE_ID, DEPTH, ACTIVITY_1, SPECT1_ID, SEG_SERIAL FROM "
                                    "DB_BOREHOLE_CORE_MEAS ORDER BY ID",
                                    "SELECT ID, START_DEPTH, STOP_DEPTH FROM DB_BOREHOLE_CORE ORDER BY ID",
                                    "SELECT ID, NAME, FINISHED FROM DB_BOREHOLE ORDER BY ID",
                                    "SELECT COUNT(*) FROM DB_SPECT"}) {
            const dbtest::Rows part = dbtest::query(raw(), sqlText);
            rows.insert(rows.end(), part.begin(), part.end());
        }
        return rows;
    }

    int files() const
    {
        int n = 0;
        QDirIterator it(QString::fromStdString(out.path().string()), QDir::Files, QDirIterator::Subdirectories);
        for (; it.hasNext(); it.next())
            ++n;
        return n;
    }

    // Shape and points have to be changed together. Both are initialised before the constructor
    // body, which already passes shape on.
    const dbtest::BigBoreholeShape shape {6, 5, 2, 4};   // 60 points
    const int points = 60;
    vvtest::TempDir out;
    DbSql sql;
    int id = 0;
};

// Progress calls of one run; `stopAt` makes the call with that count say stop.
struct Recorder {
    // Counts start at 0, so the default of -1 matches none and the run goes to its end. The call
    // that says stop is recorded too. The callback keeps a pointer to this Recorder, which must
    // outlive the run.
    DbSql::Progress progress(int stopAt = -1)
    {
        return [this, stopAt](int done, int total) {
            calls.push_back({done, total});
            return done != stopAt;
        };
    }
    std::vector<std::pair<int, int>> calls;
};

TEST_F(Progressed, LoadCountsUpToEveryPointAndGivesTheModelOfAPlainLoad)
{
    QSharedPointer<Borehole> plain(new Borehole), followed(new Borehole);
    ASSERT_TRUE(sql.loadBoreholeDataFromDb(plain, id));
    Recorder r;
    ASSERT_TRUE(sql.loadBoreholeDataFromDb(followed, id, nullptr, r.progress()));
    EXPECT_TRUE(*followed == *plain);
    EXPECT_EQ(followed->boreholeCores().size(), shape.cores);

    // One call per core, counting up to every point of the borehole.
    ASSERT_EQ(static_cast<int>(r.calls.size()), shape.cores);
    for (size_t i = 0; i < r.calls.size(); ++i) {
        // Multiplying before dividing keeps the counts whole. The last call gives cores * 60 /
        // cores, so 60.
        EXPECT_EQ(r.calls[i].first, static_cast<int>(i + 1) * points / shape.cores);
        EXPECT_EQ(r.calls[i].second, points);
    }
}

TEST_F(Progressed, ExportCountsEveryPointAndWritesWhatAPlainExportWrites)
{
    ASSERT_TRUE(sql.exportBoreholeId(id));
    const int plainFiles = files();
    Recorder r;
    DbSql::ExportReport report;
    ASSERT_TRUE(sql.exportBoreholeId(id, &report, r.progress()));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::Done);
    // The second export leaves as many files as the first, so repeating an export doesn't pile up
    // files.
    EXPECT_EQ(files(), plainFiles);
    EXPECT_EQ(report.filesWritten, plainFiles);
    ASSERT_EQ(static_cast<int>(r.calls.size()), points);
    // An export reports before it handles a point, so the counts run from 0 to 59 and 60 itself is
    // not reported.
    for (int i = 0; i < points; ++i)
        EXPECT_EQ(r.calls[static_cast<size_t>(i)], std::make_pair(i, points));
}

TEST_F(Progressed, AStopKeepsEverythingStored)
{
    const dbtest::Rows before = stored();
    QSharedPointer<Borehole> plain(new Borehole);
    ASSERT_TRUE(sql.loadBoreholeDataFromDb(plain, id));

    // A load stopped after its second core: no model, nothing reported as a
    // read error.
    QSharedPointer<Borehole> stopped(new Borehole);
    Recorder load;
    // Starts as true, so the check below proves that the load cleared it.
    bool readError = true;
    EXPECT_FALSE(sql.loadBoreholeDataFromDb(stopped, id, &readError, load.progress(2 * points / shape.cores)));
    EXPECT_FALSE(readError);
    EXPECT_TRUE(stopped->isEmpty());
    // The second call asked to stop, and no third one followed.
    EXPECT_EQ(load.calls.size(), 2u);

    // An export stopped at its tenth point: told as cancelled, the earlier
    // export kept as it was.
    ASSERT_TRUE(sql.exportBoreholeId(id));
    const int earlierFiles = files();
    Recorder exported;
    DbSql::ExportReport report;
    EXPECT_FALSE(sql.exportBoreholeId(id, &report, exported.progress(10)));
    EXPECT_EQ(report.outcome, DbSql::ExportReport::Cancelled);
    // The counts 0 to 10 make eleven calls, the last of them being the one that stopped the
    // export.
    EXPECT_EQ(exported.calls.size(), 11u);
    EXPECT_TRUE(report.earlierKept);
    EXPECT_EQ(files(), earlierFiles);

    EXPECT_EQ(stored(), before);
    QSharedPointer<Borehole> again(new Borehole);
    ASSERT_TRUE(sql.loadBoreholeDataFromDb(again, id));
    EXPECT_TRUE(*again == *plain);
}

TEST_F(Progressed, AnExportOnAWorkerLetsThisThreadStoreMeanwhile)
{
    const int coreId = std::stoi(dbtest::query(raw(), "SELECT MIN(ID) FROM DB_BOREHOLE_CORE")[0][0]);
    // Both flags pass between the threads and so are atomic. The local stored hides the fixture's
    // method of that name in this test.
    std::atomic<bool> reached {false}, stored {false};
    bool storedDuringExport = false;
    std::thread worker([&] {
        sql.exportBoreholeId(id, nullptr, [&](int done, int) {
            if (done == 5) {
                reached = true;
                // If the export kept writers out, the insert would wait for the export and the
                // export for the insert. The deadline breaks that circle and leaves
                // storedDuringExport false.
                const QDeadlineTimer deadline(10000);
                while (!stored && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                storedDuringExport = stored;
            }
            return true;
        });
    });
    const QDeadlineTimer deadline(10000);
    while (!reached && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    BoreholeCoreMeas m;
    m.setMeasPos(0.5f);
    // This must not be an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the whole program.
    EXPECT_GT(sql.insertBoreholeCoreMeas(coreId, &m, 0, 0, 0, 1, "0111"), 0);
    stored = true;
    worker.join();
    // A plain bool is enough, because it is read only after join().
    EXPECT_TRUE(storedDuringExport);
}

} // namespace
