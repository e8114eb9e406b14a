/*
 * Compares, searches and edits a borehole, its cores and their measured points. Points keep
 * positions relative to their core, and absolute depths are formed on reading by adding the core's
 * start depth. addCore keeps the cores ordered and refuses collisions; together with deleteCore
 * and clear it maintains lastIndex, which getLastBoreCore reads. For the raw data the borehole
 * collects the lists of each core in turn and joins them, with a NaN row where one core does not
 * start at the end of the one before.
 */
#include "database/borehole.h"

#include <cmath>
#include <limits>

// Floats are compared exactly, so a point holding a NaN differs even from its own copy.
bool BoreholeCoreMeas::operator==(const BoreholeCoreMeas& o) const
{
    if (measPos != o.measPos)
        return false;
    for (int i = 0; i < 4; ++i)
        if (activity[i] != o.activity[i] || activitySD[i] != o.activitySD[i])
            return false;
    for (int i = 0; i < 3; ++i)
        if (detLimit[i] != o.detLimit[i] || belowDet[i] != o.belowDet[i] || spectIdx[i] != o.spectIdx[i])
            return false;
    return true;
}

// The pointer leads into the list and holds only until the list is changed.
BoreholeCoreMeas* BoreholeCore::getLastBoreCoreMeas()
{
    if (meas.isEmpty())
        return nullptr;
    return &meas.last();
}

// Never returns null: with no point closer than 0.04 m the result is a default one, all zeros. If
// several are that close, the last in the list is returned.
QSharedPointer<BoreholeCoreMeas> BoreholeCore::getMeasAtDepth(double depth) const
{
    QSharedPointer<BoreholeCoreMeas> result(new BoreholeCoreMeas);
    for (const BoreholeCoreMeas& p : meas) {
        float absolute = p.measPos + depthFrom;
        if (std::fabs(depth - static_cast<double>(absolute)) < 0.04) {
            *result = p;
            // The copy carries the absolute depth, unlike stored points: 0.5 in a core starting at
            // 10 becomes 10.5.
            result->measPos = depthFrom + p.measPos;
        }
    }
    return result;
}

void BoreholeCore::getRawData(QList<double>& depth, QList<double>& k, QList<double>& u, QList<double>& th,
                              QList<double>& api) const
{
    depth.clear();
    k.clear();
    u.clear();
    th.clear();
    api.clear();
    for (const BoreholeCoreMeas& p : meas) {
        float absolute = p.measPos + depthFrom;
        depth.append(static_cast<double>(absolute));
        k.append(p.activity[0]);
        u.append(p.activity[1]);
        th.append(p.activity[2]);
        api.append(p.activity[3]);
    }
}

bool BoreholeCore::operator==(const BoreholeCore& o) const
{
    return depthFrom == o.depthFrom && depthTo == o.depthTo && increment == o.increment
        && orientation == o.orientation && numSegments == o.numSegments && meas == o.meas;
}

// With cores 0-1 and 2-3, adding 1-2 puts it at index 1, and so does 0.2-0.4, which lies within
// the first. 0.5-1.5 collides with index 0, 1.5-2.5 with index 1.
bool Borehole::addCore(const BoreholeCore& core, int* conflictIndex)
{
    const float from = core.depthFrom;
    const float to = core.depthTo;
    int conflict = -1;
    int insertAt = static_cast<int>(cores.size());
    for (int i = 0; i < cores.size(); ++i) {
        const BoreholeCore& e = cores.at(i);
        if (from < e.depthFrom) {
            if (to <= e.depthFrom) {
                insertAt = i;
                // The list is ordered, so no later core can start before this one and the search
                // can end.
                break;
            }
            conflict = i; // covers the start of e
            break;
        }
        if (from < e.depthTo && to > e.depthTo) {
            conflict = i; // covers the end of e
            break;
        }
        if (from == e.depthFrom && to == e.depthTo) {
            conflict = i; // the same core again
            break;
        }
        // Behind e, or within it: a part of e measured again goes behind it.
    }
    if (conflict >= 0) {
        // The caller may pass null; on success the index is left untouched.
        if (conflictIndex)
            *conflictIndex = conflict;
        return false;
    }
    cores.insert(insertAt, core);
    lastIndex = insertAt;
    return true;
}

bool Borehole::deleteCore(int index)
{
    if (index < 0 || index >= cores.size())
        return false;
    cores.removeAt(index);
    // With lastIndex 3, deleting core 1 moves it to 2, while deleting core 3 leaves no last core
    // until the next addCore.
    if (index == lastIndex)
        lastIndex = -1;
    else if (index < lastIndex)
        --lastIndex;
    return true;
}

BoreholeCore* Borehole::getBoreholeCoreAt(int index)
{
    if (index < 0 || index >= cores.size())
        return nullptr;
    return &cores[index];
}

const BoreholeCore* Borehole::getBoreholeCoreAt(int index) const
{
    if (index < 0 || index >= cores.size())
        return nullptr;
    return &cores.at(index);
}

// This is the core placed last, not the deepest; -1 fails the range check and gives null.
BoreholeCore* Borehole::getLastBoreCore()
{
    return getBoreholeCoreAt(lastIndex);
}

void Borehole::clear()
{
    cores.clear();
    name.clear();
    depthFrom = 0;
    depthTo = 0;
    lastIndex = -1;
}

void Borehole::getRawData(QList<double>& depth, QList<double>& k, QList<double>& u, QList<double>& th,
                          QList<double>& api) const
{
    depth.clear();
    k.clear();
    u.clear();
    th.clear();
    api.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    float prevTo = -1;
    bool havePrev = false;
    QList<double> d, kk, uu, tt, aa;
    for (const BoreholeCore& c : cores) {
        // Cores 0-1 and 2-3 get a NaN row at depth 1. A core within the previous one also gets a
        // break, since its start differs from that end. All five lists receive the entry, so their
        // indices stay aligned.
        if (havePrev && prevTo != c.depthFrom) {
            depth.append(static_cast<double>(prevTo));
            k.append(nan);
            u.append(nan);
            th.append(nan);
            api.append(nan);
        }
        // The core clears these lists before filling them, so they can be reused.
        c.getRawData(d, kk, uu, tt, aa);
        depth.append(d);
        k.append(kk);
        u.append(uu);
        th.append(tt);
        api.append(aa);
        prevTo = c.depthTo;
        havePrev = true;
    }
}

// lastIndex is left out: boreholes with equal contents match whatever order their cores were added
// in.
bool Borehole::operator==(const Borehole& o) const
{
    return name == o.name && depthFrom == o.depthFrom && depthTo == o.depthTo && cores == o.cores;
}
