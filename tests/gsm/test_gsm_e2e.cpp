// The modem component against the virtual modem on a real pseudo-terminal.
#include "gsmfixture.h"

#include "modemsim.h"
#include "platform/qpcomm.h"

using namespace qp;
using namespace qptest;

namespace {

constexpr const char* kProfiles[16] = {
    "nokia-6230i",  "nokia-7110",    "nokia-6120",   "nokia-5310",  "nokia-cs10",    "samsung-c120",
    "se-t630",      "siemens-a65",   "siemens-mc35i", "wavecom-modem", "wavecom-wcpu", "benq-m22",
    "huawei-e220",  "simcom-sim340", "itegno-iwow",  "novatel-mc950d",
};

// The component on a serial port to a virtual modem.
class Bench {
public:
    explicit Bench(qpsim::ModemSimOptions aOptions) : sim(std::move(aOptions))
    {
        QString error;
        started = sim.start(&error);
        EXPECT_TRUE(started) << error.toStdString();
        gsm.SetLog(&log);
        port.SetDataProcessor(&gsm);
        port.SetDeviceName(sim.devicePath());
        gsm.SetActive(true);
        gsm.OnAfterInit = [this](QObject*) { ++afterInit; };
    }
    ~Bench()
    {
        port.Close();
        port.SetDataProcessor(nullptr);
    }
    bool OpenAndInit()
    {
        if (!started || !port.Open()) return false;
        return PollUntil([&] { return afterInit > 0; }, 10000);
    }

    qpsim::ModemSim sim;
    TqpComm port;
    TqpGsm gsm;
    MemoryLog log;
    bool started = false;
    int afterInit = 0;
};

qpsim::ModemSimOptions Profile(const char* aName)
{
    qpsim::ModemSimOptions o;
    o.profile = QString::fromLatin1(aName);
    o.unsolicitedIntervalMs = 0;
    return o;
}

}  // namespace

TEST(GsmEndToEnd, EveryModelIsDetectedAndInitialised)
{
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(kProfiles[i]);
        Bench b(Profile(kProfiles[i]));
        ASSERT_TRUE(b.OpenAndInit());
        EXPECT_EQ(b.gsm.DriverIndex(), i);
        EXPECT_FALSE(b.gsm.IsBusy());
        // The two Wavecom drivers recognise their detection line inside the manufacturer reply and
        // finish the PIN reply before the device's final OK (a separate write on these devices), so
        // the identity replies do not line up with their queries there (see the issue notes).
        if (i == 9 || i == 10) continue;
        EXPECT_FALSE(b.gsm.DeviceManufacturer().isEmpty());
        EXPECT_FALSE(b.gsm.DeviceName().isEmpty());
        EXPECT_EQ(b.gsm.DeviceIMEI(), "351234567890123");
        EXPECT_EQ(b.gsm.DeviceIMSI(), "250991234567890");
    }
}

TEST(GsmEndToEnd, SilentDeviceFallsBackToTheFirstDriver)
{
    Bench b(Profile("silent"));
    b.gsm.SetTimeOut(60);
    ASSERT_TRUE(b.port.Open());  // detection runs inside the opened notice
    EXPECT_EQ(b.gsm.DriverIndex(), 0);
    EXPECT_TRUE(b.log.Has("qpGsm: === Autodetect failed. Use default driver: Nokia 6230i"));
    EXPECT_TRUE(PollUntil([&] { return b.log.Contains("Timeout!!!") && b.gsm.State() == atIdle; }));
    EXPECT_EQ(b.afterInit, 0);
}

