// The Z97 and Z81 controllers against the emulator posing as each: command
// tables (the Z97's per node), locked wrappers, direct control, the status
// reads and the Z81's status event.

#include "tests/protocols/model_fixture.h"

#include "protocols/z81_protocol.h"
#include "protocols/z97_protocol.h"

using namespace vvtest;

namespace {

// Both controller fixtures go through here, so the "C9.7" set below is the firmware text that
// NodesKeepTheirOwnRecords expects back from getFwVersion.
vemu::Config controllerConfig(const char* serial)
{
    vemu::Config config = posingAs(serial);
    config.firmwareVersion = "C9.7";
    return config;
}

// Copies the four bytes out, because a payload offset need not be aligned for a float. The offset
// is not checked: the vector must hold at least offset + 4 bytes.
float f32At(const std::vector<uint8_t>& d, std::size_t offset)
{
    float v;
    std::memcpy(&v, d.data() + offset, 4);
    return v;
}

} // namespace

class Z97Controller : public ModelFixture {
protected:
    void SetUp() override { startWith(controllerConfig("K97-0042"), kZ97ModelId, z97); }
    std::shared_ptr<Z97Protocol> z97;
};

// A "K" serial identifies as the Z97 (model 24); the Z81 protocol object is
// registered on that device as code driving a Z81 would do.
class Z81Controller : public ModelFixture {
protected:
    void SetUp() override { startWith(controllerConfig("K81-0007"), kZ97ModelId, z81); }
    std::shared_ptr<Z81Protocol> z81;
};

TEST_F(Z97Controller, SweepThroughEveryDescriptorPerNode) { sweep(Z97_commands, {1, 5, 9}); }
TEST_F(Z81Controller, SweepThroughEveryDescriptor) { sweep(Z81_commands); }

// Nodes 3 and 4 get different bytes before either is read back. With one shared record the first
// read would return 22 instead of 11.
TEST_F(Z97Controller, NodesKeepTheirOwnRecords)
{
    Z97_ctrl_params_fvz_t a{}, b{};
    a.bytes[0] = 11;
    b.bytes[0] = 22;
    ASSERT_TRUE(z97->setParamsFVZ(3, a));
    ASSERT_TRUE(z97->setParamsFVZ(4, b));
    Z97_ctrl_params_fvz_t back{};
    ASSERT_TRUE(z97->getParamsFVZ(3, back));
    EXPECT_EQ(back.bytes[0], 11);
    ASSERT_TRUE(z97->getParamsFVZ(4, back));
    EXPECT_EQ(back.bytes[0], 22);
    // The frame's word carries the node, so the last read must show 4.
    EXPECT_EQ(lastReceived(8217).word, 4);

    Z97_ctrl_status_t status;
    // The 0xEE fill ensures that zeros found after the failed read were written by the call, not
    // left over from before.
    std::memset(status.bytes, 0xEE, sizeof status.bytes);
    emu->injectFault(errorStatus(8301));
    EXPECT_FALSE(z97->getStatusCtrl(2, status));
    EXPECT_EQ(std::count(status.bytes, status.bytes + sizeof status.bytes, 0), 664);

    EXPECT_EQ(z97->getFwVersion(6), "C9.7");
    EXPECT_EQ(z97->getSerial(6), "K97-0042");
    // A failed read must give an empty string, not the serial that the call just before it
    // returned.
    emu->injectFault(errorStatus(8007));
    EXPECT_EQ(z97->getSerial(6), "");
}

TEST_F(Z97Controller, RestartAndRangedReads)
{
    EXPECT_TRUE(z97->restart(7));
    ASSERT_TRUE(emu->waitReceived(8021, 1, 5000, 7));

    std::vector<uint8_t> buffer(300, 0xEE);
    ASSERT_EQ(Z97_get_framebuffer_data(conn(), 2, 16, 300, buffer.data(), 1), 0);
    // The expected pattern starts at command number plus offset, 8311 + 16, so a lost or wrong
    // offset would change the bytes.
    EXPECT_EQ(buffer, vemu::replyPattern(8311 + 16, 300));
    // The request is the offset followed by the length, each as 32 bits.
    EXPECT_EQ(lastReceived(8311).data, (Bytes().put<uint32_t>(16).put<uint32_t>(300).data));
    ASSERT_EQ(Z97_dump_mem(conn(), 2, 0, 10, buffer.data(), 1), 0);
    // A reply that can never fit one frame, a negative length: refused, nothing sent.
    EXPECT_EQ(Z97_dump_mem(conn(), 2, 0, 70000, buffer.data(), 1), ctab::kRefused);
    EXPECT_EQ(Z97_get_framebuffer_data(conn(), 2, 0, -1, buffer.data(), 1), ctab::kRefused);
    // Each count is still 1 from the successful call, which shows that the refused calls put no
    // frame on the wire.
    EXPECT_EQ(emu->countReceived(8025), 1u);
    EXPECT_EQ(emu->countReceived(8311), 1u);

    const std::vector<uint8_t> data(100, 0x42);
    ASSERT_EQ(Z97_write_ext_flash(conn(), 2, 5, data.data(), 100, 1), 0);
    // Two bytes precede the 100 data bytes in the payload, hence 102.
    EXPECT_EQ(lastReceived(8102).data.size(), 102u);
    // The vector holds only 100 bytes, so the refusal has to come before the claimed 65526 are
    // read.
    EXPECT_EQ(Z97_write_ext_flash(conn(), 2, 5, data.data(), 65526, 1), ctab::kRefused);
    EXPECT_EQ(Z97_write_ext_flash(conn(), 2, 5, data.data(), -4, 1), ctab::kRefused);
    EXPECT_EQ(emu->countReceived(8102), 1u);
}

