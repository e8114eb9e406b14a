#pragma once
// Core logger (model Z71): record layouts and constants shared by the command
// set, the protocol objects and the instrument emulator. Every record is the
// exact little-endian byte image that travels in a frame; bytes named
// `reserved*` are carried unchanged (a parameter block read from the logger is
// written back with them exactly as read).

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Constants

inline constexpr int kZ71ModelId = 26;
inline constexpr int kZ71Tries = 8;

// Node addresses on the logger's internal bus.
inline constexpr int kZ71NodeProbe = 1;     // answers identification
inline constexpr int kZ71NodeMain = 2;      // main board, conveyor, event mask
inline constexpr int kZ71NodeDspFirst = 16; // segment i: 16 + i
inline constexpr int kZ71NodeStepperFirst = 32; // stepper driver j: 32 + j
inline constexpr int kZ71Segments = 8;
inline constexpr int kZ71Steppers = 2;
inline constexpr int kZ71Detectors = 3;     // A, B, C per segment

inline constexpr int z71DspNode(int segment) { return kZ71NodeDspFirst + segment; }
inline constexpr int z71StepperNode(int driver) { return kZ71NodeStepperFirst + driver; }
inline constexpr bool z71IsDspNode(int node) { return node >= kZ71NodeDspFirst && node < kZ71NodeDspFirst + kZ71Segments; }
inline constexpr bool z71IsStepperNode(int node) { return node >= kZ71NodeStepperFirst && node < kZ71NodeStepperFirst + kZ71Steppers; }

inline constexpr int kZ71Channels = 1500;       // channels per detector spectrum
inline constexpr int kZ71EvaluatedChannels = 1024;
inline constexpr double kZ71SegmentLengthMM = 50.0; // one segment position step

// Event mask bits (command 8412).
inline constexpr uint32_t kZ71EventStatus = 0x1;   // status and conveyor events
inline constexpr uint32_t kZ71EventSpectra = 0x2;  // spectrum events

// Command ids. The reply to command N has frame id N + 1000.
enum Z71Command : uint16_t {
    kZ71CmdFwVersion = 8001,
    kZ71CmdGetSerial = 8007,
    kZ71CmdRestart = 8021,
    kZ71CmdEraseExtFlash = 8100,
    kZ71CmdReadExtFlash = 8101,
    kZ71CmdWriteExtFlash = 8102,
    kZ71CmdFlashFw = 8103,
    kZ71CmdSetSerial = 8104,
    kZ71CmdGetStatusMb = 8301,
    kZ71CmdGetParamsMb = 8302,
    kZ71CmdSetParamsMb = 8303,
    kZ71CmdGetStatus = 8401,   // segment or stepper-driver node
    kZ71CmdGetParams = 8402,   // segment or stepper-driver node
    kZ71CmdSetParams = 8403,   // segment or stepper-driver node
    kZ71CmdGetHv = 8404,
    kZ71CmdSetHv = 8405,
    kZ71CmdGetGain = 8406,
    kZ71CmdSetGain = 8407,
    kZ71CmdSetEvents = 8412,
    kZ71CmdGetSpect = 8414,
    kZ71CmdSetStabCntr = 8416,
    kZ71CmdSetCorrZeroTemp = 8417,
    kZ71CmdMoveTo = 8418,
    kZ71CmdGetStatusSteppers = 8420,
    kZ71CmdFopCreateDir = 8501,
    kZ71CmdFopRemoveDir = 8502,
    kZ71CmdFopOpenFile = 8503,
    kZ71CmdFopCloseFile = 8504,
    kZ71CmdFopReadFile = 8505,
    kZ71CmdFopWriteFile = 8506,
    kZ71CmdFopSeekFile = 8507,
    kZ71CmdFopRemoveFile = 8508,
    kZ71CmdFopFileInfo = 8509,
};
inline constexpr uint16_t kZ71ReplyOffset = 1000;

// Asynchronous event frame ids.
enum Z71Event : uint16_t {
    kZ71EvSpectrum = 9010,
    kZ71EvStatusDsp = 9012,
    kZ71EvStatusMb = 9013,
    kZ71EvStatusSteppers = 9014,
};

