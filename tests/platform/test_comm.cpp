// TqpComm on a real pseudo-terminal, TqpMemoryComm, and the data-processor base.
#include "platform/qpcomm.h"
#include "platform/qpmemorycomm.h"
#include "ptyfixture.h"

#include <QFile>
#include <QTemporaryDir>

#include "../common/qptest.h"

#include <gtest/gtest.h>

using namespace qp;
using qptest::PollUntil;
using qptest::Pty;

namespace {

using qptest::MemoryLog;

// Records what the port hands over.
class RecordingProcessor : public TqpCustomDataProcessor {
public:
    // Every byte delivered while active, concatenated; chunks keeps one entry per delivery so that
    // tests can count deliveries.
    QByteArray received;
    QList<QByteArray> chunks;
    // Counts of open and close notifications, used to prove that each arrives exactly once.
    int opened = 0;
    int closed = 0;
    void DoProcessing(const char* aData, qsizetype aLen, int& aResult) override
    {
        // Only the recording depends on Active. The base call below runs regardless, which is how
        // a chained processor still receives bytes while this one is inactive.
        if (Active()) {
            received.append(aData, aLen);
            chunks.append(QByteArray(aData, aLen));
        }
        TqpCustomDataProcessor::DoProcessing(aData, aLen, aResult);
    }

protected:
    void DoOpened() override
    {
        ++opened;
        TqpCustomDataProcessor::DoOpened();
    }
    void DoClosed() override
    {
        ++closed;
        TqpCustomDataProcessor::DoClosed();
    }
};

}  // namespace

TEST(TqpComm, DefaultsAreTheModemLineSettings)
{
    TqpComm comm;
    EXPECT_EQ(comm.BaudRate(), 115200);
    EXPECT_TRUE(comm.HardwareFlowControl());
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(comm.Active());
}

