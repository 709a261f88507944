#include "app/service/modemwatch.h"

#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/modem.h"
#include "app/core/servicetiming.h"
#include "app/sending/dispatch.h"
#include "app/service/modempage.h"

#include <QScopeGuard>

#include <algorithm>

namespace qp {

TModemWatch::TModemWatch(const TJobContext& aContext, TModem& aModem, TDispatch& aDispatch,
                         const TServiceTiming& aTiming)
    : TJobContext(aContext), fModem(aModem), fDispatch(aDispatch), fTiming(aTiming),
      fSince(QDateTime::currentDateTimeUtc())
{
    fReopenTimer.setSingleShot(true);
    connect(&fReopenTimer, &QTimer::timeout, this, [this] { fJobs.RunHandler([this] { TryReopen(); }); });
    aDispatch.OnSendUnanswered = [this](int aInRow) { return SendUnanswered(aInRow); };
    connect(&fProbeTimer, &QTimer::timeout, this, [this] { fJobs.RunHandler([this] { CheckIdle(); }); });
    connect(&fModem.Port(), &TqpComm::lineLost, this,
            [this](const QString& aReason) { fJobs.RunHandler([&] { OnLineLost(aReason); }); });
}

QString TModemWatch::StateName(TState aState)
{
    switch (aState) {
    case TState::Closed: return QStringLiteral("closed");
    case TState::Opening: return QStringLiteral("opening");
    case TState::Ready: return QStringLiteral("ready");
    case TState::Lost: return QStringLiteral("lost");
    case TState::Hung: return QStringLiteral("hung");
    }
    return QStringLiteral("closed");
}

void TModemWatch::SetState(TState aState, const QString& aReason)
{
    const bool changed = aState != fState || aReason != fReason;
    if (aState != fState) fSince = QDateTime::currentDateTimeUtc();
    fState = aState;
    fReason = aReason;
    if (changed) emit stateChanged();
}

void TModemWatch::SetWanted(bool aWanted)
{
    fModem.SetPortWanted(aWanted);
    if (aWanted == fWanted) return;
    fWanted = aWanted;
    if (fWanted) {
        fPauseMs = fTiming.reopenFirstMs;
        const int period = std::clamp(fTiming.idleProbeMs / 10, 50, 5000);
        fProbeTimer.start(period);
        return;
    }
    fReopenTimer.stop();
    fProbeTimer.stop();
    fFault = TFault::None;
    fLastTryReason.clear();
    SetState(TState::Closed);
}

void TModemWatch::Opened()
{
    fLastTryReason.clear();
    SetState(TState::Opening);
}

void TModemWatch::OpenFailed(const QString& aReason)
{
    if (!fWanted) return;
    // The switch's own error box has told the user; from here on the tries are quiet.
    if (fFault == TFault::None) fFault = TFault::Lost;
    fLastTryReason = aReason;
    SetState(TState::Lost, aReason);
    ScheduleReopen();
}

void TModemWatch::OnLineLost(const QString& aReason)
{
    if (!fWanted) return;
    if (fFault != TFault::Lost) {
        fLog.AddTocxMemo_Log(LostText(aReason), true, QString(), logstatus::Error);
        fFault = TFault::Lost;
    }
    fPortSwitch->ShowLineState(LostText(aReason));
    SetState(TState::Lost, aReason);
    ScheduleReopen();
}

void TModemWatch::ScheduleReopen()
{
    if (!fWanted || fJobs.StopRequested()) return;
    if (fPauseMs <= 0) fPauseMs = fTiming.reopenFirstMs;
    fReopenTimer.start(fPauseMs);
}

void TModemWatch::TryReopen()
{
    if (!fWanted || fJobs.StopRequested() || fModem.Port().Active()) return;
    // Not in the middle of a job's send: its messages are being queued; look again shortly.
    if (fJobs.Busy()) {
        fReopenTimer.start(std::min(fPauseMs, 1000));
        return;
    }
    QString failure;
    // Timer ticks are held meanwhile: opening lets the loop turn while the modem is not yet listened to.
    fJobs.SetProbeRunning(true);
    try {
        fPortSwitch->Reopen();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    fJobs.SetProbeRunning(false);
    if (!failure.isEmpty() || !fModem.Port().Active()) {
        if (failure.isEmpty()) failure = fModem.Port().ErrorString();
        if (failure != fLastTryReason) {
            fLog.AddTocxMemo_Log(QStringLiteral("Модем недоступен, повтор открытия порта. ") + failure, true, QString(),
                                 logstatus::Warning);
            fLastTryReason = failure;
        }
        SetState(fState == TState::Hung ? TState::Hung : TState::Lost, failure);
        fPauseMs = std::min(fPauseMs * 2, fTiming.reopenMaxMs);
        ScheduleReopen();
        return;
    }
    fLastTryReason.clear();
    fReopened = true;
    if (fFault == TFault::Lost) {
        fLog.AddTocxMemo_Log(QStringLiteral("Связь с модемом восстановлена."), true, QString(), logstatus::Info);
        fFault = TFault::None;
    }
    // The next failure waits longer: a modem that opens but never answers is not tried in a tight loop.
    fPauseMs = std::min(fPauseMs * 2, fTiming.reopenMaxMs);
    SetState(TState::Opening);
}

void TModemWatch::AfterInit()
{
    // An initialisation that got no byte back (a hung modem) is no sign of life.
    if (!fModem.Port().Active() || fModem.Port().ReceivedSinceOpen() == 0) return;
    fModel = fModem.Gsm().DeviceName().trimmed();
    Answered();
}

void TModemWatch::Answered()
{
    if (fFault != TFault::None) {
        fLog.AddTocxMemo_Log(QStringLiteral("Связь с модемом восстановлена."), true, QString(), logstatus::Info);
        fFault = TFault::None;
    }
    fPauseMs = fTiming.reopenFirstMs;
    SetState(TState::Ready);
    // Back after a loss or a hang: a refusal from before is tried again now, not at the end of its pause.
    if (fReopened) fDispatch.EndRefusalPause();
    fReopened = false;
    // Whatever waited in the unsent queue goes out now (held while a job runs).
    fDispatch.RetryQueue();
}

void TModemWatch::CheckIdle()
{
    TqpComm& port = fModem.Port();
    if (!fWanted || !port.Active() || fJobs.StopRequested()) return;
    if (fState != TState::Ready && fState != TState::Opening) return;
    if (fJobs.Busy() || port.IdleMs() < fTiming.idleProbeMs) return;
    // An opening that has had no byte back for the idle time is a hung modem whatever the modem component
    // still waits for: on a modem that stays hung after a reopen the initialisation never settles, and
    // waiting for it left the line open and untried for good.
    const bool deadOpening = fState == TState::Opening && port.ReceivedSinceOpen() == 0;
    // Otherwise never in the middle of an exchange or an initialisation.
    if (!deadOpening && !fModem.Settled()) return;
    const QByteArray probe = QByteArrayLiteral("AT");
    QString reply;
    if (!deadOpening) {
        fJobs.SetProbeRunning(true);
        const auto done = qScopeGuard([this] { fJobs.SetProbeRunning(false); });
        reply = fModem.Gsm().CmdSendAndWaitResult(probe + '\r');
    }
    if (!port.Active()) return;  // the line went meanwhile: the loss is handled on its own
    if (!reply.isEmpty()) {
        // Alive. A modem that answers but never finished its initialisation gets it again.
        if (fState == TState::Opening) {
            fModem.Gsm().Update();
            return;
        }
        // A refusal for the modem's state (SIM, registration, signal) ends when the state does.
        fJobs.SetProbeRunning(true);
        const auto done = qScopeGuard([this] { fJobs.SetProbeRunning(false); });
        if (fDispatch.RecheckRefusal()) fDispatch.RetryQueue();
        return;
    }
    TreatAsHung(HungText());
}

bool TModemWatch::SendUnanswered(int aInRow)
{
    if (!fWanted || fJobs.StopRequested() || !fModem.Port().Active()) return false;
    // A modem that answers its initialisation but never a send would otherwise be reopened at the first
    // pause each time: each unanswered send in a row doubles it.
    const int doublings = std::clamp(aInRow - 1, 0, 16);
    fPauseMs = int(std::min<qint64>(qint64(fTiming.reopenFirstMs) << doublings, fTiming.reopenMaxMs));
    TreatAsHung(QStringLiteral("no answer to a message"));
    return true;
}

void TModemWatch::TreatAsHung(const QString& aReason)
{
    if (fFault != TFault::Hung) {
        fLog.AddTocxMemo_Log(HungText(), true, QString(), logstatus::Error);
        fFault = TFault::Hung;
    }
    fPortSwitch->ShowLineState(HungText());
    fModem.Port().Close();
    SetState(TState::Hung, aReason);
    ScheduleReopen();
}

}  // namespace qp
