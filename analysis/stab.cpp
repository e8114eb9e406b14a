/*
 * Finds a known gamma line among a spectrum's peaks and reports the channel where the calibration
 * expects it beside the channel where it was found. Many of the tests compare ratios of peak
 * positions, which a common gain shift leaves unchanged. find_natural_stab() sorts the peaks, runs
 * the check functions in a fixed order while gathering their bits in one mask, picks a reference
 * from those bits, then tests whether the remaining peaks are explained. The other find functions
 * each look for one kind of source and leave the peaks as they are.
 */
#include "analysis/stab.h"

#include <vector>

#include "analysis/peak_util.h"

// Line energies in keV. Row i is used when bit i of a nuclide mask is set, so the row order must
// match the low five bits the checks return. Short rows are padded with 0, which the search skips.
const float known_nuclides[5][9] = {
    {596.0f, 747.0f},
    {583.0f, 609.0f, 727.0f, 935.0f, 1595.0f, 2104.0f, 2615.0f},
    {609.0f, 768.0f, 1120.0f, 1240.0f, 1310.0f, 1385.0f, 1760.0f, 2204.0f, 2447.0f},
    {32.0f, 662.0f},
    {1460.0f},
};

namespace {

// Turns a line energy into the channel where the calibration puts it, so that the checks can be
// written in keV while comparing channels.
struct Ch {
    energy_calib c;
    float operator()(float energy) const { return calib_ch(c, energy); }
};

template <typename T>
void zero(T* p)
{
    if (p)
        *p = T{};
}

// Outputs are optional: a null pointer is skipped, which find_americium_cesium() relies on when it
// calls find_cesium().
template <typename T>
void put(T* p, T v)
{
    if (p)
        *p = v;
}

// Both ends count: with 0.98, 1.02 and a target of 2.0, ratios from 1.96 to 2.04 pass.
bool within(float r, float lo, float hi, float target)
{
    return lo * target <= r && r <= hi * target;
}

// A peak Q (or singlet Q) with S / Q within lo..hi of the ratio target.
bool has_ratio_peak(const peak_info* peaks, int n, float s, float target, float lo, float hi, int singlets)
{
    float r;
    int32_t idx;
    return find_peak_with_closest_ratio(&r, &idx, s, peaks, n, target, lo * target, hi * target, singlets) == 1;
}

// Index of the first singlet, -1 when there is none.
int first_singlet(const peak_info* peaks, int n)
{
    return get_num_singlets(peaks, n) > 0 ? find_singlet_index(peaks, n, 0) : -1;
}

// The first singlet when its energy makes it a 2615 keV candidate, else -1.
int thorium_singlet(const peak_info* peaks, int n)
{
    // With peaks sorted by falling position this is the highest singlet. When its energy is
    // outside 2000 to 3000 the answer is -1; no lower singlet is tried.
    const int s = first_singlet(peaks, n);
    return s >= 0 && peaks[s].energy >= 2000.0f && peaks[s].energy <= 3000.0f ? s : -1;
}

} // namespace

// Insertion sort by falling position, in place: 100, 300, 200 becomes 300, 200, 100. The strict
// comparison keeps peaks of equal position in their earlier order.
void sort_peaks(peak_info* peaks, int n)
{
    for (int i = 1; peaks && i < n; ++i) {
        const peak_info p = peaks[i];
        int j = i - 1;
        while (j >= 0 && peaks[j].position < p.position) {
            peaks[j + 1] = peaks[j];
            --j;
        }
        peaks[j + 1] = p;
    }
}

// Sets to 0 each position within 5% of a line of the nuclides in the mask; 0 means explained or
// ignored. Positions must already be corrected to the calibration. If it gives 1460 for the 1460
// keV line, positions from 1387 to 1533 are cleared.
void remove_nuclide_peaks(float* positions, int n, uint32_t mask, energy_calib calib)
{
    const Ch ch{calib};
    for (int i = 0; positions && i < n; ++i) {
        for (int row = 0; row < 5 && positions[i] != 0.0f; ++row) {
            if (!(mask & (1u << row)))
                continue;
            for (float e : known_nuclides[row]) {
                if (e == 0.0f)
                    continue;
                if (within(positions[i], 0.95f, 1.05f, ch(e))) {
                    positions[i] = 0.0f;
                    break;
                }
            }
        }
    }
}

