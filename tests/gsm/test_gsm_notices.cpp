// Unsolicited notices and stored messages: +CMTI in each mode, +CMT with its acknowledgement, +CLIP,
// list items, reads and deletes.
#include "gsmfixture.h"

using namespace qp;
using namespace qptest;

namespace {

struct Received {
    QString mem;
    int32_t id;
    bool hasRecord;
    QString text;
    QString phone;
    qsizetype commandsSoFar;
};

}  // namespace

class GsmNotices : public GsmFixture {
protected:
    void SetUp() override { OpenQuiet(); }
    void Listen()
    {
        gsm.OnSmsReceived = [this](QObject* s, const QString& mem, int32_t id, TqpPduSms* sms) {
            EXPECT_EQ(s, &gsm);
            received.append({mem, id, sms != nullptr, sms ? QString::fromStdU16String(sms->Text()) : QString(),
                             sms ? QString::fromStdU16String(sms->Phone()) : QString(), modem.commands.size()});
        };
    }
    QList<Received> received;
};

TEST_F(GsmNotices, IndexNoticeInEachMode)
{
    const QByteArray pdu = DeliverPdu(u"+12345678901", u"Stored");
    struct Row {
        const char* name;
        int32_t driver;
        TgsmNewSmsMode mode;
        const char* notice;
        const char* mem;
        int32_t id;
        QList<QByteArray> sent;  // commands the notice caused
        bool withRecord;
        const char* logLine;
    } rows[] = {
        {"notify only",
         0,
         nsmNotifyOnly,
         "\r\n+CMTI: \"SM\",3\r\n",
         "SM",
         3,
         {},
         false,
         "qpGsm: Sms Notify:  \"SM\",3 mem: SM, id: 3"},
        {"skip save", 0, nsmSkipSave, "\r\n+CMTI: \"SM\",4\r\n", "SM", 4, {}, false, nullptr},
        {"read",
         0,
         nsmRead,
         "\r\n+CMTI: \"SM\",3\r\n",
         "SM",
         3,
         {"AT+CPMS=\"SM\"\r", "AT+CMGF=0\r", "AT+CMGR=3\r"},
         true,
         nullptr},
        {"index not a number", 0, nsmNotifyOnly, "\r\n+CMTI: \"SM\",x\r\n", "SM", 1, {}, false, nullptr},
        {"phone memory numbered after the SIM",
         0,
         nsmNotifyOnly,
         "\r\n+CMTI: \"ME\",35\r\n",
         "ME",
         5,
         {"AT+CPMS=\"SM\",\"SM\",\"\"\r"},
         false,
         "qpGsm: Sms Notify:  \"ME\",35 mem: ME, id: 5"},
        {"MT memory, same numbering",
         0,
         nsmNotifyOnly,
         "\r\n+CMTI: \"MT\",31\r\n",
         "ME",
         1,
         {"AT+CPMS=\"SM\",\"SM\",\"\"\r"},
         false,
         nullptr},
        {"phone memory, plain numbering", 8, nsmNotifyOnly, "\r\n+CMTI: \"ME\",35\r\n", "ME", 35, {}, false, nullptr},
        {"status report index", 8, nsmNotifyOnly, "\r\n+CDSI: \"SM\",2\r\n", "SM", 2, {}, false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        received.clear();
        log.lines.clear();
        SetModeQuiet(r.mode);
        gsm.SetDriverIndex(r.driver);
        modem.replies["AT+CPMS=\"SM\",\"SM\",\"\"\r"] = "\r\n+CPMS: 5,30,5,30,5,30\r\n\r\nOK\r\n";
        modem.replies["AT+CMGR=3\r"] = "\r\n+CMGR: 0,,24\r\n" + pdu + "\r\n\r\nOK\r\n";
        Listen();
        modem.Inject(r.notice);
        ASSERT_TRUE(PollUntil([&] { return received.size() == 1; }));
        Settle();
        EXPECT_EQ(received[0].mem, r.mem);
        EXPECT_EQ(received[0].id, r.id);
        EXPECT_EQ(received[0].hasRecord, r.withRecord);
        if (r.withRecord) {
            EXPECT_EQ(received[0].text, "Stored");
            EXPECT_EQ(gsm.MemoryRead(), "SM");
        }
        EXPECT_EQ(modem.commands, r.sent);
        if (r.logLine) {
            EXPECT_TRUE(log.Has(r.logLine));
        }
        EXPECT_FALSE(gsm.IsBusy());
    }
}

TEST_F(GsmNotices, IndexNoticeWithoutHandlerIsNotLoggedNorRead)
{
    SetModeQuiet(nsmRead);
    modem.commands.clear();
    modem.Inject("\r\n+CMTI: \"SM\",3\r\n");
    Settle();
    EXPECT_TRUE(modem.commands.isEmpty());
    EXPECT_FALSE(log.Contains("Sms Notify"));
}

TEST_F(GsmNotices, DeliveredMessageIsAcknowledgedBeforeTheEvent)
{
    gsm.SetDriverIndex(8);  // acknowledges with AT+CNMA=0
    const QByteArray pdu = DeliverPdu(u"+12345678901", u"Direct");
    for (bool withHandler : {true, false}) {
        SCOPED_TRACE(withHandler);
        received.clear();
        modem.commands.clear();
        if (withHandler) {
            Listen();
        } else {
            gsm.OnSmsReceived = nullptr;
        }
        // Byte by byte: the collection does not depend on how the stream is cut.
        port.FeedBytewise("\r\n+CMT: ,24\r\n" + pdu + "\r\n");
        ASSERT_TRUE(PollUntil([&] { return modem.commands.size() == 1; }));
        Settle();
        EXPECT_EQ(modem.commands, QList<QByteArray>{"AT+CNMA=0\r"});
        if (withHandler) {
            ASSERT_EQ(received.size(), 1);
            EXPECT_EQ(received[0].commandsSoFar, 1);  // the acknowledgement went out first
            EXPECT_TRUE(received[0].mem.isEmpty());
            EXPECT_EQ(received[0].id, 0);
            EXPECT_TRUE(received[0].hasRecord);
            EXPECT_EQ(received[0].text, "Direct");
            EXPECT_EQ(received[0].phone, "12345678901");
        }
        EXPECT_TRUE(log.Contains("Sms Direct Notify:  ,24\r\n" + pdu + "\r"));
    }
}

TEST_F(GsmNotices, RingAndOtherNotices)
{
    QStringList rings;
    gsm.OnRing = [&](QObject*, const QString& s) { rings.append(s); };
    modem.Inject("\r\n+CLIP: \"+12345678901\",145\r\n");
    modem.Inject("\r\n+CRING: VOICE\r\n");
    // Raised once the received bytes have been handled (a handler may answer the call).
    EXPECT_TRUE(PollUntil([&] { return rings.size() == 2; }));
    EXPECT_EQ(rings, QStringList({"+12345678901", "VOICE"}));
    EXPECT_TRUE(log.Has("qpGsm: Ring Notify:  \"+12345678901\",145"));

    // Code 111 has no built-in pattern: a driver of its own.
    QStringList others;
    gsm.OnUnsolicited = [&](QObject*, const QString& s) { others.append(s); };
    gsm.AddDriverFromText("other", "HKR, Responses, \"<cr><lf>+CREG:\", 1, 111, 00\r\n"
                                   "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00\r\n");
    gsm.SetDriverIndex(gsm.DriverCount() - 1);
    modem.Inject("\r\n+CREG: 1,\"00C3\"\r\n");
    EXPECT_TRUE(PollUntil([&] { return !others.isEmpty(); }));
    EXPECT_EQ(others, QStringList({" 1,\"00C3\""}));
    EXPECT_TRUE(log.Has("qpGsm: Other Notify:  1,\"00C3\""));
    EXPECT_TRUE(modem.commands.isEmpty());
}

TEST_F(GsmNotices, ListItemOutsideAListIsIgnored)
{
    int items = 0;
    gsm.OnSmsListItem = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++items; };
    modem.Inject("\r\n+CMGL: 1,1,,24\r\n" + DeliverPdu(u"+1", u"x") + "\r\n");
    Settle(100);
    EXPECT_EQ(items, 0);
    EXPECT_TRUE(gsm.StateStack().isEmpty());
}

