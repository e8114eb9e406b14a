// The member command sets against the emulator posing as each member: the
// identification letter gives the member's type, every function is called
// through its descriptor, and a golden table holds the ids the members reuse
// and what differs from the Z67.

#include "tests/protocols/member_fixture.h"

#include <set>
#include <span>
#include <string>

#include "device/z31_comm.h"
#include "device/z35_comm.h"
#include "device/z43_comm.h"
#include "device/z58_comm.h"
#include "device/z67_comm.h"
#include "device/z93_comm.h"

using namespace vvtest;

namespace {

// A member as the sweep tests see it: the serial is what the emulator presents, modelId the type
// the device object must then report, and count the number of distinct ids expected in commands.
// The span only points at the command table, which has to outlive the Member.
struct Member {
    const char* name;
    const char* serial;
    int modelId;
    std::span<const ctab::CommandInfo> commands;
    size_t count;
};

const Member kMembers[] = {
    {"Z35", "L35-00007", kZ35ModelId, Z35_commands, 98},
    {"Z31", "E31-00007", kZ31ModelId, Z31_commands, 91},
    {"Z58", "F58-00007", kZ58ModelId, Z58_commands, 79},
    {"Z46", "J46-00007", kZ46ModelId, Z46_commands, 79},
    {"Z43", "B43-00007", kZ43ModelId, Z43_commands, 74},
    {"Z93", "G93-00007", kZ93ModelId, Z93_commands, 10},
};

// Byte i is seed + 13 * i cut to eight bits, so neighbouring bytes differ and a shifted or
// shortened request shows up in a comparison. With the seed taken from id 8412, which is 220, the
// bytes run 220, 233, 246, 3. A size of 0 gives an empty vector.
std::vector<uint8_t> filled(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + 13 * i);
    return v;
}

// Linear search that returns the first row with the id, as a pointer into the table itself, or
// null when no row has it. The golden test uses the null to prove that a member lacks an id.
const ctab::CommandInfo* rowOf(std::span<const ctab::CommandInfo> commands, uint16_t id)
{
    for (const auto& c : commands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Member. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Member& m, std::ostream* os) { *os << m.name; }

} // namespace

class MemberSweep : public ::testing::TestWithParam<Member> {};

TEST_P(MemberSweep, RowsAreWellFormed)
{
    const Member& m = GetParam();
    std::set<uint16_t> ids;
    for (const auto& c : m.commands) {
        SCOPED_TRACE(c.name);
        // With the start position 0, rfind can match only at the beginning: it returns 0 when the
        // name starts with the member's prefix and npos otherwise.
        EXPECT_EQ(std::string(c.name).rfind(std::string(m.name) + "_", 0), 0u);
        EXPECT_TRUE(ids.insert(c.id).second) << "id used twice";
        EXPECT_EQ(c.node, 0);
        EXPECT_GT(c.timeoutMs, 0);
    }
    // The set keeps distinct ids only, so together with the duplicate check in the loop this pins
    // the table to exactly count rows.
    EXPECT_EQ(ids.size(), m.count);
}

