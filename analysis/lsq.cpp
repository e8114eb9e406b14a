/*
 * Works out how much of each calibrated component a measured spectrum holds, by weighted least
 * squares over the ROI channels, and checks the result against alarm limits. lsq_calc_activity
 * drives it: it packs the enabled components into a working calibration, unites the ROIs and calls
 * calc_activity, which derives the response of each pure component, fits the sample under a range
 * of gain factors and keeps the fit with the lowest chi-square. The limit checks run on that
 * result, and check_unknown follows where the sample stands well above background. With amatrix
 * set, a second pass leaves out components below their detection limit. lsq_log and the fixed
 * names of the diagnostic files are shared, so evaluations must run one at a time.
 */
#include "analysis/lsq.h"
#include "analysis/simd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Opened by lsq_calc_activity for the length of one evaluation and put back to null when that
// ends. While it is null, also because the file could not be opened, the log helpers below do
// nothing, so callers need no check of their own.
FILE* lsq_log = nullptr;

namespace {

// Every spectrum the evaluation works on gets one spare channel past the end,
// kept at zero, so that a high ROI bound equal to the channel count reads 0.
constexpr int kWork = LSQ_MAX_CHANNELS + 1;
// Starting value for the lowest chi-square in calc_activity. A sample chi2 of this size means that
// no trial gave a usable fit.
constexpr double kNoFit = 6e12;
constexpr int kGainTrials = 50;
constexpr double kGainLow = 0.94;
constexpr double kGainHigh = 1.06;

void log_printf(const char* fmt, ...)
{
    if (!lsq_log)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(lsq_log, fmt, ap);
    va_end(ap);
}

// The counts as "%d" followed by sep each, formatted into one buffer.
std::string format_counts(const int32_t* counts, char sep)
{
    // The longest entry is "-2147483648" with 11 characters, plus one separator, so 12 bytes per
    // channel are enough and to_chars cannot run out of room. A longer separator or a wider count
    // type needs a larger factor.
    std::string text(static_cast<size_t>(LSQ_MAX_CHANNELS) * 12, '\0');
    char* p = text.data();
    char* const end = p + text.size();
    for (int i = 0; i < LSQ_MAX_CHANNELS; ++i) {
        p = std::to_chars(p, end, counts[i]).ptr;
        *p++ = sep;
    }
    text.resize(static_cast<size_t>(p - text.data()));
    return text;
}

void log_counts(const char* label, const int32_t* counts)
{
    if (!lsq_log)
        return;
    fprintf(lsq_log, "%s\n", label);
    const std::string text = format_counts(counts, ' ');
    fwrite(text.data(), 1, text.size(), lsq_log);
    fputc('\n', lsq_log);
}

void log_rois(const lsq_rois* rois)
{
    if (!lsq_log)
        return;
    fputs("rois        = ", lsq_log);
    if (rois) {
        for (int i = 0; i < rois->count && i < LSQ_MAX_ROIS; ++i)
            fprintf(lsq_log, "(%d,%d) ", rois->roi[i].low, rois->roi[i].high);
    }
    fputc('\n', lsq_log);
}

// A diagnostic file rewritten in place: opened without truncating it (a
// truncation to nothing makes the file system write the new blocks out at
// close) and cut to what was written when it is closed. Null when the path
// cannot be opened for writing.
FILE* open_rewrite(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // fdopen with "w" does not truncate, unlike fopen, which is what leaves the old blocks in
    // place. From here on the FILE owns the descriptor; only when fdopen fails does it have to be
    // closed by hand.
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return nullptr;
    }
    // The buffer has to be set before the first write to the stream.
    setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
}

void close_rewrite(FILE* f)
{
    // Null is accepted because lsq_calc_activity passes lsq_log on without checking whether it
    // could be opened.
    if (!f)
        return;
    // The file is cut to the stream position, which is the length of what was written, since
    // writing starts at offset 0. If the flush fails the old length stays, but the stream is
    // closed either way.
    if (fflush(f) == 0) {
        const long size = ftell(f);
        if (size >= 0 && ftruncate(fileno(f), size) != 0) {
            // The file keeps a stale tail; a diagnostic file has nobody to tell.
        }
    }
    fclose(f);
}

void write_counts_file(const char* path, const int32_t* counts)
{
    FILE* f = open_rewrite(path);
    if (!f)
        return;
    const std::string text = format_counts(counts, '\n');
    fwrite(text.data(), 1, text.size(), f);
    close_rewrite(f);
}

