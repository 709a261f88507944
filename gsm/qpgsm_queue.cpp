// TqpGsm: the command queue. A queued operation (initialisation, sending, a list, diagnostics, the phone
// book) runs as one queue of driver steps; this file starts it (now, or on the next turn of the event loop
// when a handler of the previous queue's reply starts it), lets a synchronous exchange take its turn after
// it, ends it (its end, an error reply, a time-out) or gives it up for another, and sends the step that
// restores the character set a stopped phone-book operation changed.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

namespace qp {

using namespace gsm_detail;

// ---- Synchronous exchanges beside the queue ---------------------------------------------------------

void TqpGsm::FinishExchangeInFlight()
{
    // A queue's exchange that is still waiting for its reply is let end (its reply, an error or its
    // time-out) before another operation writes: a modem that writes the "+CMGS:" report and the final
    // OK in two reads would otherwise have that late OK credited to the command written next.
    if (!fQueueRunning || fATState != atQWaitReply || IsHandlingInput()) return;
    QPointer<TqpGsm> self(this);
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = qint64(TimeOut()) + kWaitSliceMs;
    // Short slices: the reply ends no loop by itself, and the next write should follow it closely.
    while (self && fQueueRunning && fATState == atQWaitReply && IsPortOpen() && clock.elapsed() < limit)
        RunEventLoop(2, nullptr);
}

bool TqpGsm::AwaitQueueEnd()
{
    if (!fQueueRunning) return true;
    // A synchronous operation under way: notices wait until it has had its turn.
    DepthGuard g(fSyncDepth);
    // Inside a handler of the running queue's own replies the queue cannot go on before the handler
    // returns: waiting would only use up the time-out.
    if (IsHandlingInput()) {
        Log(dlDetail, "Busy: a queue runs; nothing sent");
        return false;
    }
    QPointer<TqpGsm> self(this);
    QElapsedTimer clock;
    clock.start();
    // A step in flight times out within TimeOut of its write, which came before this call: a queue that
    // hangs on it has ended by then.
    const qint64 limit = qint64(TimeOut()) + kWaitSliceMs;
    while (self && fQueueRunning && IsPortOpen() && clock.elapsed() < limit)
        RunEventLoop(int(std::clamp<qint64>(limit - clock.elapsed(), 1, kWaitSliceMs)), nullptr);
    if (!self) return false;
    if (fQueueRunning) {
        Log(dlDetail, "Busy: the running queue did not end within the time-out; nothing sent");
        return false;
    }
    return IsPortOpen();
}

void TqpGsm::CmdSend(const QByteArray& sAT)
{
    TqpCustomATProcessor::CmdSend(sAT);
    if (!sAT.isEmpty() && fATState == atWaitReply && IsPortOpen()) {
        ++fSendCount;
        fReplyClock.start();
    }
}

void TqpGsm::KeepReplyTimeOut()
{
    const qint64 spent = fReplyClock.isValid() ? fReplyClock.elapsed() : 0;
    // At least 1 ms: an exchange whose time is up times out on the next turn of the event loop.
    TimerStart(int(std::clamp<qint64>(qint64(TimeOut()) - spent, 1, INT32_MAX)));
}

QString TqpGsm::CmdSendAndWaitResult(const QByteArray& sAT)
{
    QString r;
    {
        DepthGuard g(fSyncDepth);
        if (AwaitQueueEnd()) r = TqpCustomATProcessor::CmdSendAndWaitResult(sAT);
    }
    if (fSyncDepth == 0) ScheduleNotices();
    // The events of the exchange have come when it returns.
    if (!IsHandlingInput()) RaiseDeferredEvents();
    return r;
}

bool TqpGsm::CmdExecute(int32_t aID)
{
    bool r = false;
    {
        DepthGuard g(fSyncDepth);
        if (AwaitQueueEnd()) r = TqpCustomATProcessor::CmdExecute(aID);
    }
    if (fSyncDepth == 0) ScheduleNotices();
    // The events of the exchange have come when it returns.
    if (!IsHandlingInput()) RaiseDeferredEvents();
    return r;
}

// ---- Queue bookkeeping ----------------------------------------------------------------------------

void TqpGsm::StartQueue(TQueueKind aKind)
{
    fQueueKind = aKind;
    fQueueRunning = true;
    fQueueFailed = false;
    fAbsorbIndex = -1;
    const uint64_t serial = ++fQueueSerial;
    if (fQueueStepDepth > 0 || IsHandlingInput()) {
        // Started by a handler while received bytes are handled (a step's reply of the previous queue):
        // the processor is still completing that step and would take the new queue's first write for
        // the old queue's next one. The new queue starts on the next turn of the event loop.
        fQueueStartPending = true;
        QTimer::singleShot(0, this, [this, serial] { StartQueueNow(serial); });
        return;
    }
    StartQueueNow(serial);
}

void TqpGsm::StartQueueNow(uint64_t aSerial)
{
    if (aSerial != fQueueSerial) return;  // given up or replaced meanwhile
    fQueueStartPending = false;
    if (fCharsetRestore) {
        // A phone-book operation this queue replaced left the modem in its character set.
        const TqpQueueEntry restore = *std::exchange(fCharsetRestore, std::nullopt);
        const TATCommand* step = StepOf(restore.idDriverCmd);
        QPointer<TqpGsm> self(this);
        SendAndWait(restore.Text, step ? step->idExpectedReply : rcOK);
        if (!self || aSerial != fQueueSerial) return;
    }
    QueueStart();
}

namespace {

// A step that selects the character set (TS 27.007 5.5 +CSCS).
bool isCharsetStep(QStringView aText) { return aText.contains(QLatin1String("+CSCS="), Qt::CaseInsensitive); }

// Of aCount steps (aTextOf(i) the text of step i), the one that restores the character set when step
// aFailed failed: the last +CSCS= step, when aFailed lies after the first one (which changed the set)
// and before it. Only then is the modem left in the other set; -1 otherwise. aAnswered: step aFailed
// was answered (an operation given up after it), so the first step itself counts as having changed it.
template <class TextOf>
int32_t charsetRestoreStep(int32_t aCount, int32_t aFailed, TextOf aTextOf, bool aAnswered = false)
{
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < aCount; ++i) {
        if (!isCharsetStep(aTextOf(i))) continue;
        if (first < 0) first = i;
        last = i;
    }
    const bool changed = aAnswered ? aFailed >= first : aFailed > first;
    return first >= 0 && changed && aFailed < last ? last : -1;
}

}  // namespace

