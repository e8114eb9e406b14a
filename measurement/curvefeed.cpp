#include "measurement/curvefeed.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// Equal values, NaN equal to NaN.
bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool samePrefix(const QList<double>& shown, const QList<double>& given, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (!same(shown.at(i), given.at(i)))
            return false;
    return true;
}

// Points [from, to) of the lists, ordered by key; equal keys keep list order.
QVector<QCPGraphData> sortedPoints(const QList<double>& keys, const QList<double>& values, qsizetype from,
                                   qsizetype to)
{
    QVector<QCPGraphData> points;
    points.reserve(to - from);
    for (qsizetype i = from; i < to; ++i)
        points.append(QCPGraphData(keys.at(i), values.at(i)));
    std::stable_sort(points.begin(), points.end(),
                     [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
    return points;
}

} // namespace

bool CurveFeed::feed(QCPGraph* graph, const QList<double>& keys, const QList<double>& values)
{
    const qsizetype n = std::min(keys.size(), values.size());
    const qsizetype shown = m_keys.size();
    const bool grew = n >= shown && samePrefix(m_keys, keys, shown) && samePrefix(m_values, values, shown);
    if (grew && n == shown)
        return false;
    QVector<QCPGraphData> added;
    if (grew && shown > 0 && !graph->data()->isEmpty())
        added = sortedPoints(keys, values, shown, n);
    // New points placed wholly before the old ones go in front of them, also
    // one of equal key that list order puts behind: those are set anew.
    if (!added.isEmpty() && added.last().key != graph->data()->constBegin()->key) {
        // A stable merge of the sorted new points after the sorted old ones
        // orders the whole as sorting it anew would.
        graph->data()->add(added, true);
    } else {
        graph->data()->set(sortedPoints(keys, values, 0, n), true);
    }
    m_keys = keys.mid(0, n);
    m_values = values.mid(0, n);
    return true;
}

void CurveFeed::reset()
{
    m_keys.clear();
    m_values.clear();
}
