/*
 * Plays a core logger on its bus: a main board, eight segments and two stepper drivers, with a
 * conveyor and a spectrum model behind them. handle() hands the request to another model if the
 * serial or pose calls for it; otherwise it finds the unit by frame word and the row of commands()
 * by id, checks kind and size, and runs the handler. Handlers and clock share paramsMb_, segments_
 * and eventMask_, so a setting changes the next events. advance() moves clock and conveyor, and
 * secondTick() turns the state at a whole second into events. Segment::sent keeps each spectrum's
 * conditions so that it can be built again.
 */
#include "tests/emulator/instrument.h"

#include "device/kpt_format.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vemu {

namespace {

// One bit per unit kind, so that a row of the command table can name several kinds at once and
// handle() can test them with a single AND.
constexpr unsigned bit(UnitKind k) { return 1u << static_cast<unsigned>(k); }
constexpr unsigned kMain = bit(UnitKind::Main);
constexpr unsigned kSegment = bit(UnitKind::Segment);
constexpr unsigned kStepper = bit(UnitKind::Stepper);
constexpr unsigned kAnyUnit = kMain | kSegment | kStepper;
// Upper size limit for commands that ignore their request data: whatever comes along is accepted
// and not looked at.
constexpr size_t kAny = 65535;

// Offset of the segment scale's position 0 beyond the top sensor, and the
// segment length: a segment measures at the middle of its 50 mm.
constexpr double kEdgeToScaleMM = 32.0;
constexpr double kSegmentMM = 50.0;

// Size of every unit's external flash.
constexpr size_t kExtFlashBytes = 16u << 20;

// Nominal detector settings: at these the energy scale is 3 keV per channel.
constexpr float kNominalBias = 700.0f;
constexpr float kNominalGain = 1.0f;
// Photomultiplier gain grows with about the sixth power of its voltage.
constexpr double kHvExponent = 6.0;

// Serial-number and firmware texts travel in 8-byte fields.
std::vector<uint8_t> text8(const std::string& s)
{
    std::vector<uint8_t> out;
    wire::Writer(out).text(s, 8);
    return out;
}

// Does no size check of its own for the caller: the handlers rely on the size limits in the
// command table, which make sure that offset plus sizeof(T) lies inside the data. Lowering a row's
// minimum size breaks that.
template <typename T> T readAt(const std::vector<uint8_t>& data, size_t offset)
{
    T v{};
    wire::Reader(data, offset).get(v);
    return v;
}

// Copies bytes instead of casting the pointer, since request data need not be aligned for T. Data
// shorter than the record leaves the rest zero, longer data is cut.
template <typename T> T recordFrom(const std::vector<uint8_t>& data)
{
    T r{};
    std::memcpy(&r, data.data(), std::min(sizeof r, data.size()));
    return r;
}

// Bytes the program must carry unchanged get a recognisable pattern.
void fillPattern(uint8_t* p, size_t n, uint8_t seed)
{
    // The sum wraps at 256. Seed 40 gives 40, 47, 54 and so on; as 7 is odd, the sequence repeats
    // only after 256 bytes, so shifted or swapped fields show up.
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(seed + 7 * i);
}

// A path argument: text up to its NUL or the end of the field.
std::string pathArg(const std::vector<uint8_t>& data, size_t offset = 0)
{
    // An offset equal to the size is still valid and gives an empty text; one beyond it must not
    // reach the pointer arithmetic, as the remaining length would wrap around.
    return offset <= data.size() ? wire::fieldText(data.data() + offset, data.size() - offset) : std::string();
}

// A file that cannot be opened gives an empty string, not an error.
std::string readWholeFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// Smooth curves that differ per element, so that a position error shows in the results: k swings
// between 0.4 and 2.0, th between 4 and 12, and u has one peak of 8 at 500 mm over a floor of 2.
// At 0 mm this gives k 1.2, u about 2 and th 12.
Grades builtInCoreProfile(double mm)
{
    Grades g;
    g.k = 1.2 + 0.8 * std::sin(2 * M_PI * mm / 900.0);
    g.u = 2.0 + 6.0 * std::exp(-std::pow((mm - 500.0) / 150.0, 2));
    g.th = 8.0 + 4.0 * std::cos(2 * M_PI * mm / 1300.0);
    return g;
}

// The nodes given here (2, 16 to 23, 32 and 33) must match the ranges in unitForWord(), which
// finds a unit by its array index and not by its node field.
Instrument::Instrument(const Config& config)
    : config_(config),
      conveyor_({config.travelMM, config.topSensorMM, config.overrunMM, config.defaultFeedRate,
                 config.autoSampleMM})
{
    main_.kind = UnitKind::Main;
    main_.node = 2;
    main_.serial = config_.serial;
    main_.firmware = config_.firmwareVersion;
    main_.modelRevision = config_.modelRevision;
    for (int i = 0; i < 8; ++i) {
        Unit& s = segmentUnits_[i];
        s.kind = UnitKind::Segment;
        s.index = i;
        s.node = 16 + i;
        // Gives D7100010 to D7100017: exactly eight characters, the width of the serial field. The
        // stepper serials below are built to the same length.
        s.serial = "D71000" + std::to_string(10 + i);
        s.firmware = config_.firmwareVersion;

        Segment& seg = segments_[i];
        seg.present = config_.segments[i].present;
        // The seed differs per segment and, further down, per detector, so a record written back
        // to the wrong place can be told from the right one.
        fillPattern(seg.params.reserved0, sizeof seg.params.reserved0, static_cast<uint8_t>(i));
        for (int d = 0; d < 3; ++d) {
            Z71_params_det& det = seg.params.det[d];
            det.bias = kNominalBias;
            det.gain = kNominalGain;
            det.peakWidth = 8.0f;
            det.biasStep = 0.5f;
            // Must not be 0: spectrumEvent() treats type 0 as a switched-off detector and gives it
            // no counts.
            det.type = 1;
            fillPattern(det.reserved0, sizeof det.reserved0, static_cast<uint8_t>(40 + d));
            fillPattern(det.reserved1, sizeof det.reserved1, static_cast<uint8_t>(80 + d));
        }
    }
    for (int j = 0; j < 2; ++j) {
        Unit& d = stepperUnits_[j];
        d.kind = UnitKind::Stepper;
        d.index = j;
        d.node = 32 + j;
        d.serial = "S710000" + std::to_string(1 + j);
        d.firmware = config_.firmwareVersion;
        // Only a background: getStatus() lays the unit's current serial over part of this record
        // when it answers.
        fillPattern(stepperStatus_[j].data, sizeof stepperStatus_[j].data, static_cast<uint8_t>(100 + j));
        fillPattern(stepperParams_[j].data, sizeof stepperParams_[j].data, static_cast<uint8_t>(150 + j));
    }

    fillPattern(paramsMb_.reserved0, sizeof paramsMb_.reserved0, 1);
    paramsMb_.reserved1 = 0x5A;
    fillPattern(paramsMb_.reserved2, sizeof paramsMb_.reserved2, 9);
    paramsMb_.dhcp = 0;
    paramsMb_.port = 4444;
    // The same loopback address that discoveryReply() announces. That one is a fixed text, so
    // changing the address through setParamsMb() does not change the discovery answer.
    const uint8_t ip[4] = {127, 0, 0, 1}, mask[4] = {255, 0, 0, 0}, gw[4] = {127, 0, 0, 1};
    std::memcpy(paramsMb_.ip, ip, 4);
    std::memcpy(paramsMb_.mask, mask, 4);
    std::memcpy(paramsMb_.gateway, gw, 4);
    paramsMb_.position = 0.0f;
    // From here on paramsMb_ holds the enabled flags and positions in use; config_.segments
    // supplies just the starting values.
    for (int i = 0; i < 8; ++i) {
        paramsMb_.dsp[i].enabled = config_.segments[i].enabled ? 1 : 0;
        paramsMb_.dsp[i].position = config_.segments[i].position;
        fillPattern(paramsMb_.dsp[i].reserved, sizeof paramsMb_.dsp[i].reserved, static_cast<uint8_t>(20 + i));
    }
    preloadCalibration();
}

// Fills two places from one folder: the file store of each segment, which the file commands work
// on, and gamma_, which shapes the spectra. Without a folder both are left as they are.
void Instrument::preloadCalibration()
{
    namespace fs = std::filesystem;
    // With an error code, a folder that does not exist means "no calibration" instead of an
    // exception.
    std::error_code ec;
    if (config_.calibrationDir.empty() || !fs::is_directory(config_.calibrationDir, ec))
        return;
    // Keyed by bare file name; the strings hold raw bytes, as the spectra are binary.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(config_.calibrationDir, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        const std::string name = entry.path().filename().string();
        // The folder also holds what builds the calibration (sources, the
        // resource list): only the method and the spectra go to the segments.
        if (name != "method.txt" && entry.path().extension() != ".spc")
            continue;
        files[name] = readWholeFile(entry.path());
    }
    // The bundled background spectra carry shorter names than on a segment.
    const std::pair<const char*, const char*> aliases[] = {{"cal_bg.spc", "calib_bg.spc"}, {"loc_bg.spc", "local_bg.spc"}};
    // Copies only when the longer name is absent, so a file that already carries the segment's
    // name wins. The short name stays in the map too, and both are stored on the segments.
    for (const auto& [bundled, onSegment] : aliases)
        if (files.count(bundled) && !files.count(onSegment))
            files[onSegment] = files[bundled];
    // Each segment gets its own copy, so a file changed or removed on one leaves the others alone.
    // gamma_ is loaded from the folder's texts, not from these stores, and does not follow such a
    // change.
    for (Unit& u : segmentUnits_)
        for (const auto& [name, text] : files)
            u.files.put("/params/calib/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    // A file missing from the folder is passed on as an empty text.
    auto text = [&](const char* name) { return files.count(name) ? files[name] : std::string(); };
    gamma_.loadCalibration(text("method.txt"), text("k.spc"), text("u.spc"), text("th.spc"), text("calib_bg.spc"),
                           text("local_bg.spc"));
}

// Both copies must change together: handle() picks the model to play from config_.serial, while
// the serial command answers from main_.serial.
void Instrument::setSerial(const std::string& serial)
{
    config_.serial = serial;
    main_.serial = serial;
}

// Presence comes from segments_, enabled and position from paramsMb_, so the result includes what
// the program has set over the bus since the start.
std::array<SegmentSetup, 8> Instrument::segments() const
{
    std::array<SegmentSetup, 8> out;
    for (int i = 0; i < 8; ++i) {
        out[i].present = segments_[i].present;
        out[i].enabled = paramsMb_.dsp[i].enabled != 0;
        out[i].position = paramsMb_.dsp[i].position;
    }
    return out;
}

void Instrument::setSegment(int index, const SegmentSetup& setup)
{
    // An index outside 0 to 7 is ignored without a sign to the caller.
    if (index < 0 || index > 7)
        return;
    segments_[index].present = setup.present;
    paramsMb_.dsp[index].enabled = setup.enabled ? 1 : 0;
    paramsMb_.dsp[index].position = setup.position;
}

// The dereference relies on unitForWord() never returning null. A node that belongs to no segment
// or stepper therefore gives the main board.
Unit& Instrument::unit(int node)
{
    return *unitForWord(static_cast<uint16_t>(node));
}

Unit* Instrument::unitForWord(uint16_t word)
{
    // Word 16 is segment 0 and word 23 segment 7. The lookup does not ask whether the unit is
    // present; that is left to answers().
    if (word >= 16 && word < 24)
        return &segmentUnits_[word - 16];
    if (word == 32 || word == 33)
        return &stepperUnits_[word - 32];
    // Node 2, the identification address 1, and a word that carries a
    // time-out (commands sent without a node) all reach the main board.
    return &main_;
}

// Decides between silence and an answer. Segments can be absent one by one, while both stepper
// drivers share a single switch.
bool Instrument::answers(const Unit& unit) const
{
    switch (unit.kind) {
    case UnitKind::Main:
        return true;
    case UnitKind::Segment:
        return segments_[unit.index].present;
    case UnitKind::Stepper:
        return config_.driversPresent;
    }
    return false;
}

// Each row gives the id, the unit kinds that know the command, the smallest and largest request
// size (both inclusive) and the handler. Handlers read their fields without checking the size
// again, so the limits are part of their contract. Ids must be unique, because the search in
// handle() does not stop at the first match. Row 8403 spans two record sizes, so setParams()
// itself checks the exact one.
const std::vector<Instrument::Command>& Instrument::commands()
{
    using I = Instrument;
    static const std::vector<Command> table = {
        // Common command set (any unit).
        {8001, kAnyUnit, 0, kAny, &I::fwVersion},
        {8002, kAnyUnit, 0, kAny, &I::getTime},
        {8003, kAnyUnit, 24, 24, &I::setTime},
        {8007, kAnyUnit, 0, kAny, &I::getSerial},
        {8008, kAnyUnit, 0, kAny, &I::getModelRev},
        {8021, kAnyUnit, 0, kAny, &I::restart},
        {8100, kAnyUnit, 0, kAny, &I::eraseFlash},
        {8101, kAnyUnit, 2, 2, &I::readFlash},
        {8102, kAnyUnit, 2, 2 + 65533, &I::writeFlash},
        {8103, kAnyUnit, 8, 8, &I::flashFirmware},
        {8104, kAnyUnit, 8, 8, &I::setSerialCmd},
        {8105, kAnyUnit, 4, 4, &I::setModelRev},
        {1001, kAnyUnit, 0, kAny, &I::legacyProbe},
        {1109, kAnyUnit, 0, kAny, &I::legacyProbe},
        // Main board, conveyor, events.
        {8301, kMain, 0, 0, &I::getStatusMb},
        {8302, kMain, 0, 0, &I::getParamsMb},
        {8303, kMain, sizeof(Z71_params_mb), sizeof(Z71_params_mb), &I::setParamsMb},
        {8420, kMain, 0, 0, &I::getStatusSteppers},
        {8418, kMain, 16, 16, &I::moveTo},
        {8412, kMain, 4, 4, &I::setEvents},
        {8414, kMain, 4, 4, &I::getSpect},
        // Segments and stepper drivers.
        {8401, kSegment | kStepper, 0, 0, &I::getStatus},
        {8402, kSegment | kStepper, 0, 0, &I::getParams},
        {8403, kSegment | kStepper, sizeof(Z71_params_stepper), sizeof(Z71_params_dsp), &I::setParams},
        {8404, kSegment, 0, 0, &I::getDetectorValues<&Z71_params_det::bias>},
        {8405, kSegment, 12, 12, &I::setDetectorValues<&Z71_params_det::bias>},
        {8406, kSegment, 0, 0, &I::getDetectorValues<&Z71_params_det::gain>},
        {8407, kSegment, 12, 12, &I::setDetectorValues<&Z71_params_det::gain>},
        {8416, kSegment, 8, 8, &I::setStabCounter},
        {8417, kSegment, 12, 12, &I::setCorrZeroTemp},
        // Unit files.
        {8501, kAnyUnit, 1, 63, &I::createDir},
        {8502, kAnyUnit, 1, 63, &I::removeDir},
        {8503, kAnyUnit, 3, 63, &I::openFile},
        {8504, kAnyUnit, 0, 0, &I::closeFile},
        {8505, kAnyUnit, 8, 8, &I::readFile},
        {8506, kAnyUnit, 8, 8 + 4096, &I::writeFile},
        {8507, kAnyUnit, 4, 4, &I::seekFile},
        {8508, kAnyUnit, 1, 63, &I::removeFile},
        {8509, kAnyUnit, 1, 63, &I::fileInfo},
    };
    return table;
}

// An empty result means that nobody answers and the program runs into its time-out; a refusal is a
// frame with a status. The checks run from the outside in: model, pose, unit on the bus, known id,
// unit kind, request size. Only then does a handler see the request.
std::optional<wire::Frame> Instrument::handle(const wire::Frame& request)
{
    // Posing as a handheld: its own command set, nothing of the logger's.
    if (const auto* model = Handheld::modelFor(config_.serial))
        return handheld_.handle(request, config_.serial, *model);
    // Posing as a unit that keeps its data in files or buffers.
    if (const auto fileModel = FileUnit::modelFor(config_.serial))
        return fileUnit_.handle(request, config_.serial, *fileModel);
    if (const auto* model = TableModels::modelFor(config_.pose, config_.serial))
        return tableModels_.handle(request, config_.serial, config_.firmwareVersion, *model);

    // Posing as one of the two older probes: the logger's own command set is
    // not there, so only that probe's command is answered.
    if (config_.pose != Pose::SerialNumber) {
        // Pose Z47 answers 1109, a remaining pose 1001. The matching request then takes the normal
        // path below and ends in legacyProbe().
        const uint16_t own = config_.pose == Pose::Z47 ? 1109 : 1001;
        if (request.id != own)
            return std::nullopt;
    }

    Unit* unit = unitForWord(request.word);
    if (!unit || !answers(*unit))
        return std::nullopt;   // nobody on the bus at that node

    // The word goes back unchanged, even when it carried a time-out and not a node.
    wire::Frame reply;
    reply.word = request.word;
    const Command* cmd = nullptr;
    for (const Command& c : commands())
        if (c.id == request.id)
            cmd = &c;
    // An unknown id gets the common error reply id; the refusals further down keep the reply id of
    // their own command.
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
    // From here the handler has the right unit kind and a size within the row's limits. Only a
    // silent reply, as from restart(), ends without a frame.
    Reply r = (this->*cmd->handler)(*unit, request);
    if (r.silent)
        return std::nullopt;
    // Data goes out only with an OK status. Handlers may therefore fill r.data before they know
    // the outcome: the move id of a refused move or the byte count of a failed write is dropped
    // here.
    reply.status = r.status;
    if (r.status == kStatusOk)
        reply.data = std::move(r.data);
    return reply;
}

wire::Frame Instrument::discoveryReply() const
{
    wire::Frame f;
    f.id = wire::kDiscoveryReply;
    // Three text fields of 10, 16 and 40 bytes: serial, address and an empty text. The serial is
    // the one posed as, so discovery follows setSerial().
    wire::Writer(f.data).text(config_.serial, 10).text("127.0.0.1", 16).text("", 40);
    return f;
}

// ---------------------------------------------------------------------------
// Common command set

Instrument::Reply Instrument::fwVersion(Unit& unit, const wire::Frame&)
{
    return {kStatusOk, text8(unit.firmware)};
}

// There is one clock for the whole instrument, in UTC, whichever unit is asked. The struct tm
// offsets are undone for the wire: tm_year 124 and tm_mon 0 go out as 2024 and 1.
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

// Stores the difference to the host clock, not the time itself, so the emulated clock keeps
// running. Set to 1600 s while the host is at 1000 s, the offset is 600, and ten host seconds
// later getTime() works from 1610 s.
Instrument::Reply Instrument::setTime(Unit&, const wire::Frame& request)
{
    int32_t v[6];
    wire::Reader in(request.data);
    for (int32_t& x : v)
        in.get(x);
    // Fields are checked one by one, not as a calendar date. timegm carries an excess day over, so
    // 31 April is stored as 1 May; second 60 passes as a leap second and becomes the next minute.
    if (v[0] < 1970 || v[0] > 2200 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] < 0 || v[3] > 23
        || v[4] < 0 || v[4] > 59 || v[5] < 0 || v[5] > 60)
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

// Loses what a power cycle would lose: the open file and, on the main board, the event mask.
// Stored files, flash blocks and parameters stay.
Instrument::Reply Instrument::restart(Unit& unit, const wire::Frame&)
{
    ++unit.restarts;
    unit.files.close();
    if (unit.kind == UnitKind::Main)
        eventMask_ = 0;   // the events are off after a start
    Reply r;
    r.silent = true;   // the unit goes down at once; the command is sent without waiting
    return r;
}

Instrument::Reply Instrument::eraseFlash(Unit& unit, const wire::Frame&)
{
    // The old blocks have to go before a new image: writeFlash() replaces equal block numbers
    // only, so after a shorter image the tail of the old one would still be part of extFlash().
    unit.flashBlocks.clear();
    // The answer is the unit's preferred write block size.
    const auto own = config_.eraseAnswers.find(unit.node);
    Reply r;
    wire::Writer(r.data).put<uint32_t>(own != config_.eraseAnswers.end() ? own->second : config_.extFlashBlockSize);
    return r;
}

// Joins the blocks in number order and stops at the first gap: blocks 0, 1 and 3 give the bytes of
// 0 and 1. Blocks may differ in size, as they are simply put end to end.
std::vector<uint8_t> Unit::extFlash() const
{
    std::vector<uint8_t> image;
    uint32_t next = 0;
    for (const auto& [number, bytes] : flashBlocks) {
        if (number != next)
            break;
        image.insert(image.end(), bytes.begin(), bytes.end());
        ++next;
    }
    return image;
}

Instrument::Reply Instrument::readFlash(Unit& unit, const wire::Frame& request)
{
    // Reads come in 64-byte blocks.
    const size_t offset = size_t{readAt<uint16_t>(request.data, 0)} * 64;
    // The block number of a read counts 64-byte steps through the joined image and has nothing to
    // do with the numbers used for writing. Bytes past the end read 0xFF, like erased flash: with
    // 130 bytes stored, read block 2 starts at 128 and returns 2 stored bytes and 62 of 0xFF.
    const std::vector<uint8_t> image = unit.extFlash();
    Reply r;
    r.data.assign(64, 0xFF);
    for (size_t i = 0; i < 64 && offset + i < image.size(); ++i)
        r.data[i] = image[offset + i];
    return r;
}

Instrument::Reply Instrument::writeFlash(Unit& unit, const wire::Frame& request)
{
    // Kept by block number: a block sent again (a lost reply) replaces
    // itself with the same bytes and nothing else changes.
    const uint16_t number = readAt<uint16_t>(request.data, 0);
    std::vector<uint8_t> bytes(request.data.begin() + 2, request.data.end());
    // Adds up what the flash would hold after this write, leaving out the block about to be
    // replaced; otherwise a repeated block could be refused near the limit. The check comes before
    // the store, so a refused write changes nothing.
    size_t total = bytes.size();
    for (const auto& [n, b] : unit.flashBlocks)
        if (n != number)
            total += b.size();
    if (total > kExtFlashBytes)
        return {kStatusBadRequest, {}};
    unit.flashBlocks[number] = std::move(bytes);
    return {};
}

Instrument::Reply Instrument::flashFirmware(Unit& unit, const wire::Frame& request)
{
    // The request is recorded before any check, so flashRequests also lists the refused ones.
    const uint32_t scrambled = readAt<uint32_t>(request.data, 0);
    const uint32_t check = readAt<uint32_t>(request.data, 4);
    unit.flashRequests.emplace_back(scrambled, check);
    // Block numbers are unique and sorted, so the last number plus one equals the count only if
    // they run from 0 without a gap. Blocks 0, 1 and 3 give 4 against 3 and are refused.
    if (unit.flashBlocks.empty() || unit.flashBlocks.rbegin()->first + 1u != unit.flashBlocks.size())
        return {kStatusFailed, {}};   // a block is missing
    std::vector<uint8_t> image = unit.extFlash();
    // The check value is the XOR of the image's little-endian 32-bit words, taken after
    // unscrambling: words 5 and 3 give 6. The mask depends on the word's index in the whole image,
    // so the blocks must be joined before this loop and not treated one by one.
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= image.size(); i += 4) {
        uint32_t w = uint32_t{image[i]} | uint32_t{image[i + 1]} << 8 | uint32_t{image[i + 2]} << 16
            | uint32_t{image[i + 3]} << 24;
        // Only the value 1 means scrambled; with another value the image is taken as it is. The
        // plain bytes are written back because the image kept in flashed is the unscrambled one.
        if (scrambled == 1) {
            w ^= kptWordMask(static_cast<uint32_t>(i / 4));
            for (int b = 0; b < 4; ++b)
                image[i + b] = static_cast<uint8_t>(w >> (8 * b));
        }
        x ^= w;
    }
    if (x != check)
        return {kStatusFailed, {}};
    unit.flashed.push_back(std::move(image));
    // Repeats the effects of restart() on the main board and sets restartDrop_ as well. The
    // command itself still returns OK.
    if (unit.kind == UnitKind::Main && config_.dropAfterMainFlash) {
        ++unit.restarts;
        unit.files.close();
        eventMask_ = 0;
        restartDrop_ = true;
    }
    return {};
}

