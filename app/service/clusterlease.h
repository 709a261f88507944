// TClusterLease: two Quellposts, each with its own modem, share one alerting duty through a lease kept in a
// PostgreSQL database both reach (settings section [Cluster]). Without a connection text the node runs
// alone, as before.
//
// The lease is one row, keyed by the pair's name ([Cluster] Cluster), of a schema-qualified table
// ([Cluster] Table, public.quellpost_lease; created when missing, the row re-created when deleted): the
// holder's name and instance id, its expiry and a term that grows at every acquisition. Renewal and
// take-over are single conditional UPDATEs judged by the database's clock (now()), so the hosts' clocks never
// decide; the row lock makes the second of two concurrent take-overs find the lease already valid, so a term
// never has two holders. A node is its name and a random instance id kept in the alert state file, so a
// second node given the same name (a cloned host) is refused the lease.
//
// The holder renews every third of the lease. It counts its lease from the moment it sent the renewal, by
// its own clock that runs on while the host is suspended, so it believes itself the holder no longer than the
// database does; it stops deciding alerts a fifth of the lease before that (MayAlert), so a decision's sends
// end before another node can take over. A node that cannot send (its modem lost, or no message out for two
// minutes) lets the lease go at once, saying why in the row, and takes it again only once it can send, or when
// the lease has been free for a whole lease (no node can send: the duty is held anyway, the row says why, and
// the first node that can send takes it over at once). A
// standby tries again every third of the lease and at the moment the holder's lease ends; after a failed
// exchange no node tries more often than once a second.
//
// The pair has one alert state (TAlertState; each node works on its own file). Beside the lease table two
// more ("<table>_state", "<table>_commands", same schema, created when missing) hold the holder's snapshot of
// it and the commands (ACK, MUTE, UNMUTE, handled messages) given at a standby. The holder writes its snapshot
// whenever it changed, in the exchange that follows at once, fenced by the lease row (its instance and term,
// a lease not ended); it applies the standby's commands it reads and they leave the table with its next
// snapshot. A standby takes the snapshot and the commands still waiting at each exchange, so that what it
// answers is the pair's; a node that takes over takes them before it alerts (MayAlert is false meanwhile).
//
// libpq runs on a worker thread of this object, each exchange bounded by a third of the lease (the socket
// is polled, a connection that does not answer in time is dropped); the event loop never waits for it.
//
// The pieces: TLeaseStore (leasestore.h) the tables, their statements and the worker; TLeaseRole
// (leaserole.h) the decisions on the answers; TLeaseSync (leasesync.h) the pair's alert state in the
// exchanges. This class reads the settings, wires them to the timers, the log, the dispatch and the status
// file, and says the role in words.
#pragma once

#include "app/core/alertgate.h"
#include "app/core/jobcontext.h"
#include "app/service/leaserole.h"
#include "app/service/leasestore.h"
#include "app/service/leasesync.h"

#include <QDateTime>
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

class TClusterLease : public QObject, public TAlertGate, private TJobContext, private TLeaseRole::THost {
    Q_OBJECT
public:
    enum class TRole { Single, Unknown, Active, Standby };

    static constexpr int kDefaultLeaseSeconds = 30;
    static constexpr int kMinLeaseSeconds = 10;
    static constexpr int kMaxLeaseSeconds = 600;
    // The row of the lease table this pair uses ([Cluster] Cluster when empty) and the table ([Cluster] Table
    // when empty; a name without a schema is taken in public).
    static constexpr const char* kClusterKey = "quellpost";
    static constexpr const char* kDefaultTable = "public.quellpost_lease";

    // aRunConnectionPass: an automatic connection pass (a take-over's), run now or held.
    TClusterLease(const TJobContext& aContext, TDispatch& aDispatch, TStatusFile& aStatusFile,
                  std::function<bool()> aRunConnectionPass);
    ~TClusterLease() override;

    // Reads [Cluster] from the controls the settings filled and starts the lease (nothing without a
    // connection text). A LeaseSeconds that is no number or outside 10..600, or a Table that is no
    // [schema.]name, raises TSettingsError.
    void Start();
    // Stops the timers and the worker; the lease is left to expire (a node restarted under the same name
    // takes it back at once, see the take-over's statement in leasestore.cpp).
    void Stop();
    // Runs the event loop until the first exchange with the store has ended (or its time-out passed), so the
    // start-up knows whether it is the active node.
    void WaitFirstAnswer();

