#pragma once
// Feeds one plot curve from lists that a display builds anew each time: the
// curve's data are touched only where the lists changed, and when they only
// grew, only the new points are added.

#include <QList>

class QCPGraph;

class CurveFeed {
public:
    // Gives graph the points (keys[i], values[i]) for i below the shorter
    // list's length, in key order (points of equal key in list order; NaN
    // values break the line). False, with graph untouched, when these are
    // the points it was fed last.
    bool feed(QCPGraph* graph, const QList<double>& keys, const QList<double>& values);
    // Forgets what was fed: the next feed sets everything.
    void reset();

private:
    QList<double> m_keys;
    QList<double> m_values;
};
