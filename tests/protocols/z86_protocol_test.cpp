// The Z86 against the emulated unit: the status poll in the device object's
// worker thread, its spectra and log entries, the worker's lifetime across
// reconnections, the spectrum sum and the energy calibration.

#include "tests/protocols/file_unit_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>

#include "protocols/z86_protocol.h"

using namespace vvtest;

namespace {

// The counters stand at bytes 0, 20 and 24 of the 88-byte record. 0xABCD at byte 40 is a marker,
// which the poll test reads back to show that the bytes reach the receiver of the signal.
std::vector<uint8_t> status(uint32_t statusCounter, uint32_t spectrumCounter, uint32_t logCounter)
{
    std::vector<uint8_t> d(88, 0);
    putU32(d, 0, statusCounter);
    putU32(d, 20, spectrumCounter);
    putU32(d, 24, logCounter);
    putU32(d, 40, 0xABCD);
    return d;
}

// A spectrum file of n channels of `width` bytes: channel i holds base + i.
std::vector<uint8_t> spectrumFile(uint16_t n, uint16_t width, uint32_t base)
{
    // A 32-byte header is followed by the samples: 512 channels take 32 + 1024 bytes at width 2
    // and 32 + 2048 at width 4. Any width other than 2 is written as 4-byte samples, though the
    // header keeps the number given.
    std::vector<uint8_t> d(32 + size_t(n) * (width == 2 ? 2 : 4), 0);
    putU32(d, 0, 1000);   // total
    putU32(d, 4, 17);     // pileup
    putU32(d, 8, 900);    // live
    putU32(d, 12, 1000);  // clock
    putU32(d, 16, 5);     // sequence
    putU16(d, 24, n);
    putU16(d, 26, width);
    putU16(d, 28, 73);
    for (uint16_t i = 0; i < n; ++i) {
        if (width == 2)
            putU16(d, 32 + 2 * size_t(i), uint16_t(base + i));
        else
            putU32(d, 32 + 4 * size_t(i), base + i);
    }
    return d;
}

// Words 1 and 3 are fixed at different values, so that a mixed-up order shows. word0 + 1 is the
// number of ring entries, 99 standing for 100, and with word2 set to 1 a request reads no entry.
std::vector<uint8_t> logInfo(uint32_t word0, uint32_t word2)
{
    std::vector<uint8_t> d(16, 0);
    putU32(d, 0, word0);
    putU32(d, 4, 11);
    putU32(d, 8, word2);
    putU32(d, 12, 33);
    return d;
}

std::vector<uint8_t> stateEvent(uint32_t state)
{
    std::vector<uint8_t> d(8, 0);
    putU32(d, 4, state);
    return d;
}

} // namespace

class Z86Unit : public FileUnitFixture {
protected:
    void SetUp() override
    {
        // An ASSERT inside a helper ends just that helper; the wrapper makes SetUp stop as well.
        // The device files have to be in place before bindProtocol(), because the worker reads
        // run/status once it is bound and takes the counters 1, 1 and 1 as its base.
        ASSERT_NO_FATAL_FAILURE(start("8Z86-0042", kZ86ModelId));
        emu->putDeviceFile("run/status", status(1, 1, 1));
        emu->putDeviceFile("run/spec/sec512", spectrumFile(512, 2, 10));
        emu->putDeviceFile("run/spec/sec1024", spectrumFile(512, 4, 70000));
        emu->putDeviceFile("run/spec/stab512", spectrumFile(512, 2, 20));
        emu->putDeviceFile("log/stab/info", logInfo(99, 0));
        for (int n : {0, 4, 7})
            emu->putDeviceFile("log/stab/rec/" + std::to_string(n), pattern(2136, uint8_t(n)));
        ASSERT_NO_FATAL_FAILURE(bindProtocol());
    }

    // Returns once the worker's first read request has reached the emulator. A test that replaced
    // run/status before that could have its new counters taken as the base and then see no rise.
    void bindProtocol()
    {
        z86 = std::make_shared<Z86Protocol>();
        ASSERT_TRUE(device->registerProtocol(z86));
        ASSERT_NE(z86->worker(), nullptr);
        // The worker reads its comparison base first, in its own thread.
        ASSERT_TRUE(emu->waitReceived(8402, 1, 5000));
    }

