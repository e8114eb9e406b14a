/*
 * Talks to the climate units over one connection, either directly on the caller's thread or
 * through a worker object. Direct calls end in a device command whose zero status becomes true;
 * the locked ones first take the mutex that the worker shares, so they cannot overlap its reads.
 * The readStatus calls only emit a request signal, which bind has queued to the worker; the worker
 * reads the record and its status signal is queued back to the protocol's signal of the same name.
 * Those requests are answered only after a bind with a thread.
 */
#include "protocols/z62_protocol.h"

#include <QMutexLocker>
#include <QThread>

namespace {

constexpr int kWait = 1;
// The sweep's nodes, each read when its subnet bit is set.
struct SweepBlock {
    int node;
    int bits;
};
constexpr SweepBlock kSweep[] = {{0x104, 0x100}, {0x204, 0x200}, {0x304, 0x300}};

// Puts kWait behind the caller's arguments, so run<Z62_hmi_get_status>(conn, 0x104, &r) calls
// Z62_hmi_get_status(conn, 0x104, &r, 1). Arguments travel by value, so records are passed as
// pointers for the command to fill.
template <auto& Command, class... Args> bool run(int conn, Args... args)
{
    return Command(conn, args..., kWait) == 0;
}

template <auto& Command, class... Args> bool runLocked(QRecursiveMutex* mutex, int conn, Args... args)
{
    // The mutex is recursive, so a thread that already holds it can come through here again
    // without blocking itself.
    QMutexLocker lock(mutex);
    return run<Command>(conn, args...);
}

} // namespace

Z62Protocol::Z62Protocol() : mutex_(std::make_shared<QRecursiveMutex>())
{
    qRegisterMetaType<Z62_cond_status>("Z62_cond_status");
    qRegisterMetaType<Z62_hmi_status>("Z62_hmi_status");
    qRegisterMetaType<Z62_heater_status>("Z62_heater_status");
    qRegisterMetaType<Z62_evap_status>("Z62_evap_status");
    // The same four record types get a second set of names, so a lookup by either the Z62 or the
    // Z93 name finds the Z62 type.
    qRegisterMetaType<Z62_cond_status>("Z93_cond_status");
    qRegisterMetaType<Z62_hmi_status>("Z93_hmi_status");
    qRegisterMetaType<Z62_heater_status>("Z93_heater_status");
    qRegisterMetaType<Z62_evap_status>("Z93_evap_status");
}

Z62Protocol::~Z62Protocol()
{
    worker_.release(this);
}

void Z62Protocol::bind(int connId, QThread* thread)
{
    Protocol::bind(connId, nullptr);
    // The old worker goes before the thread is checked, so a rebind never leaves two workers
    // connected, and a bind without a thread leaves the direct commands as the way to reach the
    // device.
    worker_.release(this);
    if (!thread)
        return;
    // The worker takes shared ownership of the mutex, which therefore outlives whichever of the
    // two objects is destroyed first.
    auto* worker = new detail::Z62AsyncHandler(connId, mutex_);
    worker_.adopt(worker, thread, this);
    using W = detail::Z62AsyncHandler;
    const auto q = Qt::QueuedConnection;
    // Queued in both directions: a request returns to its caller at once and the slot runs in the
    // thread the worker lives in, while results are delivered in the protocol object's own thread.
    connect(this, &Z62Protocol::getHHEStatus, worker, &W::getHHEStatus, q);
    connect(this, &Z62Protocol::getCondStatus, worker, &W::getCondStatus, q);
    connect(this, &Z62Protocol::getHmiStatus, worker, &W::getHmiStatus, q);
    connect(this, &Z62Protocol::getHeaterStatus, worker, &W::getHeaterStatus, q);
    connect(this, &Z62Protocol::getEvapStatus, worker, &W::getEvapStatus, q);
    connect(worker, &W::statusCondData, this, &Z62Protocol::statusCondData, q);
    connect(worker, &W::statusHmiData, this, &Z62Protocol::statusHmiData, q);
    connect(worker, &W::statusHeaterData, this, &Z62Protocol::statusHeaterData, q);
    connect(worker, &W::statusEvapData, this, &Z62Protocol::statusEvapData, q);
}

void Z62Protocol::unbind()
{
    // The connection id stays and no bind state is reported; the worker goes.
    worker_.release(this);
}

