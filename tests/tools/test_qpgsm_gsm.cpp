// qpgsm info, send, list, read, delete and listen: the real program against the virtual modem on a
// pseudo-terminal. Exit statuses and outputs.
#include "qpgsmrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace qpgsmtest;

// Each test builds its own modem from a named device profile and drives the real program against
// `m.path`; expectations are matched on line prefixes, so extra lines or trailing text do not fail
// the test.
TEST(QpgsmGsm, InfoPrintsWhatTheInitialisationLearnt)
{
    Modem m("siemens-mc35i");
    const Result r = Qpgsm({"info", "--port", m.path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList lines = Lines(r.out);
    // Entries that end in blanks, such as "version:" and "battery:", check only that the field is
    // printed, because their values are not fixed by this test.
    for (const char* expected :
         {"driver:          8 ", "manufacturer:    SIEMENS", "model:           MC35i",
          "version:         ", "IMEI:            351234567890123", "IMSI:            250991234567890",
          "PIN status:      Ready", "memory read:     SM 0/30", "memory write:    SM 0/30", "memory special:  SM 0/30",
          "memory types:    read ", "battery:         ", "signal:          17/31"}) {
        SCOPED_TRACE(expected);
        // A line passes if it starts with the expected text, so the order of the lines does not
        // matter.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
            return l.startsWith(QLatin1String(expected));
        })) << r.out.constData();
    }

    // The second run forces driver 8 with `--driver`, the same number the text run reported, and
    // asks for JSON; the whole of stdout must then parse as one object.
    const Result j = Qpgsm({"info", "--port", m.path, "--json", "--driver", "8"});
    ASSERT_EQ(j.exitCode, 0) << j.err.constData();
    // If stdout is not valid JSON, this yields an empty object, so every check below fails with a
    // default value rather than crashing.
    const QJsonObject o = QJsonDocument::fromJson(j.out).object();
    EXPECT_EQ(o.value("driver").toInt(), 8);
    EXPECT_EQ(o.value("model").toString(), "MC35i");
    EXPECT_EQ(o.value("imei").toString(), "351234567890123");
    EXPECT_EQ(o.value("pin").toString(), "Ready");
    EXPECT_EQ(o.value("memoryRead").toObject().value("total").toInt(), 30);
    EXPECT_EQ(o.value("signal").toObject().value("quality").toInt(), 17);
}

// The rows differ in device profile, the PIN the simulated SIM holds, and extra arguments; success
// is checked on stdout, and failure on exit 1 plus a message on stderr.
TEST(QpgsmGsm, InfoPinStatesAndFailures)
{
    struct Row {
        const char* name;
        const char* profile;
        const char* simPin;
        QStringList args;
        int exitCode;
        const char* out;  // in stdout (exit 0) or stderr
    } rows[] = {
        {"PIN given", "siemens-mc35i", "1357", {"--pin", "1357"}, 0, "PIN status:      SIM PIN"},
        {"wrong PIN",
         "siemens-mc35i",
         "1357",
         {"--pin", "2468"},
         1,
         "initialisation failed: the modem refused the PIN (ERROR)"},
        {"PIN needed, none given",
         "siemens-mc35i",
         "1357",
         {},
         1,
         "initialisation failed: the SIM needs its PIN (--pin)"},
        {"silent device", "silent", "", {"--timeout", "40"}, 1, "initialisation failed: timeout: no reply to AT"},
        {"no such port",
         "siemens-mc35i",
         "",
         {"--port", "/dev/qp-no-such-port"},
         1,
         "cannot open /dev/qp-no-such-port"},
    };
    // Every row gets a fresh modem and its own log file, so the PIN searches below look only at
    // this row's run.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qpsim::ModemSimOptions o;
        o.pin = QString::fromLatin1(row.simPin);
        Modem m(row.profile, o);
        const QString log = m.dir.filePath("engine.log");
        QStringList args = {"info"};
        // The "no such port" row brings its own `--port`, so the modem's path is added only when
        // the row has none.
        if (!row.args.contains("--port")) args << "--port" << m.path;
        args << row.args << "--log" << log;
        const Result r = Qpgsm(args, 60000);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
        // The expected text is looked for in stdout when the row expects exit 0, and in stderr
        // otherwise.
        EXPECT_TRUE((row.exitCode == 0 ? r.out : r.err).contains(row.out)) << r.out.constData() << r.err.constData();
        // The PIN never shows: not in the output, not in the diagnostic log.
        QFile f(log);
        // A log that cannot be opened counts as empty, so the PIN searches below still run.
        const QByteArray logText = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        // Only the "no such port" row may leave the log empty; every other row must have written
        // something, or the PIN search below would prove nothing.
        if (std::string(row.name) != "no such port") {
            EXPECT_FALSE(logText.isEmpty());
        }
        // Both the SIM's PIN and the wrong one are searched for in every row, including rows that
        // pass no `--pin` at all.
        for (const char* pin : {"1357", "2468"}) {
            EXPECT_FALSE(r.out.contains(pin));
            EXPECT_FALSE(r.err.contains(pin));
            EXPECT_FALSE(logText.contains(pin)) << "PIN in the log";
        }
        // When a PIN was sent, the log must still show the command, with the digits replaced by
        // asterisks.
        if (row.args.contains("--pin")) {
            EXPECT_TRUE(logText.contains("AT+CPIN=****"));
        }
    }
}

