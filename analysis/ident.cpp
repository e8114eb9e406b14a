/*
 * Matches measured peaks against the lines of a nuclide library and turns the matches into
 * nuclides with areas and activities. identify checks the library, then runs do_identify twice
 * over one shared order array: pass 0 tries the whole library and leaves the accepted indices in
 * order, and pass 1 tries just those, with each accepted entry taking its peaks away from later
 * ones. Area left over can become an unidentified nuclide. Each pass clears the result first, so
 * what identify reports comes from pass 1.
 */
#include "analysis/ident.h"

#include <cmath>
#include <cstring>

#include "analysis/nuclib.h"
#include "analysis/nucname.h"
#include "device/log.h"

namespace {

const char* const kPass = "IDENT1";
const char* const kLine = "IDENT2";

bool is_neutron(const ident_peak& p)
{
    // The exact comparison works because identify_add_neutrons stores this same constant and
    // do_identify copies it unchanged.
    return p.energy == IDENT_NEUTRON_ENERGY;
}

int16_t to_i16(int32_t v)
{
    // Clamps before the cast, which would wrap otherwise: 40000 gives 32767, not -25536.
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

int energy_kev(float e)
{
    // The negated test also catches NaN, whose conversion to int is undefined, as for values out
    // of range. The fraction is cut off: 661.7 gives 661.
    if (!(e > -2e9f && e < 2e9f))
        return 0;
    return static_cast<int>(e);
}

void clear_result(ident_result* r)
{
    // Zero is a valid peak index, so the unused index slots get 0xFF after the general clearing.
    std::memset(r, 0, sizeof *r);
    for (ident_nuclide& nu : r->nuclides)
        std::memset(nu.peaks, 0xFF, sizeof nu.peaks);
}

void append_peak(ident_nuclide& nu, int index)
{
    if (nu.num_peaks < IDENT_MAX_PEAKS)
        nu.peaks[nu.num_peaks++] = static_cast<uint8_t>(index);
}

} // namespace

float ident_tolerance(float energy)
{
    // The square-root term leads at low energies, the linear one at high energies. At 662 keV they
    // give about 10.8 + 13.2 = 24 keV to either side.
    return 0.25f * 1.672f * std::sqrt(energy) + 0.02f * energy;
}

int do_identify(const peak_info* peaks, int n, const void* lib, int count, float dose, ident_result* result,
                int32_t* order, int pass, ident_efficiency_fn efficiency, uint32_t flags)
{
    if (!result)
        return -1;
    clear_result(result);
    if (!lib || !order || count < 0 || (n > 0 && !peaks))
        return -1;
    if (count > IDENT_MAX_ENTRIES)
        count = IDENT_MAX_ENTRIES;
    const int np = n < 0 ? 0 : (n > IDENT_MAX_PEAKS ? IDENT_MAX_PEAKS : n);
    result->num_peaks = np;
    for (int i = 0; i < np; ++i) {
        const peak_info& s = peaks[i];
        ident_peak& d = result->peaks[i];
        d.position = s.position;
        d.amplitude = s.amplitude;
        d.energy = s.energy;
        d.area = static_cast<float>(s.area);
        d.fwhm = s.fwhm;
        d.left = to_i16(s.left);
        d.right = to_i16(s.right);
        d.bg_a0 = s.bg_a0;
        d.bg_a1 = s.bg_a1;
        d.multiplet = static_cast<uint8_t>(s.multiplet);
    }
    log_write(kPass, "\nPass:%d\n", pass);

    // A claimed peak is skipped by the line search and left out of the unexplained area. The marks
    // last for one pass.
    bool claimed[IDENT_MAX_PEAKS] = {};
    // Kept apart from order, which the loop below is still reading.
    int32_t found[IDENT_MAX_ENTRIES];
    int nfound = 0;
    if (pass == 0)
        for (int j = 0; j < count; ++j)
            order[j] = j;

    for (int j = 0; j < count; ++j) {
        const uint8_t* raw = get_nuclide(lib, order[j]);
        if (!raw)
            continue;
        const nuclide_entry e = nuclib_read_entry(raw);
        if (e.tag != NUCLIB_TAG_NUCLIDE)
            continue;  // an empty slot names no nuclide
        char name[20], type[4];
        get_nuclide_name(e.code, name);
        get_nuclide_type(e.code, type);
        log_write(kPass, "%s %s  %d\n", name, type, order[j]);

        int assigned[NUCLIB_MAX_LINES];
        float yields[NUCLIB_MAX_LINES];
        int na = 0;
        uint32_t main_matches = 0;
        bool accept = true;
        // An entry with min_match 0 skips the search and is accepted with no peaks.
        if (e.min_match != 0) {
            for (uint32_t l = 0; l < e.num_lines; ++l) {
                const float E = e.lines[l].energy;
                if (E == 0.0f)
                    continue;
                // The sign is a flag: a negative energy stands for a line at its absolute value,
                // and clears accept until an unclaimed peak is found in its window.
                const float ea = std::fabs(E);
                const float T = ident_tolerance(ea);
                log_write(kLine, "\nget_lohi:%f %f\n", E, T);
                if (E < 0.0f)
                    accept = false;
                bool first = true;
                for (int p = 0; p < np; ++p) {
                    if (claimed[p])
                        continue;
                    const float pe = result->peaks[p].energy;
                    log_write(kLine, "lo=%.1f hi=%.1f,energy=%.1f", ea - T, ea + T, pe);
                    if (!(pe >= ea - T && pe <= ea + T)) {
                        log_write(kLine, "\n");
                        continue;
                    }
                    log_write(kLine, "  In range.\n");
                    // The first unclaimed peak in list order, not the nearest, goes to the line,
                    // so na grows by at most one per line. Another line of the same entry may take
                    // that peak too.
                    if (first) {
                        first = false;
                        assigned[na] = p;
                        yields[na] = e.lines[l].yield;
                        ++na;
                        if (l < e.main_lines)
                            ++main_matches;
                        if (E < 0.0f)
                            accept = true;
                    } else {
                        // Further peaks in the window are claimed at once, in both passes, so
                        // later lines and entries skip them.
                        claimed[p] = true;
                    }
                }
            }
        }
        log_write(kPass, "Nuclide match[%d/%d]\n", static_cast<int>(main_matches), static_cast<int>(e.min_match));
        if (main_matches < e.min_match || !accept)
            continue;
        if (nfound < IDENT_MAX_ENTRIES)
            found[nfound++] = order[j];

        // act adds up area / yield peak by peak, while avg divides two sums. Areas 100 and 50 with
        // efficiencies 0.1 and 0.05 and yields 0.8 and 0.2 give avg = (1000 + 1000) / 1.0 = 2000.
        double area = 0.0, act = 0.0, sum_ae = 0.0, sum_y = 0.0;
        for (int a = 0; a < na; ++a) {
            const float pa = result->peaks[assigned[a]].area;
            area += pa;
            if (yields[a] != 0.0f)
                act += pa / yields[a];
            if (efficiency) {
                const float eff = efficiency(energy_kev(result->peaks[assigned[a]].energy));
                if (eff != 0.0f) {
                    sum_ae += pa / eff;
                    sum_y += yields[a];
                    log_write(kPass, "Peak_activity %8.0f\n", yields[a] != 0.0f ? pa / yields[a] / eff : 0.0);
                }
            }
        }
        act *= e.activity_factor;
        const double avg = sum_y != 0.0 ? sum_ae / sum_y : 0.0;
        if (efficiency)
            log_write(kPass, "Peak_activity_AVG %8.0f\n", avg);

        ident_nuclide* nu = nullptr;
        if (pass == 1) {
            // Claimed before a slot is looked for, so peaks of a nuclide that finds the result
            // full still count as explained.
            for (int a = 0; a < na; ++a)
                claimed[assigned[a]] = true;
            // Entries with the same code share one slot and their sums add up; pass 0 gives each
            // its own.
            for (int r = 0; r < result->num_nuclides && !nu; ++r)
                if (result->nuclides[r].code == e.code)
                    nu = &result->nuclides[r];
        }
        if (!nu) {
            if (result->num_nuclides >= IDENT_MAX_NUCLIDES) {
                log_write(kPass, "Result full, %s not stored\n", name);
                continue;
            }
            nu = &result->nuclides[result->num_nuclides++];
            nu->code = e.code;
        }
        nu->area += static_cast<float>(area);
        nu->activity += static_cast<float>(act);
        nu->avg_activity += static_cast<float>(avg);
        if (pass == 1)
            for (int a = 0; a < na; ++a)
                append_peak(*nu, assigned[a]);
    }

    for (int j = 0; j < nfound; ++j)
        order[j] = found[j];
    if (pass != 1)
        return nfound;

    log_write(kPass, "Spectrum dose:%.3f\n", dose);
    double unexplained = 0.0, total = 0.0;
    for (int p = 0; p < np; ++p) {
        total += result->peaks[p].area;
        if (!claimed[p] && !is_neutron(result->peaks[p]))
            unexplained += result->peaks[p].area;
    }
    if (unexplained > 0.0) {
        const double ratio = total > 0.0 ? unexplained / total : 0.0;
        log_write(kPass, "Unknown/total area ratio:%.3f\n", ratio);
        bool add = true;
        // With the flag set, the unidentified nuclide needs a ratio of at least 0.1 and a dose
        // outside 0 to 150: a ratio of 0.2 is kept at dose 200 and dropped at dose 100. A dose of
        // exactly 0 does not suppress it.
        if (flags & IDENT_SUPPRESS_UNKNOWN) {
            log_write(kPass, "Trying to suppress unknown nuclide\n");
            add = ratio >= 0.1 && !(dose > 0.0f && dose < 150.0f);
        }
        if (add && result->num_nuclides < IDENT_MAX_NUCLIDES) {
            ident_nuclide& nu = result->nuclides[result->num_nuclides++];
            nu.code = NUC_CODE_UNIDENTIFIED;
            nu.area = static_cast<float>(unexplained);
            nu.activity = static_cast<float>(unexplained);
            nu.avg_activity = 0.0f;
            for (int p = 0; p < np; ++p)
                if (!claimed[p])
                    append_peak(nu, p);
        }
    }
    log_write(kPass, "Nuclides found:%d\n", result->num_nuclides);
    return result->num_nuclides;
}

int identify(const peak_info* peaks, int n, const void* lib, size_t lib_size, float dose, ident_result* result,
             ident_efficiency_fn efficiency, uint32_t flags)
{
    if (!result)
        return -1;
    clear_result(result);
    if (n <= 0 || !peaks)
        return -1;
    if (nuclib_check_library(lib, lib_size) != 1) {
        log_write(kPass, "Wrong nuclide table!\n");
        return -1;
    }
    const uint32_t entries = nuclib_read_header(lib).entries;
    if (entries > static_cast<uint32_t>(IDENT_MAX_ENTRIES))
        return 0;

    int32_t order[IDENT_MAX_ENTRIES];
    const int found = do_identify(peaks, n, lib, static_cast<int>(entries), dose, result, order, 0, efficiency, flags);
    if (found < 0)
        return found;
    // Runs even when pass 0 accepted nothing: the peaks then stay unclaimed and may be reported as
    // unidentified.
    const int count = do_identify(peaks, n, lib, found, dose, result, order, 1, efficiency, flags);
    if (count < 0)
        return count;

    // Largest area first; equal areas keep their order.
    for (int i = 1; i < count; ++i) {
        // Insertion sort on a copy, since shifting overwrites slot i. The unidentified nuclide is
        // sorted in with the rest.
        const ident_nuclide nu = result->nuclides[i];
        int j = i - 1;
        while (j >= 0 && result->nuclides[j].area < nu.area) {
            result->nuclides[j + 1] = result->nuclides[j];
            --j;
        }
        result->nuclides[j + 1] = nu;
    }
    return count;
}

int identify_add_neutrons(peak_info* peaks, int* count, int capacity, int32_t counts, int32_t background)
{
    const int32_t bg = background > 0 ? background : 1;
    // Integer division cuts the fraction off: 7 counts over a background of 2 give 3, also stored
    // as the amplitude.
    const int32_t ratio = counts / bg;
    if (peaks && count && *count >= 0 && *count < capacity) {
        peak_info& p = peaks[(*count)++];
        p = peak_info{};
        p.energy = IDENT_NEUTRON_ENERGY;
        p.gross = counts;
        p.background = background;
        p.amplitude = static_cast<float>(ratio);
    }
    return ratio;
}