Instrument::Reply Instrument::setSerialCmd(Unit& unit, const wire::Frame& request)
{
    // Eight bytes are there because the command table demands exactly that size.
    unit.serial = wire::fieldText(request.data.data(), 8);
    // For the main board the serial also selects the model: from the next request on, handle() may
    // pass everything to a handheld, file or table model.
    if (&unit == &main_)
        config_.serial = unit.serial;
    return {};
}

Instrument::Reply Instrument::setModelRev(Unit& unit, const wire::Frame& request)
{
    unit.modelRevision = readAt<uint32_t>(request.data, 0);
    return {};
}

// The probe ids are in the command table so that the logger can keep silent on them; without their
// rows, handle() would send an error reply and the logger would look like something that knows
// them.
Instrument::Reply Instrument::legacyProbe(Unit&, const wire::Frame& request)
{
    const bool mine = (config_.pose == Pose::Z47 && request.id == 1109)
        || (config_.pose == Pose::Z83 && request.id == 1001);
    Reply r;
    if (!mine) {
        r.silent = true;   // the core logger does not know the older probes
        return r;
    }
    wire::Writer(r.data).put<uint32_t>(1);
    return r;
}

// ---------------------------------------------------------------------------
// Main board and conveyor

Z71_status_mb Instrument::statusMb()
{
    alignas(8) Z71_status_mb s{};
    fillPattern(s.reserved0, sizeof s.reserved0, 3);
    for (int i = 0; i < 8; ++i) {
        // The two flags are independent: a segment that is absent can still show as enabled, since
        // that comes from the stored parameters.
        s.dspComm[i] = segments_[i].present ? 1 : 0;
        s.dspEnabled[i] = paramsMb_.dsp[i].enabled ? 1 : 0;
    }
    s.stepperComm[0] = s.stepperComm[1] = config_.driversPresent ? 1 : 0;
    wire::putField(s.serial, sizeof s.serial, config_.serial);
    // Counts each status built, whether it goes out as a reply or as an event, so the two share
    // one running number.
    s.counter = ++mbCounter_;
    return s;
}

