// TClusterLease (clusterlease.h): the settings of [Cluster], the start and stop of the lease, the wiring of
// the store (TLeaseStore), the role's decisions (TLeaseRole) and the pair's alert state (TLeaseSync) to the
// timers, the log, the dispatch and the status file, and the role in words and in the status file.
#include "app/service/clusterlease.h"

#include "app/alerting/alertstate.h"
#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/settings.h"
#include "app/core/tables.h"
#include "app/probes/connprobe.h"
#include "app/sending/dispatch.h"
#include "app/service/statusfile.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTimeZone>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace qp {

TClusterLease::TClusterLease(const TJobContext& aContext, TDispatch& aDispatch, TStatusFile& aStatusFile,
                             std::function<bool()> aRunConnectionPass)
    : TJobContext(aContext), fDispatch(aDispatch), fStatusFile(aStatusFile),
      fRunConnectionPass(std::move(aRunConnectionPass)),
      fSync(aContext, [this](const QString& aText, const QString& aStatus) { Log(aText, aStatus); })
{
    TControls& c = fControls;
    c.AddText(ctl::ClusterConninfo);
    c.AddText(ctl::ClusterNode);
    c.AddText(ctl::ClusterLeaseSeconds);
    c.AddText(ctl::ClusterName);
    c.AddText(ctl::ClusterTable);
    c.AddText(ctl::ClusterRole);
    fTickTimer.setSingleShot(true);
    fLeaseEndTimer.setSingleShot(true);
    fPendingTimer.setSingleShot(true);
    connect(&fTickTimer, &QTimer::timeout, this, &TClusterLease::Tick);
    connect(&fLeaseEndTimer, &QTimer::timeout, this, [this] { fRole.LeaseEnd(); });
    connect(&fPendingTimer, &QTimer::timeout, this, &TClusterLease::RunPending);
    connect(this, &TClusterLease::roleChanged, this, [this] { fControls.SetText(ctl::ClusterRole, RoleText()); });
}

TClusterLease::~TClusterLease() { Stop(); }

void TClusterLease::Start()
{
    Stop();
    fConninfo = fControls.Text(ctl::ClusterConninfo).trimmed();
    fEnabled = !fConninfo.isEmpty();
    fLog.Secrets().Set(QStringLiteral("cluster"), ConnectionSecrets(QStringLiteral("PostgreSQL"), fConninfo));
    if (!fEnabled) {
        emit roleChanged();
        return;
    }
    QString node;
    int seconds = kDefaultLeaseSeconds;
    ReadSettings(node, seconds);
    const QString instance = ReadInstance();
    fSync.Reset();
    fClockStart = 0;      // Now() reads the raw clock while this is 0,
    fClockStart = Now();  // and counts from this moment on
    fRole.Start(node, instance, TLeaseStore::StoreNameOf(fConninfo), seconds * fSecondMs);

    fStore = std::make_unique<TLeaseStore>(fConninfo, fCluster, fTable, StateTableOf(fTable), CommandTableOf(fTable),
                                           [this](const TLeaseAnswer& aAnswer, qint64 aSentAt) {
                                               QMetaObject::invokeMethod(
                                                   this, [this, aAnswer, aSentAt] { OnAnswer(aAnswer, aSentAt); },
                                                   Qt::QueuedConnection);
                                           });

    fStatusFile.SetSection(QStringLiteral("cluster"), [this] { return QJsonValue(StatusJson()); });
    Log(QStringLiteral("Кластер: узел %1, хранилище аренды %2, аренда %3 с.")
                .arg(node, MaskConnectionSecrets(fConninfo))
                .arg(seconds) +
            (fCluster != QLatin1String(kClusterKey) || fTable != QLatin1String(kDefaultTable)
                 ? QStringLiteral(" Пара %1, таблица %2.").arg(fCluster, fTable)
                 : QString()),
        logstatus::Info);
    emit roleChanged();
    Tick();
}

