#pragma once
// Protocol object of the Z97 climate controller (model id 24): locked
// wrappers over the node-addressed parameter and status commands; no
// events. Every device call but restart holds the object's recursive mutex.

#include <QRecursiveMutex>
#include <QString>

#include <memory>

#include "device/z97_comm.h"
#include "protocols/protocol.h"

class Z97Protocol : public Protocol {
    Q_OBJECT
public:
    Z97Protocol();

    void bind(int connId, QThread* worker) override;
    // Keeps the connection id and emits nothing: the controller's calls
    // then fail on the closed connection.
    void unbind() override;
    int type() const override { return kZ97ModelId; }

    bool getParamsFVZ(unsigned short node, Z97_ctrl_params_fvz_t& r);
    bool setParamsFVZ(unsigned short node, Z97_ctrl_params_fvz_t& r);
    bool getStatusFVZ(unsigned short node, Z97_ctrl_status_fvz_t& r);
    bool getParamsCond(unsigned short node, Z97_ctrl_params_cond_t& r);
    bool setParamsCond(unsigned short node, Z97_ctrl_params_cond_t& r);
    bool getStatusCond(unsigned short node, Z97_ctrl_status_cond_t& r);
    bool getParamsEvapAir1(unsigned short node, Z97_ctrl_params_evap_air1_t& r);
    bool setParamsEvapAir1(unsigned short node, Z97_ctrl_params_evap_air1_t& r);
    bool getStatusEvapAir1(unsigned short node, Z97_ctrl_status_evap_air1_t& r);
    bool getParamsEvapAir2(unsigned short node, Z97_ctrl_params_evap_air2_t& r);
    bool setParamsEvapAir2(unsigned short node, Z97_ctrl_params_evap_air2_t& r);
    bool getStatusEvapAir2(unsigned short node, Z97_ctrl_status_evap_air2_t& r);
    bool getParamsEvapWater(unsigned short node, Z97_ctrl_params_evap_water_t& r);
    bool setParamsEvapWater(unsigned short node, Z97_ctrl_params_evap_water_t& r);
    bool getStatusEvapWater(unsigned short node, Z97_ctrl_status_evap_water_t& r);
    bool getParamsHMI_AC(unsigned short node, Z97_hmi_ac_params_t& r);
    bool setParamsHMI_AC(unsigned short node, Z97_hmi_ac_params_t& r);
    bool getStatusHMI_AC(unsigned short node, Z97_hmi_ac_status_t& r);
    bool getStatusHMI_AC2(unsigned short node, Z97_hmi_ac_status_t& r);
    bool getParamsHMI_FVZ(unsigned short node, Z97_hmi_fvz_params_t& r);
    bool setParamsHMI_FVZ(unsigned short node, Z97_hmi_fvz_params_t& r);
    bool getStatusHMI_FVZ(unsigned short node, Z97_hmi_fvz_status_t& r);
    bool getStatusHMI_FVZ2(unsigned short node, Z97_hmi_fvz_status_t& r);
    bool getStatusCtrl(unsigned short node, Z97_ctrl_status_t& r);
    bool setOverride(unsigned short node, Z97_ctrl_mode_override_t& r);

    QString getFwVersion(int node);
    QString getSerial(int node);
    bool restart(int node);   // unlocked; true when the frame was written

private:
    template <auto& Command, class Rec> bool locked(unsigned short node, Rec& r);
    std::shared_ptr<QRecursiveMutex> mutex_;
};