Z71_status_steppers Instrument::statusSteppers()
{
    alignas(8) Z71_status_steppers s{};
    // The serials are taken from the units at each call, so one changed with the serial command
    // shows up in the next status.
    conveyor_.status(s, stepperUnits_[0].serial.c_str(), stepperUnits_[1].serial.c_str(), config_.driversPresent);
    return s;
}

Instrument::Reply Instrument::getStatusMb(Unit&, const wire::Frame&)
{
    return {kStatusOk, wire::bytesOf(statusMb())};
}

Instrument::Reply Instrument::getParamsMb(Unit&, const wire::Frame&)
{
    return {kStatusOk, wire::bytesOf(paramsMb_)};
}

Instrument::Reply Instrument::setParamsMb(Unit&, const wire::Frame& request)
{
    // Checked as a local copy and stored whole, so one bad position leaves the old record
    // untouched. Once stored, positions and enabled flags count from the next second's spectra.
    alignas(8) const Z71_params_mb p = recordFrom<Z71_params_mb>(request.data);
    // Positions place the segments on the conveyor: refuse nonsense rather
    // than store it.
    for (const auto& d : p.dsp)
        if (!std::isfinite(d.position) || d.position < 0 || d.position > 1000)
            return {kStatusBadRequest, {}};
    paramsMb_ = p;
    return {};
}

