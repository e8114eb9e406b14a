/*
 * Loads an assay method and five calibration spectra, from a segment or a local folder, and turns
 * them into the records that the least-squares evaluation works on. A load runs in a fixed order:
 * the method file first, then the spectra in table order, and fillRecords only once everything has
 * been read. A failed download is reported through the handler, an unusable file through
 * m_loadError. analyze relies on a completed load: it puts the measured counts into the same
 * m_sample record that fillRecords prepared and leaves the results there together with the API
 * value.
 */
#include "analysis/calculate_assay.h"

#include "analysis/input_file.h"
#include "analysis/temporary_folder.h"
#include "protocols/device_calib_utils.h"

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <optional>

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

// The lines of a file's content without their LF or CR LF. A line end at the
// very end of the content starts no further line.
class Lines {
public:
    explicit Lines(const QByteArray& data) : m_data(data) {}

    // The next line; none past the last one.
    std::optional<QString> next()
    {
        // The content "a\nb\n" gives "a", "b" and then none, because m_pos has reached the size
        // after the last LF. m_number stays put from there on, so upcoming() keeps naming the
        // first line that does not exist.
        if (m_pos >= m_data.size())
            return std::nullopt;
        qsizetype end = m_data.indexOf('\n', m_pos);
        const qsizetype after = end < 0 ? m_data.size() : end + 1;
        if (end < 0)
            end = m_data.size();
        QByteArrayView line(m_data.constData() + m_pos, end - m_pos);
        if (line.endsWith('\r'))
            line.chop(1);
        m_pos = after;
        ++m_number;
        return QString::fromUtf8(line);
    }
    // The next line, empty past the last one.
    QString nextOrEmpty() { return next().value_or(QString()); }
    // 1-based number of the line next() returns next.
    int upcoming() const { return m_number + 1; }

private:
    // Only a reference is held, so the byte array must outlive this object and stay unchanged
    // while it is read.
    const QByteArray& m_data;
    qsizetype m_pos = 0;
    int m_number = 0;
};

// A line's text as a message quotes it: at most 40 characters.
QString quoted(const QString& text)
{
    return QLatin1Char('"') + (text.size() > 40 ? text.left(40) + QStringLiteral("...") : text) + QLatin1Char('"');
}

// The values of a method file in the order of its lines, each checked by
// CalculateAssay::methodNumber: the first line that holds no number of its
// kind stops the reading. Every line missing at the end of the file reads as
// an empty line: 0, or an empty text.
class MethodLines {
public:
    explicit MethodLines(const QByteArray& data) : m_lines(data) {}

    QString text() { return m_lines.nextOrEmpty(); }
    // A number line (14 to 148): a float as the line holds it, or a time in
    // seconds, which a double holds exactly.
    double number()
    {
        // Taken before the read, because nextOrEmpty() moves the line counter on.
        const int n = m_lines.upcoming();
        const QString line = m_lines.nextOrEmpty();
        // After the first fault the remaining calls still use up their lines but return 0 and
        // leave the message alone, so the error names the first bad line and the caller can check
        // once at the end.
        if (failed())
            return 0.0;
        QString why;
        const std::optional<double> v = CalculateAssay::methodNumber(n, line, &why);
        if (!v)
            m_error = CalculateAssay::tr("line %1: %2").arg(n).arg(why);
        return v.value_or(0.0);
    }

    // The message doubles as the failure flag; it is never empty after a fault because it starts
    // with the line number text.
    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }

private:
    Lines m_lines;
    QString m_error;
};

// The number lines of a method file by kind (see CalculateAssay::methodNumber).
constexpr int kFirstNumberLine = 14;
constexpr int kFirstRoiLine = 56;
constexpr int kFirstFactorLine = 128;
constexpr int kFirstDetLimitLine = 134;
constexpr int kFirstAlarmLimitLine = 140;
constexpr int kFirstTimeLine = 146;
constexpr int kLastMethodLine = 148;