void TqpGsm::LeaveQueueState()
{
    // A queue that ends without its end notice (time-out, error reply, another operation taking over)
    // leaves its state, or the component would stay busy for good: after a diagnostic run it would no
    // longer act on notices, after a list or a send nobody would see the modem settle again. A stopped
    // initialisation keeps its state: the device is not ready until it is initialised again.
    if (fQueueKind == qkList && CurrentState() == gsSmsListItem) {
        // The last item read whole is still reported; one the stop cut short is dropped.
        if (fItemEndPending)
            FinishListItem();
        else
            LeaveLineState();
    }
    TgsmState own = gsIdle;
    switch (fQueueKind) {
    case qkSend: own = gsSmsSend; break;
    case qkList: own = gsSmsList; break;
    case qkDiagnostic: own = gsDiagnostic; break;
    case qkPhoneBook: own = gsPhoneBookRead; break;
    default: break;
    }
    if (own != gsIdle && OperationState() == own) LeaveState(own);
}

void TqpGsm::QueueStoppedEarly()
{
    fAbsorbIndex = -1;
    if (!fQueueRunning) return;
    fQueueRunning = false;
    fQueueFailed = false;
    if (fQueueKind == qkSend) DropSendParts(true);
    LeaveQueueState();
    fQueueKind = qkNone;
    ScheduleNotices();
}

void TqpGsm::AbandonRunningQueue()
{
    if (fQueueRunning && fQueueKind == qkSend) DropSendParts(false);
    if (fQueueRunning && fQueueKind == qkPhoneBook && !fQueueFailed) {
        // A reading given up between the step that changed the character set and the one that
        // restores it: the next queue restores it first.
        const int32_t last = charsetRestoreStep(
            int32_t(slCommands.size()), fCommandIndex - 1,
            [this](int32_t i) { return QStringView(slCommands[i].Text); }, true);
        if (last >= 0) fCharsetRestore = slCommands[last];
    }
    if (fQueueRunning) LeaveQueueState();
    fQueueRunning = false;
    fQueueKind = qkNone;
    fQueueFailed = false;
    fQueueStartPending = false;
    ++fQueueSerial;
    fAbsorbIndex = -1;
}

bool TqpGsm::RestoreCharsetInQueue()
{
    if (!fQueueRunning || fQueueKind != qkPhoneBook || fQueueFailed) return false;
    const int32_t last = charsetRestoreStep(int32_t(slCommands.size()), fCommandIndex - 1,
                                            [this](int32_t i) { return QStringView(slCommands[i].Text); });
    if (last < 0) return false;
    const TqpQueueEntry restore = slCommands[last];
    fQueueFailed = true;
    fAbsorbIndex = -1;
    ++fQueueSerial;
    QueueClear();
    slCommands.append(restore);
    QueueStart();
    return true;
}

