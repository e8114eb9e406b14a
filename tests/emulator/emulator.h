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

// How the emulator misbehaves for a chosen command (and node).
struct Fault {
    enum class Kind {
        ErrorStatus,  // reply with a non-zero status byte
        Reply3002,    // answer with an error reply 0x3002
        Reply3001,    // answer with an error reply 0x3001 (status 0: "send again")
        Silence,      // receive the request, answer nothing
        Delay,        // answer after delayMs
        Drop,         // close the TCP connection on receipt
    };
    Kind kind = Kind::Silence;
    int command = -1;      // command id; -1 any command
    int node = -1;         // node address (frame word); -1 any node
    int count = -1;        // how many times it applies; -1 always
    int delayMs = 0;       // for Delay
    uint8_t status = 1;    // for ErrorStatus
};

// One frame the emulator received over TCP, as decoded from the wire.
struct Received {
    uint16_t id = 0;      // frame id (command id)
    uint16_t word = 0;    // node address or time-out word
    std::vector<uint8_t> data;
};

struct Config {
    // Answer to the common serial-number command. Default poses as the core
    // logger (a serial starting with "O"); set another model's serial text to
    // pose as that model.
    std::string serial = "O71-000123";
    bool discovery = true;  // answer UDP discovery on port 4455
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

    void injectFault(const Fault& fault);
    void clearFaults();

    // What arrived so far (every request frame, in order).
    std::vector<Received> received() const;
    size_t countReceived(uint16_t commandId, int node = -1) const;
    void clearReceived();

    // Close every client connection now (the listener stays).
    void dropClients();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace vemu
