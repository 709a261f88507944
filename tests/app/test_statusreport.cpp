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

// Fixed reference time in UTC; every timestamp in the fixtures is an offset from it and is passed
// as "now", so the verdicts never depend on the wall clock.
const QDateTime kNow = QDateTime(QDate(2026, 12, 13), QTime(6, 30, 0), Qt::UTC);

// Times go into the status objects as ISO 8601 text, as the status file holds them, and
// EvaluateStatus parses them back.
QString Iso(const QDateTime& aWhen) { return aWhen.toString(Qt::ISODate); }

// Baseline status that yields the plain OK line: written 20 s before kNow, modem ready for an
// hour, empty queue, no failing connection, last passes 30 and 40 s ago. Each other fixture is
// this object with one or two keys replaced.
QJsonObject Healthy()
{
    // sent 3 with limit 20 shows up in the line as "sent 3/20", and connections 12 as "12
    // connections".
    return {{"version", "1.0"},
            {"pid", 4242},
            {"running", true},
            {"updated", Iso(kNow.addSecs(-20))},
            {"modem",
             QJsonObject{{"state", "ready"}, {"model", "MC35i"}, {"since", Iso(kNow.addSecs(-3600))}, {"reason", ""}}},
            {"queue", 0},
            {"sent", 3},
            {"limit", 20},
            {"connections", 12},
            {"failing", QJsonArray{}},
            {"lastConnectionPass", Iso(kNow.addSecs(-30))},
            {"lastFolderPass", Iso(kNow.addSecs(-40))}};
}

// Takes the object by value, so the caller's copy is untouched; insert replaces a key that is
// already there, and nesting With(With(...)) changes two keys.
QJsonObject With(QJsonObject aStatus, const QString& aKey, const QJsonValue& aValue)
{
    aStatus.insert(aKey, aValue);
    return aStatus;
}

// Replaces only the modem object, with no "sendable" key, so the age of its "since" decides. For
// example, Modem("lost", 360) puts "since" 360 s before kNow, which the line reports as "lost for
// 6 min".
QJsonObject Modem(const QString& aState, qint64 aSecsAgo, const QString& aReason = QString())
{
    return With(
        Healthy(), "modem",
        QJsonObject{
            {"state", aState}, {"model", "MC35i"}, {"since", Iso(kNow.addSecs(-aSecsAgo))}, {"reason", aReason}});
}

