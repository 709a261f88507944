// The unattended service: held timer ticks, the modem's loss and return, the idle probe, the unsent queue
// emptying itself, and the status file. Time is shortened through the application's service timing,
// never through the settings.
#include "appfixture.h"

#include "app/core/inifile.h"
#include "app/service/modempage.h"
#include "app/service/modemwatch.h"
#include "app/service/statusfile.h"
#include "sqlitefile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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
        QString error;
        ASSERT_TRUE(StartTestModem(sim, TestModemOptions(dir.path(), {.link = true, .timeline = true}), &error))
            << error.toStdString();
    }
    std::map<QString, QString> LinkedPortOpen() const
    {
        return {{"GSMModem/GSMDevicePath", Path(QStringLiteral("modem"))}, {"GSMModem/AutoOpenPortGSM", "-1"}};
    }
    bool Ready() const { return app->ModemWatch().State() == TModemWatch::TState::Ready; }
    // The simulator's timeline: when (ms since its start) each event aEvent happened whose aKey is aValue
    // (any, when aKey is empty). Says when things happened, not what a getter reports.
    QList<qint64> Timeline(const QString& aEvent, const QString& aKey = {}, const QString& aValue = {}) const
    {
        QList<qint64> times;
        QFile f(Path(QStringLiteral("timeline.jsonl")));
        if (!f.open(QIODevice::ReadOnly)) return times;
        while (!f.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
            if (o.value(QStringLiteral("ev")).toString() == aEvent &&
                (aKey.isEmpty() || o.value(aKey).toString() == aValue))
                times << o.value(QStringLiteral("t")).toInteger();
        }
        return times;
    }
    QString TimelineText() const
    {
        QFile f(Path(QStringLiteral("timeline.jsonl")));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    static QList<qint64> Gaps(const QList<qint64>& aTimes)
    {
        QList<qint64> gaps;
        for (qsizetype i = 1; i < aTimes.size(); ++i) gaps << aTimes[i] - aTimes[i - 1];
        return gaps;
    }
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
    StartShortened(
        {{"CheckDB/Timer", "-1"}, {"SpamSMS/Timer", "-1"}, {"SpamSMS/PapkaMonitoringa", Path(QStringLiteral("out"))}},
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

// Before, a tick held behind a send outside any job was never run (only a job's end ran what it held), and
// a button's job ran nested inside the idle probe's exchange.
TEST_F(ServiceTest, PassesHeldBehindASendOutsideAnyJobOrTheIdleProbeRunAfterIt)
{
    QDir().mkpath(Path(QStringLiteral("out")));
    StartModem();
    StartShortened({{"SpamSMS/Timer", "-1"}, {"SpamSMS/PapkaMonitoringa", Path(QStringLiteral("out"))}}, 3600000);
    OpenModem();
    const QString folderDone = QStringLiteral("Финиш автоматической проверки папки исходящих SMS. ");
    bool ticked = false;
    QObject::connect(&app->Controls(), &TControls::lineAppended, [&](const QString&, const QString& line) {
        if (ticked || !line.contains(QStringLiteral("Отправка сообщения. +79160000041"))) return;
        ticked = true;
        app->Timer_SendSMSTimer();
    });
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000041"), QStringLiteral("outside any job"), true));
    ASSERT_TRUE(ticked);
    EXPECT_EQ(Count(folderDone), 0) << "held while the send ran";
    ASSERT_TRUE(PollUntil([&] { return Count(folderDone) == 1; }, 5000)) << Memo().join(u'\n').toStdString();

    const QString buttonDone = QStringLiteral("Финиш ручной проверки коннекта DB. ");
    app->Jobs().SetProbeRunning(true);
    app->cxButton1Click();
    EXPECT_EQ(Count(buttonDone), 0) << "not inside the probe";
    app->Jobs().SetProbeRunning(false);
    ASSERT_TRUE(PollUntil([&] { return Count(buttonDone) == 1; }, 5000)) << Memo().join(u'\n').toStdString();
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
    EXPECT_TRUE(
        app->Controls().Rows(ctl::Info).value(0).value(1).startsWith(QStringLiteral("Связь с модемом потеряна. ")));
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

// Before, the line lost while a message was sent unticked the switch as the program's doing, and the failed
// send's reopening read the unticked box as the user's wish: the recovery ended, the message and every later
// one were never sent.
TEST_F(ServiceTest, LineLostInTheMiddleOfASendKeepsTheRecoveryAndTheMessageGoesOutOnceTheModemIsBack)
{
    StartLinkedModem();
    StartShortened(LinkedPortOpen());
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    const auto fileQueue = [&] {
        QFile f(Path(QStringLiteral("quellpost-status.json")));
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("queue")).toInt(-1);
    };

    // The PDU is read, then the line goes (a modem browning out while it transmits).
    ASSERT_EQ(sim->control(QStringLiteral("close-on-send 1")).left(2), QStringLiteral("OK"));
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000021"), QStringLiteral("lost in the middle"), true));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
    EXPECT_EQ(Count(TDispatch::QueuedEntryText(QStringLiteral("+79160000021"), QStringLiteral("lost in the middle"))),
              1)
        << Memo().join(u'\n').toStdString();
    ASSERT_TRUE(PollUntil([&] { return CountStarting(QStringLiteral("Связь с модемом потеряна. ")) == 1; }));
    EXPECT_TRUE(app->ModemWatch().Wanted()) << "the user's wish stands";
    EXPECT_TRUE(app->ModemWatch().ReopenScheduled() || app->ModemWatch().StateName() != QStringLiteral("closed"));
    // "Сохранить ВСЕ настройки" meanwhile saves the user's wish, not the cleared switch.
    app->SaveINI();
    TIniFile ini;
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    EXPECT_EQ(ini.ReadString(QStringLiteral("GSMModem"), QStringLiteral("AutoOpenPortGSM"), QString()),
              IniFromBool(true));

    sim->stop();
    StartLinkedModem();  // back
    ASSERT_TRUE(PollUntil([&] { return Outbox().size() == 1 && app->Tables().NotSendSMS.RowCount() == 0; }, 30000))
        << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("lost in the middle")});
    // The queue's emptying reaches the status file at once, not at the next minute's refresh.
    ASSERT_TRUE(PollUntil([&] { return fileQueue() == 0; }, 5000));
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000022"), QStringLiteral("a later one"), true));
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("lost in the middle"), QStringLiteral("a later one")}));
    EXPECT_TRUE(app->Controls().Checked(ctl::AutoOpenPortGSM));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// Before, every refused row reopened and initialised the modem, and each initialisation's end retried the
