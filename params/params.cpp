/*
 * Fills a Params object from the settings group "Params" through its own setters.
 */
#include "params/params.h"

#include <QSettings>

void Params::readSettings(QSettings& settings)
{
    settings.beginGroup("Params");
    setStartDepth(settings.value("startDepth", 0).toFloat());
    // The fallback replaces the member's initial value: with nothing stored, the stop depth
    // becomes 100, not the initial 1.
    setStopDepth(settings.value("stopDepth", 100).toFloat());
    setIncrement(settings.value("increment", 1).toFloat());
    setAutoSave(settings.value("autoSave", 0).toBool());
    setLogLen(settings.value("logLen", 1).toFloat());
    setLogsCount(settings.value("logsCount", 1).toInt());
    setDistSensToSeg(settings.value("distSensSegs", 210).toInt());
    setDistSegments(settings.value("distSegs", 100).toInt());
    settings.endGroup();
}

void Params::readSettings()
{
    QSettings settings;
    readSettings(settings);
}
