// qpgsm at: one raw command through TqpComm on a real pseudo-terminal, the test playing the modem.
#include "ptyfixture.h"

#include <QProcess>

#include <gtest/gtest.h>

#ifdef QP_QPGSM_PATH

using qptest::PollUntil;
using qptest::Pty;

namespace {

// exitCode stays -1 when the program did not start, crashed or was killed; modemGot is what the
// test, acting as the modem, read from the pty.
struct AtRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QByteArray modemGot;
};

// Starts qpgsm at on the pty; when the command line arrives, answers with aReply (unless empty).
AtRun runAt(Pty& aPty, const QStringList& aArgs, const QByteArray& aExpectCommand, const QByteArray& aReply)
{
    AtRun r;
    QProcess p;
    // QP_QPGSM_PATH is set at build time; without it this whole file compiles to nothing.
    p.start(QStringLiteral(QP_QPGSM_PATH), QStringList{QStringLiteral("at")} + aArgs);
    if (!p.waitForStarted(5000)) return r;
    // An empty expected command means the program should fail before it writes, so the pty is
    // neither read nor answered.
    if (!aExpectCommand.isEmpty()) {
        // Reads as many bytes as the expected command has, waiting up to 5 s.
        r.modemGot = aPty.Read(aExpectCommand.size(), 5000);
        if (!aReply.isEmpty()) aPty.Write(aReply);
    }
    // Waits at most 10 s and then kills the program, so one that hangs cannot block the suite.
    PollUntil([&] { return p.state() == QProcess::NotRunning; }, 10000);
    if (p.state() != QProcess::NotRunning) p.kill();
    p.waitForFinished(2000);
    // A killed or crashed program counts as -1, never as its exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace

// A command without a line end gets "\r" appended, and one that already ends in "\r" is sent
// unchanged; the reply is printed raw, echo included.
TEST(QpgsmAt, SendsOneCommandAndPrintsTheRawReply)
{
    struct Row {
        const char* name;
        QString command;
        QByteArray sent;
        QByteArray reply;
        // 0 for OK and for the "> " prompt, 1 for ERROR and +CME ERROR; an unsolicited +CMTI
        // before OK does not end the wait.
        int exitCode;
    } rows[] = {
        {"ok with echo", "AT+CSQ", "AT+CSQ\r", "AT+CSQ\r\r\n+CSQ: 20,0\r\n\r\nOK\r\n", 0},
        {"line end kept", "ATI\r", "ATI\r", "\r\nNokia\r\n\r\nOK\r\n", 0},
        {"error", "AT+CPBR=999", "AT+CPBR=999\r", "\r\nERROR\r\n", 1},
        {"cme error", "AT+CPIN?", "AT+CPIN?\r", "\r\n+CME ERROR: 10\r\n", 1},
        {"sms prompt", "AT+CMGS=23", "AT+CMGS=23\r", "\r\n> ", 0},
        {"notice before ok", "AT", "AT\r", "\r\n+CMTI: \"SM\",3\r\n\r\nOK\r\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh pty for each row, so no bytes left from an earlier row can reach the next.
        Pty pty;
        ASSERT_TRUE(pty.Ok());
        const AtRun r = runAt(pty,
                              {QStringLiteral("--port"), pty.SlavePath(), row.command, QStringLiteral("--timeout"),
                               QStringLiteral("5000")},
                              row.sent, row.reply);
        EXPECT_EQ(r.modemGot, row.sent);
        EXPECT_EQ(r.out, row.reply);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
    }
}

TEST(QpgsmAt, NoFinalCodeWithinTheTimeOutPrintsWhatCame)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    // The 300 ms time-out expires because the reply never brings a final result code.
    const AtRun r = runAt(pty,
                          {QStringLiteral("--port"), pty.SlavePath(), QStringLiteral("AT+CSQ"),
                           QStringLiteral("--timeout"), QStringLiteral("300")},
                          "AT+CSQ\r", "\r\n+CSQ: 20,0\r\n");
    // Exit code 3 means a time-out: the partial reply still goes to stdout, and stderr names the
    // limit.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, QByteArray("\r\n+CSQ: 20,0\r\n"));
    EXPECT_TRUE(r.err.contains("no final result code within 300 ms")) << r.err.constData();
}

TEST(QpgsmAt, BadUsageAndPortsThatCannotBeOpened)
{
    Pty pty;
    struct Row {
        const char* name;
        QStringList args;
        const char* message;
    } rows[] = {
        {"no port", {QStringLiteral("AT")}, "usage:"},
        {"no command", {QStringLiteral("--port"), QStringLiteral("/dev/null")}, "usage:"},
        {"bad time-out",
         {QStringLiteral("--port"), pty.SlavePath(), QStringLiteral("AT"), QStringLiteral("--timeout"),
          QStringLiteral("soon")},
         "bad time-out"},
        {"missing device",
         {QStringLiteral("--port"), QStringLiteral("/dev/qp-no-such-port"), QStringLiteral("AT")},
         "cannot open /dev/qp-no-such-port"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AtRun r = runAt(pty, row.args, QByteArray(), QByteArray());
        // Exit code 2 covers both a usage error and a port that cannot be opened, always with
        // nothing on stdout.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(row.message)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

#endif  // QP_QPGSM_PATH
