#pragma once
// Feeds one plot curve from lists that a display builds anew each time: the
// curve's data are touched only where the lists changed, and when they only
// grew, only the new points are added.

#include <QList>

class QCPGraph;

class CurveFeed {
public:
    enum class Change {
        None,    // the points fed last: nothing touched
        Fresh,   // only the fresh curve got points: drawing it alone suffices
        Set,     // the curve changed: draw the plot anew
    };

    // Gives the curve the points (keys[i], values[i]) for i below the
    // shorter list's length, in key order (points of equal key in list
    // order; NaN values break the line). With `fresh` given, new points that
    // all lie at or beyond where fresh starts (graph's last point when it is
    // empty) go on fresh, which starts at that point and so continues the
    // line; graph and fresh then show together what graph alone would.
    Change feed(QCPGraph* graph, const QList<double>& keys, const QList<double>& values, QCPGraph* fresh = nullptr);
    // Moves what fresh holds onto graph.
    static void settle(QCPGraph* graph, QCPGraph* fresh);
    // Forgets what was fed: the next feed sets everything.
    void reset();

private:
    QList<double> m_keys;
    QList<double> m_values;
};
