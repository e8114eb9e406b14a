#include "measurement/measurement_step.h"

#include <QDebug>
#include <QDir>
#include <QStringList>

#include <array>
#include <cerrno>
#include <optional>

#include "analysis/calculate_assay.h"
#include "analysis/result_files.h"
#include "database/dbsql.h"
#include "protocols/spectrum.h"

namespace {

// A depth as a results row gives it.
QString depthText(double depth) { return QString::number(depth, 'f', 4); }

QSharedPointer<Spectrum> spectrumOf(const Z71_spect32& record)
{
    auto s = QSharedPointer<Spectrum>::create(0);
    QList<int> counts;
    counts.reserve(kZ71Channels);
    for (int k = 0; k < kZ71Channels; ++k)
        counts.append(record.channels[k]);
    s->setData(counts);
    s->setLiveTime(record.liveTime);
    s->setClockTime(record.realTime);
    s->setFwhmCs137(record.fwhm);
    return s;
}

// The sum of the detectors that counted, as the assay takes it.
QSharedPointer<Spectrum> summed(const StepSegment& seg)
{
    auto sum = QSharedPointer<Spectrum>::create(0);
    QList<int> counts(kZ71Channels, 0);
    uint32_t live = 0, real = 0;
    float fwhm = 0;
    int nOn = 0;
    for (int d = 0; d < kZ71Detectors; ++d) {
        if (!seg.on[d])
            continue;
        for (int k = 0; k < kZ71Channels; ++k)
            counts[k] += seg.rec[d].channels[k];
        live += static_cast<uint32_t>(seg.rec[d].liveTime);
        real += static_cast<uint32_t>(seg.rec[d].realTime);
        fwhm += seg.rec[d].fwhm;
        ++nOn;
    }
    sum->setData(counts);
    sum->setLiveTime(live);
    sum->setClockTime(real);
    sum->setFwhmCs137(nOn ? fwhm / nOn : 0.0f);
    return sum;
}

// Analyses one segment and stores its point: false only when storing failed.
// `evaluated` is set when the assay gave this step a result (also for a
// point beyond the core's end, which is not stored).
bool assayAndStore(const StepJob& job, const StepSegment& seg, StepOutcome& out, std::optional<lsq_sample>& evaluated)
{
    if (!seg.engine || !seg.accumulating)
        return true;   // no engine (joined after the start) or no detector counted: no point
    seg.engine->analyze(summed(seg));
    const lsq_sample result = seg.engine->results();
    if (seg.engine->lastAnalyzeFailed()) {
        qWarning() << "Assay of segment" << seg.index + 1 << "failed; no point stored";
        return true;
    }
    evaluated = result;
    float activity[4];
    limitsApplied(result, activity);
    BoreholeCoreMeas point;
    point.setMeasPos(seg.measPos);
    point.setActivity(activity);
    point.setActivitySD(result.act_sd);
    point.setBelowDet(result.below_limit);
    point.setDetLimit(result.det_limit);
    // Beyond the end of the core: not a point of it. The end itself is,
    // also when float rounding of the depths puts it a hair beyond.
    constexpr float kEndSlackM = 1e-4f;
    if (point.getMeasPos() > job.coreLength + kEndSlackM)
        return true;

    // The point and its spectra are stored together or not at all.
    std::array<QSharedPointer<Spectrum>, 3> spectra;
    for (int d = 0; d < kZ71Detectors; ++d)
        if (seg.on[d])
            spectra[d] = spectrumOf(seg.rec[d]);
    if (job.sql->insertMeasuredPoint(job.coreId, &point, spectra, seg.index + 1, seg.serial) <= 0) {
        evaluated.reset();
        return false;
    }
    out.points.push_back({seg.index, point});
    if (job.replacePending && !out.replaced) {
        out.replaced = true;
        job.sql->deleteCoreExcept(job.boreholeId, job.replacedFrom, job.replacedTo, job.coreId);
    }
    return true;
}

// The step's spectrum files of a segment, and its results row when the
// assay evaluated it at this depth. Each file not written gets its line in
// `out`, and the first one's reason is kept.
bool writeSegmentFiles(const StepJob& job, const StepSegment& seg, const std::optional<lsq_sample>& evaluated,
                       StepOutcome& out)
{
    const QString n = QString::number(seg.index + 1);
    const QString serial = DbSql::safePathComponent(seg.serial);
    const QString base = job.folder + QLatin1Char('/') + n + QLatin1Char('_') + serial + QLatin1Char('_') + job.position;
    const QString resFile = job.folder + QLatin1Char('/') + n + QLatin1Char('_') + serial + QStringLiteral("_res.csv");
    const Z71_spect32* rec = seg.rec;
    Z71_spect32 sum{};
    for (int k = 0; k < kZ71Channels; ++k)
        sum.channels[k] = rec[0].channels[k] + rec[1].channels[k] + rec[2].channels[k];
    sum.realTime = static_cast<uint32_t>(rec[0].realTime + rec[1].realTime + rec[2].realTime);
    sum.liveTime = static_cast<uint32_t>(rec[0].liveTime + rec[1].liveTime + rec[2].liveTime);
    sum.fwhm = (rec[0].fwhm + rec[1].fwhm + rec[2].fwhm) / 3;
    QDir().mkdir(job.folder);   // one that cannot be made fails the writes, which tell why
    bool ok = true;
    // The reason a write failed with (`error`: errno as it left it); the
    // step's first one is kept.
    const auto failed = [&ok, &out](const QString& blocked, int error) {
        ok = false;
        const QString why = ResultFiles::whyNotWritten(blocked, error);
        if (out.why.isEmpty())
            out.why = why;
        return why;
    };
    const std::pair<const char*, const Z71_spect32*> spectra[] = {
        {"_A.spc", &rec[0]}, {"_B.spc", &rec[1]}, {"_C.spc", &rec[2]}, {"_S.spc", &sum}};
    for (const auto& [suffix, record] : spectra) {
        const QString file = base + QLatin1String(suffix);
        QString blocked;
        errno = 0;
        if (!writeSpectrumFile(file, *record, &blocked)) {
            const int error = errno;
            out.notWritten.append(ResultFiles::resultFileNotWritten(file, failed(blocked, error)));
        }
    }
    if (evaluated) {
        QString blocked;
        errno = 0;
        if (!writeResultRow(resFile, job.boreholeName, job.stepDepth, *evaluated, &blocked)) {
            const int error = errno;
            out.notWritten.append(
                ResultFiles::resultsRowNotWritten(resFile, depthText(job.stepDepth), failed(blocked, error)));
        }
    }
    return ok;
}

} // namespace

