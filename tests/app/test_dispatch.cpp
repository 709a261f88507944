// Dispatch against the virtual modem on a pseudo-terminal: the hourly sending limit, the length limit, a
// device that refuses messages (reopen, second attempt, the unsent table), the retry of the unsent queue,
// and a closed port.
#include "appfixture.h"

#include "app/service/modempage.h"

#include <functional>

using namespace qp;
using namespace qptest;

namespace {

class DispatchTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        StartOnModem();
    }

    QStringList SendingEntries() const { return Memo().filter(QStringLiteral("Отправка сообщения. ")); }

    // The first row of the log table with this description; empty when there is none.
    QStringList LogRow(const QString& aDescription) const
    {
        const QList<QStringList> log = Rows(app->Tables().Log);
        const auto it = std::find_if(log.begin(), log.end(),
                                     [&](const QStringList& r) { return r[tables::lgDescription] == aDescription; });
        return it == log.end() ? QStringList() : *it;
    }
};

TEST_F(DispatchTest, TwentyFirstMessageOfTheHourIsRefusedUntilTheHourlyReset)
{
    for (int i = 1; i <= 20; ++i) app->SendSMS1(QStringLiteral("+79160000001"), QStringLiteral("m%1").arg(i), true);
    EXPECT_EQ(app->KolSMS_Current(), 20);
    EXPECT_EQ(app->Controls().Number(ctl::KontrolKolSMS_Current), 20);
    EXPECT_EQ(Outbox().size(), 20);

    const int before = int(Memo().size());
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000001"), QStringLiteral("m21"), true));
    EXPECT_EQ(Memo().mid(before),
              (QStringList{QStringLiteral("Отправка сообщения. +79160000001 / m21"),
                           QStringLiteral("Отмена отправки, превышено допустимое кол-во  SMS. +79160000001 / m21")}));
    EXPECT_EQ(Outbox().size(), 20);
    // Before, a refused message lived in the log only: the caller asked to keep it, so it is queued.
    EXPECT_EQ(Rows(app->Tables().NotSendSMS).value(0).mid(1),
              (QStringList{QStringLiteral("+79160000001"), QStringLiteral("m21"), QString()}));
    // A caller that did not ask (the queue retry itself) adds nothing.
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000001"), QStringLiteral("m21b"), false));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);

    app->Timer2_ClearColSMSTimer();
    EXPECT_EQ(app->Controls().Number(ctl::KontrolKolSMS_Current), 0);
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000001"), QStringLiteral("m22"), true));
    EXPECT_EQ(Outbox().last().text, QStringLiteral("m22"));
    // After the hourly reset the queued refusal goes out.
    app->CheckNotSendSMS();
    EXPECT_EQ(Outbox().last().text, QStringLiteral("m21"));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0);
}

TEST_F(DispatchTest, TextLongerThanTheLengthLimitIsCutWithAWarning)
{
    const QString fifty = QString(49, u'a') + u'Ж';  // 50 units, Cyrillic: sent as UCS2
    const QString fiftyOne = fifty + u'z';
    app->SendSMS1(QStringLiteral("+79160000002"), fifty, true);
    app->SendSMS1(QStringLiteral("+79160000002"), fiftyOne, true);
    EXPECT_EQ(Texts(Outbox()), (QStringList{fifty, fifty}));
    const QStringList warnings = Memo().filter(QStringLiteral("Превышение кол-ва символов"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], QStringLiteral("Превышение кол-ва символов в сообщении. Обрезано. +79160000002 / ") + fifty);
}

TEST_F(DispatchTest, TheLengthCutNeverSplitsASurrogatePair)
{
    // Before, the cut kept the high half of the pair at positions 49-50 and a lone surrogate went out.
    const QString text = QString(49, u'a') + QStringLiteral("\U0001F600") + u'z';  // the pair at units 49 and 50
    app->SendSMS1(QStringLiteral("+79160000002"), text, true);
    EXPECT_EQ(Texts(Outbox()), QStringList{QString(49, u'a')});
    EXPECT_EQ(Memo().filter(QStringLiteral("Превышение кол-ва символов")),
              QStringList{QStringLiteral("Превышение кол-ва символов в сообщении. Обрезано. +79160000002 / ") +
                          QString(49, u'a')});
}

