// The unattended service: held timer ticks, the modem's loss and return, the idle probe, the unsent queue
// emptying itself, and the status file. Time is shortened through the application's service timing,
// never through the settings.
#include "appfixture.h"

#include "app/service/modempage.h"
#include "app/service/modemwatch.h"
#include "app/service/statusfile.h"
#include "sqlitefile.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace qp;
using namespace qptest;

namespace {

class ServiceTest : public AppTest {
protected:
    // The application made as the program entry makes it, with the service's time shortened before the
    // start-up arms the timers: a minute of aMinuteMs, reopening pauses from 100 ms to 400 ms, no idle
    // probe unless a test asks for one.
    void StartShortened(const std::map<QString, QString>& aChanges, int aMinuteMs = 300, int aIdleProbeMs = 3600000)
    {
        auto values = QuietIni();
        for (const auto& [k, v] : aChanges) values[k] = v;
        WriteIni(values);
        app = std::make_unique<TQuellpostApp>(dir.path());
        QObject::connect(app.get(), &TQuellpostApp::errorBox, [this](const QString& m) { errors << m; });
        app->ServiceTiming().minuteMs = aMinuteMs;
        app->ServiceTiming().reopenFirstMs = 100;
        app->ServiceTiming().reopenMaxMs = 400;
        app->ServiceTiming().idleProbeMs = aIdleProbeMs;
        app->RunHandler([&] { app->CreateDataModule(); });
        app->RunHandler([&] { app->FormShow(); });
    }
    int Count(const QString& aLine) const { return int(Memo().count(aLine)); }
    int CountStarting(const QString& aHead) const
    {
        int n = 0;
        for (const QString& l : Memo()) n += l.startsWith(aHead) ? 1 : 0;
        return n;
    }
    // The virtual modem behind a stable link (as /dev/serial/by-id names a USB modem), appending to the
    // test's outbox: started again under the same link it is the same modem replugged.
    void StartLinkedModem()
    {
        qpsim::ModemSimOptions o;
        o.profile = QStringLiteral("siemens-mc35i");
        o.outbox = Path(QStringLiteral("outbox.jsonl"));
        o.link = Path(QStringLiteral("modem"));
        o.unsolicitedIntervalMs = 0;
        sim = std::make_unique<qpsim::ModemSim>(o);
        QString error;
        ASSERT_TRUE(sim->start(&error)) << error.toStdString();
    }
    std::map<QString, QString> LinkedPortOpen() const
    {
        return {{"GSMModem/GSMDevicePath", Path(QStringLiteral("modem"))}, {"GSMModem/AutoOpenPortGSM", "-1"}};
    }
    bool Ready() const { return app->ModemWatch().State() == TModemWatch::TState::Ready; }
};

// Before, a tick that found the other job running was dropped: with both timers at one minute the folder
// job never ran from its timer.
TEST_F(ServiceTest, CoincidingOneMinuteTimersBothRunEveryTime)
{
    QDir().mkpath(Path(QStringLiteral("out")));
    StartShortened({{"CheckDB/Timer", "-1"},
                    {"CheckDB/TimerValue", "1"},
                    {"SpamSMS/Timer", "-1"},
                    {"SpamSMS/TimerValue", "1"},
                    {"SpamSMS/PapkaMonitoringa", Path(QStringLiteral("out"))}});
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    // A connection entry whose probe runs off the main thread with the event loop turning, so the folder
    // tick comes while the connection job runs.
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), MakeSqlite(Path(QStringLiteral("db.sqlite"))),
                                    QStringLiteral("db"), QString(), QString(), QString()});
    const QString folderDone = QStringLiteral("Финиш автоматической проверки папки исходящих SMS. ");
    const QString checkDone = QStringLiteral("Финиш автоматической проверки коннекта DB. ");
    ASSERT_TRUE(PollUntil([&] { return Count(folderDone) >= 4 && Count(checkDone) >= 4; }, 30000))
        << Count(folderDone) << " folder passes, " << Count(checkDone) << " connection passes";
    // Never inside one another: every start is followed by its own finish.
    const QStringList memo = Memo().filter(QStringLiteral("автоматической"));
    for (qsizetype i = 0; i + 1 < memo.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(memo[i].startsWith(QStringLiteral("Старт")));
        EXPECT_EQ(memo[i + 1].mid(5), memo[i].mid(5));
    }
}

