/*
 * Converts between channels and energies and searches peak lists by position, area or position
 * ratio. The searches scan the caller's array in list order, filter it through the same singlet
 * and range tests, treat a null list as empty and accept null output pointers. The pattern matcher
 * stands apart: it calibrates a few peaks to energies itself and tries combinations of lines and
 * peaks until one fits a table row. Nothing is kept between calls.
 */
#include "analysis/peak_util.h"

#include <cmath>
#include <limits>

namespace {

bool eligible(const peak_info& p, int singlets_only)
{
    return !singlets_only || p.multiplet == 0;
}

bool in_range(float x, float lo, float hi)
{
    // A NaN position or ratio fails these comparisons and so counts as outside.
    return lo <= x && x <= hi;
}

} // namespace

float ch2ene(double ch, double quad, double slope, double offset)
{
    return static_cast<float>(quad * ch * ch + slope * ch + offset);
}

float ene2ch(float energy, float quad, float slope, float offset)
{
    // The linear case is split off because the root formula below divides by quad. slope must not
    // be 0 here.
    if (quad == 0.0f)
        return (energy - offset) / slope;
    const double q = quad, s = slope, o = offset, e = energy;
    const double d = s * s - 4.0 * q * (o - e);
    if (d < 0.0)
        return std::numeric_limits<float>::quiet_NaN();
    // This root lies where energy rises with channel. With quad 0.001, slope 2, offset 0 and
    // energy 3000, d is 16 and the channel is (-2 + 4) / 0.002 = 1000. The other root is tried
    // only when this one is negative, and is returned even if it is negative too.
    double ch = (-s + std::sqrt(d)) / (2.0 * q);
    if (ch < 0.0)
        ch = (-s - std::sqrt(d)) / (2.0 * q);
    return static_cast<float>(ch);
}

int peaks_equal(float position, float reference, float lo, float hi, float* diff)
{
    // lo and hi are factors, not channels: 0.97 and 1.03 around a reference of 600 accept 582 to
    // 618.
    const bool eq = lo * reference <= position && position <= hi * reference;
    if (diff)
        *diff = eq ? std::fabs(reference - position) : std::numeric_limits<float>::infinity();
    return eq ? 1 : 0;
}

