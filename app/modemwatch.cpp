#include "app/modemwatch.h"

#include "app/dispatch.h"
#include "app/eventlog.h"
#include "app/modempage.h"
#include "app/quellpostapp.h"

#include <QScopeGuard>

#include <algorithm>

namespace qp {

TModemWatch::TModemWatch(TQuellpostApp& aApp) : fApp(aApp), fSince(QDateTime::currentDateTimeUtc())
{
    fReopenTimer.setSingleShot(true);
    connect(&fReopenTimer, &QTimer::timeout, this, [this] { fApp.RunHandler([this] { TryReopen(); }); });
    connect(&fProbeTimer, &QTimer::timeout, this, [this] { fApp.RunHandler([this] { CheckIdle(); }); });
    connect(&fApp.qpComm1(), &TqpComm::lineLost, this, [this](const QString& aReason) {
        fApp.RunHandler([&] { OnLineLost(aReason); });
    });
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
    if (aWanted == fWanted) return;
    fWanted = aWanted;
    if (fWanted) {
        fPauseMs = fApp.ServiceTiming().reopenFirstMs;
        const int period = std::clamp(fApp.ServiceTiming().idleProbeMs / 10, 50, 5000);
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
        fApp.AddTocxMemo_Log(QStringLiteral("Связь с модемом потеряна. ") + aReason, true, QString(), logstatus::Error);
        fFault = TFault::Lost;
    }
    fApp.ModemPage().ShowLineState(QStringLiteral("Связь с модемом потеряна. ") + aReason);
    SetState(TState::Lost, aReason);
    ScheduleReopen();
}

void TModemWatch::ScheduleReopen()
{
    if (!fWanted || fApp.StopRequested()) return;
    if (fPauseMs <= 0) fPauseMs = fApp.ServiceTiming().reopenFirstMs;
    fReopenTimer.start(fPauseMs);
}

void TModemWatch::TryReopen()
{
    if (!fWanted || fApp.StopRequested() || fApp.qpComm1().Active()) return;
    // Not in the middle of a job's send: its messages are being queued; look again shortly.
    if (fApp.JobRunning() || fApp.Dispatch().Sending()) {
        fReopenTimer.start(std::min(fPauseMs, 1000));
        return;
    }
    QString failure;
    // Timer ticks are held meanwhile: opening lets the loop turn while the modem is not yet listened to.
    fApp.SetProbeRunning(true);
    try {
        fApp.ModemPage().Reopen();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    fApp.SetProbeRunning(false);
    if (!failure.isEmpty() || !fApp.qpComm1().Active()) {
        if (failure.isEmpty()) failure = fApp.qpComm1().ErrorString();
        if (failure != fLastTryReason) {
            fApp.AddTocxMemo_Log(QStringLiteral("Модем недоступен, повтор открытия порта. ") + failure, true, QString(),
                                 logstatus::Warning);
            fLastTryReason = failure;
        }
        SetState(fState == TState::Hung ? TState::Hung : TState::Lost, failure);
        fPauseMs = std::min(fPauseMs * 2, fApp.ServiceTiming().reopenMaxMs);
        ScheduleReopen();
        return;
    }
    fLastTryReason.clear();
    if (fFault == TFault::Lost) {
        fApp.AddTocxMemo_Log(QStringLiteral("Связь с модемом восстановлена."), true, QString(), logstatus::Info);
        fFault = TFault::None;
    }
    // The next failure waits longer: a modem that opens but never answers is not tried in a tight loop.
    fPauseMs = std::min(fPauseMs * 2, fApp.ServiceTiming().reopenMaxMs);
    SetState(TState::Opening);
}

void TModemWatch::AfterInit()
{
    // An initialisation that got no byte back (a hung modem) is no sign of life.
    if (!fApp.qpComm1().Active() || fApp.qpComm1().ReceivedSinceOpen() == 0) return;
    fModel = fApp.qpGsm1().DeviceName().trimmed();
    Answered();
}

void TModemWatch::Answered()
{
    if (fFault != TFault::None) {
        fApp.AddTocxMemo_Log(QStringLiteral("Связь с модемом восстановлена."), true, QString(), logstatus::Info);
        fFault = TFault::None;
    }
    fPauseMs = fApp.ServiceTiming().reopenFirstMs;
    SetState(TState::Ready);
    // Whatever waited in the unsent queue goes out now (held while a job runs).
    fApp.RetryQueue();
}

void TModemWatch::CheckIdle()
{
    TqpComm& port = fApp.qpComm1();
    if (!fWanted || !port.Active() || fApp.StopRequested()) return;
    if (fState != TState::Ready && fState != TState::Opening) return;
    // Never in the middle of an exchange, a job or an initialisation.
    if (fApp.JobRunning() || fApp.Dispatch().Sending() || !fApp.ModemSettled() || port.IdleMs() < fApp.ServiceTiming().idleProbeMs) return;
    const QByteArray probe = QByteArrayLiteral("AT");
    fApp.SetProbeRunning(true);
    QString reply;
    {
        const auto done = qScopeGuard([this] { fApp.SetProbeRunning(false); });
        reply = fApp.qpGsm1().CmdSendAndWaitResult(probe + '\r');
    }
    if (!port.Active()) return;  // the line went meanwhile: the loss is handled on its own
    if (!reply.isEmpty()) {
        // Alive. A modem that answers but never finished its initialisation gets it again.
        if (fState == TState::Opening) fApp.qpGsm1().Update();
        return;
    }
    if (fFault != TFault::Hung) {
        fApp.AddTocxMemo_Log(QStringLiteral("Модем не отвечает. ") + QString::fromLatin1(probe), true, QString(),
                             logstatus::Error);
        fFault = TFault::Hung;
    }
    fApp.ModemPage().ShowLineState(QStringLiteral("Модем не отвечает. ") + QString::fromLatin1(probe));
    port.Close();
    SetState(TState::Hung, QStringLiteral("no answer to AT"));
    ScheduleReopen();
}

}  // namespace qp
