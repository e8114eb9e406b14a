// Device file access against the emulated file-based units: chunked reads
// and writes with unit and caller limits, the counts a unit reports, the
// commit, and the Z53 and Z19 on top of it.

#include "tests/protocols/file_unit_fixture.h"

#include <QSignalSpy>

#include "device/z52_comm.h"
#include "protocols/z52_protocol.h"

using namespace vvtest;

namespace {

// Drives file transfers through the raw Z52 and Z19 functions and through the protocol objects,
// then checks the result, the caller's buffer and count, and the requests the emulator logged. A
// transfer opens with an 8402 file operation and moves its data in 8403 write or 8404 read chunks;
// a Z52 write ends with a commit, file operation 4. Tests that loop over cases set the emulator up
// afresh on each pass, so that one case cannot colour the next. The event tests feed raw records
// to the protocol objects and watch their Qt signals.
constexpr char kAdapter[] = "KES-485C-01";
constexpr int kWait = 1;

// Both 8403 and 8404 requests carry the chunk length as a 32-bit value at byte 4, so one helper
// serves writes and reads.
std::vector<uint32_t> chunkLengths(const std::vector<vemu::Received>& chunks)
{
    std::vector<uint32_t> out;
    for (const auto& c : chunks)
        out.push_back(u32At(c.data, 4));
    return out;
}

} // namespace

class Z52Files : public FileUnitFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(kAdapter, kZ53ModelId)); }

    // Starts from a fresh struct, so a call that leaves out capacity or accept puts them back to 1
    // MiB and 0. An accept of 0 means the unit takes whole chunks.
    void limits(uint32_t writeChunk, uint32_t readChunk, uint32_t capacity = 1 << 20, uint32_t accept = 0)
    {
        vemu::FileUnitLimits l;
        l.writeChunk = writeChunk;
        l.readChunk = readChunk;
        l.capacity = capacity;
        l.acceptPerChunk = accept;
        emu->setFileLimits(l);
    }
};

TEST_F(Z52Files, ReadInChunksOfTheSmallerLimit)
{
    struct Case {
        uint32_t unitChunk, callerChunk, expected;
    };
    // The expected chunk is the smallest of the unit's limit, the caller's limit and 65519. The
    // third case sets both limits above 65519 to reach that last bound.
    const Case cases[] = {{4096, 1024, 1024}, {3000, 65535, 3000}, {65535, 0xFFFFF, 65519}};
    const auto file = pattern(70000, 3);
    emu->putDeviceFile("data/big", file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callerChunk);
        limits(4096, c.unitChunk);
        emu->clearReceived();
        std::vector<uint8_t> buffer(file.size());
        int count = -1;
        ASSERT_EQ(Z52_file_read(conn(), "data/big", buffer.data(), unsigned(buffer.size()), 0, 0,
                                c.callerChunk, &count, 2000, kWait),
                  0);
        EXPECT_EQ(count, int(file.size()));
        EXPECT_EQ(buffer, file);
        const auto lengths = chunkLengths(sent(8404));
        ASSERT_FALSE(lengths.empty());
        EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), c.expected);
        // Rounded up for the last, shorter chunk: 70000 bytes take 69 chunks of 1024, 24 of 3000
        // or 2 of 65519.
        EXPECT_EQ(lengths.size(), (file.size() + c.expected - 1) / c.expected);
    }
}

TEST_F(Z52Files, ReadIntoASmallerBufferFillsExactlyTheBuffer)
{
    emu->putDeviceFile("f", pattern(5000, 9));
    limits(4096, 1000);
    // The 0xEE bytes after the first 2500 reveal an overrun. At 1000 bytes a chunk the third one
    // may add only 500, although the file has more to give.
    std::vector<uint8_t> buffer(2500 + 16, 0xEE);
    int count = 0;
    ASSERT_EQ(Z52_file_read(conn(), "f", buffer.data(), 2500, 0, 0, 4096, &count, 1000, kWait), 0);
    EXPECT_EQ(count, 2500);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2500, pattern(5000, 9).begin()));
    EXPECT_EQ(buffer[2500], 0xEE);
}

