// The processor through TqpComm against the virtual modem (qp-modemsim) on a real pseudo-terminal.
// The program is taken from the build tree beside this test (tools/modemsim/qp-modemsim); the tests are
// skipped when it has not been built.
#include "at/atprocessor.h"
#include "drivers/builtindrivers.h"
#include "platform/qpcomm.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "../common/qptest.h"

#include <gtest/gtest.h>

#include <map>

using namespace qp;

namespace {

// Wraps the common helper that provides the application object the fixture's Qt objects run under.
void ensureApp() { qptest::EnsureApp(); }

// Waits through the common helper until aDone returns true or aMs milliseconds pass. The tests
// treat a false result as a failure.
template <class F>
bool pollUntil(F aDone, int aMs = 10000)
{
    return qptest::PollUntil(aDone, aMs);
}

// Finds the simulator relative to the running test binary. /proc/self/exe gives the binary's real
// path, and the simulator is looked for two folders above the binary's folder. A binary at
// build/tests/at/t looks for build/tools/modemsim/qp-modemsim. An empty result, when the file is
// missing or not executable, makes SetUp skip the test.
QString modemSimPath()
{
    const QString here = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString path = QFileInfo(here).dir().absoluteFilePath(QStringLiteral("../../tools/modemsim/qp-modemsim"));
    return QFileInfo(path).isExecutable() ? QFileInfo(path).canonicalFilePath() : QString();
}

// Processor under test with fixed operation ids, so the tests can name operations by string, plus
// a count of finished queues.
class SimProcessor : public TqpCustomATProcessor {
public:
    static int32_t IdOf(const std::u16string& aName)
    {
        // Only these four operations get their own ids. Any other name maps to 1000, so the steps
        // of different unlisted operations share one id.
        static const std::map<std::u16string, int32_t> ids = {
            {u"gsmDetect", 1}, {u"gsmGetSignalStatus", 2}, {u"gsmGetIMEI", 3}, {u"gsmSetPDUMode", 4}};
        const auto it = ids.find(aName);
        return it == ids.end() ? 1000 : it->second;
    }
    int finished = 0;

protected:
    // Each driver step is identified through IdOf by its operation name, so the ids passed to
    // CmdExecute and QueueAddCommand below are the ones IdOf returns.
    int32_t CommandIdOf(const TATCommand& aEntry) override { return IdOf(aEntry.fName); }
    void DoQueueFinished() override
    {
        // QueueRunsToTheEnd polls this count. The base handling still runs after it.
        ++finished;
        TqpCustomATProcessor::DoQueueFinished();
    }
};

class ATProcessorModemSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        const QString program = modemSimPath();
        if (program.isEmpty()) GTEST_SKIP() << "qp-modemsim is not built";
        sim.setProgram(program);
        sim.setArguments({QStringLiteral("--profile"), QStringLiteral("nokia-6230i")});
        // Separate channels keep the simulator's diagnostics out of standard output, whose first
        // line is read as the device name. Standard error is shown only if that line never
        // arrives.
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        sim.start();
        ASSERT_TRUE(sim.waitForStarted(5000));
        ASSERT_TRUE(pollUntil([&] { return sim.canReadLine(); })) << sim.readAllStandardError().constData();
        // The simulator's first output line is the path of its pseudo-terminal, which the port
        // opens.
        device = QString::fromLocal8Bit(sim.readLine()).trimmed();
        ASSERT_FALSE(device.isEmpty());

        // The Nokia 6230i text matches the simulator profile chosen above. It is the only driver
        // added, hence index 0.
        const auto text = drivers::TextByName(std::string_view("qpgsm_Nokia6230i"));
        ASSERT_TRUE(text.has_value());
        proc.AddDriverFromText(QStringLiteral("Nokia 6230i"),
                               QString::fromLatin1(text->data(), qsizetype(text->size())));
        proc.SetDriverIndex(0);
        proc.SetTimeOut(5000);
        comm.SetDeviceName(device);
        comm.SetDataProcessor(&proc);
        proc.SetActive(true);
        // The port is opened last, after the driver, the time-out and the processor are in place.
        ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    }
    void TearDown() override
    {
        // The port is closed before the simulator is stopped. When SetUp skipped, the process
        // never started and its state is NotRunning, so nothing is terminated.
        comm.Close();
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            // Terminate asks the process to end and kill follows after 3 seconds. The second wait
            // then collects the process.
            if (!sim.waitForFinished(3000)) sim.kill();
            sim.waitForFinished(3000);
        }
    }

    QProcess sim;
    QString device;
    TqpComm comm;
    SimProcessor proc;
};

}  // namespace

