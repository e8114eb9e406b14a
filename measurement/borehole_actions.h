#pragma once
// The borehole actions of the measurement page (new, load, close, export,
// replace a core) and the displays of a borehole on the core plot and the
// depth logs. The page keeps its state and hands it in through BoreholePage;
// its own operations are called back through the hooks.

#include <QList>
#include <QStringList>
#include <QSharedPointer>
#include <QString>

#include <functional>

#include "database/borehole.h"
#include "database/dbsql.h"

class BoreholeGraph;
class CoreGraph;
class DbSql;
class QWidget;

struct BoreholePage {
    QWidget* parent = nullptr;               // parent of the windows shown
    QSharedPointer<DbSql> db;
    QSharedPointer<Borehole> borehole;
    int* boreholeId = nullptr;               // current borehole id, 0 when none is open
    bool* measuring = nullptr;
    double* distanceMoved = nullptr;         // metres within the current core
    CoreGraph* coreGraph = nullptr;
    BoreholeGraph* boreholeGraph = nullptr;

    // The page's own operations; an empty hook is skipped.
    std::function<void()> setState;
    std::function<void()> clearData;
    std::function<void()> setupTableResults;
    std::function<void(int)> displayCoreGraph;
    std::function<void()> displayBoreholeGraph;
    std::function<void(double)> boreholeGraphSelectedDepth;
};

namespace BoreholeActions {

// After the borehole dialog was accepted: a new, empty, unfinished borehole.
void newBorehole(BoreholePage& page, const QString& name, float from, float to);
// Runs the borehole list; Ok loads the chosen borehole, Export exports it.
void loadBorehole(BoreholePage& page);
void closeBorehole(BoreholePage& page);
// Exports the open borehole; nothing while none is open.
void exportCurrent(BoreholePage& page);
// Exports a stored borehole under "DataDir" off the GUI thread, with a
// progress window that can stop it, then tells the operator where the files
// went or why not all were written.
void exportBorehole(BoreholePage& page, int boreholeId);
void reportExport(QWidget* parent, const DbSql::ExportReport& report);
// Makes a stored borehole the page's content and shows its last point. The
// read runs off the GUI thread with a progress window; when the operator
// cancels it the model is left empty, false is returned and cancelled (when
// given) is set.
bool loadBoreholeDb(BoreholePage& page, int boreholeId, bool* cancelled = nullptr);
// Replaces the core at `index` (in the model and the database) by `core`.
void deleteCoreFromBorehole(BoreholePage& page, const BoreholeCore& core, int index);

// The core at `index` (the last one added for -1) on the core plot.
void showCore(CoreGraph* graph, Borehole& borehole, int index);
// The whole borehole on the depth logs.
void showBorehole(BoreholeGraph* graph, const Borehole& borehole);

// A stored point found for a depth picked on the logs.
struct PickedPoint {
    int coreIndex = -1;
    double depth = 0.0;            // absolute depth of the point, metres
    BoreholeCoreMeas point;        // its position made absolute
};
// The points to show for a picked depth, in core order: each core containing
// the depth gives its point within 0.04 m (the last such one), and the walk
// goes on with that point's depth; it stops at a containing core without one.
// A point at depth 0 m is found like any other.
QList<PickedPoint> pickPoints(const Borehole& borehole, double depth);

// When "ExportBoreholeGraph" is on, writes the four PDF logs of one segment
// as folder/<segment number>_<serial>_{k,u,th,api}_res.pdf, titled with the
// borehole name. True when the files were asked for.
bool exportDepthLogsPdf(BoreholeGraph* graph, const QString& folder, int segmentNumber, const QString& serial,
                        const QString& boreholeName);
// The same for several segments (number, serial), in order, a piece at a
// time for a caller that spreads the work over event-loop turns. The logs
// are the borehole's, alike for every segment: the plots are drawn once,
// into memory, one by one on the GUI thread; then they are stored under
// every segment's names, which touches no widget and may run on any thread.
// A name that cannot be written keeps what it had and is told; the other
// names are written all the same.
class DepthLogsPdfWriter {
public:
    DepthLogsPdfWriter(BoreholeGraph* graph, const QString& folder, const QList<QPair<int, QString>>& segments,
                       const QString& boreholeName);
    // Draws the next plot: false when all are drawn (or none was asked for).
    bool drawNext();
    // Stores the drawn logs for every segment (once all are drawn).
    void writeDrawn();
    // Every file asked for was written.
    bool ok() const { return m_ok; }
    // A line for each file that was not written, saying why.
    const QStringList& failures() const { return m_failures; }
    // Why the first file not written was not (empty when all were).
    const QString& firstWhy() const { return m_firstWhy; }

private:
    void failed(const QString& failure, const QString& why);

    BoreholeGraph* m_graph;
    QString m_title;
    QList<QStringList> m_files;        // each segment's four files
    QList<QByteArray> m_drawn;         // the logs drawn so far; empty where one could not be
    QStringList m_failures;
    QString m_firstWhy;
    bool m_asked = false;
    bool m_written = false;
    bool m_ok = true;
};

} // namespace BoreholeActions
