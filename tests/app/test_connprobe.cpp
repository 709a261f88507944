// Connection probes and the probe runner against real servers: a PostgreSQL server started for this test
// process (pgserver.h), ODBC through a private unixODBC configuration with Debian's PostgreSQL and SQLite
// drivers (odbcconfig.h), SQLite files, and a server that accepts connections and never answers
// (silentserver.h).
#include "app/probes/connprobe.h"
#include "odbcconfig.h"
#include "pgserver.h"
#include "silentserver.h"
#include "sqlitefile.h"
#include "tests/common/qptest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using ::testing::HasSubstr;

namespace {

// Environment variables are set before any thread exists.
const bool kOdbcInstalled = (qptest::OdbcConfig::Install(), true);

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Empty when the probe registered under aIdentifier succeeds, its error message otherwise.
QString Probe(const QString& aIdentifier, const QString& aText, int aDriverTimeoutMs = 10000)
{
    std::unique_ptr<qp::TConnectionProbe> probe = qp::CreateConnectionProbe(aIdentifier);
    if (!probe) return QStringLiteral("(no probe)");
    probe->SetDriverTimeoutMs(aDriverTimeoutMs);
    try {
        probe->Connect(aText);
        return {};
    } catch (const qp::TProbeError& e) {
        return e.Message();
    }
}

const qptest::PgServer& Postgres() { return qptest::PgServer::Shared(); }

#define REQUIRE_POSTGRES() ASSERT_TRUE(Postgres().Ok()) << "PostgreSQL test server: " << Postgres().Error()
#define REQUIRE_ODBC()                                                                                                 \
    ASSERT_TRUE(qptest::OdbcConfig::Install().Ok()) << "ODBC set-up: " << qptest::OdbcConfig::Install().Error()

struct ProbeCase {
    const char* name;
    QString identifier;
    QString text;
    const char* error;  // nullptr: succeeds; else a part of the driver's message
};

void CheckCases(const std::vector<ProbeCase>& aCases)
{
    for (const ProbeCase& c : aCases) {
        SCOPED_TRACE(c.name);
        const QString message = Probe(c.identifier, c.text);
        if (!c.error) {
            EXPECT_EQ(message.toStdString(), "");
        } else {
            EXPECT_THAT(message.toStdString(), HasSubstr(c.error));
        }
    }
}

}  // namespace

TEST(ConnectionProbeRegistry, IdentifiersComparedWithoutCase)
{
    const struct {
        const char* identifier;
        bool known;
    } cases[] = {
        {"ODBC", true},       {"odbc", true},      {"Odbc", true},   {"PostgreSQL", true}, {"postgresql", true},
        {"POSTGRESQL", true}, {"SQLite", true},    {"sqlite", true}, {"", false},          {"ADODB.Connection", false},
        {"SQLite3", false},   {"Postgres", false}, {" ODBC", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(qp::CreateConnectionProbe(QString::fromUtf8(c.identifier)) != nullptr, c.known);
    }
}

TEST(SqliteProbe, ExistingFilesOnlyReadOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString database = qptest::MakeSqlite(dir.filePath("billing.sqlite"));
    const QString empty = dir.filePath("empty.sqlite");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString text = dir.filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a database, only some text that is long enough to fill a header block\n");
    }
    const QString missing = dir.filePath("missing.sqlite");
    const QString uriCreate = "file:" + dir.filePath("created.sqlite") + "?mode=rwc";

    CheckCases({
        {"database file", "SQLite", database, nullptr},
        // Before, a zero-byte file was taken for an empty database and reported working.
        {"zero-byte file", "SQLite", empty, "file is empty: no SQLite database in it"},
        {"missing file", "SQLite", missing, "unable to open database file"},
        {"text file", "SQLite", text, "file is not a database"},
        {"empty text", "SQLite", "", "no database file given"},
        {"blanks", "SQLite", "  ", "no database file given"},
        {"URI asking to create", "SQLite", uriCreate, "unable to open database file"},
        {"in-memory name", "SQLite", ":memory:", "unable to open database file"},
    });
    // Never created, whatever the text asked for.
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(QFile::exists(dir.filePath("created.sqlite")));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(":memory:")));
}

TEST(SqliteProbe, LockedDatabaseFailsAfterTheDriverTimeout)
{
    QTemporaryDir dir;
    const QString path = qptest::MakeSqlite(dir.filePath("locked.sqlite"));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(Probe("SQLite", path, 200).toStdString(), "database is locked");
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(Probe("SQLite", path).toStdString(), "");
}

