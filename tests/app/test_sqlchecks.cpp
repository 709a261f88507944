// The SQL checks of the connections: the table's rows and their errors, the thresholds, the checks run on
// the probes' own connections (SQLite, ODBC, a real PostgreSQL), their alerts through the virtual modem,
// the status file, --status, --prometheus, --check-config and `quellpost checks add-defaults`.
#include "appfixture.h"

#include "app/alerting/sqlchecks.h"
#include "app/probes/connprobe.h"
#include "app/service/checkconfig.h"
#include "app/service/statusfile.h"
#include "app/service/statusreport.h"

#include "odbcconfig.h"
#include "pgserver.h"
#include "sqlitefile.h"

#include <libpq-fe.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

using namespace qp;
using namespace qptest;

namespace {

// The comma expression runs OdbcConfig::Install() during static initialization, before any test
// starts, and keeps true as the constant's value.
const bool kOdbcInstalled = (OdbcConfig::Install(), true);

// Builds a check row with id 1 and pads its values with empty strings up to the column count of
// tables::kChecks. A short list such as {"", "lag", "SELECT 1"} then reads as a full row whose
// later fields are all empty.
TTableRow CheckRow(const QStringList& aValues)
{
    TTableRow r;
    r.id = 1;
    r.values = aValues;
    while (r.values.size() < qsizetype(std::size(tables::kChecks))) r.values << QString();
    return r;
}

TEST(SqlCheckRows, GoodRowsReadAndBadOnesSayWhichFieldAndWhy)
{
    // Each case is a row in column order and the exact text ParseCheck must give. The readable
    // rows show that a comma decimal ("0,5"), empty thresholds and the Russian direction and flag
    // words are accepted. "600" over "60" is rejected only because the direction is above.
    const struct {
        QStringList row;    // Connection, Name, SQL, Warning, Critical, Direction, Unit, Enabled, SmsOnWarning
        const char* error;  // nullptr: read
    } cases[] = {
        {{"billing", "lag", "SELECT 1", "60", "600", "above", "s", "1", "0"}, nullptr},
        {{"billing", "lag", "SELECT 1", "0,5", "", "", "", "", ""}, nullptr},
        {{"billing", "free", "SELECT 1", "20", "10", "ниже", "%", "да", "нет"}, nullptr},
        {{"billing", "dl", "SELECT 1", "0", "10", "increase", "", "0", "1"}, nullptr},
        {{"billing", "lag", "SELECT 1", "sixty", "600"}, "Warning \"sixty\" is no number"},
        {{"billing", "lag", "SELECT 1", "60", "6OO"}, "Critical \"6OO\" is no number"},
        {{"billing", "lag", "SELECT 1", "60", "600", "sideways"},
         "Direction \"sideways\" is none of above, below, increase"},
        {{"billing", "lag", "SELECT 1", "600", "60", "above"}, "Warning 600 is past Critical 60"},
        {{"billing", "lag", "SELECT 1", "60", "600", "", "", "maybe"}, "Enabled \"maybe\" is no flag (1 or 0)"},
        {{"billing", "lag", "SELECT 1", "60", "600", "", "", "", "x"}, "SmsOnWarning \"x\" is no flag (1 or 0)"},
        {{"", "lag", "SELECT 1"}, "Connection is empty (the description of a connection row)"},
        {{"billing", " ", "SELECT 1"}, "Name is empty"},
        {{"billing", "lag", ""}, "SQL is empty"},
    };
    // The parse result must exist exactly when no error is expected; on a mismatch the joined row
    // is printed. The reason text is compared only for the failing rows.
    for (const auto& c : cases) {
        QString why;
        const std::optional<TCheckDef> d = ParseCheck(CheckRow(c.row), &why);
        EXPECT_EQ(bool(d), c.error == nullptr) << c.row.join(u'|').toStdString();
        if (c.error) {
            EXPECT_EQ(why, QString::fromUtf8(c.error));
        }
    }
    // Reads the Russian-worded row again to check the mapped values: the direction word gives
    // Below, and the two flag words give enabled true and smsOnWarning false.
    QString why;
    const std::optional<TCheckDef> d =
        ParseCheck(CheckRow({"billing", "free", "SELECT 1", "20", "10", "ниже", "%", "да", "нет"}), &why);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->direction, TCheckDirection::Below);
    EXPECT_EQ(*d->warning, 20);
    EXPECT_TRUE(d->enabled);
    EXPECT_FALSE(d->smsOnWarning);
}

