// The Z67 command table against the emulated handheld: every function called
// through its descriptor, the rows that stand out, and the reply-buffer rules.

#include "tests/protocols/handheld_fixture.h"

#include <set>
#include <string>

#include "device/z67_comm.h"

using namespace vvtest;

namespace {

// Byte i is seed + 13 * i modulo 256: seed 9 gives 9, 22, 35. As 13 is odd, a value comes back
// only after 256 bytes, so data shifted by a few bytes will not compare equal.
std::vector<uint8_t> filled(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + 13 * i);
    return v;
}

// Linear search for the first row with this id. The result is null when there is none, so a caller
// has to check it before reading the row.
const ctab::CommandInfo* row(uint16_t id)
{
    for (const auto& c : Z67_commands)
        if (c.id == id)
            return &c;
    return nullptr;
}

} // namespace

TEST(Z67CommandTable, RowsAreWellFormed)
{
    std::set<uint16_t> ids;
    for (const auto& c : Z67_commands) {
        SCOPED_TRACE(c.name);
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test. insert(...).second below is false when the id was already in the set.
        EXPECT_EQ(std::string(c.name).rfind("Z67_", 0), 0u);
        EXPECT_TRUE(ids.insert(c.id).second) << "id used twice";
        EXPECT_EQ(c.node, 0);
        EXPECT_GT(c.timeoutMs, 0);
    }
    // The set holds distinct ids, so together with the check for duplicates this pins the number
    // of rows. Adding or removing a command means changing this number too.
    EXPECT_EQ(ids.size(), 99u);
}

TEST(Z67CommandTable, GoldenRows)
{
    struct Golden {
        uint16_t id;
        const char* name;
        int timeoutMs;
        uint32_t request, reply;
        ctab::RequestKind requestKind;
        ctab::OutKind out;
    };
    using RK = ctab::RequestKind;
    using OK = ctab::OutKind;
    // Expected values are written out by hand so that an edit to the table cannot change both
    // sides at once. Rows such as 8225 have a reply size of 0 and still report a status, so that
    // status does not depend on reply data.
    const Golden golden[] = {
        {8001, "Z67_get_versions", 1000, 0, 415, RK::None, OK::None},
        {8007, "Z67_get_serial_number", 1000, 0, 4, RK::None, OK::None},
        {8015, "Z67_get_event_filter", 1000, 0, 8, RK::None, OK::None},
        {8201, "Z67_get_params", 1000, 0, 1398, RK::None, OK::None},
        {8202, "Z67_set_params", 8000, 1398, 0, RK::Pointer, OK::None},
        {8225, "Z67_load_gamma_backup_params", 1000, 0, 0, RK::None, OK::Status},
        {8314, "Z67_store_ident", 10000, 0, 0, RK::None, OK::None},
        {8334, "Z67_prepare_note_db", 1000, 4, 4, RK::Pointer, OK::None},
        {8346, "Z67_get_calibration_methods", 1000, 16, 1012, RK::Pointer, OK::Status},
        {8353, "Z67_download_calibration_spectrum", 1000, 22, 4270, RK::Pointer, OK::Status},
        {8410, "Z67_tx_buff_info", 3000, 4, 8, RK::Value, OK::None},
        {8411, "Z67_tx_buff_prepare", 20000, 68, 68, RK::Pointer, OK::None},
        {8412, "Z67_tx_buff_get", 3000, 12, 8178, RK::Pointer, OK::Status},
        {8480, "Z67_get_nuclide_library", 1000, 4, 14444, RK::Pointer, OK::None},
        {8520, "Z67_init_calib_methods", 10000, 0, 0, RK::None, OK::None},
        {8565, "Z67_update_cloud_assay_id", 15000, 264, 0, RK::Pointer, OK::Status},
        {8573, "Z67_bt_connect", 1000, 36, 0, RK::Pointer, OK::None},
    };
    for (const Golden& g : golden) {
        SCOPED_TRACE(g.name);
        const ctab::CommandInfo* c = row(g.id);
        // ASSERT instead of EXPECT, because the lines below dereference the row and a missing id
        // would crash the test.
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, g.name);
        EXPECT_EQ(c->timeoutMs, g.timeoutMs);
        EXPECT_EQ(c->requestSize, g.request);
        EXPECT_EQ(c->replySize, g.reply);
        EXPECT_EQ(c->request, g.requestKind);
        EXPECT_EQ(c->out, g.out);
    }
}

