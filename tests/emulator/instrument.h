#pragma once
// The emulated instrument itself: the units on the logger's internal bus,
// the command handlers, the conveyor and the event streams, with no sockets
// and no locking (the emulator serialises every call under its own mutex).

#include "tests/emulator/conveyor.h"
#include "tests/emulator/emulator.h"
#include "tests/emulator/file_unit.h"
#include "tests/emulator/gamma_model.h"
#include "tests/emulator/handheld.h"
#include "tests/emulator/table_models.h"
#include "tests/emulator/unit_files.h"
#include "tests/emulator/wire.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemu {

enum class UnitKind { Main, Segment, Stepper };

// State every unit on the bus has: identity, external flash, files.
struct Unit {
    UnitKind kind = UnitKind::Main;
    int index = 0;            // segment or driver index
    int node = 2;
    std::string serial;       // at most 8 bytes travel
    std::string firmware;
    uint32_t modelRevision = 1;
    std::map<uint16_t, std::vector<uint8_t>> flashBlocks;   // external flash by block number
    std::vector<std::pair<uint32_t, uint32_t>> flashRequests;  // (flag, value) of 8103
    std::vector<std::vector<uint8_t>> flashed;   // images programmed, unscrambled
    // Blocks 0, 1, ... joined up to the first missing one.
    std::vector<uint8_t> extFlash() const;
    uint32_t restarts = 0;
    UnitFiles files;
};

// A DSP segment: its parameter block and what its status reports.
struct Segment {
    bool present = false;
    alignas(8) Z71_params_dsp params{};
    uint32_t stabCounter[3] = {};
    float zeroTempCorrection[3] = {};
    uint32_t statusCounter = 0;
    uint32_t sequence = 0;    // spectrum events sent
    // What each sent spectrum was made from, so that it can be recomputed.
    struct Sent {
        Grades grades;
        double scale[3];
        uint32_t type[3];
        double cs137;
    };
    std::vector<Sent> sent;   // index sequence - 1
};

class Instrument {
public:
    explicit Instrument(const Config& config);

    // Answers one request frame; nothing when the command has no reply or
    // the addressed unit does not answer.
    std::optional<wire::Frame> handle(const wire::Frame& request);
    // A request that repeats one already answered (a move request sent again
    // after its reply was lost) gets that answer again, and nothing else
    // happens; none for any other request.
    std::optional<wire::Frame> answerAgain(const wire::Frame& request);
    // A reply given in the instrument's place (a scripted fault): a move it
    // names is the move that request made, should the request come again.
    void answeredInstead(const wire::Frame& request, const std::vector<uint8_t>& replyData);

    // Runs the emulated clock; returns the event frames it produced.
    std::vector<wire::Frame> advance(double seconds);
    // Events a command caused (a conveyor status after a move request).
    std::vector<wire::Frame> takeEvents() { return std::exchange(queued_, {}); }

    // Answer to a UDP discovery request.
    wire::Frame discoveryReply() const;

    void setSerial(const std::string& serial);
    void setPose(Pose pose) { config_.pose = pose; }
    const Config& config() const { return config_; }
    void setEventRate(double rate) { config_.eventRate = rate; }
    uint32_t eventMask() const { return eventMask_; }

    std::array<SegmentSetup, 8> segments() const;
    void setSegment(int index, const SegmentSetup& setup);
    void setDriversPresent(bool present) { config_.driversPresent = present; }
    void setRefuseMoves(bool refuse) { refuseMoves_ = refuse; }
    void setReferenceSource(double cps) { config_.cs137Cps = cps; }
    void setEraseAnswer(int node, uint32_t blockSize) { config_.eraseAnswers[node] = blockSize; }
    void setDropAfterMainFlash(bool drop) { config_.dropAfterMainFlash = drop; }
    // True once after the main board restarted by itself (its connections close).
    bool takeRestartDrop() { return std::exchange(restartDrop_, false); }
    const Z71_params_mb& paramsMb() const { return paramsMb_; }
    const Z71_params_dsp& paramsDsp(int segment) const { return segments_[segment].params; }

