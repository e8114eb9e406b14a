#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

// One evaluated measurement point. The position is relative to the start
// depth of its core, in metres.
class BoreholeCoreMeas {
public:
    BoreholeCoreMeas() = default;

    void setMeasPos(float pos) { measPos = pos; }
    float getMeasPos() const { return measPos; }
    void setActivity(const float* v) { copyIn(activity, v, 4); }
    void getActivity(float* v) const { copyOut(activity, v, 4); }
    void setActivitySD(const float* v) { copyIn(activitySD, v, 4); }
    void getActivitySD(float* v) const { copyOut(activitySD, v, 4); }
    void setDetLimit(const float* v) { copyIn(detLimit, v, 3); }
    void getDetLimit(float* v) const { copyOut(detLimit, v, 3); }
    void setBelowDet(const int* v) { copyIn(belowDet, v, 3); }
    void getBelowDet(int* v) const { copyOut(belowDet, v, 3); }
    void setSpectIdx(const int* v) { copyIn(spectIdx, v, 3); }
    void getSpectIdx(int* v) const { copyOut(spectIdx, v, 3); }

    bool operator==(const BoreholeCoreMeas& o) const;

    float measPos = 0;
    float activity[4] = {0, 0, 0, 0};     // K, U, Th, API
    float activitySD[4] = {0, 0, 0, 0};
    float detLimit[3] = {0, 0, 0};        // K, U, Th
    int belowDet[3] = {0, 0, 0};
    int spectIdx[3] = {0, 0, 0};          // detectors A, B, C

private:
    template <typename T>
    static void copyIn(T* dst, const T* src, int n)
    {
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
    }
    template <typename T>
    static void copyOut(const T* src, T* dst, int n)
    {
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
    }
};

// One core laid on the conveyor, with its points in the order measured.
class BoreholeCore {
public:
    BoreholeCore() = default;

    void setDepthFrom(float d) { depthFrom = d; }
    float getDepthFrom() const { return depthFrom; }
    void setDepthTo(float d) { depthTo = d; }
    float getDepthTo() const { return depthTo; }
    void setIncrement(float d) { increment = d; }
    float getIncrement() const { return increment; }
    void setOrientation(bool o) { orientation = o; }
    bool getOrientation() const { return orientation; }
    void setNumSegments(int n) { numSegments = n; }
    int getNumSegments() const { return numSegments; }

    void addMeas(const BoreholeCoreMeas& m) { meas.append(m); }
    BoreholeCoreMeas* getLastBoreCoreMeas();
    void clear() { meas.clear(); }
    QSharedPointer<BoreholeCoreMeas> getMeasAtDepth(double depth) const;
    void getRawData(QList<double>& depth, QList<double>& k, QList<double>& u, QList<double>& th,
                    QList<double>& api) const;

    bool operator==(const BoreholeCore& o) const;

    float depthFrom = 0;
    float depthTo = 0;
    float increment = 0;
    bool orientation = false;
    int numSegments = 0;
    QList<BoreholeCoreMeas> meas;
};

// One borehole: its cores ordered by start depth. No core crosses the start
// or the end of another; a core within another one follows it.
class Borehole {
public:
    Borehole() = default;

    void setName(const QString& n) { name = n; }
    QString getName() const { return name; }
    void setDepthFrom(float d) { depthFrom = d; }
    float getDepthFrom() const { return depthFrom; }
    void setDepthTo(float d) { depthTo = d; }
    float getDepthTo() const { return depthTo; }

    // Places a copy by start depth (a core within an existing one behind
    // it); false (and the index of the core it collides with) when it crosses
    // the start or end of an existing core or repeats one.
    bool addCore(const BoreholeCore& core, int* conflictIndex);
    bool deleteCore(int index);
    BoreholeCore* getBoreholeCoreAt(int index);
    const BoreholeCore* getBoreholeCoreAt(int index) const;
    BoreholeCore* getLastBoreCore();
    QList<BoreholeCore> boreholeCores() const { return cores; }
    bool isEmpty() const { return cores.isEmpty(); }
    void clear();
    void getRawData(QList<double>& depth, QList<double>& k, QList<double>& u, QList<double>& th,
                    QList<double>& api) const;

    bool operator==(const Borehole& o) const;

private:
    QString name;
    float depthFrom = 0;
    float depthTo = 0;
    int lastIndex = -1; // index into cores of the last placed core, -1 for none
    QList<BoreholeCore> cores;
};
