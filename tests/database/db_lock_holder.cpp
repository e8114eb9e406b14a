// Holds an embedded attachment to a database file until its input closes,
// so that a test can meet a file in use by another process.
#include <cstdio>
#include <iostream>
#include <string>

#include "database/fbclient.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: db_lock_holder FILE\n");
        return 2;
    }
    try {
        fb::Database db = fb::databaseFactory("", argv[1], "SYSDBA", "");
        db->connect();
        std::printf("attached\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        db->disconnect();
    } catch (const fb::Exception& e) {
        std::printf("failed\n%s\n", e.what());
        return 1;
    }
    return 0;
}
