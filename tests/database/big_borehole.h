#pragma once
// A large stored borehole for load and export tests and benchmarks, written
// in one transaction so that building it costs little next to what it is
// used to measure.

#include <QSharedPointer>

#include "database/database.h"

namespace dbtest {

struct BigBoreholeShape {
    int cores = 125;          // 1 m cores from 0 m down
    int positions = 20;       // points per core and segment, 5 cm apart
    int segments = 4;         // each position measured by this many segments
    int spectra = 24;         // distinct stored spectra the points refer to
};

// Stores the borehole "big" with shape.cores * positions * segments points;
// every point refers to three of the stored spectra. Gives its id.
int storeBigBorehole(const QSharedPointer<Database>& db, const BigBoreholeShape& shape = {});

} // namespace dbtest
