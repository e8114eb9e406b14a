#pragma once
// In-process instrument emulator: a core logger (or another model of the
// family) speaking the device wire protocol over TCP on 127.0.0.1, with UDP
// discovery answers on port 4455. Runs on its own thread.
//
// This is the contract the device tests are written against; the emulator
// may grow, but these calls stay.
//
// The core logger it models: main board (node 2), segments 16-23 (present
// ones answer; absent nodes stay silent, as on the real bus), stepper
// drivers 32 and 33. Geometry along the conveyor, in mm from its left end:
// a placed sample has its leading edge at 0 and lies to the left of it; the
// top sensor sits at `topSensorMM`; segment i measures at
// topSensorMM + 32 + 50 * position_i + 25 (the middle of its 50 mm), and
// sees the sample's point at (leading edge - that place), which is what
// `profile` is asked about. The belt runs between 0 (left sensor) and
// `travelMM` (right sensor) at the move's feed rate in mm per emulated second.
// Move ids start at 1. A move request equal to the last one accepted (the
// same previous-move id and values) is the library sending it again after
// its reply was late or lost, however late it comes: it gets the same id,
// whatever faults are set, and the belt does not move again. A reply
// scripted in place of a move's (Fault::Kind::Reply) gives that move its
// id. A stop (0 mm, mode 0) ends the move in progress where the belt is and
// reports it completed.

#include "device/z71_records.h"
#include "tests/emulator/file_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemu {

// Status bytes the emulated firmware answers with.
enum Status : uint8_t {
    kStatusOk = 0,
    kStatusFailed = 1,        // generic failure (also the default injected status)
    kStatusBadRequest = 2,    // request data of the wrong size or out of range
    kStatusNotFound = 3,      // no such file or folder, no open file
    kStatusRefused = 4,       // the unit refuses the operation now (busy, moving)
    kStatusWrongUnit = 5,     // the command does not apply to the addressed unit
};

// How the emulator misbehaves for a chosen command (and node).
struct Fault {
    enum class Kind {
        ErrorStatus,  // reply with a non-zero status byte
        Reply3002,    // answer with an error reply 0x3002
        Reply3001,    // answer with an error reply 0x3001 (status 0: "send again")
        Silence,      // receive the request, answer nothing
        Delay,        // answer after delayMs (or at releaseDelayed())
        Drop,         // close the TCP connection on receipt
        Reply,        // answer with `data` (status 0) in place of the normal reply
        Mute,         // answer nothing, a request sent again included: the
                      // instrument's replies stop while it goes on acting
                      // on requests and sending its events
        Duplicate,    // answer, and send the same answer again after delayMs
                      // (or at releaseDelayed())
    };
    Kind kind = Kind::Silence;
    int command = -1;      // command id; -1 any command
    int node = -1;         // node address (frame word); -1 any node
    int count = -1;        // how many times it applies; -1 always
    int delayMs = 0;       // for Delay and Duplicate
    uint8_t status = 1;    // for ErrorStatus and Reply3002
    std::vector<uint8_t> data;  // for Reply
    int word = -1;         // for Reply: the reply's header word (-1: the request's)
};
// A faulted request is not carried out, except under Silence, Delay and Mute:
// there the instrument acts on it and only the reply is lost or late (as when
// a reply goes missing on the wire). A request sent again after a lost reply
// gets the answer it had before any fault applies (a fault stands for one
// exchange on the wire), except under Mute: that answers nothing at all.

// One frame the emulator received over TCP, as decoded from the wire.
struct Received {
    uint16_t id = 0;      // frame id (command id)
    uint16_t word = 0;    // node address or time-out word
    std::vector<uint8_t> data;
    // What the emulator answered (nothing under Silence, Drop, or when the
    // command has no reply).
    bool answered = false;
    uint16_t replyId = 0;
    uint8_t replyStatus = 0;
    std::vector<uint8_t> replyData;
};

// A handheld spectrometer of the family (a serial starting with "C": the
// Z67) answers its own command set on node 0; see handheld.h. Replies the
// handheld has no state for are filled with this pattern of the command id.
std::vector<uint8_t> replyPattern(uint16_t commandId, size_t size);
inline constexpr uint32_t kHandheldTxHandle = 0x5A5A0001;

// Which identification the emulator answers. The two older probes know
// neither the serial-number command nor the logger's commands; they answer
// only their own probe command (1109 and 1001).
enum class Pose { SerialNumber, Z47, Z83 };

// Concentrations of the sample: K in %, U and Th in ppm.
struct Grades {
    double k = 0;
    double u = 0;
    double th = 0;
};

// The built-in core: K, U and Th varying along it (mm from its leading edge).
Grades builtInCoreProfile(double mm);

// One segment slot of the core logger.
struct SegmentSetup {
    bool present = false;   // on the bus: answers its node, sends status and spectra
    bool enabled = false;   // enable flag in the main-board parameters
    float position = 0;     // along the conveyor, in segment lengths (50 mm)
};

