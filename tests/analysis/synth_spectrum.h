#pragma once
// Synthetic gamma spectra for the peak-analysis tests: Gaussian peaks on an
// exponential continuum with Poisson noise from a seed. The generator is our
// own (on top of mt19937) so that a seed gives the same spectrum with any
// standard library.

#include <cstdint>
#include <random>
#include <vector>

namespace synth {

struct Peak {
    double position;  // channel
    double fwhm;      // channels
    double height;    // counts per channel at the centre
};

struct Spectrum {
    int channels = 1500;
    double continuum = 0.0;   // counts per channel at channel 0
    double decay = 300.0;     // continuum e-folding length, channels
    double flat = 0.0;        // constant counts per channel
    std::vector<Peak> peaks;
};

// Mean counts per channel.
std::vector<double> expected(const Spectrum& s);

// Counts with Poisson noise drawn from the seed (seed 0: the rounded means).
std::vector<int32_t> counts(const Spectrum& s, unsigned seed);

// One Poisson variate of the given mean.
int64_t poisson(std::mt19937& rng, double mean);

// A peak at energy keV for the gain-control calibration (3 keV per channel),
// with a NaI-like width.
Peak line_at_kev(double kev, double height, double gain = 1.0);

// A Cs-137 source on its Compton continuum, the 662 keV line at
// gain * 662 / 3 channels.
Spectrum cesium_source(double gain);

// Natural background: K-40 and the lines of the uranium and thorium series on
// a steep continuum.
Spectrum natural_background();

} // namespace synth