// Accepts any payload without looking at it, because unit status arrives through the worker's
// signals instead.
bool Z62Protocol::receiveData(QVariant&) { return true; }

// ---- Locked ----

bool Z62Protocol::getParamsHmi(unsigned short n, Z62_hmi_params& r)
{
    return runLocked<Z62_hmi_get_params>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::setParamsHmi(unsigned short n, Z62_hmi_params& r)
{
    return runLocked<Z62_hmi_set_params>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::getStatusHmi(unsigned short n, Z62_hmi_status& r)
{
    return runLocked<Z62_hmi_get_status>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::getParamsHeat(unsigned short n, Z62_heater_params& r)
{
    return runLocked<Z62_heater_get_params>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::setParamsHeat(unsigned short n, Z62_heater_params& r)
{
    return runLocked<Z62_heater_set_params>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::getStatusHeat(unsigned short n, Z62_heater_status& r)
{
    return runLocked<Z62_heater_get_status>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::getParamsEvap(unsigned short n, Z62_evap_params& r)
{
    return runLocked<Z62_evap_get_params>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::setParamsEvap(unsigned short n, Z62_evap_params& r)
{
    return runLocked<Z62_evap_set_params>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::getStatusEvap(unsigned short n, Z62_evap_status& r)
{
    return runLocked<Z62_evap_get_status>(mutex_.get(), connId_, int(n), &r);
}
bool Z62Protocol::getParamsCond(Z62_cond_params& r)
{
    return runLocked<Z62_cond_get_params>(mutex_.get(), connId_, &r);
}
bool Z62Protocol::setParamsCond(Z62_cond_params& r)
{
    return runLocked<Z62_cond_set_params>(mutex_.get(), connId_, &r);
}
bool Z62Protocol::getStatusCond(Z62_cond_status& r)
{
    return runLocked<Z62_cond_get_status>(mutex_.get(), connId_, &r);
}

bool Z62Protocol::readExtFlash(int node, short block, unsigned char* data) const
{
    QMutexLocker lock(mutex_.get());
    Z62_flash_block reply{};
    // The conversion keeps the 16 bits of block, so a short of -32768 goes out as block 32768.
    const bool ok = run<Z62_read_ext_flash>(connId_, node, uint16_t(block), &reply);
    // The copy does not depend on ok: after a failed read the caller's buffer is overwritten too,
    // so only the return value tells whether the bytes count. The buffer must hold sizeof
    // reply.bytes; null skips the copy but not the exchange.
    if (data)
        std::memcpy(data, reply.bytes, sizeof reply.bytes);
    return ok;
}

bool Z62Protocol::eraseExtFlash(int node, int& result) const
{
    QMutexLocker lock(mutex_.get());
    uint32_t reply = 0;
    const bool ok = run<Z62_erase_ext_flash>(connId_, node, &reply);
    // A failure also yields 0, so the return value has to be checked before result is used.
    result = ok ? int(reply) : 0;
    return ok;
}

bool Z62Protocol::writeExtFlash(int node, short block, const unsigned char* data, unsigned length) const
{
    QMutexLocker lock(mutex_.get());
    return Z62_write_ext_flash(connId_, node, uint16_t(block), data, length, kWait) == 0;
}

bool Z62Protocol::flashFW(int node, bool flag, unsigned value) const
{
    QMutexLocker lock(mutex_.get());
    return Z62_flash_FW(connId_, node, flag ? 1 : 0, value, kWait) == 0;
}

QString Z62Protocol::getFwVersion(int node)
{
    ctab::Text<8> text{};
    if (!runLocked<Z62_get_fw_version>(mutex_.get(), connId_, node, &text))
        return QString();
    // The length is capped at the 8 bytes of the field and passed on explicitly, so a version that
    // fills all 8 needs no terminator.
    const std::string_view v = ctab::boundedText(reinterpret_cast<const char*>(text.bytes), 8);
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// ---- Unlocked ----

bool Z62Protocol::getErrorLog(unsigned short n, Z62_error_log& r) { return run<Z62_get_error_log>(connId_, int(n), &r); }
bool Z62Protocol::resetErrorLog(unsigned short n) { return run<Z62_reset_error_log>(connId_, int(n)); }
bool Z62Protocol::setHmiModeManual(unsigned short n, Z62_hmi_mode_manual& r)
{
    return run<Z62_hmi_set_manual_mode>(connId_, int(n), &r);
}
bool Z62Protocol::setHeaterModeManual(unsigned short n, Z62_heater_mode_manual& r)
{
    return run<Z62_heater_set_manual_mode>(connId_, int(n), &r);
}
bool Z62Protocol::setEvapModeManual(unsigned short n, Z62_evap_mode_manual& r)
{
    return run<Z62_evap_set_manual_mode>(connId_, int(n), &r);
}
bool Z62Protocol::setCondModeManual(Z62_cond_mode_manual& r) { return run<Z62_cond_set_manual_mode>(connId_, &r); }
bool Z62Protocol::restart(int node) { return run<Z62_restart>(connId_, node); }

// ---- Requests to the worker ----

bool Z62Protocol::readStatusHHE(int subnet)
{
    // The result says that a worker exists to take the request, not that the unit answered; a
    // failed read shows up only as a missing status signal.
    emit getHHEStatus(subnet);
    return hasWorker();
}
bool Z62Protocol::readStatusHmi(int addr)
{
    emit getHmiStatus(addr);
    return hasWorker();
}
bool Z62Protocol::readStatusHeater(int addr)
{
    emit getHeaterStatus(addr);
    return hasWorker();
}
bool Z62Protocol::readStatusEvap(int addr)
{
    emit getEvapStatus(addr);
    return hasWorker();
}
bool Z62Protocol::readStatusCond()
{
    emit getCondStatus();
    return hasWorker();
}

// ---- Worker ----

namespace detail {

namespace {
// Reads one status record of the unit and emits it on success.
template <class Rec, auto& Command, class Obj, class... Node>
void readAndEmit(Obj* self, void (Obj::*signal)(Rec), int conn, Node... node)
{
    // The caller must already hold the mutex, since nothing is locked here. The signal is emitted
    // with the mutex still held; the queued connections made in bind keep the receiving slots from
    // running inside that lock.
    Rec record{};
    if (run<Command>(conn, node..., &record))
        emit(self->*signal)(record);
}
} // namespace

Z62AsyncHandler::Z62AsyncHandler(int connId, std::shared_ptr<QRecursiveMutex> mutex)
    : PollWorker(connId, std::move(mutex))
{
}

// One lock spans all three reads, so no locked call from another thread gets in between the
// records of a node. Each read stands alone: if the heater fails, the evaporator is still read and
// emitted.
void Z62AsyncHandler::readHhe(int node)
{
    QMutexLocker lock(mutex_.get());
    readAndEmit<Z62_hmi_status, Z62_hmi_get_status>(this, &Z62AsyncHandler::statusHmiData, connId_, node);
    readAndEmit<Z62_heater_status, Z62_heater_get_status>(this, &Z62AsyncHandler::statusHeaterData,
                                                          connId_, node);
    readAndEmit<Z62_evap_status, Z62_evap_get_status>(this, &Z62AsyncHandler::statusEvapData, connId_, node);
}

void Z62AsyncHandler::getHHEStatus(int subnet)
{
    // The lock is taken anew for each node, which lets waiting locked calls in between nodes. With
    // neither 0x100 nor 0x200 set in subnet, nothing is read and nothing is emitted.
    for (const SweepBlock& b : kSweep)
        if (subnet & b.bits)
            readHhe(b.node);
}

void Z62AsyncHandler::getCondStatus()
{
    QMutexLocker lock(mutex_.get());
    readAndEmit<Z62_cond_status, Z62_cond_get_status>(this, &Z62AsyncHandler::statusCondData, connId_);
}

void Z62AsyncHandler::getHmiStatus(int addr)
{
    QMutexLocker lock(mutex_.get());
    readAndEmit<Z62_hmi_status, Z62_hmi_get_status>(this, &Z62AsyncHandler::statusHmiData, connId_, addr);
}

void Z62AsyncHandler::getHeaterStatus(int addr)
{
    QMutexLocker lock(mutex_.get());
    readAndEmit<Z62_heater_status, Z62_heater_get_status>(this, &Z62AsyncHandler::statusHeaterData,
                                                          connId_, addr);
}

void Z62AsyncHandler::getEvapStatus(int addr)
{
    QMutexLocker lock(mutex_.get());
    readAndEmit<Z62_evap_status, Z62_evap_get_status>(this, &Z62AsyncHandler::statusEvapData, connId_, addr);
}

} // namespace detail
