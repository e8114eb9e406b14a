// The Firebird client layer on its own: values in and out, blobs, errors.

#include <gtest/gtest.h>

#include "database/fbclient.h"
#include "db_test_util.h"

namespace {

// These tests run the client layer against a new database file for each fixture, with statements,
// blobs and transactions made by factories from one database handle. A statement is prepared, its
// parameters and columns are numbered from 1, and its rows are fetched while the transaction that
// ran it is active. Blobs take part as values: they are written and closed before being bound, and
// opened after being fetched. The tests cover exact round trips, the split between errors of the
// client and of the engine, and the reuse of prepared statements in later transactions.
struct KitFixture {
    KitFixture()
    {
        fb::Database maker = fb::databaseFactory("", file, "SYSDBA", "", "", "UTF8");
        maker->create(3);
        db = dbtest::attach(file);
        dbtest::exec(db, "CREATE TABLE T (I INT, F FLOAT, D DOUBLE PRECISION, S VARCHAR(8), "
                         "TS TIMESTAMP, B BLOB, N NUMERIC(9,2), BI BIGINT)");
    }
    vvtest::TempDir dir;
    // Built from dir, so it has to stay declared after it. Members are destroyed in reverse, which
    // releases db before the directory holding its file.
    std::string file = dir.file("kit.fdb");
    fb::Database db;
};

} // namespace

TEST(FbClient, ValuesRoundTrip)
{
    KitFixture k;
    fb::Transaction tr = fb::transactionFactory(k.db);
    tr->start();
    tr->start(); // no effect when started
    fb::Statement st = fb::statementFactory(k.db, tr);
    st->prepare("INSERT INTO T (I, F, D, S, TS, B, N, BI) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    ASSERT_EQ(st->parameters(), 8);

    // 70000 bytes are more than the 65535 that a 16-bit segment length can express, so the blob
    // can't travel as one segment.
    std::string big(70000, '\0');
    // The factor 13 is odd, so the bytes repeat only after 256 steps. A piece lost, doubled or
    // moved would show in the comparison unless the shift were a multiple of 256.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13);
    fb::Blob blob = fb::blobFactory(k.db, tr);
    blob->create();
    blob->write(big.data(), big.size());
    blob->close();

    fb::Timestamp ts;
    ts.setDate(2024, 3, 5);
    ts.setTime(7, 8, 9, 1234);
    st->set(1, int32_t(-42));
    // 0.35 has no exact binary form, so the exact comparison further down fails if the value is
    // altered on its way.
    st->set(2, 0.35f);
    st->set(3, 1e300);
    st->set(4, std::string("Žďár")); // 4 characters, 8 bytes
    st->set(5, ts);
    st->set(6, blob);
    // NUMERIC(9,2) holds a scaled integer, here 1250, and 1250 / 100 gives exactly 12.5 again.
    st->set(7, 12.5);
    st->set(8, int32_t(7));
    st->execute();
    // The second execution uses the same prepared statement, so each value bound for the first row
    // is replaced by a NULL.
    st->setNull(1);
    st->setNull(2);
    st->setNull(3);
    st->setNull(4);
    st->setNull(5);
    st->setNull(6);
    st->setNull(7);
    st->setNull(8);
    st->execute();
    tr->commit();

    tr->start();
    // Firebird puts NULLs first in an ascending sort. NULLS LAST makes the row with -42 come
    // first, as the checks below expect.
    st->prepare("SELECT I, F, D, S, TS, B, N, BI FROM T ORDER BY I NULLS LAST");
    ASSERT_EQ(st->columns(), 8);
    st->execute();
    ASSERT_TRUE(st->fetch());
    int32_t i = 0;
    float f = 0;
    double d = 0, n = 0;
    std::string s;
    fb::Timestamp back;
    fb::Blob b;
    // get() returns true for a NULL, so false here means that a value was delivered.
    EXPECT_FALSE(st->get(1, i));
    EXPECT_EQ(i, -42);
    EXPECT_FALSE(st->get(2, f));
    EXPECT_EQ(f, 0.35f);
    EXPECT_FALSE(st->get(3, d));
    EXPECT_EQ(d, 1e300);
    EXPECT_FALSE(st->get(4, s));
    EXPECT_EQ(s, "Žďár");
    EXPECT_FALSE(st->get(5, back));
    EXPECT_EQ(back.date.year, 2024);
    EXPECT_EQ(back.date.month, 3);
    EXPECT_EQ(back.date.day, 5);
    EXPECT_EQ(back.time.hours, 7);
    EXPECT_EQ(back.time.seconds, 9);
    EXPECT_EQ(back.time.tenThousandths, 1234);
    EXPECT_FALSE(st->get(7, n));
    EXPECT_EQ(n, 12.5);
    EXPECT_FALSE(st->get(8, i));
    EXPECT_EQ(i, 7);
    ASSERT_FALSE(st->get(6, b));
    b->open();
    // The buffer is 10000 bytes longer than the blob, so the count returned must come from the
    // data and not from the size asked for.
    std::string read(80000, 'x');
    EXPECT_EQ(b->read(read.data(), read.size()), big.size());
    b->close();
    EXPECT_EQ(read.substr(0, big.size()), big);

    ASSERT_TRUE(st->fetch());
    for (int c = 1; c <= 8; ++c)
        EXPECT_TRUE(st->isNull(c)) << c;
    i = 99;
    EXPECT_TRUE(st->get(1, i));
    EXPECT_EQ(i, 99) << "a NULL leaves the output alone";
    EXPECT_FALSE(st->fetch());
    tr->commit();
    tr->rollback(); // no effect when not started
}

TEST(FbClient, FailuresCarryTheirKind)
{
    KitFixture k;
    fb::Transaction tr = fb::transactionFactory(k.db);
    tr->start();
    fb::Statement st = fb::statementFactory(k.db, tr);

    try {
        st->prepare("SELECT * FROM NO_SUCH_TABLE");
        // FAIL() returns from the test and throws nothing, so the handler below sees only
        // exceptions of prepare().
        FAIL() << "prepared";
    } catch (const fb::Exception& e) {
        EXPECT_EQ(e.engineCode(), 335544569); // dynamic SQL error
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos);
    }

    // The same statement object is prepared again, which shows that a failed prepare leaves it
    // usable.
    st->prepare("INSERT INTO T (I, S) VALUES (?, ?)");
    st->set(1, int32_t(1));
    try {
        st->execute();
        FAIL() << "executed with a parameter unset";
    } catch (const fb::Exception& e) {
        // The client itself notices the unset second parameter, so the exception carries no engine
        // error.
        EXPECT_FALSE(e.isEngineError());
    }
    // The statement has two parameters, so 0 and 3 are the nearest positions outside the range.
    for (int pos : {0, 3}) {
        EXPECT_THROW(st->set(pos, int32_t(1)), fb::Exception);
        EXPECT_THROW(st->setNull(pos), fb::Exception);
    }
    // Parameter 1 still holds its value from above. With both set, the statement now gets as far
    // as the engine, which refuses the text.
    st->set(2, std::string("123456789")); // one byte too long
    try {
        st->execute();
        FAIL() << "stored a text longer than its column";
    } catch (const fb::Exception& e) {
        EXPECT_TRUE(e.isEngineError());
    }
    int32_t unused = 0;
    EXPECT_THROW(st->get(1, unused), fb::Exception) << "no columns";

    // Handles of a detached database fail cleanly.
    k.db->disconnect();
    EXPECT_FALSE(k.db->connected());
    // Making a transaction on a detached database is allowed; starting it is what throws.
    fb::Transaction late = fb::transactionFactory(k.db);
    EXPECT_THROW(late->start(), fb::Exception);
    EXPECT_THROW(k.db->drop(), fb::Exception);
}