// Adds with wrap-around: the sum is formed in unsigned arithmetic because signed overflow is
// undefined. 2147483647 + 1 gives -2147483648.
int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Truncation towards zero into an int, saturating instead of overflowing.
int32_t to_int_trunc(double v)
{
    // NaN and values outside the int range have to be caught before the cast, which is undefined
    // for them. Examples: -2.7 gives -2, 3e9 gives 2147483647, NaN gives 0.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

double safe_div(double a, double b)
{
    return b == 0.0 ? 0.0 : a / b;
}

// Both ends belong to an interval, so (1,3) and (3,6) overlap, while (1,3) and (4,6) merely touch
// and stay apart.
bool overlaps(const lsq_roi& a, const lsq_roi& b)
{
    return a.low <= b.high && b.low <= a.high;
}

// Unites intervals until a round absorbs nothing.
std::vector<lsq_roi> join_intervals(std::vector<lsq_roi> cur)
{
    // One round is not always enough, because an interval that grows can reach another one already
    // collected. With (1,3), (6,9), (3,6) the first round gives (1,6), (6,9), the second (1,9),
    // and the third absorbs nothing and ends the loop. Each absorbing round shortens the list, so
    // the loop terminates, and the result holds no two intervals that share a channel.
    for (;;) {
        std::vector<lsq_roi> collected;
        bool absorbed = false;
        for (const lsq_roi& r : cur) {
            bool merged = false;
            for (lsq_roi& c : collected) {
                if (overlaps(c, r)) {
                    if (r.low < c.low)
                        c.low = r.low;
                    if (r.high > c.high)
                        c.high = r.high;
                    merged = true;
                    break;
                }
            }
            if (merged)
                absorbed = true;
            else
                collected.push_back(r);
        }
        cur.swap(collected);
        if (!absorbed)
            return cur;
    }
}

// Insertion sort in place; the strict comparison keeps intervals with equal low bounds in their
// order.
void sort_by_low(lsq_roi* r, int n)
{
    for (int i = 1; i < n; ++i) {
        lsq_roi key = r[i];
        int j = i - 1;
        while (j >= 0 && r[j].low > key.low) {
            r[j + 1] = r[j];
            --j;
        }
        r[j + 1] = key;
    }
}

// Checks the pointer and the count, so that the array can be walked, but not the intervals
// themselves; calc_activity checks their bounds against the channel count.
bool rois_valid(const lsq_rois* r)
{
    return r && r->count >= 0 && r->count <= LSQ_MAX_ROIS;
}

// Copies a full spectrum to offset at. With at a multiple of kWork, the spare channel behind each
// copied spectrum is not touched and keeps its zero.
void copy_counts(std::vector<int32_t>& dst, size_t at, const int32_t* src)
{
    std::memcpy(dst.data() + at, src, sizeof(int32_t) * LSQ_MAX_CHANNELS);
}

// Prefix sums of n counts; true when they are all non-negative and sum to
// at most 2^24, so that summing any run of them in float is exact.
bool prefix_sums_exact_in_float(const int32_t* counts, int n, int64_t* prefix)
{
    // prefix needs n + 1 entries; the sum of channels lo up to but not including hi is prefix[hi]
    // - prefix[lo]. After an early return the rest of the array is unset, so it may be read only
    // when the result is true. The bound of 2^24 comes from the 24-bit significand of float.
    prefix[0] = 0;
    for (int i = 0; i < n; ++i) {
        if (counts[i] < 0)
            return false;
        prefix[i + 1] = prefix[i] + counts[i];
    }
    return prefix[n] <= (int64_t(1) << 24);
}

// The normal equations N = X W X', b = X W y. Every sum runs over the
// observations in order; with the observations in the outer loop the sums
// advance side by side instead of one after the other. NP > 0 fixes np at
// compile time so that the sums stay in registers.
template <int NP>
[[gnu::always_inline]] inline void normal_equations(int np, int nobs, const double* y, const double* w,
                                                    const double* x, int stride, double* N, double* b)
{
    const int m = NP > 0 ? NP : np;
    // For a fixed size the sums are built in local arrays, which cannot alias y, w or x, and are
    // copied out at the end. The size of 1 for NP == 0 just keeps the declaration legal; that case
    // accumulates directly in N and b.
    double localN[NP > 0 ? NP * NP : 1] = {};
    double localB[NP > 0 ? NP : 1] = {};
    double* n = NP > 0 ? localN : N;
    double* v = NP > 0 ? localB : b;
    if (NP == 0) {
        std::fill(N, N + np * np, 0.0);
        std::fill(b, b + np, 0.0);
    }
    for (int i = 0; i < nobs; ++i) {
        for (int j = 0; j < m; ++j) {
            // x holds one row of stride values per parameter, so x[j * stride + i] is parameter j
            // at observation i.
            const double wx = w[i] * x[j * stride + i];
            for (int k = 0; k < m; ++k)
                n[j * m + k] += wx * x[k * stride + i];
            v[j] += wx * y[i];
        }
    }
    if (NP > 0) {
        std::copy(localN, localN + m * m, N);
        std::copy(localB, localB + m, b);
    }
}

} // namespace

// Allocates a zeroed matrix and returns its data, null on failure. Empty dimensions still get one
// element, so null cannot mean an empty matrix. Whatever m->data pointed to before is overwritten
// without being freed, so a matrix has to go through free_matrix before it is allocated again.
double* alloc_matrix(lsq_matrix* m, int rows, int cols)
{
    if (!m)
        return nullptr;
    m->rows = rows;
    m->cols = cols;
    size_t n = (rows > 0 && cols > 0) ? static_cast<size_t>(rows) * static_cast<size_t>(cols) : 1;
    m->data = static_cast<double*>(calloc(n, sizeof(double)));
    return m->data;
}

// Leaves the data pointer null, so a second call on the same matrix does nothing harmful.
void free_matrix(lsq_matrix* m)
{
    if (!m)
        return;
    m->rows = 0;
    m->cols = 0;
    free(m->data);
    m->data = nullptr;
}

