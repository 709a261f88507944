// A notice that a device writes while an operation waits for its reply: wherever it comes in the reply's
// bytes (outside the driver's own patterns, which a device never splits), and wherever the reads that
// bring the bytes are cut, the operation sees the reply it would see without the notice, the notice is
// reported once, and the state stack ends as it started (empty), so that the component counts as settled.
#include "gsmfixture.h"

#include <random>

using namespace qp;
using namespace qptest;

namespace {

struct Notice {
    const char* name;
    QByteArray bytes;
    int messages;  // OnSmsReceived it gives
    int callers;   // OnRing it gives
};

const Notice kNotices[] = {
    {"new message", "\r\n+CMTI: \"SM\",5\r\n", 1, 0},
    {"caller", "\r\n+CLIP: \"+4911\",145\r\n", 0, 1},
    {"ring", "\r\nRING\r\n", 0, 0},
};

// Positions of aReply where a notice may come: every byte boundary that does not lie inside an occurrence
// of one of the driver's patterns (a device writes its result codes and list headers whole).
QList<qsizetype> InsertionPoints(const QByteArray& aReply, const TqpCustomATDriver& aDriver)
{
    QList<bool> inside(aReply.size() + 1, false);
    for (int32_t i = 0; i < aDriver.ResponseCount(); ++i) {
        const QByteArray pattern = QByteArray::fromStdString(aDriver.Responses(i).Str());
        if (pattern.isEmpty()) continue;
        for (qsizetype at = aReply.indexOf(pattern); at >= 0; at = aReply.indexOf(pattern, at + 1))
            for (qsizetype k = at + 1; k < at + pattern.size(); ++k) inside[k] = true;
    }
    QList<qsizetype> points;
    for (qsizetype p = 0; p <= aReply.size(); ++p)
        if (!inside[p]) points.append(p);
    return points;
}

// aBytes cut into 1 to 4 reads at random bytes.
QList<QByteArray> CutIntoReads(const QByteArray& aBytes, std::mt19937& aRng)
{
    QList<qsizetype> cuts;
    const int n = std::uniform_int_distribution<int>(0, 3)(aRng);
    for (int i = 0; i < n && aBytes.size() > 1; ++i)
        cuts.append(std::uniform_int_distribution<qsizetype>(1, aBytes.size() - 1)(aRng));
    std::sort(cuts.begin(), cuts.end());
    QList<QByteArray> reads;
    qsizetype from = 0;
    for (qsizetype c : cuts) {
        if (c > from) reads.append(aBytes.mid(from, c - from));
        from = std::max(from, c);
    }
    reads.append(aBytes.mid(from));
    return reads;
}

QByteArray Shown(const QList<QByteArray>& aReads)
{
    QByteArray out;
    for (const QByteArray& r : aReads) out += '[' + r.toPercentEncoding(" +,\"") + ']';
    return out;
}

}  // namespace

class GsmNoticePositions : public GsmFixture {
protected:
    // One operation: its command whose reply carries the notice, that reply, how to run it, and what it
    // makes of the reply (compared with and without the notice).
    struct Operation {
        const char* name;
        QByteArray command;
        QByteArray reply;
        std::function<QString()> run;
    };

    void SetUp() override
    {
        gsm.OnSmsReceived = [this](QObject*, const QString& mem, int32_t id, TqpPduSms*) {
            EXPECT_EQ(mem, "SM");
            EXPECT_EQ(id, 5);
            ++messages;
        };
        gsm.OnRing = [this](QObject*, const QString& number) {
            EXPECT_EQ(number, "+4911");
            ++callers;
        };
        gsm.OnAfterInit = [this](QObject*) { ++afterInit; };
        gsm.OnSmsListItem = [this](QObject*, const QString&, int32_t id, TqpPduSms* sms) {
            items += sms ? QString::number(id) + u':' + QString::fromStdU16String(sms->Text()) + u' '
                         : QStringLiteral("end");
        };
        AddNokiaInitReplies(modem);
    }

    // Runs the operation once with aReads as the reply to its command; what it made of the reply.
    QString RunWith(const Operation& aOp, const QList<QByteArray>& aReads)
    {
        messages = callers = afterInit = 0;
        items.clear();
        bool answered = false;
        modem.hook = [&](const QByteArray& cmd, QByteArray&) {
            if (cmd != aOp.command || answered) return false;
            answered = true;
            modem.FeedInReads(aReads);
            return true;
        };
        const QString seen = aOp.run();
        PollUntil([&] { return modem.readsPending == 0; }, 2000);
        Settle();
        PollUntil([] { return false; }, 5);  // events raised on the next turns of the loop
        modem.hook = nullptr;
        return seen;
    }

