#pragma once
// The part of a measuring step that needs no widget: the segments' assays
// (with their diagnostic files), each point stored with its spectra, and
// the step's spectrum and result files. It runs on a worker thread; the
// page then shows what it gives.

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <vector>

#include "analysis/lsq.h"
#include "database/borehole.h"
#include "device/z71_records.h"

class CalculateAssay;
class DbSql;

struct StepSegment {
    int index = 0;                            // segment, from 0
    QString serial;
    QSharedPointer<CalculateAssay> engine;    // none: no point, no result row
    bool accumulating = false;                // some detector counted
    bool on[kZ71Detectors] = {};
    Z71_spect32 rec[kZ71Detectors] = {};      // every detector's accumulated record
    float measPos = 0;                        // position in the core, m
};

struct StepJob {
    QSharedPointer<DbSql> sql;
    int coreId = 0;
    float coreLength = 0;                     // of the measured core, m
    // An overlapping core deleted once the new core has its first point.
    bool replacePending = false;
    int boreholeId = 0;
    float replacedFrom = 0;
    float replacedTo = 0;
    std::vector<StepSegment> segments;        // the enabled and active ones, in order
    // Result files.
    QString folder;
    QString position;                         // depth part of the spectrum file names
    double stepDepth = 0;
    QString boreholeName;
};

struct StepOutcome {
    struct Point {
        int segment = 0;
        BoreholeCoreMeas meas;                // as stored, with its spectrum ids
    };
    std::vector<Point> points;                // stored, in order
    bool replaced = false;                    // the overlapping core was deleted
    bool dbFailed = false;                    // a point could not be stored: the rest was not tried
    bool filesOk = true;
    QString why;                              // why the first result file not written was not
    QStringList notWritten;                   // a line for each result file not written, saying why
};

// Assays and stores segment after segment, as one step does, then writes the
// files of the segments handled: after a failed store nothing more is
// stored, and the points stored before it still get their files.
StepOutcome runMeasuringStep(const StepJob& job);

// One row of a segment's result file, whole or not at all; a new file gets
// its heading first. Neither writes through a link: `inTheWay`, when
// given, names the path that held a link or no plain file.
bool writeResultRow(const QString& file, const QString& boreholeName, double depth, const lsq_sample& results,
                    QString* inTheWay = nullptr);
// One detector (or summed) record as a spectrum file, replaced whole.
bool writeSpectrumFile(const QString& file, const Z71_spect32& record, QString* inTheWay = nullptr);
// K, U, Th below their detection limit are shown and written as the limit.
void limitsApplied(const lsq_sample& s, float out[4]);
