// The modem component against the virtual modem on a real pseudo-terminal: detection of every model,
// the PIN states, sending with the device's outbox as witness, faults, notices and stored messages.
#include "gsmfixture.h"

#include "modemsim.h"
#include "platform/qpcomm.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace qp;
using namespace qptest;

namespace {

// The sixteen model profiles of the virtual modem, in the order of the built-in drivers.
constexpr const char* kProfiles[16] = {
    "nokia-6230i", "nokia-7110",    "nokia-6120",    "nokia-5310",     "nokia-cs10",   "samsung-c120",
    "se-t630",     "siemens-a65",   "siemens-mc35i", "wavecom-modem",  "wavecom-wcpu", "benq-m22",
    "huawei-e220", "simcom-sim340", "itegno-iwow",   "novatel-mc950d",
};
constexpr int kMc35iDriver = 8;

qpsim::ModemSimOptions Profile(const char* aName)
{
    qpsim::ModemSimOptions o;
    o.profile = QString::fromLatin1(aName);
    o.unsolicitedIntervalMs = 0;
    return o;
}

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
    // Command lines the device has received so far.
    int Commands() { return sim.state().value("commands").toInt(); }
    int Count(const QByteArray& aText) const
    {
        int n = 0;
        for (const auto& l : log.lines) n += l.second.contains(aText) ? 1 : 0;
        return n;
    }
    // Runs the event loop until nothing is under way or waiting.
    bool Settle()
    {
        return PollUntil([&] { return gsm.State() == atIdle && gsm.PendingNoticeCount() == 0; });
    }
    // The log, for a failure message.
    std::string Dump() const
    {
        std::string out;
        for (const auto& l : log.lines) out += l.second.toStdString() + "\n";
        return out;
    }

    qpsim::ModemSim sim;
    TqpComm port;
    TqpGsm gsm;
    MemoryLog log;
    bool started = false;
    int afterInit = 0;
};

// One submitted message as the device's outbox recorded it.
struct Submitted {
    int reference = -1;
    int concatRef = -1;  // the 8-bit concatenation reference of the user-data header; -1 without one
    int part = 0, parts = 0;
};

// Reads the TS 23.040 SMS-SUBMIT fields up to the user-data header (9.2.2.2, 9.2.3.24.1).
Submitted ParseSubmitted(const QJsonObject& o)
{
    Submitted s;
    s.reference = o.value("reference").toInt(-1);
    const QByteArray pdu = QByteArray::fromHex(o.value("pdu").toString().toLatin1());
    int i = pdu.isEmpty() ? 0 : 1 + uint8_t(pdu[0]);  // SMSC field
    if (i >= pdu.size()) return s;
    const uint8_t fo = uint8_t(pdu[i]);
    const int vpf = (fo >> 3) & 3;
    i += 2;                                                     // first octet, TP-MR
    i += 2 + (i < pdu.size() ? (uint8_t(pdu[i]) + 1) / 2 : 0);  // TP-DA: length in digits, type, digits
    i += 2;                                                     // TP-PID, TP-DCS
    i += vpf == 2 ? 1 : vpf == 0 ? 0 : 7;                       // TP-VP
    i += 1;                                                     // TP-UDL
    if (!(fo & 0x40) || i + 1 >= pdu.size()) return s;          // no header
    const int end = i + 1 + uint8_t(pdu[i]);
    for (int j = i + 1; j + 1 < end && j + 1 < pdu.size();) {
        const uint8_t iei = uint8_t(pdu[j]), len = uint8_t(pdu[j + 1]);
        if (iei == 0x00 && len == 3 && j + 4 < pdu.size()) {
            s.concatRef = uint8_t(pdu[j + 2]);
            s.parts = uint8_t(pdu[j + 3]);
            s.part = uint8_t(pdu[j + 4]);
        }
        j += 2 + len;
    }
    return s;
}

QList<Submitted> ReadOutbox(const QString& aPath)
{
    QList<Submitted> out;
    QFile f(aPath);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) out.append(ParseSubmitted(QJsonDocument::fromJson(line).object()));
    return out;
}

}  // namespace

