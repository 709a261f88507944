// The probe runner, wall time of one Run (TProbeRunner::Run):
//
//   BM_RunHalfSilent/<time-out ms>  20 entries, every other one a PostgreSQL probe of a server that accepts
//                                   and never answers (silentserver.h), the others working SQLite files.
//                                   Target: under 2 time-outs (counter "timeouts" = wall time / time-out).
//   BM_RunSqlite50                  50 working SQLite entries (5 files), 4 probes at once.
//
// Between repetitions the abandoned threads of the silent probes are let end (outside the timing).
#include "app/probes/connprobe.h"
#include "silentserver.h"
#include "sqlitefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "qp_bench_app";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

void WaitForProbeThreads()
{
    QElapsedTimer clock;
    clock.start();
    while (qp::RunningProbeThreads() > 0 && clock.elapsed() < 30000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void BM_RunHalfSilent(benchmark::State& state)
{
    App();
    const int timeoutMs = int(state.range(0));
    qptest::SilentServer silent;
    QTemporaryDir dir;
    const QString sqlite = qptest::MakeSqlite(dir.filePath("ok.sqlite"));
    const QString silentText = QStringLiteral("host=127.0.0.1 port=%1 user=qp password=x").arg(silent.Port());
    QList<qp::TProbeJob> jobs;
    for (int i = 0; i < 10; ++i) {
        jobs.append({"PostgreSQL", silentText});
        jobs.append({"SQLite", sqlite});
    }
    qp::TProbeRunner runner;
    runner.SetTimeoutMs(timeoutMs);
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        WaitForProbeThreads();
        QElapsedTimer t;
        t.start();
        const QList<qp::TProbeOutcome> out = runner.Run(jobs);
        const double s = t.nsecsElapsed() / 1e9;
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (out[i].ok != (i % 2 == 1)) {
                state.SkipWithError("unexpected outcome");
                return;
            }
        }
        state.SetIterationTime(s);
        total += s;
        ++n;
    }
    WaitForProbeThreads();
    state.counters["timeouts"] = total * 1000.0 / n / timeoutMs;
}
BENCHMARK(BM_RunHalfSilent)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_RunHalfSilent)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_RunSqlite50(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    QList<qp::TProbeJob> jobs;
    for (int i = 0; i < 50; ++i)
        jobs.append({"SQLite", qptest::MakeSqlite(dir.filePath(QString("db%1.sqlite").arg(i % 5)))});
    qp::TProbeRunner runner;
    for (auto _ : state) {
        const QList<qp::TProbeOutcome> out = runner.Run(jobs);
        for (const qp::TProbeOutcome& o : out) {
            if (!o.ok) {
                state.SkipWithError("a SQLite probe failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_RunSqlite50)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