    // One announcement of new data; returns when the poll it starts is over
    // and its signals are delivered.
    void announce()
    {
        QSignalSpy requests(z86.get(), qOverload<>(&Z86Protocol::readStatus));
        emu->sendEvent(9405, stateEvent(88));
        ASSERT_TRUE(waitFor([&] { return requests.count() == 1; }));
        // The poll was queued to the worker first: this runs after it.
        QMetaObject::invokeMethod(const_cast<QObject*>(z86->worker()), [] {}, Qt::BlockingQueuedConnection);
        // The worker's signals cross threads as queued events, so they reach the spies when this
        // thread processes its events. After this a count of 0 means that nothing was emitted, not
        // that something is still on its way.
        QCoreApplication::processEvents();
    }

    std::shared_ptr<Z86Protocol> z86;
};

TEST_F(Z86Unit, PollRunsInTheWorkerThreadAndSignalsArriveInTheGuiThread)
{
    auto* worker = const_cast<detail::Z86AsyncHandler*>(
        static_cast<const detail::Z86AsyncHandler*>(z86->worker()));
    // Written in the worker's thread and read in the test's, hence atomic. statusThread and got
    // need no such care, because their lambda runs in the thread z86 lives in, which is this one.
    std::atomic<QThread*> pollThread{nullptr};
    QObject::connect(worker, &detail::Z86AsyncHandler::statusChanged, worker,
                     [&](const Z86_status&) { pollThread = QThread::currentThread(); }, Qt::DirectConnection);
    QThread* statusThread = nullptr;
    Z86_status got{};
    QObject::connect(z86.get(), &Z86Protocol::statusChanged, z86.get(), [&](const Z86_status& s) {
        statusThread = QThread::currentThread();
        got = s;
    });
    QSignalSpy lin(z86.get(), &Z86Protocol::spectrumSecLin);
    QSignalSpy raw(z86.get(), &Z86Protocol::spectrumSecRaw);
    QSignalSpy stab(z86.get(), &Z86Protocol::spectrumStab);
    QSignalSpy added(z86.get(), &Z86Protocol::stabEntryAdded);

    // Log counter 5 with a ring of 100 entries: the entry at base 4.
    emu->putDeviceFile("run/status", status(2, 2, 5));
    emu->sendEvent(9405, stateEvent(88));
    // The spectra are counted below without another wait, so this relies on the log entry being
    // signalled after them.
    ASSERT_TRUE(waitFor([&] { return statusThread != nullptr && added.count() == 1; }));
    EXPECT_EQ(statusThread, QThread::currentThread());
    EXPECT_NE(pollThread.load(), nullptr);
    EXPECT_NE(pollThread.load(), QThread::currentThread());
    EXPECT_EQ(pollThread.load(), z86->worker()->thread());
    EXPECT_EQ(ctab::getU32(got.bytes + 40), 0xABCDu);

    ASSERT_EQ(lin.count(), 1);
    ASSERT_EQ(raw.count(), 1);
    ASSERT_EQ(stab.count(), 1);
    auto linS = std::dynamic_pointer_cast<Z86Spectrum>(lin.at(0).at(0).value<std::shared_ptr<Spectrum>>());
    auto rawS = std::dynamic_pointer_cast<Z86Spectrum>(raw.at(0).at(0).value<std::shared_ptr<Spectrum>>());
    auto stabS = std::dynamic_pointer_cast<Z86Spectrum>(stab.at(0).at(0).value<std::shared_ptr<Spectrum>>());
    ASSERT_TRUE(linS && rawS && stabS);
    EXPECT_EQ(linS->data().size(), 512);
    EXPECT_EQ(linS->data().at(3), 13) << "16-bit samples";
    EXPECT_EQ(rawS->data().at(3), 70003) << "32-bit samples";
    EXPECT_EQ(linS->type(), "Second");
    EXPECT_EQ(stabS->type(), "Stabilization");
    EXPECT_EQ(linS->pileup(), 17u);
    EXPECT_EQ(linS->liveTime(), 900u);
    EXPECT_EQ(linS->fwhmCs137(), 73.0f);

    const auto entry = added.at(0).at(0).value<Z86_stab_log_entry>();
    EXPECT_TRUE(std::equal(entry.bytes, entry.bytes + 2136, pattern(2136, 4).begin()));
    const auto reads = fileOps(3);
    // Index and base travel as separate words at bytes 28 and 32 of the request; their sum, 0 + 4,
    // is the ring position read.
    EXPECT_EQ(u32At(reads.back().data, 28), 0u);   // index
    EXPECT_EQ(u32At(reads.back().data, 32), 4u);   // base
}