// Default segments: 0 to 3 present and enabled at positions 0 to 3.
std::array<SegmentSetup, 8> defaultSegments();

// The conveyor as the emulator sees it (positions in mm).
struct ConveyorState {
    double beltMM = 0;          // belt travel from the left end (0) to the right end
    bool moving = false;
    bool left = false, top = false, right = false;   // sensors covered
    uint64_t currentMoveId = 0; // move in progress (0: none)
    uint64_t lastCompletedMoveId = 0;
    int movesStarted = 0;       // moves actually carried out (repeats and stops excluded)
};

struct Config {
    // Answer to the common serial-number command. Default poses as the core
    // logger (a serial starting with "O"); set another model's serial text to
    // pose as that model.
    std::string serial = "O71-000123";
    // The serial-number reply carries its first 8 bytes (NUL-padded), the
    // discovery reply its first 10.
    bool discovery = true;  // answer UDP discovery on port 4455
    Pose pose = Pose::SerialNumber;
    std::string firmwareVersion = "2.4.1";
    uint32_t modelRevision = 1;
    // The erase answer (8100) of every unit: its preferred write block size.
    // Writes (8102) are kept by block number, whatever their length; the
    // external flash holds blocks 0, 1, 2, ... one after the other, and reads
    // (8101) come in 64 bytes from it. A block written again with the same
    // number replaces the one before (a repeated request changes nothing).
    uint32_t extFlashBlockSize = 4096;
    std::map<int, uint32_t> eraseAnswers;   // node -> erase answer, in place of extFlashBlockSize
    // Firmware flash (8103 {u32 scrambled, u32 check}): the unit joins its
    // blocks 0..n-1 (a missing block: status kStatusFailed), undoes the
    // scramble with kptWordMask when the flag is 1, and programs the image
    // when the XOR of its whole words equals the check (else kStatusFailed).
    // With this set, the main board restarts after answering its flash: every
    // client connection is closed and the event mask is 0 again.
    bool dropAfterMainFlash = false;
    uint16_t discoveryPort = 4455;   // bound with SO_REUSEADDR; replies go to the sender at this port

    // Core logger.
    std::array<SegmentSetup, 8> segments = defaultSegments();
    // Both stepper drivers on the bus. A driver's status record (8401 to node
    // 32 or 33, 100 bytes) carries its serial text ("S7100001", "S7100002")
    // at kZ71StepperSerialOffset, 8 bytes, NUL-padded; the rest is a pattern.
    bool driversPresent = true;
    // Emulated seconds per wall-clock second: status events, spectrum events
    // (one per emulated second and segment) and conveyor motion all follow
    // the emulated clock. 0 stops the clock; advance() then drives it.
    double eventRate = 1.0;
    uint64_t seed = 1;            // noise of the spectra
    // Files preloaded into every segment's "/params/calib/" (the default
    // assay calibration); the spectra's shapes come from them when complete.
    std::string calibrationDir = defaultCalibrationDir();
    // Concentrations along the sample, by distance from its leading edge
    // (the core's start) in mm; empty: the built-in profile. Called on the
    // emulator's thread under its lock: it must not call the emulator.
    std::function<Grades(double mm)> profile;
    double cs137Cps = 0;          // a Cs-137 reference source near the detectors (counts/s per detector)
    double background = 1.0;      // natural background, relative (0: the detectors are fully shielded)
    double autoSampleMM = 0;      // > 0: a fresh sample of this length lies at the left end whenever the belt gets home
    double travelMM = 3000;       // belt travel between the left and the right end sensor
    double topSensorMM = 150;     // top sensor, from the left end (where a sample is placed)
    double overrunMM = 2.5;       // travel after the top sensor fires during an edge search
    double defaultFeedRate = 300; // mm per emulated second, for a feed rate of -1

    static std::string defaultCalibrationDir();

    // The instrument run.sh's demo shows (vosmik-emulator --demo): a core of
    // 1 m lies at the left end whenever the belt gets home, with no reference
    // source anywhere near the detectors. The core varies as the built-in one
    // does on a richer ground (K + 1 %, U + 4 ppm, Th + 4 ppm); its first
    // 100 mm are a uranium-ore stretch (kDemoOreUraniumPpm) that serves as the
    // natural (uranium ore) reference of an energy calibration.
    static Config demo();
    static constexpr double kDemoOreMM = 100;
    static constexpr double kDemoOreUraniumPpm = 200;
};

