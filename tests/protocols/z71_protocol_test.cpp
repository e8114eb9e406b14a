// Every Z71Protocol method against the emulated logger: the command and node
// that go out, the request size, the result, and what a failure leaves in
// the outputs.

#include <QSignalSpy>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/z71_comm.h"
#include "tests/protocols/logger_fixture.h"

using namespace vvtest;

namespace {

// Every output a method can write, preset to a recognisable pattern.
struct Outputs {
    Z71_status_mb statusMb;
    Z71_params_mb paramsMb;
    Z71_status_steppers steppers;
    Z71_status_dsp statusDsp;
    Z71_params_dsp paramsDsp;
    Z71_status_stepper statusStepper;
    Z71_params_stepper paramsStepper;
    float triple[3];
    unsigned char block[64];
    uint64_t moveId;
    int value;
    QString text;

    Outputs()
    {
        // The members are already constructed when this body runs, so the clearing stops short of
        // text: wiping a live QString would break it. That makes text the member that has to stay
        // last; a plain field declared after it would not be cleared here.
        std::memset(static_cast<void*>(this), 0, offsetof(Outputs, text));
        std::memset(&statusMb, 0xA5, sizeof statusMb);
        std::memset(&paramsMb, 0xA5, sizeof paramsMb);
        std::memset(&steppers, 0xA5, sizeof steppers);
        std::memset(&statusDsp, 0xA5, sizeof statusDsp);
        std::memset(&paramsDsp, 0xA5, sizeof paramsDsp);
        std::memset(&statusStepper, 0xA5, sizeof statusStepper);
        std::memset(&paramsStepper, 0xA5, sizeof paramsStepper);
        // Has to differ from 0: the getters that fill three floats leave zeros after a failure,
        // and a start value of 0 could not show that they had written them.
        triple[0] = triple[1] = triple[2] = 1.5f;
        std::memset(block, 0xA5, sizeof block);
        // The failure checks pull in opposite directions: a refused stepperMoveTo must leave
        // 0x1234 in place, while a refused eraseExtFlash must turn 77 into 0.
        moveId = 0x1234;
        value = 77;
        text = "stale";
    }
};

bool allBytes(const void* p, size_t n, uint8_t b)
{
    const auto* c = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (c[i] != b)
            return false;
    return true;
}

// One row serves two tests: the success run compares the last frame sent with command, node and
// requestBytes, and the error run injects an error for the same command and node and then asks
// afterFailure about the outputs. Rows are filled by position, so a field inserted in the middle
// shifts the values of every row.
struct Case {
    const char* name;
    uint16_t command;
    int node;
    int requestBytes;
    // True means success. The getters that return text have no flag of their own, so their rows
    // turn a non-empty text into true.
    std::function<bool(Z71Protocol&, Outputs&)> call;
    // What a failed call leaves behind; null: nothing to check.
    std::function<bool(const Outputs&)> afterFailure = nullptr;
    // False for a call that can return before its frame has reached the emulator: the success run
    // then waits for the frame itself, and the error run leaves the row out.
    bool waits = true;
};

// Looks at all seven records, not just the one the call was given, so a write that runs past its
// record into a neighbour is caught too.
bool recordsUntouched(const Outputs& o)
{
    return allBytes(&o.statusMb, sizeof o.statusMb, 0xA5) &&
           allBytes(&o.paramsMb, sizeof o.paramsMb, 0xA5) &&
           allBytes(&o.steppers, sizeof o.steppers, 0xA5) &&
           allBytes(&o.statusDsp, sizeof o.statusDsp, 0xA5) &&
           allBytes(&o.paramsDsp, sizeof o.paramsDsp, 0xA5) &&
           allBytes(&o.statusStepper, sizeof o.statusStepper, 0xA5) &&
           allBytes(&o.paramsStepper, sizeof o.paramsStepper, 0xA5);
}

const std::vector<Case>& cases()
{
    // Built once, on the first call. The sizes follow from the arguments: createDir sends the 6
    // characters of /calib and a terminator, 7 bytes; setHvDsp sends three floats, 12 bytes. Rows
    // for nodes 16 to 19 and for nodes 32 and 33 share the ids 8401 to 8403, so the node is what
    // tells them apart.
    static const std::vector<Case> all = {
        {"getStatusMB", 8301, 2, 0, [](Z71Protocol& p, Outputs& o) { return p.getStatusMB(o.statusMb); }, recordsUntouched},
        {"getParamsMb", 8302, 2, 0, [](Z71Protocol& p, Outputs& o) { return p.getParamsMb(o.paramsMb); }, recordsUntouched},
        {"setParamsMb", 8303, 2, 228, [](Z71Protocol& p, Outputs& o) {
             // Reads first, so that the block written back is one the device supplied. The read
             // goes out as 8302, so it neither enters the size check for 8303 nor meets the error
             // injected for it. It does fill the record, so recordsUntouched could not hold for a
             // row like this.
             return p.getParamsMb(o.paramsMb) && p.setParamsMb(o.paramsMb); }},
        {"getStatusSteppers", 8420, 2, 0, [](Z71Protocol& p, Outputs& o) { return p.getStatusSteppers(o.steppers); }, recordsUntouched},
        {"stepperMoveTo", 8418, 2, 16, [](Z71Protocol& p, Outputs& o) { return p.stepperMoveTo(2, 10, 300, 0, &o.moveId); },
         [](const Outputs& o) { return o.moveId == 0x1234; }},
        {"setEvents", 8412, 2, 4, [](Z71Protocol& p, Outputs&) { return p.setEvents(0); }},
        {"getStatusDSP", 8401, 16, 0, [](Z71Protocol& p, Outputs& o) { return p.getStatusDSP(16, o.statusDsp); }, recordsUntouched},
        {"getParamsDsp", 8402, 17, 0, [](Z71Protocol& p, Outputs& o) { return p.getParamsDsp(17, o.paramsDsp); }, recordsUntouched},
        {"setParamsDsp", 8403, 17, 272, [](Z71Protocol& p, Outputs& o) {
             return p.getParamsDsp(17, o.paramsDsp) && p.setParamsDsp(17, o.paramsDsp); }},
        {"getHvDsp", 8404, 18, 0, [](Z71Protocol& p, Outputs& o) { return p.getHvDsp(18, o.triple); },
         [](const Outputs& o) { return o.triple[0] == 0 && o.triple[1] == 0 && o.triple[2] == 0; }},
        {"setHvDsp", 8405, 18, 12, [](Z71Protocol& p, Outputs& o) { return p.getHvDsp(18, o.triple) && p.setHvDsp(18, o.triple); }},
        {"getGainDsp", 8406, 19, 0, [](Z71Protocol& p, Outputs& o) { return p.getGainDsp(19, o.triple); },
         [](const Outputs& o) { return o.triple[0] == 0 && o.triple[1] == 0 && o.triple[2] == 0; }},
        {"setGainDsp", 8407, 19, 12, [](Z71Protocol& p, Outputs& o) { return p.getGainDsp(19, o.triple) && p.setGainDsp(19, o.triple); }},
        {"setCorrZeroTemp", 8417, 16, 12, [](Z71Protocol& p, Outputs&) { float c[3] = {1, 2, 3}; return p.setCorrZeroTemp(16, c); }},
        {"setStabCounter", 8416, 16, 8, [](Z71Protocol& p, Outputs&) { return p.setStabCounter(16, 1, 9000); }},
        {"getStatusStepper", 8401, 32, 0, [](Z71Protocol& p, Outputs& o) { return p.getStatusStepper(32, o.statusStepper); }, recordsUntouched},
        {"getParamsStepper", 8402, 33, 0, [](Z71Protocol& p, Outputs& o) { return p.getParamsStepper(33, &o.paramsStepper); }, recordsUntouched},
        {"setParamsStepper", 8403, 33, 20, [](Z71Protocol& p, Outputs& o) {
             return p.getParamsStepper(33, &o.paramsStepper) && p.setParamsStepper(33, &o.paramsStepper); }},
        {"getFWVersion", 8001, 2, 0, [](Z71Protocol& p, Outputs& o) { o.text = p.getFWVersion(2); return !o.text.isEmpty(); },
         [](const Outputs& o) { return o.text.isEmpty(); }},
        {"getSerial", 8007, 19, 0, [](Z71Protocol& p, Outputs& o) { o.text = p.getSerial(19); return !o.text.isEmpty(); },
         [](const Outputs& o) { return o.text.isEmpty(); }},
        {"readExtFlash", 8101, 2, 2, [](Z71Protocol& p, Outputs& o) { return p.readExtFlash(2, 5, o.block); },
         [](const Outputs& o) { return allBytes(o.block, 64, 0); }},
        {"writeExtFlash", 8102, 2, 2 + 64, [](Z71Protocol& p, Outputs& o) { return p.writeExtFlash(2, 5, o.block, 64, nullptr); }},
        {"eraseExtFlash", 8100, 33, 0, [](Z71Protocol& p, Outputs& o) { return p.eraseExtFlash(33, o.value); },
         [](const Outputs& o) { return o.value == 0; }},
        {"createDir", 8501, 16, 7, [](Z71Protocol& p, Outputs&) { return p.createDir(16, "/calib"); }},
        {"restart", 8021, 32, 0, [](Z71Protocol& p, Outputs&) { return p.restart(32); }, nullptr, false},
    };
    return all;
}

class Z71ProtocolTest : public LoggerFixture {
protected:
    // Copies the matching frames in the order of the emulator's list, so back() is the latest one.
    // The node is not part of the filter; a test that cares compares word itself.
    std::vector<vemu::Received> sent(uint16_t command)
    {
        std::vector<vemu::Received> out;
        for (const auto& r : emu->received())
            if (r.id == command)
                out.push_back(r);
        return out;
    }
};

} // namespace

