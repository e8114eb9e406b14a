// The SQL access layer and the spectrum store on real database files.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTableWidget>

#include <atomic>
#include <set>
#include <thread>

#include "database/dbsql.h"
#include "protocols/spectrum.h"
#include "tests/common/qt_messages.h"
#include "db_test_util.h"

using dbtest::Rows;
using dbtest::query;
using vvtest::QtMessage;

namespace {

// The base is built first, so db is already created and connected when the constructor hands it to
// sql.
struct SqlFixture : dbtest::Fixture {
    SqlFixture() { sql.setDB(db); }
    DbSql sql;
};

// Builds a spectrum that its seed alone determines. Seed 1 starts with counts 1009, 1040, 1071 and
// gets a live time of 101000000, a clock time of 102000000 and a width of 8.25. As 1009 and 5000
// share no factor, two seeds less than 5000 apart differ in every channel, so a mixed-up spectrum
// can't pass for the right one. Channel 7 is lowered by 100, which breaks the regular pattern.
QSharedPointer<Spectrum> makeSpectrum(int seed, int n = 1500)
{
    QList<int> counts;
    for (int i = 0; i < n; ++i)
        counts.append((i * 31 + seed * 1009) % 5000 - (i == 7 ? 100 : 0));
    QSharedPointer<Spectrum> s(new Spectrum());
    s->setData(counts);
    s->setLiveTime(1000000ULL * (100 + seed));
    s->setClockTime(1000000ULL * (101 + seed));
    s->setFwhmCs137(7.25f + seed);
    return s;
}

// Gives every field a value derived from base, so a swapped column shows up: base 3 gives
// activities 3, 6, 9, 12 and deviations 0.3, 0.15, 0.1, 0.075. The spectrum ids are not set here;
// callers do that where they matter.
BoreholeCoreMeas makePoint(float pos, float base)
{
    BoreholeCoreMeas m;
    m.setMeasPos(pos);
    float act[4] = {base, base * 2, base * 3, base * 4};
    float sd[4] = {base / 10, base / 20, base / 30, base / 40};
    float lim[3] = {0.1f, 0.2f, 0.3f};
    int below[3] = {0, 1, 0};
    m.setActivity(act);
    m.setActivitySD(sd);
    m.setDetLimit(lim);
    m.setBelowDet(below);
    return m;
}

} // namespace

TEST(DbSql, NotConnectedValues)
{
    DbSql sql;
    QSharedPointer<Database> db(new Database);
    // The first pass has no Database object at all, the second has one that was never connected.
    // Both must give the same failure values: -1 from the writing calls, and zero, empty or false
    // from the others.
    for (bool withDb : {false, true}) {
        SCOPED_TRACE(withDb);
        if (withDb)
            sql.setDB(db);
        BoreholeCoreMeas m;
        EXPECT_FALSE(sql.isDbConnected());
        EXPECT_EQ(sql.insertBorehole("B", 0, 1, 0), -1);
        EXPECT_EQ(sql.insertBoreholeCore(1, 0, 1, 0.1f, 1), -1);
        EXPECT_EQ(sql.insertBoreholeCoreMeas(1, &m, 1, 1, 1, 1, "S"), -1);
        EXPECT_EQ(sql.closeBorehole(1), -1);
        EXPECT_EQ(sql.setBoreholeFinished(1, 1), -1);
        EXPECT_EQ(sql.deleteBorehole(1), -1);
        EXPECT_EQ(sql.deleteCore(1, 0, 1), -1);
        EXPECT_EQ(sql.checkSpectrumZero(), -1);
        EXPECT_EQ(sql.isActiveMeasurement(), 0);
        EXPECT_TRUE(sql.boreholeName(1).isEmpty());
        EXPECT_EQ(sql.boreholeFromDepth(1), 0);
        EXPECT_EQ(sql.boreholeToDepth(1), 0);
        EXPECT_EQ(sql.insertSpectrum(makeSpectrum(1)), -1);
        EXPECT_FALSE(sql.exportBoreholeId(1));

        // A spectrum that can't be read is still a usable object, never a null pointer: 1024
        // channels in 1500 slots, all zero, in both the integer and the floating-point data.
        QSharedPointer<Spectrum> s = sql.spectrum(3);
        EXPECT_EQ(s->channels(), 1024);
        EXPECT_EQ(s->data(), QList<int>(1500, 0));
        EXPECT_EQ(s->dataD(), QList<double>(1500, 0.0));

        // The borehole starts with a name and a core, so the checks show that a failed load
        // empties the object and doesn't leave old data that could be taken for the requested
        // borehole.
        QSharedPointer<Borehole> b(new Borehole);
        b->setName("old");
        b->addCore(BoreholeCore(), nullptr);
        EXPECT_FALSE(sql.loadBoreholeDataFromDb(b, 1));
        EXPECT_TRUE(b->isEmpty());
        EXPECT_TRUE(b->getName().isEmpty());

        // Without a connection the list drops its cells but keeps its row count, so the item is
        // gone while both rows remain.
        QTableWidget table(2, 6);
        table.setItem(1, 2, new QTableWidgetItem("x"));
        sql.loadBoreholeList(&table);
        EXPECT_EQ(table.rowCount(), 2);
        EXPECT_EQ(table.item(1, 2), nullptr);
    }
}

