#include "analysis/calculate_assay.h"

#include "protocols/device_calib_utils.h"

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

const char* const CalculateAssay::kMethodPath = "/params/calib/method.txt";
const char* const CalculateAssay::kKPath = "/params/calib/k.spc";
const char* const CalculateAssay::kUPath = "/params/calib/u.spc";
const char* const CalculateAssay::kThPath = "/params/calib/th.spc";
const char* const CalculateAssay::kCalibBgPath = "/params/calib/calib_bg.spc";
const char* const CalculateAssay::kLocalBgPath = "/params/calib/local_bg.spc";

namespace {

// Which calibration file of a segment failed to load, with its code. Off unless
// QT_LOGGING_RULES turns "vosmikview.assay.debug" on.
Q_LOGGING_CATEGORY(lcAssay, "vosmikview.assay", QtInfoMsg)

// Reads a text file as lines without their LF or CR LF; lines past the end read empty.
class LineReader {
public:
    explicit LineReader(QFile& f) : m_file(f) {}
    QString next()
    {
        if (m_file.atEnd())
            return QString();
        QByteArray line = m_file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        return QString::fromUtf8(line);
    }

private:
    QFile& m_file;
};

// A decimal value with "," or "." as decimal point, 0 when it is none.
float toDecimal(const QString& text)
{
    QString s = text.simplified();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    float v = s.toFloat(&ok);
    return ok ? v : 0.0f;
}

int toInteger(const QString& text)
{
    bool ok = false;
    int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// keV to a channel of 3 keV, saturating far outside the spectrum.
int keVToChannel(float kev)
{
    double ch = std::trunc(static_cast<double>(kev) / 3.0);
    if (std::isnan(ch))
        return 0;
    if (ch > 1e9)
        return 1000000000;
    if (ch < -1e9)
        return -1000000000;
    return static_cast<int>(ch);
}

void copyName(char* dst, const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    std::memset(dst, 0, LSQ_NAME_LEN);
    std::memcpy(dst, utf8.constData(), static_cast<size_t>(qMin<qsizetype>(utf8.size(), LSQ_NAME_LEN)));
}

void fillSpectrum(lsq_spectrum& dst, const Spectrum* src)
{
    std::memset(&dst, 0, sizeof(dst));
    if (!src)
        return;
    dst.live_time = src->liveTime();
    dst.clock_time = src->clockTime();
    const QList<int>& d = src->data();
    const qsizetype n = qMin<qsizetype>(d.size(), LSQ_MAX_CHANNELS);
    for (qsizetype i = 0; i < n; ++i)
        dst.counts[i] = d[i];
}

} // namespace

CalculateAssay::CalculateAssay(int index, std::shared_ptr<Z71Protocol> protocol)
    : m_protocol(std::move(protocol)), m_k(new Spectrum(0)), m_u(new Spectrum(0)), m_th(new Spectrum(0)),
      m_calibBg(new Spectrum(0)), m_localBg(new Spectrum(0)), m_index(index), m_sample(new lsq_sample()),
      m_calib(new lsq_calib()), m_bg(new lsq_spectrum())
{
    std::memset(m_sample.get(), 0, sizeof(lsq_sample));
    std::memset(m_calib.get(), 0, sizeof(lsq_calib));
    std::memset(m_bg.get(), 0, sizeof(lsq_spectrum));
}

CalculateAssay::~CalculateAssay() = default;

int CalculateAssay::updateCalibFromFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    LineReader in(f);
    calibration_method& m = m_method;
    in.next();  // product word
    for (int r = 1; r <= 6; ++r) {
        m.row[r].name = in.next();
        m.row[r].unit = in.next();
    }
    for (int r = 1; r <= 6; ++r)
        for (int c = 0; c < 6; ++c)
            m.row[r].contents[c] = toDecimal(in.next());
    for (int c = 0; c < 6; ++c)
        m.row[0].contents[c] = toDecimal(in.next());
    for (int r = 1; r <= 6; ++r)
        for (int k = 0; k < 6; ++k) {
            m.row[r].roiLow[k] = toDecimal(in.next());
            m.row[r].roiHigh[k] = toDecimal(in.next());
        }
    for (int r = 1; r <= 6; ++r)
        m.row[r].correction = toDecimal(in.next());
    for (int r = 1; r <= 6; ++r)
        m.row[r].detLimit = toDecimal(in.next());
    for (int r = 1; r <= 6; ++r)
        m.row[r].alarmLimit = toDecimal(in.next());
    const int measTime = toInteger(in.next());
    const int calibTime = toInteger(in.next());
    const int localBgTime = toInteger(in.next());
    m.row[0].correction = 1.0f;
    for (int k = 0; k < 6; ++k) {
        m.row[0].roiLow[k] = 0.0f;
        m.row[0].roiHigh[k] = 0.0f;
    }
    for (calibration_row& row : m.row) {
        row.measTime = measTime;
        row.calibTime = calibTime;
        row.localBgTime = localBgTime;
    }
    return 0;
}

