/*
 * Serves the unit on two paths. Calls such as getParams and setStab run in the caller's thread,
 * while polling is left to a worker object in the thread given to bind. A status-info record
 * announcing new data makes receiveData emit readStatus, which is queued to the worker; the worker
 * reads the status, compares its counters with a saved base, fetches what has grown and sends it
 * back through queued signals. Both paths use the same connection, so their device calls share one
 * recursive mutex.
 */
#include "protocols/z86_protocol.h"

#include <QMutexLocker>
#include <QThread>

#include <cstring>

#include "device/log.h"

namespace {

constexpr int kWait = 1;
constexpr uint32_t kStateClosed = 0;
constexpr uint32_t kStateNewData = 88;
constexpr unsigned kSpectrumChunk = 1024;
constexpr int kSpectrumMs = 1000;

const char kStabilization[] = "Stabilization";
const char kSecond[] = "Second";

// A device call made with the unit's mutex held; true when it returned 0.
template <class F> bool locked(QRecursiveMutex* mutex, F call)
{
    // The guard outlives the return expression, so the call has finished and its result is
    // compared before another thread can reach the unit.
    QMutexLocker lock(mutex);
    return call() == 0;
}

} // namespace

// ---- Z86Spectrum ----

Z86Spectrum::Z86Spectrum(const QList<int>& counts, unsigned long long live, unsigned long long clock,
                         unsigned int total, unsigned int sequence, float fwhm, unsigned pileup,
                         const QString& type)
    : Spectrum(counts, live, clock, total, sequence, fwhm), pileup_(pileup), type_(type)
{
}

Spectrum& Z86Spectrum::operator+=(const Spectrum& other)
{
    Spectrum::operator+=(other);
    // Read as a Qt property, not through a cast, so any Spectrum can be added: one without a
    // pileup gives an invalid QVariant and leaves pileup_ as it is.
    const QVariant otherPileup = other.property("pileup");
    if (otherPileup.isValid())
        pileup_ += otherPileup.toUInt();
    const QVariant otherType = other.property("type");
    // Only "Second" plus "Stabilization" changes the type. A "Stabilization" sum stays so whatever
    // is added, so the order of adding these two does not matter.
    if (otherType.isValid() && otherType.toString() == QLatin1String(kStabilization)
        && type_ == QLatin1String(kSecond))
        type_ = QString::fromLatin1(kStabilization);
    return *this;
}

// ---- Z86Protocol ----

Z86Protocol::Z86Protocol()
{
    // Queued connections carry copies of their arguments between threads, which needs the argument
    // types known to Qt's meta-type system before bind connects the worker.
    registerSpectrumMetaTypes();
    qRegisterMetaType<Z86_status>("Z86_status");
    qRegisterMetaType<Z86_stab_log_entry>("Z86_stab_log_entry");
    qRegisterMetaType<uint32_t>("uint32_t");
}

Z86Protocol::~Z86Protocol()
{
    worker_.release(this);
}

void Z86Protocol::bind(int connId, QThread* thread)
{
    Z52Protocol::bind(connId, thread);
    worker_.release(this);
    // Without a thread there is no worker: the direct calls remain usable, but nothing is polled.
    if (!thread)
        return;
    auto* worker = new detail::Z86AsyncHandler(connId, mutex_);
    worker_.adopt(worker, thread, this);
    using W = detail::Z86AsyncHandler;
    // The empty qOverload picks the argument-less signal; readStatus is also the name of the
    // method that fills a Z86_status.
    connect(this, qOverload<>(&Z86Protocol::readStatus), worker, &W::readStatus, Qt::QueuedConnection);
    connect(this, &Z86Protocol::stabLogEntryRead, worker, &W::stabLogRead, Qt::QueuedConnection);
    connect(worker, &W::statusChanged, this, &Z86Protocol::statusChanged, Qt::QueuedConnection);
    connect(worker, &W::stabEntryAdded, this, &Z86Protocol::stabEntryAdded, Qt::QueuedConnection);
    connect(worker, &W::stabLogEntry, this, &Z86Protocol::stabLogEntry, Qt::QueuedConnection);
    connect(worker, &W::spectrumSecLin, this, &Z86Protocol::spectrumSecLin, Qt::QueuedConnection);
    connect(worker, &W::spectrumSecRaw, this, &Z86Protocol::spectrumSecRaw, Qt::QueuedConnection);
    connect(worker, &W::spectrumStab, this, &Z86Protocol::spectrumStab, Qt::QueuedConnection);
    // The comparison base is read in the worker thread, before any poll.
    QMetaObject::invokeMethod(worker, &W::start, Qt::QueuedConnection);
}