TEST(SqlCheckRows, ThresholdsDirectionsGrowthAndTheTexts)
{
    // lag leaves direction at its default, which the cases below treat as above: a larger figure
    // is worse.
    TCheckDef lag;
    lag.name = QStringLiteral("lag");
    lag.warning = 60;
    lag.critical = 300;
    lag.unit = QStringLiteral("s");
    // free copies lag and switches to Below with warning 20 and critical 10, so the smaller figure
    // is the worse one.
    TCheckDef free = lag;
    free.name = QStringLiteral("free");
    free.direction = TCheckDirection::Below;
    free.warning = 20;
    free.critical = 10;
    free.unit = QStringLiteral("%");
    // deadlocks is judged on growth since the last raw reading (lastRaw 7). A reading of 9 gives 9
    // − 7 = 2 > 0, a Warning. A reading of 7 gives 0. A reading of 3 falls below the last one and
    // also counts as 0.
    TCheckDef deadlocks;
    deadlocks.name = QStringLiteral("deadlocks");
    deadlocks.direction = TCheckDirection::Increase;
    deadlocks.warning = 0;
    deadlocks.lastRaw = 7;
    // first has no earlier reading, so its first value of 9 reports growth 0 and stays Ok.
    TCheckDef first = deadlocks;
    first.lastRaw.reset();
    // The results are written as {ok, value, note, error}, the field order that is read later as
    // .ok, .value, .note and .error.
    const struct {
        const TCheckDef* check;
        TQueryResult result;
        TCheckLevel level;
        const char* name;
    } cases[] = {
        {&lag, {true, 340, {}, {}}, TCheckLevel::Critical, "billing lag 340 s > 300"},
        {&lag, {true, 300, {}, {}}, TCheckLevel::Warning, "billing lag 300 s > 60"},
        {&lag, {true, 60, {}, {}}, TCheckLevel::Ok, "billing lag 60 s"},
        {&lag, {true, 2.5, QStringLiteral("pid 42"), {}}, TCheckLevel::Ok, "billing lag 2.5 s pid 42"},
        {&lag,
         {false, 0, {}, QStringLiteral("relation \"x\" does not exist")},
         TCheckLevel::Error,
         "billing lag: ошибка запроса"},
        {&free, {true, 5, {}, {}}, TCheckLevel::Critical, "billing free 5% < 10"},
        {&free, {true, 15, {}, {}}, TCheckLevel::Warning, "billing free 15% < 20"},
        {&free, {true, 20, {}, {}}, TCheckLevel::Ok, "billing free 20%"},
        {&deadlocks, {true, 9, {}, {}}, TCheckLevel::Warning, "billing deadlocks 2 > 0"},
        {&deadlocks, {true, 7, {}, {}}, TCheckLevel::Ok, "billing deadlocks 0"},
        {&deadlocks, {true, 3, {}, {}}, TCheckLevel::Ok, "billing deadlocks 0"},  // statistics reset
        {&first, {true, 9, {}, {}}, TCheckLevel::Ok, "billing deadlocks 0"},
    };
    // Each case checks both the level and the exact alert text built with the connection name
    // "billing". The text shows the threshold that was crossed, and the note (for example "pid
    // 42") comes after the value.
    for (const auto& c : cases) {
        const TCheckOutcome o = EvaluateCheck(*c.check, QStringLiteral("billing"), c.result);
        EXPECT_EQ(o.level, c.level) << c.name;
        EXPECT_EQ(o.alertName, QString::fromUtf8(c.name));
    }
    // raw keeps the figure as read (9), not the growth of 2 shown in the text.
    EXPECT_EQ(EvaluateCheck(deadlocks, QStringLiteral("billing"), {true, 9, {}, {}}).raw, 9);
    // Large whole figures print without an exponent, and fractions are cut to two decimals: 97.333
    // becomes "97.33".
    EXPECT_EQ(CheckValueText(1400000000), QStringLiteral("1400000000"));
    EXPECT_EQ(CheckValueText(97.333), QStringLiteral("97.33"));
}

// ---------------------------------------------------------------------------------------------------
// Checks run by the connection pass, alerted through the virtual modem.

// The application on the virtual modem with alerts on change, one administrator, both alert switches on.
class CheckPassTest : public AppTest {
protected:
    // Sets up the modem with a limit of 200 SMS and on-change alerting, adds one number to
    // Wardlist, and turns on both connection-alert switches, so that "False:" and "True:" texts
    // are sent.
    void SetUp() override
    {
        AppTest::SetUp();
        StartOnModem({{"AllSettings/MaxKolSimSMS", "200"}, {"Alerts/OnChange", "-1"}});
        app->Tables().Wardlist.Append({QStringLiteral("+79160000001")});
        app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
        app->Controls().SetChecked(ctl::CheckDB_TrueConnect, true);
    }
    // One pass; the texts it sent.
    QStringList Pass()
    {
        // Notes the outbox size first so that only messages sent by this pass are returned. The
        // pass must not report any application errors.
        const qsizetype before = Outbox().size();
        app->TruComConnect();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        return Texts(Outbox().mid(before));
    }
};

