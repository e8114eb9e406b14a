/*
 * Carries out the operator's actions on one borehole: create, load, close, export, replace a core,
 * draw the graphs, pick points and write the depth logs as PDF. The actions share the page
 * structure, which carries the model, the database handle, the graphs and optional hooks. Database
 * reads for loading and exporting run inside a progress task, and their results reach the page or
 * a message box after the task returns. Actions that change the open borehole update the model
 * first and redraw from it afterwards. The PDF writer at the end splits its work into drawing, one
 * plot per call, and a single storing step.
 */
#include "measurement/borehole_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>

#include <cmath>
#include <memory>

#include "analysis/result_files.h"
#include "database/dbsql.h"
#include "measurement/boreholelistdialog.h"
#include "measurement/boreholelogs.h"
#include "measurement/coreplot.h"
#include "measurement/progress_task.h"

namespace BoreholeActions {

namespace {

// Joins folder, segment number and serial into a path without extension: folder "out", segment 3
// and a serial that becomes "A7" give "out/3_A7". Only the serial goes through safePathComponent;
// the folder is used as given.
QString pdfStem(const QString& folder, int segmentNumber, const QString& serial)
{
    return folder + QLatin1Char('/') + QString::number(segmentNumber) + QLatin1Char('_') +
           DbSql::safePathComponent(serial);
}

// Hooks are optional; calling an empty std::function would throw, so an unset one is skipped.
void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

void setMeasuring(BoreholePage& page, bool on)
{
    if (page.measuring)
        *page.measuring = on;
}

void setId(BoreholePage& page, int id)
{
    if (page.boreholeId)
        *page.boreholeId = id;
}

// A page without an id field reads as 0, the same value that closeBorehole stores for no open
// borehole.
int currentId(const BoreholePage& page)
{
    return page.boreholeId ? *page.boreholeId : 0;
}

// A hook set by the page takes the place of direct drawing, so the graph is touched here only when
// no hook is set. Index -1 asks for the last core.
void displayCore(BoreholePage& page, int index)
{
    if (page.displayCoreGraph)
        page.displayCoreGraph(index);
    else if (page.coreGraph && page.borehole)
        showCore(page.coreGraph, *page.borehole, index);
}

void displayBorehole(BoreholePage& page)
{
    if (page.displayBoreholeGraph)
        page.displayBoreholeGraph();
    else if (page.boreholeGraph && page.borehole)
        showBorehole(page.boreholeGraph, *page.borehole);
}

} // namespace

void newBorehole(BoreholePage& page, const QString& name, float from, float to)
{
    // From here the page's model is required and is not tested for null, unlike the database and
    // the hooks.
    setMeasuring(page, false);
    page.borehole->clear();
    page.borehole->setName(name);
    page.borehole->setDepthFrom(from);
    page.borehole->setDepthTo(to);
    // Without a database the id becomes -1 and takes the same path as a failed insert, so the
    // model filled above is emptied again.
    const int id = page.db ? page.db->insertBorehole(name, from, to, 0) : -1;
    if (id <= 0) {
        // Nothing stored: the page must not show a borehole that is not there.
        page.borehole->clear();
        QMessageBox::critical(page.parent, QCoreApplication::translate("MeasurementWidget", "Error"),
                              QCoreApplication::translate("MeasurementWidget",
                                                          "The borehole could not be stored in the database."),
                              QMessageBox::Ok);
    }
    call(page.setState);
    // The redraw follows both outcomes, so after a failure the graphs show the emptied model.
    displayCore(page, -1);
    displayBorehole(page);
}

void loadBorehole(BoreholePage& page)
{
    auto dialog = std::make_unique<LoadDialog>();
    // The lambda refers to the page and runs directly inside the dialog's signal. The dialog dies
    // at the end of this function, which ends the connection, so the reference cannot outlive the
    // page.
    QObject::connect(dialog.get(), &LoadDialog::exportBorehole, dialog.get(),
                     [&page](int id) { exportBorehole(page, id); }, Qt::DirectConnection);
    dialog->setDbSql(page.db);
    if (dialog->execute()) {
        const int id = dialog->getBoreholeId();
        // The id is set before the load starts and taken back to 0 when the operator cancels.
        // Other failed loads leave it set.
        setId(page, id);
        if (id > 0) {
            bool cancelled = false;
            if (!loadBoreholeDb(page, id, &cancelled) && cancelled)
                setId(page, 0);   // no borehole opened
            call(page.setState);
        }
    }
}

void closeBorehole(BoreholePage& page)
{
    // The database needs the id of the open borehole, so this must come before the id is reset to
    // 0.
    if (page.db)
        page.db->closeBorehole(currentId(page));
    setId(page, 0);
    page.borehole->clear();
    call(page.clearData);
    displayCore(page, -1);
    displayBorehole(page);
    call(page.setState);
}

void exportCurrent(BoreholePage& page)
{
    const int id = currentId(page);
    if (id > 0)
        exportBorehole(page, id);
}

void exportBorehole(BoreholePage& page, int boreholeId)
{
    DbSql::ExportReport report;
    // This outcome stands when there is no database, so the report below still has a message to
    // show.
    report.outcome = DbSql::ExportReport::NotConnected;
    if (page.db) {
        // The database reads and the file writes run off the GUI thread.
        const QSharedPointer<DbSql> db = page.db;
        ProgressTask::run(page.parent, QCoreApplication::translate("MeasurementWidget", "Export borehole"),
                          QCoreApplication::translate("MeasurementWidget", "Exporting borehole id %1.").arg(boreholeId),
                          [&](const ProgressTask::Progress& progress) {
                              // The lambda works on locals by reference, so the task must have
                              // ended before run returns; the report is read straight after. The
                              // copied shared pointer keeps the database object alive meanwhile,
                              // even if the page drops its own.
                              db->exportBoreholeId(boreholeId, &report, progress);
                          });
    }
    reportExport(page.parent, report);
}

void reportExport(QWidget* parent, const DbSql::ExportReport& report)
{
    using R = DbSql::ExportReport;
    // What the operator reads for each outcome; %1 is the folder, or the
    // borehole or the path in the way where the text names one. An export
    // that did not complete left nothing of itself.
    static const struct {
        R::Outcome outcome;
        const char* text;
    } texts[] = {
        {R::Done, QT_TRANSLATE_NOOP("MeasurementWidget", "The borehole was exported to \"%1\".")},
        {R::NotConnected, QT_TRANSLATE_NOOP("MeasurementWidget", "The database is not connected. Nothing was exported.")},
        {R::NoDataFolder,
         QT_TRANSLATE_NOOP("MeasurementWidget", "The data folder \"%1\" does not exist. Nothing was exported.")},
        {R::NothingToExport,
         QT_TRANSLATE_NOOP("MeasurementWidget", "The borehole has no stored points. Nothing was exported.")},
        {R::Incomplete,
         QT_TRANSLATE_NOOP("MeasurementWidget", "The files could not be written to \"%1\". Nothing was exported.")},
        {R::ReadFailed, QT_TRANSLATE_NOOP("MeasurementWidget", "The borehole \"%1\" could not be read completely "
                                                               "from the database. Nothing was exported.")},
        {R::Cancelled, QT_TRANSLATE_NOOP("MeasurementWidget", "The export was cancelled. Nothing was exported.")},
        {R::InTheWay, QT_TRANSLATE_NOOP("MeasurementWidget", "\"%1\" is in the way of the export. Nothing was exported.")},
        {R::OutOfRange, QT_TRANSLATE_NOOP("MeasurementWidget", "The database holds %1, which a spectrum file cannot "
                                                               "hold. Nothing was exported.")},
    };
    // The context must be the same one the table's QT_TRANSLATE_NOOP entries name, or the
    // translations would not be found.
    const auto tr = [](const char* text) { return QCoreApplication::translate("MeasurementWidget", text); };
    // The first matching row gives the text; an outcome missing from the table would show no
    // message at all, so a new outcome needs a row here.
    for (const auto& t : texts) {
        if (t.outcome != report.outcome)
            continue;
        // The row's text is replaced or filled according to the outcome. A failed read with no
        // borehole name and id 7, for instance, gives "Borehole id 7 could not be read...". The
        // last branch puts in the folder only if the text has a %1, because some rows have no
        // placeholder.
        QString text = tr(t.text);
        if (report.outcome == R::ReadFailed && report.borehole.isEmpty())
            text = tr("Borehole id %1 could not be read from the database. Nothing was exported.").arg(report.boreholeId);
        else if (report.outcome == R::ReadFailed)
            text = text.arg(report.borehole);
        else if (report.outcome == R::InTheWay && !report.linkTarget.isEmpty())
            text = tr("\"%1\" is a link to \"%2\" and is in the way of the export. Nothing was exported.")
                       .arg(QDir::toNativeSeparators(report.inTheWay), QDir::toNativeSeparators(report.linkTarget));
        else if (report.outcome == R::InTheWay)
            text = text.arg(QDir::toNativeSeparators(report.inTheWay));
        else if (report.outcome == R::OutOfRange)
            text = text.arg(report.outOfRange);
        else if (text.contains(QLatin1String("%1")))
            text = text.arg(QDir::toNativeSeparators(report.folder));
        if (report.earlierKept)
            text += QLatin1Char(' ')
                    + tr("The earlier export in \"%1\" is unchanged.").arg(QDir::toNativeSeparators(report.folder));
        if (report.outcome == R::Done)
            QMessageBox::information(parent, tr("Export borehole"), text, QMessageBox::Ok);
        else
            QMessageBox::warning(parent, tr("Export borehole"), text, QMessageBox::Ok);
        return;
    }
}

// Returns true only when a borehole was loaded, even if incompletely. The optional out flag tells
// a cancelled load from a failed one.
bool loadBoreholeDb(BoreholePage& page, int boreholeId, bool* cancelledOut)
{
    setMeasuring(page, false);
    bool readError = false;
    bool loaded = false;
    bool cancelled = false;
    if (page.db) {
        // Read off the GUI thread into a model of its own; the page's model
        // changes only once the read has ended.
        const QSharedPointer<DbSql> db = page.db;
        auto model = QSharedPointer<Borehole>::create();
        cancelled = ProgressTask::run(
            page.parent, QCoreApplication::translate("MeasurementWidget", "Load borehole"),
            QCoreApplication::translate("MeasurementWidget", "Loading borehole id %1.").arg(boreholeId),
            [&](const ProgressTask::Progress& progress) {
                // Both flags are written by the task and read only after run has returned.
                loaded = db->loadBoreholeDataFromDb(model, boreholeId, &readError, progress);
            });
        *page.borehole = *model;
    } else {
        page.borehole->clear();
    }
    // A cancel that arrives when the load has already succeeded does not count: the borehole is
    // then shown as loaded.
    if (cancelledOut)
        *cancelledOut = cancelled && !loaded;
    if (cancelled && !loaded) {
        // The operator stopped it: the model stays empty, nothing stored changed.
        displayCore(page, -1);
        displayBorehole(page);
        return false;
    }
    // A read error with loaded set means a partial borehole: the operator is warned and the
    // display goes on. With loaded unset, the function ends below with false.
    if (readError) {
        QMessageBox::warning(page.parent, QCoreApplication::translate("MeasurementWidget", "Load borehole"),
                             loaded ? QCoreApplication::translate("MeasurementWidget",
                                                                  "The borehole could not be read completely from "
                                                                  "the database. Some of its cores or points are "
                                                                  "missing.")
                                    : QCoreApplication::translate("MeasurementWidget",
                                                                  "The borehole could not be read from the database."),
                             QMessageBox::Ok);
    }
    if (!loaded)
        return false;
    // The database pointer needs no test here, because loaded can become true only in the branch
    // that had one.
    page.db->setBoreholeFinished(boreholeId, 0);
    displayCore(page, -1);
    if (page.coreGraph)
        page.coreGraph->autoScale();
    displayBorehole(page);
    if (page.boreholeGraph)
        page.boreholeGraph->autoScaleAll();

    // Stays -1 when there is no core or the last core has no points. Otherwise it is the last
    // point's depth in the borehole: a core starting at 10.0 with its last point at 2.5 gives
    // 12.5, while distanceMoved receives the 2.5 within the core.
    float d = -1.0f;
    if (BoreholeCore* core = page.borehole->getLastBoreCore()) {
        if (BoreholeCoreMeas* last = core->getLastBoreCoreMeas()) {
            if (page.distanceMoved)
                *page.distanceMoved = last->getMeasPos();
            d = core->getDepthFrom() + last->getMeasPos();
        }
    }
    call(page.setupTableResults);
    if (page.boreholeGraphSelectedDepth)
        page.boreholeGraphSelectedDepth(d);
    return true;
}

void deleteCoreFromBorehole(BoreholePage& page, const BoreholeCore& core, int index)
{
    // An index without a core ends the call before the database or the model is changed.
    const BoreholeCore* old = page.borehole->getBoreholeCoreAt(index);
    if (!old)
        return;
    // The stored core is identified by borehole id and depth range, so the old depths must be read
    // before the model drops that core.
    if (page.db)
        page.db->deleteCore(currentId(page), old->getDepthFrom(), old->getDepthTo());
    page.borehole->deleteCore(index);
    page.borehole->addCore(core, nullptr);
}

void showCore(CoreGraph* graph, Borehole& borehole, int index)
{
    if (!graph)
        return;
    // Stays null for an empty borehole or an index without a core; the graph then gets empty
    // curves over a default range of 0 to 5.
    const BoreholeCore* core = nullptr;
    if (index != -1)
        core = borehole.getBoreholeCoreAt(index);
    else if (!borehole.isEmpty())
        core = borehole.getLastBoreCore();
    QList<double> depth, k, u, th, api;
    if (core) {
        core->getRawData(depth, k, u, th, api);
        graph->setRange(core->getDepthFrom(), core->getDepthTo());
    } else {
        graph->setRange(0, 5);
    }
    graph->setData(k, u, th, api, depth);
}

void showBorehole(BoreholeGraph* graph, const Borehole& borehole)
{
    if (!graph)
        return;
    QList<double> depth, k, u, th, api;
    borehole.getRawData(depth, k, u, th, api);
    // A new depth range clears the logs; the same one keeps the curves, so
    // that only what changed is set and drawn again.
    if (!graph->showsDepthRange(borehole.getDepthFrom(), borehole.getDepthTo()))
        graph->setDepthRange(borehole.getDepthFrom(), borehole.getDepthTo());
    // Curve numbers are fixed as 0 to 3 for k, u, th and api, all over the same depth list.
    graph->setData(0, depth, k);
    graph->setData(1, depth, u);
    graph->setData(2, depth, th);
    graph->setData(3, depth, api);
}

// Returns at most one point per core, in core order, for the cores that cover the depth.
QList<PickedPoint> pickPoints(const Borehole& borehole, double depth)
{
    QList<PickedPoint> picked;
    const QList<BoreholeCore> cores = borehole.boreholeCores();
    for (int i = 0; i < cores.size(); ++i) {
        const BoreholeCore& core = cores[i];
        // Both ends count as inside, so depth 15.0 matches a core from 10 to 15 as well as one
        // from 15 to 20.
        if (!(core.getDepthFrom() <= depth && depth <= core.getDepthTo()))
            continue;
        const BoreholeCoreMeas* found = nullptr;
        double foundDepth = 0.0;
        for (const BoreholeCoreMeas& m : core.meas) {
            const double abs = static_cast<double>(core.getDepthFrom() + m.getMeasPos());
            // A later point within 0.04 replaces an earlier one. For depth 12.50 in a core
            // starting at 10, points at 2.48 and 2.53 both match, and the one at 12.53 is kept.
            if (std::abs(abs - depth) <= 0.04) {
                found = &m;
                foundDepth = abs;
            }
        }
        // A covering core without a matching point ends the search; points picked from earlier
        // cores are still returned.
        if (!found)
            break;
        PickedPoint p;
        p.coreIndex = i;
        p.depth = foundDepth;
        p.point = *found;
        // The copy's position is changed from one within the core to a depth in the borehole; the
        // model's own point keeps its value.
        p.point.setMeasPos(static_cast<float>(foundDepth));
        picked.append(p);
        // Later cores are compared with the found point instead of the requested depth. Asked for
        // 14.98 and finding 15.0, the search also covers a core that starts at 15.
        depth = foundDepth;
    }
    return picked;
}

bool exportDepthLogsPdf(BoreholeGraph* graph, const QString& folder, int segmentNumber, const QString& serial,
                        const QString& boreholeName)
{
    // The setting defaults to 0, so nothing is exported until it is switched on. True means the
    // export was asked for, and carries no result from saveToPdf.
    if (!graph || QSettings().value(QStringLiteral("ExportBoreholeGraph"), 0).toInt() == 0)
        return false;
    graph->saveToPdf(pdfStem(folder, segmentNumber, serial), boreholeName);
    return true;
}

DepthLogsPdfWriter::DepthLogsPdfWriter(BoreholeGraph* graph, const QString& folder,
                                       const QList<QPair<int, QString>>& segments, const QString& boreholeName)
    : m_graph(graph), m_title(boreholeName)
{
    // The setting is read once here, so changing it later does not affect a writer that already
    // exists.
    m_asked = graph && !segments.isEmpty() && QSettings().value(QStringLiteral("ExportBoreholeGraph"), 0).toInt() != 0;
    if (!m_asked)
        return;
    for (const auto& [number, serial] : segments)
        m_files.append(BoreholeGraph::pdfFiles(pdfStem(folder, number, serial)));
}

// Draws one plot per call, which lets the caller do other work in between. Call it until it
// returns false, and before writeDrawn, since that stores only what has been drawn by then. The
// graph must stay alive until the drawing is done.
bool DepthLogsPdfWriter::drawNext()
{
    if (!m_asked || m_drawn.size() >= BoreholeGraph::kPlots)
        return false;
    // The number of plots already held is also the index of the next one, so m_drawn stays in plot
    // order.
    const int index = static_cast<int>(m_drawn.size());
    m_drawn.append(m_graph->drawPdf(index, m_title));
    return true;
}

void DepthLogsPdfWriter::writeDrawn()
{
    if (!m_asked || m_written)
        return;
    // Set before the writing starts, so a second call does nothing even if some files failed.
    m_written = true;
    // Each log is stored under every segment's name on its own: what keeps
    // one name from being written leaves the others as they are.
    for (const QStringList& files : m_files) {
        // File k of a segment belongs to plot k, so pdfFiles must list its names in drawing order
        // and give at least as many as were drawn.
        for (qsizetype k = 0; k < m_drawn.size(); ++k) {
            QString failure, why;
            if (!ResultFiles::writeDepthLog(files[k], m_drawn[k], &failure, &why))
                failed(failure, why);
        }
    }
    m_drawn.clear();
}

void DepthLogsPdfWriter::failed(const QString& failure, const QString& why)
{
    // One failure makes the whole result not ok, and nothing here sets it back. Every failure is
    // listed, but only the first non-empty reason is kept.
    m_ok = false;
    m_failures.append(failure);
    if (m_firstWhy.isEmpty())
        m_firstWhy = why;
}

} // namespace BoreholeActions
