// ZXX_send_cmd and the common command set against the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/comm.h"
#include "device/utils.h"
#include "device/z29_comm.h"
#include "device/z71_comm.h"
#include "device/z71_records.h"
#include "device/zkb_comm.h"
#include "emulator_fixture.h"

using devtest::eventually;
using devtest::Recorder;
using vemu::Fault;

namespace {

constexpr int kModelRev = 8008;

class Command : public devtest::EmulatorTest {
protected:
    void SetUp() override
    {
        devtest::EmulatorTest::SetUp();
        id = openIdentified(rec);
        ASSERT_GT(id, 0);
        emu.clearReceived();
    }
    // A command with a short time-out, so that failures are quick.
    int modelRev(uint32_t* rev, uint16_t* word = nullptr, uint8_t* status = nullptr, int timeout = 60)
    {
        return ZXX_send_cmd(id, kModelRev, 0, nullptr, 0, rev, 4, nullptr, word, status, timeout, 1);
    }
    Fault fault(Fault::Kind kind, int command = kModelRev, int count = -1)
    {
        Fault f;
        f.kind = kind;
        f.command = command;
        f.count = count;
        return f;
    }
    Recorder& rec = recorder();
    int id = 0;
};

TEST_F(Command, CommonCommandsRoundTrip)
{
    char serial[16];
    ASSERT_EQ(Z29_get_serial(id, serial, 1), 0);
    EXPECT_STREQ(serial, "O71-0001");
    uint32_t rev = 0;
    ASSERT_EQ(Z29_get_model_rev(id, &rev, 1), 0);
    EXPECT_EQ(rev, 1u);
    char version[9] = {};
    ASSERT_EQ(Z29_get_fw_version(id, version, 1), 0);
    EXPECT_STREQ(version, "2.4.1");

    const Z29_time set = {2031, 5, 17, 10, 20, 10};
    ASSERT_EQ(Z29_set_time(id, &set, 1), 0);
    Z29_time now{};
    ASSERT_EQ(Z29_get_time(id, &now, 1), 0);
    EXPECT_EQ(now.year, 2031);
    EXPECT_EQ(now.month, 5);
    EXPECT_EQ(now.day, 17);
    EXPECT_EQ(now.hour, 10);
    EXPECT_EQ(now.minute, 20);
    EXPECT_GE(now.second, 10);

    // Sent once without waiting, whatever the try count (8 here).
    EXPECT_EQ(Z29_restart(id), 0);
    EXPECT_TRUE(eventually([&] { return emu.countReceived(8021) == 1; }));
    const auto frames = emu.received();
    EXPECT_EQ(frames.back().word, 1000);  // no node: the word carries the time-out
}

TEST_F(Command, ErrorStatusAndErrorReplyGiveOne)
{
    uint16_t word = 0;
    uint8_t status = 0;
    Fault f = fault(Fault::Kind::ErrorStatus);
    f.status = 7;
    emu.injectFault(f);
    uint32_t rev = 0;
    EXPECT_EQ(modelRev(&rev, &word, &status), 1);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(word, 60);  // the reply echoes the request's word
    EXPECT_EQ(emu.countReceived(kModelRev), 1u);

    emu.clearFaults();
    Fault e = fault(Fault::Kind::Reply3002);
    e.status = 3;
    emu.injectFault(e);
    EXPECT_EQ(modelRev(&rev, &word, &status), 1);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(emu.countReceived(kModelRev), 2u);  // not repeated
}

TEST_F(Command, RetryReplyResendsUntilTheTriesRunOut)
{
    uint32_t rev = 0;
    emu.injectFault(fault(Fault::Kind::Reply3001, kModelRev, 2));
    EXPECT_EQ(modelRev(&rev), 0);  // answered on the third send
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ(emu.countReceived(kModelRev), 3u);

    emu.clearReceived();
    emu.injectFault(fault(Fault::Kind::Reply3001));
    EXPECT_EQ(modelRev(&rev), 1);
    EXPECT_EQ(emu.countReceived(kModelRev), 8u);  // the core logger's try count

    emu.clearReceived();
    ZXX_set_cmd_num_try(id, 3);
    EXPECT_EQ(modelRev(&rev), 1);
    EXPECT_EQ(emu.countReceived(kModelRev), 3u);
}

TEST_F(Command, SilenceTimesOutAfterTryCountSends)
{
    ZXX_set_cmd_num_try(id, 3);
    emu.injectFault(fault(Fault::Kind::Silence));
    uint32_t rev = 0;
    EXPECT_EQ(modelRev(&rev), -2);
    EXPECT_EQ(emu.countReceived(kModelRev), 3u);
    // A command that does not wait is sent once.
    emu.clearReceived();
    EXPECT_EQ(ZXX_send_cmd(id, kModelRev, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 60, 0), 0);
    EXPECT_TRUE(eventually([&] { return emu.countReceived(kModelRev) == 1; }));
    // The connection survives time-outs.
    emu.clearFaults();
    EXPECT_EQ(modelRev(&rev), 0);
}

TEST_F(Command, LateReplyIsNotMistakenForTheNextOne)
{
    // The first answer comes after the first try gave up; the second try's
    // wait takes it. No reply is lost and the command succeeds.
    ZXX_set_cmd_num_try(id, 3);
    Fault f = fault(Fault::Kind::Delay, kModelRev, 1);
    f.delayMs = 150;
    emu.injectFault(f);
    uint32_t rev = 0;
    EXPECT_EQ(modelRev(&rev, nullptr, nullptr, 100), 0);
    EXPECT_EQ(rev, 1u);
}

TEST_F(Command, LateAnswerIsNotTakenByTheNextCommand)
{
    // A file read whose first answer comes after its first try gave up: the
    // second try's answer is taken, and the first one must not be taken for
    // the next read's (at another offset), whose own first answer is lost.
    std::vector<uint8_t> content(1024);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i / 512 + 1);   // block 0 all 1, block 1 all 2
    emu.putUnitFile(16, "/params/calib/blocks.bin", content);
    ZXX_set_cmd_num_try(id, 3);
    ASSERT_EQ(Z71_fop_open_file(id, 16, "/params/calib/blocks.bin", 1, 1), 0);
    auto read = [&](uint32_t offset, uint8_t* first) {
        uint8_t request[8];
        utils_put_u32(request, 512);
        utils_put_u32(request + 4, offset);
        uint8_t reply[4 + 512] = {};
        int length = 0;
        const int rc = ZXX_send_cmd(id, kZ71CmdFopReadFile, 16, request, sizeof request, reply, sizeof reply,
                                    &length, nullptr, nullptr, 1000, 1);
        *first = length == int(sizeof reply) ? reply[4] : 0;
        return rc;
    };
    Fault late = fault(Fault::Kind::Delay, kZ71CmdFopReadFile, 1);
    late.delayMs = 1500;
    emu.injectFault(late);
    uint8_t first = 0;
    ASSERT_EQ(read(0, &first), 0);
    EXPECT_EQ(first, 1);
    emu.injectFault(fault(Fault::Kind::Silence, kZ71CmdFopReadFile, 1));
    ASSERT_EQ(read(512, &first), 0);
    EXPECT_EQ(first, 2) << "an earlier block's late answer was taken";
}

