#pragma once
// A tiny blocking TCP client for the emulator's own tests: writes raw bytes
// or frames and reads frames back with a time-out.

#include "tests/emulator/wire.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vemu::test {

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connect(uint16_t port);
    void close();
    bool sendBytes(const std::vector<uint8_t>& bytes);
    bool send(uint16_t id, uint16_t word, const std::vector<uint8_t>& data = {});

    // The next frame, or nothing when none arrives within the time-out.
    std::optional<wire::Frame> next(int timeoutMs = 2000);
    // The next frame with this id, skipping others (events).
    std::optional<wire::Frame> nextWithId(uint16_t id, int timeoutMs = 2000);
    // Sends a request and returns its reply (or error reply), skipping events.
    std::optional<wire::Frame> request(uint16_t id, uint16_t word, const std::vector<uint8_t>& data = {},
                                       int timeoutMs = 2000);
    // True when the peer closed the connection within the time-out.
    bool closedByPeer(int timeoutMs = 2000);

private:
    bool fill(int timeoutMs);

    int fd_ = -1;
    bool eof_ = false;
    wire::Parser parser_;
    std::vector<wire::Frame> frames_;
};

} // namespace vemu::test