TEST(PostgreSqlProbe, ConnectionStringsAndUris)
{
    REQUIRE_POSTGRES();
    const qptest::PgServer& pg = Postgres();
    const std::string port = std::to_string(pg.Port());
    const std::string uriBase = "postgresql://" + pg.User();
    CheckCases({
        {"connection string", "PostgreSQL", Q(pg.ConnString()), nullptr},
        {"URI", "PostgreSQL", Q(pg.Uri()), nullptr},
        {"URI, password as a parameter", "PostgreSQL",
         Q(uriBase + "@127.0.0.1:" + port + "/postgres?password=" + pg.Password()), nullptr},
        {"wrong password", "PostgreSQL", Q(pg.ConnString("wrong")), "password authentication failed for user \"qp\""},
        {"URI, wrong password", "PostgreSQL", Q(uriBase + ":wrong@127.0.0.1:" + port + "/postgres"),
         "password authentication failed for user \"qp\""},
        {"unknown database", "PostgreSQL",
         Q("host=127.0.0.1 port=" + port + " dbname=nope user=qp password=" + pg.Password()),
         "database \"nope\" does not exist"},
        {"no server listening", "PostgreSQL",
         Q("host=127.0.0.1 port=" + std::to_string(qptest::FreePort()) + " user=qp password=x"), "Connection refused"},
        {"malformed text", "PostgreSQL", "host=127.0.0.1 port", "missing \"=\" after \"port\""},
    });
}

TEST(OdbcProbe, DriversAndDataSources)
{
    REQUIRE_ODBC();
    REQUIRE_POSTGRES();
    const qptest::PgServer& pg = Postgres();
    QTemporaryDir dir;
    const QString sqlite = qptest::MakeSqlite(dir.filePath("odbc.sqlite"));
    const QString server =
        QStringLiteral("DRIVER={QP PostgreSQL};Server=127.0.0.1;Port=%1;Database=postgres;UID=qp;").arg(pg.Port());
    CheckCases({
        {"data source of the SQLite driver", "ODBC", "DSN=qp_sqlite", nullptr},
        {"SQLite driver by name", "ODBC", "DRIVER={QP SQLite3};Database=" + sqlite, nullptr},
        {"PostgreSQL driver", "ODBC", server + "PWD=" + Q(pg.Password()) + ";", nullptr},
        {"PostgreSQL driver, wrong password", "ODBC", server + "PWD=wrong;",
         "password authentication failed for user \"qp\""},
        {"PostgreSQL driver, no server listening", "ODBC",
         QStringLiteral("DRIVER={QP PostgreSQL};Server=127.0.0.1;Port=%1;Database=postgres;UID=qp;PWD=x;")
             .arg(qptest::FreePort()),
         "Connection refused"},
        {"unknown data source", "ODBC", "DSN=qp_nowhere;UID=a;PWD=b",
         "[unixODBC][Driver Manager]Data source name not found"},
        {"unknown driver", "ODBC", "DRIVER={QP Nothing};Database=x",
         "[unixODBC][Driver Manager]Can't open lib 'QP Nothing'"},
        {"empty text", "ODBC", "", "[unixODBC][Driver Manager]Data source name not found"},
    });
}

TEST(ProbeRunner, OutcomesInJobOrder)
{
    REQUIRE_ODBC();
    REQUIRE_POSTGRES();
    const qptest::PgServer& pg = Postgres();
    qptest::SilentServer silent;
    QTemporaryDir dir;
    const QString sqlite = qptest::MakeSqlite(dir.filePath("a.sqlite"));
    const QString silentText = QStringLiteral("host=127.0.0.1 port=%1 user=qp password=x").arg(silent.Port());
    const QList<qp::TProbeJob> jobs = {
        {"PostgreSQL", silentText},  // answers last, listed first
        {"PostgreSQL", Q(pg.ConnString())},
        {"postgresql", Q(pg.ConnString("wrong"))},
        {"SQLite", sqlite},
        {"SQLite", dir.filePath("missing.sqlite")},
        {"ODBC", "DSN=qp_sqlite"},
        {"ODBC", "DSN=qp_nowhere"},
        {"Unknown.Class", "x"},
    };
    qp::TProbeRunner runner;
    runner.SetTimeoutMs(2000);
    const QList<qp::TProbeOutcome> out = runner.Run(jobs);
    ASSERT_EQ(out.size(), jobs.size());
    const struct {
        bool ok;
        const char* message;
    } expected[] = {
        {false, "no answer within 2000 ms"},
        {true, ""},
        {false, "password authentication failed for user \"qp\""},
        {true, ""},
        {false, "unable to open database file"},
        {true, ""},
        {false, "Data source name not found"},
        {false, "no probe named \"Unknown.Class\"; known: ODBC, PostgreSQL, SQLite"},
    };
    for (qsizetype i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].ok, expected[i].ok);
        EXPECT_THAT(out[i].message.toStdString(), HasSubstr(expected[i].message));
        if (expected[i].ok) {
            EXPECT_EQ(out[i].message.toStdString(), "");
        }
    }
    EXPECT_EQ(runner.Run({}).size(), 0);
}

