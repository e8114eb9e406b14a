#pragma once
// The emulated instrument itself: units on the logger's internal bus and the
// command handlers, with no sockets and no locking (the emulator serialises
// every call under its own mutex).

#include "tests/emulator/emulator.h"
#include "tests/emulator/wire.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vemu {

enum class UnitKind { Main, Segment, Stepper };

// State every unit on the bus has: identity and the external flash.
struct Unit {
    UnitKind kind = UnitKind::Main;
    int index = 0;            // segment or driver index
    int node = 2;
    std::string serial;       // at most 8 bytes travel
    std::string firmware;
    uint32_t modelRevision = 1;
    std::map<uint32_t, std::array<uint8_t, 64>> flash;   // written blocks; others read 0xFF
    std::vector<std::pair<uint32_t, uint32_t>> flashRequests;  // (flag, value) of 8103
    uint32_t restarts = 0;
};

class Instrument {
public:
    explicit Instrument(const Config& config);

    // Answers one request frame; nothing when the command has no reply or
    // the addressed unit does not answer.
    std::optional<wire::Frame> handle(const wire::Frame& request);

    // Answer to a UDP discovery request.
    wire::Frame discoveryReply() const;

    void setSerial(const std::string& serial);
    void setPose(Pose pose) { config_.pose = pose; }
    std::string serial() const { return config_.serial; }
    const Config& config() const { return config_; }

    Unit* unitForWord(uint16_t word);

private:
    struct Reply {
        uint8_t status = kStatusOk;
        std::vector<uint8_t> data;
        bool silent = false;   // the command has no reply
    };
    using Handler = Reply (Instrument::*)(Unit& unit, const wire::Frame& request);
    // One row per command: which units take it, the accepted request sizes
    // and the handler.
    struct Command {
        uint16_t id;
        unsigned units;        // bit mask of UnitKind
        size_t minData;
        size_t maxData;
        Handler handler;
    };
    static const std::vector<Command>& commands();

    Reply fwVersion(Unit& unit, const wire::Frame& request);
    Reply getTime(Unit& unit, const wire::Frame& request);
    Reply setTime(Unit& unit, const wire::Frame& request);
    Reply getSerial(Unit& unit, const wire::Frame& request);
    Reply getModelRev(Unit& unit, const wire::Frame& request);
    Reply restart(Unit& unit, const wire::Frame& request);
    Reply eraseFlash(Unit& unit, const wire::Frame& request);
    Reply readFlash(Unit& unit, const wire::Frame& request);
    Reply writeFlash(Unit& unit, const wire::Frame& request);
    Reply flashFirmware(Unit& unit, const wire::Frame& request);
    Reply setSerialCmd(Unit& unit, const wire::Frame& request);
    Reply setModelRev(Unit& unit, const wire::Frame& request);
    Reply legacyProbe(Unit& unit, const wire::Frame& request);

    Config config_;
    Unit main_;
    std::array<Unit, 8> segments_;
    std::array<Unit, 2> steppers_;
    int64_t clockOffsetS_ = 0;   // device clock minus the host's UTC clock
};

} // namespace vemu