TEST(Z67CommandTable, RecordsOfEqualSizeAreDistinctTypes)
{
    // These are checked when the test is compiled. Records of equal size must stay separate types,
    // otherwise a pointer to one list could be passed where the other is wanted and no size check
    // would notice.
    static_assert(sizeof(Z67_ethernet_list) == sizeof(Z67_usb_gadget_list));
    static_assert(!std::is_same_v<Z67_ethernet_list, Z67_usb_gadget_list>);
    static_assert(!std::is_convertible_v<Z67_ethernet_list*, Z67_usb_gadget_list*>);
    static_assert(!std::is_same_v<Z67_connect_code, ctab::Text<255>>);
    SUCCEED();
}

TEST(RecordWriter, TextsAreCutPaddedAndBounded)
{
    ctab::Record<10> r;
    std::memset(r.bytes, 0xEE, sizeof r.bytes);
    ctab::RecordWriter w(r);
    w.text(0, 4, "abcdefgh").text(4, 4, "xy").u16(8, 0x1234);
    EXPECT_TRUE(w.ok());
    // The length of 10 is given because the text contains zeros. "abcdefgh" fills its 4 bytes
    // without a terminator, "xy" is padded with two zeros over the 0xEE filler, and 0x1234 is
    // stored low byte first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes), 10), std::string("abcdxy\0\0\x34\x12", 10));
    w.u32(8, 1);   // would end beyond the record
    EXPECT_FALSE(w.ok());
    // The refused write would have covered bytes 8 to 11 of a 10-byte record. It must leave the
    // record alone altogether instead of writing the two bytes that fit.
    EXPECT_EQ(r.bytes[8], 0x34);
}

class Z67Commands : public HandheldFixture {};

// Every command through its descriptor: the emulator sees the row's id,
// time-out word and request; the caller's buffer and status out hold what
// the emulator answered, and nothing older.
TEST_F(Z67Commands, SweepThroughEveryDescriptor)
{
    for (const ctab::CommandInfo& c : Z67_commands) {
        SCOPED_TRACE(c.name);
        // The seed is the low byte of the id, for example 9 for 8201 and 10 for 8202, so
        // neighbouring commands with requests of equal size send different bytes.
        std::vector<uint8_t> request = filled(c.requestSize, uint8_t(c.id));
        std::vector<uint8_t> reply(c.replySize, 0xEE);
        // A marker value. Commands without a status out must leave it at -7, and the others must
        // overwrite it, also when the device refuses.
        int out = -7;
        ctab::Invocation v;
        v.conn = conn();
        v.request = request.empty() ? nullptr : request.data();
        v.reply = reply.empty() ? nullptr : reply.data();
        v.out = &out;
        const int r = c.invoke(v);

        const vemu::Received got = lastReceived(c.id);
        EXPECT_EQ(got.word, uint16_t(c.timeoutMs));
        EXPECT_EQ(got.data, request);
        ASSERT_TRUE(got.answered);
        // A reply counts as accepted when its id is the command's id plus 1000, such as 9201 for
        // 8201, and its status is 0. The sweep does not demand that every command is accepted; it
        // demands that the return value agrees with the answer.
        const bool accepted = got.replyId == c.id + 1000 && got.replyStatus == 0;
        EXPECT_EQ(r, accepted ? 0 : 1);
        if (c.out != ctab::OutKind::None)
            EXPECT_EQ(out, got.replyStatus);
        else
            EXPECT_EQ(out, -7);
        // Starts from zeros because the caller's buffer is cleared before use. A short reply
        // leaves a zero tail, and a refused or oversized one leaves nothing but zeros.
        std::vector<uint8_t> expected(c.replySize, 0);
        if (accepted && got.replyData.size() <= c.replySize)
            std::copy(got.replyData.begin(), got.replyData.end(), expected.begin());
        EXPECT_EQ(reply, expected);
    }
}

TEST_F(Z67Commands, PlainRepliesCarryTheCommandsPattern)
{
    Z67_versions versions;
    ASSERT_EQ(Z67_get_versions(conn(), &versions, 1), 0);
    const auto pattern = vemu::replyPattern(8001, sizeof versions);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), versions.bytes));

    Z67_serial_number serial;
    ASSERT_EQ(Z67_get_serial_number(conn(), &serial, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial.bytes), 4), "C67-");
}