// The emulator posing as the member is identified by its serial letter;
// then every command goes through its descriptor: the emulator sees the
// row's id, time-out word and request and accepts its sizes; the caller's
// buffer and status out hold what came back.
TEST_P(MemberSweep, IdentifiedByLetterThenEveryDescriptor)
{
    const Member& m = GetParam();
    vemu::Config config = quietLogger();
    config.serial = m.serial;
    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;
    // A failed assertion inside startAndConnect returns from that helper only. This wrapper ends
    // the test too, so nothing below runs with a null or unconnected device.
    ASSERT_NO_FATAL_FAILURE(startAndConnect(config, emu, device, m.modelId));
    EXPECT_EQ(device->type(), m.modelId);
    // Forgets whatever arrived while connecting, so lastReceivedOf can only find requests sent by
    // the loop below.
    emu->clearReceived();
    for (const ctab::CommandInfo& c : m.commands) {
        SCOPED_TRACE(c.name);
        // The low byte of the id is the seed, so consecutive commands carry different bytes. The
        // handle has to be patched in before the reply buffer is built, because an InOut row
        // copies the request into it.
        std::vector<uint8_t> request = filled(c.requestSize, uint8_t(c.id));
        if (std::string(c.name).ends_with("tx_buff_get"))   // the transfer handle the member gave
            std::memcpy(request.data() + 4, &vemu::kHandheldTxHandle, 4);
        // A buffer that is request and reply goes out with the request's bytes.
        std::vector<uint8_t> reply = c.request == ctab::RequestKind::InOut
                                         ? request
                                         : std::vector<uint8_t>(c.replySize, 0xEE);
        // Marks an untouched out: a row with OutKind::None must leave the -7 in place.
        int out = -7;
        ctab::Invocation v;
        v.conn = device->connId();
        // data() of an empty vector may or may not be null, so a row without request or reply
        // bytes is given an explicit null.
        v.request = request.empty() ? nullptr : request.data();
        v.reply = reply.empty() ? nullptr : reply.data();
        v.out = &out;
        const int r = c.invoke(v);

        const vemu::Received got = lastReceivedOf(*emu, c.id);
        // The word has 16 bits, so the row's time-out is cut the same way before comparing: 80000
        // ms arrives as 80000 - 65536 = 14464.
        EXPECT_EQ(got.word, uint16_t(c.timeoutMs));
        EXPECT_EQ(got.data, request);
        ASSERT_TRUE(got.answered);
        // A known command is answered under its own id plus 1000, for example 8412 under 9412.
        EXPECT_EQ(got.replyId, c.id + 1000) << "the member does not know this id";
        EXPECT_NE(got.replyStatus, vemu::kStatusBadRequest) << "the member refused the request's size";
        // Refused on content (a calibration spectrum it does not hold): 1
        // and the device's status in the status out.
        EXPECT_EQ(r, got.replyStatus == 0 ? 0 : 1);
        // Only a Status out carries the device's status. A Word out, as the Z43 has for 8411,
        // matches neither branch, since its value comes from the reply and not from the status.
        if (c.out == ctab::OutKind::Status) {
            EXPECT_EQ(out, got.replyStatus);
        } else if (c.out == ctab::OutKind::None) {
            EXPECT_EQ(out, -7);
        }
        EXPECT_LE(got.replyData.size(), c.replySize);
        // The call has to define the whole buffer: the reply bytes first, then zeros up to
        // replySize, with none of the 0xEE filling left. After a refusal it must be zero
        // throughout, even for an InOut buffer that went out holding the request.
        std::vector<uint8_t> expected(c.replySize, 0);
        if (got.replyStatus == 0)
            std::copy(got.replyData.begin(), got.replyData.end(), expected.begin());
        EXPECT_EQ(reply, expected);
    }
    disconnectAndStop(emu, device);
}

// The suffixes GoogleTest builds from this must be unique and hold only letters, digits and
// underscores, which a new member's name has to respect.
INSTANTIATE_TEST_SUITE_P(Members, MemberSweep, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.name); });