// queue again: one queued message gave dozens of tries and initialisations and a flooded log.
TEST_F(ServiceTest, ARefusingModemIsNotReopenedItsReasonIsLoggedOnceAndTriesFollowTheBackOff)
{
    StartLinkedModem();
    StartShortened(LinkedPortOpen());
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    const int inits = Count(QStringLiteral("GSM модем инициализирован. "));
    const auto failed = [&] { return sim->state().value(QStringLiteral("failed")).toInt(); };
    sim->control(QStringLiteral("network 0"));
    sim->control(QStringLiteral("fail-sends -1 38"));
    const QString refusal = QStringLiteral("Модем отказывает в отправке: нет регистрации в сети (CMS ERROR 38).");

    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000031"), QStringLiteral("no network"), true));
    EXPECT_EQ(failed(), 2) << "the first refusal is tried once more at once";
    EXPECT_EQ(Count(refusal), 1) << Memo().join(u'\n').toStdString();
    EXPECT_TRUE(app->Dispatch().Refusing());
    EXPECT_EQ(app->Dispatch().RefusalBackoffMs(), TDispatch::kRefusalFirstMs);
    // Within the pause a message is queued untried, and said so.
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000032"), QStringLiteral("meanwhile"), true));
    EXPECT_EQ(failed(), 2);
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 2);
    EXPECT_EQ(Count(TDispatch::QueuedEntryText(QStringLiteral("+79160000032"), QStringLiteral("meanwhile"))), 1);
    const QJsonObject modem = app->StatusFile().Snapshot().value(QStringLiteral("modem")).toObject();
    EXPECT_FALSE(modem.value(QStringLiteral("sendable")).toBool(true));
    EXPECT_EQ(modem.value(QStringLiteral("refusal")).toString(),
              QStringLiteral("нет регистрации в сети (CMS ERROR 38)"));

    // The pause ends: one try (the queue stops at the refusal), the same reason not logged again, the
    // pause doubled.
    ASSERT_TRUE(PollUntil([&] { return failed() == 3; }, 15000));
    ASSERT_TRUE(PollUntil([&] { return !app->JobRunning(); }));
    EXPECT_EQ(Count(refusal), 1);
    EXPECT_EQ(app->Dispatch().RefusalBackoffMs(), 2 * TDispatch::kRefusalFirstMs);

    sim->control(QStringLiteral("fail-sends 0"));
    sim->control(QStringLiteral("network 1"));
    ASSERT_TRUE(PollUntil([&] { return app->Tables().NotSendSMS.RowCount() == 0; }, 20000))
        << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("no network"), QStringLiteral("meanwhile")}));
    EXPECT_FALSE(app->Dispatch().Refusing());
    EXPECT_EQ(failed(), 3);
    // Never reopened for a refusal.
    EXPECT_EQ(Count(QStringLiteral("GSM модем инициализирован. ")), inits);
    EXPECT_EQ(CountStarting(QStringLiteral("Связь с модемом потеряна. ")), 0);
    EXPECT_TRUE(app->StatusFile()
                    .Snapshot()
                    .value(QStringLiteral("modem"))
                    .toObject()
                    .value(QStringLiteral("sendable"))
                    .toBool());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// Once the modem can send again, the queue goes out within an idle probe or at the modem's return, whatever
