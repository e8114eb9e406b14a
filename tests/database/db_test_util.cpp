#include "db_test_util.h"

#include <gtest/gtest.h>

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

} // namespace dbtest