TEST_F(Z67Commands, TimeOutTravelsAsTheFrameWord)
{
    Z67_params params{};
    ASSERT_EQ(Z67_set_params(conn(), &params, 1), 0);
    ASSERT_EQ(Z67_get_params(conn(), &params, 1), 0);
    ctab::TxRequest req{};
    ctab::TxAnswer answer;
    ASSERT_EQ(Z67_tx_buff_prepare(conn(), &req, &answer, 1), 0);
    ASSERT_EQ(Z67_restart(conn(), 1), 0);
    EXPECT_EQ(lastReceived(8202).word, 8000);
    EXPECT_EQ(lastReceived(8201).word, 1000);
    EXPECT_EQ(lastReceived(8411).word, 20000);
    EXPECT_TRUE(lastReceived(8021).data.empty());
}

// A reply longer than the record is not copied, a shorter one only as far as
// it goes; either way no older bytes stay in the buffer.
TEST_F(Z67Commands, ReplyBufferHoldsOnlyWhatArrived)
{
    Z67_params params;
    std::memset(params.bytes, 0xEE, sizeof params.bytes);
    // 1400 bytes are two more than the record holds. The call still returns 0, so a caller cannot
    // tell from the result that nothing was copied; the record is simply all zero.
    emu->injectFault(replyWith(8201, std::vector<uint8_t>(1400, 0x11), 1));
    EXPECT_EQ(Z67_get_params(conn(), &params, 1), 0);
    EXPECT_EQ(std::count(params.bytes, params.bytes + sizeof params.bytes, 0), 1398);

    std::memset(params.bytes, 0xEE, sizeof params.bytes);
    emu->injectFault(replyWith(8201, std::vector<uint8_t>(10, 0x11), 1));
    EXPECT_EQ(Z67_get_params(conn(), &params, 1), 0);
    // Ten bytes arrive, and the other 1398 - 10 = 1388 must be zero instead of the old 0xEE.
    EXPECT_EQ(std::count(params.bytes, params.bytes + 10, 0x11), 10);
    EXPECT_EQ(std::count(params.bytes + 10, params.bytes + sizeof params.bytes, 0), 1388);

    std::memset(params.bytes, 0xEE, sizeof params.bytes);
    emu->injectFault(errorStatus(8201));
    EXPECT_EQ(Z67_get_params(conn(), &params, 1), 1);
    EXPECT_EQ(std::count(params.bytes, params.bytes + sizeof params.bytes, 0), 1398);
}

TEST_F(Z67Commands, RefusalReportsTheDevicesStatus)
{
    // The return value is 1 for any refusal, while the status out carries the device's own number.
    // Both kinds of fault, with 5 and with 9, have to come through unchanged.
    vemu::Fault refuse = errorStatus(8350);
    refuse.status = 5;
    emu->injectFault(refuse);
    ctab::CalibSpectrumKey key{};
    int status = -1;
    EXPECT_EQ(Z67_save_calibration_spect(conn(), &key, &status, 1), 1);
    EXPECT_EQ(status, 5);

    vemu::Fault error = errorStatus(8225);
    error.kind = vemu::Fault::Kind::Reply3002;
    error.status = 9;
    emu->injectFault(error);
    EXPECT_EQ(Z67_load_gamma_backup_params(conn(), &status, 1), 1);
    EXPECT_EQ(status, 9);
}

TEST_F(Z67Commands, NoWaitSendsOnceAndTouchesNothing)
{
    Z67_status statusRecord;
    std::memset(statusRecord.bytes, 0xEE, sizeof statusRecord.bytes);
    // The last argument 0 means do not wait for a reply, so the result 0 says nothing about the
    // device's answer. That is why the test has to wait for the frame before it looks at the
    // emulator.
    EXPECT_EQ(Z67_get_status(conn(), &statusRecord, 0), 0);
    ASSERT_TRUE(emu->waitReceived(8203, 1, 5000));
    // All 372 bytes still hold the filler: without waiting, the record is not even cleared, unlike
    // in the waiting calls above. The status out keeps its -7 in the same way.
    EXPECT_EQ(std::count(statusRecord.bytes, statusRecord.bytes + sizeof statusRecord.bytes, 0xEE), 372);

    int status = -7;
    ctab::CalibSpectrumKey key{};
    EXPECT_EQ(Z67_save_calibration_spect(conn(), &key, &status, 0), 0);
    EXPECT_EQ(status, -7);
}

TEST_F(Z67Commands, ClosedConnectionSendsNothing)
{
    Z67_status statusRecord;
    EXPECT_NE(Z67_get_status(-1, &statusRecord, 1), 0);
    EXPECT_EQ(emu->countReceived(8203), 0u);
}