    void Check(const Operation& aOp)
    {
        int runs = 0;
        std::mt19937 rng(20261213);  // fixed: a failure names the reads, and the same seed repeats it
        OpenQuiet();
        const QString expected = RunWith(aOp, {aOp.reply});
        ASSERT_FALSE(expected.isEmpty()) << aOp.name;
        ASSERT_TRUE(gsm.StateStack().isEmpty()) << aOp.name;
        for (const Notice& notice : kNotices) {
            for (qsizetype at : InsertionPoints(aOp.reply, *gsm.Driver())) {
                const QByteArray stream = aOp.reply.left(at) + notice.bytes + aOp.reply.mid(at);
                const QList<QByteArray> reads = CutIntoReads(stream, rng);
                SCOPED_TRACE(std::string(aOp.name) + ", " + notice.name + " at " + std::to_string(at) + ": " +
                             Shown(reads).toStdString());
                EXPECT_EQ(RunWith(aOp, reads), expected);
                EXPECT_TRUE(gsm.StateStack().isEmpty());
                EXPECT_EQ(messages, notice.messages);
                EXPECT_EQ(callers, notice.callers);
                ++runs;
            }
        }
        EXPECT_GE(runs, 2 * int(std::size(kNotices)));  // in front of the reply and behind it, at least
    }

    int messages = 0, callers = 0, afterInit = 0;
    QString items;
};

TEST_F(GsmNoticePositions, ReadingAStoredMessage)
{
    Check({"read", "AT+CMGR=7\r", "\r\n+CMGR: 1,,24\r\n" + DeliverPdu(u"+12345678901", u"Hello") + "\r\n\r\nOK\r\n",
           [this] {
               const TqpPduSms* sms = gsm.SmsGet(7);
               return QString::fromStdU16String(sms->Phone() + u" " + sms->Text());
           }});
}

TEST_F(GsmNoticePositions, ARawReplyKeepsEveryByte)
{
    Check({"version", "AT+CGMR\r", "\r\nV 03.80\r\n\r\nOK\r\n",
           [this] { return gsm.CmdSendAndWaitResult("AT+CGMR\r"); }});
}

TEST_F(GsmNoticePositions, Initialisation)
{
    gsm.SetAutodetect(false);
    Check({"initialisation", "AT+CPIN?\r", "\r\n+CPIN: READY\r\n\r\nOK\r\n", [this] {
               gsm.Update();
               PollUntil([&] { return afterInit == 1; }, 2000);
               return QString::number(afterInit) + u' ' + gsm.DeviceName() + u' ' + gsm.DeviceIMEI() + u' ' +
                      PinStatusText(gsm.PINStatus());
           }});
}

TEST_F(GsmNoticePositions, MessageList)
{
    Check({"list", "AT+CMGL=4\r",
           "\r\n+CMGL: 1,1,,24\r\n" + DeliverPdu(u"+111", u"first") + "\r\n+CMGL: 2,1,,24\r\n" +
               DeliverPdu(u"+222", u"second") + "\r\n\r\nOK\r\n",
           [this] {
               gsm.SmsList(false);
               PollUntil([&] { return items.endsWith(QLatin1String("end")); }, 2000);
               return items;
           }});
}

TEST_F(GsmNoticePositions, ModelDetection)
{
    modem.replies["AT+CGMI\r"] = "\r\nSIEMENS\r\n\r\nOK\r\n";
    modem.replies["ATI\r"] = "\r\nSIEMENS\r\nMC35i\r\nREVISION 02.00\r\n\r\nOK\r\n";
    // The model query is the last of the detection; its reply is one of the driver's patterns whole.
    Check({"detection", "AT+CGMM\r", "\r\nMC35i\r\n\r\nOK\r\n", [this] {
               gsm.Update();
               PollUntil([&] { return afterInit == 1; }, 2000);
               return QString::number(afterInit) + u' ' + QString::number(gsm.DriverIndex()) + u' ' + gsm.DeviceName();
           }});
}

// The fixture of the fault: a read's reply ends with OK and a new-message notice whose line end comes in
// the next read. Before, the read popped the notice's state instead of its own: its own stayed on the stack
// for good (the modem never counted as settled again) and the notice was lost. Cut at every byte.
TEST_F(GsmNoticePositions, ReadFollowedByANoticeWhoseLineEndsInTheNextRead)
{
    OpenQuiet();
    const QByteArray reply =
        "\r\n+CMGR: 1,,24\r\n" + DeliverPdu(u"+12345678901", u"Hello") + "\r\n\r\nOK\r\n" + "\r\n+CMTI: \"SM\",5";
    const Operation read{
        "read", "AT+CMGR=7\r", {}, [this] { return QString::fromStdU16String(gsm.SmsGet(7)->Text()); }};
    for (qsizetype cut = 1; cut <= reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        QList<QByteArray> reads{reply.left(cut)};
        if (cut < reply.size()) reads.append(reply.mid(cut));
        reads.append("\r\n");
        EXPECT_EQ(RunWith(read, reads), "Hello");
        EXPECT_TRUE(PollUntil([&] { return messages == 1; }, 1000));
        EXPECT_TRUE(gsm.StateStack().isEmpty());
        EXPECT_FALSE(gsm.IsBusy());
    }
}