// A read chunk is taken only when the unit's count is positive, no larger
// than asked and equal to the bytes that arrived.
TEST_F(Z52Files, ImplausibleReadChunksFailTheTransfer)
{
    struct Case {
        const char* what;
        size_t dataBytes;
        int word;
    };
    // With the unit limit and the read length both at 512, the call asks for 512 bytes. The
    // 600-byte reply agrees with its own count, so only the check against the size asked can
    // reject it.
    const Case cases[] = {
        {"reports more than it sent", 10, 100},
        {"reports less than it sent", 100, 10},
        {"reports more than asked", 600, 600},
        {"reports nothing", 0, 0},
    };
    emu->putDeviceFile("f", pattern(2000, 1));
    limits(4096, 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu->clearFaults();
        vemu::Fault f = replyWith(8404, std::vector<uint8_t>(c.dataBytes, 0x55), 1);
        f.word = c.word;
        emu->injectFault(f);
        // The buffer is larger than the 512 bytes the call is told about, so an oversized reply
        // would show in the tail instead of corrupting the test's memory.
        std::vector<uint8_t> buffer(2000, 0);
        std::vector<uint8_t> guard(buffer);
        int count = -1;
        EXPECT_EQ(Z52_file_read(conn(), "f", buffer.data(), 512, 0, 0, 4096, &count, 1000, kWait), -1);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(std::equal(buffer.begin() + 512, buffer.end(), guard.begin() + 512)) << "wrote past the chunk";
    }
}

TEST_F(Z52Files, OpenFailuresAndAUnitChunkOfZero)
{
    emu->putDeviceFile("f", pattern(100, 1));
    std::vector<uint8_t> buffer(100);
    int count = -1;
    // Three kinds of failure stay apart in the result: a positive status from the unit, here 3;
    // -128 when no reply comes; and -1 when the transfer itself is given up.
    EXPECT_EQ(Z52_file_read(conn(), "missing", buffer.data(), 100, 0, 0, 64, &count, 1000, kWait), 3)
        << "the unit's status";
    emu->injectFault(silence(8402, -1));   // every try of the open goes unanswered
    EXPECT_EQ(Z52_file_read(conn(), "f", buffer.data(), 100, 0, 0, 64, &count, 200, kWait), -128);
    emu->clearFaults();

    // A chunk size of zero would never advance the transfer, so the call has to fail before its
    // first chunk. The write must also stop before its commit, or a file g would appear on the
    // unit.
    limits(4096, 0);
    emu->clearReceived();
    EXPECT_EQ(Z52_file_read(conn(), "f", buffer.data(), 100, 0, 0, 64, &count, 1000, kWait), -1);
    EXPECT_EQ(sent(8404).size(), 0u) << "no chunk asked of a unit that delivers none";
    limits(0, 4096);
    EXPECT_EQ(Z52_file_write(conn(), "g", buffer.data(), 100, 0, 0, 64, &count, 1000, kWait), -1);
    EXPECT_EQ(sent(8403).size(), 0u);
    EXPECT_FALSE(emu->deviceFile("g"));
}