TEST_F(Z71ProtocolTest, EveryMethodSendsItsCommandToItsNode)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Without this a frame from an earlier row could satisfy the checks, since getStatusDSP
        // and getStatusStepper both send 8401.
        emu->clearReceived();
        Outputs o;
        EXPECT_TRUE(c.call(*z71, o));
        if (!c.waits) {
            ASSERT_TRUE(emu->waitReceived(c.command, 1, 2000));
        }
        auto frames = sent(c.command);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().word, c.node);
        EXPECT_EQ(static_cast<int>(frames.back().data.size()), c.requestBytes);
    }
}

TEST_F(Z71ProtocolTest, DeviceErrorsGiveFalseAndClearedOutputs)
{
    for (const Case& c : cases()) {
        // The fault is an error status in a reply, and a call that does not wait for one cannot
        // report it.
        if (!c.waits)
            continue;
        SCOPED_TRACE(c.name);
        emu->clearFaults();
        emu->injectFault(errorStatus(c.command, c.node));
        Outputs o;
        EXPECT_FALSE(c.call(*z71, o));
        if (c.afterFailure) {
            EXPECT_TRUE(c.afterFailure(o));
        }
    }
}

TEST_F(Z71ProtocolTest, RepliesOfTheWrongSizeNeverReachARecord)
{
    struct Short {
        const char* name;
        uint16_t command;
        size_t size;
        std::function<bool(Z71Protocol&, Outputs&)> call;
    };
    const Short cases[] = {
        {"status mb", 8301, sizeof(Z71_status_mb), [](Z71Protocol& p, Outputs& o) { return p.getStatusMB(o.statusMb); }},
        {"params mb", 8302, sizeof(Z71_params_mb), [](Z71Protocol& p, Outputs& o) { return p.getParamsMb(o.paramsMb); }},
        {"params dsp", 8402, sizeof(Z71_params_dsp), [](Z71Protocol& p, Outputs& o) { return p.getParamsDsp(16, o.paramsDsp); }},
        {"steppers", 8420, sizeof(Z71_status_steppers), [](Z71Protocol& p, Outputs& o) { return p.getStatusSteppers(o.steppers); }},
    };
    for (const Short& c : cases) {
        // One byte short, one byte long and a single byte. The long reply matters as much as the
        // short ones: copying just the first c.size bytes would look like success.
        for (size_t size : {c.size - 1, c.size + 1, size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
            emu->clearFaults();
            // The filler 0x11 differs from the 0xA5 preset, so even one copied byte makes
            // recordsUntouched fail.
            emu->injectFault(replyWith(c.command, std::vector<uint8_t>(size, 0x11)));
            Outputs o;
            EXPECT_FALSE(c.call(*z71, o));
            EXPECT_TRUE(recordsUntouched(o));
        }
    }
}

// Compares raw memory instead of single fields, so any padding has to survive the trip to the
// device and back as well.
TEST_F(Z71ProtocolTest, ParameterBlockWrittenBackIsByteForByteTheBlockRead)
{
    Z71_params_mb read{};
    ASSERT_TRUE(z71->getParamsMb(read));
    emu->clearReceived();
    ASSERT_TRUE(z71->setParamsMb(read));
    auto frames = sent(kZ71CmdSetParamsMb);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].data.size(), sizeof read);
    EXPECT_EQ(std::memcmp(frames[0].data.data(), &read, sizeof read), 0);

    Z71_params_mb again{};
    ASSERT_TRUE(z71->getParamsMb(again));
    EXPECT_EQ(std::memcmp(&again, &read, sizeof read), 0);
}