// Late answers reach the connection while the next command waits, and
// each reply tells its node and block, so an answer taken by the wrong
// command is seen whatever the timing. The time-outs leave every answer a
// few hundred milliseconds either side of when the library may take it.
class LateAnswers : public Command {
protected:
    static constexpr int kBlock = 512;
    static constexpr int kBlocks = 8;
    static constexpr int kRuns = 3;
    static constexpr int kNextTimeout = 1500;  // the next read: its unit answers after 600 ms
    static constexpr int kNextDelay = 600;

    void SetUp() override
    {
        Command::SetUp();
        for (int node : {16, 17}) {
            std::vector<uint8_t> content(kBlock * kBlocks);
            for (size_t i = 0; i < content.size(); ++i)
                content[i] = mark(node, int(i / kBlock));
            emu.putUnitFile(node, kPath, content);
            ASSERT_EQ(Z71_fop_open_file(id, node, kPath, 1, 1), 0);
        }
    }
    static uint8_t mark(int node, int block) { return uint8_t((node - 16) << 4 | block); }

    struct Read {
        int rc = 99;
        std::vector<uint8_t> data;
    };
    static void request(uint8_t (&r)[8], int block)
    {
        utils_put_u32(r, kBlock);
        utils_put_u32(r + 4, uint32_t(block * kBlock));
    }
    Read read(int node, int block, int timeout)
    {
        uint8_t req[8];
        request(req, block);
        uint8_t reply[4 + kBlock] = {};
        int length = 0;
        Read r;
        r.rc = ZXX_send_cmd(id, kZ71CmdFopReadFile, node, req, sizeof req, reply, sizeof reply, &length,
                            nullptr, nullptr, timeout, 1);
        if (length > 4)
            r.data.assign(reply + 4, reply + length);
        return r;
    }
    // A read that does not wait: its answer comes, and nobody takes it.
    void readWithoutWaiting(int node, int block, int timeout)
    {
        uint8_t req[8];
        request(req, block);
        EXPECT_EQ(ZXX_send_cmd(id, kZ71CmdFopReadFile, node, req, sizeof req, nullptr, 0, nullptr, nullptr,
                               nullptr, timeout, 0),
                  0);
    }
    // A command answered by the error reply 0x3002, sent without waiting.
    void sendRefusedWithoutWaiting(int timeout)
    {
        Fault refused = fault(Fault::Kind::Reply3002);
        refused.status = 3;
        emu.injectFault(refused);
        EXPECT_EQ(ZXX_send_cmd(id, kModelRev, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, timeout, 0), 0);
    }
    // `body(c, block)` kRuns times for every case, each run on a unit with
    // no fault that has received nothing yet.
    template <typename Case, size_t N, typename Body>
    void eachRun(const Case (&cases)[N], Body body)
    {
        for (const Case& c : cases) {
            for (int run = 0; run < kRuns; ++run) {
                SCOPED_TRACE(testing::Message() << c.what << ", run " << run);
                emu.clearFaults();
                emu.clearReceived();
                body(c, run % kBlocks);
            }
        }
    }
    Read nextRead(int block) { return read(17, block, kNextTimeout); }
    // Every read of the node answered late (count -1), or the next ones.
    void delayReads(int node, int delayMs, int count = -1)
    {
        Fault f = fault(Fault::Kind::Delay, kZ71CmdFopReadFile, count);
        f.node = node;
        f.delayMs = delayMs;
        emu.injectFault(f);
    }
    static std::string whose(const std::vector<uint8_t>& data)
    {
        if (data.empty())
            return "no data";
        if (data.size() != size_t(kBlock) || std::count(data.begin(), data.end(), data[0]) != kBlock)
            return "data of no single block";
        return "the answer of node " + std::to_string(16 + (data[0] >> 4)) + " block " +
               std::to_string(data[0] & 15);
    }
    void expectBlock(const Read& r, int node, int block)
    {
        EXPECT_EQ(r.rc, 0);
        EXPECT_TRUE(r.data == std::vector<uint8_t>(kBlock, mark(node, block)))
            << "node " << node << " block " << block << " got " << whose(r.data);
    }
    // A read that timed out has no data; one that succeeded has its own.
    void expectOwnOrNone(const Read& r, int node, int block)
    {
        if (r.rc == 0)
            expectBlock(r, node, block);
        else
            EXPECT_TRUE(r.data.empty());
    }
    static constexpr const char* kPath = "/params/calib/blocks.bin";
};

