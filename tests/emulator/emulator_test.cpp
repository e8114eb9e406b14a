/*
 * Checks the instrument emulator from outside over real sockets, and the frame encoder and parser
 * on their own. The fixture starts an Emulator and connects one RawClient to the port it reports;
 * a test then sends a command id with a word, which mostly addresses a unit, and compares the
 * reply, normally numbered request id plus 1000. Commands that get no reply are followed through
 * the emulator's request log, or by a later 8007 request whose answer must be the first to come
 * back. Faults have to be injected before the request they are meant to hit. The last test uses
 * UDP port 4455 instead, which it shares with the emulator.
 */
#include "tests/emulator/emulator.h"
#include "device/kpt_format.h"
#include "tests/emulator/raw_client.h"
#include "tests/emulator/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using vemu::Emulator;
using vemu::Fault;
using vemu::test::RawClient;
namespace wire = vemu::wire;

namespace {

// Treats the whole payload as one fixed-width text field. "O7-NEW" written into 8 bytes comes back
// as 6 characters, so callers compare without padding.
std::string text(const std::vector<uint8_t>& data)
{
    return wire::fieldText(data.data(), data.size());
}

// The two-byte payload of a flash read (8101), which names the block wanted.
std::vector<uint8_t> u16(uint16_t v)
{
    std::vector<uint8_t> out;
    wire::Writer(out).put(v);
    return out;
}

// Selects by command only; node, status, delay and data keep the defaults of Fault until the
// caller sets them. count is the number of matching requests to hit, and -1 means no limit.
Fault fault(Fault::Kind kind, int command, int count = 1)
{
    Fault f;
    f.kind = kind;
    f.command = command;
    f.count = count;
    return f;
}

class EmulatorTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use client without
    // checking the connection again.
    void SetUp() override
    {
        ASSERT_TRUE(emu.start());
        ASSERT_TRUE(client.connect(emu.port()));
    }
    // Members are destroyed in reverse order, so the client goes before the emulator it is
    // connected to.
    Emulator emu;
    RawClient client;
};

} // namespace

// ---------------------------------------------------------------------------
// Frame encoder and parser

TEST(WireTest, DiscoveryRequestIsMagicIdLengthTimeoutAndTwoChecksums)
{
    wire::Frame f;
    f.id = wire::kDiscoveryRequest;
    f.word = 3000;
    // Numbers are little-endian: 0x2199 is the id, 0x0001 the length, 0x0BB8 the word 3000, and
    // the last byte the status. The length counts the data plus its check byte, so a frame without
    // data still has length 1.
    std::vector<uint8_t> expected = {'Z', 'U', 'V', 'A', 0x99, 0x21, 0x01, 0x00, 0xB8, 0x0B, 0x00};
    uint8_t x = 0;
    for (uint8_t b : expected)
        x ^= b;
    // The header check is the XOR of the 11 bytes before it. The zero after it is the check byte
    // of the empty data.
    expected.push_back(x);
    expected.push_back(0x00);
    EXPECT_EQ(wire::encode(f), expected);
}