TEST_F(DispatchTest, ANumberThatIsNoDialStringNeverReachesTheModem)
{
    // Before, "not-a-number" was sent as an alphanumeric address and the modem recorded garbage.
    for (const QString& number :
         {QStringLiteral("not-a-number"), QStringLiteral("+7 916 000"), QStringLiteral("++79160000001"),
          QStringLiteral("+"), QString(), QStringLiteral("+123456789012345678901")}) {
        SCOPED_TRACE(number.toStdString());
        const int before = int(Memo().size());
        EXPECT_FALSE(app->SendSMS1(number, QStringLiteral("x"), true));
        EXPECT_EQ(Memo().mid(before), QStringList{QStringLiteral("Неверный номер телефона. ") + number});
    }
    EXPECT_TRUE(Outbox().isEmpty());
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0) << "no retry could send it";
    EXPECT_EQ(Rows(app->Tables().Log).last()[tables::lgStatus], QStringLiteral("Error"));

    for (const QString& number : {QStringLiteral("79160000001"), QStringLiteral("+12345678901234567890")}) {
        EXPECT_TRUE(app->SendSMS1(number, QStringLiteral("ok"), true)) << number.toStdString();
    }
}

// A refusal is the modem's answer, not a lost line: the second attempt follows at once, without reopening
// the port (before, every refusal closed, opened and initialised the modem again).
TEST_F(DispatchTest, RefusedOnceIsSentAgainAtOnceWithoutReopeningThePort)
{
    sim->control(QStringLiteral("fail-sends 1"));
    EXPECT_TRUE(app->SendSMS1(QStringLiteral("+79160000003"), QStringLiteral("second try"), true));
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("second try")});
    EXPECT_EQ(Memo().count(QStringLiteral("GSM модем инициализирован. ")), 1);
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 0);
    EXPECT_FALSE(app->Dispatch().Refusing());
}

TEST_F(DispatchTest, RefusedTwiceGoesToTheUnsentTableWithAnErrorEntry)
{
    sim->control(QStringLiteral("fail-sends -1"));
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000004"), QStringLiteral("never"), true));
    EXPECT_TRUE(Outbox().isEmpty());
    ASSERT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
    const QStringList row = Rows(app->Tables().NotSendSMS)[0];
    EXPECT_EQ(row.mid(1), (QStringList{QStringLiteral("+79160000004"), QStringLiteral("never"), QString()}));
    EXPECT_EQ(row[0].size(), 19) << "time stamp hh:mm:ss dd:mm:yyyy";
    // The error entry carries the number in the log table.
    const QStringList entry = LogRow(QStringLiteral("Ошибка повторной отправки SMS. "));
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_EQ(entry[tables::lgNomer], QStringLiteral("+79160000004"));
    EXPECT_EQ(entry[tables::lgStatus], QStringLiteral("Error"));

    // The retry itself never adds rows.
    app->CheckNotSendSMS();
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
}

TEST_F(DispatchTest, RetryOfThreeRowsWhereOnlyTheSecondGoesOut)
{
    // Queued a moment ago (an older row would carry its queue time in front).
    const QString queued = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss dd:MM:yyyy"));
    for (const char* n : {"+70000000001", "+70000000002", "+70000000003"})
        app->Tables().NotSendSMS.Append(
            {queued, QString::fromLatin1(n) + u' ', QStringLiteral(" text ") + QLatin1String(n), QString()});
    // The device refuses everything except the message to the second number.
    sim->control(QStringLiteral("fail-sends -1"));
    QObject::connect(&app->Controls(), &TControls::lineAppended, [this](const QString&, const QString& line) {
        if (line.endsWith(QStringLiteral("Отправка сообщения. +70000000002 / text +70000000002")))
            sim->control(QStringLiteral("fail-sends 0"));
        if (line.endsWith(QStringLiteral("Сообщение отправлено. "))) sim->control(QStringLiteral("fail-sends -1"));
    });
    app->CheckNotSendSMS();

    EXPECT_EQ(SendingEntries(), (QStringList{QStringLiteral("Отправка сообщения. +70000000001 / text +70000000001"),
                                             QStringLiteral("Отправка сообщения. +70000000002 / text +70000000002"),
                                             QStringLiteral("Отправка сообщения. +70000000001 / text +70000000001"),
                                             QStringLiteral("Отправка сообщения. +70000000003 / text +70000000003")}));
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("text +70000000002")});
    const QList<QStringList> left = Rows(app->Tables().NotSendSMS);
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0][tables::nsData], queued) << "a failed row is kept unchanged";
    EXPECT_EQ(left[0][tables::nsNomer].trimmed(), QStringLiteral("+70000000001"));
    EXPECT_EQ(left[1][tables::nsNomer].trimmed(), QStringLiteral("+70000000003"));
    EXPECT_EQ(Memo().count(QStringLiteral("Отправка <<неотправленных>> сообщений.")), 1);
}

