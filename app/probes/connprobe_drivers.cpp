// The three registered probes: ODBC (unixODBC), PostgreSQL (libpq), SQLite (the SQLite library, read-only).
#include "app/probes/connprobe.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLibrary>
#include <QRegularExpression>
#include <QStringList>

#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <poll.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qp {

namespace {

QString Trimmed(const char* aText) { return QString::fromUtf8(aText ? aText : "").trimmed(); }

// ---- PostgreSQL ---------------------------------------------------------------------------------------

// The results of one query text, cleared at the end.
struct TPgResults {
    std::vector<PGresult*> list;
    TPgResults() = default;
    TPgResults(const TPgResults&) = delete;
    TPgResults& operator=(const TPgResults&) = delete;
    ~TPgResults()
    {
        for (PGresult* r : list) PQclear(r);
    }
    // The first error among them; empty when none.
    QString Error() const
    {
        for (PGresult* r : list) {
            const ExecStatusType st = PQresultStatus(r);
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) return Trimmed(PQresultErrorMessage(r));
        }
        return {};
    }
};

// Sends aSql and collects all its results, waiting at most aMs for the answer (connect_timeout covers the
// login only, so a server that logs in and then hangs does not hold the thread). Throws TProbeError when
// the connection fails or no answer comes.
void PgExec(PGconn* aConn, const QByteArray& aSql, int aMs, TPgResults& aOut)
{
    if (!PQsendQuery(aConn, aSql.constData())) throw TProbeError(Trimmed(PQerrorMessage(aConn)));
    QElapsedTimer clock;
    clock.start();
    while (true) {
        if (!PQconsumeInput(aConn)) throw TProbeError(Trimmed(PQerrorMessage(aConn)));
        if (!PQisBusy(aConn)) break;
        const qint64 left = aMs - clock.elapsed();
        if (left <= 0) throw TProbeError(QStringLiteral("no answer to the query within %1 ms").arg(aMs));
        pollfd socket{PQsocket(aConn), POLLIN, 0};
        if (::poll(&socket, 1, int(left)) < 0 && errno != EINTR)
            throw TProbeError(QString::fromLocal8Bit(std::strerror(errno)));
    }
    while (PGresult* result = PQgetResult(aConn)) aOut.list.push_back(result);
}

class TPostgreSqlProbe : public TConnectionProbe {
public:
    void Connect(const QString& aConnectText) override
    {
        const QByteArray text = aConnectText.toUtf8();
        // libpq counts whole seconds and treats less than 2 as 2.
        const QByteArray timeout = QByteArray::number(std::max(2, DriverTimeoutSeconds()));
        // The text (a connection string or URI) is expanded in place of dbname; the time-out after it wins
        // over one of the text, so the call always ends by itself. Server messages come in UTF-8 unless the
        // text asks for another encoding.
        const char* const keys[] = {"client_encoding", "dbname", "connect_timeout", nullptr};
        const char* const values[] = {"UTF8", text.constData(), timeout.constData(), nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 1);
        if (!conn) throw TProbeError(std::string("out of memory"));
        struct TFinish {
            PGconn* c;
            ~TFinish() { PQfinish(c); }
        } finish{conn};
        if (PQstatus(conn) != CONNECTION_OK) throw TProbeError(Trimmed(PQerrorMessage(conn)));

        {
            TPgResults trivial;
            PgExec(conn, "SELECT 1", DriverTimeoutMs(), trivial);
            if (const QString error = trivial.Error(); !error.isEmpty()) throw TProbeError(error);
        }
        for (qsizetype i = 0; i < Queries().size(); ++i) {
            try {
                AddQueryResult(RunQuery(conn, Queries()[i], i == 0));
            } catch (const TProbeError& e) {
                // No answer or the connection lost: the queries left are not tried on it.
                for (; i < Queries().size(); ++i) AddQueryResult(TQueryResult{false, 0, {}, e.Message()});
            }
        }
    }

private:
    // One query in a read-only transaction of its own with the statement time-out. The transaction before
    // it is rolled back in the same round trip; the last one ends with the connection (the server rolls it
    // back), so a check costs two round trips.
    TQueryResult RunQuery(PGconn* aConn, const QString& aSql, bool aFirst)
    {
        const int wait = StatementTimeoutMs() + kProbeDriverExtraMs;
        {
            TPgResults begin;
            PgExec(aConn,
                   QByteArray(aFirst ? "" : "ROLLBACK; ") +
                       "BEGIN READ ONLY; SET LOCAL statement_timeout = " + QByteArray::number(StatementTimeoutMs()),
                   wait, begin);
            if (const QString error = begin.Error(); !error.isEmpty()) return TQueryResult{false, 0, {}, error};
        }
        TQueryResult r;
        {
            TPgResults query;
            PgExec(aConn, aSql.toUtf8(), wait, query);
            r.error = query.Error();
            if (r.error.isEmpty()) {
                PGresult* rows = nullptr;
                for (PGresult* q : query.list)
                    if (PQresultStatus(q) == PGRES_TUPLES_OK) rows = q;  // the last statement's rows
                if (!rows || PQnfields(rows) < 1)
                    r.error = QStringLiteral("the query gave no column");
                else if (PQntuples(rows) < 1)
                    r.error = QStringLiteral("the query gave no row");
                else
                    r = ValueResult(QString::fromUtf8(PQgetvalue(rows, 0, 0)), PQgetisnull(rows, 0, 0),
                                    PQnfields(rows) > 1 ? QString::fromUtf8(PQgetvalue(rows, 0, 1)) : QString());
            }
        }
        return r;
    }
};

