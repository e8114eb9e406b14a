// Record layouts and the event decoders that turn event frames into records.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/z71_records.h"
#include "protocols/z71_protocol.h"

namespace {

// A received frame as the reader thread hands it over: header, data, check.
std::unique_ptr<ZXX_frame> frameWith(uint16_t id, const std::vector<uint8_t>& data)
{
    auto f = std::make_unique<ZXX_frame>();
    std::memcpy(f->magic, "ZUVA", 4);
    f->id = id;
    // The length counts the check byte too, so empty data still gives a length of 1, not 0.
    f->length = static_cast<uint16_t>(data.size() + 1);
    f->word = 0;
    f->status = 0;
    // The check is the XOR of the data bytes and goes directly behind them; for empty data it
    // stays 0 in data[0].
    uint8_t check = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        f->data[i] = data[i];
        check ^= data[i];
    }
    f->data[data.size()] = check;
    return f;
}

// Byte i is i * 7 + 1 modulo 256: 1, 8, 15 and so on. The values repeat after 256 bytes, so a copy
// that starts a few bytes off is noticed.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

} // namespace

TEST(Z71Decoders, CopyAtMostTheRecordAndZeroTheRest)
{
    struct Case {
        size_t dataBytes;
        size_t copied;
    };
    for (Case c : {Case{232, 232}, Case{100, 100}, Case{300, 232}, Case{0, 0}}) {
        SCOPED_TRACE(c.dataBytes);
        auto data = pattern(c.dataBytes);
        auto frame = frameWith(kZ71EvStatusDsp, data);
        auto rec = detail::z71DecodeRecord<Z71_status_dsp>(frame.get());
        const auto* bytes = reinterpret_cast<const uint8_t*>(rec.get());
        // data() of an empty vector may be null, which memcmp must not be given even for a length
        // of 0.
        if (c.copied > 0) {
            EXPECT_EQ(std::memcmp(bytes, data.data(), c.copied), 0);
        }
        for (size_t i = c.copied; i < sizeof(Z71_status_dsp); ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(Z71Decoders, FramesWithoutDataGiveAZeroRecord)
{
    auto frame = frameWith(kZ71EvStatusMb, {});
    // frameWith has set 1 here for the check byte. With 0, taking the check off the length would
    // go below zero, and the decoder has to cope with that.
    frame->length = 0;  // header only
    auto rec = detail::z71DecodeRecord<Z71_status_mb>(frame.get());
    Z71_status_mb zero{};
    EXPECT_EQ(std::memcmp(rec.get(), &zero, sizeof zero), 0);
}

TEST(Z71Records, FieldsSitAtTheirWireOffsets)
{
    std::vector<uint8_t> raw(sizeof(Z71_spect_event), 0);
    raw[0] = 5;                                     // segment index
    // Little-endian, so 0x40 is the low byte. The first detector starts at 8 and the second at
    // 3044, which puts them 3036 bytes apart; channels take two bytes, hence 2 * 10.
    raw[8 + 3004] = 0x40; raw[8 + 3004 + 1] = 0x42; // detector A real time 0x4240
    raw[3044 + 2 * 10] = 9;                         // detector B channel 10
    // The frame is a temporary that is gone after this statement, so the record must not point
    // into it.
    auto ev = detail::z71DecodeRecord<Z71_spect_event>(frameWith(kZ71EvSpectrum, raw).get());
    EXPECT_EQ(ev->index, 5u);
    EXPECT_EQ(ev->det[0].realTime, 0x4240u);
    EXPECT_EQ(ev->det[1].channels[10], 9);

    std::vector<uint8_t> st(sizeof(Z71_status_steppers), 0);
    st[46] = 3;
    st[48] = 1;
    st[56] = 7;
    auto s = detail::z71DecodeRecord<Z71_status_steppers>(frameWith(kZ71EvStatusSteppers, st).get());
    EXPECT_EQ(s->sensors[0], 3);
    EXPECT_EQ(s->moving, 1);
    EXPECT_EQ(s->lastMoveId, 7u);
}
