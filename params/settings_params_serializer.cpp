/*
 * Reads and writes string values through one QSettings object that stays inside a single group
 * from construction to destruction, so keys are relative to that group. The overloads that take a
 * path go further down and climb back before they return, which leaves the group as the next call
 * expects it.
 */
#include "params/settings_params_serializer.h"

SettingsParamsSerializer::SettingsParamsSerializer(const QString& group)
{
    m_settings.beginGroup(group);
}

SettingsParamsSerializer::~SettingsParamsSerializer()
{
    m_settings.endGroup();
    m_settings.sync();
}

void SettingsParamsSerializer::store(const QString& key, const QString& value)
{
    m_settings.setValue(key, value);
}

void SettingsParamsSerializer::store(const QStringList& path, const QString& key, const QString& value)
{
    for (const QString& group : path)
        m_settings.beginGroup(group);
    m_settings.setValue(key, value);
    // One endGroup for each beginGroup: a path of two names closes two levels, an empty path none.
    for (qsizetype i = 0; i < path.size(); ++i)
        m_settings.endGroup();
}

QString SettingsParamsSerializer::load(const QString& key, const QString& defaultValue)
{
    return m_settings.value(key, defaultValue).toString();
}

QString SettingsParamsSerializer::load(const QStringList& path, const QString& key, const QString& defaultValue)
{
    for (const QString& group : path)
        m_settings.beginGroup(group);
    const QString value = m_settings.value(key, defaultValue).toString();
    for (qsizetype i = 0; i < path.size(); ++i)
        m_settings.endGroup();
    return value;
}

bool SettingsParamsSerializer::saveAll(const QString&)
{
    return true;
}
