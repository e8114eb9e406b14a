// The Z62 controller (its status worker and node sweep) and the Z95
// handheld (its commands and file functions) against the emulator.

#include "tests/protocols/file_unit_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include "protocols/z62_protocol.h"
#include "protocols/z95_protocol.h"

using namespace vvtest;

namespace {

// Covers two devices that answer in different ways. Z62 status reads are handed to a worker, so
// the call reports only that the request was taken and each record comes back later as a Qt
// signal; the other Z62 calls and the Z95 calls return their result directly. The sweep tests
// therefore compare the order of requests on the wire with the order of signals. The Z95 tests
// check the data moved and the two arguments that each file function puts into its file operation.
constexpr int kWait = 1;
constexpr int kZ97ModelId = 24;   // the chain names every "K" serial but the adapter's Z97

template <class Rec> std::vector<uint8_t> bytesOf(const Rec& r) { return std::vector<uint8_t>(r.bytes, r.bytes + sizeof r.bytes); }

} // namespace

class Z62Unit : public FileUnitFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start("K62-0007", kZ97ModelId));
        z62 = std::make_shared<Z62Protocol>();
        ASSERT_TRUE(device->registerProtocol(z62));
    }
    std::shared_ptr<Z62Protocol> z62;
};

TEST(Z62CommandTable, CondenserRowsGoToNodeFiveAndTheRestTakeTheCallersNode)
{
    for (const auto& c : Z62_commands) {
        SCOPED_TRACE(c.name);
        const bool condenser = std::string(c.name).find("_cond_") != std::string::npos;
        EXPECT_EQ(c.node, condenser ? 5 : -1);
        // These four timeouts must cover the whole table: a new row with a longer timeout fails
        // here at 200 ms until its id gets a case of its own.
        EXPECT_EQ(c.timeoutMs, c.id == 8100 ? 60000 : c.id == 8103 ? 30000 : c.id == 8101 ? 500 : 200);
    }
}

TEST_F(Z62Unit, SweepReadsTheSubnetNodesInOrder)
{
    struct Case {
        int subnet;
        std::vector<uint16_t> nodes;
    };
    // Subnets 0x100 and 0x200 read their own node 4 and then 0x304, while 0x300 reads all three
    // nodes. 0x400 matches none, yet the request is still accepted.
    const Case cases[] = {{0x100, {0x104, 0x304}}, {0x200, {0x204, 0x304}}, {0x300, {0x104, 0x204, 0x304}}, {0x400, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subnet);
        emu->clearReceived();
        std::vector<std::pair<int, std::vector<uint8_t>>> got;   // kind, record
        // Declared after got, so it is destroyed first at the end of each pass. That drops the
        // three connections before the vector their lambdas refer to goes away.
        QObject ctx;
        QObject::connect(z62.get(), &Z62Protocol::statusHmiData, &ctx, [&](Z62_hmi_status s) { got.push_back({1, bytesOf(s)}); });
        QObject::connect(z62.get(), &Z62Protocol::statusHeaterData, &ctx, [&](Z62_heater_status s) { got.push_back({2, bytesOf(s)}); });
        QObject::connect(z62.get(), &Z62Protocol::statusEvapData, &ctx, [&](Z62_evap_status s) { got.push_back({3, bytesOf(s)}); });
        EXPECT_TRUE(z62->readStatusHHE(c.subnet));
        const size_t expected = 3 * c.nodes.size();
        if (expected == 0) {
            ASSERT_TRUE(z62->readStatusCond());   // a later request shows the sweep is over
            ASSERT_TRUE(emu->waitReceived(8303, 1, 5000));
            QTest::qWait(20);
        }
        ASSERT_TRUE(waitFor([&] { return got.size() >= expected; }));
        ASSERT_EQ(got.size(), expected);
        std::vector<std::pair<uint16_t, uint16_t>> wire;
        // Condenser reads, 8303, are left out because they are not part of the sweep and the empty
        // case sends one itself.
        for (const auto& r : emu->received())
            if (r.id >= 8301 && r.id <= 8304 && r.id != 8303)
                wire.push_back({r.id, r.word});
        ASSERT_EQ(wire.size(), expected);
        const uint16_t ids[] = {8301, 8302, 8304};
        const size_t sizes[] = {54, 152, 140};
        // Each node gives three records in the order HMI, heater, evaporator. For subnet 0x100, i
        // = 4 means node 0x304 and command 8302 with 152 bytes. The reply pattern is seeded with
        // id plus node, so a record from the wrong node would not match.
        for (size_t i = 0; i < expected; ++i) {
            const uint16_t node = c.nodes[i / 3];
            EXPECT_EQ(wire[i], std::make_pair(ids[i % 3], node));
            EXPECT_EQ(got[i].first, int(i % 3) + 1);
            EXPECT_EQ(got[i].second, vemu::replyPattern(uint16_t(ids[i % 3] + node), sizes[i % 3]));
        }
    }
}

