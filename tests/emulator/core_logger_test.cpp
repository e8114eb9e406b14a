// The emulated core logger: boards, files, conveyor, events and spectra.

#include "tests/common/test_util.h"
#include "tests/emulator/emulator.h"
#include "tests/emulator/gamma_model.h"
#include "tests/emulator/raw_client.h"
#include "tests/emulator/wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

using vemu::Emulator;
using vemu::Fault;
using vemu::test::RawClient;
namespace wire = vemu::wire;

namespace {

// Turns a reply's payload into a struct by copying its bytes. A payload of another size records a
// failure but does not end the test: the copy takes the smaller of the two sizes, so neither
// buffer is overrun, and the fields a short payload does not reach stay zero.
template <typename T> T record(const wire::Frame& f)
{
    T r{};
    EXPECT_EQ(f.data.size(), sizeof(T)) << "frame " << f.id;
    std::memcpy(&r, f.data.data(), std::min(sizeof r, f.data.size()));
    return r;
}

// Builds a request body by writing the arguments one after another through a fold over the comma
// operator, which keeps them in call order. Each type is deduced from its argument, so callers
// spell out uint32_t(1) or 1.0f to fix the kind of value that goes on the wire.
template <typename... T> std::vector<uint8_t> pack(T... values)
{
    std::vector<uint8_t> out;
    (wire::Writer(out).put(values), ...);
    return out;
}

// The body of the commands that take a bare path. The terminator has to be added by hand because
// the range of a std::string leaves it out: "/d" becomes three bytes.
std::vector<uint8_t> pathData(const std::string& path)
{
    std::vector<uint8_t> out(path.begin(), path.end());
    out.push_back(0);
    return out;
}

// The body of an open request (8503). The buffer starts out all zero, so the two bytes after the
// path need no writing of their own: "/d/x.txt" with its 8 characters gives 11 bytes. These tests
// use mode 1 to read and mode 10 to create or replace a file.
std::vector<uint8_t> openData(const std::string& path, uint8_t mode)
{
    std::vector<uint8_t> out(1 + path.size() + 2, 0);   // the mode, the path with its NUL, a zero
    out[0] = mode;
    std::memcpy(out.data() + 1, path.data(), path.size());
    return out;
}

// Two floats and two 32-bit integers make the 16 bytes that Conveyor::kRequestBytes counts. The
// conveyor compares a new request with the last accepted one by these values, so two calls with
// equal arguments are one move sent twice, and a different `previous` makes it a new move.
std::vector<uint8_t> moveData(float distance, float feed, uint32_t mode, uint32_t previous)
{
    return pack(distance, feed, mode, previous);
}

// An emulator whose clock runs only when the test advances it.
class CoreLoggerTest : public ::testing::Test {
protected:
    // The configuration is handed over when the Emulator is constructed, so a fixture that wants
    // other settings must change `config` before it calls this. With an event rate of 0 the
    // emulated clock stands still and only advance() moves the belt or produces the periodic
    // events.
    void SetUp() override
    {
        config.eventRate = 0;
        config.discovery = false;
        emu = std::make_unique<Emulator>(config);
        ASSERT_TRUE(emu->start());
        ASSERT_TRUE(client.connect(emu->port()));
    }

    // Sends a request of which only the status byte matters. A missing reply records a failure and
    // yields 0xFF, so the test runs on instead of reading an empty optional.
    uint8_t status(uint16_t id, uint16_t node, const std::vector<uint8_t>& data = {})
    {
        auto r = client.request(id, node, data);
        EXPECT_TRUE(r) << "no reply to " << id;
        return r ? r->status : 0xFF;
    }

    // A move naming `previous` as the move before it; by default, as the
    // library does, the last move this client was given.
    uint64_t move(float distance, float feed, uint32_t mode, std::optional<uint32_t> previous = {})
    {
        // The reply carries a 64-bit id while the request has room for 32 bits of the previous
        // one, hence the narrowing. A refused or malformed answer records a failure here, so moves
        // that are expected to be refused go through status() instead.
        auto r = client.request(8418, 2, moveData(distance, feed, mode, previous.value_or(uint32_t(lastMove))));
        EXPECT_TRUE(r && r->status == 0 && r->data.size() == 8);
        uint64_t id = 0;
        if (r && r->data.size() == 8)
            std::memcpy(&id, r->data.data(), 8);
        // Every call replaces the remembered id, stops and repeats included, and a failed one sets
        // it back to 0. The next move without an explicit `previous` therefore differs from the
        // one before it and is not taken for a repeat.
        lastMove = id;
        return id;
    }
    uint64_t lastMove = 0;

    // Asks for the conveyor record directly (8420), which works with the event mask at 0. Without
    // a reply the caller gets a zeroed record on top of the recorded failure.
    Z71_status_steppers conveyorStatus()
    {
        auto r = client.request(8420, 2);
        EXPECT_TRUE(r);
        return r ? record<Z71_status_steppers>(*r) : Z71_status_steppers{};
    }

    // Every event frame that arrives until the line is quiet.
    std::vector<wire::Frame> drainEvents()
    {
        // The loop ends at the first wait that brings no frame. What it takes is gone from the
        // client, so tests also call it just to throw away old events before they look for a new
        // one.
        std::vector<wire::Frame> out;
        while (auto f = client.next(300))
            out.push_back(std::move(*f));
        return out;
    }

    // Members are destroyed in reverse order: the client goes first, then the emulator it was
    // connected to, then the configuration.
    vemu::Config config;
    std::unique_ptr<Emulator> emu;
    RawClient client;
};

} // namespace

// ---------------------------------------------------------------------------
// Boards

TEST_F(CoreLoggerTest, MainBoardStatusReportsTheBus)
{
    // Segment 5 is put on the bus but left disabled, which is what tells the two arrays below
    // apart: index 5 is 1 in the communication flags and 0 in the enabled flags. Segments 0 to 3
    // are both present and enabled by default.
    emu->setSegment(5, {true, false, 5.0f});
    auto r = client.request(8301, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 9301);
    const auto s = record<Z71_status_mb>(*r);
    const uint8_t comm[8] = {1, 1, 1, 1, 0, 1, 0, 0};
    const uint8_t enabled[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(s.dspComm, comm, 8));
    EXPECT_EQ(0, std::memcmp(s.dspEnabled, enabled, 8));
    EXPECT_EQ(s.stepperComm[0], 1);
    EXPECT_EQ(s.stepperComm[1], 1);
    EXPECT_STREQ(s.serial, "O71-000123");

    // Taking the drivers away shows in three places: the main board clears both communication
    // flags, node 32 falls silent, and a well-formed move is refused by the main board, which
    // itself still answers.
    emu->setDriversPresent(false);
    const auto without = record<Z71_status_mb>(*client.request(8301, 2));
    EXPECT_EQ(without.stepperComm[0], 0);
    EXPECT_EQ(without.stepperComm[1], 0);
    EXPECT_FALSE(client.request(8401, 32, {}, 300)) << "absent drivers do not answer";
    EXPECT_EQ(status(8418, 2, moveData(10, -1, 0, 0)), vemu::kStatusRefused);
}