void TClusterLease::ReadSettings(QString& aNode, int& aSeconds)
{
    const TControls& c = fControls;
    aNode = c.Text(ctl::ClusterNode).trimmed();
    if (aNode.isEmpty()) aNode = QSysInfo::machineHostName();
    if (aNode.isEmpty()) aNode = QStringLiteral("quellpost");
    const QString secondsText = c.Text(ctl::ClusterLeaseSeconds).trimmed();
    if (!secondsText.isEmpty()) {
        bool ok = false;
        aSeconds = secondsText.toInt(&ok);
        if (!ok || aSeconds < kMinLeaseSeconds || aSeconds > kMaxLeaseSeconds) {
            fEnabled = false;
            throw TSettingsError(
                QStringLiteral("\"%1\" не является целым числом от %2 до %3 (utils.ini, [Cluster] LeaseSeconds)")
                    .arg(secondsText)
                    .arg(kMinLeaseSeconds)
                    .arg(kMaxLeaseSeconds)
                    .toStdString());
        }
    }
    fCluster = c.Text(ctl::ClusterName).trimmed();
    if (fCluster.isEmpty()) fCluster = QString::fromLatin1(kClusterKey);
    const QString table = c.Text(ctl::ClusterTable).trimmed();
    fTable = QualifiedTable(table);
    if (fTable.isEmpty()) {
        fEnabled = false;
        throw TSettingsError(
            QStringLiteral("\"%1\" не является именем таблицы вида схема.таблица (utils.ini, [Cluster] Table)")
                .arg(table)
                .toStdString());
    }
}

QString TClusterLease::ReadInstance()
{
    // The state file keeps the instance id; without it (a table that cannot be written) this run's own.
    try {
        return TAlertState(fTables.AlertState).InstanceId();
    } catch (const std::exception& e) {
        Log(QStringLiteral("Кластер: номер экземпляра не сохранён. ") + QString::fromUtf8(e.what()),
            logstatus::Warning);
        return QString::number(QRandomGenerator::system()->generate64(), 16);
    }
}

void TClusterLease::Stop()
{
    fTickTimer.stop();
    fLeaseEndTimer.stop();
    fPendingTimer.stop();
    if (!fStore) return;
    fStore.reset();
    fRole.Stopped();
}

void TClusterLease::WaitFirstAnswer()
{
    if (!fEnabled || !fStore) return;
    QElapsedTimer clock;
    clock.start();
    const int limit = LeaseMs() / 3 + 1000;
    // A node that took the lease has taken the pair's alert state too before the start-up pass.
    while ((!fRole.Answered() || (Holding() && !fSync.Imported())) && clock.elapsed() < limit &&
           !fJobs.StopRequested()) {
        QEventLoop slice;
        QTimer::singleShot(10, &slice, &QEventLoop::quit);
        slice.exec();
    }
}

qint64 TClusterLease::Now() const
{
    // CLOCK_BOOTTIME runs on while the host or VM is suspended, so a resumed node sees its lease ended;
    // macOS's CLOCK_MONOTONIC counts sleep too. Elsewhere the steady clock is the best there is.
#if defined(CLOCK_BOOTTIME) || defined(__APPLE__)
#if defined(CLOCK_BOOTTIME)
    constexpr clockid_t kClock = CLOCK_BOOTTIME;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec t{};
    ::clock_gettime(kClock, &t);
    const qint64 ms = qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
#else
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
#endif
    return ms - fClockStart;
}

TClusterLease::TRole TClusterLease::Role() const
{
    if (!fEnabled) return TRole::Single;
    if (Holding()) return TRole::Active;
    if (fRole.Standby()) return TRole::Standby;
    return TRole::Unknown;
}

bool TClusterLease::MayAlert() const
{
    if (!fEnabled) return true;
    // A fifth of the lease before its end: what is decided now is sent before another node may take over.
    return fRole.MayDecide() && fSync.Imported();
}

QDateTime TClusterLease::LeaseExpiry() const
{
    if (fRole.ExpiresMs() <= 0) return {};
    return QDateTime::fromMSecsSinceEpoch(fRole.ExpiresMs(), QTimeZone::utc());
}

QString TClusterLease::RoleName(TRole aRole)
{
    switch (aRole) {
    case TRole::Single: return QStringLiteral("single");
    case TRole::Unknown: return QStringLiteral("unknown");
    case TRole::Active: return QStringLiteral("active");
    case TRole::Standby: return QStringLiteral("standby");
    }
    return QString();
}

