// Connection probes: the classes the connection checker creates by identifier and calls "Connect" on.
//
// A probe connects with a connection text, runs a trivial query and releases everything it opened; a failure
// throws TProbeError with the driver's own message. Three are registered, their identifiers compared without
// case:
//
//   ODBC        unixODBC; an ODBC connection string ("DSN=name;UID=..;PWD=.." or "DRIVER={name};...")
//   PostgreSQL  libpq; a connection string ("host=.. dbname=..") or a URI ("postgresql://user@host/db")
//   SQLite      the path of an existing database file, opened read-only and never created; its schema is read
//               and it must hold at least one page (a zero-byte file is no database)
//
// TProbeRunner runs a list of probes off the calling thread, several side by side, while the calling thread's
// event loop keeps running, and gives each probe a time-out. MaskConnectionSecrets hides the passwords of a
// connection text for logs and memo lines.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qp {

inline constexpr int kDefaultProbeTimeoutMs = 10000;
inline constexpr int kDefaultProbeParallel = 4;

// A failed probe. what() is the driver's own message in UTF-8.
class TProbeError : public std::runtime_error {
public:
    explicit TProbeError(const std::string& aMessage) : std::runtime_error(aMessage) {}
    explicit TProbeError(const QString& aMessage) : std::runtime_error(aMessage.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// What one query of a connection's checks gave: the first column of its first row as a number and an
// optional second column as a short text; or why it failed (the driver's message, or "no row"...).
struct TQueryResult {
    bool ok = false;
    double value = 0;
    QString note;
    QString error;
};

class TConnectionProbe {
public:
    virtual ~TConnectionProbe() = default;
    // Connects, runs the trivial query, then the queries given by SetQueries on the same connection, and
    // releases what it opened. Throws TProbeError when the connection or the trivial query fails; a failing
    // query of SetQueries is only its own result's error.
    virtual void Connect(const QString& aConnectText) = 0;
    // Queries run after the trivial one, each on its own in a read-only transaction where the driver has
    // one and within StatementTimeoutMs.
    void SetQueries(const QStringList& aQueries) { fQueries = aQueries; }
    const QStringList& Queries() const { return fQueries; }
    // One result per query of SetQueries, in order, once Connect has returned.
    const QList<TQueryResult>& QueryResults() const { return fQueryResults; }
    void SetStatementTimeoutMs(int aMs) { fStatementTimeoutMs = aMs > 0 ? aMs : 1; }
    int StatementTimeoutMs() const { return fStatementTimeoutMs; }
    // The time the driver itself may spend: libpq connect_timeout for the login and the same for the query's
    // answer; ODBC SQL_ATTR_LOGIN_TIMEOUT, SQL_ATTR_CONNECTION_TIMEOUT and SQL_ATTR_QUERY_TIMEOUT (a driver
    // may ignore some: Debian's PostgreSQL ODBC driver keeps the login time-out only, so its set-up queries
    // after a login can wait without end); SQLite's busy time-out. Drivers that count whole seconds get the
    // value rounded up. Default kDefaultProbeTimeoutMs.
    void SetDriverTimeoutMs(int aMs) { fDriverTimeoutMs = aMs > 0 ? aMs : 1; }
    int DriverTimeoutMs() const { return fDriverTimeoutMs; }

protected:
    int DriverTimeoutSeconds() const { return int((qint64(fDriverTimeoutMs) + 999) / 1000); }
    // The first column of a query's first row as a number: a decimal, or a boolean "t"/"f"/"true"/"false".
    static TQueryResult ValueResult(const QString& aFirst, bool aNull, const QString& aSecond);
    void AddQueryResult(TQueryResult aResult) { fQueryResults << std::move(aResult); }

private:
    int fDriverTimeoutMs = kDefaultProbeTimeoutMs;
    int fStatementTimeoutMs = kDefaultProbeTimeoutMs;
    QStringList fQueries;
    QList<TQueryResult> fQueryResults;
};

// The registry: "ODBC", "PostgreSQL", "SQLite" in any case; nullptr for any other identifier.
std::unique_ptr<TConnectionProbe> CreateConnectionProbe(const QString& aIdentifier);
// Whether the registry knows aIdentifier (without creating a probe).
bool IsProbeIdentifier(const QString& aIdentifier);
// Why aIdentifier cannot be probed: "no probe named \"x\"; known: ODBC, PostgreSQL, SQLite".
QString UnknownProbeText(const QString& aIdentifier);

struct TProbeJob {
    TProbeJob() = default;
    TProbeJob(QString aIdentifier, QString aConnectText, QStringList aQueries = {})
        : identifier(std::move(aIdentifier)), connectText(std::move(aConnectText)), queries(std::move(aQueries))
    {}
    QString identifier;
    QString connectText;
    QStringList queries;  // run after the connection succeeded (TConnectionProbe::SetQueries)
};

struct TProbeOutcome {
    bool ok = false;
    QString message;              // empty when ok; the driver's message (secrets masked) or the time-out text otherwise
    QList<TQueryResult> results;  // one per query of the job when ok (errors masked as the message)
};

inline constexpr int kProbeSliceMs = 50;
inline constexpr int kProbeMaxThreads = 16;
inline constexpr int kProbeExitGraceMs = 3000;
inline constexpr int kProbeDriverExtraMs = 1000;
// Probes of one identifier abandoned at their time-out and still inside their driver, for the whole process:
// beyond this many, new probes of that identifier fail at once (AbandonedText) until one returns.
inline constexpr int kProbeMaxAbandoned = 32;

// Runs probes on worker threads while the calling thread's event loop keeps running (in slices of at most
// kProbeSliceMs, so its timers tick).
//
// At most Parallel() probes are started at once. A probe that has not answered after a quarter of the
// time-out stops counting against that number (it is waiting on a server, not working), so slow servers do
// not queue the entries behind them; at most kProbeMaxThreads probes of one Run are in flight together. A
// probe that has not answered within the time-out fails with TimeoutMessage(); its thread is abandoned and
// ends by itself when the driver's own time-out ends the call. That one is set kProbeDriverExtraMs longer
// (drivers count whole seconds, libpq 15 even from the start of the current second), so the runner's
// time-out always decides and the outcome does not depend on a race. A job with queries gets the time-out
// once more per query (each runs within the time-out as its statement time-out). An identifier with kProbeMaxAbandoned
// such probes still out fails its new probes at once. A probe thread takes the next probe already queued
// before it ends; threads still running when the program exits are waited for up to kProbeExitGraceMs, then
// left to the process's end.
class TProbeRunner {
public:
    using TFactory = std::function<std::unique_ptr<TConnectionProbe>(const QString& aIdentifier)>;

    TProbeRunner();
    // Tests give probes of their own; the default is CreateConnectionProbe.
    explicit TProbeRunner(TFactory aFactory);

    void SetTimeoutMs(int aMs) { fTimeoutMs = aMs > 0 ? aMs : 1; }
    int TimeoutMs() const { return fTimeoutMs; }
    void SetParallel(int aCount) { fParallel = aCount > 0 ? aCount : 1; }
    int Parallel() const { return fParallel; }

    // Called on the calling thread, inside Run, as each job's outcome is decided (in the order they come).
    using TOutcomeHandler = std::function<void(qsizetype aIndex, const TProbeOutcome& aOutcome)>;
    void SetOnOutcome(TOutcomeHandler aHandler) { fOnOutcome = std::move(aHandler); }

    // One outcome per job, in job order. An identifier the factory does not know fails that job.
    QList<TProbeOutcome> Run(const QList<TProbeJob>& aJobs);

    static QString TimeoutMessage(int aMs);
    // Why a probe was not started: aStuck abandoned probes of aIdentifier are still inside their driver.
    static QString AbandonedText(const QString& aIdentifier, int aStuck);

private:
    TFactory fFactory;
    TOutcomeHandler fOnOutcome;
    int fTimeoutMs = kDefaultProbeTimeoutMs;
    int fParallel = kDefaultProbeParallel;
};

// Probe threads of this process still running (abandoned ones included); for tests and diagnostics.
int RunningProbeThreads();

// The secrets of a connection text as its driver reads it, each as meant and as written in the text:
// "PostgreSQL" texts by libpq (PQconninfoParse: password and sslpassword of a key/value string or a URI),
// "ODBC" texts by the ODBC grammar (PWD and Password, braced values with "}}"; pqopt={...} read by libpq's
// rules); any other identifier (or none) by both. The values of PWD=, Password=, password=, sslpassword=
// and a URI's password as this file's own reading finds them (MaskConnectionSecrets) come with them, so a
// text the driver refuses still has its secrets: libpq quotes them in that refusal. The caller registers
// them with TSecrets, which masks them in whatever leaves the program.
QStringList ConnectionSecrets(const QString& aIdentifier, const QString& aText);

// The text with every secret replaced by "***": the secrets ConnectionSecrets finds for it in any form
// (TSecrets::MaskValues), then the values of PWD=, Password=, sslpassword= (any case of the key; up to the
// next ';' in an ODBC string, the next blank not escaped by a backslash in a libpq string, the next '&' in
// a URI's query; quoted '...' "..." and braced {...} values whole) and the password of a URI's user
// information (scheme://user:password@host, up to the first '@' as libpq reads it). Works on a whole log
// line that carries a connection text too.
QString MaskConnectionSecrets(const QString& aText);

// The ODBC connection text a probe connects with: "CommLog=0" added, unless the text sets CommLog (or B3)
// or its data source does in odbc.ini (aDsnValue(dsn, key): the key's value there, empty when not set).
// Debian registers the PostgreSQL ODBC driver with its communication log on, which writes a
// psqlodbc_*.log into /tmp for every process; drivers that do not know the keyword ignore it.
QString WithOdbcCommLogOff(const QString& aText,
                           const std::function<QString(const QString&, const QString&)>& aDsnValue = {});

// A connection text edited from its masked form: each "***" the user left in place stands for the secret it
// hid in aOriginal, so changing the host of "host=a password=***" keeps the password. When the edit holds a
// different number of "***" than the masked original, it is taken as typed.
QString UnmaskEditedSecrets(const QString& aEdited, const QString& aOriginal);

}  // namespace qp