// A server that accepts and never answers (or answers the login and then not the query): the probe fails
// with the time-out while the calling thread's timers go on ticking, and its abandoned thread ends by itself
// through the driver's own time-out.
TEST(ProbeRunner, SilentServerTimesOutWhileTimersTick)
{
    REQUIRE_ODBC();
    qptest::SilentServer silent;
    qptest::SilentServer afterLogin(qptest::SilentServer::Mode::AfterLogin);
    const struct {
        const char* name;
        qptest::SilentServer& server;
        QString identifier;
        QString text;  // %1: the port
    } cases[] = {
        {"libpq string", silent, "PostgreSQL", "host=127.0.0.1 port=%1 dbname=x user=qp password=x"},
        {"libpq URI", silent, "PostgreSQL", "postgresql://qp:x@127.0.0.1:%1/x"},
        {"ODBC PostgreSQL driver", silent, "ODBC",
         "DRIVER={QP PostgreSQL};Server=127.0.0.1;Port=%1;Database=x;UID=qp;PWD=x;"},
        {"libpq, no answer to the query", afterLogin, "PostgreSQL", "host=127.0.0.1 port=%1 dbname=x user=qp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int acceptedBefore = c.server.Accepted();
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        qp::TProbeRunner runner;
        runner.SetTimeoutMs(1500);
        const QList<qp::TProbeOutcome> out = runner.Run({{c.identifier, c.text.arg(c.server.Port())}});
        timer.stop();
        ASSERT_EQ(out.size(), 1);
        EXPECT_FALSE(out[0].ok);
        EXPECT_EQ(out[0].message.toStdString(), "no answer within 1500 ms");
        EXPECT_GT(c.server.Accepted(), acceptedBefore);  // it did reach the server
        EXPECT_GE(ticks, 3);
        EXPECT_TRUE(qptest::PollUntil([] { return qp::RunningProbeThreads() == 0; }, 20000))
            << "the abandoned probe thread did not end by the driver's time-out";
    }
    // Called directly, the probe gives up on its own time-out.
    EXPECT_EQ(
        Probe("PostgreSQL", QStringLiteral("host=127.0.0.1 port=%1 user=qp").arg(afterLogin.Port()), 500).toStdString(),
        "no answer to the query within 500 ms");
}

// Silent entries wait side by side: all eight are connected to the silent server before the first of them
// times out, so the pass takes less than two time-outs, not eight (nor two rounds of four). Working entries
// among them are not held up.
TEST(ProbeRunner, SilentEntriesWaitSideBySide)
{
    REQUIRE_ODBC();
    qptest::SilentServer silent;
    QTemporaryDir dir;
    const QString sqlite = qptest::MakeSqlite(dir.filePath("ok.sqlite"));
    const qp::TProbeJob silentJobs[] = {
        {"PostgreSQL", QStringLiteral("host=127.0.0.1 port=%1 user=qp password=x").arg(silent.Port())},
        {"ODBC", QStringLiteral("DRIVER={QP PostgreSQL};Server=127.0.0.1;Port=%1;UID=qp;PWD=x;").arg(silent.Port())},
    };
    QList<qp::TProbeJob> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs.append(silentJobs[i % 2]);
        if (i % 2) jobs.append({"SQLite", sqlite});
    }
    qp::TProbeRunner runner;
    runner.SetTimeoutMs(2000);
    int acceptedAtFirstTimeout = -1;
    runner.SetOnOutcome([&](qsizetype, const qp::TProbeOutcome& aOutcome) {
        if (!aOutcome.ok && acceptedAtFirstTimeout < 0) acceptedAtFirstTimeout = silent.Accepted();
    });
    const QList<qp::TProbeOutcome> out = runner.Run(jobs);
    ASSERT_EQ(out.size(), jobs.size());
    EXPECT_EQ(acceptedAtFirstTimeout, 8);
    for (qsizetype i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        if (jobs[i].identifier == "SQLite") {
            EXPECT_TRUE(out[i].ok) << out[i].message.toStdString();
        } else {
            EXPECT_EQ(out[i].message.toStdString(), "no answer within 2000 ms");
        }
    }
}