TEST(DbSql, RoundTripOfABorehole)
{
    SqlFixture f;
    // The name holds letters outside ASCII and a dash, so it comes back equal only if the text
    // encoding survives both directions. The depths 10 and 25.5 are exact in binary, which allows
    // plain equality below.
    const int id = f.sql.insertBorehole(QString::fromUtf8("Vrt 12 – Žďár"), 10, 25.5f, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(f.sql.boreholeName(id), QString::fromUtf8("Vrt 12 – Žďár"));
    EXPECT_EQ(f.sql.boreholeFromDepth(id), 10);
    EXPECT_EQ(f.sql.boreholeToDepth(id), 25.5f);

    Borehole expected;
    expected.setName(QString::fromUtf8("Vrt 12 – Žďár"));
    expected.setDepthFrom(10);
    expected.setDepthTo(25.5f);
    // Stored out of depth order; the loader orders them.
    const float spans[][2] = {{12, 13}, {10, 11.5f}};
    // n counts points across both cores, from 0 to 5. It feeds the base value and the spectrum
    // seeds, so no two points in the borehole carry the same data.
    int n = 0;
    for (const auto& span : spans) {
        BoreholeCore core;
        core.setDepthFrom(span[0]);
        core.setDepthTo(span[1]);
        core.setIncrement(0.1f);
        core.setNumSegments(2);
        const int coreId = f.sql.insertBoreholeCore(id, span[0], span[1], 0.1f, 2);
        ASSERT_GT(coreId, 0);
        for (int p = 0; p < 3; ++p) {
            BoreholeCoreMeas m = makePoint(0.1f * p + 0.05f, 1.5f + n);
            int ids[3];
            for (int d = 0; d < 3; ++d) {
                // Seeds run from 0 to 17 without a repeat: point n takes n * 3, n * 3 + 1 and n *
                // 3 + 2 for its three detectors.
                ids[d] = f.sql.insertSpectrum(makeSpectrum(n * 3 + d));
                ASSERT_GT(ids[d], 0);
            }
            // The expected point must carry the ids as well, since the loaded one has them from
            // its row and the two boreholes are compared whole. The segment number alternates 1,
            // 2, 1 within the core's two segments.
            m.setSpectIdx(ids);
            ASSERT_GT(f.sql.insertBoreholeCoreMeas(coreId, &m, ids[0], ids[1], ids[2], 1 + p % 2, "0117"), 0);
            core.addMeas(m);
            ++n;
        }
        ASSERT_TRUE(expected.addCore(core, nullptr));
    }

    QSharedPointer<Borehole> loaded(new Borehole);
    ASSERT_TRUE(f.sql.loadBoreholeDataFromDb(loaded, id));
    EXPECT_EQ(*loaded, expected);
    EXPECT_EQ(loaded->getBoreholeCoreAt(0)->getDepthFrom(), 10);
    EXPECT_EQ(loaded->getLastBoreCore(), loaded->getBoreholeCoreAt(1));

    // The spectra come back as stored.
    int ids[3];
    // After ordering, index 1 is the core from 12 to 13, stored first with n from 0 to 2. Its last
    // point has n = 2, so the third spectrum was made with seed 2 * 3 + 2 = 8.
    loaded->getBoreholeCoreAt(1)->meas.at(2).getSpectIdx(ids);
    QSharedPointer<Spectrum> original = makeSpectrum(8); // the third point of the first stored core, detector C
    QSharedPointer<Spectrum> back = f.sql.spectrum(ids[2]);
    EXPECT_EQ(back->liveTime(), original->liveTime());
    EXPECT_EQ(back->clockTime(), original->clockTime());
    EXPECT_EQ(back->fwhmCs137(), original->fwhmCs137());
    // makeSpectrum fills 1500 counts but only the first 1024 are stored, so the comparison stops
    // there.
    EXPECT_EQ(back->data().mid(0, 1024), original->data().mid(0, 1024));

    // A borehole that does not exist.
    EXPECT_FALSE(f.sql.loadBoreholeDataFromDb(loaded, id + 100));
    // loaded still held the borehole read above, so being empty now means that the failed load
    // cleared it.
    EXPECT_TRUE(loaded->isEmpty());
    EXPECT_TRUE(f.sql.boreholeName(id + 100).isEmpty());
}

TEST(DbSql, LoaderKeepsNestedCoresAndLeavesOutCrossingOnes)
{
    SqlFixture f;
    const int id = f.sql.insertBorehole("B", 0, 10, 0);
    // Stored inner first: a part of the core that shares its start, then the
    // whole core, a part in its middle, one that crosses its end, a later one.
    const float spans[][2] = {{0, 1}, {0, 2}, {1.2f, 1.8f}, {1.5f, 2.5f}, {3, 4}};
    QList<BoreholeCoreMeas> points;
    for (const auto& span : spans) {
        const int coreId = f.sql.insertBoreholeCore(id, span[0], span[1], 0.1f, 1);
        ASSERT_GT(coreId, 0);
        // The base is the size before the append plus one, so the five points have bases 1 to 5
        // and each can be traced to its core.
        points.append(makePoint(0.1f, float(points.size() + 1)));
        ASSERT_GT(f.sql.insertBoreholeCoreMeas(coreId, &points.last(), 0, 0, 0, 1, "S"), 0);
    }

    QSharedPointer<Borehole> loaded(new Borehole);
    bool readError = false;
    ASSERT_TRUE(f.sql.loadBoreholeDataFromDb(loaded, id, &readError));
    // The operator is told that a core is missing from the view.
    EXPECT_TRUE(readError);
    // Of two cores with the same start the longer comes first, so 0 to 2 precedes 0 to 1 although
    // it was stored later. The core from 1.5 to 2.5 starts inside 0 to 2 and ends beyond it, so it
    // is neither nested nor separate and is missing here.
    const float expected[][2] = {{0, 2}, {0, 1}, {1.2f, 1.8f}, {3, 4}};
    // For each loaded core, the index of its point in stored order. Index 3, the crossing core,
    // does not occur.
    const int pointOf[] = {1, 0, 2, 4};
    ASSERT_EQ(loaded->boreholeCores().size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const BoreholeCore* c = loaded->getBoreholeCoreAt(i);
        EXPECT_EQ(c->getDepthFrom(), expected[i][0]);
        EXPECT_EQ(c->getDepthTo(), expected[i][1]);
        // The crossing core is left out with its point: none lands elsewhere.
        EXPECT_EQ(c->meas, QList<BoreholeCoreMeas> {points[pointOf[i]]});
    }
}

TEST(DbSql, PlaceholderSpectrumAndForeignKeys)
{
    SqlFixture f;
    const int id = f.sql.insertBorehole("B", 0, 10, 0);
    const int coreId = f.sql.insertBoreholeCore(id, 0, 1, 0.1f, 1);
    const int a = f.sql.insertSpectrum(makeSpectrum(1));
    const int c = f.sql.insertSpectrum(makeSpectrum(2));
    // Storing spectra does not create row 0; it appears when a point first refers to it.
    EXPECT_TRUE(query(f.raw(), "SELECT ID FROM DB_SPECT WHERE ID = 0").empty());

    BoreholeCoreMeas m = makePoint(0.25f, 1);
    // The 0 in the middle stands for a detector without a spectrum. The column is a foreign key,
    // so the insert has to make sure that row 0 exists before the point can refer to it.
    ASSERT_GT(f.sql.insertBoreholeCoreMeas(coreId, &m, a, 0, c, 1, "S1"), 0);
    // The placeholder's blob has full length, 1500 slots of 4 bytes = 6000, although its channel
    // count is 0.
    EXPECT_EQ(query(f.raw(), "SELECT LIVE_TIME, CLOCK_TIME, NCHANNELS, FWHM_CS137, OCTET_LENGTH(SPECTRUM) "
                             "FROM DB_SPECT WHERE ID = 0"),
              (Rows {{"0.000000", "0.000000", "0", "0.000000", "6000"}}));
    EXPECT_EQ(query(f.raw(), "SELECT SPECT1_ID, SPECT2_ID, SPECT3_ID FROM DB_BOREHOLE_CORE_MEAS"),
              (Rows {{std::to_string(a), "0", std::to_string(c)}}));
    // A second check adds nothing.
    EXPECT_EQ(f.sql.checkSpectrumZero(), 1);
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_SPECT WHERE ID = 0"), (Rows {{"1"}}));

    // Row 0 is read like any stored spectrum and so reports 0 channels, whereas an id that isn't
    // in the table comes back with the default of 1024.
    QSharedPointer<Spectrum> zero = f.sql.spectrum(0);
    EXPECT_EQ(zero->channels(), 0);
    EXPECT_EQ(zero->liveTime(), 0u);
    EXPECT_EQ(zero->data(), QList<int>(1500, 0));

    // A point may refer only to stored cores and spectra, and the serial must fit.
    EXPECT_EQ(f.sql.insertBoreholeCoreMeas(coreId, &m, 9999, a, a, 1, "S1"), -1);
    EXPECT_EQ(f.sql.insertBoreholeCoreMeas(coreId + 50, &m, a, a, a, 1, "S1"), -1);
    EXPECT_EQ(f.sql.insertBoreholeCoreMeas(coreId, &m, a, a, a, 1, "SERIAL-LONGER-THAN-16"), -1);
    EXPECT_EQ(f.sql.insertBoreholeCore(id + 50, 0, 1, 0.1f, 1), -1);
    // Still the one point from above: none of the refused inserts left a row.
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS"), (Rows {{"1"}}));
}

TEST(DbSql, MeasuredPointStoresLikeItsPartsInOneGo)
{
    // The same point stored in one go and in four separate steps: the same
    // rows and blobs, the ids drawn in the same order.
    SqlFixture one, four;
    // The ids are part of both queries. The two fixtures are separate new databases, so equal rows
    // also mean that both ways drew the same ids for the same things.
    const char* const pointRows = "SELECT CORE_ID, DEPTH, ACTIVITY_1, ACTIVITY_4_SD, BELOW_DET_LIMIT_2, DET_LIMIT_3, "
                                  "SPECT1_ID, SPECT2_ID, SPECT3_ID, SEG_NUM, SEG_SERIAL, ID "
                                  "FROM DB_BOREHOLE_CORE_MEAS ORDER BY ID";
    const char* const spectrumRows = "SELECT ID, LIVE_TIME, CLOCK_TIME, NCHANNELS, FWHM_CS137, HASH(SPECTRUM), "
                                     "OCTET_LENGTH(SPECTRUM) FROM DB_SPECT ORDER BY ID";
    int coreOne = 0;
    for (SqlFixture* f : {&one, &four}) {
        const int coreId = f->sql.insertBoreholeCore(f->sql.insertBorehole("B", 0, 10, 0), 0, 1, 0.1f, 2);
        if (f == &one)
            coreOne = coreId;
        // The second round leaves out the middle spectrum, so the placeholder path is compared
        // too.
        for (bool withB : {true, false}) {
            BoreholeCoreMeas m = makePoint(withB ? 0.1f : 0.2f, 3);
            std::array<QSharedPointer<Spectrum>, 3> spectra {makeSpectrum(1), makeSpectrum(2), makeSpectrum(3)};
            if (!withB)
                spectra[1].reset();
            if (f == &one) {
                const int id = f->sql.insertMeasuredPoint(coreId, &m, spectra, 2, "0117");
                ASSERT_GT(id, 0);
                // insertMeasuredPoint writes the ids it drew back into the point; the id stays 0
                // exactly where no spectrum was given.
                EXPECT_EQ(m.spectIdx[1] == 0, !withB);
                continue;
            }
            int ids[3] = {0, 0, 0};
            // Spectra first, in detector order, then the point: the single call has to draw its
            // ids in this same order for the tables to match.
            for (int d = 0; d < 3; ++d)
                ids[d] = spectra[d] ? f->sql.insertSpectrum(spectra[d]) : 0;
            ASSERT_GT(f->sql.insertBoreholeCoreMeas(coreId, &m, ids[0], ids[1], ids[2], 2, "0117"), 0);
        }
    }
    EXPECT_EQ(query(one.raw(), pointRows), query(four.raw(), pointRows));
    EXPECT_EQ(query(one.raw(), spectrumRows), query(four.raw(), spectrumRows));
    EXPECT_EQ(query(one.raw(), spectrumRows).size(), 6u); // five spectra and the placeholder 0

    // A point that cannot be stored leaves none of its spectra behind and
    // the point's spectrum ids as they were.
    const auto before = query(one.raw(), spectrumRows);
    for (const char* serial : {"SERIAL-LONGER-THAN-16", "0117"}) {
        BoreholeCoreMeas m = makePoint(0.3f, 1);
        // Each round has one cause of failure only: the overlong serial goes to a core that
        // exists, and the good serial goes to a core id that doesn't.
        const int badCore = serial[0] == '0' ? coreOne + 50 : coreOne;
        EXPECT_EQ(one.sql.insertMeasuredPoint(badCore, &m, {makeSpectrum(4), makeSpectrum(5), nullptr}, 1, serial),
                  -1);
        EXPECT_EQ(m.spectIdx[0], 0);
    }
    // The rows include ids, blob hashes and lengths, so this shows both that no spectrum stayed
    // behind and that the stored ones were not touched.
    EXPECT_EQ(query(one.raw(), spectrumRows), before);
}

TEST(DbSql, SpectrumStorage)
{
    SqlFixture f;
    QList<int> counts;
    // Channel i holds i + 1, so any shift or cut is visible in the value itself: slot 1023 must
    // hold 1024.
    for (int i = 1; i <= 1500; ++i)
        counts.append(i);
    QSharedPointer<Spectrum> s(new Spectrum());
    s->setData(counts);
    s->setLiveTime(1234);
    s->setClockTime(5678);
    s->setFwhmCs137(7.456f);
    const int id = f.sql.insertSpectrum(s);
    ASSERT_GT(id, 0);

    // The blob: 1500 little-endian slots, the first 1024 counts, then zeros.
    fb::Transaction tr = fb::transactionFactory(f.raw());
    tr->start();
    fb::Statement st = fb::statementFactory(f.raw(), tr);
    st->prepare("SELECT LIVE_TIME, NCHANNELS, SPECTRUM FROM DB_SPECT WHERE ID = ?");
    st->set(1, int32_t(id));
    st->execute();
    ASSERT_TRUE(st->fetch());
    double live = 0;
    int32_t nch = 0;
    st->get(1, live);
    st->get(2, nch);
    EXPECT_EQ(live, 1234.0);
    EXPECT_EQ(nch, 1024);
    fb::Blob blob;
    // get returns true for NULL, so false means that there is a blob to open.
    ASSERT_FALSE(st->get(3, blob));
    blob->open();
    // The buffer is larger than the expected 6000 bytes, so that a longer read would show in the
    // count and not be cut to fit.
    std::vector<unsigned char> bytes(7000);
    ASSERT_EQ(blob->read(bytes.data(), bytes.size()), 6000u);
    blob->close();
    tr->commit();
    // The slots lie at the edges: the first two, the last stored channel, the first one cut off
    // and the last of the blob.
    for (int slot : {0, 1, 1023, 1024, 1499}) {
        // The value is put together byte by byte, so the check doesn't depend on the byte order of
        // the machine. For slot 1023 the bytes are 0, 4, 0, 0, which gives 4 << 8 = 1024. The top
        // byte is widened first because shifting it by 24 as an int could reach the sign bit.
        uint32_t v = bytes[4 * slot] | bytes[4 * slot + 1] << 8 | bytes[4 * slot + 2] << 16 | uint32_t(bytes[4 * slot + 3]) << 24;
        EXPECT_EQ(v, slot < 1024 ? uint32_t(slot + 1) : 0u) << slot;
    }

    QSharedPointer<Spectrum> back = f.sql.spectrum(id);
    // 1024 stored counts and 476 zeros make up the 1500 slots.
    QList<int> expected = counts.mid(0, 1024) + QList<int>(476, 0);
    EXPECT_EQ(back->data(), expected);
    ASSERT_EQ(back->dataD().size(), 1500);
    EXPECT_EQ(back->dataD().at(1023), 1024.0);
    EXPECT_EQ(back->dataD().at(1024), 0.0);
    EXPECT_EQ(back->channels(), 1024);
    EXPECT_EQ(back->liveTime(), 1234u);
    EXPECT_EQ(back->clockTime(), 5678u);
    EXPECT_FLOAT_EQ(back->fwhmCs137(), 7.456f);

    // Short spectra and negative counts; channel counts outside the slots.
    QSharedPointer<Spectrum> shortOne(new Spectrum());
    // Three counts only, among them a negative one and the largest 32-bit value, so the slots must
    // keep sign and full range while the rest is filled with zeros.
    shortOne->setData({-5, 7, 2147483647});
    // Set after the data so that it stands. The number is kept as given even though it is beyond
    // the 1500 slots, and the data still comes back with 1500 entries.
    shortOne->setChannels(3000);
    const int shortId = f.sql.insertSpectrum(shortOne);
    QSharedPointer<Spectrum> shortBack = f.sql.spectrum(shortId);
    EXPECT_EQ(shortBack->data().mid(0, 4), (QList<int> {-5, 7, 2147483647, 0}));
    EXPECT_EQ(shortBack->data().size(), 1500);
    EXPECT_EQ(shortBack->channels(), 3000);

    QSharedPointer<Spectrum> missing = f.sql.spectrum(12345);
    EXPECT_EQ(missing->liveTime(), 0u);
    EXPECT_EQ(missing->channels(), 1024);
    EXPECT_EQ(missing->data(), QList<int>(1500, 0));
}

TEST(DbSql, SaveSpectrumTextFile)
{
    vvtest::TempDir dir;
    // Writing the text file needs no connection, so this DbSql has no Database.
    DbSql sql;
    QSharedPointer<Spectrum> s(new Spectrum());
    s->setData({3, -1, 5});
    s->setLiveTime(120000000);
    s->setClockTime(121500000);
    s->setFwhmCs137(7.456f);
    const QString name = QString::fromStdString(dir.file("s.spc"));
    ASSERT_TRUE(sql.saveSpectrum(name, s));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    // Two time lines, 1024 counts and one closing line make 1027. Splitting at each line end gives
    // one more, empty piece.
    ASSERT_EQ(lines.size(), 1028); // 1027 lines and the empty rest after the last line end
    EXPECT_EQ(lines[0], "120000000");
    EXPECT_EQ(lines[1], "121500000");
    EXPECT_EQ(lines[2], "3");
    EXPECT_EQ(lines[3], "-1");
    EXPECT_EQ(lines[5], "0");
    EXPECT_EQ(lines[1025], "0");
    EXPECT_EQ(lines[1026], "7.46 0 3 0");
    EXPECT_TRUE(lines[1027].isEmpty());

    EXPECT_FALSE(sql.saveSpectrum(QString::fromStdString(dir.file("no/such/folder/s.spc")), s));
}

TEST(DbSql, OpenAndFinishedBoreholes)
{
    SqlFixture f;
    EXPECT_EQ(f.sql.isActiveMeasurement(), 0);
    const int first = f.sql.insertBorehole("A", 0, 1, 0);
    const int second = f.sql.insertBorehole("B", 0, 1, 3);
    EXPECT_GT(second, first);
    // Both boreholes are open here, and the one with the higher id is reported.
    EXPECT_EQ(f.sql.isActiveMeasurement(), second);
    // The insert fills these columns itself: the user comes from the connection, and both times
    // must be equal in a new row. The depth unit 3 is the last argument of the insert above.
    EXPECT_EQ(query(f.raw(), "SELECT USERNAME, FINISHED, FLAGS, DEPTH_UNIT, "
                             "IIF(DATE_TIME = DATE_TIME_LAST_UPDATED, 'same', 'differ') FROM DB_BOREHOLE WHERE ID = "
                                 + std::to_string(second)),
              (Rows {{"SYSDBA", "0", "0", "3", "same"}}));

    EXPECT_EQ(f.sql.closeBorehole(second), 0);
    EXPECT_EQ(f.sql.isActiveMeasurement(), first);
    // A value of 0 opens the borehole again, which makes it the newest open one once more.
    EXPECT_EQ(f.sql.setBoreholeFinished(second, 0), 0);
    EXPECT_EQ(f.sql.isActiveMeasurement(), second);
    // Ids of 0 and below are refused here, whereas closeBorehole accepts 0 as nothing to do and
    // returns success.
    EXPECT_EQ(f.sql.setBoreholeFinished(0, 1), -1);
    EXPECT_EQ(f.sql.setBoreholeFinished(-3, 1), -1);
    EXPECT_EQ(f.sql.closeBorehole(0), 0) << "closing no borehole changes nothing";
    EXPECT_EQ(f.sql.isActiveMeasurement(), second);

    // A failed insert is a failure; the newest open borehole stays the same.
    EXPECT_EQ(f.sql.insertBorehole(QString(65, 'x'), 0, 1, 0), -1);
    EXPECT_EQ(f.sql.isActiveMeasurement(), second);
    // Two rows: the overlong name left none behind.
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_BOREHOLE"), (Rows {{"2"}}));

    // With the newest open borehole deleted, the older one that is still open takes its place.
    EXPECT_EQ(f.sql.deleteBorehole(second), 0);
    EXPECT_EQ(f.sql.isActiveMeasurement(), first);

    // Failures are reported as failures.
    f.db->disconnectDatabase();
    EXPECT_EQ(f.sql.setBoreholeFinished(first, 1), -1);
    EXPECT_EQ(f.sql.deleteCore(first, 0, 1), -1);
    EXPECT_EQ(f.sql.checkSpectrumZero(), -1);
}

TEST(DbSql, InsertsMoveLastUpdatedAndDeleteCoreByDepths)
{
    SqlFixture f;
    const int id = f.sql.insertBorehole("B", 0, 10, 0);
    // Sets the time far back, so that an insert that fails to move it gives an age of many years.
    // The checks allow 60 seconds either way for a slow run.
    const std::string old = "UPDATE DB_BOREHOLE SET DATE_TIME_LAST_UPDATED = '2001-01-01 00:00:00'";
    const std::string age = "SELECT DATEDIFF(SECOND FROM DATE_TIME_LAST_UPDATED TO LOCALTIMESTAMP) FROM DB_BOREHOLE";

    dbtest::exec(f.raw(), old);
    const int coreId = f.sql.insertBoreholeCore(id, 1.1f, 2.3f, 0.1f, 3);
    ASSERT_GT(coreId, 0);
    EXPECT_LE(std::abs(std::stoi(query(f.raw(), age).at(0).at(0))), 60);

    // Points move an older or a missing time to the current second (the
    // second point of a pass mostly finds it there already).
    for (const char* earlier : {"'2001-01-01 00:00:00'", "NULL"}) {
        dbtest::exec(f.raw(), "UPDATE DB_BOREHOLE SET DATE_TIME_LAST_UPDATED = " + std::string(earlier));
        BoreholeCoreMeas m = makePoint(0.25f, 1);
        ASSERT_GT(f.sql.insertBoreholeCoreMeas(coreId, &m, 0, 0, 0, 1, "S"), 0);
        // The empty braces give three null spectra, so the point refers to the placeholder, as the
        // zeros do in the call above.
        ASSERT_GT(f.sql.insertMeasuredPoint(coreId, &m, {}, 1, "S"), 0);
        EXPECT_LE(std::abs(std::stoi(query(f.raw(), age).at(0).at(0))), 60) << earlier;
    }

    // A return of 1 says that the statement ran, not that a core went: no core ends at 2.4, and
    // the count below still finds the one stored.
    EXPECT_EQ(f.sql.deleteCore(id, 1.1f, 2.4f), 1);
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_BOREHOLE_CORE"), (Rows {{"1"}}));
    // 1.1 and 2.3 have no exact binary form. The match works because the same float values were
    // used to store the core.
    EXPECT_EQ(f.sql.deleteCore(id, 1.1f, 2.3f), 1);
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_BOREHOLE_CORE"), (Rows {{"0"}}));
    // Both points stored above hung on this core and are removed along with it.
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS"), (Rows {{"0"}}));
}

TEST(DbSql, BoreholeList)
{
    SqlFixture f;
    const int a = f.sql.insertBorehole("First", 12.5f, 100, 0);
    const int b = f.sql.insertBorehole("Second", 0.125f, 1234567, 0);
    dbtest::exec(f.raw(), "UPDATE DB_BOREHOLE SET DATE_TIME = '2024-03-05 07:08:09' WHERE ID = " + std::to_string(a));
    f.sql.closeBorehole(a);

    // The table starts with more rows than there are boreholes and with text in the last one, so
    // the load has to shrink it and not just fill in cells.
    QTableWidget table(5, 6);
    table.setItem(4, 0, new QTableWidgetItem("stale"));
    f.sql.loadBoreholeList(&table);
    ASSERT_EQ(table.rowCount(), 2);
    // Reads a row as text. A missing cell becomes a marker, so a gap fails the comparison and is
    // not dereferenced.
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < 6; ++c)
            cells << (table.item(r, c) ? table.item(r, c)->text() : "<none>");
        return cells;
    };
    // The borehole stored first is in row 1, as the newest comes on top. Its date was set by hand
    // above, which makes the whole row predictable.
    EXPECT_EQ(row(1), (QStringList {QString::number(a), "03/05/2024 07:08:09", "First", "12.5", "100", "Yes"}));
    // Compared cell by cell because the date in cell 1 is the time of the run.
    QStringList second = row(0);
    EXPECT_EQ(second[0], QString::number(b));
    EXPECT_EQ(second[2], "Second");
    EXPECT_EQ(second[3], "0.125");
    // Depths are shown with six significant digits, so 1234567 becomes 1.23457e+06 while 0.125
    // stays as it is.
    EXPECT_EQ(second[4], "1.23457e+06");
    EXPECT_EQ(second[5], "No");
}

