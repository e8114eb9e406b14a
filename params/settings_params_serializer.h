#pragma once
// Parameter values kept in the application's settings store under a group.

#include "params/params_serializer.h"

#include <QSettings>

class SettingsParamsSerializer : public ParamsSerializer {
public:
    explicit SettingsParamsSerializer(const QString& group);
    ~SettingsParamsSerializer() override;

    void store(const QString& key, const QString& value) override;
    void store(const QStringList& path, const QString& key, const QString& value) override;
    QString load(const QString& key, const QString& defaultValue) override;
    QString load(const QStringList& path, const QString& key, const QString& defaultValue) override;
    // The settings store writes itself: nothing to do.
    bool saveAll(const QString& fileName) override;

private:
    QSettings m_settings;
};
