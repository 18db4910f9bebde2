// Builds a database file from an SQL script with the program's own SQLite,
// so the build needs no sqlite3 shell.
//
//   velotab-make-sample SCRIPT.sql OUTPUT.db3
//
// The database is built beside OUTPUT under a temporary name and renamed at
// the end: a script that fails half-way leaves no half-built file behind, and
// a second run never appends to the rows of the first.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCRIPT.sql OUTPUT.db3\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string output = argv[2];
    const std::string partial = output + ".part";
    std::remove(partial.c_str());

    sqlite3 *db = nullptr;
    // SQLite hands out a handle even when the open fails; it is closed on every way out.
    int rc = sqlite3_open_v2(partial.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char *error = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        sqlite3_close(db);
        std::remove(partial.c_str());
        return 1;
    }
    if (sqlite3_close(db) != SQLITE_OK || std::rename(partial.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