TEST_F(Z52Files, WriteInChunksWithPartialAcceptanceAndCapacity)
{
    struct Case {
        const char* what;
        uint32_t unitChunk, callerChunk, capacity, accept;
        size_t length;
        uint32_t expectedChunk;
    };
    // The chunk is again the smallest of unit limit, caller limit and 65519. With 700 bytes
    // accepted per chunk, the chunks start at 0, 700, 1400 and so on, sending again what was not
    // taken. With a capacity of 5000 only the first 5000 of the 10000 bytes are stored and the
    // call still returns 0, so the caller learns of the cut from count.
    const Case cases[] = {
        {"caller limit", 4096, 1024, 1 << 20, 0, 10000, 1024},
        {"unit limit", 2000, 0xFFFFF, 1 << 20, 0, 10000, 2000},
        {"frame limit", 1 << 20, 0xFFFFF, 1 << 20, 0, 140000, 65519},
        {"partially accepted chunks", 4096, 4096, 1 << 20, 700, 10000, 4096},
        {"cut to the capacity", 4096, 4096, 5000, 0, 10000, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        limits(c.unitChunk, 4096, c.capacity, c.accept);
        emu->clearReceived();
        const auto data = pattern(c.length, 5);
        int count = -1;
        ASSERT_EQ(Z52_file_write(conn(), "out/file", data.data(), unsigned(data.size()), 3, 4,
                                 c.callerChunk, &count, 2000, kWait),
                  0);
        const size_t total = std::min<size_t>(c.length, c.capacity);
        EXPECT_EQ(count, int(total)) << "the bytes the commit confirms";
        const auto stored = emu->deviceFile("out/file");
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, std::vector<uint8_t>(data.begin(), data.begin() + long(total)));
        const auto chunks = sent(8403);
        const auto lengths = chunkLengths(chunks);
        EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), c.expectedChunk);
        // Each chunk starts where the unit's accepted bytes ended.
        uint32_t offset = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(u32At(chunks[i].data, 0), offset);
            offset += c.accept > 0 ? std::min(c.accept, lengths[i]) : lengths[i];
        }
        const auto commits = fileOps(4);
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(u32At(commits[0].data, 28), 3u);
        EXPECT_EQ(u32At(commits[0].data, 32), 4u);
    }
}

TEST_F(Z52Files, WriteOfNothingStillCommitsAndTheCommitStatusIsTheResult)
{
    int count = -1;
    // A null pointer is fine with length 0, because no chunk reads from it. The commit alone
    // creates the file, empty but present.
    EXPECT_EQ(Z52_file_write(conn(), "empty", nullptr, 0, 0, 0, 1024, &count, 1000, kWait), 0);
    EXPECT_EQ(fileOps(4).size(), 1u);
    EXPECT_EQ(sent(8403).size(), 0u);
    EXPECT_EQ(emu->deviceFile("empty"), std::vector<uint8_t>{});

    const auto data = pattern(100, 2);
    // The count reports committed bytes, so it is 0 when the commit is refused, even though the
    // transfer got that far.
    EXPECT_EQ(Z52_file_write(conn(), "run/spec/sec512", data.data(), 100, 0, 0, 1024, &count, 1000, kWait), 4)
        << "a refused commit returns the unit's status";
    EXPECT_EQ(count, 0);
}

TEST_F(Z52Files, ImplausibleWriteCountsFailTheTransfer)
{
    const auto data = pattern(3000, 4);
    // A count of 0 would repeat the same chunk without end, and 5000 is more than the 1024 bytes
    // sent; both must end the write. A smaller nonzero count is normal, as with partially accepted
    // chunks.
    for (int word : {0, 5000}) {
        SCOPED_TRACE(word);
        emu->clearFaults();
        emu->clearReceived();
        vemu::Fault f = replyWith(8403, {}, 1);
        f.word = word;
        emu->injectFault(f);
        int count = -1;
        EXPECT_EQ(Z52_file_write(conn(), "w", data.data(), 3000, 0, 0, 1024, &count, 1000, kWait), -1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(fileOps(4).size(), 0u) << "no commit after a failed chunk";
    }
}

TEST_F(Z52Files, NamesAreCutAt21BytesAndInformationFiguresArrive)
{
    // The file is stored under the first 21 letters, so the lookup with all 26 succeeds only if
    // the name is cut. In the request the name fills bytes 4 to 24, and byte 25 is its terminator.
    emu->putDeviceFile("abcdefghijklmnopqrstu", pattern(123, 1));
    int size = -1;
    EXPECT_EQ(Z52_file_info(conn(), "abcdefghijklmnopqrstuvwxyz", &size, 0), 0);
    EXPECT_EQ(size, 123);
    const auto op = fileOps(2).back();
    EXPECT_EQ(std::string(op.data.begin() + 4, op.data.begin() + 25), "abcdefghijklmnopqrstu");
    EXPECT_EQ(op.data[25], 0);

    // A missing file gives -1 here, where a read passes on the unit's 3. The size is zeroed, so
    // the earlier 123 does not linger.
    EXPECT_EQ(Z52_file_info(conn(), "nothing", &size, 0), -1);
    EXPECT_EQ(size, 0);
    int capacity = 0, second = 0;
    limits(4096, 4096, 9999);
    EXPECT_EQ(Z52_data_buff_info(conn(), &capacity, &second), 0);
    EXPECT_EQ(capacity, 9999);
    EXPECT_EQ(second, 77);
}

TEST_F(Z52Files, ProtocolObjectTransfersWholeFiles)
{
    auto z52 = std::make_shared<Z52Protocol>();
    ASSERT_TRUE(device->registerProtocol(z52));
    const auto data = pattern(3000, 8);
    ASSERT_TRUE(z52->fileWrite(QStringLiteral("etc/x"), data.data(), 3000, 0, 0, 1024));
    std::vector<uint8_t> back(3000);
    ASSERT_TRUE(z52->fileRead(QStringLiteral("etc/x"), back.data(), 3000, 0, 0, 12345, 1024));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(z52->fileRead(QString(), back.data(), 3000, 0, 0, 0, 1024)) << "a null name is the empty name";
}

// ---- Z53 ----

class Z53Adapter : public FileUnitFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start(kAdapter, kZ53ModelId));
        z53 = std::make_shared<Z53Protocol>();
        ASSERT_TRUE(device->registerProtocol(z53));
    }
    // The state sits in bytes 4 to 7 of the 8-byte record. Zero means no probe; the tests use
    // several nonzero values for a connected one.
    static std::vector<uint8_t> info(uint32_t state)
    {
        std::vector<uint8_t> d(8, 0);
        putU32(d, 4, state);
        return d;
    }
    std::shared_ptr<Z53Protocol> z53;
};