// Variant 0 takes one peak between 360 and 3500 keV as the 662 keV line. Other variants need a
// pair whose ratio fits 662 to 32.4 keV within 7%, and report both peaks but leave rel_fwhm and
// code at 0. An area equal to its minimum is not enough.
int find_cesium(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                float* expected2, float* found2, float* rel_fwhm, int32_t* code, float area_min,
                float area_min2, int variant)
{
    zero(expected), zero(found), zero(expected2), zero(found2), zero(rel_fwhm), zero(code);
    if (!peaks || n <= 0)
        return STAB_NOT_FOUND;
    const Ch ch{calib};
    if (variant == 0) {
        int32_t idx, cnt;
        if (!find_max_peak_in_range(&idx, &cnt, peaks, n, ch(360.0f), ch(3500.0f), 1) ||
            !(peaks[idx].area > area_min))
            return STAB_NOT_FOUND;
        put(expected, ch(662.0f));
        put(found, peaks[idx].position);
        put(rel_fwhm, peaks[idx].rel_fwhm);
        put(code, STAB_CODE_CESIUM);
        return STAB_OK;
    }
    int32_t i1, i2;
    if (!find_peaks_with_ratio2(peaks, n, ch(662.0f) / ch(32.4f), ch(0.0f), ch(2500.0f), 0.93f, 1.07f, 0, &i1,
                                &i2) ||
        !(peaks[i1].area > area_min) || !(peaks[i2].area > area_min2))
        return STAB_NOT_FOUND;
    put(expected, ch(662.0f));
    put(found, peaks[i1].position);
    put(expected2, ch(32.4f));
    put(found2, peaks[i2].position);
    return STAB_OK;
}

int find_uranium(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                 float* expected2, float* found2, float* rel_fwhm, int32_t* code)
{
    zero(expected), zero(found), zero(expected2), zero(found2), zero(rel_fwhm), zero(code);
    if (!peaks || n <= 0)
        return STAB_NOT_FOUND;
    const Ch ch{calib};
    const float lo = ch(100.0f), hi = ch(3000.0f);
    int32_t p1, p2, p3;
    if (!find_peaks_with_ratio3(peaks, n, 1.7301136f, 2.0644069f, lo, hi, 0.96f, 1.04f, 0, &p1, &p2, &p3))
        return STAB_NOT_FOUND;
    // The triple alone is not enough: the peak picked as the maximum of the whole range must be
    // its first or second member, otherwise another source dominates and the match is refused.
    int32_t big, cnt;
    if (!find_max_peak_in_range(&big, &cnt, peaks, n, lo, hi, 0) || (big != p1 && big != p2))
        return STAB_NOT_FOUND;
    put(expected, ch(609.0f));
    put(found, peaks[p1].position);
    put(rel_fwhm, peaks[p1].rel_fwhm);
    put(code, STAB_CODE_URANIUM);
    return STAB_OK;
}

uint32_t check_uranium_thorium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float,
                               float* expected, float* found)
{
    if (!peaks || n <= 0 || (mask & NUC_U_TH_DOUBLET))
        return 0;
    const int s = thorium_singlet(peaks, n);
    if (s < 0)
        return 0;
    const Ch ch{calib};
    const float sp = peaks[s].position;
    if (!has_ratio_peak(peaks, n, sp, ch(2615.0f) / ch(596.0f), 0.97f, 1.03f, 0))
        return 0;
    if (!has_ratio_peak(peaks, n, sp, ch(2615.0f) / ch(1760.0f), 0.98f, 1.02f, 0) &&
        !has_ratio_peak(peaks, n, sp, ch(2615.0f) / ch(1120.0f), 0.98f, 1.02f, 1))
        return 0;
    put(expected, ch(2615.0f));
    put(found, sp);
    // The low five bits choose rows of known_nuclides when peaks are explained later: 0x27 chooses
    // rows 0, 1 and 2. The higher bits take part in choosing the reference.
    return 0x27;
}

