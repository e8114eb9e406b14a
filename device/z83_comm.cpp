/*
 * Turns raw probe codes into physical values, sends the Z83 requests that need packing or
 * splitting, and computes an energy calibration without any traffic. Single-value readings hand
 * their raw command and a conversion lambda to convertedReading, which decides whether the outputs
 * are written. Z83_energy_calib solves for a new offset and gain, and turns to the high voltage
 * when the gain code leaves its range.
 */
#include "device/z83_comm.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kWaitNone = 0;

// A raw reading followed by its conversion, written only after success.
template <class Raw, class Out, class Convert>
int convertedReading(int (*command)(int, Raw*, int), int conn, Out* rawOut, float* value, int wait,
                     Convert convert)
{
    Raw raw{};
    const int r = command(conn, &raw, wait);
    // With wait 0 the outputs stay untouched even when the status is 0, so the zero that raw
    // starts with is not passed off as a reading.
    if (r == 0 && wait != kWaitNone) {
        if (rawOut)
            *rawOut = Out(raw);
        if (value)
            *value = float(convert(double(raw)));
    }
    return r;
}

bool isFinite(double v) { return std::isfinite(v); }
// Converting a double outside the range of int is undefined, so this test has to come before the
// cast; NaN fails it too.
bool inInt(double v) { return isFinite(v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

} // namespace

int Z83_Test_USB(int conn, const void* request, int requestLength, void* reply, int* received, int wait)
{
    return ctab::sendBytes(conn, 1002, 0, 1000, request, requestLength, reply, reply ? 1 : 0, received,
                           wait);
}

int Z83_Get_Offset_ADC0(int conn, int reference, unsigned short* raw, float* value, int wait)
{
    return convertedReading(Z83_Get_Offset_ADC0_raw, conn, raw, value, wait,
                            [&](double x) { return (reference - x) * 75.9375 / 8192; });
}

int Z83_Get_Gain_ADC0(int conn, int reference, int* raw, float* value, int wait)
{
    return convertedReading(Z83_Get_Gain_ADC0_raw, conn, raw, value, wait,
                            [&](double x) { return (x - reference) * 0.03125 / 4096 + 1; });
}

int Z83_Get_LLDiscr(int conn, unsigned short* raw, float* value, int wait)
{
    return convertedReading(Z83_Get_LLDiscr_raw, conn, raw, value, wait,
                            [](double x) { return x * 2430 / 4096; });
}

int Z83_Get_High_Voltage(int conn, unsigned short* raw, float* value, int wait)
{
    return convertedReading(Z83_Get_High_Voltage_raw, conn, raw, value, wait,
                            [](double x) { return x * 0.9565 + 12.6 + 0.5; });
}

int Z83_Get_ADC0(int conn, unsigned short* raw, float* value, int wait)
{
    return convertedReading(Z83_Get_ADC0_raw, conn, raw, value, wait,
                            [](double x) { return x * 2430 / 65536; });
}

int Z83_Get_Temperature(int conn, float* temperature, int wait)
{
    return convertedReading(Z83_Get_Temperature_raw, conn, static_cast<unsigned short*>(nullptr),
                            temperature, wait, [](double x) { return x / 10; });
}

int Z83_Get_3_Voltage(int conn, float* first, float* second, float* third, int wait)
{
    Z83_three_voltages raw{};
    const int r = Z83_Get_3_Voltage_raw(conn, &raw, wait);
    const bool ok = r == 0;
    // A raw 512 becomes 1215 here, which gives about 1004.1 for the first output and 2.43 for
    // either of the others.
    auto at = [&](int i) { return double(ctab::getU16(raw.bytes + 2 * i)) * 2430 / 1024; };
    if (first)
        *first = ok ? float(at(0) / 1.21) : 0.0f;
    if (second)
        *second = ok ? float(at(1) / 1000 * 2) : 0.0f;
    if (third)
        *third = ok ? float(at(2) / 1000 * 2) : 0.0f;
    return r;
}

int Z83_Set_Param(int conn, const Z83_param_all* block, int wait)
{
    if (!block)
        return ctab::kRefused;
    const int r = Z83_Set_Param_first(conn, block, wait);
    // When the second command fails, the first has already been sent, and the returned status does
    // not tell which of the two failed.
    if (r != 0)
        return r;
    Z83_param_all second{};
    constexpr std::size_t kHalf = sizeof(Z83_param_all) / 2;
    std::memcpy(second.bytes, block->bytes + kHalf, kHalf);
    return Z83_Set_Param_second(conn, &second, wait);
}

int Z83_Set_LUT(int conn, int number, const unsigned char* table, unsigned short* answer, int wait)
{
    Z83_lut_request request{};
    ctab::RecordWriter w(request);
    w.u16(0, uint16_t(number));
    if (table)
        w.bytes(2, table, kZ83LutBytes);
    uint16_t reply = 0;
    const int r = Z83_Set_LUT_raw(conn, &request, &reply, wait);
    // Written after a failure as well, so the status must be checked before the answer is used.
    if (answer)
        *answer = reply;
    return r;
}

int Z83_energy_calib(int, float t1, float t2, float m1, float m2, int channels, int offsetRef, int gainRef,
                     float exponent, int* hv, int* offset, int* gain, int* hvChanged)
{
    if (!hv || !offset || !gain || !hvChanged)
        return kZ83CalibDegenerate;
    const float h = float(2430.0 / channels);
    const float g = float((*gain - gainRef) * 0.03125 / 4096 + 1);
    // 1215 / 131072 equals 75.9375 / 8192, the step of Z83_Get_Offset_ADC0; the two must stay
    // equal for codes and readings to agree.
    const float o = float((offsetRef - *offset) * 1215.0 / 131072);
    const float T1 = t1 * h, T2 = t2 * h;
    // Takes the present gain and offset out of the measured peaks. oNew and G then solve G * (X +
    // oNew) = T for both peaks: with h = 1, g = 1 and o = 0, peaks at 100 and 200 and targets 110
    // and 210 give oNew = 10 and G = 1.
    const float X1 = m1 * h / g - o, X2 = m2 * h / g - o;
    const float oNew = (X1 * T2 - X2 * T1) / (T1 - T2);
    if (X1 + oNew == 0.0f)
        return kZ83CalibDegenerate;
    const float G = T1 / (X1 + oNew);
    const double codeD = double(gainRef) + std::trunc((double(G) - 1) * 131071);
    if (!isFinite(h) || !isFinite(g) || !isFinite(o) || !isFinite(oNew) || !isFinite(G) || !isFinite(codeD))
        return kZ83CalibDegenerate;
    if (codeD >= 0 && codeD <= 8191) {
        // An oNew of 10 is about 1078.8 steps, so the new code is offsetRef - 1079.
        const double offsetD = double(offsetRef) - std::trunc(double(oNew) / (1215.0 / 131072) + 0.5);
        if (!inInt(offsetD))
            return kZ83CalibDegenerate;
        *offset = int(offsetD);
        *gain = int(codeD);
        *hvChanged = 0;
        return 0;
    }
    // The gain code does not fit, so the correction goes into the high voltage, while offset and
    // gain keep their old values. Up to 1024 codes outside the range the factor is moved 0.02
    // further out: gainRef 4096 and G = 1.035 give code 8683, hence B = 1.055.
    float B = G;
    if (codeD >= -1023 && codeD <= -1)
        B = float(G - 0.02);
    else if (codeD >= 8192 && codeD <= 9215)
        B = float(G + 0.02);
    const double V = *hv * 0.9565 + 12.6;
    const float Vn = float(V * std::pow(double(B), double(exponent)));
    // Inverts the code-to-voltage line above. With hv 1000, B = 1.055 and exponent 0.1276, V =
    // 969.1 rises to about 975.7, which is code 1006.
    const double hvD = std::trunc((double(Vn) - 12.6) / 0.9565);
    if (!inInt(hvD))
        return kZ83CalibDegenerate;
    *hv = int(hvD);
    *hvChanged = 1;
    return 0;
}
