// The receive state machine fed bytes directly, without a connection.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/zxx_comm.h"
#include "device_test_util.h"

using devtest::append;
using devtest::frame;

namespace {

// Holds a copy of one dispatched frame, payload included, so a test can compare it after feed()
// has returned.
struct Seen {
    uint16_t id;
    uint16_t word;
    std::vector<uint8_t> data;
};

// Points at the running test's list, because record() is a plain function and can't reach the
// fixture. It is dereferenced unchecked, so SetUp() has to set it before a frame is fed.
std::vector<Seen>* g_seen = nullptr;

void record(int, ZXX_protocol_ctx*, const ZXX_frame* f, void*)
{
    g_seen->push_back({f->id, f->word,
                       std::vector<uint8_t>(f->data, f->data + ZXX_frame_data_length(f))});
}

class FrameParser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new context puts the parser back at the start of a frame; the corruption test calls
        // SetUp() again for just that.
        ctx = std::make_unique<ZXX_protocol_ctx>();
        ctx->catch_all = record;  // every dispatched frame lands here
        g_seen = &seen;
    }
    // Feeds the half-open range [from, to) as one read; the default end is cut to the vector's
    // size. An empty range makes no call, so a split at 0 or at the very end is the whole stream
    // in a single read.
    void feed(const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX)
    {
        to = std::min(to, bytes.size());
        if (to > from)
            ZXX_event_proc(0, COMM_CB_DATA, const_cast<uint8_t*>(bytes.data() + from),
                           int(to - from), ctx.get());
    }
    // Lists the ids in the order of dispatch, so comparing the result checks order, losses and
    // duplicates at once.
    std::vector<uint16_t> ids() const
    {
        std::vector<uint16_t> r;
        for (const Seen& s : seen)
            r.push_back(s.id);
        return r;
    }
    std::unique_ptr<ZXX_protocol_ctx> ctx;
    std::vector<Seen> seen;
};

// Gives a repeatable payload: bytes_of(5, 9) is 9, 16, 23, 30, 37. Without a 'Z' in it, the rest
// of a dropped frame's payload can't look like the start of a new frame when the parser searches
// for the magic.
std::vector<uint8_t> bytes_of(size_t n, uint8_t seed)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = uint8_t((i * 7 + seed) % 89);  // never 'Z' (90)
    return d;
}

// All rounds share one context, so state left over from one split would spoil the next. The frames
// take 53, 12, 13 and 313 bytes (12 of header, then the data and its check byte), which makes 391
// bytes and 392 split positions.
TEST_F(FrameParser, ValidStreamSplitAtEveryByteBoundary)
{
    std::vector<uint8_t> stream;
    append(stream, frame(9001, bytes_of(40, 1), 2));
    append(stream, devtest::empty_frame(9002));
    // No payload, but L = 1 for the check byte, unlike 9002, which ends after its header.
    append(stream, frame(9003, {}, 3));
    append(stream, frame(9004, bytes_of(300, 5), 4));
    for (size_t split = 0; split <= stream.size(); ++split) {
        seen.clear();
        feed(stream, 0, split);
        feed(stream, split);
        // Has to be an ASSERT: the checks below index seen[0] to seen[3].
        ASSERT_EQ(ids(), (std::vector<uint16_t>{9001, 9002, 9003, 9004})) << "split at " << split;
        EXPECT_EQ(seen[0].data, bytes_of(40, 1));
        EXPECT_EQ(seen[0].word, 2);
        EXPECT_TRUE(seen[1].data.empty());  // L = 0: header only
        EXPECT_TRUE(seen[2].data.empty());
        EXPECT_EQ(seen[3].data, bytes_of(300, 5));
    }
    // The extreme case: each byte arrives in a read of its own, so the parser has to keep its
    // place across 391 calls.
    seen.clear();
    for (size_t i = 0; i < stream.size(); ++i)
        feed(stream, i, i + 1);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{9001, 9002, 9003, 9004}));
}

// Each case: garbage before a valid frame, and which frames survive.
struct Corruption {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> expected;
};

// Works on its own copy, so the good frame can be reused by the next case. The index isn't checked
// and must lie inside the frame.
std::vector<uint8_t> with(std::vector<uint8_t> f, size_t at, uint8_t value)
{
    f[at] = value;
    return f;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> r;
    for (const auto& p : parts)
        append(r, p);
    return r;
}