TEST_F(GsmNotices, QueuedAndWaitedLists)
{
    const QByteArray reply = "\r\n+CMGL: 1,1,,24\r\n" + DeliverPdu(u"+111", u"first") + "\r\n+CMGL: 2,1,,24\r\n" +
                             DeliverPdu(u"+222", u"second") + "\r\n\r\nOK\r\n";
    modem.replies["AT+CMGL=4\r"] = reply;
    modem.replies["AT+CMGL=0\r"] = reply;
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait);
        QList<Received> items;
        gsm.OnSmsListItem = [&](QObject*, const QString& mem, int32_t id, TqpPduSms* sms) {
            items.append(
                {mem, id, sms != nullptr, sms ? QString::fromStdU16String(sms->Text()) : QString(), QString(), 0});
        };
        gsm.SetState(gsIdle);
        modem.commands.clear();
        gsm.SetMemoryRead("ME");
        if (wait) {
            gsm.SmsList(true, ssUnRead);
            EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPMS=\"ME\"\r", "AT+CMGF=0\r", "AT+CMGL=0\r"}));
            ASSERT_EQ(items.size(), 2);
            EXPECT_TRUE(gsm.IsBusy());  // the list state stays
            EXPECT_EQ(gsm.CurrentState(), gsSmsList);
        } else {
            gsm.SmsList(false);
            ASSERT_TRUE(PollUntil([&] { return items.size() == 3; }));
            EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPMS=\"ME\"\r", "AT+CMGF=0\r", "AT+CMGL=4\r"}));
            EXPECT_TRUE(items[2].mem.isEmpty());
            EXPECT_EQ(items[2].id, 0);
            EXPECT_FALSE(items[2].hasRecord);
            EXPECT_FALSE(gsm.IsBusy());
        }
        EXPECT_EQ(items[0].mem, "ME");
        EXPECT_EQ(items[0].id, 1);
        EXPECT_EQ(items[0].text, "first");
        EXPECT_EQ(items[1].id, 2);
        EXPECT_EQ(items[1].text, "second");
        EXPECT_TRUE(log.Contains("Sms List Item:  1,1,,24\r\n"));
    }
}