TEST_F(Z71ProtocolTest, ConversionsOfArguments)
{
    emu->clearReceived();
    ASSERT_TRUE(z71->setStabCounter(16, 1, 9000));
    auto stab = sent(kZ71CmdSetStabCntr);
    ASSERT_EQ(stab.size(), 1u);
    uint32_t words[2];
    std::memcpy(words, stab[0].data.data(), 8);
    EXPECT_EQ(words[0], 1u);
    // 9000 goes out as 9000 * 20 = 180000, while the argument before it is sent as it stands.
    EXPECT_EQ(words[1], 180000u);

    z71->flashFW(2, true, 7);  // only the request matters here
    auto flash = sent(kZ71CmdFlashFw);
    ASSERT_EQ(flash.size(), 1u);
    std::memcpy(words, flash[0].data.data(), 8);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 7u);

    uint64_t id = 0;
    ASSERT_TRUE(z71->stepperMoveTo(2, 0, 0, 0, &id));
    auto move = sent(kZ71CmdMoveTo);
    ASSERT_EQ(move.size(), 1u);
    // Takes bytes 8 to 15 of the 16-byte request, so words[1] is the word at byte 12.
    std::memcpy(words, move[0].data.data() + 8, 8);
    EXPECT_EQ(words[1], 0u);  // previous id 0
    EXPECT_NE(id, 0u);        // the new move's id
}

