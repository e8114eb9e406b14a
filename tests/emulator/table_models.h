#pragma once
// Instruments of the family whose command sets are plain tables: the older
// spectrum probes (Z47, Z83, by Pose) and the models a serial text poses as.
// One row per command with its exact request and reply sizes; a request of
// another size is answered with kStatusBadRequest. An unknown command gets
// an error reply, except on the older probes, which stay silent.
//
// What a row does:
//   Ack      no data back (the reply pattern of the id when the row has a reply)
//   Serial   the serial text in the reply's field
//   Version  the firmware version text in the reply's field
//   Store    keep the request (at `offset` of the slot's record) in `slot`
//   Load     the slot's record, else the reply pattern
//   Echo     the request's bytes back, cut to the row's reply size when set
//   PageWrite  request u16 page, u16 length, length bytes: kept in the slot's
//            record (`slotSize` bytes) at page x `offset`
//   PageRead request u16 page, u16 length: that many bytes of the slot's
//            record from page x `offset` (zeros where nothing was written)
//   Ranged   request u32 start, u32 length: `length` bytes of the pattern
//            of (id + start)
//   FileWrite  40-byte header (32-byte name, u32 mode, u32 n) and n bytes:
//            mode 4 without data deletes the file (kStatusNotFound when
//            missing), mode 1 appends, any other mode replaces it
//   FileRead header (name, u32 offset, u32 wanted): i32 n and the file's
//            bytes from offset, n = min(wanted, what is there, 3996)
//   FileInfo header (name): 40 bytes, the file's size in the first i32
//   Piece    three u32, the third the length: i32 n and n pattern bytes
//            (n at most 3996)
//   IdentEntry  u32 first, u32 third, u32 second: the 1484-byte record for
//            third 0, else a 2100-byte spectrum record
//   Ranged4  request u32 length: that many pattern bytes of the id
//   LutSum   the u16 sum of the 512 table bytes after the u16 number, also
//            kept in `slot` for a later Load
// Slots are kept per node, so node-addressed models answer each node apart.

#include "tests/emulator/emulator.h"
#include "tests/emulator/wire.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemu {

enum class RowAct { Ack, Serial, Version, Store, Load, Echo, LutSum, PageWrite, PageRead, Ranged, FileWrite, FileRead, FileInfo, Piece, IdentEntry, Ranged4 };

inline constexpr int kAnyLength = -1;

struct ModelRow {
    uint16_t id;
    int request;        // bytes, or kAnyLength
    uint32_t reply;     // bytes (for Echo: at most; 0 the whole request)
    RowAct act = RowAct::Ack;
    int slot = 0;
    uint32_t offset = 0;   // Store: where in the slot's record the request goes; Page*: page size
    uint32_t slotSize = 0; // Store: the record's size (0: the request's)
};

struct TableModel {
    const char* name;
    std::vector<ModelRow> rows;
    bool silentOnUnknown = false;
};

class TableModels {
public:
    // The model a pose or serial text stands for; null when none.
    static const TableModel* modelFor(Pose pose, const std::string& serial);

    std::optional<wire::Frame> handle(const wire::Frame& request, const std::string& serial,
                                      const std::string& version, const TableModel& model);

private:
    std::map<std::pair<int, int>, std::vector<uint8_t>> slots_;   // (node, slot)
    std::map<std::string, std::vector<uint8_t>> files_;
};

} // namespace vemu
