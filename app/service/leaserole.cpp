// TLeaseRole (leaserole.h): the lease's decisions — the tick, the exchange due, what an answer makes of this
// node, the lease's end, a node that cannot send and the last resort, the store's outage.
#include "app/service/leaserole.h"

#include "app/core/eventlog.h"
#include "app/service/clusterlease.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace qp {

void TLeaseRole::Start(const QString& aNode, const QString& aInstance, const QString& aStoreName, int aLeaseMs)
{
    fNode = aNode;
    fInstance = aInstance;
    fStoreName = aStoreName;
    fLeaseMs = aLeaseMs;
    fHolding = false;
    fHolder.clear();
    fHolderInstance.clear();
    fClashLogged = fAcquireUnanswered = fReleasePending = false;
    fBlocked.clear();
    fTerm = 0;
    fExpiresMs = 0;
    fAnswered = false;
    fInFlight = false;
    fStandbyLogged = false;
    fStoreReachable = true;
    fOutageLogged = fOutageAlerted = false;
    fLastContact = fHost.Now();
}

void TLeaseRole::Stopped()
{
    fHolding = false;
    fInFlight = false;
}

void TLeaseRole::Tick()
{
    CheckStoreOutage();
    NoteBlocked(fHost.SendingBlocked());
    if (!fInFlight) SendDue();
    fHost.ScheduleTick(fLeaseMs / 3);
}

void TLeaseRole::SendDue()
{
    if (fReleasePending)
        Send(TLeaseAnswer::Release);
    else
        Send(fHolding ? TLeaseAnswer::Renew : TLeaseAnswer::Acquire, fBlocked.isEmpty() || LastResortDue());
}

void TLeaseRole::Send(TLeaseAnswer::TKind aKind, bool aTake)
{
    fInFlight = true;
    fInFlightTake = aKind == TLeaseAnswer::Acquire && aTake;
    fHost.Send(aKind, aTake);
}

void TLeaseRole::NoteBlocked(const QString& aReason)
{
    const QString reason = aReason.isEmpty() ? QString() : aReason + QStringLiteral(" on ") + fNode;
    if (reason == fBlocked) return;
    const bool was = !fBlocked.isEmpty();
    fBlocked = reason;
    if (reason.isEmpty()) fLastResort = false;
    if (!reason.isEmpty()) {
        // Logged when it starts or its reason changes, not once per try.
        fHost.Log(TClusterLease::CannotSendText(reason), logstatus::Error);
        if (fHolding && !fLastResort) {
            // It stops deciding alerts now; the store hears it with the next exchange (Tick).
            fReleasePending = true;
            StepDown();
        }
    } else if (was) {
        fHost.Log(TClusterLease::CanSendAgainText(), logstatus::Info);
    }
}

void TLeaseRole::Heard(const TLeaseAnswer& aAnswer)
{
    fInFlight = false;
    fAnswered = true;
    if (!aAnswer.reached) {
        // A take-over whose answer was lost may have committed: its retry must still name the node it took
        // the lease from.
        if (aAnswer.kind == TLeaseAnswer::Acquire && fInFlightTake) fAcquireUnanswered = true;
        fLastError = aAnswer.error;
        if (fStoreReachable) {
            fStoreReachable = false;
            if (!fOutageLogged)
                fHost.Log(QStringLiteral("Кластер: нет связи с хранилищем аренды. ") + aAnswer.error,
                          logstatus::Warning);
            fOutageLogged = true;
        }
        CheckStoreOutage();
        // The holder (or a node that owes the store its release) tries again soon, not a third of the
        // lease later: its lease may still be saved. Never more often than once a second.
        if (fHolding || fReleasePending) fHost.ScheduleTick(std::min(fLeaseMs / 3, kRetryMs));
        return;
    }
    fLastContact = fHost.Now();
    if (!fStoreReachable) {
        fStoreReachable = true;
        if (fOutageLogged)
            fHost.Log(QStringLiteral("Кластер: связь с хранилищем аренды восстановлена."), logstatus::Info);
        fOutageLogged = fOutageAlerted = false;
        fLastError.clear();
    }
    if (aAnswer.recreated) fHost.Log(TClusterLease::RecreatedText(), logstatus::Warning);
}

void TLeaseRole::Decide(const TLeaseAnswer& aAnswer, qint64 aSentAt)
{
    if (aAnswer.kind == TLeaseAnswer::Release) fReleasePending = false;
    NoteFree(aAnswer, aSentAt);
    if (aAnswer.holding && !fBlocked.isEmpty() && !fLastResort) {
        // Taken or renewed while this node found it cannot send: it is let go at once.
        fTerm = aAnswer.term;
        fReleasePending = true;
        Send(TLeaseAnswer::Release);
    } else if (aAnswer.holding) {
        BecomeActive(aAnswer, aSentAt);
    } else {
        NotHolding(aAnswer);
    }
}

