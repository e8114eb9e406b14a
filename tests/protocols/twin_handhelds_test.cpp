// The Z91 and Z38 twin handhelds against the emulator posing as each: the
// shared table with each model's time-outs, length-prefixed replies, the
// Z38's chunked file reads and log entries, and the live-measurement event.

#include "tests/protocols/model_fixture.h"

#include "protocols/twin_protocols.h"

using namespace vvtest;

namespace {

// The name field is 32 bytes and has no terminator when the name fills it, so the search for the
// end stops there. The request must hold 32 bytes or a zero before its end.
std::string wire_name(const std::vector<uint8_t>& request)
{
    return std::string(reinterpret_cast<const char*>(request.data()), strnlen(reinterpret_cast<const char*>(request.data()), 32));
}

// i * 11 alone would repeat every 256 bytes. The i / 200 term breaks that: byte 0 is 0 but byte
// 256 is 1, so a piece put at the wrong offset shows up.
std::vector<uint8_t> fileBytes(std::size_t n)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 11 + i / 200);
    return v;
}

} // namespace

class Z91Handheld : public ModelFixture {
protected:
    // startWith is given the protocol pointer to fill, so z91 can be used once SetUp has run.
    void SetUp() override { startWith(posingAs("5HB-0091"), kZ91ModelId, z91); }
    std::shared_ptr<Z91Protocol> z91;
};

class Z38Handheld : public ModelFixture {
protected:
    void SetUp() override { startWith(posingAs("A38-0038"), kZ38ModelId, z38); }
    // Writes a file in pieces the write command can carry.
    void putFile(const QString& name, const std::vector<uint8_t>& data)
    {
        // writeFile takes a pointer to non-const bytes, hence a copy of the caller's data.
        std::vector<uint8_t> copy = data;
        // The test for at == 0 lets an empty file through once, so it is still created by a write
        // of length 0.
        for (std::size_t at = 0; at < copy.size() || at == 0; at += kTwinMaxWrite) {
            const int n = int(std::min<std::size_t>(kTwinMaxWrite, copy.size() - at));
            // The first piece goes out with mode 0 and later ones with 1, which adds them to the
            // file. A failed ASSERT leaves just this helper, so callers wrap it in
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            ASSERT_TRUE(z38->writeFile(name, at == 0 ? 0 : 1, copy.data() + at, n));
            if (copy.empty())
                break;
        }
    }
    std::shared_ptr<Z38Protocol> z38;
};

TEST_F(Z91Handheld, SweepThroughEveryDescriptor) { sweep(Z91_commands); }
TEST_F(Z38Handheld, SweepThroughEveryDescriptor) { sweep(Z38_commands); }

TEST(TwinTables, EachModelHasItsOwnTimeOuts)
{
    // Looks a command up by id and gives -1 when the table has none, as for 8213 in the Z91 table.
    // The parameter is generic because the two tables are separate arrays.
    auto timeout = [](const auto& table, uint16_t id) {
        for (const auto& c : table)
            if (c.id == id)
                return c.timeoutMs;
        return -1;
    };
    EXPECT_EQ(timeout(Z91_commands, 8206), 2000);
    EXPECT_EQ(timeout(Z38_commands, 8206), 300000);
    EXPECT_EQ(timeout(Z91_commands, 8204), 5000);
    EXPECT_EQ(timeout(Z38_commands, 8204), 800);
    EXPECT_EQ(timeout(Z38_commands, 8305), 8000);
    EXPECT_EQ(timeout(Z91_commands, 8213), -1);
    EXPECT_STREQ(Z38_commands[0].name, "Z38_Get_Params");
}

