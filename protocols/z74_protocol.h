#pragma once
// Protocol object of the Z74 MCA probe (model id 16): high voltage, gain,
// measurement, parameter and status blocks, the energy calibration, and the
// spectrum event carrying a 1024-channel and a 256-channel spectrum.

#include <QMetaType>

#include <memory>

#include "device/z74_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"
#include "protocols/spectrum.h"

namespace detail {
void Z74_event_spect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
void Z74_event_pulse(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
} // namespace detail

extern const evt::Hook kZ74Hooks[2];

class Z74Protocol : public Protocol {
    Q_OBJECT
public:
    Z74Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ74ModelId; }
    bool receiveData(QVariant& data) override;

    bool getHv(float* hv);
    bool setHv(float hv);
    bool getGain(float* gain);
    bool setGain(float gain);
    bool measStart(int value);
    bool measStop();
    bool getParams(Z74_params& params);
    bool setParams(Z74_params& params);
    bool getStatus(Z74_status& status);
    bool energyCalib(float t, float m, float power, float* hv, float* gain, int* changed);

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void spectrumData256(std::shared_ptr<Spectrum> spectrum);
};