// keV to a channel of 3 keV, saturating far outside the spectrum.
int keVToChannel(float kev)
{
    // The fraction is cut off, not rounded: 1370 keV gives 456.67 and so channel 456.
    double ch = std::trunc(static_cast<double>(kev) / 3.0);
    if (std::isnan(ch))
        return 0;
    // The clamp comes before the cast, since converting a double outside the range of int is
    // undefined behaviour.
    if (ch > 1e9)
        return 1000000000;
    if (ch < -1e9)
        return -1000000000;
    return static_cast<int>(ch);
}

void copyName(char* dst, const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    // The whole field is zeroed first, so a short name leaves nothing of a longer one behind it.
    // Lengths count UTF-8 bytes, not characters.
    std::memset(dst, 0, LSQ_NAME_LEN);
    std::memcpy(dst, utf8.constData(), static_cast<size_t>(qMin<qsizetype>(utf8.size(), LSQ_NAME_LEN)));
}

// A null source gives an all-zero record. Channels the source does not have stay 0, and those
// beyond LSQ_MAX_CHANNELS are dropped.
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
    // The records are cleared bytewise here and again in fillRecords, so the lsq structs have to
    // remain plain data without members that own memory.
    std::memset(m_sample.get(), 0, sizeof(lsq_sample));
    std::memset(m_calib.get(), 0, sizeof(lsq_calib));
    std::memset(m_bg.get(), 0, sizeof(lsq_spectrum));
}

CalculateAssay::~CalculateAssay() = default;

std::optional<double> CalculateAssay::methodNumber(int line, const QString& text, QString* why)
{
    auto fault = [why](const QString& what) {
        if (why)
            *why = what;
        return std::optional<double>();
    };
    if (line < kFirstNumberLine || line > kLastMethodLine)
        return fault(tr("line %1 of a method file holds no number").arg(line));
    if (text.trimmed().isEmpty())
        return 0.0;
    if (line >= kFirstTimeLine) {
        bool ok = false;
        const int v = text.toInt(&ok, 10);
        if (ok && v >= 0)
            return double(v);
        return fault(tr("%1 is not a time in whole seconds").arg(quoted(text)));
    }
    QString s = text.simplified();
    // With the comma turned into a point, "1,5" reads as 1.5, while "1.000,5" becomes "1.000.5"
    // and fails to convert.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const float v = s.toFloat(&ok);
    // The finite test is needed besides ok, because toFloat accepts texts such as "inf" and "nan".
    if (!ok || !std::isfinite(v))
        return fault(tr("%1 is not a number").arg(quoted(text)));
    if (v < 0.0f && (line < kFirstRoiLine || line >= kFirstFactorLine)) {
        const QString amount = line < kFirstRoiLine         ? tr("a content")
                               : line < kFirstDetLimitLine   ? tr("a correction factor")
                               : line < kFirstAlarmLimitLine ? tr("a detection limit")
                                                             : tr("an alarm limit");
        return fault(tr("%1 cannot be below 0: %2").arg(amount, quoted(text)));
    }
    // Widening a float to double is exact, so the cast back to float in updateCalibFromFile loses
    // nothing.
    return double(v);
}