Instrument::Reply Instrument::getStatusSteppers(Unit&, const wire::Frame&)
{
    return {kStatusOk, wire::bytesOf(statusSteppers())};
}

Instrument::Reply Instrument::moveTo(Unit&, const wire::Frame& request)
{
    if (!config_.driversPresent || refuseMoves_)
        return {kStatusRefused, {}};
    // The conveyor reads the 16 raw request bytes, a size the command table guarantees, and fills
    // in the move id.
    uint64_t id = 0;
    const uint8_t status = conveyor_.request(request.data.data(), id);
    // handle() can return one frame only, so the status that goes with an accepted move waits in
    // queued_.
    if (status == kStatusOk && (eventMask_ & kZ71EventStatus)) {
        wire::Frame f;
        f.id = kZ71EvStatusSteppers;
        f.word = 2;
        f.data = wire::bytesOf(statusSteppers());
        queued_.push_back(std::move(f));
    }
    Reply r{status, {}};
    wire::Writer(r.data).put<uint64_t>(id);
    return r;
}

namespace {
// Stricter than the normal path, which also takes a move sent with another word that falls through
// to the main board: here id, node and size must all match.
bool isMoveRequest(const wire::Frame& request)
{
    return request.id == kZ71CmdMoveTo && request.word == kZ71NodeMain
        && request.data.size() == static_cast<size_t>(Conveyor::kRequestBytes);
}
} // namespace