// Each case pins both the verdict and the exact line. The cases show that a modem lost for 60 s
// still reads OK, while 360 s is CRITICAL. A file 240 s old is CRITICAL, and CRITICAL outranks a
// WARNING from a non-empty queue.
TEST(StatusReport, VerdictInEachState)
{
    struct Case {
        const char* name;
        QJsonObject status;
        // Passed as EvaluateStatus's third argument: whether the process with the recorded pid
        // still exists; false alone turns a healthy file CRITICAL.
        bool pidAlive;
        TVerdict verdict;
        QString line;
    } cases[] = {
        {"healthy", Healthy(), true, TVerdict::Ok,
         "QUELLPOST OK - modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 "
         "failing=0"},
        {"queue not empty", With(Healthy(), "queue", 2), true, TVerdict::Warning,
         "QUELLPOST WARNING - modem ready (MC35i), queue 2, sent 3/20, 12 connections, 0 failing | queue=2 sent=3 "
         "failing=0"},
        {"a connection failing", With(Healthy(), "failing", QJsonArray{"billing"}), true, TVerdict::Warning,
         "QUELLPOST WARNING - modem ready (MC35i), queue 0, sent 3/20, 12 connections, 1 failing | queue=0 sent=3 "
         "failing=1"},
        {"modem lost for a minute: recovering", Modem("lost", 60), true, TVerdict::Ok,
         "QUELLPOST OK - modem lost (MC35i), queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"modem lost for six minutes", Modem("lost", 360, "No such file or directory"), true, TVerdict::Critical,
         "QUELLPOST CRITICAL - modem lost for 6 min (No such file or directory); modem lost (MC35i), queue 0, sent "
         "3/20, "
         "12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"modem hung for ten minutes", Modem("hung", 600), true, TVerdict::Critical,
         "QUELLPOST CRITICAL - modem hung for 10 min; modem hung (MC35i), queue 0, sent 3/20, 12 connections, 0 "
         "failing "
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
        // The automatic check every 5 minutes: three periods without a pass is a service that stopped checking.
        {"last pass 14 min ago, one every 5 min",
         With(With(Healthy(), "connectionCheck",
                   QJsonObject{{"everySeconds", 300}, {"since", Iso(kNow.addSecs(-7200))}}),
              "lastConnectionPass", Iso(kNow.addSecs(-840))),
         true, TVerdict::Ok,
         "QUELLPOST OK - modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 "
         "failing=0"},
        {"last pass 16 min ago, one every 5 min",
         With(With(Healthy(), "connectionCheck",
                   QJsonObject{{"everySeconds", 300}, {"since", Iso(kNow.addSecs(-7200))}}),
              "lastConnectionPass", Iso(kNow.addSecs(-960))),
         true, TVerdict::Critical,
         "QUELLPOST CRITICAL - no connection pass for 16 min (one every 5 min); modem ready (MC35i), queue 0, sent "
         "3/20, "
         "12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"no pass since the duty began 20 min ago",
         With(With(Healthy(), "connectionCheck",
                   QJsonObject{{"everySeconds", 300}, {"since", Iso(kNow.addSecs(-1200))}}),
              "lastConnectionPass", ""),
         true, TVerdict::Critical,
         "QUELLPOST CRITICAL - no connection pass for 20 min (one every 5 min); modem ready (MC35i), queue 0, sent "
         "3/20, "
         "12 connections, 0 failing | queue=0 sent=3 failing=0"},
        {"an old pass, but the duty began 2 min ago (a standby that took over)",
         With(
             With(Healthy(), "connectionCheck", QJsonObject{{"everySeconds", 300}, {"since", Iso(kNow.addSecs(-120))}}),
             "lastConnectionPass", Iso(kNow.addSecs(-7200))),
         true, TVerdict::Ok,
         "QUELLPOST OK - modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 "
         "failing=0"},
        {"check off (or a standby): no pass expected",
         With(With(Healthy(), "connectionCheck", QJsonObject{{"everySeconds", 0}, {"since", ""}}), "lastConnectionPass",
              Iso(kNow.addSecs(-7200))),
         true, TVerdict::Ok,
         "QUELLPOST OK - modem ready (MC35i), queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 "
         "failing=0"},
    };
    // The connection-check cases use a 300 s period. A pass 840 s ago is OK, and 960 s is
    // CRITICAL, so the limit lies between 14 and 16 min. A duty that began 120 s ago excuses an
    // older pass, and everySeconds 0 expects none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TStatusReport r = EvaluateStatus(c.status, kNow, c.pidAlive);
        EXPECT_EQ(r.verdict, c.verdict);
        // Compared as std::string so that a mismatch prints both lines in readable form.
        EXPECT_EQ(r.line.toStdString(), c.line.toStdString());
    }
}

// The modem as the service writes it now: whether a message can go out, and since when none could.
QJsonObject Unsendable(const QString& aState, qint64 aStateSecsAgo, qint64 aUnsendableSecsAgo,
                       const QString& aRefusal = QString())
{
    // Adds "sendable": false and "unsendableSince", whose age counts instead of the state's. For
    // example, Unsendable("opening", 40, 420) is a 40 s old state but 7 min without a send, giving
    // CRITICAL. aRefusal appears in parentheses after "(modem refusing)".
    return With(Healthy(), "modem",
                QJsonObject{{"state", aState},
                            {"model", "MC35i"},
                            {"since", Iso(kNow.addSecs(-aStateSecsAgo))},
                            {"reason", ""},
                            {"sendable", false},
                            {"unsendableSince", Iso(kNow.addSecs(-aUnsendableSecsAgo))},
                            {"refusal", aRefusal}});
}

