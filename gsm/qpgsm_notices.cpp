// TqpGsm: unsolicited notices (new message, direct delivery, ring, other), stored messages, message lists
// and the message memories.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include <QPointer>

namespace qp {

using namespace gsm_detail;

// ---- Message memories --------------------------------------------------------------------------------

void TqpGsm::ParseMemoryState(const QString& aText, TgsmMemForm aForm)
{
    const QString s = StripReplyPrefix(aText);
    int32_t n = 1;
    auto name = [&](QString& target) {
        const QString v = ReplyField(s, n++);
        if (!v.isEmpty()) target = v;
    };
    auto counter = [&](int32_t& target) { target = toIntDef(ReplyField(s, n++), -1); };
    if (aForm == mfLong) name(fMemoryRead);
    counter(fMemReadUsed);
    counter(fMemReadTotal);
    if (aForm == mfLong) name(fMemoryWrite);
    counter(fMemWriteUsed);
    counter(fMemWriteTotal);
    if (aForm == mfLong) name(fMemorySpecial);
    counter(fMemSpecUsed);
    counter(fMemSpecTotal);
}

void TqpGsm::LoadMemoryTypes()
{
    const TqpCustomATDriver* d = Driver();
    auto load = [d](QStringList& list, int32_t id) {
        list.clear();
        for (int32_t row = 1;; ++row) {
            const int32_t i = d->IndexOfSetting(id, row);
            if (i < 0) break;
            list.append(QString::fromStdU16String(d->Settings(i).fCommand));
        }
    };
    load(fMemTypesWrite, gsmSMSMemWrite);
    load(fMemTypesRead, gsmSMSMemRead);
    load(fMemTypesSpecial, gsmSMSMemSpec);
    slPhoneBookType.clear();
    for (int32_t key = 0; key <= int32_t(pltUnknown); ++key) {
        const int32_t i = d->IndexOfSetting(gsmPhoneBookMem, key);
        if (i >= 0) slPhoneBookType.append({QString::fromStdU16String(d->Settings(i).fCommand), key});
    }
}

// ---- Notices --------------------------------------------------------------------------------------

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

void TqpGsm::DoSmsListItem(const QString& aText)
{
    Log(dlDetail, "Sms List Item: " + toWire(aText));
    if (!OnSmsListItem) return;
    const int32_t index = toIntDef(ReplyField(aText, 1), 1);
    const qsizetype cr = aText.indexOf(QChar(13));
    const QString pdu = aText.mid(cr + 2).trimmed();
    fPduSms->SetAsPDU(toWire(pdu).toStdString());
    OnSmsListItem(this, fMemoryRead, index, fPduSms.get());
}

// ---- Stored messages ------------------------------------------------------------------------------

void TqpGsm::UpdateMemoryState()
{
    if (CmdExecute(gsmSetSMSMem) && !ReplyLast().IsError())
        ParseMemoryState(fromWire(ReplyLast().sDataUseful), mfShort);
}

void TqpGsm::SmsList(bool flWait, TSmsStatus status)
{
    fGetSmsListStatus = status;
    // The list's state goes on the stack only once the exchange in flight has ended: the end of that
    // exchange's queue pops the state on top.
    if (flWait) {
        if (!AwaitQueueEnd()) return;
        PushState(gsSmsList);
        CmdExecute(gsmSMSList);
        return;
    }
    FinishExchangeInFlight();
    AbandonRunningQueue();
    PushState(gsSmsList);
    QueueClear();
    QueueAddCommand(gsmSMSList);
    StartQueue(qkList);
}

void TqpGsm::ParseReadReply(const QByteArray& aRaw)
{
    fPduSms->Clear();
    slReply = splitLines(fromWire(aRaw).trimmed());
    if (slReply.size() < 3) return;
    fPduSms->SetAsPDU(toWire(slReply[1].trimmed()).toStdString());
}

TqpPduSms* TqpGsm::SmsGet(int32_t Index)
{
    if (fMemoryRead.isEmpty()) fMemoryRead = QStringLiteral("SM");
    fTmpSMSId = Index;
    // After the running queue, before the push, as in SmsList.
    if (!AwaitQueueEnd()) return fPduSms.get();
    PushState(gsSmsRead);
    if (CmdExecute(gsmSMSReadPDU) && !ReplyLast().IsError()) ParseReadReply(ReplyLast().sData);
    // Its own state: a notice whose line the reply's last read began is on top of it.
    LeaveState(gsSmsRead);
    return fPduSms.get();
}

QString TqpGsm::SmsGetText(int32_t Index) { return QString::fromStdU16String(SmsGet(Index)->Text()); }

bool TqpGsm::SmsDelete(int32_t aIndex)
{
    fTmpSMSId = aIndex;
    return CmdExecute(gsmSMSDelete) && !ReplyLast().IsError();
}

void TqpGsm::SetNewSmsMode(TgsmNewSmsMode aMode)
{
    if (aMode == fNewSmsMode) return;
    fNewSmsMode = aMode;
    CmdExecute(aMode == nsmSkipSave ? gsmSMSNotifyDirect : gsmSMSNotifyEnable);
}

}  // namespace qp
