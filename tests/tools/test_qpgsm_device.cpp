// qpgsm battery, signal, diag, call, answer, hangup and phonebook: the real program against the virtual
// modem. Exit statuses and outputs.
#include "qpgsmrun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace qpgsmtest;

namespace {

// The virtual modem's state as a JSON object; the tests read "call", "callNumber" and "phoneBooks"
// from it.
QJsonObject SimState(Modem& m) { return m.sim->state(); }

}  // namespace

TEST(QpgsmDevice, BatteryAndSignalAsTheModemReportsThem)
{
    Modem m("nokia-6230i");
    struct Row {
        const char* control;
        QStringList args;
        const char* out;
    } rows[] = {
        {"battery 1 40", {"battery", "--json"}, "{\"charging\":true,\"level\":40}\n"},
        {"battery 0 7", {"battery"}, "battery: 7%\n"},
        {"signal 23 2", {"signal", "--json"}, "{\"quality\":23,\"max\":31}\n"},
        {"signal 99", {"signal", "--json"}, "{\"quality\":0,\"max\":31}\n"},  // 99: no reading
        {"signal 5", {"signal"}, "signal: 5/31\n"},
    };
    // Every row runs against the same modem. Each control line sets what the modem reports before
    // qpgsm reads it, and the next row overrides it; "signal 99" comes out as quality 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        ASSERT_EQ(m.sim->control(row.control), "OK");
        const Result r = Qpgsm(QStringList(row.args) << "--port" << m.path);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, QByteArray(row.out));
    }
    // A terminal without a battery: its driver has no battery command.
    Modem terminal("siemens-mc35i");
    // A driver without the command fails with exit 1 and names the driver in the message.
    const Result r = Qpgsm({"battery", "--port", terminal.path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("qpgsm battery: the driver Siemens M35i[t] has no battery command"))
        << r.err.constData();
}