// Before, only the current state's age counted: a hung modem cycling between opening and hung every two
// minutes, or a modem refusing every send while "ready", never made the verdict more than OK.
TEST(StatusReport, CountedFromTheLastMomentAMessageCouldGoOut)
{
    // Shared tail of every expected line; only the verdict and the reason before "modem" differ
    // between cases.
    const QString tail = QStringLiteral("queue 0, sent 3/20, 12 connections, 0 failing | queue=0 sent=3 failing=0");
    struct Case {
        const char* name;
        QJsonObject status;
        TVerdict verdict;
        // The cases show 30 s unsendable as OK, 90 and 120 s as WARNING ("1 min" and "2 min"), and
        // 360 and 420 s as CRITICAL.
        QString line;
    } cases[] = {
        {"sendable",
         With(Healthy(), "modem",
              QJsonObject{{"state", "ready"},
                          {"model", "MC35i"},
                          {"since", Iso(kNow.addSecs(-30))},
                          {"sendable", true},
                          {"unsendableSince", ""},
                          {"refusal", ""}}),
         TVerdict::Ok, "QUELLPOST OK - modem ready (MC35i), " + tail},
        {"opening for 30 s", Unsendable("opening", 30, 30), TVerdict::Ok,
         "QUELLPOST OK - modem opening (MC35i), " + tail},
        {"hung a minute and a half", Unsendable("hung", 20, 90), TVerdict::Warning,
         "QUELLPOST WARNING - no send possible for 1 min (modem hung); modem hung (MC35i), " + tail},
        {"cycling opening/hung for seven minutes", Unsendable("opening", 40, 420), TVerdict::Critical,
         "QUELLPOST CRITICAL - no send possible for 7 min (modem opening); modem opening (MC35i), " + tail},
        {"ready but refusing for two minutes", Unsendable("ready", 3600, 120, "нет регистрации в сети (CMS ERROR 38)"),
         TVerdict::Warning,
         "QUELLPOST WARNING - no send possible for 2 min (modem refusing) (нет регистрации в сети (CMS ERROR 38)); "
         "modem ready "
         "(MC35i), " +
             tail},
        {"refusing for six minutes", Unsendable("ready", 3600, 360, "нет сигнала сети (CMS ERROR 500)"),
         TVerdict::Critical,
         "QUELLPOST CRITICAL - no send possible for 6 min (modem refusing) (нет сигнала сети (CMS ERROR 500)); modem "
         "ready "
         "(MC35i), " +
             tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pid is always alive here, so only the modem's figures move the verdict.
        const TStatusReport r = EvaluateStatus(c.status, kNow, true);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.line.toStdString(), c.line.toStdString());
    }
}

// Before, the verdict at a given time showed a mute as the clock saw it, not as it stood at that time.
TEST(StatusReport, ShowsAMuteAsItStandsAtTheTimeGiven)
{
    // The real clock, set against kNow (which lies far from it), so the two cases can tell whether
    // the mute is judged by the given time or by the clock.
    const QDateTime clock = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* name;
        // now is what EvaluateStatus receives; mutedUntil goes under "alerts".
        QDateTime now, mutedUntil;
        bool shown;
    } cases[] = {
        {"lasting at the time given, ended by the clock", kNow, kNow.addSecs(3600), true},
        {"ended at the time given, lasting by the clock", clock.addDays(365), clock.addDays(1), false},
    };
    // First case: the mute ends an hour after kNow, so it is shown even though the clock may be
    // past it. Second: now is a year after the clock and the mute ends a day after the clock, so
    // at the given time it has ended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject status = With(Healthy(), "alerts", QJsonObject{{"mutedUntil", Iso(c.mutedUntil)}});
        const QString line = EvaluateStatus(status, c.now, true).line;
        // Both sides format the mute's end in local time as hh:mm, so the check holds in any time
        // zone.
        EXPECT_EQ(
            line.contains(QStringLiteral(", MUTE до ") + c.mutedUntil.toLocalTime().toString(QStringLiteral("hh:mm"))),
            c.shown)
            << line.toStdString();
    }
}

