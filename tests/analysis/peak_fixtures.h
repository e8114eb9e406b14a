#pragma once
// Hand-made peak records for the peak-list functions.

#include <vector>

#include "analysis/RQ_subr.h"

namespace fixtures {

// A peak at a channel with a net area; energy at 3 keV per channel.
inline peak_info peak(float position, int area = 1000, uint32_t multiplet = 0, float rel_fwhm = 7.0f)
{
    peak_info p = {};
    p.position = position;
    p.energy = 3.0f * position;
    p.area = area;
    p.multiplet = multiplet;
    p.rel_fwhm = rel_fwhm;
    p.fwhm = position * rel_fwhm / 100.0f;
    p.amplitude = 100.0f;
    p.left = static_cast<int32_t>(position - p.fwhm);
    p.right = static_cast<int32_t>(position + p.fwhm);
    return p;
}

// A peak at an energy in keV (3 keV per channel).
inline peak_info line(float kev, int area = 1000, uint32_t multiplet = 0)
{
    return peak(kev / 3.0f, area, multiplet);
}

} // namespace fixtures