QString TClusterLease::QualifiedTable(const QString& aSetting)
{
    QString name = aSetting.trimmed().toLower();
    if (name.isEmpty()) return QString::fromLatin1(kDefaultTable);
    if (!name.contains(u'.')) name = QStringLiteral("public.") + name;
    // Plain identifiers only: the name goes into the statements as it is. PostgreSQL cuts identifiers at 63
    // bytes without a word, so the table's name leaves room for the longest name beside it ("_commands").
    static const QRegularExpression kQualifiedName(QStringLiteral("^[a-z_][a-z0-9_$]{0,62}\\.[a-z_][a-z0-9_$]{0,53}$"));
    return kQualifiedName.match(name).hasMatch() ? name : QString();
}

QString TClusterLease::RoleText() const
{
    switch (Role()) {
    case TRole::Single: return QString();
    case TRole::Active: return QStringLiteral("Кластер: активный узел %1").arg(Node());
    case TRole::Standby: return QStringLiteral("Кластер: резервный узел, активен %1").arg(Holder());
    case TRole::Unknown:
        return fRole.StoreReachable() ? QStringLiteral("Кластер: узел %1, роль не определена").arg(Node())
                                      : QStringLiteral("Кластер: нет связи с хранилищем аренды");
    }
    return QString();
}

QString TClusterLease::SummaryOf(const QJsonObject& aCluster)
{
    const QString role = aCluster.value(QStringLiteral("role")).toString();
    if (role != RoleName(TRole::Active) && role != RoleName(TRole::Standby) && role != RoleName(TRole::Unknown))
        return QString();
    const QString node = aCluster.value(QStringLiteral("node")).toString();
    QString detail = QStringLiteral("node ") + node;
    if (role == RoleName(TRole::Active))
        detail += QStringLiteral(", term %1").arg(aCluster.value(QStringLiteral("term")).toInteger());
    else if (role == RoleName(TRole::Standby))
        detail += QStringLiteral(", active ") + aCluster.value(QStringLiteral("holder")).toString();
    if (aCluster.value(QStringLiteral("store")).toString() == QLatin1String("unreachable"))
        detail += QStringLiteral(", lease store unreachable");
    return QStringLiteral("cluster %1 (%2)").arg(role, detail);
}

QJsonObject TClusterLease::StatusJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("role"), RoleName(Role()));
    if (!fEnabled) return o;
    o.insert(QStringLiteral("node"), Node());
    o.insert(QStringLiteral("holder"), Holder().isEmpty() ? QJsonValue() : QJsonValue(Holder()));
    o.insert(QStringLiteral("term"), Term());
    const QDateTime expiry = LeaseExpiry();
    o.insert(QStringLiteral("leaseExpiry"),
             expiry.isValid() ? QJsonValue(expiry.toString(Qt::ISODateWithMs)) : QJsonValue());
    o.insert(QStringLiteral("store"),
             fRole.StoreReachable() ? QStringLiteral("reachable") : QStringLiteral("unreachable"));
    if (!fRole.StoreReachable()) o.insert(QStringLiteral("storeError"), fRole.LastError());
    return o;
}

void TClusterLease::Tick()
{
    if (!fStore) return;
    fRole.Tick();
}

void TClusterLease::SendSoon()
{
    // Written with an exchange at once (a renewal early does no harm), or right after the one under way.
    if (fRole.InFlight())
        fSync.Want();
    else
        fRole.SendDue();
}

void TClusterLease::StateChanged()
{
    // A standby's own pass wrote its file: the pair's state is taken again at the next exchange.
    if (!Holding()) fSync.ForgetLastImport();
    if (!fEnabled || !fStore || !Holding() || !fSync.Imported() || fSync.StateToWrite().isEmpty()) return;
    SendSoon();
}

void TClusterLease::CommandGiven(const QString& aCommand)
{
    if (!fEnabled || !fStore || Holding()) return;
    fSync.Queue(aCommand);
    SendSoon();
}

void TClusterLease::OnAnswer(const TLeaseAnswer& aAnswer, qint64 aSentAt)
{
    if (!fStore) return;
    // Commands given here go with the next exchange.
    if (!aAnswer.reached) fSync.Unsent();
    fRole.Heard(aAnswer);
    if (aAnswer.reached) {
        fSync.Written(aAnswer, fRole.Term());
        fRole.Decide(aAnswer, aSentAt);
        // The pair's state, taken when no job runs.
        if (fSync.Take(aAnswer, Holding(), Instance())) RunPending();
        if (fSync.Wanted() && !fRole.InFlight()) fRole.SendDue();
    }
    emit roleChanged();
}