// Reads the values strictly in file order, with no keys to find them by; one read added, dropped
// or moved shifts every value after it.
int CalculateAssay::updateCalibFromFile(const QString& path, QString* error)
{
    QString why;
    QByteArray data;
    if (!readInputFile(path, kMaxMethodFileBytes, &data, &why, tr("an assay method can be"))) {
        if (error)
            *error = why;
        return -1;
    }
    MethodLines in(data);
    // Parsing fills a copy, which replaces m_method only after the last line has passed, so a bad
    // file leaves the current method untouched.
    calibration_method m = m_method;
    in.text();  // product word
    for (int r = 1; r <= 6; ++r) {
        m.row[r].name = in.text();
        m.row[r].unit = in.text();
    }
    for (int r = 1; r <= 6; ++r)
        for (int c = 0; c < 6; ++c)
            m.row[r].contents[c] = float(in.number());
    for (int c = 0; c < 6; ++c)
        m.row[0].contents[c] = float(in.number());
    for (int r = 1; r <= 6; ++r)
        for (int k = 0; k < 6; ++k) {
            m.row[r].roiLow[k] = float(in.number());
            m.row[r].roiHigh[k] = float(in.number());
        }
    for (int r = 1; r <= 6; ++r)
        m.row[r].correction = float(in.number());
    for (int r = 1; r <= 6; ++r)
        m.row[r].detLimit = float(in.number());
    for (int r = 1; r <= 6; ++r)
        m.row[r].alarmLimit = float(in.number());
    const int measTime = int(in.number());
    const int calibTime = int(in.number());
    const int localBgTime = int(in.number());
    // One check covers all the reads above, since the reader keeps its first fault. It has to come
    // before m is stored.
    if (in.failed()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, in.error());
        return -1;
    }
    // The file has no factor and no ROI lines for the background row, so they get fixed values
    // here.
    m.row[0].correction = 1.0f;
    for (int k = 0; k < 6; ++k) {
        m.row[0].roiLow[k] = 0.0f;
        m.row[0].roiHigh[k] = 0.0f;
    }
    // The file gives each time once; every row gets a copy, and measTime() takes it from row 0.
    for (calibration_row& row : m.row) {
        row.measTime = measTime;
        row.calibTime = calibTime;
        row.localBgTime = localBgTime;
    }
    m_method = m;
    return 0;
}

int CalculateAssay::loadSpectrumFromFile(const QString& path, QSharedPointer<Spectrum> spectrum, QString* error)
{
    QString why;
    auto fail = [&](const QString& what) {
        if (error)
            *error = what;
        return -1;
    };
    if (!spectrum)
        return fail(tr("%1: no spectrum to read it into").arg(path));
    QByteArray data;
    if (!readInputFile(path, kMaxSpectrumFileBytes, &data, &why, tr("a calibration spectrum can be")))
        return fail(why);
    Lines in(data);
    auto atLine = [&](int n, const QString& what) { return fail(tr("%1: line %2: %3").arg(path).arg(n).arg(what)); };
    // A file cut short: it has no line `n`.
    auto endsEarly = [&](int n) {
        return fail(tr("%1: ends after line %2, before the FWHM line (line %3)")
                        .arg(path)
                        .arg(n - 1)
                        .arg(LSQ_MAX_CHANNELS + 3));
    };

    // The times in microseconds and the counts: whole numbers, none below 0.
    unsigned long long times[2] = {};
    for (unsigned long long& t : times) {
        const int n = in.upcoming();
        const std::optional<QString> line = in.next();
        if (!line)
            return endsEarly(n);
        bool ok = false;
        // The unsigned conversion also refuses a negative time, so no separate sign test is
        // needed.
        t = line->toULongLong(&ok);
        if (!ok)
            return atLine(n, tr("%1 is not a time in whole microseconds").arg(quoted(*line)));
    }
    QList<int> counts(LSQ_MAX_CHANNELS, 0);
    for (int i = 0; i < LSQ_MAX_CHANNELS; ++i) {
        const int n = in.upcoming();
        const std::optional<QString> line = in.next();
        if (!line)
            return endsEarly(n);
        bool ok = false;
        counts[i] = line->toInt(&ok, 10);
        if (!ok || counts[i] < 0)
            return atLine(n, tr("%1 is not the count of channel %2").arg(quoted(*line)).arg(i));
    }
    // The FWHM: the first blank-separated piece, 0 when it is no number.
    const std::optional<QString> last = in.next();
    // next() does not advance past the end, so upcoming() still gives the number of the absent
    // line.
    if (!last)
        return endsEarly(in.upcoming());
    // Splitting an empty line still yields one empty piece, so first() has something to return. A
    // line that begins with a blank also gives an empty first piece and therefore an FWHM of 0.
    QString text = last->split(QLatin1Char(' ')).first().simplified();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    float fwhm = text.toFloat(&ok);
    if (!ok)
        fwhm = 0.0f;

    // The setters run only after the whole file has been accepted. They change the object in
    // place, so everyone sharing this pointer sees the new spectrum.
    spectrum->setLiveTime(times[0]);
    spectrum->setClockTime(times[1]);
    spectrum->setData(counts);
    // A value above 99 is taken as hundredths: 725 becomes 7.25, while 99 is kept as it is.
    spectrum->setFwhmCs137(fwhm > 99.0f ? fwhm / 100.0f : fwhm);
    return 0;
}

