/*
 * Turns calibration text files or a built-in peak model into response shapes per detector, mixes
 * those into an expected count rate, and draws a noisy one-second spectrum around it. The
 * constructor fills the shapes from the built-in model, and loadCalibration swaps them only once
 * its inputs have passed every check. The caller carries the result of rate into draw, together
 * with a key that noiseKey can make. The key is the only source of randomness, so equal rates and
 * keys repeat the same spectrum.
 */
#include "tests/emulator/gamma_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vemu {

namespace {

constexpr double kKeVPerChannel = 3.0;
constexpr double kDeadTimePerCountUs = 2.0;

// Empty lines are kept, because the parsers find their values by line position. A trailing
// carriage return is dropped so that both line-ending styles parse alike.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Takes a comma as the decimal mark, so "12,5" reads as 12.5. Trailing blanks and tabs are
// allowed, but other trailing text, an empty string, infinity and NaN all fail. v may be
// overwritten even on failure.
bool toNumber(std::string s, double& v)
{
    for (char& c : s)
        if (c == ',')
            c = '.';
    const char* b = s.c_str();
    char* e = nullptr;
    v = std::strtod(b, &e);
    while (e && (*e == ' ' || *e == '\t'))
        ++e;
    return e != b && e && *e == 0 && std::isfinite(v);
}

// Detector resolution: 7 % FWHM at 662 keV, growing with the square root of energy.
double sigmaKeV(double e)
{
    return 0.07 * 662.0 * std::sqrt(e / 662.0) / 2.354820045;
}

// Counts of a unit-area line at `energy` falling into channel c.
double lineInChannel(double energy, int c)
{
    // erf measures distance in units of sigma times root 2; half the difference of its values at
    // the two channel edges is the Gaussian area between them. Channel 220, for example, spans 660
    // to 663 keV.
    const double s = sigmaKeV(energy) * std::sqrt(2.0);
    const double lo = kKeVPerChannel * c, hi = lo + kKeVPerChannel;
    return 0.5 * (std::erf((hi - energy) / s) - std::erf((lo - energy) / s));
}

struct Line {
    double keV;
    double cps;
};

// A component's lines and a falling continuum below its strongest line.
void addComponent(std::vector<double>& out, const std::vector<Line>& lines, double continuumCps, double edgeKeV)
{
    // Adds to what out already holds, so out must be sized to kSpectrumChannels beforehand.
    for (int c = 0; c < kSpectrumChannels; ++c) {
        const double e = kKeVPerChannel * (c + 0.5);
        double v = 0;
        for (const Line& l : lines)
            v += l.cps * lineInChannel(l.keV, c);
        // The exponential falls by 2.5 decay lengths between 0 and the edge; dividing by 1 -
        // exp(-2.5) makes its area continuumCps before the threshold is applied. An edge of 0
        // skips this branch, and with it the division by zero.
        if (e < edgeKeV)
            v += continuumCps * kKeVPerChannel / (0.4 * edgeKeV) * std::exp(-e / (0.4 * edgeKeV))
                / (1.0 - std::exp(-2.5));
        // Smooth low-energy cut-off: half the counts survive at 45 keV, and about 0.4 % in channel
        // 0, centred on 1.5 keV.
        const double threshold = 1.0 / (1.0 + std::exp(-(e - 45.0) / 8.0));
        out[c] += v * threshold;
    }
}

uint64_t splitmix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(uint64_t& state)
{
    // The added half keeps the result above 0, so the logarithm in poisson stays finite.
    return (static_cast<double>(splitmix(state) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

uint32_t poisson(double lambda, uint64_t& state)
{
    // Written as a negated comparison so that NaN also gives 0. This path leaves the random state
    // untouched.
    if (!(lambda > 0))
        return 0;
    if (lambda < 30) {
        // Multiplies uniform draws until the product falls to exp(-lambda); the number of extra
        // factors needed is the Poisson count.
        const double limit = std::exp(-lambda);
        double p = uniform(state);
        uint32_t k = 0;
        while (p > limit) {
            p *= uniform(state);
            ++k;
        }
        return k;
    }
    // Large means: the normal approximation is plenty for a test instrument.
    const double n = std::sqrt(-2.0 * std::log(uniform(state))) * std::cos(2.0 * M_PI * uniform(state));
    // At lambda = 30 a deviate below about -5.5 would give a negative count, hence the clamp to 0
    // before the unsigned cast.
    const double v = std::round(lambda + std::sqrt(lambda) * n);
    return v < 0 ? 0 : static_cast<uint32_t>(v);
}

} // namespace

std::optional<SpcFile> parseSpc(const std::string& text)
{
    const auto l = lines(text);
    // Two time lines and 1024 counts are required; further lines are ignored. A live time of 0
    // parses, so callers must check it before dividing.
    if (l.size() < 2 + 1024)
        return std::nullopt;
    SpcFile f;
    double live = 0, clock = 0;
    if (!toNumber(l[0], live) || !toNumber(l[1], clock) || live < 0 || clock < 0)
        return std::nullopt;
    f.liveUs = static_cast<uint64_t>(live);
    f.clockUs = static_cast<uint64_t>(clock);
    f.counts.resize(1024);
    for (int c = 0; c < 1024; ++c)
        if (!toNumber(l[2 + c], f.counts[c]) || f.counts[c] < 0)
            return std::nullopt;
    return f;
}

std::optional<MethodContents> parseMethod(const std::string& text)
{
    const auto l = lines(text);
    if (l.size() < 133)
        return std::nullopt;
    // Line numbers here count from 1, as in the file.
    auto value = [&](size_t lineNo, double& v) { return toNumber(l[lineNo - 1], v); };
    double bg[3], corr[3];
    MethodContents m;
    for (int j = 0; j < 3; ++j)
        if (!value(50 + j, bg[j]))
            return std::nullopt;
    for (int k = 0; k < 3; ++k) {
        // A zero correction factor is refused because the contents are divided by it below.
        if (!value(128 + k, corr[k]) || corr[k] == 0)
            return std::nullopt;
        for (int j = 0; j < 3; ++j) {
            double c = 0;
            if (!value(14 + 6 * k + j, c))
                return std::nullopt;
            m.standards[k][j] = c / corr[k] - bg[j];
        }
    }
    return m;
}

GammaModel::GammaModel()
{
    builtIn();
    cs137_.assign(kSpectrumChannels, 0.0);
    // Kept apart from shapes_, so loading a calibration leaves this line unchanged. The edge of 0
    // means no continuum.
    addComponent(cs137_, {{662.0, 1.0}}, 0.0, 0.0);
}

void GammaModel::builtIn()
{
    for (auto& s : shapes_)
        s.assign(kSpectrumChannels, 0.0);
    for (int c = 0; c < kSpectrumChannels; ++c) {
        const double e = kKeVPerChannel * (c + 0.5);
        const double threshold = 1.0 / (1.0 + std::exp(-(e - 45.0) / 8.0));
        shapes_[0][c] = (0.3 * std::exp(-e / 250.0) + 0.01 * std::exp(-e / 1200.0)) * threshold;
    }
    // Must follow the loop above, which assigns the background shape where addComponent adds to
    // it.
    addComponent(shapes_[0], {{1460.0, 0.1}, {609.0, 0.01}, {2614.0, 0.01}}, 0.3, 1250.0);
    addComponent(shapes_[1], {{1460.0, 1.0}}, 2.0, 1245.0);
    addComponent(shapes_[2], {{352.0, 0.05}, {609.0, 0.08}, {1120.0, 0.025}, {1764.0, 0.03}}, 0.3, 1550.0);
    addComponent(shapes_[3], {{239.0, 0.06}, {583.0, 0.04}, {911.0, 0.03}, {2614.0, 0.03}}, 0.25, 2380.0);
    fromCalibration_ = false;
}

bool GammaModel::loadCalibration(const std::string& method, const std::string& k, const std::string& u,
                                 const std::string& th, const std::string& calibBg, const std::string& localBg)
{
    const auto m = parseMethod(method);
    const std::optional<SpcFile> s[3] = {parseSpc(k), parseSpc(u), parseSpc(th)};
    const auto cbg = parseSpc(calibBg);
    const auto lbg = parseSpc(localBg);
    if (!m || !s[0] || !s[1] || !s[2] || !cbg || !lbg)
        return false;
    // These live times are divisors below. The local background is exempt: a zero live time there
    // yields an empty background shape.
    for (const auto& f : s)
        if (f->liveUs == 0)
            return false;
    if (cbg->liveUs == 0)
        return false;

    // Net rate of standard i = sum over j of content[i][j] * response[j]:
    // invert the 3x3 content matrix once, then apply it channel by channel.
    const auto& a = m->standards;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
        + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // Linearly dependent standards cannot separate the three responses. The negated comparison
    // rejects a NaN determinant too.
    if (!(std::fabs(det) > 1e-12))
        return false;
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Row and column are swapped here because the inverse uses the transposed cofactors.
            // Stepping the indices cyclically supplies their alternating signs, so no explicit
            // sign is needed.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }

    std::array<std::vector<double>, 4> shapes;
    for (auto& v : shapes)
        v.assign(kSpectrumChannels, 0.0);
    // The calibration spectra are the sum of a segment's three detectors,
    // with the three detectors' live times summed too (as the program sums
    // a measured point): counts over that live time is the rate of one
    // detector.
    const double cbgSeconds = cbg->liveUs / 1e6;
    // Only the 1024 channels of the files are filled; the remaining ones up to kSpectrumChannels
    // stay 0.
    for (int c = 0; c < 1024; ++c) {
        double net[3];
        for (int i = 0; i < 3; ++i)
            net[i] = s[i]->counts[c] / (s[i]->liveUs / 1e6) - cbg->counts[c] / cbgSeconds;
        for (int j = 0; j < 3; ++j)
            shapes[1 + j][c] = (inv[j][0] * net[0] + inv[j][1] * net[1] + inv[j][2] * net[2]);
        shapes[0][c] = lbg->liveUs ? lbg->counts[c] / (lbg->liveUs / 1e6) : 0.0;
    }
    // No member changes before this point, so a failed load leaves the previous shapes in use.
    shapes_ = std::move(shapes);
    fromCalibration_ = true;
    return true;
}

std::vector<double> GammaModel::rate(const Grades& g, double scale, double cs137Cps, double background) const
{
    std::vector<double> r(kSpectrumChannels);
    for (int c = 0; c < kSpectrumChannels; ++c)
        r[c] = background * shapes_[0][c] + g.k * shapes_[1][c] + g.u * shapes_[2][c] + g.th * shapes_[3][c]
            + cs137Cps * cs137_[c];
    if (scale != 1.0 && scale > 0) {
        // A higher gain stretches the spectrum: channel c now sees what
        // channel c / scale saw, spread over `scale` channels.
        std::vector<double> out(kSpectrumChannels, 0.0);
        for (int c = 0; c < kSpectrumChannels; ++c) {
            // Maps channel centres, then interpolates. With scale 2, channel 100 gives x = 49.75,
            // so it takes a quarter of r[49] and three quarters of r[50], halved to preserve the
            // total.
            const double x = (c + 0.5) / scale - 0.5;
            const int i = static_cast<int>(std::floor(x));
            const double f = x - i;
            const double lo = (i >= 0 && i < kSpectrumChannels) ? r[i] : 0.0;
            const double hi = (i + 1 >= 0 && i + 1 < kSpectrumChannels) ? r[i + 1] : 0.0;
            out[c] = ((1 - f) * lo + f * hi) / scale;
        }
        r = std::move(out);
    }
    for (double& v : r)
        v = std::max(0.0, v);   // responses derived from noisy files may dip below 0
    return r;
}

void GammaModel::draw(const std::vector<double>& rate, uint64_t key, float fwhm, float value, Z71_spect& out)
{
    std::memset(&out, 0, sizeof out);
    double expectedTotal = 0;
    for (double v : rate)
        expectedTotal += v;
    // 10000 expected counts cost 20000 microseconds, leaving 0.98 s live. The cap keeps live time
    // at half a second or more.
    const double deadUs = std::min(5e5, std::round(expectedTotal * kDeadTimePerCountUs));
    const double liveS = (1e6 - deadUs) / 1e6;
    uint64_t state = key;
    uint32_t total = 0, low = 0;
    for (int c = 0; c < kSpectrumChannels; ++c) {
        // Clipped to what a 16-bit channel can hold; total and low sum the clipped counts.
        const uint32_t n = std::min<uint32_t>(poisson(rate[c] * liveS, state), 65535);
        out.channels[c] = static_cast<uint16_t>(n);
        total += n;
        if (c < 1024)
            low += n;
    }
    out.realTime = 1000000;
    out.liveTime = static_cast<uint32_t>(1e6 - deadUs);
    out.total = total;
    out.counters[0] = low;
    out.counters[1] = total - low;
    out.counters[2] = 0;
    out.value = value;
    out.fwhm = fwhm;
}

uint64_t GammaModel::noiseKey(uint64_t seed, int segment, uint32_t sequence, int detector)
{
    uint64_t s = seed;
    uint64_t k = splitmix(s);
    // The fields occupy separate bits while detector is below 16 and segment is not negative, so
    // each combination enters the final mix as a different value.
    s = k ^ (static_cast<uint64_t>(segment) << 40) ^ (static_cast<uint64_t>(detector) << 36) ^ sequence;
    return splitmix(s);
}

} // namespace vemu
