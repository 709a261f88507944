// The simulator's command interpreter and PDU builder, in-process.
#include "engine.h"
#include "smspdu.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <map>

#include <gtest/gtest.h>

#ifdef QP_HAVE_PDU
#include "pdu/pdusms.h"
#endif

using qpsim::ModemEngine;
using qpsim::OutKind;

namespace {

// Holds one call of the engine's output callback, kept in arrival order; the Wavecom test reads
// the split of frames and their pause values from these records.
struct Out {
    QByteArray bytes;
    OutKind kind;
    int pause;
};

// Builds an engine for a named profile and catches both of its callbacks in vectors that the tests
// inspect. The profile name must be one findProfile returns, because its result is dereferenced
// without a check.
struct Harness {
    explicit Harness(const char* profile, qpsim::EngineOptions o = {})
    {
        // Whatever profile the caller put in the options is replaced by the named one; the other
        // option fields are kept.
        o.profile = *qpsim::findProfile(QString::fromLatin1(profile));
        engine = std::make_unique<ModemEngine>(o);
        // The callbacks capture this, so a harness must stay where it was built; every test
        // constructs it in place and never moves it.
        engine->output = [this](const QByteArray& b, OutKind k, int p) { outs.push_back({b, k, p}); };
        engine->submitted = [this](const QJsonObject& o) { submitted.push_back(o); };
    }
    // Everything the terminal would read for these input bytes.
    QByteArray send(const QByteArray& in)
    {
        // Only outs is cleared. submitted keeps growing across sends, which is why
        // WriteThenSendFromStorage can count two submissions after two separate CMSS commands.
        outs.clear();
        engine->feed(in);
        // Joining the chunks gives exactly the byte stream the terminal reads. Tests that care how
        // the reply is split into frames look at outs instead.
        QByteArray all;
        for (const Out& o : outs) all += o.bytes;
        return all;
    }
    std::unique_ptr<ModemEngine> engine;
    std::vector<Out> outs;
    std::vector<QJsonObject> submitted;
};

}  // namespace

TEST(ModemSimEngine, WavecomPinReplyEndsAtTheCrBeforeOk)
{
    // Both Wavecom profiles must cut the information line after its CR, so the LF starts the
    // second frame. Only that second frame carries a positive pause.
    for (const char* profile : {"wavecom-modem", "wavecom-wcpu"}) {
        SCOPED_TRACE(profile);
        Harness h(profile);
        // Echo is on after construction (the first CommandLineSyntax row shows it), so ATE0 keeps
        // the command out of every reply compared below.
        h.send("ATE0\r");
        EXPECT_EQ(h.send("AT+CPIN?\r"), QByteArray("\r\n+CPIN: READY\r\n\r\nOK\r\n"));
        // An ASSERT rather than an EXPECT, because the lines that follow index outs[0] and
        // outs[1].
        ASSERT_EQ(h.outs.size(), 2u);
        EXPECT_EQ(h.outs[0].bytes, QByteArray("\r\n+CPIN: READY\r"));
        EXPECT_EQ(h.outs[0].pause, 0);
        EXPECT_EQ(h.outs[1].bytes, QByteArray("\n\r\nOK\r\n"));
        EXPECT_GT(h.outs[1].pause, 0);
    }
    // The Siemens profile serves as the contrast: the same reply arrives as two frames, and the
    // final code has no pause.
    Harness other("siemens-mc35i");
    other.send("ATE0\r");
    other.send("AT+CPIN?\r");
    EXPECT_EQ(other.outs.size(), 2u);  // information frame and final code, no pause
    EXPECT_EQ(other.outs[1].pause, 0);
}

