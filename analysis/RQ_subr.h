#pragma once
// Peak search and Gaussian fitting of gamma spectra (at most 1500 channels).
//
// RQ_search_peaks smooths a working copy of the spectrum, takes every local
// maximum as a candidate, fits a Gaussian on a straight background to it and
// collects the accepted peaks in the caller's list. Traces go to the logger
// channels "ANAL_PP" (progress), "ANAL_PP2" (rejections) and "ANAL_PP3"
// (singlet/doublet acceptance).

#include <cstdint>

// One found peak.
struct peak_info {
    float amplitude;   // fitted height above the background line (smoothed counts per channel)
    float fwhm;        // fitted full width at half maximum, channels
    float position;    // fitted centre, channels
    float rel_fwhm;    // 100 * fwhm / position, percent
    float energy;      // keV, from position with the search's calibration
    float bg_a0;       // background line intercept
    float bg_a1;       // background line slope
    float qfit;        // sum of r^2 / y over the fitted points, per point
    int32_t left;      // first channel of the peak window
    int32_t right;     // last channel of the peak window
    int32_t gross;     // sum of the smoothed spectrum over the window, >= 1
    int32_t background;// sum of the background line over the window, >= 0
    int32_t area;      // gross - background, >= 1
    uint32_t multiplet;// 0 singlet, 1 wide doublet, 2 narrow doublet, 4 kept wide-doublet record
};

// energy = quad * ch^2 + slope * ch + offset
struct energy_calib {
    float offset;  // keV
    float slope;   // keV per channel
    float quad;    // keV per channel squared
};

// Search flag word.
enum : uint32_t {
    RQ_FLAG_CONST_WIDTH   = 0x01,  // expected relative FWHM is 1.1 * t everywhere
    RQ_FLAG_CLASSIFY      = 0x02,  // classify singlets / wide / narrow doublets by width
    RQ_FLAG_DECODE        = 0x04,  // decode wide doublets into two Gaussians
    RQ_FLAG_SECOND_PASS   = 0x08,  // search again on the spectrum minus its background
    RQ_FLAG_KEEP_DOUBLET  = 0x10,  // keep a decoded wide doublet's own record (multiplet 5)
    RQ_FLAG_STEEP_WIDTH   = 0x40,  // steeper width law
};

// Multiplet bits of peak_info.
enum : uint32_t {
    PEAK_WIDE_DOUBLET   = 0x01,
    PEAK_NARROW_DOUBLET = 0x02,
    PEAK_DOUBLET_RECORD = 0x04,
};

constexpr int RQ_MAX_CHANNELS = 1500;
constexpr int RQ_MAX_CANDIDATES = 80;
constexpr int RQ_MAX_FIT_POINTS = 150;

// Number of peaks written to peaks (0..max_peaks), or -1 when n > 1500 or an
// argument is unusable (null counts, null peaks with max_peaks > 0).
int RQ_search_peaks(const int32_t* counts, int n, float t, peak_info* peaks, int max_peaks,
                    energy_calib calib, uint32_t flags);

// Expected relative FWHM in percent at channel x of an n-channel spectrum for
// width parameter t and the search flags (0x01, 0x40).
float RQ_expected_rel_fwhm(float x, int n, float t, uint32_t flags);

// In-place moving average with a channel-dependent window (width plays t's role).
void RQ_filter_avg(float* values, int n, float width);
// In-place Gaussian smoothing with fixed kernels by channel zone.
void RQ_filter_gauss(float* values, int n);
// Turns the smoothed spectrum into the background under the count peaks.
void RQ_bg_spectrum(float* values, int n, const peak_info* peaks, int count);

// Two Gaussians of common width on a straight line. 0, -1 (no convergence,
// too few points, a component failing its test), -2 (singular system), -3
// (width <= 0, zero height at x1, negative amplitude). qfit may be null.
int RQ_gauss2(const float* values, int n, uint32_t flags, float x1, float x2, float amplitude,
              float fwhm, float bg_a0, float bg_a1, peak_info* peak1, peak_info* peak2, float* qfit);

// Solves the n x n system a x = b (a row-major) in place, full pivoting;
// the solution replaces b. 0, -1 (singular), -2 (pivot below 1e-30).
int RQ_matinv(double* a, double* b, int n);

// First difference rescaled to the spectrum's range.
void RQ_deriv(float* values, int n);

// energy of every peak from its position.
void calc_energies(peak_info* peaks, int count, energy_calib calib);

// 0 when a fitted singlet passes the shape and significance tests, -1 otherwise.
int peak_check_params(const peak_info* peak, int n);

// 1 when the fitted Gaussian stands clearly above the line through the
// window's edge values, else 0.
int test_fitted_peak(const float* values, int n, int left, int right, float position,
                     float amplitude, float fwhm, float bg_a0, float bg_a1);