TEST_F(DispatchTest, RetryThatReachesTheSendingLimitKeepsEveryRemainingRow)
{
    for (int i = 1; i <= 3; ++i)
        app->Tables().NotSendSMS.Append(
            {QString(), QStringLiteral("+7000000000%1").arg(i), QStringLiteral("t%1").arg(i)});
    app->Dispatch().SetKolSMS_CurrentForTest(19);
    app->CheckNotSendSMS();
    EXPECT_EQ(Texts(Outbox()), QStringList{QStringLiteral("t1")});
    EXPECT_EQ(Rows(app->Tables().NotSendSMS).size(), 2);
    EXPECT_EQ(Memo().filter(QStringLiteral("Отмена отправки")).size(), 2);

    // The automatic retry (after a pass) tries nothing while the limit holds: no entry per row.
    const int before = int(Memo().size());
    app->Dispatch().CheckNotSendSMS(true);
    EXPECT_EQ(Memo().size(), before);
}

TEST_F(DispatchTest, QueueRowsWithTheSameMessageGoOutOnceAndOldRowsCarryTheirQueueTime)
{
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    const QString oldStamp = old.toString(QStringLiteral("hh:mm:ss dd:MM:yyyy"));
    const QString fresh = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss dd:MM:yyyy"));
    TTableFile& q = app->Tables().NotSendSMS;
    q.Append({oldStamp, QStringLiteral("+70000000001"), QStringLiteral("False:billing"), QString()});
    q.Append({fresh, QStringLiteral("+70000000002"), QStringLiteral("fresh"), QString()});
    q.Append({fresh, QStringLiteral("+70000000001 "), QStringLiteral("False:billing "), QString()});
    q.Append({fresh, QStringLiteral("+70000000002"), QStringLiteral("False:billing"), QString()});
    app->Controls().SetNumber(ctl::MaxKolSimSMS, 20);
    app->CheckNotSendSMS();

    const QString prefix = old.toString(QStringLiteral("hh:mm dd.MM "));
    ASSERT_EQ(prefix.size(), 12);
    // The length limit (20) applies to the whole text, queue time included.
    EXPECT_EQ(Texts(Outbox()), (QStringList{(prefix + QStringLiteral("False:billing")).left(20),
                                            QStringLiteral("fresh"), QStringLiteral("False:billing")}));
    EXPECT_EQ(q.RowCount(), 0);
}

TEST_F(DispatchTest, QueuedTextByAge)
{
    const QDateTime now(QDate(2026, 12, 13), QTime(5, 30, 0));
    struct Case {
        const char* name;
        QString queued;
        QString expected;
    } cases[] = {
        {"ten minutes: no prefix", QStringLiteral("05:20:00 13:12:2026"), QStringLiteral("t")},
        {"just over ten minutes", QStringLiteral("05:19:59 13:12:2026"), QStringLiteral("05:19 13.12 t")},
        {"yesterday", QStringLiteral("23:05:00 12:12:2026"), QStringLiteral("23:05 12.12 t")},
        {"no time stamp", QString(), QStringLiteral("t")},
        {"not a time stamp", QStringLiteral("garbage"), QStringLiteral("t")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TDispatch::QueuedText(c.queued, QStringLiteral("t"), now), c.expected);
    }
}

