#pragma once
// Reference-line finders of detector stabilisation. Each takes the peak list
// of one detector spectrum, looks for its reference line at the channels the
// given calibration assigns to the line energies, and reports where the line
// should be (expected) and where it was found (found).
//
// Results: 0 success, STAB_UNEXPLAINED (-2) unexplained peaks left,
// STAB_NOT_FOUND (-3) reference not found, STAB_NO_PEAKS (-4) no peaks.

#include <cstdint>

#include "analysis/RQ_subr.h"

enum {
    STAB_OK = 0,
    STAB_UNEXPLAINED = -2,
    STAB_NOT_FOUND = -3,
    STAB_NO_PEAKS = -4,
};

// Nuclide mask bits of the natural-background checks.
enum : uint32_t {
    NUC_U_TH_DOUBLET = 0x001,
    NUC_THORIUM = 0x002,
    NUC_URANIUM = 0x004,
    NUC_CS137 = 0x008,
    NUC_K40 = 0x010,
    NUC_REF_TH2615 = 0x020,
    NUC_REF_URANIUM = 0x040,
    NUC_REF_CS662 = 0x080,
    NUC_REF_K1460 = 0x100,
    NUC_FALLOUT = 0x200,
    NUC_REF_FALLOUT = 0x400,
};

constexpr int32_t STAB_CODE_CESIUM = 136;   // 0x88
constexpr int32_t STAB_CODE_URANIUM = 68;   // 0x44

// Line energies (keV) of the mask rows; 0.0 marks an empty slot.
extern const float known_nuclides[5][9];

int find_cesium(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                float* expected2, float* found2, float* rel_fwhm, int32_t* code, float area_min,
                float area_min2, int variant);

int find_uranium(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                 float* expected2, float* found2, float* rel_fwhm, int32_t* code);

// variant bit 0: fallout caesium expected; bit 1: a line between 900 and
// 1000 keV is tolerated (polonium form of the potassium check). Sorts the
// caller's list by position, highest first.
int find_natural_stab(peak_info* peaks, int n, energy_calib calib, float width, float* expected,
                      float* found, uint32_t* mask, int variant);

int find_americium_cesium(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                          float* expected2, float* found2, float* rel_fwhm, int32_t* code, float area_min,
                          float area_min2);

int find_cobalt(const peak_info* peaks, int n, energy_calib calib, float* expected, float* found,
                float* expected2, float* found2, int32_t* code, float area_min);

// Clears (sets to 0) every position explained by a line of the mask's rows.
void remove_nuclide_peaks(float* positions, int n, uint32_t mask, energy_calib calib);

// Sorts by position, highest first; equal positions keep their order.
void sort_peaks(peak_info* peaks, int n);

// The natural-background checks: each returns the mask bits it adds (0 when
// it recognised nothing) and writes its reference pair to expected/found.
uint32_t check_uranium_thorium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float width,
                               float* expected, float* found);
uint32_t check_thorium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float width,
                       float* expected, float* found);
uint32_t check_uranium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float width,
                       float* expected, float* found);
uint32_t check_potassium_uranium_thorium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib,
                                         float width, float* expected, float* found);
uint32_t check_potassium_uranium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib,
                                 float width, float* expected, float* found);
uint32_t check_cesium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float width,
                      float* expected, float* found, int allow_single);
uint32_t check_potassium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float width,
                         float* expected, float* found);
uint32_t check_potassium_polonium(uint32_t mask, const peak_info* peaks, int n, energy_calib calib,
                                  float width, float* expected, float* found);
uint32_t check_fuku(uint32_t mask, const peak_info* peaks, int n, energy_calib calib, float width,
                    float* expected, float* found);
