// A whole connection pass (TConnectionChecker::TruComConnect through the application object) against the
// floor of the same work done by hand, in one run:
//
//   BM_SqlitePass/N      N working SQLite entries (20 files); the pass probes them and records every status,
//                        date and log row. Counters: ms_per_entry, max_stall_ms (the longest gap between two
//                        ticks of a 5 ms timer while the pass runs: how long the event loop stood still).
//   BM_SqliteFloor/N     the same probes through TProbeRunner, then the N statuses written by the SQLite C API
//                        as N single-row UPDATEs in one transaction (synchronous=FULL).
//   BM_PostgresPass/N    N entries of the test PostgreSQL server (SCRAM over TCP).
//   BM_PostgresFloor/N   the bare libpq loop on 4 threads: connect, SELECT 1, finish, per entry.
//   BM_PostgresChecksPass/N   N PostgreSQL entries with 5 built-in SQL checks each (checks.cds).
//   BM_PostgresChecksFloor/N  the bare libpq loop on 4 threads: connect, SELECT 1, the same 5 queries, finish.
//
// Alerts are off (no modem): the pass is probing and recording.
#include "app/alerting/sqlchecks.h"
#include "app/core/tables.h"
#include "app/probes/connprobe.h"
#include "app/quellpostapp.h"
#include "pgserver.h"
#include "sqlitefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "qp_bench_pass";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

QList<qp::TProbeJob> SqliteJobs(const QTemporaryDir& aDir, int aCount)
{
    QStringList files;
    for (int i = 0; i < 20; ++i) files << qptest::MakeSqlite(aDir.filePath(QStringLiteral("db%1.sqlite").arg(i)));
    QList<qp::TProbeJob> jobs;
    for (int i = 0; i < aCount; ++i) jobs.append({QStringLiteral("SQLite"), files[i % files.size()]});
    return jobs;
}

QList<qp::TProbeJob> PostgresJobs(int aCount)
{
    const QString text = QString::fromStdString(qptest::PgServer::Shared().ConnString());
    QList<qp::TProbeJob> jobs;
    for (int i = 0; i < aCount; ++i) jobs.append({QStringLiteral("PostgreSQL"), text});
    return jobs;
}

// The built-in checks the checks benchmarks run: five that every PostgreSQL server answers at once.
QStringList BenchChecks()
{
    QStringList out;
    for (const qp::TDefaultCheck& c : qp::DefaultPostgreSqlChecks())
        if (out.size() < 5) out << QString::fromUtf8(c.name);
    return out;
}

// One pass of the application over aJobs in a fresh folder; the wall time in seconds and the longest stall.
// aChecks: names of built-in checks each entry gets.
double RunPass(const QList<qp::TProbeJob>& aJobs, double* aMaxStallMs, const QStringList& aChecks = {})
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    double seconds = 0;
    {
        qp::TQuellpostApp app(dir.path());
        app.CreateDataModule();
        QList<QStringList> rows;
        for (qsizetype i = 0; i < aJobs.size(); ++i)
            rows << QStringList{aJobs[i].identifier, aJobs[i].connectText, QStringLiteral("db%1").arg(i)};
        app.Tables().ConnectDB.Replace(rows);
        app.Tables().Log.Replace({});
        if (!aChecks.isEmpty()) {
            QList<QStringList> checks;
            for (qsizetype i = 0; i < aJobs.size(); ++i)
                for (const qp::TDefaultCheck& c : qp::DefaultPostgreSqlChecks())
                    if (aChecks.contains(QString::fromUtf8(c.name)))
                        checks << QStringList{QStringLiteral("db%1").arg(i), QString::fromUtf8(c.name),
                                              QString::fromUtf8(c.sql),      QString::fromUtf8(c.warning),
                                              QString::fromUtf8(c.critical), QString::fromUtf8(c.direction),
                                              QString::fromUtf8(c.unit),     QStringLiteral("1")};
            app.Tables().Checks.Replace(checks);
        }

        QElapsedTimer lastTick;
        qint64 maxGap = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] { maxGap = std::max(maxGap, lastTick.restart()); });
        lastTick.start();
        ticker.start();
        QElapsedTimer t;
        t.start();
        app.TruComConnect();
        seconds = t.nsecsElapsed() / 1e9;
        maxGap = std::max(maxGap, lastTick.elapsed());
        *aMaxStallMs = std::max(*aMaxStallMs, double(maxGap));
        app.Shutdown();
    }
    QDir::setCurrent(previous);
    return seconds;
}

