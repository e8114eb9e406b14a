/*
 * Answers request frames in the place of units that keep files, in five models told apart by
 * serial number. handle picks the command set of the model and turns its result into a reply
 * frame. A file is written by sending chunks into staged_ and then storing them under a name, and
 * read by copying it into selected_ and then fetching chunks, so the order of requests matters and
 * both buffers live on between frames. The Z62, and the Z95 commands outside file transfer, work
 * on records instead, and give a made-up pattern where nothing has been stored.
 */
#include "tests/emulator/file_unit.h"

#include "tests/emulator/emulator.h"

#include <algorithm>

namespace vemu {

namespace {

constexpr uint16_t kSerial = 8007;
constexpr size_t kSerialField = 8;   // as every unit of the family answers it
constexpr size_t kFileOpRequest = 44;
constexpr size_t kZ19OpRequest = 28;
constexpr size_t kChunkHeader = 8;
constexpr uint32_t kSector = 512;
constexpr char kStabLogEntry[] = "log/stab/rec";
constexpr char kStabLogClear[] = "log/stab/clear";
constexpr char kStabLogInfo[] = "log/stab/info";
constexpr char kSdRaw[] = "log/sd_raw";
constexpr char kReadOnly[] = "run/spec/";

uint32_t u32At(const std::vector<uint8_t>& d, size_t at)
{
    uint32_t v = 0;
    wire::Reader(d, at).get(v);
    return v;
}

// Where the Z86 keeps the log entry that (index, base) names: the ring
// holds word 0 of "log/stab/info" + 1 entries.
std::string stabEntryName(const std::map<std::string, std::vector<uint8_t>>& files, uint32_t index,
                          uint32_t base)
{
    // With no info file the ring has one entry, and every index leads to entry 0. If word 0 is 9,
    // the ring has 10 entries, and base 8 with index 3 gives 11 % 10, so "log/stab/rec/1". The
    // 64-bit sums keep 0xFFFFFFFF + 1 from wrapping to a ring of 0, which would divide by zero.
    uint64_t ring = 1;
    if (auto it = files.find(kStabLogInfo); it != files.end() && it->second.size() >= 4)
        ring = uint64_t(u32At(it->second, 0)) + 1;
    return std::string(kStabLogEntry) + "/" + std::to_string((uint64_t(base) + index) % ring);
}

} // namespace

// The two longer prefixes are tried first, then the first character alone decides. A serial that
// fits none, such as "O71-0001", gives nullopt.
std::optional<FileUnitModel> FileUnit::modelFor(const std::string& serial)
{
    if (serial.rfind("KES-485C", 0) == 0)
        return FileUnitModel::Adapter;
    if (serial.rfind("K62", 0) == 0)
        return FileUnitModel::Z62;
    if (serial.empty())
        return std::nullopt;
    switch (serial[0]) {
    case '8':
        return FileUnitModel::Z86;
    case 'D':
        return FileUnitModel::Z95;
    case '7':
        return FileUnitModel::Z19;
    default:
        return std::nullopt;
    }
}

std::optional<wire::Frame> FileUnit::handle(const wire::Frame& request, const std::string& serial,
                                            FileUnitModel model)
{
    // Left empty, r means that the model does not know the command, and the general error reply
    // goes out. A known command that is refused sets r with an error status and answers under its
    // own reply id.
    std::optional<Reply> r;
    if (request.id == kSerial) {
        r = Reply();
        wire::Writer(r->data).text(serial, kSerialField);
    } else if (model == FileUnitModel::Z62) {
        r = z62(request);
    } else if (model == FileUnitModel::Z19) {
        switch (request.id) {
        case 8401:
            r = withStatus(request.data.size() == 24 ? uint8_t(kStatusOk) : uint8_t(kStatusBadRequest));
            break;
        case 8402:
            r = z19Op(request);
            break;
        case 8403:
            r = writeChunk(request);
            break;
        case 8404:
            r = readChunk(request, 0xFFFF);   // the Z19 delivers what is asked
            break;
        }
    } else {
        switch (request.id) {
        case 8402:
            r = fileOp(request, model);
            break;
        case 8403:
            r = writeChunk(request);
            break;
        case 8404:
            r = readChunk(request, limits.readChunk);
            break;
        case 8405:
            r = Reply();
            wire::Writer(r->data).put<uint32_t>(0).put(state);
            break;
        default:
            // The Adapter and the Z86 know nothing beyond the commands above, so anything else
            // gets the error reply.
            if (model == FileUnitModel::Z95)
                r = own(request, model);
        }
    }
    wire::Frame reply;
    if (!r) {
        reply.id = wire::kErrorReply;
        reply.status = kStatusFailed;
        reply.word = request.word;
        return reply;
    }
    reply.id = static_cast<uint16_t>(request.id + wire::kReplyOffset);
    reply.status = r->status;
    // The file commands use the word for a byte count from their handler. The other replies return
    // the word of the request.
    reply.word = (request.id == 8402 || request.id == 8403 || request.id == 8404) ? r->word : request.word;
    reply.data = std::move(r->data);
    return reply;
}

// One request format serves four operations: 1 begins a write, 2 asks for a size, 3 selects a file
// for reading and 4 stores what was staged. The reply is always seven 32-bit figures on success,
// and those the operation does not use stay 0.
FileUnit::Reply FileUnit::fileOp(const wire::Frame& request, FileUnitModel model)
{
    Reply r;
    if (request.data.size() != kFileOpRequest)
        return withStatus(kStatusBadRequest);
    const uint32_t op = u32At(request.data, 0);
    const std::string name = wire::fieldText(request.data.data() + 4, 21);
    const uint32_t arg1 = u32At(request.data, 28), arg2 = u32At(request.data, 32);
    uint32_t figures[7] = {};
    switch (op) {
    case 1:
        staged_.clear();
        figures[3] = limits.writeChunk;
        figures[5] = limits.capacity;
        figures[6] = limits.second;
        break;
    case 2: {
        auto it = files.find(name);
        if (it == files.end())
            return withStatus(kStatusNotFound);
        const size_t size = it->second.size();
        // The raw card image is measured in sectors, so 1536 bytes are reported as 3.
        figures[0] = static_cast<uint32_t>(model == FileUnitModel::Z95 && name == kSdRaw ? size / kSector : size);
        break;
    }
    case 3: {
        std::string key = name;
        if (model == FileUnitModel::Z86 && name == kStabLogEntry)
            key = stabEntryName(files, arg1, arg2);
        auto it = files.find(key);
        if (it == files.end())
            return withStatus(kStatusNotFound);
        // A copy, so storing a new file under this name does not disturb a read already begun.
        // When the file is not found, the earlier selection remains.
        selected_ = it->second;
        if (model == FileUnitModel::Z95 && name == kSdRaw) {
            // For the raw image arg1 is the first sector and arg2 the number of sectors, both
            // clipped to the file. With 2048 bytes, sector 3 and a count of 4, the range is 1536
            // to 2048, one sector.
            const size_t from = std::min<size_t>(size_t(arg1) * kSector, selected_.size());
            const size_t to = std::min<size_t>(from + size_t(arg2) * kSector, selected_.size());
            selected_ = std::vector<uint8_t>(selected_.begin() + from, selected_.begin() + to);
        }
        figures[1] = static_cast<uint32_t>(selected_.size());
        figures[4] = limits.readChunk;
        break;
    }
    case 4:
        // The measured spectra are the unit's own: a write of them is refused.
        if (name.rfind(kReadOnly, 0) == 0)
            return withStatus(kStatusRefused);
        if (model == FileUnitModel::Z86 && name == kStabLogClear) {
            // Only a 4-byte write of the value 1 clears the log. Other content removes nothing but
            // still succeeds, and the name itself is never stored as a file.
            if (staged_.size() == 4 && u32At(staged_, 0) == 1)
                for (auto it = files.begin(); it != files.end();)
                    it = it->first.rfind(std::string(kStabLogEntry) + "/", 0) == 0 ? files.erase(it) : std::next(it);
        } else {
            files[name] = staged_;
        }
        // The size must be taken before the buffer is emptied for the next write.
        figures[2] = static_cast<uint32_t>(staged_.size());
        staged_.clear();
        break;
    default:
        return withStatus(kStatusBadRequest);
    }
    wire::Writer w(r.data);
    for (uint32_t f : figures)
        w.put(f);
    return r;
}

// The Z19 has its own operation numbers and answers with a count in the word instead of figures.
// Operations 2 and 3 read and write the same record, as do 4 and 5, while 6 and 7 work on raw
// memory. Staged bytes remain after a write until operation 0 clears them.
FileUnit::Reply FileUnit::z19Op(const wire::Frame& request)
{
    if (request.data.size() != kZ19OpRequest)
        return withStatus(kStatusBadRequest);
    const uint32_t op = u32At(request.data, 0), arg1 = u32At(request.data, 4), arg2 = u32At(request.data, 8);
    static const char* const kRecords[] = {"", "status", "params", "params", "mca_params", "mca_params"};
    static const size_t kSizes[] = {0, 1032, 8, 8, 6, 6};
    Reply r;
    switch (op) {
    case 0:
        staged_.clear();
        // The word has 16 bits, so a larger capacity is reported as 65535 rather than cut to its
        // low bits.
        r.word = static_cast<uint16_t>(std::min<uint32_t>(limits.z19Capacity, 0xFFFF));
        break;
    case 1:
    case 2:
    case 4: {
        auto& file = files[kRecords[op]];
        // The first read fills an absent record with a pattern of its proper size and keeps it, so
        // later reads return the same bytes.
        if (file.empty())
            file = replyPattern(static_cast<uint16_t>(8402 + op), kSizes[op]);
        selected_ = file;
        r.word = static_cast<uint16_t>(selected_.size());
        break;
    }
    case 3:
    case 5:
        // A record is replaced only as a whole: operation 3 needs exactly 8 staged bytes,
        // operation 5 exactly 6.
        if (staged_.size() != kSizes[op])
            return withStatus(kStatusBadRequest);
        files[kRecords[op]] = staged_;
        break;
    case 6:
        // Added in 64 bits, so a start near 0xFFFFFFFF cannot wrap round and pass. The length must
        // also fit the 16-bit word that reports it.
        if (uint64_t(arg1) + arg2 > memory.size() || arg2 > 0xFFFF)
            return withStatus(kStatusBadRequest);
        selected_.assign(memory.begin() + arg1, memory.begin() + arg1 + arg2);
        r.word = static_cast<uint16_t>(arg2);
        break;
    case 7:
        if (uint64_t(arg1) + arg2 > memory.size() || staged_.size() != arg2)
            return withStatus(kStatusBadRequest);
        std::copy(staged_.begin(), staged_.end(), memory.begin() + arg1);
        break;
    default:
        return withStatus(kStatusBadRequest);
    }
    return r;
}

FileUnit::Reply FileUnit::writeChunk(const wire::Frame& request)
{
    const uint32_t offset = u32At(request.data, 0), length = u32At(request.data, 4);
    if (request.data.size() < kChunkHeader || request.data.size() - kChunkHeader != length)
        return withStatus(kStatusBadRequest);
    uint32_t n = length;
    // A limit of 0 takes the whole chunk. With a limit of 64, a chunk of 100 bytes is accepted in
    // part and the word says 64, so the sender has to go on from there.
    if (limits.acceptPerChunk > 0)
        n = std::min(n, limits.acceptPerChunk);
    // The buffer only grows. A gap before the offset is filled with zeros, and a chunk sent again
    // overwrites its range without losing what follows.
    if (staged_.size() < size_t(offset) + n)
        staged_.resize(size_t(offset) + n, 0);
    std::copy_n(request.data.begin() + kChunkHeader, n, staged_.begin() + offset);
    Reply r;
    r.word = static_cast<uint16_t>(n);
    return r;
}

FileUnit::Reply FileUnit::readChunk(const wire::Frame& request, uint32_t largest)
{
    if (request.data.size() != kChunkHeader)
        return withStatus(kStatusBadRequest);
    const uint32_t offset = u32At(request.data, 0), length = u32At(request.data, 4);
    // Clipping the start first keeps the subtraction below from going negative. With 100 bytes
    // selected, offset 64 and length 64 give 36 bytes, and an offset past the end gives none, with
    // a good status.
    const size_t start = std::min<size_t>(offset, selected_.size());
    const size_t n = std::min<size_t>({length, largest, selected_.size() - start, 0xFFFF});
    Reply r;
    r.word = static_cast<uint16_t>(n);
    r.data.assign(selected_.begin() + start, selected_.begin() + start + n);
    return r;
}

std::optional<FileUnit::Reply> FileUnit::own(const wire::Frame& request, FileUnitModel)
{
    // Z95: id -> request size, reply size, and where a "set" keeps its record.
    struct Row {
        uint16_t id;
        size_t request, reply;
        uint16_t slot;
    };
    // A set command names the id of its read command as the slot, so what 8202 stores is what 8201
    // returns. Slot 0 keeps nothing: 8206 and 8545 check the size and drop the data.
    static const Row kRows[] = {
        {8201, 0, 252, 8201}, {8202, 252, 0, 8201}, {8203, 0, 56, 0},    {8206, 4, 0, 0},
        {8520, 0, 18, 8520},  {8521, 18, 0, 8520},  {8535, 0, 0, 0},     {8540, 0, 176, 0},
        {8545, 4, 0, 0},      {8008, 0, 4, 8008},   {8105, 4, 0, 8008},
    };
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (r.id == request.id)
            row = &r;
    if (!row)
        return std::nullopt;
    if (request.data.size() != row->request)
        return withStatus(kStatusBadRequest);
    Reply r;
    const auto key = std::make_pair(row->slot, uint16_t(0));
    if (row->request > 0 && row->slot != 0)
        records[key] = request.data;
    if (row->reply > 0) {
        auto it = records.find(key);
        // Until a set has stored something, the reply is a pattern of the size in the table.
        r.data = it != records.end() ? it->second : replyPattern(row->id, row->reply);
    }
    return r;
}

std::optional<FileUnit::Reply> FileUnit::z62(const wire::Frame& request)
{
    const uint16_t node = request.word;
    // Records are kept per node. The node also goes into the pattern's seed, so that units without
    // a record can be told apart.
    auto stored = [&](uint16_t id, size_t size) {
        auto it = records.find({id, node});
        return it != records.end() ? it->second : replyPattern(static_cast<uint16_t>(id + node), size);
    };
    auto expect = [&](size_t size) { return request.data.size() == size; };
    Reply r;
    switch (request.id) {
    case 8201: {
        // The parameter block's size follows the kind of unit at the node.
        const uint8_t kind = node & 0xFF;
        // Node 5 is tested before the low byte. Node 0x0102 has kind 2 and gives 108 bytes.
        const size_t size = node == 5 ? 120 : kind == 2 ? 108 : kind == 3 ? 168 : 8;
        // Read under 8202, the id under which the write stores it.
        r.data = stored(8202, size);
        break;
    }
    case 8202:
    case 8104:
        if (request.data.empty())
            return withStatus(kStatusBadRequest);
        records[{request.id, node}] = request.data;
        break;
    case 8301:
        r.data = stored(8301, 54);
        break;
    case 8302:
        r.data = stored(8302, 152);
        break;
    case 8303:
        if (node != 5)
            return withStatus(kStatusWrongUnit);
        r.data = stored(8303, 136);
        break;
    case 8304:
        r.data = stored(8304, 140);
        break;
    case 8411:
        return withStatus(expect(3) ? uint8_t(kStatusOk) : uint8_t(kStatusBadRequest));
    case 8412:
    case 8414:
        return withStatus(expect(12) ? uint8_t(kStatusOk) : uint8_t(kStatusBadRequest));
    case 8413:
        return withStatus(expect(20) && node == 5 ? uint8_t(kStatusOk) : uint8_t(kStatusBadRequest));
    case 8415:
        r.data = stored(8415, 80);
        break;
    case 8416:
    case 8021:
        break;
    case 8001: {
        // A record kept under 8001 for this node replaces the default text.
        auto it = records.find({8001, node});
        if (it != records.end())
            r.data = it->second;
        else
            wire::Writer(r.data).text("Z62-1.07", 8);
        break;
    }
    case 8100:
        wire::Writer(r.data).put<uint32_t>(4096);
        break;
    case 8101: {
        if (!expect(2))
            return withStatus(kStatusBadRequest);
        uint16_t block = 0;
        wire::Reader(request.data).get(block);
        // Flash blocks share the map with the command records, so their keys start at 0x4000:
        // block 3 is kept under 0x4003.
        r.data = stored(static_cast<uint16_t>(0x4000 + block), 64);
        break;
    }
    case 8102: {
        if (request.data.size() < 2)
            return withStatus(kStatusBadRequest);
        uint16_t block = 0;
        wire::Reader(request.data).get(block);
        records[{static_cast<uint16_t>(0x4000 + block), node}] =
            std::vector<uint8_t>(request.data.begin() + 2, request.data.end());
        break;
    }
    case 8103:
        return withStatus(expect(8) ? uint8_t(kStatusOk) : uint8_t(kStatusBadRequest));
    default:
        return std::nullopt;
    }
    return r;
}

} // namespace vemu
