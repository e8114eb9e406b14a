/*
 * Declares the value class that carries measured spectra between objects, with Qt properties over
 * the same getters and setters that C++ callers use. Counts and doubles are separate lists, and
 * setting one leaves the other, the totals and channels() as they were. Replacing either list
 * drops the cached sum, which the next sum() call works out from the counts alone. Times and
 * totals are held in 64 bits, though some getters hand out only the low 32. The meta-type
 * declarations at the end let spectra travel in QVariants.
 */
#pragma once
// One gamma spectrum: counts per channel, times and the counters the
// instruments report with it. A QObject that is copied like a value and
// handed around in shared pointers (and inside QVariants).

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>

#include <cstddef>
#include <memory>

// These alias names are the ones the properties below use and registerSpectrumMetaTypes registers,
// so all three places have to agree.
typedef QList<int> DataType;
typedef QList<double> DataTypeD;

// Dead time in percent from the low 32 bits of live and clock time.
float deadTime(unsigned int live, unsigned int clock);

// Can be copied although QObject itself cannot, because the copy constructor and the assignment
// are written by hand and leave the base object's own state alone.
class Spectrum : public QObject {
    Q_OBJECT
    Q_PROPERTY(unsigned long long clock_time READ clockTime WRITE setClockTime)
    Q_PROPERTY(DataType data READ data WRITE setData)
    Q_PROPERTY(DataTypeD dataD READ dataD WRITE setDataD)
    Q_PROPERTY(unsigned long long live_time READ liveTime WRITE setLiveTime)
    Q_PROPERTY(unsigned int sequence_num READ sequenceNumber WRITE setSequenceNumber)
    Q_PROPERTY(unsigned int total_count READ totalCount WRITE setTotalCount)
    Q_PROPERTY(float fwhm_cs137 READ fwhmCs137 WRITE setFwhmCs137)
    Q_PROPERTY(float dead_time READ deadTime)
    Q_PROPERTY(int sum READ sum)
    Q_PROPERTY(size_t size READ size)
    Q_PROPERTY(int channels READ channels WRITE setChannels)

public:
    Spectrum(const QList<int>& counts, unsigned long long live, unsigned long long clock, unsigned int total,
             unsigned int sequence, float fwhm);
    Spectrum(const QList<double>& values, unsigned long long live, unsigned long long clock, unsigned int total,
             unsigned int sequence, float fwhm);
    explicit Spectrum(unsigned long long n = 0);
    Spectrum(const Spectrum& other);
    Spectrum& operator=(const Spectrum& other);
    ~Spectrum() override;

    unsigned long long liveTime() const { return m_liveTime; }
    void setLiveTime(unsigned long long v) { m_liveTime = v; }
    unsigned long long clockTime() const { return m_clockTime; }
    void setClockTime(unsigned long long v) { m_clockTime = v; }
    // Low 32 bits only: a total that additions took to 4294967301 reads as 5.
    unsigned int totalCount() const { return static_cast<unsigned int>(m_totalCount); }
    void setTotalCount(unsigned int v) { m_totalCount = v; }
    unsigned int sequenceNumber() const { return static_cast<unsigned int>(m_sequence); }
    void setSequenceNumber(unsigned int v) { m_sequence = v; }
    float fwhmCs137() const { return m_fwhm; }
    void setFwhmCs137(float v) { m_fwhm = v; }

    const QList<int>& data() const { return m_data; }
    void setData(const QList<int>& data);
    const QList<double>& dataD() const { return m_dataD; }
    void setDataD(const QList<double>& data);

    size_t size() const { return static_cast<size_t>(m_data.size()); }
    int sum() const;
    float deadTime() const;

    int channels() const { return m_channels; }
    void setChannels(int v) { m_channels = v; }
    unsigned int type() const { return m_type; }
    void setType(unsigned int v) { m_type = v; }
    unsigned int accTotalCnt() const { return static_cast<unsigned int>(m_accTotal); }
    void setAccTotalCnt(unsigned int v) { m_accTotal = v; }
    int neutronsTotal() const { return m_neutrons; }
    void setNeutronsTotal(int v) { m_neutrons = v; }
    int geigerTotal() const { return m_geiger; }
    void setGeigerTotal(int v) { m_geiger = v; }
    float dose() const { return m_dose; }
    void setDose(float v) { m_dose = v; }
    float dr_summ() const { return m_drSum; }
    void setDRSum(float v) { m_drSum = v; }
    int csCalibStatus() const { return m_csStatus; }
    void setCsCalibStatus(int v) { m_csStatus = v; }
    int csCalibResult() const { return m_csResult; }
    void setCsCalibResult(int v) { m_csResult = v; }
    int actSample() const { return m_actSample; }
    void setActSample(int v) { m_actSample = v; }
    int totalSample() const { return m_totalSample; }
    void setTotalSample(int v) { m_totalSample = v; }
    int finished() const { return m_finished; }
    void setFinished(int v) { m_finished = v; }

    void clear();
    // The fwhm, neutron, geiger and dose values stay those of the left side. Adding a spectrum
    // without channels still adds its times and totals.
    virtual Spectrum& operator+=(const Spectrum& other);

private:
    // Marks the cached sum as stale. Counts that really add up to this value are just added again
    // on each call, with the same result.
    static constexpr int kSumNotComputed = 0x7FFFFFFF;
    void copyFrom(const Spectrum& other);

    unsigned long long m_liveTime = 0;
    unsigned long long m_clockTime = 0;
    unsigned long long m_totalCount = 0;
    // clear() and operator+= set this to 0xFFFFFFFF, since a sum of spectra has no sequence number
    // of its own.
    unsigned long long m_sequence = 0;
    float m_fwhm = 0.0f;
    // Mutable so that the const sum() can store its result on first use.
    mutable int m_sum = kSumNotComputed;
    QList<int> m_data;
    QList<double> m_dataD;
    unsigned int m_type = 0;
    unsigned long long m_accTotal = 0;
    int m_neutrons = 0;
    int m_geiger = 0;
    float m_dose = 0.0f;
    float m_drSum = 0.0f;
    int m_channels = 1024;
    int m_csStatus = 0;
    int m_csResult = 0;
    int m_actSample = 0;
    int m_totalSample = 0;
    int m_finished = 0;
};

// A QVariant of a plain Spectrum holds its own copy, while one of a shared pointer refers to the
// same object.
Q_DECLARE_METATYPE(Spectrum)
Q_DECLARE_METATYPE(QSharedPointer<Spectrum>)
Q_DECLARE_METATYPE(std::shared_ptr<Spectrum>)

// Registers the spectrum types with the meta-type system (idempotent).
void registerSpectrumMetaTypes();