// Four paths that cannot be opened as a port. Open must fail with a non-empty reason and must not
// notify the processor, and SetActive(true) must raise a TqpCommError that carries that same
// reason.
TEST(TqpComm, PortThatCannotBeOpenedReportsTheSystemsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString regularFile = dir.filePath(QStringLiteral("not-a-tty"));
    {
        QFile f(regularFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    struct Row {
        const char* name;
        QString path;
    } rows[] = {
        {"missing device", QStringLiteral("/dev/qp-no-such-port")},
        {"missing folder", dir.filePath(QStringLiteral("nowhere/ttyS9"))},
        {"regular file", regularFile},
        {"empty name", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TqpComm comm;
        RecordingProcessor proc;
        comm.SetDataProcessor(&proc);
        comm.SetDeviceName(row.path);
        EXPECT_FALSE(comm.Open());
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_FALSE(comm.ErrorString().isEmpty());
        EXPECT_EQ(proc.opened, 0);
        try {
            comm.SetActive(true);
            ADD_FAILURE() << "SetActive(true) did not raise";
        } catch (const TqpCommError& e) {
            EXPECT_TRUE(QString::fromStdString(e.what()).contains(comm.ErrorString())) << e.what();
        }
        EXPECT_FALSE(comm.Active());
    }
}

TEST(TqpComm, PseudoTerminalPathsAreRecognised)
{
    // Linux /dev/pts/N and the BSD-style /dev/ttyp names count as pseudo-terminals; USB and
    // hardware serial devices do not.
    EXPECT_TRUE(TqpComm::IsPseudoTerminalPath(QStringLiteral("/dev/pts/3")));
    EXPECT_TRUE(TqpComm::IsPseudoTerminalPath(QStringLiteral("/dev/ttyp0")));
    EXPECT_FALSE(TqpComm::IsPseudoTerminalPath(QStringLiteral("/dev/ttyUSB0")));
    EXPECT_FALSE(TqpComm::IsPseudoTerminalPath(QStringLiteral("/dev/ttyS0")));
}

class TqpCommPty : public ::testing::Test {
protected:
    // The ASSERT ends the test early when no pseudo-terminal could be created. The processor is
    // made active so that it records, and the log catches the port's debug lines.
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal available";
        comm.SetDeviceName(pty.SlavePath());
        comm.SetDataProcessor(&proc);
        proc.SetLog(&log);
        proc.SetActive(true);
    }
    Pty pty;
    TqpComm comm;
    RecordingProcessor proc;
    MemoryLog log;
};

TEST_F(TqpCommPty, OpensAPseudoTerminalAndNotifiesTheProcessor)
{
    int openedSignals = 0;
    QObject::connect(&comm, &TqpCustomComm::opened, [&] { ++openedSignals; });
    ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_TRUE(comm.IsPseudoTerminal());
    // RTS/CTS cannot act on a pseudo-terminal; the port says so instead of failing.
    EXPECT_TRUE(comm.FlowControlIgnored());
    EXPECT_EQ(proc.opened, 1);
    EXPECT_EQ(openedSignals, 1);
    EXPECT_TRUE(log.Has(dlDebug, "Medium Opened"));
    EXPECT_TRUE(proc.IsPortOpen());

    comm.Close();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(proc.closed, 1);
    EXPECT_TRUE(log.Has(dlDebug, "Medium Closed"));
    EXPECT_FALSE(proc.IsPortOpen());
}

TEST_F(TqpCommPty, WritesExactBytesAndFlushesBeforeReturning)
{
    ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    const QByteArray cmd("AT+CSQ\r");
    // WriteBytes returns the number of bytes written, and Read on the master waits up to five
    // seconds for that many bytes.
    EXPECT_EQ(comm.WriteBytes(cmd), cmd.size());
    EXPECT_EQ(pty.Read(cmd.size()), cmd);

    // Through the processor: logged with its size.
    EXPECT_TRUE(proc.DataSend(QByteArray("ATI3\r\x1a", 6)));
    EXPECT_EQ(pty.Read(6), QByteArray("ATI3\r\x1a", 6));
    EXPECT_TRUE(log.Has(dlDebug, "DoDataSend: 6 bytes"));
}

TEST_F(TqpCommPty, ReceivedBytesArriveInOrderOnTheMainThread)
{
    ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    QByteArray expected;
    // Writes 400 numbered pieces with a CR LF after every seventh. Processing events every 50
    // writes lets the port read on this thread while the master keeps filling.
    for (int i = 0; i < 400; ++i) {
        const QByteArray piece = QByteArray::number(i) + (i % 7 ? "," : "\r\n");
        expected += piece;
        ASSERT_TRUE(pty.Write(piece));
        if (i % 50 == 0) QCoreApplication::processEvents();
    }
    // Binary bytes pass unchanged (raw mode): NUL, Ctrl-Z, 0xFF, CR without LF.
    const QByteArray binary("\x00\x1a\xff\r>\x7f", 6);
    expected += binary;
    ASSERT_TRUE(pty.Write(binary));
    // Bytes may arrive in any number of chunks, so the test waits for the full total before
    // comparing.
    ASSERT_TRUE(PollUntil([&] { return proc.received.size() >= expected.size(); }));
    EXPECT_EQ(proc.received, expected);
}

TEST_F(TqpCommPty, InactiveProcessorIgnoresButChainedProcessorStillGetsBytes)
{
    // proc passes its data on to next, and making proc inactive shows that forwarding does not
    // depend on being active.
    RecordingProcessor next;
    next.SetActive(true);
    proc.SetDataProcessor(&next);
    proc.SetActive(false);
    ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    ASSERT_TRUE(pty.Write("\r\nRING\r\n"));
    ASSERT_TRUE(PollUntil([&] { return next.received.size() >= 8; }));
    EXPECT_EQ(next.received, QByteArray("\r\nRING\r\n"));
    EXPECT_TRUE(proc.received.isEmpty());
}

TEST_F(TqpCommPty, PortClosesWhenTheFarEndGoesAway)
{
    ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    // Closing the master hangs up the slave side. The port notices, closes itself and notifies the
    // processor exactly once.
    pty.CloseMaster();
    EXPECT_TRUE(PollUntil([&] { return !comm.IsOpen(); }));
    EXPECT_EQ(proc.closed, 1);
}

TEST_F(TqpCommPty, ReopensAfterClose)
{
    ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    comm.Close();
    ASSERT_TRUE(comm.Open()) << comm.ErrorString().toStdString();
    ASSERT_TRUE(pty.Write("OK"));
    ASSERT_TRUE(PollUntil([&] { return proc.received == "OK"; }));
    // Each successful Open notifies the processor, so two opens give a count of 2.
    EXPECT_EQ(proc.opened, 2);
}

TEST(TqpMemoryComm, RecordsWritesAndDeliversFedChunks)
{
    TqpMemoryComm comm;
    RecordingProcessor proc;
    proc.SetActive(true);
    // SetComm links both ways, so the port also sees the processor.
    proc.SetComm(&comm);
    EXPECT_EQ(comm.DataProcessor(), &proc);
    EXPECT_FALSE(proc.DataSend("AT\r")) << "a closed port writes nothing";
    comm.Feed("lost");
    EXPECT_TRUE(proc.received.isEmpty()) << "a closed port receives nothing";

    comm.Open();
    EXPECT_EQ(proc.opened, 1);
    EXPECT_TRUE(proc.DataSend("AT\r"));
    EXPECT_TRUE(proc.DataSend("ATI\r"));
    EXPECT_EQ(comm.Written(), QByteArray("AT\rATI\r"));
    EXPECT_EQ(comm.Writes().size(), 2);
    comm.Feed("\r\nOK");
    // Feed delivers its bytes as one chunk and FeedBytewise as one chunk per byte, so 1 + 2 gives
    // 3 chunks.
    comm.FeedBytewise("\r\n");
    EXPECT_EQ(proc.received, QByteArray("\r\nOK\r\n"));
    EXPECT_EQ(proc.chunks.size(), 3);
    comm.Close();
    EXPECT_EQ(proc.closed, 1);
}

TEST(TqpCustomDataProcessor, OnDataSendCanTakeOverTheWrite)
{
    TqpMemoryComm comm;
    RecordingProcessor proc;
    proc.SetComm(&comm);
    comm.Open();
    QByteArray seen;
    // Setting aHandled to true means the hook has done the write: DataSend still reports success,
    // but the port receives nothing. Commands that do not start with AT+CPIN still go to the port.
    proc.OnDataSend = [&](TqpCustomDataProcessor*, const QByteArray& aData, bool& aHandled) {
        seen = aData;
        aHandled = aData.startsWith("AT+CPIN");
    };
    EXPECT_TRUE(proc.DataSend("AT+CPIN=1234\r"));
    EXPECT_EQ(seen, QByteArray("AT+CPIN=1234\r"));
    EXPECT_TRUE(comm.Written().isEmpty());
    EXPECT_TRUE(proc.DataSend("AT\r"));
    EXPECT_EQ(comm.Written(), QByteArray("AT\r"));
}

TEST(TqpCustomDataProcessor, LogLinesCarryThePrefixAndNothingIsWrittenWithoutALog)
{
    RecordingProcessor proc;
    proc.LogAdd(dlSimple, "dropped");  // no log linked: nothing happens
    MemoryLog log;
    proc.SetLog(&log);
    // The prefix goes in front of every later line, whether it comes from LogAdd or from the
    // printf-style LogFormat. The line logged before SetLog is not kept.
    proc.SetLogPrefix("qpAT: ");
    proc.LogAdd(dlDetail, "cmd: AT");
    proc.LogFormat(dlDebug, "DoDataSend: %u bytes", 12u);
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[0], qMakePair(int(dlDetail), QByteArray("qpAT: cmd: AT")));
    EXPECT_EQ(log.lines[1], qMakePair(int(dlDebug), QByteArray("qpAT: DoDataSend: 12 bytes")));
}

TEST(TqpCustomDataProcessor, AChainThatLeadsBackIsRefused)
{
    RecordingProcessor a, b;
    a.SetDataProcessor(&b);
    b.SetDataProcessor(&a);  // would pass every chunk round for ever
    EXPECT_EQ(a.DataProcessor(), &b);
    // b to a is refused because a already leads to b, so b stays unlinked.
    EXPECT_EQ(b.DataProcessor(), nullptr);
}

TEST(TqpCustomDataProcessor, LinkSurvivesEitherSideBeingDestroyed)
{
    // Destroying the processor clears the port's link to it, and deleting the port clears the
    // processor's link, so neither side is left pointing at a destroyed object.
    auto* comm = new TqpMemoryComm;
    {
        RecordingProcessor proc;
        proc.SetComm(comm);
        EXPECT_EQ(comm->DataProcessor(), &proc);
    }
    EXPECT_EQ(comm->DataProcessor(), nullptr);
    RecordingProcessor proc2;
    proc2.SetComm(comm);
    delete comm;
    EXPECT_EQ(proc2.Comm(), nullptr);
    EXPECT_FALSE(proc2.IsPortOpen());
}
