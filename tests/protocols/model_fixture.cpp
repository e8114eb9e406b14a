/*
 * Connects a device object to an emulated instrument and checks a model's command table row by
 * row. start() must succeed before anything else is used; the sweep then calls each descriptor and
 * compares the logged request, the status and the caller's buffers with the emulator's own record
 * of the exchange.
 */
#include "tests/protocols/model_fixture.h"

namespace vvtest {

vemu::Config posingAs(const char* serial)
{
    vemu::Config config = quietLogger();
    config.serial = serial;
    return config;
}

void ModelFixture::start(const vemu::Config& config, int modelId)
{
    ASSERT_NO_FATAL_FAILURE(startAndConnect(config, emu, device, modelId));
    // Drops the identification traffic, so that counts in the tests begin at 0. A failed connect
    // has already returned above.
    emu->clearReceived();
}

void ModelFixture::TearDown()
{
    disconnectAndStop(emu, device);
}

vemu::Received ModelFixture::lastReceived(uint16_t id, int node) const
{
    return lastReceivedOf(*emu, id, node);
}

void ModelFixture::sweep(const ctab::CommandInfo* rows, std::size_t count, std::initializer_list<int> nodes)
{
    for (std::size_t i = 0; i < count; ++i) {
        const ctab::CommandInfo& c = rows[i];
        const std::vector<int> targets = c.node < 0 ? std::vector<int>(nodes) : std::vector<int>{c.node};
        for (int node : targets) {
            SCOPED_TRACE(std::string(c.name) + " node " + std::to_string(node));
            std::vector<uint8_t> request(c.requestSize);
            // The pattern depends on command, byte position and node, so a shifted or mixed-up
            // request differs.
            for (std::size_t k = 0; k < request.size(); ++k)
                request[k] = uint8_t(c.id + 13 * k + node);
            // Prefilled, so that bytes the call leaves untouched show up below.
            std::vector<uint8_t> reply(c.replySize, 0xEE);
            int out = -7;
            ctab::Invocation v;
            v.conn = conn();
            v.node = node;
            v.request = request.empty() ? nullptr : request.data();
            v.reply = reply.empty() ? nullptr : reply.data();
            v.out = &out;
            const int r = c.invoke(v);

            // Node 0 rows carry the timeout in the word where others carry the node, so no node
            // filter applies.
            const vemu::Received got = lastReceived(c.id, c.node == 0 ? -1 : node);
            EXPECT_EQ(got.word, c.node == 0 ? uint16_t(c.timeoutMs) : uint16_t(node));
            EXPECT_EQ(got.data, request);
            ASSERT_TRUE(got.answered);
            // An accepting reply has the command id plus 1000 and status 0.
            const bool accepted = got.replyId == c.id + 1000 && got.replyStatus == 0;
            EXPECT_EQ(r, accepted ? 0 : 1);
            if (c.out != ctab::OutKind::None)
                EXPECT_EQ(out, c.out == ctab::OutKind::Status ? int(got.replyStatus) : int(got.word));
            else
                EXPECT_EQ(out, -7);
            // A refused or oversize reply must leave the buffer zeroed; a short one is padded with
            // zeros.
            std::vector<uint8_t> expected(c.replySize, 0);
            if (accepted && got.replyData.size() <= c.replySize)
                std::copy(got.replyData.begin(), got.replyData.end(), expected.begin());
            EXPECT_EQ(reply, expected);
        }
    }
}

bool ModelFixture::sendEventAndWait(uint16_t id, const std::vector<uint8_t>& data,
                                    const std::function<bool()>& done)
{
    emu->sendEvent(id, data);
    return waitFor(done, 5000);
}

} // namespace vvtest