int CalculateAssay::loadSpectrumFromFile(const QString& path, QSharedPointer<Spectrum> spectrum)
{
    if (!spectrum)
        return -1;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    LineReader in(f);
    bool ok = false;
    const unsigned long long live = in.next().toULongLong(&ok);
    spectrum->setLiveTime(ok ? live : 0);
    const unsigned long long clock = in.next().toULongLong(&ok);
    spectrum->setClockTime(ok ? clock : 0);
    QList<int> counts(LSQ_MAX_CHANNELS, 0);
    for (int i = 0; i < LSQ_MAX_CHANNELS; ++i)
        counts[i] = toInteger(in.next());
    spectrum->setData(counts);
    const QString first = in.next().split(QLatin1Char(' ')).first();
    QString text = first.simplified();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    float fwhm = text.toFloat(&ok);
    if (!ok)
        fwhm = 0.0f;
    spectrum->setFwhmCs137(fwhm > 99.0f ? fwhm / 100.0f : fwhm);
    return 0;
}

// The five calibration spectra in loading order, with the result code and
// debug label of a failed load.
struct CalculateAssay::SpectrumFile {
    const char* devicePath;
    const char* fileName;
    QSharedPointer<Spectrum> CalculateAssay::*spectrum;
    int code;
    const char* label;
};

const CalculateAssay::SpectrumFile CalculateAssay::kSpectrumFiles[5] = {
    {kKPath, "k.spc", &CalculateAssay::m_k, -2, "k spc error:"},
    {kUPath, "u.spc", &CalculateAssay::m_u, -3, "u spc error:"},
    {kThPath, "th.spc", &CalculateAssay::m_th, -4, "th spc error:"},
    {kCalibBgPath, "calib_bg.spc", &CalculateAssay::m_calibBg, -5, "calib bg error:"},
    {kLocalBgPath, "local_bg.spc", &CalculateAssay::m_localBg, -6, "local bg error:"},
};

int CalculateAssay::loadCalibrationFromDir(const QString& dir)
{
    const QDir d(dir);
    if (updateCalibFromFile(d.filePath(QStringLiteral("method.txt"))) != 0)
        return -1;
    for (const SpectrumFile& f : kSpectrumFiles)
        if (loadSpectrumFromFile(d.filePath(QString::fromLatin1(f.fileName)), this->*f.spectrum) != 0)
            return f.code;
    fillRecords();
    return 0;
}

int CalculateAssay::downloadFileFromSegment(const QString& devicePath, const QString& localPath)
{
    DeviceCalibUtils utils(m_protocol);
    const int result = utils.downloadFileFromSegment(currentDspAddr(), devicePath, localPath);
    if (result != DeviceCalibUtils::DownloadOk && m_downloadFailed)
        m_downloadFailed(result, currentDspAddr(), localPath);
    return result;
}

int CalculateAssay::downloadSpectrum(const QString& devicePath, QSharedPointer<Spectrum> spectrum)
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return -1;
    const QString local = tmp.filePath(QStringLiteral("spectrum.spc"));
    if (downloadFileFromSegment(devicePath, local) != 0)
        return -1;
    if (loadSpectrumFromFile(local, spectrum) != 0)
        return -2;
    return 0;
}

int CalculateAssay::loadCalibration(const std::function<void(int step)>& progress)
{
    QTemporaryDir tmp;
    const QString methodFile = tmp.filePath(QStringLiteral("method.txt"));

    auto step = [&progress](int value) {
        if (progress)
            progress(value);
    };
    step(-1);

    if (!tmp.isValid() || downloadFileFromSegment(QString::fromLatin1(kMethodPath), methodFile) != 0)
        return -1;
    updateCalibFromFile(methodFile);
    step(2);

    int value = 3;
    for (const SpectrumFile& f : kSpectrumFiles) {
        const int rc = downloadSpectrum(QString::fromLatin1(f.devicePath), this->*f.spectrum);
        if (rc != 0) {
            qCDebug(lcAssay) << f.label << rc;
            return f.code;
        }
        step(value <= 6 ? value++ : -1);
    }

    fillRecords();
    return 0;
}

