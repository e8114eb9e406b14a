/*
 * Answers the commands of a family of handheld instruments from tables that give each command its
 * exact request size, its reply size and an action. A serial's first character selects the table
 * through modelFor, and handle then finds the row, checks the request length and carries out the
 * action. Most tables are built as edits of the Z67's, so a change there reaches the members
 * derived from it. Stored records, calibration spectra and the transfer buffer belong to the
 * Handheld object and last from one request to the next. Commands with nothing stored to return
 * answer with replyPattern's predictable bytes.
 */
#include "tests/emulator/handheld.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace vemu {

// Several ids can share one action, and the same id can mean different things in different tables:
// 8211 is a plain acknowledgement for the Z67 but prepares a transfer for the Z93.
enum class Act {
    Ack,         // no data back (a reply pattern when the row has a reply)
    Serial,      // the serial text
    Get,         // the stored record of `slot`, else the pattern
    Set,         // store the request in `slot`
    CalibUpload,
    CalibDownload,
    TxInfo,
    TxPrepare,
    TxGet,
    TxPrepareWord,   // TxPrepare whose reply word carries the prepare result
    PalletHole,      // the 40-byte query comes back with the hole status at 12
};

// The request size is enforced exactly by handle. The reply size sets the length of patterns, the
// serial field and the prepare reply; other actions determine their own length. The slot matters
// only to Get and Set, and such a pair must use the same slot and matching sizes.
struct HandheldCommand {
    uint16_t id;
    uint32_t request;
    uint32_t reply;
    Act act;
    int slot;
};

