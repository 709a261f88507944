// TClusterLease: two Quellposts, each with its own modem, share one alerting duty through a lease kept in a
// PostgreSQL database both reach (settings section [Cluster]). Without a connection text the node runs
// alone, as before.
//
// The lease is one row of the table quellpost_lease (created when missing): the holder, its expiry and a
// term that grows at every acquisition. Renewal and take-over are single conditional UPDATEs judged by the
// database's clock (now()), so the hosts' clocks never decide; the row lock makes the second of two
// concurrent take-overs find the lease already valid, so a term never has two holders.
//
// The holder renews every third of the lease. It counts its lease from the moment it sent the renewal, by
// its own monotonic clock, so it believes itself the holder no longer than the database does: a node whose
// store stops answering stops alerting (MayAlert) before another node can take over. A standby tries again
// every third of the lease and at the moment the holder's lease ends.
//
// libpq runs on a worker thread of this object, each exchange bounded by a third of the lease (the socket
// is polled, a connection that does not answer in time is dropped); the event loop never waits for it.
#pragma once

#include "app/core/alertgate.h"
#include "app/core/jobcontext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace qp {

class TDispatch;
class TStatusFile;
struct TLeaseWorker;

// What the worker learnt in one exchange with the store.
struct TLeaseAnswer {
    enum TKind { Acquire, Renew } kind = Acquire;
    bool reached = false;       // the store answered; otherwise error holds the reason
    QString error;
    bool holding = false;       // Acquire: the lease is ours now; Renew: renewed
    qint64 term = 0;
    QString holder;             // the holder after the exchange
    qint64 expiresMs = 0;       // the lease's end, ms since the epoch (the database's clock)
    qint64 remainingMs = 0;     // the lease's end minus the database's now()
    QString previousHolder;     // Acquire that succeeded: the holder before us ("" for a fresh row)
    qint64 previousRenewedMs = 0;  // ... and when it last renewed (ms since the epoch; 0: never)
};

class TClusterLease : public QObject, public TAlertGate, private TJobContext {
    Q_OBJECT
public:
    enum class TRole { Single, Unknown, Active, Standby };

    static constexpr int kDefaultLeaseSeconds = 30;
    static constexpr int kMinLeaseSeconds = 10;
    static constexpr int kMaxLeaseSeconds = 600;
    // The row of quellpost_lease this pair uses.
    static constexpr const char* kClusterKey = "quellpost";

    // aRunConnectionPass: an automatic connection pass (a take-over's), run now or held.
    TClusterLease(const TJobContext& aContext, TDispatch& aDispatch, TStatusFile& aStatusFile,
                  std::function<bool()> aRunConnectionPass);
    ~TClusterLease() override;

    // Reads [Cluster] from the controls the settings filled and starts the lease (nothing without a
    // connection text). A LeaseSeconds that is no number or outside 10..600 raises TSettingsError.
    void Start();
    // Stops the timers and the worker; the lease is left to expire (a node restarted under the same name
    // takes it back at once, see Acquire).
    void Stop();
    // Runs the event loop until the first exchange with the store has ended (or its time-out passed), so the
    // start-up knows whether it is the active node.
    void WaitFirstAnswer();

    bool Enabled() const { return fEnabled; }
    TRole Role() const;
    // This node may run the connection check and send its alerts: a single node always; in a pair the
    // holder, until the lease it counted ends.
    bool MayAlert() const override;
    QString Node() const { return fNode; }
    QString Holder() const { return fHolder; }
    qint64 Term() const { return fTerm; }
    QDateTime LeaseExpiry() const;
    int LeaseMs() const { return fLeaseMs; }
    // The role in words for the window's status bar ("" for a single node).
    QString RoleText() const;
    // The status file's "cluster" member: node, role, holder, term, leaseExpiry (ISO 8601, UTC), store
    // ("reachable"/"unreachable") and storeError.
    QJsonObject StatusJson() const;
    // That member in one line: "cluster standby (node beta, active alpha)"; "" for a single node.
    static QString SummaryOf(const QJsonObject& aCluster);
    static QString RoleName(TRole aRole);

    // Test hook: how many milliseconds make one of LeaseSeconds' seconds (default 1000).
    void SetSecondMs(int aMs) { fSecondMs = aMs > 0 ? aMs : 1; }

    // The texts of this feature.
    static QString LostText() { return QStringLiteral("Кластер: аренда потеряна."); }
    static QString StandbyText(const QString& aHolder)
    {
        return QStringLiteral("Кластер: резервный узел, активен %1.").arg(aHolder);
    }
    static QString TakeOverText(const QString& aOld, const QString& aSince, const QString& aNew)
    {
        return QStringLiteral("Quellpost: узел %1 не отвечает с %2, работу принял узел %3.").arg(aOld, aSince, aNew);
    }
    static QString StoreLostText(const QString& aStore, const QString& aReason)
    {
        return QStringLiteral("Quellpost: нет связи с хранилищем аренды %1 (%2)").arg(aStore, aReason);
    }

signals:
    // The role, holder or term changed (the window's status bar, the status file).
    void roleChanged();

private:
    void Tick();
    void Send(TLeaseAnswer::TKind aKind);
    void OnAnswer(const TLeaseAnswer& aAnswer, qint64 aSentAt);
    void OnLeaseEnd();
    void BecomeActive(const TLeaseAnswer& aAnswer, qint64 aSentAt);
    void BecomeStandby(const QString& aHolder);
    void Lose();
    void CheckStoreOutage();
    void ScheduleTick(int aMs);
    // Texts to every administrator, and the connection pass of a take-over, run when no job runs.
    void RunPending();
    void Log(const QString& aText, const QString& aStatus);
    qint64 Now() const { return fClock.elapsed(); }

    TDispatch& fDispatch;
    TStatusFile& fStatusFile;
    std::function<bool()> fRunConnectionPass;
    bool fEnabled = false;
    QString fConninfo;
    QString fNode;
    QString fStoreName;
    int fLeaseMs = kDefaultLeaseSeconds * 1000;
    int fSecondMs = 1000;

    std::shared_ptr<TLeaseWorker> fWorker;
    QElapsedTimer fClock;
    QTimer fTickTimer;
    QTimer fLeaseEndTimer;
    QTimer fPendingTimer;
    bool fInFlight = false;
    bool fAnswered = false;

    bool fHolding = false;
    qint64 fHeldUntil = 0;      // by fClock
    qint64 fTerm = 0;
    QString fHolder;
    qint64 fExpiresMs = 0;      // the database's clock, for display
    bool fStandbyLogged = false;
    QString fStandbyHolder;     // the holder the last standby entry named

    bool fStoreReachable = true;
    qint64 fLastContact = 0;    // by fClock: the last exchange that reached the store (or the start)
    bool fOutageLogged = false;
    bool fOutageAlerted = false;
    QString fLastError;

    QStringList fPendingTexts;
    bool fPendingPass = false;
    bool fRunningPending = false;
};

}  // namespace qp