TEST(GsmEndToEnd, EveryModelIsDetectedAndInitialised)
{
    // Replies whole, and in small pieces as a serial line may deliver them.
    for (int k = 0; k < 32; ++k) {
        const int i = k % 16;
        const bool split = k >= 16;
        SCOPED_TRACE(std::string(kProfiles[i]) + (split ? ", replies in pieces" : ""));
        qpsim::ModemSimOptions o = Profile(kProfiles[i]);
        o.split = split;
        Bench b(o);
        ASSERT_TRUE(b.OpenAndInit()) << b.Dump();
        EXPECT_EQ(b.gsm.DriverIndex(), i);
        EXPECT_TRUE(b.log.Contains("=== Autodetect driver: "));
        EXPECT_FALSE(b.gsm.DeviceManufacturer().isEmpty());
        EXPECT_FALSE(b.gsm.DeviceName().isEmpty());
        EXPECT_FALSE(b.gsm.DeviceVersion().isEmpty());
        EXPECT_EQ(b.gsm.DeviceIMEI(), "351234567890123");
        EXPECT_EQ(b.gsm.DeviceIMSI(), "250991234567890");
        // What a driver does not ask stays as it was.
        if (b.log.Contains("send:AT+CPIN?")) {
            EXPECT_EQ(b.gsm.PINStatus(), pinReady);
        }
        if (b.log.Contains("send:AT+CPMS?")) {
            EXPECT_GT(b.gsm.MemReadTotal(), 0);
            EXPECT_FALSE(b.gsm.MemTypesRead().isEmpty());
        }
        if (b.log.Contains("send:AT+CSQ")) {
            EXPECT_EQ(b.gsm.SignalQuality(), 17);
        }
        EXPECT_FALSE(b.gsm.IsBusy());
        EXPECT_EQ(b.Count("Timeout!!!"), 0);
    }
}

// Before, every driver's detection waited its reply time-out on a device that says nothing: with the default
// time-out an opening of a hung modem took 160 s, and the service's timers waited for it.
TEST(GsmEndToEnd, SilentDeviceFallsBackToTheFirstDriverAfterTwoDriversHeardNothing)
{
    Bench b(Profile("silent"));
    b.gsm.SetTimeOut(150);
    ASSERT_GT(b.gsm.DriverCount(), TqpGsm::kDetectUnheardMax);
    ASSERT_TRUE(b.port.Open());  // detection runs inside the opened notice
    EXPECT_EQ(b.Count("Check driver: "), TqpGsm::kDetectUnheardMax);
    EXPECT_EQ(b.Count("Timeout!!! 150 ms"), TqpGsm::kDetectUnheardMax);
    EXPECT_TRUE(b.log.Contains("=== Autodetect: no answer from the modem"));
    EXPECT_EQ(b.gsm.DriverIndex(), 0);
    EXPECT_TRUE(b.log.Contains("=== Autodetect failed. Use default driver: "));
    // The initialisation with driver 0 then stops at its first step.
    EXPECT_TRUE(
        PollUntil([&] { return b.Count("Timeout!!!") == TqpGsm::kDetectUnheardMax + 1 && b.gsm.State() == atIdle; }));
    EXPECT_EQ(b.afterInit, 0);
    EXPECT_TRUE(b.gsm.IsBusy());
}

