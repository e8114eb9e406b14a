// The Z26 logging detector, the Z89 radio link and the message channel
// against the emulator posing as each.

#include "tests/protocols/model_fixture.h"

#include "protocols/z26_protocol.h"

using namespace vvtest;

// Each fixture connects a protocol object to an emulated unit under its model id. The tests then
// work in two directions: they send requests and compare the bytes the emulator received, or push
// raw events from the emulator and wait for the matching Qt signal. Counts of received frames and
// of signals show that refused requests and short events leave no trace.
class Z26Unit : public ModelFixture {
protected:
    void SetUp() override { startWith(posingAs("H26-0026"), kZ26ModelId, z26); }
    std::shared_ptr<Z26Protocol> z26;
};

class Z89Unit : public ModelFixture {
protected:
    void SetUp() override { startWith(posingAs("I89-0089"), kZ89ModelId, z89, zkb); }
    std::shared_ptr<Z89Protocol> z89;
    std::shared_ptr<ZKBProtocol> zkb;
};

TEST_F(Z26Unit, SweepThroughEveryDescriptor) { sweep(Z26_commands); }

TEST_F(Z26Unit, RequestsAndStatus)
{
    ASSERT_TRUE(z26->resetLog(3, 7));
    EXPECT_EQ(lastReceived(8025).data, (Bytes().put<uint32_t>(3).put<float>(7.0f).data));
    Z26_log_spect_entry entry;
    int status = -1;
    ASSERT_TRUE(z26->spectEntry(9, entry, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastReceived(8023).data, (Bytes().put<uint32_t>(0).put<uint32_t>(9).data));
    EXPECT_EQ(lastReceived(8023).word, 4000);
    // A refused request still hands the unit's status to the caller: the method returns false, yet
    // status changes from 0 to 6.
    vemu::Fault refuse = errorStatus(8023);
    refuse.status = 6;
    emu->injectFault(refuse);
    EXPECT_FALSE(z26->spectEntry(9, entry, status));
    EXPECT_EQ(status, 6);

    ASSERT_EQ(Z26_set_hv(conn(), 2, 650.5f, 1), 0);
    EXPECT_EQ(lastReceived(8014).data, (Bytes().put<uint32_t>(2).put<float>(650.5f).data));
    std::vector<uint8_t> loop(40, 0xEE);
    ASSERT_EQ(Z26_loopback(conn(), 40, loop.data(), 1), 0);
    EXPECT_EQ(loop, vemu::replyPattern(8026, 40));
    // Both lengths are refused before anything is sent, so the emulator still counts just the one
    // 40-byte request.
    EXPECT_EQ(Z26_loopback(conn(), -1, loop.data(), 1), ctab::kRefused);
    EXPECT_EQ(Z26_loopback(conn(), 70000, loop.data(), 1), ctab::kRefused);
    EXPECT_EQ(emu->countReceived(8026), 1u);

    int rev = 5;
    ASSERT_TRUE(z26->setModel(rev));
    rev = 0;
    ASSERT_TRUE(z26->getModel(rev));
    EXPECT_EQ(rev, 5);
}

TEST_F(Z26Unit, SpectrumEventEndToEnd)
{
    QSignalSpy spy(z26.get(), &Z26Protocol::spectrumData);
    emu->sendEvent(9000, std::vector<uint8_t>(7727, 1));   // short: dropped
    std::vector<uint8_t> record(7728, 0);
    // The last byte tells this record from the short one, which is filled with 1 and has no index
    // 7727.
    record[7727] = 3;
    ASSERT_TRUE(sendEventAndWait(9000, record, [&] { return spy.count() > 0; }));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<std::shared_ptr<Z26_spect16d>>()->bytes[7727], 3);
}

TEST_F(Z89Unit, AirFramesAndEvents)
{
    ASSERT_TRUE(z89->transmitAirframe(0x01020304));
    EXPECT_EQ(lastReceived(8018).data, Bytes().put<int32_t>(0x01020304).data);

    QSignalSpy status(z89.get(), &Z89Protocol::statusData);
    QSignalSpy frames(z89.get(), &Z89Protocol::frameData);
    ASSERT_TRUE(sendEventAndWait(9001, {1, 2, 3, 4, 5, 6}, [&] { return status.count() > 0; }));
    std::vector<uint8_t> frame(2224, 0);
    frame[2223] = 9;
    ASSERT_TRUE(sendEventAndWait(9002, frame, [&] { return frames.count() > 0; }));
    EXPECT_EQ(status.at(0).at(0).value<std::shared_ptr<Z89_status>>()->bytes[5], 6);
    EXPECT_EQ(frames.at(0).at(0).value<std::shared_ptr<Z89_frame>>()->bytes[2223], 9);
    // A variant holding neither record type is turned down and raises neither signal, so the total
    // stays at one status and one frame.
    QVariant other(QStringLiteral("x"));
    EXPECT_FALSE(z89->receiveData(other));
    EXPECT_EQ(status.count() + frames.count(), 2);
}

TEST_F(Z89Unit, MessageChannelCutsAt4092Bytes)
{
    EXPECT_EQ(zkb->type(), 254);
    EXPECT_FALSE(zkb->sendMessage(QString()));
    ASSERT_TRUE(zkb->sendMessage(QString(5000, QLatin1Char('m'))));
    ASSERT_TRUE(emu->waitReceived(48878, 1, 5000));
    const auto sent = lastReceived(48878).data;
    // 4096 is the 4-byte length plus 4092 bytes of text. The length field holds the cut size, not
    // the original 5000.
    ASSERT_EQ(sent.size(), 4096u);
    EXPECT_EQ(ctab::getU32(sent.data()), 4092u);

    QSignalSpy spy(zkb.get(), &ZKBProtocol::message);
    // Takes the announced length apart from the bytes carried, so that the two can disagree.
    auto msg = [](uint32_t length, std::size_t bytes) {
        Bytes b;
        b.put(length);
        for (std::size_t i = 0; i < bytes; ++i)
            b.put<char>(char('a' + i % 26));
        return b.data;
    };
    emu->sendEvent(48878, msg(10, 10));
    emu->sendEvent(48878, msg(0, 0));
    emu->sendEvent(48878, msg(70000, 5000));   // cut to 4092
    emu->sendEvent(48878, msg(100, 20));       // announces more than it carries
    // The text delivered is the smallest of the announced length, the bytes carried and 4092:
    // 70000 announced with 5000 carried gives 4092, and 100 announced with 20 carried gives 20. A
    // zero length still raises the signal, with an empty string.
    ASSERT_TRUE(waitFor([&] { return spy.count() >= 4; }));
    EXPECT_EQ(spy.at(0).at(0).toString(), "abcdefghij");
    EXPECT_EQ(spy.at(1).at(0).toString(), "");
    EXPECT_EQ(spy.at(2).at(0).toString().size(), 4092);
    EXPECT_EQ(spy.at(3).at(0).toString().size(), 20);
}
