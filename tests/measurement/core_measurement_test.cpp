// A core measured end to end against the emulated logger: conveyor, spectra,
// assay, database rows and result files; then the ways a measurement ends
// early.
#include "tests/measurement/measurement_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>
#include <set>

#include "measurement/measurementwidget.h"
#include "protocols/spectra.h"
#include "protocols/spectrum.h"
#include "tests/protocols/logger_fixture.h"

using namespace mtest;

namespace {

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

class CoreMeasurement : public MeasurementFixture {};

TEST_F(CoreMeasurement, TwoSegmentsEndToEnd)
{
    start(segmentsOneAndThree());
    newBorehole();
    op->core = {QStringLiteral("10"), QStringLiteral("0.3"), QStringLiteral("0.05"), QStringLiteral("60")};
    op->onMessage[QStringLiteral("Put sample on conveyor.")] = [&] {
        emu->placeSample(300);
        return int(QMessageBox::Ok);
    };
    // Behind the completion box the page is idle already: nothing offers to
    // stop the finished core.
    QStringList behindBox;
    op->onMessage[QStringLiteral("Measurement complete.")] = [&] {
        auto* measure = page->findChild<QPushButton*>("btnMeasCore");
        behindBox << page->findChild<QLabel*>("labelStatus")->text() << measure->text()
                  << (page->isMeasuring() ? "measuring" : "idle");
        if (const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR"); !dir.isEmpty())
            page->grab().save(dir + QStringLiteral("/measurement_complete_behind_box.png"));
        return int(QMessageBox::Ok);
    };
    ASSERT_TRUE(measureCore());
    EXPECT_TRUE(op->messages.contains(QStringLiteral("Measurement complete."))) << op->messages.join("|").toStdString();
    EXPECT_EQ(behindBox, (QStringList{"IDLE", "Measure core", "idle"}));
    EXPECT_TRUE(op->unexpected().isEmpty()) << op->unexpected().join("|").toStdString();
    EXPECT_EQ(page->findChild<QLabel*>("labelStatus")->text(), QStringLiteral("IDLE"));

    // The conveyor went home once, then three moves after the load.
    EXPECT_DOUBLE_EQ(page->moved(), 0.3);

    // One core row, five points: 0 and 0.1, 0.15 and 0.25, 0.3 m.
    const auto cores = query("SELECT ID, START_DEPTH, STOP_DEPTH, INCREMENT, NUM_SEGMENTS FROM DB_BOREHOLE_CORE");
    ASSERT_EQ(cores.size(), 1u);
    EXPECT_NEAR(std::stod(cores[0][1]), 10.0, 1e-5);
    EXPECT_NEAR(std::stod(cores[0][2]), 10.3, 1e-5);
    EXPECT_NEAR(std::stod(cores[0][3]), 0.05, 1e-6);
    EXPECT_EQ(cores[0][4], "2");
    const auto points = query(
        "SELECT DEPTH, SEG_NUM, SEG_SERIAL, SPECT1_ID, SPECT2_ID, SPECT3_ID, ACTIVITY_1, ACTIVITY_2, ACTIVITY_3, "
        "ACTIVITY_4 FROM DB_BOREHOLE_CORE_MEAS ORDER BY DEPTH, SEG_NUM");
    ASSERT_EQ(points.size(), 5u);
    const double pos[5] = {0.0, 0.1, 0.15, 0.25, 0.3};
    const int seg[5] = {3, 1, 3, 1, 3};
    for (size_t n = 0; n < points.size(); ++n) {
        EXPECT_NEAR(std::stod(points[n][0]), pos[n], 1e-4) << n;
        EXPECT_EQ(std::stoi(points[n][1]), seg[n]) << n;
        EXPECT_EQ(QString::fromStdString(points[n][2]), dsp->getDSPSerial(seg[n] - 1)) << n;
        for (int d = 0; d < 3; ++d) {
            const int id = std::stoi(points[n][3 + d]);
            ASSERT_GT(id, 0);
            const auto s = sql->spectrum(id);
            EXPECT_EQ(s->data().size(), 1500);
            int64_t total = 0;
            for (int k = 0; k < 1500; ++k)
                total += s->data()[k];
            EXPECT_GT(total, 0);
            EXPECT_NEAR(double(s->liveTime()), 60e6, 6e6);   // 60 one-second spectra
        }
    }
    const auto spectra = query("SELECT COUNT(*) FROM DB_SPECT WHERE ID > 0");
    EXPECT_EQ(spectra[0][0], "15");

    // K, U, Th against the emulator's profile, within the scatter of repeated
    // draws (the deviation the assay reports is smaller than the scatter).
    for (size_t n = 0; n < points.size(); ++n) {
        const vemu::Grades truth = emu->concentrationsAt(pos[n] * 1000.0);
        const Scatter sc = assayScatter(*emu, truth, 60, 24);
        const double want[3] = {truth.k, truth.u, truth.th};
        for (int c = 0; c < 3; ++c) {
            const double got = std::stod(points[n][6 + c]);
            const double tol = 4.5 * sc.sd[c] + std::fabs(sc.mean[c] - want[c]);
            EXPECT_NEAR(got, want[c], tol) << "point " << n << " component " << c << " draws mean " << sc.mean[c]
                                           << " sd " << sc.sd[c];
        }
        // API from K, U, Th (0.15 per % K, 0.08 per ppm U, 0.04 per ppm Th);
        // a uranium value below its limit is stored as the limit, so its
        // share is only bounded.
        const double api = 0.15 * std::stod(points[n][6]) + 0.04 * std::stod(points[n][8]);
        EXPECT_NEAR(std::stod(points[n][9]), api + 0.08 * std::stod(points[n][7]), 0.08 * 8.0) << n;
    }

    // Result files: per segment one results table, four spectra per step.
    const QString folder = dataDir() + QStringLiteral("/BH-1");
    const QString ser1 = dsp->getDSPSerial(0), ser3 = dsp->getDSPSerial(2);
    const QStringList positions = {QStringLiteral("00010000"), QStringLiteral("00010150"), QStringLiteral("00010300")};
    QStringList expectedFiles;
    for (const QString& p : positions)
        for (const QString& s : {QStringLiteral("1_") + ser1, QStringLiteral("3_") + ser3})
            for (const char* d : {"A", "B", "C", "S"})
                expectedFiles << QStringLiteral("%1_%2_%3.spc").arg(s, p, QString::fromLatin1(d));
    expectedFiles << QStringLiteral("1_%1_res.csv").arg(ser1) << QStringLiteral("3_%1_res.csv").arg(ser3);
    QStringList present = QDir(folder).entryList(QDir::Files);
    present.sort();
    expectedFiles.sort();
    EXPECT_EQ(present, expectedFiles);

    const QStringList spc = readLines(folder + QStringLiteral("/3_%1_00010000_S.spc").arg(ser3));
    ASSERT_EQ(spc.size(), 1027);
    EXPECT_NEAR(spc[0].toDouble(), 180e6, 18e6);   // three detectors' live times
    EXPECT_EQ(spc[1], QStringLiteral("180000000"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d 0 3 0$")).match(spc[1026]).hasMatch()) << spc[1026].toStdString();
    const QStringList a = readLines(folder + QStringLiteral("/3_%1_00010000_A.spc").arg(ser3));
    ASSERT_EQ(a.size(), 1027);
    EXPECT_EQ(a[1], QStringLiteral("60000000"));

    for (const QString& s : {QStringLiteral("1_") + ser1, QStringLiteral("3_") + ser3}) {
        const QStringList res = readLines(folder + QLatin1Char('/') + s + QStringLiteral("_res.csv"));
        ASSERT_EQ(res.size(), 5) << s.toStdString();
        EXPECT_EQ(res[0], QStringLiteral("BH-1"));
        EXPECT_EQ(res[1], QStringLiteral("\"depth\";\"K activity\";\"K st dev\";\"U activity\";\"U st dev\";"
                                         "\"Th activity\";\"Th st dev\";\"API activity\";\"API st dev\""));
        const QRegularExpression row(QStringLiteral("^-?\\d+\\.\\d{4}(;-?\\d+\\.\\d{4}){8}$"));
        for (int r = 2; r < 5; ++r)
            EXPECT_TRUE(row.match(res[r]).hasMatch()) << res[r].toStdString();
        EXPECT_TRUE(res[2].startsWith(QStringLiteral("10.0000;")));
        EXPECT_TRUE(res[3].startsWith(QStringLiteral("10.1500;")));
        EXPECT_TRUE(res[4].startsWith(QStringLiteral("10.3000;")));
    }
    // The row of segment 3 at 10.0 m carries the stored point's values.
    const QStringList res3 = readLines(folder + QStringLiteral("/3_%1_res.csv").arg(ser3));
    EXPECT_NEAR(res3[2].split(';')[1].toDouble(), std::stod(points[0][6]), 1e-3);

    // The borehole model holds the points too.
    const BoreholeCore* core = page->borehole()->getLastBoreCore();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->meas.size(), 5);

    // The results table shows the last block: segment 3 at 10.30 m; segment
    // 1's point (10.40 m) lay beyond the core and is shown, not stored.
    auto* table = page->findChild<QTableWidget*>("tableDet");
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("SEG 1"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("SEG 3"));
    EXPECT_EQ(table->item(6, 0)->text(), QStringLiteral("Curr. depth[m]"));
    EXPECT_EQ(table->item(6, 1)->text(), QStringLiteral("10.40"));
    EXPECT_EQ(table->item(6, 2)->text(), QStringLiteral("10.30"));
    const QRegularExpression value(QStringLiteral("^(-?\\d+(\\.\\d+)? \\+/- \\d+(\\.\\d+)?|< .+)$"));
    for (int row = 2; row <= 4; ++row)
        for (int col = 1; col <= 2; ++col)
            EXPECT_TRUE(value.match(table->item(row, col)->text()).hasMatch()) << table->item(row, col)->text().toStdString();
    EXPECT_GT(table->item(1, 1)->text().toInt(), 0);   // counts per minute
}

TEST_F(CoreMeasurement, UnfinishedBoreholeResumedByANewPage)
{
    start(segmentsOneAndThree());
    newBorehole();
    op->core.measTime = QStringLiteral("10");
    op->onMessage[QStringLiteral("Put sample on conveyor.")] = [&] {
        emu->placeSample(300);
        return int(QMessageBox::Ok);
    };
    ASSERT_TRUE(measureCore());
    ASSERT_TRUE(op->messages.contains(QStringLiteral("Measurement complete.")));
    const int id = page->openBoreholeId();

    // As after a restart: a fresh page on the same database adopts the
    // unfinished borehole with every stored point.
    MeasurementWidget fresh;
    fresh.setDBSql(sql);
    fresh.dbConnected();
    EXPECT_EQ(fresh.openBoreholeId(), id);
    EXPECT_EQ(fresh.borehole()->getName(), QStringLiteral("BH-1"));
    ASSERT_EQ(fresh.borehole()->boreholeCores().size(), 1);
    EXPECT_EQ(fresh.borehole()->boreholeCores()[0].meas.size(), 5);
    EXPECT_NEAR(fresh.moved(), 0.3, 1e-4);
    EXPECT_EQ(fresh.findChild<QLabel*>("label_curr_depth")->text(), QStringLiteral("10.30 m"));
}

TEST_F(CoreMeasurement, TheDemoCoreReadsPotassiumUraniumAndThoriumAboveTheirLimits)
{
    // The demo instrument as run.sh starts it: its core, no reference source.
    const vemu::Config demo = vemu::Config::demo();
    profile = demo.profile;
    start(segmentsOneAndThree());
    emu->setReferenceSource(demo.cs137Cps);
    newBorehole();
    op->core = {QStringLiteral("10"), QStringLiteral("0.6"), QStringLiteral("0.1"), QStringLiteral("30")};
    op->onMessage[QStringLiteral("Put sample on conveyor.")] = [&] {
        emu->placeSample(demo.autoSampleMM);
        return int(QMessageBox::Ok);
    };
    ASSERT_TRUE(measureCore());
    const auto points = query(
        "SELECT DEPTH, ACTIVITY_1, ACTIVITY_2, ACTIVITY_3, BELOW_DET_LIMIT_1, BELOW_DET_LIMIT_2, BELOW_DET_LIMIT_3, "
        "DET_LIMIT_1, DET_LIMIT_2, DET_LIMIT_3 FROM DB_BOREHOLE_CORE_MEAS ORDER BY DEPTH, SEG_NUM");
    ASSERT_GE(points.size(), 6u);
    std::set<std::string> kValues;
    for (const auto& p : points) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(p[4 + c], "0") << "depth " << p[0] << " component " << c;
            EXPECT_GT(std::stod(p[1 + c]), std::stod(p[7 + c])) << "depth " << p[0] << " component " << c;
        }
        kValues.insert(MeasurementWidget::formatResults(std::stod(p[1])).toStdString());
    }
    EXPECT_GE(kValues.size(), 3u) << "K varies along the core";
}

} // namespace
