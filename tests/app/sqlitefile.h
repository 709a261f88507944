// A small SQLite database file for the probe tests, the connection-check tests and the benchmark: one
// table with one row, so a probe that reads the schema finds something.
#pragma once

#include <QString>

#include <sqlite3.h>

namespace qptest {

inline QString MakeSqlite(const QString& aPath)
{
    sqlite3* db = nullptr;
    sqlite3_open(aPath.toUtf8().constData(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return aPath;
}

}  // namespace qptest