// Good frames must survive whatever stands before them. The stream is noise, a frame with a bad
// header check, a good one, one with a bad data check and another good one.
TEST(WireTest, ParserSplitsJoinsAndDropsDamagedFrames)
{
    wire::Frame a{8301, 2, 0, {}};
    wire::Frame b{8505, 17, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<uint8_t> stream = {'x', 'Z', 'Z'};   // noise, then a broken start
    auto ea = wire::encode(a), eb = wire::encode(b);
    auto badHeader = ea;
    // Byte 11 is the header check, so this frame fails before its data matters. Below, the last
    // byte is the data check, so that frame fails only once it has been read whole.
    badHeader[11] ^= 0xFF;
    auto badData = eb;
    badData.back() ^= 0x01;
    for (const auto* part : {&badHeader, &ea, &badData, &eb})
        stream.insert(stream.end(), part->begin(), part->end());

    // Byte by byte and all at once give the same two frames.
    for (size_t chunk : {size_t(1), stream.size()}) {
        // A fresh parser for each chunk size, because a parser keeps unfinished bytes between
        // calls to feed and counts its drops.
        wire::Parser p;
        std::vector<wire::Frame> out;
        for (size_t i = 0; i < stream.size(); i += chunk)
            p.feed(stream.data() + i, std::min(chunk, stream.size() - i), out);
        ASSERT_EQ(out.size(), 2u) << "chunk " << chunk;
        EXPECT_EQ(out[0].id, 8301);
        EXPECT_EQ(out[0].word, 2);
        EXPECT_TRUE(out[0].data.empty());
        EXPECT_EQ(out[1].id, 8505);
        EXPECT_EQ(out[1].data, b.data);
        // Only the two damaged frames count as dropped; the noise and the false start 'Z', 'Z' do
        // not.
        EXPECT_EQ(p.dropped(), 2u);
    }
}

// Both frames carry a correct header check, so only the length field decides. The oversized one
// goes in first: if the parser waited for its 65529 bytes, it would swallow the good frame behind
// it.
TEST(WireTest, ParserAcceptsHeaderOnlyAndRejectsOversizedLength)
{
    std::vector<uint8_t> headerOnly = wire::encode({8001, 2, 0, {}});
    headerOnly.pop_back();
    headerOnly[6] = 0;   // L = 0: no data, no check byte
    headerOnly[11] = 0;
    // The check covers the length bytes, so it has to be computed again after they change. Byte 11
    // is zeroed first and then gathers the XOR of bytes 0 to 10.
    for (int i = 0; i < 11; ++i)
        headerOnly[11] ^= headerOnly[i];
    std::vector<uint8_t> oversized = headerOnly;
    oversized[6] = 0xF9;   // L = 65529
    oversized[7] = 0xFF;
    oversized[11] = 0;
    for (int i = 0; i < 11; ++i)
        oversized[11] ^= oversized[i];

    wire::Parser p;
    std::vector<wire::Frame> out;
    p.feed(oversized.data(), oversized.size(), out);
    p.feed(headerOnly.data(), headerOnly.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 8001);
    EXPECT_EQ(p.dropped(), 1u);
}

// ---------------------------------------------------------------------------
// Identification

TEST_F(EmulatorTest, SerialNumberAnswersEveryProbeAddress)
{
    // The words 1, 100 and 2 all reach the device serial, and the reply repeats the word it was
    // asked with.
    for (uint16_t word : {uint16_t(1), uint16_t(100), uint16_t(2)}) {
        auto r = client.request(8007, word);
        ASSERT_TRUE(r) << word;
        EXPECT_EQ(r->id, 9007);
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->word, word);
        ASSERT_EQ(r->data.size(), 8u);   // fits the 8-byte serial field exactly
        EXPECT_EQ(text(r->data), "O71-0001");
    }
    emu.setSerial("KES-485C");
    auto r = client.request(8007, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->data), "KES-485C");
    emu.setSerial("");
    r = client.request(8007, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, std::vector<uint8_t>(8, 0));
}

TEST_F(EmulatorTest, CoreLoggerIgnoresTheOlderProbes)
{
    client.send(1109, 1000);
    client.send(1001, 1000);
    auto r = client.request(8007, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 9007);   // the first frame back: the older probes got nothing
}

// In these poses the emulator answers just one old probe, 1109 for Z47 and 1001 for Z83. The 8007
// request and the other pose's probe are read without an answer, so the own probe's reply must
// come first and nothing may follow it.
TEST(EmulatorPoseTest, OlderProbesAnswerOnlyTheirOwnCommand)
{
    struct Case {
        vemu::Pose pose;
        uint16_t own, other;
    };
    for (const Case& c : {Case{vemu::Pose::Z47, 1109, 1002}, Case{vemu::Pose::Z83, 1001, 1109}}) {
        vemu::Config config;
        config.pose = c.pose;
        config.discovery = false;
        Emulator emu(config);
        ASSERT_TRUE(emu.start());
        RawClient client;
        ASSERT_TRUE(client.connect(emu.port()));
        client.send(8007, 1);
        client.send(c.other, 1000);
        auto r = client.request(c.own, 1000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->id, c.own + 1000);
        EXPECT_FALSE(client.next(200));
        // The unanswered 8007 was still received and logged, so the silence is the pose's choice
        // and not a lost request.
        EXPECT_EQ(emu.countReceived(8007), 1u);
    }
}