TEST(DbSql, EngineErrorsGiveFailureValues)
{
    SqlFixture f;
    vvtest::TempDir out;
    // Points the data folder at a temporary one, so that an export could not write among real
    // data. The setting outlives this test and is therefore removed at the end.
    QSettings().setValue("DataDir", QString::fromStdString(out.path().string()));
    // Tables that refer to others go first: points before cores and spectra, cores before
    // boreholes. A table that is still referred to can't be dropped.
    for (const char* table : {"DB_BOREHOLE_CORE_MEAS", "DB_BOREHOLE_CORE", "DB_SPECT", "DB_BOREHOLE"})
        dbtest::exec(f.raw(), std::string("DROP TABLE ") + table);
    // The connection still stands, so the failures below come from the engine and not from the
    // check for a missing connection.
    ASSERT_TRUE(f.sql.isDbConnected());

    BoreholeCoreMeas m;
    EXPECT_EQ(f.sql.insertBorehole("B", 0, 1, 0), -1);
    EXPECT_EQ(f.sql.insertBoreholeCore(1, 0, 1, 0.1f, 1), -1);
    EXPECT_EQ(f.sql.insertBoreholeCoreMeas(1, &m, 1, 1, 1, 1, "S"), -1);
    // With ids of 0 the insert also depends on the placeholder row, whose table is gone too, so
    // this covers failure on that path.
    EXPECT_EQ(f.sql.insertBoreholeCoreMeas(1, &m, 0, 0, 0, 1, "S"), -1);
    EXPECT_EQ(f.sql.closeBorehole(1), -1);
    EXPECT_EQ(f.sql.setBoreholeFinished(1, 1), -1);
    EXPECT_EQ(f.sql.deleteCore(1, 0, 1), -1);
    EXPECT_EQ(f.sql.deleteBorehole(1), -1);
    EXPECT_EQ(f.sql.checkSpectrumZero(), -1);
    EXPECT_EQ(f.sql.insertSpectrum(makeSpectrum(1)), -1);
    EXPECT_EQ(f.sql.isActiveMeasurement(), 0);
    EXPECT_TRUE(f.sql.boreholeName(1).isEmpty());
    EXPECT_EQ(f.sql.boreholeToDepth(1), 0);
    EXPECT_EQ(f.sql.spectrum(1)->data(), QList<int>(1500, 0));
    QSharedPointer<Borehole> b(new Borehole);
    EXPECT_FALSE(f.sql.loadBoreholeDataFromDb(b, 1));
    EXPECT_FALSE(f.sql.exportBoreholeId(1));
    QSettings().remove("DataDir");
}

