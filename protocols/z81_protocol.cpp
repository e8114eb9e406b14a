/*
 * Serialises the controller's commands with one mutex and forwards its status event as a signal.
 * Simple commands go through locked, which adds the connection id and the final wait argument;
 * calls that need a different last argument take the mutex themselves. The event path takes no
 * lock here.
 */
#include "protocols/z81_protocol.h"

#include <QMutexLocker>

namespace detail {

void Z81EventStatus(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    evt::RecordPayload<Z81_status_t>::decode(kZ81ModelId, frame, context);
}

} // namespace detail

Z81Protocol::Z81Protocol() : mutex_(std::make_shared<QRecursiveMutex>())
{
    qRegisterMetaType<std::shared_ptr<Z81_status_t>>("std::shared_ptr<Z81_status_t>");
}

void Z81Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    ZXX_hook_async_event(connId, z81::kEventStatus, &detail::Z81EventStatus);
}

// Does not call the base version, and leaves the hook set by bind in place.
void Z81Protocol::unbind() {}

bool Z81Protocol::receiveData(QVariant& data)
{
    return evt::emitRecord(this, data, &Z81Protocol::statusChanged);
}

// The command is a template argument, so setVelocity(2.5f) becomes Z81_set_velocity(connId_, 2.5f,
// 1). Arguments are taken by value, so outputs must be passed as pointers. The mutex is held until
// the call has returned.
template <auto& Command, class... Args> bool Z81Protocol::locked(Args... args)
{
    QMutexLocker lock(mutex_.get());
    return Command(connId_, args..., 1) == 0;
}

bool Z81Protocol::resetFault() { return locked<Z81_reset_fault>(); }
bool Z81Protocol::startMotor() { return locked<Z81_start_motor>(); }
bool Z81Protocol::stopMotor() { return locked<Z81_stop_motor>(); }
bool Z81Protocol::setVelocity(float v) { return locked<Z81_set_velocity>(v); }
bool Z81Protocol::setPress(float v) { return locked<Z81_set_press>(v); }
bool Z81Protocol::startCapture(int v) { return locked<Z81_start_capture>(uint32_t(v)); }
bool Z81Protocol::stopCapture() { return locked<Z81_stop_capture>(); }
bool Z81Protocol::writeParams() { return locked<Z81_write_params>(); }
bool Z81Protocol::setVelRegMode(int m) { return locked<Z81_set_vel_reg_mode>(uint32_t(m)); }
bool Z81Protocol::setExtCtrlMode(int m) { return locked<Z81_set_ext_ctrl_mode>(uint32_t(m)); }
bool Z81Protocol::getParams(Z81_params_t& p) { return locked<Z81_get_params>(&p); }
bool Z81Protocol::setParams(Z81_params_t& p) { return locked<Z81_set_params>(static_cast<const Z81_params_t*>(&p)); }

// A null response is allowed and just discards the reply.
bool Z81Protocol::direct(const Z81_direct_ctrl_req_t& request, Z81_direct_ctrl_rsp_t* response)
{
    Z81_direct_ctrl_rsp_t reply{};
    if (!locked<Z81_direct_ctrl>(&request, &reply))
        return false;
    if (response)
        *response = reply;
    return true;
}

bool Z81Protocol::directCtrl(int mode, float first, float second, Z81_direct_ctrl_rsp_t* response)
{
    return direct(Z81_direct_request(mode, first, second), response);
}

bool Z81Protocol::directCtrl(int mode, float first, float second, float third, Z81_direct_ctrl_rsp_t* response)
{
    return direct(Z81_direct_request(mode, first, second, third), response);
}

bool Z81Protocol::getStatus(Z81_status_t& status, unsigned waitMs)
{
    // Cleared before the request, so readings from an earlier call cannot be mistaken for new
    // ones.
    status = Z81_status_t{};
    QMutexLocker lock(mutex_.get());
    if (waitMs == 0)
        return Z81_get_status(connId_, &status, 1) == 0;
    // With waitMs 250 the library gets 250 and a last argument of 0, so true here does not mean
    // that status was filled.
    return Z81_get_status_wait(connId_, uint32_t(waitMs), &status, 0) == 0;
}

// Cannot use locked, which fixes the last argument at 1.
bool Z81Protocol::downloadCapture(int offset, int length, unsigned char* data, int* count)
{
    QMutexLocker lock(mutex_.get());
    return Z81_download_capture(connId_, offset, length, data, count, data ? 1 : 0) == 0;
}