TEST_F(ATProcessorModemSim, SimpleExchangesOverARealPseudoTerminal)
{
    // A reply code of 0 is the plain OK, as in the driver's reply list.
    ASSERT_TRUE(proc.CmdSendAndWait("AT\r"));
    EXPECT_TRUE(proc.ReplyLast().sData.endsWith("\r\nOK\r\n")) << proc.ReplyLast().sData.constData();
    EXPECT_EQ(proc.ResponseCode(proc.ReplyLast().idResponse), 0);

    // The reply comes back as text. Only its +CSQ: prefix is checked, since the signal values are
    // the simulator's.
    const QString csq = proc.CmdSendAndWaitResult("AT+CSQ\r");
    EXPECT_TRUE(csq.contains(QStringLiteral("+CSQ: "))) << csq.toStdString();

    // An unknown command is still answered, so the wait succeeds and the reply itself carries the
    // error.
    ASSERT_TRUE(proc.CmdSendAndWait("AT+QPNOSUCHCOMMAND\r"));
    EXPECT_TRUE(proc.ReplyLast().IsError());
}

TEST_F(ATProcessorModemSim, DetectionStepsCompleteWithTheDetectionPatterns)
{
    // The driver's detection runs ATI3 as step 2 and expects code 109. The simulator's answer
    // matches the Nokia 6230i detection pattern.
    ASSERT_TRUE(proc.CmdExecute(SimProcessor::IdOf(u"gsmDetect")));
    EXPECT_EQ(proc.ResponseCode(proc.ReplyLast().idResponse), 109);
    EXPECT_TRUE(proc.ReplyLast().sData.contains("Nokia 6230i")) << proc.ReplyLast().sData.constData();
    // The reply records which driver step produced it, here step 2 of gsmDetect.
    EXPECT_EQ(proc.ReplyLast().idDriverCmd, proc.Driver()->IndexOfCommand(SimProcessor::IdOf(u"gsmDetect"), 2));
}

TEST_F(ATProcessorModemSim, QueueRunsToTheEnd)
{
    proc.QueueClear();
    proc.QueueAddText(QStringLiteral("ATE0\r"));
    proc.QueueAddCommand(SimProcessor::IdOf(u"gsmSetPDUMode"));
    proc.QueueAddCommand(SimProcessor::IdOf(u"gsmGetSignalStatus"));
    proc.QueueAddText(QStringLiteral("AT+CGSN\r"));
    // Two raw texts and two operations were added, and only a lower bound on the queue's size is
    // checked.
    ASSERT_GE(proc.Queue().size(), 3);
    proc.QueueStart();
    // Completion is signalled through DoQueueFinished, and exactly one call is expected.
    ASSERT_TRUE(pollUntil([&] { return proc.finished == 1; }));
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_FALSE(proc.ReplyLast().IsError());
    // AT+CGSN, the last entry, asks for the IMEI, so the final reply carries useful data.
    EXPECT_FALSE(proc.ReplyLast().sDataUseful.isEmpty()) << "the IMEI";
}

TEST_F(ATProcessorModemSim, MessageThroughThePrompt)
{
    ASSERT_TRUE(proc.CmdSendAndWait("ATE0\r"));
    ASSERT_TRUE(proc.CmdSendAndWait("AT+CMGF=0\r"));
    // SMS-SUBMIT to +4917012345 6, text "Test" in the default alphabet (TS 23.040 9.2.2.2): 17 octets
    // after the empty service-centre field.
    proc.CmdSend("AT+CMGS=17\r");
    // Code 101 is the driver's prompt pattern, CR LF followed by '>'. The expectation is set after
    // the send and before the wait.
    proc.SetExpectedReply(101);
    ASSERT_TRUE(proc.WaitReply());
    EXPECT_EQ(proc.ResponseCode(proc.ReplyLast().idResponse), 101);
    // The PDU is 36 hex digits, 18 octets: the empty service-centre octet plus the 17 announced by
    // AT+CMGS. Byte 26 (Ctrl-Z) ends the message after the prompt.
    proc.CmdSend(QByteArray("0001000B919471103254F6000004D4F29C0E") + char(26));
    ASSERT_TRUE(proc.WaitReply());
    EXPECT_FALSE(proc.ReplyLast().IsError()) << proc.ReplyLast().sData.constData();
    // The driver's "+CMGS:" notice pattern ended the working reply before the reference; what OK
    // completes is the reference itself.
    bool isNumber = false;
    // Only whether the useful data parses as an integer is checked.
    proc.ReplyLast().sDataUseful.toInt(&isNumber);
    EXPECT_TRUE(isNumber) << proc.ReplyLast().sData.constData();
}

TEST_F(ATProcessorModemSim, ModemGoingAwayEndsTheWait)
{
    proc.CmdSend("AT+CSQ\r");  // answered; then the modem goes away before the next one
    ASSERT_TRUE(proc.WaitReply());
    // The simulator is killed after the first exchange completed, so the next send has no peer.
    sim.kill();
    proc.CmdSend("AT\r");
    // With no answer, the wait gives up within its 10-second limit and reports false.
    EXPECT_FALSE(proc.WaitReply(nullptr, 10000));
    // The port notices the lost device and closes by itself.
    EXPECT_TRUE(pollUntil([&] { return !comm.IsOpen(); }));
}