class SqlCheckTest : public CheckPassTest {
protected:
    void SetUp() override
    {
        // The connection row is SQLite, the file path and the description "billing". Check rows
        // name their connection by that description.
        CheckPassTest::SetUp();
        // "billing": a SQLite database whose table lag holds the figure the checks read.
        MakeSqlite(Db());
        Sql("CREATE TABLE lag(v)", "INSERT INTO lag VALUES (2)");
        app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), Db(), QStringLiteral("billing")});
    }

    QString Db() const { return Path(QStringLiteral("billing.sqlite")); }
    // Opens its own SQLite handle on the file and runs up to two statements. Each one must return
    // SQLITE_OK, and the handle is closed so the application reads the new figure at its next
    // pass.
    void Sql(const char* a, const char* b = nullptr) const
    {
        sqlite3* db = nullptr;
        sqlite3_open(Db().toUtf8().constData(), &db);
        for (const char* s : {a, b})
            if (s) {
                EXPECT_EQ(sqlite3_exec(db, s, nullptr, nullptr, nullptr), SQLITE_OK) << s;
            }
        sqlite3_close(db);
    }
    void SetLag(int aValue) const { Sql(QStringLiteral("UPDATE lag SET v = %1").arg(aValue).toUtf8().constData()); }

    // Appends a check row in column order: Connection, Name, SQL, Warning, Critical, Direction,
    // Unit, Enabled, SmsOnWarning.
    qint64 AddCheck(const QStringList& aValues) { return app->Tables().Checks.Append(aValues); }
    // Collects one column from every check row in table order, for example the states after a
    // pass.
    QStringList Field(int aField)
    {
        QStringList out;
        for (const auto& r : Rows(app->Tables().Checks)) out << r[aField];
        return out;
    }
};

TEST_F(SqlCheckTest, CriticalIsAFailureAQuietWarningIsShownOnlyAndBackInsideIsTrue)
{
    // The query returns a figure and an empty note, with warning 60, critical 300 and no SMS on
    // warnings.
    AddCheck({"billing", "lag", "SELECT v, '' FROM lag", "60", "300", "above", "s", "1", "0"});
    EXPECT_EQ(Pass(), QStringList{}) << "on change only: nothing to tell at first";
    EXPECT_EQ(Field(tables::ckState), QStringList{"OK"});
    EXPECT_EQ(Field(tables::ckValue), QStringList{"2"});

    // 340 is past the critical 300, so the check fails and is texted once. The next pass repeats
    // nothing.
    SetLag(340);
    EXPECT_EQ(Pass(), QStringList{"False:billing lag 340 s > 300"});
    EXPECT_EQ(Field(tables::ckState), QStringList{"CRITICAL"});
    EXPECT_EQ(Pass(), QStringList{}) << "on change only";

    // 100 lies between 60 and 300. SmsOnWarning is 0, so the change is only written to the memo.
    // It does not count as recovery, so no "True:" text is sent.
    SetLag(100);
    EXPECT_EQ(Pass(), QStringList{}) << "a warning without SMS is no way back";
    EXPECT_EQ(Field(tables::ckState), QStringList{"WARNING"});
    EXPECT_TRUE(Memo().contains(QStringLiteral("Проверка billing lag 100 s > 60 - WARNING")));

    // Going back under 60 after a texted failure sends the recovery text with the current figure.
    SetLag(2);
    EXPECT_EQ(Pass(), QStringList{"True:billing lag 2 s"});
    EXPECT_EQ(Field(tables::ckState), QStringList{"OK"});
}

TEST_F(SqlCheckTest, AWarningIsTextedWhereTheRowAsksAndACriticalAfterItIsTextedAgain)
{
    // SmsOnWarning is 1 here, so warnings are texted as well.
    AddCheck({"billing", "lag", "SELECT v FROM lag", "60", "300", "above", "s", "1", "1"});
    // The first pass only sets the OK baseline.
    Pass();
    SetLag(100);
    EXPECT_EQ(Pass(), QStringList{"False:billing lag 100 s > 60"});
    // 120 is still a warning, the same level already texted, so nothing is sent.
    SetLag(120);
    EXPECT_EQ(Pass(), QStringList{});
    // A critical after a texted warning is sent again, because it is worse.
    SetLag(400);
    EXPECT_EQ(Pass(), QStringList{"False:billing lag 400 s > 300"}) << "worse than what was texted";
    // Dropping from critical to warning sends nothing; only getting back under 60 sends the
    // recovery text.
    SetLag(200);
    EXPECT_EQ(Pass(), QStringList{});
    SetLag(1);
    EXPECT_EQ(Pass(), QStringList{"True:billing lag 1 s"});
}