TEST_F(CoreLoggerTest, UnitsAnswerByNode)
{
    // Each row sends one command without data to one node. The main board is node 2, segments
    // start at node 16 and the stepper drivers are 32 and 33. A command sent to the wrong kind of
    // unit still gets an answer with the usual reply id, 1000 above the command, but with an error
    // status and no data.
    struct Case {
        uint16_t command, node;
        uint8_t status;
        size_t size;
    };
    const Case cases[] = {
        {8401, 16, 0, sizeof(Z71_status_dsp)},
        {8402, 19, 0, sizeof(Z71_params_dsp)},
        {8401, 32, 0, sizeof(Z71_status_stepper)},
        {8402, 33, 0, sizeof(Z71_params_stepper)},
        {8404, 17, 0, 12},
        {8406, 17, 0, 12},
        {8302, 2, 0, sizeof(Z71_params_mb)},
        {8420, 2, 0, sizeof(Z71_status_steppers)},
        {8404, 2, vemu::kStatusWrongUnit, 0},
        {8401, 2, vemu::kStatusWrongUnit, 0},
        {8404, 32, vemu::kStatusWrongUnit, 0},
        {8301, 16, vemu::kStatusWrongUnit, 0},
    };
    for (const Case& c : cases) {
        auto r = client.request(c.command, c.node);
        ASSERT_TRUE(r) << c.command << " to " << c.node;
        EXPECT_EQ(r->id, c.command + 1000);
        EXPECT_EQ(r->status, c.status) << c.command << " to " << c.node;
        EXPECT_EQ(r->data.size(), c.size) << c.command << " to " << c.node;
    }
    // A segment reports its index as its node number less 16, so node 18 gives 2.
    EXPECT_EQ(record<Z71_status_dsp>(*client.request(8401, 18)).index, 2);
    // Segment 4 is not on the bus by default: its node stays silent.
    EXPECT_FALSE(client.request(8401, 20, {}, 300));
}

TEST_F(CoreLoggerTest, MainBoardParametersRoundTrip)
{
    // The block is read, changed and written back whole, so the fields not touched here keep the
    // values the board gave. Comparing raw bytes afterwards also covers fields this test does not
    // name.
    auto p = record<Z71_params_mb>(*client.request(8302, 2));
    EXPECT_EQ(p.dsp[2].enabled, 1u);
    EXPECT_FLOAT_EQ(p.dsp[2].position, 2.0f);
    p.dsp[2].enabled = 0;
    p.dsp[7].enabled = 1;
    p.dsp[7].position = 9.5f;
    p.port = 5000;
    std::vector<uint8_t> bytes = wire::bytesOf(p);
    EXPECT_EQ(status(8303, 2, bytes), 0);
    EXPECT_EQ(client.request(8302, 2)->data, bytes) << "every byte comes back, reserved ones included";
    // The written parameters must reach the emulator's own segment table as well as the stored
    // block: segment 2 is switched off, segment 7 on, and its position follows.
    auto segs = emu->segments();
    EXPECT_FALSE(segs[2].enabled);
    EXPECT_TRUE(segs[7].enabled);
    EXPECT_FLOAT_EQ(segs[7].position, 9.5f);

    // The bad block differs from the accepted one in a single NaN position, and the second attempt
    // has the wrong length. Both must fail before anything is stored, which the byte comparison at
    // the end confirms.
    auto bad = p;
    bad.dsp[1].position = std::nanf("");
    EXPECT_EQ(status(8303, 2, wire::bytesOf(bad)), vemu::kStatusBadRequest);
    EXPECT_EQ(status(8303, 2, std::vector<uint8_t>(100)), vemu::kStatusBadRequest);
    EXPECT_EQ(client.request(8302, 2)->data, bytes) << "a refused block changes nothing";
}

TEST_F(CoreLoggerTest, SegmentHighVoltageGainAndParameters)
{
    // High voltage is written with 8405 and read with 8404, gain with 8407 and 8406, each as three
    // floats, one per detector. The same numbers must then appear in the parameter block as `bias`
    // and `gain`, since both commands work on the same settings.
    EXPECT_EQ(status(8405, 17, pack(710.0f, 720.0f, 730.0f)), 0);
    EXPECT_EQ(status(8407, 17, pack(1.1f, 1.2f, 1.3f)), 0);
    EXPECT_EQ(client.request(8404, 17)->data, pack(710.0f, 720.0f, 730.0f));
    EXPECT_EQ(client.request(8406, 17)->data, pack(1.1f, 1.2f, 1.3f));
    auto params = record<Z71_params_dsp>(*client.request(8402, 17));
    EXPECT_FLOAT_EQ(params.det[1].bias, 720.0f);
    EXPECT_FLOAT_EQ(params.det[2].gain, 1.3f);
    const auto st = record<Z71_status_dsp>(*client.request(8401, 17));
    // The status gives the high voltage in units a thousand times smaller than the setting: 710
    // becomes 710000.
    EXPECT_FLOAT_EQ(st.hv[0], 710000.0f);

    // Out-of-range values are refused whole.
    EXPECT_EQ(status(8405, 17, pack(700.0f, std::nanf(""), 700.0f)), vemu::kStatusBadRequest);
    // Only the middle value is bad in each of these requests. Reading 710, 720, 730 afterwards
    // shows that the good first and third values were not applied on their own.
    EXPECT_EQ(status(8407, 17, pack(1.0f, -1.0f, 1.0f)), vemu::kStatusBadRequest);
    EXPECT_EQ(client.request(8404, 17)->data, pack(710.0f, 720.0f, 730.0f));

    // A whole parameter block replaces what the single commands set before. Node 17 is segment 1,
    // hence paramsDsp(1) when the emulator is asked directly.
    params.det[0].type = 0;
    params.det[0].bias = 690.0f;
    EXPECT_EQ(status(8403, 17, wire::bytesOf(params)), 0);
    EXPECT_EQ(client.request(8402, 17)->data, wire::bytesOf(params));
    EXPECT_EQ(emu->paramsDsp(1).det[0].type, 0u);

    // The first number picks the detector, from 0 to 2, so 3 is refused. In the status read below,
    // detector 1 has a stabilized value other than zero while detector 0 still has 0.
    EXPECT_EQ(status(8416, 17, pack(uint32_t(1), uint32_t(180000))), 0);
    EXPECT_EQ(status(8416, 17, pack(uint32_t(3), uint32_t(1))), vemu::kStatusBadRequest);
    EXPECT_EQ(status(8417, 17, pack(1.5f, 2.5f, 3.5f)), 0);
    const auto after = record<Z71_status_dsp>(*client.request(8401, 17));
    EXPECT_EQ(after.stabilized[0], 0u);
    EXPECT_NE(after.stabilized[1], 0u);
    EXPECT_FLOAT_EQ(after.zeroTempCorrection[2], 3.5f);

    // Stepper-driver blocks are carried whole.
    std::vector<uint8_t> sp(sizeof(Z71_params_stepper), 0x42);
    EXPECT_EQ(status(8403, 33, sp), 0);
    EXPECT_EQ(client.request(8402, 33)->data, sp);
}

// ---------------------------------------------------------------------------
// Unit files

