// Which request a frame answers, and how long owed answers are waited for,
// on a clock of the test's own.
#include <gtest/gtest.h>

#include <vector>

#include "device/answer_ledger.h"

namespace {

// Plays scripted timelines of sends and incoming frames against answer_ledger, checking which
// frames it drops as answers to earlier requests and how many milliseconds the owed ones are still
// waited for. Times are plain numbers turned into time points, so nothing sleeps. One loop replays
// a table of cases, each on a ledger of its own, and a second test fills ledgers to their
// capacity.
constexpr int kReply = 9107 + 1000;  // the hooked command's reply
constexpr int kOther = 8007 + 1000;  // the reply of a command sent without waiting
constexpr int kError = 0x3002;
constexpr int kRetry = 0x3001;

// Times count from the start of the case, not from the previous step. Fields left off stay 0, so
// {S::Hook, 5} is complete, while an OwedMs step needs a filler 0 for arg to reach expect.
struct Step {
    enum Op { Hook, Sent, Unsent, Unhook, Owe, Frame, OwedMs } op;
    int at;          // ms on the test's clock
    int arg = 0;     // Unhook, Owe: the time-out; Frame: the frame id
    int expect = 0;  // Frame: 1 dropped as owed; OwedMs: the wait; Sent, Owe: the result
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

void run(const Case& c)
{
    SCOPED_TRACE(c.what);
    answer_ledger ledger;
    // An hour past the clock's epoch, so a step at 0 ms does not equal a default-constructed time
    // point.
    const auto t0 = answer_ledger::clock::time_point{} + std::chrono::hours(1);
    // Both sets share the error and retry ids and differ only in the reply, so a kError frame can
    // answer either kind of request and the order of sending has to decide.
    const int hooked[3] = {kReply, kError, kRetry};
    const int unwaited[3] = {kOther, kError, kRetry};
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at << " ms");
        const auto now = t0 + std::chrono::milliseconds(s.at);
        switch (s.op) {
        case Step::Hook:
            ledger.hook(hooked);
            break;
        case Step::Sent:
            EXPECT_EQ(ledger.hooked_sent(now), s.expect);
            break;
        case Step::Unsent:
            ledger.hooked_unsent();
            break;
        case Step::Unhook:
            ledger.unhook(now, s.arg);
            break;
        case Step::Owe:
            EXPECT_EQ(ledger.owe(unwaited, now, s.arg), s.expect);
            break;
        case Step::Frame:
            // An expect of 0 covers two outcomes that drop() does not tell apart: the frame is the
            // hooked command's, or nobody's.
            EXPECT_EQ(ledger.drop(s.arg, now), s.expect != 0);
            break;
        case Step::OwedMs:
            EXPECT_EQ(ledger.owed_ms(now), s.expect);
            break;
        }
    }
}

using S = Step;