// A call announced during a message list is no list item with every built-in driver. Before, five drivers
// gave "+CRING:" the item's code: the call became an item with index 1, which the command reader then
// deleted (a stored message lost).
TEST_F(GsmNotices, CallDuringAListIsNoItemWithAnyDriver)
{
    modem.replies["AT+CMGL=4\r"] = "\r\n+CMGL: 3,1,,24\r\n" + DeliverPdu(u"+111", u"first") +
                                   "\r\n\r\n+CRING: VOICE\r\n\r\n+CMGL: 4,1,,24\r\n" + DeliverPdu(u"+222", u"second") +
                                   "\r\n\r\n+CRING: VOICE\r\n\r\nOK\r\n";
    for (int32_t driver = 0; driver < gsm.DriverCount(); ++driver) {
        SCOPED_TRACE(QString::fromStdU16String(gsm.DriverByIndex(driver)->Caption()).toStdString());
        gsm.SetDriverIndex(driver);
        QList<int32_t> items;  // 0 for the list's end
        gsm.OnSmsListItem = [&](QObject*, const QString&, int32_t id, TqpPduSms* sms) { items << (sms ? id : 0); };
        gsm.SmsList(false);
        ASSERT_TRUE(PollUntil([&] { return items.contains(0); }));
        EXPECT_EQ(items, (QList<int32_t>{3, 4, 0}));
        EXPECT_TRUE(Settle());
        EXPECT_FALSE(gsm.IsBusy());
    }
}