// pause the back-off has reached (before, a refusal that had lasted a few minutes kept the queue for up to
// 5 minutes after the network came back). The pause is made ten minutes long here, so only those two can send.
// And a refusal whose reason the modem's state does not show (registered, SIM ready, signal) is not ended by
// the probe: the back-off keeps pacing the tries.
class RefusalCureTest : public ServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusalCureTest, AModemThatCanSendAgainGetsTheQueueWithoutWaitingForTheRefusalsPause)
{
    const bool lineLost = GetParam();  // false: the network is back; true: the line drops and the modem returns
    StartLinkedModem();
    StartShortened(LinkedPortOpen(), 300, 300);
    app->Dispatch().SetRefusalFirstMs(600000);
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    const auto failed = [&] { return sim->state().value(QStringLiteral("failed")).toInt(); };
    const auto probes = [&] {
        return Timeline(QStringLiteral("cmd"), QStringLiteral("line"), QStringLiteral("AT")).size();
    };
    if (lineLost) {
        sim->control(QStringLiteral("fail-sends -1 500"));
    } else {
        sim->control(QStringLiteral("network 2"));
        sim->control(QStringLiteral("fail-sends -1 331"));
    }
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000041"), QStringLiteral("refused"), true));
    ASSERT_TRUE(app->Dispatch().Refusing());
    const int refused = failed();
    // The probe keeps coming; while the refusal stands, nothing is tried and the pause stands.
    const qsizetype before = probes();
    ASSERT_TRUE(PollUntil([&] { return probes() >= before + 3; }, 20000)) << TimelineText().toStdString();
    EXPECT_EQ(failed(), refused);
    EXPECT_TRUE(app->Dispatch().Refusing());
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);

    if (lineLost) {
        sim->stop();
        ASSERT_TRUE(PollUntil([&] { return app->ModemWatch().StateName() == QStringLiteral("lost"); }));
        StartLinkedModem();  // the same modem, sending again
    } else {
        sim->control(QStringLiteral("fail-sends 0"));
        sim->control(QStringLiteral("network 1"));
    }
    ASSERT_TRUE(PollUntil([&] { return app->Tables().NotSendSMS.RowCount() == 0; }, 20000))
        << Memo().join(u'\n').toStdString();
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("refused")});
    EXPECT_FALSE(app->Dispatch().Refusing());
    EXPECT_TRUE(app->StatusFile()
                    .Snapshot()
                    .value(QStringLiteral("modem"))
                    .toObject()
                    .value(QStringLiteral("sendable"))
                    .toBool());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cures, RefusalCureTest, ::testing::Values(false, true),
                         [](const auto& aInfo) { return aInfo.param ? "LineLostAndBack" : "RegisteredAgain"; });