// Before, UNKNOWN printed every metric as 0, which reads as data.
TEST(StatusReport, PrometheusTextForUnknownIsOnlyUpZero)
{
    // An empty object holds no state and gives UNKNOWN.
    const TStatusReport unknown = EvaluateStatus(QJsonObject{}, kNow, true);
    ASSERT_EQ(unknown.verdict, TVerdict::Unknown);
    QStringList samples;
    // Lines starting with '#' are HELP and TYPE comments; SkipEmptyParts drops the empty piece
    // after the final newline, leaving only samples.
    for (const QString& l : PrometheusText(QJsonObject{}, unknown, kNow).split(u'\n', Qt::SkipEmptyParts))
        if (!l.startsWith(u'#')) samples << l;
    EXPECT_EQ(samples, QStringList{QStringLiteral("quellpost_up 0")});
    // 75 s without a send. The newlines on both sides make the match a whole sample line, so a
    // value such as 750 would not pass.
    const QJsonObject refusing = Unsendable("ready", 3600, 75, "нет сигнала сети (CMS ERROR 500)");
    EXPECT_TRUE(PrometheusText(refusing, EvaluateStatus(refusing, kNow, true), kNow)
                    .contains(QStringLiteral("\nquellpost_unsendable_seconds 75\n")));
}

// Lost for 30 s is still OK by the first test, and queue 4 makes it WARNING, which the text
// exports as quellpost_verdict 1.
TEST(StatusReport, PrometheusTextCarriesTheSameFigures)
{
    QJsonObject status = With(Modem("lost", 30), "queue", 4);
    const TStatusReport r = EvaluateStatus(status, kNow, true);
    const QString text = PrometheusText(status, r, kNow);
    // The modem state is a labelled gauge: 1 for the current state, 0 for the others, here "lost"
    // and "ready".
    for (const char* line :
         {"# TYPE quellpost_verdict gauge\nquellpost_verdict 1\n", "quellpost_up 1\n",
          "quellpost_modem_state{state=\"lost\"} 1\n", "quellpost_modem_state{state=\"ready\"} 0\n",
          "quellpost_modem_state_seconds 30\n", "quellpost_queue_length 4\n", "quellpost_sent_this_hour 3\n",
          "quellpost_sent_limit 20\n", "quellpost_connections 12\n", "quellpost_connections_failing 0\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    // The last folder pass comes out as seconds since the epoch: kNow minus 40 s, from Healthy().
    EXPECT_TRUE(text.contains(
        QStringLiteral("quellpost_last_folder_pass_timestamp_seconds %1\n").arg(kNow.addSecs(-40).toSecsSinceEpoch())));
    // Every sample has its HELP and TYPE.
    EXPECT_EQ(text.count(QStringLiteral("# HELP ")), text.count(QStringLiteral("# TYPE ")));
    // The same file with the pid gone turns CRITICAL, and up drops to 0 while the data still
    // loads.
    const TStatusReport stale = EvaluateStatus(status, kNow, false);
    EXPECT_TRUE(PrometheusText(status, stale, kNow).contains(QStringLiteral("quellpost_up 0\n")));
}

}  // namespace

// A status file replaced by a named pipe gives UNKNOWN at once with the reason. Before, the check waited
// for a writer for as long as there was none (a monitoring plugin that never answers).
TEST(StatusReport, StatusFileThatIsNoRegularFileIsUnknownAtOnce)
{
    QTemporaryDir dir;
    // A named pipe takes the status file's own name in the folder the command reads.
    const qptest::NamedPipe pipe(dir.filePath(QString::fromLatin1(TStatusFile::kFileName)));
    ASSERT_TRUE(pipe.made);
    // A temporary file captures what RunStatusCommand writes, so its output can be read back.
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // ReturnsAtOnce fails if the command blocks; opening a pipe for reading can wait for a writer.
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { RunStatusCommand(dir.path(), TStatusFormat::Plugin, out); }));
    // Rewinds to the start before reading, since writing left the position at the end.
    std::rewind(out);
    char line[512] = {};
    // fgets keeps the newline, which is why the expected text ends in "\n"; 512 bytes hold the
    // whole line.
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    EXPECT_EQ(QString::fromUtf8(line), QStringLiteral("QUELLPOST UNKNOWN - status file %1 is not readable: is not a "
                                                      "regular file (a pipe, a socket or a device)\n")
                                           .arg(pipe.path));
}