void Z86Protocol::unbind()
{
    Z52Protocol::unbind();
    worker_.release(this);
}

// Accepts status-info payloads alone and returns true for each of them, also when the state calls
// for no action. The state is the 32-bit word at byte 4: 0 disconnects, 88 queues a poll and
// returns without waiting for it.
bool Z86Protocol::receiveData(QVariant& data)
{
    if (!data.canConvert<Z52_status_info>())
        return false;
    const uint32_t state = ctab::getU32(data.value<Z52_status_info>().bytes + 4);
    if (state == kStateClosed)
        disconnectDevice();
    else if (state == kStateNewData)
        emit readStatus();
    return true;
}

bool Z86Protocol::getParams(Z86_params& r) const
{
    return locked(mutex_.get(), [&] { return Z86_read_params(connId_, &r, kWait); });
}
bool Z86Protocol::setParams(const Z86_params& r) const
{
    return locked(mutex_.get(), [&] { return Z86_write_params(connId_, &r, kWait); });
}
bool Z86Protocol::getMCAParams(Z86_mca_params& r) const
{
    return locked(mutex_.get(), [&] { return Z86_read_mca_params(connId_, &r, kWait); });
}
bool Z86Protocol::setMCAParams(const Z86_mca_params& r) const
{
    return locked(mutex_.get(), [&] { return Z86_write_mca_params(connId_, &r, kWait); });
}
bool Z86Protocol::readStatus(Z86_status& r) const
{
    return locked(mutex_.get(), [&] { return Z86_read_status(connId_, &r, kWait); });
}
bool Z86Protocol::getStatus(Z86_status& r) { return readStatus(r); }
bool Z86Protocol::getStab(StabState& state) const
{
    // Starts at 0 because state is assigned even after a failed call; it then reads STAB_OFF
    // unless the call stored something, so check the result before using it.
    int value = 0;
    const bool ok = locked(mutex_.get(), [&] { return Z86_get_stab(connId_, &value, kWait); });
    state = StabState(value);
    return ok;
}
bool Z86Protocol::setStab(StabState state) const
{
    return locked(mutex_.get(), [&] { return Z86_set_stab(connId_, int(state), kWait); });
}
bool Z86Protocol::stabLogClear() const
{
    return locked(mutex_.get(), [&] { return Z86_stab_log_clear(connId_, kWait); });
}
bool Z86Protocol::stabLogInfo(unsigned& w2, unsigned& w0, unsigned& w1, unsigned& w3) const
{
    // The words are passed in the order 2, 0, 1, 3, as in the worker's calls. All four are
    // unsigned, so a swapped pair would still compile.
    return locked(mutex_.get(), [&] { return Z86_stab_log_info(connId_, &w2, &w0, &w1, &w3, kWait); });
}
bool Z86Protocol::stabLogRead(unsigned index, unsigned base, Z86_stab_log_entry& entry) const
{
    return locked(mutex_.get(), [&] { return Z86_stab_log_read(connId_, index, base, &entry, kWait); });
}

bool Z86Protocol::stabLogRead(unsigned index, unsigned base) const
{
    // The result tells only that a worker exists to take the request, not that the entry could be
    // read.
    emit stabLogEntryRead(index, base);
    return worker_.get() != nullptr;
}