std::optional<wire::Frame> Instrument::answerAgain(const wire::Frame& request)
{
    // Builds the same answer as moveTo() but takes the id from the conveyor's memory and never
    // calls request(), so a repeated command does not start a second move. An empty result means
    // there is no earlier answer to give.
    if (!isMoveRequest(request))
        return std::nullopt;
    const auto id = conveyor_.repeatOf(request.data.data());
    if (!id)
        return std::nullopt;
    wire::Frame f;
    f.id = static_cast<uint16_t>(request.id + wire::kReplyOffset);
    f.word = request.word;
    wire::Writer(f.data).put<uint64_t>(*id);
    return f;
}

void Instrument::answeredInstead(const wire::Frame& request, const std::vector<uint8_t>& replyData)
{
    if (!isMoveRequest(request) || replyData.size() < sizeof(uint64_t))
        return;
    // The reply data starts with the move id. Handing it to the conveyor together with the request
    // bytes lets answerAgain() find it for a repeat of a move that moveTo() never saw.
    uint64_t id = 0;
    std::memcpy(&id, replyData.data(), sizeof id);
    conveyor_.remember(request.data.data(), id);
}

Instrument::Reply Instrument::setEvents(Unit&, const wire::Frame& request)
{
    // Replaces the whole mask: a bit that is not sent again is switched off, and 0 stops the
    // events.
    eventMask_ = readAt<uint32_t>(request.data, 0);
    return {};
}