    Conveyor& conveyor() { return conveyor_; }
    const Conveyor& conveyor() const { return conveyor_; }
    Grades concentrationsAt(double mm) const;
    double segmentMeasurePointMM(int segment) const;
    std::optional<double> segmentSamplePoint(int segment) const;

    uint32_t spectraSent(int segment) const { return segments_[segment].sequence; }
    std::optional<Z71_spect_event> sentSpectrum(int segment, uint32_t sequence) const;
    const GammaModel& gamma() const { return gamma_; }

    Handheld& handheld() { return handheld_; }
    FileUnit& fileUnit() { return fileUnit_; }

    Unit* unitForWord(uint16_t word);
    Unit& unit(int node);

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

    // Common command set.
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
    // Main board and conveyor.
    Reply getStatusMb(Unit& unit, const wire::Frame& request);
    Reply getParamsMb(Unit& unit, const wire::Frame& request);
    Reply setParamsMb(Unit& unit, const wire::Frame& request);
    Reply getStatusSteppers(Unit& unit, const wire::Frame& request);
    Reply moveTo(Unit& unit, const wire::Frame& request);
    Reply setEvents(Unit& unit, const wire::Frame& request);
    Reply getSpect(Unit& unit, const wire::Frame& request);
    // Segments and stepper drivers.
    Reply getStatus(Unit& unit, const wire::Frame& request);
    Reply getParams(Unit& unit, const wire::Frame& request);
    Reply setParams(Unit& unit, const wire::Frame& request);
    // High voltage (8404, 8405) and gain (8406, 8407) of the three detectors.
    template <float Z71_params_det::*Field> Reply getDetectorValues(Unit& unit, const wire::Frame& request);
    template <float Z71_params_det::*Field> Reply setDetectorValues(Unit& unit, const wire::Frame& request);
    Reply setStabCounter(Unit& unit, const wire::Frame& request);
    Reply setCorrZeroTemp(Unit& unit, const wire::Frame& request);
    // Unit files.
    Reply createDir(Unit& unit, const wire::Frame& request);
    Reply removeDir(Unit& unit, const wire::Frame& request);
    Reply openFile(Unit& unit, const wire::Frame& request);
    Reply closeFile(Unit& unit, const wire::Frame& request);
    Reply readFile(Unit& unit, const wire::Frame& request);
    Reply writeFile(Unit& unit, const wire::Frame& request);
    Reply seekFile(Unit& unit, const wire::Frame& request);
    Reply removeFile(Unit& unit, const wire::Frame& request);
    Reply fileInfo(Unit& unit, const wire::Frame& request);

    bool answers(const Unit& unit) const;
    Z71_status_mb statusMb();
    Z71_status_dsp statusDsp(int segment);
    Z71_status_steppers statusSteppers();
    double energyScale(int segment, int detector) const;
    Z71_spect_event spectrumEvent(int segment, uint32_t sequence, const Segment::Sent& how) const;
    void secondTick(std::vector<wire::Frame>& events);
    void preloadCalibration();

    Config config_;
    Unit main_;
    std::array<Unit, 8> segmentUnits_;
    std::array<Unit, 2> stepperUnits_;
    std::array<Segment, 8> segments_;
    alignas(8) Z71_params_mb paramsMb_{};
    Z71_status_stepper stepperStatus_[2]{};
    Z71_params_stepper stepperParams_[2]{};
    Conveyor conveyor_;
    GammaModel gamma_;
    Handheld handheld_;
    FileUnit fileUnit_;
    TableModels tableModels_;
    std::vector<wire::Frame> queued_;
    uint32_t eventMask_ = 0;
    bool refuseMoves_ = false;
    bool restartDrop_ = false;
    uint32_t mbCounter_ = 0;
    double clock_ = 0;          // emulated seconds since start
    double nextSecond_ = 1;
    int64_t clockOffsetS_ = 0;  // device clock minus the host's UTC clock
};

} // namespace vemu