TEST_F(SqlCheckTest, AWrongQueryIsItsOwnStateAndAFailingConnectionSkipsItsChecks)
{
    AddCheck({"billing", "lag", "SELECT v FROM lag", "60", "300", "above", "s"});
    // Three faulty queries: a syntax error, a first column that is text, and a query that returns
    // no row. Each must end up in the query-error state and not at a threshold level.
    AddCheck({"billing", "typo", "SELEC v FROM lag", "1", "2"});
    AddCheck({"billing", "text", "SELECT 'many'", "1", "2"});
    AddCheck({"billing", "none", "SELECT v FROM lag WHERE v < 0", "1", "2"});
    // One text in two parts (Cyrillic: 67 characters a part).
    EXPECT_EQ(
        Pass().join(QString()),
        QStringLiteral("False:billing typo: ошибка запроса;billing text: ошибка запроса;billing none: ошибка запроса"));
    // The good check stays OK. Each faulty one stores the query-error prefix followed by the
    // driver's or the runner's reason.
    const QStringList states = Field(tables::ckState);
    EXPECT_EQ(states[0], QStringLiteral("OK"));
    EXPECT_TRUE(states[1].startsWith(QStringLiteral("ошибка запроса: near \"SELEC\": syntax error")))
        << states[1].toStdString();
    EXPECT_EQ(states[2], QStringLiteral("ошибка запроса: the first column is no number: \"many\""));
    EXPECT_EQ(states[3], QStringLiteral("ошибка запроса: the query gave no row"));
    EXPECT_EQ(Pass(), QStringList{}) << "a query still wrong is not told again";

    // The database goes away: one alert for the connection, none for its checks, their states kept.
    SetLag(500);
    // Renaming the file makes the connection fail. That connection alert replaces the alerts of
    // all its checks, and each state becomes kCheckSkippedText.
    QFile::rename(Db(), Db() + QStringLiteral(".away"));
    EXPECT_EQ(Pass(), QStringList{"False:billing"});
    EXPECT_EQ(Field(tables::ckState), QStringList(4, kCheckSkippedText));
    for (const QJsonValue& v : app->StatusFile().Snapshot().value(QStringLiteral("checks")).toArray())
        EXPECT_FALSE(v.toObject().contains(QStringLiteral("value"))) << "no stale figure for Prometheus";
    // After the rename back, the new critical and the connection's recovery arrive as two texts in
    // this order.
    QFile::rename(Db() + QStringLiteral(".away"), Db());
    EXPECT_EQ(Pass(), (QStringList{"False:billing lag 500 s > 300", "True:billing"}))
        << "the wrong queries were told before and are not told again";
}

TEST_F(SqlCheckTest, BadRowsSayWhyInTheirStateLoseNothingAndTheOthersRun)
{
    // Bad row: Warning "sixty" cannot be read. The other rows are a good check, a switched-off one
    // (Enabled 0) and one naming an undescribed connection.
    const QStringList bad{"billing", "lag2", "SELECT v FROM lag", "sixty", "300", "above", "s", "1", "0"};
    AddCheck(bad);
    AddCheck({"billing", "lag", "SELECT v FROM lag", "60", "300", "above", "s", "1", "0"});
    AddCheck({"billing", "off", "SELECT 1000", "60", "300", "above", "s", "0", "0"});
    AddCheck({"nowhere", "lag", "SELECT 1000", "60", "300"});
    Pass();
    const QList<QStringList> rows = Rows(app->Tables().Checks);
    // Only the state column is written; the nine entered fields come back unchanged.
    EXPECT_EQ(rows[0].mid(0, 9), bad) << "nothing of the row is lost";
    EXPECT_EQ(rows[0][tables::ckState], QStringLiteral("ошибка строки: Warning \"sixty\" is no number"));
    EXPECT_EQ(rows[1][tables::ckState], QStringLiteral("OK"));
    EXPECT_EQ(rows[2][tables::ckState], QString()) << "switched off: not run";
    EXPECT_EQ(rows[3][tables::ckState], QString()) << "no such connection: nothing runs it";
    // The row error reaches the memo once, and a second pass does not log it again.
    EXPECT_EQ(Memo().filter(QStringLiteral("ошибка строки")).size(), 1);
    Pass();
    EXPECT_EQ(Memo().filter(QStringLiteral("ошибка строки")).size(), 1) << "told once, not at every pass";

    // --check-config names both without running anything.
    app.reset();
    WriteIni(QuietIni());
    char* text = nullptr;
    size_t size = 0;
    // open_memstream gathers the report in memory. The buffer is valid after fclose and is freed
    // by the test.
    FILE* out = open_memstream(&text, &size);
    // The result is 1 because rows have errors. Checks are numbered by their row position, 1 to 4.
    EXPECT_EQ(CheckConfig(dir.path(), out), 1);
    std::fclose(out);
    const QString report = QString::fromUtf8(text, qsizetype(size));
    std::free(text);
    EXPECT_TRUE(
        report.contains(QStringLiteral("ERROR  checks.cds: check 1 (billing lag2): Warning \"sixty\" is no number")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(
        QStringLiteral("ERROR  checks.cds: check 4 (nowhere lag): no connection is described \"nowhere\"")))
        << report.toStdString();
    // The switched-off row is counted among the 4 checks but not as an error, so only 2 are
    // errors.
    EXPECT_TRUE(report.contains(QStringLiteral("ok     table checks.cds: 4 checks, 2 with errors")))
        << report.toStdString();
}

TEST_F(SqlCheckTest, ACustomCheckOverOdbc)
{
    ASSERT_TRUE(OdbcConfig::Install().Ok()) << OdbcConfig::Install().Error();
    // An ODBC connection through the DSN qp_sqlite, described as "dsn".
    app->Tables().ConnectDB.Append({QStringLiteral("ODBC"), QStringLiteral("DSN=qp_sqlite"), QStringLiteral("dsn")});
    // 42 is past the warning 40 but not the critical 50. SmsOnWarning is 1 and the unit is empty,
    // so the text reads "42 > 40" followed by the note.
    AddCheck({"dsn", "rows", "SELECT 42, 'answer'", "40", "50", "above", "", "1", "1"});
    AddCheck({"dsn", "typo", "SELEKT 1", "40", "50"});
    // The warning and the query error share one text, separated by ";".
    EXPECT_EQ(Pass(), QStringList{"False:dsn rows 42 > 40 answer;dsn typo: ошибка запроса"});
}

TEST_F(SqlCheckTest, TheStatusFileStatusAndPrometheusCarryTheValues)
{
    AddCheck({"billing", "lag", "SELECT v FROM lag", "60", "300", "above", "s", "1", "0"});
    // 120 lies between 60 and 300, a warning, so the status snapshot holds the figure and the
    // state WARNING.
    SetLag(120);
    Pass();
    const QJsonObject status = app->StatusFile().Snapshot();
    const QJsonArray checks = status.value(QStringLiteral("checks")).toArray();
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].toObject().value(QStringLiteral("value")).toDouble(), 120);
    EXPECT_EQ(checks[0].toObject().value(QStringLiteral("state")).toString(), QStringLiteral("WARNING"));

    // The status line names the check with its value and unit. It ends in performance-data form:
    // label=value and unit, then warning and critical.
    TStatusReport r = EvaluateStatus(status, QDateTime::currentDateTimeUtc(), true);
    EXPECT_EQ(r.verdict, TVerdict::Warning) << r.line.toStdString();
    EXPECT_TRUE(r.line.contains(QStringLiteral("check billing lag WARNING (120 s)"))) << r.line.toStdString();
    EXPECT_TRUE(r.line.endsWith(QStringLiteral(" 'billing lag'=120s;60;300"))) << r.line.toStdString();
    // Prometheus gets a gauge for the value and a state gauge, which is 1 for this warning.
    const QString prometheus = PrometheusText(status, r, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(
        prometheus.contains(QStringLiteral("# TYPE quellpost_check_value gauge\n"
                                           "quellpost_check_value{connection=\"billing\",check=\"lag\"} 120\n")))
        << prometheus.toStdString();
    EXPECT_TRUE(prometheus.contains(QStringLiteral("quellpost_check_state{connection=\"billing\",check=\"lag\"} 1\n")));

    // A critical figure turns the verdict Critical.
    SetLag(400);
    Pass();
    r = EvaluateStatus(app->StatusFile().Snapshot(), QDateTime::currentDateTimeUtc(), true);
    EXPECT_EQ(r.verdict, TVerdict::Critical) << r.line.toStdString();
}

