// The Z64 survey handheld against the emulator posing as it: the command
// table, permuted argument orders, the identification log's two records,
// the nuclide library pieces, memory usage, model names and features.

#include "tests/protocols/model_fixture.h"

#include "protocols/z64_protocol.h"

using namespace vvtest;

// SetUp runs before each test on a new fixture object. startWith gets the posing serial and the
// model id, and z64 is what the tests then call, without a null check of their own.
class Z64Handheld : public ModelFixture {
protected:
    void SetUp() override { startWith(posingAs("2LX-0064"), kZ64ModelId, z64); }
    std::shared_ptr<Z64Protocol> z64;
};

TEST_F(Z64Handheld, SweepThroughEveryDescriptor) { sweep(Z64_commands); }

TEST_F(Z64Handheld, ArgumentsGoOutInTheirWireOrder)
{
    // The three arguments have different values, so a swapped pair shows up in the frame. For 8010
    // the call (1, 2, 3) must go out as 1, 3, 2, and for 8018 as 2, 1, 3.
    Z64_stab_log_entry stab;
    ASSERT_TRUE(z64->getStabLogEntry(1, 2, 3, stab));
    EXPECT_EQ(lastReceived(8010).data, (Bytes().put<uint32_t>(1).put<uint32_t>(3).put<uint32_t>(2).data));
    Z64_spect_log_entry spect;
    ASSERT_TRUE(z64->getSpectLogEntry(1, 2, 3, spect));
    EXPECT_EQ(lastReceived(8018).data, (Bytes().put<uint32_t>(2).put<uint32_t>(1).put<uint32_t>(3).data));
    Z64_survey_log_entry survey;
    ASSERT_TRUE(z64->getSurveyLogEntry(4, 5, survey));
    EXPECT_EQ(lastReceived(8015).data, (Bytes().put<uint32_t>(4).put<uint32_t>(5).data));

    int a = -1, b = -1;
    ASSERT_TRUE(z64->getSpectLogNumEntries(7, a, b));
    EXPECT_EQ(lastReceived(8017).data, Bytes().put<uint32_t>(7).data);
    emu->injectFault(errorStatus(8009));
    EXPECT_FALSE(z64->getStabLogNumEntries(a, b));
    EXPECT_EQ(a, 0);   // written whatever the status
    ASSERT_TRUE(z64->offPMT(true));
    EXPECT_EQ(lastReceived(8026).data, Bytes().put<uint32_t>(1).data);
}

TEST_F(Z64Handheld, IdentLogEntryFillsOneRecord)
{
    Z64_ident_log_entry ident;
    Z64_spect_log_entry spect;
    std::memset(ident.bytes, 0xEE, sizeof ident.bytes);
    std::memset(spect.bytes, 0xEE, sizeof spect.bytes);
    // The third argument picks the record: 0 fills ident, 2 fills spect. The buffer not picked
    // must keep its 0xEE filler over its full length, here 2100 bytes of spect, and the last byte
    // of the picked one shows that the reply was copied to the end.
    ASSERT_TRUE(z64->getIdentLogEntry(1, 2, 0, &ident, &spect));
    EXPECT_EQ(ident.bytes[1483], vemu::replyPattern(8024, 1484)[1483]);
    EXPECT_EQ(std::count(spect.bytes, spect.bytes + sizeof spect.bytes, 0xEE), 2100);
    std::memset(ident.bytes, 0xEE, sizeof ident.bytes);
    ASSERT_TRUE(z64->getIdentLogEntry(1, 2, 2, &ident, &spect));
    EXPECT_EQ(spect.bytes[2099], vemu::replyPattern(8024, 2100)[2099]);
    EXPECT_EQ(std::count(ident.bytes, ident.bytes + sizeof ident.bytes, 0xEE), 1484);
    EXPECT_EQ(lastReceived(8024).data, (Bytes().put<uint32_t>(1).put<uint32_t>(2).put<uint32_t>(2).data));
}