TEST(AnswerLedger, FramesGoToTheRequestTheyAnswerAndOwedOnesAreWaitedForByTime)
{
    // In the slow case the try sent at 0 is answered at 1300, so those of 400 and 800 are due at
    // 1700 and 2100, and the wait ends one time-out after the last, at 2500: 1200 ms are left at
    // 1300. Likewise, a reply at 650 makes the try of 400 due at 1050, and its wait ends at 1450.
    const Case cases[] = {
        {"answered by the first try: nothing owed",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Frame, 5, kReply, 0}, {S::Unhook, 5, 400}, {S::OwedMs, 5, 0, 0}}},
        {"every try timed out and nothing came: one time-out after the return",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Sent, 400}, {S::Sent, 800}, {S::Unhook, 1200, 400},
          {S::OwedMs, 1200, 0, 400}, {S::OwedMs, 1599, 0, 1}, {S::OwedMs, 1600, 0, 0},
          {S::Frame, 1601, kReply, 0}}},
        {"slow on every try: each answer is waited for as late as the first came",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Sent, 400}, {S::Sent, 800}, {S::Unhook, 1200, 400},
          {S::Frame, 1300, kReply, 1}, {S::OwedMs, 1300, 0, 1200},
          {S::Frame, 1700, kReply, 1}, {S::Frame, 2100, kReply, 1},
          {S::OwedMs, 2499, 0, 1}, {S::OwedMs, 2500, 0, 0}, {S::Frame, 2500, kReply, 0}}},
        {"answers that come earlier than due shorten nothing",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Sent, 400}, {S::Unhook, 800, 400},
          {S::Frame, 810, kReply, 1}, {S::Frame, 820, kReply, 1}, {S::OwedMs, 820, 0, 790}}},
        {"a stray frame is taken for an owed answer but ends no wait",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Unhook, 400, 400},
          {S::Frame, 410, kError, 1}, {S::OwedMs, 410, 0, 390},
          {S::Frame, 450, kReply, 0}, {S::OwedMs, 450, 0, 350}, {S::OwedMs, 800, 0, 0}}},
        {"answered by the second try: the other answer is due as late after its try",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Sent, 400}, {S::Frame, 650, kReply, 0},
          {S::Unhook, 650, 400}, {S::OwedMs, 650, 0, 800},
          {S::Frame, 1050, kReply, 1}, {S::OwedMs, 1449, 0, 1}, {S::OwedMs, 1450, 0, 0}}},
        {"a retry reply answers a try: the resend is the one owed",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Frame, 10, kRetry, 0}, {S::Sent, 10},
          {S::Unhook, 410, 400}, {S::OwedMs, 410, 0, 400},
          {S::Frame, 420, kRetry, 1}, {S::Frame, 430, kRetry, 0}}},
        {"a command that ends without owing forgets its tries",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Unhook, 400, 0}, {S::OwedMs, 400, 0, 0},
          {S::Frame, 410, kReply, 0}}},
        {"a try that was not sent is not owed",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Sent, 400}, {S::Unsent, 400}, {S::Unhook, 400, 400},
          {S::Frame, 500, kReply, 1}, {S::Frame, 510, kReply, 0}}},
        {"sent without waiting: owed for its time-out, whatever came",
         {{S::Owe, 0, 500, 0}, {S::OwedMs, 0, 0, 500}, {S::Frame, 100, kOther, 1},
          {S::Frame, 150, kOther, 0}, {S::OwedMs, 150, 0, 350}, {S::OwedMs, 500, 0, 0}}},
        {"sent without waiting with no time-out: nothing owed",
         {{S::Owe, 0, 0, 0}, {S::OwedMs, 0, 0, 0}, {S::Frame, 10, kOther, 0}}},
        {"an error reply goes to the earlier of a hooked try and one sent without waiting",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Owe, 10, 500, 0},
          {S::Frame, 20, kError, 0}, {S::Frame, 30, kError, 1}, {S::Frame, 40, kError, 0}}},
        {"the request sent without waiting came first: its answer is dropped",
         {{S::Owe, 0, 500, 0}, {S::Hook, 5}, {S::Sent, 10},
          {S::Frame, 20, kError, 1}, {S::Frame, 30, kError, 0}}},
        {"the hooked command's own reply is never dropped for another id's owed answer",
         {{S::Owe, 0, 500, 0}, {S::Hook, 5}, {S::Sent, 10}, {S::Frame, 20, kReply, 0}}},
        {"a frame of an id nobody asked for is nobody's",
         {{S::Hook, 0}, {S::Sent, 0}, {S::Unhook, 400, 400}, {S::Frame, 410, 4242, 0},
          {S::Frame, 420, 0, 0}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(AnswerLedger, AFullLedgerLetsTheSoonestOwedAnswerGo)
{
    answer_ledger ledger;
    const auto t0 = answer_ledger::clock::time_point{} + std::chrono::hours(1);
    const int ids[3] = {kOther, kError, kRetry};
    // Each wait is 1 ms longer than the one before, so a single entry, the first, is the soonest
    // to end.
    for (int i = 0; i < answer_ledger::kCapacity; ++i)
        ASSERT_EQ(ledger.owe(ids, t0, 1000 + i), 0);
    EXPECT_EQ(ledger.owe(ids, t0, 5000), 1);  // the one owed for 1000 ms gave way
    // The wait reported is the one that ends last, here the newcomer's.
    EXPECT_EQ(ledger.owed_ms(t0), 5000);

    answer_ledger hooked;
    const int mine[3] = {kReply, kError, kRetry};
    hooked.hook(mine);
    for (int i = 0; i < answer_ledger::kCapacity; ++i)
        ASSERT_EQ(hooked.hooked_sent(t0), 0);
    EXPECT_EQ(hooked.hooked_sent(t0), -1);  // nothing owed to give way
    // That try, not held, fails to go out: the tries that went out stay.
    hooked.hooked_unsent();
    // Only here do the held tries become owed. Until then they belong to the hooked command, which
    // is why none could give way above.
    hooked.unhook(t0, 400);
    // All drops are asked at t0, before the 400 ms run out, so the count alone decides. Had
    // hooked_unsent() taken away a try that was held, the last of these would fail.
    for (int i = 0; i < answer_ledger::kCapacity; ++i)
        EXPECT_TRUE(hooked.drop(kReply, t0)) << "answer " << i;
    EXPECT_FALSE(hooked.drop(kReply, t0));
}

}  // namespace
