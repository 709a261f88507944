// Initialisation: the queue per setting, the PIN check, the error policy, model detection.
#include "gsmfixture.h"

#include <QSet>

using namespace qp;
using namespace qptest;

namespace {

QStringList QueueTexts(const TqpGsm& gsm)
{
    QStringList out;
    for (const auto& e : gsm.Queue()) out.append(e.Text);
    return out;
}

QList<QByteArray> ToBytes(const QStringList& l)
{
    QList<QByteArray> out;
    for (const QString& s : l) out.append(s.toLatin1());
    return out;
}

}  // namespace

class GsmInit : public GsmFixture {};

TEST_F(GsmInit, QueueFollowsNewSmsModeAndInitCommands)
{
    const QStringList common = {"AT\r",       "ATZ\r",      "ATE0\r",     "AT+CGMI\r",  "AT+CGMM\r",
                                "AT+CGMR\r",  "AT+CPIN?\r", "AT+CPIN=\r", "AT+CGSN\r",  "AT+CIMI\r",
                                "AT+CPMS?\r", "AT+CBC\r",   "AT+CSQ\r",   "AT+CMGF=0\r"};
    struct Row {
        const char* name;
        TgsmNewSmsMode mode;
        const char* initCommands;
        QStringList tail;
    } rows[] = {
        {"notify only", nsmNotifyOnly, "", {"AT+CNMI=2,1,,2\r", "AT+CLIP=1\r"}},
        {"skip save", nsmSkipSave, "", {"AT+CNMI=2,2,,1\r", "AT+CLIP=1\r"}},
        {"read", nsmRead, "", {"AT+CNMI=2,1,,2\r", "AT+CLIP=1\r"}},
        {"extra lines",
         nsmNotifyOnly,
         "AT+CSCS=<q>GSM<q>\r\nAT+CFUN=1",
         {"AT+CNMI=2,1,,2\r", "AT+CLIP=1\r", "AT+CSCS=\"GSM\"\r", "AT+CFUN=1\r"}},
        {"blank line, lone CR and LF",
         nsmNotifyOnly,
         "ATA\n\rATB\n",
         {"AT+CNMI=2,1,,2\r", "AT+CLIP=1\r", "ATA\r", "\r", "ATB\r"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpMemoryComm p;
        TqpGsm g;
        ScriptedModem m(p);
        g.SetReplyOkPause(0);
        p.SetDataProcessor(&g);
        g.SetAutodetect(false);
        g.SetActive(false);  // the mode is set before the port opens: nothing is sent for it
        g.SetNewSmsMode(r.mode);
        g.SetInitCommands(QString::fromLatin1(r.initCommands));
        bool done = false;
        g.OnAfterInit = [&](QObject*) { done = true; };
        g.SetActive(true);
        p.Open();
        ASSERT_TRUE(PollUntil([&] { return done; }));
        EXPECT_EQ(QueueTexts(g), common + r.tail);
        // Extra lines are raw entries; the PIN entry was skipped (the SIM is ready by default here).
        EXPECT_EQ(g.Queue().last().idDriverCmd == -1, QString(r.initCommands).size() > 0);
        EXPECT_EQ(m.Count("AT+CPIN=\r"), 0);
        QList<QByteArray> expectedSent = ToBytes(common + r.tail);
        expectedSent.removeAll("AT+CPIN=\r");
        EXPECT_EQ(m.commands, expectedSent);
        p.SetDataProcessor(nullptr);
    }
}

TEST_F(GsmInit, RepliesFillTheProperties)
{
    AddNokiaInitReplies(modem);
    gsm.SetGsmAT(gtSE);
    ASSERT_TRUE(OpenAndInit());
    EXPECT_EQ(gsm.DeviceManufacturer(), "Nokia");
    EXPECT_EQ(gsm.DeviceName(), "Nokia 6230i");
    EXPECT_EQ(gsm.DeviceVersion(), "V 03.80");
    EXPECT_EQ(gsm.DeviceIMEI(), "351234567890123");
    EXPECT_EQ(gsm.DeviceIMSI(), "250011234567890");
    EXPECT_EQ(gsm.MemReadTotal(), 30);
    EXPECT_EQ(gsm.MemSpecUsed(), 3);
    EXPECT_EQ(gsm.MemTypesSpecial(), QStringList({"MT"}));
    EXPECT_FALSE(gsm.BatteryIsCharging());
    EXPECT_EQ(gsm.BatteryLevel(), 85);
    EXPECT_EQ(gsm.SignalQuality(), 17);
    EXPECT_EQ(gsm.SignalQualityMax(), 31);
    EXPECT_EQ(gsm.PINStatus(), pinReady);
    EXPECT_EQ(gsm.GsmAT(), gtNokia);
    EXPECT_FALSE(gsm.IsBusy());
    EXPECT_TRUE(log.Has("qpGsm: === Use selected driver: Nokia 6230i"));
    EXPECT_TRUE(log.Has("qpGsm: PIN is READY"));
    EXPECT_TRUE(log.Has("qpGsm: Queue finished"));
}

TEST_F(GsmInit, PinCheckOutcomes)
{
    struct Row {
        const char* name;
        const char* cpin;  // reply to AT+CPIN?
        const char* pin;
        bool ignoreErrors;
        bool pinAccepted;  // reply to the PIN entry
        const char* logLine;
        bool pinSent, imeiSent, afterInit;
        int gsmErrors;
        TGsmPinStatus status;
    } rows[] = {
        {"ready", "\r\n+CPIN: READY\r\n\r\nOK\r\n", "", false, true, "qpGsm: PIN is READY", false, true, true, 0,
         pinReady},
        {"PIN needed and given", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "8642", false, true, "qpGsm: PIN is NECESSARY",
         true, true, true, 0, pinPIN},
        {"PIN needed, none given", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "", false, true,
         "qpGsm: PIN is empty. Entering is skipped.", false, false, true, 1, pinPIN},
        {"wrong PIN, errors ignored", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "8642", true, false,
         "qpGsm: Enter PIN/PUK is failed!", true, true, true, 0, pinPIN},
        {"wrong PIN, errors stop", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", "8642", false, false,
         "qpGsm: Enter PIN/PUK is failed!", true, false, false, 0, pinPIN},
        {"SIM PIN2", "\r\n+CPIN: SIM PIN2\r\n\r\nOK\r\n", "8642", false, true, "qpGsm: PIN has unacceptable status.",
         false, true, true, 1, pinPIN2},
        {"PIN status error", "\r\n+CME ERROR: 10\r\n\r\nOK\r\n", "", false, true, "qpGsm: PIN has unacceptable status.",
         false, true, true, 1, pinError},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpMemoryComm p;
        TqpGsm g;
        ScriptedModem m(p);
        MemoryLog l;
        AddNokiaInitReplies(m);
        m.replies["AT+CPIN?\r"] = r.cpin;
        m.replies["AT+CPIN=8642\r"] = r.pinAccepted ? "\r\nOK\r\n" : "\r\n+CME ERROR: 16\r\n\r\nERROR\r\n";
        g.SetReplyOkPause(0);
        g.SetLog(&l);
        p.SetDataProcessor(&g);
        g.SetAutodetect(false);
        g.SetIgnoreInitErrors(r.ignoreErrors);
        g.SetPIN(QString::fromLatin1(r.pin));
        int afterInit = 0;
        QStringList errors;
        g.OnAfterInit = [&](QObject*) { ++afterInit; };
        g.OnGsmError = [&](QObject*, const QString& s) { errors.append(s); };
        g.SetActive(true);
        p.Open();
        // Every case ends with the ring-notification entry answered or with a stopped queue.
        ASSERT_TRUE(PollUntil([&] { return afterInit > 0 || (g.State() == atIdle && m.commands.size() >= 7); }));
        PollUntil([&] { return afterInit > 0; }, r.afterInit ? 3000 : 100);
        EXPECT_EQ(afterInit, r.afterInit ? 1 : 0);
        EXPECT_EQ(m.Count("AT+CPIN=8642\r") + m.Count("AT+CPIN=\r"), r.pinSent ? 1 : 0);
        EXPECT_EQ(m.Count("AT+CGSN\r"), r.imeiSent ? 1 : 0);
        EXPECT_EQ(errors.size(), r.gsmErrors);
        EXPECT_EQ(g.PINStatus(), r.status);
        EXPECT_TRUE(l.Has(r.logLine));
        if (!r.imeiSent) {
            EXPECT_TRUE(g.DeviceIMEI().isEmpty());
            EXPECT_TRUE(g.MemTypesRead().isEmpty());  // not reloaded
        }
        if (r.gsmErrors == 1 && r.status == pinPIN2) {
            EXPECT_EQ(errors.first(), "+CPIN: SIM PIN2");
        }
        if (!r.afterInit) {
            EXPECT_TRUE(g.IsBusy());  // a stopped initialisation stays current
        }
        // The PIN never reaches the log.
        for (const auto& line : l.lines) EXPECT_FALSE(line.second.contains("8642")) << line.second.constData();
        p.SetDataProcessor(nullptr);
    }
}

TEST_F(GsmInit, ErrorReplyToImsiWithErrorsIgnoredLeavesItEmpty)
{
    AddNokiaInitReplies(modem);
    modem.replies["AT+CIMI\r"] = "\r\nERROR\r\n";
    gsm.SetIgnoreInitErrors(true);
    ASSERT_TRUE(OpenAndInit());
    EXPECT_TRUE(gsm.DeviceIMSI().isEmpty());
    EXPECT_EQ(gsm.MemReadTotal(), 30);  // the entries after it ran
}

TEST_F(GsmInit, MissingReplyStopsInitialisationWhateverTheErrorSetting)
{
    AddNokiaInitReplies(modem);
    modem.hook = [](const QByteArray& cmd, QByteArray& reply) {
        if (cmd != "AT+CGMR\r") return false;
        reply.clear();  // never answered
        return true;
    };
    gsm.SetIgnoreInitErrors(true);
    int afterInit = 0;
    gsm.OnAfterInit = [&](QObject*) { ++afterInit; };
    gsm.SetAutodetect(false);
    gsm.SetActive(true);
    port.Open();
    ASSERT_TRUE(PollUntil([&] { return log.Contains("Timeout!!! 400 ms"); }));
    Settle(200);
    EXPECT_EQ(afterInit, 0);
    EXPECT_EQ(modem.commands.last(), "AT+CGMR\r");
    EXPECT_EQ(gsm.CurrentState(), gsInit);
}

class GsmDetect : public GsmFixture {};

TEST_F(GsmDetect, SiemensRecognisedWithEveryQuerySentOnce)
{
    modem.replies["AT+CGMI\r"] = "\r\nSIEMENS\r\n\r\nOK\r\n";
    modem.replies["AT+CGMM\r"] = "\r\nMC35i\r\n\r\nOK\r\n";
    modem.replies["ATI\r"] = "\r\nSIEMENS\r\nMC35i\r\nREVISION 02.00\r\n\r\nOK\r\n";
    bool done = false;
    gsm.OnAfterInit = [&](QObject*) { done = true; };
    gsm.SetActive(true);
    port.Open();
    ASSERT_TRUE(PollUntil([&] { return done; }));
    EXPECT_EQ(gsm.DriverIndex(), 8);
    EXPECT_EQ(gsm.DeviceManufacturer(), "SIEMENS");
    EXPECT_EQ(gsm.DeviceName(), "MC35i");
    // Detection queries before the first initialisation entry: each distinct one once.
    const qsizetype initStart = modem.commands.indexOf("AT\r");
    ASSERT_GT(initStart, 0);
    const QList<QByteArray> detection = modem.commands.mid(0, initStart);
    EXPECT_EQ(detection, (QList<QByteArray>{"ATI\r", "AT+CGMM\r", "AT+CGMI\r"}));
    EXPECT_TRUE(log.Has("qpGsm: Check driver: Siemens A65"));
    EXPECT_TRUE(log.Has("qpGsm: Check driver: Siemens M35i[t]"));
    EXPECT_TRUE(log.Has("qpGsm: === Autodetect driver: Siemens M35i[t]"));
    EXPECT_FALSE(log.Has("qpGsm: Check driver: Wavecom Modem"));
    EXPECT_FALSE(gsm.CashReply());
}

TEST_F(GsmDetect, NoMatchFallsBackToTheFirstDriver)
{
    bool done = false;
    gsm.OnAfterInit = [&](QObject*) { done = true; };
    gsm.SetDriverIndex(4);
    gsm.SetActive(true);
    port.Open();  // every query answered with a plain OK
    ASSERT_TRUE(PollUntil([&] { return done; }));
    EXPECT_EQ(gsm.DriverIndex(), 0);
    EXPECT_TRUE(log.Has("qpGsm: Check driver: Novatel Ovation MC950D"));
    EXPECT_TRUE(log.Has("qpGsm: === Autodetect failed. Use default driver: Nokia 6230i"));
    const QList<QByteArray> detection = modem.commands.mid(0, modem.commands.indexOf("AT\r"));
    EXPECT_EQ(QSet<QByteArray>(detection.begin(), detection.end()).size(), detection.size());
    EXPECT_EQ(detection, (QList<QByteArray>{"ATI\r", "AT+CGMM\r", "AT+CGMI\r", "ATI0\r"}));
}

// A model question answered with a reply the step does not take fails that driver's detection. Before,
// the log called every such reply an error reply, a plain OK too.
TEST_F(GsmDetect, RefusedRepliesAreLoggedAsNotMatchingAndErrorRepliesAsErrors)
{
    modem.replies["ATI\r"] = "\r\nNokia 3310\r\n\r\nOK\r\n";  // a model no driver knows
    modem.replies["ATI0\r"] = "\r\nERROR\r\n";
    gsm.SetActive(true);
    port.Open();  // AT+CGMM and AT+CGMI answered with a plain OK
    ASSERT_TRUE(PollUntil([&] { return log.Has("qpGsm: === Autodetect failed. Use default driver: Nokia 6230i"); }));
    QList<QByteArray> detection;
    for (const auto& [level, text] : log.lines) {
        if (text.startsWith("qpGsm: === Autodetect failed")) break;
        if (text.contains("Returned !!! ") || text.contains("did not match")) detection.append(text);
    }
    EXPECT_EQ(detection, (QList<QByteArray>{"qpGsm: Reply did not match !!! \r\nNokia 3310\r\n\r\nOK\r\n",
                                            "qpGsm: Reply did not match !!! \r\nOK\r\n",
                                            "qpGsm: Reply did not match !!! \r\nOK\r\n",
                                            "qpGsm: ERROR Returned !!! \r\nERROR\r\n"}));
}

TEST_F(GsmDetect, SelectedDriverWithoutDetection)
{
    bool done = false;
    gsm.OnAfterInit = [&](QObject*) { done = true; };
    gsm.SetAutodetect(false);
    gsm.SetDriverIndex(3);
    gsm.SetActive(true);
    port.Open();
    ASSERT_TRUE(PollUntil([&] { return done; }));
    EXPECT_EQ(gsm.DriverIndex(), 3);
    EXPECT_TRUE(log.Has("qpGsm: === Use selected driver: Nokia 5310"));
    EXPECT_EQ(modem.Count("ATI\r") + modem.Count("ATI3\r"), 0);
}

TEST_F(GsmDetect, EmptyDriverListKeepsTheDefaultDriverAndGoesOn)
{
    gsm.DriversClearAll();
    int afterInit = 0;
    gsm.OnAfterInit = [&](QObject*) { ++afterInit; };
    gsm.SetActive(true);
    port.Open();  // must not throw
    ASSERT_TRUE(PollUntil([&] { return afterInit == 1; }));
    EXPECT_EQ(gsm.DriverIndex(), -1);
    EXPECT_EQ(gsm.Driver(), gsm.DefaultDriver());
    EXPECT_FALSE(gsm.CashReply());
    EXPECT_FALSE(gsm.IsBusy());
    EXPECT_TRUE(log.Has("qpGsm: === Autodetect failed. Use default driver: "));
}

// Before, the notice replaced the state stack: the later replies no longer filled the device strings and
// OnAfterInit never came, so the application waited for a modem that was ready.
TEST_F(GsmDetect, NoticeDuringInitialisationIsHandledAfterItAndTheInitialisationGoesOn)
{
    AddNokiaInitReplies(modem);
    // The notice comes right behind the answer to the model query.
    modem.replies["AT+CGMM\r"] = "\r\nNokia 6230i\r\n\r\nOK\r\n\r\n+CMTI: \"SM\",7\r\n";
    int afterInit = 0;
    QList<QByteArray> sentBeforeNotice;
    int received = 0;
    gsm.OnAfterInit = [&](QObject*) { ++afterInit; };
    gsm.OnSmsReceived = [&](QObject*, const QString& mem, int32_t id, TqpPduSms* sms) {
        ++received;
        sentBeforeNotice = modem.commands;
        EXPECT_EQ(mem, "SM");
        EXPECT_EQ(id, 7);
        EXPECT_EQ(sms, nullptr);
    };
    gsm.SetAutodetect(false);
    gsm.SetActive(true);
    port.Open();
    ASSERT_TRUE(PollUntil([&] { return received == 1; }));
    // The rest of the queue still went out, and the notice waited for its end.
    EXPECT_EQ(sentBeforeNotice.last(), "AT+CLIP=1\r");
    EXPECT_EQ(modem.Count("AT+CGSN\r"), 1);
    EXPECT_EQ(afterInit, 1);
    EXPECT_EQ(gsm.DeviceIMEI(), "351234567890123");
    EXPECT_EQ(gsm.DeviceName(), "Nokia 6230i");
    EXPECT_FALSE(gsm.IsBusy());
}

// The Wavecom drivers recognise "WAVECOM MODEM" CR LF (their detection reply) inside the manufacturer
// reply, and finish the PIN reply at the CR after the state while the device may write LF and OK later.
// Before, the manufacturer came out empty and every later reply answered the query before its own.
TEST_F(GsmInit, RepliesWithEarlyPatternsStillLineUpWithTheirQueries)
{
    for (bool lateOk : {true, false}) {
        SCOPED_TRACE(lateOk ? "final OK written later" : "final OK in the same write");
        TqpMemoryComm p;
        TqpGsm g;
        ScriptedModem m(p);
        AddNokiaInitReplies(m);
        m.replies["AT+CGMI\r"] = "\r\nWAVECOM MODEM\r\n\r\nOK\r\n";
        m.replies["AT+CGMM\r"] = "\r\n MULTIBAND  900E  1800 \r\n\r\nOK\r\n";
        if (lateOk) {
            m.hook = [&p](const QByteArray& cmd, QByteArray& reply) {
                if (cmd != "AT+CPIN?\r") return false;
                reply = "\r\n+CPIN: READY\r";
                QTimer::singleShot(60, &p, [&p] { p.Feed("\n\r\nOK\r\n"); });
                return true;
            };
        } else {
            m.replies["AT+CPIN?\r"] = "\r\n+CPIN: READY\r\n\r\nOK\r\n";
        }
        g.SetReplyOkPause(0);
        p.SetDataProcessor(&g);
        g.SetAutodetect(false);
        g.SetDriverIndex(9);  // Wavecom Modem
        bool done = false;
        g.OnAfterInit = [&](QObject*) { done = true; };
        g.SetActive(true);
        p.Open();
        ASSERT_TRUE(PollUntil([&] { return done; }));
        EXPECT_EQ(g.DeviceManufacturer(), "WAVECOM MODEM");
        EXPECT_EQ(g.DeviceName(), "MULTIBAND  900E  1800");
        EXPECT_EQ(g.PINStatus(), pinReady);
        EXPECT_EQ(g.DeviceIMEI(), "351234567890123");
        EXPECT_EQ(g.DeviceIMSI(), "250011234567890");
        EXPECT_EQ(g.MemReadTotal(), 30);
        EXPECT_EQ(m.Count("AT+CGSN\r"), 1);
        p.SetDataProcessor(nullptr);
    }
}

// Regression: a RING that came before an identity reply was kept as part of that reply, and
// DeviceVersion read "RING\r\n\r\nV 03.80". A notice is never part of another reply's text.
// A result code of its own (RING, NO CARRIER of a call that ended) before or after an identity reply's
// text: the text stays the reply's. Before, one after the text wiped it (an empty version).
TEST_F(GsmInit, RingOrNoCarrierAroundAnIdentityReplyStaysOutOfIt)
{
    for (const QByteArray code : {"\r\nRING\r\n", "\r\nNO CARRIER\r\n"}) {
        SCOPED_TRACE(code.trimmed().toStdString());
        AddNokiaInitReplies(modem);
        modem.replies["AT+CGMI\r"] = code + "\r\nNokia\r\n\r\nOK\r\n";
        modem.replies["AT+CGMR\r"] = "\r\nV 03.80\r\n" + code + "\r\nOK\r\n";
        ASSERT_TRUE(OpenAndInit());
        EXPECT_EQ(gsm.DeviceManufacturer(), "Nokia");
        EXPECT_EQ(gsm.DeviceVersion(), "V 03.80");
        port.Close();
    }
}

// A reply replayed from the detection's cache is the modem's bytes, never a driver text: before, a
// "<PIN>" in it came back as the SIM PIN (and "<cr>" as a line end).
TEST_F(GsmInit, CachedReplyIsReplayedAsItCame)
{
    OpenQuiet();
    gsm.SetPIN("4711");
    modem.replies["AT+CGMI\r"] = "\r\nACME <PIN> <cr>\r\n\r\nOK\r\n";
    gsm.SetCashReply(true);
    ASSERT_TRUE(gsm.CmdExecute(gsmGetManufacturer));
    const QByteArray first = gsm.ReplyLast().sData;
    ASSERT_TRUE(gsm.CmdExecute(gsmGetManufacturer));  // replayed: nothing written
    EXPECT_EQ(modem.Count("AT+CGMI\r"), 1);
    EXPECT_EQ(gsm.ReplyLast().sData, first);
    EXPECT_EQ(gsm.ReplyLast().sDataUseful, "ACME <PIN> <cr>");
    gsm.SetCashReply(false);
}

// Regression: a synchronous command from OnAfterInit (raised while the last reply's bytes were being
// handled) never saw its reply, since received bytes were held back until that handling was over.
TEST_F(GsmInit, HandlerOfTheEndOfInitialisationReadsTheBattery)
{
    AddNokiaInitReplies(modem);
    int battery = 0;
    modem.hook = [&](const QByteArray& cmd, QByteArray& reply) {
        if (cmd != "AT+CBC\r" || ++battery == 1) return false;
        reply = "\r\n+CBC: 1,40\r\n\r\nOK\r\n";  // the second reading: now charging
        return true;
    };
    bool charging = false;
    int32_t level = 0;
    gsm.OnAfterInit = [&](QObject*) {
        gsm.UpdateBatteryInfo();
        charging = gsm.BatteryIsCharging();
        level = gsm.BatteryLevel();
    };
    ASSERT_TRUE(OpenAndInit());
    EXPECT_TRUE(charging);
    EXPECT_EQ(level, 40);
    EXPECT_FALSE(log.Contains("Timeout!!!"));
}
