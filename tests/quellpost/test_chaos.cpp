// The service under a random fault schedule: `quellpost --headless` against the virtual modem while the
// modem drops its line (also on the send prompt and in a PDU) and comes back under the same name, hangs
// (curable by dropping the line, or not for a while), refuses sends, answers slowly and sends notices between
// reply lines or with their line end in a later read; message files are dropped into the folder, a
// connection fails and works again, administrators send commands. Everything is checked from the outside:
// the simulator's ledger and timeline, the tables, the folder, `quellpost --status`, the notify socket and
// /proc. A failing seed prints itself: QP_CHAOS_SEED=<seed> replays it (tools/quellpost-chaos.sh).
//
// The invariants checked (docs/invariants.md):
//   1 every message file is sent exactly once, or still queued in nosendsms.cds or in the folder;
//   2 once the schedule stops and the modem can send, the unsent queue and the folder empty within 90 s;
//   3 opens of the port and refused submissions stay within the back-off's count for each fault, the log
//     names a reason once per change, not once per try;
//   4 `quellpost --status` never says OK while the modem has been unable to send for a minute;
//   5 watchdog pings keep coming (no gap longer than the 2 s stall bound plus the ping period);
//   6 the process never ends by itself, and ends with status 0 on SIGTERM (no exception reaches main);
//   7 descriptors, threads and resident memory at the end are close to those at the start.
#include "app/core/inifile.h"
#include "app/core/tables.h"
#include "modemsim.h"
#include "tests/app/sqlitefile.h"
#include "tests/common/outbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>

#include "../common/qptest.h"
#include "../common/virtualmodem.h"
#include "notifysocket.h"

using namespace qp;
using namespace qptest;

namespace {

const QString kProgram = QStringLiteral(QP_QUELLPOST_PATH);
constexpr qint64 kWatchdogUsec = 2000000;  // pings every second
constexpr qint64 kCalmBoundMs = 90000;     // invariant 2
constexpr qint64 kUnsendableOkMs = 60000;  // invariant 4: WARNING after a minute
// What the outside cannot time exactly: the service notices a fault only with its next command, the status
// is polled, the machine is shared.
constexpr qint64 kSlackMs = 20000;

// An interval in which no message could go out (ms since the epoch), and what it was.
struct TEpisode {
    qint64 from = 0, to = 0;
    QString kind;
    qint64 Length() const { return to - from; }
};

struct TSample {
    qint64 at = 0;
    qint64 rssKb = 0;
    int fds = 0, threads = 0;
};

TSample SampleProcess(qint64 aPid)
{
    TSample s;
    s.at = QDateTime::currentMSecsSinceEpoch();
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) s.rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            if (line.startsWith("Threads:")) s.threads = line.mid(8).trimmed().toInt();
        }
    s.fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(aPid))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                    .size());
    return s;
}

double Median(QList<qint64> aValues)
{
    if (aValues.isEmpty()) return 0;
    std::sort(aValues.begin(), aValues.end());
    const qsizetype n = aValues.size();
    return n % 2 ? double(aValues[n / 2]) : (aValues[n / 2 - 1] + aValues[n / 2]) / 2.0;
}

class TChaosRun {
public:
    TChaosRun(const QString& aDir, quint32 aSeed, qint64 aFaultMs, double aRate)
        : fDir(aDir), fSeed(aSeed), fFaultMs(aFaultMs), fRate(aRate), fRng(aSeed ^ 0x9e3779b9u)
    {}

    // Runs the whole schedule; the broken rules are in Violations().
    void Run();
    const QStringList& Violations() const { return fViolations; }
    // The figures of a long run, one per line.
    QString Figures() const;

private:
    QString Path(const QString& aName) const { return fDir + u'/' + aName; }
    void Prepare();
    void StartService();
    // One turn of the watch loop: notify messages, the service's output, the status poll, the queue.
    void Watch();
    void DropFile();
    void Check(bool aOk, const QString& aWhat);
    int QueueLength();
    void ReadTimeline();
    void CheckLedger();
    void CheckEffort();
    void CheckStatus();
    void CheckWatchdog();
    void CheckResources();

