/*
 * Loads "key = value" text into m_values and writes part of it out as a labelled report. Saving
 * hands each pair to a callback that looks the key up in kReportLabels, so the report carries
 * labels where the input had keys.
 */
#include "params/slave_params_serializer.h"

#include <QTextStream>

#include <array>
#include <utility>

namespace {

// Labels are 19 characters wide, so the values line up in column 21.
const std::array<std::pair<const char*, const char*>, 11> kReportLabels = {{
    {"Flags:             ", "SlaveParams.defaults.Flags"},
    {"Oscillator:        ", "SlaveParams.defaults.Oscillator"},
    {"LL Discriminator:  ", "SlaveParams.defaults.LLDiscr"},
    {"HV potentiometer:  ", "SlaveParams.defaults.PotHV"},
    {"OffsetADC0:        ", "SlaveParams.defaults.OffsetADC0"},
    {"GainADC0:          ", "SlaveParams.defaults.GainADC0"},
    {"Number of channels:", "SlaveParams.defaults.nch"},
    {"Peak Pos. 662 keV: ", "SlaveParams.defaults.ppCs137"},
    {"FWHM:              ", "SlaveParams.defaults.fwhmCs137"},
    {"Calib.OffsetADC0:  ", "SlaveParams.defaults.calOffsetADC0"},
    {"Calib. GainADC0:   ", "SlaveParams.defaults.calGainADC0"},
}};

} // namespace

SlaveParamsSerializer::SlaveParamsSerializer(const QString& fileName)
{
    readLines(fileName, [this](const QString& left, const QString& right) {
        // simplified() trims both ends and folds inner runs of blanks into one, so padding around
        // the equals sign does not become part of a key.
        m_values.insert(left.simplified(), right.simplified());
    });
}

ParamsSerializerPtr SlaveParamsSerializer::createSerializer(const QString& fileName)
{
    if (fileName.isEmpty())
        return std::make_shared<SlaveParamsSerializer>();
    return std::make_shared<SlaveParamsSerializer>(fileName);
}

bool SlaveParamsSerializer::saveAll(const QString& fileName)
{
    return writeSorted(fileName, [](QTextStream& out, const QString& key, const QString& value) {
        // The comparison is exact and case-sensitive. Lines come out in the order writeSorted
        // visits the keys, not in the order of the table.
        for (const auto& [label, labelledKey] : kReportLabels) {
            if (key == QLatin1String(labelledKey))
                out << label << ' ' << value << '\n';
        }
    });
}