// Conveyor move modes (command 8418).
enum Z71MoveMode : uint32_t {
    kZ71MoveDistance = 0,  // move by the given distance
    kZ71MoveFindEdge = 1,  // move until the top (sample edge) sensor
    kZ71MoveFindLeft = 2,  // move until the left (home) sensor
};

// Stepper-driver state in Z71_status_steppers::driverState.
enum Z71DriverState : uint8_t {
    kZ71DriverIdle = 0,
    kZ71DriverMoving = 1,
    kZ71DriverError = 2,
};

// Sensor bits of Z71_status_steppers.
inline constexpr uint8_t kZ71SensorLeft = 0x1;  // sensors[0]: left (home) sensor covered
inline constexpr uint8_t kZ71SensorTop = 0x2;   // sensors[0]: top (sample edge) sensor covered
inline constexpr uint8_t kZ71SensorRight = 0x1; // sensors[1]: right (end) sensor covered

// File open modes (command 8503).
inline constexpr int kZ71FileRead = 1;
inline constexpr int kZ71FileWrite = 10;

// Value of a detector temperature with no valid reading.
inline constexpr float kZ71NoTemperature = -9999.0f;

// Transfer limits of the flash and file commands.
inline constexpr int kZ71ExtFlashBlock = 64;
inline constexpr int kZ71ExtFlashWriteMax = 65533;
inline constexpr int kZ71DirPathMax = 63;
inline constexpr int kZ71OpenPathMax = 60;
inline constexpr int kZ71FileReadMax = 4092;
inline constexpr int kZ71FileWriteMax = 4096;
inline constexpr int kZ71FileInfoSize = 64;

// ---------------------------------------------------------------------------
// Wire records

#pragma pack(push, 1)

// Main-board status (reply 8301, event 9013).
struct Z71_status_mb {
    uint8_t reserved0[2];
    uint8_t dspComm[8];      // bit 0: the main board talks to segment i
    uint8_t stepperComm[2];  // bit 0: the main board talks to driver j
    uint8_t dspEnabled[8];   // bit 0: segment i enabled
    char serial[28];         // zero-terminated unless full
    uint32_t counter;        // diagnostic counter
    uint8_t reserved1[32];
};

// One segment slot of the main-board parameters.
struct Z71_params_mb_dsp {
    uint32_t enabled;        // 0 or 1
    float position;          // along the conveyor, in segment lengths (50 mm)
    uint8_t reserved[16];
};

// Main-board parameter block (commands 8302, 8303).
struct Z71_params_mb {
    uint8_t reserved0[8];
    uint8_t dhcp;            // 0 no, 1 yes
    uint8_t reserved1;
    uint16_t port;           // Ethernet port
    uint8_t ip[4];           // first octet first
    uint8_t mask[4];
    uint8_t gateway[4];
    uint8_t reserved2[8];
    float position;          // main-board position
    Z71_params_mb_dsp dsp[8];
};

// DSP segment status (command 8401 to a segment, event 9012). Voltages are in
// thousandths of a volt, corrections in thousandths.
struct Z71_status_dsp {
    uint8_t reserved0[2];
    uint16_t index;          // segment index 0..7 (node 16 + index)
    uint8_t reserved1[8];
    uint32_t error;          // non-zero: the segment reports an error
    uint8_t reserved2[16];
    uint32_t counter;        // diagnostic counter
    uint8_t reserved3[20];
    float hvMain;
    float hv[3];             // detectors A, B, C
    float supply[6];         // 3.3, 1.8, 2.5, 1.05, 5.4, 9.5 V rails
    uint8_t reserved4[12];
    char serial[8];          // zero-terminated unless full
    uint32_t stabilized[3];
    float temperature[3];    // kZ71NoTemperature: no valid reading
    float hvCorrection[3];
    float zeroTempCorrection[3];
    uint8_t reserved5[68];
};

// One detector's parameters inside Z71_params_dsp.
struct Z71_params_det {
    float bias;              // high voltage, volts
    float gain;
    float peakWidth;         // relative peak width, percent
    float biasStep;          // high-voltage change per channel of peak shift
    uint8_t reserved0[24];
    uint32_t type;           // 0 off, 1 version 1, 2 version 2
    uint8_t reserved1[44];
};