// A list whose final OK never comes: the item read whole before the time-out is reported, and the list's
// states are left (the component is idle again).
TEST_F(GsmNotices, ListThatTimesOutAfterAnItemReportsItAndEnds)
{
    modem.replies["AT+CMGL=4\r"] = "\r\n+CMGL: 1,1,,24\r\n" + DeliverPdu(u"+111", u"first") + "\r\n";
    QList<int32_t> items;
    gsm.OnSmsListItem = [&](QObject*, const QString&, int32_t id, TqpPduSms* sms) { items << (sms ? id : 0); };
    gsm.SmsList(false);
    ASSERT_TRUE(PollUntil([&] { return log.Contains("Timeout!!!"); }));
    EXPECT_TRUE(Settle());
    EXPECT_EQ(items, QList<int32_t>{1});
    EXPECT_TRUE(gsm.StateStack().isEmpty());
}

TEST_F(GsmNotices, ReadAndDeleteStoredMessages)
{
    const QByteArray pdu = DeliverPdu(u"+12345678901", u"Hello");
    modem.replies["AT+CMGR=7\r"] = "\r\n+CMGR: 1,,24\r\n" + pdu + "\r\n\r\nOK\r\n";
    modem.replies["AT+CMGR=8\r"] = "\r\n+CMGR: 1,,0\r\n\r\nOK\r\n";
    modem.replies["AT+CMGR=9\r"] = "\r\n+CMS ERROR: 321\r\n\r\nERROR\r\n";
    modem.replies["AT+CMGD=9\r"] = "\r\nERROR\r\n";
    gsm.SetMemoryRead("");
    EXPECT_EQ(gsm.SmsGetText(7), "Hello");
    EXPECT_EQ(gsm.MemoryRead(), "SM");
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPMS=\"SM\"\r", "AT+CMGF=0\r", "AT+CMGR=7\r"}));
    EXPECT_FALSE(gsm.IsBusy());
    EXPECT_EQ(gsm.SmsGet(9)->Text(), u"Hello");  // a failed read leaves the record as it was
    EXPECT_TRUE(gsm.SmsGet(8)->Text().empty());  // too short a reply clears it

    modem.commands.clear();
    EXPECT_TRUE(gsm.SmsDelete(7));
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPMS=\"SM\"\r", "AT+CMGD=7\r"}));
    EXPECT_FALSE(gsm.SmsDelete(9));
}

TEST_F(GsmNotices, MemoryStateUpdate)
{
    gsm.SetMemorySpecial("MT");
    modem.replies["AT+CPMS=\"SM\",\"SM\",\"MT\"\r"] = "\r\n+CPMS: 5,20,6,21,7,22\r\n\r\nOK\r\n";
    gsm.UpdateMemoryState();
    EXPECT_EQ(gsm.MemReadUsed(), 5);
    EXPECT_EQ(gsm.MemWriteTotal(), 21);
    EXPECT_EQ(gsm.MemSpecTotal(), 22);
    EXPECT_EQ(gsm.MemorySpecial(), "MT");
}

// A notice that needs commands of its own waits until the running operation is over; both complete.
TEST_F(GsmNotices, NewMessageDuringASendIsReadAfterTheSend)
{
    SetModeQuiet(nsmRead);
    const QByteArray pdu = DeliverPdu(u"+12345678901", u"Meanwhile");
    modem.replies["AT+CMGR=2\r"] = "\r\n+CMGR: 0,,24\r\n" + pdu + "\r\n\r\nOK\r\n";
    // The notice arrives right behind the prompt, while the send queue waits for its PDU's answer.
    modem.hook = [](const QByteArray& cmd, QByteArray& reply) {
        if (!cmd.startsWith("AT+CMGS=")) return false;
        reply = "\r\n+CMTI: \"SM\",2\r\n\r\n> ";
        return true;
    };
    Listen();
    int sentReports = 0;
    gsm.OnSmsSent = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++sentReports; };
    modem.commands.clear();
    gsm.SmsSend("+1", "x", false);
    EXPECT_TRUE(gsm.SmsSendWait());
    ASSERT_TRUE(PollUntil([&] { return received.size() == 1; }));
    Settle();
    EXPECT_EQ(sentReports, 1);
    EXPECT_EQ(received[0].text, "Meanwhile");
    ASSERT_EQ(modem.commands.size(), 6);
    EXPECT_TRUE(modem.commands[2].endsWith('\x1a'));  // the PDU went out before the read started
    EXPECT_EQ(modem.commands[5], "AT+CMGR=2\r");
}