TEST_F(FrameParser, CorruptFramesAreDroppedAndParsingResynchronises)
{
    const auto good = frame(7001, bytes_of(10, 3));
    const auto next = frame(7002, bytes_of(5, 9));
    auto oversized = frame(7003, bytes_of(4, 2));
    // L is stored low byte first: 65529 is 0xFFF9, so byte 6 becomes 0xF9 and byte 7 becomes 0xFF.
    oversized[6] = uint8_t(65529 & 0xFF);  // L = 65529
    oversized[7] = uint8_t(65529 >> 8);
    // The check is the XOR of bytes 0 to 10. It is cleared first because the loop accumulates into
    // it; with a correct check, only the length can be the reason for the drop.
    oversized[11] = 0;
    for (int i = 0; i < 11; ++i)
        oversized[11] ^= oversized[i];  // a correct header check, an impossible L
    // In the double-Z case the second 'Z' stands where 'U' is due, so the parser resets and the
    // 'U' after it starts nothing. In "ZUVZ" the stray 'Z' is used up as the wrong fourth byte,
    // and the good frame's own 'Z' then starts a fresh match.
    const std::vector<Corruption> cases = {
        {"bad magic", concat({with(good, 2, 'X'), next}), {7002}},
        {"bad header check", concat({with(good, 11, uint8_t(good[11] ^ 1)), next}), {7002}},
        {"bad data check", concat({with(good, good.size() - 1, uint8_t(good.back() ^ 1)), next}),
         {7002}},
        {"oversized L", concat({oversized, next}), {7002}},
        // A second 'Z' is not looked at again: the frame it starts is lost.
        {"double Z loses the frame", concat({{'Z'}, good, next}), {7002}},
        {"Z at the magic's end", concat({{'Z', 'U', 'V', 'Z'}, good, next}), {7001, 7002}},
        {"noise between frames", concat({{1, 2, 3, 'U', 'V', 'A'}, good, {0xFF}, next}),
         {7001, 7002}},
        {"two frames in one read", concat({good, next}), {7001, 7002}},
    };
    for (const Corruption& c : cases) {
        // Each case starts with a new context, so a parser stuck in the middle of a frame can't
        // change the next result. SetUp() doesn't empty the list, hence the clear.
        SetUp();
        seen.clear();
        feed(c.bytes);
        EXPECT_EQ(ids(), c.expected) << c.name;
        // Nothing may be left half collected: the parser has to be waiting for a magic again.
        EXPECT_EQ(ctx->position, 0) << c.name;
    }
}

TEST_F(FrameParser, CatchAllTakesOnlyFramesNoRegularHookTook)
{
    // Static because the hook is a function pointer, and a lambda with captures doesn't convert to
    // one. It outlives the test, so it is cleared for repeated runs.
    static std::vector<uint16_t> regular;
    regular.clear();
    ctx->hooks[0] = {9013, [](int, ZXX_protocol_ctx*, const ZXX_frame* f, void*) {
                         regular.push_back(f->id);
                     }};
    ctx->hook_count = 1;
    feed(concat({frame(9013, {1}), frame(9014, {2}), frame(9013, {3})}));
    EXPECT_EQ(regular, (std::vector<uint16_t>{9013, 9013}));
    EXPECT_EQ(ids(), (std::vector<uint16_t>{9014}));
}

TEST_F(FrameParser, LargestFrameIsAcceptedWhole)
{
    // L also counts the data check byte, so this payload gives exactly L = ZXX_MAX_L.
    const auto big = frame(9010, bytes_of(ZXX_MAX_L - 1, 4));
    feed(big);
    ASSERT_EQ(ids(), (std::vector<uint16_t>{9010}));
    EXPECT_EQ(seen[0].data.size(), size_t(ZXX_MAX_L - 1));
}