// A send that meets a modem hung for good: the status file says the modem cannot send while the send still
// waits, counted from the send's first unanswered second (before, it said "sendable" throughout and --status
// said OK); the send ends after its own wait and hands the line to the watch (before, it reopened the port
// itself with the driver's detection, which held it and every job behind it for minutes: 3.5 min under the
// random schedule); and once the modem answers again the message goes out, once. The hang comes before the
// modem says anything, after the send prompt, or after the first part of the (two-part) message: before,
// only the first of these was told from a modem that still talks.
class HungSendTest : public ServiceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HungSendTest, IsNotSendableMeanwhileHandsTheLineOverAndGoesOutWhenTheModemAnswers)
{
    StartLinkedModem();
    auto settings = LinkedPortOpen();
    settings["AllSettings/MaxKolSimSMS"] = "200";  // room for a message of two parts
    StartShortened(settings, 300, 1500);
    app->ServiceTiming().unansweredMs = 2000;
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    app->qpGsm1().SetTimeOut(3000);
    ASSERT_TRUE(app->StatusFile()
                    .Snapshot()
                    .value(QStringLiteral("modem"))
                    .toObject()
                    .value(QStringLiteral("sendable"))
                    .toBool());
    const auto opens = [&] { return Timeline(QStringLiteral("open")).size(); };
    const qsizetype opensBefore = opens();
    // Dropping the line does not cure it for 8 s.
    const QString hang = QStringLiteral("hang 8 ") + QString::fromLatin1(GetParam());
    ASSERT_TRUE(sim->control(hang).startsWith(QStringLiteral("OK"))) << hang.toStdString();
    const QString text = QStringLiteral("into the hang: ") + QString(170, u'x');
    QJsonObject during;
    QTimer::singleShot(4500, [&] { during = app->StatusFile().Snapshot().value(QStringLiteral("modem")).toObject(); });
    const QDateTime started = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000051"), text, true));
    ASSERT_FALSE(during.isEmpty()) << "the send ended before it was looked at";
    EXPECT_FALSE(during.value(QStringLiteral("sendable")).toBool(true));
    const QDateTime since =
        QDateTime::fromString(during.value(QStringLiteral("unsendableSince")).toString(), Qt::ISODate);
    EXPECT_LE(std::abs(started.secsTo(since)), 2)
        << during.value(QStringLiteral("unsendableSince")).toString().toStdString();
    // Handed over: no reopen inside the send, the line dropped, the message queued, the watch's reopen due.
    EXPECT_EQ(opens(), opensBefore) << TimelineText().toStdString();
    EXPECT_FALSE(app->qpComm1().Active());
    EXPECT_EQ(app->ModemWatch().StateName(), QStringLiteral("hung"));
    EXPECT_TRUE(app->ModemWatch().ReopenScheduled());
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
    // The modem answers again after its stuck spell: the queue goes out, the whole message once (a first
    // part that went out before the hang goes again with the whole: a long message cannot be resumed).
    ASSERT_TRUE(PollUntil([&] { return app->Tables().NotSendSMS.RowCount() == 0; }, 60000))
        << TimelineText().toStdString();
    EXPECT_EQ(Texts(Outbox()).join(QString()).count(text), 1) << Texts(Outbox()).join(u'|').toStdString();
    EXPECT_TRUE(Ready());
}

INSTANTIATE_TEST_SUITE_P(Moments, HungSendTest, ::testing::Values("", "at-prompt", "after-send"),
                         [](const auto& aInfo) {
                             const std::string moment = aInfo.param;
                             return moment.empty()          ? std::string("BeforeAnyAnswer")
                                    : moment == "at-prompt" ? std::string("AfterThePrompt")
                                                            : std::string("AfterTheFirstPart");
                         });