TEST(DbSql, AFailureIsOnePlainLineUnlessTheCallerTellsTheOperator)
{
    SqlFixture f;
    const int id = f.sql.insertBorehole("B", 0, 10, 0);
    const int coreId = f.sql.insertBoreholeCore(id, 0, 4, 0.1f, 1);
    BoreholeCoreMeas m = makePoint(0.1f, 1);
    ASSERT_GT(f.sql.insertMeasuredPoint(coreId, &m, {makeSpectrum(1), makeSpectrum(2), makeSpectrum(3)}, 1, "S"), 0);
    // At least one page must have been hit, otherwise the reads below would succeed and the test
    // would show nothing.
    ASSERT_GT(f.damageTable("DB_SPECT"), 0);

    // Collecting starts only now, so messages from the setup and from the damage are not counted.
    vvtest::QtMessages said;
    // A caller that asks for the outcome tells the operator itself.
    for (int d = 0; d < 3; ++d) {
        bool ok = true;
        f.sql.spectrum(m.spectIdx[d], &ok);
        EXPECT_FALSE(ok);
    }
    EXPECT_TRUE(said.texts().isEmpty()) << said.texts().join('\n').toStdString();

    // Nobody else tells: one line in words with the engine's reason, said
    // once while the same failure recurs; another failure has its own line.
    f.sql.spectrum(m.spectIdx[0]);
    f.sql.spectrum(m.spectIdx[0]);
    // damageTable connects again on the way, and said keeps collecting through that. The count of
    // two below therefore also means that the reconnect adds no line.
    ASSERT_GT(f.damageTable("DB_BOREHOLE"), 0);
    EXPECT_EQ(f.sql.closeBorehole(id), -1);
    const QStringList lines = said.texts();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    const QString spectrumLine = QStringLiteral("Database: stored spectrum %1 could not be read: ").arg(m.spectIdx[0]);
    EXPECT_TRUE(lines[0].startsWith(spectrumLine)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Database: borehole %1 could not be marked finished: ").arg(id)))
        << lines[1].toStdString();
    // Every line is a warning that names the engine's reason, but on a single line and without the
    // starred headings of the engine's full text.
    for (const QtMessage& message : said.all()) {
        EXPECT_EQ(message.type, QtWarningMsg);
        EXPECT_TRUE(message.text.contains("corrupt")) << message.text.toStdString();
        EXPECT_FALSE(message.text.contains('\n') || message.text.contains("***")) << message.text.toStdString();
    }

    // The engine's whole text is a trace, there when asked for.
    vvtest::TraceRules traces(QStringLiteral("vosmikview.database.debug=true"));
    bool ok = true;
    // The same kind of call stayed silent above, as it asks for the outcome. With the trace
    // switched on, the full text appears in the trace category all the same.
    f.sql.spectrum(m.spectIdx[1], &ok);
    const QStringList traced = said.texts("vosmikview.database");
    ASSERT_FALSE(traced.isEmpty());
    EXPECT_TRUE(traced.last().startsWith("spectrum():") && traced.last().contains("*** Statement::"))
        << traced.last().toStdString();
}

TEST(DbSql, ReadErrorWhileLoadingIsReported)
{
    SqlFixture f;
    const int id = f.sql.insertBorehole("B", 0, 10, 0);
    const int coreId = f.sql.insertBoreholeCore(id, 0, 4, 0.1f, 1);
    // The points lie from 0 to 3.2, all inside the core from 0 to 4.
    for (int p = 0; p < 33; ++p) {
        BoreholeCoreMeas m = makePoint(0.1f * p, 1 + p);
        ASSERT_GT(f.sql.insertBoreholeCoreMeas(coreId, &m, 0, 0, 0, 1, "S"), 0);
    }
    QSharedPointer<Borehole> loaded(new Borehole);
    // Starts as true, so the check below passes only if the loader itself sets it to false on
    // success.
    bool readError = true;
    ASSERT_TRUE(f.sql.loadBoreholeDataFromDb(loaded, id, &readError));
    EXPECT_FALSE(readError);
    EXPECT_EQ(loaded->getLastBoreCore()->meas.size(), 33);

    ASSERT_GT(f.damageTable("DB_BOREHOLE_CORE_MEAS"), 0);
    EXPECT_TRUE(f.sql.loadBoreholeDataFromDb(loaded, id, &readError));   // the borehole and its core are there
    EXPECT_TRUE(readError);
    ASSERT_NE(loaded->getLastBoreCore(), nullptr);
    // Only an upper bound: how many points can still be read depends on which rows lay on the
    // zeroed pages.
    EXPECT_LT(loaded->getLastBoreCore()->meas.size(), 33);

    ASSERT_GT(f.damageTable("DB_BOREHOLE_CORE"), 0);
    // Without its cores the borehole counts as not loaded: the result is false and the object is
    // emptied, whereas lost points alone leave a partial borehole and true.
    EXPECT_FALSE(f.sql.loadBoreholeDataFromDb(loaded, id, &readError));
    EXPECT_TRUE(readError);
    EXPECT_TRUE(loaded->isEmpty());
}

TEST(DbSql, WorkerStoresPointsWhileTheGuiThreadReads)
{
    // The measuring step stores points on a worker thread while the GUI
    // thread loads the borehole, reads spectra and writes rows of its own,
    // one of them the borehole's row that every point updates too, all on
    // the one connection: every operation succeeds (no update conflict of
    // overlapping transactions) and nothing of either thread is lost or
    // mixed up.
    SqlFixture f;
    const int id = f.sql.insertBorehole("B", 0, 10, 0);
    const int coreId = f.sql.insertBoreholeCore(id, 0, 2, 0.05f, 1);
    ASSERT_GT(coreId, 0);
    constexpr int kPoints = 30;
    // The stored channels of a spectrum read back, and of one made by its seed.
    auto stored = [&f](int spectrumId) { return f.sql.spectrum(spectrumId)->data().mid(0, DbSql::kStoredChannels); };
    auto sent = [](int seed) { return makeSpectrum(seed)->data().mid(0, DbSql::kStoredChannels); };
    // Only the worker fills these two vectors and the main thread reads them after join, so they
    // need no lock. The results are checked there too and not in the worker.
    std::vector<int> pointIds;
    std::vector<std::array<int, 3>> spectrumIds;
    std::atomic<bool> done {false};
    std::thread worker([&] {
        for (int p = 0; p < kPoints; ++p) {
            BoreholeCoreMeas m = makePoint(0.05f * p, 1 + p);
            // Point p uses seeds 3 * p to 3 * p + 2, so 0 to 89 in all. The GUI side starts at
            // 1000, and a spectrum that lands with the wrong thread is recognised by its counts.
            pointIds.push_back(f.sql.insertMeasuredPoint(
                coreId, &m, {makeSpectrum(3 * p), makeSpectrum(3 * p + 1), makeSpectrum(3 * p + 2)}, 1, "0117"));
            spectrumIds.push_back({m.spectIdx[0], m.spectIdx[1], m.spectIdx[2]});
        }
        // Set after the last point, so the loop below keeps reading for as long as points are
        // being stored.
        done = true;
    });

    int reads = 0;
    std::vector<int> guiSpectra;
    qsizetype lastSeen = 0;
    // The second condition ensures one full round even if the worker is done before the loop
    // starts.
    while (!done || reads == 0) {
        QSharedPointer<Borehole> loaded(new Borehole);
        bool readError = true;
        EXPECT_TRUE(f.sql.loadBoreholeDataFromDb(loaded, id, &readError));
        EXPECT_FALSE(readError);
        ASSERT_NE(loaded->getLastBoreCore(), nullptr);
        const qsizetype seen = loaded->getLastBoreCore()->meas.size();
        EXPECT_GE(seen, lastSeen); // points only come, never go
        lastSeen = seen;
        if (seen > 0) { // the newest point seen already has its spectra
            // With 4 points seen, the newest is p = 3 and its third spectrum has seed 3 * 3 + 2 =
            // 11. This holds because a point and its spectra become visible together.
            EXPECT_EQ(stored(loaded->getLastBoreCore()->meas.last().spectIdx[2]), sent(3 * int(seen - 1) + 2));
        }
        guiSpectra.push_back(f.sql.insertSpectrum(makeSpectrum(1000 + reads)));
        // Writes the borehole row that each stored point updates too.
        EXPECT_EQ(f.sql.setBoreholeFinished(id, 0), 0);
        ++reads;
    }
    worker.join();

    // A failed store would have put -1 in the list. The set is sorted, so its full size and a
    // first element above 0 show that all ids are valid and different.
    std::set<int> distinct(pointIds.begin(), pointIds.end());
    EXPECT_EQ(distinct.size(), size_t(kPoints));
    EXPECT_GT(*distinct.begin(), 0);
    QSharedPointer<Borehole> loaded(new Borehole);
    ASSERT_TRUE(f.sql.loadBoreholeDataFromDb(loaded, id));
    ASSERT_EQ(loaded->getLastBoreCore()->meas.size(), kPoints);
    for (int p = 0; p < kPoints; ++p) {
        const BoreholeCoreMeas& m = loaded->getLastBoreCore()->meas.at(p);
        BoreholeCoreMeas expected = makePoint(0.05f * p, 1 + p);
        // Ties each loaded point to the spectrum ids that the worker got back for the same p.
        expected.setSpectIdx(spectrumIds[p].data());
        EXPECT_EQ(m, expected);
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(stored(m.spectIdx[d]), sent(3 * p + d));
    }
    for (size_t r = 0; r < guiSpectra.size(); ++r)
        EXPECT_EQ(stored(guiSpectra[r]), sent(1000 + int(r)));
    // Three spectra for each of the 30 points plus one for each GUI round. Every point has all
    // three, so no placeholder row is added.
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_SPECT"),
              (Rows {{std::to_string(3 * kPoints + guiSpectra.size())}}));
}