Instrument::Reply Instrument::getSpect(Unit&, const wire::Frame& request)
{
    // Selector: segment * 3 + detector.
    const uint32_t selector = readAt<uint32_t>(request.data, 0);
    // The range test must come first, as it protects the array access after it. Selector 7 is
    // segment 2, detector 1; 23 is the last valid one.
    if (selector >= 24 || !segments_[selector / 3].present)
        return {kStatusBadRequest, {}};
    const int segment = static_cast<int>(selector / 3), detector = static_cast<int>(selector % 3);
    const Segment& seg = segments_[segment];
    Z71_spect_event ev{};
    // A segment that has sent spectra returns its latest one, rebuilt from the stored conditions.
    // secondTick() raises sequence and extends sent together, so sent is not empty here. Otherwise
    // a spectrum is made from the present state under sequence 0, a number that no event carries.
    if (seg.sequence > 0) {
        ev = spectrumEvent(segment, seg.sequence, seg.sent.back());
    } else {
        Segment::Sent how{};
        auto point = segmentSamplePoint(segment);
        how.grades = point ? concentrationsAt(*point) : Grades{};
        for (int d = 0; d < 3; ++d) {
            how.scale[d] = energyScale(segment, d);
            how.type[d] = seg.params.det[d].type;
        }
        how.cs137 = config_.cs137Cps;
        ev = spectrumEvent(segment, 0, how);
    }
    return {kStatusOk, wire::bytesOf(ev.det[detector])};
}

// ---------------------------------------------------------------------------
// Segments and stepper drivers

Z71_status_dsp Instrument::statusDsp(int i)
{
    // Each call raises the segment's counter, for replies and events alike.
    Segment& seg = segments_[i];
    alignas(8) Z71_status_dsp s{};
    fillPattern(s.reserved0, sizeof s.reserved0, 5);
    s.index = static_cast<uint16_t>(i);
    s.error = 0;
    s.counter = ++seg.statusCounter;
    s.hvMain = 800000.0f;
    const float supply[6] = {3300, 1800, 2500, 1050, 5400, 9500};
    std::memcpy(s.supply, supply, sizeof supply);
    wire::putField(s.serial, sizeof s.serial, segmentUnits_[i].serial);
    for (int d = 0; d < 3; ++d) {
        // The status carries the bias times 1000: the nominal 700 reads 700000.
        s.hv[d] = seg.params.det[d].bias * 1000.0f;
        s.stabilized[d] = seg.stabCounter[d] > 0 ? 1 : 0;
        // Gives 22.5, 22.7 and 22.9. spectrumEvent() uses the same formula, so status and spectrum
        // agree; change both together.
        s.temperature[d] = 22.5f + 0.2f * d;
        s.hvCorrection[d] = 0.0f;
        s.zeroTempCorrection[d] = seg.zeroTempCorrection[d];
    }
    return s;
}

Instrument::Reply Instrument::getStatus(Unit& unit, const wire::Frame&)
{
    if (unit.kind == UnitKind::Stepper) {
        // Works on a byte copy, so the stored pattern stays as it was and the serial is the unit's
        // current one.
        std::vector<uint8_t> r = wire::bytesOf(stepperStatus_[unit.index]);
        const std::vector<uint8_t> serial = text8(unit.serial);
        std::copy(serial.begin(), serial.end(), r.begin() + kZ71StepperSerialOffset);
        return {kStatusOk, std::move(r)};
    }
    return {kStatusOk, wire::bytesOf(statusDsp(unit.index))};
}

Instrument::Reply Instrument::getParams(Unit& unit, const wire::Frame&)
{
    if (unit.kind == UnitKind::Stepper)
        return {kStatusOk, wire::bytesOf(stepperParams_[unit.index])};
    return {kStatusOk, wire::bytesOf(segments_[unit.index].params)};
}

Instrument::Reply Instrument::setParams(Unit& unit, const wire::Frame& request)
{
    // The command table only limits the size to the range between the two records, as one row
    // serves both unit kinds. The exact size is checked here for each kind.
    if (unit.kind == UnitKind::Stepper) {
        if (request.data.size() != sizeof(Z71_params_stepper))
            return {kStatusBadRequest, {}};
        stepperParams_[unit.index] = recordFrom<Z71_params_stepper>(request.data);
        return {};
    }
    if (request.data.size() != sizeof(Z71_params_dsp))
        return {kStatusBadRequest, {}};
    // All three detectors are checked before the record replaces the old one. A gain of 0 is
    // refused, while a bias of 0 is allowed.
    alignas(8) const Z71_params_dsp p = recordFrom<Z71_params_dsp>(request.data);
    for (const auto& d : p.det)
        if (!std::isfinite(d.bias) || d.bias < 0 || d.bias > 2000 || !std::isfinite(d.gain) || d.gain <= 0 || d.gain > 16)
            return {kStatusBadRequest, {}};
    segments_[unit.index].params = p;
    return {};
}

namespace {
// Three detector values in one request: all valid, or nothing changes.
bool threeFloats(const std::vector<uint8_t>& data, float lo, float hi, float out[3])
{
    for (int d = 0; d < 3; ++d) {
        out[d] = readAt<float>(data, 4 * d);
        // The isfinite test is needed because NaN compares false with both limits and would pass.
        // On failure out may be partly filled, so callers read into a local array and copy only
        // after success.
        if (!std::isfinite(out[d]) || out[d] < lo || out[d] > hi)
            return false;
    }
    return true;
}
} // namespace

// The field is a template argument, so one body serves bias and gain. Its table rows allow
// segments only, which makes unit.index valid for segments_.
template <float Z71_params_det::*Field>
Instrument::Reply Instrument::getDetectorValues(Unit& unit, const wire::Frame&)
{
    Reply r;
    for (const auto& d : segments_[unit.index].params.det)
        wire::Writer(r.data).put<float>(d.*Field);
    return r;
}

