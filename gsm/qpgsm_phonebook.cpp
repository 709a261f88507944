// TqpGsm: the phone book of the attached phone or SIM (reading, writing, deleting, memory state).
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include "pdu/gsmalphabet.h"

namespace qp {

using namespace gsm_detail;

namespace {

// A name goes between double quotes in the write command of some drivers as it is.
bool isBookName(const QString& aName)
{
    for (QChar c : aName)
        if (c.unicode() < 0x20 || c == QLatin1Char('"') || c.unicode() == 0x7F) return false;
    return true;
}

}  // namespace

QString TqpGsm::PhoneBookMemName() const
{
    for (const auto& p : slPhoneBookType)
        if (p.second == int32_t(fPhoneListType)) return p.first;
    return QStringLiteral("??");
}

TqpPhoneBookLayout TqpGsm::PhoneBookLayout(const TATCommand* aReadStep) const
{
    const TqpCustomATDriver* d = Driver();
    const int32_t row = d ? d->IndexOfSetting(gsmPhoneBookMem, int32_t(fPhoneListType)) : -1;
    const TATCommand* source = row >= 0 ? &d->Settings(row) : aReadStep;
    if (!source) return {};
    return {source->Data[0], source->Data[1], source->Data[2], source->Data[3]};
}

// ---- Reply parsers ----------------------------------------------------------------------------------

void TqpGsm::ParseBookState(const QString& aText, const TATCommand* aStep)
{
    fPhoneList->fUsed = -1;
    fPhoneList->fTotal = -1;
    if (!aStep) return;
    if (aStep->Data[0] != 0) fPhoneList->fUsed = toIntDef(ReplyField(aText, aStep->Data[0]), -1);
    if (aStep->Data[1] != 0) {
        QString total = ReplyField(aText, aStep->Data[1]);
        const qsizetype dash = total.indexOf(QLatin1Char('-'));
        if (dash >= 0) total = total.mid(dash + 1);  // "1-250": the last record number
        fPhoneList->fTotal = toIntDef(total, -1);
    }
}

void TqpGsm::ParseBookLimits(const QString& aText, const TATCommand* aStep)
{
    fPhoneList->fMaxNumLen = -1;
    fPhoneList->fMaxTxtLen = -1;
    if (!aStep) return;
    fPhoneList->fMaxNumLen = toIntDef(ReplyField(aText, aStep->Data[0]), -1);
    fPhoneList->fMaxTxtLen = toIntDef(ReplyField(aText, aStep->Data[1]), -1);
}

void TqpGsm::ParseBookRecord(const QString& aText, const TATCommand* aReadStep)
{
    const std::optional<TqpPhoneBookEntry> e = ParsePhoneBookRecord(aText, PhoneBookLayout(aReadStep));
    if (!e) return;
    TqpPhoneRecord* r = fPhoneList->AddRecord(e->index, e->phone, e->name);
    r->fType = fPhoneListType;
    if (!e->dateTime.isEmpty()) r->fDateTime = ParseDateText(e->dateTime.toStdU16String());
}

// ---- Reading ----------------------------------------------------------------------------------------

void TqpGsm::PhoneBookRead()
{
    // The exchange in flight ends first, so that its queue's end cannot take the reading's state.
    FinishExchangeInFlight();
    AbandonRunningQueue();
    PushState(gsPhoneBookRead);
    fPhoneList->Clear();
    QueueClear();
    fTmpRecNo = 1;
    QueueAddCommand(gsmSetPhoneBookMem);
    QueueAddCommand(gsmGetPhoneBookMem);
    QueueAddCommand(gsmGetPhoneBookMemRange);
    QueueAddCommand(gsmPhoneBookRead);
    StartQueue(qkPhoneBook);
}

bool TqpGsm::ApplyPhoneBookReply()
{
    const TATReply& r = WorkingReply();
    const TATCommand* step = StepOf(r.idDriverCmd);
    if (!step || r.IsError()) return true;
    const QString useful = fromWire(r.sDataUseful);
    switch (step->idCmd) {
    case gsmGetPhoneBookMem: ParseBookState(useful, step); return true;
    case gsmGetPhoneBookMemRange: ParseBookLimits(useful, step); return true;
    case gsmPhoneBookRead: break;
    default: return true;
    }
    if (step->Data[0] == 0) return true;  // the character-set steps around the read
    ++fTmpRecNo;
    ParseBookRecord(useful, step);
    const int32_t used = fPhoneList->fUsed;
    bool flBreak = fTmpRecNo > fPhoneList->fTotal || (used != -1 && fPhoneList->Count() >= used);
    const uint64_t serial = fQueueSerial;
    const int32_t entry = fCommandIndex - 1;
    const int32_t driverCmd = r.idDriverCmd;
    if (OnPhoneListProgress) OnPhoneListProgress(this, flBreak);
    // The handler may have started other work (another reading, a diagnostic run, a message) or closed
    // the port: then the queue is no longer the one this record came from, and the reading has ended.
    if (serial != fQueueSerial || !fQueueRunning || entry < 0 || entry >= int32_t(slCommands.size()) ||
        slCommands[entry].idDriverCmd != driverCmd)
        return true;
    if (!flBreak) {
        // The read step again, for the next record number.
        if (const TATCommand* again = StepOf(driverCmd))
            slCommands[entry].Text = ExpandTokens(QString::fromStdU16String(again->fCommand));
        return false;
    }
    if (fPhoneList->fUsed == -1) fPhoneList->fUsed = fPhoneList->Count();
    return true;
}

void TqpGsm::UpdatePhoneListState()
{
    // The counts of the memory asked for, or -1 ("not read") for those the modem did not give: never
    // the counts of the memory read before.
    fPhoneList->fUsed = fPhoneList->fTotal = fPhoneList->fMaxNumLen = fPhoneList->fMaxTxtLen = -1;
    if (!CmdExecute(gsmSetPhoneBookMem)) return;
    if (CmdExecute(gsmGetPhoneBookMem))
        ParseBookState(fromWire(ReplyLast().sDataUseful), StepOf(ReplyLast().idDriverCmd));
    if (CmdExecute(gsmGetPhoneBookMemRange))
        ParseBookLimits(fromWire(ReplyLast().sDataUseful), StepOf(ReplyLast().idDriverCmd));
}

// ---- Writing and deleting ---------------------------------------------------------------------------

bool TqpGsm::PhoneBookWrite(const QString& aPhone, const QString& aName, int32_t aIndex, TqpPhoneRecordType aType)
{
    // The kind of number has no field of its own in the write command: it travels as the name suffix.
    const QString name = aName + PhoneTypeSuffix(aType);
    // Phone-book numbers are dial strings (TS 27.007 8.14 <number>).
    if (!isDialString(aPhone) || !isBookName(name)) {
        Log(dlDetail, "PhoneBookWrite: phone or name not accepted, nothing sent");
        return false;
    }
    fTmpRecNo = aIndex;
    fTmpRecPhone = aPhone;
    fTmpRecName = name;
    const uint64_t before = fSendCount;
    const bool ok = CmdExecute(gsmPhoneBookWrite) && !ReplyLast().IsError();
    if (!ok) RestoreCharsetAfter(gsmPhoneBookWrite, int32_t(fSendCount - before));
    return ok;
}

bool TqpGsm::PhoneBookDel(int32_t aIndex)
{
    fTmpRecNo = aIndex;
    const uint64_t before = fSendCount;
    const bool ok = CmdExecute(gsmPhoneBookDel) && !ReplyLast().IsError();
    if (!ok) RestoreCharsetAfter(gsmPhoneBookDel, int32_t(fSendCount - before));
    return ok;
}

}  // namespace qp