TEST_F(SqlCheckTest, AddDefaultsCommandAddsThePostgreSqlChecksOnce)
{
    // Stops the application so the command works only from the files.
    app.reset();
    // Runs RunChecksCommand with output and errors in the same memory stream and returns its exit
    // code.
    const auto run = [](const QStringList& aArgs, QString* aOut) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        const int rc = RunChecksCommand(aArgs, out, out);
        std::fclose(out);
        *aOut = QString::fromUtf8(text, qsizetype(size));
        std::free(text);
        return rc;
    };
    QString out;
    // Adds the 9 built-in checks. Because "billing" is SQLite, a note says they are written for
    // PostgreSQL.
    EXPECT_EQ(run({QStringLiteral("add-defaults"), QStringLiteral("billing")}, &out), 0);
    EXPECT_EQ(out,
              QStringLiteral("9 checks added for \"billing\" in checks.cds\n"
                             "note: \"billing\" is no PostgreSQL connection; the built-in checks are PostgreSQL's\n"));
    // A second run adds nothing, so checks already present are not duplicated.
    EXPECT_EQ(run({QStringLiteral("add-defaults"), QStringLiteral("billing")}, &out), 0);
    EXPECT_EQ(out.section(u'\n', 0, 0), QStringLiteral("0 checks added for \"billing\" in checks.cds"));
    // An undescribed connection and an unknown subcommand both return 1.
    EXPECT_EQ(run({QStringLiteral("add-defaults"), QStringLiteral("crm")}, &out), 1);
    EXPECT_EQ(out, QStringLiteral("quellpost: no connection described \"crm\" in connectDB.cds\n"));
    EXPECT_EQ(run({QStringLiteral("remove")}, &out), 1);
    // checks.cds must be readable and writable by its owner only.
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("checks.cds"))).permissions() ==
                (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
}

// ---------------------------------------------------------------------------------------------------
// The built-in PostgreSQL checks against real servers: a primary and its streaming standby.

