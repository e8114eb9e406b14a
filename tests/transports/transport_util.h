#pragma once
// Drives one transport's operation set directly, the way the connection
// manager's reader thread and a command caller do, and speaks raw frames.

#include <cstdint>
#include <vector>

#include "device/comm.h"

namespace vvtest {

// A request frame: magic, id, L, word, status 0, header check, data, data check.
std::vector<uint8_t> requestFrame(uint16_t id, uint16_t word, const std::vector<uint8_t>& data = {});

// Waits and reads through the operations until one whole frame arrived or
// about limitMs passed (in idle periods of 200 ms). The frame's header and
// data, or empty.
std::vector<uint8_t> readFrame(const comm_transport_ops& ops, void* ctx, int limitMs = 10000);

// Writes all bytes through the operation set; false on a failed write.
bool writeAll(const comm_transport_ops& ops, void* ctx, const std::vector<uint8_t>& bytes,
              int timeoutMs = 2000);

// The reply's data (the frame without header and data check).
std::vector<uint8_t> frameData(const std::vector<uint8_t>& frame);
uint16_t frameId(const std::vector<uint8_t>& frame);

} // namespace vvtest
