/*
 * Turns a Spectrum into channel counts: expected sums the continuum and peaks, and counts rounds
 * those means or draws a Poisson variate for each from one generator. A variate uses a varying
 * number of draws, so changing one channel's mean can alter the noise in later channels.
 */
#include "synth_spectrum.h"

#include <cmath>

namespace synth {

namespace {

// The half step excludes both ends, so poisson never takes log(0) or divides by a zero us.
double uniform(std::mt19937& rng)
{
    // (0, 1), 32 random bits
    return (static_cast<double>(rng()) + 0.5) / 4294967296.0;
}

} // namespace

int64_t poisson(std::mt19937& rng, double mean)
{
    // Written as a negation so that a NaN mean also returns 0.
    if (!(mean > 0.0))
        return 0;
    if (mean < 10.0) {
        // Inversion by multiplication.
        const double limit = std::exp(-mean);
        // With mean 1 the limit is 0.368; draws 0.8, 0.6 and 0.5 give products 0.8, 0.48 and 0.24,
        // so k is 2.
        double prod = uniform(rng);
        int64_t k = 0;
        while (prod > limit) {
            prod *= uniform(rng);
            ++k;
        }
        return k;
    }
    // Transformed rejection with squeeze (Hoermann, PTRS).
    const double slam = std::sqrt(mean), loglam = std::log(mean);
    const double b = 0.931 + 2.53 * slam;
    const double a = -0.059 + 0.02483 * b;
    const double invalpha = 1.1239 + 1.1328 / (b - 3.4);
    const double vr = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
        const double u = uniform(rng) - 0.5;
        const double v = uniform(rng);
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
        // Accepts most candidates without the costly logarithms and lgamma below.
        if (us >= 0.07 && v <= vr)
            return static_cast<int64_t>(k);
        if (k < 0.0 || (us < 0.013 && v > us))
            continue;
        if (std::log(v) + std::log(invalpha) - std::log(a / (us * us) + b) <= -mean + k * loglam - std::lgamma(k + 1.0))
            return static_cast<int64_t>(k);
    }
}

std::vector<double> expected(const Spectrum& s)
{
    std::vector<double> m(s.channels);
    for (int x = 0; x < s.channels; ++x) {
        double v = s.flat + s.continuum * std::exp(-x / s.decay);
        for (const Peak& p : s.peaks) {
            const double u = (x - p.position) / p.fwhm;
            // The factor 4 ln 2 makes the height fall to half at u = 0.5, half an FWHM from the
            // centre.
            v += p.height * std::exp(-4.0 * std::log(2.0) * u * u);
        }
        m[x] = v;
    }
    return m;
}

std::vector<int32_t> counts(const Spectrum& s, unsigned seed)
{
    const std::vector<double> m = expected(s);
    std::vector<int32_t> c(m.size());
    std::mt19937 rng(seed);
    for (size_t i = 0; i < m.size(); ++i)
        c[i] = static_cast<int32_t>(seed == 0 ? std::lround(m[i]) : poisson(rng, m[i]));
    return c;
}

Peak line_at_kev(double kev, double height, double gain)
{
    // About 7 % FWHM at 662 keV, scaling with the square root of the energy.
    const double ch = kev / 3.0 * gain;
    // At 662 keV and gain 1 this gives channel 220.7 and a width of 15.4 channels; gain scales
    // both.
    const double rel = 0.07 * std::sqrt(662.0 / kev);
    return Peak{ch, rel * ch, height};
}

Spectrum cesium_source(double gain)
{
    Spectrum s;
    s.continuum = 3000;
    s.decay = 150;
    s.flat = 20;
    s.peaks = {line_at_kev(662, 4000, gain)};
    return s;
}

Spectrum natural_background()
{
    Spectrum s;
    s.continuum = 6000;
    s.decay = 140;
    s.flat = 15;
    s.peaks = {line_at_kev(239, 900),  line_at_kev(352, 700),  line_at_kev(583, 500), line_at_kev(609, 800),
               line_at_kev(911, 300),  line_at_kev(1120, 250), line_at_kev(1460, 600), line_at_kev(1764, 200),
               line_at_kev(2615, 150)};
    return s;
}

} // namespace synth