TEST_F(Z71ProtocolTest, TextRepliesOfEightBytesKeepAllEight)
{
    // A full reply has no room for a terminator: reserving the last byte would give 1234567, and
    // searching for a zero would run past the end.
    emu->injectFault(replyWith(kZ71CmdFwVersion, {'1', '2', '3', '4', '5', '6', '7', '8'}, 1));
    EXPECT_EQ(z71->getFWVersion(2), "12345678");
    // Here a zero comes early: the text ends before it, and the four x bytes behind it must not
    // appear.
    emu->injectFault(replyWith(kZ71CmdGetSerial, {'O', 'S', '1', 0, 'x', 'x', 'x', 'x'}, 1));
    EXPECT_EQ(z71->getSerial(16), "OS1");
}

TEST_F(Z71ProtocolTest, PathsAreCutToTheirLimits)
{
    const QString p62(62, QChar('a'));
    const QString p70(70, QChar('b'));
    emu->clearReceived();
    z71->createDir(16, p62);
    z71->createDir(16, p70);
    z71->openFile(16, p70, kZ71FileWrite);
    auto dirs = sent(kZ71CmdFopCreateDir);
    ASSERT_EQ(dirs.size(), 2u);
    // 62 characters and the terminator just fill the 63 bytes, so this is the longest path that
    // still arrives terminated.
    ASSERT_EQ(dirs[0].data.size(), 63u);
    EXPECT_EQ(dirs[0].data[62], 0);
    ASSERT_EQ(dirs[1].data.size(), 63u);
    EXPECT_EQ(dirs[1].data[62], 'b');  // cut without terminator
    auto open = sent(kZ71CmdFopOpenFile);
    ASSERT_EQ(open.size(), 1u);
    // One mode byte, 60 path bytes and 2 more. Of the 70 characters given, those that fit end at
    // byte 60 and bytes 61 and 62 are zero, so unlike in createDir the cut path is still
    // terminated.
    ASSERT_EQ(open[0].data.size(), 1u + 60u + 2u);
    EXPECT_EQ(open[0].data[0], kZ71FileWrite);
    EXPECT_EQ(open[0].data[61], 0);
    EXPECT_EQ(open[0].data[62], 0);
}