namespace {

// A probe that works for a moment and counts how many of its kind work at once.
std::atomic<int> gBusy{0};
std::atomic<int> gBusyPeak{0};

class BusyProbe : public qp::TConnectionProbe {
public:
    void Connect(const QString& aText) override
    {
        const int now = ++gBusy;
        int peak = gBusyPeak.load();
        while (now > peak && !gBusyPeak.compare_exchange_weak(peak, now)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the work of a connection
        --gBusy;
        if (aText == "fail") throw qp::TProbeError(std::string("failed on purpose"));
    }
};

// A probe stuck in a driver call that never returns on its own within the test's life.
class StuckProbe : public qp::TConnectionProbe {
public:
    void Connect(const QString&) override { ::poll(nullptr, 0, 60000); }
};

}  // namespace

TEST(ProbeRunner, AtMostParallelProbesAtOnce)
{
    for (int parallel : {1, 4}) {
        SCOPED_TRACE(parallel);
        gBusyPeak = 0;
        qp::TProbeRunner runner([](const QString&) { return std::make_unique<BusyProbe>(); });
        runner.SetParallel(parallel);
        QList<qp::TProbeJob> jobs;
        for (int i = 0; i < 12; ++i) jobs.append(qp::TProbeJob{"Busy", i % 3 ? "ok" : "fail"});
        const QList<qp::TProbeOutcome> out = runner.Run(jobs);
        ASSERT_EQ(out.size(), 12);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i].ok, i % 3 != 0) << i;
        EXPECT_EQ(out[0].message.toStdString(), "failed on purpose");
        EXPECT_EQ(gBusyPeak.load(), parallel);
    }
}

// The program ends normally (no crash, nothing reported by LeakSanitizer in the sanitizer build) while a
// probe thread is still inside a driver call: a silent server's probe is waited for until its driver's
// time-out ends it; a call that never returns is left behind after the grace time.
TEST(ProbeRunnerDeathTest, ProgramEndsWhileAProbeIsStuck)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qptest::SilentServer silent;
            qp::TProbeRunner runner;
            runner.SetTimeoutMs(300);
            const auto out = runner.Run(
                {{"PostgreSQL", QStringLiteral("host=127.0.0.1 port=%1 user=qp password=x").arg(silent.Port())}});
            std::exit(out[0].ok || qp::RunningProbeThreads() != 1 ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            qp::TProbeRunner runner([](const QString&) { return std::make_unique<StuckProbe>(); });
            runner.SetTimeoutMs(100);
            const auto out = runner.Run({{"Stuck", ""}});
            std::exit(out[0].ok || qp::RunningProbeThreads() != 1 ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// A driver call that does not return until the test lets it.
std::atomic<bool> gReleaseHanging{false};
class HangingProbe : public qp::TConnectionProbe {
public:
    void Connect(const QString&) override
    {
        while (!gReleaseHanging) ::poll(nullptr, 0, 5);
    }
};

}  // namespace

// Probes abandoned at their time-out count against their identifier until their driver returns: past the
// cap, new probes of that identifier fail at once (no thread started) and say why; once the driver
// returns, they are tried again.
TEST(ProbeRunner, AnIdentifierWithTooManyAbandonedProbesFailsAtOnceUntilOneReturns)
{
    gReleaseHanging = false;
    qp::TProbeRunner runner([](const QString&) { return std::make_unique<HangingProbe>(); });
    runner.SetTimeoutMs(50);
    runner.SetParallel(16);
    const int before = qp::RunningProbeThreads();  // other tests' abandoned probes may still be out
    // A pass whose probes all hang fills the cap...
    for (const qp::TProbeOutcome& o :
         runner.Run(QList<qp::TProbeJob>(qp::kProbeMaxAbandoned, qp::TProbeJob{"Hanging", ""})))
        EXPECT_EQ(o.message, qp::TProbeRunner::TimeoutMessage(50));
    // ... and the next pass starts none of them: each fails at once, saying why.
    for (const qp::TProbeOutcome& o : runner.Run(QList<qp::TProbeJob>(5, qp::TProbeJob{"Hanging", ""}))) {
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.message, qp::TProbeRunner::AbandonedText("Hanging", qp::kProbeMaxAbandoned));
    }
    EXPECT_LE(qp::RunningProbeThreads(), before + qp::kProbeMaxAbandoned) << "a refused probe starts no thread";

    gReleaseHanging = true;
    ASSERT_TRUE(qptest::PollUntil([] { return qp::RunningProbeThreads() == 0; }, 20000));
    const QList<qp::TProbeOutcome> again = runner.Run({{"Hanging", ""}});
    EXPECT_TRUE(again[0].ok) << again[0].message.toStdString();
}
