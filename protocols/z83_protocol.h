#pragma once
// Protocol object of the Z83 spectrum probe (model id 2): one wrapper per
// probe command with the physical conversions, the energy calibration, the
// variable-length spectrum event and the GM/neutron total event.

#include <QMetaType>
#include <QString>

#include <memory>

#include "device/z83_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"
#include "protocols/spectrum.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z83_gm_neut_total>)

namespace detail {
void Z83EventSpect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
void Z83EventGmNeut(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
} // namespace detail

extern const evt::Hook kZ83Hooks[2];

class Z83Protocol : public Protocol {
    Q_OBJECT
public:
    Z83Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ83ModelId; }
    bool receiveData(QVariant& data) override;

    bool getHighVoltage(unsigned short& raw, float& value);
    bool setHighVoltage(unsigned short value);
    bool getGainADC0(int reference, int& raw, float& value);
    bool setGainADC0(int value);
    bool getOffsetADC0(int reference, unsigned short& raw, float& value);
    bool setOffsetADC0(unsigned short value);
    bool getTemperature(float& value);
    bool get3Voltage(float& first, float& second, float& third);
    bool getGainCalibration(unsigned short& value);
    bool getOffsetCalibration(unsigned short& value);
    bool getParams(Z83_param_all& params);
    bool setParams(const Z83_param_all& params);
    bool sendLUT(unsigned short number, unsigned char* table, unsigned short& answer);
    bool linearLUT();
    bool scan(unsigned short value);
    // Stops first; false without starting when the stop fails.
    bool startMeas(unsigned short mode);
    bool stopMeas();
    bool energyCalib(float t1, float t2, float m1, float m2, int channels, int offsetRef, int gainRef,
                     int& hv, int& offset, int& gain, int& hvChanged);
    QString getFWVersion();

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void gmNeutData(std::shared_ptr<Z83_gm_neut_total> gmNeut);
};