// A libpq session of the test's own; Exec fails the test on an error.
class PgSession {
public:
    // PQconnectdb returns a connection object even when it fails; Ok() and Error() report the
    // outcome.
    explicit PgSession(const std::string& aConnString) : fConn(PQconnectdb(aConnString.c_str())) {}
    ~PgSession() { PQfinish(fConn); }
    // Copying is deleted because each copy would call PQfinish on the same connection.
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;
    bool Ok() const { return PQstatus(fConn) == CONNECTION_OK; }
    std::string Error() const { return PQerrorMessage(fConn); }
    // The first value of the last statement's first row ("" when none); an error fails the test unless aMayFail.
    std::string Exec(const std::string& aSql, bool aMayFail = false)
    {
        // With several statements in one string, PQexec returns the result of the last one, so
        // "BEGIN; SELECT pg_backend_pid()" gives the pid.
        PGresult* r = PQexec(fConn, aSql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        if (!aMayFail) {
            EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << aSql << ": " << PQresultErrorMessage(r);
        }
        // Only a row-returning result with at least one row gives a value; commands and errors
        // give "".
        const std::string v = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return v;
    }

private:
    PGconn* fConn;
};

// The queries of a probe cannot write and end at the statement time-out (the probe's time-out); the
// connection and the queries after them are not harmed.
TEST(SqlCheckQueries, ReadOnlyAndBoundedByTheStatementTimeOutOnPostgreSqlAndSqlite)
{
    ASSERT_TRUE(PgServer::Shared().Ok()) << PgServer::Shared().Error();
    QTemporaryDir dir;
    const QString file = MakeSqlite(dir.filePath(QStringLiteral("db.sqlite")));
    // For each engine: the connection text, a statement that writes, one that runs too long, and
    // the error texts each must produce.
    const struct {
        const char* identifier;
        QString text;
        const char* write;
        const char* slow;
        const char* writeError;
        const char* slowError;
    } cases[] = {
        {"PostgreSQL", QString::fromStdString(PgServer::Shared().ConnString()), "CREATE TABLE qp_never(x int)",
         "SELECT pg_sleep(30)", "cannot execute CREATE TABLE in a read-only transaction",
         "canceling statement due to statement timeout"},
        {"SQLite", file, "CREATE TABLE never(x)",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n",
         "attempt to write a readonly database", "statement time-out (1000 ms)"},
    };
    for (const auto& c : cases) {
        TProbeRunner runner;
        // 1000 ms becomes the statement time-out of each query.
        runner.SetTimeoutMs(1000);
        // One job runs the three queries in order: the write, the slow one, then a plain select.
        const QList<TProbeOutcome> out = runner.Run(
            {TProbeJob(QString::fromUtf8(c.identifier), c.text,
                       {QString::fromUtf8(c.write), QString::fromUtf8(c.slow), QStringLiteral("SELECT 7, 'seven'")})});
        // The job as a whole succeeds even though two of its queries fail.
        ASSERT_TRUE(out[0].ok) << c.identifier << ": " << out[0].message.toStdString();
        ASSERT_EQ(out[0].results.size(), 3);
        EXPECT_TRUE(out[0].results[0].error.contains(QString::fromUtf8(c.writeError)))
            << out[0].results[0].error.toStdString();
        EXPECT_TRUE(out[0].results[1].error.contains(QString::fromUtf8(c.slowError)))
            << out[0].results[1].error.toStdString();
        // The third query still returns 7 with its note, so the connection survived both failures.
        EXPECT_TRUE(out[0].results[2].ok) << out[0].results[2].error.toStdString();
        EXPECT_EQ(out[0].results[2].value, 7);
        EXPECT_EQ(out[0].results[2].note, QStringLiteral("seven"));
    }
    // A separate session confirms the write never created its table.
    PgSession check(PgServer::Shared().ConnString());
    EXPECT_EQ(check.Exec("SELECT count(*) FROM pg_class WHERE relname = 'qp_never'"), "0");
}

class PgCheckTest : public CheckPassTest {
protected:
    void SetUp() override
    {
        // The server is checked before the base SetUp, so that without it the test stops before
        // the application starts.
        ASSERT_TRUE(Pg().Ok()) << Pg().Error();
        CheckPassTest::SetUp();
    }
    static PgServer& Pg() { return PgServer::Shared(); }