// The five calibration spectra in loading order, with the result code and
// debug label of a failed load.
struct CalculateAssay::SpectrumFile {
    const char* devicePath;
    const char* fileName;
    // A pointer to member, so that one static table serves every engine; this->*f.spectrum picks
    // the spectrum of the object at work.
    QSharedPointer<Spectrum> CalculateAssay::*spectrum;
    int code;
    const char* label;
};

// The order decides which failure is reported first and which progress value each file gets in
// loadCalibration.
const CalculateAssay::SpectrumFile CalculateAssay::kSpectrumFiles[5] = {
    {kKPath, "k.spc", &CalculateAssay::m_k, -2, "k spc error:"},
    {kUPath, "u.spc", &CalculateAssay::m_u, -3, "u spc error:"},
    {kThPath, "th.spc", &CalculateAssay::m_th, -4, "th spc error:"},
    {kCalibBgPath, "calib_bg.spc", &CalculateAssay::m_calibBg, -5, "calib bg error:"},
    {kLocalBgPath, "local_bg.spc", &CalculateAssay::m_localBg, -6, "local bg error:"},
};

// On a failure fillRecords is not reached: the least-squares records keep their earlier content,
// although the method and the spectra read up to then are already replaced.
int CalculateAssay::loadCalibrationFromDir(const QString& dir)
{
    m_loadError.clear();
    const QDir d(dir);
    if (updateCalibFromFile(d.filePath(QStringLiteral("method.txt")), &m_loadError) != 0)
        return -1;
    for (const SpectrumFile& f : kSpectrumFiles)
        if (loadSpectrumFromFile(d.filePath(QString::fromLatin1(f.fileName)), this->*f.spectrum, &m_loadError) != 0)
            return f.code;
    fillRecords();
    return 0;
}

int CalculateAssay::downloadFileFromSegment(const QString& devicePath, const QString& localPath)
{
    DeviceCalibUtils utils(m_protocol);
    const int result = utils.downloadFileFromSegment(currentDspAddr(), devicePath, localPath);
    // The handler is optional, and the result goes back to the caller either way. m_loadError is
    // not set here, which is why it stays empty after a failed download.
    if (result != DeviceCalibUtils::DownloadOk && m_downloadFailed)
        m_downloadFailed(result, currentDspAddr(), localPath);
    return result;
}

namespace {

// A reason given for a downloaded file names it as the segment does.
QString onSegment(QString reason, const QString& localPath, const QString& devicePath)
{
    // The message holds the path of a temporary file, which would mean nothing to the user.
    return reason.replace(localPath, devicePath);
}

QString noTemporaryFolder(const QString& devicePath, const QString& why)
{
    return CalculateAssay::tr("%1: no temporary folder to download it into: %2").arg(devicePath, why);
}

} // namespace

// Clears m_loadError first, so a reason left by an earlier call cannot be taken for this one.
int CalculateAssay::downloadSpectrum(const QString& devicePath, QSharedPointer<Spectrum> spectrum)
{
    m_loadError.clear();
    QString noFolder;
    const auto tmp = newTemporaryFolder(QStringLiteral("vosmikview"), &noFolder);
    if (!tmp) {
        m_loadError = noTemporaryFolder(devicePath, noFolder);
        return -1;
    }
    const QString local = tmp->filePath(QStringLiteral("spectrum.spc"));
    if (downloadFileFromSegment(devicePath, local) != 0)
        return -1;
    QString why;
    if (loadSpectrumFromFile(local, spectrum, &why) != 0) {
        m_loadError = onSegment(why, local, devicePath);
        return -2;
    }
    return 0;
}