// Two notices in one chunk are handled one after the other, in arrival order.
TEST_F(GsmNotices, NoticesKeepTheirOrder)
{
    SetModeQuiet(nsmRead);
    modem.replies["AT+CMGR=1\r"] = "\r\n+CMGR: 0,,24\r\n" + DeliverPdu(u"+1", u"one") + "\r\n\r\nOK\r\n";
    modem.replies["AT+CMGR=2\r"] = "\r\n+CMGR: 0,,24\r\n" + DeliverPdu(u"+2", u"two") + "\r\n\r\nOK\r\n";
    Listen();
    modem.Inject("\r\n+CMTI: \"SM\",1\r\n\r\n+CMTI: \"SM\",2\r\n");
    ASSERT_TRUE(PollUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].text, "one");
    EXPECT_EQ(received[1].text, "two");
}

// A notice stops the reply timer when it is recognised; the exchange it interrupted still times out,
// so a queue whose answer never comes does not wait for ever, and the notice is handled afterwards.
TEST_F(GsmNotices, NoticeInsideAQueuedExchangeKeepsItsTimeOut)
{
    Listen();
    modem.hook = [](const QByteArray& cmd, QByteArray& reply) {
        if (!cmd.startsWith("AT+CMGL=")) return false;
        reply = "\r\n+CMTI: \"SM\",9\r\n";  // and never the list's OK
        return true;
    };
    gsm.SmsList(false);
    ASSERT_TRUE(PollUntil([&] { return received.size() == 1; }));
    EXPECT_TRUE(log.Contains("Timeout!!! 400 ms"));
    EXPECT_EQ(received[0].id, 9);
}

// A notice between a command and its reply is read on top of the operation under way, which goes on:
// the list still reports every item and its end, the initialisation still ends with OnAfterInit.
TEST_F(GsmNotices, NoticeBetweenACommandAndItsReplyEndsNoOperation)
{
    Listen();
    const QByteArray notice = "\r\n+CMTI: \"SM\",9\r\n";
    QList<int32_t> items;  // 0 for the list's end
    gsm.OnSmsListItem = [&](QObject*, const QString&, int32_t id, TqpPduSms* sms) { items << (sms ? id : 0); };
    modem.replies["AT+CMGL=4\r"] = notice + "\r\n+CMGL: 1,1,,24\r\n" + DeliverPdu(u"+111", u"first") + "\r\n" + notice +
                                   "\r\n+CMGL: 2,1,,24\r\n" + DeliverPdu(u"+222", u"second") + "\r\n\r\nOK\r\n";
    gsm.SmsList(false);
    ASSERT_TRUE(PollUntil([&] { return items.size() == 3; }));
    EXPECT_EQ(items, (QList<int32_t>{1, 2, 0}));
    ASSERT_TRUE(PollUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].id, 9);
    EXPECT_FALSE(gsm.IsBusy());

    int afterInit = 0;
    gsm.OnAfterInit = [&](QObject*) { ++afterInit; };
    gsm.SetAutodetect(false);
    AddNokiaInitReplies(modem);
    // In front of one reply, inside another: neither loses its text nor takes the notice's.
    modem.replies["AT+CGMM\r"] = notice + modem.replies["AT+CGMM\r"];
    modem.replies["AT+CGMR\r"] = "\r\nV 03.80\r\n" + notice + "\r\nOK\r\n";
    gsm.Update();
    ASSERT_TRUE(PollUntil([&] { return afterInit == 1; }));
    EXPECT_EQ(gsm.DeviceName(), "Nokia 6230i");
    EXPECT_EQ(gsm.DeviceVersion(), "V 03.80");
    ASSERT_TRUE(PollUntil([&] { return received.size() == 4; }));
    EXPECT_FALSE(gsm.IsBusy());
}