namespace {

// Slots of the records a Z67 keeps.
enum Slot { kNone, kDateTime, kEventFilter, kInhibition, kParams, kGps, kLeds, kMethods, kNuclib, kVirtual, kTime, kDate, kUser };

// The Z67's commands: id, request bytes, reply bytes.
const std::vector<HandheldCommand> kZ67 = {
    {8001, 0, 415, Act::Ack, kNone},       {8002, 0, 24, Act::Get, kDateTime},
    {8003, 24, 0, Act::Set, kDateTime},    {8007, 0, 4, Act::Serial, kNone},
    {8011, 8, 0, Act::Ack, kNone},         {8015, 0, 8, Act::Get, kEventFilter},
    {8016, 8, 0, Act::Set, kEventFilter},  {8017, 0, 4, Act::Get, kInhibition},
    {8018, 4, 0, Act::Set, kInhibition},   {8021, 0, 0, Act::Ack, kNone},
    {8031, 4, 0, Act::Ack, kNone},         {8041, 4, 0, Act::Ack, kNone},
    {8201, 0, 1398, Act::Get, kParams},    {8202, 1398, 0, Act::Set, kParams},
    {8203, 0, 372, Act::Ack, kNone},       {8204, 0, 4, Act::Get, kGps},
    {8205, 4, 0, Act::Set, kGps},          {8210, 0, 0, Act::Ack, kNone},
    {8211, 4, 0, Act::Ack, kNone},         {8215, 4, 0, Act::Ack, kNone},
    {8220, 0, 0, Act::Ack, kNone},         {8221, 0, 0, Act::Ack, kNone},
    {8225, 0, 0, Act::Ack, kNone},         {8301, 4, 0, Act::Set, kLeds},
    {8302, 0, 4, Act::Get, kLeds},         {8304, 0, 0, Act::Ack, kNone},
    {8305, 0, 0, Act::Ack, kNone},         {8306, 0, 0, Act::Ack, kNone},
    {8307, 4, 0, Act::Ack, kNone},         {8308, 0, 0, Act::Ack, kNone},
    {8309, 0, 0, Act::Ack, kNone},         {8310, 0, 0, Act::Ack, kNone},
    {8311, 4, 0, Act::Ack, kNone},         {8312, 12, 0, Act::Ack, kNone},
    {8313, 0, 0, Act::Ack, kNone},         {8314, 0, 0, Act::Ack, kNone},
    {8315, 8, 0, Act::Ack, kNone},         {8319, 0, 92, Act::Ack, kNone},
    {8320, 280, 0, Act::Ack, kNone},       {8321, 4, 10, Act::Ack, kNone},
    {8325, 4, 0, Act::Ack, kNone},         {8326, 0, 0, Act::Ack, kNone},
    {8330, 0, 4, Act::Ack, kNone},         {8331, 0, 0, Act::Ack, kNone},
    {8332, 4, 0, Act::Ack, kNone},         {8333, 0, 0, Act::Ack, kNone},
    {8334, 4, 4, Act::Ack, kNone},         {8345, 0, 324, Act::Ack, kNone},
    {8346, 16, 1012, Act::Get, kMethods},  {8349, 1012, 0, Act::Set, kMethods},
    {8350, 22, 0, Act::Ack, kNone},        {8352, 4270, 0, Act::CalibUpload, kNone},
    {8353, 22, 4270, Act::CalibDownload, kNone},
    {8360, 4, 0, Act::Ack, kNone},         {8361, 0, 0, Act::Ack, kNone},
    {8370, 4, 0, Act::Ack, kNone},         {8400, 0, 0, Act::Ack, kNone},
    {8401, 0, 0, Act::Ack, kNone},         {8410, 4, 8, Act::TxInfo, kNone},
    {8411, 68, 68, Act::TxPrepare, kNone}, {8412, 12, 8178, Act::TxGet, kNone},
    {8420, 8, 0, Act::Ack, kNone},         {8421, 0, 44, Act::Ack, kNone},
    {8423, 0, 2117, Act::Ack, kNone},      {8424, 0, 2117, Act::Ack, kNone},
    {8425, 255, 1653, Act::Ack, kNone},    {8426, 255, 1837, Act::Ack, kNone},
    {8427, 257, 0, Act::Ack, kNone},       {8428, 4, 0, Act::Ack, kNone},
    {8429, 255, 0, Act::Ack, kNone},       {8431, 0, 0, Act::Ack, kNone},
    {8432, 255, 0, Act::Ack, kNone},       {8435, 140, 0, Act::Ack, kNone},
    {8436, 232, 0, Act::Ack, kNone},       {8437, 52, 0, Act::Ack, kNone},
    {8438, 66, 0, Act::Ack, kNone},        {8450, 0, 0, Act::Ack, kNone},
    {8455, 0, 0, Act::Ack, kNone},         {8456, 0, 0, Act::Ack, kNone},
    {8460, 4, 0, Act::Ack, kNone},         {8470, 0, 0, Act::Ack, kNone},
    {8480, 4, 14444, Act::Get, kNuclib},   {8481, 14444, 0, Act::Set, kNuclib},
    {8510, 255, 0, Act::Ack, kNone},       {8520, 0, 0, Act::Ack, kNone},
    {8530, 4, 6124, Act::Ack, kNone},      {8531, 0, 8, Act::Ack, kNone},
    {8540, 4, 0, Act::Ack, kNone},         {8550, 340, 0, Act::Ack, kNone},
    {8551, 68, 0, Act::Ack, kNone},        {8560, 4, 776, Act::Get, kVirtual},
    {8561, 776, 0, Act::Set, kVirtual},    {8565, 264, 0, Act::Ack, kNone},
    {8566, 0, 0, Act::Ack, kNone},         {8567, 0, 0, Act::Ack, kNone},
    {8570, 0, 0, Act::Ack, kNone},         {8571, 0, 0, Act::Ack, kNone},
    {8572, 0, 2308, Act::Ack, kNone},      {8573, 36, 0, Act::Ack, kNone},
};

// The other members, each told as its edits of the Z67's table: the ids it
// lacks, then its rows (new ids, or ids whose sizes or meaning differ).
std::vector<HandheldCommand> member(std::initializer_list<uint16_t> lacks,
                                    std::initializer_list<HandheldCommand> rows)
{
    // Keyed by id, so a later row replaces an earlier one instead of adding a second. This
    // function reads kZ67 during static initialisation, so kZ67 must stay defined above the tables
    // built from it.
    std::map<uint16_t, HandheldCommand> table;
    for (const HandheldCommand& c : kZ67)
        table[c.id] = c;
    // Runs before the new rows go in, so an id listed both as lacking and as a row ends up
    // present. Erasing an id that is not there does nothing.
    for (uint16_t id : lacks)
        table.erase(id);
    // For the Z31, for example, 8007 comes in with a reply of 4 bytes from the Z67 and leaves with
    // 8.
    for (const HandheldCommand& c : rows)
        table[c.id] = c;
    std::vector<HandheldCommand> out;
    for (const auto& [id, c] : table)
        out.push_back(c);
    return out;
}

// The larger parameter and method records change in both directions, Get and Set, because a stored
// record is returned at the length it was sent.
const std::vector<HandheldCommand> kZ35 = member(
    {8211, 8423},
    {{8201, 0, 2146, Act::Get, kParams}, {8202, 2146, 0, Act::Set, kParams},
     {8346, 16, 1154, Act::Get, kMethods}, {8349, 1154, 0, Act::Set, kMethods},
     {8545, 4, 0, Act::Ack, kNone}});

// Here 8554 is the one command in these tables that uses PalletHole. Its 40-byte request leaves
// room for the status written at offset 12.
const std::vector<HandheldCommand> kZ31 = member(
    {8211, 8225, 8423, 8530, 8531, 8551, 8560, 8561, 8565, 8566, 8567, 8570, 8571, 8572, 8573},
    {{8007, 0, 8, Act::Serial, kNone},     {8015, 0, 4, Act::Get, kEventFilter},
     {8016, 4, 0, Act::Set, kEventFilter}, {8201, 0, 708, Act::Get, kParams},
     {8202, 708, 0, Act::Set, kParams},    {8203, 0, 364, Act::Ack, kNone},
     {8204, 0, 8, Act::Get, kGps},         {8205, 8, 0, Act::Set, kGps},
     {8215, 8, 0, Act::Ack, kNone},        {8311, 8, 0, Act::Ack, kNone},
     {8330, 0, 8, Act::Ack, kNone},        {8309, 4, 0, Act::Ack, kNone},
     {8429, 255, 0, Act::Ack, kNone},      {8540, 116, 4, Act::Ack, kNone},
     {8542, 0, 4, Act::Ack, kNone},        {8545, 40, 0, Act::Ack, kNone},
     {8546, 4, 0, Act::Ack, kNone},        {8550, 0, 1000, Act::Ack, kNone},
     {8552, 0, 116, Act::Ack, kNone},      {8553, 0, 4, Act::Ack, kNone},
     {8554, 40, 40, Act::PalletHole, kNone}, {8610, 0, 0, Act::Ack, kNone}});

// The Z58 and the Z46 speak the same set.
const std::vector<HandheldCommand> kZ58 = member(
    {8017, 8018, 8041, 8204, 8205, 8225, 8301, 8302, 8315, 8401, 8421, 8550, 8551, 8561, 8565, 8566,
     8567, 8571, 8572, 8573},
    {{8001, 0, 383, Act::Ack, kNone},       {8201, 0, 522, Act::Get, kParams},
     {8202, 522, 0, Act::Set, kParams},     {8203, 0, 200, Act::Ack, kNone},
     {8309, 4, 0, Act::Ack, kNone},         {8319, 0, 112, Act::Ack, kNone},
     {8320, 284, 0, Act::Ack, kNone},       {8346, 16, 1598, Act::Get, kMethods},
     {8349, 1598, 0, Act::Set, kMethods},   {8429, 255, 0, Act::Ack, kNone},
     {8560, 12004, 0, Act::Ack, kNone},     {8570, 66, 0, Act::Ack, kNone}});

// Built the other way round from the tables above: only listed ids are taken from the Z67, so a
// command added there does not appear here unless it is also named in keeps.
const std::vector<HandheldCommand> kZ43 = [] {
    const std::set<uint16_t> keeps = {8001, 8007, 8011, 8015, 8016, 8017, 8018, 8021, 8031, 8041, 8201,
                                      8202, 8203, 8204, 8205, 8210, 8215, 8220, 8221, 8301, 8302, 8306,
                                      8307, 8308, 8311, 8312, 8315, 8319, 8320, 8321, 8330, 8331, 8332,
                                      8333, 8334, 8400, 8401, 8410, 8411, 8412, 8420, 8421, 8424, 8425,
                                      8426, 8427, 8428, 8431, 8432, 8435, 8436, 8437, 8438};
    std::map<uint16_t, HandheldCommand> table;
    // Empty edits make member return the Z67's table unchanged.
    for (const HandheldCommand& c : member({}, {}))
        if (keeps.count(c.id))
            table[c.id] = c;
    // These rows override kept ones and can bring back ids missing from keeps. 8002 and 8003
    // return this way with the kTime slot instead of kDateTime, while 8411 becomes the variant
    // that also sets the reply word.
    const HandheldCommand own[] = {
        {8001, 0, 447, Act::Ack, kNone},       {8002, 0, 24, Act::Get, kTime},
        {8003, 24, 0, Act::Set, kTime},        {8007, 0, 8, Act::Serial, kNone},
        {8012, 0, 24, Act::Get, kDate},        {8013, 24, 0, Act::Set, kDate},
        {8015, 0, 4, Act::Get, kEventFilter},  {8016, 4, 0, Act::Set, kEventFilter},
        {8201, 0, 1408, Act::Get, kParams},    {8202, 1408, 0, Act::Set, kParams},
        {8203, 0, 356, Act::Ack, kNone},       {8204, 0, 8, Act::Get, kGps},
        {8205, 8, 0, Act::Set, kGps},          {8215, 8, 0, Act::Ack, kNone},
        {8307, 6, 0, Act::Ack, kNone},         {8311, 8, 0, Act::Ack, kNone},
        {8319, 0, 88, Act::Ack, kNone},        {8330, 0, 8, Act::Ack, kNone},
        {8411, 68, 68, Act::TxPrepareWord, kNone},
        {8309, 82, 0, Act::Ack, kNone},        {8310, 4, 0, Act::Ack, kNone},
        {8326, 0, 0, Act::Ack, kNone},         {8340, 0, 0, Act::Ack, kNone},
        {8341, 0, 0, Act::Ack, kNone},         {8350, 4, 0, Act::Ack, kNone},
        {8429, 255, 0, Act::Ack, kNone},       {8450, 4, 0, Act::Ack, kNone},
        {8460, 108, 0, Act::Ack, kNone},       {8465, 4, 0, Act::Set, kUser},
        {8466, 0, 4, Act::Get, kUser},         {8470, 0, 0, Act::Ack, kNone},
        {8471, 0, 0, Act::Ack, kNone},         {8480, 4, 1348, Act::Ack, kNone},
        {8485, 64, 4, Act::Ack, kNone},        {8486, 64, 4, Act::Ack, kNone},
        {8490, 0, 0, Act::Ack, kNone},
    };
    for (const HandheldCommand& c : own)
        table[c.id] = c;
    std::vector<HandheldCommand> out;
    // The map hands out its rows in ascending id order, one for each id.
    for (const auto& [id, c] : table)
        out.push_back(c);
    return out;
}();

// The Z93's own short set (8007 answers the identification).
const std::vector<HandheldCommand> kZ93 = {
    {8007, 0, 8, Act::Serial, kNone},      {8201, 0, 1112, Act::Get, kParams},
    {8202, 1112, 0, Act::Set, kParams},    {8203, 0, 1132, Act::Ack, kNone},
    {8210, 4, 8, Act::TxInfo, kNone},      {8211, 68, 68, Act::TxPrepare, kNone},
    {8212, 12, 8178, Act::TxGet, kNone},   {8220, 12, 0, Act::Ack, kNone},
    {8221, 0, 224, Act::Ack, kNone},       {8222, 0, 52, Act::Ack, kNone},
    {8230, 0, 0, Act::Ack, kNone},
};

// Calibration spectrum key (22 bytes) and record (4270 bytes): A is the u16
// at 0 in both; B the u16 at 18 of the key and the i32 at 18 of the record.
std::pair<uint16_t, int32_t> keyOf(const std::vector<uint8_t>& data, bool record)
{
    // Both forms must produce the same pair for the same spectrum, since uploads are stored under
    // the record's pair and downloads look up the key's.
    uint16_t a = 0;
    wire::Reader(data, 0).get(a);
    if (record) {
        int32_t b = 0;
        wire::Reader(data, 18).get(b);
        return {a, b};
    }
    // Read as unsigned 16-bit and then widened, so 40000 stays 40000 and compares equal to the
    // same value held as i32 in a record.
    uint16_t b = 0;
    wire::Reader(data, 18).get(b);
    return {a, b};
}

} // namespace