void limitsApplied(const lsq_sample& s, float out[4])
{
    for (int c = 0; c < 3; ++c)
        out[c] = s.below_limit[c] ? s.det_limit[c] : s.activity[c];
    out[3] = s.activity[3];
}

StepOutcome runMeasuringStep(const StepJob& job)
{
    StepOutcome out;
    // The segments before a failed store keep their files: every stored
    // point has its row and spectra.
    std::vector<std::optional<lsq_sample>> evaluated(job.segments.size());
    size_t done = 0;
    for (; done < job.segments.size(); ++done) {
        if (!assayAndStore(job, job.segments[done], out, evaluated[done])) {
            out.dbFailed = true;
            break;
        }
    }
    for (size_t i = 0; i < done; ++i)
        out.filesOk = writeSegmentFiles(job, job.segments[i], evaluated[i], out) && out.filesOk;
    return out;
}

bool writeResultRow(const QString& file, const QString& boreholeName, double depth, const lsq_sample& results,
                    QString* inTheWay)
{
    float act[4];
    limitsApplied(results, act);
    QStringList fields;
    fields << depthText(depth);
    for (int c = 0; c < 4; ++c)
        fields << QString::number(act[c], 'f', 4) << QString::number(results.act_sd[c], 'f', 4);
    const QByteArray line = fields.join(QLatin1Char(';')).toUtf8() + '\n';
    return ResultFiles::appendRows(file, ResultFiles::resultsHead(boreholeName), line, inTheWay);
}

bool writeSpectrumFile(const QString& file, const Z71_spect32& record, QString* inTheWay)
{
    QByteArray text;
    text.reserve(8 * 1030);
    text += QByteArray::number(static_cast<uint32_t>(record.liveTime)) + '\n';
    text += QByteArray::number(static_cast<uint32_t>(record.realTime)) + '\n';
    for (int k = 0; k < kZ71EvaluatedChannels; ++k)
        text += QByteArray::number(static_cast<uint32_t>(record.channels[k])) + '\n';
    text += QByteArray::number(record.fwhm, 'f', 2) + " 0 3 0\n";
    return ResultFiles::writeWhole(file, text, inTheWay);
}