// A unit slow on every request answers each try of a read as long after it
// was sent, some or all of them after the read returned: the next read, of
// another node whose unit answers late too, gets its own block, whether it
// is sent from this thread once the read returned or from another thread
// that waited meanwhile.
TEST_F(LateAnswers, OfAUnitSlowOnEveryTryAreTakenByNoOtherCommand)
{
    constexpr int kTimeout = 400;
    struct Case {
        const char* what;
        int delayMs;       // how long after each try its answer comes
        bool otherThread;  // the next read comes from a thread waiting meanwhile
    };
    const Case cases[] = {
        {"every try timed out, next read in this thread", 1300, false},
        {"every try timed out, next read in another thread", 1300, true},
        {"answered by the third try, next read in this thread", 1000, false},
        {"answered by the third try, next read in another thread", 1000, true},
    };
    ZXX_set_cmd_num_try(id, 3);
    eachRun(cases, [&](const Case& c, int block) {
        delayReads(16, c.delayMs);
        delayReads(17, kNextDelay);
        Read next;
        std::thread other;
        if (c.otherThread)
            other = std::thread([&] {
                EXPECT_TRUE(emu.waitReceived(kZ71CmdFopReadFile, 1, 10000, 16));
                next = nextRead(block);
            });
        const Read first = read(16, block, kTimeout);
        if (c.otherThread)
            other.join();
        else
            next = nextRead(block);
        expectOwnOrNone(first, 16, block);
        expectBlock(next, 17, block);
    });
}