void CalculateAssay::fillRecords()
{
    lsq_sample& s = *m_sample;
    lsq_calib& cal = *m_calib;
    std::memset(&s, 0, sizeof(s));
    std::memset(&cal, 0, sizeof(cal));
    s.weight = 1.0f;
    std::strncpy(s.name, "vosmik", LSQ_SAMPLE_NAME_LEN - 1);

    int n = 0;
    for (int r = 1; r <= 6; ++r)
        if (!m_method.row[r].name.isEmpty() && !m_method.row[r].unit.isEmpty())
            ++n;
    for (int i = 0; i < n; ++i) {
        const calibration_row& row = m_method.row[i + 1];
        copyName(s.comp_name[i], row.name);
        copyName(s.comp_unit[i], row.unit);
        s.det_limit[i] = row.detLimit;
    }
    s.method_loaded = 1;
    s.comp_count = n;
    cal.count = n;

    const Spectrum* standards[3] = {m_k.data(), m_u.data(), m_th.data()};
    for (int k = 0; k < n; ++k) {
        const calibration_row& row = m_method.row[k + 1];
        lsq_component& comp = cal.comp[k];
        cal.det_limit[k] = row.detLimit;
        cal.alarm_limit[k] = row.alarmLimit;
        comp.weight = 1.0f;
        for (int j = 0; j < n; ++j)
            comp.contents[j] = row.contents[j] / row.correction - m_method.row[0].contents[j];
        fillSpectrum(comp.calib, k < 3 ? standards[k] : nullptr);
        fillSpectrum(comp.bg, m_calibBg.data());
        comp.summary = 0;
        int m = 0;
        for (int r = 0; r < 6; ++r)
            if (row.roiLow[r] > 0.0f && row.roiHigh[r] > 0.0f)
                ++m;
        comp.rois.count = m;
        for (int r = 0; r < m; ++r) {
            comp.rois.roi[r].low = keVToChannel(row.roiLow[r]);
            comp.rois.roi[r].high = keVToChannel(row.roiHigh[r]);
        }
    }

    fillSpectrum(*m_bg, m_localBg.data());
    if (m_bg->live_time == 0 && m_bg->clock_time == 0) {
        std::memset(m_bg.get(), 0, sizeof(lsq_spectrum));
        m_bg->live_time = 1;
        m_bg->clock_time = 1;
    }
}

void CalculateAssay::addApi(lsq_sample& s)
{
    static const double coef[3] = {0.15, 0.08, 0.04};
    float api = 0.0f;
    double var = 0.0;
    for (int i = 0; i < 3; ++i) {
        if (s.det_limit[i] > s.activity[i])
            continue;
        api += static_cast<float>(coef[i] * static_cast<double>(s.activity[i]));
        const double sd = coef[i] * static_cast<double>(s.act_sd[i]);
        var += sd * sd;
    }
    s.activity[3] = api;
    s.act_sd[3] = static_cast<float>(std::sqrt(var));
    copyName(s.comp_name[3], QStringLiteral("API"));
    s.below_limit[3] = 0;
    s.comp_count = 4;
}

int CalculateAssay::analyze(QSharedPointer<Spectrum> spectrum)
{
    lsq_sample& s = *m_sample;
    int rc = -1;
    if (spectrum) {
        s.live_time = spectrum->liveTime();
        s.clock_time = spectrum->clockTime();
        std::memset(s.counts, 0, sizeof(s.counts));
        const QList<int>& d = spectrum->data();
        const qsizetype n = qMin<qsizetype>(d.size(), LSQ_MAX_CHANNELS);
        for (qsizetype i = 0; i < n; ++i)
            s.counts[i] = d[i];
        rc = lsq_calc_activity(&s, m_calib.get(), m_bg.get(), nullptr, LSQ_MAX_CHANNELS, 0, 0, 0, 2);
    }
    if (rc != 0) {
        // Nothing of an earlier point may pass for this one's result.
        rc = -1;
        s.failed = 1;
        for (int i = 0; i < LSQ_MAX_COMPONENTS; ++i) {
            s.activity[i] = 0.0f;
            s.act_sd[i] = 0.0f;
            s.below_limit[i] = 1;
            s.above_limit[i] = 0;
        }
    } else {
        s.failed = 0;
    }
    addApi(s);
    return rc;
}
