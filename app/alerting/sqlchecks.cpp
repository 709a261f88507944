/*
 * Turns rows of the checks table into check definitions, judges one query result against a
 * definition, and formats values and levels for the texts and the status file. ParseCheck reads a
 * row into a TCheckDef and rejects the first bad field with a reason. EvaluateCheck compares the
 * query's figure, or its growth since lastRaw for Increase, with Critical and then Warning, and
 * builds the alert name and reason. AddDefaultChecks and RunChecksCommand fill the table with the
 * built-in PostgreSQL checks. CheckTableProblems and ChecksStatus only read rows, for
 * --check-config and the status file.
 */
#include "app/alerting/sqlchecks.h"

#include "app/probes/connprobe.h"

#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace qp {

namespace {

// A blank field gives nullopt with *aOk true, so that level is not used. A comma becomes the
// decimal mark and spaces are dropped, so " 1 300,5 " reads 1300.5. Text that is no number, or
// gives an infinite or NaN value, gives nullopt with *aOk false.
std::optional<double> Number(const QString& aText, bool* aOk)
{
    const QString t = aText.trimmed();
    *aOk = true;
    if (t.isEmpty()) return std::nullopt;
    QString c = t;
    c.replace(u',', u'.');
    c.remove(u' ');
    const double v = c.toDouble(aOk);
    if (!*aOk || !std::isfinite(v)) {
        *aOk = false;
        return std::nullopt;
    }
    return v;
}

// A flag field: nullopt when it is no flag.
std::optional<bool> Flag(const QString& aText, bool aEmpty)
{
    // Matching is case-insensitive after trimming. An empty field gives aEmpty: ParseCheck passes
    // true for Enabled and false for SmsOnWarning.
    const QString t = aText.trimmed().toLower();
    if (t.isEmpty()) return aEmpty;
    for (const char* on : {"1", "да", "yes", "on", "true", "вкл"})
        if (t == QString::fromUtf8(on)) return true;
    for (const char* off : {"0", "нет", "no", "off", "false", "выкл"})
        if (t == QString::fromUtf8(off)) return false;
    return std::nullopt;
}

// The comparison is strict, so a value equal to the threshold is not past it: with Above and 60,
// the value 60 is inside and 60.5 is past. Increase is compared as Above.
bool Past(TCheckDirection aDirection, double aValue, double aThreshold)
{
    return aDirection == TCheckDirection::Below ? aValue < aThreshold : aValue > aThreshold;
}

// "%" is glued to the value ("95%"). Any other unit follows a space ("340 s"). No unit gives the
// bare number.
QString WithUnit(double aValue, const QString& aUnit)
{
    const QString v = CheckValueText(aValue);
    if (aUnit.isEmpty()) return v;
    return aUnit == u"%" ? v + aUnit : v + u' ' + aUnit;
}

}  // namespace

// Whole numbers under 1e15 print through qint64, where the cast is exact. Others get two decimals,
// then lose trailing zeros and a trailing dot: 2.5 gives "2.50" and then "2.5"; 100.001 gives
// "100.00", then "100.", then "100".
QString CheckValueText(double aValue)
{
    if (std::fabs(aValue) < 1e15 && aValue == std::floor(aValue)) return QString::number(qint64(aValue));
    QString t = QString::number(aValue, 'f', 2);
    while (t.endsWith(u'0')) t.chop(1);
    if (t.endsWith(u'.')) t.chop(1);
    return t;
}

QString CheckLevelText(TCheckLevel aLevel)
{
    switch (aLevel) {
    case TCheckLevel::Ok: return QStringLiteral("OK");
    case TCheckLevel::Warning: return QStringLiteral("WARNING");
    case TCheckLevel::Critical: return QStringLiteral("CRITICAL");
    case TCheckLevel::Error: return QStringLiteral("ошибка запроса");
    }
    return {};
}

