// Sending: the per-part command sequence, the sent FIFO, sent and network-error reports, and a send
// queue that stops early.
#include "gsmfixture.h"

using namespace qp;
using namespace qptest;

namespace {

struct Sent {
    QString mem;
    int32_t id;
    bool hasRecord;
    QString phone;
    int32_t partId, partNumber;
};

}  // namespace

class GsmSend : public GsmFixture {
protected:
    void SetUp() override
    {
        OpenQuiet();
        gsm.OnSmsSent = [this](QObject*, const QString& mem, int32_t id, TqpPduSms* sms) {
            sent.append({mem, id, sms != nullptr, sms ? QString::fromStdU16String(sms->Phone()) : QString(),
                         sms ? sms->PartId() : -1, sms ? sms->PartNumber() : -1});
        };
        gsm.OnGsmError = [this](QObject*, const QString& s) { errors.append(s); };
    }
    // The send queue and its reports are over.
    bool SendDone()
    {
        return PollUntil([&] { return !gsm.IsBusy() && gsm.State() == atIdle; });
    }

    QList<Sent> sent;
    QStringList errors;
};

TEST_F(GsmSend, SinglePartMessage)
{
    gsm.SmsSend("+12345678901", "Test", false);
    EXPECT_EQ(gsm.SmsFifo().size(), 1);
    EXPECT_EQ(gsm.Queue().size(), 3);
    EXPECT_EQ(gsm.CurrentState(), gsSmsSend);
    EXPECT_TRUE(gsm.SmsSendWait());
    ASSERT_TRUE(SendDone());
    ASSERT_EQ(modem.commands.size(), 3);
    EXPECT_EQ(modem.commands[0], "AT+CMGF=0\r");
    EXPECT_EQ(modem.commands[1], "AT+CMGS=18\r");  // the octets after the empty SMSC field
    EXPECT_EQ(modem.commands[2], "0011000B912143658709F10000AA04D4F29C0E\x1a");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].mem, " 45");
    EXPECT_EQ(sent[0].id, 45);
    EXPECT_TRUE(sent[0].hasRecord);
    EXPECT_EQ(sent[0].phone, "12345678901");  // decoded without the plus
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
    EXPECT_EQ(gsm.ReplyLastSentSms().sDataUseful, " 45");
    EXPECT_TRUE(log.Has("qpGsm: Sms Sent Notify:  45"));
    EXPECT_TRUE(log.Has("qpGsm: send:AT+CMGF=0\r"));
}

TEST_F(GsmSend, WaitRefIdReturnsTheReferenceAndLogs)
{
    EXPECT_EQ(gsm.SmsSendWaitRefID("+12345678901", "Test", true), " 45");
    EXPECT_TRUE(log.Has("qpGsm: SmsSendWaitRefID (\"+12345678901\" , \"Test\", 1) ... "));
    EXPECT_TRUE(log.Has("qpGsm: ... wait reply SmsSendWaitRefID ... "));
    EXPECT_TRUE(log.Has("qpGsm: ... SmsSendWaitRefID done:  45"));

    TqpPduSms sms(false);
    sms.SetPhone(u"+4911");
    sms.SetText(u"Hi");
    EXPECT_EQ(gsm.SmsSendWaitRefID(sms), " 46");
    EXPECT_FALSE(sms.Incoming());
    EXPECT_TRUE(sms.ServiceCenter().empty());
    EXPECT_TRUE(log.Has("qpGsm: SmsSendWaitRefID(PDU) ... "));
    EXPECT_TRUE(log.Has("qpGsm: ... wait reply SmsSendWaitRefID(pdu) ... "));
    EXPECT_TRUE(log.Has("qpGsm: ... SmsSendWaitRefID (pdu) done:  46 "));
}

TEST_F(GsmSend, MultipartMessageSharesOneReferenceAndSignalsOnTheLastReport)
{
    const int32_t ref = gsm.IdMultiPartPDU();
    const QString text(200, QLatin1Char('a'));
    gsm.SmsSend("+12345678901", text, false);
    EXPECT_EQ(gsm.SmsFifo().size(), 2);
    ASSERT_EQ(gsm.Queue().size(), 6);
    EXPECT_TRUE(gsm.SmsSendWait());
    ASSERT_TRUE(SendDone());
    ASSERT_EQ(modem.commands.size(), 6);
    // 153 + 47 septets after a six-octet concatenation header (one fill bit): 140 and 48 user-data octets.
    const QByteArray refHex = QByteArray::number(ref & 0xFF, 16).rightJustified(2, '0').toUpper();
    const QByteArray septets = "C3E170381C0E87";  // seven 'a' in seven octets, after the first
    EXPECT_EQ(modem.commands[1], "AT+CMGS=154\r");
    EXPECT_EQ(modem.commands[2],
              "0051000B912143658709F10000AAA0050003" + refHex + "0201C2E170381C0E87" + septets.repeated(18) + "C3\x1a");
    EXPECT_EQ(modem.commands[4], "AT+CMGS=62\r");
    EXPECT_EQ(modem.commands[5], "0051000B912143658709F10000AA36050003" + refHex + "0202C2E170381C0E87" +
                                     septets.repeated(4) + "C3E170381C0E03\x1a");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].id, 45);
    EXPECT_EQ(sent[1].id, 46);
    EXPECT_EQ(sent[0].partNumber, 1);
    EXPECT_EQ(sent[1].partNumber, 2);
    EXPECT_EQ(sent[0].partId, sent[1].partId);
    EXPECT_EQ(sent[0].partId, ref & 0xFF);
    EXPECT_EQ(gsm.IdMultiPartPDU(), ref + 1);
    EXPECT_EQ(gsm.ReplyLastSentSms().sDataUseful, " 46");
}