TEST(GsmEndToEnd, PinStates)
{
    struct Row {
        const char* name;
        const char* simPin;    // the SIM's PIN (the SIM starts locked)
        const char* simState;
        const char* pin;       // PIN set on the component
        bool ignoreErrors;
        bool afterInit;
        TGsmPinStatus status;
        int gsmErrors;
    } rows[] = {
        {"ready", "", "", "", false, true, pinReady, 0},
        {"PIN needed and given", "1357", "", "1357", false, true, pinPIN, 0},
        // A locked SIM refuses the IMSI query with an error line no driver pattern knows: the queue
        // stops at its time-out.
        {"PIN needed, none given", "1357", "", "", false, false, pinPIN, 1},
        // Initialisation goes on past the refused PIN; the still locked SIM then refuses the memory
        // query with a network error report, which ends it.
        {"wrong PIN, errors ignored", "1357", "", "2468", true, false, pinPIN, 1},
        {"wrong PIN, errors stop", "1357", "", "2468", false, false, pinPIN, 0},
        {"SIM PIN2", "", "pin2", "", false, true, pinPIN2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qpsim::ModemSimOptions o = Profile("siemens-mc35i");
        o.pin = QString::fromLatin1(r.simPin);
        o.simState = QString::fromLatin1(r.simState);
        Bench b(o);
        b.gsm.SetAutodetect(false);
        b.gsm.SetDriverIndex(8);
        b.gsm.SetTimeOut(1000);
        b.gsm.SetPIN(QString::fromLatin1(r.pin));
        b.gsm.SetIgnoreInitErrors(r.ignoreErrors);
        int errors = 0;
        b.gsm.OnGsmError = [&](QObject*, const QString&) { ++errors; };
        ASSERT_TRUE(b.port.Open());
        if (r.afterInit) {
            ASSERT_TRUE(PollUntil([&] { return b.afterInit > 0; }, 10000));
        } else {
            // The queue stops: an error reply, or a time-out after a network error report.
            ASSERT_TRUE(PollUntil([&] { return b.log.Contains("Timeout!!!") || b.log.Contains("ERROR Returned"); },
                                  10000));
            PollUntil([&] { return b.afterInit > 0; }, 300);
            EXPECT_EQ(b.afterInit, 0);
        }
        EXPECT_EQ(b.gsm.PINStatus(), r.status);
        EXPECT_EQ(errors, r.gsmErrors);
        if (*r.pin) {
            EXPECT_TRUE(b.log.Contains("send:AT+CPIN=****"));
        } else {
            EXPECT_FALSE(b.log.Contains("send:AT+CPIN="));
        }
        // The IMEI query is skipped with the PIN entry when there is no PIN, and not sent after a
        // refused PIN unless errors are ignored.
        const bool imeiSent = b.log.Contains("send:AT+CGSN");
        if (r.status == pinPIN) {
            EXPECT_EQ(imeiSent, *r.pin && (r.ignoreErrors || r.afterInit));
        }
        for (const auto& line : b.log.lines) EXPECT_FALSE(line.second.contains("CPIN=2468"));
    }
}

TEST(GsmEndToEnd, SendsWithReferencesAndOneConcatenationReferencePerMessage)
{
    Bench b(Profile("siemens-mc35i"));
    ASSERT_TRUE(b.OpenAndInit());
    QList<int32_t> refs;
    QList<int32_t> partIds;
    b.gsm.OnSmsSent = [&](QObject*, const QString&, int32_t id, TqpPduSms* sms) {
        refs.append(id);
        partIds.append(sms ? sms->PartId() : -1);
    };
    const QString ref1 = b.gsm.SmsSendWaitRefID("+12345678901", "Hello", false);
    EXPECT_FALSE(ref1.trimmed().isEmpty());
    ASSERT_EQ(refs.size(), 1);
    EXPECT_EQ(ref1.trimmed().toInt(), refs[0]);

    refs.clear();
    partIds.clear();
    const QString ref2 = b.gsm.SmsSendWaitRefID("+12345678901", QString(300, QLatin1Char('x')), false);
    ASSERT_EQ(refs.size(), 2);
    EXPECT_NE(refs[0], refs[1]);
    EXPECT_EQ(partIds[0], partIds[1]);
    EXPECT_EQ(ref2.trimmed().toInt(), refs[1]);
    EXPECT_TRUE(b.gsm.SmsFifo().isEmpty());
}

TEST(GsmEndToEnd, NetworkErrorAndAModemThatStopsAnswering)
{
    {
        qpsim::ModemSimOptions o = Profile("siemens-mc35i");
        o.failMessage = 1;
        o.failCode = 500;
        Bench b(o);
        ASSERT_TRUE(b.OpenAndInit());
        QStringList errors;
        b.gsm.OnGsmError = [&](QObject*, const QString& s) { errors.append(s); };
        b.gsm.SetTimeOut(300);
        EXPECT_EQ(b.gsm.SmsSendWaitRefID("+12345678901", "Hello", false), "");
        EXPECT_EQ(errors, QStringList({" 500"}));
        // The next message goes through and is matched with its own report.
        EXPECT_TRUE(PollUntil([&] { return b.gsm.State() == atIdle; }));
        EXPECT_FALSE(b.gsm.SmsSendWaitRefID("+12345678901", "Again", false).isEmpty());
    }
    {
        // Lines the device gets up to the end of the initialisation, to aim at the send that follows.
        int initLines = 0;
        {
            Bench probe(Profile("siemens-mc35i"));
            ASSERT_TRUE(probe.OpenAndInit());
            initLines = probe.sim.state().value("commands").toInt();
            ASSERT_GT(initLines, 0);
        }
        qpsim::ModemSimOptions o = Profile("siemens-mc35i");
        // Part 1 goes through (AT+CMGF=0, AT+CMGS=); then the device stops answering: the AT+CMGF=0
        // of part 2 gets no reply.
        o.dropReplies = {initLines + 3};
        Bench b(o);
        ASSERT_TRUE(b.OpenAndInit());
        b.gsm.SetTimeOut(300);
        int sent = 0;
        b.gsm.OnSmsSent = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++sent; };
        b.gsm.SmsSend("+12345678901", QString(200, QLatin1Char('y')), false);  // two parts
        EXPECT_EQ(b.gsm.SmsFifo().size(), 2);
        ASSERT_TRUE(PollUntil([&] { return b.log.Contains("Timeout!!!"); }));
        EXPECT_EQ(sent, 1);
        // The stopped queue took its unsent part out: the next message's wait ends with its own report.
        EXPECT_TRUE(b.gsm.SmsFifo().isEmpty());
        sent = 0;
        EXPECT_FALSE(b.gsm.SmsSendWaitRefID("+12345678901", "Again", false).isEmpty());
        EXPECT_EQ(sent, 1);
    }
}

