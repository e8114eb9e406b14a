// A process storing measured points is killed at random moments; what it
// left behind holds no spectrum without its point and every point it
// reported as stored.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <random>
#include <set>

#include "database/dbsql.h"
#include "db_test_util.h"

using dbtest::query;

TEST(PointStorage, KilledWriterLeavesNoOrphanSpectrumAndLosesNoReportedPoint)
{
    dbtest::Fixture f;
    DbSql sql;
    sql.setDB(f.db);
    const int borehole = sql.insertBorehole("kill", 0, 10, 0);
    const int core = sql.insertBoreholeCore(borehole, 0, 1, 0.05f, 8);
    ASSERT_GT(core, 0);
    ASSERT_EQ(f.db->disconnectDatabase(), 0);

    constexpr int kTrials = 16;
    std::mt19937 random(20261217u);
    std::set<int> reported;
    int killedWhileRunning = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE(trial);
        QProcess writer;
        writer.start(QCoreApplication::applicationDirPath() + "/db_point_writer",
                     {f.path(), QString::number(core)});
        ASSERT_TRUE(writer.waitForStarted(10000));
        // Two points show the writer running and how long one takes; the
        // kill then lands at a random moment of the points that follow.
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
        QElapsedTimer pointTime;
        pointTime.start();
        ASSERT_TRUE(writer.waitForReadyRead(60000));
        const qint64 pointUs = std::max<qint64>(pointTime.nsecsElapsed() / 1000, 1000);
        QThread::usleep(static_cast<unsigned long>(
            std::uniform_int_distribution<qint64>(0, 2 * pointUs)(random)));
        if (writer.state() == QProcess::Running)
            ++killedWhileRunning;
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(30000));
        const QByteArray out = writer.readAllStandardOutput();
        ASSERT_FALSE(out.contains("failed"));
        // Only whole lines were reported: a cut-off last line was not.
        for (const QByteArray& line : out.split('\n'))
            if (!line.isEmpty() && out.indexOf(line + '\n') >= 0)
                reported.insert(line.toInt());
    }
    EXPECT_EQ(killedWhileRunning, kTrials);

    ASSERT_EQ(f.db->connectDatabase(), 0);
    const fb::Database raw = f.raw();
    const auto orphans = query(raw, "SELECT S.ID FROM DB_SPECT S WHERE S.ID <> 0 AND NOT EXISTS (SELECT 1 FROM "
                                    "DB_BOREHOLE_CORE_MEAS M WHERE S.ID IN (M.SPECT1_ID, M.SPECT2_ID, M.SPECT3_ID))");
    EXPECT_TRUE(orphans.empty()) << orphans.size() << " spectra without their point";
    const auto missingSpectra = query(raw, "SELECT M.ID FROM DB_BOREHOLE_CORE_MEAS M WHERE (SELECT COUNT(*) FROM "
                                           "DB_SPECT S WHERE S.ID IN (M.SPECT1_ID, M.SPECT2_ID, M.SPECT3_ID)) <> 3");
    EXPECT_TRUE(missingSpectra.empty());

    std::set<int> stored;
    for (const auto& row : query(raw, "SELECT ID FROM DB_BOREHOLE_CORE_MEAS"))
        stored.insert(std::stoi(row.at(0)));
    EXPECT_GE(reported.size(), static_cast<size_t>(kTrials));
    for (int id : reported)
        EXPECT_TRUE(stored.count(id)) << "reported point " << id << " is missing";
}