TEST_F(GsmSend, FirstOfTwoReportsDoesNotEndTheWait)
{
    // Part 2's PDU is never answered: the wait must not end with the first report.
    int pdus = 0;
    modem.hook = [&](const QByteArray& cmd, QByteArray& reply) {
        if (!cmd.endsWith('\x1a') || ++pdus < 2) return false;
        reply.clear();
        return true;
    };
    gsm.SetTimeOut(300);
    gsm.SmsSend("+12345678901", QString(200, QLatin1Char('b')), false);
    ASSERT_TRUE(PollUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(gsm.ReplyLastSentSms().idResponse, 0);
    EXPECT_TRUE(gsm.ReplyLastSentSms().sDataUseful.isEmpty());  // the first report is not the outcome
    ASSERT_TRUE(PollUntil([&] { return log.Contains("Timeout!!!"); }));
    // The part that timed out leaves the FIFO.
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
}

TEST_F(GsmSend, ConsecutiveMessagesGetReferencesOneApartAndNoHandlerStillEmptiesTheFifo)
{
    gsm.OnSmsSent = nullptr;
    const int32_t ref = gsm.IdMultiPartPDU();
    gsm.SmsSend("+1", "one", false);
    EXPECT_TRUE(gsm.SmsSendWait());
    ASSERT_TRUE(SendDone());
    gsm.SetPhoneNumber("+2");
    gsm.SetText("two");
    gsm.Send();
    EXPECT_TRUE(gsm.SmsSendWait());
    EXPECT_EQ(gsm.IdMultiPartPDU(), ref + 2);
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
    // Send asks for no status report: TP-SRR (bit 5 of the first octet after the "00" SMSC field) clear.
    const QByteArray pdu = modem.commands.last();
    EXPECT_EQ(QByteArray::fromHex(pdu.mid(2, 2)).at(0) & 0x20, 0);
}

TEST_F(GsmSend, NetworkErrorReport)
{
    modem.hook = [](const QByteArray& cmd, QByteArray& reply) {
        if (!cmd.endsWith('\x1a')) return false;
        reply = "\r\n+CMS ERROR: 500\r\n";
        return true;
    };
    gsm.SetTimeOut(300);
    EXPECT_EQ(gsm.SmsSendWaitRefID("+12345678901", "Test", false), "");
    ASSERT_EQ(errors, QStringList({" 500"}));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(gsm.ReplyLastSentSms().idResponse, rcError);
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
    EXPECT_TRUE(log.Has("qpGsm: GSM Error:  500"));
    // The report does not complete the PDU step: the queue times out.
    ASSERT_TRUE(PollUntil([&] { return log.Contains("Timeout!!!"); }));
}

// A send queue that stops early takes its unsent parts out of the FIFO, so the next message's report is
// matched with the next message (and its wait succeeds).
TEST_F(GsmSend, StoppedQueueLeavesNoPartsBehind)
{
    struct Row {
        const char* name;
        const char* failOn;     // the command whose reply fails
        const char* failReply;  // empty: no reply at all
        bool networkError;
    } rows[] = {
        {"error reply instead of the prompt", "AT+CMGS=", "\r\nERROR\r\n", false},
        {"network error on part 1", "\x1a", "\r\n+CMS ERROR: 38\r\n", true},
        {"modem stops answering after the prompt", "\x1a", "", false},
        {"modem stops answering before the prompt", "AT+CMGS=", "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sent.clear();
        errors.clear();
        log.lines.clear();
        bool failed = false;
        const QByteArray failOn(r.failOn);
        const QByteArray failReply(r.failReply);
        modem.hook = [&](const QByteArray& cmd, QByteArray& reply) {
            const bool match = failOn == "\x1a" ? cmd.endsWith('\x1a') : cmd.startsWith(failOn);
            if (failed || !match) return false;
            failed = true;
            reply = failReply;
            return true;
        };
        gsm.SetTimeOut(300);
        gsm.SmsSend("+12345678901", QString(200, QLatin1Char('c')), false);  // two parts
        ASSERT_TRUE(PollUntil([&] { return failed && gsm.State() == atIdle; }));
        EXPECT_TRUE(gsm.SmsFifo().isEmpty());
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_EQ(errors.size(), r.networkError ? 1 : 0);

        // The next message is matched with its own report.
        gsm.SmsSend("+19998887766", "next", false);
        EXPECT_TRUE(gsm.SmsSendWait());
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].phone, "19998887766");
        EXPECT_TRUE(gsm.SmsFifo().isEmpty());
        modem.hook = nullptr;
    }
}

TEST_F(GsmSend, ClosedPortSendsNothingAndTheWaitFailsAtOnce)
{
    port.Close();
    gsm.SmsSend("+1", "x", false);
    EXPECT_TRUE(modem.commands.isEmpty());
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
    EXPECT_FALSE(gsm.SmsSendWait());
}

TEST_F(GsmSend, ClosingThePortEmptiesTheFifo)
{
    modem.silent = true;
    gsm.SmsSend("+1", "x", false);
    EXPECT_EQ(gsm.SmsFifo().size(), 1);
    port.Close();
    EXPECT_TRUE(gsm.SmsFifo().isEmpty());
}
