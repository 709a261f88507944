// The virtual modem through its real pseudo-terminal, as a client program sees it.
#include "modemsim.h"
#include "pty_client.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <vector>

using qpsim::ModemSim;
using qpsim::ModemSimOptions;
using qpsimtest::Terminal;

namespace {

// "Hi" to +79161234567, 7-bit, no SMSC in the PDU: 18 octets after the SMSC field... counted below.
const QByteArray kSubmitPdu = "0011000B919761214365F70000AA02C834";
// The PDU has 34 hex digits, which is 17 octets. The leading SMSC-length octet 00 is not counted,
// which leaves 16. The +CMT check in NewMessageNoticesFollowCnmi applies the same rule: octets
// minus one minus the SMSC octets.
constexpr int kSubmitLength = 16;

// Starts one simulator per test. Its outbox file and control socket go in a fresh temporary
// directory, so tests never share files. Declaring dir before sim makes sim be destroyed first, so
// the directory outlives the simulator that writes into it.
struct Sim {
    explicit Sim(ModemSimOptions o)
    {
        // The directory must exist before its paths are handed to the options below.
        dir = std::make_unique<QTemporaryDir>();
        o.outbox = dir->filePath("outbox.jsonl");
        o.control = dir->filePath("control.sock");
        // Keeps a copy that holds the filled-in paths, so tests can read the outbox and reach the
        // control socket that the simulator was really given.
        options = o;
        sim = std::make_unique<ModemSim>(o);
        QString error;
        // A failed start is kept in started and reported with the simulator's error text as a
        // non-fatal failure. The test goes on and fails later at the terminal.
        started = sim->start(&error);
        EXPECT_TRUE(started) << error.toStdString();
    }
    QJsonObject state() { return sim->state(); }
    // Each line of the outbox is one JSON object. A missing file gives an empty list, and
    // SkipEmptyParts drops the trailing newline, so two messages give exactly two lines.
    QStringList outboxLines()
    {
        QFile f(options.outbox);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    std::unique_ptr<QTemporaryDir> dir;
    ModemSimOptions options;
    std::unique_ptr<ModemSim> sim;
    bool started = false;
};

// Periodic unsolicited output is set to zero for the tests that compare exact bytes.
// HuaweiAnnouncesBootUntilCurcOff raises it to 50 to see ^BOOT lines.
ModemSimOptions withProfile(const char* name)
{
    ModemSimOptions o;
    o.profile = QString::fromLatin1(name);
    o.unsolicitedIntervalMs = 0;
    return o;
}

}  // namespace

// Echo is on after start, so a reply begins with the typed command and its CR, followed by the CR
// LF framing.
TEST(ModemSimPty, EchoUntilAte0AndFraming)
{
    Sim s(withProfile("generic"));
    Terminal t(s.sim->devicePath());
    ASSERT_TRUE(t.isOpen());
    EXPECT_EQ(t.command("AT"), QByteArray("AT\r\r\nOK\r\n"));
    // ATE0 is still echoed, because its characters arrived while echo was on. Only the next
    // command shows the change.
    EXPECT_EQ(t.command("ATE0"), QByteArray("ATE0\r\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT+CGMI"), QByteArray("\r\nQUELLPOST\r\n\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT+NOSUCH"), QByteArray("\r\nERROR\r\n"));
    // Commands chained with ';' run in order and share a single final OK.
    EXPECT_EQ(t.command("AT+CMGF=1;+CNMI=2,1,0,2,0"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT+CMGF?;+CNMI?"), QByteArray("\r\n+CMGF: 1\r\n\r\n+CNMI: 2,1,0,2,0\r\n\r\nOK\r\n"));
    // A failing command ends the line: what follows it is not run.
    EXPECT_EQ(t.command("AT+CMGF=0;+BAD;+CMGF=1"), QByteArray("\r\nERROR\r\n"));
    // +CMGF=0 ran before +BAD failed and is not rolled back, so the mode is 0 and not 1.
    EXPECT_EQ(s.state().value("cmgf").toInt(), 0);
    // ATZ brings the echo back.
    EXPECT_EQ(t.command("ATZ"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT"), QByteArray("AT\r\r\nOK\r\n"));
}

// Each row is one command and the whole reply the Nokia 6230i profile must give. Echo is off
// first, so the bytes compare exactly.
TEST(ModemSimPty, DiagnosticTestAndReadForms)
{
    Sim s(withProfile("nokia-6230i"));
    Terminal t(s.sim->devicePath());
    t.command("ATE0");
    const std::vector<std::pair<QByteArray, QByteArray>> rows = {
        {"AT+CPMS=?", "\r\n+CPMS: (\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\")\r\n\r\nOK\r\n"},
        {"AT+CPMS?", "\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n"},
        {"AT+CPMS=\"ME\",\"SM\",\"MT\"", "\r\n+CPMS: 0,150,0,30,0,180\r\n\r\nOK\r\n"},
        {"AT+CSQ", "\r\n+CSQ: 17,99\r\n\r\nOK\r\n"},
        {"AT+CSQ=?", "\r\n+CSQ: (0-31,99),(0-7,99)\r\n\r\nOK\r\n"},
        {"AT+CBC", "\r\n+CBC: 0,85\r\n\r\nOK\r\n"},
        {"AT+CREG?", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
        {"AT+CMGF=?", "\r\n+CMGF: (0,1)\r\n\r\nOK\r\n"},
        {"AT+CMGL=?", "\r\n+CMGL: (0-4)\r\n\r\nOK\r\n"},
        {"AT+CSMS?", "\r\n+CSMS: 0,1,1,1\r\n\r\nOK\r\n"},
        {"AT+CIMI=?", "\r\nOK\r\n"},
        {"AT+CPBS?", "\r\n+CPBS: \"SM\",3,250\r\n\r\nOK\r\n"},
        {"AT+CPBR=?", "\r\n+CPBR: (1-250),40,18\r\n\r\nOK\r\n"},
        {"AT^SIND?", "\r\nERROR\r\n"},  // a Siemens command, not this phone's
        {"AT+CFUN?", "\r\n+CFUN: 1\r\n\r\nOK\r\n"},
    };
    for (const auto& [cmd, reply] : rows) {
        // Names the command in any failure, because all rows share one EXPECT_EQ.
        SCOPED_TRACE(cmd.toStdString());
        EXPECT_EQ(t.command(cmd), reply);
    }
}

// Model detection as the engine does it: each built-in driver in catalogue order sends its
// detection queries (each distinct query once, its reply reused) and needs a reply pattern of
// order n for its step n. Every profile must be taken for its own driver and no earlier one.
namespace {

// Holds one query and the replies that satisfy it. Any one pattern in the list is enough.
struct DetectStep {
    QByteArray command;
    std::vector<QByteArray> replies;
};
// Holds one driver's detection: every step must match, in order, for the driver to be chosen.
struct DetectDriver {
    const char* text;
    std::vector<DetectStep> steps;
    bool exact = false;  // patterns are written whole (not framed by CR LF ... OK)
};

// Order decides ties, because detect takes the first driver whose steps all match. Several Nokia
// drivers accept the same ATI reply "Nokia" and are told apart only by ATI3. A profile must
// therefore fail every earlier driver's patterns.
const std::vector<DetectDriver>& catalogue()
{
    static const std::vector<DetectDriver> list = {
        {"qpgsm_Nokia6230i", {{"ATI", {"Nokia"}}, {"ATI3", {"Nokia 6230", "Nokia 6230i", "Nokia 6100"}}}},
        {"qpgsm_Nokia7110", {{"ATI", {"Nokia Mobile Phones"}}, {"ATI3", {"NSE-5"}}}},
        {"qpgsm_Nokia6120", {{"ATI", {"Nokia"}}, {"ATI3", {"Nokia 6120", "Nokia E71"}}}},
        {"qpgsm_Nokia5310", {{"ATI", {"Nokia"}}, {"ATI3", {"Nokia 5310 XpressMusic"}}}},
        {"qpgsm_NokiaCS10",
         {{"AT+CGMM",
           {"Nokia Internet Stick CS-10", "Nokia Internet Stick CS-12", "Nokia Internet Stick CS-15",
            "Nokia Internet Stick CS-18"}}}},
        {"qpgsm_Samsung_SGH_C120", {{"AT+CGMI", {"Samsung"}}}},
        {"qpgsm_SET630",
         {{"ATI",
           {"T630-T628", "Sony Ericsson W810", "Sony Ericsson K750", "Sony Ericsson K618", "Sony Ericsson K660"}}}},
        {"qpgsm_Siemens_A65", {{"AT+CGMI", {"SIEMENS"}}, {"AT+CGMM", {"A65"}}}},
        {"qpgsm_Siemens_MC35i", {{"AT+CGMI", {"SIEMENS"}}, {"AT+CGMM", {"MC35i", "TC35i", "MC75"}}}},
        {"qpgsm_Wavecom_MULTIBAND_900E", {{"ATI0", {"\r\nWAVECOM MODEM\r\n"}}}, true},
        {"qpgsm_Wavecom_Wireless_CPU",
         {{"AT+CGMI", {"\r\nWAVECOM WIRELESS CPU\r\n", "\r\nSierra Wireless\r\n"}}},
         true},
        {"qpgsm_BenQ_M22", {{"AT+CGMI", {"BenQ"}}, {"AT+CGMM", {"M22", "M23", "M23G"}}}},
        {"qpgsm_Huawei_E220", {{"AT+CGMI", {"huawei", "+GMI: HUAWEI TECHNOLOGIES CO., LTD"}}}},
        {"qpgsm_Simcom_SIM340",
         {{"AT+CGMI", {"SIMCOM_Ltd", "SIMCOM Ltd"}},
          {"AT+CGMM", {"SIMCOM_SIM340", "SIMCOM SIM340", "SIMCOM_SIM300", "SIMCOM SIM300"}}}},
        {"qpgsm_iTegno_iWOW", {{"AT+CGMI", {"iWOW"}}, {"AT+CGMM", {"TR-800"}}}},
        {"qpgsm_Novatel_Ovation_MC950",
         {{"AT+CGMI", {"Novatel Wireless Incorporated"}}, {"AT+CGMM", {"Ovation MC950D Card"}}}},
    };
    return list;
}

// Returns the text of the first driver whose steps all match, or an empty string if none does.
QString detect(Terminal& t)
{
    // Each distinct query is sent at most once per detection, whatever the number of drivers that
    // ask it.
    std::map<QByteArray, QByteArray> cache;
    for (const DetectDriver& d : catalogue()) {
        bool ok = true;
        for (const DetectStep& step : d.steps) {
            // A reply is cached on first use. Later drivers reuse it, so the modem sees each query
            // once, in the order the catalogue first needs it.
            if (!cache.count(step.command)) cache[step.command] = t.command(step.command);
            const QByteArray& reply = cache[step.command];
            bool matched = false;
            for (const QByteArray& p : step.replies)
                matched = matched || reply.contains(d.exact ? p : "\r\n" + p + "\r\n\r\nOK\r\n");
            // The first step that fails rejects this driver. Its later queries are not sent for
            // it.
            if (!matched) {
                ok = false;
                break;
            }
        }
        if (ok) return QString::fromLatin1(d.text);
    }
    return {};
}

}  // namespace

// Found by argument-dependent look-up: test names and failures show the profile name, not its bytes.
void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

class ModemSimProfiles : public ::testing::TestWithParam<QString> {};

// Each non-silent profile must be detected as the driver named in its own profile entry. Echo is
// left on here, which the contains() matching in detect tolerates.
TEST_P(ModemSimProfiles, DetectedAsItsOwnModel)
{
    const qpsim::Profile* p = qpsim::findProfile(GetParam());
    // An unknown profile name stops the test before a simulator is started for it.
    ASSERT_NE(p, nullptr);
    Sim s(withProfile(GetParam().toLatin1().constData()));
    Terminal t(s.sim->devicePath());
    EXPECT_EQ(detect(t), p->driver);
    // Every profile answers the identity queries with information text and OK, the IMEI too.
    for (const char* cmd : {"AT+CGMI", "AT+CGMM", "AT+CGMR", "ATI"}) {
        SCOPED_TRACE(cmd);
        const QByteArray reply = t.command(cmd);
        // Only the ending is checked, because echo is on and the reply starts with the typed
        // command.
        EXPECT_TRUE(reply.endsWith("\r\n\r\nOK\r\n")) << reply.toStdString();
    }
    // contains() is used because the echoed AT+CGSN comes before the IMEI line.
    EXPECT_TRUE(t.command("AT+CGSN").contains("\r\n351234567890123\r\n\r\nOK\r\n"));
}

// Silent profiles are left out, because they answer nothing and detect would return an empty
// string for them.
INSTANTIATE_TEST_SUITE_P(AllModels, ModemSimProfiles, ::testing::ValuesIn([] {
                             std::vector<QString> names;
                             for (const auto& p : qpsim::profiles())
                                 if (!p.silent) names.push_back(p.name);
                             return names;
                         }()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "nokia-6230i" becomes "nokia_6230i".
                             QString n = info.param;
                             return n.replace(u'-', u'_').toStdString();
                         });

// Checks exact identity bytes for profiles whose replies follow a particular device, including odd
// spacing such as the Wavecom model line.
TEST(ModemSimPty, IdentityRepliesAsTheDevicesSendThem)
{
    struct Row {
        const char* profile;
        QByteArray command;
        QByteArray reply;
    };
    const std::vector<Row> rows = {
        {"wavecom-modem", "ATI0", "\r\nWAVECOM MODEM\r\n\r\n MULTIBAND  900E  1800 \r\n\r\nOK\r\n"},
        {"wavecom-modem", "AT+CGMM", "\r\n MULTIBAND  900E  1800 \r\n\r\nOK\r\n"},  // as captured from the device
        {"se-t630", "AT+CGMM", "\r\nAAB-1022041-BV\r\n\r\nOK\r\n"},
        {"huawei-e220", "AT+CGMI", "\r\nhuawei\r\n\r\nOK\r\n"},
        {"siemens-mc35i", "AT+CGMM", "\r\nMC35i\r\n\r\nOK\r\n"},
        {"nokia-6230i", "ATI3", "\r\nNokia 6230i\r\n\r\nOK\r\n"},
        {"nokia-cs10", "AT+CGMM", "\r\nNokia Internet Stick CS-10\r\n\r\nOK\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.profile) + " " + r.command.toStdString());
        // A fresh simulator per row, because each row uses its own profile.
        Sim s(withProfile(r.profile));
        Terminal t(s.sim->devicePath());
        t.command("ATE0");
        EXPECT_EQ(t.command(r.command), r.reply);
    }
}

// Sends in PDU mode and checks the replies, the message references and the outbox records
// together.
TEST(ModemSimPty, MessageThroughThePromptAndTheOutbox)
{
    Sim s(withProfile("siemens-mc35i"));
    Terminal t(s.sim->devicePath());
    t.command("ATE0");
    EXPECT_EQ(t.command("AT+CMGF=0"), QByteArray("\r\nOK\r\n"));
    // References are given out in order from 0, so the first send gets 0 and the second gets 1.
    for (int ref = 0; ref < 2; ++ref) {
        SCOPED_TRACE(ref);
        // The prompt "\r\n> " carries no final result. The result comes only after the PDU and
        // Ctrl-Z are written.
        EXPECT_EQ(t.command("AT+CMGS=" + QByteArray::number(kSubmitLength)), QByteArray("\r\n> "));
        // The byte 0x1A (Ctrl-Z) ends the PDU and asks the modem to send it.
        t.write(kSubmitPdu + "\x1A");
        EXPECT_EQ(t.readUntil(Terminal::hasFinal), "\r\n+CMGS: " + QByteArray::number(ref) + "\r\n\r\nOK\r\n");
    }
    // A length that does not match the PDU is refused and uses no reference.
    EXPECT_EQ(t.command("AT+CMGS=20"), QByteArray("\r\n> "));
    t.write(kSubmitPdu + "\x1A");
    EXPECT_EQ(t.readUntil(Terminal::hasFinal), QByteArray("\r\n+CMS ERROR: 304\r\n"));

    const QStringList lines = s.outboxLines();
    // Only the two accepted messages appear in the outbox, with references 0 and 1 matching their
    // order.
    ASSERT_EQ(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        EXPECT_EQ(o.value("reference").toInt(), i);
        EXPECT_EQ(o.value("pdu").toString(), QString::fromLatin1(kSubmitPdu));
        EXPECT_EQ(o.value("recipient").toString(), "+79161234567");
        EXPECT_FALSE(o.value("time").toString().isEmpty());
    }
    // The sent counter agrees with the outbox: the refused message is not counted.
    EXPECT_EQ(s.state().value("sent").toInt(), 2);
}

// ESC (0x1B) abandons the message. With echo on, the partial PDU is echoed back before OK.
TEST(ModemSimPty, EscapeCancelsTheMessage)
{
    Sim s(withProfile("generic"));
    Terminal t(s.sim->devicePath());
    // With echo on the PDU characters are echoed as typed; ESC ends the prompt with OK.
    EXPECT_EQ(t.command("AT+CMGS=16"), QByteArray("AT+CMGS=16\r\r\n> "));
    t.write("0011000B91\x1B");
    EXPECT_EQ(t.readUntil(Terminal::hasFinal), QByteArray("0011000B91\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT"), QByteArray("AT\r\r\nOK\r\n"));
    // Nothing reaches the outbox and the sent counter stays at 0, so a cancelled message leaves no
    // trace.
    EXPECT_TRUE(s.outboxLines().isEmpty());
    EXPECT_EQ(s.state().value("sent").toInt(), 0);
}

TEST(ModemSimPty, PinThenPukFlow)
{
    // Setting a PIN makes the SIM start in the SIM PIN state.
    ModemSimOptions o = withProfile("generic");
    o.pin = "2468";
    Sim s(o);
    Terminal t(s.sim->devicePath());
    t.command("ATE0");
    EXPECT_EQ(t.command("AT+CPIN?"), QByteArray("\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"));
    // An SMS command is refused with +CMS ERROR: 311 even under +CMEE=0. The +CIMI on the next
    // line shows that +CME errors shrink to a bare ERROR in that mode.
    EXPECT_EQ(t.command("AT+CMGL=4"), QByteArray("\r\n+CMS ERROR: 311\r\n"));
    EXPECT_EQ(t.command("AT+CIMI"), QByteArray("\r\nERROR\r\n"));  // +CMEE=0
    EXPECT_EQ(t.command("AT+CMEE=1"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT+CIMI"), QByteArray("\r\n+CME ERROR: 11\r\n"));
    // Each of three wrong PINs gets code 16. After the third, the SIM asks for the PUK.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.command("AT+CPIN=\"1111\""), QByteArray("\r\n+CME ERROR: 16\r\n"));
    EXPECT_EQ(t.command("AT+CPIN?"), QByteArray("\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n"));
    // In the PUK state even the correct PIN is refused with code 50, because only PUK plus new PIN
    // is accepted.
    EXPECT_EQ(t.command("AT+CPIN=\"2468\""),
              QByteArray("\r\n+CME ERROR: 50\r\n"));  // the PUK state wants PUK and new PIN
    // +CMEE=2 switches the error to verbose text, which applies within this same chained line to
    // the wrong PUK.
    EXPECT_EQ(t.command("AT+CMEE=2;+CPIN=\"00000000\",\"1357\""), QByteArray("\r\n+CME ERROR: incorrect password\r\n"));
    // The right PUK with a new PIN "1357" unlocks the SIM. This PUK value is not set in the
    // options.
    EXPECT_EQ(t.command("AT+CPIN=\"12345678\",\"1357\""), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT+CPIN?"), QByteArray("\r\n+CPIN: READY\r\n\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT+CIMI"), QByteArray("\r\n250991234567890\r\n\r\nOK\r\n"));
    EXPECT_EQ(s.state().value("pin").toString(), "READY");
}

// The simState option can start the SIM in other locked states, each reported by +CPIN?.
TEST(ModemSimPty, OtherSimStatesFromTheOptions)
{
    struct Row {
        const char* state;
        QByteArray reply;
    };
    for (const Row& r :
         {Row{"pin2", "+CPIN: SIM PIN2"}, Row{"puk", "+CPIN: SIM PUK"}, Row{"ph-net", "+CPIN: PH-NET PIN"}}) {
        SCOPED_TRACE(r.state);
        ModemSimOptions o = withProfile("generic");
        o.simState = r.state;
        Sim s(o);
        Terminal t(s.sim->devicePath());
        t.command("ATE0");
        EXPECT_EQ(t.command("AT+CPIN?"), "\r\n" + r.reply + "\r\n\r\nOK\r\n");
    }
}

// Each row sets +CNMI, injects one incoming message through the control socket, and checks the
// notice the terminal sees and how many messages end up stored.
TEST(ModemSimPty, NewMessageNoticesFollowCnmi)
{
    struct Row {
        const char* name;
        QByteArray cnmi;
        QByteArray noticeStart;  // what the terminal sees after the injection
        int storedAfter;
    };
    // A row with an empty noticeStart expects no notice. A row with storedAfter 0 expects direct
    // delivery that leaves nothing in storage.
    const std::vector<Row> rows = {
        {"stored and announced", "AT+CNMI=2,1,0,0,0", "\r\n+CMTI: \"SM\",1\r\n", 1},
        {"delivered directly", "AT+CNMI=2,2,0,0,0", "\r\n+CMT: ,", 0},
        {"stored silently", "AT+CNMI=2,0,0,0,0", "", 1},
        {"announced for ME", "AT+CPMS=\"SM\",\"SM\",\"ME\";+CNMI=1,1", "\r\n+CMTI: \"ME\",1\r\n", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Sim s(withProfile("nokia-6230i"));
        Terminal t(s.sim->devicePath());
        t.command("ATE0");
        ASSERT_TRUE(t.command(r.cnmi).endsWith("\r\nOK\r\n"));
        // Goes through the real control socket, while other tests call control() on the object
        // directly.
        const QByteArray reply = qpsimtest::controlRequest(s.options.control, "sms +79161234567 Hello");
        EXPECT_TRUE(reply.startsWith("OK")) << reply.toStdString();
        if (!r.noticeStart.isEmpty()) {
            // Waits until the notice is complete. A +CMTI is one framed line with two CR LFs. A
            // +CMT adds a PDU line, so it needs three.
            const QByteArray notice = t.readUntil([&](const QByteArray& b) {
                return b.startsWith(r.noticeStart) && b.endsWith("\r\n") &&
                       b.count("\r\n") >= (r.noticeStart.contains("CMT:") ? 3 : 2);
            });
            EXPECT_TRUE(notice.startsWith(r.noticeStart)) << notice.toStdString();
            if (r.noticeStart.contains("+CMT:")) {
                // +CMT: ,<length> CR LF <pdu>: the length counts the octets after the SMSC field.
                const QList<QByteArray> lines = notice.split('\n');
                ASSERT_GE(lines.size(), 3);
                const int length = lines[1].mid(lines[1].indexOf(',') + 1).trimmed().toInt();
                const QByteArray pdu = lines[2].trimmed();
                const int smscOctets = pdu.left(2).toInt(nullptr, 16);
                // For example, 40 hex digits with an SMSC length of 07 give 20 − 1 − 7 = 12
                // octets.
                EXPECT_EQ(length, pdu.size() / 2 - 1 - smscOctets);
                EXPECT_TRUE(pdu.endsWith("05C8329BFD06")) << pdu.toStdString();  // "Hello", 7-bit
                // A directly delivered message needs one acknowledgement. A second +CNMA finds
                // nothing pending and gets +CMS ERROR: 340.
                EXPECT_EQ(t.command("AT+CNMA"), QByteArray("\r\nOK\r\n"));
                EXPECT_EQ(t.command("AT+CNMA"), QByteArray("\r\n+CMS ERROR: 340\r\n"));
            }
        }
        EXPECT_EQ(s.state().value("stored").toInt(), r.storedAfter);
        if (r.storedAfter) {
            // The ME row stored its message in ME, so reading storage is switched to ME before
            // listing.
            const QByteArray list = t.command(r.cnmi.contains("ME") ? "AT+CPMS=\"ME\";+CMGL=4" : "AT+CMGL=4");
            // Looks for index 1 with status 0 in the list of all messages, the status of a
            // received unread message.
            EXPECT_TRUE(list.contains("+CMGL: 1,0,,")) << list.toStdString();
            // Only checks that listing unread messages succeeds.
            EXPECT_TRUE(t.command("AT+CMGL=0").endsWith("\r\nOK\r\n"));
            // Listing marked it read.
            EXPECT_FALSE(t.command("AT+CMGL=0").contains("+CMGL:"));
        }
    }
}

// In +CNMI mode 0 a notice is held back. Leaving mode 0 sends the held notice after the OK of the
// command that changed the mode.
TEST(ModemSimPty, BufferedNoticesComeWhenCnmiLeavesModeZero)
{
    Sim s(withProfile("generic"));
    Terminal t(s.sim->devicePath());
    t.command("ATE0");
    ASSERT_EQ(t.command("AT+CNMI=0,1"), QByteArray("\r\nOK\r\n"));
    // The reply names the storage and index chosen, SM 1 for the first message.
    EXPECT_TRUE(s.sim->control("sms +79161234567 one").startsWith("OK stored SM 1"));
    EXPECT_EQ(s.state().value("buffered").toInt(), 1);
    // A plain AT proves the held notice stays held while the mode is still 0.
    EXPECT_EQ(t.command("AT"), QByteArray("\r\nOK\r\n"));  // nothing else arrived meanwhile
    // The command is written by hand so the read can go past the OK until the flushed +CMTI
    // arrives.
    t.write("AT+CNMI=2,1\r");
    EXPECT_EQ(t.readUntil([](const QByteArray& b) { return b.endsWith("+CMTI: \"SM\",1\r\n"); }),
              QByteArray("\r\nOK\r\n\r\n+CMTI: \"SM\",1\r\n"));
}

// ds=1 delivers a status report directly as +CDS with its PDU. ds=2 stores it and announces only
// +CDSI.
TEST(ModemSimPty, StatusReportsFollowDs)
{
    struct Row {
        const char* cnmi;
        QByteArray notice;
    };
    for (const Row& r : {Row{"AT+CNMI=2,1,0,1,0", "\r\n+CDS: "}, Row{"AT+CNMI=2,1,0,2,0", "\r\n+CDSI: \"SM\",1\r\n"}}) {
        SCOPED_TRACE(r.cnmi);
        Sim s(withProfile("generic"));
        Terminal t(s.sim->devicePath());
        t.command("ATE0");
        t.command(r.cnmi);
        t.command("AT+CMGS=" + QByteArray::number(kSubmitLength));
        t.write(kSubmitPdu + "\x1A");
        ASSERT_EQ(t.readUntil(Terminal::hasFinal), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
        // Asks for a status report on the message that was given reference 0.
        EXPECT_TRUE(s.sim->control("report 0").startsWith("OK"));
        const QByteArray got = t.readUntil([&](const QByteArray& b) {
            // A +CDS needs three CR LFs, because the PDU follows on its own line. A +CDSI needs
            // two.
            return b.startsWith(r.notice) && b.count("\r\n") >= 2 + (r.notice.contains("CDS:") ? 1 : 0);
        });
        EXPECT_TRUE(got.startsWith(r.notice)) << got.toStdString();
        if (r.notice.contains("+CDS:")) {
            // TP-MTI 10 status report for reference 00 to the number the message went to.
            const QByteArray pdu = got.split('\n').value(2).trimmed();
            // Skips the SMSC field: two hex digits for its length plus two per octet. With SMSC
            // length 0 the 14 digits start at position 2.
            const int sca = pdu.left(2).toInt(nullptr, 16);
            EXPECT_EQ(pdu.mid(2 + sca * 2, 14), QByteArray("06000B91976121"));
        }
    }
}

// Without +CLIP only RING arrives. After AT+CLIP=1 each RING is followed by the caller's number
// and type.
TEST(ModemSimPty, RingWithCallerIdentity)
{
    Sim s(withProfile("generic"));
    Terminal t(s.sim->devicePath());
    t.command("ATE0");
    EXPECT_EQ(s.sim->control("ring +79161234567"), "OK");
    EXPECT_EQ(t.readUntil([](const QByteArray& b) { return b.endsWith("RING\r\n"); }), QByteArray("\r\nRING\r\n"));
    EXPECT_EQ(t.command("AT+CLIP=1"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(s.sim->control("ring +79161234567"), "OK");
    EXPECT_EQ(t.readUntil([](const QByteArray& b) { return b.endsWith(",,,,0\r\n"); }),
              QByteArray("\r\nRING\r\n\r\n+CLIP: \"+79161234567\",145,,,,0\r\n"));
    EXPECT_EQ(t.command("ATA"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(t.command("AT+CHUP"), QByteArray("\r\nOK\r\n"));
    // After AT+CHUP there is no call left to answer, so ATA gets NO CARRIER.
    EXPECT_EQ(t.command("ATA"), QByteArray("\r\nNO CARRIER\r\n"));
    EXPECT_EQ(t.command("ATD+79161234567;"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(t.command("ATH"), QByteArray("\r\nOK\r\n"));
}

TEST(ModemSimPty, ReadingsAndCallsFromTheControlChannel)
{
    Sim s(withProfile("nokia-6230i"));
    Terminal t(s.sim->devicePath());
    t.command("ATE0");
    // Each row sends a control request, checks its reply, then reads the matching value through
    // AT. An invalid request leaves the earlier value in place, as the rows after the refused ones
    // show.
    struct Row {
        const char* request;
        const char* reply;
        QByteArray command;
        QByteArray answer;
    } rows[] = {
        {"battery 1 40", "OK", "AT+CBC", "\r\n+CBC: 1,40\r\n\r\nOK\r\n"},
        {"signal 99", "OK", "AT+CSQ", "\r\n+CSQ: 99,99\r\n\r\nOK\r\n"},
        {"signal 23 2", "OK", "AT+CSQ", "\r\n+CSQ: 23,2\r\n\r\nOK\r\n"},
        {"battery 4 40", "ERROR usage: battery STATUS(0-3) LEVEL(0-100)", "AT+CBC", "\r\n+CBC: 1,40\r\n\r\nOK\r\n"},
        {"signal 32", "ERROR usage: signal RSSI(0-31,99) [BER(0-7,99)]", "AT+CSQ", "\r\n+CSQ: 23,2\r\n\r\nOK\r\n"},
        {"hangup", "ERROR no call", "AT+CPAS", "\r\n+CPAS: 0\r\n\r\nOK\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(s.sim->control(row.request), row.reply);
        EXPECT_EQ(t.command(row.command), row.answer);
    }
    // An outgoing call the other side ends: NO CARRIER comes unasked.
    EXPECT_EQ(t.command("ATDT+4930123456;"), QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(s.state().value("call").toString(), "active");
    EXPECT_EQ(s.sim->control("hangup"), "OK");
    EXPECT_EQ(t.readUntil([](const QByteArray& b) { return b.endsWith("NO CARRIER\r\n"); }),
              QByteArray("\r\nNO CARRIER\r\n"));
    // A caller who gives up before the answer: the rings stop, the call is missed.
    EXPECT_EQ(t.command("AT+CLIP=1"), QByteArray("\r\nOK\r\n"));
    // A hangup before ATA ends the incoming call unanswered, which counts it as missed.
    EXPECT_EQ(s.sim->control("ring +79035550000"), "OK");
    EXPECT_EQ(t.readUntil([](const QByteArray& b) { return b.endsWith(",,,,0\r\n"); }),
              QByteArray("\r\nRING\r\n\r\n+CLIP: \"+79035550000\",145,,,,0\r\n"));
    EXPECT_EQ(s.sim->control("hangup"), "OK");
    // The missed-call phonebook "MC" shows the new caller at index 1, before an entry already
    // present at index 2.
    const QByteArray missed = t.command("AT+CPBS=\"MC\";+CPBR=1,2");
    EXPECT_TRUE(missed.startsWith("\r\n+CPBR: 1,\"+79035550000\",145,\"\",\"")) << missed.constData();
    EXPECT_TRUE(missed.endsWith("\r\n+CPBR: 2,\"+74951112233\",145,\"????\",\"24/02/29\",\"13:05:00\"\r\n\r\nOK\r\n"))
        << missed.constData();
}

// Covers the control socket itself: a JSON state report, error replies for unknown or malformed
// requests, and a multi-part injection.
TEST(ModemSimPty, ControlSocketRequests)
{
    Sim s(withProfile("generic"));
    const QString sock = s.options.control;
    const QJsonObject st = QJsonDocument::fromJson(qpsimtest::controlRequest(sock, "state")).object();
    EXPECT_EQ(st.value("profile").toString(), "generic");
    EXPECT_EQ(st.value("device").toString(), s.sim->devicePath());
    EXPECT_TRUE(st.value("echo").toBool());
    EXPECT_EQ(st.value("pin").toString(), "READY");
    EXPECT_TRUE(qpsimtest::controlRequest(sock, "frobnicate").startsWith("ERROR"));
    EXPECT_TRUE(qpsimtest::controlRequest(sock, "report x").startsWith("ERROR"));
    EXPECT_TRUE(qpsimtest::controlRequest(sock, "sms").startsWith("ERROR"));
    // A 200-character body is stored as two messages. The per-part results are joined with ';' in
    // a single reply.
    EXPECT_EQ(qpsimtest::controlRequest(sock, "sms 1234 " + QByteArray(200, 'x')),
              QByteArray("OK stored SM 1;stored SM 2"));
    EXPECT_EQ(s.state().value("stored").toInt(), 2);
}

// Each Terminal closes the device when it goes out of scope, and the simulator must accept the
// next open.
TEST(ModemSimPty, ClientMayCloseAndReopen)
{
    Sim s(withProfile("generic"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Terminal t(s.sim->devicePath());
        ASSERT_TRUE(t.isOpen());
        EXPECT_TRUE(t.command("AT").endsWith("\r\nOK\r\n"));
    }
}

TEST(ModemSimPty, SilentProfileNeverAnswers)
{
    Sim s(withProfile("silent"));
    Terminal t(s.sim->devicePath());
    // Both commands go in one write, so a silent profile has every chance to answer and must still
    // send nothing, not even an echo.
    t.write("AT\rATI\r");
    EXPECT_TRUE(t.readFor(300).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Faults

TEST(ModemSimFaults, HungModemAnswersNothingUntilTheClientDropsTheLine)
{
    // A hang silences the modem, echo included, until the client closes the device. A second hang
    // request is refused.
    Sim s(withProfile("generic"));
    {
        Terminal t(s.sim->devicePath());
        ASSERT_TRUE(t.command("AT").endsWith("\r\nOK\r\n"));
        EXPECT_EQ(s.sim->control("hang"), "OK hung until the line is dropped");
        EXPECT_EQ(s.sim->control("hang"), "ERROR already hung");
        t.write("AT\r");
        EXPECT_TRUE(t.readFor(300).isEmpty()) << "neither echo nor answer";
        EXPECT_TRUE(s.sim->state().value("hung").toBool());
    }  // the client drops the line
    // Polls every 10 ms for up to five seconds, because the simulator notices the closed line on
    // its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (s.sim->state().value("hung").toBool() && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
    EXPECT_FALSE(s.sim->state().value("hung").toBool());
    Terminal t(s.sim->devicePath());
    EXPECT_TRUE(t.command("AT").endsWith("\r\nOK\r\n"));
}

// A hang armed for a moment of the next send: the moment's bytes go out whole (the prompt; the first
// message's result with its OK), then nothing, not even an echo.
TEST(ModemSimFaults, HangArmedForASendStartsRightAfterItsMoment)
{
    // A temporary simulator checks only the usage error, because "x" is neither a number of
    // seconds nor a moment.
    EXPECT_EQ(Sim(withProfile("generic")).sim->control("hang x at-prompt"),
              "ERROR usage: hang [SECONDS] [at-prompt|after-send]");
    for (const QString moment : {"at-prompt", "after-send"}) {
        SCOPED_TRACE(moment.toStdString());
        Sim s(withProfile("generic"));
        Terminal t(s.sim->devicePath());
        ASSERT_EQ(t.command("ATE0"), QByteArray("ATE0\r\r\nOK\r\n"));
        // The reply names the moment as "prompt" or "sent", not by the option word.
        EXPECT_EQ(s.sim->control("hang " + moment),
                  "OK a hang armed " + QString(moment == "at-prompt" ? "prompt" : "sent"));
        // Arming does not hang the modem: commands still work until the send reaches the chosen
        // moment.
        EXPECT_EQ(t.command("AT"), QByteArray("\r\nOK\r\n")) << "armed, not hung yet";
        t.write("AT+CMGS=" + QByteArray::number(kSubmitLength) + "\r");
        EXPECT_EQ(t.readUntil([](const QByteArray& b) { return b.endsWith("> "); }), QByteArray("\r\n> "));
        t.write(kSubmitPdu + "\x1A");
        // With after-send, the first message completes with its result. The second AT+CMGS then
        // meets the hang and gets no prompt.
        if (moment == "after-send") {
            EXPECT_EQ(t.readUntil(Terminal::hasFinal), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
            t.write("AT+CMGS=" + QByteArray::number(kSubmitLength) + "\r");
        }
        EXPECT_TRUE(t.readFor(300).isEmpty());
        EXPECT_TRUE(s.sim->state().value("hung").toBool());
        // The outbox shows the difference: a hang at the prompt leaves nothing sent, a hang after
        // the send leaves one message.
        EXPECT_EQ(s.outboxLines().size(), moment == "after-send" ? 1 : 0);
    }
}

// A hang while a message's result is still on its way: the modem took the message, the client never hears
// so, and the timeline says which message that was (a test then allows it to go out again).
TEST(ModemSimFaults, AResultThrownAwayByAHangIsInTheTimeline)
{
    QTemporaryDir dir;
    ModemSimOptions o = withProfile("generic");
    // The 500 delay holds back the result long enough for the hang to fall between the outbox
    // write and the reply.
    o.delayMs = 500;
    o.timeline = dir.filePath("timeline.jsonl");
    Sim s(o);
    Terminal t(s.sim->devicePath());
    ASSERT_EQ(t.command("ATE0"), QByteArray("ATE0\r\r\nOK\r\n"));
    t.write("AT+CMGS=" + QByteArray::number(kSubmitLength) + "\r");
    ASSERT_TRUE(t.readUntil([](const QByteArray& b) { return b.endsWith("> "); }).endsWith("> "));
    t.write(kSubmitPdu + "\x1A");
    // Waits up to 300 × 10 ms for the message to reach the outbox, which happens before its
    // delayed result.
    for (int i = 0; i < 300 && s.outboxLines().isEmpty(); ++i) ::usleep(10000);
    ASSERT_EQ(s.outboxLines().size(), 1);
    EXPECT_EQ(s.sim->control("hang"), "OK hung until the line is dropped");
    // The read waits longer than the result's delay, so silence means the result was discarded,
    // not merely late.
    EXPECT_TRUE(t.readFor(800).isEmpty()) << "the result never comes";
    QFile f(o.timeline);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray timeline = f.readAll();
    const QJsonObject sent = QJsonDocument::fromJson(s.outboxLines().first().toUtf8()).object();
    // The lost result is logged in the timeline with the same recipient as the outbox record,
    // which identifies the message.
    EXPECT_TRUE(timeline.contains("\"ev\":\"result-lost\",\"recipient\":\"" +
                                  sent.value("recipient").toString().toUtf8() + "\""))
        << timeline.toStdString();
}

// Byte splitting and delays may change how replies arrive in pieces, but not their content.
// Replies from a plain run are the reference.
TEST(ModemSimFaults, SplitAndDelayedRepliesCarryTheSameBytes)
{
    const QList<QByteArray> script = {"ATE0", "ATI", "AT+CPMS?", "AT+CSCS=?", "AT+CMGL=4"};
    QList<QByteArray> plain;
    {
        // The first simulator is closed before the second starts, so the two runs do not overlap.
        Sim s(withProfile("simcom-sim340"));
        Terminal t(s.sim->devicePath());
        for (const QByteArray& c : script) plain << t.command(c);
    }
    ModemSimOptions o = withProfile("simcom-sim340");
    o.split = true;
    // A fixed seed makes the splitting repeat from run to run.
    o.splitSeed = 42;
    o.delayMs = 30;
    Sim s(o);
    Terminal t(s.sim->devicePath());
    for (int i = 0; i < script.size(); ++i) {
        SCOPED_TRACE(script[i].toStdString());
        EXPECT_EQ(t.command(script[i]), plain[i]);
    }
}

TEST(ModemSimFaults, DroppedReplyAndFailedMessage)
{
    ModemSimOptions o = withProfile("generic");
    // Commands are counted from 1, so ATE0 is 1 and the first AT+CGMI is 2, the one dropped.
    // failMessage 1 fails the first send with the given code.
    o.dropReplies = {2};
    o.failMessage = 1;
    o.failCode = 38;
    Sim s(o);
    Terminal t(s.sim->devicePath());
    EXPECT_EQ(t.command("ATE0"), QByteArray("ATE0\r\r\nOK\r\n"));
    t.write("AT+CGMI\r");
    EXPECT_TRUE(t.readFor(300).isEmpty());  // command 2: no reply at all
    EXPECT_EQ(t.command("AT+CGMI"), QByteArray("\r\nQUELLPOST\r\n\r\nOK\r\n"));
    t.command("AT+CMGS=" + QByteArray::number(kSubmitLength));
    t.write(kSubmitPdu + "\x1A");
    EXPECT_EQ(t.readUntil(Terminal::hasFinal), QByteArray("\r\n+CMS ERROR: 38\r\n"));
    t.command("AT+CMGS=" + QByteArray::number(kSubmitLength));
    t.write(kSubmitPdu + "\x1A");
    // The failed message used no reference, so the successful one still gets 0, and only it
    // reaches the outbox.
    EXPECT_EQ(t.readUntil(Terminal::hasFinal), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
    EXPECT_EQ(s.outboxLines().size(), 1);
}

TEST(ModemSimFaults, LineClosesAfterNCommandsOrOnRequest)
{
    {
        ModemSimOptions o = withProfile("generic");
        // The line closes after the second command, but only once that command's reply is sent.
        o.closeAfter = 2;
        Sim s(o);
        Terminal t(s.sim->devicePath());
        EXPECT_EQ(t.command("AT"), QByteArray("AT\r\r\nOK\r\n"));
        EXPECT_EQ(t.command("AT"), QByteArray("AT\r\r\nOK\r\n"));  // the reply still arrives
        // Reads until the close is seen or the wait runs out. hungUp records that the device side
        // closed.
        t.readFor(qpsimtest::kTimeoutMs);
        EXPECT_TRUE(t.hungUp);
        EXPECT_FALSE(s.state().value("lineOpen").toBool());
    }
    {
        Sim s(withProfile("generic"));
        Terminal t(s.sim->devicePath());
        EXPECT_EQ(t.command("AT"), QByteArray("AT\r\r\nOK\r\n"));
        // A control request can close the line at any time.
        EXPECT_EQ(qpsimtest::controlRequest(s.options.control, "close"), QByteArray("OK"));
        t.readFor(qpsimtest::kTimeoutMs);
        EXPECT_TRUE(t.hungUp);
    }
}

TEST(ModemSimFaults, HuaweiAnnouncesBootUntilCurcOff)
{
    ModemSimOptions o = withProfile("huawei-e220");
    // Turns on periodic unsolicited output so the Huawei ^BOOT lines appear.
    o.unsolicitedIntervalMs = 50;
    Sim s(o);
    Terminal t(s.sim->devicePath());
    const QByteArray got =
        t.readUntil([](const QByteArray& b) { return b.contains("\r\n^BOOT:") && b.endsWith("\r\n"); });
    EXPECT_TRUE(got.contains("\r\n^BOOT:20945170,0,0,0,72\r\n")) << got.toStdString();
    // Written by hand because ^BOOT lines may come between the echo and the OK, so the read waits
    // for the OK itself.
    t.write("ATE0;^CURC=0\r");
    EXPECT_TRUE(t.readUntil([](const QByteArray& b) { return b.endsWith("\r\nOK\r\n"); }).endsWith("\r\nOK\r\n"));
    // After ^CURC=0 no further ^BOOT arrives within the wait.
    EXPECT_FALSE(t.readFor(300).contains("^BOOT"));
}

// ---------------------------------------------------------------------------------------------
// The program

TEST(ModemSimProgram, ListsProfilesAndRunsUntilSigterm)
{
    QProcess list;
    // QP_MODEMSIM_EXE is the path of the built simulator program. --list must print every profile
    // name.
    list.start(QStringLiteral(QP_MODEMSIM_EXE), {"--list"});
    ASSERT_TRUE(list.waitForFinished(10000));
    const QString names = QString::fromLatin1(list.readAllStandardOutput());
    for (const auto& p : qpsim::profiles()) EXPECT_TRUE(names.contains(p.name)) << p.name.toStdString();

    QTemporaryDir dir;
    QProcess sim;
    // The profile is chosen by driver name here, and the program accepts it.
    sim.start(QStringLiteral(QP_MODEMSIM_EXE), {"--profile", "qpgsm_Siemens_MC35i", "--control", dir.filePath("c.sock"),
                                                "--outbox", dir.filePath("o.jsonl")});
    ASSERT_TRUE(sim.waitForStarted(10000));
    QByteArray first;
    while (!first.contains('\n') && sim.waitForReadyRead(10000)) first += sim.readAllStandardOutput();
    const QString device = QString::fromLatin1(first).trimmed();
    ASSERT_TRUE(device.startsWith("/dev/")) << device.toStdString();
    {
        Terminal t(device);
        // The program starts with echo on, like the in-process simulator.
        EXPECT_EQ(t.command("AT+CGMM"), QByteArray("AT+CGMM\r\r\nMC35i\r\n\r\nOK\r\n"));
        t.command("ATE0");
        t.command("AT+CMGS=" + QByteArray::number(kSubmitLength));
        t.write(kSubmitPdu + "\x1A");
        EXPECT_EQ(t.readUntil(Terminal::hasFinal), QByteArray("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
    }
    QFile outbox(dir.filePath("o.jsonl"));
    ASSERT_TRUE(outbox.open(QIODevice::ReadOnly));
    EXPECT_TRUE(outbox.readAll().contains("\"pdu\":\"" + kSubmitPdu + "\""));
    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
}

TEST(ModemSimProgram, RefusesBadOptions)
{
    // Each argument list holds one bad value. The program must exit non-zero and explain the
    // problem on standard error.
    for (const QStringList& args : {QStringList{"--profile", "nokia-9999"}, QStringList{"--fail-message", "x"},
                                    QStringList{"--close-after", "0"}, QStringList{"--sim-state", "weird"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.start(QStringLiteral(QP_MODEMSIM_EXE), args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_NE(p.exitCode(), 0);
        EXPECT_FALSE(p.readAllStandardError().isEmpty());
    }
}