// ---------------------------------------------------------------------------
// Common command set

TEST_F(EmulatorTest, IdentityCommands)
{
    auto fw = client.request(8001, 1000);
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->data.size(), 8u);
    EXPECT_EQ(text(fw->data), "2.4.1");

    // Command 8105 stores four bytes that 8008 returns unchanged, so the reply can be compared
    // with the payload sent.
    std::vector<uint8_t> rev;
    wire::Writer(rev).put<uint32_t>(7);
    ASSERT_EQ(client.request(8105, 1000, rev)->status, 0);
    auto got = client.request(8008, 1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, rev);

    // A segment keeps its own serial; the main board's is the device serial.
    std::vector<uint8_t> serial;
    // Word 16 is a segment, so this write must leave the device serial alone. Further down the
    // same payload goes to word 1500, and there it does replace the device serial read at word 1.
    wire::Writer(serial).text("O7-NEW", 8);
    ASSERT_EQ(client.request(8104, 16, serial)->status, 0);
    EXPECT_EQ(text(client.request(8007, 16)->data), "O7-NEW");
    EXPECT_EQ(text(client.request(8007, 2)->data), "O71-0001");
    ASSERT_EQ(client.request(8104, 1500, serial)->status, 0);
    EXPECT_EQ(text(client.request(8007, 1)->data), "O7-NEW");
}

TEST_F(EmulatorTest, ClockSetThenRead)
{
    std::vector<uint8_t> t;
    // Each Writer is a temporary that appends to t, so the six values end up as 24 bytes in the
    // order year, month, day, hour, minute, second.
    for (int32_t v : {2031, 2, 28, 23, 59, 30})
        wire::Writer(t).put<int32_t>(v);
    auto set = client.request(8003, 1000, t);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->id, 9003);
    EXPECT_EQ(set->status, 0);
    auto get = client.request(8002, 1000);
    ASSERT_TRUE(get);
    ASSERT_EQ(get->data.size(), 24u);
    int32_t v[6];
    std::memcpy(v, get->data.data(), 24);
    // The clock runs on: compare down to the minute, allowing a roll-over.
    EXPECT_EQ(v[0], 2031);
    // The clock is set 30 seconds before midnight on 28 February. 2031 is not a leap year, so the
    // only day it can roll over to is 1 March.
    EXPECT_TRUE((v[1] == 2 && v[2] == 28 && v[3] == 23 && v[4] == 59) || (v[1] == 3 && v[2] == 1));

    std::vector<uint8_t> bad = t;
    // The month is the second 32-bit value, so its low byte is at offset 4.
    bad[4] = 13;   // month 13
    EXPECT_EQ(client.request(8003, 1000, bad)->status, vemu::kStatusBadRequest);
}

// Payload of a block write (8102). The number goes first in two bytes and the rest is the block,
// whose size may differ from one block to the next.
std::vector<uint8_t> flashBlock(uint16_t number, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> w(2 + bytes.size());   // the block number, then its bytes
    std::memcpy(w.data(), &number, 2);
    std::copy(bytes.begin(), bytes.end(), w.begin() + 2);
    return w;
}

// Payload of the flash command (8103): a flag, 1 when the stored image is scrambled and 0 when it
// is plain, then the XOR check of the plain image.
std::vector<uint8_t> flashCommand(uint32_t scrambled, uint32_t check)
{
    std::vector<uint8_t> fw;
    wire::Writer(fw).put<uint32_t>(scrambled).put<uint32_t>(check);
    return fw;
}