void PassBenchmark(benchmark::State& state, const QList<qp::TProbeJob>& aJobs, const QStringList& aChecks = {})
{
    double maxStall = 0;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const double seconds = RunPass(aJobs, &maxStall, aChecks);
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    state.counters["max_stall_ms"] = maxStall;
    state.counters["ms_per_entry"] = total * 1000.0 / runs / double(aJobs.size());
}

void BM_SqlitePass(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    PassBenchmark(state, SqliteJobs(dir, int(state.range(0))));
}
BENCHMARK(BM_SqlitePass)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

void BM_SqliteFloor(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    const QList<qp::TProbeJob> jobs = SqliteJobs(dir, int(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        qp::TProbeRunner runner;
        const QList<qp::TProbeOutcome> out = runner.Run(jobs);
        sqlite3* db = nullptr;
        sqlite3_open(dir.filePath(QStringLiteral("floor-%1.db").arg(t.nsecsElapsed())).toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; CREATE TABLE s(status TEXT, date TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (qsizetype i = 0; i < jobs.size(); ++i)
            sqlite3_exec(db, "INSERT INTO s VALUES ('', '')", nullptr, nullptr, nullptr);
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE s SET status = ?, date = ? WHERE rowid = ?", -1, &update, nullptr);
        for (qsizetype i = 0; i < out.size(); ++i) {
            sqlite3_bind_text(update, 1, out[i].ok ? "ok" : "failed", -1, SQLITE_STATIC);
            sqlite3_bind_text(update, 2, "12:00:00 13:12:2026", -1, SQLITE_STATIC);
            sqlite3_bind_int64(update, 3, i + 1);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_SqliteFloor)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

void BM_PostgresPass(benchmark::State& state)
{
    App();
    if (!qptest::PgServer::Shared().Ok()) {
        state.SkipWithError(qptest::PgServer::Shared().Error().c_str());
        return;
    }
    PassBenchmark(state, PostgresJobs(int(state.range(0))));
}
BENCHMARK(BM_PostgresPass)
    ->Arg(200)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// The bare libpq loop on kDefaultProbeParallel threads: connect, SELECT 1, aQueries, finish, per entry.
void PostgresFloor(benchmark::State& state, const std::vector<std::string>& aQueries)
{
    App();
    if (!qptest::PgServer::Shared().Ok()) {
        state.SkipWithError(qptest::PgServer::Shared().Error().c_str());
        return;
    }
    const std::string text = qptest::PgServer::Shared().ConnString();
    const int count = int(state.range(0));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < qp::kDefaultProbeParallel; ++w)
            threads.emplace_back([&] {
                while (next.fetch_add(1) < count) {
                    PGconn* conn = PQconnectdb(text.c_str());
                    if (PQstatus(conn) == CONNECTION_OK) {
                        PQclear(PQexec(conn, "SELECT 1"));
                        for (const std::string& q : aQueries) PQclear(PQexec(conn, q.c_str()));
                    }
                    PQfinish(conn);
                }
            });
        for (std::thread& th : threads) th.join();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void BM_PostgresFloor(benchmark::State& state) { PostgresFloor(state, {}); }
BENCHMARK(BM_PostgresFloor)
    ->Arg(200)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

void BM_PostgresChecksPass(benchmark::State& state)
{
    App();
    if (!qptest::PgServer::Shared().Ok()) {
        state.SkipWithError(qptest::PgServer::Shared().Error().c_str());
        return;
    }
    PassBenchmark(state, PostgresJobs(int(state.range(0))), BenchChecks());
}
BENCHMARK(BM_PostgresChecksPass)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

void BM_PostgresChecksFloor(benchmark::State& state)
{
    std::vector<std::string> queries;
    for (const qp::TDefaultCheck& c : qp::DefaultPostgreSqlChecks())
        if (BenchChecks().contains(QString::fromUtf8(c.name))) queries.push_back(c.sql);
    PostgresFloor(state, queries);
}
BENCHMARK(BM_PostgresChecksFloor)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