// The fields are read trimmed and tested in order: connection, name, SQL, thresholds, direction,
// threshold order, flags. The first that fails sets *aError, when one is given, and returns
// nullopt.
std::optional<TCheckDef> ParseCheck(const TTableRow& aRow, QString* aError)
{
    TCheckDef d;
    d.id = aRow.id;
    d.connection = aRow[tables::ckConnection].trimmed();
    d.name = aRow[tables::ckName].trimmed();
    d.sql = aRow[tables::ckSQL].trimmed();
    d.unit = aRow[tables::ckUnit].trimmed();
    // The lambda returns std::nullopt, so each return fail(...) converts to the function's
    // optional result.
    const auto fail = [&](const QString& aWhy) {
        if (aError) *aError = aWhy;
        return std::nullopt;
    };
    if (d.connection.isEmpty())
        return fail(QStringLiteral("Connection is empty (the description of a connection row)"));
    if (d.name.isEmpty()) return fail(QStringLiteral("Name is empty"));
    if (d.sql.isEmpty()) return fail(QStringLiteral("SQL is empty"));
    // ok can be reused because Number sets it to true again on every call.
    bool ok = true;
    d.warning = Number(aRow[tables::ckWarning], &ok);
    if (!ok) return fail(QStringLiteral("Warning \"%1\" is no number").arg(aRow[tables::ckWarning].trimmed()));
    d.critical = Number(aRow[tables::ckCritical], &ok);
    if (!ok) return fail(QStringLiteral("Critical \"%1\" is no number").arg(aRow[tables::ckCritical].trimmed()));
    const QString direction = aRow[tables::ckDirection].trimmed().toLower();
    // Direction is compared lower-cased, so "Above" and "ВЫШЕ" also match. An empty field means
    // Above.
    if (direction.isEmpty() || direction == u"above" || direction == u"выше")
        d.direction = TCheckDirection::Above;
    else if (direction == u"below" || direction == u"ниже")
        d.direction = TCheckDirection::Below;
    else if (direction == u"increase" || direction == u"рост")
        d.direction = TCheckDirection::Increase;
    else
        return fail(QStringLiteral("Direction \"%1\" is none of above, below, increase")
                        .arg(aRow[tables::ckDirection].trimmed()));
    // With both thresholds set and different, Warning must not be past Critical in the check's
    // direction. For example, Above with Warning 600 and Critical 60 is refused, because Critical
    // is tested first and Warning could never show. Equal thresholds are accepted.
    if (d.warning && d.critical && d.warning != d.critical && Past(d.direction, *d.warning, *d.critical))
        return fail(QStringLiteral("Warning %1 is past Critical %2")
                        .arg(CheckValueText(*d.warning), CheckValueText(*d.critical)));
    const std::optional<bool> enabled = Flag(aRow[tables::ckEnabled], true);
    if (!enabled)
        return fail(QStringLiteral("Enabled \"%1\" is no flag (1 or 0)").arg(aRow[tables::ckEnabled].trimmed()));
    d.enabled = *enabled;
    const std::optional<bool> sms = Flag(aRow[tables::ckSmsOnWarning], false);
    if (!sms)
        return fail(
            QStringLiteral("SmsOnWarning \"%1\" is no flag (1 or 0)").arg(aRow[tables::ckSmsOnWarning].trimmed()));
    d.smsOnWarning = *sms;
    bool rawOk = true;
    // rawOk is never read, so a stored figure that is no number leaves lastRaw at nullopt, the
    // same as an empty field.
    d.lastRaw = Number(aRow[tables::ckRaw], &rawOk);  // a damaged figure only restarts the growth
    return d;
}

// The alert name always starts with the connection's description and the check's name, joined by a
// space.
TCheckOutcome EvaluateCheck(const TCheckDef& aCheck, const QString& aConnection, const TQueryResult& aResult)
{
    TCheckOutcome o;
    const QString name = aConnection + u' ' + aCheck.name;
    // For a failed query, value and raw stay 0. alertName becomes "<connection> <name>: ошибка
    // запроса", and reason is the level text plus the driver's error with its whitespace
    // simplified.
    if (!aResult.ok) {
        o.level = TCheckLevel::Error;
        o.alertName = name + QStringLiteral(": ошибка запроса");
        o.reason = CheckLevelText(o.level) + QStringLiteral(": ") + aResult.error.simplified();
        return o;
    }
    o.raw = aResult.value;
    o.value = aResult.value;
    // The growth since the last pass. With lastRaw 7 and a figure of 9 it is 2. With a figure of
    // 3, or with no lastRaw, it is 0. raw still keeps the query's figure itself.
    if (aCheck.direction == TCheckDirection::Increase)
        o.value = aCheck.lastRaw && aResult.value >= *aCheck.lastRaw ? aResult.value - *aCheck.lastRaw : 0;
    o.shown = WithUnit(o.value, aCheck.unit);
    // Only Below prints "<"; Above and Increase both print ">".
    const char* sign = aCheck.direction == TCheckDirection::Below ? " < " : " > ";
    std::optional<double> passed;
    // Critical is tested before Warning, so a value past both is Critical. For example, Above with
    // Warning 60, Critical 600 and value 700 gives CRITICAL with "> 600".
    if (aCheck.critical && Past(aCheck.direction, o.value, *aCheck.critical)) {
        o.level = TCheckLevel::Critical;
        passed = aCheck.critical;
    } else if (aCheck.warning && Past(aCheck.direction, o.value, *aCheck.warning)) {
        o.level = TCheckLevel::Warning;
        passed = aCheck.warning;
    }
    // A healthy check reads "billing lag 2 s" and leaves reason empty. Past a threshold, the sign
    // and the threshold are added: "billing lag 340 s > 60".
    o.alertName = name + u' ' + o.shown;
    if (passed) {
        o.alertName += QLatin1String(sign) + CheckValueText(*passed);
        o.reason = CheckLevelText(o.level) + u' ' + o.shown + QLatin1String(sign) + CheckValueText(*passed);
    }
    // The query's optional second column comes last, e.g. "… 400 s > 300 pid 123 app".
    if (!aResult.note.isEmpty()) o.alertName += u' ' + aResult.note;
    return o;
}