TEST_F(CoreLoggerTest, FileTransferInBlocks)
{
    const uint16_t node = 18;
    EXPECT_EQ(status(8501, node, pathData("/params/new")), 0);
    EXPECT_EQ(status(8504, node), 0) << "a close with no open file is harmless";
    EXPECT_EQ(status(8503, node, openData("/params/new/a.bin", 10)), 0);
    EXPECT_EQ(status(8503, node, openData("/params/new/b.bin", 10)), vemu::kStatusRefused) << "one open file per unit";

    // Since 31 is odd, any 256 consecutive bytes of the pattern i * 31 are all different, so bytes
    // shifted by a few places or a block cut short show up in the final comparison.
    std::vector<uint8_t> content(1300);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 31);
    for (uint32_t off = 0; off < content.size(); off += 512) {
        // The last block takes what is left: 1300 bytes go out as 512, 512 and 276. Each request
        // starts with the length and the file offset, followed by that many bytes, and the reply
        // repeats the count written.
        const uint32_t n = std::min<uint32_t>(512, static_cast<uint32_t>(content.size()) - off);
        std::vector<uint8_t> req = pack(n, off);
        req.insert(req.end(), content.begin() + off, content.begin() + off + n);
        auto r = client.request(8506, node, req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data, pack(n));
    }
    EXPECT_EQ(status(8504, node), 0);

    // The first four bytes of the 64-byte file information hold the size. It is asked for after
    // the close, when all three blocks have been written.
    auto info = client.request(8509, node, pathData("/params/new/a.bin"));
    ASSERT_EQ(info->data.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(info->data.begin(), info->data.begin() + 4), pack(uint32_t(1300)));

    EXPECT_EQ(status(8503, node, openData("/params/new/a.bin", 1)), 0);
    std::vector<uint8_t> back;
    std::vector<uint32_t> counts;
    // The loop has no bound of its own: a block shorter than the 512 bytes asked for marks the end
    // of the file. Here the third read, at offset 1024, returns 276 bytes and ends it. The reply
    // starts with its own count, so its length must be 4 more than that count.
    for (uint32_t off = 0;; off += 512) {
        auto r = client.request(8505, node, pack(uint32_t(512), off));
        ASSERT_TRUE(r && r->status == 0);
        uint32_t count;
        std::memcpy(&count, r->data.data(), 4);
        counts.push_back(count);
        EXPECT_EQ(r->data.size(), 4 + count);
        back.insert(back.end(), r->data.begin() + 4, r->data.end());
        if (count < 512)
            break;
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{512, 512, 276}));
    EXPECT_EQ(back, content);
    EXPECT_EQ(status(8506, node, pack(uint32_t(1), uint32_t(0), uint8_t(1))), vemu::kStatusRefused)
        << "no writing to a file opened for reading";
    EXPECT_EQ(status(8504, node), 0);
    // Looks past the protocol into the emulator's store: the file is kept under node 18, and the
    // same path on node 19 gives nothing.
    EXPECT_EQ(emu->unitFile(node, "/params/new/a.bin"), content);
    EXPECT_FALSE(emu->unitFile(19, "/params/new/a.bin")) << "each segment has its own files";
}

