// TqpCustomATProcessor and TATReply against an in-memory port: exact bytes written, replies fed whole
// and byte by byte, expected codes and precedence, time-outs, the queue, the reply cache.
#include "at/atprocessor.h"
#include "drivers/builtindrivers.h"
#include "platform/qpmemorycomm.h"
#include "../common/qptest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace qp;

namespace {

// Forwards to the shared test helper. SetUp and the tests that build their own processor call it
// before creating processors, timers or events.
void ensureApp() { qptest::EnsureApp(); }

// Forwards to qptest::PollUntil with a default limit of 5000 ms. Tests read true as "the condition
// held in time". Several tests pass an always-false predicate with a short limit (60 ms, 20 ms)
// only to let the event loop run for that span.
template <class F>
bool pollUntil(F aDone, int aMs = 5000)
{
    return qptest::PollUntil(aDone, aMs);
}

using qptest::MemoryLog;

// Maps operation names to ids the way the modem component does, and exposes the hooks.
class TestProcessor : public TqpCustomATProcessor {
public:
    using TqpCustomATProcessor::DoTimeOut;
    using TqpCustomATProcessor::slCommands;
    using TqpCustomATProcessor::TimerActive;

    // Unknown names map to 1000, so an operation no driver defines, such as gsmNothing, still gets
    // an id. The tests then see CmdExecute fail without writing. Example: IdOf(u"gsmTest") is 3
    // and IdOf(u"gsmNothing") is 1000.
    static int32_t IdOf(const std::u16string& aName)
    {
        // Built on first use and shared by CommandIdOf and the tests. Ids the tests compute
        // therefore match the ids the processor gave each driver command.
        static const std::map<std::u16string, int32_t> ids = {
            {u"gsmDetect", 1}, {u"gsmInit", 2}, {u"gsmTest", 3}, {u"gsmGetSignalStatus", 4}, {u"gsmSetPDUMode", 5}};
        const auto it = ids.find(aName);
        return it == ids.end() ? 1000 : it->second;
    }

    // Counters bumped by the overrides below. Tests that loop over rows reset finished by hand,
    // because one processor serves every row.
    int errors = 0;
    int responses = 0;
    int finished = 0;
    int declineReplyOk = 0;            // DoReplyOK returns false this many times
    std::function<void()> onDecline;   // runs when it declines
    std::function<void()> onResponse;  // runs in DoResponse
    QList<QByteArray> completed;       // sData of every DoReplyOK

protected:
    // The processor asks this for each driver command it loads. The driver test checks that every
    // command's idCmd equals IdOf of its name.
    int32_t CommandIdOf(const TATCommand& aEntry) override { return IdOf(aEntry.fName); }
    // Counts first, then delegates so the base handling still runs. The tests show DoError runs
    // only for an ERROR during an exchange, not for one that arrives while idle.
    void DoError() override
    {
        ++errors;
        TqpCustomATProcessor::DoError();
    }
    // onResponse runs before the base handling. This lets a test start the event loop from inside
    // response handling, as the ordering test does.
    void DoResponse(TATReply& aReply) override
    {
        ++responses;
        if (onResponse) onResponse();
        TqpCustomATProcessor::DoResponse(aReply);
    }
    // While declineReplyOk is positive, it returns false without delegating and without recording.
    // The queue test shows the same entry is then sent again, after onDecline has had a chance to
    // edit its text. Otherwise it saves WorkingReply().sData before delegating, since the tests
    // find the working reply empty once an exchange has completed.
    bool DoReplyOK() override
    {
        if (declineReplyOk > 0) {
            --declineReplyOk;
            if (onDecline) onDecline();
            return false;
        }
        completed.append(WorkingReply().sData);
        return TqpCustomATProcessor::DoReplyOK();
    }
    // Counts each report that the queue ended. Queue tests poll on this counter, because the queue
    // runs from the event loop.
    void DoQueueFinished() override
    {
        ++finished;
        TqpCustomATProcessor::DoQueueFinished();
    }
};

// Looks up a built-in driver text by name; an unknown name yields an empty QString rather than an
// error. The bytes are read as Latin-1, one character per byte, with the length taken from size.
QString builtinText(const char* aName)
{
    const auto text = drivers::TextByName(std::string_view(aName));
    return text ? QString::fromLatin1(text->data(), qsizetype(text->size())) : QString();
}

// How a reply is handed to the processor.
enum class Feed { Whole, Bytewise, SplitAfterO };

// Lets one test body run against every way a port can split a reply.
void feed(TqpMemoryComm& aComm, const QByteArray& aBytes, Feed aHow)
{
    switch (aHow) {
    case Feed::Whole: aComm.Feed(aBytes); break;
    case Feed::Bytewise: aComm.FeedBytewise(aBytes); break;
    case Feed::SplitAfterO: {
        // CR LF O in one delivery, the rest in the next.
        const qsizetype cut = aBytes.indexOf("\r\nO");
        // No match falls back to cutting in the middle. For kCsqReply, CR LF O starts at index 14,
        // so at is 17: the first delivery ends with the O and the second is K CR LF. For CR LF
        // ERROR CR LF there is no match, so at is 9/2 = 4: the first delivery is CR LF E R.
        const qsizetype at = cut < 0 ? aBytes.size() / 2 : cut + 3;
        aComm.Feed(aBytes.left(at));
        aComm.Feed(aBytes.mid(at));
        break;
    }
    }
}

// Each test gets a fresh port, processor and log.
class ATProcessor : public ::testing::Test {
protected:
    // Attaches the port and log, then activates, then opens the port, so tests start writing at
    // once. SetActive(true) matters: the chained test shows an inactive processor does not handle
    // incoming bytes.
    void SetUp() override
    {
        ensureApp();
        proc.SetComm(&comm);
        proc.SetLog(&log);
        proc.SetActive(true);
        comm.Open();
    }
    // Answers the next write with aReply, delivered from the event loop (as a port does).
    void AnswerNextWrite(const QByteArray& aReply, Feed aHow = Feed::Whole)
    {
        // The flag is shared between copies of the lambda, so only the first write is answered.
        // The lambda stays installed in OnWrite, but later writes find the flag false and get no
        // reply, which the time-out tests rely on.
        auto armed = std::make_shared<bool>(true);
        comm.OnWrite = [this, aReply, aHow, armed](const QByteArray&) {
            if (!*armed) return;
            *armed = false;
            // Feeding from a zero-delay timer means the reply arrives only when the waiting caller
            // runs the event loop, not re-entrantly inside the write. With proc as the context
            // object, Qt drops the call if proc is already gone.
            QTimer::singleShot(0, &proc, [this, aReply, aHow] { feed(comm, aReply, aHow); });
        };
    }
    // Answers every write with aReply.
    void AnswerEveryWrite(const QByteArray& aReply)
    {
        // Stays installed until a test replaces OnWrite or sets it to nullptr. Every step of a
        // multi-step command or queue therefore gets the same reply.
        comm.OnWrite = [this, aReply](const QByteArray&) {
            QTimer::singleShot(0, &proc, [this, aReply] { comm.Feed(aReply); });
        };
    }
    // Assumes AddDriverFromText appends, so the new driver is the last index. Adding does not
    // select it; callers pass the result to SetDriverIndex.
    int AddBuiltin(const char* aName)
    {
        proc.AddDriverFromText(QString::fromLatin1(aName), builtinText(aName));
        return proc.DriverCount() - 1;
    }