    // A PostgreSQL connection row with the built-in checks.
    void AddConnection(const std::string& aConnString, const QString& aDescription)
    {
        // Adds the connection and exactly 9 built-in checks for its description.
        app->Tables().ConnectDB.Append(
            {QStringLiteral("PostgreSQL"), QString::fromStdString(aConnString), aDescription});
        EXPECT_EQ(AddDefaultChecks(app->Tables().Checks, aDescription), 9);
    }
    // Sets the thresholds of a check (a DBA's edit in the grid).
    void SetThresholds(const QString& aConnection, const QString& aName, const QString& aWarning,
                       const QString& aCritical)
    {
        // Updates warning and critical in every row matching both the connection and the check
        // name.
        for (const TTableRow& r : app->Tables().Checks.Rows())
            if (r[tables::ckConnection] == aConnection && r[tables::ckName] == aName)
                app->Tables().Checks.UpdateFields(r.id, {tables::ckWarning, tables::ckCritical}, {aWarning, aCritical});
    }
    // State and value of every check by name.
    QMap<QString, QString> States(const QString& aConnection)
    {
        QMap<QString, QString> out;
        for (const TTableRow& r : app->Tables().Checks.Rows())
            if (r[tables::ckConnection] == aConnection)
                out.insert(r[tables::ckName], r[tables::ckState] + u' ' + r[tables::ckValue]);
        return out;
    }
};

TEST_F(PgCheckTest, OnAPrimaryAllQuietThenIdleInTransactionLongTransactionAndFullConnections)
{
    AddConnection(Pg().ConnString(), QStringLiteral("pg"));
    EXPECT_EQ(Pass(), QStringList{});
    const QMap<QString, QString> first = States(QStringLiteral("pg"));
    // Seven checks read 0 on an idle server. The connection count and the xid age are never 0, so
    // only their OK prefix is checked.
    for (const char* name : {"xact_time", "idle_xact", "lag", "slot_wal", "archive_failed", "archive_age", "deadlocks"})
        EXPECT_EQ(first.value(QString::fromUtf8(name)), QStringLiteral("OK 0")) << name;
    EXPECT_TRUE(first.value(QStringLiteral("connections")).startsWith(QStringLiteral("OK ")))
        << first.value(QStringLiteral("connections")).toStdString();
    EXPECT_TRUE(first.value(QStringLiteral("xid_age")).startsWith(QStringLiteral("OK ")))
        << first.value(QStringLiteral("xid_age")).toStdString();

    // A session idle in its transaction; the thresholds lowered for the test.
    SetThresholds(QStringLiteral("pg"), QStringLiteral("idle_xact"), QStringLiteral("1"), QStringLiteral("2"));
    SetThresholds(QStringLiteral("pg"), QStringLiteral("xact_time"), QStringLiteral("1"), QStringLiteral("2"));
    {
        PgSession idle(Pg().ConnString());
        ASSERT_TRUE(idle.Ok()) << idle.Error();
        // The open transaction stays idle because nothing follows the SELECT in this session.
        const std::string pid = idle.Exec("BEGIN; SELECT pg_backend_pid()");
        // Waiting 3.2 s pushes both figures past the critical 2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
        const QStringList sent = Pass();
        ASSERT_EQ(sent.size(), 1) << sent.join(u'\n').toStdString();
        // Both checks arrive in one text, each with the idle session's pid in its note.
        const QRegularExpression alert(
            QStringLiteral("^False:pg xact_time \\d+ s > 2 pid %1 qp;pg idle_xact \\d+ s > 2 pid %1 qp$")
                .arg(QString::fromStdString(pid)));
        EXPECT_TRUE(alert.match(sent[0]).hasMatch()) << sent[0].toStdString();
    }
    // Closing the session in the block above ends the transaction, so both checks recover
    // together.
    const QStringList back = Pass();
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0], QStringLiteral("True:pg xact_time 0 s;pg idle_xact 0 s"));

    // Connections filled near the limit (60): 58 with the probe's own, 96.7 %.
    {
        std::vector<std::unique_ptr<PgSession>> sessions;
        sessions.push_back(std::make_unique<PgSession>(Pg().ConnString()));
        // Counts the client backends, including this first session. The loop then opens sessions
        // until 57 are connected; the probe's own makes 58, and 58 of 60 is 96.7 %, past 95.
        const int open = std::stoi(
            sessions.back()->Exec("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"));
        for (int i = open; i < 57; ++i) {
            sessions.push_back(std::make_unique<PgSession>(Pg().ConnString()));
            ASSERT_TRUE(sessions.back()->Ok()) << sessions.back()->Error();
        }
        const QStringList sent = Pass();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^False:pg connections 9\\d(\\.\\d+)?% > 95$")).match(sent[0]).hasMatch())
            << sent[0].toStdString();
    }
    // The sessions close at the end of the block, so the next pass sends the recovery text.
    EXPECT_TRUE(Pass().value(0).startsWith(QStringLiteral("True:pg connections ")));
}

TEST_F(PgCheckTest, DeadlocksSinceTheLastPassAreAWarning)
{
    AddConnection(Pg().ConnString(), QStringLiteral("pg"));
    Pass();
    PgSession a(Pg().ConnString()), b(Pg().ConnString()), watch(Pg().ConnString());
    // The baseline deadlock count, used to see when the server has recorded the new one.
    const std::string before = watch.Exec("SELECT sum(deadlocks) FROM pg_stat_database");
    a.Exec("DROP TABLE IF EXISTS qp_dl; CREATE TABLE qp_dl(id int PRIMARY KEY, v int); INSERT INTO qp_dl VALUES (1, "
           "0), (2, 0)");
    // a locks row 1 and b locks row 2, each in its own open transaction.
    a.Exec("BEGIN; UPDATE qp_dl SET v = 1 WHERE id = 1");
    b.Exec("BEGIN; UPDATE qp_dl SET v = 1 WHERE id = 2");
    // a waits for b's row, then b for a's: the server ends one of them after deadlock_timeout.
    std::thread first([&] { a.Exec("UPDATE qp_dl SET v = 2 WHERE id = 2", true); });
    PollUntil([&] { return watch.Exec("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") != "0"; },
              10000);
    // Either session may be the one the server ends, so both updates and rollbacks may fail.
    b.Exec("UPDATE qp_dl SET v = 2 WHERE id = 1", true);
    first.join();
    a.Exec("ROLLBACK", true);
    b.Exec("ROLLBACK", true);
    // The statistics may show the deadlock only after a delay, so the test polls before the pass.
    ASSERT_TRUE(PollUntil([&] { return watch.Exec("SELECT sum(deadlocks) FROM pg_stat_database") != before; }, 10000));
    // The growth of 1 is a warning without SMS. The next pass sees no growth and returns to "OK
    // 0".
    EXPECT_EQ(Pass(), QStringList{}) << "a warning without SMS";
    EXPECT_EQ(States(QStringLiteral("pg")).value(QStringLiteral("deadlocks")), QStringLiteral("WARNING 1"));
    EXPECT_EQ(Pass(), QStringList{});
    EXPECT_EQ(States(QStringLiteral("pg")).value(QStringLiteral("deadlocks")), QStringLiteral("OK 0"))
        << "since the last pass";
}

