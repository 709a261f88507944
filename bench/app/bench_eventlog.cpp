// The event log: an entry appended to a log of 100 rows and of 65,000 rows (the row count is kept, not
// scanned, so both cost one durable insert), and `quellpost --headless --once` started with a 65,001-row log
// against an empty one.
#include "app/core/eventlog.h"
#include "app/core/inifile.h"
#include "app/quellpostapp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QList<QStringList> LogRows(int aCount)
{
    QList<QStringList> rows;
    rows.reserve(aCount);
    for (int i = 0; i < aCount; ++i)
        rows << QStringList{QStringLiteral("12:00:00 13:12:2026"), QString(),
                            QStringLiteral("Коннект. SQLite / /var/lib/db/billing.sqlite - Успешно"),
                            QStringLiteral("Info")};
    return rows;
}

void BM_LogEntry(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        qp::TQuellpostApp app(dir.path());
        app.CreateDataModule();
        app.Tables().Log.Replace(LogRows(int(state.range(0))));
        for (auto _ : state) {
            app.AddTocxMemo_Log(QStringLiteral("Отправка сообщения. +79161234567 / База billing недоступна"), true,
                                QStringLiteral("+79161234567"), QStringLiteral("Info"));
            state.PauseTiming();
            // Back to the same size: the last row out again, the memo emptied.
            QSqlQuery last(app.Tables().Log.Database());
            last.exec(QStringLiteral("SELECT max(rowid) FROM log"));
            last.next();
            app.Tables().Log.Delete(last.value(0).toLongLong());
            app.Controls().SetLines(qp::ctl::MemoLog, {});
            state.ResumeTiming();
        }
    }
    QDir::setCurrent(previous);
}
BENCHMARK(BM_LogEntry)->Arg(100)->Arg(65000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

#ifdef QP_QUELLPOST_PATH
// Wall time of one `quellpost --headless --once` with every switch off, so the run is the start-up itself:
// tables opened, settings loaded, pages switched, tables written.
void BM_HeadlessStartup(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        qp::TIniFile ini;
        for (const char* k : {"StartAvto", "Timer", "TrueConnect", "FalseConnect"}) ini.WriteString("CheckDB", k, "0");
        ini.WriteString("CheckDB", "TimerValue", "5");
        for (const char* k : {"StartAvto", "Timer"}) ini.WriteString("SpamSMS", k, "0");
        ini.WriteString("SpamSMS", "TimerValue", "5");
        ini.WriteString("AllSettings", "MaxKolSimSMS", "50");
        ini.WriteString("GSMModem", "AutoOpenPortGSM", "0");
        ini.WriteString("GSMModem", "GSMDevice", "-1");
        ini.WriteString("GSMModem", "GSMDeviceComPort", "1");
        ini.WriteString("GSMModem", "AutoGSMDriver", "-1");
        ini.Save(dir.filePath("utils.ini"));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        qp::TAppTables tables;
        tables.OpenAll();
        tables.Log.Replace(LogRows(int(state.range(0))));
        tables.CloseAll();
        QDir::setCurrent(previous);
    }
    for (auto _ : state) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(QP_QUELLPOST_PATH), {"--headless", "--once", "--config-dir", dir.path()});
        p.waitForFinished(60000);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (p.exitCode() != 0) state.SkipWithError("quellpost failed");
    }
}
BENCHMARK(BM_HeadlessStartup)
    ->Arg(0)
    ->Arg(65001)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
#endif

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