    // Members are destroyed in reverse order, so the processor goes before the port it was given.
    TqpMemoryComm comm;
    TestProcessor proc;
    MemoryLog log;
};

// 20 bytes: a reply line framed by CR LF, then OK framed by CR LF. Its useful part is +CSQ: 20,0.
const QByteArray kCsqReply("\r\n+CSQ: 20,0\r\n\r\nOK\r\n");

}  // namespace

// ---- TATReply and construction --------------------------------------------------------------------

TEST_F(ATProcessor, StartsIdleWithTheDefaultDriver)
{
    // A new processor waits 7000 ms and has no loaded driver. Driver() falls back to the default
    // driver, whose only patterns are OK with code 0 and ERROR with code 3, the code being held in
    // Tag.
    EXPECT_EQ(proc.TimeOut(), 7000u);
    EXPECT_EQ(proc.DriverIndex(), -1);
    EXPECT_EQ(proc.DriverCount(), 0);
    ASSERT_EQ(proc.Driver(), proc.DefaultDriver());
    ASSERT_EQ(proc.Driver()->ResponseCount(), 2);
    EXPECT_EQ(proc.Driver()->Responses(0).Str(), "\r\nOK\r\n");
    EXPECT_EQ(proc.Driver()->Responses(0).Tag, 0);
    EXPECT_EQ(proc.Driver()->Responses(1).Str(), "\r\nERROR\r\n");
    EXPECT_EQ(proc.Driver()->Responses(1).Tag, 3);
    EXPECT_EQ(proc.LogPrefix(), QByteArray("qpAT: "));
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_EQ(proc.CommandIndex(), -1);
    EXPECT_FALSE(proc.CashReply());
    EXPECT_FALSE(proc.ReplyEvent().IsSet());
}

// A fresh reply has zero ids, but Clear sets them to -1, so the two empty states differ. Assign
// copies data, ids and flReady but not the owner, and Assign(nullptr) leaves the target as it was.
TEST(TATReply, NewClearAssignIsError)
{
    ensureApp();
    TqpCustomATProcessor proc;
    TATReply fresh(&proc);
    EXPECT_TRUE(fresh.sData.isEmpty());
    EXPECT_EQ(fresh.idResponse, 0);
    EXPECT_EQ(fresh.idDriverCmd, 0);
    EXPECT_FALSE(fresh.flReady);

    TATReply src(&proc);
    src.sData = "\r\nERROR\r\n";
    src.sDataUseful = "";
    src.idResponse = 1;  // the default driver's ERROR
    src.idDriverCmd = 7;
    src.flReady = true;
    EXPECT_TRUE(src.IsError());
    TATReply copy(nullptr);
    copy.Assign(&src);
    EXPECT_EQ(copy.fOwner, nullptr) << "the owner is not copied";
    EXPECT_EQ(copy.sData, src.sData);
    EXPECT_EQ(copy.idResponse, 1);
    EXPECT_EQ(copy.idDriverCmd, 7);
    EXPECT_TRUE(copy.flReady);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.idResponse, 1);
    // idResponse indexes the patterns of the owner's current driver. 1 is the default driver's
    // ERROR, 0 its OK, and -1 after Clear is no pattern at all, so only the first counts as an
    // error.
    src.idResponse = 0;
    EXPECT_FALSE(src.IsError());
    src.Clear();
    EXPECT_TRUE(src.sData.isEmpty());
    EXPECT_EQ(src.idResponse, -1);
    EXPECT_EQ(src.idDriverCmd, -1);
    EXPECT_FALSE(src.flReady);
    EXPECT_FALSE(src.IsError());
}

// ---- Tokens -----------------------------------------------------------------------------------------

TEST_F(ATProcessor, TokensExpandAndCollapse)
{
    struct Row {
        const char* name;
        QString tokens;
        QString bytes;
    } rows[] = {
        {"cr", "AT<cr>", "AT\r"},
        {"any case", "AT<CR><Lf>", "AT\r\n"},
        {"ctrl-z", "0011<#26>", QStringLiteral("0011") + QChar(26)},
        {"quote", "AT+CPMS=<q>SM<q><cr>", "AT+CPMS=\"SM\"\r"},
        {"semicolon", "ATD123<sem><cr>", "ATD123;\r"},
        {"every occurrence", "<cr><cr><q><q>", "\r\r\"\""},
        {"placeholders stay", "AT+CMGS=<SMSLen><cr>", "AT+CMGS=<SMSLen>\r"},
    };
    // Checks the expansion, then a round trip done on bytes. CollapseTokens writes lower-case
    // tokens (see the CSQ line below), so a token text such as <CR><Lf> would not come back as
    // written, but its bytes would.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(proc.ExpandTokens(row.tokens), row.bytes);
        EXPECT_EQ(proc.ExpandTokens(proc.CollapseTokens(row.bytes)), row.bytes);
    }
    EXPECT_EQ(proc.CollapseTokens(QString::fromLatin1(kCsqReply)), "<cr><lf>+CSQ: 20,0<cr><lf><cr><lf>OK<cr><lf>");
}

TEST_F(ATProcessor, StripResultCodes)
{
    struct Row {
        const char* name;
        QString in;
        QString out;
    } rows[] = {
        {"reply then OK", "\r\n+CSQ: 20,0\r\n\r\nOK\r\n", "+CSQ: 20,0"},
        {"error framing trimmed first", "\r\nERROR\r\n", "ERROR"},
        {"error inside", "A\r\nERROR\r\nB", "AB"},
        {"lines kept", "\r\nNokia\r\n\r\nOK\r\n", "Nokia"},
        {"case-sensitive", "\r\nok\r\n", "ok"},
        {"OK inside kept", " OKAY ", "OKAY"},
        {"both inside", "X\r\nOK\r\nY\r\nERROR\r\nZ", "XYZ"},
    };
    // The rows show OK and ERROR are removed only as whole CR LF-framed lines, wherever they sit,
    // and the result is trimmed. Example: A CR LF ERROR CR LF B gives AB. Matching is
    // case-sensitive, so ok stays, and OKAY has no framing, so it stays. A reply that is only
    // ERROR keeps the word, because trimming runs first and removes the framing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(proc.StripResultCodes(row.in), row.out);
    }
}