// Rows inject a network failure or a dropped reply into the send and check the printed references,
// the exit status and how many messages the modem accepted.
TEST(QpgsmGsm, SendPrintsTheReferenceOfEachPart)
{
    // Command lines of detection and initialisation, to aim a fault at the send that follows.
    int initLines = 0;
    {
        // A throw-away `info` run counts the command lines of detection and initialisation; this
        // assumes `send` runs the same lines before its own.
        Modem probe("siemens-mc35i");
        ASSERT_EQ(Qpgsm({"info", "--port", probe.path}).exitCode, 0);
        initLines = probe.Commands();
    }
    struct Row {
        const char* name;
        QString text;
        // Passed to `o.failMessage`; the "network error" row sets 1 and expects +CMS ERROR 500 and
        // nothing submitted.
        int failMessage;
        int dropLine;  // after the initialisation's lines
        int exitCode;
        QStringList out;
        const char* err;
        // Compared with `m.Submitted()`: a 300-character text is expected to go out as two parts,
        // each with its own reference counted from 0.
        int submitted;
    } rows[] = {
        {"single part", "Hello", 0, 0, 0, {"part 1/1: reference 0"}, "", 1},
        {"two parts",
         QString(300, QLatin1Char('x')),
         0,
         0,
         0,
         {"part 1/2: reference 0", "part 2/2: reference 1"},
         "",
         2},
        {"UCS2 text", QStringLiteral("Привет, мир"), 0, 0, 0, {"part 1/1: reference 0"}, "", 1},
        {"network error", "Hello", 1, 0, 1, {}, "qpgsm send: failed: +CMS ERROR: 500", 0},
        {"modem stops answering", "Hello", 0, 1, 1, {}, "qpgsm send: failed: timeout", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qpsim::ModemSimOptions o;
        o.failMessage = row.failMessage;
        // The modem counts command lines from one, so `initLines + 1` is the first line of the
        // send; its reply is suppressed and the program must give up with a timeout.
        if (row.dropLine) o.dropReplies = {initLines + row.dropLine};
        Modem m("siemens-mc35i", o);
        const Result r =
            Qpgsm({"send", "--port", m.path, "--to", "+4912345678", "--text", row.text, "--timeout", "500"});
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
        EXPECT_EQ(Lines(r.out), row.out);
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
        EXPECT_EQ(m.Submitted(), row.submitted);
    }
}

// Two messages are stored through the modem's control channel, then listed as text and as JSON,
// and finally read and deleted through the program.
TEST(QpgsmGsm, StoredMessagesListReadDelete)
{
    Modem m("siemens-mc35i");
    // The `"\\n"` in the source reaches the modem as a backslash and an n, which the `sms` control
    // verb turns into a real line break.
    ASSERT_EQ(m.sim->control("sms +4911 first"), "OK stored SM 1");
    ASSERT_EQ(m.sim->control("sms +4922 second\\nline"), "OK stored SM 2");

    Result r = Qpgsm({"list", "--port", m.path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2) << r.out.constData();
    EXPECT_TRUE(lines[0].startsWith("SM 1 from ") && lines[0].endsWith(": first")) << lines[0].toStdString();
    // The plain listing writes the line break back as a backslash and an n, keeping one line per
    // message.
    EXPECT_TRUE(lines[1].endsWith(": second\\nline")) << lines[1].toStdString();

    // `--memory` is given in lower case here, while the JSON reports "SM"; each message is its own
    // JSON line.
    r = Qpgsm({"list", "--port", m.path, "--json", "--memory", "sm"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(second.value("index").toInt(), 2);
    EXPECT_EQ(second.value("memory").toString(), "SM");
    EXPECT_EQ(second.value("text").toString(), "second\nline");
    // Only the tail of the sender is checked, so the test does not depend on how the number's
    // prefix is formatted.
    EXPECT_TRUE(second.value("from").toString().endsWith("4922"));

    struct Row {
        const char* name;
        QStringList args;
        int exitCode;
        const char* out;
        const char* err;
    } rows[] = {
        {"read", {"read", "2"}, 0, ": second\\nline", ""},
        {"read json", {"read", "1", "--json"}, 0, "\"text\":\"first\"", ""},
        {"read empty slot", {"read", "9"}, 1, "", "qpgsm read: read failed: +CMS ERROR: 321"},
        {"delete", {"delete", "1"}, 0, "deleted SM 1", ""},
        {"read deleted", {"read", "1"}, 1, "", "+CMS ERROR: 321"},
    };
    // The rows share one modem and run in order: "read deleted" depends on the "delete" row before
    // it, and slot 9 was never filled.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        r = Qpgsm(QStringList(row.args) << "--port" << m.path << "--timeout"
                                        << "400");
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
        EXPECT_TRUE(r.out.contains(row.out)) << r.out.constData();
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
    }
    // Two messages were stored and one was deleted, so one is left.
    EXPECT_EQ(m.sim->state().value("stored").toInt(), 1);
}

// For each `--mode`, a new message, a ring and a status report are injected one after another, and
// the kinds of JSON lines printed are compared; `notify` is expected to say only that a message
// was stored, without its text.
TEST(QpgsmGsm, ListenPrintsMessagesReportsAndRingsUntilInterrupted)
{
    struct Row {
        const char* mode;
        QStringList expected;  // "event" of each JSON line, in order
        bool withText;
        int signal;  // what ends it
    } rows[] = {
        {"notify", {"stored", "ring", "report"}, false, SIGINT},
        {"read", {"message", "ring", "report"}, true, SIGTERM},
        {"direct", {"message", "ring", "report"}, true, SIGINT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        Modem m("siemens-mc35i");
        QProcess p;
        // `listen` runs until it gets a signal, so it is started directly instead of through
        // `Qpgsm`.
        p.start(QStringLiteral(QP_QPGSM_PATH), {"listen", "--port", m.path, "--mode", row.mode, "--json"});
        ASSERT_TRUE(p.waitForStarted(5000));
        QByteArray err, out;
        // Nothing is injected until stderr says "listening on", so no event can reach the modem
        // before the listener is waiting for it.
        ASSERT_TRUE(WaitFor([&] {
            p.waitForReadyRead(20);
            err += p.readAllStandardError();
            return err.contains("listening on");
        })) << err.constData();
        // One at a time: a new-message notice waits for its own commands, a ring is reported at once.
        auto waitLines = [&](int n) {
            return WaitFor([&] {
                p.waitForReadyRead(20);
                out += p.readAllStandardOutput();
                return out.count('\n') >= n;
            });
        };
        // Only "OK" is compared because the reply goes on to name the storage slot.
        EXPECT_EQ(m.sim->control("sms +4933 hello there").left(2), "OK");
        ASSERT_TRUE(waitLines(1)) << out.constData();
        EXPECT_EQ(m.sim->control("ring +4955"), "OK");
        ASSERT_TRUE(waitLines(2)) << out.constData();
        // A status report for the reference 0 (routed directly to the terminal by this device).
        EXPECT_EQ(m.sim->control("report 0 0").left(2), "OK");
        ASSERT_TRUE(waitLines(3)) << out.constData();
        ::kill(pid_t(p.processId()), row.signal);
        const Result r = Finish(p, 10000);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        // Adds any output written after the last wait.
        out += r.out;
        const QStringList lines = Lines(out);
        QStringList events;
        for (const QString& l : lines)
            events.append(QJsonDocument::fromJson(l.toUtf8()).object().value("event").toString());
        EXPECT_EQ(events, row.expected) << out.constData();
        // The fields are inspected only when there are exactly three lines; a wrong count is
        // already reported by the events comparison, and indexing would go out of range.
        if (lines.size() == 3) {
            const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
            // In `notify` mode there is no "text" key, and `toString()` of a missing value is
            // empty.
            EXPECT_EQ(first.value("text").toString(), row.withText ? "hello there" : "");
            EXPECT_EQ(QJsonDocument::fromJson(lines[1].toUtf8()).object().value("number").toString(), "+4955");
            // Status 0 is the one injected by "report 0 0".
            EXPECT_EQ(QJsonDocument::fromJson(lines[2].toUtf8()).object().value("status").toInt(), 0);
        }
    }
}

// A notice during the initialisation is handled after it; the initialisation is not repeated.
TEST(QpgsmGsm, NoticeDuringInitialisationDoesNotInterruptIt)
{
    qpsim::ModemSimOptions o;
    o.delayMs = 20;  // room to speak while the initialisation runs
    Modem m("siemens-mc35i", o);
    const QString log = m.dir.filePath("engine.log");
    QProcess p;
    p.start(QStringLiteral(QP_QPGSM_PATH), {"info", "--port", m.path, "--driver", "8", "--log", log});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Four command lines means the initialisation is under way; the 20 ms reply delay leaves room
    // to inject the notice before it ends.
    ASSERT_TRUE(WaitFor([&] { return m.Commands() >= 4; }));
    // A new-message notice for SM 1 arrives while `info` is still initialising.
    EXPECT_EQ(m.sim->control("notice +CMTI: \"SM\",1"), "OK");
    const Result r = Finish(p);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("PIN status:      Ready")) << r.out.constData();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    // The manufacturer query appears once in the log, so the notice did not restart the
    // initialisation.
    EXPECT_EQ(written.count("send:AT+CGMI"), 1) << written.constData();
}

// Each bad command line must exit 2, print a message on stderr and leave stdout empty.
TEST(QpgsmGsm, UsageErrorsExitTwo)
{
    struct Row {
        const char* name;
        QStringList args;
        const char* err;
    } rows[] = {
        {"no port", {"info"}, "--port PATH is required"},
        {"unknown option", {"info", "--port", "/dev/null", "--colour"}, "unknown option '--colour'"},
        {"bad time-out", {"info", "--port", "/dev/null", "--timeout", "soon"}, "bad time-out"},
        {"bad driver", {"info", "--port", "/dev/null", "--driver", "99"}, "bad driver '99'"},
        {"send without text",
         {"send", "--port", "/dev/null", "--to", "+491"},
         "--to NUMBER and --text TEXT are required"},
        {"read without index", {"read", "--port", "/dev/null"}, "missing INDEX"},
        {"bad index", {"delete", "x", "--port", "/dev/null"}, "bad INDEX 'x'"},
        {"bad mode", {"listen", "--port", "/dev/null", "--mode", "loud"}, "bad mode 'loud'"},
        {"option without value", {"send", "--port", "/dev/null", "--text", "hi", "--to"}, "--to needs a value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = Qpgsm(row.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Text that is not UTF-8 (a shell passes the raw bytes).
    QProcess p;
    // The invalid byte (octal 377) goes through the shell because `QProcess` arguments are
    // `QString`s and would be encoded as valid UTF-8; `$0` is the program path given after the
    // script.
    p.start("/bin/sh",
            {"-c", "exec \"$0\" send --port /dev/null --to +491 --text \"$(printf 'a\\377b')\"", QP_QPGSM_PATH});
    const Result r = Finish(p);
    EXPECT_EQ(r.exitCode, 2);
    // Invalid UTF-8 in an argument counts as a usage error, with the same exit status 2 as the
    // table above.
    EXPECT_TRUE(r.err.contains("the value of --text is not valid UTF-8")) << r.err.constData();
}