// Written blocks are joined in order of their number, starting at 0, and reads then cut the joined
// bytes into 64-byte pieces that need not match the written blocks.
TEST_F(EmulatorTest, ExternalFlashKeepsBlocksByNumber)
{
    // The erase answer is the unit's block size (per unit when set).
    emu.setEraseAnswer(33, 50000);
    std::vector<uint8_t> size4096, size50000;
    wire::Writer(size4096).put<uint32_t>(4096);
    wire::Writer(size50000).put<uint32_t>(50000);
    EXPECT_EQ(client.request(8100, 2)->data, size4096);
    EXPECT_EQ(client.request(8100, 33)->data, size50000);

    std::vector<uint8_t> a(100), b(30);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(200 + i);
    // Block 1 before block 0: nothing joined yet.
    ASSERT_EQ(client.request(8102, 2, flashBlock(1, b))->status, 0);
    // Block 1 has nothing to follow until block 0 arrives, so the joined image is still empty
    // although the write succeeded.
    EXPECT_TRUE(emu.extFlash(2).empty());
    ASSERT_EQ(client.request(8102, 2, flashBlock(0, a))->status, 0);
    ASSERT_EQ(client.request(8102, 2, flashBlock(0, a))->status, 0) << "a repeated block changes nothing";
    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(emu.extFlash(2), joined);
    EXPECT_TRUE(emu.extFlash(16).empty()) << "each unit has its own flash";

    // Reads come in 64-byte blocks from the joined blocks.
    auto r1 = client.request(8101, 2, u16(1));
    ASSERT_TRUE(r1);
    // The joined image has 130 bytes. Read block 1 covers bytes 64 to 127, which is 36 bytes of a
    // and 28 of b; 66 bytes follow offset 64, and the resize cuts them to 64.
    std::vector<uint8_t> want(joined.begin() + 64, joined.end());
    want.resize(64, 0xFF);
    EXPECT_EQ(r1->data, want);

    // A second erase must remove both blocks, so that a read gives 64 bytes of 0xFF.
    ASSERT_EQ(client.request(8100, 2)->status, 0);
    EXPECT_EQ(client.request(8101, 2, u16(0))->data, std::vector<uint8_t>(64, 0xFF));
}

// The flash command succeeds only when the blocks join up, the flag fits the way the image was
// stored and the check matches. Each of the three wrong commands breaks one of these, and only the
// last command yields an image.
TEST_F(EmulatorTest, FirmwareFlashChecksTheJoinedImage)
{
    // Plain image of 3 words and a 2-byte tail, written as blocks of 8 and 6.
    const std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xAA, 0xBB};
    auto word = [](const std::vector<uint8_t>& v, size_t i) {
        return uint32_t{v[4 * i]} | uint32_t{v[4 * i + 1]} << 8 | uint32_t{v[4 * i + 2]} << 16
            | uint32_t{v[4 * i + 3]} << 24;
    };
    // The check is the XOR of the whole little-endian words, here 0x04030201 ^ 0x08070605 ^
    // 0x0C0B0A09 = 0x000F0E0D. The two tail bytes are not part of it.
    const uint32_t check = word(plain, 0) ^ word(plain, 1) ^ word(plain, 2);
    std::vector<uint8_t> stored = plain;
    for (size_t i = 0; i < 3; ++i) {
        // The mask depends on the word's index in the whole image. Word 2 therefore uses mask 2,
        // although it is the first word of the second block.
        const uint32_t w = word(plain, i) ^ kptWordMask(static_cast<uint32_t>(i));
        for (int k = 0; k < 4; ++k)
            stored[4 * i + k] = static_cast<uint8_t>(w >> (8 * k));
    }
    ASSERT_EQ(client.request(8100, 17)->status, 0);
    // Sent without block 0, so that the first flash command finds a gap at the start.
    ASSERT_EQ(client.request(8102, 17, flashBlock(1, {stored.begin() + 8, stored.end()}))->status, 0);
    EXPECT_EQ(client.request(8103, 17, flashCommand(1, check))->status, vemu::kStatusFailed) << "block 0 missing";
    ASSERT_EQ(client.request(8102, 17, flashBlock(0, {stored.begin(), stored.begin() + 8}))->status, 0);
    EXPECT_EQ(client.request(8103, 17, flashCommand(1, check ^ 1))->status, vemu::kStatusFailed) << "wrong check";
    EXPECT_EQ(client.request(8103, 17, flashCommand(0, check))->status, vemu::kStatusFailed) << "still scrambled";
    EXPECT_TRUE(emu.flashedImages(17).empty());
    EXPECT_EQ(client.request(8103, 17, flashCommand(1, check))->status, 0);
    ASSERT_EQ(emu.flashedImages(17).size(), 1u);
    EXPECT_EQ(emu.flashedImages(17)[0], plain) << "unscrambled, the tail as stored";
    // Refused commands are recorded too: three failures and one success make four requests but a
    // single flashed image.
    EXPECT_EQ(emu.flashRequests(17).size(), 4u);
    EXPECT_EQ(emu.flashRequests(17).back(), (std::pair<uint32_t, uint32_t>{1, check}));
}