void TLeaseRole::NoteFree(const TLeaseAnswer& aAnswer, qint64 aSentAt)
{
    const bool lastResort =
        aAnswer.holding && !fBlocked.isEmpty() && aAnswer.kind == TLeaseAnswer::Acquire && !fHolding && LastResortDue();
    if (aAnswer.holding || aAnswer.remainingMs > 0)
        fFreeSince = -1;
    else if (fFreeSince < 0)
        fFreeSince = aSentAt;
    if (lastResort) {
        // No node can send: one holding the duty anyway decides the alerts, which wait in its queue (and go by
        // mail when set) rather than nowhere; the row says why, so a node that can send takes it over at once.
        fLastResort = true;
        fHost.Log(TClusterLease::LastResortText(fBlocked), logstatus::Warning);
    }
}

void TLeaseRole::NotHolding(const TLeaseAnswer& aAnswer)
{
    fExpiresMs = aAnswer.expiresMs;
    fTerm = std::max(fTerm, aAnswer.term);
    if (fHolding) Lose();
    if (aAnswer.kind == TLeaseAnswer::Renew) {
        // Our renewal was refused: try to take the lease back like a standby, at once.
        Send(TLeaseAnswer::Acquire, fBlocked.isEmpty());
        return;
    }
    fAcquireUnanswered = false;
    BecomeStandby(aAnswer.holder, aAnswer.holderInstance);
    // The next try when the holder's lease ends, if that comes before the usual third; not sooner than a
    // second (a row that keeps failing is not asked fifty times a second).
    const qint64 third = fLeaseMs / 3;
    fHost.ScheduleTick(int(std::clamp<qint64>(aAnswer.remainingMs + 20, std::min<qint64>(third, kRetryMs), third)));
}

void TLeaseRole::BecomeActive(const TLeaseAnswer& aAnswer, qint64 aSentAt)
{
    const bool was = fHolding;
    fHolding = true;
    // Counted from the moment the request left: the database's lease ends no earlier.
    fHeldUntil = aSentAt + fLeaseMs;
    fHost.WatchLeaseEnd(int(std::max<qint64>(1, fHeldUntil - fHost.Now())));
    fTerm = aAnswer.term;
    fHolder = fNode;
    fHolderInstance = fInstance;
    fExpiresMs = aAnswer.expiresMs;
    fStandbyLogged = false;
    fStandbyHolder.clear();
    const bool lostAnswer = std::exchange(fAcquireUnanswered, false);
    if (aAnswer.kind != TLeaseAnswer::Acquire || was) return;
    // No alert until the pair's alert state is taken: what the last holder alerted is neither alerted again
    // nor left without its "True:".
    fHost.TookOver();
    // A lease taken back by this instance is no take-over, unless the try whose answer was lost took it.
    const QString previous = aAnswer.retake && !lostAnswer ? QString() : aAnswer.previousHolder;
    if (!previous.isEmpty() && previous != fNode) {
        const QString since =
            aAnswer.previousRenewedMs > 0
                ? QDateTime::fromMSecsSinceEpoch(aAnswer.previousRenewedMs).toString(QStringLiteral("hh:mm"))
                : QStringLiteral("--:--");
        const QString text = TClusterLease::TakeOverText(previous, since, fNode);
        fHost.Log(text, logstatus::Warning);
        fHost.Tell(text, true);
    } else {
        fHost.Log(QStringLiteral("Кластер: активный узел %1.").arg(fNode), logstatus::Info);
    }
}

void TLeaseRole::BecomeStandby(const QString& aHolder, const QString& aInstance)
{
    fHolder = aHolder;
    fHolderInstance = aInstance;
    if (aHolder.isEmpty() || (aHolder == fNode && aInstance == fInstance)) return;
    if (aHolder == fNode) {
        // Another program under this node's name holds the lease: said once, it is no standby's entry.
        if (!fClashLogged) fHost.Log(TClusterLease::ClashText(fNode, aInstance, fInstance), logstatus::Error);
        fClashLogged = true;
        return;
    }
    if (!fStandbyLogged || fStandbyHolder != aHolder) {
        fHost.Log(TClusterLease::StandbyText(aHolder), logstatus::Info);
        fHost.DropDuty();
        fStandbyLogged = true;
        fStandbyHolder = aHolder;
    }
}

void TLeaseRole::Lose()
{
    if (!fHolding) return;
    fHost.Log(TClusterLease::LostText(), logstatus::Error);
    StepDown();
}

void TLeaseRole::StepDown()
{
    fHolding = false;
    fLastResort = false;
    fHost.SteppedDown();
}

void TLeaseRole::LeaseEnd()
{
    if (fHolding && fHost.Now() >= fHeldUntil)
        Lose();
    else if (fHolding)
        fHost.WatchLeaseEnd(int(std::max<qint64>(1, fHeldUntil - fHost.Now())));
}

void TLeaseRole::CheckStoreOutage()
{
    if (fStoreReachable || fOutageAlerted) return;
    if (fHost.Now() - fLastContact < 2 * qint64(fLeaseMs)) return;
    fOutageAlerted = true;
    const QString text = TClusterLease::StoreLostText(fStoreName, fLastError);
    fHost.Log(text, logstatus::Error);
    fHost.Tell(text, false);
}

}  // namespace qp
