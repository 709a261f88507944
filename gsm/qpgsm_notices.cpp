// TqpGsm: unsolicited notices (new message, delivered message, ring, other) and the reply lines read the
// same way (a sent message's reference, a network error): the table of their kinds, their lines read
// through the notice reader (qpnoticereader.h) and handed to their handlers, the new-message notices that
// wait for the processor to be idle, and the handlers of the notices.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include <QPointer>

#include <array>

namespace qp {

using namespace gsm_detail;

// ---- Lines after a recognised header ------------------------------------------------------------------

std::span<const TqpNoticeKind> TqpGsm::NoticeKinds()
{
    // By the result code the driver texts give the header's pattern (TS 27.005 3.4.1, 3.5.1, 3.2.5; TS
    // 27.007 7.6): what follows the header, and the handler the text goes to.
    static constexpr std::array<TqpNoticeKind, 6> kKinds{{
        {rcSmsSent, gsSmsSentReply, nsLine, false, &TqpGsm::DoSmsSentNotify},        // +CMGS: <mr>
        {rcSmsError, gsGsmError, nsLine, false, &TqpGsm::SmsErrorLine},              // +CMS ERROR: <err>
        {rcSmsStored, gsSmsNotify, nsLine, true, &TqpGsm::QueueStoredNotice},        // +CMTI:, +CDSI: ...
        {rcIncomingCall, gsRing, nsLine, true, &TqpGsm::DoRingNotify},               // +CLIP:, +CRING:
        {rcSmsDirect, gsSmsDirect, nsLineAndPdu, true, &TqpGsm::QueueDirectNotice},  // +CMT:, +CDS: ...
        {rcOtherNotice, gsOtherNotify, nsLine, true, &TqpGsm::DoOtherNotify},        // a driver's own
    }};
    return kKinds;
}

void TqpGsm::BeginNoticeLine(const TqpNoticeKind& aKind)
{
    EnterLineState(aKind.state);
    fNoticeReader.Begin(aKind);
    if (aKind.shape == nsLineAndPdu) fReplyLinesCnt = fNoticeReader.LinesLeft();  // see ReadNoticeByte
}

void TqpGsm::ReadNoticeByte(const TqpNoticeKind& aKind, uint8_t aCh)
{
    // A notice's text is no part of the reply it came in front of (a model name read during the
    // initialisation would carry it).
    if (aKind.unsolicited) DropLastReplyByte();
    const bool ended = fNoticeReader.Feed(aKind, aCh);
    // A list item that a delivered message came inside goes on counting its line ends from where the
    // message's count stands.
    if (aKind.shape == nsLineAndPdu) fReplyLinesCnt = fNoticeReader.LinesLeft();
    if (!ended) return;
    // The line feed after a notice's line end is the notice's too (DoCharReceived).
    if (aKind.unsolicited) fNoticeLineEnded = true;
    LeaveLineState();
    const QString text = fNoticeReader.Text();
    (this->*aKind.handler)(text);
}

void TqpGsm::QueueStoredNotice(const QString& aText)
{
    fPendingNotices.append({aText, false, flSmsNotifyNokiaMode});
    ScheduleNotices();
}

void TqpGsm::QueueDirectNotice(const QString& aText)
{
    fPendingNotices.append({aText, true, flSmsNotifyNokiaMode});
    ScheduleNotices();
}

// ---- New-message notices waiting for the processor, and the notices' handlers -------------------------

bool TqpGsm::ProcessorIdle() const
{
    return fSyncDepth == 0 && !fQueueRunning && fATState == atIdle && !fHandlingNotice;
}

void TqpGsm::ScheduleNotices(int aDelayMs)
{
    if (fPendingNotices.isEmpty()) return;
    if (fNoticeTimer.isActive() && fNoticeTimer.remainingTime() <= aDelayMs) return;
    fNoticeTimer.start(aDelayMs);
}

void TqpGsm::HandlePendingNotices()
{
    while (!fPendingNotices.isEmpty()) {
        if (!ProcessorIdle()) {
            // The idle transitions schedule this again; the retry covers an exchange that ends otherwise.
            ScheduleNotices(kWaitSliceMs);
            return;
        }
        const PendingNotice n = fPendingNotices.takeFirst();
        QPointer<TqpGsm> self(this);
        fHandlingNotice = true;
        struct Reset {
            QPointer<TqpGsm>& s;
            ~Reset()
            {
                if (s) s->fHandlingNotice = false;
            }
        } reset{self};
        flSmsNotifyNokiaMode = n.nokiaMode;
        if (n.direct)
            DoSmsDirectNotify(n.text);
        else
            DoSmsNotify(n.text);
        if (!self) return;
    }
}

void TqpGsm::DoSmsNotify(const QString& aText)
{
    if (!OnSmsReceived) return;
    QString mem = ReplyField(aText, 1);
    int32_t index = toIntDef(ReplyField(aText, 2), 1);
    int32_t offset = 0;
    if (flSmsNotifyNokiaMode && (mem == QLatin1String("ME") || mem == QLatin1String("MT"))) {
        // These phones number their own memory after the SIM's.
        fMemoryRead = QStringLiteral("SM");
        UpdateMemoryState();
        offset = fMemReadTotal;
        mem = QStringLiteral("ME");
    }
    if (index > offset) index -= offset;
    Log(dlDetail,
        "Sms Notify: " + toWire(aText) + " mem: " + toWire(mem) + ", id: " + QByteArray::number(uint32_t(index)));
    TqpPduSms* message = nullptr;
    if (fNewSmsMode == nsmRead) {
        fMemoryRead = mem;
        message = SmsGet(index);
    }
    OnSmsReceived(this, mem, index, message);
}

void TqpGsm::DoSmsDirectNotify(const QString& aText)
{
    Log(dlDetail, "Sms Direct Notify: " + toWire(aText));
    // Acknowledge at once (TS 27.005 +CNMA); the reply is not waited for. The exchange keeps its reply
    // timer, so an acknowledgement the modem never answers ends in a time-out instead of leaving the
    // processor waiting for good.
    CmdSendSteps(gsmSMSDirectConfirm);
    if (!OnSmsReceived) return;
    const qsizetype cr = aText.indexOf(QChar(13));
    const QString pdu = aText.mid(cr + 2).trimmed();
    fPduSms->SetAsPDU(toWire(pdu).toStdString());
    OnSmsReceived(this, QString(), 0, fPduSms.get());
}

void TqpGsm::DoRingNotify(const QString& aText)
{
    Log(dlDetail, "Ring Notify: " + toWire(aText));
    if (OnRing) {
        const QString number = ReplyField(aText, 1);
        RaiseEvent([this, number] {
            if (OnRing) OnRing(this, number);
        });
    }
}

void TqpGsm::DoOtherNotify(const QString& aText)
{
    Log(dlDetail, "Other Notify: " + toWire(aText));
    if (OnUnsolicited) {
        RaiseEvent([this, aText] {
            if (OnUnsolicited) OnUnsolicited(this, aText);
        });
    }
}

}  // namespace qp