// DSP segment parameter block (commands 8402, 8403 to a segment).
struct Z71_params_dsp {
    uint8_t reserved0[8];
    Z71_params_det det[3];   // detectors A, B, C
};

// Stepper-driver status and parameters (8401, 8402, 8403 to node 32 or 33):
// carried whole; of the status only the driver's serial number text is read
// (kZ71StepperSerialOffset, at most kZ71StepperSerialSize bytes,
// zero-terminated unless full).
inline constexpr size_t kZ71StepperSerialOffset = 4;
inline constexpr size_t kZ71StepperSerialSize = 8;
struct Z71_status_stepper {
    uint8_t data[100];
};
struct Z71_params_stepper {
    uint8_t data[20];
};

// Conveyor status from the main board (command 8420, event 9014).
struct Z71_status_steppers {
    char serial[2][8];       // serial numbers of drivers 0 and 1
    uint8_t driverState[2];  // Z71DriverState; other values unknown
    uint8_t reserved0[2];
    float moveLength;        // length of the current move, mm
    float reserved1;
    float position1;         // distance travelled in the current move, mm
    float position2;         // mm
    float sensorPosition;    // position1 at the last sensor event, mm
    uint8_t reserved2[6];
    uint8_t sensors[2];      // [0]: kZ71SensorLeft|kZ71SensorTop, [1]: kZ71SensorRight
    uint8_t moving;          // non-zero while the conveyor moves
    uint8_t reserved3[7];
    uint64_t lastMoveId;     // id of the last completed move
    uint32_t counter;        // diagnostic counter
    uint8_t reserved4[36];
};

// One detector's one-second spectrum (inside Z71_spect_event; reply 8414).
struct Z71_spect {
    uint16_t channels[kZ71Channels];
    uint8_t reserved0[4];
    uint32_t realTime;       // microseconds
    uint32_t liveTime;       // microseconds
    uint32_t total;          // total count
    uint32_t counters[3];
    float value;
    float fwhm;              // FWHM of the Cs-137 line
};

// Spectrum event of one segment (event 9010): one second of its three detectors.
struct Z71_spect_event {
    uint32_t index;          // segment index 0..7
    uint32_t sequence;       // sequence number within the segment's stream
    Z71_spect det[3];        // detectors A, B, C
};

#pragma pack(pop)

static_assert(sizeof(Z71_status_mb) == 84);
static_assert(sizeof(Z71_params_mb_dsp) == 24);
static_assert(sizeof(Z71_params_mb) == 228);
static_assert(offsetof(Z71_params_mb, dsp) == 36);
static_assert(sizeof(Z71_status_dsp) == 232);
static_assert(offsetof(Z71_status_dsp, hvMain) == 56);
static_assert(offsetof(Z71_status_dsp, serial) == 108);
static_assert(offsetof(Z71_status_dsp, zeroTempCorrection) == 152);
static_assert(sizeof(Z71_params_det) == 88);
static_assert(offsetof(Z71_params_det, type) == 40);
static_assert(sizeof(Z71_params_dsp) == 272);
static_assert(sizeof(Z71_status_stepper) == 100);
static_assert(sizeof(Z71_params_stepper) == 20);
static_assert(sizeof(Z71_status_steppers) == 104);
static_assert(offsetof(Z71_status_steppers, sensors) == 46);
static_assert(offsetof(Z71_status_steppers, lastMoveId) == 56);
static_assert(offsetof(Z71_status_steppers, counter) == 64);
static_assert(sizeof(Z71_spect) == 3036);
static_assert(offsetof(Z71_spect, realTime) == 3004);
static_assert(offsetof(Z71_spect, fwhm) == 3032);
static_assert(sizeof(Z71_spect_event) == 9116);

// ---------------------------------------------------------------------------
// In-memory record

// One detector's accumulated spectrum. The time sums are 64-bit so that long
// accumulations (beyond 4294 s) do not wrap.
struct Z71_spect32 {
    int32_t channels[kZ71Channels];
    uint32_t count;          // one-second spectra added (measuring time, s)
    uint64_t realTime;       // sum of real times, microseconds
    uint64_t liveTime;       // sum of live times, microseconds
    uint32_t total;          // sum of total counts
    uint32_t counters[3];
    float value;             // sum of the spectra's value field
    float fwhm;              // FWHM of the most recent spectrum added
};