bool Z86Protocol::energyCalib(float p1, float p2, float q1, float q2, float exponent,
                              unsigned short& hv, short& offset, short& gain, int& coarse) const
{
    // Pure calculation without a connection id, hence no mutex.
    return Z86_energy_calib(p1, p2, q1, q2, exponent, &hv, &offset, &gain, &coarse) == 0;
}

QString Z86Protocol::getFilePath(DeviceFilePaths path)
{
    // The bits are tested in this order and the first hit wins: 5 (SPEC_SEC512 with SPEC_STAB512)
    // gives the SPEC_SEC512 file. With no known bit the name is empty, which readSpectrum turns
    // into a null spectrum.
    if (path & SPEC_SEC512)
        return QString::fromLatin1(kZ86SpecSec512File);
    if (path & SPEC_SEC1024)
        return QString::fromLatin1(kZ86SpecSec1024File);
    if (path & SPEC_STAB512)
        return QString::fromLatin1(kZ86SpecStab512File);
    if (path & STATUS)
        return QString::fromLatin1(kZ86StatusFile);
    return QString();
}

QString Z86Protocol::getModelName(int) { return QStringLiteral("PW-66"); }

bool Z86Protocol::isLogEntryValid(const Z86_stab_log_entry& entry)
{
    uint32_t sum = 0;
    for (uint8_t b : entry.bytes)
        sum += uint32_t(int32_t(int8_t(b)));
    return ctab::getU32(entry.bytes) != sum;
}

// ---- Worker ----