// A read times out and its answer comes 150 ms after it returned; a stray
// frame of an id it is owed comes first. The stray frame is not the answer:
// the next read still waits for it, and gets its own block.
TEST_F(LateAnswers, AStrayFrameEndsNoWaitForThem)
{
    constexpr int kTimeout = 600;
    struct Case {
        const char* what;
        bool duplicate;  // else the error reply of a command sent without waiting
    };
    const Case cases[] = {
        {"a duplicate of an earlier read's reply", true},
        {"the error reply of a command sent without waiting", false},
    };
    ZXX_set_cmd_num_try(id, 1);
    eachRun(cases, [&](const Case& c, int block) {
        const int earlierBlock = (block + 1) % kBlocks;
        if (c.duplicate) {
            // Answered at once, and again when the test chooses.
            Fault twice = fault(Fault::Kind::Duplicate, kZ71CmdFopReadFile, 1);
            twice.node = 17;
            twice.delayMs = 600000;
            emu.injectFault(twice);
            expectBlock(nextRead(earlierBlock), 17, earlierBlock);
        }
        delayReads(16, kTimeout + 150, 1);
        delayReads(17, kNextDelay);
        const Read first = read(16, block, kTimeout);
        if (c.duplicate)
            emu.releaseDelayed(1);  // the duplicate only
        else
            sendRefusedWithoutWaiting(kTimeout);
        expectOwnOrNone(first, 16, block);
        expectBlock(nextRead(block), 17, block);
    });
}

// A command sent without waiting leaves its answer owed: the next command
// of its id, sent at once and answered later, does not take it.
TEST_F(LateAnswers, OfACommandSentWithoutWaitingAreTakenByNoOtherCommand)
{
    struct Case {
        const char* what;
    };
    const Case cases[] = {{"a read sent without waiting"}};
    eachRun(cases, [&](const Case&, int block) {
        delayReads(16, 300, 1);
        delayReads(17, kNextDelay);
        readWithoutWaiting(16, block, 800);
        expectBlock(nextRead(block), 17, block);
    });
}

