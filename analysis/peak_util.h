#pragma once
// Small functions over a peak list and an energy calibration: channel and
// energy conversion, searches by channel range, area, position ratio, pairs
// and triples, singlet counting and a line-pattern matcher.
//
// Indices are list indices into the caller's array. With singlets_only set
// only records with multiplet == 0 are considered. Position limits are
// inclusive; the first record in list order wins a tie.

#include <cstdint>

#include "analysis/RQ_subr.h"

float ch2ene(double ch, double quad, double slope, double offset);
// Channel of an energy; NaN when the quadratic calibration has no real root.
float ene2ch(float energy, float quad, float slope, float offset);

// Channel of an energy with a calibration record.
inline float calib_ch(const energy_calib& c, float energy) { return ene2ch(energy, c.quad, c.slope, c.offset); }

// 1 when lo*reference <= position <= hi*reference (diff = |reference - position|),
// otherwise 0 (diff = +inf). diff may be null.
int peaks_equal(float position, float reference, float lo, float hi, float* diff);

// 1 and the index of the record closest to channel; 0 and index -1 when no
// record is eligible. found receives the result as well.
int find_closest_peak_in_range(int32_t* index, int32_t* found, const peak_info* peaks, int n,
                               float channel, int singlets_only);

// 1 and the index of the largest-area record with lo <= position <= hi, count
// = how many lie there; 0, index -1, count 0 when there is none.
int find_max_peak_in_range(int32_t* index, int32_t* count, const peak_info* peaks, int n, float lo,
                           float hi, int singlets_only);

// Number of records with lo <= position <= hi (also written to count).
int find_peaks_in_range(int32_t* count, const peak_info* peaks, int n, float lo, float hi,
                        int singlets_only);

// 1 when a record Q has lo <= x / Q.position <= hi: index of the one whose
// ratio is closest to target, and that ratio; 0, index -1, ratio 0 otherwise.
int find_peak_with_closest_ratio(float* ratio, int32_t* index, float x, const peak_info* peaks, int n,
                                 float target, float lo, float hi, int singlets_only);

// Number of ordered pairs (P1, P2) of different records with both positions in
// [lo, hi] and tol_lo*a <= P1/P2 <= tol_hi*a; i1, i2 = the pair closest to a.
// 0 with i1 = i2 = 0 when none.
int find_peaks_with_ratio2(const peak_info* peaks, int n, float a, float lo, float hi, float tol_lo,
                           float tol_hi, int singlets_only, int32_t* i1, int32_t* i2);

// 1 for the first triple (P1 outermost, list order) of different records with
// positions in [lo, hi], P1/P2 within [tol_lo*a, tol_hi*a] and P1/P3 within
// [tol_lo*b, tol_hi*b]; 0 with the outputs 0 when none.
int find_peaks_with_ratio3(const peak_info* peaks, int n, float a, float b, float lo, float hi,
                           float tol_lo, float tol_hi, int singlets_only, int32_t* i1, int32_t* i2,
                           int32_t* i3);

// List index of the k-th singlet (k from 0); the number of singlets when
// there are fewer than k + 1.
int find_singlet_index(const peak_info* peaks, int n, int k);
int get_num_singlets(const peak_info* peaks, int n);

// Upper bounds of match_peak_pattern's inputs.
constexpr int MATCH_MAX_LINES = 16;
constexpr int MATCH_MAX_PEAKS = 8;

// Maps library line energies onto the (at most 8) strongest peaks of the
// first 8 records. table has r rows of m columns. out_lines takes up to m
// line indices, out_peaks up to 8 peak indices (in descending-energy order).
// Returns the number of matched lines, 0 when nothing matched (out_row -1
// unless a row matched), -1 when m exceeds MATCH_MAX_LINES or an array
// argument is missing.
int match_peak_pattern(const float* lines, const int32_t* table, int m, int r, const peak_info* peaks,
                       int npeaks, int min_lines, float ratio_lo, float ratio_hi, int32_t* out_lines,
                       int32_t* out_peaks, energy_calib calib, int32_t* out_row);
