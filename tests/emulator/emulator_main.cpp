// vosmik-emulator: the emulated core logger as a stand-alone process on
// 127.0.0.1, for run.sh and for trying the program by hand.

#include "tests/emulator/emulator.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The caller picks the stream: --help prints to stdout and exits with 0, an unknown option prints
// to stderr and exits with 2. The defaults in the text are typed by hand, so a change to those in
// main() or Config has to be repeated here.
void usage(FILE* out)
{
    std::fprintf(out,
                 "Usage: vosmik-emulator [options]\n"
                 "Emulates a core logger on 127.0.0.1 until it is stopped (SIGINT, SIGTERM).\n\n"
                 "  --port PORT          TCP port on 127.0.0.1 (default 4444; 0: any free port)\n"
                 "  --serial TEXT        serial number (default O71-000123; another model's\n"
                 "                       first letter makes it pose as that model)\n"
                 "  --pose z47|z83       answer only that older probe's identification command\n"
                 "  --firmware TEXT      firmware version text of every unit\n"
                 "  --no-discovery       do not answer UDP discovery on port 4455\n"
                 "  --segments LIST      segments on the bus, enabled, at positions equal to\n"
                 "                       their index: e.g. 0,1,2,3 (default) or 0-7\n"
                 "  --event-rate R       emulated seconds per second (default 1): status and\n"
                 "                       spectrum events and the conveyor run R times faster\n"
                 "  --seed N             noise of the spectra (default 1)\n"
                 "  --calibration DIR    assay calibration preloaded into every segment\n"
                 "                       (default: the program's default calibration)\n"
                 "  --sample MM          length of the core that lies at the left end whenever\n"
                 "                       the conveyor gets home (default 1000; 0: none)\n"
                 "  --no-drivers         the stepper drivers are not on the bus\n"
                 "  --cs137 CPS          a Cs-137 reference source at the detectors\n"
                 "  --demo               the instrument of run.sh's demo: a 1000 mm core at\n"
                 "                       the left end (K, U and Th varying along it) whose\n"
                 "                       first 100 mm are uranium ore (200 ppm U), the\n"
                 "                       reference of a natural energy calibration; no\n"
                 "                       Cs-137 source (later options change it)\n"
                 "  --help               show this text\n");
}

// Writes `out` only on success, so a rejected option leaves the caller's value as it was. Both
// bounds are inclusive.
bool parseNumber(const char* text, double lo, double hi, double& out)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // A character left over after the number ("10x") is refused. The range test is written negated
    // so that NaN fails too: every ordered comparison with NaN is false.
    if (!end || *end || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

// "0,1,2,3" or "0-7" or a mix: the listed segments are present and enabled.
bool parseSegments(const std::string& text, std::array<vemu::SegmentSetup, 8>& out)
{
    // Built in a local array and copied out at the end, so a bad item late in the list leaves
    // `out` untouched.
    std::array<vemu::SegmentSetup, 8> s;
    for (int i = 0; i < 8; ++i)
        s[i] = {false, false, static_cast<float>(i)};
    size_t pos = 0;
    while (pos < text.size()) {
        // The last item has no comma after it: npos is clamped to the text's length. For "0,1" the
        // items end at 1 and 3, and `pos` goes 0, 2, 4, which ends the loop.
        const size_t end = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, end - pos);
        int a = -1, b = -1;
        char dash = 0;
        // The count of converted fields tells the forms apart: "5" gives 1 and becomes the range 5
        // to 5, "0-7" gives 3, and an unfinished "5-" gives 2 and is refused.
        const int n = std::sscanf(item.c_str(), "%d%c%d", &a, &dash, &b);
        if (n == 1)
            b = a;
        else if (n != 3 || dash != '-')
            return false;
        // Together these tests keep both ends within 0 to 7, the bounds of the array indexed
        // below; a reversed range such as 3-1 is refused.
        if (a < 0 || b > 7 || a > b)
            return false;
        for (int i = a; i <= b; ++i)
            s[i].present = s[i].enabled = true;
        pos = end + 1;
    }
    out = s;
    return true;
}

// Zero is accepted and asks for any free port. The range is checked on the long, before the cast,
// because 65536 would wrap to 0.
bool parsePort(const char* text, uint16_t& port)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 65535)
        return false;
    port = static_cast<uint16_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    vemu::Config config;
    // Config itself places no core by default; this program does. --demo replaces the whole
    // config, this value included, and so has to be applied before the other options are read.
    config.autoSampleMM = 1000;
    // The demo's instrument is the ground the other options change.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--demo") == 0)
            config = vemu::Config::demo();
    uint16_t port = 4444;
    auto bad = [](const std::string& what) {
        std::fprintf(stderr, "vosmik-emulator: invalid %s\n", what.c_str());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves the loop's own `i` past it, so that it is not read as
        // an option. A lambda cannot return from main(), hence the exit when the value is missing.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vosmik-emulator: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--demo") {
            continue;   // applied above
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--port") {
            if (!parsePort(value(), port))
                return bad("port");
        } else if (arg == "--serial") {
            config.serial = value();
        } else if (arg == "--pose") {
            const std::string p = value();
            if (p == "z47")
                config.pose = vemu::Pose::Z47;
            else if (p == "z83")
                config.pose = vemu::Pose::Z83;
            else {
                std::fprintf(stderr, "vosmik-emulator: unknown pose %s\n", p.c_str());
                return 2;
            }
        } else if (arg == "--firmware") {
            config.firmwareVersion = value();
        } else if (arg == "--no-discovery") {
            config.discovery = false;
        } else if (arg == "--segments") {
            if (!parseSegments(value(), config.segments))
                return bad("segment list");
        } else if (arg == "--event-rate") {
            // A rate of 0 is accepted and stops the emulated clock. Nothing here calls advance(),
            // so the belt and the timed events then stand still.
            if (!parseNumber(value(), 0.0, 10000.0, config.eventRate))
                return bad("event rate");
        } else if (arg == "--seed") {
            double seed = 0;
            // The seed passes through a double; the upper limit lies below 2^53 (about 9.007e15),
            // so every whole number in range is kept exactly. The cast drops a fraction.
            if (!parseNumber(value(), 0.0, 9.0e15, seed))
                return bad("seed");
            config.seed = static_cast<uint64_t>(seed);
        } else if (arg == "--calibration") {
            config.calibrationDir = value();
        } else if (arg == "--sample") {
            if (!parseNumber(value(), 0.0, 5000.0, config.autoSampleMM))
                return bad("sample length");
        } else if (arg == "--no-drivers") {
            config.driversPresent = false;
        } else if (arg == "--cs137") {
            if (!parseNumber(value(), 0.0, 1e6, config.cs137Cps))
                return bad("source rate");
        } else {
            std::fprintf(stderr, "vosmik-emulator: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Wait for the stop signal in this thread; the emulator thread never sees it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the emulator starts its thread, because a new thread inherits the mask of
    // the one that creates it. sigwait() below also needs these signals blocked, or their default
    // action would end the process without stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vemu::Emulator emulator(config);
    if (!emulator.start(port)) {
        std::fprintf(stderr, "vosmik-emulator: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Prints the port actually bound, which differs from the requested one when that was 0.
    std::printf("vosmik-emulator: listening on 127.0.0.1:%u\n", emulator.port());
    // Output to a pipe or file is buffered, and the process now blocks; without the flush a script
    // waiting for this line would not see it.
    std::fflush(stdout);
    int sig = 0;
    // A signal that came during start-up stays pending, so this returns at once and the normal
    // shutdown still runs.
    sigwait(&stopSignals, &sig);
    emulator.stop();
    return 0;
}
