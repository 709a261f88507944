// Test fixture of the modem component: TqpGsm on an in-memory port with a scripted modem that answers
// every written command on the next turn of the event loop, the way a device answers after a write.
#pragma once

#include "gsm/qpgsm.h"
#include "platform/qplog.h"
#include "platform/qpmemorycomm.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "../common/qptest.h"

namespace qptest {

// A modem in a script: replies by command text, "+CMGS" reports with running references for PDUs.
class ScriptedModem {
public:
    explicit ScriptedModem(qp::TqpMemoryComm& aPort) : port(aPort)
    {
        port.OnWrite = [this](const QByteArray& b) {
            commands.append(b);
            QByteArray reply = Answer(b);
            if (reply.isEmpty()) return;
            QTimer::singleShot(0, &port, [this, reply] { port.Feed(reply); });
        };
    }

    // Reply for one written command; empty: no reply at all.
    QByteArray Answer(const QByteArray& cmd)
    {
        if (hook) {
            QByteArray r;
            if (hook(cmd, r)) return r;
        }
        if (silent) return {};
        auto it = replies.constFind(cmd);
        if (it != replies.constEnd()) return *it;
        if (cmd.endsWith('\x1a')) return "\r\n+CMGS: " + QByteArray::number(nextRef++) + "\r\n\r\nOK\r\n";
        if (cmd.startsWith("AT+CMGS=")) return "\r\n> ";
        return "\r\nOK\r\n";
    }

    // Feeds bytes as if the modem wrote them now.
    void Inject(const QByteArray& aBytes) { port.Feed(aBytes); }

    // Feeds the pieces as separate reads, one per turn of the event loop, from the next turn on: a device
    // whose reply reaches the port cut at chosen bytes. A command written meanwhile is answered after the
    // last piece (a device finishes what it is writing first).
    void FeedInReads(QList<QByteArray> aReads)
    {
        if (aReads.isEmpty()) return;
        ++readsPending;
        QTimer::singleShot(0, &port, [this, aReads]() mutable {
            const QByteArray read = aReads.takeFirst();
            FeedInReads(aReads);
            --readsPending;
            port.Feed(read);
        });
    }
    int readsPending = 0;

    int Count(const QByteArray& cmd) const { return int(commands.count(cmd)); }

    qp::TqpMemoryComm& port;
    QList<QByteArray> commands;
    QHash<QByteArray, QByteArray> replies;
    // Return true and set the reply to take over one command.
    std::function<bool(const QByteArray& cmd, QByteArray& reply)> hook;
    bool silent = false;
    int nextRef = 45;
};

// An SMS-DELIVER PDU as a modem gives it (service-centre field first).
inline QByteArray DeliverPdu(const char16_t* aFrom, const char16_t* aText)
{
    qp::TqpPduSms sms(true);
    sms.SetPhone(aFrom);
    sms.SetServiceCenter(u"+79168999100");
    sms.SetText(aText);
    sms.SetDateTime(qp::EncodeDateTime(2026, 12, 12, 10, 30, 0));
    return QByteArray::fromStdString(sms.AsPDU());
}

// Replies of a well-behaved Nokia phone to the initialisation of the first built-in driver.
inline void AddNokiaInitReplies(ScriptedModem& m)
{
    m.replies["AT+CGMI\r"] = "\r\nNokia\r\n\r\nOK\r\n";
    m.replies["AT+CGMM\r"] = "\r\nNokia 6230i\r\n\r\nOK\r\n";
    m.replies["AT+CGMR\r"] = "\r\nV 03.80\r\n\r\nOK\r\n";
    m.replies["AT+CPIN?\r"] = "\r\n+CPIN: READY\r\n\r\nOK\r\n";
    m.replies["AT+CGSN\r"] = "\r\n351234567890123\r\n\r\nOK\r\n";
    m.replies["AT+CIMI\r"] = "\r\n250011234567890\r\n\r\nOK\r\n";
    m.replies["AT+CPMS?\r"] = "\r\n+CPMS: \"SM\",3,30,\"SM\",3,30,\"SM\",3,30\r\n\r\nOK\r\n";
    m.replies["AT+CBC\r"] = "\r\n+CBC: 0,85\r\n\r\nOK\r\n";
    m.replies["AT+CSQ\r"] = "\r\n+CSQ: 17,99\r\n\r\nOK\r\n";
}

// The component on an in-memory port, no pause between exchanges, a short reply time-out.
class GsmFixture : public ::testing::Test {
protected:
    GsmFixture() : modem(port)
    {
        gsm.SetReplyOkPause(0);
        gsm.SetTimeOut(400);
        gsm.SetLog(&log);
        port.SetDataProcessor(&gsm);
    }
    ~GsmFixture() override { port.SetDataProcessor(nullptr); }

    // Opens the port with the component not yet examining bytes, then switches it on: no
    // initialisation runs.
    void OpenQuiet()
    {
        gsm.SetActive(false);
        port.Open();
        gsm.SetActive(true);
        modem.commands.clear();
    }

    // Stores a new-message mode without sending its command (port closed meanwhile) and reopens quietly.
    void SetModeQuiet(qp::TgsmNewSmsMode aMode)
    {
        gsm.SetActive(false);
        port.Close();
        gsm.SetNewSmsMode(aMode);
        port.Open();
        gsm.SetActive(true);
        modem.commands.clear();
    }

    // Opens the port with initialisation (detection off) and waits for OnAfterInit.
    bool OpenAndInit(int32_t aDriver = 0)
    {
        gsm.SetAutodetect(false);
        gsm.SetDriverIndex(aDriver);
        gsm.SetActive(true);
        bool done = false;
        auto prev = gsm.OnAfterInit;
        gsm.OnAfterInit = [&done, prev](QObject* s) {
            done = true;
            if (prev) prev(s);
        };
        port.Open();
        const bool ok = PollUntil([&] { return done; });
        gsm.OnAfterInit = prev;
        return ok;
    }

    // Runs the event loop until the processor has nothing under way.
    bool Settle(int aMs = 3000)
    {
        return PollUntil([&] { return gsm.State() == qp::atIdle && gsm.PendingNoticeCount() == 0; }, aMs);
    }

    qp::TqpMemoryComm port;
    qp::TqpGsm gsm;
    ScriptedModem modem;
    MemoryLog log;
};

// Exposes the protected hooks to the tests.
class TestGsm : public qp::TqpGsm {
public:
    using qp::TqpGsm::DoGsmError;
    using qp::TqpGsm::MaskSecrets;
};

}  // namespace qptest
