// quellpost as a program: headless runs with and without --once, a clean end on SIGTERM, the crash test
// (SIGKILL at random moments while it works through a folder of messages), and the demo.
#include "app/core/inifile.h"
#include "app/core/tables.h"
#include "app/service/systemdnotify.h"
#include "modemsim.h"
#include "pdu/pdusms.h"
#include "tests/common/outbox.h"
#include "tests/app/sqlitefile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <span>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "../common/qptest.h"
#include "../common/settingsfile.h"
#include "../common/virtualmodem.h"
#include "notifysocket.h"

using namespace qp;
using namespace qptest;

namespace {

const QString kProgram = QStringLiteral(QP_QUELLPOST_PATH);

struct ProgramRun {
    int status = -1;
    bool crashed = false;
    QString out, err;
};

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(Path(QStringLiteral("out")));
    }
    void TearDown() override
    {
        if (sim) sim->stop();
    }

    QString Path(const QString& aName) const { return dir.filePath(aName); }

    void StartModem()
    {
        QString error;
        ASSERT_TRUE(StartTestModem(sim, TestModemOptions(dir.path()), &error)) << error.toStdString();
    }

    // Settings that open the virtual modem and run the folder check at start-up.
    void WriteIni(bool aFolderAtStart = true)
    {
        Settings values = QuietSettings();
        values["SpamSMS/StartAvto"] = aFolderAtStart ? "-1" : "0";
        values["SpamSMS/PapkaMonitoringa"] = Path(QStringLiteral("out"));
        values["GSMModem/AutoOpenPortGSM"] = "-1";
        values["GSMModem/GSMDevicePath"] = sim ? sim->devicePath() : QString();
        ASSERT_TRUE(SaveSettings(Path(QStringLiteral("utils.ini")), values));
    }

    void Drop(const QString& aName, const QByteArray& aBytes)
    {
        QFile f(Path(QStringLiteral("out/") + aName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(aBytes);
    }

    void Start(QProcess& aProcess, const QStringList& aArgs, const std::map<QString, QString>& aEnv = {})
    {
        aProcess.setWorkingDirectory(dir.path());
        // No display: --demo runs without its window, as on a server.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            env.remove(QString::fromLatin1(name));
        for (const auto& [k, v] : aEnv) env.insert(k, v);
        aProcess.setProcessEnvironment(env);
        aProcess.setProgram(kProgram);
        aProcess.setArguments(aArgs);
        aProcess.start();
        ASSERT_TRUE(aProcess.waitForStarted(10000));
    }

    ProgramRun Finish(QProcess& aProcess, int aMs = 120000)
    {
        ProgramRun r;
        EXPECT_TRUE(PollUntil([&] { return aProcess.state() == QProcess::NotRunning; }, aMs));
        r.crashed = aProcess.exitStatus() == QProcess::CrashExit;
        r.status = aProcess.exitCode();
        r.out = QString::fromUtf8(aProcess.readAllStandardOutput());
        r.err = QString::fromUtf8(aProcess.readAllStandardError());
        return r;
    }

    ProgramRun Once()
    {
        QProcess p;
        Start(p, {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--config-dir"), dir.path()});
        return Finish(p);
    }

    QStringList OutboxTexts() const { return qptest::OutboxTexts(dir.filePath(QStringLiteral("outbox.jsonl"))); }

    QTemporaryDir dir;
    std::unique_ptr<qpsim::ModemSim> sim;
};

TEST_F(HeadlessTest, OnceWithoutSettingsReportsTheErrorAndExitsOne)
{
    const ProgramRun r = Once();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Quellpost: "))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(u'\n'), 1) << "one error box";
    // Only the first line: the version, the settings file looked for and the tables' folder.
    EXPECT_EQ(r.out, QStringLiteral("Quellpost %1: settings %2, tables %3\n")
                         .arg(QStringLiteral(QP_VERSION), Path(QStringLiteral("utils.ini")), dir.path()));
}

TEST_F(HeadlessTest, OnceSendsTheFolderAndPrintsTheMemo)
{
    StartModem();
    WriteIni();
    Drop(QStringLiteral("a.sms"), "+79160000001\r\nПривет из папки\r\n\r\n");
    const ProgramRun r = Once();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(OutboxTexts(), QStringList{QStringLiteral("Привет из папки")});
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Quellpost "))) << lines[0].toStdString();
    // " - hh:mm:ss dd:mm:yyyy - text"
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ - \\d\\d:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d{4} - "))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral(" - Файл удален. a.sms\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral(" - GSM модем инициализирован. \n")));
    for (const char* f : {"connectDB.cds", "Wardlist.cds", "nosendsms.cds", "log.cds"})
        EXPECT_TRUE(QFile::exists(Path(f))) << f;
}

TEST_F(HeadlessTest, SigtermEndsTheServiceCleanlyWithItsTablesWritten)
{
    StartModem();
    WriteIni(false);
    QProcess p;
    Start(p, {QStringLiteral("--headless"), QStringLiteral("--config-dir"), dir.path()});
    ASSERT_TRUE(PollUntil([&] { return p.readAllStandardOutput().contains("GSM модем инициализирован."); }, 30000));
    ::kill(pid_t(p.processId()), SIGTERM);
    const ProgramRun r = Finish(p, 20000);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("connectDB.cds"))));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("Wardlist.cds"))));
}

