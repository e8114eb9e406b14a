#pragma once
// The units that keep their data as named files or buffers, as the
// emulator plays them (all on node 0 unless a command says otherwise):
//   - serial "KES-485C": the RS-485 probe adapter, the plain file engine;
//   - serial starting "8": the Z86, the file engine with its stabilisation
//     log ("log/stab/rec" entries by base, cleared by "log/stab/clear");
//   - serial starting "D": the Z95, its own commands and the file engine
//     ("log/sd_raw" read by first sector and sector count);
//   - serial starting "7": the Z19 data buffer;
//   - serial starting "K62": the Z62 controller, its unit commands by node.
//
// File engine wire (little-endian):
//   8402 {u32 op, 21-byte name, 3 zero, u32 arg1, u32 arg2, 8 zero} ->
//        seven u32 {size, open bytes, committed bytes, write chunk, read
//        chunk, capacity, second}
//   8403 {u32 offset, u32 length} + data -> reply word: bytes accepted
//   8404 {u32 offset, u32 length} -> data; reply word: bytes delivered
//   8405 -> {u32 0, u32 state}
// A write collects chunks at their offsets and becomes the file on commit
// (operation 4); files under "run/spec/" are the unit's own and refuse a
// commit (status 4).

#include "tests/emulator/wire.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vemu {

enum class FileUnitModel { Adapter, Z86, Z95, Z19, Z62 };

// The unit's transfer figures.
struct FileUnitLimits {
    uint32_t writeChunk = 4096;      // largest write chunk it announces
    uint32_t readChunk = 4096;       // largest read chunk it announces
    uint32_t capacity = 1 << 20;     // most bytes one write may carry
    uint32_t second = 77;            // the second buffer figure
    uint32_t acceptPerChunk = 0;     // > 0: accepts at most this many bytes of a chunk
    uint32_t z19Capacity = 32768;    // the Z19's buffer
};

class FileUnit {
public:
    static std::optional<FileUnitModel> modelFor(const std::string& serial);

    std::optional<wire::Frame> handle(const wire::Frame& request, const std::string& serial,
                                      FileUnitModel model);

    FileUnitLimits limits;
    uint32_t state = 88;             // status-info state code
    std::map<std::string, std::vector<uint8_t>> files;
    // Z19 memory and the Z62's records by (command, node).
    std::vector<uint8_t> memory = std::vector<uint8_t>(65536, 0);
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> records;

private:
    struct Reply {
        uint8_t status = 0;
        uint16_t word = 0;
        std::vector<uint8_t> data;
    };
    static Reply withStatus(uint8_t status)
    {
        Reply r;
        r.status = status;
        return r;
    }
    Reply fileOp(const wire::Frame& request, FileUnitModel model);
    Reply z19Op(const wire::Frame& request);
    Reply writeChunk(const wire::Frame& request);
    Reply readChunk(const wire::Frame& request, uint32_t largest);
    std::optional<Reply> own(const wire::Frame& request, FileUnitModel model);
    std::optional<Reply> z62(const wire::Frame& request);

    std::vector<uint8_t> staged_;    // chunks of the write in progress
    std::vector<uint8_t> selected_;  // what the read in progress delivers
};

} // namespace vemu
