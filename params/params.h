#pragma once
// Measurement set-up values: measuring time, depth range and increment,
// automatic saving, depth unit, logs and the conveyor distances.

#include <QObject>

class QSettings;

class Params : public QObject {
    Q_OBJECT

public:
    Params() = default;

    int measTime() const { return m_measTime; }
    void setMeasTime(int value) { m_measTime = value; }
    float startDepth() const { return m_startDepth; }
    void setStartDepth(float value) { m_startDepth = value; }
    float stopDepth() const { return m_stopDepth; }
    void setStopDepth(float value) { m_stopDepth = value; }
    float increment() const { return m_increment; }
    void setIncrement(float value) { m_increment = value; }
    bool autoSave() const { return m_autoSave; }
    void setAutoSave(bool value) { m_autoSave = value; }
    int depthUnit() const { return m_depthUnit; }
    void setDepthUnit(int value) { m_depthUnit = value; }
    int logsCount() const { return m_logsCount; }
    void setLogsCount(int value) { m_logsCount = value; }
    float logLen() const { return m_logLen; }
    void setLogLen(float value) { m_logLen = value; }
    int distSensToSeg() const { return m_distSensToSeg; }
    void setDistSensToSeg(int value) { m_distSensToSeg = value; }
    int distSegments() const { return m_distSegments; }
    void setDistSegments(int value) { m_distSegments = value; }

    // Fills the values kept in the settings group "Params" (the measuring
    // time and the depth unit are not among them), each with its default
    // when the store has none. Nothing is ever written back.
    void readSettings(QSettings& settings);
    // The same from the application's own settings store.
    void readSettings();

private:
    int m_measTime = 300;
    float m_startDepth = 0.0f;
    float m_stopDepth = 1.0f;
    float m_increment = 1.0f;
    bool m_autoSave = false;
    int m_depthUnit = 0;
    int m_logsCount = 0;
    float m_logLen = 0.01f;
    int m_distSensToSeg = 0;
    int m_distSegments = 0;
};