void TClusterLease::RunPending()
{
    if (fPendingTexts.isEmpty() && !fPendingPass && !fSync.ImportWaiting()) return;
    // Never inside another job or inside our own sends (their waits run the event loop). Behind a job or
    // a send they go first, ahead of the passes held meanwhile.
    if (fRunningPending) {
        fPendingTimer.start(100);
        return;
    }
    if (fJobs.Busy()) {
        fJobs.HoldFirst(QStringLiteral("ClusterTexts"), [this] { RunPending(); });
        return;
    }
    fRunningPending = true;
    const auto done = qScopeGuard([this] { fRunningPending = false; });
    if (fSync.ImportWaiting()) ApplyImport();
    while (!fPendingTexts.isEmpty() && !fJobs.StopRequested()) {
        const QString text = fPendingTexts.takeFirst();
        for (const TTableRow& a : fTables.Wardlist.Rows()) {
            if (fJobs.StopRequested()) return;
            // From the alerts' reserve: the take-over and the store's loss are what the hour is kept for.
            fDispatch.SendAlert(a[0].trimmed(), text, true);
        }
    }
    if (fPendingPass && !fJobs.StopRequested()) {
        if (Holding() && !fSync.Imported()) {
            // The take-over's pass waits for the pair's alert state (the answer that took the lease brings it).
        } else if (!MayAlert()) {
            fPendingPass = false;
        } else {
            // Runs now, or is held and runs as soon as the running job ends.
            fPendingPass = false;
            fJobs.RunHandler([&] { fRunConnectionPass(); });
        }
    }
    if (!fPendingTexts.isEmpty() || fPendingPass || fSync.ImportWaiting()) fPendingTimer.start(100);
}

void TClusterLease::ApplyImport()
{
    const TLeaseSync::TImport import = fSync.TakeImport();
    // A take-over counts as done even when the file cannot be written: the pair goes on alerting.
    const bool takeOver = import.holder && !fSync.Imported();
    const auto done = qScopeGuard([&] {
        if (takeOver && Holding()) {
            fSync.SetImported();
            emit roleChanged();
            StateChanged();  // the new holder's snapshot, under its term
        }
    });
    if (!fSync.Apply(import)) return;
    emit stateImported();
    if (import.holder && !takeOver) StateChanged();
}

// ---- What the role's decisions do ------------------------------------------------------------------------

QString TClusterLease::SendingBlocked() const { return fStatusFile.SendingBlocked(); }

void TClusterLease::Log(const QString& aText, const QString& aStatus)
{
    fJobs.RunHandler([&] { fLog.AddTocxMemo_Log(aText, true, QString(), aStatus); });
}

void TClusterLease::Send(TLeaseAnswer::TKind aKind, bool aTake)
{
    if (!fStore) return;
    TLeaseRequest r;
    r.kind = aKind;
    r.take = aTake;
    r.node = Node().toStdString();
    r.instance = Instance().toStdString();
    r.reason = fRole.Blocked().toStdString();
    r.term = fRole.Term();
    r.leaseMs = LeaseMs();
    r.timeoutMs = std::max(1, LeaseMs() / 3);
    r.sentAt = Now();
    // The holder's snapshot when the store's differs (or commands were applied since); the commands given here.
    fSync.Fill(r, aKind == TLeaseAnswer::Renew && Holding());
    fStore->Post(r);
}

void TClusterLease::ScheduleTick(int aMs) { fTickTimer.start(std::max(1, aMs)); }

void TClusterLease::WatchLeaseEnd(int aMs) { fLeaseEndTimer.start(aMs); }

void TClusterLease::DropDuty()
{
    fJobs.RunHandler([this] { fDispatch.DropQueuedAlerts(); });
}

void TClusterLease::SteppedDown()
{
    fLeaseEndTimer.stop();
    fPendingPass = false;
    DropDuty();
    emit roleChanged();
}

void TClusterLease::TookOver() { fSync.TookOver(); }

void TClusterLease::Tell(const QString& aText, bool aPass)
{
    fPendingTexts << aText;
    if (aPass) fPendingPass = true;
    RunPending();
}

}  // namespace qp