// The list is built once, on the first call. Its fields follow TDefaultCheck: name, warning,
// critical, direction, unit, sql. The "UNION ALL SELECT 0, '' ORDER BY 1 DESC LIMIT 1" queries
// return a row of 0 even when no session matches. archive_failed has no Warning and a Critical of
// 0, so its figure of 1 is past.
const QList<TDefaultCheck>& DefaultPostgreSqlChecks()
{
    // Each query gives one row, the figure first; a second column names who is behind it.
    static const QList<TDefaultCheck> checks = {
        {"connections", "90", "95", "above", "%",
         "SELECT round(100.0 * count(*) / current_setting('max_connections')::int, 1)\n"
         "FROM pg_stat_activity WHERE backend_type = 'client backend'"},
        {"xid_age", "1300000000", "1400000000", "above", "", "SELECT max(age(datfrozenxid)) FROM pg_database"},
        {"xact_time", "300", "1800", "above", "s",
         "SELECT extract(epoch FROM clock_timestamp() - xact_start)::bigint, 'pid ' || pid || ' ' || coalesce(usename, "
         "'')\n"
         "FROM pg_stat_activity\n"
         "WHERE xact_start IS NOT NULL AND backend_type = 'client backend' AND pid <> pg_backend_pid()\n"
         "UNION ALL SELECT 0, '' ORDER BY 1 DESC LIMIT 1"},
        {"idle_xact", "300", "1800", "above", "s",
         "SELECT extract(epoch FROM clock_timestamp() - state_change)::bigint, 'pid ' || pid || ' ' || "
         "coalesce(usename, '')\n"
         "FROM pg_stat_activity WHERE state LIKE 'idle in transaction%'\n"
         "UNION ALL SELECT 0, '' ORDER BY 1 DESC LIMIT 1"},
        {"lag", "60", "600", "above", "s",
         "SELECT CASE WHEN NOT pg_is_in_recovery() THEN 0\n"
         "            WHEN pg_last_wal_receive_lsn() = pg_last_wal_replay_lsn() THEN 0\n"
         "            ELSE coalesce(extract(epoch FROM clock_timestamp() - pg_last_xact_replay_timestamp()), 0)\n"
         "       END::bigint"},
        {"slot_wal", "1024", "4096", "above", "MB",
         "SELECT coalesce(max(pg_wal_lsn_diff(CASE WHEN pg_is_in_recovery() THEN pg_last_wal_receive_lsn()\n"
         "                                         ELSE pg_current_wal_lsn() END, restart_lsn)), 0)::bigint / 1048576\n"
         "FROM pg_replication_slots WHERE restart_lsn IS NOT NULL"},
        {"archive_failed", "", "0", "above", "",
         "SELECT CASE WHEN last_failed_time > coalesce(last_archived_time, '-infinity') THEN 1 ELSE 0 END,\n"
         "       coalesce(last_failed_wal, '')\n"
         "FROM pg_stat_archiver"},
        {"archive_age", "86400", "172800", "above", "s",
         "SELECT CASE WHEN pg_is_in_recovery() OR current_setting('archive_mode') = 'off' THEN 0\n"
         "            ELSE extract(epoch FROM clock_timestamp() - coalesce(last_archived_time, stats_reset, "
         "pg_postmaster_start_time()))\n"
         "       END::bigint\n"
         "FROM pg_stat_archiver"},
        {"deadlocks", "0", "10", "increase", "", "SELECT coalesce(sum(deadlocks), 0) FROM pg_stat_database"},
    };
    return checks;
}

// Descriptions are compared trimmed. Names the connection already has are skipped, so a second run
// adds nothing and returns 0. Each new row is enabled ("1") with SmsOnWarning off ("0").
int AddDefaultChecks(TTableFile& aChecks, const QString& aDescription)
{
    const QString connection = aDescription.trimmed();
    QSet<QString> have;
    for (const TTableRow& r : aChecks.Rows())
        if (r[tables::ckConnection].trimmed() == connection) have.insert(r[tables::ckName].trimmed());
    QList<QStringList> rows;
    for (const TDefaultCheck& c : DefaultPostgreSqlChecks()) {
        const QString name = QString::fromUtf8(c.name);
        if (have.contains(name)) continue;
        rows << QStringList{connection,
                            name,
                            QString::fromUtf8(c.sql),
                            QString::fromUtf8(c.warning),
                            QString::fromUtf8(c.critical),
                            QString::fromUtf8(c.direction),
                            QString::fromUtf8(c.unit),
                            QStringLiteral("1"),
                            QStringLiteral("0")};
    }
    // When there is nothing to add, no batch is opened and nothing is written.
    if (rows.isEmpty()) return 0;
    // All or none: a table that fails half-way keeps what it had.
    TTableBatch batch(aChecks);
    for (const QStringList& r : rows) aChecks.Append(r);
    // Commit is reached only after every row was appended.
    batch.Commit();
    return int(rows.size());
}