// ---- Sending and replies ------------------------------------------------------------------------

TEST_F(ATProcessor, CmdSendWritesExactBytesAndWaitsWithoutBlocking)
{
    // CmdSend returns without waiting: the state is atWaitReply, the expected code is 0 (OK) and
    // the reply timer runs. The logged size, 7, counts A, T, +, C, S, Q and CR.
    proc.CmdSend("AT+CSQ\r");
    EXPECT_EQ(comm.Written(), QByteArray("AT+CSQ\r"));
    EXPECT_EQ(proc.State(), atWaitReply);
    EXPECT_EQ(proc.ExpectedReply(), 0);
    EXPECT_TRUE(proc.TimerActive());
    EXPECT_TRUE(log.Has(dlDebug, "qpAT: send:AT+CSQ\r"));
    EXPECT_TRUE(log.Has(dlDebug, "qpAT: DoDataSend: 7 bytes"));
}

TEST_F(ATProcessor, CmdSendOfNothingOrOnAClosedPortDoesNothing)
{
    // Empty text and a closed port both leave the state idle with nothing written. No exchange
    // exists, so WaitReply fails at once and CmdExecute fails.
    proc.CmdSend("");
    EXPECT_TRUE(comm.Written().isEmpty());
    EXPECT_EQ(proc.State(), atIdle);
    comm.Close();
    proc.CmdSend("AT\r");
    EXPECT_TRUE(comm.Written().isEmpty());
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_FALSE(proc.WaitReply());
    EXPECT_FALSE(proc.CmdExecute(TestProcessor::IdOf(u"gsmTest")));
}

// Runs the two tests below once per Feed value.
class ATProcessorFeed : public ATProcessor, public ::testing::WithParamInterface<Feed> {};

TEST_P(ATProcessorFeed, ReplyCompletesTheSameHoweverItIsCut)
{
    // Whole, byte-by-byte and split deliveries must give identical results, so completion cannot
    // depend on where the port cut the bytes.
    AnswerNextWrite(kCsqReply, GetParam());
    ASSERT_TRUE(proc.CmdSendAndWait("AT+CSQ\r"));
    EXPECT_EQ(proc.ReplyLast().sData, kCsqReply);
    EXPECT_EQ(proc.ReplyLast().sData.size(), 20);
    EXPECT_EQ(proc.ReplyLast().sDataUseful, QByteArray("+CSQ: 20,0"));
    // ResponseCode turns the matched pattern index into its code; 0 is OK.
    EXPECT_EQ(proc.ResponseCode(proc.ReplyLast().idResponse), 0);
    EXPECT_TRUE(proc.ReplyLast().flReady);
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_FALSE(proc.TimerActive());
    // Once the exchange completes, the working reply is empty and the finished copy lives only in
    // ReplyLast.
    EXPECT_TRUE(proc.WorkingReply().sData.isEmpty());
    EXPECT_TRUE(log.Has(dlDetail, QByteArray("qpAT: OK Returned !!! ") + kCsqReply));
}

TEST_P(ATProcessorFeed, ErrorReplyEndsTheExchange)
{
    AnswerNextWrite("\r\nERROR\r\n", GetParam());
    // True here means the reply event was set before the deadline, not that the modem succeeded.
    // Callers must still check IsError.
    EXPECT_TRUE(proc.CmdSendAndWait("AT+CXXX\r")) << "the reply event was set in time";
    EXPECT_TRUE(proc.ReplyLast().IsError());
    EXPECT_EQ(proc.errors, 1);
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_TRUE(log.Has(dlDetail, "qpAT: ERROR Returned !!! \r\nERROR\r\n"));
}

// The name generator gives each instance a readable suffix instead of a number.
INSTANTIATE_TEST_SUITE_P(Feeds, ATProcessorFeed, ::testing::Values(Feed::Whole, Feed::Bytewise, Feed::SplitAfterO),
                         [](const auto& info) {
                             switch (info.param) {
                             case Feed::Whole: return std::string("Whole");
                             case Feed::Bytewise: return std::string("Bytewise");
                             default: return std::string("SplitAfterO");
                             }
                         });

// An ERROR with no exchange in progress is passed to DoResponse only: DoError is not called, the
// state stays idle and the reply event stays clear.
TEST_F(ATProcessor, ErrorWhileIdleGoesToDoResponseNotDoError)
{
    comm.Feed("\r\nERROR\r\n");
    EXPECT_EQ(proc.errors, 0);
    EXPECT_EQ(proc.responses, 1);
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_FALSE(proc.ReplyEvent().IsSet());
}

TEST_F(ATProcessor, CmdSendAndWaitResultGivesTheRawReply)
{
    AnswerNextWrite(kCsqReply, Feed::Bytewise);
    // Returns the whole raw reply, framing and OK included, not the stripped useful part.
    EXPECT_EQ(proc.CmdSendAndWaitResult("AT+CSQ\r"), QString::fromLatin1(kCsqReply));
}

TEST_F(ATProcessor, EmptySendLeavesTheEventAsThePreviousExchangeSetIt)
{
    // The first exchange leaves the reply event set. The empty send that follows writes nothing
    // and starts no exchange, so the wait reports that old event and returns true while the write
    // count stays at 1.
    AnswerNextWrite("\r\nOK\r\n");
    ASSERT_TRUE(proc.CmdSendAndWait("AT\r"));
    EXPECT_TRUE(proc.CmdSendAndWait("")) << "the event is still set";
    EXPECT_EQ(comm.Writes().size(), 1);
}

// ---- Time-outs ------------------------------------------------------------------------------------