TEST_F(DispatchTest, ClosedPortLogsOneEntryAndKeepsTheMessage)
{
    app->ClickCheckBox(ctl::AutoOpenPortGSM, false);
    ASSERT_FALSE(app->qpComm1().Active());
    const int before = int(Memo().size());
    app->SendSMS1(QStringLiteral("+79160000005"), QStringLiteral("kept"), true);
    // Before, the entry named neither the message nor that it was kept.
    EXPECT_EQ(Memo().mid(before),
              (QStringList{QStringLiteral("Модем не инициализирован. Отмена действия."),
                           QStringLiteral("Сообщение не отправлено, оставлено в очереди неотправленных. "
                                          "+79160000005 / kept")}));
    EXPECT_EQ(
        LogRow(TDispatch::QueuedEntryText(QStringLiteral("+79160000005"), QStringLiteral("kept")))[tables::lgNomer],
        QStringLiteral("+79160000005"));
    const QString longText(60, u'ж');
    EXPECT_EQ(TDispatch::QueuedEntryText(QStringLiteral("+79160000005"), longText),
              QStringLiteral("Сообщение не отправлено, оставлено в очереди неотправленных. +79160000005 / ") +
                  longText.left(40) + QStringLiteral("..."));
    EXPECT_EQ(Rows(app->Tables().NotSendSMS).value(0).mid(1),
              (QStringList{QStringLiteral("+79160000005"), QStringLiteral("kept"), QString()}));

    // The retry of that row with the port still closed: one entry per row, the row stays, nothing added.
    app->CheckNotSendSMS();
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
    EXPECT_EQ(Memo().count(QStringLiteral("Модем не инициализирован. Отмена действия.")), 2);
}

TEST_F(DispatchTest, SentEntryCarriesTheRecipientsNumber)
{
    app->SendSMS1(QStringLiteral("+79160000011"), QStringLiteral("numbered"), true);
    const QStringList entry = LogRow(QStringLiteral("Сообщение отправлено. "));
    ASSERT_FALSE(entry.isEmpty());
    // The recipient as the modem component reports the sent message (an international number's digits).
    EXPECT_EQ(entry[tables::lgNomer], QStringLiteral("79160000011"));
    EXPECT_EQ(entry[tables::lgStatus], QStringLiteral("Info"));
}

TEST_F(DispatchTest, AReopenThatLeavesThePortClosedQueuesAndReportsTheClosedPort)
{
    // The user clears "Открыть порт" while the first attempt is under way: the reopen leaves the port
    // closed, the second attempt fails, and both the queue entry and the closed-port entry are written.
    QObject::connect(&app->Controls(), &TControls::lineAppended, [this](const QString&, const QString& line) {
        if (line.endsWith(QStringLiteral("Отправка сообщения. +79160000012 / closing")))
            app->ClickCheckBox(ctl::AutoOpenPortGSM, false);
    });
    const int before = int(Memo().size());
    app->SendSMS1(QStringLiteral("+79160000012"), QStringLiteral("closing"), true);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(app->qpComm1().Active());
    EXPECT_EQ(Memo().mid(before),
              (QStringList{QStringLiteral("Отправка сообщения. +79160000012 / closing"),
                           QStringLiteral("Ошибка повторной отправки SMS. "),
                           TDispatch::QueuedEntryText(QStringLiteral("+79160000012"), QStringLiteral("closing")),
                           QStringLiteral("Модем не инициализирован. Отмена действия.")}));
    EXPECT_EQ(Rows(app->Tables().NotSendSMS).value(0).mid(1),
              (QStringList{QStringLiteral("+79160000012"), QStringLiteral("closing"), QString()}));
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
}