TEST_F(PgCheckTest, AStandbyBehindItsPrimaryByReplayPaused)
{
    const int port = Pg().StandbyPort();
    ASSERT_GT(port, 0) << Pg().Error();
    AddConnection(Pg().StandbyConnString(), QStringLiteral("standby"));
    // Lag thresholds of 1 and 2 s, so the 3 s pause below is enough to make it critical.
    SetThresholds(QStringLiteral("standby"), QStringLiteral("lag"), QStringLiteral("1"), QStringLiteral("2"));
    PgSession primary(Pg().ConnString()), standby(Pg().StandbyConnString());
    ASSERT_TRUE(standby.Ok()) << standby.Error();
    // A commit replayed, so that the standby knows its time; then replay paused and a commit more.
    primary.Exec("CREATE TABLE IF NOT EXISTS qp_lag(v int); INSERT INTO qp_lag VALUES (1)");
    const std::string lsn = primary.Exec("SELECT pg_current_wal_lsn()");
    ASSERT_TRUE(
        PollUntil([&] { return standby.Exec("SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'") == "t"; }, 30000));
    EXPECT_EQ(Pass(), QStringList{});
    EXPECT_EQ(States(QStringLiteral("standby")).value(QStringLiteral("lag")), QStringLiteral("OK 0"));

    // Replay is paused, then 3 s later a commit is sent that the standby receives but does not
    // replay, so its lag exceeds 2 s.
    standby.Exec("SELECT pg_wal_replay_pause()");
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    primary.Exec("INSERT INTO qp_lag VALUES (2)");
    const std::string later = primary.Exec("SELECT pg_current_wal_lsn()");
    ASSERT_TRUE(
        PollUntil([&] { return standby.Exec("SELECT pg_last_wal_receive_lsn() >= '" + later + "'") == "t"; }, 30000));
    const QStringList sent = Pass();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^False:standby lag \\d+ s > 2$")).match(sent[0]).hasMatch())
        << sent[0].toStdString();

    // Once replay catches up to the later position, the lag returns to 0 and the recovery is
    // texted.
    standby.Exec("SELECT pg_wal_replay_resume()");
    ASSERT_TRUE(
        PollUntil([&] { return standby.Exec("SELECT pg_last_wal_replay_lsn() >= '" + later + "'") == "t"; }, 30000));
    EXPECT_EQ(Pass(), QStringList{"True:standby lag 0 s"});
}

TEST_F(PgCheckTest, ArchivingThatFailsIsCritical)
{
    {
        PgSession admin(Pg().ConnString());
        // archive_mode takes effect only after a restart, hence the Stop and Resume. The
        // archive_command 'false' always fails.
        admin.Exec("ALTER SYSTEM SET archive_mode = on");
        admin.Exec("ALTER SYSTEM SET archive_command = 'false'");
    }
    Pg().Stop();
    ASSERT_TRUE(Pg().Resume()) << Pg().Error();
    AddConnection(Pg().ConnString(), QStringLiteral("pg"));
    PgSession admin(Pg().ConnString());
    admin.Exec("CREATE TABLE IF NOT EXISTS qp_arch(v int); INSERT INTO qp_arch VALUES (1)");
    // Switching WAL gives the archiver a segment to try, so pg_stat_archiver soon counts a
    // failure.
    admin.Exec("SELECT pg_switch_wal()");
    const bool failed =
        PollUntil([&] { return admin.Exec("SELECT failed_count > 0 FROM pg_stat_archiver") == "t"; }, 30000);
    // Both the poll result and the pass are kept. The settings are reset and the server restarted
    // before any assertion, so later tests find it unchanged.
    const QStringList sent = Pass();
    // The server as the other tests know it again, whatever happened above.
    admin.Exec("ALTER SYSTEM RESET archive_mode");
    admin.Exec("ALTER SYSTEM RESET archive_command");
    Pg().Stop();
    ASSERT_TRUE(Pg().Resume()) << Pg().Error();
    ASSERT_TRUE(failed);
    ASSERT_EQ(sent.size(), 1);
    // The note ends in 24 hexadecimal digits, the form of a WAL segment file name.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^False:pg archive_failed 1 > 0 [0-9A-F]{24}$")).match(sent[0]).hasMatch())
        << sent[0].toStdString();
}

}  // namespace
