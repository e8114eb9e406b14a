/*
 * Keeps values in one static map for the whole process; it takes no lock, so calls belong on one
 * thread.
 */
#include "params/session_settings.h"

QMap<QString, QVariant> SessionSettings::m_values;

QVariant SessionSettings::value(const QString& key, const QVariant& defaultValue)
{
    return m_values.value(key, defaultValue);
}

void SessionSettings::setValue(const QString& key, const QVariant& value)
{
    m_values.insert(key, value);
}

void SessionSettings::remove(const QString& key)
{
    m_values.remove(key);
}