// Returns a pointer to a table that lives as long as the program, so the caller owns nothing. An
// empty serial or an unlisted first character gives null, which must be checked before calling
// handle, as that takes a reference. The match is case-sensitive.
const std::vector<HandheldCommand>* Handheld::modelFor(const std::string& serial)
{
    if (serial.empty())
        return nullptr;
    switch (serial[0]) {
    case 'C': return &kZ67;
    case 'L': return &kZ35;
    case 'E': return &kZ31;
    case 'F':
    case 'J': return &kZ58;
    case 'B': return &kZ43;
    case 'G': return &kZ93;
    default: return nullptr;
    }
}

void Handheld::setPrepareWord(uint16_t word) { prepareWord_ = word; }
void Handheld::setHoleStatus(uint32_t status) { holeStatus_ = status; }

// Replaces the whole buffer that the prepare and get commands serve. Changing it between those two
// commands makes the announced size and chunk count out of date.
void Handheld::setTransfer(std::vector<uint8_t> data, uint32_t chunkSize)
{
    transfer_ = std::move(data);
    // At least 1, because the prepare reply divides by it.
    chunkSize_ = std::max<uint32_t>(1, chunkSize);
}

// The table comes from the caller and is not checked against the serial, which is used only as
// text for the Serial action. Each request gets a reply, including unknown or badly sized ones, so
// the optional is filled on each path.
std::optional<wire::Frame> Handheld::handle(const wire::Frame& request, const std::string& serial,
                                            const std::vector<HandheldCommand>& model)
{
    wire::Frame reply;
    // Echoes the request's word unless TxPrepareWord replaces it further down.
    reply.word = request.word;
    const auto row = std::find_if(model.begin(), model.end(),
                                  [&](const HandheldCommand& c) { return c.id == request.id; });
    // An id outside the table is answered under the common error id, not under its own reply id.
    if (row == model.end()) {
        reply.id = wire::kErrorReply;
        reply.status = kStatusFailed;
        return reply;
    }
    reply.id = static_cast<uint16_t>(request.id + wire::kReplyOffset);
    // Both shorter and longer requests are refused. The actions below rely on this: they copy,
    // store and index the data without checking its length again.
    if (request.data.size() != row->request) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    auto pattern = [&] { return replyPattern(row->id, row->reply); };
    switch (row->act) {
    case Act::Ack:
        if (row->reply > 0)
            reply.data = pattern();
        break;
    case Act::Serial:
        wire::Writer(reply.data).text(serial, row->reply);
        break;
    // The bytes of the request do not choose the record: 8346 takes 16 bytes, yet returns whatever
    // 8349 stored last. Until a Set has filled the slot, the reply is the pattern at the row's
    // size.
    case Act::Get: {
        auto it = slots_.find(row->slot);
        reply.data = it != slots_.end() ? it->second : pattern();
        break;
    }
    // Records are kept by slot alone, not by serial or table, so the last Set on this object wins.
    // The length check above ensures that the record has the size its matching Get promises.
    case Act::Set:
        slots_[row->slot] = request.data;
        break;
    // A second upload with the same A and B replaces the first.
    case Act::CalibUpload:
        calibSpectra_[keyOf(request.data, true)] = request.data;
        break;
    case Act::CalibDownload: {
        auto it = calibSpectra_.find(keyOf(request.data, false));
        // Only the status tells the caller that nothing was stored under this key; no data is
        // added.
        if (it == calibSpectra_.end())
            reply.status = kStatusNotFound;
        else
            reply.data = it->second;
        break;
    }
    // Hands out the handle that TxGet later demands. The reply is the same whatever the request
    // holds or the buffer contains.
    case Act::TxInfo:
        wire::Writer(reply.data).put<uint32_t>(0).put<uint32_t>(kHandheldTxHandle);
        break;
    // Sets the word, then continues into TxPrepare for the data, so the two variants differ only
    // in that word.
    case Act::TxPrepareWord:
        reply.word = prepareWord_;
        [[fallthrough]];
    case Act::TxPrepare: {
        const uint32_t size = static_cast<uint32_t>(transfer_.size());
        // Rounds up so that a partial last chunk is counted: 10000 bytes in chunks of 4096 give
        // 14095 / 4096 = 3. An empty buffer gives 0 chunks.
        const uint32_t chunks = (size + chunkSize_ - 1) / chunkSize_;
        wire::Writer(reply.data).put<uint32_t>(0).put(size).put(chunkSize_).put(chunks);
        // Fills the rest of the fixed-size reply with zeros after the four numbers.
        reply.data.resize(row->reply, 0);
        break;
    }
    case Act::PalletHole:
        // The query is copied first and then four of its bytes are overwritten, so everything
        // outside offsets 12 to 15 returns as sent.
        reply.data = request.data;
        std::memcpy(reply.data.data() + 12, &holeStatus_, 4);
        break;
    // No read position is kept, so chunks may be fetched again or in any order. The reply is a
    // count, a zero and the data, so its length follows the chunk size and not the size in the
    // row.
    case Act::TxGet: {
        uint32_t offset = 0, handle = 0;
        wire::Reader r(request.data);
        r.get(offset);
        r.get(handle);
        if (handle != kHandheldTxHandle) {
            reply.status = kStatusBadRequest;
            break;
        }
        // An offset beyond the end is pulled back to the end, which gives an empty chunk and not
        // an error. With 10000 bytes and chunks of 4096, offset 8192 delivers the last 1808.
        const size_t start = std::min<size_t>(offset, transfer_.size());
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunkSize_, transfer_.size() - start));
        wire::Writer(reply.data).put(n).put<uint32_t>(0).bytes(transfer_.data() + start, n);
        break;
    }
    }
    return reply;
}

// Depends only on the id and size, so the expected bytes can be worked out without the emulator's
// state.
std::vector<uint8_t> replyPattern(uint16_t commandId, size_t size)
{
    std::vector<uint8_t> out(size);
    // For id 8001 (0x1F41) the low byte of the exclusive-or is 0x5E, or 94, so the pattern starts
    // 95, 102, 109. The cast wraps it modulo 256, and it repeats after 256 bytes.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((commandId ^ (commandId >> 8)) + 7 * i + 1);
    return out;
}

} // namespace vemu
