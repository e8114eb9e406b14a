#pragma once
// A plain "key = value" store that reports a slave unit's default settings.

#include "params/params_serializer.h"

class SlaveParamsSerializer : public KeyValueParamsSerializer {
public:
    SlaveParamsSerializer() = default;
    explicit SlaveParamsSerializer(const QString& fileName);

    static ParamsSerializerPtr createSerializer(const QString& fileName);

    // Writes the labelled report of the default settings (keys without a
    // label are left out).
    bool saveAll(const QString& fileName) override;
};
