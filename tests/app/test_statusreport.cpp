// `quellpost --status`: the verdict on a status file in each of its states, and the Prometheus text.
#include "app/service/statusreport.h"

#include "app/service/statusfile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "../common/namedpipe.h"

using namespace qp;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 12, 13), QTime(6, 30, 0), Qt::UTC);

QString Iso(const QDateTime& aWhen) { return aWhen.toString(Qt::ISODate); }

QJsonObject Healthy()
{
    return {{"version", "1.0"},
            {"pid", 4242},
            {"running", true},
            {"updated", Iso(kNow.addSecs(-20))},
            {"modem", QJsonObject{{"state", "ready"}, {"model", "MC35i"}, {"since", Iso(kNow.addSecs(-3600))}, {"reason", ""}}},
            {"queue", 0},
            {"sent", 3},
            {"limit", 20},
            {"connections", 12},
            {"failing", QJsonArray{}},
            {"lastConnectionPass", Iso(kNow.addSecs(-30))},
            {"lastFolderPass", Iso(kNow.addSecs(-40))}};
}

QJsonObject With(QJsonObject aStatus, const QString& aKey, const QJsonValue& aValue)
{
    aStatus.insert(aKey, aValue);
    return aStatus;
}

QJsonObject Modem(const QString& aState, qint64 aSecsAgo, const QString& aReason = QString())
{
    return With(Healthy(), "modem",
                QJsonObject{{"state", aState}, {"model", "MC35i"}, {"since", Iso(kNow.addSecs(-aSecsAgo))}, {"reason", aReason}});
}

TEST(StatusReport, VerdictInEachState)
{
    struct Case {
        const char* name;
        QJsonObject status;
        bool pidAlive;
        TVerdict verdict;
        QString line;
    } cases[] = {
        {"healthy", Healthy(), true, TVerdict::Ok,
         "QUELLPOST OK - modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"queue not empty", With(Healthy(), "queue", 2), true, TVerdict::Warning,
         "QUELLPOST WARNING - modem ready (MC35i), queue 2, sent 3/20, 12 connections, 0 failing | queue=2 sent=3 failing=0"},
        {"a connection failing", With(Healthy(), "failing", QJsonArray{"billing"}), true, TVerdict::Warning,
         "QUELLPOST WARNING - modem ready (MC35i), queue 0, sent 3/20, 12 connections, 1 failing | queue=0 sent=3 failing=1"},
        {"modem lost for a minute: recovering", Modem("lost", 60), true, TVerdict::Ok,
         "QUELLPOST OK - modem lost (MC35i), queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"modem lost for six minutes", Modem("lost", 360, "No such file or directory"), true, TVerdict::Critical,
         "QUELLPOST CRITICAL - modem lost for 6 min (No such file or directory); modem lost (MC35i), queue 0, sent 3/20, "
         "12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"modem hung for ten minutes", Modem("hung", 600), true, TVerdict::Critical,
         "QUELLPOST CRITICAL - modem hung for 10 min; modem hung (MC35i), queue 0, sent 3/20, 12 connections, 0 failing "
         "| queue=0 sent=3 failing=0"},
        {"pid gone", Healthy(), false, TVerdict::Critical,
         "QUELLPOST CRITICAL - service not running (pid 4242 gone); modem ready (MC35i), queue 0, sent 3/20, "
         "12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"file four minutes old", With(Healthy(), "updated", Iso(kNow.addSecs(-240))), true, TVerdict::Critical,
         "QUELLPOST CRITICAL - service not running (status file 4 min old); modem ready (MC35i), queue 0, sent 3/20, "
         "12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"stopped cleanly", With(Healthy(), "running", false), true, TVerdict::Critical,
         "QUELLPOST CRITICAL - service stopped; modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing "
         "| queue=0 sent=3 failing=0"},
        {"critical wins over warning", With(With(Healthy(), "queue", 5), "updated", Iso(kNow.addSecs(-600))), true,
         TVerdict::Critical,
         "QUELLPOST CRITICAL - service not running (status file 10 min old); modem ready (MC35i), queue 5, sent 3/20, "
         "12 connections, 0 failing | queue=5 sent=3 failing=0"},
        {"no state", QJsonObject{}, true, TVerdict::Unknown, "QUELLPOST UNKNOWN - the status file holds no state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TStatusReport r = EvaluateStatus(c.status, kNow, c.pidAlive);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.line.toStdString(), c.line.toStdString());
    }
}

TEST(StatusReport, PrometheusTextCarriesTheSameFigures)
{
    QJsonObject status = With(Modem("lost", 30), "queue", 4);
    const TStatusReport r = EvaluateStatus(status, kNow, true);
    const QString text = PrometheusText(status, r, kNow);
    for (const char* line : {"# TYPE quellpost_verdict gauge\nquellpost_verdict 1\n", "quellpost_up 1\n",
                             "quellpost_modem_state{state=\"lost\"} 1\n", "quellpost_modem_state{state=\"ready\"} 0\n",
                             "quellpost_modem_state_seconds 30\n", "quellpost_queue_length 4\n",
                             "quellpost_sent_this_hour 3\n", "quellpost_sent_limit 20\n", "quellpost_connections 12\n",
                             "quellpost_connections_failing 0\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("quellpost_last_folder_pass_timestamp_seconds %1\n").arg(kNow.addSecs(-40).toSecsSinceEpoch())));
    // Every sample has its HELP and TYPE.
    EXPECT_EQ(text.count(QStringLiteral("# HELP ")), text.count(QStringLiteral("# TYPE ")));
    const TStatusReport stale = EvaluateStatus(status, kNow, false);
    EXPECT_TRUE(PrometheusText(status, stale, kNow).contains(QStringLiteral("quellpost_up 0\n")));
}

}  // namespace

// A status file replaced by a named pipe gives UNKNOWN at once with the reason. Before, the check waited
// for a writer for as long as there was none (a monitoring plugin that never answers).
TEST(StatusReport, StatusFileThatIsNoRegularFileIsUnknownAtOnce)
{
    QTemporaryDir dir;
    const qptest::NamedPipe pipe(dir.filePath(QString::fromLatin1(TStatusFile::kFileName)));
    ASSERT_TRUE(pipe.made);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { RunStatusCommand(dir.path(), TStatusFormat::Plugin, out); }));
    std::rewind(out);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    EXPECT_EQ(QString::fromUtf8(line), QStringLiteral("QUELLPOST UNKNOWN - status file %1 is not readable: is not a "
                                                      "regular file (a pipe, a socket or a device)\n")
                                           .arg(pipe.path));
}