class Emulator {
public:
    explicit Emulator(Config config = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Listen on 127.0.0.1:port (0: any free port). False when it cannot bind.
    bool start(uint16_t port = 0);
    void stop();                  // close the listener and every client
    bool restart();               // start again on the same port
    uint16_t port() const;
    bool running() const;

    void setSerial(const std::string& serial);
    void setPose(Pose pose);

    void injectFault(const Fault& fault);
    void clearFaults();

    // What arrived so far (every request frame, in order).
    std::vector<Received> received() const;
    size_t countReceived(uint16_t commandId, int node = -1) const;
    // The frames of that command (and node), each request the library sent
    // again after a late or lost reply counted once: a frame equal to the one
    // before it of that command and node is left out.
    std::vector<Received> distinctRequests(uint16_t commandId, int node = -1) const;
    void clearReceived();
    // Waits until at least `count` frames of that command (and node) arrived.
    bool waitReceived(uint16_t commandId, size_t count, int timeoutMs, int node = -1) const;
    size_t discoveryRequests() const;   // UDP discovery requests answered

    // Close every client connection now (the listener stays).
    void dropClients();
    // Sends the replies a Delay (or a Duplicate's second copy) holds back
    // now, the first `count` of them in the order they were held (all by
    // default), whatever their delay; returns once they were handed to the
    // connections. A unit busy past its caller's time-out that then answers
    // is a Delay fault with a long delay, released when the test chooses.
    void releaseDelayed(size_t count = SIZE_MAX);

    // Sends an event frame (status 0) to every client; `word` is the node
    // it comes from (a segment's spectrum event: 16 + its index).
    void sendEvent(uint16_t eventId, const std::vector<uint8_t>& data, uint16_t word = 0);

    // --- Handheld ----------------------------------------------------------
    // The bytes the transfer buffer delivers, in chunks of `chunkSize`.
    void setTransfer(std::vector<uint8_t> data, uint32_t chunkSize);
    // The reply word of a Z43's transfer prepare (0: prepared).
    void setHandheldPrepareWord(uint16_t word);
    // The hole status a Z31 reports for the current pallet hole.
    void setHandheldHoleStatus(uint32_t status);

    // --- File-based units (file_unit.h) -----------------------------------
    void putDeviceFile(const std::string& name, std::vector<uint8_t> data);
    std::optional<std::vector<uint8_t>> deviceFile(const std::string& name) const;
    void setFileLimits(const FileUnitLimits& limits);
    void setUnitState(uint32_t state);   // the status-info state code
    // A record the unit answers for command `id` at `node` (Z62, Z95).
    void putUnitRecord(uint16_t id, uint16_t node, std::vector<uint8_t> data);
    std::vector<uint8_t> unitMemory() const;   // the Z19's memory

    // --- Core logger -------------------------------------------------------
    uint32_t eventMask() const;
    void setEventRate(double emulatedSecondsPerSecond);
    double eventRate() const;
    // Runs the emulated clock forward now (events included), whatever the rate.
    void advance(double seconds);

    std::array<SegmentSetup, 8> segments() const;
    // Changes a segment's presence, enable flag and position (the last two
    // are written into the main-board parameters).
    void setSegment(int index, const SegmentSetup& setup);
    void setDriversPresent(bool present);
    void setRefuseMoves(bool refuse);   // the main board refuses every move
    void setReferenceSource(double cs137Cps);   // a Cs-137 source at the detectors (0: none)
    Z71_params_mb paramsMb() const;
    Z71_params_dsp paramsDsp(int segment) const;

    // Sample and conveyor.
    // Leading edge `edgeMM` from the left end of the conveyor (laid at the
    // left end unless told otherwise).
    void placeSample(double lengthMM, double edgeMM = 0);
    void removeSample();
    std::optional<double> sampleEdgeMM() const;   // leading edge, from the left end
    ConveyorState conveyor() const;
    Grades concentrationsAt(double mmFromLeadingEdge) const;
    // Where segment i measures, from the left end, and the point of the
    // sample under it (mm from the leading edge; none when off the sample).
    double segmentMeasurePointMM(int segment) const;
    std::optional<double> segmentSamplePoint(int segment) const;

    // Spectrum events sent so far (for every segment, sequence numbers 1..n).
    uint32_t spectraSent(int segment) const;
    // The event with that sequence number, recomputed exactly; none when not sent.
    std::optional<Z71_spect_event> sentSpectrum(int segment, uint32_t sequence) const;
    // Expected counts per second of one detector's spectrum at a grade
    // (the mean the noise is drawn around; 1500 channels).
    std::vector<double> expectedRate(const Grades& grades) const;
    bool shapesFromCalibration() const;

    // What a unit (node) holds: its external flash as written (blocks 0, 1,
    // ... joined up to the first missing one), the firmware-flash requests
    // (flag, value) in order, the images it programmed (unscrambled), and how
    // often it was restarted.
    std::vector<uint8_t> extFlash(int node) const;
    std::vector<std::pair<uint32_t, uint32_t>> flashRequests(int node) const;
    std::vector<std::vector<uint8_t>> flashedImages(int node) const;
    void setEraseAnswer(int node, uint32_t blockSize);
    void setDropAfterMainFlash(bool drop);
    uint32_t restarts(int node) const;

    // Files of a unit (node 16 + i for segment i).
    std::optional<std::vector<uint8_t>> unitFile(int node, const std::string& path) const;
    void putUnitFile(int node, const std::string& path, const std::vector<uint8_t>& data);
    // A file of `size` zero bytes that takes no memory (see UnitFiles::putSparse).
    void putSparseUnitFile(int node, const std::string& path, uint32_t size);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace vemu