TEST_F(ServiceTest, TicksDuringAJobAreHeldOncePerJob)
{
    QDir().mkpath(Path(QStringLiteral("out")));
    StartShortened({{"CheckDB/Timer", "-1"}, {"SpamSMS/Timer", "-1"}, {"SpamSMS/PapkaMonitoringa", Path(QStringLiteral("out"))}},
                   3600000);
    bool ticked = false;
    QObject::connect(&app->Controls(), &TControls::lineAppended, [&](const QString&, const QString& line) {
        if (ticked || !line.contains(QStringLiteral("Старт ручной проверки коннекта DB."))) return;
        ticked = true;
        for (int i = 0; i < 3; ++i) {
            app->Timer_SendSMSTimer();
            app->Timer_CheckDBTimer();
        }
    });
    app->cxButton1Click();
    ASSERT_TRUE(ticked);
    EXPECT_EQ(app->HeldJobs(), (QStringList{QStringLiteral("SpamSMS"), QStringLiteral("TruComConnect")}));
    ASSERT_TRUE(PollUntil([&] { return app->HeldJobs().isEmpty() && !app->JobRunning(); }));
    EXPECT_EQ(Count(QStringLiteral("Финиш автоматической проверки папки исходящих SMS. ")), 1);
    EXPECT_EQ(Count(QStringLiteral("Финиш автоматической проверки коннекта DB. ")), 1);
}

// Before, a lost line was never noticed nor opened again: every later send was cancelled for a closed port.
TEST_F(ServiceTest, LineLostAndTheModemBackUnderTheSameLinkSendsWhatWasQueuedOnce)
{
    StartLinkedModem();
    StartShortened(LinkedPortOpen());
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    EXPECT_EQ(app->ModemWatch().Model(), QStringLiteral("MC35i"));

    sim->stop();  // unplugged: the device and its link are gone
    ASSERT_TRUE(PollUntil([&] { return CountStarting(QStringLiteral("Связь с модемом потеряна. ")) == 1; }));
    EXPECT_FALSE(app->Controls().Checked(ctl::AutoOpenPortGSM)) << "the port tick shows the loss";
    EXPECT_TRUE(app->Controls().Rows(ctl::Info).value(0).value(1).startsWith(QStringLiteral("Связь с модемом потеряна. ")));
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000011"), QStringLiteral("while unplugged"), true));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
    // Several tries fail meanwhile (the pause grows to its ceiling); their reason is logged once.
    ASSERT_TRUE(PollUntil([&] { return app->ModemWatch().PauseMs() == 400; }));
    EXPECT_EQ(CountStarting(QStringLiteral("Модем недоступен, повтор открытия порта. ")), 1);
    EXPECT_EQ(app->ModemWatch().StateName(), QStringLiteral("lost"));

    StartLinkedModem();  // plugged in again
    ASSERT_TRUE(PollUntil([&] { return Outbox().size() == 1 && app->Tables().NotSendSMS.RowCount() == 0; }, 30000))
        << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("while unplugged")});
    EXPECT_EQ(CountStarting(QStringLiteral("Связь с модемом потеряна. ")), 1);
    EXPECT_EQ(Count(QStringLiteral("Связь с модемом восстановлена.")), 1);
    EXPECT_TRUE(Ready());
    EXPECT_TRUE(app->Controls().Checked(ctl::AutoOpenPortGSM));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(ServiceTest, PortMissingAtStartUpIsOpenedOnceItAppears)
{
    StartShortened(LinkedPortOpen());
    ASSERT_EQ(errors.size(), 1) << "the error box of the start-up, once";
    EXPECT_EQ(app->ModemWatch().StateName(), QStringLiteral("lost"));
    ASSERT_TRUE(PollUntil([&] { return app->ModemWatch().PauseMs() == 400; }));
    StartLinkedModem();
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000)) << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Count(QStringLiteral("Связь с модемом восстановлена.")), 1);
    EXPECT_EQ(Count(QStringLiteral("GSM модем инициализирован. ")), 1);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000012"), QStringLiteral("late port"), true));
}

TEST_F(ServiceTest, UntickingTheSwitchEndsTheRecovery)
{
    StartLinkedModem();
    StartShortened(LinkedPortOpen());
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    sim->stop();
    ASSERT_TRUE(PollUntil([&] { return app->ModemWatch().ReopenScheduled(); }));
    // The tick shows the loss (cleared); the user ticks it (a try now, which fails with its error box; the
    // tick stays, the recovery goes on) and clears it: closed on purpose.
    ASSERT_FALSE(app->Controls().Checked(ctl::AutoOpenPortGSM));
    app->ClickCheckBox(ctl::AutoOpenPortGSM, true);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(app->Controls().Checked(ctl::AutoOpenPortGSM));
    EXPECT_TRUE(app->ModemWatch().ReopenScheduled());
    app->ClickCheckBox(ctl::AutoOpenPortGSM, false);
    EXPECT_FALSE(app->ModemWatch().ReopenScheduled());
    EXPECT_EQ(app->ModemWatch().StateName(), QStringLiteral("closed"));
    // Closing an open port on purpose is no loss either.
    StartLinkedModem();
    app->ClickCheckBox(ctl::AutoOpenPortGSM, true);
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    app->ClickCheckBox(ctl::AutoOpenPortGSM, false);
    EXPECT_EQ(CountStarting(QStringLiteral("Связь с модемом потеряна. ")), 1);
    EXPECT_FALSE(app->ModemWatch().ReopenScheduled());
}

