#include "tests/emulator/instrument.h"

#include <ctime>

namespace vemu {

namespace {

constexpr unsigned bit(UnitKind k) { return 1u << static_cast<unsigned>(k); }
constexpr unsigned kAnyUnit = bit(UnitKind::Main) | bit(UnitKind::Segment) | bit(UnitKind::Stepper);
constexpr size_t kAny = 65535;

// Serial-number and firmware texts travel in 8-byte fields.
std::vector<uint8_t> text8(const std::string& s)
{
    std::vector<uint8_t> out;
    wire::Writer(out).text(s, 8);
    return out;
}

template <typename T> T readAt(const std::vector<uint8_t>& data, size_t offset)
{
    T v{};
    wire::Reader(data, offset).get(v);
    return v;
}

} // namespace

Instrument::Instrument(const Config& config) : config_(config)
{
    main_.kind = UnitKind::Main;
    main_.node = 2;
    main_.serial = config_.serial;
    main_.firmware = config_.firmwareVersion;
    main_.modelRevision = config_.modelRevision;
    for (int i = 0; i < 8; ++i) {
        Unit& s = segments_[i];
        s.kind = UnitKind::Segment;
        s.index = i;
        s.node = 16 + i;
        s.serial = "D7100" + std::to_string(10 + i);
        s.firmware = config_.firmwareVersion;
    }
    for (int j = 0; j < 2; ++j) {
        Unit& d = steppers_[j];
        d.kind = UnitKind::Stepper;
        d.index = j;
        d.node = 32 + j;
        d.serial = "S71000" + std::to_string(1 + j);
        d.firmware = config_.firmwareVersion;
    }
}

void Instrument::setSerial(const std::string& serial)
{
    config_.serial = serial;
    main_.serial = serial;
}

Unit* Instrument::unitForWord(uint16_t word)
{
    if (word >= 16 && word < 24)
        return &segments_[word - 16];
    if (word == 32 || word == 33)
        return &steppers_[word - 32];
    // Node 2, the identification address 1, and a word that carries a
    // time-out (commands sent without a node) all reach the main board.
    return &main_;
}

const std::vector<Instrument::Command>& Instrument::commands()
{
    static const std::vector<Command> table = {
        {8001, kAnyUnit, 0, kAny, &Instrument::fwVersion},
        {8002, kAnyUnit, 0, kAny, &Instrument::getTime},
        {8003, kAnyUnit, 24, 24, &Instrument::setTime},
        {8007, kAnyUnit, 0, kAny, &Instrument::getSerial},
        {8008, kAnyUnit, 0, kAny, &Instrument::getModelRev},
        {8021, kAnyUnit, 0, kAny, &Instrument::restart},
        {8100, kAnyUnit, 0, kAny, &Instrument::eraseFlash},
        {8101, kAnyUnit, 2, 2, &Instrument::readFlash},
        {8102, kAnyUnit, 2, 2 + 65533, &Instrument::writeFlash},
        {8103, kAnyUnit, 8, 8, &Instrument::flashFirmware},
        {8104, kAnyUnit, 8, 8, &Instrument::setSerialCmd},
        {8105, kAnyUnit, 4, 4, &Instrument::setModelRev},
        {1001, kAnyUnit, 0, kAny, &Instrument::legacyProbe},
        {1109, kAnyUnit, 0, kAny, &Instrument::legacyProbe},
    };
    return table;
}

std::optional<wire::Frame> Instrument::handle(const wire::Frame& request)
{
    // Posing as one of the two older probes: the logger's own command set is
    // not there, so only that probe's command is answered.
    if (config_.pose != Pose::SerialNumber) {
        const uint16_t own = config_.pose == Pose::Z47 ? 1109 : 1001;
        if (request.id != own)
            return std::nullopt;
    }

    Unit* unit = unitForWord(request.word);
    if (!unit)
        return std::nullopt;

    wire::Frame reply;
    reply.word = request.word;
    const Command* cmd = nullptr;
    for (const Command& c : commands())
        if (c.id == request.id)
            cmd = &c;
    if (!cmd) {
        reply.id = wire::kErrorReply;
        reply.status = kStatusFailed;
        return reply;
    }
    reply.id = static_cast<uint16_t>(request.id + wire::kReplyOffset);
    if (!(cmd->units & bit(unit->kind))) {
        reply.status = kStatusWrongUnit;
        return reply;
    }
    if (request.data.size() < cmd->minData || request.data.size() > cmd->maxData) {
        reply.status = kStatusBadRequest;
        return reply;
    }
    Reply r = (this->*cmd->handler)(*unit, request);
    if (r.silent)
        return std::nullopt;
    reply.status = r.status;
    if (r.status == kStatusOk)
        reply.data = std::move(r.data);
    return reply;
}

wire::Frame Instrument::discoveryReply() const
{
    wire::Frame f;
    f.id = wire::kDiscoveryReply;
    wire::Writer(f.data).text(config_.serial, 10).text("127.0.0.1", 16).text("", 40);
    return f;
}

Instrument::Reply Instrument::fwVersion(Unit& unit, const wire::Frame&)
{
    return {kStatusOk, text8(unit.firmware)};
}

Instrument::Reply Instrument::getTime(Unit&, const wire::Frame&)
{
    const time_t t = time(nullptr) + clockOffsetS_;
    tm c{};
    gmtime_r(&t, &c);
    Reply r;
    wire::Writer(r.data)
        .put<int32_t>(c.tm_year + 1900)
        .put<int32_t>(c.tm_mon + 1)
        .put<int32_t>(c.tm_mday)
        .put<int32_t>(c.tm_hour)
        .put<int32_t>(c.tm_min)
        .put<int32_t>(c.tm_sec);
    return r;
}

Instrument::Reply Instrument::setTime(Unit&, const wire::Frame& request)
{
    int32_t v[6];
    wire::Reader in(request.data);
    for (int32_t& x : v)
        in.get(x);
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59
        || v[5] < 0 || v[5] > 60)
        return {kStatusBadRequest, {}};
    tm c{};
    c.tm_year = v[0] - 1900;
    c.tm_mon = v[1] - 1;
    c.tm_mday = v[2];
    c.tm_hour = v[3];
    c.tm_min = v[4];
    c.tm_sec = v[5];
    clockOffsetS_ = static_cast<int64_t>(timegm(&c)) - static_cast<int64_t>(time(nullptr));
    return {};
}

