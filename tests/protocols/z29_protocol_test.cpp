// The common protocol object beside the core logger's.

#include <QDateTime>

#include "tests/protocols/logger_fixture.h"

using namespace vvtest;

// Checks the unit's identity and clock through z29, then injects an error reply per command to see
// what each failed read leaves in the caller's variable.
class Z29ProtocolTest : public LoggerFixture {};

TEST_F(Z29ProtocolTest, IdentityAndClock)
{
    EXPECT_EQ(z29->type(), 3);
    EXPECT_EQ(z29->getSerial(), "O71-0001");  // the first 8 bytes of the serial text
    EXPECT_EQ(z29->getFWVersion(), "2.4.1");
    Z29Protocol::Revision rev;
    ASSERT_TRUE(z29->getModelRev(rev));
    EXPECT_EQ(rev.value, 1u);

    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    ASSERT_TRUE(z29->setTime(when));
    QDateTime back;
    ASSERT_TRUE(z29->getTime(back));
    EXPECT_EQ(back.date(), when.date());
    EXPECT_EQ(back.time().hour(), 5);
}

TEST_F(Z29ProtocolTest, FailedReadsKeepTheTimeAndRevisionAndZeroTheEraseResult)
{
    emu->injectFault(errorStatus(8002));
    const QDateTime before(QDate(2000, 1, 1), QTime(0, 0));
    QDateTime t = before;
    EXPECT_FALSE(z29->getTime(t));
    EXPECT_EQ(t, before);

    emu->injectFault(errorStatus(8100));
    // Preset to 5 so that the zero must come from the failed call. An old result does not survive
    // here, unlike the time and the revision.
    int result = 5;
    EXPECT_FALSE(z29->eraseExtFlash(result));
    EXPECT_EQ(result, 0);

    emu->injectFault(errorStatus(8008));
    Z29Protocol::Revision rev{42};
    EXPECT_FALSE(z29->getModelRev(rev));
    EXPECT_EQ(rev.value, 42u);
}

TEST_F(Z29ProtocolTest, SerialOfEightCharactersIsKeptWhole)
{
    // Eight characters is the longest serial that loses nothing to the cut at 8 bytes.
    emu->setSerial("O1234567");
    EXPECT_EQ(z29->getSerial(), "O1234567");
}