// A synchronous command started while a send queue waits takes its turn after the queue: the queue
// ends (here with the time-out of its unanswered step), its unwritten parts leave the FIFO, the command
// runs, and waiting notices are no longer held back.
TEST_F(GsmNotices, SynchronousCommandDuringASendWaitsForTheQueue)
{
    modem.hook = [](const QByteArray& cmd, QByteArray& reply) {
        if (cmd != "AT+CMGF=0\r") return false;
        reply = "\r\n+CMTI: \"SM\",4\r\n";  // the send's first step is never answered
        return true;
    };
    Listen();
    gsm.SmsSend("+1", QString(200, QLatin1Char('d')), false);
    ASSERT_EQ(gsm.SmsFifo().size(), 2);
    EXPECT_TRUE(gsm.SmsDelete(1));
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
    ASSERT_TRUE(PollUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].id, 4);
}

// Operations started while the initialisation queue still waits for the reply to its last entry.
class GsmInitOverlap : public GsmFixture {};

// Regression: the new operation's state was pushed before the initialisation's last exchange ended, and
// the initialisation's end popped it: a queued list lost its items and gave a false end notice, a waited
// read kept OnAfterInit from ever coming.
TEST_F(GsmInitOverlap, OperationStartedWhileInitialisationAwaitsItsLastReplyKeepsItsState)
{
    AddNokiaInitReplies(modem);
    modem.replies["AT+CMGL=4\r"] = "\r\n+CMGL: 1,1,,24\r\n" + DeliverPdu(u"+111", u"first") + "\r\n\r\nOK\r\n";
    modem.replies["AT+CMGR=1\r"] = "\r\n+CMGR: 1,,24\r\n" + DeliverPdu(u"+111", u"first") + "\r\n\r\nOK\r\n";
    for (bool queuedList : {true, false}) {
        SCOPED_TRACE(queuedList ? "queued list" : "waited read");
        bool clipWritten = false;
        modem.hook = [&](const QByteArray& cmd, QByteArray&) {
            if (cmd != "AT+CLIP=1\r") return false;
            clipWritten = true;  // the last entry of initialisation: answered a little later
            QTimer::singleShot(30, &port, [this] { port.Feed("\r\nOK\r\n"); });
            return true;
        };
        int afterInit = 0, ends = 0;
        QList<int32_t> items;
        gsm.OnAfterInit = [&](QObject*) { ++afterInit; };
        gsm.OnSmsListItem = [&](QObject*, const QString&, int32_t id, TqpPduSms* sms) {
            if (sms)
                items.append(id);
            else
                ++ends;
        };
        gsm.SetAutodetect(false);
        gsm.SetActive(true);
        port.Open();
        ASSERT_TRUE(PollUntil([&] { return clipWritten; }));
        if (queuedList) {
            gsm.SmsList(false);
            ASSERT_TRUE(PollUntil([&] { return ends > 0; }));
            EXPECT_EQ(items, QList<int32_t>{1});
            EXPECT_EQ(ends, 1);
        } else {
            EXPECT_EQ(gsm.SmsGetText(1), "first");
        }
        EXPECT_TRUE(Settle());
        EXPECT_EQ(afterInit, 1);
        EXPECT_TRUE(gsm.StateStack().isEmpty());
        gsm.SetActive(false);
        port.Close();
    }
}