// Starts from the base 1, 1, 1. A poll compares the counters in the file with the base and signals
// what has risen above it, but the base moves on only when the status counter is among them. Until
// then a raised spectrum counter is signalled again at each poll.
TEST_F(Z86Unit, OnlyAStatusCounterRiseMovesTheBase)
{
    QSignalSpy changed(z86.get(), &Z86Protocol::statusChanged);
    QSignalSpy lin(z86.get(), &Z86Protocol::spectrumSecLin);
    QSignalSpy added(z86.get(), &Z86Protocol::stabEntryAdded);
    ASSERT_NO_FATAL_FAILURE(announce());   // nothing rose
    EXPECT_EQ(changed.count() + lin.count() + added.count(), 0);
    emu->putDeviceFile("run/status", status(1, 2, 1));
    ASSERT_NO_FATAL_FAILURE(announce());
    EXPECT_EQ(lin.count(), 1);
    ASSERT_NO_FATAL_FAILURE(announce());   // the spectrum counter is still above the base
    EXPECT_EQ(lin.count(), 2);
    // Status 2 is above the base 1, so this poll signals the status and, with the spectrum counter
    // still above its base, the spectrum a third time. Both bases are then 2, and the next poll of
    // the same file signals neither.
    emu->putDeviceFile("run/status", status(2, 2, 1));
    ASSERT_NO_FATAL_FAILURE(announce());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(lin.count(), 3);
    ASSERT_NO_FATAL_FAILURE(announce());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(lin.count(), 3);
    // Log counter 1 with a ring of 1 entry: base 0.
    emu->putDeviceFile("log/stab/info", logInfo(0, 0));
    emu->putDeviceFile("run/status", status(2, 2, 2));
    ASSERT_NO_FATAL_FAILURE(announce());
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(u32At(fileOps(3).back().data, 32), 0u);
}

TEST_F(Z86Unit, WorkersAreReleasedOnDisconnectAndAReconnectWorksAgain)
{
    EXPECT_EQ(detail::PollWorker::live(), 1);
    device->disconnect();
    // The release may finish after disconnect() has returned, so the count is waited for.
    ASSERT_TRUE(waitFor([] { return detail::PollWorker::live() == 0; }));
    EXPECT_EQ(z86->worker(), nullptr);

    QSignalSpy connected(device.get(), &ZXXDevice::connected);
    ASSERT_TRUE(device->connect(emulatorConnString(emu->port())));
    ASSERT_TRUE(connected.wait(10000));
    // Forgets the requests of the first connection; otherwise an old 8402 would end the wait below
    // at once.
    emu->clearReceived();
    ASSERT_TRUE(device->registerProtocol(z86));
    ASSERT_TRUE(emu->waitReceived(8402, 1, 5000));
    EXPECT_EQ(detail::PollWorker::live(), 1);

    QSignalSpy changed(z86.get(), &Z86Protocol::statusChanged);
    emu->putDeviceFile("run/status", status(9, 1, 1));
    emu->sendEvent(9405, stateEvent(88));
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
    // Leaves time for a second signal: a worker left over from the first connection would answer
    // the same event and make the count 2.
    QTest::qWait(50);
    EXPECT_EQ(changed.count(), 1) << "one worker answers";

    // Binding again replaces the worker; the end of its thread releases it too.
    QThread other;
    other.start();
    z86->bind(device->connId(), &other);
    EXPECT_TRUE(waitFor([] { return detail::PollWorker::live() == 1; }));
    EXPECT_EQ(z86->worker()->thread(), &other);
    other.quit();
    // The thread must have ended before other is destroyed. Once wait() returns the worker has to
    // be gone already, so the checks that follow do not poll for it.
    other.wait();
    EXPECT_EQ(detail::PollWorker::live(), 0);
    EXPECT_EQ(z86->worker(), nullptr);
    z86->unbind();
}