namespace {

// Weighted linear fit of y by np rows of x. On success sol holds the parameters, the diagonal of
// norm their standard errors and chi2 the chi-square; the result is 0. On -1 the contents of sol
// and norm may be intermediate values and must not be used. It is force-inlined so that both
// lst_sqr_avx2 and the plain path of lst_sqr compile their own copy for their own target.
[[gnu::always_inline]] inline int lst_sqr_body(int np, int nobs, const double* y, const double* w, const double* x,
                                               int stride, lsq_matrix* sol, lsq_matrix* norm, lsq_matrix* work,
                                               double* chi2)
{
    if (np < 0 || nobs < 0 || !sol || !norm || !work || !chi2)
        return -1;
    // The matrices may be larger than needed, since only the product of rows and columns is
    // checked. work provides three stretches of np values for the pivot bookkeeping. With np == 0
    // no matrix data is needed and the function just computes the chi-square of y against zero.
    if (np > 0 && (nobs < np || !sol->data || !norm->data || !work->data || sol->rows * sol->cols < np
                   || norm->rows * norm->cols < np * np || work->rows * work->cols < 3 * np || stride < nobs))
        return -1;
    double* N = norm->data;
    double* b = sol->data;

    switch (np) {
    case 1: normal_equations<1>(np, nobs, y, w, x, stride, N, b); break;
    case 2: normal_equations<2>(np, nobs, y, w, x, stride, N, b); break;
    case 3: normal_equations<3>(np, nobs, y, w, x, stride, N, b); break;
    case 4: normal_equations<4>(np, nobs, y, w, x, stride, N, b); break;
    case 5: normal_equations<5>(np, nobs, y, w, x, stride, N, b); break;
    case 6: normal_equations<6>(np, nobs, y, w, x, stride, N, b); break;
    default: normal_equations<0>(np, nobs, y, w, x, stride, N, b); break;
    }
    // A non-finite input value spreads into these sums, so it is caught here rather than in the
    // elimination, where comparisons with NaN would quietly be false.
    for (int j = 0; j < np; ++j) {
        if (!std::isfinite(b[j]))
            return -1;
        for (int k = 0; k < np; ++k)
            if (!std::isfinite(N[j * np + k]))
                return -1;
    }

    // Gauss-Jordan inversion with full pivoting, b carried along.
    double* ipiv = work->data;
    // The row and column indices are stored as doubles in the caller's work matrix, which avoids
    // an allocation per fit; small integers are exact in double.
    double* indxr = work->data + np;
    double* indxc = work->data + 2 * np;
    for (int j = 0; j < np; ++j)
        ipiv[j] = 0.0;
    for (int i = 0; i < np; ++i) {
        double big = -1.0;
        int irow = -1;
        int icol = -1;
        // The pivot is the largest remaining element in rows and columns not used yet. ipiv[k]
        // becomes 1 once column k has served as pivot.
        for (int j = 0; j < np; ++j) {
            if (ipiv[j] == 1.0)
                continue;
            for (int k = 0; k < np; ++k) {
                if (ipiv[k] == 0.0) {
                    double a = std::fabs(N[j * np + k]);
                    if (a > big) {
                        big = a;
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1.0) {
                    return -1;
                }
            }
        }
        // No pivot found, or one below 1e-30, means that the matrix is singular, for example
        // because two components have proportional responses. The negated comparison also rejects
        // NaN.
        if (irow < 0 || !(big >= 1e-30))
            return -1;
        ipiv[icol] += 1.0;
        // The row swap brings the pivot onto the diagonal. The right-hand side follows the rows,
        // but the matching column swap is only recorded in indxr and indxc and is made up for
        // after the elimination.
        if (irow != icol) {
            for (int l = 0; l < np; ++l)
                std::swap(N[irow * np + l], N[icol * np + l]);
            std::swap(b[irow], b[icol]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        double pivinv = 1.0 / N[icol * np + icol];
        // The inverse is built in the storage of N itself: putting 1 in the pivot's place before
        // the row is scaled leaves 1 / pivot there, and zeroing the pivot column in the other rows
        // below works the same way.
        N[icol * np + icol] = 1.0;
        for (int l = 0; l < np; ++l)
            N[icol * np + l] *= pivinv;
        b[icol] *= pivinv;
        for (int ll = 0; ll < np; ++ll) {
            if (ll == icol)
                continue;
            double dum = N[ll * np + icol];
            N[ll * np + icol] = 0.0;
            for (int l = 0; l < np; ++l)
                N[ll * np + l] -= N[icol * np + l] * dum;
            b[ll] -= b[icol] * dum;
        }
    }
    // The recorded swaps are undone on the columns in reverse order; in any other order the
    // inverse would come out with permuted columns. b needs nothing, as it is already in parameter
    // order.
    for (int l = np - 1; l >= 0; --l) {
        int r = static_cast<int>(indxr[l]);
        int c = static_cast<int>(indxc[l]);
        if (r != c)
            for (int k = 0; k < np; ++k)
                std::swap(N[k * np + r], N[k * np + c]);
    }

    // Chi-square, reduced when there are spare observations.
    double c2 = 0.0;
    for (int i = 0; i < nobs; ++i) {
        double f = 0.0;
        for (int j = 0; j < np; ++j)
            f += x[j * stride + i] * b[j];
        double r = y[i] - f;
        c2 += w[i] * r * r;
    }
    // With as many observations as parameters there are no degrees of freedom, and the division
    // would be by zero, so the plain sum stays.
    if (nobs != np)
        c2 /= static_cast<double>(nobs - np);

    // Turns the diagonal of the inverse into standard errors scaled by chi-square: 0.04 with a
    // chi-square of 4 gives sqrt(0.16) = 0.4. The off-diagonal elements remain those of the
    // inverse.
    for (int j = 0; j < np; ++j)
        N[j * np + j] = std::sqrt(std::fabs(N[j * np + j] * c2));
    *chi2 = c2;
    return 0;
}

VV_TARGET_AVX2 int lst_sqr_avx2(int np, int nobs, const double* y, const double* w, const double* x, int stride,
                                lsq_matrix* sol, lsq_matrix* norm, lsq_matrix* work, double* chi2)
{
    return lst_sqr_body(np, nobs, y, w, x, stride, sol, norm, work, chi2);
}

} // namespace

int lst_sqr(int np, int nobs, const double* y, const double* w, const double* x, int stride,
            lsq_matrix* sol, lsq_matrix* norm, lsq_matrix* work, double* chi2)
{
    // The AVX2 copy may run only on a processor that has these instructions, hence the check at
    // run time.
    if (simd::has_avx2())
        return lst_sqr_avx2(np, nobs, y, w, x, stride, sol, norm, work, chi2);
    return lst_sqr_body(np, nobs, y, w, x, stride, sol, norm, work, chi2);
}

namespace {

// Rebins a spectrum to gain x. On unusable arguments out is left as it was. The positive x matters
// beyond the division: it makes the source position rise with the channel, and the split into
// three runs rests on that.
[[gnu::always_inline]] inline void gain_body(double x, const int32_t* in, float* out, int n)
{
    if (!in || !out || n < 2 || !(x > 0.0) || !std::isfinite(x))
        return;
    // Output channel j takes its value from source position s = (j + 1) / x - 1
    // in the input: 1 while the nearest source channel i0 is below 1, the
    // quadratic interpolation around i0 while i0 + 1 is inside, 100000 after
    // that. The parts follow each other (each starts at the first channel
    // that meets its condition and lasts), so a block of channels holds a run
    // of each, and every loop over a run can go in vector registers.
    constexpr int kBlock = 128;
    enum : unsigned char { kLow, kInside, kHigh };
    double s[kBlock], i0[kBlock], v[kBlock];
    const double x2 = 2.0 * x;
    // Kept outside the block loop, because a run that starts in one block goes on in the next.
    unsigned char current = kLow;
    // Ends at n - 2, so out[n - 1] is not written and keeps the caller's value. The buffers
    // calc_activity and lsq_calc_activity provide are filled with zeros beforehand.
    for (int base = 0; base < n - 1; base += kBlock) {
        const int m = std::min(kBlock, n - 1 - base);
        // With x = 1.06, output channel 99 comes from s = 100 / 1.06 - 1 = 93.34, so i0 is 93 and
        // the offset d below is 0.34.
        for (int t = 0; t < m; ++t)
            s[t] = (base + t + 1) / x - 1.0;
        for (int t = 0; t < m; ++t)
            i0[t] = std::floor(s[t] + 0.5);
        // [0, inside) low, [inside, high) inside, [high, m) high.
        int inside = m, high = m;
        for (int t = 0; t < m; ++t) {
            if (current == kLow && i0[t] >= 1.0)
                current = kInside;
            if (current == kInside && i0[t] + 1.0 >= n)
                current = kHigh;
            if (current != kLow && inside == m)
                inside = t;
            if (current == kHigh) {
                high = t;
                break;
            }
        }
        for (int t = inside; t < high; ++t) {
            const double d = s[t] - i0[t];
            const int i = static_cast<int>(i0[t]);
            const double ym = in[i - 1];
            const double y0 = in[i];
            const double yp = in[i + 1];
            // This is twice the parabola through the three neighbours, divided by 2x: the 2
            // cancels, and the division by x keeps the total about the same when the spectrum is
            // stretched. With 10, 20, 30 and d = 0.5 the numerator is 50, which gives 25 / x.
            v[t] = (2.0 * y0 + d * (yp - ym) + d * d * (ym - 2.0 * y0 + yp)) / x2;
        }
        float* o = out + base;
        for (int t = 0; t < inside; ++t)
            o[t] = 1.0f;
        for (int t = inside; t < high; ++t)
            o[t] = v[t] < 0.0 ? 1.0f : static_cast<float>(v[t]);
        for (int t = high; t < m; ++t)
            o[t] = 100000.0f;
    }
}

VV_TARGET_AVX2 void gain_avx2(double x, const int32_t* in, float* out, int n)
{
    gain_body(x, in, out, n);
}

} // namespace

void gain(double x, const int32_t* in, float* out, int n)
{
    if (simd::has_avx2())
        gain_avx2(x, in, out, n);
    else
        gain_body(x, in, out, n);
}

void reduce_spc_iva(int32_t* counts)
{
    // Works in place because channel k is written from 2k and 2k + 1, which no earlier step has
    // overwritten.
    for (int k = 0; k < LSQ_MAX_CHANNELS / 2; ++k)
        counts[k] = wrap_add(counts[2 * k], counts[2 * k + 1]);
    for (int k = LSQ_MAX_CHANNELS / 2; k < LSQ_MAX_CHANNELS; ++k)
        counts[k] = 0;
}

// Halves an ROI bound to match reduce_spc_iva. lround rounds halves away from zero, so 7 becomes
// 4; 1024 becomes 512, one past the last reduced channel, which holds zero.
int reduce_ch_iva(int bound)
{
    return static_cast<int>(std::lround(0.5 * bound));
}

void reduce_spc_loi(int32_t* counts)
{
    int32_t in[LSQ_MAX_CHANNELS];
    std::memcpy(in, counts, sizeof(in));
    auto group = [&](int first, int width) {
        int32_t s = 0;
        for (int i = 0; i < width; ++i)
            s = wrap_add(s, in[first + i]);
        return s;
    };
    // The groups widen with the channel: 36 single channels, then pairs from 36, fours from 268
    // and eights from 552 on. Channel 152, for instance, sums source channels 268 to 271, and
    // channel 281 sums 1016 to 1023. reduce_ch_loi has to be changed together with these borders.
    for (int k = 0; k < LSQ_MAX_CHANNELS; ++k) {
        if (k <= 35)
            counts[k] = in[k];
        else if (k <= 151)
            counts[k] = group(36 + 2 * (k - 36), 2);
        else if (k <= 222)
            counts[k] = group(268 + 4 * (k - 152), 4);
        else if (k <= 281)
            counts[k] = group(552 + 8 * (k - 223), 8);
        else
            counts[k] = 0;
    }
}

int reduce_ch_loi(int bound)
{
    // Maps an ROI bound counted from one to the group of reduce_spc_loi that holds its channel: 37
    // and 38 give 36, 269 to 272 give 152. Bounds above 1016 fall into the last group, 281.
    if (bound >= 1 && bound <= 36)
        return bound - 1;
    if (bound >= 37 && bound <= 268)
        return 36 + (bound - 37) / 2;
    if (bound >= 269 && bound <= 552)
        return 152 + (bound - 269) / 4;
    if (bound >= 553 && bound <= 1016)
        return 223 + (bound - 553) / 8;
    return 281;
}

// Appends the united intervals of in to what out already holds, without joining them with those.
// out->count therefore has to be set before the call. If the result does not fit, out is left
// unchanged.
int roi_join_all(const lsq_rois* in, lsq_rois* out)
{
    if (!rois_valid(in) || !rois_valid(out))
        return -1;
    std::vector<lsq_roi> joined = join_intervals(std::vector<lsq_roi>(in->roi, in->roi + in->count));
    if (out->count + static_cast<int>(joined.size()) > LSQ_MAX_ROIS)
        return -1;
    for (const lsq_roi& r : joined)
        out->roi[out->count++] = r;
    return 0;
}

int roi_join_sort(const lsq_rois* in, lsq_rois* out)
{
    if (!out)
        return -1;
    // Cleared before in is read, so in and out must be different lists.
    out->count = 0;
    if (roi_join_all(in, out) != 0)
        return -1;
    sort_by_low(out->roi, out->count);
    return 0;
}

void check_partial_limit(lsq_sample* sample, const lsq_calib* calib, int32_t* mask)
{
    // Sets bit 1 of the mask when activity plus its uncertainty exceeds a component's alarm limit:
    // 8 + 3 against a limit of 10 gives 1.1 and counts as above. A limit of zero or less switches
    // the check off for that component.
    log_printf("Partial limit check:\n");
    for (int i = 0; i < calib->count && i < LSQ_MAX_COMPONENTS; ++i) {
        sample->above_limit[i] = 0;
        float lim = calib->alarm_limit[i];
        if (lim > 0.0f) {
            int flag = (sample->activity[i] + sample->act_sd[i]) / lim > 1.0f ? 1 : 0;
            sample->above_limit[i] = flag;
            log_printf("   activity = %f act_sd = %f alarm limit  = %f above limit = %d\n", sample->activity[i],
                       sample->act_sd[i], lim, flag);
            *mask |= flag;
        }
    }
}

// Adds up activity plus uncertainty over the components marked for the summary, once as it is (bit
// 2 of the mask) and once as fractions of the alarm limits (bit 4). Two components at 0.6 of their
// limits pass the partial check but reach 1.2 here. Both sums are reported even when their check
// is switched off; earlier mask bits are kept.
void check_summary_limit(lsq_sample* sample, const lsq_calib* calib, int sum_check, int norm_check,
                         float summary_limit, int32_t* mask, float* summary_act, float* norm_summary_act)
{
    log_printf("Summary limit check:\n");
    float sum = 0.0f;
    float norm = 0.0f;
    for (int i = 0; i < calib->count && i < LSQ_MAX_COMPONENTS; ++i) {
        float lim = calib->alarm_limit[i];
        if (lim > 0.0f && calib->comp[i].summary != 0) {
            float v = sample->activity[i] + sample->act_sd[i];
            sum += v;
            norm += v / lim;
            log_printf("added.\n");
        } else {
            log_printf("supressed.\n");
        }
    }
    if (sum_check && sum > summary_limit)
        *mask |= 2;
    if (norm_check && norm > 1.0f)
        *mask |= 4;
    *summary_act = sum;
    *norm_summary_act = norm;
    log_printf("   summary act:%.4f (limit=%.4f)\n", sum, summary_limit);
    log_printf("   norm. summary activity:%.4f\n", norm);
    log_printf("   above limit: %d\n", *mask);
}

// Slides a window over the spectrum and returns 1 if its content anywhere stands clearly above the
// reference, scaled to the same live time. It returns 0 when the arguments do not allow a
// comparison.
int check_act_over_bg(const lsq_sample* spectrum, const lsq_spectrum* reference, int nch)
{
    if (!spectrum || !reference || nch < 1 || nch > LSQ_MAX_CHANNELS || reference->live_time == 0)
        return 0;
    const float ratio = static_cast<float>(spectrum->live_time) / static_cast<float>(reference->live_time);
    // Window sums from prefix sums where the float sums are exact anyway.
    int64_t ps[LSQ_MAX_CHANNELS + 1], pr[LSQ_MAX_CHANNELS + 1];
    const bool exact = prefix_sums_exact_in_float(spectrum->counts, nch - 1, ps)
                       && prefix_sums_exact_in_float(reference->counts, nch - 1, pr);
    int result = 0;
    int c = 3;
    while (c <= nch - 1) {
        // The half width grows as 1.1865 * sqrt(c). For c = 100 it is 11.865, so the window runs
        // from 88 up to but not including 111. The first centre that passes the test below is 5,
        // with the window from 2 to 6.
        float h = (118.65f / std::sqrt(static_cast<float>(c))) * static_cast<float>(c) / 100.0f;
        if (static_cast<float>(c) - h < 2.0f) {
            ++c;
            continue;
        }
        int lo = static_cast<int>(static_cast<float>(c) - h);
        int hi = static_cast<int>(static_cast<float>(c) + h);
        // The upper edge rises with c, so once one window sticks out all later ones would too.
        if (hi > nch)
            return result;
        if (hi <= lo || lo >= nch - 1) {
            ++c;
            continue;
        }
        float roi = 0.0f;
        float ref = 0.0f;
        if (exact) {
            // The last channel, nch - 1, is left out of both kinds of sum, so the two branches
            // give the same result.
            const int end = std::min(hi, nch - 1);
            roi = static_cast<float>(ps[end] - ps[lo]);
            ref = static_cast<float>(pr[end] - pr[lo]);
        } else {
            for (int i = lo; i < hi && i < nch - 1; ++i) {
                roi += static_cast<float>(spectrum->counts[i]);
                ref += static_cast<float>(reference->counts[i]);
            }
        }
        ref *= ratio;
        if (ref == 0.0f) {
            ++c;
            continue;
        }
        float sr = std::sqrt(roi);
        // The excess must survive 20 times the root of the window sum. A sum of 1000 has the root
        // 31.6, so it counts if the reference lies below 367.5 and above 40. A negative sum makes
        // the root NaN and the comparison false.
        if (roi - 10.0f * sr > 10.0f * sr + ref && ref > 40.0f) {
            log_printf("from   = %d    to   =%d    ", lo, hi);
            log_printf("roi   = %d    bg   = %d\n", to_int_trunc(roi), to_int_trunc(ref));
            result = 1;
            if (hi >= nch - 1)
                return result;
            // The next centre lies beyond the window just reported, so one peak is not logged
            // again for each neighbouring centre.
            c = hi + 1;
            continue;
        }
        ++c;
    }
    return result;
}

// Builds the spectrum that the background and the fitted components would explain and tests the
// measured one against it. The activities and the calibration have to be in the same component
// order, which is why lsq_calc_activity passes its packed calibration.
int check_unknown(const lsq_sample* test, const lsq_calib* calib, const lsq_spectrum* bg, int nch)
{
    if (!test || !calib || !bg || nch < 1 || nch > LSQ_MAX_CHANNELS)
        return 0;
    const int n = calib->count < 0 ? 0 : (calib->count > LSQ_MAX_COMPONENTS ? LSQ_MAX_COMPONENTS : calib->count);
    auto model = std::make_unique<lsq_spectrum>();
    std::memset(model.get(), 0, sizeof(lsq_spectrum));
    // The model is computed for the live time of the test spectrum, so the ratio in
    // check_act_over_bg is 1.
    model->live_time = test->live_time;
    model->clock_time = test->clock_time;
    const double L = static_cast<double>(test->live_time);
    double scale[LSQ_MAX_COMPONENTS];
    for (int c = 0; c < n; ++c) {
        const lsq_component& comp = calib->comp[c];
        scale[c] = safe_div(test->activity[c], comp.contents[c]);
        log_printf("EtAct   = %6.2f    SmpAct   = %6.2f        F    =   %6.2f\n", comp.contents[c], test->activity[c],
                   scale[c]);
    }
    for (int ch = 0; ch < nch; ++ch) {
        double m = safe_div(bg->counts[ch], static_cast<double>(bg->live_time)) * L;
        for (int c = 0; c < n; ++c) {
            const lsq_component& comp = calib->comp[c];
            double v = safe_div(comp.calib.counts[ch], static_cast<double>(comp.calib.live_time)) * L * scale[c]
                       - safe_div(comp.bg.counts[ch], static_cast<double>(comp.bg.live_time)) * L;
            // A component whose share is negative in this channel is left out, so it cannot lower
            // the model below the background.
            if (v > 0.0)
                m += v;
        }
        model->counts[ch] = to_int_trunc(m);
    }
    int result = check_act_over_bg(test, model.get(), nch);
    if (result)
        log_printf("Unknown nuclide!\n");
    return result;
}

// Fits the sample with the components of calib and writes activity, act_sd and chi2 into sample,
// the gain factor into gain_out and the corrected spectrum into spectrum_out. Apart from the
// argument checks at the top, failures also deliver the corrected spectrum.
int calc_activity(lsq_sample* sample, const lsq_calib* calib, const lsq_spectrum* bg, const lsq_rois* rois,
                  int nch, float* gain_out, float* spectrum_out, int reduction)
{
    if (!sample || !calib || !bg || !rois_valid(rois) || !gain_out || !spectrum_out)
        return -1;
    if (nch < 1 || nch > LSQ_MAX_CHANNELS)
        return -1;
    const int nc = calib->count;
    if (nc < 0 || nc > LSQ_MAX_COMPONENTS)
        return -1;

    // The gain-corrected sample spectrum goes out on every path from here.
    auto finish = [&](int rc) {
        // gain_out is an input too: on failures before the first successful trial the caller's
        // value is used here, so it has to be set before the call.
        double g = *gain_out;
        if (g < 0.001) {
            for (int i = 0; i < nch; ++i)
                spectrum_out[i] = static_cast<float>(sample->counts[i]);
        } else {
            gain(g, sample->counts, spectrum_out, nch);
        }
        return rc;
    };

    // Own copies of every spectrum and of the ROI list.
    std::vector<int32_t> smp(kWork, 0);
    std::vector<int32_t> bgc(kWork, 0);
    // All component spectra lie in one block, kWork values apart; at least one is allocated so
    // that the block is not empty.
    std::vector<int32_t> cal(static_cast<size_t>(kWork) * (nc > 0 ? nc : 1), 0);
    std::vector<int32_t> cbg(static_cast<size_t>(kWork) * (nc > 0 ? nc : 1), 0);
    copy_counts(smp, 0, sample->counts);
    copy_counts(bgc, 0, bg->counts);
    for (int c = 0; c < nc; ++c) {
        copy_counts(cal, static_cast<size_t>(c) * kWork, calib->comp[c].calib.counts);
        copy_counts(cbg, static_cast<size_t>(c) * kWork, calib->comp[c].bg.counts);
    }
    lsq_rois r = *rois;

    int U = nch;
    // The groupings are laid out for a full spectrum, so with fewer channels the reduction setting
    // has no effect. Spectra and ROI bounds have to be reduced together, and U is then the number
    // of channels in use.
    if (nch == LSQ_MAX_CHANNELS && (reduction == 1 || reduction == 2)) {
        auto reduce = reduction == 1 ? reduce_spc_loi : reduce_spc_iva;
        auto bound = reduction == 1 ? reduce_ch_loi : reduce_ch_iva;
        reduce(smp.data());
        reduce(bgc.data());
        for (int c = 0; c < nc; ++c) {
            reduce(cal.data() + static_cast<size_t>(c) * kWork);
            reduce(cbg.data() + static_cast<size_t>(c) * kWork);
        }
        for (int i = 0; i < r.count; ++i) {
            r.roi[i].low = bound(r.roi[i].low);
            r.roi[i].high = bound(r.roi[i].high);
        }
        U = reduction == 1 ? 282 : 512;
    }

    // Observation channels: the ROI channels in list order.
    std::vector<int> obs;
    for (int i = 0; i < r.count; ++i) {
        const lsq_roi& q = r.roi[i];
        if (!(q.low >= 0 && q.low <= q.high && q.high <= U))
            return finish(-1);
        for (int ch = q.low; ch <= q.high; ++ch)
            obs.push_back(ch);
    }
    const int V = static_cast<int>(obs.size());

    const double T = static_cast<double>(sample->weight) * static_cast<double>(sample->live_time) / 1000.0;
    // A sample without live time (or weight) has no concentrations.
    if (nc > 0 && (!(T > 0.0) || !std::isfinite(T) || bg->live_time == 0))
        return finish(-1);
    // Factor that scales background counts to the live time of the sample.
    const double q = safe_div(static_cast<double>(sample->live_time), static_cast<double>(bg->live_time));

    lsq_matrix sol{}, norm{}, work{};
    const int np = nc > 0 ? nc : 1;
    // The allocation stops at the first failure. All three structs start zeroed, so freeing those
    // not reached is harmless.
    if (!alloc_matrix(&sol, np, 1) || !alloc_matrix(&norm, np, np) || !alloc_matrix(&work, 3, np)) {
        free_matrix(&sol);
        free_matrix(&norm);
        free_matrix(&work);
        return finish(-1);
    }
    struct Cleanup {
        lsq_matrix* m[3];
        ~Cleanup()
        {
            for (lsq_matrix* x : m)
                free_matrix(x);
        }
    } cleanup{{&sol, &norm, &work}};

    // Content matrix C[j][c] and background ratios.
    double C[LSQ_MAX_COMPONENTS][LSQ_MAX_COMPONENTS] = {};
    double ratio[LSQ_MAX_COMPONENTS] = {};
    for (int c = 0; c < nc; ++c) {
        const lsq_component& comp = calib->comp[c];
        // A background live time of zero would be a division by zero; lsq_calc_activity has set
        // such times to 1 beforehand.
        ratio[c] = static_cast<double>(comp.calib.live_time) / static_cast<double>(comp.bg.live_time);
        double Z = static_cast<double>(comp.weight) * static_cast<double>(comp.calib.live_time) / 1000.0;
        for (int j = 0; j < nc; ++j)
            C[j][c] = Z * comp.contents[j];
    }

    // Responses of the pure components, R[j * V + k] at observation k.
    std::vector<double> R(static_cast<size_t>(nc) * (V > 0 ? V : 1), 0.0);
    {
        double net[LSQ_MAX_COMPONENTS], w[LSQ_MAX_COMPONENTS], X[LSQ_MAX_COMPONENTS * LSQ_MAX_COMPONENTS];
        for (int j = 0; j < nc; ++j)
            for (int c = 0; c < nc; ++c)
                X[j * nc + c] = C[j][c];
        // Each observation channel gives nc equations, one per calibration sample: its net counts
        // are the sum over j of C[j][c] times the response of component j. Solving them separates
        // the components even if the calibration samples contain several of them.
        for (int k = 0; k < V && nc > 0; ++k) {
            const int ch = obs[k];
            for (int c = 0; c < nc; ++c) {
                double cc = cal[static_cast<size_t>(c) * kWork + ch];
                double bb = cbg[static_cast<size_t>(c) * kWork + ch];
                net[c] = cc - ratio[c] * bb;
                // Variance of the net counts: the gross counts plus the background counts times
                // the squared scale factor.
                double v = ratio[c] * ratio[c] * bb + cc;
                w[c] = v == 0.0 ? 1.0 : 1.0 / v;
            }
            double c2 = 0.0;
            if (lst_sqr(nc, nc, net, w, X, nc, &sol, &norm, &work, &c2) != 0) {
                sample->chi2 = static_cast<float>(kNoFit);
                return finish(-1);
            }
            for (int j = 0; j < nc; ++j)
                R[static_cast<size_t>(j) * V + k] = sol.data[j];
        }
    }

    // Gain search and sample fit.
    double best = kNoFit;
    double bestSol[LSQ_MAX_COMPONENTS] = {};
    double bestErr[LSQ_MAX_COMPONENTS] = {};
    std::vector<float> rebinned(kWork, 0.0f);
    std::vector<double> y(V > 0 ? V : 1), w(V > 0 ? V : 1), v(V > 0 ? V : 1);
    // The background's share of each observation is the same in every trial.
    std::vector<double> qb(V > 0 ? V : 1), qqb(V > 0 ? V : 1);
    for (int k = 0; k < V; ++k) {
        const double bb = bgc[obs[k]];
        // With q = 0.5, 100 sample counts and 40 background counts, the observation becomes 100 -
        // 20 = 80 and its variance 100 + 10 = 110.
        qb[k] = q * bb;
        qqb[k] = q * q * bb;
    }
    // Divides by T to get from fitted amounts to activities. If no trial succeeded, it writes
    // zeros and kNoFit.
    auto convert = [&]() {
        for (int j = 0; j < nc; ++j) {
            sample->activity[j] = static_cast<float>(bestSol[j] / T);
            sample->act_sd[j] = static_cast<float>(bestErr[j] / T);
        }
        sample->chi2 = static_cast<float>(best);
    };
    const double step = (kGainHigh - kGainLow) / kGainTrials;
    const double step2 = 2.0 * step / kGainTrials;
    const double gLast = kGainLow + (kGainTrials - 1) * step;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kGainTrials; ++i) {
            const double g = pass == 0 ? kGainLow + i * step : (gLast - step) + i * step2;
            if (g >= 0.001)
                gain(g, smp.data(), rebinned.data(), U);
            for (int k = 0; k < V; ++k) {
                const int ch = obs[k];
                const double yy = g < 0.001 ? static_cast<double>(smp[ch]) : static_cast<double>(rebinned[ch]);
                y[k] = yy - qb[k];
                v[k] = qqb[k] + yy;
            }
            // Weights 1 / sqrt(v), 0 below 1; every lane computes the root so
            // that the loop runs in vector registers.
            double* const wk = w.data();
            const double* const vk = v.data();
            for (int k = 0; k < V; ++k) {
                const double r = 1.0 / std::sqrt(std::max(vk[k], 1.0));
                wk[k] = vk[k] < 1.0 ? 0.0 : r;
            }
            double c2 = 0.0;
            // A trial that cannot be fitted, for instance because there are fewer observations
            // than components, ends the search; the best result so far is still written out.
            if (lst_sqr(nc, V, y.data(), w.data(), R.data(), V, &sol, &norm, &work, &c2) != 0) {
                convert();
                return finish(-1);
            }
            // The strict comparison keeps the earlier of two equal fits and passes over a NaN
            // chi-square. The values are copied because the next trial overwrites sol and norm.
            if (c2 < best) {
                best = c2;
                *gain_out = static_cast<float>(g);
                for (int j = 0; j < nc; ++j) {
                    bestSol[j] = sol.data[j];
                    bestErr[j] = norm.data[j * nc + j];
                }
            }
        }
    }
    convert();
    return finish(0);
}

int lsq_calc_activity(lsq_sample* sample, lsq_calib* calib, lsq_spectrum* bg, const lsq_rois* rois, int nch,
                      int amatrix, int sum_check, int norm_check, int reduction)
{
    if (!sample || !calib || !bg)
        return -1;
    const int nraw = calib->count;
    // The count is clamped so that reset stays inside the arrays even for a record that is about
    // to be rejected.
    const int n = nraw < 0 ? 0 : (nraw > LSQ_MAX_COMPONENTS ? LSQ_MAX_COMPONENTS : nraw);

    auto reset = [&]() {
        sample->summary_act = 0.0f;
        sample->norm_summary_act = 0.0f;
        sample->alarm_mask = 0;
        for (int i = 0; i < n; ++i) {
            sample->above_limit[i] = 0;
            sample->below_limit[i] = 1;
        }
    };

    // Records that cannot be evaluated at all.
    bool valid = nch >= 1 && nch <= LSQ_MAX_CHANNELS && nraw == n && (!rois || rois_valid(rois));
    for (int c = 0; c < n && valid; ++c)
        valid = rois_valid(&calib->comp[c].rois);
    if (!valid) {
        reset();
        return -1;
    }

    // Empty backgrounds become empty spectra of one microsecond.
    auto normalise = [nch](lsq_spectrum* s) {
        if (s->live_time == 0) {
            s->live_time = 1;
            s->clock_time = 1;
            std::memset(s->counts, 0, sizeof(int32_t) * nch);
        }
    };
    // This changes the caller's calib and bg. It has to come before the passes, which divide by
    // these live times.
    for (int c = 0; c < n; ++c)
        normalise(&calib->comp[c].bg);
    normalise(bg);

    // Diagnostic files in the working directory.
    lsq_log = open_rewrite("lsq.log");
    write_counts_file("smp", sample->counts);
    write_counts_file("eta", calib->comp[0].calib.counts);
    log_printf("nch         = %d\n", nch);
    log_printf("amatrix     = %d\n", amatrix);
    log_printf("weight      = %.2f\n", sample->weight);
    log_printf("sample_lt   = %lld\n", static_cast<long long>(sample->live_time));
    log_printf("sample_ct   = %lld\n", static_cast<long long>(sample->clock_time));
    log_printf("bg_lt       = %lld\n", static_cast<long long>(bg->live_time));
    log_printf("bg_ct       = %lld\n", static_cast<long long>(bg->clock_time));
    log_rois(rois);
    log_counts("sample_spec =", sample->counts);
    log_counts("bg_spec     =", bg->counts);
    log_printf("\n");
    for (int c = 0; c < n; ++c) {
        const lsq_component& comp = calib->comp[c];
        log_printf("weight      = %.2f\n", comp.weight);
        log_printf("activity    = ");
        for (int j = 0; j < LSQ_MAX_COMPONENTS; ++j)
            log_printf("%.2f ", comp.contents[j]);
        log_printf("\n");
        log_rois(&comp.rois);
        log_printf("calib_lt    = %lld\n", static_cast<long long>(comp.calib.live_time));
        log_printf("calib_ct    = %lld\n", static_cast<long long>(comp.calib.clock_time));
        log_printf("bg_lt       = %lld\n", static_cast<long long>(comp.bg.live_time));
        log_printf("bg_ct       = %lld\n", static_cast<long long>(comp.bg.clock_time));
        log_counts("calib_spec  =", comp.calib.counts);
        log_counts("bg_spec     =", comp.bg.counts);
        log_printf("\n");
    }
    // To be called on each return from here on, so that the log is cut to its length and lsq_log
    // does not point to a closed stream.
    auto close_log = [] {
        close_rewrite(lsq_log);
        lsq_log = nullptr;
    };

    // Done before *sample is copied into *work, so each pass starts from cleared flags. If a pass
    // fails, the caller's record has these cleared fields and otherwise its old contents.
    reset();
    float gainFactor = 1.0f;
    int32_t unknown = 0;
    bool enabled[LSQ_MAX_COMPONENTS];
    for (bool& e : enabled)
        e = true;

    auto work = std::make_unique<lsq_sample>();
    auto wcal = std::make_unique<lsq_calib>();
    auto test = std::make_unique<lsq_sample>();
    int slot[LSQ_MAX_COMPONENTS];
    const int passes = amatrix ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        *work = *sample;
        std::memset(wcal.get(), 0, sizeof(lsq_calib));
        int m = 0;
        for (int i = 0; i < n; ++i) {
            // Enabled components move up without gaps. With components 0 and 2 enabled, their
            // slots are 0 and 1.
            slot[i] = enabled[i] ? m++ : -1;
        }
        wcal->count = m;
        for (int i = 0; i < n; ++i) {
            if (slot[i] < 0)
                continue;
            const int s = slot[i];
            wcal->det_limit[s] = calib->det_limit[i];
            wcal->alarm_limit[s] = calib->alarm_limit[i];
            wcal->comp[s] = calib->comp[i];
            // The copied contents are still in the original order. They are cleared and filled
            // again by slot, so that rows and columns of the content matrix are numbered alike;
            // contents[2] moves to contents[1] in the example above.
            for (int j = 0; j < LSQ_MAX_COMPONENTS; ++j)
                wcal->comp[s].contents[j] = 0.0f;
            for (int j = 0; j < n; ++j)
                if (slot[j] >= 0)
                    wcal->comp[s].contents[slot[j]] = calib->comp[i].contents[j];
        }

        // Every enabled component's ROIs and the extra ones, united and sorted.
        std::vector<lsq_roi> all;
        for (int i = 0; i < n; ++i)
            if (enabled[i])
                all.insert(all.end(), calib->comp[i].rois.roi, calib->comp[i].rois.roi + calib->comp[i].rois.count);
        if (rois)
            all.insert(all.end(), rois->roi, rois->roi + rois->count);
        std::vector<lsq_roi> joined = join_intervals(all);
        if (joined.size() > LSQ_MAX_ROIS) {
            close_log();
            return -1;
        }
        lsq_rois united{};
        united.count = static_cast<int32_t>(joined.size());
        for (size_t k = 0; k < joined.size(); ++k)
            united.roi[k] = joined[k];
        sort_by_low(united.roi, united.count);

        std::vector<float> corrected(static_cast<size_t>(nch), 0.0f);
        // calc_activity reads this value if it fails before finding a gain.
        float g = 1.0f;
        if (calc_activity(work.get(), wcal.get(), bg, &united, nch, &g, corrected.data(), reduction) != 0) {
            close_log();
            return -1;
        }
        gainFactor = g;

        int32_t mask = 0;
        check_partial_limit(work.get(), wcal.get(), &mask);
        check_summary_limit(work.get(), wcal.get(), sum_check, norm_check, work->summary_limit, &mask,
                            &work->summary_act, &work->norm_summary_act);
        work->alarm_mask = mask;

        // The model comparison is worth making only if the raw sample stands out from the
        // background. It then uses the gain-corrected counts, because the component spectra are on
        // the calibration's gain.
        if (check_act_over_bg(work.get(), bg, nch)) {
            *test = *work;
            std::memset(test->counts, 0, sizeof(test->counts));
            for (int i = 0; i < nch; ++i)
                test->counts[i] = to_int_trunc(corrected[i]);
            unknown = check_unknown(test.get(), wcal.get(), bg, nch);
        }

        if (amatrix && pass == 0) {
            // In the first pass all components are enabled, so slot[i] equals i and work->activity
            // can be indexed directly. Components below their detection limit are dropped from the
            // second pass.
            for (int i = 0; i < n; ++i)
                if (calib->det_limit[i] > work->activity[i])
                    enabled[i] = false;
        }
    }

    *sample = *work;
    // Puts the results back from slot order into the caller's order. They are read from work, not
    // from sample: if component 0 is disabled, component 1 has slot 0, and sample->activity[0] has
    // already been set to zero when its turn comes.
    for (int i = 0; i < n; ++i) {
        const int s = slot[i];
        if (s >= 0) {
            sample->activity[i] = work->activity[s];
            sample->act_sd[i] = work->act_sd[s];
            sample->above_limit[i] = work->above_limit[s];
            // A component also counts as below the limit when its uncertainty is larger than its
            // activity.
            sample->below_limit[i] =
                (calib->det_limit[i] > sample->activity[i] || sample->act_sd[i] > sample->activity[i]) ? 1 : 0;
        } else {
            sample->activity[i] = 0.0f;
            sample->act_sd[i] = 0.0f;
            sample->above_limit[i] = 0;
            sample->below_limit[i] = 1;
        }
    }
    sample->unknown_nuclide = unknown;
    sample->gain_factor = gainFactor;
    log_printf("Above limit:%x\n", sample->alarm_mask);
    close_log();
    return 0;
}
