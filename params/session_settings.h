#pragma once
// Values that hold for one run of the program and never reach the settings
// store. The access mode lives here under "Application/Mode".

#include <QMap>
#include <QString>
#include <QVariant>

class SessionSettings {
public:
    // Access modes kept under kModeKey.
    static constexpr int ModeOrdinary = 1;
    static constexpr int ModeElevated = 2;
    static constexpr int ModeHighest = 4;
    static inline const QString kModeKey = QStringLiteral("Application/Mode");

    // The stored value, or the default when the key is absent (nothing is inserted).
    static QVariant value(const QString& key, const QVariant& defaultValue = QVariant());
    static void setValue(const QString& key, const QVariant& value);
    static void remove(const QString& key);

private:
    static QMap<QString, QVariant> m_values;
};
