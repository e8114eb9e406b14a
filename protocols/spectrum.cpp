/*
 * Keeps a spectrum as two parallel lists, whole counts and doubles, with its times and totals
 * beside them. Copying goes through copyFrom, which also carries the dynamic properties, and
 * addition maps channels onto each other when the lengths differ. The sum over the counts is
 * worked out on the first sum() call and cached; each path that changes the counts marks the cache
 * stale or sets it. The types are registered with the meta-type system during static
 * initialisation.
 */
#include "protocols/spectrum.h"

#include <QByteArray>
#include <QVariant>

#include <limits>

// The floor at epsilon keeps a zero clock from dividing by zero: live 900 of clock 1000 gives 10,
// and 0 of 0 gives 100.
float deadTime(unsigned int live, unsigned int clock)
{
    const float eps = std::numeric_limits<float>::epsilon();
    float c = static_cast<float>(clock);
    float l = static_cast<float>(live);
    return (1.0f - l / (c > eps ? c : eps)) * 100.0f;
}

// The doubles start as zeros of the same length, which lets operator+= add to them channel by
// channel.
Spectrum::Spectrum(const QList<int>& counts, unsigned long long live, unsigned long long clock, unsigned int total,
                   unsigned int sequence, float fwhm)
    : m_liveTime(live), m_clockTime(clock), m_totalCount(total), m_sequence(sequence), m_fwhm(fwhm), m_data(counts),
      m_dataD(counts.size(), 0.0), m_channels(static_cast<int>(counts.size()))
{
}

// Here the counts are the zeros, so size() matches the values but sum() gives 0.
Spectrum::Spectrum(const QList<double>& values, unsigned long long live, unsigned long long clock,
                   unsigned int total, unsigned int sequence, float fwhm)
    : m_liveTime(live), m_clockTime(clock), m_totalCount(total), m_sequence(sequence), m_fwhm(fwhm),
      m_data(values.size(), 0), m_dataD(values), m_channels(static_cast<int>(values.size()))
{
}

Spectrum::Spectrum(unsigned long long n)
    : m_data(static_cast<qsizetype>(n), 0), m_dataD(static_cast<qsizetype>(n), 0.0), m_channels(1024)
{
}

// The QObject base starts afresh: parent, object name and connections are not copied.
Spectrum::Spectrum(const Spectrum& other) : QObject(nullptr)
{
    copyFrom(other);
}

Spectrum& Spectrum::operator=(const Spectrum& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

Spectrum::~Spectrum() = default;

void Spectrum::copyFrom(const Spectrum& o)
{
    m_liveTime = o.m_liveTime;
    m_clockTime = o.m_clockTime;
    m_totalCount = o.m_totalCount;
    m_sequence = o.m_sequence;
    m_fwhm = o.m_fwhm;
    m_sum = kSumNotComputed;
    m_data = o.m_data;
    m_dataD = o.m_dataD;
    m_type = o.m_type;
    m_accTotal = o.m_accTotal;
    m_neutrons = o.m_neutrons;
    m_geiger = o.m_geiger;
    m_dose = o.m_dose;
    m_drSum = o.m_drSum;
    m_channels = o.m_channels;
    m_csStatus = o.m_csStatus;
    m_csResult = o.m_csResult;
    m_actSample = o.m_actSample;
    m_totalSample = o.m_totalSample;
    m_finished = o.m_finished;
    // What a binary spectrum file adds ("label", "neutrons",
    // "negative_values") lives in dynamic properties: it is part of the value.
    const QList<QByteArray> theirs = o.dynamicPropertyNames();
    // Setting an invalid QVariant removes a dynamic property, so names the source lacks do not
    // survive an assignment.
    for (const QByteArray& name : dynamicPropertyNames())
        if (!theirs.contains(name))
            setProperty(name.constData(), QVariant());
    for (const QByteArray& name : theirs)
        setProperty(name.constData(), o.property(name.constData()));
}

void Spectrum::setData(const QList<int>& data)
{
    m_data = data;
    m_sum = kSumNotComputed;
}

void Spectrum::setDataD(const QList<double>& data)
{
    m_dataD = data;
    m_sum = kSumNotComputed;
}

int Spectrum::sum() const
{
    if (m_sum == kSumNotComputed) {
        // Unsigned arithmetic wraps on overflow, where signed addition would be undefined.
        unsigned int s = 0;
        for (int v : m_data)
            s += static_cast<unsigned int>(v);
        m_sum = static_cast<int>(s);
    }
    return m_sum;
}

float Spectrum::deadTime() const
{
    // The leading :: picks the free function; without it the name would find this member, which
    // takes no arguments.
    return ::deadTime(static_cast<unsigned int>(m_liveTime & 0xFFFFFFFFu),
                      static_cast<unsigned int>(m_clockTime & 0xFFFFFFFFu));
}

void Spectrum::clear()
{
    m_liveTime = 0;
    m_clockTime = 0;
    m_totalCount = 0;
    m_fwhm = 0.0f;
    m_sequence = 0xFFFFFFFFu;
    // Known without adding up, as the counts are filled with zeros just below. Both lists keep
    // their length.
    m_sum = 0;
    m_data.fill(0);
    m_dataD.fill(0.0);
    m_type = 0xFFFFFFFFu;
    m_neutrons = 0;
    m_geiger = 0;
    m_dose = 0.0f;
    m_drSum = 0.0f;
    m_csStatus = 0;
    m_csResult = 0;
    m_finished = 0;
}

Spectrum& Spectrum::operator+=(const Spectrum& other)
{
    m_liveTime += other.m_liveTime;
    m_clockTime += other.m_clockTime;
    m_totalCount += other.m_totalCount;
    m_sequence = 0xFFFFFFFFu;
    m_sum = kSumNotComputed;
    const qsizetype n = m_data.size();
    const qsizetype m = other.m_data.size();
    // Times and totals have been added by now, even when there are no channels to add.
    if (n == 0 || m == 0)
        return *this;
    const bool haveOwnD = m_dataD.size() >= n;
    const qsizetype otherD = other.m_dataD.size();
    int* dst = m_data.data();
    double* dstD = haveOwnD ? m_dataD.data() : nullptr;
    const int* src = other.m_data.constData();
    const double* srcD = other.m_dataD.constData();
    const float r = static_cast<float>(m) / static_cast<float>(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Adding 512 channels to 1024 gives r = 0.5, so channel 7 here reads channel 3 of the
        // other. The clamp below keeps float rounding from reaching m.
        qsizetype j = m == n ? i : static_cast<qsizetype>(static_cast<float>(i) * r);
        if (j >= m)
            j = m - 1;
        dst[i] = static_cast<int>(static_cast<unsigned int>(dst[i]) + static_cast<unsigned int>(src[j]));
        // A list of doubles shorter than the counts adds nothing past its end.
        if (dstD && j < otherD)
            dstD[i] += srcD[j];
    }
    return *this;
}

namespace {
// Queued connections and variants find the spectrum types by name from the start.
const bool kRegistered = (registerSpectrumMetaTypes(), true);
} // namespace

void registerSpectrumMetaTypes()
{
    qRegisterMetaType<Spectrum>("Spectrum");
    qRegisterMetaType<QSharedPointer<Spectrum>>("QSharedPointer<Spectrum>");
    qRegisterMetaType<std::shared_ptr<Spectrum>>("std::shared_ptr<Spectrum>");
    qRegisterMetaType<DataType>("DataType");
    qRegisterMetaType<DataTypeD>("DataTypeD");
}