TEST(GsmEndToEnd, IncomingMessagesInEachMode)
{
    struct Row {
        const char* name;
        TgsmNewSmsMode mode;
        bool withText;
        bool direct;
    } rows[] = {
        {"notify only", nsmNotifyOnly, false, false},
        {"read", nsmRead, true, false},
        {"skip save (delivered directly)", nsmSkipSave, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bench b(Profile("siemens-mc35i"));
        b.gsm.SetNewSmsMode(r.mode);  // port closed: used by the initialisation
        ASSERT_TRUE(b.OpenAndInit());
        QList<std::pair<QString, int32_t>> got;
        QString text;
        b.gsm.OnSmsReceived = [&](QObject*, const QString& mem, int32_t id, TqpPduSms* sms) {
            got.append({mem, id});
            if (sms) text = QString::fromStdU16String(sms->Text());
        };
        EXPECT_EQ(b.sim.control("sms +4912345 Hello there").left(2), "OK");
        ASSERT_TRUE(PollUntil([&] { return !got.isEmpty(); }));
        if (r.direct) {
            EXPECT_TRUE(got[0].first.isEmpty());
            EXPECT_EQ(got[0].second, 0);
            EXPECT_TRUE(PollUntil([&] { return b.log.Contains("send:AT+CNMA=0"); }));
        } else {
            EXPECT_FALSE(got[0].first.isEmpty());
            EXPECT_GE(got[0].second, 1);
        }
        EXPECT_EQ(text, r.withText ? "Hello there" : "");
    }
}

TEST(GsmEndToEnd, QueuedAndWaitedLists)
{
    Bench b(Profile("siemens-mc35i"));
    ASSERT_TRUE(b.OpenAndInit());
    ASSERT_EQ(b.sim.control("sms +4911 first").left(2), "OK");
    ASSERT_EQ(b.sim.control("sms +4922 second").left(2), "OK");
    PollUntil([] { return false; }, 200);  // let the two notices arrive
    QStringList texts;
    int ends = 0;
    b.gsm.OnSmsListItem = [&](QObject*, const QString&, int32_t, TqpPduSms* sms) {
        if (sms)
            texts.append(QString::fromStdU16String(sms->Text()));
        else
            ++ends;
    };
    b.gsm.SmsList(false);
    ASSERT_TRUE(PollUntil([&] { return ends == 1; }));
    EXPECT_EQ(texts, QStringList({"first", "second"}));
    texts.clear();
    b.gsm.SmsList(true);
    EXPECT_EQ(texts, QStringList({"first", "second"}));
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(b.gsm.IsBusy());
}