TEST(FbClient, OnePreparedStatementServesTransactionAfterTransaction)
{
    KitFixture k;
    fb::Transaction first = fb::transactionFactory(k.db);
    first->start();
    fb::Statement insert = fb::statementFactory(k.db, first);
    insert->prepare("INSERT INTO T (I, B) VALUES (?, ?)");
    fb::Statement select = fb::statementFactory(k.db, first);
    select->prepare("SELECT I, B FROM T ORDER BY I");

    // Each transaction stores a row with a blob of its own; the second's is undone.
    const std::string texts[] = {"committed", "rolled back", "also committed"};
    for (int n = 0; n < 3; ++n) {
        // The first round takes the transaction the statements were prepared in, already started,
        // and the later rounds take new ones.
        fb::Transaction tr = n == 0 ? first : fb::transactionFactory(k.db);
        tr->start();
        fb::Blob blob = fb::blobFactory(k.db, tr);
        blob->create();
        blob->write(texts[n].data(), texts[n].size());
        blob->close();
        insert->set(1, int32_t(n));
        insert->set(2, blob);
        // The blob was created in tr, so the insert has to run in tr as well and not in the
        // transaction the statement was made with.
        insert->execute(tr);
        if (n == 1)
            tr->rollback();
        else
            tr->commit();
    }

    // A cursor opened in one transaction reads its blobs in that one, also
    // when the statement ran in another before; a cursor left open when its
    // transaction ended stands in the way of nothing.
    std::vector<std::pair<int32_t, std::string>> rows;
    for (int pass = 0; pass < 3; ++pass) {
        fb::Transaction reader = fb::transactionFactory(k.db);
        reader->start();
        select->execute(reader);
        rows.clear();
        // Pass 1 stops after one row without a further fetch, so its cursor is still open at the
        // commit. Pass 2 then has to run the same statement again.
        while ((pass != 1 || rows.empty()) && select->fetch()) {
            int32_t i = 0;
            fb::Blob b;
            select->get(1, i);
            ASSERT_FALSE(select->get(2, b));
            std::string text(64, '\0');
            b->open();
            // read() returns the number of bytes it got, which cuts the 64-byte buffer down to the
            // text.
            text.resize(b->read(text.data(), text.size()));
            b->close();
            rows.emplace_back(i, text);
        }
        reader->commit();
    }
    // rows is cleared in each pass, so this is the result of the last one. Row 1 is absent because
    // its transaction was rolled back.
    EXPECT_EQ(rows, (std::vector<std::pair<int32_t, std::string>> {{0, texts[0]}, {2, texts[2]}}));

    // A transaction of another database is refused before anything runs.
    KitFixture other;
    fb::Transaction foreign = fb::transactionFactory(other.db);
    foreign->start();
    EXPECT_THROW(select->execute(foreign), fb::Exception);
}