TEST_F(ATProcessor, TimeOutIsAFailedWaitWithReplyLastCleared)
{
    // A reply from an earlier exchange must not be taken for the answer of a command that got none.
    AnswerNextWrite(kCsqReply);
    // A successful exchange first fills ReplyLast, so the empty checks in each row prove that the
    // time-out cleared it.
    ASSERT_TRUE(proc.CmdSendAndWait("AT+CSQ\r"));
    // Short enough that each row's wait ends by the processor's own time-out.
    proc.SetTimeOut(60);
    struct Row {
        const char* name;
        std::function<bool()> run;
    } rows[] = {
        {"CmdSendAndWait", [&] { return proc.CmdSendAndWait("AT+CSQ\r"); }},
        {"CmdSendAndWaitResult", [&] { return !proc.CmdSendAndWaitResult("AT+CSQ\r").isEmpty(); }},
        {"WaitReply after CmdSend",
         [&] {
             proc.CmdSend("AT+CSQ\r");
             return proc.WaitReply();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        comm.Feed("\r\npartial");  // bytes that complete nothing
        EXPECT_FALSE(row.run());
        EXPECT_TRUE(proc.ReplyLast().sData.isEmpty());
        EXPECT_EQ(proc.ReplyLast().idResponse, -1);
        EXPECT_EQ(proc.State(), atIdle);
    }
    // A lower bound on the number of time-out lines carrying the 60 ms value, not one line per
    // row.
    EXPECT_GE(log.Count("qpAT: Timeout!!! 60 ms \""), 2);
}

TEST_F(ATProcessor, TimeOutLogsTheBytesReceivedSoFar)
{
    // DoTimeOut is called directly instead of waiting, so 5000 is only the value the log line
    // shows. The time-out sets the reply event, yet WaitReply still reports failure and the timer
    // is stopped.
    proc.SetTimeOut(5000);
    proc.CmdSend("AT\r");
    comm.Feed("\r\nOK");
    proc.DoTimeOut();
    EXPECT_TRUE(log.Has(dlDetail, "qpAT: Timeout!!! 5000 ms \"\r\nOK\""));
    EXPECT_TRUE(proc.ReplyEvent().IsSet());
    EXPECT_FALSE(proc.WaitReply()) << "the event was set by a time-out";
    EXPECT_FALSE(proc.TimerActive());
}

TEST_F(ATProcessor, CallersDeadlineEndsAnExchangeWhoseTimerWasStopped)
{
    // A reply of another code stops the reply timer; the caller's deadline then ends the exchange as a
    // time-out, so the processor does not stay waiting for a reply nobody waits for.
    proc.SetDriverIndex(AddBuiltin("qpgsm_Nokia6230i"));
    proc.SetTimeOut(80);
    AnswerNextWrite("\r\nRING\r\n");
    EXPECT_FALSE(proc.CmdSendAndWait("AT+CSQ\r"));
    EXPECT_EQ(proc.State(), atIdle);
    // Exactly one time-out line: the deadline ended the exchange once, and nothing fired a second
    // time.
    EXPECT_EQ(log.Count("qpAT: Timeout!!! 80 ms"), 1);
    // With the exchange over, this OK completes nothing and ReplyLast stays empty.
    comm.Feed("\r\nOK\r\n");  // a late OK completes nothing
    EXPECT_TRUE(proc.ReplyLast().sData.isEmpty());
}

TEST_F(ATProcessor, UnsolicitedNoticeStopsTheTimerButDoesNotCompleteTheWait)
{
    proc.SetDriverIndex(AddBuiltin("qpgsm_Nokia6230i"));
    proc.CmdSend("AT+CSQ\r");
    ASSERT_TRUE(proc.TimerActive());
    // Only the start of a notice: matching this prefix stops the reply timer, but the exchange
    // keeps waiting.
    comm.Feed("\r\n+CMTI:");
    EXPECT_FALSE(proc.TimerActive()) << "any recognised pattern stops the reply timer";
    EXPECT_EQ(proc.State(), atWaitReply);
    EXPECT_FALSE(proc.ReplyEvent().IsSet());
    comm.Feed(" \"SM\",3\r\n");
    // Delivered from the loop while WaitReply runs, the way a port would deliver it.
    QTimer::singleShot(0, &proc, [&] { comm.Feed(kCsqReply); });
    ASSERT_TRUE(proc.WaitReply());
    EXPECT_TRUE(proc.ReplyLast().sData.endsWith(kCsqReply));
    // Bytes after the matched notice prefix are kept at the front of the final reply.
    EXPECT_TRUE(proc.ReplyLast().sData.startsWith(" \"SM\",3\r\n")) << "the notice's rest stays in the reply";
}

TEST_F(ATProcessor, PortClosingEndsAWait)
{
    proc.CmdSend("AT\r");
    // The close comes 10 ms later, long before the 60000 ms deadline, so a false result shows the
    // close ended the wait.
    QTimer::singleShot(10, &proc, [&] { comm.Close(); });
    EXPECT_FALSE(proc.WaitReply(nullptr, 60000));
    EXPECT_FALSE(proc.TimerActive());
    EXPECT_TRUE(log.Has(dlDebug, "qpAT: Medium Closed"));
}

TEST_F(ATProcessor, WaitReplyOnAnotherEvent)
{
    TqpEvent sent(false);  // auto-reset, like a sent-report event
    QTimer::singleShot(5, &proc, [&] { sent.Set(); });
    // True when the given event is set within the deadline; the processor's own reply event is not
    // used.
    EXPECT_TRUE(proc.WaitReply(&sent, 5000));
    EXPECT_FALSE(sent.IsSet()) << "an auto-reset event is consumed by the wait";
    // The first wait consumed the auto-reset event, so this one runs out its 30 ms and fails.
    EXPECT_FALSE(proc.WaitReply(&sent, 30));
}

// ---- Expected reply and precedence --------------------------------------------------------------

TEST_F(ATProcessor, ExpectedCodePatternsWinWhenSeveralEndOnTheSameByte)
{
    const int nokia = AddBuiltin("qpgsm_Nokia6230i");
    proc.SetDriverIndex(nokia);
    const QByteArray detect("\r\nNokia\r\n\r\nOK\r\n");
    proc.CmdSend("ATI\r");
    // Set after CmdSend: the second exchange below shows that a new CmdSend expects OK again.
    proc.SetExpectedReply(109);
    const TqpCustomATDriver* d = proc.Driver();
    EXPECT_EQ(d->Responses(1).Tag, 109);
    // Fed one byte at a time, the code-109 pattern and the plain OK pattern both end on the final
    // byte. The expected code decides the winner. The 109 pattern covers the whole reply, so
    // nothing useful is left.
    comm.FeedBytewise(detect);
    EXPECT_EQ(proc.State(), atIdle);
    ASSERT_GE(proc.ReplyLast().idResponse, 0);
    EXPECT_EQ(d->Responses(proc.ReplyLast().idResponse).Tag, 109);
    EXPECT_EQ(proc.ReplyLast().sData, detect);
    EXPECT_TRUE(proc.ReplyLast().sDataUseful.isEmpty()) << "the whole reply is the pattern";

    // Expecting OK, the same bytes complete with the plain OK pattern.
    proc.CmdSend("ATI\r");
    // Expecting code 0, the plain OK pattern wins and the model line becomes the useful part.
    comm.Feed(detect);
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_EQ(d->Responses(proc.ReplyLast().idResponse).Tag, 0);
    EXPECT_EQ(proc.ReplyLast().sDataUseful, QByteArray("Nokia"));
}

TEST_F(ATProcessor, ReplyWithAnotherCodeKeepsTheExchangeWaiting)
{
    proc.SetDriverIndex(AddBuiltin("qpgsm_Nokia6230i"));
    proc.CmdSend("AT+CMGS=20\r");
    // In this driver the prompt CR LF > space carries this code. Until it arrives, an OK neither
    // completes the exchange nor sets the event.
    proc.SetExpectedReply(101);
    comm.Feed("\r\nOK\r\n");
    EXPECT_EQ(proc.State(), atWaitReply);
    EXPECT_FALSE(proc.ReplyEvent().IsSet());
    comm.Feed("\r\n> ");
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_TRUE(proc.ReplyEvent().IsSet());
}

// ---- Drivers --------------------------------------------------------------------------------------

TEST_F(ATProcessor, DriverIndexOutOfRangeRaisesAndChangesNothing)
{
    const int a = AddBuiltin("qpgsm_Nokia6230i");
    proc.SetDriverIndex(a);
    TqpCustomATDriver* current = proc.Driver();
    // Only index 0 exists. Out-of-range indexes throw std::out_of_range and keep the current
    // driver.
    EXPECT_THROW(proc.SetDriverIndex(1), std::out_of_range);
    EXPECT_THROW(proc.DriverByIndex(5), std::out_of_range);
    EXPECT_EQ(proc.DriverIndex(), a);
    EXPECT_EQ(proc.Driver(), current);
    // A negative index is not an error: any negative value selects the default driver and reads
    // back as -1.
    proc.SetDriverIndex(-7);
    EXPECT_EQ(proc.DriverIndex(), -1);
    EXPECT_EQ(proc.Driver(), proc.DefaultDriver());
}

TEST_F(ATProcessor, AddedDriverGetsIdsAndTheLoadOrderButDoesNotBecomeCurrent)
{
    TqpCustomATDriver* d = proc.AddDriverFromText(QStringLiteral("Nokia 6230i"), builtinText("qpgsm_Nokia6230i"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(proc.DriverCount(), 1);
    EXPECT_EQ(proc.DriverIndex(), -1);
    EXPECT_EQ(d->Caption(), u"Nokia 6230i");
    // Counts of patterns, commands and settings in the built-in driver's text.
    EXPECT_EQ(d->ResponseCount(), 32);
    EXPECT_EQ(d->CommandCount(), 88);
    EXPECT_EQ(d->SettingCount(), 11);
    // Each command's idCmd came from CommandIdOf, that is, from IdOf of its name.
    for (int32_t i = 0; i < d->CommandCount(); ++i)
        EXPECT_EQ(d->Commands(i).idCmd, TestProcessor::IdOf(d->Commands(i).fName));
    // The same text with the driver's own load-time order gives the same reply order.
    TqpCustomATDriver reference;
    // Loaded directly and reordered with ApplyLoadOrder, the reference must list patterns in the
    // same order as the processor-loaded driver. The test expects patterns with code 1 first.
    reference.LoadFromString(builtinText("qpgsm_Nokia6230i").toLatin1().toStdString());
    reference.ApplyLoadOrder();
    for (int32_t i = 0; i < d->ResponseCount(); ++i)
        EXPECT_EQ(d->Responses(i).Str(), reference.Responses(i).Str()) << i;
    EXPECT_EQ(d->Responses(0).Tag, 1) << "code-1 patterns first";
}

TEST_F(ATProcessor, DriverFromFileIsNamedAfterTheFileAndAMissingFileRaises)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mymodem.inf"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A minimal driver: one OK pattern and a one-step gsmTest.
        f.write("HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00\r\nHKR, gsmTest, \"AT<cr>\", 1, 0\r\n");
    }
    // An empty caption makes the driver's caption its file name.
    TqpCustomATDriver* d = proc.AddDriverFromFile(QString(), path);
    EXPECT_EQ(d->Caption(), u"mymodem.inf");
    EXPECT_EQ(proc.AddDriverFromFile(QStringLiteral("Named"), path)->Caption(), u"Named");
    // A missing file throws EqpDriverFileError and adds no driver, so the count stays at the two
    // added above.
    EXPECT_THROW(proc.AddDriverFromFile(QString(), dir.filePath(QStringLiteral("missing.inf"))), EqpDriverFileError);
    EXPECT_EQ(proc.DriverCount(), 2);
}

TEST_F(ATProcessor, AfterDriversClearAllTheDefaultDriverStillWorks)
{
    proc.SetDriverIndex(AddBuiltin("qpgsm_Nokia6230i"));
    // Clearing also resets the index, and the default driver still handles both OK and ERROR.
    proc.DriversClearAll();
    EXPECT_EQ(proc.DriverCount(), 0);
    EXPECT_EQ(proc.DriverIndex(), -1);
    EXPECT_EQ(proc.Driver(), proc.DefaultDriver());
    AnswerNextWrite("\r\nOK\r\n");
    EXPECT_TRUE(proc.CmdSendAndWait("AT\r"));
    AnswerNextWrite("\r\nERROR\r\n");
    EXPECT_TRUE(proc.CmdSendAndWait("AT+X\r"));
    EXPECT_TRUE(proc.ReplyLast().IsError());
}

// ---- Synchronous operations -----------------------------------------------------------------------

namespace {
// Each command line gives the operation, its token text, a step number and the code it expects.
// gsmTest has steps 1 and 2 expecting 0. gsmDetect has one step expecting 109, the model-plus-OK
// pattern. gsmInit has only step 2, so running it finds no first step.
const char* kTwoStepDriver = "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00\r\n"
                             "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 03\r\n"
                             "HKR, Responses, \"<cr><lf>RINGING<cr><lf>\", 1, 01\r\n"
                             "HKR, Responses, \"<cr><lf>MODEL X<cr><lf><cr><lf>OK<cr><lf>\", 1, 109\r\n"
                             "HKR, gsmTest, \"AT+CMGF=0<cr>\", 1, 0\r\n"
                             "HKR, gsmTest, \"AT+CSCS=<q>GSM<q><cr>\", 2, 0\r\n"
                             "HKR, gsmDetect, \"AT+CGMM<cr>\", 1, 109\r\n"
                             "HKR, gsmInit, \"ATZ<cr>\", 2, 0\r\n";  // no step 1
}

TEST_F(ATProcessor, CmdExecuteRunsEveryStepInOrder)
{
    proc.AddDriverFromText(QStringLiteral("two"), QString::fromLatin1(kTwoStepDriver));
    proc.SetDriverIndex(0);
    AnswerEveryWrite("\r\nOK\r\n");
    // Both steps are written in step order, each waiting for its reply. ReplyLast names the step-2
    // entry, the log shows token form, and DoReplyOK ran twice.
    ASSERT_TRUE(proc.CmdExecute(TestProcessor::IdOf(u"gsmTest")));
    ASSERT_EQ(comm.Writes().size(), 2);
    EXPECT_EQ(comm.Writes()[0], QByteArray("AT+CMGF=0\r"));
    EXPECT_EQ(comm.Writes()[1], QByteArray("AT+CSCS=\"GSM\"\r"));
    EXPECT_EQ(proc.ReplyLast().idDriverCmd, proc.Driver()->IndexOfCommand(TestProcessor::IdOf(u"gsmTest"), 2));
    EXPECT_TRUE(log.Has(dlDetail, "qpAT: cmd: AT+CMGF=0<cr>"));
    EXPECT_TRUE(log.Has(dlDetail, "qpAT: cmd: AT+CSCS=<q>GSM<q><cr>"));
    EXPECT_EQ(proc.completed.size(), 2);
}

TEST_F(ATProcessor, CmdExecuteStopsAtTheFirstFailure)
{
    proc.AddDriverFromText(QStringLiteral("two"), QString::fromLatin1(kTwoStepDriver));
    proc.SetDriverIndex(0);
    struct Row {
        const char* name;
        const char16_t* op;
        QByteArray answer;
        int writes;
    } rows[] = {
        {"error on step 1", u"gsmTest", "\r\nERROR\r\n", 1},
        {"no step 1", u"gsmInit", "\r\nOK\r\n", 0},
        {"unknown operation", u"gsmNothing", "\r\nOK\r\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the recorded writes so each row counts only its own.
        comm.TakeWritten();
        AnswerEveryWrite(row.answer);
        // ERROR on step 1 stops after one write. A missing step 1 or an unknown id fails before
        // writing anything.
        EXPECT_FALSE(proc.CmdExecute(TestProcessor::IdOf(row.op)));
        EXPECT_EQ(comm.Writes().size(), row.writes);
    }
    // With no answer, the 50 ms time-out ends the first step: one write, a false result and an
    // empty ReplyLast.
    comm.OnWrite = nullptr;
    proc.SetTimeOut(50);
    comm.TakeWritten();
    EXPECT_FALSE(proc.CmdExecute(TestProcessor::IdOf(u"gsmTest"))) << "no answer";
    EXPECT_EQ(comm.Writes().size(), 1);
    EXPECT_TRUE(proc.ReplyLast().sData.isEmpty());
}

TEST_F(ATProcessor, CmdSendStepsSendsWithoutWaiting)
{
    proc.AddDriverFromText(QStringLiteral("two"), QString::fromLatin1(kTwoStepDriver));
    proc.SetDriverIndex(0);
    // Writes every step back to back with no wait between them. It fails when the operation has no
    // step 1 or the port is closed.
    EXPECT_TRUE(proc.CmdSendSteps(TestProcessor::IdOf(u"gsmTest")));
    EXPECT_EQ(comm.Written(), QByteArray("AT+CMGF=0\rAT+CSCS=\"GSM\"\r"));
    EXPECT_FALSE(proc.CmdSendSteps(TestProcessor::IdOf(u"gsmInit")));
    comm.Close();
    EXPECT_FALSE(proc.CmdSendSteps(TestProcessor::IdOf(u"gsmTest")));
}

TEST_F(ATProcessor, ReplyCacheSendsEachDetectionCommandOnce)
{
    // Two drivers with the same detection query: the second run replays the stored reply.
    proc.AddDriverFromText(QStringLiteral("a"), QString::fromLatin1(kTwoStepDriver));
    proc.AddDriverFromText(QStringLiteral("b"), QString::fromLatin1(kTwoStepDriver));
    // Both drivers share the same detection step, so the second run can replay the reply stored by
    // the first.
    proc.SetCashReply(true);
    const QByteArray reply("\r\nMODEL X\r\n\r\nOK\r\n");
    AnswerEveryWrite(reply);
    const int32_t detect = TestProcessor::IdOf(u"gsmDetect");
    proc.SetDriverIndex(0);
    EXPECT_TRUE(proc.CmdExecute(detect));
    proc.SetDriverIndex(1);
    EXPECT_TRUE(proc.CmdExecute(detect));
    // Each run logs its command, but only the first reaches the port.
    EXPECT_EQ(comm.Writes().size(), 1);
    EXPECT_EQ(log.Count("qpAT: cmd: AT+CGMM"), 2);
    EXPECT_EQ(log.Count("qpAT: send:"), 1);
    EXPECT_EQ(proc.ReplyLast().sData, reply);
    // The replayed reply is matched against driver b's patterns, and idDriverCmd points at b's
    // step.
    EXPECT_EQ(proc.Driver()->Responses(proc.ReplyLast().idResponse).Tag, 109);
    EXPECT_EQ(proc.ReplyLast().idDriverCmd, proc.Driver()->IndexOfCommand(detect, 1));
    // The cache stores command and reply in token form.
    ASSERT_EQ(proc.CashCommands().size(), 1);
    EXPECT_EQ(proc.CashCommands()[0], QStringLiteral("AT+CGMM<cr>"));
    EXPECT_EQ(proc.CashReplies()[0], QStringLiteral("<cr><lf>MODEL X<cr><lf><cr><lf>OK<cr><lf>"));

    // Setting the flag again, even to the same value, empties the cache.
    proc.SetCashReply(true);  // switching always empties the cache
    EXPECT_TRUE(proc.CashCommands().isEmpty());
    comm.OnWrite = nullptr;
    proc.SetTimeOut(50);
    EXPECT_FALSE(proc.CmdExecute(detect));
    // A run that timed out stores nothing.
    EXPECT_TRUE(proc.CashCommands().isEmpty()) << "a reply that never came is not cached";
    proc.SetCashReply(false);
    EXPECT_FALSE(proc.CashReply());
}

TEST_F(ATProcessor, ReplyParseTextRunsATextThroughThePatterns)
{
    struct Row {
        const char* name;
        QString text;
        bool found;
        int32_t code;
        QByteArray useful;
    } rows[] = {
        {"ok reply", QString::fromLatin1(kCsqReply), true, 0, "+CSQ: 20,0"},
        {"error", "\r\nERROR\r\n", true, 3, ""},
        {"nothing known", "\r\n+CSQ: 1", false, -1, ""},
        {"shorter than the pattern", "", false, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Called before each row so every text is parsed from a fresh start.
        proc.Driver()->ResponsesResetState();
        // Parses a text as if it had arrived from the port. ReplyLast holds the text whether or
        // not a pattern completed, with flReady telling which.
        EXPECT_EQ(proc.ReplyParseText(row.text), row.found);
        EXPECT_EQ(proc.ReplyLast().sData, row.text.toLatin1());
        EXPECT_EQ(proc.ReplyLast().flReady, row.found);
        // -1 stands for no matched pattern; otherwise the matched pattern's code.
        EXPECT_EQ(proc.ReplyLast().idResponse < 0 ? -1 : proc.ResponseCode(proc.ReplyLast().idResponse), row.code);
        EXPECT_EQ(proc.ReplyLast().sDataUseful, row.useful);
        EXPECT_TRUE(proc.WorkingReply().sData.isEmpty());
    }
}

// ---- Queue ----------------------------------------------------------------------------------------

TEST_F(ATProcessor, QueueSendsOneEntryPerCompletedReply)
{
    proc.AddDriverFromText(QStringLiteral("two"), QString::fromLatin1(kTwoStepDriver));
    proc.SetDriverIndex(0);
    proc.QueueClear();
    proc.QueueAddText(QStringLiteral("ATE0\r"));
    proc.QueueAddCommand(TestProcessor::IdOf(u"gsmTest"));
    // gsmTest added two expanded entries and gsmInit none, giving three in all.
    proc.QueueAddCommand(TestProcessor::IdOf(u"gsmInit"));  // no step 1: adds nothing
    ASSERT_EQ(proc.Queue().size(), 3);
    EXPECT_EQ(proc.Queue()[1].Text, QStringLiteral("AT+CMGF=0\r")) << "expanded when queued";
    AnswerEveryWrite("\r\nOK\r\n");
    proc.QueueStart();
    // A queue run has its own waiting state, separate from atWaitReply.
    EXPECT_EQ(proc.State(), atQWaitReply);
    // Entries after the first are sent from the event loop, so the test polls rather than checking
    // at once.
    ASSERT_TRUE(pollUntil([&] { return proc.finished == 1; }));
    EXPECT_EQ(comm.Written(), QByteArray("ATE0\rAT+CMGF=0\rAT+CSCS=\"GSM\"\r"));
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_TRUE(log.Has(dlDetail, "qpAT: Queue finished"));
    EXPECT_EQ(proc.completed.size(), 3);
    EXPECT_EQ(proc.ReplyLast().idDriverCmd, proc.Driver()->IndexOfCommand(TestProcessor::IdOf(u"gsmTest"), 2));
}

TEST_F(ATProcessor, RawTextEntryExpectsOkAndAnswersNoDriverStep)
{
    proc.QueueClear();
    proc.QueueAddText(QStringLiteral("AT\r"));
    proc.QueueStart();
    // A raw-text entry expects OK.
    EXPECT_EQ(proc.ExpectedReply(), 0);
    comm.Feed("\r\nOK\r\n");
    // -1: the reply answers no driver step.
    EXPECT_EQ(proc.ReplyLast().idDriverCmd, -1);
    // With no entry left, the queue finishes inside the reply's handling, with no pause.
    EXPECT_EQ(proc.finished, 1);
}

TEST_F(ATProcessor, NextEntryWaitsForThePauseWithoutBlockingTheLoop)
{
    proc.QueueClear();
    proc.QueueAddText(QStringLiteral("AT1\r"));
    proc.QueueAddText(QStringLiteral("AT2\r"));
    proc.QueueStart();
    comm.Feed("\r\nOK\r\n");
    // The reply was handled, but the next entry was not written from inside that handling.
    EXPECT_EQ(comm.Writes().size(), 1) << "not written inside the reply's handling";
    bool loopRan = false;
    // Runs on the loop before the second write, proving the pause left the loop free.
    QTimer::singleShot(0, &proc, [&] { loopRan = comm.Writes().size() == 1; });
    ASSERT_TRUE(pollUntil([&] { return comm.Writes().size() == 2; }));
    EXPECT_TRUE(loopRan) << "the event loop ran during the pause";
}

TEST_F(ATProcessor, EmptyQueueFinishesAtOnce)
{
    proc.QueueClear();
    proc.QueueStart();
    EXPECT_EQ(proc.finished, 1);
    EXPECT_EQ(proc.State(), atIdle);
    EXPECT_TRUE(log.Has(dlDetail, "qpAT: Queue finished"));
    EXPECT_TRUE(comm.Written().isEmpty());
}

TEST_F(ATProcessor, ErrorOrTimeOutStopsTheQueue)
{
    struct Row {
        const char* name;
        std::function<void()> second;
    } rows[] = {
        {"error", [&] { comm.Feed("\r\nERROR\r\n"); }},
        {"time-out", [&] { proc.DoTimeOut(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        comm.TakeWritten();
        proc.finished = 0;
        proc.QueueClear();
        for (const char* t : {"A\r", "B\r", "C\r"}) proc.QueueAddText(QString::fromLatin1(t));
        proc.QueueStart();
        comm.Feed("\r\nOK\r\n");
        ASSERT_TRUE(pollUntil([&] { return comm.Writes().size() == 2; }));
        row.second();
        // Lets the loop run for 60 ms, so a next-entry write still pending would show up as a
        // third write.
        pollUntil([] { return false; }, 60);
        EXPECT_EQ(comm.Writes().size(), 2);
        EXPECT_EQ(proc.State(), atIdle);
        // Stopping on ERROR or time-out does not count as finishing: DoQueueFinished is not
        // called.
        EXPECT_EQ(proc.finished, 0);
    }
}

TEST_F(ATProcessor, DeclinedReplySendsTheEntryAgainWithItsCurrentText)
{
    proc.QueueClear();
    proc.QueueAddText(QStringLiteral("AT+CPIN?\r"));
    proc.QueueAddText(QStringLiteral("AT\r"));
    proc.declineReplyOk = 1;
    // slCommands is exposed through the using-declaration. The resend uses this edited text, as
    // the second write shows.
    proc.onDecline = [&] { proc.slCommands[0].Text = QStringLiteral("AT+CPIN?;\r"); };
    AnswerEveryWrite("\r\nOK\r\n");
    proc.QueueStart();
    ASSERT_TRUE(pollUntil([&] { return proc.finished == 1; }));
    ASSERT_EQ(comm.Writes().size(), 3);
    EXPECT_EQ(comm.Writes()[0], QByteArray("AT+CPIN?\r"));
    EXPECT_EQ(comm.Writes()[1], QByteArray("AT+CPIN?;\r"));
    EXPECT_EQ(comm.Writes()[2], QByteArray("AT\r"));
}

TEST_F(ATProcessor, ClosedPortEndsTheQueue)
{
    proc.QueueClear();
    proc.QueueAddText(QStringLiteral("A\r"));
    proc.QueueAddText(QStringLiteral("B\r"));
    proc.QueueStart();
    comm.Feed("\r\nOK");
    comm.Close();
    // After the close and a reopen-and-close, the queue sends nothing more. There is one write in
    // all, and DoQueueFinished ran once across both starts.
    comm.Open();  // reopened, but the queue is not resumed by the open
    comm.Close();
    proc.QueueStart();
    EXPECT_EQ(proc.finished, 1);
    EXPECT_EQ(comm.Writes().size(), 1);
}

TEST_F(ATProcessor, SecretsNeverReachTheLog)
{
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray shown;
    } rows[] = {
        {"pin", "AT+CPIN=1234\r", "AT+CPIN=****\r"},
        {"pin and puk, any case", "at+cpin=\"12345678\",\"4321\"\r", "at+cpin=****\r"},
        {"echo in a reply", "AT+CPIN=1234\r\r\nOK\r\n", "AT+CPIN=****\r\r\nOK\r\n"},
        {"facility lock", "AT+CLCK=\"SC\",1,\"1234\"\r", "AT+CLCK=****\r"},
        {"password change", "AT+CPWD=\"SC\",\"1234\",\"5678\"\r", "AT+CPWD=****\r"},
        {"status query untouched", "AT+CPIN?\r", "AT+CPIN?\r"},
        {"other commands untouched", "AT+CSCA=\"+4917\"\r", "AT+CSCA=\"+4917\"\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Static, so it needs no processor. Everything after the command's = is hidden, in any
        // letter case. A query (?) and other commands pass through unchanged.
        EXPECT_EQ(TqpCustomATProcessor::MaskSecrets(row.in), row.shown);
    }
    AnswerNextWrite("AT+CPIN=1234\r\r\nOK\r\n");
    ASSERT_TRUE(proc.CmdSendAndWait("AT+CPIN=1234\r"));
    // Only the log is masked; the port receives the real bytes.
    EXPECT_EQ(comm.Written(), QByteArray("AT+CPIN=1234\r")) << "the modem gets the real PIN";
    for (const auto& line : log.lines) EXPECT_FALSE(line.second.contains("1234")) << line.second.constData();
    EXPECT_TRUE(log.Has(dlDebug, "qpAT: send:AT+CPIN=****\r"));
    // A modem that echoes the PIN and then stays silent: the time-out line shows what came, masked.
    proc.SetTimeOut(5000);
    proc.CmdSend("AT+CPIN=5678\r");
    comm.Feed("AT+CPIN=5678\r");
    // The echoed command counts as bytes received so far, and the time-out line shows it masked.
    proc.DoTimeOut();
    EXPECT_TRUE(log.Has(dlDetail, "qpAT: Timeout!!! 5000 ms \"AT+CPIN=****\r\""))
        << log.lines.back().second.constData();
    for (const auto& line : log.lines) EXPECT_FALSE(line.second.contains("5678")) << line.second.constData();
}

// ---- Robustness -----------------------------------------------------------------------------------

TEST_F(ATProcessor, NoiseBetweenExchangesIsCappedAndRepliesStillComplete)
{
    // Regression: bytes that match nothing piled up in the working reply without bound.
    const QByteArray noise(256 * 1024, 'x');
    // Twelve deliveries of 256 KiB, 3 MiB in all, that match nothing.
    for (int i = 0; i < 12; ++i) comm.Feed(noise);
    EXPECT_LE(proc.WorkingReply().sData.size(), TqpCustomATProcessor::kMaxReplyBytes);
    proc.CmdSend("AT\r");
    comm.Feed("\r\nOK\r\n");
    // The next exchange completes with just its own reply, with no noise in front of it.
    EXPECT_EQ(proc.ReplyLast().sData, QByteArray("\r\nOK\r\n"));
}

TEST_F(ATProcessor, BytesArrivingWhileAHandlerRunsTheLoopKeepTheirOrder)
{
    // A handler of the notice at the start of the first chunk lets the event loop run, and the next
    // chunk arrives meanwhile: it is handled after the rest of the first chunk, not in the middle of it.
    bool once = true;
    // Runs while the OK at the start of the first chunk is handled. It schedules a second chunk,
    // then runs the loop for 20 ms so that chunk arrives mid-handling.
    proc.onResponse = [&] {
        if (!once) return;
        once = false;
        QTimer::singleShot(0, &proc, [&] { comm.Feed("B"); });
        pollUntil([] { return false; }, 20);
    };
    comm.Feed("\r\nOK\r\nA");
    // The A left over from the first chunk comes before the B that arrived during the handler.
    EXPECT_EQ(proc.WorkingReply().sData, QByteArray("AB"));
}

TEST_F(ATProcessor, ProcessorDestroyedDuringItsOwnWaitIsNotTouchedAfterwards)
{
    auto* doomed = new TestProcessor;
    TqpMemoryComm port;
    doomed->SetComm(&port);
    port.Open();
    doomed->CmdSend("AT\r");
    // The port is the timer's context, so the delete happens during the wait; the port outlives
    // the processor.
    QTimer::singleShot(5, &port, [&] { delete doomed; });
    EXPECT_FALSE(doomed->WaitReply(nullptr, 5000));
    // The processor detached itself from the port when destroyed.
    EXPECT_EQ(port.DataProcessor(), nullptr);
}

TEST_F(ATProcessor, ChainedProcessorGetsTheBytesUnchanged)
{
    TestProcessor next;
    next.SetActive(true);
    proc.SetDataProcessor(&next);
    // Inactive, this processor leaves the bytes to the chained processor, which handles them.
    proc.SetActive(false);
    comm.Feed("\r\nOK\r\n");
    EXPECT_EQ(proc.responses, 0) << "inactive: not handled";
    EXPECT_EQ(next.responses, 1);
}