// Before, a modem that stopped answering was never found: the port stayed open and every send timed out.
TEST_F(ServiceTest, HungModemIsFoundByTheIdleProbeAndRevivedByDroppingTheLine)
{
    StartLinkedModem();
    StartShortened(LinkedPortOpen(), 300, 300);
    app->qpGsm1().SetTimeOut(2000);
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    // An idle modem that answers gets probed and stays ready.
    const int commands = sim->state().value(QStringLiteral("commands")).toInt();
    ASSERT_TRUE(PollUntil([&] { return sim->state().value(QStringLiteral("commands")).toInt() >= commands + 2; }, 10000));
    EXPECT_TRUE(Ready());
    EXPECT_EQ(CountStarting(QStringLiteral("Модем не отвечает. ")), 0);

    ASSERT_EQ(sim->control(QStringLiteral("hang")).left(2), QStringLiteral("OK"));
    ASSERT_TRUE(PollUntil([&] { return Count(QStringLiteral("Модем не отвечает. AT")) == 1; }, 20000));
    ASSERT_TRUE(PollUntil([&] { return Ready() && Count(QStringLiteral("Связь с модемом восстановлена.")) == 1; }, 30000))
        << Memo().join(u'\n').toStdString();
    EXPECT_FALSE(sim->state().value(QStringLiteral("hung")).toBool());
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000013"), QStringLiteral("after the hang"), true));
    EXPECT_EQ(Count(QStringLiteral("Модем не отвечает. AT")), 1);
    // The probe is never written to the memo.
    for (const QString& l : Memo()) EXPECT_FALSE(l.contains(QStringLiteral("AT\r")));
}

TEST_F(ServiceTest, StatusFileBesideTheTables)
{
    StartOnModem();
    TStatusFile& status = app->StatusFile();
    const QString path = Path(QStringLiteral("quellpost-status.json"));
    EXPECT_EQ(QFileInfo(status.Path()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), Path(QStringLiteral("missing.sqlite")), QStringLiteral("billing"),
                                    QString(), QString(), QString()});
    app->Tables().NotSendSMS.Append({QString(), QStringLiteral("+70000000001"), QStringLiteral("queued"), QString()});
    app->cxButton1Click();  // the failing connection, the queue retried after it
    status.SetSection(QStringLiteral("cluster"), [] { return QJsonObject{{QStringLiteral("role"), QStringLiteral("primary")}}; });
    const auto read = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object();
    };
    ASSERT_TRUE(PollUntil([&] { return read().contains(QStringLiteral("cluster")); }));
    const QJsonObject o = read();
    EXPECT_EQ(o.value(QStringLiteral("pid")).toInteger(), QCoreApplication::applicationPid());
    EXPECT_TRUE(o.value(QStringLiteral("running")).toBool());
    const QJsonObject modem = o.value(QStringLiteral("modem")).toObject();
    EXPECT_EQ(modem.value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
    EXPECT_EQ(modem.value(QStringLiteral("model")).toString(), QStringLiteral("MC35i"));
    EXPECT_TRUE(QDateTime::fromString(modem.value(QStringLiteral("since")).toString(), Qt::ISODate).isValid());
    EXPECT_EQ(o.value(QStringLiteral("queue")).toInt(), 0) << "the retry after the manual check sent it";
    EXPECT_EQ(o.value(QStringLiteral("sent")).toInt(), 1);
    EXPECT_EQ(o.value(QStringLiteral("limit")).toInt(), 20);
    EXPECT_EQ(o.value(QStringLiteral("connections")).toInt(), 1);
    EXPECT_EQ(o.value(QStringLiteral("failing")).toArray(), QJsonArray{QStringLiteral("billing")});
    EXPECT_TRUE(o.value(QStringLiteral("lastConnectionPass")).toString().endsWith(u'Z'));
    EXPECT_EQ(o.value(QStringLiteral("lastFolderPass")).toString(), QString());
    EXPECT_EQ(o.value(QStringLiteral("cluster")).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("primary"));
    EXPECT_EQ(TStatusFile::Summary(o), QStringLiteral("modem ready (MC35i), queue 0, sent 1/20, 1 connections, 1 failing"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The end of the program: a last write that says so.
    app->Shutdown();
    EXPECT_FALSE(read().value(QStringLiteral("running")).toBool(true));
}

}  // namespace
