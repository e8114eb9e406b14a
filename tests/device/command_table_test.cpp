// The command-table mechanism's shapes that the handheld table does not use
// (node from the caller, a fixed node, a by-value request, an in-out buffer,
// the word out), against the emulated core logger's node-addressed units.

#include <cstring>
#include <vector>

#include "device/command_table.h"
#include "emulator_fixture.h"

namespace {

// Declares a small command table, lets macros turn it into typed functions and constexpr
// descriptors, and checks both. The descriptors are checked at compile time; the functions are
// called against the emulator, and the tests compare the requests it received with the arguments
// given and the replies copied back.
CTAB_RECORD(T_serial, 8);
CTAB_RECORD(T_flash_block, 64);
CTAB_RECORD(T_serial_set, 8);

// The shapes in a row decide the function's parameters: Node adds one for the node, AtNode<2> adds
// none because the node is fixed.
#define T_COMMANDS(X)                                                                              \
    X(8007, T_get_serial, 1000, ctab::Node, ctab::Rep<T_serial>)                                   \
    X(8007, T_get_main_serial, 1000, ctab::AtNode<2>, ctab::Rep<T_serial>)                          \
    X(8101, T_read_flash, 1000, ctab::Node, ctab::Val<uint16_t>, ctab::Rep<T_flash_block>)         \
    X(8100, T_erase_flash, 1500, ctab::Node, ctab::Rep<uint32_t>, ctab::Word)                      \
    X(8104, T_swap_serial, 1000, ctab::AtNode<16>, ctab::InOut<T_serial_set>)

T_COMMANDS(CTAB_FUNCTION)
CTAB_DESCRIPTORS(T_commands, T_COMMANDS);

// Indexes follow the row order of T_COMMANDS, so a row inserted there shifts these checks. A node
// of -1 marks one the caller passes.
static_assert(T_commands[0].node == -1 && T_commands[1].node == 2 && T_commands[4].node == 16);
static_assert(T_commands[2].request == ctab::RequestKind::Value && T_commands[2].requestSize == 2);
static_assert(T_commands[3].out == ctab::OutKind::Word);
static_assert(T_commands[4].request == ctab::RequestKind::InOut && T_commands[4].replySize == 8);

class CommandTable : public devtest::EmulatorTest {};

} // namespace

TEST_F(CommandTable, NodeShapes)
{
    devtest::Recorder& rec = recorder();
    const int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(settle(id));
    // Forgets the frames of opening and identifying; the count of 4 below relies on it.
    emu.clearReceived();

    T_serial serial;
    ASSERT_EQ(T_get_serial(id, 17, &serial, 1), 0);
    // The serial fills all 8 bytes with no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial.bytes), 8), "D7100011");
    ASSERT_EQ(T_get_main_serial(id, &serial, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial.bytes), 3), "O71");

    T_flash_block block;
    ASSERT_EQ(T_read_flash(id, 16, 3, &block, 1), 0);
    int word = -1;
    uint32_t blockSize = 0;
    ASSERT_EQ(T_erase_flash(id, 33, &blockSize, &word, 1), 0);
    EXPECT_EQ(word, 33);
    EXPECT_EQ(blockSize, 4096u);

    const auto got = emu.received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].word, 17);
    EXPECT_EQ(got[1].word, 2);
    // The by-value block number 3 travels as two bytes, low byte first.
    EXPECT_EQ(got[2].data, (std::vector<uint8_t>{3, 0}));
    EXPECT_EQ(got[3].word, 33);
}

TEST_F(CommandTable, InOutBufferIsSentThenOverwritten)
{
    devtest::Recorder& rec = recorder();
    const int id = openIdentified(rec);
    ASSERT_GT(id, 0);
    vemu::Fault f;
    f.kind = vemu::Fault::Kind::Reply;
    f.command = 8104;
    // Differs from the request in every byte, so a buffer left untouched cannot pass.
    f.data = {9, 8, 7, 6, 5, 4, 3, 2};
    emu.injectFault(f);
    T_serial_set buffer;
    std::memcpy(buffer.bytes, "ABCDEFGH", 8);
    ASSERT_EQ(T_swap_serial(id, &buffer, 1), 0);
    EXPECT_EQ(emu.received().back().data, (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
    EXPECT_EQ(std::vector<uint8_t>(buffer.bytes, buffer.bytes + 8), f.data);
}
