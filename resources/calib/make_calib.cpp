// Writes the default assay calibration of the core logger into a folder:
// the method "method.txt" and the calibration spectra "k.spc", "u.spc",
// "th.spc", "calib_bg.spc" and "local_bg.spc" (noise-free counts from the
// model in calib_model.h, scaled to the method's standards and 900 s).
//
//   make_calib <folder>

#include "calib_model.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kSeconds = 900.0;
// Measurements of 900 s real time; the live times are those of the
// measurements the default calibration stands for.
constexpr long long kRealUs = 900000000;
constexpr long long kLiveUs[5] = {899926239, 899141381, 899896147, 899996375, 899768247};   // k, u, th, calib_bg, local_bg

bool writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// A calibration spectrum: times in microseconds, 1024 counts, four
// "0.000000" lines (the FWHM line and three trailer lines).
std::string spectrumText(const std::vector<int>& counts, long long liveUs, bool endsWithLineEnd)
{
    std::string s;
    s += std::to_string(liveUs) + "\n";
    s += std::to_string(kRealUs) + "\n";
    for (int c : counts)
        s += std::to_string(c) + "\n";
    s += "0.000000\n0.000000\n0.000000\n0.000000";
    if (endsWithLineEnd)
        s += "\n";
    return s;
}

std::string methodText()
{
    std::vector<std::string> l;
    l.push_back("Vosmik");
    const char* names[6][2] = {{"K", "%"}, {"U", "ppm"}, {"Th", "ppm"}, {"", ""}, {"", ""}, {"", ""}};
    for (auto& n : names) {
        l.push_back(n[0]);
        l.push_back(n[1]);
    }
    const int contents[6][6] = {{26, 2, 6, 0, 0, 0}, {0, 148, 22, 0, 0, 0}, {0, 4, 230, 0, 0, 0}};
    for (auto& row : contents)
        for (int v : row)
            l.push_back(std::to_string(v));
    for (int i = 0; i < 6; ++i)
        l.push_back("0");  // calibration-background standard
    const int rois[3][2] = {{1350, 1580}, {120, 1600}, {510, 2750}};
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 6; ++r) {
            bool set = c < 3 && r == 0;
            l.push_back(set ? std::to_string(rois[c][0]) : "0");
            l.push_back(set ? std::to_string(rois[c][1]) : "0");
        }
    for (int c = 0; c < 6; ++c)
        l.push_back(c < 3 ? "1" : "0");  // correction factors
    for (int i = 0; i < 12; ++i)
        l.push_back("0");  // detection and alarm limits
    for (int i = 0; i < 3; ++i)
        l.push_back("900");
    std::string s;
    for (const std::string& line : l)
        s += line + "\r\n";
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::array<double, 3> standards[3] = {{26, 2, 6}, {0, 148, 22}, {0, 4, 230}};
    const char* files[3] = {"k.spc", "u.spc", "th.spc"};
    bool ok = writeText(dir + "/method.txt", methodText());
    for (int i = 0; i < 3; ++i) {
        auto counts = calibmodel::rounded(calibmodel::expectedCounts(standards[i], kSeconds));
        // Only k.spc ends with a line end.
        ok = ok && writeText(dir + "/" + files[i], spectrumText(counts, kLiveUs[i], i == 0));
    }
    auto bg = calibmodel::rounded(calibmodel::expectedCounts({0, 0, 0}, kSeconds));
    ok = ok && writeText(dir + "/calib_bg.spc", spectrumText(bg, kLiveUs[3], false));
    ok = ok && writeText(dir + "/local_bg.spc", spectrumText(bg, kLiveUs[4], false));
    if (!ok) {
        std::fprintf(stderr, "cannot write the calibration into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
