#pragma once
// Protocol object of the Z75 MCA probe (model id 6) and its spectrum type:
// a Spectrum that also carries the probe's two totals and ADC number.

#include <QMetaType>
#include <QString>

#include <memory>

#include "device/z75_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"
#include "protocols/spectrum.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z75_mca_spect>)

class Z75Spectrum : public Spectrum {
    Q_OBJECT
    Q_PROPERTY(unsigned int total1 READ total1 WRITE setTotal1)
    Q_PROPERTY(unsigned int total2 READ total2 WRITE setTotal2)
    Q_PROPERTY(unsigned int adc_num READ adcNum WRITE setAdcNum)
public:
    using Spectrum::Spectrum;

    unsigned int total1() const { return total1_; }
    void setTotal1(unsigned int v) { total1_ = v; }
    unsigned int total2() const { return total2_; }
    void setTotal2(unsigned int v) { total2_ = v; }
    unsigned int adcNum() const { return adcNum_; }
    void setAdcNum(unsigned int v) { adcNum_ = v; }

    // Sums as a Spectrum does; the three values are taken over (not added)
    // from a spectrum that has them.
    Spectrum& operator+=(const Spectrum& other) override;

private:
    unsigned int total1_ = 0, total2_ = 0, adcNum_ = 0;
};

namespace detail {
void Z75EventSpect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
} // namespace detail

extern const evt::Hook kZ75Hooks[1];

class Z75Protocol : public Protocol {
    Q_OBJECT
public:
    Z75Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ75ModelId; }
    bool receiveData(QVariant& data) override;

    bool getParams(Z75_params& params);
    bool setParams(Z75_params params);
    bool getStatus(Z75_status& status);
    bool getParamsMca(Z75_params_mca& params);
    bool setParamsMca(Z75_params_mca params);
    bool startMeas();
    bool stopMeas();
    bool clearLogs(int value);
    bool getMeasLogNumEntries(int& first, int& second);
    bool getMeasLogEntry(int first, int second, Z75_meas_entry& entry);
    bool getWP(unsigned int& wp);
    bool setWP(unsigned int wp);
    static QString getModelName(int) { return QStringLiteral("HB-28"); }

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
};
