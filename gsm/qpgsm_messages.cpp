// TqpGsm: stored messages (reading, deleting, listing and the list's items), the message memories and the
// new-message mode.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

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
