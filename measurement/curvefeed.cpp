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

// Adds sorted points after the sorted ones a container holds, in the order a
// stable sort of the old points followed by the new ones gives. The
// container puts new points that are all at or before its first key in
// front, which is wrong only for one of equal key: then it is sorted anew.
void addAfter(QCPGraph* graph, const QVector<QCPGraphData>& added)
{
    QCPGraphDataContainer& data = *graph->data();
    if (added.isEmpty())
        return;
    if (!data.isEmpty() && added.last().key == data.constBegin()->key) {
        QVector<QCPGraphData> all(data.constBegin(), data.constEnd());
        all += added;
        std::stable_sort(all.begin(), all.end(),
                         [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
        data.set(all, true);
        return;
    }
    data.add(added, true);
}

} // namespace

CurveFeed::Change CurveFeed::feed(QCPGraph* graph, const QList<double>& keys, const QList<double>& values,
                                  QCPGraph* fresh)
{
    const qsizetype n = std::min(keys.size(), values.size());
    const qsizetype shown = m_keys.size();
    const bool grew = shown > 0 && n >= shown && samePrefix(m_keys, keys, shown) && samePrefix(m_values, values, shown)
                   && !graph->data()->isEmpty();
    if (grew && n == shown)
        return Change::None;
    m_keys = keys.mid(0, n);
    m_values = values.mid(0, n);
    if (!grew) {
        if (fresh)
            fresh->data()->clear();
        graph->data()->set(sortedPoints(keys, values, 0, n), true);
        return Change::Set;
    }
    const QVector<QCPGraphData> added = sortedPoints(keys, values, shown, n);
    if (fresh) {
        // fresh starts with graph's last point and holds every point fed
        // since that lies beyond it, in order.
        const QCPGraphData start = fresh->data()->isEmpty() ? *(graph->data()->constEnd() - 1)
                                                            : *fresh->data()->constBegin();
        if (added.first().key >= start.key) {
            if (fresh->data()->isEmpty())
                fresh->data()->add(start);
            addAfter(fresh, added);
            return Change::Fresh;
        }
        settle(graph, fresh);
    }
    addAfter(graph, added);
    return Change::Set;
}

void CurveFeed::settle(QCPGraph* graph, QCPGraph* fresh)
{
    QCPGraphDataContainer& data = *fresh->data();
    if (data.size() > 1) {
        // The first point is the one graph ends with.
        addAfter(graph, QVector<QCPGraphData>(data.constBegin() + 1, data.constEnd()));
    }
    data.clear();
}

void CurveFeed::reset()
{
    m_keys.clear();
    m_values.clear();
}
