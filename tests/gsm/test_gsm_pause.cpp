// The pause after a completed reply with its real value: the other fixtures set it to 0.
#include "gsmfixture.h"

using namespace qp;
using namespace qptest;

namespace {

class GsmPause : public GsmFixture {};

}  // namespace

// Every write of the component, queued or synchronous (right after the initialisation, inside a
// synchronous operation, a raw command), comes no sooner than the pause after the reply before it. A
// write that skipped the pause would follow its reply within a fraction of a millisecond.
TEST_F(GsmPause, EveryWriteKeepsThePauseAfterTheReplyBeforeIt)
{
    gsm.SetReplyOkPause(TqpCustomATProcessor::kReplyOkPauseMs);
    ASSERT_EQ(gsm.ReplyOkPause(), 20);
    AddNokiaInitReplies(modem);
    QElapsedTimer clock;
    clock.start();
    qint64 lastReply = -1;
    QList<std::pair<QByteArray, qint64>> gaps;  // command, nanoseconds since the reply before it
    port.OnWrite = [&](const QByteArray& b) {
        if (lastReply >= 0) gaps.append({b, clock.nsecsElapsed() - lastReply});
        const QByteArray reply = modem.Answer(b);
        QTimer::singleShot(0, &port, [&, reply] {
            lastReply = clock.nsecsElapsed();
            port.Feed(reply);
        });
    };
    ASSERT_TRUE(OpenAndInit());
    const qsizetype initWrites = gaps.size();
    EXPECT_TRUE(gsm.SmsDelete(3));  // two synchronous steps, the first right after the initialisation
    EXPECT_EQ(gsm.CmdSendAndWaitResult("AT+CSQ\r"), QStringLiteral("\r\n+CSQ: 17,99\r\n\r\nOK\r\n"));
    ASSERT_EQ(gaps.size(), initWrites + 3);
    for (const auto& [command, ns] : gaps) {
        SCOPED_TRACE(command.toStdString());
        EXPECT_GE(ns, 15'000'000);  // 20 ms, less a timer's rounding
    }
}