int CalculateAssay::loadCalibration(const std::function<void(int step)>& progress)
{
    m_loadError.clear();
    QString noFolder;
    const auto tmp = newTemporaryFolder(QStringLiteral("vosmikview"), &noFolder);
    const QString methodFile = tmp ? tmp->filePath(QStringLiteral("method.txt")) : QString();
    const QString methodPath = QString::fromLatin1(kMethodPath);

    // Calling an empty std::function throws, and the default argument is an empty one, hence the
    // test.
    auto step = [&progress](int value) {
        if (progress)
            progress(value);
    };
    step(-1);

    // Checked only after the first progress call, so the caller's events run once even when there
    // is no folder.
    if (!tmp) {
        m_loadError = noTemporaryFolder(methodPath, noFolder);
        return -1;
    }
    if (downloadFileFromSegment(methodPath, methodFile) != 0)
        return -1;
    QString why;
    if (updateCalibFromFile(methodFile, &why) != 0) {
        m_loadError = onSegment(why, methodFile, methodPath);
        return -1;
    }
    step(2);

    int value = 3;
    for (const SpectrumFile& f : kSpectrumFiles) {
        // downloadSpectrum has already set m_loadError where there is a reason; its own -1 or -2
        // goes only to the debug log, and the caller gets the code of the file.
        const int rc = downloadSpectrum(QString::fromLatin1(f.devicePath), this->*f.spectrum);
        if (rc != 0) {
            qCDebug(lcAssay) << f.label << rc;
            return f.code;
        }
        // After the method's 2, the first four spectra report 3, 4, 5 and 6. By the fifth the
        // value is 7, so it reports -1.
        step(value <= 6 ? value++ : -1);
    }

    fillRecords();
    return 0;
}

// Rebuilds both records from zero, which also wipes the results of the last analyze from m_sample.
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
        // The content is divided by the component's correction factor before the calibration
        // background's content is taken off: 5.0 / 1.25 - 0.5 = 3.5.
        for (int j = 0; j < n; ++j)
            comp.contents[j] = row.contents[j] / row.correction - m_method.row[0].contents[j];
        // Only the first three components have a standard; later ones get an all-zero spectrum.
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
    // A local background with both times at 0 counts as none: its counts are dropped and both
    // times become 1, so the record does not go on with two zero times.
    if (m_bg->live_time == 0 && m_bg->clock_time == 0) {
        std::memset(m_bg.get(), 0, sizeof(lsq_spectrum));
        m_bg->live_time = 1;
        m_bg->clock_time = 1;
    }
}

// With activities 2, 3 and 10, all at or above their limits, the API is 0.30 + 0.24 + 0.40 = 0.94;
// with the second below its limit it is 0.70.
void CalculateAssay::addApi(lsq_sample& s)
{
    static const double coef[3] = {0.15, 0.08, 0.04};
    float api = 0.0f;
    double var = 0.0;
    for (int i = 0; i < 3; ++i) {
        // A value equal to its limit still counts. A skipped component adds nothing to the
        // variance either.
        if (s.det_limit[i] > s.activity[i])
            continue;
        api += static_cast<float>(coef[i] * static_cast<double>(s.activity[i]));
        const double sd = coef[i] * static_cast<double>(s.act_sd[i]);
        var += sd * sd;
    }
    s.activity[3] = api;
    // The weighted deviations add in quadrature, as for independent errors: 0.1, 0.5 and 1.0 give
    // 0.015, 0.04 and 0.04, together about 0.0585.
    s.act_sd[3] = static_cast<float>(std::sqrt(var));
    copyName(s.comp_name[3], QStringLiteral("API"));
    s.below_limit[3] = 0;
    s.comp_count = 4;
}

int CalculateAssay::analyze(QSharedPointer<Spectrum> spectrum)
{
    lsq_sample& s = *m_sample;
    // Starts as failed, so a null spectrum takes the same path as an evaluation that went wrong.
    int rc = -1;
    if (spectrum) {
        s.live_time = spectrum->liveTime();
        s.clock_time = spectrum->clockTime();
        // Cleared first, so a spectrum with fewer channels than the last one keeps none of its
        // counts.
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
    // Runs after a failure too; the activities are 0 by then, so the API is 0 as well, and the
    // failed flag is what tells this from a measured 0.
    addApi(s);
    return rc;
}