TEST(GsmEndToEnd, PinStates)
{
    struct Row {
        const char* name;
        const char* simPin;  // the SIM's PIN (the SIM starts locked)
        const char* simState;
        const char* pin;  // PIN set on the component
        bool ignoreErrors;
        bool afterInit;
        TGsmPinStatus status;
        bool pinFailed;  // "Enter PIN/PUK is failed!"
        bool imeiAsked;
    } rows[] = {
        {"ready", "", "", "", false, true, pinReady, false, true},
        {"PIN needed and given", "1357", "", "1357", false, true, pinPIN, false, true},
        // The PIN entry and the IMEI query are skipped; the locked SIM then refuses the IMSI query.
        {"PIN needed, none given", "1357", "", "", false, false, pinPIN, false, false},
        // The queue goes on past the refused PIN, but the SIM stays locked: its memory query is answered
        // with a network error report (+CMS ERROR: 311), which completes no exchange, so the
        // initialisation stops at that step's time-out.
        {"wrong PIN, errors ignored", "1357", "", "2468", true, false, pinPIN, true, true},
        {"wrong PIN, errors stop", "1357", "", "2468", false, false, pinPIN, true, false},
        {"SIM PIN2", "", "pin2", "", false, true, pinPIN2, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qpsim::ModemSimOptions o = Profile("siemens-mc35i");
        o.pin = QString::fromLatin1(r.simPin);
        o.simState = QString::fromLatin1(r.simState);
        Bench b(o);
        b.gsm.SetAutodetect(false);
        b.gsm.SetDriverIndex(kMc35iDriver);
        b.gsm.SetTimeOut(300);
        b.gsm.SetPIN(QString::fromLatin1(r.pin));
        b.gsm.SetIgnoreInitErrors(r.ignoreErrors);
        ASSERT_TRUE(b.port.Open());
        // The initialisation ends with OnAfterInit or stops at an error reply or a time-out.
        ASSERT_TRUE(PollUntil(
            [&] {
                return b.afterInit > 0 || b.log.Contains("Timeout!!!") || b.log.Contains("Queue finished") ||
                       (b.gsm.State() == atIdle && b.log.Contains("ERROR Returned") && !r.ignoreErrors);
            },
            10000))
            << b.Dump();
        EXPECT_EQ(b.afterInit > 0, r.afterInit) << b.Dump();
        EXPECT_EQ(b.gsm.PINStatus(), r.status);
        EXPECT_EQ(b.log.Contains("Enter PIN/PUK is failed!"), r.pinFailed);
        EXPECT_EQ(b.log.Contains("send:AT+CGSN"), r.imeiAsked) << b.Dump();
        if (*r.pin) {
            EXPECT_TRUE(b.log.Contains("send:AT+CPIN=****"));
            EXPECT_FALSE(b.log.Contains(r.pin)) << "the PIN appears in the log";
        }
        // What the SIM says afterwards: unlocked only by the right PIN.
        const QString simNow = b.sim.state().value("pin").toString();
        EXPECT_EQ(simNow == "READY", r.status == pinReady || std::string(r.name) == "PIN needed and given")
            << simNow.toStdString();
    }
}

TEST(GsmEndToEnd, SendsWithReferencesAndOneConcatenationReferencePerMessage)
{
    QTemporaryDir dir;
    qpsim::ModemSimOptions o = Profile("siemens-mc35i");
    o.outbox = dir.filePath("outbox.jsonl");
    Bench b(o);
    ASSERT_TRUE(b.OpenAndInit());
    QList<int32_t> refs;
    b.gsm.OnSmsSent = [&](QObject*, const QString&, int32_t id, TqpPduSms*) { refs.append(id); };

    struct Row {
        const char* name;
        QString text;
        int parts;
    } rows[] = {
        {"single part", QStringLiteral("Hello"), 1},
        {"two parts", QString(200, QLatin1Char('x')), 2},
        {"three parts, UCS2", QString(150, QChar(0x0416)), 3},
        {"two parts again", QString(300, QLatin1Char('y')), 2},
    };
    int before = 0;
    QList<int> concatRefs;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        refs.clear();
        const QString ref = b.gsm.SmsSendWaitRefID(QStringLiteral("+12345678901"), r.text, false);
        ASSERT_EQ(refs.size(), r.parts) << b.Dump();
        EXPECT_EQ(ref.trimmed().toInt(), refs.last());
        EXPECT_TRUE(b.gsm.SmsFifo().isEmpty());
        const QList<Submitted> out = ReadOutbox(o.outbox);
        ASSERT_EQ(out.size(), before + r.parts);
        for (int p = 0; p < r.parts; ++p) {
            const Submitted& s = out[before + p];
            EXPECT_EQ(s.reference, refs[p]) << "part " << p + 1;  // each report matched with its own part
            if (r.parts == 1) {
                EXPECT_EQ(s.concatRef, -1);
            } else {
                EXPECT_EQ(s.concatRef, out[before].concatRef);  // one reference for the whole message
                EXPECT_EQ(s.part, p + 1);
                EXPECT_EQ(s.parts, r.parts);
            }
        }
        if (r.parts > 1) concatRefs.append(out[before].concatRef);
        before = int(out.size());
    }
    // Every message takes the next concatenation reference (single-part ones included).
    ASSERT_EQ(concatRefs.size(), 3);
    EXPECT_EQ(concatRefs[1], (concatRefs[0] + 1) % 256);
    EXPECT_EQ(concatRefs[2], (concatRefs[1] + 1) % 256);
}