namespace detail {

Z86AsyncHandler::Z86AsyncHandler(int connId, std::shared_ptr<QRecursiveMutex> mutex)
    : PollWorker(connId, std::move(mutex)), base_(std::make_unique<Z86_status>())
{
}

Z86AsyncHandler::~Z86AsyncHandler() = default;

void Z86AsyncHandler::start()
{
    QMutexLocker lock(mutex_.get());
    // After a failed read the base is all zeros, so the first successful poll treats any counter
    // above 0 as new data.
    if (Z86_read_status(connId_, base_.get(), kWait) != 0)
        *base_ = Z86_status{};
}

void Z86AsyncHandler::readStatus()
{
    Z86_status fresh{};
    {
        // The lock covers the status read alone. readSpectrum locks again for each file, which
        // lets calls from other threads in between the transfers.
        QMutexLocker lock(mutex_.get());
        if (Z86_read_status(connId_, &fresh, kWait) != 0)
            return;
    }
    auto counter = [](const Z86_status& s, unsigned offset) { return ctab::getU32(s.bytes + offset); };

    // One counter stands for all three files. Each is read on its own, so a failed one is left out
    // and the others are still emitted.
    if (counter(fresh, kZ86SpectrumCounter) > counter(*base_, kZ86SpectrumCounter)) {
        if (auto s = readSpectrum(Z86Protocol::SPEC_SEC512))
            emit spectrumSecLin(s);
        if (auto s = readSpectrum(Z86Protocol::SPEC_SEC1024))
            emit spectrumSecRaw(s);
        if (auto s = readSpectrum(Z86Protocol::SPEC_STAB512))
            emit spectrumStab(s);
    }

    const uint32_t logCounter = counter(fresh, kZ86StabLogCounter);
    if (logCounter > counter(*base_, kZ86StabLogCounter)) {
        QMutexLocker lock(mutex_.get());
        unsigned word2 = 0, word0 = 0, word1 = 0, word3 = 0;
        Z86_stab_log_info(connId_, &word2, &word0, &word1, &word3, kWait);
        const uint32_t ring = word0 + 1;
        // word0 is the highest ring index, so ring is the number of slots; 0xFFFFFFFF wraps to 0
        // and would make the modulo divide by zero. The newest entry lies one behind the counter:
        // with word0 = 99 and logCounter = 101 the slot is 100 % 100 = 0.
        if (ring != 0) {
            auto entry = std::make_unique<Z86_stab_log_entry>();
            if (Z86_stab_log_read(connId_, 0, (logCounter - 1) % ring, entry.get(), kWait) == 0)
                emit stabEntryAdded(*entry);
        }
    }

    if (counter(fresh, kZ86StatusCounter) > counter(*base_, kZ86StatusCounter)) {
        emit statusChanged(fresh);
        *base_ = fresh;
    }
}

void Z86AsyncHandler::stabLogRead(uint32_t index, uint32_t base)
{
    QMutexLocker lock(mutex_.get());
    unsigned word2 = 0, word0 = 0, word1 = 0, word3 = 0;
    Z86_stab_log_info(connId_, &word2, &word0, &word1, &word3, kWait);
    // With a nonzero word2 the request ends without any stabLogEntry signal, so a requester must
    // not wait for one without limit.
    if (word2 != 0)
        return;
    auto entry = std::make_unique<Z86_stab_log_entry>();
    if (Z86_stab_log_read(connId_, index, base, entry.get(), kWait) != 0) {
        // A failed read hands out its first word alone.
        std::memset(entry->bytes + 4, 0, sizeof entry->bytes - 4);
    }
    emit stabLogEntry(*entry);
}

std::shared_ptr<Spectrum> Z86AsyncHandler::readSpectrum(Z86Protocol::DeviceFilePaths path)
{
    const QString name = Z86Protocol::getFilePath(path);
    if (name.isEmpty())
        return nullptr;
    // Must not exceed the size of raw, since it is the limit handed to the file read.
    const unsigned capacity = path == Z86Protocol::SPEC_SEC512 ? 1056 : 2080;
    uint8_t raw[2080] = {};
    int count = 0;
    {
        QMutexLocker lock(mutex_.get());
        const QByteArray n = name.toLatin1();
        if (Z52_file_read(connId_, n.constData(), raw, capacity, 0, 0, kSpectrumChunk, &count,
                          kSpectrumMs, kWait)
            != 0)
            return nullptr;
    }
    // The fields below need a complete header, and the size check subtracts the header length in
    // unsigned arithmetic, which would wrap for a shorter read.
    if (count < int(kZ86SpectrumHeader))
        return nullptr;
    const unsigned channels = ctab::getU16(raw + 24);
    // Sample width in bytes: 2 is taken as it is, any other value counts as 4.
    const unsigned width = ctab::getU16(raw + 26) == 2 ? 2 : 4;
    // Keeps the sample loop within the bytes received: 512 channels of 4 bytes need at least 2048
    // bytes after the header.
    if (uint64_t(channels) * width > uint64_t(count) - kZ86SpectrumHeader) {
        log_write("comm", "Z86 spectrum %s announces %u channels, %d bytes read",
                  name.toLatin1().constData(), channels, count);
        return nullptr;
    }
    QList<int> counts;
    counts.reserve(channels);
    const uint8_t* samples = raw + kZ86SpectrumHeader;
    for (unsigned i = 0; i < channels; ++i)
        counts.append(width == 2 ? int(ctab::getU16(samples + 2 * i))
                                 : int(ctab::getU32(samples + 4 * i)));
    const QString type = QString::fromLatin1(path == Z86Protocol::SPEC_STAB512 ? kStabilization : kSecond);
    // The arguments follow the constructor, not the file: live time is at byte 8, clock at 12,
    // total at 0, sequence at 16, fwhm at 28 (16 bits) and pileup at 4.
    return std::make_shared<Z86Spectrum>(counts, ctab::getU32(raw + 8), ctab::getU32(raw + 12),
                                         ctab::getU32(raw), ctab::getU32(raw + 16),
                                         float(ctab::getU16(raw + 28)), ctab::getU32(raw + 4), type);
}

} // namespace detail