// Takes the same 2615 keV candidate as check_uranium_thorium(), but one partner, at the 583 or the
// 1595 keV ratio, is enough.
uint32_t check_thorium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float, float* expected,
                       float* found)
{
    if (!peaks || n <= 0 || (mask & NUC_THORIUM))
        return 0;
    const int s = thorium_singlet(peaks, n);
    if (s < 0)
        return 0;
    const Ch ch{calib};
    const float sp = peaks[s].position;
    if (!has_ratio_peak(peaks, n, sp, ch(2615.0f) / ch(583.0f), 0.98f, 1.02f, 0) &&
        !has_ratio_peak(peaks, n, sp, ch(2615.0f) / ch(1595.0f), 0.98f, 1.02f, 1))
        return 0;
    put(expected, ch(2615.0f));
    put(found, sp);
    return 0x22;
}

uint32_t check_uranium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float, float* expected,
                       float* found)
{
    if (!peaks || n <= 0 || (mask & NUC_URANIUM))
        return 0;
    const Ch ch{calib};
    // A 1760 keV candidate needs both partners, at the 609 and the 1120 keV ratios.
    auto accepted = [&](int u) {
        const float up = peaks[u].position;
        return has_ratio_peak(peaks, n, up, ch(1760.0f) / ch(609.0f), 0.98f, 1.02f, 0) &&
               has_ratio_peak(peaks, n, up, ch(1760.0f) / ch(1120.0f), 0.98f, 1.02f, 1);
    };
    int32_t u, cnt;
    if (!find_max_peak_in_range(&u, &cnt, peaks, n, ch(1400.0f), ch(2200.0f), 1))
        return 0;
    // The range also holds the 1460 keV line, so the peak picked first may not be the 1760 keV
    // one. The peak closest to the expected channel then gets the same test.
    if (!accepted(u)) {
        int32_t ok;
        find_closest_peak_in_range(&u, &ok, peaks, n, ch(1760.0f), 1);
        if (!ok || !accepted(u))
            return 0;
    }
    put(expected, ch(1760.0f));
    put(found, peaks[u].position);
    return 0x44;
}

// Unlike its neighbours it does not look at the mask, so it runs even after uranium or thorium was
// found. The ratios are fixed numbers; the calibration sets just the search bounds.
uint32_t check_potassium_uranium_thorium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float,
                                         float* expected, float* found)
{
    if (!peaks || n <= 0)
        return 0;
    const Ch ch{calib};
    const float lo = ch(1000.0f), hi = ch(3000.0f);
    int32_t p1, p2, p3;
    // The tries stop at the first match, so p1 comes from that triple. The third try lowers the
    // bound to 400 keV.
    if (!find_peaks_with_ratio3(peaks, n, 1.7910959f, 1.4857955f, lo, hi, 0.98f, 1.02f, 0, &p1, &p2, &p3) &&
        !find_peaks_with_ratio3(peaks, n, 1.7910959f, 2.3348215f, lo, hi, 0.98f, 1.02f, 1, &p1, &p2, &p3) &&
        !find_peaks_with_ratio3(peaks, n, 1.7910959f, 4.3875837f, ch(400.0f), hi, 0.98f, 1.02f, 0, &p1, &p2, &p3))
        return 0;
    put(expected, ch(2615.0f));
    put(found, peaks[p1].position);
    return 0x36;
}

uint32_t check_potassium_uranium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float,
                                 float* expected, float* found)
{
    if (!peaks || n <= 0 || (mask & NUC_K40))
        return 0;
    const Ch ch{calib};
    int32_t k, m;
    if (find_peaks_with_ratio2(peaks, n, ch(1460.0f) / ch(596.0f), ch(420.0f), ch(1830.0f), 0.97f, 1.03f, 0, &k,
                               &m) != 1)
        return 0;
    const float mp = peaks[m].position;
    // The pair needs one more sign, and is refused when all three fail: a partner above m at
    // either ratio (609 / 1120 is about 0.54, hence below 1), or k already within about 7% of its
    // expected channel.
    if (!has_ratio_peak(peaks, n, mp, ch(609.0f) / ch(1120.0f), 0.97f, 1.03f, 0) &&
        !has_ratio_peak(peaks, n, mp, ch(609.0f) / ch(1760.0f), 0.97f, 1.03f, 1) &&
        !within(ch(1460.0f) / peaks[k].position, 0.93f, 1.07f, 1.0f))
        return 0;
    put(expected, ch(1460.0f));
    put(found, peaks[k].position);
    return 0x114;
}