TEST(GsmEndToEnd, NetworkErrorReport)
{
    qpsim::ModemSimOptions o = Profile("siemens-mc35i");
    o.failMessage = 1;
    o.failCode = 500;
    Bench b(o);
    ASSERT_TRUE(b.OpenAndInit());
    QStringList errors;
    int sent = 0;
    b.gsm.OnGsmError = [&](QObject*, const QString& s) { errors.append(s); };
    b.gsm.OnSmsSent = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++sent; };
    b.gsm.SetTimeOut(300);
    EXPECT_EQ(b.gsm.SmsSendWaitRefID("+12345678901", "Hello", false), "");
    EXPECT_EQ(errors, QStringList({" 500"}));
    EXPECT_EQ(b.gsm.ReplyLastSentSms().idResponse, 3);
    EXPECT_EQ(sent, 0);
    // The report does not complete the send step: the queue waits for its OK until the time-out.
    EXPECT_TRUE(PollUntil([&] { return b.log.Contains("Timeout!!!") && b.gsm.State() == atIdle; })) << b.Dump();
    // The next message goes through and is matched with its own report.
    EXPECT_EQ(b.gsm.SmsSendWaitRefID("+12345678901", "Again", false).trimmed(), "0");
    EXPECT_EQ(sent, 1);
}

TEST(GsmEndToEnd, ModemThatStopsAnsweringMidSend)
{
    // Lines the device gets up to the end of the initialisation, to aim at the send that follows.
    int initLines = 0;
    {
        Bench probe(Profile("siemens-mc35i"));
        ASSERT_TRUE(probe.OpenAndInit());
        initLines = probe.Commands();
        ASSERT_GT(initLines, 0);
    }
    QTemporaryDir dir;
    qpsim::ModemSimOptions o = Profile("siemens-mc35i");
    o.outbox = dir.filePath("outbox.jsonl");
    // Command lines (a PDU line is not one): AT+CMGF=0 and AT+CMGS= of part 1, then the AT+CMGF=0 of
    // part 2, which the device carries out without answering.
    o.dropReplies = {initLines + 3};
    Bench b(o);
    ASSERT_TRUE(b.OpenAndInit());
    ASSERT_EQ(b.Commands(), initLines);
    b.gsm.SetTimeOut(300);
    int sent = 0;
    b.gsm.OnSmsSent = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++sent; };
    b.gsm.SmsSend("+12345678901", QString(300, QLatin1Char('y')), false);  // two parts
    EXPECT_EQ(b.gsm.SmsFifo().size(), 2);
    ASSERT_TRUE(PollUntil([&] { return b.log.Contains("Timeout!!!") && b.gsm.State() == atIdle; })) << b.Dump();
    EXPECT_EQ(sent, 1);  // part 1 went out
    EXPECT_EQ(ReadOutbox(o.outbox).size(), 1);
    // The stopped queue took its unsent part out: the next message's wait ends with its own report.
    EXPECT_TRUE(b.gsm.SmsFifo().isEmpty());
    EXPECT_EQ(b.gsm.SmsSendWaitRefID("+12345678901", "Again", false).trimmed(), "1") << b.Dump();
    EXPECT_EQ(sent, 2);
}

TEST(GsmEndToEnd, NoticeDuringInitialisation)
{
    qpsim::ModemSimOptions o = Profile("siemens-mc35i");
    o.delayMs = 20;  // room to speak while the queue runs
    Bench b(o);
    b.gsm.SetAutodetect(false);
    b.gsm.SetDriverIndex(kMc35iDriver);
    QList<std::pair<QString, int32_t>> got;
    b.gsm.OnSmsReceived = [&](QObject*, const QString& mem, int32_t id, TqpPduSms*) { got.append({mem, id}); };
    ASSERT_TRUE(b.port.Open());
    ASSERT_TRUE(PollUntil([&] { return b.Commands() >= 4; }));
    // New-message indications are not routed yet (+CNMI comes last): the message is stored quietly and
    // its index notice is written the way a device that had them routed would.
    ASSERT_EQ(b.sim.control("sms +4912345 during init"), "OK stored SM 1");
    ASSERT_EQ(b.sim.control("notice +CMTI: \"SM\",1"), "OK");
    // The notice is handled and the initialisation goes on to its end.
    ASSERT_TRUE(PollUntil([&] { return !got.isEmpty() && b.afterInit == 1; }, 10000)) << b.Dump();
    EXPECT_EQ(got, (QList<std::pair<QString, int32_t>>{{"SM", 1}}));
    EXPECT_EQ(b.gsm.PINStatus(), pinReady);
    EXPECT_FALSE(b.gsm.IsBusy());
}