// The reply has to leave before the connection closes, or a client could not tell a finished flash
// from a lost one. After the restart the event mask must read 0.
TEST_F(EmulatorTest, MainBoardRestartsAfterItsFlashWhenAsked)
{
    emu.setDropAfterMainFlash(true);
    ASSERT_EQ(client.request(8412, 2, {3, 0, 0, 0})->status, 0);
    ASSERT_EQ(client.request(8100, 2)->status, 0);
    ASSERT_EQ(client.request(8102, 2, flashBlock(0, {1, 0, 0, 0}))->status, 0);
    // The image is the single word 1, stored plain, so its check is 1 as well.
    auto r = client.request(8103, 2, flashCommand(0, 1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << "answered before going down";
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(emu.restarts(2), 1u);
    EXPECT_EQ(emu.eventMask(), 0u);
}

TEST_F(EmulatorTest, RestartHasNoReply)
{
    client.send(8021, 2);
    // With no reply to wait for, the log is the sign that the restart command has arrived.
    EXPECT_TRUE(emu.waitReceived(8021, 1, 2000));
    auto r = client.request(8007, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 9007);   // nothing came back for the restart
    EXPECT_EQ(emu.restarts(2), 1u);
}

// A known command with a bad payload is refused under its own reply id, while an unknown command
// gets the general error reply. Neither closes the connection.
TEST_F(EmulatorTest, MalformedAndUnknownRequests)
{
    auto shortTime = client.request(8003, 1000, {1, 2, 3});
    ASSERT_TRUE(shortTime);
    EXPECT_EQ(shortTime->id, 9003);
    EXPECT_EQ(shortTime->status, vemu::kStatusBadRequest);

    auto unknown = client.request(8999, 2);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->id, wire::kErrorReply);
    EXPECT_NE(unknown->status, 0);

    // Damaged bytes are dropped and the stream goes on.
    client.sendBytes({'Z', 'U', 'V', 'A', 1, 2, 3, 4, 5, 6, 7, 0xEE});
    EXPECT_TRUE(client.request(8007, 1));
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(EmulatorTest, InjectedReplies)
{
    struct Case {
        Fault::Kind kind;
        uint16_t expectId;
        uint8_t expectStatus;
    };
    // The injected status 9 shows up in the first two kinds. The 3001 reply carries status 0, so a
    // client has to recognise it by its id.
    const Case cases[] = {
        {Fault::Kind::ErrorStatus, 9007, 9},
        {Fault::Kind::Reply3002, wire::kErrorReply, 9},
        {Fault::Kind::Reply3001, wire::kErrorRetry, 0},
    };
    for (const Case& c : cases) {
        Fault f = fault(c.kind, 8007);
        f.status = 9;
        emu.injectFault(f);
        auto r = client.request(8007, 1);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->id, c.expectId);
        EXPECT_EQ(r->status, c.expectStatus);
        EXPECT_EQ(r->word, 1);
        EXPECT_EQ(client.request(8007, 1)->id, 9007) << "the fault applies once";
    }

    Fault custom = fault(Fault::Kind::Reply, 8007, -1);
    // Nine bytes are one more than the 8-byte serial field, which gives the client a reply of
    // unexpected length under a normal id.
    custom.data = std::vector<uint8_t>(9, 'O');
    emu.injectFault(custom);
    EXPECT_EQ(client.request(8007, 1)->data.size(), 9u);
    EXPECT_EQ(client.request(8007, 1)->data.size(), 9u);   // count -1: always
    emu.clearFaults();
    EXPECT_EQ(client.request(8007, 1)->data.size(), 8u);
}

TEST_F(EmulatorTest, FaultsSelectCommandAndNode)
{
    // The count of 2 must be spent only on command 8001 at node 16. The first two requests match
    // in just one of these, so they pass and use nothing up.
    Fault f = fault(Fault::Kind::ErrorStatus, 8001, 2);
    f.node = 16;
    emu.injectFault(f);
    EXPECT_EQ(client.request(8001, 2)->status, 0);
    EXPECT_EQ(client.request(8007, 16)->status, 0);
    EXPECT_EQ(client.request(8001, 16)->status, 1);
    EXPECT_EQ(client.request(8001, 16)->status, 1);
    EXPECT_EQ(client.request(8001, 16)->status, 0);
}

// The command is carried out and logged as usual and only its answer is lost. A client that times
// out therefore cannot conclude that the write did not happen.
TEST_F(EmulatorTest, SilenceLosesOnlyTheReply)
{
    emu.injectFault(fault(Fault::Kind::Silence, 8104));
    std::vector<uint8_t> serial;
    wire::Writer(serial).text("OSILENT", 8);
    EXPECT_FALSE(client.request(8104, 2, serial, 300));
    EXPECT_EQ(text(client.request(8007, 1)->data), "OSILENT");
    EXPECT_EQ(emu.countReceived(8104), 1u);
}

// The delay holds one reply back without blocking the connection, so 8007, though sent second, is
// answered first.
TEST_F(EmulatorTest, DelayedReplyComesAfterLaterOnes)
{
    Fault f = fault(Fault::Kind::Delay, 8001);
    f.delayMs = 1000;
    emu.injectFault(f);
    client.send(8001, 2);
    client.send(8007, 1);
    auto first = client.next();
    auto second = client.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, 9007);
    EXPECT_EQ(second->id, 9001);
}

