#pragma once
// Model of the core logger's gamma spectra used to make the default assay
// calibration (and synthetic samples in the tests): Gaussian full-energy
// peaks of K-40 and the uranium and thorium series over a falling continuum,
// on 1024 channels. Rates are counts per second per unit content (K in %,
// U and Th in ppm); every channel holds the integral of the model over its
// energy interval [a * c, a * (c + 1)] keV, a = keV per channel.

#include <array>
#include <cmath>
#include <vector>

namespace calibmodel {

constexpr int kChannels = 1024;
constexpr double kKeVPerChannel = 3.0;

struct Line {
    double energy;  // keV
    double rate;    // full-energy peak, counts per second per unit content
};

// Component 0 K-40, 1 uranium series, 2 thorium series.
inline const std::vector<Line>& lines(int component)
{
    static const std::vector<Line> k = {{1461.0, 1.5}};
    static const std::vector<Line> u = {
        {295.0, 0.045}, {352.0, 0.08}, {609.0, 0.12}, {1120.0, 0.04}, {1765.0, 0.035}};
    static const std::vector<Line> th = {
        {239.0, 0.08}, {583.0, 0.05}, {911.0, 0.04}, {969.0, 0.025}, {2614.0, 0.03}};
    return component == 0 ? k : (component == 1 ? u : th);
}

// Resolution: 7 % FWHM at 662 keV, FWHM growing with the square root of energy.
inline double sigma(double e)
{
    return 0.07 * 662.0 * std::sqrt(e / 662.0) / 2.3548200450309493;
}

// Detector threshold near 40 keV.
inline double threshold(double e)
{
    return 1.0 / (1.0 + std::exp(-(e - 40.0) / 8.0));
}

// Continuum density (per keV) of one line: falling, ending near the line.
inline double lineContinuum(const Line& l, double e)
{
    if (e <= 0.0)
        return 0.0;
    const double scale = 0.45 * l.energy;
    const double edge = l.energy * 2.0 * l.energy / (511.0 + 2.0 * l.energy);
    const double cut = 0.5 * std::erfc((e - edge) / (2.0 * sigma(edge)));
    return l.rate * 2.5 / scale * std::exp(-e / scale) * cut * threshold(e);
}

// Background continuum density (per keV, counts per second) of the shielded logger.
inline double backgroundContinuum(double e)
{
    if (e <= 0.0)
        return 0.0;
    return (0.5 * std::exp(-e / 250.0) + 0.02 * std::exp(-e / 1200.0)) * threshold(e);
}

// Contents that make up the background's own lines and continuum.
inline std::array<double, 3> backgroundContents()
{
    return {0.1, 0.1, 0.3};
}

// Integral of a peak of unit area over [lo, hi].
inline double peakIntegral(double energy, double lo, double hi)
{
    const double s = sigma(energy) * std::sqrt(2.0);
    return 0.5 * (std::erf((hi - energy) / s) - std::erf((lo - energy) / s));
}

// Simpson integral of a density over [lo, hi].
template <typename F>
double integrate(F f, double lo, double hi)
{
    const int n = 8;
    const double h = (hi - lo) / n;
    double s = f(lo) + f(hi);
    for (int i = 1; i < n; ++i)
        s += f(lo + i * h) * (i % 2 ? 4.0 : 2.0);
    return s * h / 3.0;
}

// Counts per second per channel of one unit of a component.
inline std::vector<double> componentRate(int component, double kevPerChannel = kKeVPerChannel)
{
    std::vector<double> r(kChannels, 0.0);
    for (int c = 0; c < kChannels; ++c) {
        const double lo = kevPerChannel * c;
        const double hi = kevPerChannel * (c + 1);
        double v = 0.0;
        for (const Line& l : lines(component)) {
            v += l.rate * peakIntegral(l.energy, lo, hi) * threshold(0.5 * (lo + hi));
            v += integrate([&l](double e) { return lineContinuum(l, e); }, lo, hi);
        }
        r[c] = v;
    }
    return r;
}

// Counts per second per channel of the background.
inline std::vector<double> backgroundRate(double kevPerChannel = kKeVPerChannel)
{
    std::vector<double> r(kChannels, 0.0);
    const auto contents = backgroundContents();
    std::vector<double> comp[3];
    for (int k = 0; k < 3; ++k)
        comp[k] = componentRate(k, kevPerChannel);
    for (int c = 0; c < kChannels; ++c) {
        const double lo = kevPerChannel * c;
        const double hi = kevPerChannel * (c + 1);
        r[c] = integrate(backgroundContinuum, lo, hi);
        for (int k = 0; k < 3; ++k)
            r[c] += contents[k] * comp[k][c];
    }
    return r;
}

// Expected counts of a sample with the given contents (K %, U ppm, Th ppm)
// measured for the given seconds, background included.
inline std::vector<double> expectedCounts(const std::array<double, 3>& contents, double seconds,
                                          double kevPerChannel = kKeVPerChannel, bool withBackground = true)
{
    std::vector<double> out(kChannels, 0.0);
    std::vector<double> bg = withBackground ? backgroundRate(kevPerChannel) : std::vector<double>(kChannels, 0.0);
    for (int k = 0; k < 3; ++k) {
        if (contents[k] == 0.0)
            continue;
        const std::vector<double> r = componentRate(k, kevPerChannel);
        for (int c = 0; c < kChannels; ++c)
            out[c] += contents[k] * r[c];
    }
    for (int c = 0; c < kChannels; ++c)
        out[c] = (out[c] + bg[c]) * seconds;
    return out;
}

inline std::vector<int> rounded(const std::vector<double>& v)
{
    std::vector<int> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = static_cast<int>(std::lround(v[i]));
    return out;
}

} // namespace calibmodel