TEST(DbSql, StatementsKeptOnTheConnectionFollowItsReconnects)
{
    // Stores and loads run again after the connection is made anew or is
    // closed and opened: statements of an earlier connection are never used.
    SqlFixture f;
    const int id = f.sql.insertBorehole("B", 0, 10, 0);
    const int coreId = f.sql.insertBoreholeCore(id, 0, 1, 0.1f, 1);
    // Stores a point with one real spectrum; the two null ones refer to the placeholder, so the
    // path through row 0 is repeated after each reconnect.
    auto store = [&f, coreId](int n) {
        BoreholeCoreMeas m = makePoint(0.1f * n, 1);
        return f.sql.insertMeasuredPoint(coreId, &m, {makeSpectrum(n), nullptr, nullptr}, 1, "S");
    };
    // Counts the points that must be in the file and at the same time gives each its own position
    // and seed: 0, 1 and 2.
    int stored = 0;
    ASSERT_GT(store(stored++), 0);
    ASSERT_EQ(f.db->connectDatabase(), 0); // made anew while connected
    ASSERT_GT(store(stored++), 0);
    ASSERT_EQ(f.db->disconnectDatabase(), 0);
    // Fails while disconnected and is not counted. The final numbers show that this point is not
    // stored later, once the connection is back.
    EXPECT_EQ(store(99), -1);
    ASSERT_EQ(f.db->connectDatabase(), 0);
    ASSERT_GT(store(stored++), 0);
    QSharedPointer<Borehole> loaded(new Borehole);
    ASSERT_TRUE(f.sql.loadBoreholeDataFromDb(loaded, id));
    EXPECT_EQ(loaded->getLastBoreCore()->meas.size(), stored);
    EXPECT_EQ(query(f.raw(), "SELECT COUNT(*) FROM DB_SPECT"), (Rows {{std::to_string(stored + 1)}})); // and 0
}