TEST_F(Z81Controller, DirectControlOfEitherKind)
{
    Z81_direct_ctrl_rsp_t response;
    std::memset(response.bytes, 0xEE, sizeof response.bytes);
    // The two-float form sets byte 0 to 1 and stores its floats in reverse order: the second
    // argument at 16, the first at 20. Bytes 2 to 15, which include the slots of the three-float
    // form, must stay zero.
    ASSERT_TRUE(z81->directCtrl(3, 1.5f, 2.5f, &response));
    auto sent = lastReceived(8311).data;
    ASSERT_EQ(sent.size(), 28u);
    EXPECT_EQ(sent[0], 1);
    EXPECT_EQ(f32At(sent, 16), 2.5f);
    EXPECT_EQ(f32At(sent, 20), 1.5f);
    EXPECT_EQ(sent[24], 3);
    EXPECT_EQ(std::count(sent.begin() + 2, sent.begin() + 16, 0), 14);
    EXPECT_EQ(response.bytes[0], vemu::replyPattern(8311, 56)[0]);

    // The three-float form sets byte 0 to 0 and keeps argument order at 4, 8 and 12, leaving the
    // slots at 16 and 20 zero.
    ASSERT_TRUE(z81->directCtrl(3, 1.5f, 2.5f, 4.0f, &response));
    sent = lastReceived(8311).data;
    EXPECT_EQ(sent[0], 0);
    EXPECT_EQ(f32At(sent, 4), 1.5f);
    EXPECT_EQ(f32At(sent, 8), 2.5f);
    EXPECT_EQ(f32At(sent, 12), 4.0f);
    EXPECT_EQ(std::count(sent.begin() + 16, sent.begin() + 24, 0), 8);

    std::memset(response.bytes, 0xEE, sizeof response.bytes);
    emu->injectFault(errorStatus(8311));
    EXPECT_FALSE(z81->directCtrl(3, 1.5f, 2.5f, &response));
    EXPECT_EQ(std::count(response.bytes, response.bytes + 56, 0xEE), 56);   // untouched
}

TEST_F(Z81Controller, StatusReadsAndCapture)
{
    Z81_status_t status;
    std::memset(status.bytes, 0xEE, sizeof status.bytes);
    vemu::Fault silence;
    silence.command = 8200;
    emu->injectFault(silence);
    EXPECT_FALSE(z81->getStatus(status, 0));
    EXPECT_EQ(std::count(status.bytes, status.bytes + 248, 0), 248);
    // Both resets are needed: the fault must not affect the next read, and the earlier 8200 frame
    // must not satisfy the wait below.
    emu->clearFaults();
    emu->clearReceived();
    std::memset(status.bytes, 0xEE, sizeof status.bytes);
    // With a nonzero second argument, true does not mean that the record was filled: it comes back
    // zeroed, and the 500 travels as the request's payload.
    EXPECT_TRUE(z81->getStatus(status, 500));
    EXPECT_EQ(std::count(status.bytes, status.bytes + 248, 0), 248);
    ASSERT_TRUE(emu->waitReceived(8200, 1, 5000));
    EXPECT_EQ(lastReceived(8200).data, Bytes().put<uint32_t>(500).data);

    unsigned char data[64];
    int count = -1;
    ASSERT_TRUE(z81->downloadCapture(8, 64, data, &count));
    EXPECT_EQ(count, 64);
    EXPECT_EQ(data[0], vemu::replyPattern(8323 + 8, 1)[0]);
    EXPECT_TRUE(z81->downloadCapture(8, 64, nullptr, &count));   // sent, nothing awaited
    // The call with a null buffer does not wait for a reply, so the frame may still be under way
    // when it returns. Waiting for the second one also fixes the count that the refused call must
    // leave unchanged.
    ASSERT_TRUE(emu->waitReceived(8323, 2, 5000));
    EXPECT_FALSE(z81->downloadCapture(0, -1, data, &count));
    EXPECT_EQ(emu->countReceived(8323), 2u);
}

TEST_F(Z81Controller, StatusEventEndToEnd)
{
    QSignalSpy spy(z81.get(), &Z81Protocol::statusChanged);
    // Sent ahead of the good event, so if it were let through, the spy would hold two entries. The
    // record needs 248 bytes; the 260 sent next show that a longer payload is accepted.
    emu->sendEvent(9001, std::vector<uint8_t>(247, 1));   // short: dropped
    std::vector<uint8_t> status(260, 0);
    status[0] = 9;
    status[247] = 7;
    ASSERT_TRUE(sendEventAndWait(9001, status, [&] { return spy.count() > 0; }));
    ASSERT_EQ(spy.count(), 1);
    auto s = spy.at(0).at(0).value<std::shared_ptr<Z81_status_t>>();
    EXPECT_EQ(s->bytes[0], 9);
    EXPECT_EQ(s->bytes[247], 7);
}