TEST_F(Z62Unit, AFailedReadInASweepBlockLetsTheNextRun)
{
    // The fault hits the heater read of node 0x104 alone. The evaporator read after it and the
    // whole block of node 0x304 must still run, giving two evaporator records but one heater
    // record.
    emu->injectFault(errorStatus(8302, 0x104));
    QSignalSpy heater(z62.get(), &Z62Protocol::statusHeaterData);
    QSignalSpy evap(z62.get(), &Z62Protocol::statusEvapData);
    EXPECT_TRUE(z62->readStatusHHE(0x100));
    ASSERT_TRUE(waitFor([&] { return evap.count() == 2; }));
    // Gives a wrongly sent second heater signal time to arrive before the count is checked.
    QTest::qWait(20);
    EXPECT_EQ(heater.count(), 1) << "only node 0x304's";
}

TEST_F(Z62Unit, SingleUnitRequestsWrappersAndTheWorkerLifetime)
{
    QSignalSpy cond(z62.get(), &Z62Protocol::statusCondData);
    QSignalSpy hmi(z62.get(), &Z62Protocol::statusHmiData);
    EXPECT_TRUE(z62->readStatusCond());
    EXPECT_TRUE(z62->readStatusHmi(0x21));
    ASSERT_TRUE(waitFor([&] { return cond.count() == 1 && hmi.count() == 1; }));
    // The condenser request names no node; the seed 8303 + 5 shows that it went to node 5.
    EXPECT_EQ(bytesOf(cond.at(0).at(0).value<Z62_cond_status>()), vemu::replyPattern(8303 + 5, 136));

    EXPECT_EQ(z62->getFwVersion(3), "Z62-1.07");
    emu->injectFault(errorStatus(8001));
    EXPECT_EQ(z62->getFwVersion(3), "");
    EXPECT_EQ(Z62_get_serial(conn(), 1, nullptr, kWait), 0);
    Z62_heater_params params{};
    params.bytes[0] = 42;
    ASSERT_TRUE(z62->setParamsHeat(0x102, params));
    Z62_heater_params back{};
    ASSERT_TRUE(z62->getParamsHeat(0x102, back));
    EXPECT_EQ(back.bytes[0], 42);
    int erased = -1;
    ASSERT_TRUE(z62->eraseExtFlash(7, erased));
    EXPECT_EQ(erased, 4096);
    const std::vector<uint8_t> block = pattern(64, 9);
    ASSERT_TRUE(z62->writeExtFlash(7, 3, block.data(), 64));
    unsigned char read[64] = {};
    ASSERT_TRUE(z62->readExtFlash(7, 3, read));
    EXPECT_EQ(std::vector<uint8_t>(read, read + 64), block);
    std::vector<uint8_t> huge(kZ62MaxFlashData + 1);
    // The 64-byte write above also sent an 8102, so the log is cleared to show that the block one
    // byte over the limit never leaves the host.
    emu->clearReceived();
    EXPECT_FALSE(z62->writeExtFlash(7, 4, huge.data(), unsigned(huge.size())));
    EXPECT_EQ(sent(8102).size(), 0u);
    ASSERT_TRUE(z62->flashFW(7, true, 99));
    EXPECT_EQ(sent(8103).back().data, (std::vector<uint8_t>{1, 0, 0, 0, 99, 0, 0, 0}));
    Z62_cond_mode_manual mode{};
    EXPECT_TRUE(z62->setCondModeManual(mode));
    EXPECT_EQ(sent(8413).back().word, 5);

    // The worker ends some time after unbind returns, hence the wait. Afterwards isBound still
    // says true while status requests are refused, so it cannot be used to tell whether a request
    // will be taken.
    EXPECT_EQ(detail::PollWorker::live(), 1);
    z62->unbind();
    EXPECT_TRUE(waitFor([] { return detail::PollWorker::live() == 0; }));
    EXPECT_TRUE(z62->isBound()) << "unbind keeps the connection id";
    EXPECT_FALSE(z62->readStatusCond());
}

// ---- Z95 ----

class Z95Unit : public FileUnitFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start("D95-0001", kZ95ModelId));
        z95 = std::make_shared<Z95Protocol>();
        ASSERT_TRUE(device->registerProtocol(z95));
    }
    // The last file operation's two arguments.
    std::pair<uint32_t, uint32_t> args(uint32_t op) const
    {
        const auto ops = fileOps(op);
        return ops.empty() ? std::make_pair(0u, 0u) : std::make_pair(u32At(ops.back().data, 28), u32At(ops.back().data, 32));
    }
    std::shared_ptr<Z95Protocol> z95;
};