// Sets no limit on the distance: with at least one eligible record it succeeds however far away
// that record lies, so a caller that needs a window must test the position itself.
int find_closest_peak_in_range(int32_t* index, int32_t* found, const peak_info* peaks, int n,
                               float channel, int singlets_only)
{
    int best = -1;
    float best_d = 0.0f;
    for (int i = 0; peaks && i < n; ++i) {
        if (!eligible(peaks[i], singlets_only))
            continue;
        const float d = std::fabs(peaks[i].position - channel);
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    const int ok = best >= 0 ? 1 : 0;
    if (index)
        *index = best;
    if (found)
        *found = ok;
    return ok;
}

int find_max_peak_in_range(int32_t* index, int32_t* count, const peak_info* peaks, int n, float lo,
                           float hi, int singlets_only)
{
    int best = -1;
    int cnt = 0;
    for (int i = 0; peaks && i < n; ++i) {
        if (!eligible(peaks[i], singlets_only) || !in_range(peaks[i].position, lo, hi))
            continue;
        ++cnt;
        if (best < 0 || peaks[i].area > peaks[best].area)
            best = i;
    }
    if (index)
        *index = best;
    if (count)
        *count = cnt;
    return best >= 0 ? 1 : 0;
}

int find_peaks_in_range(int32_t* count, const peak_info* peaks, int n, float lo, float hi,
                        int singlets_only)
{
    int cnt = 0;
    for (int i = 0; peaks && i < n; ++i)
        if (eligible(peaks[i], singlets_only) && in_range(peaks[i].position, lo, hi))
            ++cnt;
    if (count)
        *count = cnt;
    return cnt;
}

int find_peak_with_closest_ratio(float* ratio, int32_t* index, float x, const peak_info* peaks, int n,
                                 float target, float lo, float hi, int singlets_only)
{
    int best = -1;
    float best_r = 0.0f;
    for (int i = 0; peaks && i < n; ++i) {
        if (!eligible(peaks[i], singlets_only))
            continue;
        // x is the numerator, so a higher peak position gives a smaller ratio.
        const float r = x / peaks[i].position;
        if (!in_range(r, lo, hi))
            continue;
        if (best < 0 || std::fabs(r - target) < std::fabs(best_r - target)) {
            best = i;
            best_r = r;
        }
    }
    if (index)
        *index = best;
    if (ratio)
        *ratio = best >= 0 ? best_r : 0.0f;
    return best >= 0 ? 1 : 0;
}

// Tests each pair in both orders. With a = 2 and factors 0.9 and 1.1, positions 400 and 200 count
// once, since the reverse ratio 0.5 is below 1.8. With a near 1 the same two records can count
// twice.
int find_peaks_with_ratio2(const peak_info* peaks, int n, float a, float lo, float hi, float tol_lo,
                           float tol_hi, int singlets_only, int32_t* i1, int32_t* i2)
{
    int cnt = 0;
    int b1 = 0, b2 = 0;
    float best = 0.0f;
    for (int i = 0; peaks && i < n; ++i) {
        if (!eligible(peaks[i], singlets_only) || !in_range(peaks[i].position, lo, hi))
            continue;
        for (int j = 0; j < n; ++j) {
            if (j == i || !eligible(peaks[j], singlets_only) || !in_range(peaks[j].position, lo, hi))
                continue;
            const float r = peaks[i].position / peaks[j].position;
            if (!(tol_lo * a <= r && r <= tol_hi * a))
                continue;
            // The deviation is relative to a, so a ratio of 2.1 for a = 2 scores 0.05.
            const float dev = std::fabs(1.0f - r / a);
            if (cnt == 0 || dev < best) {
                best = dev;
                b1 = i;
                b2 = j;
            }
            ++cnt;
        }
    }
    // Index 0 is also a valid record, so only the returned count tells a match from none.
    if (i1)
        *i1 = cnt ? b1 : 0;
    if (i2)
        *i2 = cnt ? b2 : 0;
    return cnt;
}

// Stops at the first triple that fits rather than looking for the best one, so list order decides
// between candidates. Testing the first ratio before the innermost loop spares most of the cubic
// search.
int find_peaks_with_ratio3(const peak_info* peaks, int n, float a, float b, float lo, float hi,
                           float tol_lo, float tol_hi, int singlets_only, int32_t* i1, int32_t* i2,
                           int32_t* i3)
{
    auto ok = [&](int i) { return eligible(peaks[i], singlets_only) && in_range(peaks[i].position, lo, hi); };
    if (i1)
        *i1 = 0;
    if (i2)
        *i2 = 0;
    if (i3)
        *i3 = 0;
    for (int p1 = 0; peaks && p1 < n; ++p1) {
        if (!ok(p1))
            continue;
        for (int p2 = 0; p2 < n; ++p2) {
            if (p2 == p1 || !ok(p2))
                continue;
            const float r2 = peaks[p1].position / peaks[p2].position;
            if (!(tol_lo * a <= r2 && r2 <= tol_hi * a))
                continue;
            for (int p3 = 0; p3 < n; ++p3) {
                if (p3 == p1 || p3 == p2 || !ok(p3))
                    continue;
                const float r3 = peaks[p1].position / peaks[p3].position;
                if (!(tol_lo * b <= r3 && r3 <= tol_hi * b))
                    continue;
                if (i1)
                    *i1 = p1;
                if (i2)
                    *i2 = p2;
                if (i3)
                    *i3 = p3;
                return 1;
            }
        }
    }
    return 0;
}

// The result is a list index only while k is below get_num_singlets(). For multiplet values 0, 1,
// 0, k = 1 gives index 2, and k = 2 also gives 2, but as the number of singlets.
int find_singlet_index(const peak_info* peaks, int n, int k)
{
    int seen = 0;
    for (int i = 0; peaks && i < n; ++i) {
        if (peaks[i].multiplet != 0)
            continue;
        if (seen == k)
            return i;
        ++seen;
    }
    return seen;
}

int get_num_singlets(const peak_info* peaks, int n)
{
    int cnt = 0;
    for (int i = 0; peaks && i < n; ++i)
        if (peaks[i].multiplet == 0)
            ++cnt;
    return cnt;
}

int match_peak_pattern(const float* lines, const int32_t* table, int m, int r, const peak_info* peaks,
                       int npeaks, int min_lines, float ratio_lo, float ratio_hi, int32_t* out_lines,
                       int32_t* out_peaks, energy_calib calib, int32_t* out_row)
{
    if (out_row)
        *out_row = -1;
    // This test precedes the argument checks, so fewer than two lines give 0 even when arrays are
    // missing.
    if (m < 2 || npeaks < 0)
        return 0;
    if (m > MATCH_MAX_LINES || !lines || (r > 0 && !table) || (npeaks > 0 && !peaks) || !out_lines ||
        !out_peaks)
        return -1;

    // The strongest of the first 8 records, their energies sorted descending.
    const int avail = npeaks < MATCH_MAX_PEAKS ? npeaks : MATCH_MAX_PEAKS;
    bool taken[MATCH_MAX_PEAKS] = {};
    float energy[MATCH_MAX_PEAKS] = {};
    int k = 0;
    for (; k < avail; ++k) {
        int best = -1;
        for (int i = 0; i < avail; ++i)
            if (!taken[i] && (best < 0 || peaks[i].area > peaks[best].area))
                best = i;
        taken[best] = true;
        // From here on a peak is known by its place in energy[], and out_peaks refers to that
        // sorted order, not to the caller's list.
        energy[k] = ch2ene(peaks[best].position, calib.quad, calib.slope, calib.offset);
    }
    for (int i = 1; i < k; ++i) {
        const float e = energy[i];
        int j = i - 1;
        while (j >= 0 && energy[j] < e) {
            energy[j + 1] = energy[j];
            --j;
        }
        energy[j + 1] = e;
    }

    const int bits = m + k;
    int32_t sel_l[MATCH_MAX_LINES];
    int32_t sel_p[MATCH_MAX_PEAKS];
    for (int64_t mask = (int64_t(1) << bits) - 1; mask >= 0; --mask) {
        int s = 0, t = 0;
        for (int i = 0; i < m; ++i)
            if (mask & (int64_t(1) << i))
                sel_l[s++] = i;
        for (int i = 0; i < k; ++i)
            if (mask & (int64_t(1) << (m + i)))
                sel_p[t++] = i;
        if (s != t || s < min_lines)
            continue;
        bool ok = true;
        for (int i = 0; ok && i + 1 < s; ++i) {
            const float lr = lines[sel_l[i + 1]] / lines[sel_l[i]];
            const float pr = energy[sel_p[i + 1]] / energy[sel_p[i]];
            const float q = lr / pr;
            ok = ratio_lo <= q && q <= ratio_hi;
        }
        if (!ok)
            continue;
        // Written before the table is consulted, so after a return of 0 these arrays may still
        // hold a rejected candidate.
        for (int i = 0; i < s; ++i) {
            out_lines[i] = sel_l[i];
            out_peaks[i] = sel_p[i];
        }
        for (int row = 0; row < r; ++row) {
            const int32_t* rowp = table + static_cast<int64_t>(row) * m;
            bool any = false, covered = true;
            for (int c = 0; c < m; ++c) {
                // A non-zero column marks a line the row requires. Selected lines beyond those do
                // no harm, and a row of zeros never matches.
                if (rowp[c] == 0)
                    continue;
                any = true;
                if (!(mask & (int64_t(1) << c))) {
                    covered = false;
                    break;
                }
            }
            if (any && covered) {
                if (out_row)
                    *out_row = row;
                return s;
            }
        }
    }
    return 0;
}
