// TqpGsm: device readings (battery, signal), diagnostics and voice calls.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

namespace qp {

using namespace gsm_detail;

// ---- Battery and signal -----------------------------------------------------------------------------

void TqpGsm::ParseBatteryReply(const QString& aText, const TATCommand* aStep)
{
    if (!aStep || aStep->idCmd != gsmGetBatteryStatus) return;
    const QString s = StripReplyPrefix(aText);
    if (aStep->Data[0] != 0) fBatteryIsCharging = ReplyField(s, aStep->Data[0]) == QLatin1String("1");
    if (aStep->Data[1] != 0) fBatteryLevel = toIntDef(ReplyField(s, aStep->Data[1]), 0);
}

void TqpGsm::ParseSignalReply(const QString& aText, const TATCommand* aStep)
{
    if (!aStep || aStep->idCmd != gsmGetSignalStatus) return;
    const QString s = StripReplyPrefix(aText);
    if (aStep->Data[0] != 0) fSignalQuality = toIntDef(ReplyField(s, aStep->Data[0]), 0);
    fSignalQualityMax = aStep->Data[1] != 0 ? aStep->Data[1] : 31;
    if (fSignalQuality > fSignalQualityMax) fSignalQuality = 0;  // 99: no reading (TS 27.007 8.5)
}

void TqpGsm::UpdateBatteryInfo()
{
    if (CmdExecute(gsmGetBatteryStatus) && !ReplyLast().IsError())
        ParseBatteryReply(fromWire(ReplyLast().sDataUseful), StepOf(ReplyLast().idDriverCmd));
}

void TqpGsm::UpdateSignalInfo()
{
    if (CmdExecute(gsmGetSignalStatus) && !ReplyLast().IsError())
        ParseSignalReply(fromWire(ReplyLast().sDataUseful), StepOf(ReplyLast().idDriverCmd));
}

// ---- Diagnostics ------------------------------------------------------------------------------------

void TqpGsm::RunDiagnostic()
{
    // The exchange in flight ends first, so that its queue's end cannot take this run's state.
    FinishExchangeInFlight();
    AbandonRunningQueue();
    PushState(gsDiagnostic);
    QueueClear();
    QueueAddCommand(gsmDiagnostics);
    StartQueue(qkDiagnostic);
}

bool TqpGsm::ApplyDiagnosticReply()
{
    const TATReply& r = WorkingReply();
    const TATCommand* step = StepOf(r.idDriverCmd);
    // The command as the driver writes it (tokens not expanded), the reply as the modem wrote it.
    const QString command = step ? QString::fromStdU16String(step->fCommand) : QString();
    const QString reply = fromWire(r.sData);
    const QByteArray raw = r.sData;
    const uint64_t serial = fQueueSerial;
    bool flBreak = true;
    if (OnDiagnostic) OnDiagnostic(this, command.trimmed(), reply.trimmed(), flBreak);
    Log(dlDetail, "Diagnostic:" + toWire(command) + " Reply:" + MaskSecrets(raw));
    // A handler that started other work (or closed the port) has ended the run: nothing is sent again.
    return flBreak || serial != fQueueSerial || !fQueueRunning;
}

// ---- Calls ------------------------------------------------------------------------------------------

bool TqpGsm::MakeCall(const QString& aPhoneNumber)
{
    if (!isDialString(aPhoneNumber)) {
        Log(dlDetail, "MakeCall: not a dial string, nothing sent");
        return false;
    }
    fCallPhoneNumber = aPhoneNumber;
    return CmdExecute(gsmCallVoice) && !ReplyLast().IsError();
}

void TqpGsm::AnswerCall() { CmdExecute(gsmCallAnswer); }

void TqpGsm::Hungup() { CmdExecute(gsmCallHungup); }

}  // namespace qp