TEST_F(Z86Unit, LogEntryOnRequestAndStateCodes)
{
    QSignalSpy entries(z86.get(), &Z86Protocol::stabLogEntry);
    EXPECT_TRUE(z86->stabLogRead(3, 4));   // ring position 7
    ASSERT_TRUE(waitFor([&] { return entries.count() == 1; }));
    auto e = entries.at(0).at(0).value<Z86_stab_log_entry>();
    EXPECT_TRUE(std::equal(e.bytes, e.bytes + 2136, pattern(2136, 7).begin()));

    EXPECT_TRUE(z86->stabLogRead(50, 51));   // nothing there: the first word alone
    ASSERT_TRUE(waitFor([&] { return entries.count() == 2; }));
    e = entries.at(1).at(0).value<Z86_stab_log_entry>();
    EXPECT_TRUE(std::all_of(e.bytes + 4, e.bytes + sizeof e.bytes, [](uint8_t b) { return b == 0; }));

    emu->putDeviceFile("log/stab/info", logInfo(99, 1));
    const size_t before = fileOps(3).size();
    EXPECT_TRUE(z86->stabLogRead(0, 0));
    // One more file operation shows that the request has been handled; the pause after it gives an
    // entry that should not come the time to turn up.
    ASSERT_TRUE(waitFor([&] { return fileOps(3).size() == before + 1; }));
    QTest::qWait(50);
    EXPECT_EQ(entries.count(), 2) << "word 2 set: nothing read";

    // The outputs come in the order word 2, 0, 1, 3, so the expected list is 1, 99, 11, 33. The
    // preset 9 is none of these and would expose an output left unwritten.
    unsigned w2 = 9, w0 = 9, w1 = 9, w3 = 9;
    ASSERT_TRUE(z86->stabLogInfo(w2, w0, w1, w3));
    EXPECT_EQ(std::vector<unsigned>({w2, w0, w1, w3}), std::vector<unsigned>({1, 99, 11, 33}));
    ASSERT_TRUE(z86->stabLogClear());
    EXPECT_FALSE(emu->deviceFile("log/stab/rec/7"));

    ASSERT_TRUE(z86->setStab(Z86Protocol::STAB_RUNNING));
    Z86Protocol::StabState state = Z86Protocol::STAB_OFF;
    ASSERT_TRUE(z86->getStab(state));
    EXPECT_EQ(state, Z86Protocol::STAB_RUNNING);

    QSignalSpy disconnected(device.get(), &ZXXDevice::disconnected);
    emu->sendEvent(9405, stateEvent(0));
    ASSERT_TRUE(disconnected.wait(5000)) << "state 0 closes the connection";
    EXPECT_FALSE(z86->isBound());
}

TEST(Z86Protocol, WithoutAThreadThereIsNoWorker)
{
    Z86Protocol p;
    // With no thread to run in, no worker is made. An announcement is still accepted and passed on
    // as a signal, but a log request has nobody to carry it out and returns false.
    p.bind(-1, nullptr);
    QSignalSpy requests(&p, qOverload<>(&Z86Protocol::readStatus));
    Z52_status_info info{};
    ctab::RecordWriter(info).u32(4, 88);
    QVariant announce = QVariant::fromValue(info);
    EXPECT_TRUE(p.receiveData(announce));
    EXPECT_EQ(requests.count(), 1) << "emitted to nobody";
    EXPECT_FALSE(p.stabLogRead(0, 0));
    QVariant other = QVariant::fromValue(QStringList{});
    EXPECT_FALSE(p.receiveData(other));
}

TEST(Z86Protocol, FilePathsModelNameAndLogEntryCheck)
{
    EXPECT_EQ(Z86Protocol::getFilePath(Z86Protocol::DeviceFilePaths(3)), "run/spec/sec512");
    EXPECT_EQ(Z86Protocol::getFilePath(Z86Protocol::DeviceFilePaths(12)), "run/spec/stab512");
    EXPECT_EQ(Z86Protocol::getFilePath(Z86Protocol::STATUS), "run/status");
    EXPECT_EQ(Z86Protocol::getFilePath(Z86Protocol::DeviceFilePaths(0)), "");
    EXPECT_EQ(Z86Protocol::getModelName(0), "PW-66");

    Z86_stab_log_entry entry{};
    EXPECT_FALSE(Z86Protocol::isLogEntryValid(entry));   // word 0 equals the byte sum, 0
    entry.bytes[10] = 0xFF;                               // -1
    entry.bytes[11] = 5;
    EXPECT_TRUE(Z86Protocol::isLogEntryValid(entry));    // the sum is 4
    entry.bytes[0] = 0x80;                                // -128: the sum becomes -124
    EXPECT_TRUE(Z86Protocol::isLogEntryValid(entry));
    // Word 0 is itself part of the sum, so storing a sum there changes it: its four bytes add -124
    // - 3 = -127, and with the 4 from bytes 10 and 11 the total is -123, not the stored -124.
    ctab::RecordWriter(entry).u32(0, 0xFFFFFF84u);        // -124 in all four bytes: -1 * 3 + -124
    EXPECT_TRUE(Z86Protocol::isLogEntryValid(entry));
}