// Killed with SIGKILL at random moments while it works through a folder of messages, restarted each time:
// at the end every message is in the virtual modem's outbox, in the unsent table or still in the folder.
// A message may be sent twice only when a kill fell between its send and its record, so the duplicates
// are at most the number of kills.
TEST_F(HeadlessTest, NoMessageIsLostWhenKilledAtRandomMoments)
{
    StartModem();
    WriteIni();
    constexpr int kMessages = 40;
    QSet<QString> all;
    for (int i = 0; i < kMessages; ++i) {
        const QString text = QStringLiteral("msg-%1").arg(i, 2, 10, QLatin1Char('0'));
        all.insert(text);
        Drop(text + QStringLiteral(".sms"),
             ("+7916000" + QByteArray::number(1000 + i) + "\r\n" + text.toUtf8() + "\r\n\r\n"));
    }
    QRandomGenerator rng(20261213);
    int kills = 0;
    for (int round = 0; round < 12 && !QDir(Path(QStringLiteral("out"))).isEmpty(); ++round) {
        QProcess p;
        Start(p, {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--config-dir"), dir.path()});
        const int delayMs = int(rng.bounded(200, 1500));
        if (!PollUntil([&] { return p.state() == QProcess::NotRunning; }, delayMs)) {
            ::kill(pid_t(p.processId()), SIGKILL);
            ++kills;
        }
        Finish(p, 20000);
    }
    // A last complete run takes what is left.
    const ProgramRun last = Once();
    EXPECT_FALSE(last.crashed);

    const QStringList sent = OutboxTexts();
    QStringList kept;
    TTableFile unsent(Path(QStringLiteral("nosendsms.cds")), tables::kNotSendSMS);
    unsent.Open();
    for (const auto& r : unsent.Rows()) kept << r[tables::nsTextSMS];
    QStringList folder;
    for (const QString& f : QDir(Path(QStringLiteral("out"))).entryList({QStringLiteral("*.sms")}, QDir::Files))
        folder << f.chopped(4);

    QSet<QString> found;
    for (const QStringList* list :
         {&sent, static_cast<const QStringList*>(&kept), static_cast<const QStringList*>(&folder)})
        for (const QString& t : *list) found.insert(t);
    EXPECT_EQ(found, all) << "kills: " << kills;
    EXPECT_LE(sent.size() - QSet<QString>(sent.begin(), sent.end()).size(), kills) << "duplicates beyond the kills";
    EXPECT_GT(kills, 0);
}

// A connection pass writes its results in one transaction per table: a SIGKILL at any moment of it leaves
// every table file readable (SQLite rolls the unfinished transaction back) and the next pass complete.
TEST_F(HeadlessTest, ConnectionPassKilledAtRandomMomentsLeavesReadableTablesAndTheNextPassComplete)
{
    // The folder check off, no modem, the connection check at start-up.
    WriteIni(false);
    TIniFile ini;
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    ini.WriteString(QStringLiteral("CheckDB"), QStringLiteral("StartAvto"), QStringLiteral("-1"));
    ini.WriteString(QStringLiteral("GSMModem"), QStringLiteral("AutoOpenPortGSM"), QStringLiteral("0"));
    ASSERT_TRUE(ini.Save(Path(QStringLiteral("utils.ini"))));
    const QString probed = MakeSqlite(Path(QStringLiteral("probed.sqlite")));
    constexpr int kEntries = 3000;
    {
        QList<QStringList> rows;
        for (int i = 0; i < kEntries; ++i)
            rows << QStringList{QStringLiteral("SQLite"), probed, QStringLiteral("db%1").arg(i)};
        TTableFile connect(Path(QStringLiteral("connectDB.cds")), tables::kConnectDB);
        connect.Open();
        connect.Replace(rows);
        connect.Close();
    }
    const auto tablesReadable = [&](QString* aWhy) {
        for (const QString& name : {QStringLiteral("connectDB.cds"), QStringLiteral("log.cds")}) {
            TTableFile t(Path(name), name.startsWith(u'c') ? std::span<const TFieldDef>(tables::kConnectDB)
                                                           : std::span<const TFieldDef>(tables::kLog));
            try {
                t.Open();
                t.Rows();
                t.Close();
            } catch (const TTableError& e) {
                *aWhy = QString::fromUtf8(e.what());
                return false;
            }
        }
        return true;
    };

    QRandomGenerator rng(20261214);
    int kills = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess p;
        Start(p, {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--config-dir"), dir.path()});
        if (!PollUntil([&] { return p.state() == QProcess::NotRunning; }, int(rng.bounded(300, 2500)))) {
            ::kill(pid_t(p.processId()), SIGKILL);
            ++kills;
        }
        Finish(p, 60000);
        QString why;
        ASSERT_TRUE(tablesReadable(&why)) << "after round " << round << ": " << why.toStdString();
    }
    // The statuses cleared, one complete pass writes them all again.
    {
        TTableFile connect(Path(QStringLiteral("connectDB.cds")), tables::kConnectDB);
        connect.Open();
        for (const TTableRow& r : connect.Rows()) connect.UpdateFields(r.id, {tables::cfStatus}, {QString()});
        connect.Close();
    }
    const ProgramRun last = Once();
    ASSERT_EQ(last.status, 0) << last.err.toStdString();
    TTableFile connect(Path(QStringLiteral("connectDB.cds")), tables::kConnectDB);
    connect.Open();
    const QList<TTableRow> rows = connect.Rows();
    ASSERT_EQ(rows.size(), kEntries);
    int recorded = 0;
    for (const TTableRow& r : rows) recorded += r[tables::cfStatus] == QStringLiteral("Успешно") ? 1 : 0;
    EXPECT_EQ(recorded, kEntries) << "kills: " << kills;
    EXPECT_GT(kills, 0);
}

TEST_F(HeadlessTest, NotifiesSystemdReadyWatchdogStatusAndStopping)
{
    if (!TSystemdNotifier::Available()) GTEST_SKIP() << "built without libsystemd (QP_SYSTEMD off)";
    StartModem();
    WriteIni(false);
    NotifySocket notify(Path(QStringLiteral("notify.sock")));
    ASSERT_TRUE(notify.Bound());
    QProcess p;
    Start(p, {QStringLiteral("--headless"), QStringLiteral("--config-dir"), dir.path()},
          {{QStringLiteral("NOTIFY_SOCKET"), Path(QStringLiteral("notify.sock"))},
           {QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000")}});
    const auto count = [&](const QString& aHead) {
        int n = 0;
        for (const QString& m : notify.Messages()) n += m.startsWith(aHead) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(PollUntil([&] { return count(QStringLiteral("READY=1")) == 1; }, 30000));
    // Pings at half the period, from the event loop: read when they came (a ping at the full period
    // passed a test that only counted them).
    ASSERT_TRUE(PollUntil([&] { return count(QStringLiteral("WATCHDOG=1")) >= 8; }, 10000));
    QList<qint64> gaps;
    qint64 last = -1;
    for (qsizetype i = 0; i < notify.Messages().size(); ++i) {
        if (notify.Messages()[i] != QStringLiteral("WATCHDOG=1")) continue;
        if (last >= 0) gaps << notify.Times()[i] - last;
        last = notify.Times()[i];
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 300) << "median gap between pings (period 400 ms, pings due every 200 ms)";
    // The state in one line, sent again when it changes (the modem's initialisation ends).
    ASSERT_TRUE(PollUntil(
        [&] {
            for (const QString& m : notify.Messages())
                if (m.contains(
                        QStringLiteral("STATUS=modem ready (MC35i), queue 0, sent 0/20, 0 connections, 0 failing")))
                    return true;
            return false;
        },
        30000))
        << notify.Messages().join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("quellpost-status.json"))));
    ::kill(pid_t(p.processId()), SIGTERM);
    const ProgramRun r = Finish(p, 20000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(count(QStringLiteral("STOPPING=1")), 1);
    // Pings start with the program (its start-up turns the loop too); the first state message is READY=1.
    QStringList states = notify.Messages();
    states.removeIf([](const QString& m) { return m == QStringLiteral("WATCHDOG=1"); });
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first().section(u'\n', 0, 0).toStdString(), "READY=1");
}

TEST_F(HeadlessTest, StatusCommandVerdictAndExitCode)
{
    const auto run = [&](const QStringList& aArgs) {
        QProcess p;
        Start(p, QStringList{QStringLiteral("--status")} + aArgs);
        return Finish(p, 20000);
    };
    // No file: UNKNOWN.
    ProgramRun r = run({dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("QUELLPOST UNKNOWN - no status file "))) << r.out.toStdString();
    // No figures without a state: only quellpost_up 0 (before, zeros that looked like data).
    r = run({dir.path(), QStringLiteral("--prometheus")});
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.out.contains(QStringLiteral("quellpost_queue_length"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nquellpost_up 0\n"))) << r.out.toStdString();
    // A bad command line is UNKNOWN too (before: exit 1, read as WARNING).
    r = run({QStringLiteral("--bogus")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("QUELLPOST UNKNOWN - "))) << r.out.toStdString();
    // A file that is there but cannot be read is no missing file.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("quellpost-status.json"))));
    r = run({dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.contains(QStringLiteral("cannot be read"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("no status file"))) << r.out.toStdString();
    ASSERT_TRUE(QDir().rmdir(Path(QStringLiteral("quellpost-status.json"))));

    // A running service: its file, written by the service itself.
    StartModem();
    WriteIni(false);
    QProcess service;
    Start(service, {QStringLiteral("--headless"), QStringLiteral("--config-dir"), dir.path()});
    ASSERT_TRUE(
        PollUntil([&] { return service.readAllStandardOutput().contains("GSM модем инициализирован."); }, 30000));
    // The file follows a change within a second (writes are at most one a second).
    ASSERT_TRUE(PollUntil([&] { return run({dir.path()}).out.contains(QStringLiteral("modem ready")); }, 10000));
    r = run({dir.path()});
    EXPECT_EQ(r.out,
              QStringLiteral("QUELLPOST OK - modem ready (MC35i), queue 0, sent 0/20, 0 connections, 0 failing | "
                             "queue=0 sent=0 failing=0\n"));
    // DIR defaults to the current directory when it holds the file.
    EXPECT_EQ(run({}).status, 0);
    r = run({dir.path(), QStringLiteral("--json")});
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("verdict")).toString(), QStringLiteral("OK"));
    EXPECT_EQ(o.value(QStringLiteral("pid")).toInteger(), service.processId());
    r = run({dir.path(), QStringLiteral("--prometheus")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nquellpost_modem_state{state=\"ready\"} 1\n"))) << r.out.toStdString();

    // Stopped: CRITICAL.
    ::kill(pid_t(service.processId()), SIGTERM);
    Finish(service, 20000);
    r = run({dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("QUELLPOST CRITICAL - service stopped; "))) << r.out.toStdString();
}

// A table file made by hand with a column missing: the service says so on standard error (its error box) and
// runs on; no std::terminate, which systemd would restart in a loop.
TEST_F(HeadlessTest, ATableFileWithAColumnMissingEndsNothing)
{
    StartModem();
    WriteIni(false);
    {
        // log.cds as a hand-made file would have it: Status left out.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("handmade"));
        db.setDatabaseName(Path(QStringLiteral("log.cds")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE log (Data TEXT, Nomer TEXT, Description TEXT)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("handmade"));
    QProcess p;
    Start(p, {QStringLiteral("--headless"), QStringLiteral("--config-dir"), dir.path()});
    // Runs on: its status file is written, the modem is initialised, a message still goes out.
    ASSERT_TRUE(PollUntil(
        [&] { return p.state() != QProcess::Running || QFile::exists(Path(QStringLiteral("quellpost-status.json"))); },
        30000));
    QByteArray out;
    ASSERT_TRUE(PollUntil(
        [&] {
            out += p.readAllStandardOutput();
            return p.state() != QProcess::Running || out.contains("GSM модем инициализирован.");
        },
        30000));
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    const ProgramRun r = Finish(p, 20000);
    EXPECT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("log.cds")))
        << "the error box's line names the file: " << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("terminate called"))) << r.err.toStdString();
}

// The same at random moments and in random forms: while the service works (a connection check every minute,
// the folder every minute, message files dropped every half second), its table files are damaged under it —
// cut short, bytes overwritten, replaced by garbage, by an empty file, by a table with a column missing or
// under another name, deleted. Whatever the damage, the service runs on and ends with 0 on SIGTERM; no
// exception reaches main. QP_TABLE_FAULT_SEED=<seed> replays one schedule.
TEST_F(HeadlessTest, RandomDamageToTheTableFilesEndsNothing)
{
    QList<quint32> seeds = {1, 2};
    if (qEnvironmentVariableIsSet("QP_TABLE_FAULT_SEED"))
        seeds = {qEnvironmentVariable("QP_TABLE_FAULT_SEED").toUInt()};
    const QStringList files = {QStringLiteral("connectDB.cds"), QStringLiteral("Wardlist.cds"),
                               QStringLiteral("nosendsms.cds"), QStringLiteral("log.cds"),
                               QStringLiteral("alertstate.cds")};
    for (const quint32 seed : seeds) {
        SCOPED_TRACE("replay: QP_TABLE_FAULT_SEED=" + std::to_string(seed));
        QTemporaryDir run;
        ASSERT_TRUE(run.isValid());
        const auto at = [&](const QString& aName) { return run.filePath(aName); };
        QDir().mkpath(at(QStringLiteral("out")));
        StartModem();
        TIniFile ini;
        const QList<std::array<QString, 3>> keys = {{"CheckDB", "StartAvto", "-1"},
                                                    {"CheckDB", "Timer", "-1"},
                                                    {"CheckDB", "TimerValue", "1"},
                                                    {"CheckDB", "FalseConnect", "-1"},
                                                    {"SpamSMS", "StartAvto", "-1"},
                                                    {"SpamSMS", "Timer", "-1"},
                                                    {"SpamSMS", "TimerValue", "1"},
                                                    {"SpamSMS", "PapkaMonitoringa", at("out")},
                                                    {"AllSettings", "MaxKolSimSMS", "50"},
                                                    {"GSMModem", "AutoOpenPortGSM", "-1"},
                                                    {"GSMModem", "GSMDevice", "-1"},
                                                    {"GSMModem", "GSMDeviceComPort", "1"},
                                                    {"GSMModem", "GSMDevicePath", sim->devicePath()},
                                                    {"GSMModem", "AutoGSMDriver", "-1"},
                                                    {"Alerts", "OnChange", "-1"},
                                                    {"Alerts", "HourlyLimit", "1000"}};
        for (const auto& k : keys) ini.WriteString(k[0], k[1], k[2]);
        ASSERT_TRUE(ini.Save(at(QStringLiteral("utils.ini"))));
        {
            TTableFile ward(at(QStringLiteral("Wardlist.cds")), tables::kWardlist);
            ward.Open();
            ward.Replace({{QStringLiteral("+79160000001"), QString(), QStringLiteral("on duty")}});
            TTableFile connect(at(QStringLiteral("connectDB.cds")), tables::kConnectDB);
            connect.Open();
            connect.Replace(
                {{QStringLiteral("SQLite"), MakeSqlite(at(QStringLiteral("works.sqlite"))), QStringLiteral("works")},
                 {QStringLiteral("SQLite"), at(QStringLiteral("missing.sqlite")), QStringLiteral("missing")}});
        }
        QProcess p;
        p.setWorkingDirectory(run.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.setProgram(kProgram);
        p.setArguments({QStringLiteral("--headless"), QStringLiteral("--config-dir"), run.path()});
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(PollUntil(
            [&] {
                return p.state() != QProcess::Running || QFile::exists(at(QStringLiteral("quellpost-status.json")));
            },
            30000));

        QRandomGenerator rng(seed);
        QStringList done;
        for (int step = 0; step < 40 && p.state() == QProcess::Running; ++step) {
            QFile drop(at(QStringLiteral("out/m%1.sms").arg(step)));
            if (drop.open(QIODevice::WriteOnly)) drop.write("+79160000002\nmessage " + QByteArray::number(step));
            drop.close();
            const QString name = files[int(rng.bounded(files.size()))];
            const QString path = at(name);
            QFile f(path);
            const qint64 size = f.size();
            switch (rng.bounded(7)) {
            case 0:  // cut short
                f.resize(size > 0 ? qint64(rng.bounded(quint32(size))) : 0);
                done << name + QStringLiteral(" cut");
                break;
            case 1:  // bytes overwritten in the middle
                if (f.open(QIODevice::ReadWrite) && size > 0) {
                    f.seek(qint64(rng.bounded(quint32(size))));
                    QByteArray junk(int(rng.bounded(1, 512)), '\0');
                    for (char& c : junk) c = char(rng.bounded(256));
                    f.write(junk);
                }
                done << name + QStringLiteral(" overwritten");
                break;
            case 2: {  // garbage
                QFile::remove(path);
                QByteArray junk(int(rng.bounded(1, 4096)), '\0');
                for (char& c : junk) c = char(rng.bounded(256));
                if (f.open(QIODevice::WriteOnly)) f.write(junk);
                done << name + QStringLiteral(" garbage");
                break;
            }
            case 3:  // empty
                QFile::remove(path);
                if (f.open(QIODevice::WriteOnly)) f.close();
                done << name + QStringLiteral(" empty");
                break;
            case 4:
            case 5: {  // a hand-made table: a column missing, or the table under another name
                QFile::remove(path);
                const QString connection = QStringLiteral("damage%1-%2").arg(seed).arg(step);
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                    db.setDatabaseName(path);
                    if (db.open()) {
                        QSqlQuery q(db);
                        q.exec(rng.bounded(2) ? QStringLiteral("CREATE TABLE other (A TEXT)")
                                              : QStringLiteral("CREATE TABLE %1 (Data TEXT)")
                                                    .arg(name.section(u'.', 0, 0).toLower()));
                        db.close();
                    }
                }
                QSqlDatabase::removeDatabase(connection);
                done << name + QStringLiteral(" remade");
                break;
            }
            default: QFile::remove(path); done << name + QStringLiteral(" deleted");
            }
            PollUntil([] { return false; }, int(rng.bounded(200, 900)));  // the service works meanwhile
        }
        ASSERT_EQ(p.state(), QProcess::Running) << "after: " << done.join(QStringLiteral(", ")).toStdString() << "\n"
                                                << p.readAllStandardError().toStdString();
        ::kill(pid_t(p.processId()), SIGTERM);
        const ProgramRun r = Finish(p, 30000);
        EXPECT_FALSE(r.crashed) << r.err.toStdString();
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("terminate called"))) << r.err.toStdString();
        // The damage was met, and said so in an error box line naming a file.
        EXPECT_TRUE(r.err.contains(QStringLiteral(".cds"))) << r.err.toStdString();
        sim->stop();
        sim.reset();
    }
}

TEST_F(HeadlessTest, DemoRunsEndToEnd)
{
    QProcess p;
    Start(p, {QStringLiteral("--demo"), Path(QStringLiteral("demo"))});
    const ProgramRun r = Finish(p);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("The virtual modem received"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("False:склад"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("True:billing;crm")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Диск D: на сервере db01 заполнен на 95%")));
}

}  // namespace
