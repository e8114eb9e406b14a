/*
 * Wraps the Z47 commands whose replies need unpacking into plain outputs, and adds a calibration
 * step that only calculates.
 */
#include "device/z47_comm.h"

#include <cmath>
#include <limits>

int Z47_Button_Test(int conn, const void* request, int requestLength, void* reply, const int* capacity,
                    int wait)
{
    // A null capacity counts as zero bytes of reply room.
    return ctab::sendBytes(conn, 1104, 0, 1000, request, requestLength, reply, capacity ? *capacity : 0,
                           nullptr, wait);
}

int Z47_Get_4_Voltage(int conn, short* v1, short* v2, short* v3, short* v4, int wait)
{
    Z47_voltages raw{};
    const int r = Z47_Get_4_Voltage_raw(conn, &raw, wait);
    if (r != 0)
        return r;
    short* outs[] = {v1, v2, v3, v4};
    for (int i = 0; i < 4; ++i)
        if (outs[i])
            *outs[i] = short(ctab::getU16(raw.bytes + 2 * i));
    return r;
}

int Z47_Get_Temperature(int conn, float* temperature, int wait)
{
    Z47_temperature raw{};
    const int r = Z47_Get_Temperature_raw(conn, &raw, wait);
    if (temperature)
        *temperature = float(ctab::getU16(raw.bytes)) / 10.0f;
    return r;
}

int Z47_Energy_Calib(int, float t1, float, float m1, float, int, int* hv, int* changed)
{
    // Both pointers are needed: hv is the input as well as the result.
    if (!hv || !changed)
        return kZ47CalibDegenerate;
    const float ratio = t1 / m1;
    // Adding 0.5 before truncating rounds positive values to the nearest integer. With hv 800 and
    // ratio 2, 800 * 2^0.1237 is about 871.6, giving 872.
    const double next = std::trunc(double(*hv) * std::pow(double(ratio), 0.1237) + 0.5);
    // Checked before the cast, because converting a double outside int's range is undefined. A
    // zero m1 ends here.
    if (!std::isfinite(ratio) || !std::isfinite(next) || next < std::numeric_limits<int>::min()
        || next > std::numeric_limits<int>::max())
        return kZ47CalibDegenerate;
    if (int(next) != *hv) {
        *hv = int(next);
        *changed = 1;
    } else {
        *changed = 0;
    }
    return 0;
}
