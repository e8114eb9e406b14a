/*
 * Hands decoded events from the reader thread to the device object, and converts spectrum fields
 * and keyed numbers for the program's use.
 */
#include "protocols/event_decoders.h"

#include "protocols/zxx_device.h"

namespace evt {

void post(int modelId, void* context, const QVariant& payload)
{
    if (!context)
        return;
    // The event queue takes ownership of the event. The cast is unchecked: `context` must be a
    // ZXXDevice that still exists.
    QCoreApplication::postEvent(static_cast<ZXXDevice*>(context), new ZXXDeviceEvent(modelId, payload));
}

std::shared_ptr<Spectrum> makeSpectrum(const ctab::SpectrumFields& f, const KindMap& kinds, int countRule)
{
    QList<int> counts;
    counts.reserve(qsizetype(f.channels));
    for (uint32_t i = 0; i < f.channels; ++i)
        counts.append(f.count(i));
    if (countRule == kZeroLastCount && !counts.isEmpty())
        counts.last() = 0;
    auto s = std::make_shared<Spectrum>(counts, f.liveTime, f.clockTime, f.totalCount, f.sequence, f.fwhm);
    // The first matching entry wins.
    for (int i = 0; i < kinds.count; ++i)
        if (kinds.entries[i].kind == f.kind) {
            s->setType(kinds.entries[i].type);
            break;
        }
    if (f.hasAccTotal)
        s->setAccTotalCnt(f.accTotal);
    s->setDose(f.dose);
    s->setNeutronsTotal(f.neutrons);
    s->setGeigerTotal(f.geiger);
    s->setDRSum(f.drSum);
    s->setCsCalibStatus(f.csStatus);
    s->setCsCalibResult(f.csResult);
    s->setActSample(f.actSample);
    s->setTotalSample(f.totalSample);
    s->setFinished(f.finished);
    return s;
}

int keyedValue(const QString& text)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 10);
    // toULongLong accepts a leading plus, so signs are refused separately.
    if (!ok || v > 0xFFFFFFFFull || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        return 0;
    // Values above 2147483647 come out negative, 4294967295 as -1; a receiver gets the number back
    // by casting to uint32_t.
    return int(uint32_t(v));
}

} // namespace evt