// Another thread sends a command without waiting while a read's first try
// is lost: its answer shares an id with the read's (the same reply, or the
// error reply every command shares). It goes out only once the read ended,
// so the read's second try gets its own answer, and the next read its own.
// The read's second answer is held until the other command was sent, or
// for half a second after the second try when it was not (it waits for the
// read to end).
TEST_F(LateAnswers, OfACommandSentWithoutWaitingFromAnotherThreadAreNotTakenByTheCommandUnderWay)
{
    constexpr int kTimeout = 800;
    constexpr int kGrace = 500;  // after the read's second try
    struct Case {
        const char* what;
        bool refused;  // the other command: a read of node 17, or a command answered by 0x3002
    };
    const Case cases[] = {
        {"a read of another node, answered at once", false},
        {"a command answered at once by an error reply", true},
    };
    ZXX_set_cmd_num_try(id, 2);
    eachRun(cases, [&](const Case& c, int block) {
        Fault lost = fault(Fault::Kind::Silence, kZ71CmdFopReadFile, 1);
        lost.node = 16;
        emu.injectFault(lost);
        delayReads(16, 600000, 1);  // the second try: held until released
        const auto otherSent = [&] {
            return c.refused ? emu.countReceived(kModelRev) : emu.countReceived(kZ71CmdFopReadFile, 17);
        };
        std::thread other([&] {
            ASSERT_TRUE(emu.waitReceived(kZ71CmdFopReadFile, 1, 10000, 16));
            if (c.refused)
                sendRefusedWithoutWaiting(kTimeout);
            else
                readWithoutWaiting(17, block, kTimeout);
        });
        std::thread releaser([&] {
            EXPECT_TRUE(emu.waitReceived(kZ71CmdFopReadFile, 2, 10000, 16));
            for (int waited = 0; waited < kGrace && otherSent() == 0; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its answer on its way
            emu.releaseDelayed();
        });
        const Read first = read(16, block, kTimeout);
        releaser.join();
        other.join();
        expectBlock(first, 16, block);
        EXPECT_TRUE(eventually([&] { return otherSent() == 1; }));
        expectBlock(nextRead(block), 17, block);
    });
}

// An event handler, run by the connection's reader, sends a command
// without waiting (as an identification probe does) while another thread's
// command waits for its answer. The reader never waits for that command,
// whose answer it has to read: the request is put off, and sent once the
// command ended.
namespace reader_sends {
std::atomic<int> entered{0};
std::atomic<int> returned{0};
std::atomic<int> result{99};
void onEvent(int id, ZXX_protocol_ctx*, const ZXX_frame*, void*)
{
    ++entered;
    result = ZXX_send_cmd(id, 8007, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 200, 0);
    ++returned;
}
}  // namespace reader_sends

TEST_F(Command, TheReaderPutsOffACommandSentWithoutWaitingWhileAnotherWaits)
{
    constexpr uint16_t kEvent = 4242;
    constexpr uint16_t kSerial = 8007;
    reader_sends::entered = 0;
    reader_sends::returned = 0;
    reader_sends::result = 99;
    ASSERT_EQ(ZXX_hook_async_event(id, kEvent, reader_sends::onEvent), 0);
    ZXX_set_cmd_num_try(id, 1);
    Fault late = fault(Fault::Kind::Delay, kModelRev, 1);
    late.delayMs = 600000;  // until released
    emu.injectFault(late);
    std::thread unit([&] {
        ASSERT_TRUE(emu.waitReceived(kModelRev, 1, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the command is waiting
        emu.sendEvent(kEvent, {});
        EXPECT_TRUE(eventually([] { return reader_sends::entered.load() == 1; }));
        EXPECT_TRUE(eventually([] { return reader_sends::returned.load() == 1; }, 500))
            << "the reader waited for the command under way";
        emu.releaseDelayed();
    });
    uint32_t rev = 0;
    EXPECT_EQ(modelRev(&rev, nullptr, nullptr, 3000), 0);
    EXPECT_EQ(rev, 1u);
    unit.join();
    EXPECT_EQ(reader_sends::result.load(), 0);
    ASSERT_TRUE(emu.waitReceived(kSerial, 1, 10000));
    const auto frames = emu.received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, kModelRev);
    EXPECT_EQ(frames[1].id, kSerial);  // once the command had its answer
    EXPECT_EQ(modelRev(&rev), 0);
}

TEST_F(Command, ResponsesAreKeptForTheNextWait)
{
    // A reply that arrived before the wait is returned at once.
    uint8_t reply[64] = {};
    ASSERT_EQ(comm_hook_response(id, kModelRev + 1000, reply, sizeof reply, 0x3002, nullptr, 0,
                                 0x3001, nullptr, 0), 0);
    const auto request = devtest::frame(kModelRev, {}, 1000);
    ASSERT_EQ(comm_write(id, request.data(), int(request.size()), nullptr, 1000), 0);
    ASSERT_TRUE(eventually([&] { return emu.countReceived(kModelRev) == 1; }));
    int len0 = 0, len1 = 0, len2 = 0;
    ASSERT_TRUE(eventually([&] {
        return comm_wait_response(id, &len0, &len1, &len2, 0) == 0;
    }));
    EXPECT_EQ(len0, 12 + 5);  // header, 4-byte revision, data check
    EXPECT_EQ(reply[12], 1);

    // A reply that comes after a wait timed out is returned by the next wait.
    Fault f = fault(Fault::Kind::Delay);
    f.delayMs = 300;
    emu.injectFault(f);
    memset(reply, 0, sizeof reply);
    ASSERT_EQ(comm_write(id, request.data(), int(request.size()), nullptr, 1000), 0);
    int first = comm_wait_response(id, &len0, &len1, &len2, 1);
    if (first == -2)  // (unless this thread stalled past the delay)
        EXPECT_EQ(comm_wait_response(id, &len0, &len1, &len2, 5000), 0);
    else
        EXPECT_EQ(first, 0);
    EXPECT_EQ(len0, 12 + 5);
    EXPECT_EQ(reply[12], 1);
    EXPECT_EQ(comm_unhook_response(id), 0);
}

TEST_F(Command, ClosedByThePeerWhileWaiting)
{
    ZXX_set_cmd_num_try(id, 1);
    emu.injectFault(fault(Fault::Kind::Silence));
    std::thread dropper([&] {
        eventually([&] { return emu.countReceived(kModelRev) == 1; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        emu.dropClients();
    });
    uint32_t rev = 0;
    EXPECT_EQ(modelRev(&rev, nullptr, nullptr, 10000), -3);
    dropper.join();
    EXPECT_TRUE(eventually([&] { return rec.disconnected.load() == 1; }));
    EXPECT_EQ(modelRev(&rev), -1);  // the id is gone
}

TEST_F(Command, DroppedOnReceiptWithTriesLeft)
{
    emu.injectFault(fault(Fault::Kind::Drop));
    uint32_t rev = 0;
    // The wait sees the connection close; the next try finds it not open.
    EXPECT_EQ(modelRev(&rev, nullptr, nullptr, 5000), -1);
    EXPECT_EQ(emu.countReceived(kModelRev), 1u);
    EXPECT_TRUE(eventually([&] { return rec.disconnected.load() == 1; }));
}

TEST_F(Command, RequestsLargerThanAnyReceiverAreRefused)
{
    std::vector<uint8_t> data(ZXX_MAX_REQUEST_DATA + 1, 0x11);
    EXPECT_EQ(ZXX_send_cmd(id, 8102, 0, data.data(), int(data.size()), nullptr, 0, nullptr,
                           nullptr, nullptr, 100, 0), -1);
    EXPECT_EQ(ZXX_send_cmd(id, 8102, 0, data.data(), -1, nullptr, 0, nullptr, nullptr, nullptr,
                           100, 0), -1);
    data.pop_back();  // the largest request still goes out
    EXPECT_EQ(ZXX_send_cmd(id, 8102, 0, data.data(), int(data.size()), nullptr, 0, nullptr,
                           nullptr, nullptr, 100, 0), 0);
    EXPECT_TRUE(eventually([&] { return emu.countReceived(8102) == 1; }));
    EXPECT_EQ(emu.received().back().data.size(), data.size());
}

TEST_F(Command, ReplyIsCopiedOnlyWhenItFits)
{
    Fault f = fault(Fault::Kind::Reply);
    f.data.assign(84, 0x5A);
    emu.injectFault(f);
    uint8_t buf[84] = {};
    int len = -1;
    EXPECT_EQ(ZXX_send_cmd(id, kModelRev, 0, nullptr, 0, buf, 80, &len, nullptr, nullptr, 100, 1), 0);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(ZXX_send_cmd(id, kModelRev, 0, nullptr, 0, buf, 84, &len, nullptr, nullptr, 100, 1), 0);
    EXPECT_EQ(len, 84);
    EXPECT_EQ(buf[83], 0x5A);

    // A 9-byte serial does not fit the 8 the command takes: nothing copied.
    emu.clearFaults();
    Fault s = fault(Fault::Kind::Reply, 8007);
    s.data.assign(9, 'Q');
    emu.injectFault(s);
    char serial[16];
    EXPECT_EQ(Z29_get_serial(id, serial, 1), 0);
    EXPECT_STREQ(serial, "");
}

TEST_F(Command, EraseFlashLeavesValueOrWord)
{
    Fault ok = fault(Fault::Kind::Reply, 8100);
    ok.data = {1, 0, 0, 0};
    emu.injectFault(ok);
    int32_t value = -5;
    EXPECT_EQ(Z29_erase_ext_flash(id, &value, 1), 0);
    EXPECT_EQ(value, 1);
    emu.clearFaults();
    Fault bad = fault(Fault::Kind::ErrorStatus, 8100);
    emu.injectFault(bad);
    EXPECT_EQ(Z29_erase_ext_flash(id, &value, 1), 1);
    EXPECT_EQ(value, 48928);  // the reply's word: the time-out's low 16 bits
}

TEST_F(Command, MessageChannelSendsAtMostOneBlock)
{
    auto msg = std::make_unique<ZKB_message>();
    msg->length = 100000;  // claims more than the record can carry
    memset(msg->text, 'm', sizeof msg->text);
    EXPECT_EQ(ZKB_send_msg(id, msg.get()), 0);
    EXPECT_TRUE(eventually([&] { return emu.countReceived(0xBEEE) == 1; }));
    EXPECT_EQ(emu.received().back().data.size(), 4096u);
}

TEST_F(Command, ConcurrentCommandsAreSerialised)
{
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                uint32_t rev = 0;
                if (ZXX_send_cmd(id, kModelRev, 0, nullptr, 0, &rev, 4, nullptr, nullptr, nullptr,
                                 1000, 1) == 0 && rev == 1)
                    ++ok;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 100);
}

}  // namespace