template <float Z71_params_det::*Field>
Instrument::Reply Instrument::setDetectorValues(Unit& unit, const wire::Frame& request)
{
    // The limits follow from the field: 0 to 2000 for the bias, 0.01 to 16 for the gain.
    const bool bias = Field == &Z71_params_det::bias;
    float v[3];
    if (!threeFloats(request.data, bias ? 0.0f : 0.01f, bias ? 2000.0f : 16.0f, v))
        return {kStatusBadRequest, {}};
    for (int d = 0; d < 3; ++d)
        segments_[unit.index].params.det[d].*Field = v[d];
    return {};
}

Instrument::Reply Instrument::setStabCounter(Unit& unit, const wire::Frame& request)
{
    const auto detector = readAt<uint32_t>(request.data, 0);
    // Checked before it is used as an index. A counter above 0 makes statusDsp() report the
    // detector as stabilized.
    if (detector > 2)
        return {kStatusBadRequest, {}};
    segments_[unit.index].stabCounter[detector] = readAt<uint32_t>(request.data, 4);
    return {};
}

Instrument::Reply Instrument::setCorrZeroTemp(Unit& unit, const wire::Frame& request)
{
    float v[3];
    if (!threeFloats(request.data, -1e6f, 1e6f, v))
        return {kStatusBadRequest, {}};
    std::memcpy(segments_[unit.index].zeroTempCorrection, v, sizeof v);
    return {};
}

// ---------------------------------------------------------------------------
// Unit files

Instrument::Reply Instrument::createDir(Unit& unit, const wire::Frame& request)
{
    return {unit.files.createDir(pathArg(request.data)), {}};
}

Instrument::Reply Instrument::removeDir(Unit& unit, const wire::Frame& request)
{
    return {unit.files.removeDir(pathArg(request.data)), {}};
}

Instrument::Reply Instrument::openFile(Unit& unit, const wire::Frame& request)
{
    // The first byte is the mode and the path starts at the second.
    return {unit.files.open(pathArg(request.data, 1), request.data[0]), {}};
}

Instrument::Reply Instrument::closeFile(Unit& unit, const wire::Frame&)
{
    return {unit.files.close(), {}};
}

Instrument::Reply Instrument::readFile(Unit& unit, const wire::Frame& request)
{
    // At most 4092 bytes, so that with the 4-byte count in front the reply data stays within 4096.
    // A longer request is shortened, not refused.
    const auto length = std::min<uint32_t>(readAt<uint32_t>(request.data, 0), 4092);
    const auto offset = readAt<uint32_t>(request.data, 4);
    std::vector<uint8_t> bytes;
    Reply r;
    r.status = unit.files.read(offset, length, bytes);
    // The count is what was really read, so a read that hits the end of the file shows as a count
    // below the length asked for.
    wire::Writer(r.data).put<uint32_t>(static_cast<uint32_t>(bytes.size())).bytes(bytes.data(), bytes.size());
    return r;
}

Instrument::Reply Instrument::writeFile(Unit& unit, const wire::Frame& request)
{
    const auto length = readAt<uint32_t>(request.data, 0);
    const auto offset = readAt<uint32_t>(request.data, 4);
    // The declared length must equal what follows the 8-byte header; the write then cannot run
    // past the request. The subtraction does not wrap, as the command table demands at least 8
    // bytes.
    if (length != request.data.size() - 8)
        return {kStatusBadRequest, {}};
    uint32_t written = 0;
    Reply r;
    r.status = unit.files.write(offset, request.data.data() + 8, length, written);
    wire::Writer(r.data).put<uint32_t>(written);
    return r;
}

Instrument::Reply Instrument::seekFile(Unit& unit, const wire::Frame& request)
{
    return {unit.files.seek(readAt<uint32_t>(request.data, 0)), {}};
}

Instrument::Reply Instrument::removeFile(Unit& unit, const wire::Frame& request)
{
    return {unit.files.remove(pathArg(request.data)), {}};
}

Instrument::Reply Instrument::fileInfo(Unit& unit, const wire::Frame& request)
{
    uint32_t size = 0;
    bool isDir = false;
    Reply r;
    r.status = unit.files.info(pathArg(request.data), size, isDir);
    wire::Writer(r.data).put<uint32_t>(size).put<uint32_t>(isDir ? 1 : 0);
    // The reply has a fixed size of 64 bytes: size and directory flag take the first 8, the rest
    // is zero.
    r.data.resize(64, 0);
    return r;
}

// ---------------------------------------------------------------------------
// Sample, spectra and the emulated clock

Grades Instrument::concentrationsAt(double mm) const
{
    // A profile from the configuration replaces the built-in one completely.
    return config_.profile ? config_.profile(mm) : builtInCoreProfile(mm);
}

double Instrument::segmentMeasurePointMM(int segment) const
{
    float pos = paramsMb_.dsp[segment].position;
    // setSegment() stores a position unchecked, so a value that is not a number can get here; it
    // counts as position 0.
    if (!std::isfinite(pos))
        pos = 0;
    // Gives the middle of the segment on the conveyor's scale: position 0 lies 32 + 25 = 57 mm
    // beyond the top sensor, position 2 lies 32 + 100 + 25 = 157 mm.
    return config_.topSensorMM + kEdgeToScaleMM + kSegmentMM * pos + kSegmentMM / 2;
}

std::optional<double> Instrument::segmentSamplePoint(int segment) const
{
    // An empty result means no core under the segment. Callers then use zero grades, which leaves
    // the contributions that do not come from the core.
    const auto edge = conveyor_.sampleEdgeMM();
    const auto length = conveyor_.sampleLengthMM();
    if (!edge || !length)
        return std::nullopt;
    // Distance from the sample's edge to the point being measured, so 0 is that edge and *length
    // the other end.
    const double d = *edge - segmentMeasurePointMM(segment);
    // A segment sees 50 mm of the core, not a point: a sample end within a
    // fraction of a millimetre of its middle (the belt's positioning is no
    // finer) is still under it.
    constexpr double kEndSlackMM = 0.5;
    if (d < -kEndSlackMM || d > *length + kEndSlackMM)
        return std::nullopt;
    // Brings the slack back onto the core, so the profile is not asked for a place outside it.
    // With a 1000 mm core, -0.3 becomes 0 and 1000.4 becomes 1000, while 1000.6 was already turned
    // away above.
    return std::clamp(d, 0.0, *length);
}

