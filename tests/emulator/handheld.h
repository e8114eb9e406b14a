#pragma once
// A handheld spectrometer of the family as the emulator plays it: every
// command sent to node 0 (the frame word is the time-out), one table row per
// command with its exact request and reply sizes. A request of another size
// is answered with kStatusBadRequest, an unknown id with an error reply.
//
// What it answers:
//   - the serial-number command: the serial text in the model's field;
//   - a "get" of a record it stores: the stored record (set by the matching
//     "set"), until then the reply pattern of the get's id;
//   - calibration spectra: an upload keeps the record under (A, B); a
//     download with that key returns it, else kStatusNotFound;
//   - the transfer buffer: info gives handle kHandheldTxHandle, prepare
//     answers {size, chunk size, chunk count} at 4, 8, 12, and chunk reads
//     deliver the data set with setTransfer at the requested offset;
//   - any other command with a reply: the reply pattern of its id.
//
// Members by serial letter: C Z67, L Z35, E Z31, F Z58, J Z46, B Z43, G Z93.

#include "tests/emulator/emulator.h"
#include "tests/emulator/wire.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemu {

struct HandheldCommand;

class Handheld {
public:
    // The model a serial text poses as; null when it is no handheld.
    static const std::vector<HandheldCommand>* modelFor(const std::string& serial);

    std::optional<wire::Frame> handle(const wire::Frame& request, const std::string& serial,
                                      const std::vector<HandheldCommand>& model);
    void setTransfer(std::vector<uint8_t> data, uint32_t chunkSize);
    // The Z43 answers its transfer prepare with a result in the reply word.
    void setPrepareWord(uint16_t word);
    // The Z31's pallet-hole query answers this hole status.
    void setHoleStatus(uint32_t status);

private:
    std::map<int, std::vector<uint8_t>> slots_;
    std::map<std::pair<uint16_t, int32_t>, std::vector<uint8_t>> calibSpectra_;
    std::vector<uint8_t> transfer_;
    uint32_t chunkSize_ = 1000;
    uint16_t prepareWord_ = 0;
    uint32_t holeStatus_ = 0;
};

} // namespace vemu