TEST_F(FrameParser, IdlePeriodDiscardsPartialFrameOnceIdentified)
{
    // Set by hand, as an idle period on an unidentified connection would count towards dropping
    // it.
    ctx->identified = 1;
    const auto f = frame(9013, bytes_of(84, 7));
    // The 30 bytes are the 12 of the header and 18 of the 84 data bytes, so the parser is left
    // inside the payload.
    feed(f, 0, 30);
    EXPECT_EQ(ZXX_event_proc(0, COMM_CB_IDLE, nullptr, 0, ctx.get()), 0);
    feed(f, 30);  // the rest alone is no frame
    EXPECT_TRUE(seen.empty());
    // The same frame sent whole gets through, which shows that the idle period and the stray
    // remainder left the parser at its start.
    feed(f);
    EXPECT_EQ(ids(), (std::vector<uint16_t>{9013}));
}

// Connecting sends attempt 0 and the next six idle periods send attempts 0 to 5. The seventh
// returns -1, which ends the connection, and sends no probe, so seven are recorded.
TEST_F(FrameParser, UnidentifiedConnectionIsDroppedAtSeventhIdlePeriod)
{
    static std::vector<uint32_t> probes;
    probes.clear();
    ctx->probe = [](int, uint32_t attempt) {
        probes.push_back(attempt);
        return 0;
    };
    EXPECT_EQ(ZXX_event_proc(0, COMM_CB_CONNECTED, nullptr, 0, ctx.get()), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ZXX_event_proc(0, COMM_CB_IDLE, nullptr, 0, ctx.get()), 0);
    EXPECT_EQ(ZXX_event_proc(0, COMM_CB_IDLE, nullptr, 0, ctx.get()), -1);
    EXPECT_EQ(probes, (std::vector<uint32_t>{0, 0, 1, 2, 3, 4, 5}));
}

// The test runs for 9010 (no match) and for the first 9007 (match). The second 9007 would match
// too but is no longer tested, so the count stays at 2.
TEST_F(FrameParser, IdentificationTestStopsAfterFirstMatch)
{
    static int tests = 0;
    tests = 0;
    ctx->test = [](int, const ZXX_frame* f, uint32_t* model, uint32_t) {
        ++tests;
        *model = 26;
        return f->id == 9007 ? 1 : 0;
    };
    feed(concat({frame(9010, {1}), frame(9007, devtest::text("O71")), frame(9007, {})}));
    EXPECT_EQ(tests, 2);
    EXPECT_EQ(ctx->identified.load(), 1);
    EXPECT_EQ(ctx->model_id, 26u);
    EXPECT_EQ(seen.size(), 3u);  // hooks still see every frame
}

// The list belongs to the library and not to the context, so it is reset before the test and again
// after it to keep entries from leaking between tests.
TEST_F(FrameParser, DiscoveryReplyGoesOnlyToTheList)
{
    ZXX_net_broadcast_reset_list();
    std::vector<uint8_t> reply(66, 0);
    // The serial fills its 10 bytes and the address follows directly, so the serial has no
    // terminator and is read back with an explicit length. The address is ended by the zero fill.
    memcpy(reply.data(), "O71-000999", 10);
    memcpy(reply.data() + 10, "127.0.0.1", 9);
    feed(frame(8600, reply));
    EXPECT_TRUE(seen.empty());
    ZXX_message_list list;
    ZXX_broadcast_list(&list);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(std::string(list.entries[0].serial, 10), "O71-000999");
    EXPECT_STREQ(list.entries[0].address, "127.0.0.1");
    ZXX_net_broadcast_reset_list();
}

// A request without data takes 13 bytes: the 12 of the header and the data check. The largest
// payload adds its size to that, and one byte more is refused with -1.
TEST(FrameBuilder, RequestLayoutAndLimits)
{
    uint8_t out[ZXX_FRAME_BUFFER_SIZE];
    // The discovery request as it goes on the wire.
    ASSERT_EQ(ZXX_build_frame(out, sizeof out, 8601, 3000, 0, nullptr, 0), 13);
    const std::vector<uint8_t> expected = frame(8601, {}, 3000);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 13), expected);
    std::vector<uint8_t> data(ZXX_MAX_REQUEST_DATA, 1);
    EXPECT_EQ(ZXX_build_frame(out, sizeof out, 1, 0, 0, data.data(), int(data.size())),
              ZXX_MAX_REQUEST_DATA + 13);
    data.push_back(1);
    EXPECT_EQ(ZXX_build_frame(out, sizeof out, 1, 0, 0, data.data(), int(data.size())), -1);
}

}  // namespace
