#pragma once
// Nuclide identification from a peak list and a nuclide library: every
// library line is looked for among the peak energies within an
// energy-dependent tolerance, nuclides whose main lines are found are reported
// with their peak areas and activities, and unexplained peak area can be
// reported as an unidentified nuclide. Traces go to "IDENT1" (per pass and
// nuclide) and "IDENT2" (per line and peak).

#include <cstddef>
#include <cstdint>

#include "analysis/RQ_subr.h"

constexpr int IDENT_MAX_PEAKS = 25;
constexpr int IDENT_MAX_NUCLIDES = 10;
constexpr int IDENT_MAX_ENTRIES = 128;
constexpr float IDENT_NEUTRON_ENERGY = 6666.0f;

struct ident_peak {
    float position;
    float amplitude;
    float energy;
    float area;
    float fwhm;
    int16_t left;
    int16_t right;
    float bg_a0;
    float bg_a1;
    uint8_t multiplet;
};

struct ident_nuclide {
    uint32_t code;          // nuclide code; 128 = unidentified
    float area;             // sum of the assigned peaks' areas
    float activity;         // sum of area / line yield, times the entry's activity factor
    float avg_activity;     // sum of area / efficiency over sum of yields (0 without efficiency)
    int32_t num_peaks;      // assigned peaks
    uint8_t peaks[IDENT_MAX_PEAKS];  // their indices in the peak list, 0xFF where unused
};

struct ident_result {
    int32_t num_peaks;
    int32_t num_nuclides;
    ident_peak peaks[IDENT_MAX_PEAKS];
    ident_nuclide nuclides[IDENT_MAX_NUCLIDES];
};

// Detection efficiency at a peak energy in whole keV.
typedef float (*ident_efficiency_fn)(int energy_kev);

enum : uint32_t {
    IDENT_SUPPRESS_UNKNOWN = 0x01,  // drop the unidentified nuclide for a small unexplained area or a low dose
};

// Line tolerance in keV at energy E: 0.25 * 1.672 * sqrt(E) + 0.02 * E.
float ident_tolerance(float energy);

// Number of nuclides found; 0 for a library of more than 128 entries; -1 for
// no peaks or an invalid library (lib_size bytes at lib, checked with
// nuclib_check_library). Only the first 25 peaks are considered; at most 10
// nuclides are reported. efficiency may be null.
int identify(const peak_info* peaks, int n, const void* lib, size_t lib_size, float dose, ident_result* result,
             ident_efficiency_fn efficiency, uint32_t flags);

// One pass (0 or 1) over the count library entries listed in order (pass 0
// fills order with 0..count-1 itself); leaves in order the library indices of
// the entries found and returns their number (pass 1: the nuclides stored).
// The library must have passed nuclib_check_library with its size.
int do_identify(const peak_info* peaks, int n, const void* lib, int count, float dose, ident_result* result,
                int32_t* order, int pass, ident_efficiency_fn efficiency, uint32_t flags);

// Appends a neutron pseudo-peak (energy 6666 keV) when there is room, and
// returns counts / background (a background of 0 counts as 1).
int identify_add_neutrons(peak_info* peaks, int* count, int capacity, int32_t counts, int32_t background);