// ---- ODBC ---------------------------------------------------------------------------------------------

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16");

const SQLWCHAR* Wide(const QString& aText) { return reinterpret_cast<const SQLWCHAR*>(aText.utf16()); }

// The diagnostic records of a handle, as the driver manager and driver wrote them.
QString OdbcDiagnostics(SQLSMALLINT aType, SQLHANDLE aHandle, SQLRETURN aCode)
{
    QStringList messages;
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(aType, aHandle, record, state, &native, text, SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        const qsizetype n = std::min<qsizetype>(length, qsizetype(std::size(text)) - 1);
        const QString message = QString::fromUtf16(reinterpret_cast<const char16_t*>(text), n).trimmed();
        if (!message.isEmpty() && !messages.contains(message)) messages.append(message);
    }
    if (messages.isEmpty()) return QStringLiteral("ODBC call failed (return code %1)").arg(aCode);
    return messages.join(QStringLiteral("; "));
}

class TOdbcHandle {
public:
    TOdbcHandle(SQLSMALLINT aType, SQLHANDLE aParent) : fType(aType)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(aType, aParent, &fHandle))) {
            const QString message =
                aParent != SQL_NULL_HANDLE
                    ? OdbcDiagnostics(aType == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, aParent, SQL_ERROR)
                    : QStringLiteral("cannot allocate an ODBC environment");
            fHandle = SQL_NULL_HANDLE;
            throw TProbeError(message);
        }
    }
    ~TOdbcHandle()
    {
        if (fConnected) SQLDisconnect(fHandle);
        if (fHandle != SQL_NULL_HANDLE) SQLFreeHandle(fType, fHandle);
    }
    TOdbcHandle(const TOdbcHandle&) = delete;
    TOdbcHandle& operator=(const TOdbcHandle&) = delete;

    SQLHANDLE Get() const { return fHandle; }
    void SetConnected() { fConnected = true; }

    // Throws the handle's diagnostics when aCode is a failure.
    void Check(SQLRETURN aCode) const
    {
        if (!SQL_SUCCEEDED(aCode)) throw TProbeError(OdbcDiagnostics(fType, fHandle, aCode));
    }

private:
    SQLSMALLINT fType;
    SQLHANDLE fHandle = SQL_NULL_HANDLE;
    bool fConnected = false;
};

// unixODBC unloads a driver when its last connection is freed, and with it the installer library
// (libodbcinst) that the driver loaded to read odbc.ini; that library's cache of ini entries is lost each
// time (1.7 KB per connection through a data source of Debian's SQLite driver). Kept loaded once for the
// whole process, it keeps one cache. Where there is no such library (another driver manager) nothing
// happens.
void KeepOdbcInstallerLoaded()
{
    static const bool loaded = [] {
        QLibrary installer(QStringLiteral("odbcinst"), 2);
        return installer.load();  // never unloaded: QLibrary leaves a loaded library in place
    }();
    (void)loaded;
}

// A key of the data source aDsn in odbc.ini, read through the installer library (empty when not set).
QString DsnValue(const QString& aDsn, const QString& aKey)
{
    using TGetProfile = int (*)(const char*, const char*, const char*, char*, int, const char*);
    static const TGetProfile get = [] {
        QLibrary installer(QStringLiteral("odbcinst"), 2);
        return reinterpret_cast<TGetProfile>(installer.resolve("SQLGetPrivateProfileString"));
    }();
    if (!get || aDsn.isEmpty()) return {};
    char value[256] = {};
    const int n = get(aDsn.toUtf8().constData(), aKey.toUtf8().constData(), "", value, int(sizeof value), "odbc.ini");
    return n > 0 ? QString::fromUtf8(value, std::min<int>(n, int(sizeof value) - 1)) : QString();
}