// Ids the members reuse with another meaning, and the rows in which a
// member differs from the Z67 (size, time-out, out, request form).
TEST(MemberCommandTables, GoldenDifferencesFromZ67)
{
    using RK = ctab::RequestKind;
    using OK = ctab::OutKind;
    // One expected row, or the expected absence of one. request and reply are sizes in bytes and
    // are compared with the row's requestSize and replySize.
    struct Golden {
        const char* member;
        std::span<const ctab::CommandInfo> commands;
        uint16_t id;
        const char* name;   // null: the member lacks the id
        int timeoutMs;
        uint32_t request, reply;
        RK requestKind;
        OK out;
    };
    // Only the null name matters in such a row: the loop moves on before the zero sizes and None
    // kinds would be compared.
    const auto lacks = [](const char* member, std::span<const ctab::CommandInfo> commands, uint16_t id) {
        return Golden{member, commands, id, nullptr, 0, 0, 0, RK::None, OK::None};
    };
    // One number can mean different commands. 8540 takes 4 bytes as the Z67's set_remote_control,
    // takes 116 and returns 4 as the Z31's save_pallet, and does not exist on the Z43. An id
    // therefore has to be looked up in the table of the member it is meant for.
    const Golden golden[] = {
        // The Z67 rows the others are compared with.
        {"Z67", Z67_commands, 8429, "Z67_set_connect_code", 1000, 255, 0, RK::Pointer, OK::None},
        {"Z67", Z67_commands, 8540, "Z67_set_remote_control", 1000, 4, 0, RK::Pointer, OK::None},
        {"Z67", Z67_commands, 8560, "Z67_get_virtual_components", 1000, 4, 776, RK::Pointer, OK::None},
        {"Z67", Z67_commands, 8570, "Z67_bt_inquiry_start", 1000, 0, 0, RK::None, OK::None},
        // Z35
        lacks("Z35", Z35_commands, 8211),
        lacks("Z35", Z35_commands, 8423),
        {"Z35", Z35_commands, 8545, "Z35_set_screenshot", 1000, 4, 0, RK::Pointer, OK::None},
        {"Z35", Z35_commands, 8201, "Z35_get_params", 1000, 0, 2146, RK::None, OK::None},
        {"Z35", Z35_commands, 8202, "Z35_set_params", 8000, 2146, 0, RK::Pointer, OK::None},
        {"Z35", Z35_commands, 8349, "Z35_save_calibration_methods", 1000, 1154, 0, RK::Pointer, OK::Status},
        {"Z35", Z35_commands, 8429, "Z35_set_connect_code", 1000, 255, 0, RK::Pointer, OK::None},
        {"Z35", Z35_commands, 8565, "Z35_update_cloud_assay_id", 5000, 264, 0, RK::Pointer, OK::Status},
        // Z31
        {"Z31", Z31_commands, 8007, "Z31_get_serial_number", 1000, 0, 8, RK::None, OK::None},
        {"Z31", Z31_commands, 8015, "Z31_get_event_filter", 1000, 0, 4, RK::None, OK::None},
        {"Z31", Z31_commands, 8202, "Z31_set_params", 1000, 708, 0, RK::Pointer, OK::None},
        {"Z31", Z31_commands, 8205, "Z31_set_gps_power", 1000, 8, 0, RK::Pointer, OK::None},
        {"Z31", Z31_commands, 8307, "Z31_start_accumulated_spectrum", 1000, 4, 0, RK::Value, OK::None},
        {"Z31", Z31_commands, 8309, "Z31_start_assay_acc_spectrum", 1000, 4, 0, RK::Pointer, OK::None},
        {"Z31", Z31_commands, 8330, "Z31_start_record_audio", 1000, 0, 8, RK::None, OK::None},
        {"Z31", Z31_commands, 8412, "Z31_tx_buff_get", 3000, 12, 8178, RK::Pointer, OK::None},
        {"Z31", Z31_commands, 8429, "Z31_set_passphrase", 1000, 255, 0, RK::Pointer, OK::None},
        {"Z31", Z31_commands, 8540, "Z31_save_pallet", 1000, 116, 4, RK::Pointer, OK::None},
        {"Z31", Z31_commands, 8545, "Z31_set_current_hole", 1000, 40, 0, RK::Pointer, OK::None},
        {"Z31", Z31_commands, 8550, "Z31_get_hole_state", 1000, 0, 1000, RK::None, OK::None},
        {"Z31", Z31_commands, 8554, "Z31_get_current_pallet_hole", 1000, 40, 40, RK::InOut, OK::None},
        lacks("Z31", Z31_commands, 8225),
        lacks("Z31", Z31_commands, 8573),
        // Z58 and Z46: one table
        {"Z58", Z58_commands, 8001, "Z58_get_versions", 1000, 0, 383, RK::None, OK::None},
        {"Z58", Z58_commands, 8312, "Z58_delete_record_id", 60000, 12, 0, RK::Pointer, OK::None},
        {"Z58", Z58_commands, 8320, "Z58_save_calib_log", 1000, 284, 0, RK::Pointer, OK::None},
        {"Z58", Z58_commands, 8410, "Z58_tx_buff_info", 60000, 4, 8, RK::Value, OK::None},
        {"Z58", Z58_commands, 8411, "Z58_tx_buff_prepare", 80000, 68, 68, RK::Pointer, OK::None},
        {"Z58", Z58_commands, 8412, "Z58_tx_buff_get", 50000, 12, 8178, RK::Pointer, OK::None},
        {"Z58", Z58_commands, 8429, "Z58_set_passphrase", 1000, 255, 0, RK::Pointer, OK::None},
        {"Z58", Z58_commands, 8540, "Z58_set_remote_control", 1000, 4, 0, RK::Pointer, OK::None},
        {"Z58", Z58_commands, 8560, "Z58_upload_effi_lookup_table", 1000, 12004, 0, RK::Pointer, OK::None},
        {"Z58", Z58_commands, 8570, "Z58_store_1s_spect", 1000, 66, 0, RK::Pointer, OK::None},
        lacks("Z58", Z58_commands, 8017),
        {"Z46", Z46_commands, 8570, "Z46_store_1s_spect", 1000, 66, 0, RK::Pointer, OK::None},
        {"Z46", Z46_commands, 8411, "Z46_tx_buff_prepare", 80000, 68, 68, RK::Pointer, OK::None},
        // Z43
        {"Z43", Z43_commands, 8002, "Z43_get_time", 1000, 0, 24, RK::None, OK::None},
        {"Z43", Z43_commands, 8012, "Z43_get_date", 1000, 0, 24, RK::None, OK::None},
        {"Z43", Z43_commands, 8307, "Z43_start_accumulated_spectrum", 1000, 6, 0, RK::Pointer, OK::None},
        {"Z43", Z43_commands, 8309, "Z43_store_metadata", 1000, 82, 0, RK::Pointer, OK::None},
        {"Z43", Z43_commands, 8326, "Z43_get_identify_results", 1000, 0, 0, RK::None, OK::None},
        {"Z43", Z43_commands, 8350, "Z43_set_stabilization", 1000, 4, 0, RK::Pointer, OK::None},
        {"Z43", Z43_commands, 8411, "Z43_tx_buff_prepare", 20000, 68, 68, RK::Pointer, OK::Word},
        {"Z43", Z43_commands, 8412, "Z43_tx_buff_get", 3000, 12, 8178, RK::Pointer, OK::None},
        {"Z43", Z43_commands, 8429, "Z43_set_passphrase", 1000, 255, 0, RK::Pointer, OK::None},
        {"Z43", Z43_commands, 8460, "Z43_modify_user", 1000, 108, 0, RK::Pointer, OK::None},
        {"Z43", Z43_commands, 8470, "Z43_check_mass_storage", 1000, 0, 0, RK::None, OK::None},
        {"Z43", Z43_commands, 8480, "Z43_list_file", 1000, 4, 1348, RK::Value, OK::None},
        lacks("Z43", Z43_commands, 8346),
        lacks("Z43", Z43_commands, 8540),
        // Z93: its own ids
        {"Z93", Z93_commands, 8202, "Z93_set_params", 8000, 1112, 0, RK::Pointer, OK::None},
        {"Z93", Z93_commands, 8210, "Z93_tx_buff_info", 3000, 4, 8, RK::Value, OK::None},
        {"Z93", Z93_commands, 8211, "Z93_tx_buff_prepare", 20000, 68, 68, RK::Pointer, OK::None},
        {"Z93", Z93_commands, 8212, "Z93_tx_buff_get", 3000, 12, 8178, RK::Pointer, OK::Status},
        {"Z93", Z93_commands, 8220, "Z93_delete_record", 1000, 12, 0, RK::Pointer, OK::None},
        {"Z93", Z93_commands, 8221, "Z93_get_versions", 1000, 0, 224, RK::None, OK::None},
        lacks("Z93", Z93_commands, 8007),
    };
    for (const Golden& g : golden) {
        SCOPED_TRACE(std::string(g.member) + " " + std::to_string(g.id));
        const ctab::CommandInfo* c = rowOf(g.commands, g.id);
        // For an expected absence the null pointer is the result wanted, and the continue keeps it
        // from being dereferenced below.
        if (!g.name) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        // Fatal, unlike the checks after it, because they read through c.
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, g.name);
        EXPECT_EQ(c->timeoutMs, g.timeoutMs);
        EXPECT_EQ(c->requestSize, g.request);
        EXPECT_EQ(c->replySize, g.reply);
        EXPECT_EQ(c->request, g.requestKind);
        EXPECT_EQ(c->out, g.out);
    }
}

// The Z58 and the Z46 come from one table: row for row the same but for the prefix.
TEST(MemberCommandTables, Z46IsZ58ButForItsNames)
{
    // Fatal, because the loop indexes both tables up to the length of the first.
    ASSERT_EQ(std::size(Z58_commands), std::size(Z46_commands));
    for (size_t i = 0; i < std::size(Z58_commands); ++i) {
        const auto& a = Z58_commands[i];
        const auto& b = Z46_commands[i];
        // Drops the three characters of the member's name, so both sides read "_store_1s_spect"
        // for id 8570.
        EXPECT_EQ(std::string(a.name).substr(3), std::string(b.name).substr(3));
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.timeoutMs, b.timeoutMs);
        EXPECT_EQ(a.requestSize, b.requestSize);
        EXPECT_EQ(a.replySize, b.replySize);
        EXPECT_EQ(a.out, b.out);
    }
    // Equal tables do not make the records interchangeable: the params stay two types, so the
    // compiler rejects one member's record where the other's is expected.
    static_assert(!std::is_same_v<Z58_params, Z46_params>);
}