TEST(ModemSimEngine, CommandLineSyntax)
{
    Harness h("generic");
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray out;
    };
    // The rows share one harness and run in order, so state carries from one row to the next. Only
    // the first row echoes, because the second row sets E0. The ATV0 row makes the next result
    // numeric ("4\r"), until ATV1 restores the verbose form. In "ATX\bE0\r" the backspace erases
    // X, which leaves ATE0. "A/" repeats the previous line with no CR at all.
    const std::vector<Row> rows = {
        {"echo of each byte then the reply", "AT\r", "AT\r\r\nOK\r\n"},
        {"basic commands run together", "ATE0V1Q0\r", "ATE0V1Q0\r\r\nOK\r\n"},
        {"lower case", "at+cgmi\r", "\r\nQUELLPOST\r\n\r\nOK\r\n"},
        {"noise before AT", "xyAT\r", "\r\nOK\r\n"},
        {"line without AT ignored", "HELLO\r", ""},
        {"LF after CR ignored", "AT\r\n", "\r\nOK\r\n"},
        {"backspace", "ATX\bE0\r", "\r\nOK\r\n"},
        {"repeat with A/", "A/", "\r\nOK\r\n"},
        {"numeric result codes", "ATV0\r", "0\r"},
        {"numeric error", "AT+NOPE\r", "4\r"},
        {"back to verbose", "ATV1\r", "\r\nOK\r\n"},
        {"register query", "ATS3?\r", "\r\n013\r\n\r\nOK\r\n"},
        {"empty ATI5", "ATI5\r", "\r\nOK\r\n"},
        {"test form of an action command", "AT+CGMI=?\r", "\r\nOK\r\n"},
        {"CMEE verbose", "AT+CMEE=2;+CPIN=\"1\"\r", "\r\n+CME ERROR: operation not allowed\r\n"},
        {"data call has no carrier", "ATD12345\r", "\r\nNO CARRIER\r\n"},
        {"bad dial string", "ATD12A45;\r", "\r\n+CME ERROR: invalid characters in dial string\r\n"},
    };
    // Reordering these rows changes the expected bytes, since echo, verbose mode and +CMEE are
    // carried from earlier rows.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(h.send(r.in), r.out);
    }
}

// Every extended command the device knows reaches its handler through the command table: its test form is
// not refused as an unknown command's is. Some commands belong to some devices only; +CMUX is known and
// always refused, so it cannot be told apart here.
TEST(ModemSimEngine, EveryKnownExtendedCommandDispatches)
{
    const QStringList everyDevice = {
        "+CGMI",  "+GMI",  "+CGMM", "+GMM",  "+CGMR", "+GMR",  "+CGSN", "+GSN",  "+CIMI", "+GCAP", "+CMEE", "+CFUN",
        "+CBC",   "+CIND", "+IPR",  "+IFC",  "+ICF",  "+CPIN", "+CNUM", "+CSCS", "+CREG", "+COPS", "+CSQ",  "+CGREG",
        "+CGATT", "+CLIP", "+CRC",  "+CLCC", "+CHUP", "+CPAS", "+CSMS", "+CMGF", "+CSCA", "+CSMP", "+CNMI", "+CNMA",
        "+CPMS",  "+CMGS", "+CMGW", "+CMSS", "+CMGL", "+CMGR", "+CMGD", "+CPBS", "+CPBR", "+CPBW"};
    struct Row {
        const char* profile;
        QStringList known;
    };
    // The generic profile must accept every standard command. Each vendor profile is checked only
    // for its own extensions.
    const std::vector<Row> rows = {{"generic", everyDevice},
                                   {"siemens-mc35i", {"^SIND"}},
                                   {"huawei-e220", {"^CURC"}},
                                   {"wavecom-wcpu", {"+WHCNF", "+WBHV"}}};
    const QByteArray refused = "\r\nERROR\r\n";
    Harness generic("generic");
    generic.send("ATE0\r");
    // This pins down the exact refusal bytes. Without it, the EXPECT_NE below would pass for any
    // reply shape, even a changed form of ERROR.
    ASSERT_EQ(generic.send("AT+QPNONE=?\r"), refused);
    for (const Row& r : rows) {
        Harness h(r.profile);
        h.send("ATE0\r");
        for (const QString& name : r.known) {
            SCOPED_TRACE(r.profile + (" " + name.toStdString()));
            EXPECT_NE(h.send("AT" + name.toLatin1() + "=?\r"), refused);
            // A vendor command must also be refused by generic. That proves the profile's table
            // adds it, and that it is not known to every device.
            if (r.known != everyDevice) {
                EXPECT_EQ(generic.send("AT" + name.toLatin1() + "=?\r"), refused);
            }
        }
    }
}

