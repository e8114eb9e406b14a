/*
 * Sends node-addressed commands to the controller, nearly all through one template that takes the
 * mutex, calls the device function and maps 0 to true. A macro generates the record methods from
 * it, while the text queries add their own conversion to QString.
 */
#include "protocols/z97_protocol.h"

#include <QMutexLocker>

#include <cstring>

Z97Protocol::Z97Protocol() : mutex_(std::make_shared<QRecursiveMutex>()) {}

void Z97Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
}

void Z97Protocol::unbind() {}

// Command is a template argument, so each instance is tied to one device function and the compiler
// checks that the record type fits it.
template <auto& Command, class Rec> bool Z97Protocol::locked(unsigned short node, Rec& r)
{
    QMutexLocker lock(mutex_.get());
    return Command(connId_, int(node), &r, 1) == 0;
}

// Each use pairs a method with its command and record; the record must match the declaration in
// the class.
#define Z97_WRAP(method, command, record)                                                          \
    bool Z97Protocol::method(unsigned short node, record& r) { return locked<command>(node, r); }

Z97_WRAP(getParamsFVZ, Z97_ctrl_get_params_fvz, Z97_ctrl_params_fvz_t)
Z97_WRAP(setParamsFVZ, Z97_ctrl_set_params_fvz, Z97_ctrl_params_fvz_t)
Z97_WRAP(getStatusFVZ, Z97_ctrl_get_status_fvz, Z97_ctrl_status_fvz_t)
Z97_WRAP(getParamsCond, Z97_ctrl_get_params_cond, Z97_ctrl_params_cond_t)
Z97_WRAP(setParamsCond, Z97_ctrl_set_params_cond, Z97_ctrl_params_cond_t)
Z97_WRAP(getStatusCond, Z97_ctrl_get_status_cond, Z97_ctrl_status_cond_t)
Z97_WRAP(getParamsEvapAir1, Z97_ctrl_get_params_evap_air1, Z97_ctrl_params_evap_air1_t)
Z97_WRAP(setParamsEvapAir1, Z97_ctrl_set_params_evap_air1, Z97_ctrl_params_evap_air1_t)
Z97_WRAP(getStatusEvapAir1, Z97_ctrl_get_status_evap_air1, Z97_ctrl_status_evap_air1_t)
Z97_WRAP(getParamsEvapAir2, Z97_ctrl_get_params_evap_air2, Z97_ctrl_params_evap_air2_t)
Z97_WRAP(setParamsEvapAir2, Z97_ctrl_set_params_evap_air2, Z97_ctrl_params_evap_air2_t)
Z97_WRAP(getStatusEvapAir2, Z97_ctrl_get_status_evap_air2, Z97_ctrl_status_evap_air2_t)
Z97_WRAP(getParamsEvapWater, Z97_ctrl_get_params_evap_water, Z97_ctrl_params_evap_water_t)
Z97_WRAP(setParamsEvapWater, Z97_ctrl_set_params_evap_water, Z97_ctrl_params_evap_water_t)
Z97_WRAP(getStatusEvapWater, Z97_ctrl_get_status_evap_water, Z97_ctrl_status_evap_water_t)
Z97_WRAP(getParamsHMI_AC, Z97_hmi_ac_get_params, Z97_hmi_ac_params_t)
Z97_WRAP(setParamsHMI_AC, Z97_hmi_ac_set_params, Z97_hmi_ac_params_t)
Z97_WRAP(getStatusHMI_AC, Z97_hmi_ac_get_status, Z97_hmi_ac_status_t)
Z97_WRAP(getStatusHMI_AC2, Z97_hmi_ac2_get_status, Z97_hmi_ac_status_t)
Z97_WRAP(getParamsHMI_FVZ, Z97_hmi_fvz_get_params, Z97_hmi_fvz_params_t)
Z97_WRAP(setParamsHMI_FVZ, Z97_hmi_fvz_set_params, Z97_hmi_fvz_params_t)
Z97_WRAP(getStatusHMI_FVZ, Z97_hmi_fvz_get_status, Z97_hmi_fvz_status_t)
Z97_WRAP(getStatusHMI_FVZ2, Z97_hmi_fvz2_get_status, Z97_hmi_fvz_status_t)
Z97_WRAP(getStatusCtrl, Z97_ctrl_get_status, Z97_ctrl_status_t)
Z97_WRAP(setOverride, Z97_ctrl_set_override_mode, Z97_ctrl_mode_override_t)

#undef Z97_WRAP

QString Z97Protocol::getFwVersion(int node)
{
    Z97_text_t text{};
    // The node is cut to 16 bits: 65537 addresses node 1. getSerial and restart pass the full int.
    if (!locked<Z97_get_fw_version>(uint16_t(node), text))
        return {};
    const char* p = reinterpret_cast<const char*>(text.bytes);
    // strnlen stops at the buffer's end, so a text that fills all its bytes without a terminator
    // is still read within bounds.
    return QString::fromUtf8(p, qsizetype(strnlen(p, sizeof text.bytes)));
}

QString Z97Protocol::getSerial(int node)
{
    // One byte more than the 8 characters used, all zeroed, so a shorter serial ends at its first
    // zero.
    char serial[9] = {};
    QMutexLocker lock(mutex_.get());
    if (Z97_get_serial(connId_, node, serial, 1) != 0)
        return {};
    return QString::fromUtf8(serial, qsizetype(strnlen(serial, 8)));
}

bool Z97Protocol::restart(int node)
{
    // Does not take the mutex, so a restart need not wait for a command running in another thread.
    return Z97_restart(connId_, node) == 0;
}
