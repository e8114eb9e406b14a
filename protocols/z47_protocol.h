#pragma once
// Protocol object of the Z47 spectrum probe (model id 1): one wrapper per
// probe command, the energy calibration, and the 256-channel spectrum event.

#include <QMetaType>
#include <QString>

#include <memory>

#include "device/z47_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"
#include "protocols/spectrum.h"

namespace detail {
void Z47EventSpect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
void Z47EventTotal(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
void Z47EventButton(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
} // namespace detail

extern const evt::Hook kZ47Hooks[3];

class Z47Protocol : public Protocol {
    Q_OBJECT
public:
    Z47Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ47ModelId; }
    bool receiveData(QVariant& data) override;

    bool buzzerTest();
    bool backlightTest(signed char value);
    bool getCurrent(short& value);
    bool getVoltage(short& value);
    bool getAccumCurrent(short& value);
    bool getHighVoltage(short& value);
    bool setHighVoltage(unsigned short value);
    bool setLLDiscr(unsigned short value);
    bool setOffsetADC(unsigned short value);
    bool getTemperature(float& value);
    bool get4Voltage(short& v1, short& v2, short& v3, short& v4);
    bool getParams(Z47_param& params);
    bool setParams(Z47_param& params);
    bool startMeas(unsigned short mode, bool second);
    bool stopMeas();
    // False only when the arithmetic has no finite result (nothing changed).
    bool energyCalib(float t1, float t2, float m1, float m2, int channels, int& hv, int& changed);
    QString getFwVersion();

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
};
