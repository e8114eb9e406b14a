#pragma once
// In-process instrument emulator: a core logger (or another model of the
// family) speaking the device wire protocol over TCP on 127.0.0.1, with UDP
// discovery answers on port 4455. Runs on its own thread.
//
// This is the contract the device tests are written against; the emulator
// may grow (core-logger boards, conveyor, spectra), but these calls stay.

#include <cstdint>
#include <memory>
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
        Delay,        // answer after delayMs
        Drop,         // close the TCP connection on receipt
        Reply,        // answer with `data` (status 0) in place of the normal reply
    };
    Kind kind = Kind::Silence;
    int command = -1;      // command id; -1 any command
    int node = -1;         // node address (frame word); -1 any node
    int count = -1;        // how many times it applies; -1 always
    int delayMs = 0;       // for Delay
    uint8_t status = 1;    // for ErrorStatus and Reply3002
    std::vector<uint8_t> data;  // for Reply
};
// A faulted request is not carried out, except under Silence and Delay: there
// the instrument acts on it and only the reply is lost or late (as when a
// reply goes missing on the wire).

// One frame the emulator received over TCP, as decoded from the wire.
struct Received {
    uint16_t id = 0;      // frame id (command id)
    uint16_t word = 0;    // node address or time-out word
    std::vector<uint8_t> data;
};

// Which identification the emulator answers. The two older probes know
// neither the serial-number command nor the logger's commands; they answer
// only their own probe command (1109 and 1001).
enum class Pose { SerialNumber, Z47, Z83 };

struct Config {
    // Answer to the common serial-number command. Default poses as the core
    // logger (a serial starting with "O"); set another model's serial text to
    // pose as that model.
    std::string serial = "O71-000123";
    bool discovery = true;  // answer UDP discovery on port 4455
    Pose pose = Pose::SerialNumber;
    // The serial-number reply carries the first 8 bytes of `serial`
    // (NUL-padded), the discovery reply the first 10.
    std::string firmwareVersion = "2.4.1";
    uint32_t modelRevision = 1;
    uint16_t discoveryPort = 4455;   // bound with SO_REUSEADDR; replies go to the sender at this port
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
    void clearReceived();
    // Waits until at least `count` frames of that command (and node) arrived.
    bool waitReceived(uint16_t commandId, size_t count, int timeoutMs, int node = -1) const;
    size_t discoveryRequests() const;   // UDP discovery requests answered

    // Close every client connection now (the listener stays).
    void dropClients();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace vemu
