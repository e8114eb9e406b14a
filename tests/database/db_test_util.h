#pragma once

#include <QSharedPointer>
#include <QString>

#include <string>
#include <vector>

#include "database/database.h"
#include "tests/common/test_util.h"

namespace dbtest {

using Rows = std::vector<std::vector<std::string>>;

// Every column of every row as text (trailing blanks removed, NULL as "<null>").
Rows query(const fb::Database& db, const std::string& sql);
// Runs one statement and commits.
void exec(const fb::Database& db, const std::string& sql);

// A direct kit connection to a file, through the embedded engine.
fb::Database attach(const std::string& path, const std::string& user = "SYSDBA");

// A fresh database in a private temporary folder, with a connection object
// logged in as the administrator.
struct Fixture {
    Fixture();
    QString path() const { return QString::fromStdString(file); }
    // A second, direct kit connection to the same file (same process).
    fb::Database raw() const { return db->database(); }

    // Damages the file under the connection: every data page of the table
    // is overwritten with zeros, then the connection is made again. Returns
    // the number of pages damaged.
    int damageTable(const std::string& table);

    vvtest::TempDir dir;
    std::string file;
    QSharedPointer<Database> db;
};

} // namespace dbtest
