// TqpGsm: sending messages, the sent FIFO, sent reports and network error reports.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include <QDateTime>

namespace qp {

using namespace gsm_detail;

void TqpGsm::DropSendParts(bool aWrittenToo)
{
    // A part whose PDU was never written will never be reported; with aWrittenToo (the queue failed)
    // a written part whose report has not come is given up as well, so that later reports are
    // matched with their own messages.
    for (const SentPart& p : std::as_const(fSentParts)) {
        const bool written = fCommandIndex > p.lastEntry;
        if (written && !aWrittenToo) continue;
        for (qsizetype i = 0; i < slSmsFifo.size(); ++i) {
            if (slSmsFifo[i].serial == p.serial) {
                slSmsFifo.removeAt(i);
                break;
            }
        }
    }
    fSentParts.clear();
}

void TqpGsm::DoGsmError(const QString& aText)
{
    fReplyLastSentSms->sDataUseful.clear();
    fReplyLastSentSms->idResponse = rcError;
    hSmsSentEvent.Set();
    Log(dlDetail, "GSM Error: " + toWire(aText));
    TakeFifoFirst();
    if (OnGsmError) {
        RaiseEvent([this, aText] {
            if (OnGsmError) OnGsmError(this, aText);
        });
    }
}

void TqpGsm::SmsErrorLine(const QString& aText)
{
    DoGsmError(aText);
    // "+CMS ERROR" is the final result of a send's step (TS 27.005 3.2.5): no OK follows, so the queue ends
    // here as on ERROR instead of waiting for its time-out.
    if (fQueueRunning && fQueueKind == qkSend && fATState == atQWaitReply) DoError();
}

// ---- Sending --------------------------------------------------------------------------------------

QStringList TqpGsm::SmsFifo() const
{
    QStringList out;
    for (const FifoEntry& e : slSmsFifo) out.append(e.pdu);
    return out;
}

std::optional<QString> TqpGsm::TakeFifoFirst()
{
    if (slSmsFifo.isEmpty()) return std::nullopt;
    return slSmsFifo.takeFirst().pdu;
}

void TqpGsm::SmsSend(const QString& aPhone, const QString& aText, bool aConfirm)
{
    TqpPduSms sms(false);
    sms.SetPhone(aPhone.toStdU16String());
    sms.SetAutoCutText(true);
    sms.SetText(aText.toStdU16String());
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    sms.SetDateTime(EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()));
    sms.SetConfirm(aConfirm);
    SmsSend(sms);
}

void TqpGsm::SmsSend(TqpPduSms& aPDU)
{
    FinishExchangeInFlight();
    AbandonRunningQueue();
    PushState(gsSmsSend);
    QueueClear();
    aPDU.SetServiceCenter(u"");
    aPDU.SetIncoming(false);
    aPDU.SetPartId(fIdMultiPartPDU);
    ++fIdMultiPartPDU;

    auto queuePart = [this, &aPDU] {
        fTmpSMSPdu = QString::fromStdString(aPDU.AsPDU());
        fTmpSMSLength = int32_t(fTmpSMSPdu.size() / 2) - 1;
        const qsizetype before = slCommands.size();
        QueueAddCommand(gsmSendSMSPdu);
        // A driver without a send operation queues nothing: no report will come for this part.
        if (slCommands.size() == before) return;
        const uint64_t serial = fNextSerial++;
        slSmsFifo.append({fTmpSMSPdu, serial});
        fSentParts.append({int32_t(slCommands.size() - 1), serial});
    };
    if (aPDU.AutoCutText()) {
        for (int32_t n = 1; n <= aPDU.PartCount(); ++n) {
            aPDU.SetPartNumber(n);
            queuePart();
        }
    } else {
        queuePart();
    }
    hSmsSentEvent.Reset();
    StartQueue(qkSend);
}

void TqpGsm::Send() { SmsSend(fPhoneNumber, fText, false); }

bool TqpGsm::SmsSendWait()
{
    const bool signalled = WaitReply(&hSmsSentEvent, kSmsSendWaitMs);
    const bool sent = signalled && fReplyLastSentSms->idResponse == rcOK;
    // The sent report's event has come when the wait returns.
    if (!IsHandlingInput()) RaiseDeferredEvents();
    return sent;
}

QString TqpGsm::SmsSendWaitRefID(const QString& aPhone, const QString& aText, bool aConfirm)
{
    Log(dlDebug, "SmsSendWaitRefID (\"" + aPhone.toUtf8() + "\" , \"" + aText.toUtf8() + "\", " +
                     QByteArray::number(aConfirm ? 1 : 0) + ") ... ");
    SmsSend(aPhone, aText, aConfirm);
    Log(dlDebug, "... wait reply SmsSendWaitRefID ... ");
    SmsSendWait();
    const QString result = fromWire(fReplyLastSentSms->sDataUseful);
    Log(dlDebug, "... SmsSendWaitRefID done: " + toWire(result));
    return result;
}

QString TqpGsm::SmsSendWaitRefID(TqpPduSms& aPDU)
{
    Log(dlDebug, "SmsSendWaitRefID(PDU) ... ");
    SmsSend(aPDU);
    Log(dlDebug, "... wait reply SmsSendWaitRefID(pdu) ... ");
    SmsSendWait();
    const QString result = fromWire(fReplyLastSentSms->sDataUseful);
    Log(dlDebug, "... SmsSendWaitRefID (pdu) done: " + toWire(result) + " ");
    return result;
}

void TqpGsm::DoSmsSentNotify(const QString& aText)
{
    if (slSmsFifo.size() < 2) {
        // The only or last outstanding part: the message's outcome.
        fReplyLastSentSms->sDataUseful = toWire(aText);
        fReplyLastSentSms->idResponse = rcOK;
        hSmsSentEvent.Set();
    }
    Log(dlDetail, "Sms Sent Notify: " + toWire(aText));
    const std::optional<QString> pdu = TakeFifoFirst();
    if (OnSmsSent) {
        // The record lives until the handler has returned.
        std::shared_ptr<TqpPduSms> record;
        if (pdu) {
            record = std::make_shared<TqpPduSms>(false);
            record->SetAsPDU(pdu->toStdString());
        }
        const int32_t id = toIntDef(aText, 0);
        RaiseEvent([this, aText, id, record] {
            if (OnSmsSent) OnSmsSent(this, aText, id, record.get());
        });
    }
}

}  // namespace qp
