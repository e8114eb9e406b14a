/*
 * Builds background, calibration and sample records from expected channel counts, so a test knows
 * the true contents behind its data. modelCalib fills one component per standard through
 * modelBackground and setCounts; makeSample wraps counts that poissonDraw may have scattered
 * first. Records are zeroed before filling, so fields not set here read as 0. InTempDir moves the
 * whole process, so two of them must not overlap in concurrent threads.
 */
#pragma once
// Shared fixtures of the assay tests: a private working directory (the
// assay writes its diagnostic files into the current one) and least-squares
// records built from the spectrum model of the default calibration.

#include "analysis/lsq.h"
#include "resources/calib/calib_model.h"
#include "tests/common/test_util.h"

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace assaytest {

// Runs the test inside a fresh temporary folder.
class InTempDir {
public:
    InTempDir()
    {
        char buf[4096];
        if (getcwd(buf, sizeof(buf)))
            m_old = buf;
        // An empty m_old tells the destructor that there is no folder to return to.
        if (chdir(m_dir.path().c_str()) != 0)
            m_old.clear();
    }
    // The body runs before m_dir is destroyed, so the process has left the folder by then.
    ~InTempDir()
    {
        if (!m_old.empty() && chdir(m_old.c_str()) != 0) {
        }
    }
    const vvtest::TempDir& dir() const { return m_dir; }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    vvtest::TempDir m_dir;
    std::string m_old;
};

// Record times are in microseconds: 900 s is stored as 900000000.
constexpr uint64_t kSecond = 1000000;
constexpr double kStdSeconds = 900.0;
// Rows are the K, U and Th standards, columns their K, U and Th contents.
const std::array<double, 3> kStandards[3] = {{26, 2, 6}, {0, 148, 22}, {0, 4, 230}};

inline void setCounts(int32_t* dst, const std::vector<int>& counts)
{
    // Channels beyond a short vector stay 0; dst must hold LSQ_MAX_CHANNELS entries.
    std::memset(dst, 0, sizeof(int32_t) * LSQ_MAX_CHANNELS);
    for (size_t i = 0; i < counts.size() && i < LSQ_MAX_CHANNELS; ++i)
        dst[i] = counts[i];
}

inline std::unique_ptr<lsq_spectrum> modelBackground(double seconds = kStdSeconds)
{
    auto bg = std::make_unique<lsq_spectrum>();
    std::memset(bg.get(), 0, sizeof(lsq_spectrum));
    bg->live_time = static_cast<uint64_t>(seconds * kSecond);
    bg->clock_time = bg->live_time;
    setCounts(bg->counts, calibmodel::rounded(calibmodel::expectedCounts({0, 0, 0}, seconds)));
    return bg;
}

// The default method's three standards, ROIs and backgrounds, in channels.
inline std::unique_ptr<lsq_calib> modelCalib()
{
    auto cal = std::make_unique<lsq_calib>();
    std::memset(cal.get(), 0, sizeof(lsq_calib));
    cal->count = 3;
    // Energy limits divided by 3 keV per channel, fractions dropped: 2750 keV becomes 916.
    const int rois[3][2] = {{450, 526}, {40, 533}, {170, 916}};
    auto bg = modelBackground();
    for (int k = 0; k < 3; ++k) {
        lsq_component& c = cal->comp[k];
        c.weight = 1.0f;
        for (int j = 0; j < 3; ++j)
            c.contents[j] = static_cast<float>(kStandards[k][j]);
        c.calib.live_time = static_cast<uint64_t>(kStdSeconds * kSecond);
        c.calib.clock_time = c.calib.live_time;
        setCounts(c.calib.counts, calibmodel::rounded(calibmodel::expectedCounts(kStandards[k], kStdSeconds)));
        c.bg = *bg;
        c.rois.count = 1;
        c.rois.roi[0] = {rois[k][0], rois[k][1]};
    }
    return cal;
}

inline std::unique_ptr<lsq_sample> makeSample(const std::vector<int>& counts, double seconds)
{
    auto s = std::make_unique<lsq_sample>();
    std::memset(s.get(), 0, sizeof(lsq_sample));
    s->weight = 1.0f;
    s->live_time = static_cast<uint64_t>(seconds * kSecond);
    s->clock_time = s->live_time;
    setCounts(s->counts, counts);
    return s;
}

inline std::vector<int> poissonDraw(const std::vector<double>& expected, std::mt19937& rng)
{
    std::vector<int> out(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        std::poisson_distribution<int> d(expected[i] > 0 ? expected[i] : 1e-12);
        out[i] = expected[i] > 0 ? d(rng) : 0;
    }
    return out;
}

} // namespace assaytest
