// The lines after a notice's header: the notice reader alone (what ends a line of each shape, what its text
// holds), and the component's table of kinds behind the driver's patterns: every kind of line from a byte
// stream reaches its handler with the same text however the stream is cut, and a notice inside a command's
// reply leaves that reply as it was.
#include "gsmfixture.h"

#include <QFile>

#include <algorithm>

using namespace qp;
using namespace qptest;

namespace {

// The PDU line of a captured +CMGR exchange (tests/data/at/real-modem/at-sms).
QByteArray CapturedPdu(const char* aFile)
{
    QFile f(QStringLiteral(QP_TEST_DATA_DIR "/at/real-modem/at-sms/") + QLatin1String(aFile));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].startsWith("+CMGR:")) return lines[i + 1].trimmed();
    return {};
}

// The component with every handler of the table replaced by a recorder of the text it is given.
class RecordingGsm : public TqpGsm {
public:
    QStringList lines;

protected:
    void DoSmsNotify(const QString& aText) override { lines.append(QStringLiteral("stored:") + aText); }
    void DoSmsDirectNotify(const QString& aText) override { lines.append(QStringLiteral("delivered:") + aText); }
    void DoRingNotify(const QString& aText) override { lines.append(QStringLiteral("caller:") + aText); }
    void DoOtherNotify(const QString& aText) override { lines.append(QStringLiteral("other:") + aText); }
    void DoSmsSentNotify(const QString& aText) override { lines.append(QStringLiteral("sent:") + aText); }
    void DoGsmError(const QString& aText) override { lines.append(QStringLiteral("error:") + aText); }
};

}  // namespace

// ---- The reader alone -----------------------------------------------------------------------------------

TEST(NoticeReader, EachShapeEndsWhereItsLastLineEnds)
{
    const TqpNoticeKind kinds[] = {
        {rcIncomingCall, gsRing, nsLine, true, nullptr},
        {rcSmsDirect, gsSmsDirect, nsLineAndPdu, true, nullptr},
    };
    TqpNoticeReader reader(kinds);
    const QByteArray pdu = CapturedPdu("deliver.dump");
    ASSERT_FALSE(pdu.isEmpty());
    struct Case {
        const char* name;
        int32_t code;
        QByteArray bytes;  // after the header; the last byte ends the line
        QByteArray text;
    } cases[] = {
        {"one line", rcIncomingCall, " \"+4911\",145\r", " \"+4911\",145"},
        {"empty line", rcIncomingCall, "\r", ""},
        {"line and PDU line", rcSmsDirect, " ,25\r\n" + pdu + "\r", " ,25\r\n" + pdu + "\r"},
        {"blank line before the PDU line", rcSmsDirect, " ,25\r\n\r\n" + pdu + "\r", " ,25\r\n\r\n" + pdu + "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TqpNoticeKind* kind = reader.KindOf(c.code);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(reader.KindIn(kind->state), kind);
        reader.Begin(*kind);
        for (qsizetype i = 0; i < c.bytes.size(); ++i)
            ASSERT_EQ(reader.Feed(*kind, uint8_t(c.bytes[i])), i == c.bytes.size() - 1) << "byte " << i;
        EXPECT_EQ(reader.Text(), QString::fromLatin1(c.text));
        EXPECT_EQ(reader.LinesLeft(), 0);
    }
    EXPECT_EQ(reader.KindOf(rcOK), nullptr);
    EXPECT_EQ(reader.KindIn(gsSmsList), nullptr);
}

TEST(NoticeReader, AHeaderCutsTheLineBeforeItShort)
{
    const TqpNoticeKind kinds[] = {
        {rcIncomingCall, gsRing, nsLine, true, nullptr},
        {rcSmsDirect, gsSmsDirect, nsLineAndPdu, true, nullptr},
    };
    TqpNoticeReader reader(kinds);
    reader.Begin(kinds[1]);
    for (char c : QByteArray(" ,25\r\n0791")) EXPECT_FALSE(reader.Feed(kinds[1], uint8_t(c)));
    EXPECT_EQ(reader.LinesLeft(), 1);
    reader.Begin(kinds[0]);
    for (char c : QByteArray(" VOICE")) EXPECT_FALSE(reader.Feed(kinds[0], uint8_t(c)));
    EXPECT_TRUE(reader.Feed(kinds[0], 13));
    EXPECT_EQ(reader.Text(), " VOICE");
}

// ---- Behind the driver's patterns -----------------------------------------------------------------------

class GsmNoticeLines : public ::testing::Test {
protected:
    GsmNoticeLines() : modem(port)
    {
        gsm.SetReplyOkPause(0);
        gsm.SetTimeOut(400);
        port.SetDataProcessor(&gsm);
        // A built-in driver, and a pattern of its own for the other notices (code 111 has none built in).
        gsm.AddDriverFromText("with other notices", "Include = qpgsm_Nokia6230i\r\n"
                                                    "HKR, Responses, \"<cr><lf>+CREG:\", 1, 111, 00\r\n");
        gsm.SetDriverIndex(gsm.DriverCount() - 1);
        gsm.SetActive(false);
        port.Open();
        gsm.SetActive(true);
    }
    ~GsmNoticeLines() override { port.SetDataProcessor(nullptr); }

    // The lines dispatched for aReads fed one after another, once the component has settled.
    QStringList Dispatched(const QList<QByteArray>& aReads)
    {
        gsm.lines.clear();
        for (const QByteArray& r : aReads) port.Feed(r);
        PollUntil([&] { return gsm.PendingNoticeCount() == 0; }, 2000);
        EXPECT_TRUE(gsm.StateStack().isEmpty());
        return gsm.lines;
    }

    TqpMemoryComm port;
    RecordingGsm gsm;
    ScriptedModem modem;
};

TEST_F(GsmNoticeLines, EveryKindWholeBytewiseAndCutAtEveryByte)
{
    const QByteArray deliver = CapturedPdu("deliver.dump");
    const QByteArray report = CapturedPdu("status-report.dump");
    ASSERT_FALSE(deliver.isEmpty());
    ASSERT_FALSE(report.isEmpty());
    struct Case {
        QByteArray bytes;
        const char* line;  // nullptr: nothing dispatched
    } cases[] = {
        {"\r\n+CMTI: \"SM\",5\r\n", "stored: \"SM\",5"},
        {"\r\n+CDSI: \"SR\",2\r\n", "stored: \"SR\",2"},
        {"\r\n+CMT: ,25\r\n" + deliver + "\r\n", nullptr},  // the delivered lines: below
        {"\r\n+CDS: 29\r\n\r\n" + report + "\r\n", nullptr},
        {"\r\n+CLIP: \"+4911\",145\r\n", "caller: \"+4911\",145"},
        {"\r\n+CRING: VOICE\r\n", "caller: VOICE"},
        {"\r\nRING\r\n", nullptr},       // a result code, not a line
        {"\r\n+CGREG: 1\r\n", nullptr},  // no pattern of the driver
        {"\r\n+CREG: 1,\"00C3\"\r\n", "other: 1,\"00C3\""},
        {"\r\n+CMGS: 45\r\n", "sent: 45"},
        {"\r\n+CMS ERROR: 500\r\n", "error: 500"},
    };
    QByteArray stream;
    QStringList expected{QStringLiteral("delivered: ,25\r\n") + QString::fromLatin1(deliver) + u'\r',
                         QStringLiteral("delivered: 29\r\n\r\n") + QString::fromLatin1(report) + u'\r'};
    for (const Case& c : cases) {
        stream += c.bytes;
        if (c.line) expected.append(QString::fromLatin1(c.line));
    }

    const QStringList whole = Dispatched({stream});
    QStringList sorted = whole, sortedExpected = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sorted, sortedExpected);

    QList<QByteArray> bytes;
    for (char c : stream) bytes.append(QByteArray(1, c));
    EXPECT_EQ(Dispatched(bytes), whole) << "byte by byte";
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        EXPECT_EQ(Dispatched({stream.left(cut), stream.mid(cut)}), whole) << "cut at " << cut;
}

