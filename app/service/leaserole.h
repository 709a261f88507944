// TLeaseRole: the decisions of a fail-over pair's node about its lease, apart from the store and the event
// loop — which exchange is due (an acquisition, a renewal, a release owed), what an answer of the store makes
// of this node (the holder, a standby, a node that lets the lease go), when it counts its lease ended, when
// it cannot send and when it holds the duty anyway (the last resort), and the store's outage (logged once,
// texted after two leases). TClusterLease (clusterlease.h) carries out what it decides through THost: it runs
// the exchanges (TLeaseStore), the timers, the log and the texts; the tests give it a host of their own.
//
// Times are the host's Now(): milliseconds by a clock that runs on while the host is suspended. The holder
// counts its lease from the moment it sent the request that took or renewed it.
#pragma once

#include "app/service/leasestore.h"

#include <QString>

namespace qp {

class TLeaseRole {
public:
    // What the decisions need and do, called in the order they are made.
    class THost {
    public:
        virtual qint64 Now() const = 0;
        // Why this node cannot send now ("" while it can).
        virtual QString SendingBlocked() const = 0;
        virtual void Log(const QString& aText, const QString& aStatus) = 0;
        // An exchange with the store, to go now (aTake false: an Acquire only reads the row).
        virtual void Send(TLeaseAnswer::TKind aKind, bool aTake) = 0;
        // Tick again in aMs (replaces the tick set before).
        virtual void ScheduleTick(int aMs) = 0;
        // LeaseEnd in aMs.
        virtual void WatchLeaseEnd(int aMs) = 0;
        // The duty is the other node's: the alerts this node queued are dropped.
        virtual void DropDuty() = 0;
        // This node stopped holding the lease: the lease end is no longer watched, a take-over's connection
        // pass not yet run is dropped, DropDuty, and the role changed.
        virtual void SteppedDown() = 0;
        // This node took the lease over: no alert until the pair's alert state is taken.
        virtual void TookOver() = 0;
        // aText to every administrator (aPass: then the take-over's connection pass).
        virtual void Tell(const QString& aText, bool aPass) = 0;

    protected:
        ~THost() = default;
    };

    // How soon a holder whose renewal failed tries again; no node tries more often than this.
    static constexpr int kRetryMs = 1000;

    TLeaseRole(THost& aHost, int aLeaseMs) : fHost(aHost), fLeaseMs(aLeaseMs) {}

    // A start as aNode (aInstance) with a lease of aLeaseMs in the store aStoreName (for the outage's text):
    // nothing held, nothing known, the store reachable since now.
    void Start(const QString& aNode, const QString& aInstance, const QString& aStoreName, int aLeaseMs);
    // The store was stopped: nothing held, nothing under way.
    void Stopped();

    // The tick, every third of the lease (sooner after a failed exchange or when the holder's lease ends): the
    // store's outage, whether this node can send, and the exchange that is due unless one is under way.
    void Tick();
    // The exchange that is due: a release owed to the store, a renewal, or an acquisition.
    void SendDue();
    // An answer came (Decide follows when it reached the store): no exchange under way; the store's outage
    // begins or ends.
    void Heard(const TLeaseAnswer& aAnswer);
    // An answer that reached the store, to the request sent at aSentAt: the role it gives this node.
    void Decide(const TLeaseAnswer& aAnswer, qint64 aSentAt);
    // The lease's end as the holder counts it (WatchLeaseEnd): lost, or watched again.
    void LeaseEnd();

    // The holder, by its own count.
    bool Holding() const { return fHolding && fHost.Now() < fHeldUntil; }
    // Until a fifth of the lease before the end it counted: what is decided now is sent before another node
    // may take over.
    bool MayDecide() const { return Holding() && fHost.Now() < fHeldUntil - fLeaseMs / 5; }
    // Until a tenth of the lease before the end: the time the modem takes to accept a message.
    bool HoldsTerm(qint64 aTerm) const
    {
        return Holding() && fTerm == aTerm && fHost.Now() < fHeldUntil - fLeaseMs / 10;
    }
    // The store answered last, and another node (not one under this node's name) holds the lease.
    bool Standby() const
    {
        return fStoreReachable && fAnswered && !fHolder.isEmpty() && (fHolder != fNode || fHolderInstance != fInstance);
    }
    bool InFlight() const { return fInFlight; }
    bool Answered() const { return fAnswered; }
    bool StoreReachable() const { return fStoreReachable; }
    QString LastError() const { return fLastError; }
    QString Node() const { return fNode; }
    QString Instance() const { return fInstance; }
    int LeaseMs() const { return fLeaseMs; }
    QString Holder() const { return fHolder; }
    QString HolderInstance() const { return fHolderInstance; }
    qint64 Term() const { return fTerm; }
    qint64 ExpiresMs() const { return fExpiresMs; }
    QString Blocked() const { return fBlocked; }
    bool LastResort() const { return fLastResort; }

private:
    void Send(TLeaseAnswer::TKind aKind, bool aTake = true);
    // The node cannot send (aReason): the lease goes, the row says why; "": it can (again).
    void NoteBlocked(const QString& aReason);
    void CheckStoreOutage();
    // The lease free for a whole lease while this node looked on; the last resort of a node that cannot send.
    void NoteFree(const TLeaseAnswer& aAnswer, qint64 aSentAt);
    void BecomeActive(const TLeaseAnswer& aAnswer, qint64 aSentAt);
    void BecomeStandby(const QString& aHolder, const QString& aInstance);
    // The answer says another node holds the lease (or nobody does).
    void NotHolding(const TLeaseAnswer& aAnswer);
    void Lose();
    // This node stops holding the lease now: no alert is decided, its queued alerts are dropped.
    void StepDown();
    bool LastResortDue() const { return fFreeSince >= 0 && fHost.Now() - fFreeSince >= fLeaseMs; }

    THost& fHost;
    QString fNode;
    QString fInstance;
    QString fStoreName;
    int fLeaseMs;

    bool fInFlight = false;
    bool fAnswered = false;
    bool fHolding = false;
    qint64 fHeldUntil = 0;  // by Now()
    qint64 fTerm = 0;
    QString fHolder;
    QString fHolderInstance;
    qint64 fExpiresMs = 0;  // the database's clock, for display
    bool fClashLogged = false;
    bool fAcquireUnanswered = false;  // an Acquire that may have committed got no answer
    bool fInFlightTake = false;       // the exchange under way is an Acquire that may take the lease
    bool fReleasePending = false;     // the lease was let go here; the store is still to hear it
    QString fBlocked;                 // why this node cannot send ("" while it can)
    // A node that cannot send holds the lease anyway once it has been free for a whole lease (no node that can
    // send took it): the last resort, given up to any node that can send.
    bool fLastResort = false;
    qint64 fFreeSince = -1;  // by Now(): since when the answers show the lease free (-1: held)
    bool fStandbyLogged = false;
    QString fStandbyHolder;  // the holder the last standby entry named

    bool fStoreReachable = true;
    qint64 fLastContact = 0;  // by Now(): the last exchange that reached the store (or the start)
    bool fOutageLogged = false;
    bool fOutageAlerted = false;
    QString fLastError;
};

}  // namespace qp