TEST_F(Z53Adapter, StateChangesReachProbeConnectionChanged)
{
    QSignalSpy changed(z53.get(), &Z53Protocol::probeConnectionChanged);
    // Only a change between zero and nonzero counts: 5 raises true, 7 raises nothing because the
    // probe is already connected, and 0 raises false. Four events therefore give two signals.
    emu->sendEvent(9405, info(5));
    emu->sendEvent(9405, info(7));
    emu->sendEvent(9405, {1, 2, 3});   // too short: dropped
    emu->sendEvent(9405, info(0));
    ASSERT_TRUE(waitFor([&] { return changed.count() >= 2; }));
    // Lets a signal still queued arrive, so that a third one would break the exact count below.
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 2);
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    EXPECT_FALSE(changed.at(1).at(0).toBool());
    EXPECT_FALSE(z53->probeConnected());

    QVariant other = QVariant::fromValue(QStringList{"x", "1"});
    EXPECT_FALSE(z53->receiveData(other));
    EXPECT_EQ(Z53Protocol::getModelName(0), "KES-485");
}

// The reply to the status-info command (8405 + 1000) carries the id of the
// status-info event, 9405. The reader thread hands every frame to the
// decoder hooked for its id before offering it to the waiting command, so
// the one reply both answers the caller and arrives as an event.
TEST_F(Z53Adapter, StatusInfoReplyIsAlsoTheEvent)
{
    QSignalSpy changed(z53.get(), &Z53Protocol::probeConnectionChanged);
    emu->setUnitState(3);
    Z52_status_info status{};
    ASSERT_EQ(Z52_get_status_info(conn(), &status, kWait), 0);
    EXPECT_EQ(ctab::getU32(status.bytes + 4), 3u);
    // The command can return before the event has reached the protocol object, so the signal has
    // to be waited for.
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
    EXPECT_TRUE(changed.at(0).at(0).toBool());
}

// ---- Z19 ----

class Z19Unit : public FileUnitFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start("7Z19-0005", kZ19ModelId));
        z19 = std::make_shared<Z19Protocol>();
        ASSERT_TRUE(device->registerProtocol(z19));
    }
    std::shared_ptr<Z19Protocol> z19;
};

