// vosmik-emulator: the emulated core logger as a stand-alone process on
// 127.0.0.1, for run.sh and for trying the program by hand.

#include "tests/emulator/emulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
                 "  --help               show this text\n");
}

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
    uint16_t port = 4444;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vosmik-emulator: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--port") {
            if (!parsePort(value(), port)) {
                std::fprintf(stderr, "vosmik-emulator: invalid port\n");
                return 2;
            }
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vemu::Emulator emulator(config);
    if (!emulator.start(port)) {
        std::fprintf(stderr, "vosmik-emulator: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("vosmik-emulator: listening on 127.0.0.1:%u\n", emulator.port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    emulator.stop();
    return 0;
}