class TOdbcProbe : public TConnectionProbe {
public:
    void Connect(const QString& aConnectText) override
    {
        KeepOdbcInstallerLoaded();
        const SQLULEN seconds = SQLULEN(DriverTimeoutSeconds());
        TOdbcHandle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
        env.Check(SQLSetEnvAttr(env.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
        TOdbcHandle dbc(SQL_HANDLE_DBC, env.Get());
        // Drivers that do not know an attribute ignore it; the runner's own time-out still holds then.
        SQLSetConnectAttrW(dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
        SQLSetConnectAttrW(dbc.Get(), SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);

        const QString text =
            WithOdbcCommLogOff(aConnectText, DsnValue);  // keeps the UTF-16 buffer alive and terminated
        dbc.Check(SQLDriverConnectW(dbc.Get(), nullptr, const_cast<SQLWCHAR*>(Wide(text)), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT));
        dbc.SetConnected();

        TOdbcHandle stmt(SQL_HANDLE_STMT, dbc.Get());
        SQLSetStmtAttrW(stmt.Get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
        static const QString query = QStringLiteral("SELECT 1");
        stmt.Check(SQLExecDirectW(stmt.Get(), const_cast<SQLWCHAR*>(Wide(query)), SQL_NTS));
        const SQLRETURN fetched = SQLFetch(stmt.Get());
        if (fetched != SQL_NO_DATA) stmt.Check(fetched);
        if (Queries().isEmpty()) return;
        // The checks: read-only (a hint the driver may ignore), never committed.
        SQLSetConnectAttrW(dbc.Get(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
        SQLSetConnectAttrW(dbc.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        for (const QString& sql : Queries()) {
            TQueryResult r;
            try {
                r = RunQuery(dbc, sql);
            } catch (const TProbeError& e) {
                r.error = e.Message();
            }
            SQLEndTran(SQL_HANDLE_DBC, dbc.Get(), SQL_ROLLBACK);
            AddQueryResult(r);
        }
    }

private:
    // Column aColumn of the current row as text; aNull set when NULL.
    static QString ColumnText(const TOdbcHandle& aStmt, SQLUSMALLINT aColumn, bool* aNull)
    {
        SQLWCHAR buffer[256] = {};
        SQLLEN length = 0;
        aStmt.Check(SQLGetData(aStmt.Get(), aColumn, SQL_C_WCHAR, buffer, sizeof buffer, &length));
        *aNull = length == SQL_NULL_DATA;
        if (*aNull) return {};
        const qsizetype chars =
            length < 0 ? qsizetype(std::size(buffer)) - 1
                       : std::min<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), qsizetype(std::size(buffer)) - 1);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), chars);
    }

    TQueryResult RunQuery(const TOdbcHandle& aDbc, const QString& aSql)
    {
        TOdbcHandle stmt(SQL_HANDLE_STMT, aDbc.Get());
        const SQLULEN seconds = SQLULEN((qint64(StatementTimeoutMs()) + 999) / 1000);
        SQLSetStmtAttrW(stmt.Get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
        stmt.Check(SQLExecDirectW(stmt.Get(), const_cast<SQLWCHAR*>(Wide(aSql)), SQL_NTS));
        SQLSMALLINT columns = 0;
        stmt.Check(SQLNumResultCols(stmt.Get(), &columns));
        if (columns < 1) return TQueryResult{false, 0, {}, QStringLiteral("the query gave no column")};
        const SQLRETURN row = SQLFetch(stmt.Get());
        if (row == SQL_NO_DATA) return TQueryResult{false, 0, {}, QStringLiteral("the query gave no row")};
        stmt.Check(row);
        bool null = false, noteNull = false;
        const QString first = ColumnText(stmt, 1, &null);
        const QString second = columns > 1 ? ColumnText(stmt, 2, &noteNull) : QString();
        return ValueResult(first, null, second);
    }
};

// ---- SQLite -------------------------------------------------------------------------------------------

class TSqliteProbe : public TConnectionProbe {
public:
    void Connect(const QString& aConnectText) override
    {
        const QString path = aConnectText.trimmed();
        // SQLite opens an empty name as a private temporary database; that is no file of the user's.
        if (path.isEmpty()) throw TProbeError(std::string("no database file given"));
        // An absolute path is never read as a URI ("file:x?mode=rwc" could create a file) nor as
        // ":memory:"; without SQLITE_OPEN_CREATE a missing file is an error, never created.
        // (QFileInfo would take ":memory:" for a Qt resource path and leave it as it is.)
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(path.toStdU16String(), failed);
        if (failed) throw TProbeError(QString::fromStdString(failed.message()));
        const QByteArray file = QString::fromStdU16String(absolute.u16string()).toUtf8();
        sqlite3* db = nullptr;
        const int opened = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        struct TClose {
            sqlite3* d;
            ~TClose() { sqlite3_close(d); }
        } close{db};
        if (opened != SQLITE_OK) throw TProbeError(Trimmed(db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)));
        sqlite3_busy_timeout(db, DriverTimeoutMs());
        char* error = nullptr;
        const int read = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &error);
        if (read != SQLITE_OK) {
            const QString message = Trimmed(error ? error : sqlite3_errmsg(db));
            sqlite3_free(error);
            throw TProbeError(message);
        }
        // SQLite takes a file of zero bytes for an empty database; a database truncated to nothing is no
        // working database. A real one has at least its first page.
        sqlite3_stmt* pages = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &pages, nullptr) != SQLITE_OK)
            throw TProbeError(Trimmed(sqlite3_errmsg(db)));
        const bool hasPage = sqlite3_step(pages) == SQLITE_ROW && sqlite3_column_int64(pages, 0) > 0;
        sqlite3_finalize(pages);
        if (!hasPage) throw TProbeError(std::string("file is empty: no SQLite database in it"));
        // The checks: the file is open read-only; a statement past its time-out is interrupted.
        for (const QString& sql : Queries()) AddQueryResult(RunQuery(db, sql));
    }

private:
    TQueryResult RunQuery(sqlite3* aDb, const QString& aSql)
    {
        QElapsedTimer clock;
        clock.start();
        struct TLimit {
            QElapsedTimer* clock;
            qint64 ms;
        } limit{&clock, StatementTimeoutMs()};
        sqlite3_progress_handler(
            aDb, 1000,
            [](void* aLimit) {
                const auto* l = static_cast<TLimit*>(aLimit);
                return l->clock->elapsed() > l->ms ? 1 : 0;
            },
            &limit);
        sqlite3_exec(aDb, "BEGIN", nullptr, nullptr, nullptr);
        TQueryResult r;
        sqlite3_stmt* stmt = nullptr;
        const QByteArray text = aSql.toUtf8();
        if (sqlite3_prepare_v2(aDb, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
            r.error = Trimmed(sqlite3_errmsg(aDb));
        } else if (!stmt) {
            r.error = QStringLiteral("no statement in the query");  // only blanks or comments
        } else {
            const int step = sqlite3_step(stmt);
            if (step == SQLITE_ROW && sqlite3_column_count(stmt) >= 1) {
                const auto column = [&](int aColumn) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, aColumn));
                    return QString::fromUtf8(t ? t : "");
                };
                r = ValueResult(column(0), sqlite3_column_type(stmt, 0) == SQLITE_NULL,
                                sqlite3_column_count(stmt) > 1 ? column(1) : QString());
            } else if (step == SQLITE_DONE) {
                r.error = QStringLiteral("the query gave no row");
            } else {
                r.error = step == SQLITE_INTERRUPT
                              ? QStringLiteral("statement time-out (%1 ms)").arg(StatementTimeoutMs())
                              : Trimmed(sqlite3_errmsg(aDb));
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_progress_handler(aDb, 0, nullptr, nullptr);
        sqlite3_exec(aDb, "ROLLBACK", nullptr, nullptr, nullptr);
        return r;
    }
};

}  // namespace

std::unique_ptr<TConnectionProbe> CreateOdbcProbe() { return std::make_unique<TOdbcProbe>(); }

std::unique_ptr<TConnectionProbe> CreatePostgreSqlProbe() { return std::make_unique<TPostgreSqlProbe>(); }

std::unique_ptr<TConnectionProbe> CreateSqliteProbe() { return std::make_unique<TSqliteProbe>(); }

QString WithOdbcCommLogOff(const QString& aText,
                           const std::function<QString(const QString&, const QString&)>& aDsnValue)
{
    static const QRegularExpression commLog(QStringLiteral(R"((^|;)\s*(CommLog|B3)\s*=)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dsn(QStringLiteral(R"((?:^|;)\s*DSN\s*=\s*([^;]*))"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (aText.contains(commLog)) return aText;
    const QRegularExpressionMatch named = dsn.match(aText);
    if (named.hasMatch() && aDsnValue && !aDsnValue(named.captured(1).trimmed(), QStringLiteral("CommLog")).isEmpty())
        return aText;
    QString out = aText.trimmed();
    if (!out.isEmpty() && !out.endsWith(u';')) out += u';';
    return out + QStringLiteral("CommLog=0");
}

}  // namespace qp