TEST_F(EmulatorTest, ReleasedDelayedRepliesGoOutAtOnceInTheirOrder)
{
    Fault f = fault(Fault::Kind::Delay, 8001, 2);
    // Ten minutes is far longer than the test runs, so the held replies can only come out through
    // releaseDelayed.
    f.delayMs = 600000;
    emu.injectFault(f);
    client.send(8001, 2);
    client.send(8001, 16);
    // This request follows the two delayed ones on the same connection. Its answer shows that both
    // have been handled and are being held before the release.
    client.send(8007, 1);
    auto answered = client.next();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->id, 9007) << "the held replies stay held";
    emu.releaseDelayed();
    auto first = client.next();
    auto second = client.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, 9001);
    EXPECT_EQ(first->word, 2);
    EXPECT_EQ(second->id, 9001);
    EXPECT_EQ(second->word, 16);
}

// The fault counts once, so the same command works on the new connection. dropClients closes the
// connection without a request to trigger it.
TEST_F(EmulatorTest, DropClosesTheConnectionButNotTheListener)
{
    emu.injectFault(fault(Fault::Kind::Drop, 8002));
    client.send(8002, 1000);
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(client.connect(emu.port()));
    EXPECT_TRUE(client.request(8002, 1000));

    emu.dropClients();
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(client.connect(emu.port()));
    EXPECT_TRUE(client.request(8007, 1));
}

// ---------------------------------------------------------------------------
// Log, lifecycle