TEST_F(Z95Unit, FileFunctions)
{
    const auto raw = pattern(20 * 512, 1);
    emu->putDeviceFile("log/sd_raw", raw);
    std::vector<char> data(4 * 512);
    unsigned bytesRead = 0;
    // Start and count are in sectors of 512 bytes: sector 10 begins at byte 5120, and four sectors
    // make the 2048 bytes reported.
    ASSERT_TRUE(z95->getSdRawData(10, 4, data.data(), &bytesRead));
    EXPECT_EQ(bytesRead, 2048u);
    EXPECT_EQ(args(3), std::make_pair(10u, 4u));
    // The cast is needed because char may be signed: a byte of 0x80 or more would otherwise
    // compare as negative and never match.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), raw.begin() + 10 * 512,
                           [](char a, uint8_t b) { return uint8_t(a) == b; }));
    unsigned sectors = 0;
    ASSERT_TRUE(z95->getSdRawSectors(&sectors));
    EXPECT_EQ(sectors, 20u);

    auto windows = pattern(300, 3);
    ASSERT_TRUE(z95->setIpWindows(reinterpret_cast<char*>(windows.data()), 300, 2));
    EXPECT_EQ(args(4), std::make_pair(2u, 300u));
    EXPECT_EQ(emu->deviceFile("log/ip_windows"), windows);
    char name[] = "log/ip_windows";
    unsigned length = 0;
    ASSERT_TRUE(z95->getIpWindowsLen(name, &length));
    EXPECT_EQ(length, 300u);

    Z95_conc_lut lut{};
    lut.bytes[5] = 55;
    ASSERT_TRUE(z95->setConcLut(&lut, 6));
    Z95_conc_lut lutBack{};
    ASSERT_TRUE(z95->getConcLut(&lutBack, 6));
    EXPECT_EQ(args(3), std::make_pair(6u, 0u));
    EXPECT_EQ(lutBack.bytes[5], 55);

    // The unit now offers chunks of 1 MiB, but the Z95 must keep each request within 0xFFFF. The
    // 120000 bytes therefore need two chunks.
    vemu::FileUnitLimits big;
    big.readChunk = 1 << 20;
    emu->setFileLimits(big);
    emu->putDeviceFile("log/info", pattern(120000, 4));
    emu->clearReceived();
    auto table = std::make_unique<Z95_record_table>();
    ASSERT_TRUE(z95->readTableRecord(*table));
    EXPECT_EQ(bytesOf(*table), pattern(120000, 4));
    for (const auto& c : sent(8404))
        EXPECT_LE(u32At(c.data, 4), 0xFFFFu);
    EXPECT_EQ(sent(8404).size(), 2u);

    emu->injectFault(errorStatus(8402));
    // Preset to 77 to show that a failed call zeroes the figure instead of leaving the old one.
    sectors = 77;
    EXPECT_FALSE(z95->getSdRawSectors(&sectors));
    EXPECT_EQ(sectors, 0u);
}

TEST_F(Z95Unit, CommandsAndModelRevision)
{
    Z95_params params{};
    // Marking byte 251 shows that the round trip carries the record at least that far.
    params.bytes[251] = 9;
    ASSERT_TRUE(z95->setParams(params));
    Z95_params back{};
    ASSERT_TRUE(z95->getParams(back));
    EXPECT_EQ(back.bytes[251], 9);
    Z95_head_info info{};
    int status = -1;
    ASSERT_TRUE(z95->getHeadInfo(&info, &status));
    EXPECT_EQ(status, 0);
    // The call fails, but the unit's status, 1, still reaches the caller through the pointer.
    emu->injectFault(errorStatus(8521));
    EXPECT_FALSE(z95->setHeadInfo(&info, &status));
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(z95->deleteRecord(0x01020304));
    // The index goes out as 32 bits with the low byte first, so 0x01020304 arrives as 4, 3, 2, 1.
    EXPECT_EQ(sent(8206).back().data, (std::vector<uint8_t>{4, 3, 2, 1}));
    ASSERT_TRUE(z95->resetTableRecord(7));
    EXPECT_EQ(sent(8545).back().data, (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_TRUE(z95->recreateDataPartition());
    Z95_gps_scanner_data gps{};
    EXPECT_TRUE(z95->getGpsScanner(&gps));
    ASSERT_TRUE(z95->setModelRev(5));
    int rev = 0;
    ASSERT_TRUE(z95->getModelRev(&rev));
    EXPECT_EQ(rev, 5);
    QVariant any;
    EXPECT_FALSE(z95->receiveData(any));
}