// A delivered message (two lines) inside the reply of a command: the reply is what it is without it, the
// message is dispatched once, wherever it comes outside the reply's final result and however the reads cut.
TEST_F(GsmNoticeLines, DeliveredMessageInsideACommandReply)
{
    const QByteArray pdu = CapturedPdu("deliver.dump");
    const QByteArray notice = "\r\n+CMT: ,25\r\n" + pdu + "\r\n";
    const QString line = QStringLiteral("delivered: ,25\r\n") + QString::fromLatin1(pdu) + u'\r';
    const QByteArray reply = "\r\nV 03.80\r\n\r\nOK\r\n";
    const qsizetype final = reply.indexOf("\r\nOK\r\n");
    QList<QByteArray> reads;
    modem.hook = [&](const QByteArray& cmd, QByteArray&) {
        if (cmd != "AT+CGMR\r") return false;
        modem.FeedInReads(reads);
        return true;
    };
    reads = {reply};
    gsm.lines.clear();
    const QString plain = gsm.CmdSendAndWaitResult("AT+CGMR\r");
    ASSERT_TRUE(plain.contains(QLatin1String("V 03.80")));
    for (qsizetype at = 0; at <= reply.size(); ++at) {
        if (at > final && at < reply.size()) continue;  // a device writes its final result whole
        const QByteArray stream = reply.left(at) + notice + reply.mid(at);
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::to_string(at) + (bytewise ? " byte by byte" : " whole"));
            reads.clear();
            if (bytewise) {
                for (char c : stream) reads.append(QByteArray(1, c));
            } else {
                reads.append(stream);
            }
            gsm.lines.clear();
            EXPECT_EQ(gsm.CmdSendAndWaitResult("AT+CGMR\r"), plain);
            EXPECT_TRUE(PollUntil([&] { return modem.readsPending == 0 && gsm.PendingNoticeCount() == 0; }, 2000));
            EXPECT_EQ(gsm.lines, QStringList{line});
            EXPECT_TRUE(gsm.StateStack().isEmpty());
        }
    }
}