// An application that answers an incoming message from its event: the send and its wait run inside
// the handler and see their replies, for a stored message read by index and for one delivered directly.
TEST_F(GsmNotices, HandlerOfAReceivedMessageSendsAndWaits)
{
    const QByteArray pdu = DeliverPdu(u"+12345678901", u"ping");
    modem.replies["AT+CMGR=3\r"] = "\r\n+CMGR: 0,,24\r\n" + pdu + "\r\n\r\nOK\r\n";
    struct Row {
        const char* name;
        TgsmNewSmsMode mode;
        QByteArray notice;
    } rows[] = {
        {"read by index", nsmRead, "\r\n+CMTI: \"SM\",3\r\n"},
        {"delivered directly", nsmSkipSave, "\r\n+CMT: ,24\r\n" + pdu + "\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetModeQuiet(r.mode);
        log.lines.clear();
        QString reference;
        bool answered = false;
        gsm.OnSmsReceived = [&](QObject*, const QString&, int32_t, TqpPduSms* sms) {
            ASSERT_NE(sms, nullptr);
            reference = gsm.SmsSendWaitRefID(QString::fromStdU16String(sms->Phone()), "pong", false);
            answered = true;
        };
        modem.Inject(r.notice);
        ASSERT_TRUE(PollUntil([&] { return answered; }));
        EXPECT_FALSE(reference.isEmpty());
        EXPECT_FALSE(log.Contains("Timeout!!!"));
        EXPECT_TRUE(Settle());
    }
}

// Regression: every notice gave the exchange it interrupted its whole time-out again, so a device that
// announced a caller more often than the time-out held a queue step for ever.
TEST_F(GsmNotices, DeviceThatKeepsTalkingCannotHoldAnExchangePastItsTimeOut)
{
    int rings = 0;
    gsm.OnRing = [&](QObject*, const QString&) { ++rings; };
    modem.hook = [](const QByteArray& cmd, QByteArray&) { return cmd.startsWith("AT+CMGL="); };  // never answered
    QTimer caller;
    caller.setInterval(gsm.TimeOut() / 4);
    QObject::connect(&caller, &QTimer::timeout, [this] { modem.Inject("\r\n+CLIP: \"+4911\",145\r\n"); });
    caller.start();
    gsm.SmsList(false);
    EXPECT_TRUE(PollUntil([&] { return log.Contains("Timeout!!!") && gsm.State() == atIdle; }, 5000));
    caller.stop();
    EXPECT_GT(rings, 0);
    EXPECT_FALSE(gsm.IsBusy());
}

// Regression: closing the port cleared the running queue without leaving its state: after the reopen
// gsDiagnostic (or the reading's state) was still on the stack, IsBusy stayed true and notices were
// ignored.
TEST_F(GsmNotices, ClosingThePortLeavesEveryStateOfTheRunningOperation)
{
    struct Row {
        const char* name;
        QByteArray silent;  // the command left unanswered, so the operation is under way
        std::function<void()> start;
    } rows[] = {
        {"diagnostic run", "ATI3\r", [this] { gsm.RunDiagnostic(); }},
        {"phone-book reading", "AT+CPBR=1\r", [this] { gsm.PhoneBookRead(); }},
        {"queued list", "AT+CMGL=4\r", [this] { gsm.SmsList(false); }},
        {"initialisation", "AT+CGMR\r", [this] { gsm.Update(); }},
    };
    Listen();
    gsm.SetAutodetect(false);
    AddNokiaInitReplies(modem);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        received.clear();
        modem.hook = [&row](const QByteArray& cmd, QByteArray&) { return cmd == row.silent; };
        row.start();
        ASSERT_TRUE(PollUntil([&] { return modem.commands.contains(row.silent); }));
        EXPECT_TRUE(gsm.IsBusy());
        port.Close();
        EXPECT_FALSE(gsm.IsBusy());
        EXPECT_TRUE(gsm.StateStack().isEmpty());
        modem.hook = nullptr;
        OpenQuiet();
        modem.Inject("\r\n+CMTI: \"SM\",5\r\n");
        ASSERT_TRUE(PollUntil([&] { return received.size() == 1; })) << row.name;
        EXPECT_EQ(received[0].id, 5);
    }
}
