// Cost of storing one measurement point with its three spectra, of loading
// a borehole of 1000 points and of exporting one with its spectra, on the
// embedded engine, with forced writes on. The times are wall-clock times:
// much of a store is waiting for the disk.

#include <benchmark/benchmark.h>

#include <QSettings>
#include <QTemporaryDir>

#include "database/dbsql.h"
#include "protocols/spectrum.h"

namespace {

// Members are destroyed in reverse order, so sql and db go before dir, which removes the directory
// holding the database file.
struct BenchDb {
    BenchDb() : db(new Database)
    {
        db->setDatabaseName(dir.filePath("bench.fdb"));
        // The connection is tried only once creation has returned 0. A throw here still destroys
        // the members already built, so the temporary directory goes too.
        if (db->createDatabase() != 0 || db->connectDatabase() != 0)
            throw std::runtime_error("cannot create the benchmark database");
        // Measured as the program runs: each commit waits for its pages on disk.
        if (!db->checkExists("SELECT 1 FROM MON$DATABASE WHERE MON$FORCED_WRITES = 1"))
            throw std::runtime_error("the benchmark database does not have forced writes on");
        sql.setDB(db);
    }
    QTemporaryDir dir;
    QSharedPointer<Database> db;
    DbSql sql;
};

QSharedPointer<Spectrum> spectrum(int seed)
{
    QList<int> counts;
    // Channel i holds (i * 13 + seed) % 1000: with seed 2, channel 77 gets 1003 % 1000 = 3.
    // Neighbouring seeds therefore give different spectra.
    for (int i = 0; i < 1500; ++i)
        counts.append((i * 13 + seed) % 1000);
    QSharedPointer<Spectrum> s(new Spectrum());
    s->setData(counts);
    s->setLiveTime(60000000);
    s->setClockTime(61000000);
    s->setFwhmCs137(7.2f);
    return s;
}

BoreholeCoreMeas point(float pos)
{
    BoreholeCoreMeas m;
    m.setMeasPos(pos);
    float act[4] = {1.2f, 3.4f, 5.6f, 78.9f};
    m.setActivity(act);
    m.setActivitySD(act);
    return m;
}

void storePoint(BenchDb& b, int coreId, int n)
{
    // The remainder keeps positions between 0 and 0.95 m however long the run: n = 23 gives 0.15
    // m, and 1 + 23 % 8 = 8 below.
    BoreholeCoreMeas m = point(0.05f * (n % 20));
    if (b.sql.insertMeasuredPoint(coreId, &m, {spectrum(n), spectrum(n + 1), spectrum(n + 2)}, 1 + n % 8, "0117") < 0)
        throw std::runtime_error("insert failed");
}

// Setup stays outside the timed loop. Every iteration adds to the same core, so the tables grow
// during a run, while each call of this function starts with a fresh database.
void BM_StorePointWithThreeSpectra(benchmark::State& state)
{
    BenchDb b;
    const int id = b.sql.insertBorehole("bench", 0, 100, 0);
    const int core = b.sql.insertBoreholeCore(id, 0, 1, 0.05f, 8);
    int n = 0;
    for (auto _ : state)
        storePoint(b, core, n++);
}
BENCHMARK(BM_StorePointWithThreeSpectra)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadBoreholeOf1000Points(benchmark::State& state)
{
    BenchDb b;
    const int id = b.sql.insertBorehole("bench", 0, 100, 0);
    // 50 adjoining cores of 20 points make the 1000; the points go in without the three spectra
    // that storePoint builds.
    for (int c = 0; c < 50; ++c) {
        const int core = b.sql.insertBoreholeCore(id, c, c + 1.0f, 0.05f, 8);
        for (int p = 0; p < 20; ++p) {
            BoreholeCoreMeas m = point(0.05f * p);
            b.sql.insertBoreholeCoreMeas(core, &m, 0, 0, 0, 1, "0117");
        }
    }
    // One object serves all iterations, so from the second one on the load goes into a borehole
    // that was already passed to it.
    QSharedPointer<Borehole> borehole(new Borehole);
    for (auto _ : state) {
        if (!b.sql.loadBoreholeDataFromDb(borehole, id))
            throw std::runtime_error("load failed");
        benchmark::DoNotOptimize(borehole->boreholeCores().size());
    }
}
BENCHMARK(BM_LoadBoreholeOf1000Points)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportBoreholeOf200PointsWithSpectra(benchmark::State& state)
{
    BenchDb b;
    const int id = b.sql.insertBorehole("bench", 0, 100, 0);
    // 10 cores of 20 points give 200 points and 600 spectra; p restarts in each core, so the cores
    // repeat the same data.
    for (int c = 0; c < 10; ++c) {
        const int core = b.sql.insertBoreholeCore(id, c, c + 1.0f, 0.05f, 8);
        for (int p = 0; p < 20; ++p)
            storePoint(b, core, p);
    }
    QTemporaryDir out;
    // The export call takes only the id, so the target directory is given through the settings,
    // once and outside the timing.
    QSettings().setValue("DataDir", out.path());
    for (auto _ : state) {
        if (!b.sql.exportBoreholeId(id))
            throw std::runtime_error("export failed");
    }
}
BENCHMARK(BM_ExportBoreholeOf200PointsWithSpectra)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