// Decides by the number of singlets, one to three; any other number gives 0. Relies on peaks
// sorted by falling position, so that s0 is the highest singlet.
uint32_t check_cesium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float, float* expected,
                      float* found, int allow_single)
{
    if (!peaks || n <= 0 || (mask & NUC_CS137))
        return 0;
    const Ch ch{calib};
    int32_t l, cnt;
    find_max_peak_in_range(&l, &cnt, peaks, n, ch(550.0f), ch(720.0f), 1);
    // The count is tested first, so that peaks[l] is read just when a peak was found.
    if (cnt != 1 || !(peaks[l].area > 100))
        return 0;
    const int ns = get_num_singlets(peaks, n);
    const float k_cs = ch(1460.0f) / ch(662.0f);
    uint32_t bits = 0;
    float at = 0.0f;
    if (ns == 1) {
        // A lone singlet has no ratio to confirm it, so its absolute position must fit within 5%,
        // and the caller can forbid this case.
        if (allow_single && within(ch(662.0f) / peaks[l].position, 0.95f, 1.05f, 1.0f)) {
            bits = 0x88;
            at = peaks[l].position;
        }
    } else if (ns == 2) {
        const peak_info& s0 = peaks[find_singlet_index(peaks, n, 0)];
        const peak_info& s1 = peaks[find_singlet_index(peaks, n, 1)];
        const float r = s0.position / s1.position;
        if (l == 1) {
            if (within(r, 0.98f, 1.02f, k_cs)) {
                bits = 0x98;
                at = s1.position;
            }
        } else if ((r > 5.0f && within(r, 0.96f, 1.04f, ch(662.0f) / ch(32.0f))) ||
                   within(ch(662.0f) / s0.position, 0.96f, 1.04f, 1.0f)) {
            bits = 0x88;
            at = s0.position;
        }
    } else if (ns == 3) {
        const peak_info& s0 = peaks[find_singlet_index(peaks, n, 0)];
        const peak_info& s1 = peaks[find_singlet_index(peaks, n, 1)];
        const peak_info& s2 = peaks[find_singlet_index(peaks, n, 2)];
        // The third singlet must lie below channel 100, a plain channel number that does not
        // follow the calibration. The upper two must fit 1460 to 662 keV: about 2.21 for
        // proportional channels, so 2.16 to 2.25 passes.
        if (s2.position < 100.0f && within(s0.position / s1.position, 0.98f, 1.02f, k_cs)) {
            bits = 0x98;
            at = s1.position;
        }
    }
    if (bits) {
        put(expected, ch(662.0f));
        put(found, at);
    }
    return bits;
}

uint32_t check_potassium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float, float* expected,
                         float* found)
{
    if (!peaks || n <= 0 || (mask & NUC_K40))
        return 0;
    const Ch ch{calib};
    int32_t k, cnt;
    find_max_peak_in_range(&k, &cnt, peaks, n, ch(900.0f), ch(2400.0f), 1);
    if (cnt != 1)
        return 0;
    const float sp = peaks[first_singlet(peaks, n)].position;
    uint32_t bits = 0;
    // A partner for the highest singlet at the 2615 / 1460 ratio adds bit 1, the thorium row.
    // Without it, the peak must be alone between 300 and 2400 keV, and the position window is
    // wide: for an expected channel of 1460 it runs from about 973 to 2000.
    if (has_ratio_peak(peaks, n, sp, ch(2615.0f) / ch(1460.0f), 0.98f, 1.03f, 1))
        bits = 0x112;
    else if (find_peaks_in_range(nullptr, peaks, n, ch(300.0f), ch(2400.0f), 0) == 1 &&
             within(ch(1460.0f) / peaks[k].position, 0.73f, 1.5f, 1.0f))
        bits = 0x110;
    if (bits) {
        put(expected, ch(1460.0f));
        put(found, peaks[k].position);
    }
    return bits;
}

uint32_t check_potassium_polonium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float,
                                  float* expected, float* found)
{
    if (!peaks || n <= 0 || (mask & NUC_K40))
        return 0;
    const Ch ch{calib};
    const float lo = ch(600.0f), hi = ch(2000.0f);
    int32_t k, p;
    // Besides the ratio, these two must be the sole peaks between 600 and 2000 keV; a third one
    // there refuses the match.
    if (!find_peaks_with_ratio2(peaks, n, 1.52f, lo, hi, 0.95f, 1.05f, 0, &k, &p) ||
        find_peaks_in_range(nullptr, peaks, n, lo, hi, 0) != 2)
        return 0;
    put(expected, ch(1460.0f));
    put(found, peaks[k].position);
    // None of the low five bits is set, so this result by itself explains no peaks through
    // known_nuclides.
    return 0x500;
}