Instrument::Reply Instrument::getSerial(Unit& unit, const wire::Frame&)
{
    return {kStatusOk, text8(unit.serial)};
}

Instrument::Reply Instrument::getModelRev(Unit& unit, const wire::Frame&)
{
    Reply r;
    wire::Writer(r.data).put<uint32_t>(unit.modelRevision);
    return r;
}

Instrument::Reply Instrument::restart(Unit& unit, const wire::Frame&)
{
    ++unit.restarts;
    Reply r;
    r.silent = true;   // the unit goes down at once; the command is sent without waiting
    return r;
}

Instrument::Reply Instrument::eraseFlash(Unit& unit, const wire::Frame&)
{
    unit.flash.clear();
    Reply r;
    wire::Writer(r.data).put<uint32_t>(1);
    return r;
}

Instrument::Reply Instrument::readFlash(Unit& unit, const wire::Frame& request)
{
    const auto block = readAt<uint16_t>(request.data, 0);
    Reply r;
    auto it = unit.flash.find(block);
    if (it == unit.flash.end())
        r.data.assign(64, 0xFF);
    else
        r.data.assign(it->second.begin(), it->second.end());
    return r;
}

Instrument::Reply Instrument::writeFlash(Unit& unit, const wire::Frame& request)
{
    const uint32_t block = readAt<uint16_t>(request.data, 0);
    const size_t size = request.data.size() - 2;
    // A write longer than one block runs on into the following blocks.
    for (size_t off = 0; off < size; ++off) {
        const uint32_t b = block + static_cast<uint32_t>(off / 64);
        auto [it, fresh] = unit.flash.try_emplace(b);
        if (fresh)
            it->second.fill(0xFF);
        it->second[off % 64] = request.data[2 + off];
    }
    return {};
}

Instrument::Reply Instrument::flashFirmware(Unit& unit, const wire::Frame& request)
{
    unit.flashRequests.emplace_back(readAt<uint32_t>(request.data, 0), readAt<uint32_t>(request.data, 4));
    return {};
}

Instrument::Reply Instrument::setSerialCmd(Unit& unit, const wire::Frame& request)
{
    unit.serial = wire::fieldText(request.data.data(), 8);
    if (&unit == &main_)
        config_.serial = unit.serial;
    return {};
}

Instrument::Reply Instrument::setModelRev(Unit& unit, const wire::Frame& request)
{
    unit.modelRevision = readAt<uint32_t>(request.data, 0);
    return {};
}

Instrument::Reply Instrument::legacyProbe(Unit&, const wire::Frame& request)
{
    const bool mine = (config_.pose == Pose::Z47 && request.id == 1109)
        || (config_.pose == Pose::Z83 && request.id == 1001);
    if (!mine) {
        Reply r;
        r.silent = true;   // the core logger does not know the older probes
        return r;
    }
    Reply r;
    wire::Writer(r.data).put<uint32_t>(1);
    return r;
}

} // namespace vemu