TEST(GsmEndToEnd, IncomingMessagesInEachMode)
{
    struct Row {
        const char* name;
        TgsmNewSmsMode mode;
        const char* inject;  // control request to the device
        std::pair<QString, int32_t> event;
        const char* text;
        bool direct;  // delivered with +CMT: acknowledged before the event
    } rows[] = {
        {"notify only: +CMTI", nsmNotifyOnly, "sms +4912345 Hello there", {"SM", 1}, "", false},
        {"read: +CMTI, then the message is read", nsmRead, "sms +4912345 Hello there", {"SM", 1}, "Hello there", false},
        // A stored message's index notice (a class 2 message, say) in this mode is only reported.
        {"skip save: +CMTI", nsmSkipSave, "notice +CMTI: \"SM\",4", {"SM", 4}, "", false},
        {"skip save: +CMT", nsmSkipSave, "sms +4912345 Hello there", {"", 0}, "Hello there", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bench b(Profile("siemens-mc35i"));
        b.gsm.SetNewSmsMode(r.mode);  // port closed: used by the initialisation
        ASSERT_TRUE(b.OpenAndInit());
        const int linesBefore = b.Commands();
        QList<std::pair<QString, int32_t>> got;
        QString text;
        bool ackSeenFirst = false;
        int errors = 0;
        b.gsm.OnGsmError = [&](QObject*, const QString&) { ++errors; };
        b.gsm.OnSmsReceived = [&](QObject*, const QString& mem, int32_t id, TqpPduSms* sms) {
            got.append({mem, id});
            if (sms) text = QString::fromStdU16String(sms->Text());
            // The acknowledgement was written before this event: the device gets it without the
            // component doing anything more.
            if (r.direct) ackSeenFirst = PollUntil([&] { return b.Commands() == linesBefore + 1; }, 3000);
        };
        EXPECT_EQ(b.sim.control(QString::fromLatin1(r.inject)).left(2), "OK");
        ASSERT_TRUE(PollUntil([&] { return !got.isEmpty(); })) << b.Dump();
        EXPECT_TRUE(b.Settle());
        EXPECT_EQ(got, (QList<std::pair<QString, int32_t>>{r.event}));
        EXPECT_EQ(text, QString::fromLatin1(r.text));
        EXPECT_EQ(errors, 0);  // the device accepted the acknowledgement (no +CMS ERROR: 340)
        if (r.direct) {
            EXPECT_TRUE(ackSeenFirst) << b.Dump();
            EXPECT_EQ(b.Count("send:AT+CNMA"), 1);
        } else {
            EXPECT_EQ(b.Count("send:AT+CNMA"), 0);
        }
    }
}

TEST(GsmEndToEnd, QueuedAndWaitedLists)
{
    Bench b(Profile("siemens-mc35i"));
    ASSERT_TRUE(b.OpenAndInit());
    int notices = 0;
    b.gsm.OnSmsReceived = [&](QObject*, const QString&, int32_t, TqpPduSms*) { ++notices; };
    ASSERT_EQ(b.sim.control("sms +4911 first").left(2), "OK");
    ASSERT_EQ(b.sim.control("sms +4922 second").left(2), "OK");
    ASSERT_TRUE(PollUntil([&] { return notices == 2; }));
    QStringList texts;
    QList<int32_t> indexes;
    int ends = 0;
    b.gsm.OnSmsListItem = [&](QObject*, const QString& mem, int32_t id, TqpPduSms* sms) {
        if (sms) {
            texts.append(mem + ":" + QString::fromStdU16String(sms->Text()));
            indexes.append(id);
        } else {
            ++ends;
        }
    };
    b.gsm.SmsList(false);  // queued: returns at once, an end notice follows the items
    ASSERT_TRUE(PollUntil([&] { return ends == 1; })) << b.Dump();
    EXPECT_EQ(texts, QStringList({"SM:first", "SM:second"}));
    EXPECT_EQ(indexes, (QList<int32_t>{1, 2}));
    EXPECT_FALSE(b.gsm.IsBusy());

    texts.clear();
    indexes.clear();
    b.gsm.SmsList(true);  // waited: the items arrive during the wait, no end notice
    EXPECT_EQ(texts, QStringList({"SM:first", "SM:second"}));
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(b.gsm.IsBusy());

    // Read and delete through the same memory.
    EXPECT_EQ(b.gsm.SmsGetText(2), "second");
    EXPECT_TRUE(b.gsm.SmsDelete(1));
    EXPECT_EQ(b.sim.state().value("stored").toInt(), 1);
}

TEST(GsmEndToEnd, CommandRightAfterASendGetsItsOwnReply)
{
    // SmsSendWaitRefID returns at the "+CMGS:" report; the final OK of the PDU step may still be on
    // its way. The next command must not take that OK as its own reply (before, every one of these
    // commands got the send's OK and PINGetStatus said "Unknown").
    // Replies written in small pieces, as a serial line delivers them: the report and the OK after it
    // reach the component in separate reads.
    qpsim::ModemSimOptions o = Profile("siemens-mc35i");
    o.split = true;
    Bench b(o);
    ASSERT_TRUE(b.OpenAndInit());
    int wrong = 0;
    std::string where;
    for (int i = 0; i < 20; ++i) {
        const qsizetype from = b.log.lines.size();
        ASSERT_FALSE(b.gsm.SmsSendWaitRefID("+12345678901", "Hello", false).isEmpty());
        const QString status = b.gsm.PINGetStatus();
        if (status == "Ready") continue;
        ++wrong;
        where += "message " + std::to_string(i) + ": PIN status " + status.toStdString() + "\n";
        for (qsizetype k = from; k < b.log.lines.size(); ++k)
            where += b.log.lines[k].second.toPercentEncoding(" :!+?=,\"").toStdString() + "\n";
    }
    EXPECT_EQ(wrong, 0) << where;
}

// ---- Device readings, diagnostics, calls, phone book --------------------------------------------------

namespace {

struct BookLine {
    int32_t index;
    QString phone, caption;
    TqpPhoneRecordType kind;
};

QList<BookLine> Lines(const TqpPhoneBook& b)
{
    QList<BookLine> out;
    for (int32_t i = 0; i < b.Count(); ++i)
        out.append({b.Records(i).Index(), b.Records(i).Phone(), b.Records(i).Caption(), b.Records(i).PhoneType()});
    return out;
}

bool operator==(const BookLine& a, const BookLine& b)
{
    return a.index == b.index && a.phone == b.phone && a.caption == b.caption && a.kind == b.kind;
}

void PrintTo(const BookLine& l, std::ostream* os)
{
    *os << l.index << " " << l.phone.toStdString() << " " << l.caption.toStdString() << " /" << int(l.kind);
}

// Reads the memory and waits for the end of the reading.
bool ReadBook(Bench& b, TqpPhoneBookType aType)
{
    int finished = 0;
    b.gsm.OnPhoneListFinish = [&](QObject*) { ++finished; };
    b.gsm.SetPhoneListType(aType);
    b.gsm.PhoneBookRead();
    const bool ok = PollUntil([&] { return finished == 1; }, 15000);
    b.gsm.OnPhoneListFinish = nullptr;
    return ok && b.Settle();
}

}  // namespace

// The SIM phone book of models whose drivers read it in different ways (plain or UCS2 numbers, the
// used count from +CPBS? or none), then a write with a kind of number and a delete, read back.
TEST(GsmEndToEnd, PhoneBookReadWriteDelete)
{
    const QList<BookLine> sim = {{1, "+12345678901", "Office", prtUnknown},
                                 {2, "+79161234567", QString::fromUtf8("Мама"), prtUnknown},
                                 {5, "+4915112345678", "Bob", prtMobile}};
    Bench b(Profile("nokia-6230i"));
    ASSERT_TRUE(b.OpenAndInit());
    ASSERT_TRUE(ReadBook(b, pltSim)) << b.Dump();
    EXPECT_EQ(Lines(b.gsm.PhoneList()), sim);
    EXPECT_EQ(b.gsm.PhoneList().Used(), 3);
    EXPECT_EQ(b.gsm.PhoneList().Total(), 250);

    ASSERT_TRUE(b.gsm.PhoneBookWrite("+4930123", QString::fromUtf8("Дом"), 3, prtHome)) << b.Dump();
    ASSERT_TRUE(ReadBook(b, pltSim));
    QList<BookLine> written = sim;
    written.insert(2, {3, "+4930123", QString::fromUtf8("Дом"), prtHome});
    EXPECT_EQ(Lines(b.gsm.PhoneList()), written);

    ASSERT_TRUE(b.gsm.PhoneBookDel(3));
    ASSERT_TRUE(ReadBook(b, pltSim));
    EXPECT_EQ(Lines(b.gsm.PhoneList()), sim);
}

// Models whose drivers take UCS2 numbers and no used count (the reading would go on to the last of 250
// places): a handler stops it after the fifth place.
TEST(GsmEndToEnd, PhoneBookWithUcs2NumbersStoppedByTheHandler)
{
    for (const char* profile : {"se-t630", "samsung-c120"}) {
        SCOPED_TRACE(profile);
        Bench b(Profile(profile));
        ASSERT_TRUE(b.OpenAndInit());
        int places = 0;
        b.gsm.OnPhoneListProgress = [&](QObject*, bool& flBreak) { flBreak = flBreak || ++places == 5; };
        ASSERT_TRUE(ReadBook(b, pltSim)) << b.Dump();
        EXPECT_EQ(places, 5);
        EXPECT_EQ(b.gsm.PhoneList().Count(), 3);
        EXPECT_EQ(b.gsm.PhoneList().Records(1).Caption(), QString::fromUtf8("Мама"));
        EXPECT_EQ(b.gsm.PhoneList().Records(2).Phone(), "+4915112345678");
        EXPECT_EQ(b.gsm.PhoneList().Total(), 250);
    }
}

// Regression: a phone-book operation that failed after switching the device to UCS2 never sent the
// step that restores the character set: the device stayed in UCS2.
TEST(GsmEndToEnd, FailedPhoneBookOperationsRestoreTheCharacterSet)
{
    // Command lines up to the end of the initialisation, to aim at the reading that follows.
    int initLines = 0;
    {
        Bench probe(Profile("nokia-6230i"));
        ASSERT_TRUE(probe.OpenAndInit());
        initLines = probe.Commands();
    }
    qpsim::ModemSimOptions o = Profile("nokia-6230i");
    // The reading's lines: AT+CPBS=, AT+CPBS?, AT+CPBR=?, AT+CSCS="UCS2", AT+CPBR=1, then AT+CPBR=2,
    // which the device carries out without answering.
    o.dropReplies = {initLines + 6};
    Bench b(o);
    ASSERT_TRUE(b.OpenAndInit());
    b.gsm.SetTimeOut(300);
    int finished = 0;
    b.gsm.OnPhoneListFinish = [&](QObject*) { ++finished; };
    b.gsm.SetPhoneListType(pltSim);
    b.gsm.PhoneBookRead();
    ASSERT_TRUE(PollUntil([&] { return b.log.Contains("Timeout!!!") && !b.gsm.IsBusy() && b.gsm.State() == atIdle; }))
        << b.Dump();
    EXPECT_EQ(b.sim.state().value("cscs").toString(), "PCCP437") << b.Dump();
    EXPECT_EQ(finished, 0);

    // Call lists are not written (+CME ERROR: 3), after the switch to UCS2.
    b.gsm.SetPhoneListType(pltMissed);
    EXPECT_FALSE(b.gsm.PhoneBookWrite("+4930", "Bob", 1));
    EXPECT_EQ(b.sim.state().value("cscs").toString(), "PCCP437") << b.Dump();
    EXPECT_EQ(b.Count("send:AT+CSCS=\"UCS2\""), 2);
}

// A dialled call tops the dialled-calls list with its date; an incoming call is announced with the
// caller's number, answered and hung up.
TEST(GsmEndToEnd, CallsAndTheCallList)
{
    Bench b(Profile("siemens-mc35i"));
    ASSERT_TRUE(b.OpenAndInit());
    ASSERT_TRUE(b.gsm.MakeCall("+4930555"));
    EXPECT_EQ(b.sim.state().value("call").toString(), "active");
    b.gsm.Hungup();
    EXPECT_EQ(b.sim.state().value("call").toString(), "idle");
    ASSERT_TRUE(ReadBook(b, pltDialed)) << b.Dump();
    ASSERT_GE(b.gsm.PhoneList().Count(), 1);
    const TqpPhoneRecord& last = b.gsm.PhoneList().Records(0);
    EXPECT_EQ(last.Phone(), "+4930555");
    EXPECT_EQ(last.ItemType(), pltDialed);
    EXPECT_NE(last.DateTime(), 0);
    EXPECT_EQ(b.gsm.PhoneList().Records(1).Phone(), "+79161234567");
    EXPECT_EQ(b.gsm.PhoneList().Records(1).DateTime(), EncodeDateTime(2024, 3, 1, 9, 15, 0));

    // Answered from the event itself: the command inside the handler sees its reply.
    QStringList rings;
    QString callState;
    b.gsm.OnRing = [&](QObject*, const QString& number) {
        rings.append(number);
        if (rings.size() > 1) return;
        b.gsm.AnswerCall();
        callState = b.sim.state().value("call").toString();
    };
    EXPECT_EQ(b.sim.control("ring +4911223344").left(2), "OK");
    ASSERT_TRUE(PollUntil([&] { return !callState.isEmpty(); })) << b.Dump();
    EXPECT_EQ(rings.first(), "+4911223344");
    EXPECT_EQ(callState, "active");
    EXPECT_EQ(b.Count("Timeout!!!"), 0);
    b.gsm.Hungup();
    EXPECT_EQ(b.sim.state().value("call").toString(), "idle");
}

// Readings the control channel changes, read on request and by a handler of the end of initialisation
// (a synchronous command inside that event sees its reply).
TEST(GsmEndToEnd, ReadingsOnRequestAndFromTheEndOfInitialisation)
{
    Bench b(Profile("nokia-6230i"));
    int32_t levelAtInit = -1;
    b.gsm.OnAfterInit = [&](QObject*) {
        ++b.afterInit;
        EXPECT_EQ(b.sim.control("battery 1 40").left(2), "OK");
        b.gsm.UpdateBatteryInfo();
        levelAtInit = b.gsm.BatteryLevel();
    };
    ASSERT_TRUE(b.OpenAndInit());
    ASSERT_TRUE(PollUntil([&] { return levelAtInit >= 0; }));
    EXPECT_EQ(levelAtInit, 40) << b.Dump();
    EXPECT_TRUE(b.gsm.BatteryIsCharging());
    EXPECT_EQ(b.sim.control("signal 99").left(2), "OK");
    b.gsm.UpdateSignalInfo();
    EXPECT_EQ(b.gsm.SignalQuality(), 0);
    EXPECT_EQ(b.sim.control("signal 23 0").left(2), "OK");
    b.gsm.UpdateSignalInfo();
    EXPECT_EQ(b.gsm.SignalQuality(), 23);
    EXPECT_EQ(b.gsm.SignalQualityMax(), 31);
    EXPECT_EQ(b.Count("Timeout!!!"), 0);
}

// Every step of the built-in diagnostic command is reported, then the end notice.
TEST(GsmEndToEnd, DiagnosticRun)
{
    Bench b(Profile("siemens-mc35i"));
    ASSERT_TRUE(b.OpenAndInit());
    QStringList commands;
    QStringList errors;
    int ends = 0;
    b.gsm.OnDiagnostic = [&](QObject*, const QString& at, const QString& reply, bool&) {
        if (at.isEmpty())
            ++ends;
        else
            commands.append(at);
        if (reply.endsWith("ERROR")) errors.append(at + " " + reply);
    };
    b.gsm.RunDiagnostic();
    ASSERT_TRUE(PollUntil([&] { return ends == 1; }, 20000)) << b.Dump();
    EXPECT_EQ(commands.size(), 38);
    EXPECT_EQ(commands.first(), "ATI<cr>");
    // This model has no battery reading and no vendor notice command: those steps are answered with
    // ERROR, reported like every other, and the run goes on.
    EXPECT_EQ(errors, (QStringList{"AT+CBC=?<cr> ERROR", "AT^CURC?<cr> ERROR", "AT^CURC=?<cr> ERROR"}));
    EXPECT_FALSE(b.gsm.IsBusy());
}

// An application that answers an incoming message from its event.
TEST(GsmEndToEnd, AnswerFromTheEventOfAReceivedMessage)
{
    Bench b(Profile("siemens-mc35i"));
    b.gsm.SetNewSmsMode(nsmRead);
    ASSERT_TRUE(b.OpenAndInit());
    QString reference;
    b.gsm.OnSmsReceived = [&](QObject*, const QString&, int32_t, TqpPduSms* sms) {
        ASSERT_NE(sms, nullptr);
        reference = b.gsm.SmsSendWaitRefID(QString::fromStdU16String(sms->Phone()), "pong", false);
    };
    EXPECT_EQ(b.sim.control("sms +4912345 ping").left(2), "OK");
    ASSERT_TRUE(PollUntil([&] { return !reference.isEmpty(); }, 15000)) << b.Dump();
    EXPECT_TRUE(b.Settle());
    EXPECT_EQ(b.sim.state().value("sent").toInt(), 1);
    EXPECT_EQ(b.Count("Timeout!!!"), 0);
}
