/*
 * Runs SQL straight against a test database, and creates, connects and damages such databases.
 * Each call of query and exec opens its own transaction on the connection it is given and commits
 * it, so it sees work committed before the call and leaves nothing open. Fixture needs both
 * creation and connection to succeed and throws otherwise. Its damageTable looks up what it needs
 * through that connection, closes it, edits the file's bytes and connects again.
 */
#include "db_test_util.h"

#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>

namespace dbtest {

Rows query(const fb::Database& db, const std::string& sql)
{
    fb::Transaction tr = fb::transactionFactory(db);
    tr->start();
    fb::Statement st = fb::statementFactory(db, tr);
    st->prepare(sql);
    st->execute();
    Rows rows;
    while (st->fetch()) {
        std::vector<std::string> row;
        for (int c = 1; c <= st->columns(); ++c) {
            std::string s;
            // get returns true for NULL, and the marker keeps a null apart from an empty text.
            if (st->get(c, s))
                s = "<null>";
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            row.push_back(s);
        }
        rows.push_back(row);
    }
    tr->commit();
    return rows;
}

void exec(const fb::Database& db, const std::string& sql)
{
    fb::Transaction tr = fb::transactionFactory(db);
    tr->start();
    fb::Statement st = fb::statementFactory(db, tr);
    st->prepare(sql);
    st->execute();
    tr->commit();
}

fb::Database attach(const std::string& path, const std::string& user)
{
    fb::Database db = fb::databaseFactory("", path, user, "", "", "UTF8");
    db->connect();
    return db;
}

Fixture::Fixture() : file(dir.file("test.fdb")), db(new Database)
{
    db->setDatabaseName(QString::fromStdString(file));
    db->setUserName("SYSDBA");
    db->setPassword("unused-here");
    int created = db->createDatabase();
    if (created != 0)
        throw std::runtime_error("createDatabase failed: " + Database::lastDBError().toStdString());
    int connected = db->connectDatabase();
    if (connected != 0)
        throw std::runtime_error("connectDatabase failed: " + Database::lastDBError().toStdString());
}

int Fixture::damageTable(const std::string& table)
{
    // The name is compared exactly, so it must be given as the catalogue stores it. This and the
    // page size are read first because raw() needs the open connection.
    const int relation = std::stoi(
        query(raw(), "SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'")[0][0]);
    const int pageSize = std::stoi(query(raw(), "SELECT MON$PAGE_SIZE FROM MON$DATABASE")[0][0]);
    if (db->disconnectDatabase() != 0)
        throw std::runtime_error("damageTable: disconnect failed");
    QFile f(path());
    if (!f.open(QIODevice::ReadWrite))
        throw std::runtime_error("damageTable: cannot open the file");
    const QByteArray all = f.readAll();
    int damaged = 0;
    // A data page: type 5 in its first byte, the relation id at offset 20.
    for (qint64 at = 0; at + pageSize <= all.size(); at += pageSize) {
        const auto* page = reinterpret_cast<const unsigned char*>(all.constData() + at);
        // The id is little-endian: bytes 2 and 1 give 2 + 256 = 258.
        if (page[0] == 5 && (page[20] | (page[21] << 8)) == relation) {
            // readAll has left the position at the end of the file.
            f.seek(at);
            f.write(QByteArray(pageSize, '\0'));
            ++damaged;
        }
    }
    f.close();
    if (db->connectDatabase() != 0)
        throw std::runtime_error("damageTable: connect failed: " + Database::lastDBError().toStdString());
    return damaged;
}

} // namespace dbtest