double Instrument::energyScale(int segment, int detector) const
{
    const Z71_params_det& d = segments_[segment].params.det[detector];
    // Nominal settings give 1. A gain of 2 doubles the scale, and a bias of 735 instead of 700
    // gives 1.05 to the sixth power, about 1.34. The clamp keeps extreme settings usable: a bias
    // of 0 ends at 0.25 and a gain of 16 at 4.
    const double s = (d.gain / kNominalGain) * std::pow(d.bias / kNominalBias, kHvExponent);
    return std::isfinite(s) ? std::clamp(s, 0.25, 4.0) : 1.0;
}

// Takes its conditions from how and not from the segment's present settings, so a spectrum can be
// built again after a move or a new gain. Only the background is read from config_ at the time of
// the call.
Z71_spect_event Instrument::spectrumEvent(int segment, uint32_t sequence, const Segment::Sent& how) const
{
    Z71_spect_event ev{};
    ev.index = static_cast<uint32_t>(segment);
    ev.sequence = sequence;
    for (int d = 0; d < 3; ++d) {
        if (how.type[d] == 0) {
            ev.det[d].realTime = 1000000;   // a switched-off detector counts nothing
            ev.det[d].liveTime = 1000000;
            continue;
        }
        const auto rate = gamma_.rate(how.grades, how.scale[d], how.cs137, config_.background);
        // The noise key is made from seed, segment, sequence and detector, so asking again for the
        // same spectrum uses the same key, and no two of them depend on the order of calls.
        GammaModel::draw(rate, GammaModel::noiseKey(config_.seed, segment, sequence, d), 7.0f + 0.2f * d,
                         22.5f + 0.2f * d, ev.det[d]);
    }
    return ev;
}

std::optional<Z71_spect_event> Instrument::sentSpectrum(int segment, uint32_t sequence) const
{
    // Sequence numbers start at 1, so number 1 is sent[0]; 0 and numbers not yet sent give an
    // empty result.
    if (segment < 0 || segment > 7 || sequence == 0 || sequence > segments_[segment].sent.size())
        return std::nullopt;
    return spectrumEvent(segment, sequence, segments_[segment].sent[sequence - 1]);
}

void Instrument::secondTick(std::vector<wire::Frame>& events)
{
    auto event = [&](uint16_t id, uint16_t node, std::vector<uint8_t> data) {
        wire::Frame f;
        f.id = id;
        f.word = node;
        f.data = std::move(data);
        events.push_back(std::move(f));
    };
    // Status goes to segments that are present, even when disabled; spectra further down need
    // both.
    if (eventMask_ & kZ71EventStatus) {
        event(kZ71EvStatusMb, 2, wire::bytesOf(statusMb()));
        for (int i = 0; i < 8; ++i)
            if (segments_[i].present)
                event(kZ71EvStatusDsp, static_cast<uint16_t>(16 + i), wire::bytesOf(statusDsp(i)));
        event(kZ71EvStatusSteppers, 2, wire::bytesOf(statusSteppers()));
    }
    if (eventMask_ & kZ71EventSpectra) {
        for (int i = 0; i < 8; ++i) {
            Segment& seg = segments_[i];
            // A segment left out here does not use up a sequence number, so its numbers stay
            // without gaps.
            if (!seg.present || !paramsMb_.dsp[i].enabled)
                continue;
            Segment::Sent how{};
            const auto point = segmentSamplePoint(i);
            how.grades = point ? concentrationsAt(*point) : Grades{};
            for (int d = 0; d < 3; ++d) {
                how.scale[d] = energyScale(i, d);
                how.type[d] = seg.params.det[d].type;
            }
            how.cs137 = config_.cs137Cps;
            // These two lines belong together: sentSpectrum() and getSpect() rely on entry
            // sequence - 1 being the spectrum with that number. The first spectrum therefore gets
            // number 1.
            seg.sent.push_back(how);
            ++seg.sequence;
            event(kZ71EvSpectrum, static_cast<uint16_t>(16 + i), wire::bytesOf(spectrumEvent(i, seg.sequence, how)));
        }
    }
}

std::vector<wire::Frame> Instrument::advance(double seconds)
{
    // Frames already waiting are taken first, so they go out ahead of what this call produces. For
    // another model they are the whole result: neither the clock nor the conveyor moves.
    std::vector<wire::Frame> events = takeEvents();
    if (Handheld::modelFor(config_.serial) || FileUnit::modelFor(config_.serial)
        || TableModels::modelFor(config_.pose, config_.serial))
        return events;   // another model sends its events only when asked to (sendEvent)
    auto conveyorChanged = [&] {
        if (eventMask_ & kZ71EventStatus) {
            wire::Frame f;
            f.id = kZ71EvStatusSteppers;
            f.word = 2;
            f.data = wire::bytesOf(statusSteppers());
            events.push_back(std::move(f));
        }
    };
    // Taken before the loop, so the progress report at the end needs a belt that runs both at the
    // start and at the end of the call; a move that finishes within it gives none.
    const bool movingBefore = conveyor_.moving();
    // A negative time counts as none, since the clock only runs forward.
    double left = std::max(0.0, seconds);
    while (left > 0) {
        // A step never crosses a whole second, so secondTick() sees the belt where it is at that
        // second and not at the end of the call. With the clock at 0.7 and the next second at 1,
        // advance(1.5) runs steps of 0.3, 1.0 and 0.2 and ticks twice.
        const double step = std::min(left, nextSecond_ - clock_);
        conveyor_.advance(step, conveyorChanged);
        clock_ += step;
        left -= step;
        // The tolerance absorbs rounding from many small steps: ten times 0.1 adds up to slightly
        // less than 1 and must still give the tick in the tenth call.
        if (clock_ >= nextSecond_ - 1e-9) {
            nextSecond_ += 1;
            secondTick(events);
        }
    }
    // Progress reports while the belt runs.
    if (movingBefore && conveyor_.moving())
        conveyorChanged();
    return events;
}

} // namespace vemu