TEST_F(Z64Handheld, NuclideLibraryPiecesAndMemoryUsage)
{
    // One byte more than a piece may have, so the refused call with length 65 still gets a buffer
    // of that length. The values 1 to 65 contain no zero, so a zeroed read-back buffer cannot
    // match by accident.
    unsigned char piece[65];
    for (int i = 0; i < 65; ++i)
        piece[i] = uint8_t(i + 1);
    ASSERT_TRUE(z64->writeNucLib(3, 64, piece));
    // 68 is a 4-byte number followed by the 64 bytes of the piece. The longer piece must be
    // refused before sending, which is why the count of 8029 frames stays at 1.
    EXPECT_EQ(lastReceived(8029).data.size(), 68u);
    EXPECT_FALSE(z64->writeNucLib(3, 65, piece));
    EXPECT_EQ(emu->countReceived(8029), 1u);
    unsigned char back[64] = {};
    ASSERT_TRUE(z64->readNucLib(3, 64, back, sizeof back));
    EXPECT_EQ(0, std::memcmp(back, piece, 64));

    int count = 0;
    std::vector<unsigned char> data(3000, 0xEE);
    EXPECT_FALSE(z64->memoryUsage(count, nullptr, 10));
    EXPECT_EQ(emu->countReceived(8016), 0u);
    // The reply of 2048 bytes starts with the 4-byte count, which leaves 2044 bytes of data. So
    // data[2043] comes from reply[2047], and data[2044] must still hold the filler although the
    // caller claimed room for 5000.
    ASSERT_TRUE(z64->memoryUsage(count, data.data(), 5000));   // cut to 2044
    const auto reply = vemu::replyPattern(8016, 2048);
    EXPECT_EQ(count, int(ctab::getU32(reply.data())));
    EXPECT_EQ(data[2043], reply[2047]);
    EXPECT_EQ(data[2044], 0xEE);
}

TEST(Z64Variants, NamesAndFeatures)
{
    EXPECT_EQ(Z64Protocol::getModelName(0), "LX-510");
    EXPECT_EQ(Z64Protocol::getModelName(11), "HB-36");
    EXPECT_EQ(Z64Protocol::getModelName(16), "PW-27");
    EXPECT_EQ(Z64Protocol::getModelName(5), "");
    EXPECT_EQ(Z64Protocol::getModelName(12), "");
    using F = Z64Protocol::ModelFeats;
    // Every requested bit must be present. Type 7 has 0x40 and 0x80, so asking for both succeeds,
    // while 0x01 | 0x40 fails because it lacks 0x01. Asking for no bits succeeds even for type 99.
    EXPECT_TRUE(Z64Protocol::modelHasFeature(7, F(0x40 | 0x80)));
    EXPECT_FALSE(Z64Protocol::modelHasFeature(7, F(0x01 | 0x40)));
    EXPECT_FALSE(Z64Protocol::modelHasFeature(0, F(0x02)));
    EXPECT_TRUE(Z64Protocol::modelHasFeature(99, F(0)));
    EXPECT_TRUE(Z64Protocol::modelHasFeature(3, F(0x20 | 0x100)));   // bits above 0x80 ignored
    EXPECT_FALSE(Z64Protocol::modelHasFeature(2, F(0x20)));
    struct Case {
        unsigned flag;
        std::vector<int> types;
    } table[] = {{0x01, {1, 3, 10, 11}}, {0x04, {2, 6}}, {0x10, {1, 2, 3, 6, 10, 11}},
                 {0x80, {1, 2, 3, 6, 7, 10, 11}}, {0x08, {1, 2, 3, 4, 6, 7, 9, 10, 11}}};
    // Types 0 to 17 are tried against each flag, so a type that gains a feature by mistake fails
    // just like one that loses it. A new type with one of these flags has to be added to the
    // lists.
    for (const Case& c : table)
        for (int type = 0; type <= 17; ++type) {
            const bool listed = std::find(c.types.begin(), c.types.end(), type) != c.types.end();
            EXPECT_EQ(Z64Protocol::modelHasFeature(type, F(c.flag)), listed) << c.flag << " " << type;
        }
}
