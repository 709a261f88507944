// The SQL checks of the connections: a database that answers but is sick (a replica behind, transaction IDs
// near wraparound, archiving failing) is told like one that does not answer.
//
// Each row of the checks table ("checks.cds", tables::kChecks, every field TEXT) names the connection it
// runs on by that connection's description, a name, and an SQL text that gives one row whose first column is
// a number (an optional second column a short text for the alert). The checks of a connection run on the
// probe's own connection right after it answered (TConnectionProbe::SetQueries), each in a read-only
// transaction where the driver has one and within the probe's time-out; a connection that fails skips its
// checks. The value is compared with the thresholds:
//   Direction  "above" (default; also "выше"): a value over a threshold is past it; "below" ("ниже"): under
//              it; "increase" ("рост"): the value is the growth of the query's figure since the last pass
//              (0 at the first pass and after the figure went down, e.g. statistics reset), compared as above
//   Warning, Critical  numbers ("." or "," as decimal mark); either may be empty (that level is not used)
//   Enabled, SmsOnWarning  "1"/"0" (also да/нет, yes/no, on/off, true/false); Enabled empty is on
// Past Critical the check fails like a connection ("False:billing lag 340 s > 60"); past Warning it shows as
// WARNING and is texted only with SmsOnWarning; back inside both it is "True:billing lag 2 s". A query that
// fails is a state of its own ("billing lag: ошибка запроса"), alerted as a failure, never healthy.
#pragma once

#include "app/core/tables.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <optional>

namespace qp {

struct TQueryResult;

enum class TCheckDirection { Above, Below, Increase };
enum class TCheckLevel { Ok, Warning, Critical, Error };

struct TCheckDef {
    qint64 id = 0;
    QString connection;  // the description of the connection row(s) it runs on, trimmed
    QString name;
    QString sql;
    std::optional<double> warning, critical;
    TCheckDirection direction = TCheckDirection::Above;
    QString unit;
    bool enabled = true;
    bool smsOnWarning = false;
    std::optional<double> lastRaw;  // Increase: the query's figure at the last pass
};

// A row of the checks table read; on a bad value nullopt and aError says which field and why.
std::optional<TCheckDef> ParseCheck(const TTableRow& aRow, QString* aError);

// What one pass made of one check.
struct TCheckOutcome {
    TCheckLevel level = TCheckLevel::Ok;
    double value = 0;   // what was compared (Increase: the growth)
    double raw = 0;     // the query's figure
    QString shown;      // the value with its unit: "340 s"
    QString alertName;  // "billing lag 340 s > 60", "billing lag 2 s", "billing lag: ошибка запроса"
    QString reason;     // the level and what passed it, or the query's error: kept in the alert state
};
TCheckOutcome EvaluateCheck(const TCheckDef& aCheck, const QString& aConnection, const TQueryResult& aResult);

// "OK", "WARNING", "CRITICAL", "ошибка запроса": the State field, the status file, the window.
QString CheckLevelText(TCheckLevel aLevel);
// The State field of a check that did not run because its connection failed.
inline const QString kCheckSkippedText = QStringLiteral("нет соединения");
// A value as the texts show it: whole numbers without a decimal mark, others with up to two decimals.
QString CheckValueText(double aValue);

// The built-in checks for a PostgreSQL connection (plain SQL a DBA can read and edit in the table).
struct TDefaultCheck {
    const char* name;
    const char* warning;
    const char* critical;
    const char* direction;
    const char* unit;
    const char* sql;
};
const QList<TDefaultCheck>& DefaultPostgreSqlChecks();
// Adds the built-in checks for the connection described aDescription to aChecks (open), skipping names it
// has already; returns how many were added. Throws TTableError when the table cannot be written.
int AddDefaultChecks(TTableFile& aChecks, const QString& aDescription);

// `quellpost checks add-defaults DESCRIPTION` in the working directory's tables; prints what it did and
// returns the exit code (1: no such connection, or a table that cannot be used).
int RunChecksCommand(const QStringList& aArgs, FILE* aOut = stdout, FILE* aErr = stderr);

// The problems of the checks table for --check-config: one text per bad row (a threshold that is no
// number, a connection no row of aConnections describes, no SQL...).
QStringList CheckTableProblems(const QList<TTableRow>& aChecks, const QList<TTableRow>& aConnections);

// The checks as the status file shows them: [{connection, check, state, value, unit, warning, critical, updated}].
QJsonArray ChecksStatus(const QList<TTableRow>& aChecks);

}  // namespace qp