void TqpGsm::RestoreCharsetAfter(int32_t aID, int32_t aStepsSent)
{
    const TqpCustomATDriver* d = Driver();
    QList<int32_t> steps;  // the operation's driver commands, step 1 first
    for (int32_t c; (c = d->IndexOfCommand(aID, int32_t(steps.size()) + 1)) >= 0;) steps.append(c);
    // The step that failed is the last one written.
    const int32_t last = charsetRestoreStep(int32_t(steps.size()), aStepsSent - 1, [&](int32_t i) {
        return QString::fromStdU16String(d->Commands(steps[i]).fCommand);
    });
    if (last < 0) return;
    const TATCommand& restore = d->Commands(steps[last]);
    SendAndWait(ExpandTokens(QString::fromStdU16String(restore.fCommand)), restore.idExpectedReply);
}

void TqpGsm::SendAndWait(const QString& aText, int32_t aExpected)
{
    if (!IsPortOpen()) return;
    Log(dlDetail, "cmd: " + MaskSecrets(toWire(aText)));
    DepthGuard g(fSyncDepth);
    CmdSend(toWire(aText));
    SetExpectedReply(aExpected);
    WaitReply();
}

// ---- End, error and time-out of a queue -----------------------------------------------------------

void TqpGsm::DoError()
{
    const TgsmState state = OperationState();
    if (state == gsInit && StepIdOf(WorkingReply().idDriverCmd) == gsmSetPIN) Log(dlSimple, "Enter PIN/PUK is failed!");
    const bool queued = fATState == atQWaitReply;
    const bool goOn = queued && ((state == gsInit && fIgnoreInitErrors) || state == gsDiagnostic ||
                                 (state == gsPhoneBookRead && (fCommandIndex == 6 || fCommandIndex == 7)));
    if (goOn) {
        QueueNext();
        return;
    }
    fCarry.clear();
    TqpCustomATProcessor::DoError();
    if (queued && RestoreCharsetInQueue()) return;
    if (queued) QueueStoppedEarly();
    ScheduleNotices();
}

void TqpGsm::DoTimeOut()
{
    fCarry.clear();
    if (fAbsorbIndex >= 0 && fQueueRunning) {
        // No late final OK came: go on with the next entry.
        if (fATState == atQWaitReply && fCommandIndex - 1 == fAbsorbIndex) {
            TimerStop();
            QueueNext();
        } else {
            TimerStart(kFinalOkWaitMs);  // the entry waits for the pause after the last reply
        }
        return;
    }
    const bool queued = fATState == atQWaitReply;
    TqpCustomATProcessor::DoTimeOut();
    if (queued && RestoreCharsetInQueue()) return;
    if (queued) QueueStoppedEarly();
    ScheduleNotices();
}

void TqpGsm::DoQueueFinished()
{
    // The end of a queue that was given up or replaced (a handler of its last step started other work,
    // or closed the port) is not this component's: the new queue, if any, runs on.
    if (fQueueStartPending || !fQueueRunning) return;
    // Parts the queue never wrote (the port closed) will not be reported.
    if (fQueueKind == qkSend) DropSendParts(false);
    // A phone-book operation that failed and only restored the character set ends without its event.
    const bool failed = fQueueFailed;
    fQueueRunning = false;
    fQueueKind = qkNone;
    fQueueFailed = false;
    // The queue's state is left, the "Queue finished" line written and the end event raised together
    // (on the next turn of the event loop when received bytes are being handled): whoever sees the
    // state gone also sees the event. An operation started in between keeps its own state on top; a
    // notice read meanwhile has left the stack as it found it.
    const TgsmState ending = OperationState();
    RaiseEvent([this, ending, failed] {
        const bool left = LeaveState(ending);
        TqpCustomATProcessor::DoQueueFinished();
        if (!left || failed) return;
        if (ending == gsInit) {
            if (OnAfterInit) OnAfterInit(this);
        } else if (ending == gsSmsList) {
            if (OnSmsListItem) OnSmsListItem(this, QString(), 0, nullptr);
        } else if (ending == gsDiagnostic) {
            bool flBreak = false;
            if (OnDiagnostic) OnDiagnostic(this, QString(), QString(), flBreak);
        } else if (ending == gsPhoneBookRead) {
            if (OnPhoneListFinish) OnPhoneListFinish(this);
        }
    });
    ScheduleNotices();
}

}  // namespace qp