TEST_F(CoreLoggerTest, SparseFileReadsAsZerosUpToItsSize)
{
    const uint16_t node = 17;
    // Three thousand million does not fit a signed 32-bit integer, whose limit is 2147483647, but
    // does fit an unsigned one. The size and the offsets below therefore fail if any step on the
    // way treats them as signed.
    emu->putSparseUnitFile(node, "/big/zeros.bin", 3'000'000'000u);
    auto info = client.request(8509, node, pathData("/big/zeros.bin"));
    ASSERT_TRUE(info && info->status == 0);
    EXPECT_EQ(std::vector<uint8_t>(info->data.begin(), info->data.begin() + 4), pack(3'000'000'000u));

    EXPECT_EQ(status(8503, node, openData("/big/zeros.bin", 1)), 0);
    // This read starts 100 bytes before the end and asks for 512, so the answer is a count of 100
    // and then 100 zero bytes. A read that starts exactly at the end succeeds with a count of 0
    // rather than an error.
    auto near = client.request(8505, node, pack(uint32_t(512), 2'999'999'900u));
    ASSERT_TRUE(near && near->status == 0);
    std::vector<uint8_t> want = pack(uint32_t(100));
    want.resize(4 + 100, 0);
    EXPECT_EQ(near->data, want);
    auto past = client.request(8505, node, pack(uint32_t(512), 3'000'000'000u));
    ASSERT_TRUE(past);
    EXPECT_EQ(past->data, pack(uint32_t(0)));
    EXPECT_EQ(status(8504, node), 0);

    // A write replaces it.
    EXPECT_EQ(status(8503, node, openData("/big/zeros.bin", 10)), 0);
    // Nothing is written between the open and this close: opening with mode 10 is enough to empty
    // the file. It still exists afterwards, with size 0, which is why unitFile must give an empty
    // vector and not an empty optional.
    EXPECT_EQ(status(8504, node), 0);
    info = client.request(8509, node, pathData("/big/zeros.bin"));
    EXPECT_EQ(std::vector<uint8_t>(info->data.begin(), info->data.begin() + 4), pack(uint32_t(0)));
    EXPECT_EQ(emu->unitFile(node, "/big/zeros.bin"), std::vector<uint8_t>());
}

TEST_F(CoreLoggerTest, FileErrors)
{
    const uint16_t node = 16;
    emu->putUnitFile(node, "/d/x.txt", {1, 2, 3});
    struct Case {
        uint16_t command;
        std::vector<uint8_t> data;
        uint8_t status;
    };
    // The rows run in order against the same unit and build on each other. The failed opens leave
    // no file open, so the read finds none; the directory cannot be removed while x.txt is in it,
    // can be once the file is deleted, and is not found the second time.
    const Case cases[] = {
        {8503, openData("/d/missing.txt", 1), vemu::kStatusNotFound},
        {8503, openData("/nodir/new.txt", 10), vemu::kStatusNotFound},
        {8503, openData("relative.txt", 1), vemu::kStatusBadRequest},
        {8503, openData("/d/x.txt", 7), vemu::kStatusBadRequest},
        {8505, pack(uint32_t(10), uint32_t(0)), vemu::kStatusNotFound},   // nothing open
        {8508, pathData("/d/missing.txt"), vemu::kStatusNotFound},
        {8509, pathData("/d/missing.txt"), vemu::kStatusNotFound},
        {8502, pathData("/d"), vemu::kStatusRefused},   // not empty
        {8508, pathData("/d/x.txt"), 0},
        {8502, pathData("/d"), 0},
        {8502, pathData("/d"), vemu::kStatusNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status(c.command, node, c.data), c.status) << c.command;

    // A path cut at 63 bytes without its terminator still names the file.
    const std::string longPath = "/" + std::string(69, 'p');
    // The long path has 70 characters, so the cut keeps the slash and 62 letters and has no
    // terminator. The last check asks for a name one character shorter and must fail, which shows
    // that the 63rd byte was kept as part of the name.
    std::vector<uint8_t> cut(longPath.begin(), longPath.begin() + 63);
    EXPECT_EQ(status(8501, node, cut), 0);
    EXPECT_EQ(status(8509, node, cut), 0);
    EXPECT_EQ(status(8509, node, pathData(longPath.substr(0, 62))), vemu::kStatusNotFound);
}

// ---------------------------------------------------------------------------
// Conveyor

TEST_F(CoreLoggerTest, LoadsASampleUnderTheLastSegment)
{
    // With the belt at the left end and the sample laid there, only the left sensor reports. The
    // sequence that follows, edge search, final move and return, depends on each move having ended
    // before the next is sent.
    emu->placeSample(800);
    auto st = conveyorStatus();
    EXPECT_EQ(st.sensors[0], kZ71SensorLeft);

    // Edge search: stops a little past the top sensor.
    const uint64_t search = move(1800, -1, kZ71MoveFindEdge);
    EXPECT_EQ(emu->conveyor().currentMoveId, search);
    // The 1800 mm asked for are only an upper limit, as the top sensor ends the search. At the
    // Geometry defaults of 300 mm/s, a sensor at 150 mm and an overrun of 2.5 mm the belt stops at
    // 152.5 mm after about half a second, so 5 seconds leave ample room.
    emu->advance(5);
    st = conveyorStatus();
    EXPECT_EQ(st.moving, 0);
    EXPECT_EQ(st.lastMoveId, search);
    EXPECT_EQ(st.sensors[0], kZ71SensorTop);
    // position1 counts from the start of the move and sensorPosition is its value at the last
    // sensor change, so their difference is how far the edge has run past the sensor. position2 is
    // the place of the belt itself.
    EXPECT_NEAR(st.position1 - st.sensorPosition, config.overrunMM, 1e-3);
    EXPECT_NEAR(st.position2, config.topSensorMM + config.overrunMM, 1e-3);

    // The final move brings the leading edge under the middle of segment 3.
    const double toLast = 32 + 50 * 3 + 25;
    // The target lies 32 + 150 + 25 = 207 mm behind the top sensor. The edge has already passed
    // the sensor by the overrun, so that part is taken off: with 2.5 mm the move is 204.5 mm long.
    const uint64_t last = move(static_cast<float>(toLast - (st.position1 - st.sensorPosition)), -1, 0,
                               static_cast<uint32_t>(search));
    EXPECT_GT(last, search);
    emu->advance(3);
    st = conveyorStatus();
    EXPECT_EQ(st.lastMoveId, last);
    // segmentSamplePoint gives the distance from the leading edge back to the segment's measuring
    // point. It is 0 under segment 3 and 150 under segment 0, which lies three spacings of 50 mm
    // before it.
    ASSERT_TRUE(emu->segmentSamplePoint(3));
    EXPECT_NEAR(*emu->segmentSamplePoint(3), 0.0, 1e-3);
    EXPECT_NEAR(*emu->segmentSamplePoint(0), 150.0, 1e-3);
    EXPECT_NEAR(emu->segmentMeasurePointMM(3), config.topSensorMM + toLast, 1e-6);

    // Home again: the left sensor ends the search at the left end.
    const uint64_t home = move(-1800, -1, kZ71MoveFindLeft);
    // The belt stands far less than 1800 mm from home, so the search ends at the left sensor and
    // not at its full length. Position 0 is reached exactly, without an overrun.
    emu->advance(10);
    st = conveyorStatus();
    EXPECT_EQ(st.lastMoveId, home);
    EXPECT_TRUE(st.sensors[0] & kZ71SensorLeft);
    EXPECT_FLOAT_EQ(st.position2, 0.0f);
    EXPECT_EQ(emu->conveyor().movesStarted, 3);
}

TEST_F(CoreLoggerTest, MovesRunOnTheEmulatedClock)
{
    const uint64_t id = move(600, 200, 0);
    // 1.5 seconds at 200 mm/s bring the belt to 300 of 600 mm, so the move is caught halfway.
    // Until it ends, lastMoveId still names an earlier move and is therefore smaller than its id.
    emu->advance(1.5);
    auto st = conveyorStatus();
    EXPECT_EQ(st.moving, 1);
    EXPECT_EQ(st.driverState[0], kZ71DriverMoving);
    EXPECT_FLOAT_EQ(st.moveLength, 600.0f);
    EXPECT_NEAR(st.position1, 300.0f, 1e-3);
    EXPECT_LT(st.lastMoveId, id);
    EXPECT_EQ(status(8418, 2, moveData(50, -1, 0, 0)), vemu::kStatusRefused) << "no second move while moving";

    // A stop ends the move where the belt is, and the move counts as completed.
    move(0, 0, 0, 0xFFFFFFFF);
    // A request with distance, feed rate and mode all 0 is the stop. A feed rate of 0 on a move
    // that has a distance is refused further down, so the zero distance is what makes this one
    // acceptable.
    st = conveyorStatus();
    EXPECT_EQ(st.moving, 0);
    EXPECT_EQ(st.lastMoveId, id);
    EXPECT_NEAR(st.position2, 300.0f, 1e-3);
    // The clock runs on long enough for the other 300 mm. The belt staying at 300 shows that the
    // stop dropped the rest of the move instead of pausing it.
    emu->advance(5);
    EXPECT_NEAR(conveyorStatus().position2, 300.0f, 1e-3);

    // Moves end at the conveyor's ends.
    move(-1000, 1000, 0);
    // From 300 mm a move of -1000 mm would end far below 0. The belt stops at the left end after
    // 0.3 seconds, and the second move, 5000 mm long, ends in the same way at the configured
    // travel.
    emu->advance(2);
    st = conveyorStatus();
    EXPECT_EQ(st.sensors[0] & kZ71SensorLeft, kZ71SensorLeft);
    EXPECT_FLOAT_EQ(st.position2, 0.0f);
    move(5000, 1000, 0);
    emu->advance(4);
    st = conveyorStatus();
    EXPECT_EQ(st.sensors[1], kZ71SensorRight);
    EXPECT_FLOAT_EQ(st.position2, static_cast<float>(config.travelMM));

    emu->setRefuseMoves(true);
    EXPECT_EQ(status(8418, 2, moveData(-10, -1, 0, 0)), vemu::kStatusRefused);
    emu->setRefuseMoves(false);
    EXPECT_EQ(status(8418, 2, moveData(-10, 0, 0, 0)), vemu::kStatusBadRequest) << "feed rate 0";
    EXPECT_EQ(status(8418, 2, moveData(-10, -1, 3, 0)), vemu::kStatusBadRequest) << "no mode 3";
}

TEST_F(CoreLoggerTest, SensorPositionIsWhereTheLastSensorChanged)
{
    // A 100 mm sample: its leading edge reaches the top sensor after 150 mm.
    emu->placeSample(100);
    // The belt covers 200 mm in 0.2 seconds. The sample then reaches from 100 to 200 mm and still
    // covers the top sensor, so the last sensor change is the arrival of the edge at 150 mm.
    move(200, 1000, 0);
    emu->advance(1);
    auto st = conveyorStatus();
    EXPECT_EQ(st.sensors[0], kZ71SensorTop);
    EXPECT_NEAR(st.sensorPosition, 150.0f, 1e-3);
    // Back by 100 mm: the edge leaves the sensor after 50 mm.
    move(-100, 1000, 0);
    emu->advance(1);
    // Positions start again from 0 with each move and carry its sign. The edge goes back from 200
    // to 100 mm and clears the sensor at 150 mm, hence -50 for the sensor and -100 for the move.
    // The belt is still 100 mm from the left end, so no sensor reports.
    st = conveyorStatus();
    EXPECT_EQ(st.sensors[0], 0);
    EXPECT_NEAR(st.position1, -100.0f, 1e-3);
    EXPECT_NEAR(st.sensorPosition, -50.0f, 1e-3);
}

TEST_F(CoreLoggerTest, MoveRequestSentAgainIsTheSameMoveHoweverLate)
{
    // The fault swallows the reply to one move request, but the request itself is carried out. The
    // previous id 7 is passed explicitly each time because the default would follow lastMove and
    // make the repeat a different request.
    Fault lost;
    lost.kind = Fault::Kind::Silence;
    lost.command = 8418;
    lost.count = 1;
    emu->injectFault(lost);
    EXPECT_FALSE(client.request(8418, 2, moveData(100, -1, 0, 7), 200)) << "the reply is lost";
    const uint64_t first = emu->conveyor().currentMoveId;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(move(100, -1, 0, 7), first) << "the library's repeat gets the same id";
    EXPECT_EQ(emu->conveyor().movesStarted, 1);

    // Long after the move ended and its end was reported, with a fault set
    // for every move request: still the same move, and the belt stays.
    emu->advance(2);
    conveyorStatus();
    const double belt = emu->conveyor().beltMM;
    // This fault has no count and so applies to every move request. That the repeat still gets its
    // old id shows that repeats are recognised before faults are looked at.
    Fault refused;
    refused.kind = Fault::Kind::ErrorStatus;
    refused.command = 8418;
    emu->injectFault(refused);
    EXPECT_EQ(move(100, -1, 0, 7), first);
    EXPECT_EQ(emu->conveyor().movesStarted, 1);
    emu->clearFaults();
    emu->advance(2);
    EXPECT_EQ(emu->conveyor().beltMM, belt);

    // The same values naming that move as the previous one: a new move.
    const uint64_t next = move(100, -1, 0, static_cast<uint32_t>(first));
    EXPECT_GT(next, first);
    EXPECT_EQ(emu->conveyor().movesStarted, 2);
}

// An instrument whose replies have stopped: it answers no request, one sent
// again neither, still moves once for a move and still sends its events.
TEST_F(CoreLoggerTest, AMuteInstrumentAnswersNothingButActsAndSendsItsEvents)
{
    EXPECT_EQ(status(8412, 2, pack(uint32_t(1))), 0);   // status events
    // Unlike the Silence fault used for a single lost reply, this one covers all commands. The
    // same move is sent twice without an answer, and the count of started moves must be 1 all the
    // same.
    Fault mute;
    mute.kind = Fault::Kind::Mute;
    emu->injectFault(mute);
    for (int again = 0; again < 2; ++again)
        EXPECT_FALSE(client.request(8418, 2, moveData(100, -1, 0, 0), 200)) << "try " << again;
    EXPECT_FALSE(client.request(8007, 1, {}, 200));
    EXPECT_EQ(emu->conveyor().movesStarted, 1);
    EXPECT_NE(emu->conveyor().currentMoveId, 0u);
    // The start of the move may already have sent a conveyor status. Clearing the line first makes
    // sure that the event checked below comes from the advance that follows.
    drainEvents();
    emu->advance(0.1);
    const auto conveyorEvent = client.nextWithId(kZ71EvStatusSteppers, 1000);
    ASSERT_TRUE(conveyorEvent) << "the events go on";
    EXPECT_TRUE(record<Z71_status_steppers>(*conveyorEvent).moving);

    emu->clearFaults();
    // The bytes equal those of the two unanswered requests, so once replies are back this request
    // gets the answer they missed and the belt does not start a second time.
    EXPECT_EQ(status(8418, 2, moveData(100, -1, 0, 0)), 0) << "the move sent again, answered once more";
    EXPECT_EQ(emu->conveyor().movesStarted, 1);
}

TEST_F(CoreLoggerTest, EventsOfTheClockRunFromAnotherThreadComeBeforeTheNextReply)
{
    EXPECT_EQ(status(8412, 2, pack(uint32_t(1))), 0);   // status events
    move(600, 200, 0);
    drainEvents();
    emu->advance(1);   // the belt runs on: conveyor statuses saying it moves
    // The stop is sent without waiting for its reply, so that the loop below sees replies and
    // events in the order they arrive. Going through move() would hide that order.
    ASSERT_TRUE(client.send(8418, 2, moveData(0, 0, 0, uint32_t(lastMove))));   // stop
    bool replied = false;
    while (auto f = client.next(500)) {
        if (f->id == 9418) {
            replied = true;
        } else if (f->id == kZ71EvStatusSteppers) {
            const auto st = record<Z71_status_steppers>(*f);
            // A status that still says moving is fine before the reply, since the clock had been
            // running until then. After the reply it would tell the client that a stopped belt
            // moves again.
            EXPECT_FALSE(replied && st.moving) << "a status older than the stop came after its reply";
        }
    }
    EXPECT_TRUE(replied);
    EXPECT_FALSE(emu->conveyor().moving);
}

TEST_F(CoreLoggerTest, ScriptedReplyGivesTheMoveItsIdWhenSentAgain)
{
    // Two one-time replies are queued in order. The eight data bytes are the move id with its
    // lowest byte first, so they read as 0x77 and 0x78.
    for (uint8_t id : {0x77, 0x78}) {
        Fault scripted;
        scripted.kind = Fault::Kind::Reply;
        scripted.command = 8418;
        scripted.count = 1;
        scripted.data = {id, 0, 0, 0, 0, 0, 0, 0};
        emu->injectFault(scripted);
    }
    EXPECT_EQ(move(100, -1, 0, 3), 0x77u);
    // The repeat is answered from the remembered id and does not use up the second scripted reply,
    // which is why the new request after it gets 0x78. A scripted reply takes the place of the
    // move, so no move is started at all.
    EXPECT_EQ(move(100, -1, 0, 3), 0x77u) << "sent again: the same answer; the next reply stays scripted";
    EXPECT_EQ(move(100, -1, 0, 0x77), 0x78u);
    EXPECT_EQ(emu->conveyor().movesStarted, 0);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(CoreLoggerTest, EventMaskGatesEachStream)
{
    emu->setSegment(2, {true, false, 2.0f});   // present but not enabled: status, no spectra
    // Counts frames by id. Looking up an id that did not occur in the returned map gives 0, so the
    // checks below can ask for streams that should be missing.
    auto count = [](const std::vector<wire::Frame>& frames) {
        std::map<uint16_t, int> n;
        for (const auto& f : frames)
            ++n[f.id];
        return n;
    };
    emu->advance(2);
    EXPECT_TRUE(drainEvents().empty()) << "mask 0: nothing";

    EXPECT_EQ(status(8412, 2, pack(uint32_t(1))), 0);
    EXPECT_EQ(emu->eventMask(), 1u);
    // Each status stream sends once per emulated second: two seconds give 2 from the main board, 2
    // from the conveyor and 4 x 2 = 8 from the segments, as the disabled segment 2 still reports
    // its status.
    emu->advance(2);
    auto n = count(drainEvents());
    EXPECT_EQ(n[kZ71EvStatusMb], 2);
    EXPECT_EQ(n[kZ71EvStatusDsp], 8);   // four present segments, two seconds
    EXPECT_EQ(n[kZ71EvStatusSteppers], 2);
    EXPECT_EQ(n[kZ71EvSpectrum], 0);

    // The mask is a set of bits that replaces the earlier one: 2 turns on the spectra and turns
    // off the status events. Three enabled segments over three seconds make 9 frames.
    EXPECT_EQ(status(8412, 2, pack(uint32_t(2))), 0);
    emu->advance(3);
    auto frames = drainEvents();
    n = count(frames);
    EXPECT_EQ(n[kZ71EvSpectrum], 9);   // segments 0, 1, 3 for three seconds
    EXPECT_EQ(n[kZ71EvStatusMb], 0);
    EXPECT_EQ(emu->spectraSent(2), 0u);
    EXPECT_EQ(emu->spectraSent(3), 3u);
    for (const auto& f : frames) {
        const auto ev = record<Z71_spect_event>(f);
        // The frame header names the sending node, which must agree with the segment index inside
        // the record.
        EXPECT_EQ(f.word, 16 + ev.index);
        EXPECT_NE(ev.index, 2u);
    }

    EXPECT_EQ(status(8412, 16, pack(uint32_t(3))), vemu::kStatusWrongUnit);
    client.send(8021, 2);   // a restart of the main board switches the events off
    // The restart is sent without waiting for a reply, so the test waits until the emulator has
    // received it before it looks at the mask.
    ASSERT_TRUE(emu->waitReceived(8021, 1, 2000));
    EXPECT_EQ(emu->eventMask(), 0u);
}

TEST_F(CoreLoggerTest, MoveRequestIsFollowedByAConveyorStatus)
{
    EXPECT_EQ(status(8412, 2, pack(uint32_t(1))), 0);
    // The clock is not advanced in this test. The move starts and ends while the request is
    // handled, and the status event must come from that alone, with the move already completed.
    const uint64_t id = move(0.0f, -1, kZ71MoveFindLeft);   // already at the left end: done at once
    auto ev = client.nextWithId(kZ71EvStatusSteppers);
    ASSERT_TRUE(ev);
    const auto st = record<Z71_status_steppers>(*ev);
    EXPECT_EQ(st.moving, 0);
    EXPECT_EQ(st.lastMoveId, id);
}

TEST_F(CoreLoggerTest, SpectraAreReproducible)
{
    emu->placeSample(1000);
    EXPECT_EQ(status(8412, 2, pack(uint32_t(2))), 0);
    emu->advance(2);
    auto frames = drainEvents();
    // Four enabled segments over two seconds give 8 spectra. The sequence number counts per
    // segment from 1, so 3 has not been sent yet and 0 is not a valid number; both give an empty
    // result further down.
    ASSERT_EQ(frames.size(), 8u);
    for (const auto& f : frames) {
        const auto ev = record<Z71_spect_event>(f);
        EXPECT_GE(ev.sequence, 1u);
        // Asks the emulator again for a spectrum it has already sent, by segment and sequence
        // number, and compares all bytes with what came over the wire. Tests can thus check
        // received data without keeping copies.
        auto again = emu->sentSpectrum(static_cast<int>(ev.index), ev.sequence);
        ASSERT_TRUE(again);
        EXPECT_EQ(wire::bytesOf(*again), f.data) << "segment " << ev.index << " #" << ev.sequence;
        for (const auto& d : ev.det) {
            EXPECT_EQ(d.realTime, 1000000u);
            EXPECT_LE(d.liveTime, d.realTime);
            uint32_t total = 0;
            for (uint16_t c : d.channels)
                total += c;
            EXPECT_EQ(d.total, total);
        }
    }
    EXPECT_FALSE(emu->sentSpectrum(0, 3));
    EXPECT_FALSE(emu->sentSpectrum(0, 0));

    // The same seed gives the same stream in another emulator; another seed does not.
    for (uint64_t seed : {config.seed, config.seed + 1}) {
        // The twin shares every setting but the seed and goes through the same steps: sample,
        // mask, one second. Its first spectrum must match the one of the same segment and number
        // here when the seeds agree, and must differ when they do not.
        vemu::Config other = config;
        other.seed = seed;
        Emulator twin(other);
        ASSERT_TRUE(twin.start());
        RawClient c;
        ASSERT_TRUE(c.connect(twin.port()));
        twin.placeSample(1000);
        ASSERT_EQ(c.request(8412, 2, pack(uint32_t(2)))->status, 0);
        twin.advance(1);
        auto ev = c.nextWithId(kZ71EvSpectrum);
        ASSERT_TRUE(ev);
        const auto e = record<Z71_spect_event>(*ev);
        const auto mine = emu->sentSpectrum(static_cast<int>(e.index), e.sequence);
        EXPECT_EQ(wire::bytesOf(*mine) == ev->data, seed == config.seed);
    }
}

TEST_F(CoreLoggerTest, SpectraFollowTheSampleUnderTheSegment)
{
    // Park the sample's leading edge 400 mm past segment 0's measuring point.
    emu->placeSample(2000);
    // The belt starts at 0 with the edge at the left end, so the distance to move is the same as
    // the wanted edge position.
    const double point = emu->segmentMeasurePointMM(0) + 400;
    move(static_cast<float>(point), 1000, 0);
    emu->advance(3);
    ASSERT_TRUE(emu->segmentSamplePoint(0));
    EXPECT_NEAR(*emu->segmentSamplePoint(0), 400.0, 1e-3);
    const vemu::Grades g = emu->concentrationsAt(400);

    // The spectra are switched on only after the belt has stopped. All 60 are therefore taken at
    // the same point of the sample, and one expected rate holds for the whole sum.
    EXPECT_EQ(status(8412, 2, pack(uint32_t(2))), 0);
    const int seconds = 60;
    emu->advance(seconds);
    ASSERT_EQ(emu->spectraSent(0), static_cast<uint32_t>(seconds));
    double measured = 0;
    double live = 0;
    for (uint32_t q = 1; q <= seconds; ++q) {
        const auto ev = *emu->sentSpectrum(0, q);
        // Only the first detector is summed. Live time is in microseconds and is turned into
        // seconds, to match the rates that expectedRate gives per second.
        measured += ev.det[0].total;
        live += ev.det[0].liveTime / 1e6;
    }
    double expected = 0;
    for (double v : emu->expectedRate(g))
        expected += v;
    // The rate is multiplied by live time, not by the 60 seconds that passed. The tolerance is
    // five standard deviations of a count, the square root of the expected number: 10000 expected
    // counts may be off by 500.
    expected *= live;
    EXPECT_NEAR(measured, expected, 5 * std::sqrt(expected));

    double background = 0;
    for (double v : emu->expectedRate({}))
        background += v;
    EXPECT_GT(expected / live, background * 1.05) << "the sample adds to the background";
}

TEST_F(CoreLoggerTest, SwitchedOffDetectorCountsNothing)
{
    // The block is read first so that only the type of the third detector changes. The first
    // detector is checked too, to show that the segment as a whole still counts.
    auto params = record<Z71_params_dsp>(*client.request(8402, 16));
    params.det[2].type = 0;
    ASSERT_EQ(status(8403, 16, wire::bytesOf(params)), 0);
    ASSERT_EQ(status(8412, 2, pack(uint32_t(2))), 0);
    emu->advance(1);
    const auto ev = *emu->sentSpectrum(0, 1);
    EXPECT_GT(ev.det[0].total, 0u);
    EXPECT_EQ(ev.det[2].total, 0u);

    // One detector's spectrum is asked for by a running number, segment x 3 + detector, so the
    // first detector of segment 0 is 0. With eight segments the last valid number is 23, and 24 is
    // refused.
    auto one = client.request(8414, 1000, pack(uint32_t(0 * 3 + 0)));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->data, wire::bytesOf(ev.det[0]));
    EXPECT_EQ(status(8414, 1000, pack(uint32_t(24))), vemu::kStatusBadRequest);
}

TEST_F(CoreLoggerTest, GainAndHighVoltageMoveTheReferenceLine)
{
    // A strong Cs-137 source: its 662 keV line sits at channel 220 at the
    // nominal settings and moves with the gain and the high voltage.
    emu->setReferenceSource(3000);
    ASSERT_EQ(status(8412, 2, pack(uint32_t(2))), 0);
    // Finds the fullest channel from 100 to 399. Leaving out the channels below 100 keeps counts
    // at the low end from being taken for the line.
    auto peakOfDetectorA = [&](uint32_t seq) {
        const auto ev = *emu->sentSpectrum(0, seq);
        int best = 0;
        for (int c = 100; c < 400; ++c)
            if (ev.det[0].channels[c] > ev.det[0].channels[best])
                best = c;
        return best;
    };
    emu->advance(1);
    EXPECT_NEAR(peakOfDetectorA(1), 220, 3);

    // A gain of 1.1 moves the line from channel 220 to 220 x 1.1 = 242. The gain goes back to 1.0
    // before the voltage is lowered, so that the last shift comes from the voltage alone.
    ASSERT_EQ(status(8407, 16, pack(1.1f, 1.0f, 1.0f)), 0);
    emu->advance(1);
    EXPECT_NEAR(peakOfDetectorA(2), 242, 3);

    ASSERT_EQ(status(8407, 16, pack(1.0f, 1.0f, 1.0f)), 0);
    ASSERT_EQ(status(8405, 16, pack(690.0f, 700.0f, 700.0f)), 0);
    emu->advance(1);
    EXPECT_LT(peakOfDetectorA(3), 212) << "a lower voltage shrinks the scale";
}

// ---------------------------------------------------------------------------
// Calibration preload and shapes

namespace {

// A small calibration made from known responses, written as the segment files.
struct SyntheticCalibration {
    vvtest::TempDir dir;
    std::vector<double> bg, resp[3];
    // Rows are the three standards in the order k, u, th; columns are the content of K, U and Th
    // in each. The same table goes into method.txt and into the counts, so the responses derived
    // from the files can be checked against `resp`.
    double contents[3][3] = {{26, 2, 6}, {0, 148, 22}, {0, 4, 230}};

    SyntheticCalibration()
    {
        bg.resize(1024);
        for (auto& r : resp)
            r.resize(1024);
        // Each element gets a flat response with a single high channel: 487 for K, 203 for U and
        // 871 for Th. The background repeats the values 3 to 9, so neighbouring channels differ
        // and a shift by one would show.
        for (int c = 0; c < 1024; ++c) {
            bg[c] = 3.0 + (c % 7);
            resp[0][c] = c == 487 ? 90.0 : 0.5;
            resp[1][c] = c == 203 ? 12.0 : 0.25;
            resp[2][c] = c == 871 ? 6.0 : 0.125;
        }
        std::string method = "Vosmik\r\nK\r\n%\r\nU\r\nppm\r\nTh\r\nppm\r\n";
        for (int i = 0; i < 6; ++i)
            method += "\r\n";
        for (int s = 0; s < 6; ++s)
            for (int j = 0; j < 6; ++j)
                method += (s < 3 && j < 3 ? std::to_string(static_cast<int>(contents[s][j])) : "0") + "\r\n";
        for (int i = 50; i <= 127; ++i)
            method += "0\r\n";
        method += "1\r\n1\r\n1,0\r\n0\r\n0\r\n0\r\n";   // correction factors, a comma among them
        for (int i = 134; i <= 148; ++i)
            method += "900\r\n";
        write("method.txt", method);
        const double t = 900;
        for (int s = 0; s < 3; ++s) {
            std::vector<double> counts(1024);
            for (int c = 0; c < 1024; ++c) {
                counts[c] = bg[c];
                for (int j = 0; j < 3; ++j)
                    counts[c] += contents[s][j] * resp[j][c];
                // Counts are the rate times the live time. For channel 487 of the K standard the
                // rate is 7 + 26 x 90 + 2 x 0.25 + 6 x 0.125 = 2348.25, which gives 2113425 counts
                // in 900 seconds.
                counts[c] *= t;
            }
            write(std::string(s == 0 ? "k" : s == 1 ? "u" : "th") + ".spc", spc(counts, t));
        }
        std::vector<double> b(1024);
        for (int c = 0; c < 1024; ++c)
            b[c] = bg[c] * t;
        write("cal_bg.spc", spc(b, t));
        write("local_bg.spc", spc(b, t));
        write("notes.cpp", "not for the segments");
        write("calib.qrc", "not for the segments either");
    }

    // Writes live time and clock time in microseconds, then one count per line, then four closing
    // values. The clock time is made one percent longer: 900 seconds give 900000000 and 909000000.
    static std::string spc(const std::vector<double>& counts, double seconds)
    {
        std::string s = std::to_string(static_cast<long long>(seconds * 1e6)) + "\n"
            + std::to_string(static_cast<long long>(seconds * 1.01e6)) + "\n";
        for (double v : counts)
            s += std::to_string(static_cast<long long>(std::llround(v))) + "\n";
        return s + "0.00\n0.00\n0.00\n0.00";
    }

    void write(const std::string& name, const std::string& text) const
    {
        // Binary mode keeps the line ends as written on every platform, which the byte comparison
        // of method.txt relies on. The temporary stream is closed at the end of the statement, so
        // the file is complete when the emulator reads it.
        std::ofstream(dir.file(name), std::ios::binary) << text;
    }
};

// The tests that use this never call start(): the unit files and shapes must be ready once the
// Emulator is constructed. The calibration object is declared before the emulator, so it outlives
// it.
vemu::Config withCalibration(const SyntheticCalibration& cal)
{
    vemu::Config config;
    config.eventRate = 0;
    config.discovery = false;
    config.calibrationDir = cal.dir.path().string();
    return config;
}

} // namespace

TEST(CoreLoggerCalibrationTest, PreloadsEverySegmentAndDerivesTheResponses)
{
    SyntheticCalibration cal;
    Emulator emu(withCalibration(cal));
    EXPECT_TRUE(emu.shapesFromCalibration());

    // Nodes 16 and 19 are the first and last segments present by default. The background
    // cal_bg.spc turns up as calib_bg.spc, while the .cpp and .qrc files from the same directory
    // are left out.
    for (int node : {16, 19}) {
        auto method = emu.unitFile(node, "/params/calib/method.txt");
        ASSERT_TRUE(method);
        std::ifstream in(cal.dir.file("method.txt"), std::ios::binary);
        EXPECT_EQ(*method, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
        EXPECT_TRUE(emu.unitFile(node, "/params/calib/calib_bg.spc")) << "stored under the segment's name";
        EXPECT_TRUE(emu.unitFile(node, "/params/calib/local_bg.spc"));
        EXPECT_FALSE(emu.unitFile(node, "/params/calib/notes.cpp"));
        EXPECT_FALSE(emu.unitFile(node, "/params/calib/calib.qrc"));
    }

    // The rate of one detector is background plus grades times responses:
    // the calibration spectra sum three detectors' counts and live times.
    const vemu::Grades g{2.0, 5.0, 11.0};
    // The rates cover 1500 channels although the files hold 1024, and channel 1200 must be 0. For
    // channel 203 the expected rate is 3 + 2 x 0.5 + 5 x 12 + 11 x 0.125 = 65.375, checked to one
    // part in a thousand.
    const auto rate = emu.expectedRate(g);
    ASSERT_EQ(rate.size(), 1500u);
    for (int c : {0, 203, 487, 871, 1023}) {
        const double want = (cal.bg[c] + g.k * cal.resp[0][c] + g.u * cal.resp[1][c] + g.th * cal.resp[2][c]);
        EXPECT_NEAR(rate[c], want, 1e-3 * want) << "channel " << c;
    }
    EXPECT_EQ(rate[1200], 0.0);
}

TEST(CoreLoggerCalibrationTest, IncompleteCalibrationFallsBackToTheBuiltInShapes)
{
    SyntheticCalibration cal;
    // With one standard missing the responses cannot be derived, yet the files that are there must
    // still be copied to the segments, as the check for k.spc shows.
    std::filesystem::remove(cal.dir.file("th.spc"));
    Emulator emu(withCalibration(cal));
    EXPECT_FALSE(emu.shapesFromCalibration());
    EXPECT_TRUE(emu.unitFile(16, "/params/calib/k.spc"));
    const auto rate = emu.expectedRate({1.0, 0, 0});
    // Taking the background off leaves what the potassium content alone adds, so the comparison of
    // the two channels is not blurred by the shape of the background.
    const auto bg = emu.expectedRate({});
    // The built-in K-40 line sits at 1460 keV, channel 486.
    EXPECT_GT(rate[486] - bg[486], 10 * (rate[300] - bg[300]));
}

TEST(CoreLoggerCalibrationTest, SpcParser)
{
    EXPECT_FALSE(vemu::parseSpc("1\n2\n3\n"));
    std::string text = "900000000\r\n900100000\r\n";
    for (int c = 0; c < 1024; ++c)
        text += std::to_string(c) + "\r\n";
    text += "6.70 0 3 0\n";
    auto f = vemu::parseSpc(text);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->liveUs, 900000000u);
    EXPECT_EQ(f->clockUs, 900100000u);
    EXPECT_EQ(f->counts[1023], 1023.0);
    // The pattern matches the line of channel 5 and nothing earlier, because it needs line ends on
    // both sides. The rest of the text is still valid, so one count that is not a number must be
    // enough to reject the file.
    text.replace(text.find("\r\n5\r\n"), 5, "\r\nx\r\n");
    EXPECT_FALSE(vemu::parseSpc(text));
}

// ---------------------------------------------------------------------------
// Emulated clock in real time

TEST(CoreLoggerClockTest, EventRateDrivesTheEvents)
{
    vemu::Config config;
    config.discovery = false;
    config.eventRate = 200;
    Emulator emu(config);
    ASSERT_TRUE(emu.start());
    RawClient client;
    ASSERT_TRUE(client.connect(emu.port()));
    // The mask 3 joins the bits 1 and 2, for status events and spectra. No advance() is called
    // here: both kinds must arrive just because the event rate lets the clock run by itself.
    ASSERT_EQ(client.request(8412, 2, pack(uint32_t(3)))->status, 0);
    EXPECT_TRUE(client.nextWithId(kZ71EvSpectrum, 5000));
    EXPECT_TRUE(client.nextWithId(kZ71EvStatusMb, 5000));
    emu.setEventRate(0);
    EXPECT_EQ(emu.eventRate(), 0.0);
}

// A reply goes out before the clock runs on: the emulated seconds a stalled
// loop owes never stand between a request and its answer.
TEST(CoreLoggerClockTest, ReplyIsNotHeldUpByTheClockCatchingUp)
{
    // The loop's first spectrum stops in the profile until the test lets it go.
    std::mutex mutex;
    std::condition_variable cv;
    // These flags pass the test from stage to stage and are guarded by the mutex: the test sets
    // armed, the profile answers with stalled and waits, and release() sets released.
    bool armed = false, stalled = false, released = false;
    const auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    };
    vemu::Config config;
    config.discovery = false;
    config.eventRate = 0;
    // All segments are cleared and one is put back, so one emulated second yields one spectrum.
    // Each spectrum counted before the reply then stands for one second of clock.
    config.segments = {};
    config.segments[0] = {true, true, 0.0f};
    config.profile = [&](double) {
        std::unique_lock lock(mutex);
        // The exchange clears the flag as it reads it, so the loop is held once and later calls
        // pass straight through. The wait gives up the mutex, without which release() could not
        // set the flag.
        if (std::exchange(armed, false)) {
            stalled = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
        return vemu::Grades{1, 2, 5};
    };
    // The emulator is declared after the mutex, the condition variable and the flags that its
    // profile uses, and before the releaser. On any way out, a failed assertion included, the
    // releaser goes first and frees the loop before the emulator is destroyed.
    Emulator emu(config);
    struct Releaser {
        std::function<void()> release;
        ~Releaser() { release(); }   // the loop never stays stopped past the test
    } releaser{release};
    ASSERT_TRUE(emu.start());
    emu.placeSample(1000, 500);   // under segment 1's measuring point
    RawClient client;
    ASSERT_TRUE(client.connect(emu.port()));
    ASSERT_EQ(client.request(8412, 2, pack(uint32_t(2)))->status, 0);   // spectrum events only
    {
        // Armed only when the sample lies in place and the mask has been confirmed, so nothing
        // during the set-up can use up the single stall.
        std::lock_guard lock(mutex);
        armed = true;
    }
    constexpr double kRate = 1000;   // emulated seconds per wall-clock second
    emu.setEventRate(kRate);
    {
        std::unique_lock lock(mutex);
        // The predicate covers the case that the loop has stalled before the wait begins, when the
        // notification would otherwise be missed. The time limit turns a loop that never reaches
        // the profile into a failure instead of a hang.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return stalled; }));
    }
    // The request waits while the loop stands; meanwhile the clock falls 20
    // emulated seconds or more behind.
    ASSERT_TRUE(client.send(8401, 16));
    // 20 milliseconds at 1000 emulated seconds per second are the 20 seconds owed. If the loop
    // caught up first, about 20 spectra would come before the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release();
    int spectraBefore = 0;
    // Frames are read in the order of arrival until the status reply, and only spectra are counted
    // on the way.
    for (;;) {
        const auto frame = client.next(30000);
        ASSERT_TRUE(frame);
        if (frame->id == 8401 + wire::kReplyOffset)
            break;
        spectraBefore += frame->id == kZ71EvSpectrum ? 1 : 0;
    }
    // Only the second the loop stood in was sent before the answer.
    EXPECT_LE(spectraBefore, 1);
    emu.setEventRate(0);
}

// ---------------------------------------------------------------------------
// Unattended runs

class AutoSampleTest : public CoreLoggerTest {
protected:
    void SetUp() override
    {
        // Set before the base class constructs the emulator from this configuration; a later
        // change would come after the configuration was handed over.
        config.autoSampleMM = 500;
        CoreLoggerTest::SetUp();
    }
};

TEST_F(AutoSampleTest, AFreshSampleWaitsAtTheLeftEnd)
{
    ASSERT_TRUE(emu->sampleEdgeMM());
    EXPECT_DOUBLE_EQ(*emu->sampleEdgeMM(), 0.0);
    move(400, 1000, 0);
    emu->advance(1);
    EXPECT_NEAR(*emu->sampleEdgeMM(), 400.0, 1e-6) << "the sample rides on the belt";
    // The belt is 400 mm from the left end, so the search for the left sensor ends there. Its
    // arrival is what lays down the next sample, with no call to placeSample().
    move(-1800, -1, kZ71MoveFindLeft);
    emu->advance(10);
    EXPECT_TRUE(emu->conveyor().left);
    EXPECT_DOUBLE_EQ(*emu->sampleEdgeMM(), 0.0) << "the next core lies at the left end";
}

TEST_F(CoreLoggerTest, StepperDriverStatusCarriesItsSerial)
{
    for (uint16_t node : {32, 33}) {
        auto r = client.request(8401, node);
        ASSERT_TRUE(r);
        // The size is checked first, and fatally, because the serial is read at a fixed offset
        // into the raw bytes. strnlen then keeps the read inside the field even if the serial
        // fills it and leaves no room for a terminator.
        ASSERT_EQ(r->data.size(), sizeof(Z71_status_stepper));
        const char* field = reinterpret_cast<const char*>(r->data.data()) + kZ71StepperSerialOffset;
        const std::string serial(field, strnlen(field, kZ71StepperSerialSize));
        EXPECT_EQ(serial, node == 32 ? "S7100001" : "S7100002");
    }
}
