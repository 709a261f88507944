// qp_bench_failover: the time from the active node's death (SIGKILL), or from its modem's death (the device
// unplugged, the program running on), to the take-over message leaving the standby's modem (the virtual
// modem's outbox record), for two quellpost programs with the default lease (LeaseSeconds empty: 30 s)
// against a throwaway PostgreSQL server. The fault falls at a random moment of the renewal cycle (fixed
// seed). Prints each run and the median.
//
//   qp_bench_failover [RUNS] [kill|modem]        (default 5 kill; about 40 s per run)
#include "../../tests/app/pgserver.h"
#include "../../tests/quellpost/clusterpair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace qptest;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool modemDies = argc > 2 && std::string(argv[2]) == "modem";
    PgServer& pg = PgServer::Shared();
    if (!pg.Ok()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", pg.Error().c_str());
        return 1;
    }
    const QString conninfo = QString::fromStdString(pg.ConnString());
    const QString program = QStringLiteral(QP_QUELLPOST_PATH);
    const QString takeOver = QStringLiteral("Quellpost: узел alpha молчит с ");
    QRandomGenerator random(20261213);
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        {
            PGconn* c = PQconnectdb(pg.ConnString().c_str());
            PQsetNoticeProcessor(
                c, [](void*, const char*) {}, nullptr);
            PQclear(PQexec(c, "DROP TABLE IF EXISTS quellpost_lease"));
            PQfinish(c);
        }
        ClusterNodeProcess alpha(QStringLiteral("alpha"), program), beta(QStringLiteral("beta"), program);
        QString error;
        if (!alpha.Prepare(conninfo, 0, &error) || !beta.Prepare(conninfo, 0, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        alpha.Start();
        if (!PollUntil([&] { return alpha.Output().contains(QStringLiteral("Кластер: активный узел alpha.")); },
                       60000)) {
            std::fprintf(stderr, "alpha did not become active:\n%s\n", qPrintable(alpha.Output()));
            return 1;
        }
        beta.Start();
        if (!PollUntil(
                [&] { return beta.Output().contains(QStringLiteral("Кластер: резервный узел, активен alpha.")); },
                60000)) {
            std::fprintf(stderr, "beta did not stand by:\n%s\n", qPrintable(beta.Output()));
            return 1;
        }
        // A random moment of alpha's renewal cycle (10 s).
        PollUntil([] { return false; }, int(random.bounded(10000)));
        QElapsedTimer clock;
        if (modemDies)
            alpha.StopModem();
        else
            alpha.Kill();
        clock.start();
        if (!PollUntil([&] { return beta.SentStartingWith(takeOver) > 0; }, 120000)) {
            std::fprintf(stderr, "no take-over message:\n%s\n", qPrintable(beta.Output()));
            return 1;
        }
        const double s = double(clock.elapsed()) / 1000.0;
        seconds.push_back(s);
        std::printf("run %d: %.2f s\n", run + 1, s);
        std::fflush(stdout);
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("median %.2f s, min %.2f s, max %.2f s over %zu runs (goal <= %d s)\n", median, sorted.front(),
                sorted.back(), n, modemDies ? 180 : 40);
    return 0;
}