TEST(ModemSimEngine, CharacterSetsAndPhoneBook)
{
    Harness h("se-t630");
    h.send("ATE0\r");
    // The T630 names UTF-8 in UCS2 hex while UCS2 is selected.
    EXPECT_EQ(h.send("AT+CSCS=\"UCS2\"\r"), QByteArray("\r\nOK\r\n"));
    // Stores entry 3 in UCS2 hex, both number and name, while UCS2 is the selected set. The
    // read-back below returns the same hex unchanged.
    EXPECT_EQ(h.send("AT+CPBS=\"SM\";+CPBW=3,\"002B0037003900310036\",145,\"041F0435044204400020\"\r"),
              QByteArray("\r\nOK\r\n"));
    // The range 3 to 4 lists only entry 3, because location 4 is empty.
    EXPECT_EQ(h.send("AT+CPBR=3,4\r"),
              QByteArray("\r\n+CPBR: 3,\"002B0037003900310036\",145,\"041F0435044204400020\"\r\n\r\nOK\r\n"));
    EXPECT_EQ(h.send("AT+CSCS=\"005500540046002D0038\"\r"), QByteArray("\r\nOK\r\n"));
    // The engine's state reports the decoded set name, so the hex argument was converted before
    // the name lookup.
    EXPECT_EQ(h.engine->state().value("cscs").toString(), "UTF-8");
    EXPECT_EQ(h.send("AT+CSCS=\"KOI8\"\r"), QByteArray("\r\nERROR\r\n"));
    EXPECT_EQ(h.send("AT+CPBR=4\r"), QByteArray("\r\nOK\r\n"));       // an empty location: no line (TS 27.007 8.12)
    // 251 is one past the capacity of 250 that +CPBS? reports below.
    EXPECT_EQ(h.send("AT+CPBR=251\r"), QByteArray("\r\nERROR\r\n"));  // invalid index, +CMEE=0
    // A +CPBW that has only an index deletes that location, which brings the count back to the
    // three preset entries.
    EXPECT_EQ(h.send("AT+CPBW=3\r"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(h.send("AT+CPBS?\r"), QByteArray("\r\n+CPBS: \"SM\",3,250\r\n\r\nOK\r\n"));  // the SIM's own three

    // Wavecom writes names in the SIM's 80-prefixed UCS2 coding while the set is GSM.
    Harness w("wavecom-modem");
    w.send("ATE0\r");
    // The name is stored in the 80-prefixed form while GSM is selected. Once UCS2 is selected,
    // +CPBR returns it without the 80 prefix.
    EXPECT_EQ(w.send("AT+CSCS=\"GSM\";+CPBW=1,\"+79161234567\",145,\"80041F0440\"\r"), QByteArray("\r\nOK\r\n"));
    w.send("AT+CSCS=\"UCS2\"\r");
    EXPECT_EQ(w.send("AT+CPBR=1\r"), QByteArray("\r\n+CPBR: 1,\"+79161234567\",145,\"041F0440\"\r\n\r\nOK\r\n"));
}

// The record layouts the drivers read (field numbers in their gsmPhoneBookMem rows) and the captured
// replies of tests/data/at/real-modem/at-getmemory: with-time.dump is the dated call-list form,
// with-date-time.dump the Nokia form with date and time apart.
TEST(ModemSimEngine, PhoneBookRecordsAsTheDevicesWriteThem)
{
    struct Row {
        const char* name;
        const char* profile;
        QByteArray setup;  // sent first, its reply ignored
        QByteArray command;
        QByteArray reply;
    } rows[] = {
        {"SIM entry, name in UCS2, number plain", "siemens-mc35i", "AT+CSCS=\"UCS2\";+CPBS=\"SM\"\r", "AT+CPBR=2\r",
         "\r\n+CPBR: 2,\"+79161234567\",145,\"041C0430043C0430\"\r\n\r\nOK\r\n"},
        {"SIM gap and range", "siemens-mc35i", "AT+CSCS=\"GSM\";+CPBS=\"SM\"\r", "AT+CPBR=3,5\r",
         "\r\n+CPBR: 5,\"+4915112345678\",145,\"Bob/M\"\r\n\r\nOK\r\n"},
        {"dated call list (with-time.dump)", "siemens-mc35i", "AT+CSCS=\"GSM\";+CPBS=\"LD\"\r", "AT+CPBR=2\r",
         "\r\n+CPBR: 2,,\"+12345678901\",145,\"Office\",\"2024/02/28,18:02\"\r\n\r\nOK\r\n"},
        {"dated call list in UCS2, number and date too", "siemens-mc35i", "AT+CSCS=\"UCS2\";+CPBS=\"RC\"\r",
         "AT+CPBR=1\r",
         "\r\n+CPBR: 1,,\"002B00370039003000330035003500350036003600370037\",145,\"\","
         "\"0032003000320034002F00300033002F00300031002C00300038003A00340030\"\r\n\r\nOK\r\n"},
        {"Nokia call list (with-date-time.dump)", "nokia-6230i", "AT+CPBS=\"DC\"\r", "AT+CPBR=2\r",
         "\r\n+CPBR: 2,\"+12345678901\",145,\"Office\",\"24/02/28\",\"18:02:00\"\r\n\r\nOK\r\n"},
        {"numbers in UCS2 on the T630", "se-t630", "AT+CSCS=\"UCS2\";+CPBS=\"ME\"\r", "AT+CPBR=4\r",
         "\r\n+CPBR: 4,\"0030003600310031\",129,\"042104350440043204380441\"\r\n\r\nOK\r\n"},
        {"Wavecom in GSM: the SIM's 80 form", "wavecom-modem", "AT+CSCS=\"GSM\";+CPBS=\"SM\"\r", "AT+CPBR=2\r",
         "\r\n+CPBR: 2,\"+79161234567\",145,\"80041C0430043C0430\"\r\n\r\nOK\r\n"},
        {"full fixed-dialling memory", "nokia-6230i", "AT+CMEE=1;+CPBS=\"FD\"\r", "AT+CPBS?;+CPBW=,\"123\",129,\"X\"\r",
         "\r\n+CPBS: \"FD\",3,3\r\n\r\n+CME ERROR: 20\r\n"},
        {"call lists are not written", "nokia-6230i", "AT+CMEE=1;+CPBS=\"MC\"\r", "AT+CPBW=1,\"123\",129,\"X\"\r",
         "\r\n+CME ERROR: 3\r\n"},
        {"but deleted", "nokia-6230i", "AT+CPBS=\"MC\";+CPBW=1\r", "AT+CPBS?\r",
         "\r\n+CPBS: \"MC\",1,10\r\n\r\nOK\r\n"},
        {"index out of range", "nokia-6230i", "AT+CMEE=1\r", "AT+CPBR=0\r", "\r\n+CME ERROR: 21\r\n"},
    };
    // Each row gets a fresh harness, so one row's setup can never leak into another row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Harness h(r.profile);
        h.send("ATE0\r");
        h.send(r.setup);
        EXPECT_EQ(h.send(r.command), r.reply);
    }
}

// Every query of the drivers' diagnostic run gets a whole reply that ends in OK or ERROR; ERROR only
// for what the device does not have.
TEST(ModemSimEngine, DiagnosticQueriesOfTheDrivers)
{
    const char* const diagnostics[] = {
        "ATI",       "ATI0",      "ATI1",      "ATI2",      "ATI3",      "ATI4",      "ATI5",      "ATI6",
        "ATI7",      "AT+CGMI",   "AT+CGMM",   "AT+CGSN",   "AT+CGMR",   "AT+CPMS=?", "AT+CPMS?",  "AT+CPBS=?",
        "AT+CPBS?",  "AT+CPBR=?", "AT+CPBW=?", "AT+CSCS=?", "AT+CMGF=?", "AT+CBC=?",  "AT+CSQ=?",  "AT+CNMI=?",
        "AT+CLIP=?", "AT+CMGL=?", "AT+CSMS=?", "AT+CSMS?",  "AT+CIMI=?", "AT+CIND?",  "AT+CIND=?", "AT^SIND?",
        "AT^SIND=?", "AT^CURC?",  "AT^CURC=?", "AT+CFUN=?", "AT+CFUN?",  "AT+CNMA=?", "AT+WHCNF?", "AT+WBHV?"};
    // Profiles missing from the map (generic among them) are not run. Each list must follow the
    // order of diagnostics, because got is filled in that order and compared as a whole list.
    const std::map<std::string, QStringList> refused = {
        {"nokia-6230i", {"AT^SIND?", "AT^SIND=?", "AT^CURC?", "AT^CURC=?", "AT+WHCNF?", "AT+WBHV?"}},
        {"siemens-mc35i", {"AT+CBC=?", "AT^CURC?", "AT^CURC=?", "AT+WHCNF?", "AT+WBHV?"}},
        {"wavecom-wcpu", {"AT+CBC=?", "AT^SIND?", "AT^SIND=?", "AT^CURC?", "AT^CURC=?"}},
        {"huawei-e220", {"AT+CBC=?", "AT^SIND?", "AT^SIND=?", "AT+WHCNF?", "AT+WBHV?"}},
    };
    // Accepts zero or more lines, each preceded by one or more CRLFs, then a CRLF, an optional
    // second CRLF, and OK or ERROR. For example, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n" matches as one
    // line "\r\n+CSQ: 20,99", then "\r\n\r\n", then "OK\r\n".
    const QRegularExpression whole("^((\r\n)+[^\r\n]+)*\r\n(\r\n)?(OK|ERROR)\r\n$");
    for (const auto& [profile, errors] : refused) {
        SCOPED_TRACE(profile);
        Harness h(profile.c_str());
        h.send("ATE0\r");
        // Sent to every profile and its reply ignored; where ^CURC is unknown it only draws ERROR.
        h.send("AT^CURC=0\r");
        QStringList got;
        for (const char* cmd : diagnostics) {
            const QByteArray reply = h.send(QByteArray(cmd) + "\r");
            EXPECT_TRUE(whole.match(QString::fromLatin1(reply)).hasMatch()) << cmd << ": " << reply.constData();
            // The match on ERROR at the end also catches +CME ERROR forms, but the regex above has
            // already required a plain ERROR or OK.
            if (reply.endsWith("ERROR\r\n")) got << cmd;
        }
        EXPECT_EQ(got, errors);
    }
}

TEST(ModemSimEngine, StoredMessagesReadDeleteAndMemories)
{
    Harness h("nokia-6230i");
    h.send("ATE0\r");
    // injectSms reports the memory and index it stored into. Successive injections fill SM 1 and
    // then SM 2.
    EXPECT_TRUE(h.engine->injectSms("+79161234567", "one").startsWith("OK stored SM 1"));
    EXPECT_TRUE(h.engine->injectSms("+79161234567", "two").startsWith("OK stored SM 2"));
    // The first read shows status 0 (received unread); that read changes the status, so the second
    // read shows 1.
    EXPECT_TRUE(h.send("AT+CMGR=2\r").startsWith("\r\n+CMGR: 0,,"));
    EXPECT_TRUE(h.send("AT+CMGR=2\r").startsWith("\r\n+CMGR: 1,,"));  // read now
    // Index 3 is inside the SIM's range but empty. Index 31 lies outside the range, and both get
    // CMS error 321.
    EXPECT_EQ(h.send("AT+CMGR=3\r"), QByteArray("\r\n+CMS ERROR: 321\r\n"));
    EXPECT_EQ(h.send("AT+CMGR=31\r"), QByteArray("\r\n+CMS ERROR: 321\r\n"));  // SIM holds 30
    // MT numbers the phone's memory after the SIM's.
    EXPECT_EQ(h.send("AT+CPMS=\"MT\"\r"), QByteArray("\r\n+CPMS: 2,180,2,30,2,30\r\n\r\nOK\r\n"));
    // Under MT, index 1 is the SIM's first message, because MT numbers the SIM's messages first.
    EXPECT_TRUE(h.send("AT+CMGR=1\r").startsWith("\r\n+CMGR: 0,,"));
    EXPECT_EQ(h.send("AT+CMGD=1\r"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(h.send("AT+CPMS?\r"), QByteArray("\r\n+CPMS: \"MT\",1,180,\"SM\",1,30,\"SM\",1,30\r\n\r\nOK\r\n"));
    // Delete flag 4 removes every message whatever the index, and the state count of 0 confirms
    // it.
    EXPECT_EQ(h.send("AT+CMGD=1,4\r"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(h.engine->state().value("stored").toInt(), 0);
    // An unknown memory name is refused with CMS error 302. The memories selected before stay as
    // they were.
    EXPECT_EQ(h.send("AT+CPMS=\"XX\"\r"), QByteArray("\r\n+CMS ERROR: 302\r\n"));
}

TEST(ModemSimEngine, WriteThenSendFromStorage)
{
    Harness h("generic");
    h.send("ATE0\r");
    // The length 16 counts the TPDU octets only. The PDU below has 34 hex digits, that is 17
    // octets, and the leading 00 is the empty SMSC field, which leaves 16.
    EXPECT_EQ(h.send("AT+CMGW=16\r"), QByteArray("\r\n> "));
    EXPECT_EQ(h.send("0011000B919761214365F70000AA02C834\x1A"), QByteArray("\r\n+CMGW: 1\r\n\r\nOK\r\n"));
    // Writing to storage submits nothing; only +CMSS below does.
    EXPECT_TRUE(h.submitted.empty());
    EXPECT_TRUE(h.send("AT+CMGL=2\r").startsWith("\r\n+CMGL: 1,2,,16\r\n0011000B919761214365F70000AA02C834\r\n"));
    // The message reference rises with each send, 0 then 1. The second send overrides the stored
    // recipient.
    EXPECT_EQ(h.send("AT+CMSS=1\r"), QByteArray("\r\n+CMSS: 0\r\n\r\nOK\r\n"));
    EXPECT_EQ(h.send("AT+CMSS=1,\"+79160000002\"\r"), QByteArray("\r\n+CMSS: 1\r\n\r\nOK\r\n"));
    ASSERT_EQ(h.submitted.size(), 2u);
    EXPECT_EQ(h.submitted[0].value("recipient").toString(), "+79161234567");
    EXPECT_EQ(h.submitted[1].value("recipient").toString(), "+79160000002");
    // Status 2 (stored unsent) has become 3 (stored sent) after the sends.
    EXPECT_TRUE(h.send("AT+CMGL=3\r").startsWith("\r\n+CMGL: 1,3,,16"));  // STO SENT now
    EXPECT_EQ(h.send("AT+CMSS=2\r"), QByteArray("\r\n+CMS ERROR: 321\r\n"));
    EXPECT_EQ(h.send("AT+CNUM\r"), QByteArray("\r\n+CNUM: ,\"+79160000001\",145\r\n\r\nOK\r\n"));
}

TEST(ModemSimEngine, TextModeSendAndList)
{
    Harness h("generic");
    h.send("ATE0\r");
    h.send("AT+CMGF=1\r");
    EXPECT_EQ(h.send("AT+CMGS=\"+79161234567\"\r"), QByteArray("\r\n> "));
    EXPECT_EQ(h.send("Hi there\x1A"), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
    ASSERT_EQ(h.submitted.size(), 1u);
    EXPECT_EQ(h.submitted[0].value("text").toString(), "Hi there");
    EXPECT_EQ(h.submitted[0].value("recipient").toString(), "+79161234567");
    h.engine->injectSms("+79160000000", "Hello");
    const QByteArray list = h.send("AT+CMGL=\"ALL\"\r");
    // Index 1 belongs to the injected message, which shows that the text-mode +CMGS above stored
    // nothing.
    EXPECT_TRUE(list.startsWith("\r\n+CMGL: 1,\"REC UNREAD\",\"+79160000000\",,\"")) << list.toStdString();
    EXPECT_TRUE(list.endsWith("\r\nHello\r\n\r\nOK\r\n"));
}

TEST(ModemSimEngine, LineNoiseNeverBreaksIt)
{
    // Random bytes (seeded), biased towards the characters that matter: the engine keeps
    // answering and a plain AT afterwards still gets its OK.
    for (const auto& p : qpsim::profiles()) {
        SCOPED_TRACE(p.name.toStdString());
        Harness h(p.name.toLatin1().constData());
        // The fixed seed makes the noise the same on every run, so a failure can be reproduced.
        QRandomGenerator rng(1234);
        // sizeof minus one below keeps the terminating NUL out of the picks. About one byte in
        // four is drawn from all 256 values instead.
        static const char alphabet[] = "AT+CMGSRLDPINE0123456789=?;\",\r\n\x1a\x1b\x08> ";
        QByteArray noise;
        for (int i = 0; i < 20000; ++i)
            noise.append(rng.bounded(4) == 0 ? char(rng.bounded(256))
                                             : alphabet[rng.bounded(int(sizeof alphabet - 1))]);
        h.send(noise);
        // ESC ends any message-entry prompt the noise may have left open. The CR then ends a
        // partial line, and ATZ, ATE0 and AT follow. Only the last OK is checked.
        const QByteArray after = h.send("\x1b\rATZ\rATE0\rAT\r");
        // A silent profile must produce nothing at all, not even for the recovery commands.
        if (!p.silent)
            EXPECT_TRUE(after.endsWith("\r\nOK\r\n")) << after.right(80).toStdString();
        else
            EXPECT_TRUE(after.isEmpty());
    }
}

TEST(ModemSimEngine, SeptetPackingKnownVectors)
{
    // TS 23.038 packing, worked by hand: "Hello world" is 11 septets in 10 octets.
    const auto parts = qpsim::buildDeliver("", "+79161234567", "Hello world", QDateTime::currentDateTime(), 1);
    ASSERT_EQ(parts.size(), 1);
    // 0B is the user-data length of 11 septets. The 10 octets that follow are the packed text.
    EXPECT_TRUE(parts[0].hex.endsWith("0BC8329BFD06DDDF723619")) << parts[0].hex.toStdString();
    // Read left to right: 00 means no SMSC, 04 is a DELIVER first octet, 0B gives an 11-digit
    // address, and 91 marks it international. Then come the swapped semi-octets, PID 00 and DCS 00
    // (7-bit).
    EXPECT_TRUE(parts[0].hex.startsWith("00040B919761214365F70000"));
    // tpduLength leaves out only the single 00 SMSC octet at the front.
    EXPECT_EQ(parts[0].tpduLength, parts[0].hex.size() / 2 - 1);
    // Digits are swapped in pairs, and an odd count is padded with F: 79 16 12 34 56 7 becomes 97
    // 61 21 43 65 F7.
    EXPECT_EQ(qpsim::encodeSemiOctets("79161234567"), QByteArray("9761214365F7"));
    const QDateTime t(QDate(2026, 12, 12), QTime(21, 30, 4), Qt::OffsetFromUTC, 3 * 3600);
    // Every field is swapped in the same way: 26 gives 62, 12 gives 21, 21 gives 12, 30 gives 03
    // and 04 gives 40. The offset of +3 h is 12 quarter hours, written 21.
    EXPECT_EQ(qpsim::encodeTimestamp(t), QByteArray("62212112034021"));
    const QDateTime west(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, -5 * 3600);
    // −5 h is 20 quarter hours, swapped to 02. The sign is added as 8 to the digit 2, which makes
    // 0A.
    EXPECT_EQ(qpsim::encodeTimestamp(west), QByteArray("6210203040500A"));
}

TEST(ModemSimEngine, SubmittedPduChecks)
{
    struct Row {
        const char* name;
        QByteArray hex;
        bool ok;
    };
    // "with SMSC" starts with an SMSC field of 7 octets that is skipped, so the TPDU length is
    // still 16. In "a DELIVER" the first octet 04 has message type DELIVER instead of SUBMIT.
    const std::vector<Row> rows = {
        {"good", "0011000B919761214365F70000AA02C834", true},
        {"with SMSC", "07919761989901F011000B919761214365F70000AA02C834", true},
        {"odd length", "0011000B919761214365F70000AA02C83", false},
        {"not hex", "0011000B919761214365F70000AA02C8ZZ", false},
        {"a DELIVER", "0004000B919761214365F70000AA02C834", false},
        {"truncated address", "0011000B9197", false},
        {"empty", "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto info = qpsim::readSubmit(r.hex);
        EXPECT_EQ(info.ok, r.ok) << info.error.toStdString();
        if (r.ok) {
            EXPECT_EQ(info.recipient, "+79161234567");
            EXPECT_EQ(info.tpduLength, 16);
        }
    }
}

// The faults of a send a test can plant: a refusal with its code, the registration +CREG? reports, and the
// line lost once the PDU is in (no reply at all).
TEST(ModemSimEngine, SendFaults)
{
    Harness h("generic");
    int closes = 0;
    // Counts the engine's requests to drop the line. The lost-line fault must raise exactly one
    // request.
    h.engine->closeRequested = [&] { ++closes; };
    h.send("ATE0\r");
    const QByteArray pdu = "0011000B919761214365F70000AA02C834";
    // Each call uses the length/PDU pair checked in WriteThenSendFromStorage, so only the planted
    // fault changes the outcome.
    const auto submit = [&] {
        h.send("AT+CMGS=16\r");
        return h.send(pdu + "\x1a");
    };
    EXPECT_EQ(h.send("AT+CREG?\r"), QByteArray("\r\n+CREG: 0,1\r\n\r\nOK\r\n"));
    // regStat is written directly, with no AT command, and +CREG? reports the new value.
    h.engine->regStat = 0;
    EXPECT_EQ(h.send("AT+CREG?\r"), QByteArray("\r\n+CREG: 0,0\r\n\r\nOK\r\n"));
    h.send("AT+CREG=2\r");
    // Mode 2 adds the area and cell fields to the query reply.
    EXPECT_EQ(h.send("AT+CREG?\r"), QByteArray("\r\n+CREG: 2,0,\"5E25\",\"605F\"\r\n\r\nOK\r\n"));

    // failSends(1, 38) arms one failure with CMS code 38. Each fault is consumed by a single send,
    // so the third submit below succeeds.
    h.engine->failSends(1, 38);
    EXPECT_EQ(submit(), QByteArray("\r\n+CMS ERROR: 38\r\n"));
    h.engine->closeOnSends(1);
    // An empty reply plus one close request: the line was lost after the PDU. Neither faulted send
    // reached submitted.
    EXPECT_EQ(submit(), QByteArray());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(h.submitted.empty());
    EXPECT_TRUE(submit().startsWith("\r\n+CMGS: "));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(h.submitted.size(), 1u);
}

#ifdef QP_HAVE_PDU
// The project's own decoder reads what the simulator delivers, and the simulator accepts what the
// project's encoder submits.
TEST(ModemSimEngine, PdusAgreeWithTheProjectCodec)
{
    struct Row {
        const char* name;
        QString sender;
        QString text;
        int parts;
    };
    const std::vector<Row> rows = {
        {"7-bit", "+79161234567", "Hello world", 1},
        {"extension characters", "+79161234567", "[1] costs 5 {ok} ~|^\\", 1},
        {"UCS2", "+79161234567", QString::fromUtf8("Привет, мир"), 1},
        {"7-bit concatenated", "+79161234567", QString(400, u'a'), 3},
        {"UCS2 concatenated", "+79161234567", QString(100, QChar(0x0416)), 2},
        {"national number", "89161234567", "x", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto pdus = qpsim::buildDeliver("+79168999100", r.sender, r.text, QDateTime::currentDateTime(), 7);
        // Standard 7-bit concatenation carries 153 characters per part, so 400 characters need 3
        // parts. UCS2 carries 67 per part, so 100 characters need 2.
        ASSERT_EQ(pdus.size(), r.parts);
        std::u16string joined;
        for (int i = 0; i < pdus.size(); ++i) {
            qp::TqpPduSms sms(true);
            sms.SetAsPDU(pdus[i].hex.toStdString());
            ASSERT_FALSE(sms.Error());
            // The record keeps international numbers without their "+".
            EXPECT_EQ(QString::fromStdU16String(sms.Phone()), QString(r.sender).remove(u'+'));
            EXPECT_EQ(sms.PartCount(), r.parts);
            EXPECT_EQ(sms.PartNumber(), i + 1);
            joined += sms.Text();
        }
        EXPECT_EQ(QString::fromStdU16String(joined), r.text);
    }

    Harness h("generic");
    h.send("ATE0\r");
    qp::TqpPduSms out(false);
    out.SetPhone(u"+79161234567");
    out.SetText(u"Проверка");
    const std::string pdu = out.AsPDU();
    const auto len = qp::TqpPduSms::SendLength(pdu);
    EXPECT_EQ(h.send("AT+CMGS=" + QByteArray::number(static_cast<qulonglong>(len)) + "\r"), QByteArray("\r\n> "));
    // A fresh harness starts message references at 0. The status report below uses that same
    // reference.
    EXPECT_EQ(h.send(QByteArray::fromStdString(pdu) + "\x1A"), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));

    // A status report for that reference decodes as one.
    const auto report = qpsim::buildStatusReport("+79168999100", 0, "+79161234567", QDateTime::currentDateTime(),
                                                 QDateTime::currentDateTime(), 0);
    qp::TqpPduSms rep(true);
    rep.SetAsPDU(report.hex.toStdString());
    EXPECT_FALSE(rep.Error());
    EXPECT_TRUE(rep.Report());
    EXPECT_EQ(rep.RefId(), 0);
    EXPECT_EQ(QString::fromStdU16String(rep.Phone()), "79161234567");
}
#endif