TEST(RefusalReason, FromTheModemsAnswersThenTheCode)
{
    const QString ok = QStringLiteral("\r\n+CPIN: READY\r\n\r\nOK\r\n");
    const QString home = QStringLiteral("+CREG: 0,1\r\nOK");
    const QString signal = QStringLiteral("+CSQ: 17,99\r\nOK");
    const struct {
        QString error, cpin, creg, csq, reason;
    } cases[] = {
        {QStringLiteral("+CMS ERROR: 38"), ok, QStringLiteral("+CREG: 0,0\r\nOK"), signal,
         QStringLiteral("нет регистрации в сети (CMS ERROR 38)")},
        {QStringLiteral("+CMS ERROR: 38"), ok, QStringLiteral("+CREG: 2,3,\"5E25\",\"605F\""), signal,
         QStringLiteral("нет регистрации в сети (CMS ERROR 38)")},
        {QStringLiteral("+CMS ERROR: 38"), ok, QStringLiteral("+CREG: 0,5"), signal,
         QStringLiteral("сеть не работает (CMS ERROR 38)")},
        {QStringLiteral("+CMS ERROR: 311"), QStringLiteral("+CPIN: SIM PIN\r\nOK"), home, signal,
         QStringLiteral("SIM-карта не готова (SIM PIN) (CMS ERROR 311)")},
        {QStringLiteral("+CMS ERROR: 500"), ok, home, QStringLiteral("+CSQ: 99,99"),
         QStringLiteral("нет сигнала сети (CMS ERROR 500)")},
        {QStringLiteral("+CMS ERROR: 330"), ok, home, signal,
         QStringLiteral("неизвестен номер SMS-центра (CMS ERROR 330)")},
        {QStringLiteral("+CME ERROR: 30"), QString(), QString(), QString(), QStringLiteral("нет сети (CME ERROR 30)")},
        {QStringLiteral("+CMS ERROR: 500"), ok, home, signal, QStringLiteral("причина неизвестна (CMS ERROR 500)")},
        {QString(), QString(), QString(), QString(), QStringLiteral("модем не ответил на сообщение")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        EXPECT_EQ(TDispatch::RefusalReasonOf(c.error, c.cpin, c.creg, c.csq), c.reason);
    }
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
    ASSERT_TRUE(
        PollUntil([&] { return sim->state().value(QStringLiteral("commands")).toInt() >= commands + 2; }, 10000));
    EXPECT_TRUE(Ready());
    EXPECT_EQ(CountStarting(QStringLiteral("Модем не отвечает. ")), 0);

    ASSERT_EQ(sim->control(QStringLiteral("hang")).left(2), QStringLiteral("OK"));
    ASSERT_TRUE(PollUntil([&] { return Count(QStringLiteral("Модем не отвечает. AT")) == 1; }, 20000));
    ASSERT_TRUE(
        PollUntil([&] { return Ready() && Count(QStringLiteral("Связь с модемом восстановлена.")) == 1; }, 30000))
        << Memo().join(u'\n').toStdString();
    EXPECT_FALSE(sim->state().value(QStringLiteral("hung")).toBool());
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000013"), QStringLiteral("after the hang"), true));
    EXPECT_EQ(Count(QStringLiteral("Модем не отвечает. AT")), 1);
    // The probe is never written to the memo.
    for (const QString& l : Memo()) EXPECT_FALSE(l.contains(QStringLiteral("AT\r")));
}

// Before, the log said "Модем не отвечает. AT" and the status file (and --status) gave the same hang as
// "no answer to AT": one hang, one text.
TEST_F(ServiceTest, AHungModemsReasonInTheStatusFileIsTheLogsEntry)
{
    StartLinkedModem();
    StartShortened(LinkedPortOpen(), 300, 300);
    app->qpGsm1().SetTimeOut(2000);
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    QString reason;
    QObject receiver;  // ends the connection before reason goes
    QObject::connect(&app->ModemWatch(), &TModemWatch::stateChanged, &receiver, [&] {
        if (app->ModemWatch().State() == TModemWatch::TState::Hung && reason.isEmpty())
            reason = app->StatusFile()
                         .Snapshot()
                         .value(QStringLiteral("modem"))
                         .toObject()
                         .value(QStringLiteral("reason"))
                         .toString();
    });
    ASSERT_EQ(sim->control(QStringLiteral("hang")).left(2), QStringLiteral("OK"));
    ASSERT_TRUE(PollUntil([&] { return !reason.isEmpty(); }, 20000));
    EXPECT_EQ(reason, TModemWatch::HungText());
    EXPECT_EQ(Count(reason), 1) << "the log's entry says the same";
}

// When things happen, from the simulator's timeline: the idle probe comes at the idle time asked (a probe ten
// times slower passed every test that read the setting back), and the pause before each reopen of a modem
// that stays hung grows (a reopen that reported a growing pause but always waited the first one passed too).
// Before, a modem still hung when reopened was never tried again: its initialisation never settled, so the
// idle probe waited for it for good and the line stayed open and dead.
TEST_F(ServiceTest, TheIdleProbeComesAtItsIntervalAndTheReopenPauseGrows)
{
    StartLinkedModem();
    constexpr int kIdleMs = 400;
    // The driver named, not detected: a detection on a dead modem waits for each driver in turn.
    auto settings = LinkedPortOpen();
    settings["GSMModem/AutoGSMDriver"] = "0";
    StartShortened(settings, 3600000, kIdleMs);
    app->qpGsm1().SetTimeOut(1000);
    app->ServiceTiming().reopenFirstMs = 300;
    app->ServiceTiming().reopenMaxMs = 4800;
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    const qint64 readyAt = Timeline(QStringLiteral("cmd")).last();
    ASSERT_TRUE(PollUntil(
        [&] { return Timeline(QStringLiteral("cmd"), QStringLiteral("line"), QStringLiteral("AT")).size() >= 8; },
        20000));
    QList<qint64> probes = Timeline(QStringLiteral("cmd"), QStringLiteral("line"), QStringLiteral("AT"));
    probes.removeIf([&](qint64 t) { return t <= readyAt; });
    const QList<qint64> probeGaps = Gaps(probes);
    ASSERT_GE(probeGaps.size(), 4);
    // Each probe after the idle time and within the probe timer's tenth of it (and room for a busy machine).
    for (qint64 gap : probeGaps) {
        EXPECT_GE(gap, kIdleMs);
        EXPECT_LE(gap, 3 * kIdleMs);
    }

    // Hung for good meanwhile: every reopen finds it dead; the pauses between the opens must grow.
    ASSERT_EQ(sim->control(QStringLiteral("hang 600")).left(2), QStringLiteral("OK"));
    const qint64 hungAt = Timeline(QStringLiteral("fault")).last();
    ASSERT_TRUE(PollUntil(
        [&] {
            const QList<qint64> opens = Timeline(QStringLiteral("open"));
            return std::count_if(opens.begin(), opens.end(), [&](qint64 t) { return t > hungAt; }) >= 5;
        },
        60000))
        << Memo().join(u'\n').toStdString() << TimelineText().toStdString();
    QList<qint64> opens = Timeline(QStringLiteral("open"));
    opens.removeIf([&](qint64 t) { return t <= hungAt; });
    // Between two opens: the initialisation and the probe that find no answer (about the same each time)
    // and the pause, which doubles from 300 ms. Each gap longer than the last by a good part of the pause
    // it adds (a pause that never grows gives gaps of the same length).
    const QList<qint64> gaps = Gaps(opens);
    ASSERT_GE(gaps.size(), 3);
    for (qsizetype i = 1; i < 3; ++i)
        EXPECT_GE(gaps[i] - gaps[i - 1], 250 * i)
            << "gaps between opens: " << gaps[0] << " " << gaps[1] << " " << gaps[2];
}

// Before, a modem still hung when the watch reopened it was never tried again: with the driver detected (the
// default) its detection never settled, so the idle probe waited for it for good and the line stayed open
// and dead (one open in a minute).
TEST_F(ServiceTest, AModemStillHungWhenReopenedIsTriedAgain)
{
    StartLinkedModem();
    // The reply time-out a sixth of the idle time, as with the defaults (10 s and 60 s).
    StartShortened(LinkedPortOpen(), 3600000, 1500);
    app->qpGsm1().SetTimeOut(250);
    ASSERT_TRUE(PollUntil([&] { return Ready(); }, 30000));
    ASSERT_EQ(sim->control(QStringLiteral("hang 600")).left(2), QStringLiteral("OK"));
    const qint64 hungAt = Timeline(QStringLiteral("fault")).last();
    const auto opensSince = [&] {
        const QList<qint64> opens = Timeline(QStringLiteral("open"));
        return std::count_if(opens.begin(), opens.end(), [&](qint64 t) { return t > hungAt; });
    };
    EXPECT_TRUE(PollUntil([&] { return opensSince() >= 3; }, 60000)) << opensSince() << " opens after the hang";
    EXPECT_EQ(CountStarting(QStringLiteral("Модем не отвечает. ")), 1) << "logged once for the whole hang";
}

// Before, a table file replaced while the service ran by a hand-made one with a column missing made the
// status file's next write (from a timer, outside any handler) raise: std::terminate, SIGABRT.
TEST_F(ServiceTest, ATableFileReplacedByOneWithAColumnMissingEndsNothing)
{
    StartOnModem();
    const QString path = Path(QStringLiteral("connectDB.cds"));
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), QStringLiteral("x.sqlite"), QStringLiteral("x")});
    ASSERT_TRUE(QFile::remove(path));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "CREATE TABLE connectDB (COM TEXT, StringConnect TEXT, Description TEXT, Status TEXT, "
                     "DateConnect_Successfully TEXT, DateConnect_Last TEXT, Param1 TEXT, Param2 TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // The next write finds the replacement and refuses it with an error box.
    app->RunHandler([&] {
        app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), QStringLiteral("y.sqlite"), QStringLiteral("y")});
    });
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("connectDB.cds"))) << errors[0].toStdString();
    QString error;
    EXPECT_TRUE(app->StatusFile().Write(&error)) << error.toStdString();
    // The write that Changed() schedules on a timer, outside any handler.
    QSignalSpy writes(&app->StatusFile(), &TStatusFile::written);
    app->StatusFile().Changed();
    PollUntil([&] { return !writes.isEmpty(); });
    // The service goes on: a message still goes out.
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000061"), QStringLiteral("still here"), true));
}