TEST_F(Z91Handheld, FilesNotesAndMemoryUsage)
{
    const auto data = fileBytes(300);
    ASSERT_TRUE(z91->writeFile(QStringLiteral("a-very-long-file-name-of-more-than-32-bytes.dat"), 0,
                               const_cast<uint8_t*>(data.data()), 300));
    const auto sent = lastReceived(8210).data;
    // 300 bytes of data behind a 40-byte head, whose first 32 bytes are the name. A longer name is
    // cut there without a terminator.
    ASSERT_EQ(sent.size(), 340u);
    EXPECT_EQ(std::string(sent.begin(), sent.begin() + 32), "a-very-long-file-name-of-more-th");
    std::vector<uint8_t> buffer(100, 0xEE);
    int received = -1;
    // Reading by the same long name finds the file because it is cut in the same way. The read
    // starts at offset 50, so the bytes are compared from there.
    ASSERT_TRUE(z91->readFile(QStringLiteral("a-very-long-file-name-of-more-than-32-bytes.dat"), buffer.data(), 50,
                              100, &received));
    EXPECT_EQ(received, 100);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + 50));

    // A write too large for the request buffer is refused before anything is built.
    std::vector<uint8_t> big(kTwinMaxWrite + 1);
    EXPECT_FALSE(z91->writeFile(QStringLiteral("x"), 0, big.data(), int(big.size())));
    EXPECT_FALSE(z91->writeFile(QStringLiteral("x"), 0, big.data(), -1));
    // Still the one write from the start of the test: neither the oversized nor the negative
    // length reached the wire.
    EXPECT_EQ(emu->countReceived(8210), 1u);

    std::vector<uint8_t> note(kTwinMaxPiece, 0xEE);
    ASSERT_TRUE(z91->getNote(1, note.data(), 2, 20, &received));
    EXPECT_EQ(received, 20);
    // The last byte asked for, which shows that the whole piece was copied.
    EXPECT_EQ(note[19], vemu::replyPattern(8208, 20)[19]);
    EXPECT_EQ(lastReceived(8208).data, (Bytes().put<uint32_t>(1).put<uint32_t>(2).put<uint32_t>(20).data));

    unsigned int count = 0;
    // Larger than the text can be, so the byte just behind it can show an overrun.
    std::vector<unsigned char> text(2100, 0xEE);
    ASSERT_TRUE(z91->getMemoryUsage(count, text.data()));
    const auto reply = vemu::replyPattern(8016, 2048);
    // The first four bytes of the 2048-byte reply are the count, which leaves 2044 for the text.
    EXPECT_EQ(count, ctab::getU32(reply.data()));
    EXPECT_EQ(text[kTwinMemoryText], 0xEE);   // at most 2044 bytes of text

    Z91_meas_log_entry entry;
    ASSERT_TRUE(z91->getMeasLogEntry(6, &entry));
    // Reading and deleting an entry both send its number and a second word, 0 for the read and 1
    // for the delete.
    EXPECT_EQ(lastReceived(8205).data, (Bytes().put<uint32_t>(6).put<uint32_t>(0).data));
    ASSERT_TRUE(z91->deleteEntry(6));
    EXPECT_EQ(lastReceived(8209).data, (Bytes().put<uint32_t>(6).put<uint32_t>(1).data));
    ASSERT_TRUE(z91->clearLogs());
    EXPECT_EQ(lastReceived(8206).data, Bytes().put<uint32_t>(255).data);
    ASSERT_TRUE(z91->setModelRev(3));
    int rev = 0;
    ASSERT_TRUE(z91->getModelRev(&rev));
    EXPECT_EQ(rev, 3);
    EXPECT_EQ(lastReceived(8008).word, 2000);
}

// The length word of a piece is trusted only as far as the bytes behind it
// and the caller's room go; a negative one is empty.
TEST_F(Z91Handheld, LengthPrefixedRepliesAreBounded)
{
    // n is the announced length and bytes what really follows it. The result is the smallest of n,
    // bytes and the room of 100, with a negative n taken as 0: 500 announced with 10 sent gives
    // 10.
    struct Case {
        const char* what;
        int32_t n;
        std::size_t bytes;
        int expected;
    } cases[] = {{"more announced than sent", 500, 10, 10},
                 {"more than the buffer holds", 200, 200, 100},
                 {"negative", -5, 10, 0},
                 {"no length word", 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as a string, since comparing two char pointers would not compare the text. This
        // reply has two bytes, fewer than the length word needs.
        std::vector<uint8_t> reply = c.what == std::string("no length word") ? std::vector<uint8_t>{1, 2}
                                                                               : Bytes().put(c.n).data;
        reply.resize(reply.size() + c.bytes, 0x33);
        emu->injectFault(replyWith(8211, reply, 1));
        // 20 bytes more than the room of 100 passed below. The fill 0xEE differs from the 0x33 of
        // the reply, so counting 0x33 tells how much was copied.
        std::vector<uint8_t> buffer(120, 0xEE);
        int received = -1;
        // A wrong length word is not a failed command: the call still returns 0, and the received
        // count carries the outcome.
        ASSERT_EQ(Z91_Read_File(conn(), "f", buffer.data(), 0, 100, &received, 1), 0);
        EXPECT_EQ(received, c.expected);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x33), c.expected);
        EXPECT_EQ(buffer[100], 0xEE);
    }
}

TEST(Z38Names, FileNames)
{
    // An index of -1 names the last measurement. Four digits are a minimum width, so 7 becomes
    // 0007 while 12345 is kept whole; an unknown file type gives an empty name.
    EXPECT_EQ(Z38Protocol::filename(Z38Protocol::Measurement, -1), "meas/last.dat");
    EXPECT_EQ(Z38Protocol::filename(Z38Protocol::Measurement, 7), "meas/meas0007.dat");
    EXPECT_EQ(Z38Protocol::filename(Z38Protocol::VoiceNote, 12), "notes/rec0012.wav");
    EXPECT_EQ(Z38Protocol::filename(Z38Protocol::Auxiliary2, 5), "aux/aux0005.dat");
    EXPECT_EQ(Z38Protocol::filename(Z38Protocol::Measurement, 12345), "meas/meas12345.dat");
    EXPECT_EQ(Z38Protocol::filename(Z38Protocol::FileType(9), 1), "");
}