TEST(QpgsmDevice, DiagnosticsPrintEveryStepWithItsReply)
{
    Modem m("nokia-6230i");
    Result r = Qpgsm({"diag", "--port", m.path, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList lines = Lines(r.out);
    // With --json each diagnostic step is one JSON object per line, and the nokia-6230i profile
    // yields 38 of them.
    ASSERT_EQ(lines.size(), 38) << r.out.constData();
    EXPECT_EQ(lines[0], "{\"command\":\"ATI<cr>\",\"reply\":\"Nokia\\r\\n\\r\\nOK\"}");
    EXPECT_EQ(lines[15], "{\"command\":\"AT+CPBS=?<cr>\",\"reply\":\"+CPBS: "
                         "(\\\"SM\\\",\\\"ME\\\",\\\"DC\\\",\\\"RC\\\",\\\"MC\\\",\\\"FD\\\")\\r\\n\\r\\nOK\"}");
    EXPECT_EQ(lines[31], "{\"command\":\"AT^SIND?<cr>\",\"reply\":\"ERROR\"}");  // reported, and the run goes on
    EXPECT_EQ(lines[37], "{\"command\":\"AT+CNMA=?<cr>\",\"reply\":\"+CNMA: (0-2)\\r\\n\\r\\nOK\"}");

    // The Wavecom Wireless CPU driver adds two steps; text output.
    Modem w("wavecom-wcpu");
    // In text form a step reads "command => reply", with the reply's lines joined by " | ". The
    // empty line between +WBHV and OK shows as nothing between two bars.
    r = Qpgsm({"diag", "--port", w.path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(Lines(r.out).size(), 40);
    EXPECT_EQ(Lines(r.out).last(), "AT+WBHV?<cr> => +WBHV: 0,0 | +WBHV: 1,0 |  | OK");
    EXPECT_TRUE(r.err.contains("40 step(s)"));

    // A step without a reply ends the run without its end notice.
    int initLines = 0;
    {
        // A throwaway modem counts the commands that driver 0's initialisation sends. The block
        // ends it before the silent modem starts.
        Modem probe("nokia-6230i");
        ASSERT_EQ(Qpgsm({"info", "--port", probe.path, "--driver", "0"}).exitCode, 0);
        initLines = probe.Commands();
    }
    qpsim::ModemSimOptions o;
    // Command number initLines + 3 is the third command after the initialisation. Per the expected
    // message, the diagnostics get through two steps and the third, ATI1, gets no reply. With
    // --timeout 300 the run then stops with exit 1 and two printed lines.
    o.dropReplies = {initLines + 3};
    Modem silent("nokia-6230i", o);
    r = Qpgsm({"diag", "--port", silent.path, "--timeout", "300", "--driver", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.out).size(), 2) << r.out.constData();
    EXPECT_TRUE(r.err.contains("qpgsm diag: diagnostics stopped after 2 step(s): timeout: no reply to ATI1"))
        << r.err.constData();
}

TEST(QpgsmDevice, CallAnswerAndHangUp)
{
    Modem m("nokia-6230i");
    struct Row {
        const char* name;
        const char* control;  // before the command
        QStringList args;
        int exitCode;
        const char* out;
        const char* err;
        const char* call;  // the device's call state after it
    } rows[] = {
        {"dial", "", {"call", "--to", "+4930123456"}, 0, "calling +4930123456\n", "", "active"},
        {"hang up", "", {"hangup"}, 0, "hung up\n", "", "idle"},
        {"answer a ringing call", "ring +79035550000", {"answer"}, 0, "answered\n", "", "active"},
        {"other side hangs up", "hangup", {"hangup"}, 0, "hung up\n", "", "idle"},
        // NO CARRIER is a result of another code than the awaited OK: the exchange ends with its time-out.
        {"nothing to answer", "", {"answer"}, 1, "", "qpgsm answer: answer failed: timeout: no reply to ATA", "idle"},
        {"a number that would change the command",
         "",
         {"call", "--to", "123;+CFUN=0"},
         1,
         "",
         "qpgsm call: call failed: '123;+CFUN=0' is not a dial string",
         "idle"},
        {"no number", "", {"call"}, 2, "", "qpgsm call: --to NUMBER is required", "idle"},
    };
    // The rows depend on their order. Each one starts from the call state the row before left on
    // the shared modem, and that state is checked after every row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty control string means nothing is injected before the command.
        if (*row.control) {
            ASSERT_EQ(m.sim->control(row.control), "OK");
        }
        // The 500 ms timeout keeps short the row whose ATA never gets an OK.
        const Result r = Qpgsm(QStringList(row.args) << "--port" << m.path << "--timeout"
                                                     << "500");
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
        EXPECT_EQ(r.out, QByteArray(row.out));
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
        EXPECT_EQ(SimState(m).value("call").toString(), row.call);
    }
    // Hanging up leaves the last caller's number in the state; it is still the one from the ring
    // row.
    EXPECT_EQ(SimState(m).value("callNumber").toString(), "+79035550000");
}

TEST(QpgsmPhonebook, ReadEveryKindOfMemory)
{
    struct Row {
        const char* name;
        const char* profile;
        QStringList args;
        QStringList lines;
    } rows[] = {
        // Drivers that read the used count stop after the last record; the others (Siemens, Samsung, Sony
        // Ericsson) read every location, hence the small memories for them here.
        {"SIM: gap, UCS2 name, kind suffix",
         "nokia-6230i",
         {"--json"},
         {"{\"index\":1,\"phone\":\"+12345678901\",\"caption\":\"Office\",\"memory\":\"sim\",\"phone_type\":"
          "\"unknown\",\"date_time\":null}",
          "{\"index\":2,\"phone\":\"+79161234567\",\"caption\":\"Мама\",\"memory\":\"sim\",\"phone_type\":\"unknown\","
          "\"date_time\":null}",
          "{\"index\":5,\"phone\":\"+4915112345678\",\"caption\":\"Bob\",\"memory\":\"sim\",\"phone_type\":\"mobile\","
          "\"date_time\":null}"}},
        {"missed calls with their dates, numbers in UCS2",
         "siemens-mc35i",
         {"--mem", "missed", "--json"},
         {"{\"index\":1,\"phone\":\"+74951112233\",\"caption\":\"Офис\",\"memory\":\"missed\",\"phone_type\":"
          "\"unknown\",\"date_time\":\"2024-02-29T13:05:00\"}",
          "{\"index\":2,\"phone\":\"+79035556677\",\"caption\":\"\",\"memory\":\"missed\",\"phone_type\":\"unknown\","
          "\"date_time\":\"2024-02-29T12:00:00\"}"}},
        {"phone memory, text",
         "nokia-6230i",
         {"--mem", "phone"},
         {"1 +79031112233 Иван Петров", "2 84951234567 Reception (work)", "4 0611 Сервис"}},
        {"full fixed-dialling list, numbers in UCS2",
         "se-t630",
         {"--mem", "fixed"},
         {"1 +79161234567 Мама", "2 +12345678901 Office", "3 112 SOS"}},
        {"Nokia call list: the driver reads no date",
         "nokia-6230i",
         {"--mem", "dialed"},
         {"1 +79161234567 Мама", "2 +12345678901 Office"}},
    };
    // Each row gets a fresh modem of its own profile, so the rows share no phone book state.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Modem m(row.profile);
        const Result r = Qpgsm(QStringList{"phonebook", "read", "--port", m.path} << row.args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(Lines(r.out), row.lines) << r.out.constData();
    }
}

TEST(QpgsmPhonebook, WriteDeleteSaveAndShow)
{
    Modem m("nokia-6230i");
    auto used = [&] { return SimState(m).value("phoneBooks").toObject().value("SM").toObject().value("used").toInt(); };
    // The SIM book of this profile holds three records at first. Writing location 3 raises its
    // used count to 4.
    Result r = Qpgsm({"phonebook", "write", "--port", m.path, "--index", "3", "--phone", "+79035550000", "--name",
                      "Пётр", "--kind", "work"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "written sim 3\n");
    EXPECT_EQ(used(), 4);

    QTemporaryDir dir;
    const QString file = dir.filePath("book.txt");
    // --save also writes the records to a file, which "phonebook show" then reads with no modem.
    // The summary on stderr gives the record count, the memory and its used/total counts.
    r = Qpgsm({"phonebook", "read", "--port", m.path, "--save", file});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(Lines(r.out), QStringList({"1 +12345678901 Office", "2 +79161234567 Мама", "3 +79035550000 Пётр (work)",
                                         "5 +4915112345678 Bob (mobile)"}));
    EXPECT_TRUE(r.err.contains("4 record(s) in sim (SM), 4 of 250 used")) << r.err.constData();

    r = Qpgsm({"phonebook", "show", file, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList shown = Lines(r.out);
    ASSERT_EQ(shown.size(), 4) << r.out.constData();
    // Read back from the saved file, the entry written with --kind work has phone_type "unknown",
    // while the device read above printed "(work)".
    EXPECT_EQ(shown[2], "{\"index\":3,\"phone\":\"+79035550000\",\"caption\":\"Пётр\",\"memory\":\"sim\",\"phone_"
                        "type\":\"unknown\",\"date_time\":null}");

    // Deleting location 3 brings the used count back to 3.
    r = Qpgsm({"phonebook", "delete", "--port", m.path, "--index", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "deleted sim 3\n");
    EXPECT_EQ(used(), 3);

    struct Row {
        const char* name;
        QStringList args;
        int exitCode;
        const char* err;
    } rows[] = {
        {"bad memory", {"read", "--mem", "car"}, 2, "qpgsm phonebook read: bad memory 'car'"},
        {"write without index", {"write", "--phone", "1", "--name", "x"}, 2, "--index N is required"},
        {"bad kind",
         {"write", "--index", "1", "--phone", "1", "--name", "x", "--kind", "pager"},
         2,
         "bad kind 'pager'"},
        {"a name that would end the quoted field",
         {"write", "--index", "9", "--phone", "1", "--name", "a\",\"b"},
         1,
         "qpgsm phonebook write: write failed: the phone must be a dial string"},
        {"call lists are not written",
         {"write", "--mem", "missed", "--index", "1", "--phone", "1", "--name", "x"},
         1,
         "qpgsm phonebook write: write failed: "},
        {"no such file", {"show", "/nonexistent/book.txt"}, 1, "cannot read /nonexistent/book.txt"},
        {"unknown sub-command", {"list"}, 2, "unknown sub-command 'list'"},
    };
    // In these rows bad arguments end with exit 2 and refused operations with exit 1. No row may
    // print anything on stdout.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList args = QStringList{"phonebook"} << row.args;
        // Only the device sub-commands get a port and a short timeout; "show" reads a file, and
        // "list" is rejected before any port is used.
        if (row.args[0] != "show" && row.args[0] != "list")
            args << "--port" << m.path << "--timeout"
                 << "500";
        r = Qpgsm(args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    }
    // None of the failed writes above changed the SIM book.
    EXPECT_EQ(used(), 3);
}

// Regression: counts the phone did not give were printed as numbers (-1, or "0 of 0 used" before any
// reply), not as unknown.
TEST(QpgsmPhonebook, CountsThePhoneDoesNotGiveAreShownAsUnknown)
{
    qpsim::ModemSimOptions o;
    // Without counts from the modem, the total is reported as unknown rather than as a number.
    o.phoneBookCounts = false;  // +CPBS? names the memory only
    Modem m("nokia-6230i", o);
    const Result r = Qpgsm({"phonebook", "read", "--port", m.path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.contains("record(s) in sim (SM), 1 of unknown used")) << r.err.constData();
}

// Regression: writing on a model whose driver has no phone book blamed the input ("the phone must be a
// dial string ...").
TEST(QpgsmPhonebook, DriverWithoutAPhoneBookSaysSo)
{
    // This profile's driver has no phone book. Write, read and delete must each fail with exit 1
    // and say so, without blaming the dial string.
    Modem m("nokia-6120");
    const QList<QStringList> commands = {
        {"write", "--index", "1", "--phone", "+4930", "--name", "Bob"}, {"read"}, {"delete", "--index", "1"}};
    for (const QStringList& c : commands) {
        SCOPED_TRACE(c.join(' ').toStdString());
        const Result r = Qpgsm(QStringList{"phonebook"} << c << "--port" << m.path);
        EXPECT_EQ(r.exitCode, 1) << r.err.constData();
        EXPECT_TRUE(r.err.contains("has no phone book")) << r.err.constData();
        EXPECT_FALSE(r.err.contains("dial string")) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    }
}