TEST_F(Z19Unit, RecordsAndMemoryInFixedChunks)
{
    Z19_params params{};
    ASSERT_TRUE(z19->getParams(params));
    std::vector<uint8_t> newParams = pattern(8, 40);
    std::memcpy(params.bytes, newParams.data(), 8);
    ASSERT_TRUE(z19->setParams(params));
    EXPECT_EQ(emu->deviceFile("params"), newParams);
    Z19_params back{};
    ASSERT_TRUE(z19->getParams(back));
    EXPECT_TRUE(std::equal(newParams.begin(), newParams.end(), back.bytes));
    Z19_status status{};
    EXPECT_TRUE(z19->readStatus(status));
    Z19_mca_params mca{};
    EXPECT_TRUE(z19->getMCAParams(mca));
    EXPECT_TRUE(z19->setMCAParams(mca));

    // The capacity of 65535 leaves room for all 40000 bytes, yet the transfer is split at 15360:
    // two full chunks and 9280 left over. Address 1000 is an offset into the unit's memory.
    vemu::FileUnitLimits l;
    l.z19Capacity = 65535;
    emu->setFileLimits(l);
    emu->clearReceived();
    const auto data = pattern(40000, 6);
    ASSERT_EQ(Z19_write_mem(conn(), 1000, 40000, data.data(), kWait), 0);
    EXPECT_EQ(chunkLengths(sent(8403)), (std::vector<uint32_t>{15360, 15360, 9280}));
    const auto memory = emu->unitMemory();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin() + 1000));
    std::vector<uint8_t> back2(40000);
    ASSERT_EQ(Z19_read_mem(conn(), 1000, 40000, back2.data(), kWait), 0);
    EXPECT_EQ(back2, data);
    EXPECT_EQ(chunkLengths(sent(8404)), (std::vector<uint32_t>{15360, 15360, 9280}));
}

TEST_F(Z19Unit, SizesTheBufferCannotTakeFailBeforeAnyChunk)
{
    uint8_t small[100];
    EXPECT_EQ(Z19_data_buff_read(conn(), 1, 0, 0, "", small, sizeof small, kWait), -1)
        << "the status record is larger than the buffer";
    // The parameter record takes 8 bytes, so a capacity of 4 cannot hold it and the write must
    // fail with no chunk sent.
    vemu::FileUnitLimits l;
    l.z19Capacity = 4;
    emu->setFileLimits(l);
    Z19_params params{};
    EXPECT_EQ(Z19_write_params(conn(), &params, kWait), -1);
    EXPECT_EQ(sent(8404).size() + sent(8403).size(), 0u);

    int word = -1;
    // The name is cut to 15 letters here, against 21 for the Z52, and fills bytes 12 to 26 with a
    // zero at 27. The unit's refusal status, 2, becomes the result.
    EXPECT_EQ(Z19_data_buff_op(conn(), 9, 0, 0, "abcdefghijklmnopqrst", &word, kWait), 2) << "refused operation";
    const auto op = sent(8402).back();
    EXPECT_EQ(std::string(op.data.begin() + 12, op.data.begin() + 27), "abcdefghijklmno");
    EXPECT_EQ(op.data[27], 0);
    EXPECT_EQ(Z19_test(conn(), 1, 2, 3, 4, 5, kWait), 0);
    const auto test = sent(8401).back().data;
    // The first argument is followed by four zero bytes, so 2 starts at byte 8, and 3, 4 and 5
    // follow at 12, 16 and 20.
    EXPECT_EQ(test, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}));
}

TEST_F(Z19Unit, SpectrumEventsArriveWhole)
{
    QSignalSpy spectra(z19.get(), &Z19Protocol::spectrumData);
    emu->sendEvent(8601, pattern(1000, 1));   // short: dropped
    emu->sendEvent(8601, pattern(1036, 2));
    ASSERT_TRUE(waitFor([&] { return spectra.count() == 1; }));
    const auto s = spectra.at(0).at(0).value<std::shared_ptr<Z19_mca_spect>>();
    ASSERT_TRUE(s);
    EXPECT_EQ(std::vector<uint8_t>(s->bytes, s->bytes + 1036), pattern(1036, 2));
    QVariant other = QVariant::fromValue(Z52_status_info{});
    EXPECT_FALSE(z19->receiveData(other));
    EXPECT_EQ(Z19Protocol::getModelName(0), "PW-14");
}
