// A private unixODBC configuration for the tests of this process: a folder under /tmp with an odbcinst.ini
// that registers Debian's PostgreSQL driver (odbc-postgresql) as "QP PostgreSQL" and its SQLite 3 driver
// (libsqliteodbc) as "QP SQLite3", and an odbc.ini with the data source "qp_sqlite" (a SQLite file with one
// table). ODBCSYSINI and ODBCINI point at it, so the machine's own ODBC set-up plays no part.
//
// Install() must run before any ODBC call and before any thread starts (it sets environment variables);
// the test files call it from a static initialiser.
#pragma once

#include <sqlite3.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qptest {

class OdbcConfig {
public:
    static OdbcConfig& Install()
    {
        static OdbcConfig config;
        return config;
    }

    bool Ok() const { return fError.empty(); }
    const std::string& Error() const { return fError; }
    const std::string& Dir() const { return fDir; }
    // The SQLite file behind the data source "qp_sqlite".
    std::string DsnDatabase() const { return fDir + "/dsn.sqlite"; }

    ~OdbcConfig()
    {
        std::error_code ignored;
        if (!fDir.empty()) std::filesystem::remove_all(fDir, ignored);
    }

private:
    OdbcConfig() { fError = Set(); }

    static std::string FindDriver(const char* aName)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
            const fs::path candidate = entry.path() / "odbc" / aName;
            if (fs::exists(candidate, ec)) return candidate.string();
        }
        return {};
    }

    std::string Set()
    {
        const std::string postgres = FindDriver("psqlodbcw.so");
        const std::string sqlite = FindDriver("libsqlite3odbc.so");
        if (postgres.empty()) return "psqlodbcw.so not found under /usr/lib/*/odbc: install odbc-postgresql";
        if (sqlite.empty()) return "libsqlite3odbc.so not found under /usr/lib/*/odbc: install libsqliteodbc";
        char dirTemplate[] = "/tmp/qp-odbc-XXXXXX";
        if (!::mkdtemp(dirTemplate)) return "cannot create a folder under /tmp";
        fDir = dirTemplate;
        std::ofstream(fDir + "/odbcinst.ini") << "[QP PostgreSQL]\nDriver=" << postgres << "\n\n"
                                              << "[QP SQLite3]\nDriver=" << sqlite << "\n";
        std::ofstream(fDir + "/odbc.ini") << "[qp_sqlite]\nDriver=QP SQLite3\nDatabase=" << DsnDatabase() << "\n";
        sqlite3* db = nullptr;
        const int rc = sqlite3_open(DsnDatabase().c_str(), &db);
        if (rc == SQLITE_OK) sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (rc != SQLITE_OK) return "cannot create " + DsnDatabase();
        ::setenv("ODBCSYSINI", fDir.c_str(), 1);
        ::setenv("ODBCINI", (fDir + "/odbc.ini").c_str(), 1);
        ::unsetenv("ODBCINSTINI");
        return {};
    }

    std::string fError;
    std::string fDir;
};

}  // namespace qptest