    QString fDir;
    quint32 fSeed;
    qint64 fFaultMs;
    double fRate;
    QRandomGenerator fRng;
    std::unique_ptr<qpsim::ModemSim> fSim;
    QProcess fService;
    std::unique_ptr<NotifySocket> fNotify;
    QByteArray fOut;
    QList<std::pair<qint64, QString>> fMemo;  // the service's lines with the time they were read
    QStringList fViolations;
    QStringList fDropped;              // texts of the message files
    QHash<QString, int> fLostResults;  // recipient -> results the modem took a message for but never gave back
    int fSentAgainAfterLostResult = 0;
    int fFiles = 0;
    bool fFlapUp = false;
    // --status polled: (time, exit code).
    std::unique_ptr<QProcess> fStatusRun;
    qint64 fStatusStarted = 0;
    QList<std::pair<qint64, int>> fVerdicts;
    // The unsent queue over time: (time, rows).
    QList<std::pair<qint64, int>> fQueue;
    QList<TSample> fSamples;
    QList<TEpisode> fEpisodes;
    QList<qint64> fOpens, fInits, fFaultTimes;
    QList<TEpisode> fRefusalSpells;
    int fRefused = 0, fFaults = 0;
    qint64 fStart = 0, fCalmFrom = 0, fCalmReached = -1;
    qint64 fLongestGap = 0;
};

void TChaosRun::Check(bool aOk, const QString& aWhat)
{
    if (!aOk) fViolations << aWhat;
}

void TChaosRun::Prepare()
{
    QDir().mkpath(Path(QStringLiteral("out")));
    QString error;
    Check(StartTestModem(fSim, TestModemOptions(fDir, {.link = true, .timeline = true}), &error),
          QStringLiteral("the simulator does not start: ") + error);

    TIniFile ini;
    const QList<std::array<QString, 3>> keys = {{"CheckDB", "StartAvto", "-1"},
                                                {"CheckDB", "Timer", "-1"},
                                                {"CheckDB", "TimerValue", "1"},
                                                {"CheckDB", "TrueConnect", "-1"},
                                                {"CheckDB", "FalseConnect", "-1"},
                                                {"SpamSMS", "StartAvto", "-1"},
                                                {"SpamSMS", "Timer", "-1"},
                                                {"SpamSMS", "TimerValue", "1"},
                                                {"SpamSMS", "PapkaMonitoringa", Path("out")},
                                                {"AllSettings", "MaxKolSimSMS", "50"},
                                                {"GSMModem", "AutoOpenPortGSM", "-1"},
                                                {"GSMModem", "GSMDevice", "-1"},
                                                {"GSMModem", "GSMDeviceComPort", "1"},
                                                {"GSMModem", "GSMDevicePath", Path("modem")},
                                                {"GSMModem", "AutoGSMDriver", "-1"},
                                                {"GSMModem", "NomerTestSMS", ""},
                                                {"Alerts", "OnChange", "-1"},
                                                {"Alerts", "Commands", "-1"},
                                                {"Alerts", "HourlyLimit", "1000"},
                                                {"Alerts", "RepliesPerHour", "100"}};
    for (const auto& k : keys) ini.WriteString(k[0], k[1], k[2]);
    Check(ini.Save(Path(QStringLiteral("utils.ini"))), QStringLiteral("utils.ini not written"));

    MakeSqlite(Path(QStringLiteral("works.sqlite")));
    TTableFile ward(Path(QStringLiteral("Wardlist.cds")), tables::kWardlist);
    ward.Open();
    ward.Replace({{QStringLiteral("+79160000001"), QString(), QStringLiteral("on duty")}});
    ward.Close();
    TTableFile connect(Path(QStringLiteral("connectDB.cds")), tables::kConnectDB);
    connect.Open();
    connect.Replace({{QStringLiteral("SQLite"), Path(QStringLiteral("works.sqlite")), QStringLiteral("works")},
                     {QStringLiteral("SQLite"), Path(QStringLiteral("flap.sqlite")), QStringLiteral("flap")}});
    connect.Close();
}

