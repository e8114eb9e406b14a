#pragma once
// Protocol object of the Z62 climate-unit controller (model id 22): locked
// and unlocked wrappers of its unit commands, and a worker in the device
// object's worker thread that reads unit status on request (one unit, or
// the sweep over the HMI, heater and evaporator of nodes 0x104, 0x204 and
// 0x304) and hands the records back as queued signals.

#include <QMetaType>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

#include "device/z62_comm.h"
#include "protocols/poll_worker.h"
#include "protocols/protocol.h"

Q_DECLARE_METATYPE(Z62_cond_status)
Q_DECLARE_METATYPE(Z62_hmi_status)
Q_DECLARE_METATYPE(Z62_heater_status)
Q_DECLARE_METATYPE(Z62_evap_status)

class Z62Protocol : public Protocol {
    Q_OBJECT
public:
    Z62Protocol();
    ~Z62Protocol() override;

    void bind(int connId, QThread* worker) override;
    void unbind() override;
    int type() const override { return kZ62ModelId; }

    // Locked: the mutex is held for the exchange.
    bool getParamsHmi(unsigned short node, Z62_hmi_params& params);
    bool setParamsHmi(unsigned short node, Z62_hmi_params& params);
    bool getStatusHmi(unsigned short node, Z62_hmi_status& status);
    bool getParamsHeat(unsigned short node, Z62_heater_params& params);
    bool setParamsHeat(unsigned short node, Z62_heater_params& params);
    bool getStatusHeat(unsigned short node, Z62_heater_status& status);
    bool getParamsEvap(unsigned short node, Z62_evap_params& params);
    bool setParamsEvap(unsigned short node, Z62_evap_params& params);
    bool getStatusEvap(unsigned short node, Z62_evap_status& status);
    bool getParamsCond(Z62_cond_params& params);
    bool setParamsCond(Z62_cond_params& params);
    bool getStatusCond(Z62_cond_status& status);
    bool readExtFlash(int node, short block, unsigned char* data) const;
    bool eraseExtFlash(int node, int& result) const;
    bool writeExtFlash(int node, short block, const unsigned char* data, unsigned length) const;
    bool flashFW(int node, bool flag, unsigned value) const;
    QString getFwVersion(int node);

    // Unlocked: one transaction each, serialised by the connection alone.
    bool getErrorLog(unsigned short node, Z62_error_log& log);
    bool resetErrorLog(unsigned short node);
    bool setHmiModeManual(unsigned short node, Z62_hmi_mode_manual& mode);
    bool setHeaterModeManual(unsigned short node, Z62_heater_mode_manual& mode);
    bool setEvapModeManual(unsigned short node, Z62_evap_mode_manual& mode);
    bool setCondModeManual(Z62_cond_mode_manual& mode);
    bool restart(int node);

    // Status requests to the worker; false when there is none.
    bool readStatusHHE(int subnet);
    bool readStatusHmi(int addr);
    bool readStatusHeater(int addr);
    bool readStatusEvap(int addr);
    bool readStatusCond();

    const QObject* worker() const { return worker_.get(); }

signals:
    void getHHEStatus(int subnet);
    void getCondStatus();
    void getHmiStatus(int addr);
    void getHeaterStatus(int addr);
    void getEvapStatus(int addr);
    void statusCondData(Z62_cond_status status);
    void statusHmiData(Z62_hmi_status status);
    void statusHeaterData(Z62_heater_status status);
    void statusEvapData(Z62_evap_status status);

public slots:
    bool receiveData(QVariant& data) override;

private:
    bool hasWorker() const { return worker_.get() != nullptr; }

    std::shared_ptr<QRecursiveMutex> mutex_;
    WorkerSlot worker_;
};

namespace detail {

class Z62AsyncHandler : public PollWorker {
    Q_OBJECT
public:
    Z62AsyncHandler(int connId, std::shared_ptr<QRecursiveMutex> mutex);

signals:
    void statusCondData(Z62_cond_status status);
    void statusHmiData(Z62_hmi_status status);
    void statusHeaterData(Z62_heater_status status);
    void statusEvapData(Z62_evap_status status);

public slots:
    void getHHEStatus(int subnet);
    void getCondStatus();
    void getHmiStatus(int addr);
    void getHeaterStatus(int addr);
    void getEvapStatus(int addr);

private:
    void readHhe(int node);
};

} // namespace detail
