#include "analysis/gain.h"

#include "analysis/RQ_subr.h"
#include "analysis/stab.h"

#include <cmath>

bool gain_control_state_finite(const gain_control_state* state)
{
    return state && std::isfinite(state->bias) && std::isfinite(state->gain) && std::isfinite(state->bias_coef);
}

int gain_control_exec(gain_control_state* state, uint32_t flags, const int32_t* counts, int nominal_channels,
                      int channels, float* expected, float* found, int32_t* code, int search_flags, int variant)
{
    float exp_local = 0.0f, found_local = 0.0f;
    int32_t code_local = 0;
    if (!expected)
        expected = &exp_local;
    if (!found)
        found = &found_local;
    if (!code)
        code = &code_local;
    *expected = 0.0f;
    *found = 0.0f;
    *code = 0;
    if (!state || (!counts && channels > 0))
        return GAIN_BAD_ARGS;
    // The record comes from the device: a value that is not a number would
    // make every comparison below false and pass on as a result.
    if (!gain_control_state_finite(state))
        return GAIN_BAD_STATE;

    float w = state->peak_width;
    if (!(w >= 4.0f && w <= 20.0f))
        w = 8.0f;

    // Every line energy is looked for at energy / 3 channels.
    const energy_calib calib = {0.0f, 3.0f, 0.0f};
    peak_info peaks[25];
    const int n = RQ_search_peaks(counts, channels, w, peaks, 25, calib, static_cast<uint32_t>(search_flags));
    if (n == 0)
        return GAIN_NO_PEAKS;

    float rel_fwhm = w;
    int rc = 0;
    if (flags & GAIN_REF_CESIUM) {
        rc = find_cesium(peaks, n, calib, expected, found, nullptr, nullptr, &rel_fwhm, code, 1000.0f, 200.0f,
                         variant);
    } else if (flags & GAIN_REF_URANIUM) {
        rc = find_uranium(peaks, n, calib, expected, found, nullptr, nullptr, &rel_fwhm, code);
    } else if (flags & GAIN_REF_NATURAL) {
        uint32_t mask = 0;
        rc = find_natural_stab(peaks, n, calib, w, expected, found, &mask, variant);
        *code = static_cast<int32_t>(mask);
    }
    if (rc != 0)
        return rc;
    if (*expected == 0.0f || *found == 0.0f)
        return GAIN_ZERO_CHANNEL;

    const float m = *expected / *found * state->gain;
    // The new values are made here and take the state's place only when
    // each is one the detector can take.
    float bias = state->bias, gain = state->gain, width = state->peak_width;
    bool out_of_tolerance = false;
    switch (flags & GAIN_MODE_MASK) {
    case 0:
        break;
    case 1:
        out_of_tolerance = !(static_cast<double>(m) >= 0.98 && static_cast<double>(m) <= 1.02);
        break;
    case 2:
        if (m >= 0.5f && m <= 2.0f)
            gain = m;
        else
            out_of_tolerance = true;
        break;
    case 3:
        if (static_cast<double>(m) >= 0.95 && static_cast<double>(m) <= 1.05)
            gain = m;
        else
            out_of_tolerance = true;
        break;
    }
    int result = GAIN_STABILISED;
    if (out_of_tolerance && bias > 25.0f) {
        bias += (*expected - *found) * state->bias_coef;
        gain = 1.0f;
        result = GAIN_HV_CHANGED;
        // No supply takes a voltage below 0 V.
        if (!(bias >= 0.0f))
            return GAIN_BAD_RESULT;
    } else if (out_of_tolerance) {
        // No usable high-voltage control: the digital gain takes all of it.
        gain = m;
    }
    const bool store_width = result == GAIN_STABILISED && (flags & GAIN_STORE_FWHM);
    if (store_width)
        width = rel_fwhm;
    // The state's own values were finite: one that is not came from this
    // step (an overflow, a bias_coef of the largest floats). A width the
    // step does not set stays as it is, whatever it holds.
    if (!std::isfinite(bias) || !std::isfinite(gain) || (store_width && !std::isfinite(width)))
        return GAIN_BAD_RESULT;
    state->bias = bias;
    state->gain = gain;
    state->peak_width = width;
    return result;
}