uint32_t check_fuku(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float, float* expected,
                    float* found)
{
    if (!peaks || n <= 0)
        return 0;
    const Ch ch{calib};
    const float lo = ch(240.0f), hi = ch(900.0f);
    int32_t p1, p2, p3;
    uint32_t bits = 0;
    if (find_peaks_with_ratio3(peaks, n, 1.0942149f, 1.8186814f, lo, hi, 0.91f, 1.05f, 0, &p1, &p2, &p3)) {
        bits = 0x280;
        put(expected, ch(662.0f));
        put(found, peaks[p1].position);
    }
    // Tested even when the first triple matched. A match here replaces the earlier bits and found
    // channel, and takes the second peak of its triple, not the first, as the 662 keV line.
    if (find_peaks_with_ratio3(peaks, n, 1.2024169f, 1.3157024f, lo, hi, 0.95f, 1.05f, 0, &p1, &p2, &p3)) {
        bits = 0x600;
        put(expected, ch(662.0f));
        put(found, peaks[p2].position);
    }
    return bits;
}

// Returns STAB_OK with the mask set when a reference was found and the peaks fit. The caller's
// peak array is left sorted. Bit 0 of variant adds check_fuku() and forbids cesium from a lone
// singlet; bit 1 swaps the potassium check for its polonium form.
int find_natural_stab(peak_info* peaks, int n, energy_calib calib, float width, float* expected, float* found,
                      uint32_t* mask, int variant)
{
    zero(expected), zero(found), zero(mask);
    if (n == 0)
        return STAB_NO_PEAKS;
    if (!peaks || n < 0)
        return STAB_NOT_FOUND;
    // Must come before the checks, which take the first singlet as the highest.
    sort_peaks(peaks, n);

    // Reference slots 1..5 of the checks, each with its expected/found pair.
    float e[6] = {}, f[6] = {};
    bool written[6] = {};
    uint32_t m = 0;
    // Gathers a check's bits and notes which slot it filled. Each call passes the mask gathered so
    // far, so an earlier match can make a later check step aside; changing the order changes the
    // results.
    auto run = [&](uint32_t bits, int slot) {
        if (bits)
            written[slot] = true;
        m |= bits;
    };
    run(check_uranium_thorium(m, peaks, n, calib, width, &e[1], &f[1]), 1);
    run(check_thorium(m, peaks, n, calib, width, &e[1], &f[1]), 1);
    run(check_uranium(m, peaks, n, calib, width, &e[2], &f[2]), 2);
    // Shares slot 1 with the two thorium checks; a match here overwrites their found channel.
    run(check_potassium_uranium_thorium(m, peaks, n, calib, width, &e[1], &f[1]), 1);
    run(check_potassium_uranium(m, peaks, n, calib, width, &e[3], &f[3]), 3);
    run(check_cesium(m, peaks, n, calib, width, &e[4], &f[4], !(variant & 1)), 4);
    if (variant & 2)
        run(check_potassium_polonium(m, peaks, n, calib, width, &e[3], &f[3]), 3);
    else
        run(check_potassium(m, peaks, n, calib, width, &e[3], &f[3]), 3);
    if (variant & 1)
        run(check_fuku(m, peaks, n, calib, width, &e[5], &f[5]), 5);

    if (m == 0)
        return STAB_NOT_FOUND;
    // The fallout check's first result names the 662 keV reference, and the
    // polonium form of the potassium check names the fallout reference: each
    // is read from the slot of the check that actually set it.
    int slot;
    // The order is the priority: when several references were found, the first one listed here is
    // used.
    if (m & NUC_REF_TH2615)
        slot = 1;
    else if (m & NUC_REF_URANIUM)
        slot = 2;
    else if (m & NUC_REF_CS662)
        slot = written[4] ? 4 : 5;
    else if (m & NUC_REF_FALLOUT)
        slot = written[5] ? 5 : 3;
    else if (m & NUC_REF_K1460)
        slot = 3;
    else
        return STAB_NOT_FOUND;
    // Written before the peaks are tested, so after STAB_UNEXPLAINED the caller has these two
    // values but a mask of 0.
    put(expected, e[slot]);
    put(found, f[slot]);
    // Fallout results are accepted without the test of the remaining peaks.
    if (m & NUC_FALLOUT) {
        put(mask, m);
        return STAB_OK;
    }

    // Every peak, moved to where the reference says it should be, must be
    // explained by a line of the nuclides found (K-40 always counts).
    float local[64];
    // Takes over when more than 64 peaks do not fit the local array; it must outlive pos, which
    // then points into it.
    std::vector<float> heap;
    float* pos = local;
    if (n > 64) {
        heap.resize(n);
        pos = heap.data();
    }
    // The gain that moves the found reference onto its expected channel. Expected 2615 and found
    // 2560 give about 1.0215, which moves a peak at 1430 to about 1460.7. A found channel of 0
    // leaves the positions unscaled.
    const float g = f[slot] != 0.0f ? e[slot] / f[slot] : 1.0f;
    double mean_area = 0.0;
    for (int i = 0; i < n; ++i) {
        pos[i] = peaks[i].position * g;
        // Peaks that land below channel 175 are not tested, though their areas still count in the
        // mean.
        if (pos[i] < 175.0f)
            pos[i] = 0.0f;
        mean_area += peaks[i].area;
    }
    mean_area /= n;
    remove_nuclide_peaks(pos, n, m | NUC_K40, calib);
    for (int i = 0; i < n; ++i)
        if (peaks[i].area < 0.2 * mean_area)
            pos[i] = 0.0f;
    const Ch ch{calib};
    for (int i = 0; i < n; ++i) {
        // Members of multiplets and cleared positions are passed over; a single peak that remains
        // is enough to fail.
        if (peaks[i].multiplet != 0 || !(pos[i] > 1.0f))
            continue;
        if ((variant & 2) && pos[i] >= ch(900.0f) && pos[i] <= ch(1000.0f))
            continue;
        return STAB_UNEXPLAINED;
    }
    put(mask, m);
    return STAB_OK;
}

