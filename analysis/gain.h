#pragma once
// One step of detector energy stabilisation: find the peaks of a detector's
// accumulated spectrum, locate a reference line, and correct the detector's
// digital gain or high voltage in the caller's state record. Talks to no
// device; the caller writes the corrected values and decides from the result
// whether to accumulate again.

#include <cstdint>

// Per-detector state, owned by the caller.
struct gain_control_state {
    float bias;        // high voltage, volts
    float gain;        // digital gain factor, 1.0 = unity
    float peak_width;  // peak-search width parameter (relative FWHM scale, percent)
    float bias_coef;   // high-voltage change in volts per channel of line shift
    int32_t counter;   // not used by the step
    float limit;       // not used by the step
};

// Flag word.
enum : uint32_t {
    GAIN_MODE_MASK = 0x03,      // 0 none, 1 HV +-2 %, 2 gain 0.5..2.0, 3 gain +-5 %
    GAIN_REF_CESIUM = 0x04,     // Cs-137 source
    GAIN_REF_NATURAL = 0x08,    // natural background
    GAIN_STORE_FWHM = 0x10,     // store the reference line's relative FWHM in peak_width
    GAIN_REF_URANIUM = 0x20,    // uranium ore
};

// Result codes.
enum {
    GAIN_STABILISED = 0,
    GAIN_HV_CHANGED = -1,
    GAIN_UNEXPLAINED = -2,
    GAIN_NOT_FOUND = -3,
    GAIN_NO_PEAKS = -4,
    GAIN_ZERO_CHANNEL = -5,
    // -6 is the stabilisation dialog's own time-out.
    GAIN_BAD_ARGS = -7,         // state missing, or counts missing for a non-empty spectrum
    GAIN_BAD_STATE = -8,        // the state's high voltage, gain or bias_coef is not a finite number
    GAIN_BAD_RESULT = -9,       // the correction would set the high voltage below 0 V, or a value
                                // that is not a finite number
};

// True when the values the step works with (bias, gain, bias_coef) are
// finite numbers. peak_width is not asked: the step searches with 8 in
// place of any width outside 4..20.
bool gain_control_state_finite(const gain_control_state* state);

// expected, found and code may be null. nominal_channels does not influence
// the step. A step that fails (any result but 0 and -1) leaves the state as
// it was. GAIN_BAD_STATE comes before the spectrum is searched;
// GAIN_BAD_RESULT after the line was found, expected and found telling its
// shift.
int gain_control_exec(gain_control_state* state, uint32_t flags, const int32_t* counts, int nominal_channels,
                      int channels, float* expected, float* found, int32_t* code, int search_flags, int variant);