int RunChecksCommand(const QStringList& aArgs, FILE* aOut, FILE* aErr)
{
    const auto error = [&](const QString& aText) {
        std::fputs(("quellpost: " + aText + u'\n').toUtf8().constData(), aErr);
        return 1;
    };
    // The command takes exactly two arguments and the first must be "add-defaults". Anything else
    // prints the usage to aErr and returns 1.
    if (aArgs.size() != 2 || aArgs[0] != u"add-defaults")
        return error(QStringLiteral("usage: quellpost checks add-defaults DESCRIPTION"));
    const QString description = aArgs[1].trimmed();
    try {
        TAppTables tables;
        tables.ConnectDB.Open();
        // One description may sit on several rows. postgres becomes true when any of them names
        // PostgreSQL in COM, compared case-insensitively.
        bool found = false, postgres = false;
        for (const TTableRow& r : tables.ConnectDB.Rows())
            if (r[tables::cfDescription].trimmed() == description) {
                found = true;
                postgres = postgres ||
                           r[tables::cfCOM].trimmed().compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0;
            }
        if (!found) return error(QStringLiteral("no connection described \"%1\" in connectDB.cds").arg(description));
        tables.Checks.Open();
        const int added = AddDefaultChecks(tables.Checks, description);
        std::fputs(QStringLiteral("%1 checks added for \"%2\" in checks.cds\n")
                       .arg(added)
                       .arg(description)
                       .toUtf8()
                       .constData(),
                   aOut);
        // A connection that is not PostgreSQL still gets the rows; the note only warns about it.
        if (!postgres)
            std::fputs(
                QStringLiteral("note: \"%1\" is no PostgreSQL connection; the built-in checks are PostgreSQL's\n")
                    .arg(description)
                    .toUtf8()
                    .constData(),
                aOut);
        tables.Checks.Close();
        tables.ConnectDB.Close();
    } catch (const TTableError& e) {
        return error(QString::fromUtf8(e.what()));
    }
    return 0;
}

QStringList CheckTableProblems(const QList<TTableRow>& aChecks, const QList<TTableRow>& aConnections)
{
    QSet<QString> described;
    for (const TTableRow& r : aConnections) described.insert(r[tables::cfDescription].trimmed());
    QStringList problems;
    // n counts rows from 1 in table order, so a text reads "check 3 (billing lag)".
    int n = 0;
    for (const TTableRow& r : aChecks) {
        ++n;
        const QString which = QStringLiteral("check %1 (%2 %3)")
                                  .arg(n)
                                  .arg(r[tables::ckConnection].trimmed(), r[tables::ckName].trimmed());
        QString why;
        const std::optional<TCheckDef> d = ParseCheck(r, &why);
        // Each row gives at most one problem. A field error is reported first; the connection is
        // tested only when the row parses.
        if (!d)
            problems << which + QStringLiteral(": ") + why;
        else if (!described.contains(d->connection))
            problems << which + QStringLiteral(": no connection is described \"%1\"").arg(d->connection);
    }
    return problems;
}

QJsonArray ChecksStatus(const QList<TTableRow>& aChecks)
{
    QJsonArray out;
    for (const TTableRow& r : aChecks) {
        const QString state = r[tables::ckState];
        // Not run yet, or switched off: its last state would look current.
        if (state.isEmpty() || Flag(r[tables::ckEnabled], true) == false) continue;
        QJsonObject o{{QStringLiteral("connection"), r[tables::ckConnection].trimmed()},
                      {QStringLiteral("check"), r[tables::ckName].trimmed()},
                      {QStringLiteral("state"), state},
                      {QStringLiteral("unit"), r[tables::ckUnit].trimmed()},
                      {QStringLiteral("warning"), r[tables::ckWarning].trimmed()},
                      {QStringLiteral("critical"), r[tables::ckCritical].trimmed()},
                      {QStringLiteral("updated"), r[tables::ckDateLast]}};
        // The value is added only when the Value field parses as a number.
        bool number = false;
        const double value = r[tables::ckValue].toDouble(&number);
        // A check skipped with its connection has no figure now: the last one would look current.
        if (number && state != kCheckSkippedText) o.insert(QStringLiteral("value"), value);
        out.append(o);
    }
    return out;
}

}  // namespace qp
