/*
 * Answers request frames for a set of instrument models from tables instead of code per model. A
 * row gives a command's id, the request and reply sizes, an action, and for some actions a slot
 * number, an offset and a slot size. modelFor() picks the table from the pose and the serial, and
 * handle() finds the row, checks the request size and runs the action. What requests store lives
 * in slots_, kept apart by the frame's word, and in files_, which is keyed by file name alone and
 * so shared by all words.
 */
#include "tests/emulator/table_models.h"

#include <algorithm>

namespace vemu {

namespace {

using A = RowAct;
// A row with this request size skips the common length check in handle(), so its action has to
// cope with a request of any length, even an empty one.
constexpr int kAny = kAnyLength;

// Keys of the stored blocks within one word. A Load and a Store work as a pair only when their
// rows name the same slot. The Z97 table writes its records as plain numbers 1 to 8, which are the
// values of kParams to kCoeffs, and adds kTime, which is 9; moving kTime below 9 would make 8003
// overwrite one of those records.
enum Slot { kNone, kParams, kLut, kMcaParams, kWp, kHv, kGain, kFlash, kCoeffs, kTime };

// Shared by the tables for models that are told apart by their serial; the Z47 and Z83 tables,
// chosen by pose, do without it.
constexpr ModelRow kSerialRow = {8007, 0, 8, A::Serial};

// The closing true is silentOnUnknown: an id without a row gets no reply at all, where the tables
// that leave it out send an error reply. 1022 stores the 44 bytes that 1013 loads, and 1104 echoes
// its whole request because its reply size is 0.
const TableModel kZ47 = {"Z47",
                         {
                             {1001, 0, 8, A::Version},
                             {1013, 0, 44, A::Load, kParams},
                             {1016, 0, 0},
                             {1019, 4, 0},
                             {1022, 44, 0, A::Store, kParams},
                             {1026, 0, 0},
                             {1050, 2, 0},
                             {1101, 0, 0},
                             {1104, kAny, 0, A::Echo},
                             {1106, 2, 0},
                             {1107, 2, 0},
                             {1108, 2, 0},
                             {1109, 0, 2},
                             {1110, 1, 0},
                             {1113, 0, 8},
                             {1115, 0, 10},
                             {1116, 0, 2},
                             {1117, 0, 2},
                             {1118, 0, 2},
                         },
                         true};

// 1027 and 1028 share kLut, but the slot holds only the two-byte sum that 1027 worked out, not the
// table that was sent.
const TableModel kZ83 = {"Z83",
                         {
                             {1001, 0, 8, A::Version},
                             {1002, kAny, 1, A::Echo},
                             {1003, 0, 2},
                             {1004, 2, 0},
                             {1005, 0, 4},
                             {1006, 2, 0},
                             {1008, 0, 2},
                             {1009, 2, 0},
                             {1010, 0, 2},
                             {1011, 2, 0},
                             {1012, 0, 128, A::Load, kParams},
                             {1013, 0, 2},
                             {1016, 0, 0},
                             {1017, 0, 2},
                             {1018, 0, 6},
                             {1019, 2, 0},
                             // The block's first half with 1021, its second half with 1022.
                             {1021, 128, 0, A::Store, kParams, 0, 128},
                             {1022, 128, 0, A::Store, kParams, 64, 128},
                             {1023, 0, 0},
                             {1025, 0, 0},
                             {1026, 0, 0},
                             {1027, 514, 2, A::LutSum, kLut},
                             {1028, 0, 2, A::Load, kLut},
                             {1032, 2, 0},
                             {1050, 2, 0},
                             {1055, 0, 2},
                             {1056, 0, 2},
                             {1057, 0, 0},
                         },
                         true};

// 8302 and 8305 send only the start of their blocks, 62 of 1088 bytes and 12 of 1036. The slot
// size in their rows makes the slot full length from the first store, so the matching load has
// bytes for its whole reply.
const TableModel kZ75 = {"Z75",
                         {
                             kSerialRow,
                             {8301, 0, 1088, A::Load, kParams},
                             {8302, 62, 0, A::Store, kParams, 0, 1088},
                             {8303, 0, 1056},
                             {8304, 0, 1036, A::Load, kMcaParams},
                             {8305, 12, 0, A::Store, kMcaParams, 0, 1036},
                             {8306, 1, 0},
                             {8308, 4, 0},
                             {8309, 0, 8},
                             {8310, 8, 3236},
                             {8311, 0, 1053},
                             {8312, 8, 0},
                             {8313, 0, 4, A::Load, kWp},
                             {8314, 4, 0, A::Store, kWp},
                         }};

// In the page rows the offset column is the page size and the last column the size of the whole
// area. With 256-byte pages, kFlash has pages 0 to 255, and kCoeffs has pages 0 to 41, the last
// one holding 240 bytes (41 * 256 = 10496, and 10736 - 10496 = 240).
const TableModel kZ74 = {"Z74",
                         {
                             kSerialRow,
                             {8011, 4, 0},
                             {8012, 0, 0},
                             {8013, 0, 4, A::Load, kHv},
                             {8014, 4, 0, A::Store, kHv},
                             {8015, 0, 4, A::Load, kGain},
                             {8016, 4, 0, A::Store, kGain},
                             {8017, 0, 0},
                             {8018, 0, 0},
                             {8106, 0, 12},
                             {8107, 4, 0},
                             {8108, 4, 256, A::PageRead, kFlash, 256, 65536},
                             {8109, kAny, 0, A::PageWrite, kFlash, 256, 65536},
                             {8110, kAny, 0, A::PageWrite, kCoeffs, 256, 10736},
                             {8111, 4, 256, A::PageRead, kCoeffs, 256, 10736},
                             {8112, 0, 0},
                             {8201, 0, 328, A::Load, kParams},
                             {8202, 328, 0, A::Store, kParams},
                             {8203, 0, 120},
                         }};

// The climate controller: every node answers the same commands, each node
// keeping its own records.
const TableModel kZ97 = {"Z97",
                         {
                             kSerialRow,
                             {8001, 0, 8, A::Version},
                             {8002, 0, 24, A::Load, kTime},
                             {8003, 24, 0, A::Store, kTime},
                             {8021, 0, 0},
                             {8022, 0, 8},
                             {8023, 4, 600},
                             {8024, 0, 0},
                             {8025, 8, 0, A::Ranged},
                             {8100, 0, 4},
                             {8101, 2, 64},
                             {8102, kAny, 0},
                             {8103, 8, 0},
                             {8104, 8, 0},
                             {8202, 0, 42, A::Load, 1},      {8212, 42, 0, A::Store, 1},
                             {8203, 0, 100, A::Load, 2},     {8213, 100, 0, A::Store, 2},
                             {8204, 0, 144, A::Load, 3},     {8214, 144, 0, A::Store, 3},
                             {8205, 0, 204, A::Load, 4},     {8215, 204, 0, A::Store, 4},
                             {8206, 0, 168, A::Load, 5},     {8216, 168, 0, A::Store, 5},
                             {8207, 0, 40, A::Load, 6},      {8217, 40, 0, A::Store, 6},
                             {8208, 0, 52, A::Load, 7},      {8218, 52, 0, A::Store, 7},
                             {8209, 0, 44, A::Load, 8},      {8219, 44, 0, A::Store, 8},
                             {8301, 0, 664},
                             {8302, 0, 200},
                             {8303, 0, 160},
                             {8304, 0, 248},
                             {8305, 0, 520},
                             {8306, 0, 160},
                             {8307, 0, 180},
                             {8308, 0, 192},
                             {8309, 0, 180},
                             {8310, 0, 192},
                             {8311, 8, 0, A::Ranged},
                             {8404, 16, 0},
                             {8405, 16, 0},
                             {8413, kAny, 0},
                         }};

// The motor drive (a serial starting with "K81": the Z81 answers the
// serial-number command as the Z97 does, so only the text tells them apart).
const TableModel kZ81 = {"Z81",
                         {
                             kSerialRow,
                             {8200, kAny, 248},
                             {8201, 0, 300, A::Load, kParams},
                             {8202, 300, 0, A::Store, kParams},
                             {8203, 0, 0},
                             {8301, 4, 0},
                             {8302, 4, 0},
                             {8303, 4, 0},
                             {8304, 4, 0},
                             {8305, 4, 0},
                             {8306, 4, 0},
                             {8307, 0, 0},
                             {8308, 0, 0},
                             {8309, 0, 0},
                             {8310, 4, 0},
                             {8311, 28, 56},
                             {8320, 4, 0},
                             {8321, 0, 0},
                             {8322, 0, 4},
                             {8323, 8, 0, A::Ranged},
                         }};

// The twin handhelds: the same rows, the Z91's and the Z38's own added.
std::vector<ModelRow> twinRows(uint32_t params, uint32_t entries, std::vector<ModelRow> own)
{
    // handle() takes the first row with a matching id and the model's own rows go in after these,
    // so an own row that repeats an id listed here would never be reached. To give one model a
    // different answer, move the row out of this list into both callers.
    std::vector<ModelRow> rows = {
        kSerialRow,
        {8201, 0, params, A::Load, kParams},
        {8202, kAny, 0, A::Store, kParams, 0, params},
        {8203, 0, 20},
        {8204, 4, entries},
        {8206, 4, 0},
        {8210, kAny, 0, A::FileWrite},
        {8211, 40, 0, A::FileRead},
        {8212, 0, 4},
        {8016, 0, 2048},
        {8022, 4, 0},
        {8023, 4, 0, A::Store, kWp},
        {8024, 0, 4, A::Load, kWp},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// Here 8008 and 8105 load and store kHv, and 8209 is a plain eight-byte command; the Z38 table
// gives the same three ids other slots or actions.
const TableModel kZ91 = {"Z91", twinRows(4096, 640,
                                         {{8205, 8, 828},
                                          {8207, 4, 4},
                                          {8208, 12, 0, A::Piece},
                                          {8209, 8, 0},
                                          {8008, 0, 4, A::Load, kHv},
                                          {8105, 4, 0, A::Store, kHv}})};

// 8304 and 8305 work on kHv, while 8008 and 8105, which use kHv in the Z91 table, work on kGain.
// Each pair has to keep one slot, or a value written would not be read back.
const TableModel kZ38 = {"Z38", twinRows(4319, 160,
                                         {{8209, 40, 40, A::FileInfo},
                                          {8213, 0, 1060},
                                          {8304, 0, 4, A::Load, kHv},
                                          {8305, 4, 0, A::Store, kHv},
                                          {8008, 0, 4, A::Load, kGain},
                                          {8105, 4, 0, A::Store, kGain}})};

// The survey handheld family; the nuclide library kept in 64-byte pieces.
const TableModel kZ64 = {"Z64",
                         {
                             kSerialRow,
                             {8004, 0, 4488, A::Load, kParams},
                             {8005, 488, 0, A::Store, kParams, 0, 4488},
                             {8006, 0, 88},
                             {8009, 0, 8},
                             {8010, 12, 2144},
                             {8011, 0, 8},
                             {8012, 12, 2300},
                             {8013, 4, 0},
                             {8014, 0, 8},
                             {8015, 8, 276},
                             {8016, 0, 2048},
                             {8017, 4, 8},
                             {8018, 12, 2100},
                             {8019, 0, 96, A::Load, kMcaParams},
                             {8020, 96, 0, A::Store, kMcaParams},
                             {8022, 0, 16},
                             {8023, 0, 8},
                             {8024, 12, 0, A::IdentEntry},
                             {8025, 4, 0},
                             {8026, 4, 0},
                             {8027, 0, 1024},
                             {8028, 0, 0},
                             {8029, kAny, 0, A::PageWrite, kFlash, 64, 65536},
                             {8030, 4, 64, A::PageRead, kFlash, 64, 65536},
                             {8031, 0, 0},
                             {8032, 0, 8},
                             {8033, 8, 1104},
                         }};

// 8008 reads back what 8105 stored, although the ids are far apart. The reply length of 8026 comes
// from the request and not from its row.
const TableModel kZ26 = {"Z26",
                         {
                             kSerialRow,
                             {8008, 0, 4, A::Load, kHv},
                             {8105, 4, 0, A::Store, kHv},
                             {8009, 0, 4},
                             {8010, 4, 3780},
                             {8011, 4, 0},
                             {8012, 0, 0},
                             {8013, 4, 4},
                             {8014, 8, 0},
                             {8015, 4, 4},
                             {8016, 8, 0},
                             {8017, 4, 0},
                             {8018, 4, 0},
                             {8022, 0, 20},
                             {8023, 8, 7736},
                             {8024, 8, 7584},
                             {8025, 8, 0},
                             {8026, 4, 0, A::Ranged4},
                             {8027, 4, 384},
                             {8201, 0, 132, A::Load, kParams},
                             {8202, 132, 0, A::Store, kParams},
                             {8203, 0, 264},
                         }};

// The radio link takes any air frame.
const TableModel kZ89 = {"Z89", {kSerialRow, {8018, kAny, 0}}};

} // namespace

// The returned table has static storage, so the caller does not own it and may keep the pointer.
// Null means that no table applies: another pose, an empty serial, or a first character that is
// not listed. For Z47 and Z83 the pose alone decides, whatever the serial says.
const TableModel* TableModels::modelFor(Pose pose, const std::string& serial)
{
    if (pose == Pose::Z47)
        return &kZ47;
    if (pose == Pose::Z83)
        return &kZ83;
    if (pose != Pose::SerialNumber || serial.empty())
        return nullptr;
    switch (serial[0]) {
    case '6':
        return &kZ75;
    case 'M':
        return &kZ74;
    case '5':
        return &kZ91;
    case '2':
        return &kZ64;
    case 'H':
        return &kZ26;
    case 'I':
        return &kZ89;
    case 'A':
        return &kZ38;
    case 'K':
        // Has to come before the K81 test and its fallback, since this serial also starts with K
        // and would otherwise get the Z97 table. rfind with position 0 looks only at the start of
        // the text, so it is a prefix test.
        if (serial.rfind("KES-485C", 0) == 0)
            return nullptr;
        return serial.rfind("K81", 0) == 0 ? &kZ81 : &kZ97;
    default:
        return nullptr;
    }
}

// Returns nothing only for an unknown id on a silent model. A known id with the wrong request size
// is answered even there, under its normal reply id with kStatusBadRequest, and the request's word
// is copied into each reply.
std::optional<wire::Frame> TableModels::handle(const wire::Frame& request, const std::string& serial,
                                               const std::string& version, const TableModel& model)
{
    wire::Frame reply;
    reply.word = request.word;
    const auto row = std::find_if(model.rows.begin(), model.rows.end(),
                                  [&](const ModelRow& r) { return r.id == request.id; });
    if (row == model.rows.end()) {
        if (model.silentOnUnknown)
            return std::nullopt;
        reply.id = wire::kErrorReply;
        reply.status = kStatusFailed;
        return reply;
    }
    reply.id = static_cast<uint16_t>(request.id + wire::kReplyOffset);
    if (row->request != kAny && request.data.size() != size_t(row->request)) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    // Looking up the slot creates it empty, also for actions that don't use it, so an empty slot
    // means that nothing has been stored yet. The key holds the word and slot number but not the
    // model.
    std::vector<uint8_t>& slot = slots_[{request.word, row->slot}];
    switch (row->act) {
    case A::Ack:
        if (row->reply > 0)
            reply.data = replyPattern(row->id, row->reply);
        break;
    case A::Serial:
        wire::Writer(reply.data).text(serial, row->reply);
        break;
    case A::Version:
        wire::Writer(reply.data).text(version, row->reply);
        break;
    case A::Store: {
        // Without a slot size in the row, the block is as long as the request. Growing the slot
        // fills it with zeros, and bytes outside the part being written keep their earlier values.
        const size_t size = row->slotSize ? row->slotSize : request.data.size();
        slot.resize(size, 0);
        // Cuts the copy at the end of the slot; the inner min keeps the subtraction from wrapping
        // below zero. For 1022, with 128 bytes sent to offset 64 of a 128-byte slot, n is 64, so
        // the request's first 64 bytes are copied.
        const size_t n = std::min(request.data.size(), size - std::min<size_t>(row->offset, size));
        std::copy_n(request.data.begin(), n, slot.begin() + std::ptrdiff_t(row->offset));
        break;
    }
    case A::Load:
        // Before any store the answer is the pattern for this id, afterwards the stored bytes. On
        // the Z75, 8301 first gives 1088 pattern bytes; after a first 8302 it gives the 62 bytes
        // sent and 1026 zeros.
        reply.data = slot.empty() ? replyPattern(row->id, row->reply) : slot;
        reply.data.resize(row->reply, 0);
        break;
    case A::Echo:
        reply.data = request.data;
        // A reply size of 0 means no limit here. The Z83's 1002 has 1, so a longer request is cut
        // to its first byte.
        if (row->reply > 0 && reply.data.size() > row->reply)
            reply.data.resize(row->reply);
        break;
    case A::PageWrite:
    case A::PageRead: {
        uint16_t page = 0, length = 0;
        wire::Reader r(request.data);
        r.get(page);
        r.get(length);
        // For page actions row->offset is the page size, so page 3 of 256-byte pages starts at
        // 768.
        const size_t start = size_t(page) * row->offset;
        const bool write = row->act == A::PageWrite;
        // Refuses a missing header, a range past the end of the area, a length that disagrees with
        // the data sent, and more than one page. On kCoeffs, page 41 with length 240 ends exactly
        // at 10736 and passes, while length 256 would end at 10752 and is refused.
        if (request.data.size() < 4 || start + length > row->slotSize
            || (write && request.data.size() != 4u + length) || length > row->offset) {
            reply.status = kStatusBadRequest;
            break;
        }
        // An area never written therefore reads as zeros, not as the reply pattern that a Load
        // would give.
        slot.resize(row->slotSize, 0);
        if (write)
            std::copy(request.data.begin() + 4, request.data.end(), slot.begin() + std::ptrdiff_t(start));
        else
            reply.data.assign(slot.begin() + std::ptrdiff_t(start), slot.begin() + std::ptrdiff_t(start + length));
        break;
    }
    case A::Ranged: {
        uint32_t start = 0, length = 0;
        wire::Reader r(request.data);
        r.get(start);
        r.get(length);
        // The length comes from the request and could be close to 4 GiB, so it is limited before
        // the pattern is built.
        if (length > wire::kMaxLength - 1) {
            reply.status = kStatusBadRequest;
            break;
        }
        // Adding the start to the id makes the pattern depend on the position asked for: 8025 with
        // start 10 gives the pattern for 8035. The sum wraps at 16 bits.
        reply.data = replyPattern(uint16_t(row->id + start), length);
        break;
    }
    case A::FileWrite:
    case A::FileRead:
    case A::FileInfo: {
        // The three file actions share a 40-byte header: a 32-byte name and two 32-bit numbers.
        // FileWrite rows accept any length, so the header has to be checked here.
        if (request.data.size() < 40) {
            reply.status = kStatusBadRequest;
            break;
        }
        const std::string name = wire::fieldText(request.data.data(), 32);
        uint32_t second = 0, third = 0;
        wire::Reader r(request.data, 32);
        r.get(second);
        r.get(third);
        auto file = files_.find(name);
        if (row->act == A::FileWrite) {
            // For a write, third is the number of data bytes after the header and has to match
            // exactly.
            if (request.data.size() != 40u + third) {
                // Code 4 with no data deletes the file; code 4 with data falls through to the
                // write below and replaces the content.
                reply.status = kStatusBadRequest;
            } else if (second == 4 && third == 0) {
                if (file == files_.end())
                    reply.status = kStatusNotFound;
                else
                    files_.erase(file);
            } else {
                std::vector<uint8_t>& f = files_[name];
                // Code 1 appends, and any other code starts the file afresh. Either way the lookup
                // above has already created a missing file, so appending needs no earlier request.
                if (second != 1)
                    f.clear();
                f.insert(f.end(), request.data.begin() + 40, request.data.end());
            }
            break;
        }
        if (file == files_.end()) {
            reply.status = kStatusNotFound;
            break;
        }
        if (row->act == A::FileInfo) {
            // Only the size is filled in; the rest of the 40 bytes is zero.
            wire::Writer(reply.data).put(int32_t(file->second.size()));
            reply.data.resize(40, 0);
            break;
        }
        // A start beyond the end is pulled back to the end, giving a count of 0 instead of an
        // error. A reply carries at most 3996 bytes after its count: for a 5000-byte file read
        // from 3996, n is 1004.
        const size_t start = std::min<size_t>(second, file->second.size());
        const size_t n = std::min<size_t>({third, file->second.size() - start, 3996});
        wire::Writer(reply.data).put(int32_t(n)).bytes(file->second.data() + start, n);
        break;
    }
    case A::Ranged4: {
        uint32_t length = 0;
        wire::Reader(request.data).get(length);
        // The request is just a length here, with no start, so the pattern depends on the row's id
        // alone.
        if (length > wire::kMaxLength - 1)
            reply.status = kStatusBadRequest;
        else
            reply.data = replyPattern(row->id, length);
        break;
    }
    case A::IdentEntry: {
        // u32 first, u32 third, u32 second: third 0 the record, else a spectrum.
        uint32_t third = 0;
        wire::Reader(request.data, 4).get(third);
        reply.data = replyPattern(row->id, third == 0 ? 1484 : 2100);
        break;
    }
    case A::Piece: {
        uint32_t third = 0;
        wire::Reader(request.data, 8).get(third);
        // Asking for 5000 bytes gives a count of 3996 and as many pattern bytes, 4000 in all; the
        // count tells the client how much it really got.
        const uint32_t n = std::min<uint32_t>(third, 3996);
        wire::Writer(reply.data).put(int32_t(n));
        const auto piece = replyPattern(row->id, n);
        reply.data.insert(reply.data.end(), piece.begin(), piece.end());
        break;
    }
    case A::LutSum: {
        uint16_t sum = 0;
        // Skips the first two bytes of the 514 and adds up the other 512 modulo 65536. With all of
        // them at 255 the total is 130560, which wraps to 65024.
        for (size_t i = 2; i < request.data.size(); ++i)
            sum = uint16_t(sum + request.data[i]);
        reply.data.clear();
        wire::Writer(reply.data).put(sum);
        // Keeps the sum so that 1028 can return it later; before the first 1027 that command
        // answers with its pattern.
        slot = reply.data;
        break;
    }
    }
    return reply;
}

} // namespace vemu