TEST_F(Z38Handheld, LogEntriesInChunks)
{
    // 20 bytes longer than an entry, to show that the read ends at 4063. That takes nine chunks of
    // 450, which is 4050, and a tenth for the last 13.
    const auto entry = fileBytes(4063 + 20);
    ASSERT_NO_FATAL_FAILURE(putFile(Z38Protocol::filename(Z38Protocol::Measurement, 3), entry));
    emu->clearReceived();
    Z38_meas_log_entry back;
    ASSERT_TRUE(z38->getMeasLogEntry(3, back));
    EXPECT_EQ(emu->countReceived(8211), 10u);   // nine full 450-byte chunks and a tenth
    EXPECT_TRUE(std::equal(back.bytes, back.bytes + 4063, entry.begin()));

    ASSERT_NO_FATAL_FAILURE(putFile(Z38Protocol::filename(Z38Protocol::Measurement, 4), fileBytes(4000)));
    EXPECT_FALSE(z38->getMeasLogEntry(4, back));   // too short

    int size = 0;
    ASSERT_TRUE(z38->fileInfo(Z38Protocol::filename(Z38Protocol::Measurement, 4), size));
    EXPECT_EQ(size, 4000);
    EXPECT_FALSE(z38->fileInfo(QStringLiteral("meas/none.dat"), size));
}

TEST_F(Z38Handheld, ReadStopsAtTheLengthAndKeepsWhatArrived)
{
    ASSERT_NO_FATAL_FAILURE(putFile(QStringLiteral("aux/x.dat"), fileBytes(1000)));
    // The writes of putFile are dropped from the record, so the count below starts with the read.
    emu->clearReceived();
    std::vector<unsigned char> buffer(200, 0xEE);
    int received = -1;
    ASSERT_TRUE(z38->readFile(QStringLiteral("aux/x.dat"), buffer.data(), 0, 100, &received));
    EXPECT_EQ(received, 100);
    // 100 bytes fit in one 450-byte chunk, so no second request may follow although the file has
    // 900 bytes more.
    EXPECT_EQ(emu->countReceived(8211), 1u);
    EXPECT_EQ(lastReceived(8211).data.size(), 40u);
    EXPECT_EQ(buffer[100], 0xEE);

    // A failure part way: false, the first chunk kept.
    emu->injectFault(replyWith(8211, Bytes().put<int32_t>(450).zeros(450).data, 1));
    // The second reply of the two queued. 600 bytes need two requests, 450 and 150, and this one
    // fails the second. received then says 450 although the result is false, so a caller must look
    // at both.
    emu->injectFault(errorStatus(8211));
    std::vector<unsigned char> large(600, 0xEE);
    EXPECT_FALSE(z38->readFile(QStringLiteral("aux/x.dat"), large.data(), 0, 600, &received));
    EXPECT_EQ(received, 450);
}

TEST_F(Z38Handheld, DeleteEntrySucceedsWhenAnyFileWent)
{
    ASSERT_NO_FATAL_FAILURE(putFile(Z38Protocol::filename(Z38Protocol::Measurement, 9), fileBytes(10)));
    emu->clearReceived();
    EXPECT_TRUE(z38->deleteEntry(9));
    // One request for each of three files that may belong to entry 9. Just the measurement was
    // written, and its removal is enough for success.
    EXPECT_EQ(emu->countReceived(8210), 3u);
    const auto all = emu->received();
    // received() was cleared before the delete, so index 1 is its second request, the voice note.
    EXPECT_EQ(wire_name(all[1].data), "notes/rec0009.wav");
    EXPECT_FALSE(z38->deleteEntry(9));   // nothing left
}

TEST_F(Z38Handheld, LiveMeasurementEventEndToEnd)
{
    QSignalSpy spy(z38.get(), &Z38Protocol::spectrumData);
    // One byte short of the 16 the record needs, and sent first: had it been passed on, the spy
    // would hold its data instead of the event ending in 5.
    emu->sendEvent(9302, std::vector<uint8_t>(15, 1));   // short: dropped
    std::vector<uint8_t> live(16, 0);
    // The last byte of the record is marked, which shows that it was copied to its end.
    live[15] = 5;
    ASSERT_TRUE(sendEventAndWait(9302, live, [&] { return spy.count() > 0; }));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<std::shared_ptr<Z38_live_meas_data>>()->bytes[15], 5);
    int rev = 0;
    EXPECT_TRUE(z38->setModelRev(4));
    EXPECT_TRUE(z38->getModelRev(&rev));
    EXPECT_EQ(rev, 4);
    // The word sent with this request depends on the model: 1000 here, 2000 for the Z91.
    EXPECT_EQ(lastReceived(8008).word, 1000);
}

TEST_F(Z91Handheld, LiveMeasurementEventEndToEnd)
{
    QSignalSpy spy(z91.get(), &Z91Protocol::spectrumData);
    // The Z91 event is sent with 12 bytes where the Z38 needs 16; again the last one is marked.
    std::vector<uint8_t> live(12, 0);
    live[11] = 8;
    ASSERT_TRUE(sendEventAndWait(9302, live, [&] { return spy.count() > 0; }));
    EXPECT_EQ(spy.at(0).at(0).value<std::shared_ptr<Z91_live_meas_data>>()->bytes[11], 8);
}