TEST_F(DispatchTest, AReopenThatRaisesEndsTheDispatchInTheErrorBox)
{
    // The first attempt gets no result and the port cannot be opened again: the error leaves the dispatch
    // (no second attempt, no closed-port entry) and the handler shows it. The dispatch's own reopen serves a
    // modem that said something but gave no result, or one the modem watch does not take: made here with a
    // hung modem and the watch out of the way (with it, a modem silent to a send is the watch's to reopen).
    app->Dispatch().OnSendUnanswered = nullptr;
    sim->control(QStringLiteral("hang"));
    app->Controls().SetText(ctl::NomerTestSMS, QStringLiteral("+79160000013"));
    QObject::connect(&app->Controls(), &TControls::lineAppended, [this](const QString&, const QString& line) {
        if (line.contains(QStringLiteral("Отправка сообщения. +79160000013")))
            app->ModemPage().SetDevicePath(Path(QStringLiteral("no-such-device")));
    });
    const int before = int(Memo().size());
    app->cxButton_SendTestSMSClick();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("no-such-device"))) << errors[0].toStdString();
    EXPECT_FALSE(app->Controls().Checked(ctl::AutoOpenPortGSM)) << "the switch shows the port's real state";
    const QStringList after = Memo().mid(before);
    EXPECT_EQ(after.filter(QStringLiteral("Отправка сообщения. ")).size(), 1);
    EXPECT_TRUE(after.filter(QStringLiteral("Ошибка повторной отправки SMS. ")).isEmpty());
    EXPECT_TRUE(after.filter(QStringLiteral("Модем не инициализирован. Отмена действия.")).isEmpty());
    // The message is kept in the unsent table before the error goes on (the service retries it).
    EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), 1);
    EXPECT_TRUE(Outbox().isEmpty());
}

// Before, the error of the first administrator's send (a modem that did not answer and whose port did not
// open again) left the alert loop: the other administrators got nothing and the alert state was not stored,
// so the next pass alerted everyone again.
TEST_F(DispatchTest, AnAlertSendThatRaisesSkipsNoAdministratorAndTheStateIsStored)
{
    app->Tables().Wardlist.Append({QStringLiteral("+79160000051")});
    app->Tables().Wardlist.Append({QStringLiteral("+79160000052")});
    app->Tables().ConnectDB.Append(
        {QStringLiteral("SQLite"), Path(QStringLiteral("missing.sqlite")), QStringLiteral("billing")});
    app->Controls().SetChecked(ctl::CheckDB_FalseConnect, true);
    app->Controls().SetChecked(ctl::Alerts_OnChange, true);  // the alert state is kept between passes
    app->Dispatch().OnSendUnanswered = nullptr;              // the dispatch reopens itself (the watch would not raise)
    QObject::connect(&app->Controls(), &TControls::lineAppended, [this](const QString&, const QString& line) {
        if (!line.contains(QStringLiteral("Отправка сообщения. +79160000051"))) return;
        sim->control(QStringLiteral("hang"));
        app->ModemPage().SetDevicePath(Path(QStringLiteral("no-such-device")));
    });
    app->cxButton1Click();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("no-such-device"))) << errors[0].toStdString();
    QStringList queued;
    for (const QStringList& r : Rows(app->Tables().NotSendSMS)) queued << r[tables::nsNomer];
    EXPECT_EQ(queued, (QStringList{QStringLiteral("+79160000051"), QStringLiteral("+79160000052")}));
    const QList<QStringList> state = Rows(app->Tables().AlertState);
    ASSERT_EQ(state.size(), 1);
    EXPECT_EQ(state[0][tables::asAlerted], QStringLiteral("1"));
}

// The buttons retry the queue as the Parts say; the service retries it after its automatic passes too.
TEST_F(DispatchTest, EveryCheckRetriesTheUnsentQueue)
{
    struct Trigger {
        const char* name;
        std::function<void()> run;
        bool retries;
    };
    const Trigger triggers[] = {
        {"connection button", [this] { app->cxButton1Click(); }, true},
        {"folder button", [this] { app->cxButton_SpamSMSClick(); }, true},
        {"connection timer",
         [this] {
             app->Controls().SetChecked(ctl::CheckDB_Timer, true);
             app->Timer_CheckDBTimer();
         },
         true},
        {"folder timer",
         [this] {
             app->Controls().SetChecked(ctl::SpamSMS_Timer, true);
             app->Timer_SendSMSTimer();
         },
         true},
    };
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        app->Tables().NotSendSMS.Replace(
            {{QStringLiteral("00:00:00 01:01:2026"), QStringLiteral("+79160000014"), QStringLiteral("queued")}});
        const int sent = int(Outbox().size());
        t.run();
        EXPECT_EQ(app->Tables().NotSendSMS.RowCount(), t.retries ? 0 : 1);
        EXPECT_EQ(Outbox().size() - sent, t.retries ? 1 : 0);
        if (t.retries) {
            const QStringList memo = Memo();
            const qsizetype retry = memo.lastIndexOf(QStringLiteral("Отправка <<неотправленных>> сообщений."));
            ASSERT_GE(retry, 1);
            EXPECT_TRUE(memo[retry - 1].startsWith(QStringLiteral("Финиш "))) << "after the finish entry";
        }
    }
}

