// Loading and exporting a borehole of 10,000 points on the embedded engine,
// and the longest time the GUI thread goes without serving a 1 ms timer
// while the measurement page loads or exports one.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "database/dbsql.h"
#include "measurement/borehole_actions.h"
#include "measurement/boreholelogs.h"
#include "measurement/coreplot.h"
#include "tests/database/big_borehole.h"

namespace {

struct BigDb {
    BigDb() : db(new Database)
    {
        db->setDatabaseName(dir.filePath("bench.fdb"));
        if (db->createDatabase() != 0 || db->connectDatabase() != 0)
            throw std::runtime_error("cannot create the benchmark database");
        sql.reset(new DbSql);
        sql->setDB(db);
        id = dbtest::storeBigBorehole(db);
        QSettings().setValue("DataDir", out.path());
    }
    QTemporaryDir dir;
    QTemporaryDir out;
    QSharedPointer<Database> db;
    QSharedPointer<DbSql> sql;
    int id = 0;
};

BigDb& bigDb()
{
    static BigDb b;
    return b;
}

void BM_LoadBoreholeOf10000Points(benchmark::State& state)
{
    BigDb& b = bigDb();
    QSharedPointer<Borehole> borehole(new Borehole);
    for (auto _ : state) {
        if (!b.sql->loadBoreholeDataFromDb(borehole, b.id))
            throw std::runtime_error("load failed");
        benchmark::DoNotOptimize(borehole->boreholeCores().size());
    }
}
BENCHMARK(BM_LoadBoreholeOf10000Points)->Unit(benchmark::kMillisecond);

void BM_ExportBoreholeOf10000PointsWithSpectra(benchmark::State& state)
{
    BigDb& b = bigDb();
    for (auto _ : state) {
        if (!b.sql->exportBoreholeId(b.id))
            throw std::runtime_error("export failed");
    }
}
BENCHMARK(BM_ExportBoreholeOf10000PointsWithSpectra)->Unit(benchmark::kMillisecond)->Iterations(1);

// Runs `work` on the GUI thread of a shown page with a 1 ms timer beside it;
// gives the longest time between two of its ticks (or to the first tick,
// or from the last one to the end). Message boxes are answered.
double longestGap(const std::function<void()>& work)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(QMessageBox::Ok);
    });
    tick.start();
    clock.start();
    work();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    tick.stop();
    return static_cast<double>(longest) / 1e6;
}

// Lets the event loop run what the displays left to it.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

struct Page {
    Page()
    {
        window.resize(1200, 800);
        coreGraph = new CoreGraph(&window);
        boreholeGraph = new BoreholeGraph(&window);
        coreGraph->setGeometry(0, 0, 1200, 300);
        boreholeGraph->setGeometry(0, 300, 1200, 500);
        window.show();
        QApplication::processEvents();
        page.parent = &window;
        page.db = bigDb().sql;
        page.borehole = QSharedPointer<Borehole>::create();
        page.boreholeId = &id;
        page.coreGraph = coreGraph;
        page.boreholeGraph = boreholeGraph;
    }
    QWidget window;
    CoreGraph* coreGraph;
    BoreholeGraph* boreholeGraph;
    int id = 0;
    BoreholePage page;
};

void BM_GuiGapDuringLoadOf10000Points(benchmark::State& state)
{
    double longest = 0;
    for (auto _ : state) {
        Page p; // shows the borehole on plots that showed none
        p.id = bigDb().id;
        longest = std::max(longest, longestGap([&] {
                               BoreholeActions::loadBoreholeDb(p.page, bigDb().id);
                               settle();
                           }));
    }
    state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_GuiGapDuringLoadOf10000Points)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GuiGapDuringExportOf10000Points(benchmark::State& state)
{
    Page p;
    double longest = 0;
    for (auto _ : state)
        longest = std::max(longest, longestGap([&] { BoreholeActions::exportBorehole(p.page, bigDb().id); }));
    state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_GuiGapDuringExportOf10000Points)->Unit(benchmark::kMillisecond)->Iterations(1);

// The core plot and the depth logs as the page shows them, drawn.
void show(Page& p, Borehole& borehole, int core = -1)
{
    BoreholeActions::showCore(p.coreGraph, borehole, core);
    BoreholeActions::showBorehole(p.boreholeGraph, borehole);
    settle();
}

QSharedPointer<Borehole> loadedBig()
{
    auto model = QSharedPointer<Borehole>::create();
    if (!bigDb().sql->loadBoreholeDataFromDb(model, bigDb().id))
        throw std::runtime_error("load failed");
    return model;
}

// The depth logs and the core plot drawn for a newly loaded borehole (after
// an empty one), up to the screen.
void BM_ShowBoreholeOf10000Points(benchmark::State& state)
{
    Page p;
    const QSharedPointer<Borehole> model = loadedBig();
    Borehole empty;
    for (auto _ : state) {
        state.PauseTiming();
        show(p, empty, -1);
        state.ResumeTiming();
        show(p, *model, -1);
    }
}
BENCHMARK(BM_ShowBoreholeOf10000Points)->Unit(benchmark::kMillisecond);

// What starting a core redraws with 10,000 points loaded: a new, empty core
// after the last one on the core plot and the depth logs.
void BM_StartCoreRedrawWith10000PointsLoaded(benchmark::State& state)
{
    Page p;
    const QSharedPointer<Borehole> model = loadedBig();
    show(p, *model, -1);
    const int cores = static_cast<int>(model->boreholeCores().size());
    for (auto _ : state) {
        BoreholeCore core;
        core.setDepthFrom(static_cast<float>(model->getDepthTo()) + 0.5f);
        core.setDepthTo(core.getDepthFrom() + 1.0f);
        core.setIncrement(0.05f);
        model->addCore(core, nullptr);
        show(p, *model, -1);
        state.PauseTiming();
        model->deleteCore(cores);
        show(p, *model, cores - 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartCoreRedrawWith10000PointsLoaded)->Unit(benchmark::kMillisecond);

// What a measuring step redraws with 10,000 points loaded: eight new points
// on the last core, then the core plot and the depth logs.
void BM_StepRedrawWith10000PointsLoaded(benchmark::State& state)
{
    Page p;
    const QSharedPointer<Borehole> model = loadedBig();
    BoreholeCore core;
    core.setDepthFrom(static_cast<float>(model->getDepthTo()));
    core.setDepthTo(core.getDepthFrom() + 1000.0f);
    core.setIncrement(0.05f);
    model->addCore(core, nullptr);
    show(p, *model, -1);
    int step = 0;
    for (auto _ : state) {
        BoreholeCore* last = model->getLastBoreCore();
        for (int seg = 0; seg < 8; ++seg) {
            BoreholeCoreMeas m;
            m.setMeasPos(0.05f * static_cast<float>(step) + 0.01f * static_cast<float>(seg));
            float act[4] = {1.0f + seg, 2.0f, 3.0f, 40.0f + static_cast<float>(step % 7)};
            m.setActivity(act);
            last->addMeas(m);
        }
        ++step;
        show(p, *model, -1);
    }
}
BENCHMARK(BM_StepRedrawWith10000PointsLoaded)->Unit(benchmark::kMillisecond);

} // namespace