    bool Enabled() const { return fEnabled; }
    TRole Role() const;
    // This node may run the connection check and send its alerts: a single node always; in a pair the
    // holder, until a fifth of the lease before the end it counted.
    // A node that took the lease over alerts only once it has taken the pair's alert state.
    bool MayAlert() const override;
    qint64 DutyTerm() const override { return fEnabled && MayAlert() ? fRole.Term() : 0; }
    // The alert state changed here: the holder writes its snapshot to the store now (fenced by its term).
    void StateChanged() override;
    // An administrator's command given here: a node that does not hold the lease passes it on to the holder
    // through the store (the holder's own state carries what it was given itself).
    void CommandGiven(const QString& aCommand) override;
    // Until a tenth of the lease before the end it counted: the time the modem takes to accept a message
    // (the margin of MayAlert, a fifth, is for deciding and sending).
    bool HoldsTerm(qint64 aTerm) const override { return aTerm == 0 || (fEnabled && fRole.HoldsTerm(aTerm)); }
    QString Node() const { return fRole.Node(); }
    QString Instance() const { return fRole.Instance(); }
    QString ClusterName() const { return fCluster; }
    QString Table() const { return fTable; }
    QString Holder() const { return fRole.Holder(); }
    qint64 Term() const { return fRole.Term(); }
    QDateTime LeaseExpiry() const;
    int LeaseMs() const { return fRole.LeaseMs(); }
    // The role in words for the window's status bar ("" for a single node).
    QString RoleText() const;
    // The status file's "cluster" member: node, role, holder, term, leaseExpiry (ISO 8601, UTC), store
    // ("reachable"/"unreachable") and storeError.
    QJsonObject StatusJson() const;
    // That member in one line: "cluster standby (node beta, active alpha)"; "" for a single node.
    static QString SummaryOf(const QJsonObject& aCluster);
    static QString RoleName(TRole aRole);
    // [Cluster] Table as the schema-qualified name the statements use (kDefaultTable when empty, public.
    // before a name without a schema, lower case); "" when it is no [schema.]name.
    static QString QualifiedTable(const QString& aSetting);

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
        // One SMS part (70 characters of UCS-2) with names of up to 22 characters together.
        return QStringLiteral("Quellpost: узел %1 молчит с %2, работу принял %3.").arg(aOld, aSince, aNew);
    }
    static QString StoreLostText(const QString& aStore, const QString& aReason)
    {
        return QStringLiteral("Quellpost: нет связи с хранилищем аренды %1 (%2)").arg(aStore, aReason);
    }
    static QString ClashText(const QString& aNode, const QString& aOther, const QString& aOwn)
    {
        return QStringLiteral("Кластер: узел с именем %1 уже работает (экземпляр %2, этот экземпляр %3): у узлов пары "
                              "должны быть разные имена (utils.ini, [Cluster] Node).")
            .arg(aNode, aOther, aOwn);
    }
    static QString CannotSendText(const QString& aReason)
    {
        return QStringLiteral("Кластер: узел не может отправлять SMS (%1), аренду не продлевает и не берёт.")
            .arg(aReason);
    }
    static QString CanSendAgainText() { return QStringLiteral("Кластер: узел снова может отправлять SMS."); }
    static QString LastResortText(const QString& aReason)
    {
        return QStringLiteral("Кластер: ни один узел не может отправлять SMS; этот узел (%1) принял работу, пока не "
                              "появится узел, который может.")
            .arg(aReason);
    }
    static QString RecreatedText()
    {
        return QStringLiteral("Кластер: строки аренды не было в таблице, она создана заново.");
    }
    static QString StateRefusedText(qint64 aTerm)
    {
        return QStringLiteral(
                   "Кластер: хранилище не приняло состояние оповещений, узел больше не держит аренду (срок %1).")
            .arg(aTerm);
    }
    static QString CommandAppliedText(const QString& aNode, const QString& aCommand)
    {
        return QStringLiteral("Кластер: команда, принятая узлом %1, выполнена: %2").arg(aNode, aCommand);
    }
    // The tables beside the lease table: the pair's alert state and the commands given at a standby.
    static QString StateTableOf(const QString& aTable) { return aTable + QStringLiteral("_state"); }
    static QString CommandTableOf(const QString& aTable) { return aTable + QStringLiteral("_commands"); }

signals:
    // The role, holder or term changed (the window's status bar, the status file).
    void roleChanged();
    // The alert state file was written from the pair's state (a take-over, a standby's look, a command
    // given at the other node): the mute kept in memory is to be read again.
    void stateImported();

private:
    // Reads [Cluster] beside the connection text: the node's name, the lease's seconds, the pair's row and
    // table (fCluster, fTable). A wrong value raises TSettingsError.
    void ReadSettings(QString& aNode, int& aSeconds);
    // The instance id the alert state file keeps (this run's own when it cannot be kept).
    QString ReadInstance();
    void Tick();
    // The exchange due now, or right after the one under way.
    void SendSoon();
    // The answer of the store to the request sent at aSentAt (by Now()).
    void OnAnswer(const TLeaseAnswer& aAnswer, qint64 aSentAt);
    bool Holding() const { return fRole.Holding(); }
    // Texts to every administrator, the connection pass of a take-over and the pair's alert state taken, run
    // when no job runs.
    void RunPending();
    // Takes the pair's alert state that an answer brought into the alert state file (job-free; see RunPending).
    void ApplyImport();

    // TLeaseRole::THost: what the role's decisions do here.
    qint64 Now() const override;  // milliseconds since Start by a clock that runs on while the host is suspended
    QString SendingBlocked() const override;
    void Log(const QString& aText, const QString& aStatus) override;
    void Send(TLeaseAnswer::TKind aKind, bool aTake) override;
    void ScheduleTick(int aMs) override;
    void WatchLeaseEnd(int aMs) override;
    void DropDuty() override;  // TDispatch::DropQueuedAlerts
    void SteppedDown() override;
    void TookOver() override;
    void Tell(const QString& aText, bool aPass) override;

    TDispatch& fDispatch;
    TStatusFile& fStatusFile;
    std::function<bool()> fRunConnectionPass;
    bool fEnabled = false;
    QString fConninfo;
    QString fCluster = QString::fromLatin1(kClusterKey);
    QString fTable = QString::fromLatin1(kDefaultTable);
    int fSecondMs = 1000;

    std::unique_ptr<TLeaseStore> fStore;
    TLeaseRole fRole{*this, kDefaultLeaseSeconds * 1000};
    TLeaseSync fSync;
    qint64 fClockStart = 0;
    QTimer fTickTimer;
    QTimer fLeaseEndTimer;
    QTimer fPendingTimer;

    QStringList fPendingTexts;
    bool fPendingPass = false;
    bool fRunningPending = false;
};

}  // namespace qp