TEST_F(DispatchTest, TheHourlyResetIsWiredAndCountsAnHour)
{
    EXPECT_TRUE(app->Timer2_ClearColSMS().isActive());
    EXPECT_EQ(app->Timer2_ClearColSMS().interval(), 3600000);
    EXPECT_FALSE(app->Timer2_ClearColSMS().isSingleShot());
    app->SendSMS1(QStringLiteral("+79160000015"), QStringLiteral("counted"), true);
    ASSERT_EQ(app->KolSMS_Current(), 1);
    ASSERT_EQ(app->Controls().Number(ctl::KontrolKolSMS_Current), 1);
    // The hour shortened through the application's timer: its tick resets the counter and the display.
    app->Timer2_ClearColSMS().start(1);
    ASSERT_TRUE(PollUntil([&] { return app->KolSMS_Current() == 0; }, 5000));
    EXPECT_EQ(app->Controls().Number(ctl::KontrolKolSMS_Current), 0);
}

TEST_F(DispatchTest, TheReserveAndTheLimitAreCountedInParts)
{
    app->Controls().SetNumber(ctl::MaxKolSimSMS, 200);
    app->Controls().SetNumber(ctl::Alerts_ReserveForAlerts, 2);
    const QString threeParts = QString(150, QChar(u'ж'));  // UCS2: 67 characters a part
    ASSERT_EQ(TDispatch::PartsOf(threeParts), 3);
    // 16 of 20 used, 2 kept for alerts: a three-part ordinary message would eat into the reserve.
    app->Dispatch().SetKolSMS_CurrentForTest(16);
    EXPECT_FALSE(app->SendSMS1(QStringLiteral("+79160000001"), threeParts, true));
    EXPECT_EQ(Memo().filter(QStringLiteral("Отмена отправки, остаток часового лимита оставлен для оповещений")).size(),
              1);
    EXPECT_TRUE(Outbox().isEmpty());
    // An alert of three parts fits the whole limit; a fourth part would not.
    EXPECT_TRUE(app->Dispatch().SendAlert(QStringLiteral("+79160000001"), threeParts, true));
    EXPECT_EQ(app->KolSMS_Current(), 19);
    EXPECT_FALSE(app->Dispatch().SendAlert(QStringLiteral("+79160000001"), QString(71, QChar(u'ж')), true));
    EXPECT_EQ(app->KolSMS_Current(), 19);
}

TEST_F(DispatchTest, AfterTheResetTheQueueSendsAlertsFirstAndAtMostHalfTheHour)
{
    TTableFile& q = app->Tables().NotSendSMS;
    for (int i = 1; i <= 10; ++i)
        q.Append({QString(), QStringLiteral("+79160000001"), QStringLiteral("file %1").arg(i), QString()});
    for (int i = 1; i <= 5; ++i)
        q.Append({QString(), QStringLiteral("+79160000001"), QStringLiteral("False:db%1").arg(i),
                  TDispatch::QueuedAlertMark()});
    app->Dispatch().SetKolSMS_CurrentForTest(20);
    app->Timer2_ClearColSMSTimer();
    app->Dispatch().CheckNotSendSMS(true);
    EXPECT_EQ(Texts(Outbox()), (QStringList{"False:db1", "False:db2", "False:db3", "False:db4", "False:db5", "file 1",
                                            "file 2", "file 3", "file 4", "file 5"}));
    // The rest waits: half of the hour is left for what happens in it.
    app->Dispatch().CheckNotSendSMS(true);
    EXPECT_EQ(Outbox().size(), 10);
    EXPECT_EQ(q.RowCount(), 5);
    app->Timer2_ClearColSMSTimer();
    app->Dispatch().CheckNotSendSMS(true);
    EXPECT_EQ(Outbox().size(), 15);
}

}  // namespace