void TChaosRun::StartService()
{
    fNotify = std::make_unique<NotifySocket>(Path(QStringLiteral("notify.sock")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WATCHDOG_PID"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("NOTIFY_SOCKET"), Path(QStringLiteral("notify.sock")));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(kWatchdogUsec));
    fService.setProcessEnvironment(env);
    fService.setWorkingDirectory(fDir);
    fService.setProgram(kProgram);
    fService.setArguments({QStringLiteral("--headless"), QStringLiteral("--config-dir"), fDir});
    fService.start();
    Check(fService.waitForStarted(10000), QStringLiteral("quellpost does not start"));
}

void TChaosRun::DropFile()
{
    ++fFiles;
    const QString text = QStringLiteral("chaos-%1-%2").arg(fSeed).arg(fFiles, 4, 10, QLatin1Char('0'));
    fDropped << text;
    // Written under another name and renamed, as the programs that feed the folder are asked to.
    const QString tmp = Path(QStringLiteral("out/.") + text + QStringLiteral(".tmp"));
    QFile f(tmp);
    if (f.open(QIODevice::WriteOnly)) {
        f.write("+7916" + QByteArray::number(1000000 + fFiles) + "\r\n" + text.toUtf8() + "\r\n\r\n");
        f.close();
    }
    QFile::rename(tmp, Path(QStringLiteral("out/") + text + QStringLiteral(".sms")));
}

int TChaosRun::QueueLength()
{
    // Read-only, as a monitoring agent would: the service may hold the file at the moment (then -1).
    const QString name = QStringLiteral("chaos-queue");
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(Path(QStringLiteral("nosendsms.cds")));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=200"));
        if (QFile::exists(Path(QStringLiteral("nosendsms.cds"))) && db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT count(*) FROM nosendsms")) && q.next()) rows = q.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

void TChaosRun::Watch()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    fNotify->Messages();
    fOut += fService.readAllStandardOutput();
    for (qsizetype nl; (nl = fOut.indexOf('\n')) >= 0;) {
        fMemo << std::pair{now, QString::fromUtf8(fOut.left(nl))};
        fOut.remove(0, nl + 1);
    }
    if (fStatusRun && fStatusRun->state() == QProcess::NotRunning) {
        fVerdicts << std::pair{fStatusStarted, fStatusRun->exitCode()};
        fStatusRun.reset();
    }
    if (!fStatusRun && (fVerdicts.isEmpty() || now - fVerdicts.last().first >= 5000)) {
        fStatusRun = std::make_unique<QProcess>();
        fStatusRun->setProgram(kProgram);
        fStatusRun->setArguments({QStringLiteral("--status"), fDir});
        fStatusStarted = now;
        fStatusRun->start();
    }
    if (fQueue.isEmpty() || now - fQueue.last().first >= 2000) {
        const int rows = QueueLength();
        if (rows >= 0) fQueue << std::pair{now, rows};
    }
    if (fSamples.isEmpty() || now - fSamples.last().at >= 600000) fSamples << SampleProcess(fService.processId());
}

void TChaosRun::Run()
{
    Prepare();
    if (!fViolations.isEmpty()) return;
    StartService();
    if (!fViolations.isEmpty()) return;
    // Ready, and the modem initialised once before the faults begin.
    const bool ready = PollUntil(
        [&] {
            Watch();
            return fService.state() != QProcess::Running || std::any_of(fMemo.begin(), fMemo.end(), [](const auto& m) {
                       return m.second.contains(QStringLiteral("GSM модем инициализирован."));
                   });
        },
        60000);
    Check(ready && fService.state() == QProcess::Running, QStringLiteral("the service did not initialise the modem"));
    if (!fViolations.isEmpty()) return;
    fStart = QDateTime::currentMSecsSinceEpoch();
    fSamples.clear();
    fSamples << SampleProcess(fService.processId());
    fSim->control(QStringLiteral("faults %1 %2").arg(fSeed).arg(fRate));

    // The fault phase: a message file every few seconds, the flapping connection's file made and removed,
    // commands from the administrator and from a stranger.
    qint64 nextFile = fStart, nextFlap = fStart + 20000, nextSms = fStart + 7000;
    PollUntil(
        [&] {
            Watch();
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (now >= nextFile) {
                DropFile();
                nextFile = now + 2000 + fRng.bounded(8000);
            }
            if (now >= nextFlap) {
                fFlapUp = !fFlapUp;
                if (fFlapUp)
                    MakeSqlite(Path(QStringLiteral("flap.sqlite")));
                else
                    QFile::remove(Path(QStringLiteral("flap.sqlite")));
                nextFlap = now + 30000 + fRng.bounded(60000);
            }
            if (now >= nextSms) {
                const bool admin = fRng.bounded(4) != 0;
                fSim->control(admin ? QStringLiteral("sms +79160000001 STATUS")
                                    : QStringLiteral("sms +79165550000 hello"));
                nextSms = now + 15000 + fRng.bounded(30000);
            }
            return fService.state() != QProcess::Running || now - fStart >= fFaultMs;
        },
        int(fFaultMs + 60000));

    // The calm: no more faults (and those running end); the queue and the folder must empty.
    fSim->control(QStringLiteral("faults off"));
    fCalmFrom = QDateTime::currentMSecsSinceEpoch();
    PollUntil(
        [&] {
            Watch();
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const bool empty =
                !fQueue.isEmpty() && fQueue.last().first > fCalmFrom && fQueue.last().second == 0 &&
                QDir(Path(QStringLiteral("out"))).entryList({QStringLiteral("*.sms")}, QDir::Files).isEmpty();
            if (empty && fCalmReached < 0) fCalmReached = now;
            return fService.state() != QProcess::Running || empty || now - fCalmFrom > kCalmBoundMs + kSlackMs;
        },
        int(kCalmBoundMs + kSlackMs + 10000));
    fSamples << SampleProcess(fService.processId());

    Check(fService.state() == QProcess::Running, QStringLiteral("the service ended by itself (status %1): %2")
                                                     .arg(fService.exitCode())
                                                     .arg(QString::fromUtf8(fService.readAllStandardError())));
    if (fService.state() == QProcess::Running) {
        ::kill(pid_t(fService.processId()), SIGTERM);
        PollUntil([&] { return fService.state() == QProcess::NotRunning; }, 30000);
        Check(fService.exitStatus() == QProcess::NormalExit && fService.exitCode() == 0,
              QStringLiteral("SIGTERM: exit %1 (%2)")
                  .arg(fService.exitCode())
                  .arg(fService.exitStatus() == QProcess::CrashExit ? "crashed" : "normal"));
    }
    if (fStatusRun) fStatusRun->waitForFinished(5000);
    fOut += fService.readAllStandardOutput();
    const QString err = QString::fromUtf8(fService.readAllStandardError());
    Check(!err.contains(QStringLiteral("terminate called")), QStringLiteral("an exception ended the process: ") + err);
    fSim->stop();
    // Kept beside the timeline for whoever replays the seed.
    QFile memo(Path(QStringLiteral("service.out")));
    if (memo.open(QIODevice::WriteOnly)) {
        for (const auto& [t, line] : fMemo)
            memo.write(QDateTime::fromMSecsSinceEpoch(t, QTimeZone::utc()).toString(Qt::ISODateWithMs).toUtf8() + ' ' +
                       line.toUtf8() + '\n');
        memo.write(err.toUtf8());
    }

    ReadTimeline();
    CheckLedger();
    Check(fCalmReached >= 0,
          QStringLiteral("the queue or the folder not empty %1 s after the modem could send again (queue %2)")
              .arg((kCalmBoundMs + kSlackMs) / 1000)
              .arg(fQueue.isEmpty() ? -1 : fQueue.last().second));
    CheckEffort();
    CheckStatus();
    CheckWatchdog();
    CheckResources();
}

void TChaosRun::ReadTimeline()
{
    QFile f(Path(QStringLiteral("timeline.jsonl")));
    if (!f.open(QIODevice::ReadOnly)) return;
    qint64 dropAt = -1, hungAt = -1, refuseFrom = -1, refusedAt = -1, hangFault = -1;
    const auto at = [](const QJsonObject& o) {
        return QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
    };
    qint64 last = 0;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        const QString ev = o.value(QStringLiteral("ev")).toString();
        const QString kind = o.value(QStringLiteral("kind")).toString();
        const qint64 t = at(o);
        last = std::max(last, t);
        if (ev == QStringLiteral("open")) fOpens << t;
        if (ev == QStringLiteral("result-lost")) ++fLostResults[o.value(QStringLiteral("recipient")).toString()];
        if (ev == QStringLiteral("fault") && !o.contains(QStringLiteral("now"))) {
            ++fFaults;
            fFaultTimes << t;
        }
        if (ev == QStringLiteral("drop")) dropAt = t;
        if (ev == QStringLiteral("back") && dropAt >= 0) {
            fEpisodes << TEpisode{dropAt, t, QStringLiteral("line dropped")};
            dropAt = -1;
        }
        if (ev == QStringLiteral("fault") && kind.startsWith(QStringLiteral("hang"))) hangFault = t;
        if (ev == QStringLiteral("hung-input") && hangFault >= 0) hungAt = t;
        if ((ev == QStringLiteral("cured") &&
             o.value(QStringLiteral("how")).toString() == QStringLiteral("line dropped")) ||
            (ev == QStringLiteral("faults-off") && hangFault >= 0)) {
            if (hungAt >= 0) fEpisodes << TEpisode{hungAt, t, QStringLiteral("hung")};
            hungAt = hangFault = -1;
        }
        if (ev == QStringLiteral("fault") && kind == QStringLiteral("refuse") && refuseFrom < 0) refuseFrom = t;
        if (ev == QStringLiteral("refused") && o.value(QStringLiteral("code")).toInt() >= 0) {
            ++fRefused;
            if (refuseFrom >= 0 && refusedAt < 0) refusedAt = t;
        }
        if ((ev == QStringLiteral("cured") &&
             o.value(QStringLiteral("how")).toString() == QStringLiteral("refusal over")) ||
            (ev == QStringLiteral("faults-off") && refuseFrom >= 0)) {
            if (refusedAt >= 0) fEpisodes << TEpisode{refusedAt, t, QStringLiteral("refusing")};
            if (refuseFrom >= 0) fRefusalSpells << TEpisode{refuseFrom, t, QStringLiteral("refusal spell")};
            refuseFrom = refusedAt = -1;
        }
    }
    for (const auto& [t, line] : fMemo)
        if (line.contains(QStringLiteral("GSM модем инициализирован."))) fInits << t;
}

void TChaosRun::CheckLedger()
{
    // A message queued for more than ten minutes goes out with its queue time in front ("05:12 14.12 ").
    static const QRegularExpression queueTime(QStringLiteral("^\\d\\d:\\d\\d \\d\\d\\.\\d\\d "));
    QStringList sent;
    for (const QString& text : OutboxTexts(Path(QStringLiteral("outbox.jsonl"))))
        sent << QString(text).remove(queueTime);
    QStringList queued;
    TTableFile unsent(Path(QStringLiteral("nosendsms.cds")), tables::kNotSendSMS);
    unsent.Open();
    for (const auto& r : unsent.Rows()) queued << r[tables::nsTextSMS];
    unsent.Close();
    // A message the modem took but whose result it never gave back (it hung or lost the line first) is one
    // the service cannot tell from a message not taken: it goes again, the side that loses nothing.
    QHash<QString, QString> recipientOf;
    for (const OutboxPart& p : ReadOutbox(Path(QStringLiteral("outbox.jsonl"))))
        recipientOf.insert(QString(p.text).remove(queueTime), p.to);
    for (const QString& text : fDropped) {
        const qsizetype times = sent.count(text);
        const qsizetype allowed = 1 + fLostResults.value(recipientOf.value(text));
        if (times > 1 && times <= allowed) fSentAgainAfterLostResult += int(times - 1);
        const bool waiting =
            queued.contains(text) || QFile::exists(Path(QStringLiteral("out/") + text + QStringLiteral(".sms")));
        Check(times <= allowed, QStringLiteral("%1 sent %2 times").arg(text).arg(times));
        Check(times >= 1 || waiting, QStringLiteral("%1 lost: not sent, not queued, not in the folder").arg(text));
        Check(!(times >= allowed && queued.contains(text)),
              QStringLiteral("%1 sent and still queued (it would go out twice)").arg(text));
    }
}

void TChaosRun::CheckEffort()
{
    // Opens: the start-up's, then per fault that takes the modem away at most one per back-off step (5 s
    // doubling to 60 s) and the one that finds it back, doubled for detection's own reopen.
    int allowedOpens = 4;
    for (const TEpisode& e : fEpisodes) {
        if (e.kind == QStringLiteral("refusing")) continue;
        const double steps = std::ceil(std::log2(1.0 + double(e.Length()) / 5000.0)) + double(e.Length()) / 60000.0;
        allowedOpens += 2 * (2 + int(steps));
    }
    const qsizetype opens = std::count_if(fOpens.begin(), fOpens.end(), [&](qint64 t) { return t >= fStart; });
    Check(opens <= allowedOpens,
          QStringLiteral("%1 opens of the port for faults that allow %2").arg(opens).arg(allowedOpens));

    // Refused submissions: per refusal spell, one per back-off step (5 s doubling to 5 min) and the first.
    int allowedRefused = 0;
    for (const TEpisode& e : fRefusalSpells)
        allowedRefused += 2 + int(std::ceil(std::log2(1.0 + double(e.Length()) / 5000.0))) + int(e.Length() / 300000);
    Check(fRefused <= 2 * allowedRefused, QStringLiteral("%1 refused submissions in %2 refusal spells (at most %3)")
                                              .arg(fRefused)
                                              .arg(fRefusalSpells.size())
                                              .arg(2 * allowedRefused));

    // One log entry per change of reason: never the same entry twice in a row.
    const auto entries = [&](const QString& aHead) {
        int n = 0;
        for (const auto& m : fMemo) n += m.second.contains(aHead) ? 1 : 0;
        return n;
    };
    const int refusalEntries = entries(QStringLiteral("Модем отказывает в отправке"));
    Check(refusalEntries <= 2 * int(fRefusalSpells.size()) + 1,
          QStringLiteral("%1 refusal entries for %2 refusal spells").arg(refusalEntries).arg(fRefusalSpells.size()));
    const int lossEntries =
        entries(QStringLiteral("Связь с модемом потеряна")) + entries(QStringLiteral("Модем не отвечает"));
    Check(lossEntries <= 2 * int(fEpisodes.size()) + 2,
          QStringLiteral("%1 loss entries for %2 faults").arg(lossEntries).arg(fEpisodes.size()));
}

void TChaosRun::CheckStatus()
{
    // OK at a moment when an unbroken stretch of no sending (faults merged) had lasted more than a minute.
    QList<TEpisode> merged = fEpisodes;
    std::sort(merged.begin(), merged.end(), [](const TEpisode& a, const TEpisode& b) { return a.from < b.from; });
    QList<TEpisode> spans;
    for (const TEpisode& e : merged) {
        if (!spans.isEmpty() && e.from <= spans.last().to)
            spans.last().to = std::max(spans.last().to, e.to);
        else
            spans << e;
    }
    for (const auto& [t, code] : fVerdicts) {
        if (code != 0) continue;
        for (const TEpisode& s : spans)
            Check(!(s.from + kUnsendableOkMs + kSlackMs <= t && t <= s.to),
                  QStringLiteral("--status said OK %1 s into a stretch of no sending (%2)")
                      .arg((t - s.from) / 1000)
                      .arg(s.kind));
    }
}

void TChaosRun::CheckWatchdog()
{
    QList<qint64> pings;
    const QStringList messages = fNotify->Messages();
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (messages[i] == QStringLiteral("WATCHDOG=1") && fNotify->Times()[i] >= fStart) pings << fNotify->Times()[i];
    Check(pings.size() > 2, QStringLiteral("no watchdog pings"));
    for (qsizetype i = 1; i < pings.size(); ++i) fLongestGap = std::max(fLongestGap, pings[i] - pings[i - 1]);
    // A ping every half period (1 s); a stall of the loop longer than 2 s shows as a gap of more than 3 s.
    // Checked with room for a busy machine; the exact figure is for the long run.
    Check(fLongestGap <= 5000,
          QStringLiteral("the event loop stalled: %1 ms between two watchdog pings").arg(fLongestGap));
}

void TChaosRun::CheckResources()
{
    if (fSamples.size() < 2) return;
    const TSample& a = fSamples.first();
    const TSample& b = fSamples.last();
    Check(b.fds <= a.fds + 8, QStringLiteral("descriptors %1 -> %2").arg(a.fds).arg(b.fds));
    Check(b.threads <= a.threads + 6, QStringLiteral("threads %1 -> %2").arg(a.threads).arg(b.threads));
    Check(b.rssKb <= a.rssKb * 2 + 20000, QStringLiteral("resident memory %1 kB -> %2 kB").arg(a.rssKb).arg(b.rssKb));
}

QString TChaosRun::Figures() const
{
    const QStringList sent = OutboxTexts(fDir + QStringLiteral("/outbox.jsonl"));
    int lost = 0, twice = 0;
    for (const QString& v : fViolations) {
        lost += v.contains(QStringLiteral(" lost: ")) ? 1 : 0;
        twice += v.contains(QStringLiteral(" times")) || v.contains(QStringLiteral("still queued")) ? 1 : 0;
    }
    // From each return of the modem to the queue empty, where the queue held something at the return and no
    // other fault came before it was empty.
    QList<qint64> returns;
    for (const TEpisode& e : fEpisodes) {
        const auto at = std::find_if(fQueue.begin(), fQueue.end(), [&](const auto& q) { return q.first >= e.to; });
        if (at == fQueue.end() || at->second == 0) continue;
        const auto empty = std::find_if(at, fQueue.end(), [](const auto& q) { return q.second == 0; });
        if (empty == fQueue.end()) continue;
        const bool interrupted =
            std::any_of(fFaultTimes.begin(), fFaultTimes.end(), [&](qint64 t) { return t > e.to && t < empty->first; });
        if (!interrupted) returns << empty->first - e.to;
    }
    qint64 refusingMs = 0;
    int initsRefusing = 0;
    for (const TEpisode& e : fRefusalSpells) {
        refusingMs += e.Length();
        initsRefusing +=
            int(std::count_if(fInits.begin(), fInits.end(), [&](qint64 t) { return t >= e.from && t <= e.to; }));
    }
    QString s;
    s += QStringLiteral("seed %1, %2 faults a minute, %3 faults in %4 min\n")
             .arg(fSeed)
             .arg(fRate)
             .arg(fFaults)
             .arg(fFaultMs / 60000.0, 0, 'f', 1);
    s += QStringLiteral("message files %1, sent %2 parts in all, lost %3, sent twice %4 (sent again after the modem's "
                        "result was lost: %5)\n")
             .arg(fFiles)
             .arg(sent.size())
             .arg(lost)
             .arg(twice)
             .arg(fSentAgainAfterLostResult);
    s += QStringLiteral("modem back -> queue empty: %1 cases, median %2 s, max %3 s\n")
             .arg(returns.size())
             .arg(Median(returns) / 1000.0, 0, 'f', 1)
             .arg(returns.isEmpty() ? 0.0 : *std::max_element(returns.begin(), returns.end()) / 1000.0, 0, 'f', 1);
    s += QStringLiteral("initialisations under a refusing SIM: %1 in %2 min (%3 an hour); refused submissions %4\n")
             .arg(initsRefusing)
             .arg(refusingMs / 60000.0, 0, 'f', 1)
             .arg(refusingMs > 0 ? initsRefusing * 3600000.0 / double(refusingMs) : 0.0, 0, 'f', 1)
             .arg(fRefused);
    s += QStringLiteral("port opens %1, initialisations %2\n").arg(fOpens.size()).arg(fInits.size());
    s += QStringLiteral("longest gap between watchdog pings %1 ms (loop stall <= %2 ms)\n")
             .arg(fLongestGap)
             .arg(std::max<qint64>(0, fLongestGap - kWatchdogUsec / 2000));
    s += QStringLiteral("calm: queue and folder empty %1 s after the faults stopped\n")
             .arg(fCalmReached < 0 ? -1.0 : (fCalmReached - fCalmFrom) / 1000.0, 0, 'f', 1);
    for (const TSample& x : fSamples)
        s += QStringLiteral("at %1 min: RSS %2 kB, descriptors %3, threads %4\n")
                 .arg((x.at - fStart) / 60000.0, 0, 'f', 1)
                 .arg(x.rssKb)
                 .arg(x.fds)
                 .arg(x.threads);
    return s;
}

// The seeds run in CI, and every seed that once failed (its fault fixed), run again as it was found.
struct TChaosCase {
    quint32 seed;
    double rate;  // faults a minute
};

// Runs one schedule in a temporary folder (QP_CHAOS_KEEP: in that folder, kept) and reports what broke, with
// the line that replays it.
void RunSchedule(quint32 aSeed, qint64 aFaultMs, double aRate, bool aFigures)
{
    EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keep = qEnvironmentVariable("QP_CHAOS_KEEP");
    const QString folder = keep.isEmpty() ? dir.path() : keep;
    QDir().mkpath(folder);
    TChaosRun run(folder, aSeed, aFaultMs, aRate);
    run.Run();
    if (aFigures) std::printf("%s", qPrintable(run.Figures()));
    EXPECT_TRUE(run.Violations().isEmpty())
        << "replay: QP_CHAOS_SEED=" << aSeed << " QP_CHAOS_RATE=" << aRate << " QP_CHAOS_MINUTES=" << aFaultMs / 60000.0
        << " tools/quellpost-chaos.sh\n"
        << run.Violations().join(u'\n').toStdString() << "\n"
        << run.Figures().toStdString();
}

class ChaosTest : public ::testing::TestWithParam<TChaosCase> {};

TEST_P(ChaosTest, InvariantsHoldUnderARandomFaultSchedule)
{
    RunSchedule(GetParam().seed, 60000, GetParam().rate, false);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChaosTest, ::testing::Values(TChaosCase{1, 6}, TChaosCase{2, 6}, TChaosCase{3, 6}),
                         [](const auto& aInfo) { return "seed" + std::to_string(aInfo.param.seed); });

// The long run of tools/quellpost-chaos.sh: QP_CHAOS_MINUTES of faults (QP_CHAOS_SEED, QP_CHAOS_RATE), the
// figures printed. Skipped unless QP_CHAOS_MINUTES is set.
TEST(ChaosLongRun, InvariantsHoldAndFigures)
{
    bool ok = false;
    const double minutes = qEnvironmentVariable("QP_CHAOS_MINUTES").toDouble(&ok);
    if (!ok || minutes <= 0) GTEST_SKIP() << "QP_CHAOS_MINUTES not set (tools/quellpost-chaos.sh sets it)";
    const quint32 seed = qEnvironmentVariableIsSet("QP_CHAOS_SEED") ? qEnvironmentVariable("QP_CHAOS_SEED").toUInt()
                                                                    : QRandomGenerator::system()->generate() % 100000;
    const double rate =
        qEnvironmentVariableIsSet("QP_CHAOS_RATE") ? qEnvironmentVariable("QP_CHAOS_RATE").toDouble() : 2;
    RunSchedule(seed, qint64(minutes * 60000), rate, true);
}

}  // namespace
