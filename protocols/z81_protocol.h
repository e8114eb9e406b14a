#pragma once
// Protocol object of the Z81 motor-drive controller (model id 22): locked
// wrappers, direct control of either kind, capture download, and the status
// event 9001. Every device call holds the object's recursive mutex.

#include <QMetaType>
#include <QRecursiveMutex>

#include <memory>

#include "device/z81_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z81_status_t>)

namespace detail {
void Z81EventStatus(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
} // namespace detail

class Z81Protocol : public Protocol {
    Q_OBJECT
public:
    Z81Protocol();

    void bind(int connId, QThread* worker) override;
    // Keeps the connection id and emits nothing.
    void unbind() override;
    int type() const override { return kZ81ModelId; }
    bool receiveData(QVariant& data) override;

    bool resetFault();
    bool startMotor();
    bool stopMotor();
    bool setVelocity(float value);
    bool setPress(float value);
    bool startCapture(int value);
    bool stopCapture();
    bool writeParams();
    bool setVelRegMode(int mode);
    bool setExtCtrlMode(int mode);
    bool getParams(Z81_params_t& params);
    bool setParams(Z81_params_t& params);
    // Kind 1 (two set-points) and kind 0 (three); the response is copied to
    // the caller only after success.
    bool directCtrl(int mode, float first, float second, Z81_direct_ctrl_rsp_t* response);
    bool directCtrl(int mode, float first, float second, float third, Z81_direct_ctrl_rsp_t* response);
    // waitMs 0: read now. Otherwise the request goes out once without
    // waiting (true when written) and the record stays zero.
    bool getStatus(Z81_status_t& status, unsigned waitMs);
    // Waits for the reply only when `data` is given.
    bool downloadCapture(int offset, int length, unsigned char* data, int* count);

signals:
    void statusChanged(std::shared_ptr<Z81_status_t> status);

private:
    bool direct(const Z81_direct_ctrl_req_t& request, Z81_direct_ctrl_rsp_t* response);
    template <auto& Command, class... Args> bool locked(Args... args);
    std::shared_ptr<QRecursiveMutex> mutex_;
};
