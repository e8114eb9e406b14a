// Segment file transfers and calibration loading against the emulated core
// logger, whose segments hold the default calibration in "/params/calib".
// The binary runs a Qt event loop without widgets and links only the device,
// protocol and analysis libraries: neither the transfer nor the assay engine
// shows a window (a message box here would end the run).

#include "analysis/calculate_assay.h"
#include "protocols/device_calib_utils.h"
#include "assay_fixtures.h"
#include "tests/protocols/logger_fixture.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace assaytest;

namespace {

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

QByteArray readLocal(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

uint32_t u32At(const std::vector<uint8_t>& d, size_t at)
{
    return d.size() < at + 4 ? 0xFFFFFFFFu
                              : static_cast<uint32_t>(d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (d[at + 3] << 24));
}

// The requests of one command to a node, each once: a try sent again after a
// time-out (the same frame right after it, as on a loaded machine) is not
// counted again.
std::vector<vemu::Received> asked(const vemu::Emulator& emu, int command, int node)
{
    std::vector<vemu::Received> out;
    const vemu::Received* previous = nullptr;
    for (const vemu::Received& r : emu.received()) {
        const bool again = previous && previous->id == r.id && previous->word == r.word && previous->data == r.data;
        previous = &r;
        if (!again && r.id == command && r.word == node)
            out.push_back(r);
    }
    return out;
}

size_t countAsked(const vemu::Emulator& emu, int command, int node)
{
    return asked(emu, command, node).size();
}

// (length, offset) of every read or write request to a node.
std::vector<std::pair<uint32_t, uint32_t>> requests(const vemu::Emulator& emu, int command, int node)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const vemu::Received& r : asked(emu, command, node))
        out.push_back({u32At(r.data, 0), u32At(r.data, 4)});
    return out;
}

vemu::Fault fault(int command, int node, vemu::Fault::Kind kind = vemu::Fault::Kind::ErrorStatus)
{
    vemu::Fault f;
    f.kind = kind;
    f.command = command;
    f.node = node;
    return f;
}

class SegmentFiles : public vvtest::LoggerFixture {
protected:
    // No discovery answers: other tests' discovery runs must not see this logger.
    void SetUp() override
    {
        vemu::Config config;
        config.discovery = false;
        startLogger(config);
    }

    InTempDir cwd;
    QString local(const char* name) const { return QString::fromStdString(cwd.file(name)); }
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

} // namespace

TEST_F(SegmentFiles, DownloadInBlocks)
{
    struct Case {
        size_t size;
        Pairs reads;
    } cases[] = {
        {1300, {{512, 0}, {512, 512}, {512, 1024}}},
        {1024, {{512, 0}, {512, 512}, {512, 1024}}},  // ends with an empty block
        {0, {{512, 0}}},
    };
    DeviceCalibUtils utils(z71);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto data = pattern(c.size);
        emu->putUnitFile(17, "/params/calib/blob.bin", data);
        emu->clearReceived();
        ASSERT_EQ(utils.downloadFileFromSegment(17, "/params/calib/blob.bin", local("blob.bin")), 0);
        EXPECT_EQ(readLocal(local("blob.bin")), QByteArray(reinterpret_cast<const char*>(data.data()), c.size));
        EXPECT_EQ(requests(*emu, kZ71CmdFopReadFile, 17), c.reads);
        EXPECT_EQ(countAsked(*emu, kZ71CmdFopCloseFile, 17), 2u);  // before the open and at the end
    }
}