TEST_F(Z71ProtocolTest, FileRoundTripOnASegment)
{
    const int node = 19;
    std::vector<unsigned char> content(100);
    // Multiplying by 3 modulo 256 gives 100 different values, so a byte read from a wrong offset
    // cannot match by chance.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(i * 3);

    ASSERT_TRUE(z71->createDir(node, "/t"));
    ASSERT_TRUE(z71->openFile(node, "/t/f.bin", kZ71FileWrite));
    int written = -1;
    ASSERT_TRUE(z71->writeFile(node, content.data(), 0, 100, &written));
    EXPECT_EQ(written, 100);
    ASSERT_TRUE(z71->closeFile(node));

    int size = -1;
    ASSERT_TRUE(z71->fileInfo(node, "/t/f.bin", &size));
    EXPECT_EQ(size, 100);

    ASSERT_TRUE(z71->openFile(node, "/t/f.bin", kZ71FileRead));
    // Larger than the file and filled with 0xEE, to show both the short count and where the copy
    // stops.
    std::vector<unsigned char> back(4096, 0xEE);
    int count = -1;
    ASSERT_TRUE(z71->readFile(node, back.data(), 0, 4096, &count));
    EXPECT_EQ(count, 100);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), back.begin()));
    EXPECT_EQ(back[100], 0xEE);  // nothing beyond the count
    // The file position is 10 when the next read asks for offset 90. Getting content[90], which is
    // 270 - 256 = 14, shows that the offset counts from the start of the file; added to the
    // position it would reach 100, the end.
    ASSERT_TRUE(z71->seekFile(node, 10));
    ASSERT_TRUE(z71->readFile(node, back.data(), 90, 4, &count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(back[0], content[90]);
    ASSERT_TRUE(z71->closeFile(node));

    ASSERT_TRUE(z71->removeFile(node, "/t/f.bin"));
    size = 55;
    EXPECT_FALSE(z71->fileInfo(node, "/t/f.bin", &size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(z71->removeDir(node, "/t"));

    count = 9;
    EXPECT_FALSE(z71->readFile(node, back.data(), 0, 10, &count));  // no open file
    EXPECT_EQ(count, 0);
}

TEST_F(Z71ProtocolTest, UnboundObjectFailsInTheLibrary)
{
    Z71Protocol unbound;
    Z71_status_mb s{};
    EXPECT_FALSE(unbound.getStatusMB(s));
    EXPECT_TRUE(unbound.getFWVersion(2).isEmpty());
    // Even without a connection the output is cleared, 5 becoming 0, as after a device error.
    int r = 5;
    EXPECT_FALSE(unbound.eraseExtFlash(2, r));
    EXPECT_EQ(r, 0);
}

TEST_F(Z71ProtocolTest, AbsentSegmentDoesNotAnswer)
{
    Z71_status_dsp status;
    std::memset(&status, 0xA5, sizeof status);
    EXPECT_FALSE(z71->getStatusDSP(z71DspNode(6), status));  // segments 0 to 3 only
    EXPECT_TRUE(allBytes(&status, sizeof status, 0xA5));
    // The unanswered request goes out again until kZ71Tries frames have been sent; then the call
    // gives up.
    EXPECT_EQ(emu->countReceived(kZ71CmdGetStatus, z71DspNode(6)), static_cast<size_t>(kZ71Tries));
}

TEST_F(Z71ProtocolTest, SpectrumReadCarriesItsTimeOutInPlaceOfANode)
{
    Z71_spect spectrum;
    std::memset(&spectrum, 0xA5, sizeof spectrum);
    emu->clearReceived();
    // Returns 0 for success, unlike the bool methods of the class. The last argument, 1, shows up
    // as 1000 in the word that holds the node in other requests.
    EXPECT_EQ(Z71_get_spect(z71->connId(), 0, &spectrum, 1), 0);
    auto frames = sent(kZ71CmdGetSpect);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].word, 1000);
    EXPECT_EQ(frames[0].data.size(), 4u);
    EXPECT_FALSE(allBytes(&spectrum, sizeof spectrum, 0xA5));
}