TEST_F(ServiceTest, StatusFileBesideTheTables)
{
    StartOnModem();
    TStatusFile& status = app->StatusFile();
    const QString path = Path(QStringLiteral("quellpost-status.json"));
    EXPECT_EQ(QFileInfo(status.Path()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    app->Tables().ConnectDB.Append({QStringLiteral("SQLite"), Path(QStringLiteral("missing.sqlite")),
                                    QStringLiteral("billing"), QString(), QString(), QString()});
    app->Tables().NotSendSMS.Append({QString(), QStringLiteral("+70000000001"), QStringLiteral("queued"), QString()});
    app->cxButton1Click();  // the failing connection, the queue retried after it
    status.SetSection(QStringLiteral("cluster"), [] {
        return QJsonObject{{QStringLiteral("role"), QStringLiteral("primary")}};
    });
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
    EXPECT_EQ(o.value(QStringLiteral("cluster")).toObject().value(QStringLiteral("role")).toString(),
              QStringLiteral("primary"));
    EXPECT_EQ(TStatusFile::Summary(o),
              QStringLiteral("modem ready (MC35i), queue 0, sent 1/20, 1 connections, 1 failing"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "its owner and the readers' group";
    // The readers' group, where this process may give it (a group other than its own).
    setgrent();
    const group* other = nullptr;
    while (const group* g = getgrent())
        if (g->gr_gid != ::getegid()) {
            other = g;
            break;
        }
    if (other && ::geteuid() == 0) {
        const gid_t gid = other->gr_gid;
        status.SetReaderGroup(QString::fromLocal8Bit(other->gr_name));
        ASSERT_TRUE(status.Write());
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_gid, gid);
    }
    endgrent();

    // The hourly reset shows at once, not at the next minute's refresh (before, only a log entry wrote it).
    ASSERT_EQ(read().value(QStringLiteral("sent")).toInt(), 1);
    app->Timer2_ClearColSMSTimer();
    ASSERT_TRUE(PollUntil([&] { return read().value(QStringLiteral("sent")).toInt() == 0; }, 5000));

    // The end of the program: a last write that says so.
    app->Shutdown();
    EXPECT_FALSE(read().value(QStringLiteral("running")).toBool(true));
}

}  // namespace