TEST_F(SegmentFiles, UploadInBlocksAndReportsTheOutcome)
{
    const auto data = pattern(1300);
    QFile f(local("up.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
    f.close();

    DeviceCalibUtils utils(z71);
    emu->clearReceived();
    EXPECT_EQ(utils.uploadFileToDevice(18, local("up.bin"), "/params/calib/up.bin"), DeviceCalibUtils::UploadOk);
    EXPECT_EQ(emu->unitFile(18, "/params/calib/up.bin"), data);
    EXPECT_EQ(requests(*emu, kZ71CmdFopWriteFile, 18), (Pairs{{512, 0}, {512, 512}, {276, 1024}}));
    EXPECT_EQ(countAsked(*emu, kZ71CmdFopCreateDir, 18), 1u);

    // A failed open is reported, and every block and the close are still sent.
    emu->injectFault(fault(kZ71CmdFopOpenFile, 18));
    emu->clearReceived();
    EXPECT_EQ(utils.uploadFileToDevice(18, local("up.bin"), "/params/calib/up2.bin"),
              DeviceCalibUtils::UploadOpenFailed);
    EXPECT_EQ(countAsked(*emu, kZ71CmdFopWriteFile, 18), 3u);
    EXPECT_EQ(countAsked(*emu, kZ71CmdFopCloseFile, 18), 2u);
    emu->clearFaults();

    // A failed block write, a missing local file and a failed close are reported too.
    emu->injectFault(fault(kZ71CmdFopWriteFile, 18));
    EXPECT_EQ(utils.uploadFileToDevice(18, local("up.bin"), "/params/calib/up3.bin"),
              DeviceCalibUtils::UploadWriteFailed);
    emu->clearFaults();
    emu->clearReceived();
    EXPECT_EQ(utils.uploadFileToDevice(18, local("none.bin"), "/params/calib/up4.bin"),
              DeviceCalibUtils::UploadLocalFailed);
    EXPECT_EQ(countAsked(*emu, kZ71CmdFopWriteFile, 18), 0u);
    EXPECT_EQ(countAsked(*emu, kZ71CmdFopCloseFile, 18), 2u);
    vemu::Fault closeFault = fault(kZ71CmdFopCloseFile, 18);
    closeFault.count = 2;  // the close before the open and the final one
    emu->injectFault(closeFault);
    EXPECT_EQ(utils.uploadFileToDevice(18, local("up.bin"), "/params/calib/up5.bin"),
              DeviceCalibUtils::UploadCloseFailed);
    emu->clearFaults();
}

TEST_F(SegmentFiles, DownloadFailures)
{
    DeviceCalibUtils utils(z71);
    emu->putUnitFile(18, "/params/calib/blob.bin", pattern(700));

    // No segment: no device command at all.
    emu->clearReceived();
    EXPECT_EQ(utils.downloadFileFromSegment(-1, "/params/calib/blob.bin", local("a.bin")), -1);
    EXPECT_TRUE(emu->received().empty());

    // A missing device file leaves no local file.
    EXPECT_EQ(utils.downloadFileFromSegment(18, "/params/calib/none.bin", local("b.bin")), -2);
    EXPECT_FALSE(QFile::exists(local("b.bin")));

    // A failed block read.
    emu->injectFault(fault(kZ71CmdFopReadFile, 18));
    EXPECT_EQ(utils.downloadFileFromSegment(18, "/params/calib/blob.bin", local("c.bin")), 254);
    emu->clearFaults();

    // A local file that cannot be written fails, closing the device file.
    emu->clearReceived();
    EXPECT_EQ(utils.downloadFileFromSegment(18, "/params/calib/blob.bin", local("missing-dir/d.bin")),
              DeviceCalibUtils::DownloadLocalFailed);
    EXPECT_EQ(countAsked(*emu, kZ71CmdFopCloseFile, 18), 2u);

    // A device that claims more bytes than a block: only a block is taken.
    std::vector<uint8_t> reply(4 + 600, 0xAB);
    reply[0] = 600 & 0xFF;
    reply[1] = 600 >> 8;
    reply[2] = reply[3] = 0;
    vemu::Fault big = fault(kZ71CmdFopReadFile, 18, vemu::Fault::Kind::Reply);
    big.data = reply;
    big.count = 1;
    emu->injectFault(big);
    EXPECT_EQ(utils.downloadFileFromSegment(18, "/params/calib/blob.bin", local("e.bin")), 0);
    EXPECT_EQ(readLocal(local("e.bin")).left(512), QByteArray(512, char(0xAB)));
    emu->clearFaults();
}

TEST_F(SegmentFiles, DownloadStopsAtWhatTheFileCanHold)
{
    DeviceCalibUtils utils(z71);
    const QString kept = local("kept.spc");
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("measured");
    }
    const qint64 spectrum = DeviceCalibUtils::kMaxSpectrumFile;

    // Announced larger than the bound (by one byte; by 3 GB, which no int
    // holds): refused before anything is read, the local file untouched.
    struct Announced {
        uint32_t size;
        qint64 limit;
    } announced[] = {
        {uint32_t(spectrum + 1), spectrum},
        {uint32_t(DeviceCalibUtils::kMaxCalibrationFile + 1), DeviceCalibUtils::kMaxCalibrationFile},
        {3'000'000'000u, DeviceCalibUtils::kMaxCalibrationFile},
    };
    for (const Announced& a : announced) {
        SCOPED_TRACE(a.size);
        emu->putSparseUnitFile(17, "/params/calib/k.spc", a.size);
        emu->clearReceived();
        EXPECT_EQ(utils.downloadFileFromSegment(17, "/params/calib/k.spc", kept, a.limit),
                  DeviceCalibUtils::DownloadTooLarge);
        EXPECT_EQ(emu->countReceived(kZ71CmdFopOpenFile, 17), 0u);
        EXPECT_EQ(emu->countReceived(kZ71CmdFopReadFile, 17), 0u);
        EXPECT_EQ(readLocal(kept), "measured");
    }

    // A file of exactly the bound comes whole.
    const auto whole = pattern(size_t(spectrum));
    emu->putUnitFile(17, "/params/calib/k.spc", whole);
    ASSERT_EQ(utils.downloadFileFromSegment(17, "/params/calib/k.spc", local("whole.spc"), spectrum), 0);
    EXPECT_EQ(readLocal(local("whole.spc")), QByteArray(reinterpret_cast<const char*>(whole.data()), spectrum));

    // A segment that announces 1000 bytes and sends more than the bound: the
    // download fails at the block that would pass it and closes the file.
    emu->putUnitFile(17, "/params/calib/k.spc", pattern(size_t(spectrum) + 4096));
    std::vector<uint8_t> info(64, 0);
    info[0] = 1000 & 0xFF;
    info[1] = 1000 >> 8;
    vemu::Fault small = fault(kZ71CmdFopFileInfo, 17, vemu::Fault::Kind::Reply);
    small.data = info;
    small.count = 1;
    emu->injectFault(small);
    emu->clearReceived();
    EXPECT_EQ(utils.downloadFileFromSegment(17, "/params/calib/k.spc", local("more.spc"), spectrum),
              DeviceCalibUtils::DownloadTooLarge);
    EXPECT_EQ(emu->countReceived(kZ71CmdFopReadFile, 17), size_t(spectrum / 512 + 1));
    EXPECT_EQ(readLocal(local("more.spc")).size(), spectrum / 512 * 512);
    EXPECT_EQ(emu->countReceived(kZ71CmdFopCloseFile, 17), 2u);
    emu->clearFaults();
}

TEST_F(SegmentFiles, LoadCalibrationFromSegment)
{
    CalculateAssay engine(1, z71);
    int failures = 0;
    engine.setDownloadFailedHandler([&](int, int, const QString&) { ++failures; });
    std::vector<int> steps;
    ASSERT_EQ(engine.loadCalibration([&](int step) { steps.push_back(step); }), 0);
    // The progress the page shows: 2 after the method, 3 to 6 after the first
    // four spectra; -1 only lets the page's events run.
    EXPECT_EQ(steps, (std::vector<int>{-1, 2, 3, 4, 5, 6, -1}));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(engine.calibration().count, 3);
    EXPECT_EQ(engine.measTime(), 900);
    EXPECT_EQ(engine.calibration().comp[0].rois.roi[0].low, 450);
    EXPECT_EQ(engine.background().live_time, 899768247u);   // the default local background
    ASSERT_EQ(engine.analyze(engine.kSpectrum()), 0);
    EXPECT_NEAR(engine.results().activity[0], 26.0, 0.01);
    EXPECT_FLOAT_EQ(engine.results().gain_factor, 1.0f);

    auto s = QSharedPointer<Spectrum>::create(0);
    EXPECT_EQ(engine.downloadSpectrum("/params/calib/th.spc", s), 0);
    EXPECT_EQ(s->size(), 1024u);
    EXPECT_EQ(engine.downloadSpectrum("/params/calib/none.spc", s), -1);
}

TEST_F(SegmentFiles, LoadCalibrationReportsTheMissingFile)
{
    // The failed download of each, with its transfer result and bus address,
    // goes to the handler that tells the operator.
    struct Failure {
        int result;
        int address;
        bool operator==(const Failure&) const = default;
    };
    std::vector<Failure> failures;
    auto record = [&](int result, int address, const QString&) { failures.push_back({result, address}); };

    const char* files[] = {"method.txt", "k.spc", "u.spc", "th.spc", "calib_bg.spc", "local_bg.spc"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(files[i]);
        const int node = 16 + i;  // one segment per case
        if (i >= 4)
            emu->setSegment(i, {true, true, static_cast<float>(i)});
        ASSERT_TRUE(z71->removeFile(node, QString("/params/calib/") + files[i]));
        CalculateAssay engine(i, z71);
        engine.setDownloadFailedHandler(record);
        failures.clear();
        EXPECT_EQ(engine.loadCalibration(), -1 - i);
        EXPECT_EQ(engine.calibration().count, 0);
        EXPECT_EQ(failures, (std::vector<Failure>{{DeviceCalibUtils::DownloadOpenFailed, node}}));
    }

    // An unreadable method file (segment 2 still has one) fails the same way.
    emu->injectFault(fault(kZ71CmdFopReadFile, 17));
    CalculateAssay engine(1, z71);
    engine.setDownloadFailedHandler(record);
    failures.clear();
    EXPECT_EQ(engine.loadCalibration(), -1);
    EXPECT_EQ(failures, (std::vector<Failure>{{DeviceCalibUtils::DownloadReadFailed, 17}}));
    emu->clearFaults();
}

TEST_F(SegmentFiles, LoadCalibrationRefusesADamagedFile)
{
    // A file that downloads but cannot be used fails the load with its code;
    // the reason names it by its path on the segment. The download handler
    // hears nothing: the transfer went well.
    struct Case {
        const char* file;
        int line;  // 1-based, replaced
        const char* value;
        int code;
        QString reason;
    } cases[] = {
        {"method.txt", 128, "-1", -1,
         "/params/calib/method.txt: line 128: a correction factor cannot be below 0: \"-1\""},
        {"local_bg.spc", 1, "899768247.0", -6,
         "/params/calib/local_bg.spc: line 1: \"899768247.0\" is not a time in whole microseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string("/params/calib/") + c.file;
        const std::vector<uint8_t> good = *emu->unitFile(17, path);
        const QByteArray text(reinterpret_cast<const char*>(good.data()), qsizetype(good.size()));
        QList<QByteArray> lines = text.split('\n');
        const bool crlf = lines[c.line - 1].endsWith('\r');
        lines[c.line - 1] = QByteArray(c.value) + (crlf ? "\r" : "");
        const QByteArray damaged = lines.join('\n');
        emu->putUnitFile(17, path, std::vector<uint8_t>(damaged.begin(), damaged.end()));

        CalculateAssay engine(1, z71);
        int failures = 0;
        engine.setDownloadFailedHandler([&](int, int, const QString&) { ++failures; });
        EXPECT_EQ(engine.loadCalibration(), c.code);
        EXPECT_TRUE(engine.loadError().startsWith(c.reason)) << engine.loadError().toStdString();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(engine.calibration().count, 0);
        emu->putUnitFile(17, path, good);
        EXPECT_EQ(engine.loadCalibration(), 0);
        EXPECT_TRUE(engine.loadError().isEmpty());
    }
}