TEST(Z86Spectrum, SumAddsPileupAndKeepsStabilization)
{
    const QList<int> counts{1, 2, 3};
    Z86Spectrum second(counts, 1, 1, 6, 1, 7, 10, "Second");
    Z86Spectrum stab(counts, 1, 1, 6, 1, 7, 5, "Stabilization");
    Spectrum plain(counts, 1, 1, 6, 1, 7);
    Z86Spectrum sum = second;
    sum += stab;
    EXPECT_EQ(sum.type(), "Stabilization");
    EXPECT_EQ(sum.pileup(), 15u);
    Z86Spectrum sum2 = stab;
    sum2 += second;
    EXPECT_EQ(sum2.type(), "Stabilization");
    // A plain spectrum brings no pileup, so that stays at 10 + 5 = 15 while the counts still grow:
    // channel 2 ends at 3 + 3 + 3 = 9.
    sum2 += plain;
    EXPECT_EQ(sum2.pileup(), 15u);
    EXPECT_EQ(sum2.data().at(2), 9);
}

// ---- Energy calibration ----

TEST(Z86EnergyCalib, Cases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float p1, p2, q1, q2, exponent;
        unsigned short hv;
        short offset, gain;
        int result;
        unsigned short hvOut;
        short offsetOut, gainOut;
        int coarseOut;
    };
    // The scale k is (p1 - p2) / (q1 - q2). Fine gain: 100 / 97.5 = 1.0256, and 8192 * k gives
    // 8402. Coarse: 100 / 95 = 1.0526 is above 1.05, so hv changes instead of gain, 1000 times the
    // square root of k, cut to 1025. Offset: k is 1 and p1 - q1 is 10, which adds 10 * 64 = 640 to
    // 5. The rows with -1 have no usable result, such as 100 / 0, and must leave every value as it
    // was.
    const Case cases[] = {
        {"fine gain", 200, 100, 195, 97.5f, 2, 1000, 0, 8192, 0, 1000, 0, 8402, 0},
        {"coarse: k above 1.05", 200, 100, 190, 95, 2, 1000, 0, 8192, 0, 1025, 0, 8192, 1},
        {"offset moves", 210, 110, 200, 100, 2, 1000, 5, 8192, 0, 1000, 645, 8192, 0},
        {"q1 = q2", 200, 100, 95, 95, 2, 1000, 3, 8192, -1, 1000, 3, 8192, 7},
        {"all equal", 100, 100, 95, 95, 2, 1000, 3, 8192, -1, 1000, 3, 8192, 7},
        {"NaN peak", nan, 100, 190, 95, 2, 1000, 3, 8192, -1, 1000, 3, 8192, 7},
        {"infinite peak", inf, 100, 190, 95, 2, 1000, 3, 8192, -1, 1000, 3, 8192, 7},
        {"exponent 0 when coarse", 200, 100, 190, 95, 0, 1000, 3, 8192, -1, 1000, 3, 8192, 7},
        {"negative scale under the root", 100, 200, 190, 95, 2, 1000, 3, 8192, -1, 1000, 3, 8192, 7},
        {"offset beyond 32 bits", 1e9f, 1e9f - 1, 2, 1, 2, 1000, 3, 8192, -1, 1000, 3, 8192, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned short hv = c.hv;
        short offset = c.offset, gain = c.gain;
        // A successful call writes 0 or 1 here, so a 7 that survives shows that a failed one wrote
        // nothing.
        int coarse = 7;
        EXPECT_EQ(Z86_energy_calib(c.p1, c.p2, c.q1, c.q2, c.exponent, &hv, &offset, &gain, &coarse), c.result);
        EXPECT_EQ(hv, c.hvOut);
        EXPECT_EQ(offset, c.offsetOut);
        EXPECT_EQ(gain, c.gainOut);
        EXPECT_EQ(coarse, c.coarseOut);
    }
    Z86Protocol p;
    unsigned short hv = 1000;
    short offset = 0, gain = 8192;
    int coarse = 0;
    // Both differences are 0, so this call fails. The next one uses the same variables and reaches
    // 8402 only if gain is still 8192.
    EXPECT_FALSE(p.energyCalib(1, 1, 2, 2, 2, hv, offset, gain, coarse));
    EXPECT_TRUE(p.energyCalib(200, 100, 195, 97.5f, 2, hv, offset, gain, coarse));
    EXPECT_EQ(gain, 8402);
}
