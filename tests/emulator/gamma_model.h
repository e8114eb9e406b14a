#pragma once
// The emulated detectors' spectra: background plus K, U and Th responses,
// either derived from the segment's calibration files (so that the assay of
// an emulated spectrum gives back the concentrations it was made from) or
// from a small built-in peak model, and deterministic Poisson noise.

#include "tests/emulator/emulator.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemu {

inline constexpr int kSpectrumChannels = 1500;
inline constexpr int kDetectorsPerSegment = 3;

// A spectrum text file: live and clock time (microseconds) and the counts.
struct SpcFile {
    uint64_t liveUs = 0;
    uint64_t clockUs = 0;
    std::vector<double> counts;
};
std::optional<SpcFile> parseSpc(const std::string& text);

// What the emulator needs of an assay method: the K, U and Th contents of
// the three standards (net of the background standard and divided by the
// correction factors, as the assay takes them).
struct MethodContents {
    std::array<std::array<double, 3>, 3> standards{};   // [standard][component]
};
std::optional<MethodContents> parseMethod(const std::string& text);

class GammaModel {
public:
    GammaModel();   // built-in shapes

    // Takes the shapes from a calibration folder's files (method.txt, k.spc,
    // u.spc, th.spc, calib_bg.spc, local_bg.spc). False, keeping the
    // built-in shapes, when they are incomplete or do not determine the
    // three responses.
    bool loadCalibration(const std::string& method, const std::string& k, const std::string& u,
                         const std::string& th, const std::string& calibBg, const std::string& localBg);
    bool fromCalibration() const { return fromCalibration_; }

    // Expected counts per second of one detector: the calibration spectra
    // (three detectors summed, their live times summed too) give it directly.
    // `scale` stretches the energy axis (1: 3 keV per channel).
    // `background` scales the natural background (0: a fully shielded detector).
    std::vector<double> rate(const Grades& grades, double scale, double cs137Cps, double background = 1.0) const;

    // One detector's one-second spectrum drawn around `rate`; the noise is
    // a pure function of `key`.
    static void draw(const std::vector<double>& rate, uint64_t key, float fwhm, float value, Z71_spect& out);

    static uint64_t noiseKey(uint64_t seed, int segment, uint32_t sequence, int detector);

private:
    void builtIn();

    // Per detector and second: background, then K per %, U per ppm, Th per ppm.
    std::array<std::vector<double>, 4> shapes_;
    std::vector<double> cs137_;   // unit-area Cs-137 line
    bool fromCalibration_ = false;
};

} // namespace vemu
