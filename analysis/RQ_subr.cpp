/*
 * Finds peaks in a channel spectrum and fits them with Gaussians on a straight background line.
 * The counts are copied into a float working array in Search and smoothed in place, and its local
 * maxima become candidates. A candidate gets a window, starting values and a Gauss-Newton fit, and
 * then passes shape, width and significance tests before it is appended to the caller's list.
 * Peaks that are too wide may be split by a two-Gaussian fit. An optional second pass subtracts a
 * background built from the first pass's peaks and searches again from an empty list.
 */
#include "analysis/RQ_subr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/peak_util.h"
#include "analysis/simd.h"
#include "device/log.h"

namespace {

constexpr double kLn2x4 = 2.77259;   // 4 ln 2, as the fits use it
constexpr float kInf = std::numeric_limits<float>::infinity();

const char* const kProgress = "ANAL_PP";
const char* const kReject = "ANAL_PP2";
const char* const kAccept = "ANAL_PP3";

// Rounding to the nearest integer, halves away from zero.
int nint(double v)
{
    return static_cast<int>(std::lround(v));
}

// Truncation towards zero, saturated to the int32 range (NaN gives 0).
int32_t trunc_i32(double v)
{
    // The NaN and range tests come before the cast because converting a value that does not fit
    // the integer type is undefined behaviour.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

int clamp_channel(int x, int n)
{
    // Needs n >= 1, since with n = 0 a non-negative x would come back as -1.
    return x < 0 ? 0 : (x > n - 1 ? n - 1 : x);
}

// Expected FWHM in channels at channel x.
float expected_fwhm(float x, int n, float t, uint32_t flags)
{
    // The relative width is in percent of the channel, hence the division: 11.4 % at channel 400
    // is about 45 channels.
    return x * RQ_expected_rel_fwhm(x, n, t, flags) / 100.0f;
}

double gauss(double x, double pos, double fwhm)
{
    // Half a FWHM from the centre u is 0.5, and exp(-2.77259 * 0.25) gives 0.5, the half height.
    // The sign of fwhm drops out in the square, but zero would divide by zero.
    const double u = (x - pos) / fwhm;
    return std::exp(-kLn2x4 * u * u);
}

// Window sums of a fitted peak (gross, background, area with their limits).
void fill_sums(const float* w, peak_info& p)
{
    // Both sums are truncated before they are subtracted, so 100.9 and 40.2 give gross 100,
    // background 40 and area 60. The area uses the unclamped integers: gross 10 with background -5
    // stores background 0 but area 15. The window must lie inside w.
    double g = 0.0, b = 0.0;
    for (int x = p.left; x <= p.right; ++x) {
        g += w[x];
        b += p.bg_a0 + p.bg_a1 * x;
    }
    const int32_t gi = trunc_i32(g);
    const int32_t bi = trunc_i32(b);
    const int32_t ai = trunc_i32(static_cast<double>(gi) - static_cast<double>(bi));
    p.gross = gi < 1 ? 1 : gi;
    p.background = bi < 0 ? 0 : bi;
    p.area = ai < 1 ? 1 : ai;
}

void set_rel_fwhm(peak_info& p)
{
    // A position at or below zero has no meaningful relative width and gets 0 instead of a
    // division by zero.
    p.rel_fwhm = p.position > 0.0f ? 100.0f * p.fwhm / p.position : 0.0f;
}

// Fit points of the window [left, right]: at most 150, values <= 0 taken as 1.
int fit_points(const float* w, int left, int right, double* y)
{
    int np = 0;
    // The points serve as divisors in the 1/y weights, so they have to be positive; a NaN fails
    // the comparison and also becomes 1. A window longer than the array is cut off at its right
    // end.
    for (int x = left; x <= right && np < RQ_MAX_FIT_POINTS; ++x, ++np)
        y[np] = w[x] > 0.0f ? w[x] : 1.0;
    return np;
}

bool all_finite(const double* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

// Gauss-Jordan elimination with full pivoting (the last largest element of
// the unused rows and columns), the solution replacing b. NF > 0 fixes n at
// compile time, which lets the loops unroll.
template <int NF>
[[gnu::always_inline]] inline int gauss_jordan(double* a, double* b, int n_arg)
{
    // With NF = 0 the size comes from n_arg and must not exceed 32, the length of the local
    // arrays.
    const int n = NF > 0 ? NF : n_arg;
    // The rows and columns not pivoted yet, in ascending order.
    int open[NF > 0 ? NF : 32];
    int nopen = n;
    for (int k = 0; k < n; ++k)
        open[k] = k;
    // A pass brings one pivot to the diagonal and clears its column in the other rows, so after n
    // passes b holds the solution. Both arrays are changed in place, also when the function gives
    // up halfway.
    for (int pass = 0; pass < n; ++pass) {
        // The last of the largest magnitudes in row order (NaN never wins):
        // each row's own first, side by side, then the rows in order.
        double rowBig[NF > 0 ? NF : 32];
        int rowCol[NF > 0 ? NF : 32];
        for (int oi = 0; oi < nopen; ++oi) {
            const int i = open[oi];
            // Starting below zero lets an element of exactly 0 be chosen, so a zero matrix is
            // reported as singular further down. A row holding nothing but NaN keeps col = -1.
            double big = -1.0;
            int col = -1;
            for (int oj = 0; oj < nopen; ++oj) {
                const int j = open[oj];
                const double v = std::fabs(a[i * n + j]);
                const bool take = v >= big;
                big = take ? v : big;
                col = take ? j : col;
            }
            rowBig[oi] = big;
            rowCol[oi] = col;
        }
        double big = -1.0;
        int irow = -1, icol = -1;
        for (int oi = 0; oi < nopen; ++oi) {
            const bool take = rowCol[oi] >= 0 && rowBig[oi] >= big;
            big = take ? rowBig[oi] : big;
            irow = take ? open[oi] : irow;
            icol = take ? rowCol[oi] : icol;
        }
        // No usable element is left: the remaining rows and columns contain only NaN.
        if (icol < 0)
            return -1;
        // One list serves for both rows and columns, because the swap below moves the pivot row to
        // row icol. Shifting the tail down keeps the list ascending, which the choice among equal
        // magnitudes depends on.
        int k = 0;
        while (open[k] != icol)
            ++k;
        for (; k + 1 < nopen; ++k)
            open[k] = open[k + 1];
        --nopen;
        // Row irow takes the place of row icol, together with its right-hand side. That leaves
        // b[icol] as the value of unknown icol, so the solution needs no reordering at the end.
        if (irow != icol) {
            for (int j = 0; j < n; ++j)
                std::swap(a[irow * n + j], a[icol * n + j]);
            std::swap(b[irow], b[icol]);
        }
        const double piv = a[icol * n + icol];
        // The pivot is the largest magnitude left, so when it is this small the rest of the matrix
        // is practically zero and the system counts as singular.
        if (!(std::fabs(piv) >= 1e-30))
            return -2;
        const double inv = 1.0 / piv;
        // Putting 1 on the diagonal before scaling leaves 1/piv there. The column's storage is
        // reused this way because its eliminated values are known and need not be kept.
        a[icol * n + icol] = 1.0;
        for (int j = 0; j < n; ++j)
            a[icol * n + j] *= inv;
        b[icol] *= inv;
#pragma GCC unroll 8
        for (int i = 0; i < n; ++i) {
            if (i == icol)
                continue;
            // The factor has to be saved before its cell is cleared. The loop below then writes
            // -inv * f into that cell, as the pivot row already holds inv in this column.
            const double f = a[i * n + icol];
            a[i * n + icol] = 0.0;
#pragma GCC unroll 8
            for (int j = 0; j < n; ++j)
                a[i * n + j] -= a[icol * n + j] * f;
            b[i] -= b[icol] * f;
        }
    }
    return 0;
}

// Any non-zero result of gauss_jordan becomes FIT_SINGULAR. The parameters then stay where the
// previous step left them.
enum FitResult { FIT_OK = 0, FIT_SINGULAR, FIT_DIVERGING, FIT_NO_CONVERGENCE };

// Gauss-Newton fit of P parameters to the points y (channels left, left+1,
// ...) weighted by 1/y. model(x, par, J) gives the model value at x and its
// derivatives J. Each step moves the parameters by damping times the
// solution of the normal equations. q = sum r^2 / y per point: the fit ends
// when it drops by less than 0.05; a drop of more than 10 counts as a
// divergence, and more than max_divergences of them give up. qfit receives
// the last q, dq the last p - q.
template <int P, typename Model>
[[gnu::always_inline]] inline FitResult gauss_newton_body(const double* y, int np, int left, double* par,
                                                          double damping, int max_divergences, Model model,
                                                          double* qfit, double* dq)
{
    // The sums of one iteration: M's upper triangle (M is symmetric: J[j] *
    // J[k] is J[k] * J[j] to the bit), then b, then q, each adding term / y[i]
    // over the points in order (b its terms negated, which subtracts them).
    // The model and the quotients are computed for all points at once, one
    // array each, in loops that run in vector registers; the sums then add
    // them up point by point.
    constexpr int kTri = P * (P + 1) / 2;
    constexpr int kSums = kTri + P + 1;
    double f[RQ_MAX_FIT_POINTS];
    double r[RQ_MAX_FIT_POINTS];
    double J[P][RQ_MAX_FIT_POINTS];
    // The row count is rounded up to a multiple of eight for the summing loop. Five parameters
    // need 15 + 5 + 1 = 21 sums in 24 rows, seven need 28 + 7 + 1 = 36 in 40. The spare rows are
    // zeroed because the loop reads them too.
    constexpr int kRows = (kSums + 7) / 8 * 8;
    double quot[kRows][RQ_MAX_FIT_POINTS];
    for (int k = kSums; k < kRows; ++k)
        std::fill(quot[k], quot[k] + np, 0.0);
    // Infinity forces at least a second iteration. The first p - q is then infinite and already
    // counts as one divergence, so a limit of 3 tolerates two more large drops and gives up on the
    // next.
    double p = std::numeric_limits<double>::infinity();
    int divergences = 0;
    for (int it = 0; it < 40; ++it) {
        model(par, left, np, f, J);
        for (int i = 0; i < np; ++i)
            r[i] = f[i] - y[i];
        int m = 0;
        for (int j = 0; j < P; ++j)
            for (int k = j; k < P; ++k, ++m)
                for (int i = 0; i < np; ++i)
                    quot[m][i] = J[j][i] * J[k][i] / y[i];
        // The right-hand side is the negated gradient, so adding the solution to the parameters
        // moves towards a smaller q.
        for (int j = 0; j < P; ++j)
            for (int i = 0; i < np; ++i)
                quot[kTri + j][i] = -(J[j][i] * r[i]) / y[i];
        for (int i = 0; i < np; ++i)
            quot[kSums - 1][i] = r[i] * r[i] / y[i];
        // Eight sums at a time, each in a register of its own.
        double sum[kRows];
        for (int k0 = 0; k0 < kRows; k0 += 8) {
            double acc[8] = {};
            for (int i = 0; i < np; ++i)
#pragma GCC unroll 8
                for (int g = 0; g < 8; ++g)
                    acc[g] += quot[k0 + g][i];
            for (int g = 0; g < 8; ++g)
                sum[k0 + g] = acc[g];
        }
        double M[P * P];
        double b[P];
        int t = 0;
        for (int j = 0; j < P; ++j)
            for (int k = j; k < P; ++k, ++t)
                M[j * P + k] = M[k * P + j] = sum[t];
        for (int j = 0; j < P; ++j)
            b[j] = sum[kTri + j];
        double q = sum[kSums - 1];
        // Needs np > 0. This q is measured before the step below is applied, so the reported
        // quality belongs to the parameters one step before the returned ones.
        q /= np;
        *qfit = q;
        if (gauss_jordan<P>(M, b, P) != 0)
            return FIT_SINGULAR;
        for (int j = 0; j < P; ++j)
            par[j] += damping * b[j];
        *dq = p - q;
        // The step has already been added to par at this point. A rise of q ends the fit as well:
        // going from 3.00 to 2.97 gives 0.03, going from 3 to 5 gives -2, and both are below 0.05.
        if (p - q < 0.05)
            return FIT_OK;
        if (std::fabs(p - q) > 10.0 && ++divergences > max_divergences)
            return FIT_DIVERGING;
        p = q;
    }
    return FIT_NO_CONVERGENCE;
}

// The same fit in 256-bit vector registers (see simd.h).
template <int P, typename Model>
VV_TARGET_AVX2 FitResult gauss_newton_avx2(const double* y, int np, int left, double* par, double damping,
                                           int max_divergences, Model model, double* qfit, double* dq)
{
    // The body is forced inline so that it is compiled with this function's instruction set
    // instead of the file's default.
    return gauss_newton_body<P>(y, np, left, par, damping, max_divergences, model, qfit, dq);
}

template <int P, typename Model>
FitResult gauss_newton(const double* y, int np, int left, double* par, double damping, int max_divergences,
                       Model model, double* qfit, double* dq)
{
    // The processor is asked at run time. Both branches share one body, so a change to the fit
    // applies to both.
    if (simd::has_avx2())
        return gauss_newton_avx2<P>(y, np, left, par, damping, max_divergences, model, qfit, dq);
    return gauss_newton_body<P>(y, np, left, par, damping, max_divergences, model, qfit, dq);
}

// The models give their values f[i] and derivatives J[j][i] at the points
// x = left + i, i < np.

// Gaussian on a straight line: A, F, X, a0, a1.
struct SingleModel {
    void operator()(const double* par, int left, int np, double* f, double (*J)[RQ_MAX_FIT_POINTS]) const
    {
        // The bare Gaussian is the derivative by A, so J[0] is filled first and read back as g in
        // the second loop. Half a width from the centre g is 0.5 and the derivative by F comes to
        // 0.5 * 5.54518 * 0.25 = 0.693 times A / F.
        const double A = par[0], F = par[1], X = par[2];
        const double F3 = F * F * F, F2 = F * F;
        for (int i = 0; i < np; ++i)
            J[0][i] = gauss(left + i, X, F);
        for (int i = 0; i < np; ++i) {
            const double x = left + i;
            const double g = J[0][i];
            J[1][i] = A * g * 2.0 * kLn2x4 * (x - X) * (x - X) / F3;
            J[2][i] = A * g * 2.0 * kLn2x4 * (x - X) / F2;
            J[3][i] = 1.0;
            J[4][i] = x;
            f[i] = A * g + par[3] + par[4] * x;
        }
    }
};

// Two Gaussians of common width on a straight line: A1, F, x1, a0, a1, A2, x2.
struct DoubleModel {
    void operator()(const double* par, int left, int np, double* f, double (*J)[RQ_MAX_FIT_POINTS]) const
    {
        // The first five parameters keep the order of SingleModel and the second peak is added
        // behind them. J[0] and J[5] are computed first and reused as g1 and g2. As the width is
        // shared, its derivative is the sum of both peaks' terms.
        const double A1 = par[0], F = par[1], X1 = par[2], A2 = par[5], X2 = par[6];
        const double F3 = F * F * F, F2 = F * F;
        for (int i = 0; i < np; ++i) {
            J[0][i] = gauss(left + i, X1, F);
            J[5][i] = gauss(left + i, X2, F);
        }
        for (int i = 0; i < np; ++i) {
            const double x = left + i;
            const double g1 = J[0][i], g2 = J[5][i];
            J[1][i] = A1 * g1 * 2.0 * kLn2x4 * (x - X1) * (x - X1) / F3
                      + A2 * g2 * 2.0 * kLn2x4 * (x - X2) * (x - X2) / F3;
            J[2][i] = A1 * g1 * 2.0 * kLn2x4 * (x - X1) / F2;
            J[3][i] = 1.0;
            J[4][i] = x;
            J[6][i] = A2 * g2 * 2.0 * kLn2x4 * (x - X2) / F2;
            f[i] = A1 * g1 + A2 * g2 + par[3] + par[4] * x;
        }
    }
};

// State of one search, handed to the steps by reference. The caller owns the peaks array and count
// stays within max_peaks. The fits read w after smoothing, not the raw counts.
struct Search {
    int n;
    float t;
    peak_info* peaks;
    int max_peaks;
    energy_calib calib;
    uint32_t flags;
    int count;          // peaks in the list
    float w[RQ_MAX_CHANNELS];
};

bool is_duplicate(const Search& s, float position)
{
    for (int i = 0; i < s.count; ++i) {
        const peak_info& p = s.peaks[i];
        if (std::fabs(p.position - position) < p.position * p.fwhm / 100.0f * 0.25f)
            return true;
    }
    return false;
}

// Appends unless a duplicate or the list is full; true when appended.
bool insert_peak(Search& s, const peak_info& p)
{
    // An entry already in the list is kept and the newcomer dropped, so the order in which peaks
    // are offered decides which one survives.
    if (is_duplicate(s, p.position)) {
        log_write(kReject, "Rejected, already in list!\n");
        return false;
    }
    if (s.count >= s.max_peaks) {
        log_write(kReject, "Rejected, list full!\n");
        return false;
    }
    s.peaks[s.count++] = p;
    return true;
}

// Width class limits around R (below channel 15 the wide limits open up).
float width_hi(float position, float R)
{
    // With R = 10 % the limit is 16 %, or 24 % below channel 15. The classification and the
    // doublet decoding share it, so a decoded component has to be narrow enough not to count as
    // wide itself.
    return position < 15.0f ? 2.4f * R : 1.6f * R;
}

// Decodes a wide doublet; false when no two-Gaussian fit qualified.
bool decode_doublet(Search& s, const peak_info& wide)
{
    // The second peak is looked for up to one FWHM outside the window. A window of 90 to 110 with
    // FWHM 12.5 gives trial channels 77 to 121, with fitted positions accepted up to 122. Trials
    // outside the spectrum are turned down by RQ_gauss2 and skipped.
    const int start = trunc_i32(wide.left - wide.fwhm);
    const int last = trunc_i32(wide.right + wide.fwhm);
    if (start >= last)
        return false;
    int best_i = 0;
    float best_q = kInf;
    bool found = false;
    for (int i = start; i < last; ++i) {
        log_write(kProgress, "Testing second peak on %d...\n", i);
        peak_info c[2] = {};
        float q = 0.0f;
        if (RQ_gauss2(s.w, s.n, s.flags, wide.position, static_cast<float>(i), wide.amplitude, wide.fwhm,
                      wide.bg_a0, wide.bg_a1, &c[0], &c[1], &q) != 0)
            continue;
        bool ok = true;
        // The relative width and the sums are filled in first because the tests below read them.
        // Both components have to pass, or the trial is dropped.
        for (peak_info& p : c) {
            set_rel_fwhm(p);
            fill_sums(s.w, p);
            const float R = RQ_expected_rel_fwhm(p.position, s.n, s.t, s.flags);
            ok = ok && p.rel_fwhm >= 0.6f * R && p.rel_fwhm <= width_hi(p.position, R) &&
                 p.position >= start && p.position <= last && peak_check_params(&p, s.n) == 0;
        }
        // The strict comparison keeps the earliest of equally good trials, and a NaN quality
        // cannot win.
        if (ok && q < best_q) {
            best_q = q;
            best_i = i;
            found = true;
        }
    }
    if (!found)
        return false;

    // The loop remembered only the best channel, so its fit is run again. The inputs are unchanged
    // and the result is the same.
    peak_info c[2] = {};
    float q = 0.0f;
    if (RQ_gauss2(s.w, s.n, s.flags, wide.position, static_cast<float>(best_i), wide.amplitude, wide.fwhm,
                  wide.bg_a0, wide.bg_a1, &c[0], &c[1], &q) != 0)
        return false;
    log_write(kAccept, "Dublet decoded:pp1=%.1f(fwhm=%.2f), pp2=%.1f(fwhm=%.2f), QFit:%f\n", c[0].position,
              c[0].fwhm, c[1].position, c[1].fwhm, q);
    // The components are offered one by one. Either can be dropped as a duplicate or for lack of
    // room and the function still returns true, so the caller does not add the wide peak in their
    // place.
    for (peak_info& p : c) {
        set_rel_fwhm(p);
        fill_sums(s.w, p);
        p.energy = ch2ene(p.position, s.calib.quad, s.calib.slope, s.calib.offset);
        p.multiplet = 0;
        insert_peak(s, p);
    }
    // On request the undivided peak follows its components as an extra entry, with both marks set
    // in multiplet. It goes through the same duplicate and room checks.
    if (s.flags & RQ_FLAG_KEEP_DOUBLET) {
        peak_info p = wide;
        p.multiplet = PEAK_WIDE_DOUBLET | PEAK_DOUBLET_RECORD;
        insert_peak(s, p);
    }
    return true;
}

// Starting FWHM from the half-level crossings of the candidate (W when the
// half level is not crossed on either side).
float start_fwhm(const float* w, int k, int left, int right, double a0, double s, double A, float W)
{
    // Height above the straight line through the window's edges, which is what the half level
    // refers to.
    auto f = [&](int x) { return w[x] - (a0 + s * x); };
    const double half = A / 2.0;
    double xl = 0.0, xr = 0.0;
    bool have_l = false, have_r = false;
    // Walks outwards to the first channel below half height and interpolates between it and its
    // inner neighbour. With half = 50, f(i) = 40 and f(i + 1) = 60 the crossing lies at i + 0.5.
    for (int i = k - 1; i >= left; --i) {
        if (f(i) < half) {
            const double d = f(i + 1) - f(i);
            xl = d > 0.0 ? i + (half - f(i)) / d : i;
            have_l = true;
            break;
        }
    }
    for (int i = k + 1; i <= right; ++i) {
        if (f(i) < half) {
            const double d = f(i - 1) - f(i);
            xr = d > 0.0 ? i - (half - f(i)) / d : i;
            have_r = true;
            break;
        }
    }
    // Crossings at 97.5 and 103 give 5.5. If only the left one exists, the peak is taken as
    // symmetric, and k = 100 gives 2 * 2.5 = 5.
    double F = W;
    if (have_l && have_r)
        F = xr - xl;
    else if (have_l)
        F = 2.0 * (k - xl);
    else if (have_r)
        F = 2.0 * (xr - k);
    // The negated comparison also catches NaN, so the fit starts with a finite width, provided W
    // is finite.
    if (!(F > 0.5) || !std::isfinite(F))
        F = W;
    return static_cast<float>(F);
}

// Tries one candidate channel; appends what it accepts.
void try_candidate(Search& s, int k)
{
    const float* w = s.w;
    const int n = s.n;
    log_write(kProgress, "Testing possible peak on %f...\n", static_cast<double>(k));

    // Expected width and the window.
    float W = expected_fwhm(static_cast<float>(k), n, s.t, s.flags);
    int d;
    // Also true for a NaN width, which then becomes 2 channels. d is the distance from k at which
    // the search for the window's edges starts, so that ripple on the top does not stop it; W = 10
    // gives d = 3.
    if (!(W >= 2.0f)) {
        W = 2.0f;
        d = 1;
    } else {
        if (W > n)
            W = static_cast<float>(n);
        d = nint(0.3 * W);
    }
    log_write(kProgress, "width:%f idel:%d\n", W, d);
    // The window reaches 1.2 expected widths to either side, or 2 widths up to channel 29. With W
    // = 10, channel 100 gets 88 to 112 and channel 20 gets 0 to 40, before clipping to the
    // spectrum.
    const double H = k > 29 ? W * 1.2 : W * 2.0;
    int L0 = nint(k - H);
    if (L0 < 0)
        L0 = 0;
    int R0 = nint(k + H);
    if (R0 >= n)
        R0 = n - 1;

    // Follows the falling flank outwards and returns the last channel before the counts stop
    // falling. With k = 100 and d = 3, w[96] < w[97] and w[95] >= w[96] give 96. On a flank that
    // keeps falling it stops at L0 + 1. Needs L0 <= k - d - 1, which the caller tests first.
    auto walk_left = [&]() {
        int i = k - d - 1;
        float ref = w[k - d];
        while (w[i] < ref && i - 1 >= L0) {
            ref = w[i];
            --i;
        }
        return i + 1;
    };
    // Mirror image of walk_left, ending at R0 - 1 at the latest; needs R0 >= k + d + 1.
    auto walk_right = [&]() {
        int i = k + d + 1;
        float ref = w[k + d];
        while (w[i] < ref && i + 1 <= R0) {
            ref = w[i];
            ++i;
        }
        return i - 1;
    };

    // The flanks are followed only for heights above 10. Lower candidates take the window nearly
    // as it is, as their flanks are too uneven to show where the peak ends.
    const int32_t h = trunc_i32(w[k]);
    int left, right;
    // No room to walk on the left near the start of the spectrum, so the left edge is fixed at L0
    // and just the right side is searched.
    if (L0 > k - d - 1) {
        left = L0;
        right = R0;
        if (R0 >= k + d + 1)
            right = h > 10 ? walk_right() : R0 - 1;
    } else if (h > 10) {
        left = walk_left();
        right = R0 >= k + d + 1 ? walk_right() : R0;
    } else {
        left = L0 + 1;
        right = R0 > k + d ? R0 - 1 : R0;
    }
    // The slope below divides by right - left.
    if (right <= left) {
        log_write(kReject, "Too narrow or too small,rejecting!\n");
        return;
    }

    // Starting values from the line through the window's edges.
    const double yl = trunc_i32(w[left]), yr = trunc_i32(w[right]);
    const double slope = (yr - yl) / (right - left);
    const double a0 = yl - slope * left;
    const double A = w[k] - a0 - slope * k;
    const float F0 = start_fwhm(w, k, left, right, a0, slope, A, W);
    log_write(kProgress, "center:%.1f ampl:%f left:%d right:%d\n", static_cast<double>(k), A, left, right);

    double y[RQ_MAX_FIT_POINTS];
    const int np = fit_points(w, left, right, y);
    // Five parameters need at least five points, otherwise the normal equations have no unique
    // solution.
    if (np < 5) {
        log_write(kReject, "Peak too narrow for gaussian fitting!\n");
        return;
    }

    // The order must match SingleModel. The fit takes full steps, unlike the damped two-peak fit.
    double par[5] = {A, F0, static_cast<double>(k), a0, slope};
    double q = 0.0, dq = 0.0;
    switch (gauss_newton<5>(y, np, left, par, 1.0, 10, SingleModel{}, &q, &dq)) {
    case FIT_OK:
        break;
    case FIT_SINGULAR:
        log_write(kReject, "Gaussian fitting failed!\n");
        return;
    case FIT_DIVERGING:
        log_write(kReject, "Gaussian fitting diverging too much!\n");
        return;
    case FIT_NO_CONVERGENCE:
        log_write(kReject, "Did not converg(%f)!\n", dq);
        return;
    }
    // The model depends on F only through F^2: report the width as positive.
    par[1] = std::fabs(par[1]);
    // The last step is added after q was measured, so a fit that ended normally can still hold
    // unusable values.
    if (!all_finite(par, 5) || !(par[1] > 1e-6)) {
        log_write(kReject, "Gaussian fitting failed!\n");
        return;
    }
    log_write(kProgress, "Peak pos:%.1f left:%d right:%d bg_a0:%f bg_a1:%f QFit:%f\n", par[2], left, right,
              par[3], par[4], q);

    if (!test_fitted_peak(w, n, left, right, static_cast<float>(par[2]), static_cast<float>(par[0]),
                          static_cast<float>(par[1]), static_cast<float>(par[3]), static_cast<float>(par[4])))
        return;
    // The fitted centre may leave the window but not the spectrum. The negated form rejects NaN as
    // well.
    if (!(par[2] >= 0.0 && par[2] <= n - 1)) {
        log_write(kReject, "Invalid peak position!\n");
        return;
    }

    peak_info p = {};
    p.amplitude = static_cast<float>(par[0]);
    p.fwhm = static_cast<float>(par[1]);
    p.position = static_cast<float>(par[2]);
    p.bg_a0 = static_cast<float>(par[3]);
    p.bg_a1 = static_cast<float>(par[4]);
    p.qfit = static_cast<float>(q);
    p.left = left;
    p.right = right;
    // Needs left, right and the background line set above. peak_check_params later reads these
    // sums and qfit.
    fill_sums(w, p);
    set_rel_fwhm(p);
    log_write(kProgress, "Fwhm:%.1fch RelFwhm:%.2f%% [%d %d]\n", p.fwhm, p.rel_fwhm, p.left, p.right);

    // With R = 10 %, widths above 4 up to 6 % count as a narrow doublet, between 6 and 16 % as a
    // single peak, from 16 to below 22 % as a wide doublet, and others are rejected. Below channel
    // 15 the upper limits are 24 and 33 %. A position below channel 1 has R = 0 and is rejected
    // here. Without the flag multiplet stays 0 and the width is not judged.
    if (s.flags & RQ_FLAG_CLASSIFY) {
        const float R = RQ_expected_rel_fwhm(p.position, n, s.t, s.flags);
        const float lo = 0.6f * R, narrow = 0.4f * R;
        const float hi = width_hi(p.position, R);
        const float wide = p.position < 15.0f ? 3.3f * R : 2.2f * R;
        const float rel = p.rel_fwhm;
        if (rel > lo && rel < hi) {
            p.multiplet = 0;
            log_write(kProgress, "RelFwhm %.2f%% in range (%.2f,%.2f).\n", rel, lo, hi);
        } else if (rel > lo && rel >= hi && rel < wide) {
            p.multiplet = PEAK_WIDE_DOUBLET;
            log_write(kProgress, "RelFwhm %.2f%% in range (%.2f,%.2f,%.2f).\n", rel, lo, hi, wide);
        } else if (rel > narrow && rel <= lo) {
            p.multiplet = PEAK_NARROW_DOUBLET;
            log_write(kProgress, "RelFwhm %.2f%% in range (%.2f,%.2f,%.2f).\n", rel, narrow, lo, hi);
        } else {
            log_write(kReject, "RelFwhm %.2f%% is not in range (%.2f,%.2f,%.2f)!\n", rel, narrow, lo, wide);
            return;
        }
    }

    if (peak_check_params(&p, n) != 0)
        return;

    p.energy = ch2ene(p.position, s.calib.quad, s.calib.slope, s.calib.offset);
    if (p.multiplet == PEAK_WIDE_DOUBLET) {
        // Tested before decoding, which runs a two-peak fit for a whole range of trial channels
        // and would be wasted on a peak that cannot be kept.
        if (is_duplicate(s, p.position)) {
            log_write(kReject, "Rejected, already in list!\n");
            return;
        }
        if (s.count >= s.max_peaks) {
            log_write(kReject, "Rejected, list full!\n");
            return;
        }
        log_write(kAccept, "Accepted as large dublet.\n");
        if (s.flags & RQ_FLAG_DECODE) {
            log_write(kProgress, "Trying to decode...\n");
            // On success the components are already in the list, so the wide peak must not be
            // inserted again. Otherwise it is kept undivided.
            if (decode_doublet(s, p))
                return;
        }
        log_write(kAccept, "Decoding failed!\n");
        insert_peak(s, p);
        return;
    }
    if (insert_peak(s, p))
        log_write(kAccept, p.multiplet == PEAK_NARROW_DOUBLET ? "Accepted as narrow dublet.\n"
                                                               : "Accepted as singlet.\n");
}

// Steps 2 to 5 of the search on the working spectrum s.w.
void search_pass(Search& s)
{
    // Each pass starts with an empty list, so a second pass replaces the results of the first.
    s.count = 0;
    // Both filters work in place, and the maxima and fits that follow depend on the smoothed
    // values.
    RQ_filter_avg(s.w, s.n, 8.0f);
    RQ_filter_gauss(s.w, s.n);

    int cand[RQ_MAX_CANDIDATES];
    int nc = 0;
    // A maximum rises into k and does not rise out of it. On a plateau such as 5, 7, 7, 6 only the
    // first 7 qualifies, so it yields one candidate. The end channels lack a neighbour and are
    // left out.
    for (int k = 1; k <= s.n - 2 && nc < RQ_MAX_CANDIDATES; ++k)
        if (s.w[k] - s.w[k - 1] > 0.0f && s.w[k + 1] - s.w[k] <= 0.0f)
            cand[nc++] = k;

    for (int i = 0; i < nc; ++i) {
        try_candidate(s, cand[i]);
        log_write(kProgress, "\n");
    }
    calc_energies(s.peaks, s.count, s.calib);
}

// The moving average's window [lo, hi] at channel j: half-width e growing
// with the channel, at most 20 channels back.
void avg_window(int j, int n, float width, int& lo, int& hi)
{
    double e = 0.0;
    // Channel 0 is left at zero width, since a negative power of 0 is infinite and 0 times
    // infinity would give NaN. For j = 512, n = 1024 and width 8, e is about 4.7 and the window is
    // 507 to 517.
    if (j > 0)
        e = j * static_cast<double>(width) * width * std::pow(1024.0 * j / n, -0.3754) * 0.15 / 100.0;
    if (!(e >= 0.0))
        e = 0.0;
    // Keeps the conversions to int below in range for very large widths.
    if (e > n)
        e = n;
    lo = static_cast<int>(std::floor(j - e));
    hi = static_cast<int>(std::ceil(j + e));
    if (lo < 0)
        lo = 0;
    // Only the backward reach is limited, so wide windows become lopsided: width 25 at channel 512
    // of 1024 gives 492 to 559. The ring in RQ_filter_avg relies on this limit, and the two have
    // to change together.
    if (lo < j - 20)
        lo = j - 20;
    if (hi > n - 1)
        hi = n - 1;
}

// The windows of one (n, width), held per thread: the search smooths with the
// same two every time.
struct AvgWindows {
    // n = 0 marks an empty slot, as lookups come with n > 0. The 16-bit tables hold the channel
    // numbers as long as RQ_MAX_CHANNELS is at most 32768.
    int n = 0;
    float width = 0.0f;
    int16_t lo[RQ_MAX_CHANNELS];
    int16_t hi[RQ_MAX_CHANNELS];
};

const AvgWindows& avg_windows(int n, float width)
{
    // The two slots are replaced in turn. A returned reference stays valid until its slot is
    // refilled, so it should not be kept across further calls with other sizes or widths.
    thread_local AvgWindows cache[2];
    thread_local int next = 0;
    // The width is compared bit by bit, so even a NaN width finds its own entry again.
    for (const AvgWindows& c : cache)
        if (c.n == n && std::memcmp(&c.width, &width, sizeof width) == 0)
            return c;
    AvgWindows& c = cache[next];
    next = 1 - next;
    for (int j = 0; j < n; ++j) {
        int lo, hi;
        avg_window(j, n, width, lo, hi);
        c.lo[j] = static_cast<int16_t>(lo);
        c.hi[j] = static_cast<int16_t>(hi);
    }
    c.n = n;
    c.width = width;
    return c;
}

// True when every value is a whole number of magnitude at most 2^31.
bool whole_counts(const float* values, int n)
{
    for (int j = 0; j < n; ++j) {
        const float v = values[j];
        // The magnitude test comes first because the cast is defined only for values within the
        // int64 range. NaN and infinity fail it.
        if (!(std::fabs(v) <= 2147483648.0f) || static_cast<float>(static_cast<int64_t>(v)) != v)
            return false;
    }
    return true;
}

// A fixed size works on local copies, which the compiler keeps apart from
// each other; they go back whatever the outcome, as the caller's arrays
// would have been changed in place.
template <int NF>
int matinv(double* a, double* b, int n)
{
    // The run-time size works directly on the caller's arrays.
    if (NF == 0)
        return gauss_jordan<0>(a, b, n);
    double a_local[NF > 0 ? NF * NF : 1];
    double b_local[NF > 0 ? NF : 1];
    std::memcpy(a_local, a, sizeof a_local);
    std::memcpy(b_local, b, sizeof b_local);
    const int rc = gauss_jordan<NF>(a_local, b_local, NF);
    std::memcpy(a, a_local, sizeof a_local);
    std::memcpy(b, b_local, sizeof b_local);
    return rc;
}

// One zone of the Gaussian filter: channels [from, to) of in smoothed into
// out with the kernel of half-width H.
template <int H>
void gauss_zone(const float* in, float* out, int n, int from, int to, const double* kern)
{
    // kern holds one half of a symmetric kernel, centre first. Neighbours outside the spectrum are
    // left out without rescaling, which matters for short spectra: with n = 10 the widest kernel
    // starts at channel 2, where offsets 3 and 4 to the left do not exist.
    for (int k = from; k < to; ++k) {
        double sum = kern[0] * in[k];
        for (int o = 1; o <= H; ++o) {
            if (k - o >= 0)
                sum += kern[o] * in[k - o];
            if (k + o < n)
                sum += kern[o] * in[k + o];
        }
        out[k] = static_cast<float>(sum);
    }
}

} // namespace

float RQ_expected_rel_fwhm(float x, int n, float t, uint32_t flags)
{
    // 0 means that no width is defined here, and it also keeps the negative powers below away from
    // zero.
    if (x < 1.0f || n <= 0)
        return 0.0f;
    if (flags & RQ_FLAG_CONST_WIDTH)
        return 1.1f * t;
    // The channel is rescaled to a 1024-channel spectrum, so one t suits different sizes. Channel
    // 400 of 4096 gives u = 100, and with t = 8 the last formula yields 64 * 0.1775, about 11.4 %.
    const float u = 1024.0f * x / static_cast<float>(n);
    if (flags & RQ_FLAG_STEEP_WIDTH)
        return 1.69f * t * t * std::pow(u, -0.5361f);
    return t * t * std::pow(u, -0.3754f);
}

int RQ_search_peaks(const int32_t* counts, int n, float t, peak_info* peaks, int max_peaks,
                    energy_calib calib, uint32_t flags)
{
    // The working array has a fixed size. Fewer than three channels cannot contain an inner
    // maximum, so that case returns 0 peaks before the pointers are looked at.
    if (n > RQ_MAX_CHANNELS)
        return -1;
    if (n < 3)
        return 0;
    if (!counts || (max_peaks > 0 && !peaks))
        return -1;
    // With no room in the list the search still runs and logs, but returns 0.
    if (max_peaks < 0)
        max_peaks = 0;

    Search s;
    s.n = n;
    s.t = t;
    s.peaks = peaks;
    s.max_peaks = max_peaks;
    s.calib = calib;
    s.flags = flags;
    s.count = 0;
    // The caller's counts are not modified, and the second pass needs them again.
    for (int i = 0; i < n; ++i)
        s.w[i] = static_cast<float>(counts[i]);
    search_pass(s);

    if (flags & RQ_FLAG_SECOND_PASS) {
        // s.w still holds the first pass's smoothed spectrum and is turned into the background
        // here. This has to happen before search_pass clears the list. The second search then runs
        // on raw counts minus background, which may be negative.
        RQ_bg_spectrum(s.w, n, peaks, s.count);
        for (int i = 0; i < n; ++i)
            s.w[i] = static_cast<float>(counts[i]) - s.w[i];
        search_pass(s);
    }
    return s.count;
}

void RQ_filter_avg(float* values, int n, float width)
{
    if (!values || n <= 0)
        return;
    // Spectra too long for the tables get their windows computed channel by channel.
    const AvgWindows* cached = n <= RQ_MAX_CHANNELS ? &avg_windows(n, width) : nullptr;
    auto window = [&](int j, int& lo, int& hi) {
        if (cached) {
            lo = cached->lo[j];
            hi = cached->hi[j];
        } else {
            avg_window(j, n, width, lo, hi);
        }
    };

    // Counts: every sum of them in double is exact, in any order, so the
    // window sums come from running sums.
    if (cached && whole_counts(values, n)) {
        // prefix[j] is the sum of the first j values, so a window costs one subtraction however
        // wide it is. Values 3, 5, 2 give 0, 3, 8, 10, and the window 1 to 2 averages (10 - 3) / 2
        // = 3.5. The results can overwrite values because the inputs are no longer read.
        int64_t prefix[RQ_MAX_CHANNELS + 1];
        prefix[0] = 0;
        for (int j = 0; j < n; ++j)
            prefix[j + 1] = prefix[j] + static_cast<int64_t>(values[j]);
        for (int j = 0; j < n; ++j) {
            int lo, hi;
            window(j, lo, hi);
            const double sum = static_cast<double>(prefix[hi + 1] - prefix[lo]);
            values[j] = static_cast<float>(sum / (hi - lo + 1));
        }
        return;
    }

    // The window never reaches more than 20 channels back: keep the last 20
    // unsmoothed inputs in a ring.
    float ring[21] = {};
    // Channels from j on are still unsmoothed in values; earlier ones were overwritten and come
    // from the ring. values[j] is saved before its result is stored. At j = 30 the ring still has
    // channels 10 to 29, and slot 9 takes channel 30 after the sum is done.
    for (int j = 0; j < n; ++j) {
        int lo, hi;
        window(j, lo, hi);
        double sum = 0.0;
        int cnt = 0;
        for (int i = lo; i <= hi; ++i) {
            sum += i >= j ? values[i] : ring[i % 21];
            ++cnt;
        }
        ring[j % 21] = values[j];
        values[j] = cnt ? static_cast<float>(sum / cnt) : 0.0f;
    }
}

void RQ_filter_gauss(float* values, int n)
{
    if (!values || n < 5)
        return;
    // One-sided kernels, centre first. The other weights apply on both sides, so a kernel adds up
    // to about 1 and keeps the level: 0.97826 + 2 * 0.01087 = 1.
    static const double k1[] = {0.97826, 0.01087};
    static const double k2[] = {0.59826, 0.19423, 0.00665};
    static const double k3[] = {0.39905, 0.24204, 0.05401, 0.00443};
    static const double k4[] = {0.29937, 0.22598, 0.09719, 0.02382, 0.00333};
    // For n = 1024 these are 51, 85 and m = 128. Channels 21 to 51 use k1, 52 to 85 k2, 86 to 128
    // k3 and 129 to 1019 k4.
    const int z20 = n / 20, z12 = n / 12;
    const int m = n / 8 < n - 5 ? n / 8 : n - 5;

    // The kernel reads unsmoothed inputs on both sides: smooth from a copy.
    float local[RQ_MAX_CHANNELS];
    std::vector<float> heap;
    float* in = local;
    if (n > RQ_MAX_CHANNELS) {
        heap.resize(static_cast<size_t>(n));
        in = heap.data();
    }
    std::memcpy(in, values, sizeof(float) * static_cast<size_t>(n));
    // Zones: none up to 20, then k1 to n/20, k2 to n/12, k3 to m, k4 to n - 5,
    // none in the last 4 channels.
    const int end = n - 4;
    // In short spectra the zone limits can cross or pass the end. Clamping them makes such a zone
    // empty instead of letting it run outside the array.
    auto bound = [end](int x) { return x < 0 ? 0 : (x > end ? end : x); };
    int from = bound(21);
    int to = bound(z20 + 1);
    gauss_zone<1>(in, values, n, from, to, k1);
    from = bound(z20 + 1);
    to = bound(std::min(m, z12) + 1);
    gauss_zone<2>(in, values, n, from, to, k2);
    from = std::max(from, bound(z12 + 1));
    to = bound(m + 1);
    gauss_zone<3>(in, values, n, from, to, k3);
    gauss_zone<4>(in, values, n, bound(std::max(m, z20) + 1), end, k4);
}

void RQ_bg_spectrum(float* values, int n, const peak_info* peaks, int count)
{
    if (!values || n <= 0)
        return;
    for (int x = 0; peaks && x < n; ++x) {
        // The first listed peak whose window contains x has that window cut down to its background
        // line. Values are only lowered, so repeating this for the next x of the same peak changes
        // nothing. A peak lying wholly inside the windows of earlier ones is not applied.
        for (int i = 0; i < count; ++i) {
            const peak_info& p = peaks[i];
            if (x < p.left || x > p.right)
                continue;
            const int lo = clamp_channel(p.left, n), hi = p.right > n ? n : p.right;
            for (int c = lo; c < hi; ++c) {
                const float line = p.bg_a0 + p.bg_a1 * c;
                if (values[c] > line)
                    values[c] = line;
            }
            break;
        }
    }
    // Width 25 averages over much wider windows than the 8 used for searching, which flattens what
    // is left of the peaks. The factor below keeps the estimate under the data: a level of 200
    // subtracts 180 and leaves 20.
    RQ_filter_avg(values, n, 25.0f);
    for (int x = 0; x < n; ++x)
        values[x] *= 0.9f;
}

int RQ_gauss2(const float* values, int n, uint32_t flags, float x1, float x2, float amplitude,
              float fwhm, float bg_a0, float bg_a1, peak_info* peak1, peak_info* peak2, float* qfit)
{
    if (!values || !peak1 || !peak2 || n <= 0)
        return -1;
    if (!(fwhm > 0.0f))
        return -3;
    // Rejects NaN too, and makes the conversion of both positions to array indices valid.
    if (!(x1 >= 0.0f && x1 < n && x2 >= 0.0f && x2 < n))
        return -1;
    const float v1 = values[static_cast<int>(x1)];
    const float v2 = values[static_cast<int>(x2)];
    // The sum is a divisor below. The amplitude is shared in proportion to the values at the two
    // starting channels: 60 and 20 split 100 into 75 and 25.
    if (v1 == 0.0f || v1 + v2 == 0.0f)
        return -3;

    // Parameters: A1, F, x1, a0, a1, A2, x2.
    double par[7] = {amplitude * static_cast<double>(v1) / (v1 + v2), fwhm, x1, bg_a0, bg_a1,
                     amplitude * static_cast<double>(v2) / (v1 + v2), x2};
    // The window extends one FWHM beyond the outer positions. Starting at 100 and 110 with FWHM 8
    // it covers 92 to 118, which is 27 points.
    const int left = clamp_channel(trunc_i32(std::fmin(x1, x2) - fwhm), n);
    const int right = clamp_channel(trunc_i32(std::fmax(x1, x2) + fwhm), n);
    double y[RQ_MAX_FIT_POINTS];
    const int np = fit_points(values, left, right, y);
    if (np < 16)
        return -1;

    double q = 0.0, dq = 0.0;
    // Half steps and a lower divergence limit than in the single fit, since two overlapping peaks
    // are easily thrown off by a full step.
    switch (gauss_newton<7>(y, np, left, par, 0.5, 3, DoubleModel{}, &q, &dq)) {
    case FIT_OK:
        break;
    case FIT_SINGULAR:
        return -2;
    case FIT_DIVERGING:
        return -1;
    case FIT_NO_CONVERGENCE:
        log_write(kReject, "Did not converg(%f)!\n", dq);
        return -1;
    }
    par[1] = std::fabs(par[1]);
    if (!all_finite(par, 7) || !(par[1] > 1e-6))
        return -1;

    const double F = par[1];
    const double pos[2] = {par[2], par[6]};
    const double amp[2] = {par[0], par[5]};
    peak_info* out[2] = {peak1, peak2};
    // Both components are tested over their own window before anything is written, so after a
    // failure up to here peak1, peak2 and qfit are unchanged.
    for (int c = 0; c < 2; ++c) {
        if (!(pos[c] >= 0.0 && pos[c] < n))
            return -1;
        const int l = clamp_channel(trunc_i32(pos[c] - F), n);
        const int r = clamp_channel(trunc_i32(pos[c] + F), n);
        if (!test_fitted_peak(values, n, l, r, static_cast<float>(pos[c]), static_cast<float>(amp[c]),
                              static_cast<float>(F), static_cast<float>(par[3]), static_cast<float>(par[4])))
            return -1;
    }
    // The sums, relative width and energy are left at zero; decode_doublet fills them in
    // afterwards.
    for (int c = 0; c < 2; ++c) {
        peak_info& o = *out[c];
        o = peak_info{};
        o.amplitude = static_cast<float>(amp[c]);
        o.fwhm = static_cast<float>(F);
        o.position = static_cast<float>(pos[c]);
        o.bg_a0 = static_cast<float>(par[3]);
        o.bg_a1 = static_cast<float>(par[4]);
        o.left = clamp_channel(trunc_i32(pos[c] - F), n);
        o.right = clamp_channel(trunc_i32(pos[c] + F), n);
        o.multiplet = 0;
        o.qfit = static_cast<float>(q);
    }
    if (qfit)
        *qfit = static_cast<float>(q);
    if (amp[0] < 0.0 || amp[1] < 0.0)
        return -3;
    return 0;
}

int RQ_matinv(double* a, double* b, int n)
{
    // 32 is the size of the local arrays in gauss_jordan. Apart from bad arguments, -1 also
    // reports a matrix with no comparable elements left, and -2 a singular one.
    if (!a || !b || n <= 0 || n > 32)
        return -1;
    // The fits solve 5 and 7 parameters.
    switch (n) {
    case 5: return matinv<5>(a, b, n);
    case 7: return matinv<7>(a, b, n);
    default: return matinv<0>(a, b, n);
    }
}

void RQ_deriv(float* values, int n)
{
    if (!values || n < 2)
        return;
    // The maximum is taken before the values are overwritten and sets the scale of the result. The
    // last channel is not included.
    float maxv = values[0];
    for (int i = 1; i < n - 1; ++i)
        if (values[i] > maxv)
            maxv = values[i];
    // Going upwards, values[i + 1] is still the original when it is read. The last channel has no
    // successor and repeats the difference before it.
    for (int i = 0; i < n - 1; ++i)
        values[i] = values[i + 1] - values[i];
    values[n - 1] = values[n - 2];
    float dmax = values[0], dmin = values[0];
    for (int i = 1; i < n; ++i) {
        if (values[i] > dmax)
            dmax = values[i];
        if (values[i] < dmin)
            dmin = values[i];
    }
    // Centres the differences and scales them to plus or minus half the former maximum. The input
    // 0, 4, 6, 6 has differences 4, 2, 0, 0 and becomes 3, 0, -3, -3. Equal differences have no
    // spread and give zeros instead of a division by zero.
    const float mid = (dmax + dmin) / 2.0f, half = (dmax - dmin) / 2.0f;
    for (int i = 0; i < n; ++i)
        values[i] = half > 0.0f ? (values[i] - mid) / half * maxv * 0.5f : 0.0f;
}

void calc_energies(peak_info* peaks, int count, energy_calib calib)
{
    for (int i = 0; peaks && i < count; ++i)
        peaks[i].energy = ch2ene(peaks[i].position, calib.quad, calib.slope, calib.offset);
}

int peak_check_params(const peak_info* peak, int n)
{
    if (!peak || n <= 0 || !(peak->fwhm > 0.0f))
        return -1;
    const peak_info& p = *peak;
    // The area is measured against five times the square root of gross plus background. Gross 600,
    // background 400 and area 200 give 200 / 158 = 1.26 and pass; gross 500, background 400 and
    // area 100 give 100 / 150 = 0.67 and fail.
    const double gb = static_cast<double>(p.gross) + p.background;
    const double sig = gb > 0.0 ? p.area / (5.0 * std::sqrt(gb)) : 0.0;
    const double span = static_cast<double>(p.right) - p.left;
    // Position within the window, 0 at the left edge and 1 at the right. A window without extent
    // gets -1, which fails the position test at the end.
    const double pp = span != 0.0 ? (p.position - p.left) / span : -1.0;
    auto ratio_at = [&](double x) {
        const double u = (x - p.position) / p.fwhm;
        return std::exp(-kLn2x4 * u * u);
    };
    // Height of the fitted Gaussian at the window's edges relative to its top. The limit of 0.55
    // is reached about 0.46 FWHM from the centre, so an edge closer than that means the flank was
    // not covered.
    const double lr = ratio_at(p.left), rr = ratio_at(p.right);
    log_write(kProgress, "Peak amplitude:%.2f Peak area:%d, Peak bg:%d, Peak roi:%d, Area/bg ratio:%.3f pp_ratio:%.3f\n",
              p.amplitude, p.area, p.background, p.right - p.left, sig, pp);
    log_write(kProgress, "Peak left/max ratio:%.3f Peak right/max ratio:%.3f\n", lr, rr);

    const double u = static_cast<double>(p.position) / n;
    // The required amplitude falls towards the upper end of the spectrum: position 400 of 1024 is
    // 0.39 and needs 5.
    const double min_amp = u < 0.33 ? 10.0 : u < 0.66 ? 5.0 : u < 0.83 ? 3.0 : u < 1.0 ? 1.6 : 1.0;
    if (!(p.amplitude >= min_amp)) {
        log_write(kReject, "Peak amplitude too small (%.2f vs. %.2f)!\n", p.amplitude, min_amp);
        return -1;
    }
    if (p.qfit > 20.0f && p.position > 80.0f) {
        log_write(kReject, "Quality of fit too bad(%.2f>20)!\n", p.qfit);
        return -1;
    }
    if (lr > 0.55) {
        log_write(kReject, "Peak left/max ration not in range!\n");
        return -1;
    }
    // Unlike the amplitude limit, this one goes by the absolute channel and not by the share of
    // the spectrum.
    if (p.position < 800.0f && rr > 0.55) {
        log_write(kReject, "Peak right/max ration not in range!\n");
        return -1;
    }
    if (sig < 1.0) {
        log_write(kReject, "Peak area too small (area_bg_ratio=%.3f)!\n", sig);
        return -1;
    }
    if (pp < 0.1 || pp > 1.9) {
        log_write(kReject, "Peak pos ratio not in range(pp_ratio=%.3f)!\n", pp);
        return -1;
    }
    return 0;
}

int test_fitted_peak(const float* values, int n, int left, int right, float position, float amplitude,
                     float fwhm, float bg_a0, float bg_a1)
{
    // Returns 1 for a pass and 0 for a failure, the reverse of the functions here that report
    // success as 0.
    if (!values || left < 0 || right > n - 1 || right <= left || !(fwhm != 0.0f)) {
        log_write(kReject, "Sum1/Sum2 ratio out of limit!\n");
        return 0;
    }
    const double yl = values[left], yr = values[right];
    const double s = (yr - yl) / (right - left);
    // sum1 is the part of the fitted curve above the straight line joining the data at the
    // window's edges, sum2 the Gaussian alone over the same channels. A small ratio means that the
    // line already accounts for most of the fitted peak: 30 against 400 gives 0.075 and is
    // rejected.
    double sum1 = 0.0, sum2 = 0.0;
    for (int x = left; x < right; ++x) {
        const double g = amplitude * gauss(x, position, fwhm);
        const double line = yl + s * (x - left);
        const double v = bg_a0 + bg_a1 * x + g - line;
        if (v > 0.0)
            sum1 += v;
        sum2 += g;
    }
    const double ratio = sum2 != 0.0 ? sum1 / sum2 : 0.0;
    log_write(kProgress, "Sum1:%.1f Sum2:%.1f (ratio=%.3f)\n", sum1, sum2, ratio);
    // The sign test also turns away negative amplitudes, for which both sums could otherwise form
    // a plausible ratio.
    if (sum2 > 0.0 && ratio >= 0.1)
        return 1;
    log_write(kReject, "Sum1/Sum2 ratio out of limit!\n");
    return 0;
}