// Needs both the 662 keV peak, through variant 0 of find_cesium(), and a peak below 120 keV.
// Results go to locals first, so the outputs stay 0 unless both are found.
int find_americium_cesium(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                          float* expected2, float* found2, float* rel_fwhm, int32_t* code, float area_min,
                          float area_min2)
{
    zero(expected), zero(found), zero(expected2), zero(found2), zero(rel_fwhm), zero(code);
    float e = 0.0f, f = 0.0f, rel = 0.0f;
    int32_t c = 0;
    const int rc = find_cesium(peaks, n, calib, &e, &f, nullptr, nullptr, &rel, &c, area_min, 0.0f, 0);
    // Also returns here for null or empty peaks, which find_cesium() refuses, so the code below
    // needs no check of its own.
    if (rc != STAB_OK)
        return rc;
    const Ch ch{calib};
    int32_t am, cnt;
    // The last condition keeps one peak from serving as both lines.
    if (!find_max_peak_in_range(&am, &cnt, peaks, n, ch(0.0f), ch(120.0f), 1) || !(peaks[am].area > area_min2) ||
        peaks[am].position == f)
        return STAB_NOT_FOUND;
    put(expected, e);
    put(found, f);
    put(rel_fwhm, rel);
    put(code, c);
    put(expected2, ch(59.7f));
    put(found2, peaks[am].position);
    return STAB_OK;
}

int find_cobalt(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                float* expected2, float* found2, int32_t* code, float area_min)
{
    zero(expected), zero(found), zero(expected2), zero(found2), zero(code);
    if (!peaks || n <= 0)
        return STAB_NOT_FOUND;
    const Ch ch{calib};
    int32_t i1, i2;
    // The pair must fit the ratio within 1%, about 1.124 to 1.147, and the area minimum applies to
    // the first peak, the one reported as 1332 keV.
    if (!find_peaks_with_ratio2(peaks, n, 1.1355499f, ch(360.0f), ch(2000.0f), 0.99f, 1.01f, 1, &i1, &i2) ||
        !(peaks[i1].area > area_min))
        return STAB_NOT_FOUND;
    put(expected, ch(1332.0f));
    put(found, peaks[i1].position);
    return STAB_OK;
}
