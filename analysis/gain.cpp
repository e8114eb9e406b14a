#include "analysis/gain.h"

#include "analysis/RQ_subr.h"
#include "analysis/stab.h"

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
    bool out_of_tolerance = false;
    switch (flags & GAIN_MODE_MASK) {
    case 0:
        break;
    case 1:
        out_of_tolerance = !(static_cast<double>(m) >= 0.98 && static_cast<double>(m) <= 1.02);
        break;
    case 2:
        if (m >= 0.5f && m <= 2.0f)
            state->gain = m;
        else
            out_of_tolerance = true;
        break;
    case 3:
        if (static_cast<double>(m) >= 0.95 && static_cast<double>(m) <= 1.05)
            state->gain = m;
        else
            out_of_tolerance = true;
        break;
    }
    if (out_of_tolerance) {
        if (state->bias > 25.0f) {
            state->bias += (*expected - *found) * state->bias_coef;
            state->gain = 1.0f;
            return GAIN_HV_CHANGED;
        }
        // No usable high-voltage control: the digital gain takes all of it.
        state->gain = m;
    }
    if (flags & GAIN_STORE_FWHM)
        state->peak_width = rel_fwhm;
    return GAIN_STABILISED;
}