TEST_F(EmulatorTest, LogsEveryRequestInOrder)
{
    client.request(8007, 1);
    client.request(8101, 16, u16(3));
    // The restart has no reply, so the test must wait for it to be logged before it copies the
    // log; otherwise the third entry could be missing.
    client.send(8021, 33);
    ASSERT_TRUE(emu.waitReceived(8021, 1, 2000));
    auto log = emu.received();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, 8007);
    EXPECT_EQ(log[0].word, 1);
    EXPECT_EQ(log[1].id, 8101);
    EXPECT_EQ(log[1].word, 16);
    EXPECT_EQ(log[1].data, u16(3));
    EXPECT_EQ(emu.countReceived(8021, 33), 1u);
    EXPECT_EQ(emu.countReceived(8021, 32), 0u);
    emu.clearReceived();
    EXPECT_TRUE(emu.received().empty());
}

// The port was chosen at the first start, and restart has to keep it so that a client can
// reconnect to the address it knows.
TEST_F(EmulatorTest, RestartsOnTheSamePort)
{
    const uint16_t port = emu.port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(emu.running());
    emu.stop();
    EXPECT_FALSE(emu.running());
    EXPECT_TRUE(client.closedByPeer());
    RawClient refused;
    EXPECT_FALSE(refused.connect(port));

    ASSERT_TRUE(emu.restart());
    EXPECT_EQ(emu.port(), port);
    ASSERT_TRUE(client.connect(port));
    EXPECT_TRUE(client.request(8007, 1));
    emu.stop();
    emu.stop();   // a second stop does nothing
}

// ---------------------------------------------------------------------------
// UDP discovery (the test binary holds the udp4455 lock)

namespace {

// Opens a UDP socket on port 4455 beside the emulator's. The caller closes the descriptor; -1
// means the port could not be bound.
int discoverySocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Has to be set before bind, since the emulator may already hold the same port. SO_BROADCAST
    // is what allows the later sendto to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4455);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Other instruments may answer on a shared machine: only a reply carrying
// `serial` counts.
std::optional<wire::Frame> discover(int fd, const std::string& serial, int timeoutMs)
{
    wire::Frame request{wire::kDiscoveryRequest, 3000, 0, {}};
    const auto bytes = wire::encode(request);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4455);
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // timeoutMs limits each wait, so it starts again after a datagram that does not match.
        if (poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        uint8_t buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Each datagram gets its own parser, so an incomplete one cannot spoil the next. A failed
        // recv is taken as 0 bytes and yields no frame.
        wire::Parser parser;
        std::vector<wire::Frame> frames;
        parser.feed(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)), frames);
        for (auto& f : frames)
            if (f.id == wire::kDiscoveryReply && f.data.size() >= 10 && wire::fieldText(f.data.data(), 10) == serial)
                return f;   // our own broadcast request comes back too: skip it
    }
}

} // namespace

TEST(EmulatorDiscoveryTest, AnswersBroadcastOnLoopback)
{
    vemu::Config config;
    // Ten characters fill the serial field of the discovery reply exactly. TCP command 8007 has
    // room for only eight.
    config.serial = "O71-D15C0V";
    Emulator emu(config);
    ASSERT_TRUE(emu.start());
    const int fd = discoverySocket();
    ASSERT_GE(fd, 0);
    auto reply = discover(fd, config.serial, 2000);
    ASSERT_TRUE(reply);
    // The reply is 10 bytes of serial, 16 of address and 40 of a further text field, 66 in all.
    ASSERT_EQ(reply->data.size(), 66u);
    EXPECT_EQ(wire::fieldText(reply->data.data() + 10, 16), "127.0.0.1");
    EXPECT_EQ(wire::fieldText(reply->data.data() + 26, 40), "");
    // At least one, because other programs on the network may broadcast requests as well.
    EXPECT_GE(emu.discoveryRequests(), 1u);

    // The first emulator must be gone before the quiet one is tried, since both use the same
    // serial and its answer would count.
    emu.stop();
    vemu::Config quiet = config;
    quiet.discovery = false;
    Emulator silent(quiet);
    ASSERT_TRUE(silent.start());
    EXPECT_FALSE(discover(fd, config.serial, 300));
    close(fd);
}
