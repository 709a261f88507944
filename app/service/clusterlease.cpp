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

#include <libpq-fe.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonValue>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qp {

namespace {

// The lease table ("%T" stands for its schema-qualified name). term grows at every acquisition; instance
// tells apart two nodes given the same name; previous_holder and previous_renewed keep who held the lease
// before the last take-over and when it last renewed, for the take-over message; reason says why the last
// holder let the lease go. Columns added since the first version are added to an older table.
constexpr const char* kCreateTable = R"(BEGIN;
CREATE TABLE IF NOT EXISTS %T (
    cluster text PRIMARY KEY,
    holder text NOT NULL DEFAULT '',
    term bigint NOT NULL DEFAULT 0,
    expires timestamptz NOT NULL DEFAULT '-infinity',
    renewed timestamptz NOT NULL DEFAULT '-infinity',
    previous_holder text NOT NULL DEFAULT '',
    previous_renewed timestamptz NOT NULL DEFAULT '-infinity'
);
ALTER TABLE %T ADD COLUMN IF NOT EXISTS instance text NOT NULL DEFAULT '',
               ADD COLUMN IF NOT EXISTS reason text NOT NULL DEFAULT '';
COMMENT ON TABLE %T IS 'Quellpost fail-over pairs, one row per pair (cluster): the node that holds the alerting duty (holder, instance) until expires, by this server''s clock. The holder renews every third of the lease; another node takes over only after expires; term grows at every acquisition; reason says why the last holder let it go. Written by the Quellpost nodes only.';
COMMIT;)";

// Whether the table exists with every column this version writes ($1: its name).
constexpr const char* kTableReady = R"(SELECT EXISTS (SELECT 1 FROM pg_attribute
 WHERE attrelid = to_regclass($1) AND attname = 'reason' AND NOT attisdropped))";

// The pair's row, made when missing (at the first start, or after someone deleted it): its term starts at the
// highest this node has seen ($2), so a re-made row never gives a term a second holder.
constexpr const char* kInsertRow =
    "INSERT INTO %T (cluster, term) VALUES ($1, $2::bigint) ON CONFLICT (cluster) DO NOTHING";

// Take-over: only a lease that has ended (or this instance's own, after a restart or an answer that was lost,
// or one held by a node that says it cannot send, by a node that can: $5 is the taker's reason, "" when it
// can send) is taken, and the term grows. The sub-select reads the row as it was (locked, so a concurrent take-over is
// seen): a lease taken back by its own instance keeps who held it before, so a retry whose first try
// committed still names the node it took over from.
constexpr const char* kAcquire = R"(UPDATE %T AS l
   SET previous_holder = CASE WHEN old.mine THEN l.previous_holder ELSE old.holder END,
       previous_renewed = CASE WHEN old.mine THEN l.previous_renewed ELSE old.renewed END,
       holder = $2, instance = $4, term = l.term + 1, renewed = now(), reason = $5,
       expires = now() + $3::bigint * interval '1 millisecond'
  FROM (SELECT holder, renewed, (holder = $2 AND instance = $4) AS mine FROM %T WHERE cluster = $1 FOR UPDATE) AS old
 WHERE l.cluster = $1 AND (l.expires <= now() OR (l.holder = $2 AND l.instance = $4) OR (l.reason <> '' AND $5 = ''))
RETURNING l.term, l.previous_holder,
          (extract(epoch from greatest(l.previous_renewed, 'epoch'::timestamptz)) * 1000)::bigint,
          (extract(epoch from l.expires) * 1000)::bigint,
          (extract(epoch from l.expires - now()) * 1000)::bigint,
          old.mine)";

// Renewal: only by the holder of this term, and only while its lease still runs.
constexpr const char* kRenew = R"(UPDATE %T
   SET renewed = now(), expires = now() + $4::bigint * interval '1 millisecond', reason = $6
 WHERE cluster = $1 AND holder = $2 AND instance = $5 AND term = $3::bigint AND expires > now()
RETURNING (extract(epoch from expires) * 1000)::bigint,
          (extract(epoch from expires - now()) * 1000)::bigint)";

// A holder that cannot send lets its lease go now and says why.
constexpr const char* kRelease = R"(UPDATE %T SET expires = least(expires, now()), reason = $5
 WHERE cluster = $1 AND holder = $2 AND instance = $4 AND term = $3::bigint)";

constexpr const char* kRead = R"(SELECT holder, term,
       (extract(epoch from greatest(expires, 'epoch'::timestamptz)) * 1000)::bigint,
       (extract(epoch from greatest(expires, now()) - now()) * 1000)::bigint,
       instance, reason
  FROM %T WHERE cluster = $1)";

// The pair's alert state beside the lease ("%S" and "%C" stand for the two tables): the holder's snapshot,
// the term and instance it was written under, and the commands administrators gave at a standby that the
// holder has not yet taken into its snapshot.
constexpr const char* kCreateStateTables = R"(BEGIN;
CREATE TABLE IF NOT EXISTS %S (
    cluster text PRIMARY KEY,
    term bigint NOT NULL DEFAULT 0,
    instance text NOT NULL DEFAULT '',
    state text NOT NULL DEFAULT '',
    written timestamptz NOT NULL DEFAULT now()
);
COMMENT ON TABLE %S IS 'Quellpost fail-over pairs: the alert state of each pair (cluster) as its lease holder last wrote it under its term (what was alerted and acknowledged, the mute, the handled commands). Written by the Quellpost nodes only.';
CREATE TABLE IF NOT EXISTS %C (
    id bigserial PRIMARY KEY,
    cluster text NOT NULL,
    node text NOT NULL DEFAULT '',
    command text NOT NULL,
    given timestamptz NOT NULL DEFAULT now()
);
COMMENT ON TABLE %C IS 'Quellpost fail-over pairs: commands (ACK, MUTE, UNMUTE) given at a standby node, until the lease holder has them in its alert state. Written by the Quellpost nodes only.';
COMMIT;)";

constexpr const char* kStateReady = "SELECT to_regclass($1) IS NOT NULL AND to_regclass($2) IS NOT NULL";

// The holder's snapshot, written only while the lease row names this instance, this term and a lease that
// has not ended (the row is locked for the statement, so a take-over committing meanwhile is seen); the
// commands it has applied (id up to $6) go in the same statement. No row back: refused.
constexpr const char* kWriteState = R"(WITH lease AS (
    SELECT 1 FROM %T WHERE cluster = $1 AND holder = $2 AND instance = $3 AND term = $4::bigint AND expires > now()
       FOR SHARE),
w AS (
    INSERT INTO %S (cluster, term, instance, state, written) SELECT $1, $4::bigint, $3, $5, now() FROM lease
    ON CONFLICT (cluster) DO UPDATE SET term = EXCLUDED.term, instance = EXCLUDED.instance, state = EXCLUDED.state,
                                        written = EXCLUDED.written
    RETURNING 1),
d AS (DELETE FROM %C WHERE cluster = $1 AND id <= $6::bigint AND EXISTS (SELECT 1 FROM w))
SELECT count(*) FROM w)";

constexpr const char* kQueueCommand = "INSERT INTO %C (cluster, node, command) VALUES ($1, $2, $3)";

// The snapshot and the commands not yet in it, read together (one statement, one view of both).
constexpr const char* kReadState = R"(SELECT s.term, s.instance, s.state, c.id, c.node, c.command
  FROM (SELECT 1) AS one
  LEFT JOIN %S AS s ON s.cluster = $1
  LEFT JOIN %C AS c ON c.cluster = $1
 ORDER BY c.id)";

constexpr int kSliceMs = 50;
// How soon a holder whose renewal failed tries again; no node tries more often than this.
constexpr int kRetryMs = 1000;

using TSteady = std::chrono::steady_clock;

}  // namespace

struct TLeaseRequest {
    TLeaseAnswer::TKind kind = TLeaseAnswer::Acquire;
    bool take = true;  // Acquire: false only reads the row
    std::string node;
    std::string instance;
    std::string reason;  // Release: why
    qint64 term = 0;
    int leaseMs = 0;
    int timeoutMs = 0;
    qint64 sentAt = 0;
    std::string state;                  // the holder's snapshot to write first (empty: none)
    qint64 appliedCommand = 0;          // ... with the commands it has applied
    std::vector<std::string> commands;  // given here, for the holder
};

// What the lease object shares with its worker thread. The thread holds it too, so a worker that outlives
// the object (a store that hangs while the program ends) touches nothing freed.
struct TLeaseWorker {
    std::string conninfo;
    std::string cluster;     // the row's key
    std::string table;       // schema.table
    std::string stateTable;  // ... and the tables beside it
    std::string commandTable;
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable endedSignal;
    bool ended = false;
    std::optional<TLeaseRequest> request;
    std::function<void(const TLeaseAnswer&, qint64)> deliver;  // cleared when the object goes
    std::atomic<bool> stop{false};
    std::thread thread;

    // Worker thread only.
    PGconn* conn = nullptr;

    ~TLeaseWorker()
    {
        if (conn) PQfinish(conn);
    }
};

namespace {

// One exchange's failure: the reason, for the log and the store-loss message.
struct TExchangeError {
    std::string message;
};

std::string FirstLine(const char* aText)
{
    std::string s = aText ? aText : "";
    const size_t nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s.empty() ? std::string("unknown error") : s;
}

// Waits until the connection's socket is ready or the deadline passes (in slices, so a stop is seen).
void WaitSocket(TLeaseWorker& w, PGconn* aConn, bool aWrite, TSteady::time_point aDeadline, int aTimeoutMs)
{
    const int fd = PQsocket(aConn);
    if (fd < 0) throw TExchangeError{"no socket"};
    while (true) {
        if (w.stop) throw TExchangeError{"stopped"};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TSteady::now()).count();
        if (left <= 0) throw TExchangeError{TProbeRunner::TimeoutMessage(aTimeoutMs).toStdString()};
        pollfd p{fd, short(aWrite ? POLLOUT : POLLIN), 0};
        const int r = ::poll(&p, 1, int(std::min<long long>(left, kSliceMs)));
        if (r > 0) return;
        if (r < 0 && errno != EINTR) throw TExchangeError{std::string("poll: ") + std::strerror(errno)};
    }
}

PGconn* Connect(TLeaseWorker& w, TSteady::time_point aDeadline, int aTimeoutMs)
{
    // A connection text that names several hosts must reach the one that can write: read-write unless the
    // text says otherwise (keys are taken in order, so the text's own target_session_attrs wins).
    const char* keys[] = {"target_session_attrs", "dbname", "application_name", nullptr};
    const char* values[] = {"read-write", w.conninfo.c_str(), "quellpost-cluster", nullptr};
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (!conn) throw TExchangeError{"out of memory"};
    try {
        if (PQstatus(conn) == CONNECTION_BAD) throw TExchangeError{FirstLine(PQerrorMessage(conn))};
        PostgresPollingStatusType status = PGRES_POLLING_WRITING;
        while (status != PGRES_POLLING_OK) {
            if (status == PGRES_POLLING_FAILED) throw TExchangeError{FirstLine(PQerrorMessage(conn))};
            WaitSocket(w, conn, status == PGRES_POLLING_WRITING, aDeadline, aTimeoutMs);
            status = PQconnectPoll(conn);
        }
        if (PQsetnonblocking(conn, 1) != 0) throw TExchangeError{FirstLine(PQerrorMessage(conn))};
    } catch (...) {
        PQfinish(conn);
        throw;
    }
    return conn;
}

// Rows of one statement's result (text values); a statement that fails throws with the server's message.
using TRows = std::vector<std::vector<std::string>>;

TRows Exec(TLeaseWorker& w, const char* aSql, const std::vector<std::string>& aParams, TSteady::time_point aDeadline,
           int aTimeoutMs)
{
    PGconn* conn = w.conn;
    std::vector<const char*> values;
    for (const std::string& p : aParams) values.push_back(p.c_str());
    const int sent = aParams.empty() ? PQsendQuery(conn, aSql)
                                     : PQsendQueryParams(conn, aSql, int(values.size()), nullptr, values.data(),
                                                         nullptr, nullptr, 0);
    if (!sent) throw TExchangeError{FirstLine(PQerrorMessage(conn))};
    while (true) {
        const int f = PQflush(conn);
        if (f == 0) break;
        if (f < 0) throw TExchangeError{FirstLine(PQerrorMessage(conn))};
        WaitSocket(w, conn, true, aDeadline, aTimeoutMs);
    }
    TRows rows;
    std::string failure;
    while (true) {
        while (PQisBusy(conn)) {
            WaitSocket(w, conn, false, aDeadline, aTimeoutMs);
            if (!PQconsumeInput(conn)) throw TExchangeError{FirstLine(PQerrorMessage(conn))};
        }
        PGresult* r = PQgetResult(conn);
        if (!r) break;
        const ExecStatusType s = PQresultStatus(r);
        if (s == PGRES_TUPLES_OK) {
            rows.clear();
            for (int i = 0; i < PQntuples(r); ++i) {
                std::vector<std::string> row;
                for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
                rows.push_back(std::move(row));
            }
        } else if (s != PGRES_COMMAND_OK && failure.empty()) {
            failure = FirstLine(PQresultErrorMessage(r));
        }
        PQclear(r);
    }
    if (!failure.empty()) throw TExchangeError{failure};
    return rows;
}

qint64 ToInt(const std::string& aText) { return aText.empty() ? 0 : std::stoll(aText); }

// A statement with the tables' names in place of %T (the lease), %S (the state) and %C (the commands).
std::string WithTable(const char* aSql, const TLeaseWorker& w)
{
    std::string s = aSql;
    for (const auto& [mark, name] :
         {std::pair<const char*, const std::string&>{"%T", w.table}, {"%S", w.stateTable}, {"%C", w.commandTable}})
        for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + name.size()))
            s.replace(at, 2, name);
    return s;
}

TLeaseAnswer Exchange(TLeaseWorker& w, const TLeaseRequest& aRequest)
{
    TLeaseAnswer a;
    a.kind = aRequest.kind;
    const auto deadline = TSteady::now() + std::chrono::milliseconds(aRequest.timeoutMs);
    const auto exec = [&](const char* aSql, const std::vector<std::string>& aParams) {
        const std::string sql = WithTable(aSql, w);
        return Exec(w, sql.c_str(), aParams, deadline, aRequest.timeoutMs);
    };
    const std::string term = std::to_string(aRequest.term);
    try {
        if (!w.conn || PQstatus(w.conn) != CONNECTION_OK) {
            if (w.conn) {
                PQfinish(w.conn);
                w.conn = nullptr;
            }
            w.conn = Connect(w, deadline, aRequest.timeoutMs);
            // A fresh connection makes sure the table (with every column) and this pair's row exist.
            const TRows ready = exec(kTableReady, {w.table});
            if (ready.empty() || ready[0].empty() || ready[0][0] != "t") exec(kCreateTable, {});
            const TRows stateReady = exec(kStateReady, {w.stateTable, w.commandTable});
            if (stateReady.empty() || stateReady[0].empty() || stateReady[0][0] != "t") exec(kCreateStateTables, {});
            exec(kInsertRow, {w.cluster, term});
        }
        // Commands given here first: the read at the end sees them. A retry after a lost answer may queue one
        // twice; applying a command twice does what applying it once does.
        for (const std::string& command : aRequest.commands) exec(kQueueCommand, {w.cluster, aRequest.node, command});
        if (!aRequest.state.empty()) {
            const TRows rows = exec(kWriteState, {w.cluster, aRequest.node, aRequest.instance, term, aRequest.state,
                                                  std::to_string(aRequest.appliedCommand)});
            a.stateWritten = !rows.empty() && ToInt(rows[0][0]) > 0;
            a.stateRefused = !a.stateWritten;
        }
        const std::string lease = std::to_string(aRequest.leaseMs);
        const auto acquire = [&] {
            const TRows rows = exec(kAcquire, {w.cluster, aRequest.node, lease, aRequest.instance, aRequest.reason});
            if (rows.empty()) return false;
            a.holding = true;
            a.term = ToInt(rows[0][0]);
            a.holder = QString::fromStdString(aRequest.node);
            a.holderInstance = QString::fromStdString(aRequest.instance);
            a.previousHolder = QString::fromStdString(rows[0][1]);
            a.previousRenewedMs = ToInt(rows[0][2]);
            a.expiresMs = ToInt(rows[0][3]);
            a.remainingMs = ToInt(rows[0][4]);
            a.retake = rows[0][5] == "t";
            return true;
        };
        // The row as it is; a row someone deleted is made again.
        const auto read = [&] {
            TRows rows = exec(kRead, {w.cluster});
            if (rows.empty()) {
                exec(kInsertRow, {w.cluster, term});
                a.recreated = true;
                rows = exec(kRead, {w.cluster});
            }
            if (rows.empty()) throw TExchangeError{"the lease row cannot be made"};
            a.holder = QString::fromStdString(rows[0][0]);
            a.term = ToInt(rows[0][1]);
            a.expiresMs = ToInt(rows[0][2]);
            a.remainingMs = ToInt(rows[0][3]);
            a.holderInstance = QString::fromStdString(rows[0][4]);
            a.reason = QString::fromStdString(rows[0][5]);
        };
        if (aRequest.kind == TLeaseAnswer::Renew) {
            const TRows rows =
                exec(kRenew, {w.cluster, aRequest.node, term, lease, aRequest.instance, aRequest.reason});
            if (!rows.empty()) {
                a.holding = true;
                a.term = aRequest.term;
                a.holder = QString::fromStdString(aRequest.node);
                a.holderInstance = QString::fromStdString(aRequest.instance);
                a.expiresMs = ToInt(rows[0][0]);
                a.remainingMs = ToInt(rows[0][1]);
            }
        } else if (aRequest.kind == TLeaseAnswer::Release) {
            exec(kRelease, {w.cluster, aRequest.node, term, aRequest.instance, aRequest.reason});
        } else if (aRequest.take && !acquire()) {
            read();
            // A row just made is free: take it now rather than a third of the lease later.
            if (a.recreated) acquire();
        }
        if (!a.holding) read();
        for (const std::vector<std::string>& row : exec(kReadState, {w.cluster})) {
            a.state = QByteArray::fromStdString(row[2]);
            a.stateInstance = QString::fromStdString(row[1]);
            if (!row[3].empty())
                a.commands << TLeaseAnswer::TCommand{ToInt(row[3]), QString::fromStdString(row[4]),
                                                     QString::fromStdString(row[5])};
        }
        a.stateRead = true;
        a.reached = true;
    } catch (const TExchangeError& e) {
        a.error = QString::fromStdString(e.message);
    } catch (const std::exception& e) {
        a.error = QString::fromUtf8(e.what());
    }
    if (!a.reached && w.conn) {
        // A connection that failed or did not answer in time is dropped (closing it never waits on the peer).
        PQfinish(w.conn);
        w.conn = nullptr;
    }
    a.error = MaskConnectionSecrets(a.error);
    return a;
}

void WorkerLoop(const std::shared_ptr<TLeaseWorker>& w)
{
    while (true) {
        TLeaseRequest request;
        {
            std::unique_lock lock(w->m);
            w->cv.wait(lock, [&] { return w->stop || w->request.has_value(); });
            if (w->stop) break;
            request = *w->request;
            w->request.reset();
        }
        const TLeaseAnswer answer = Exchange(*w, request);
        std::lock_guard lock(w->m);
        if (w->deliver) w->deliver(answer, request.sentAt);
    }
    if (w->conn) {
        PQfinish(w->conn);
        w->conn = nullptr;
    }
    std::lock_guard lock(w->m);
    w->ended = true;
    w->endedSignal.notify_all();
}

// "host:port/dbname" of a connection text, for messages (never a password).
QString StoreNameOf(const QString& aConninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(aConninfo.toUtf8().constData(), &error);
    if (error) PQfreemem(error);
    if (!options) return QStringLiteral("PostgreSQL");
    QString host, port, db;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val) continue;
        const QString v = QString::fromUtf8(o->val);
        if (std::strcmp(o->keyword, "host") == 0 || (host.isEmpty() && std::strcmp(o->keyword, "hostaddr") == 0))
            host = v;
        else if (std::strcmp(o->keyword, "port") == 0)
            port = v;
        else if (std::strcmp(o->keyword, "dbname") == 0)
            db = v;
    }
    PQconninfoFree(options);
    QString name = host.isEmpty() ? QStringLiteral("localhost") : host;
    if (!port.isEmpty()) name += u':' + port;
    if (!db.isEmpty()) name += u'/' + db;
    return name;
}

}  // namespace

// ---- The lease ----------------------------------------------------------------------------------------

TClusterLease::TClusterLease(const TJobContext& aContext, TDispatch& aDispatch, TStatusFile& aStatusFile,
                             std::function<bool()> aRunConnectionPass)
    : TJobContext(aContext), fDispatch(aDispatch), fStatusFile(aStatusFile),
      fRunConnectionPass(std::move(aRunConnectionPass))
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
    connect(&fLeaseEndTimer, &QTimer::timeout, this, &TClusterLease::OnLeaseEnd);
    connect(&fPendingTimer, &QTimer::timeout, this, &TClusterLease::RunPending);
    connect(this, &TClusterLease::roleChanged, this, [this] { fControls.SetText(ctl::ClusterRole, RoleText()); });
}

TClusterLease::~TClusterLease() { Stop(); }

void TClusterLease::Start()
{
    Stop();
    const TControls& c = fControls;
    fConninfo = c.Text(ctl::ClusterConninfo).trimmed();
    fEnabled = !fConninfo.isEmpty();
    fLog.Secrets().Set(QStringLiteral("cluster"), ConnectionSecrets(QStringLiteral("PostgreSQL"), fConninfo));
    if (!fEnabled) {
        emit roleChanged();
        return;
    }
    fNode = c.Text(ctl::ClusterNode).trimmed();
    if (fNode.isEmpty()) fNode = QSysInfo::machineHostName();
    if (fNode.isEmpty()) fNode = QStringLiteral("quellpost");
    const QString secondsText = c.Text(ctl::ClusterLeaseSeconds).trimmed();
    int seconds = kDefaultLeaseSeconds;
    if (!secondsText.isEmpty()) {
        bool ok = false;
        seconds = secondsText.toInt(&ok);
        if (!ok || seconds < kMinLeaseSeconds || seconds > kMaxLeaseSeconds) {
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
    fLeaseMs = seconds * fSecondMs;
    fStoreName = StoreNameOf(fConninfo);
    // The state file keeps the instance id; without it (a table that cannot be written) this run's own.
    try {
        fInstance = TAlertState(fTables.AlertState).InstanceId();
    } catch (const std::exception& e) {
        fInstance = QString::number(QRandomGenerator::system()->generate64(), 16);
        Log(QStringLiteral("Кластер: номер экземпляра не сохранён. ") + QString::fromUtf8(e.what()),
            logstatus::Warning);
    }

    fHolding = false;
    fHolder.clear();
    fHolderInstance.clear();
    fClashLogged = fAcquireUnanswered = fReleasePending = false;
    fBlocked.clear();
    fTerm = 0;
    fExpiresMs = 0;
    fAnswered = false;
    fInFlight = false;
    fStateImported = true;
    fSyncWanted = false;
    fStateWritten.clear();
    fAppliedCommand = fAppliedWritten = 0;
    fCommandsOut.clear();
    fCommandsSending.clear();
    fImport.reset();
    fLastImport.clear();
    fStandbyLogged = false;
    fStoreReachable = true;
    fOutageLogged = fOutageAlerted = false;
    fClockStart = 0;      // Now() reads the raw clock while this is 0,
    fClockStart = Now();  // and counts from this moment on
    fClockStarted = true;
    fLastContact = Now();

    fWorker = std::make_shared<TLeaseWorker>();
    fWorker->conninfo = fConninfo.toStdString();
    fWorker->cluster = fCluster.toStdString();
    fWorker->table = fTable.toStdString();
    fWorker->stateTable = StateTableOf(fTable).toStdString();
    fWorker->commandTable = CommandTableOf(fTable).toStdString();
    fWorker->deliver = [this](const TLeaseAnswer& aAnswer, qint64 aSentAt) {
        QMetaObject::invokeMethod(
            this, [this, aAnswer, aSentAt] { OnAnswer(aAnswer, aSentAt); }, Qt::QueuedConnection);
    };
    fWorker->thread = std::thread([w = fWorker] { WorkerLoop(w); });

    fStatusFile.SetSection(QStringLiteral("cluster"), [this] { return QJsonValue(StatusJson()); });
    Log(QStringLiteral("Кластер: узел %1, хранилище аренды %2, аренда %3 с.")
                .arg(fNode, MaskConnectionSecrets(fConninfo))
                .arg(seconds) +
            (fCluster != QLatin1String(kClusterKey) || fTable != QLatin1String(kDefaultTable)
                 ? QStringLiteral(" Пара %1, таблица %2.").arg(fCluster, fTable)
                 : QString()),
        logstatus::Info);
    emit roleChanged();
    Tick();
}

void TClusterLease::Stop()
{
    fTickTimer.stop();
    fLeaseEndTimer.stop();
    fPendingTimer.stop();
    if (!fWorker) return;
    std::shared_ptr<TLeaseWorker> w = std::move(fWorker);
    bool ended = false;
    {
        std::unique_lock lock(w->m);
        w->deliver = nullptr;
        w->stop = true;
        w->cv.notify_all();
        // The worker sees the stop within a poll slice; only a name look-up can hold it longer.
        ended = w->endedSignal.wait_for(lock, std::chrono::seconds(2), [&] { return w->ended; });
    }
    if (ended)
        w->thread.join();
    else
        w->thread.detach();
    fHolding = false;
    fInFlight = false;
}

void TClusterLease::WaitFirstAnswer()
{
    if (!fEnabled || !fWorker) return;
    QElapsedTimer clock;
    clock.start();
    const int limit = fLeaseMs / 3 + 1000;
    // A node that took the lease has taken the pair's alert state too before the start-up pass.
    while ((!fAnswered || (Holding() && !fStateImported)) && clock.elapsed() < limit && !fJobs.StopRequested()) {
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
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now().time_since_epoch()).count();
#endif
    return ms - fClockStart;
}

TClusterLease::TRole TClusterLease::Role() const
{
    if (!fEnabled) return TRole::Single;
    if (Holding()) return TRole::Active;
    if (fStoreReachable && fAnswered && !fHolder.isEmpty() && (fHolder != fNode || fHolderInstance != fInstance))
        return TRole::Standby;
    return TRole::Unknown;
}

bool TClusterLease::MayAlert() const
{
    if (!fEnabled) return true;
    // A fifth of the lease before its end: what is decided now is sent before another node may take over.
    return Holding() && fStateImported && Now() < fHeldUntil - fLeaseMs / 5;
}

QDateTime TClusterLease::LeaseExpiry() const
{
    if (fExpiresMs <= 0) return {};
    return QDateTime::fromMSecsSinceEpoch(fExpiresMs, QTimeZone::utc());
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
    case TRole::Active: return QStringLiteral("Кластер: активный узел %1").arg(fNode);
    case TRole::Standby: return QStringLiteral("Кластер: резервный узел, активен %1").arg(fHolder);
    case TRole::Unknown:
        return fStoreReachable ? QStringLiteral("Кластер: узел %1, роль не определена").arg(fNode)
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
    o.insert(QStringLiteral("node"), fNode);
    o.insert(QStringLiteral("holder"), fHolder.isEmpty() ? QJsonValue() : QJsonValue(fHolder));
    o.insert(QStringLiteral("term"), fTerm);
    const QDateTime expiry = LeaseExpiry();
    o.insert(QStringLiteral("leaseExpiry"),
             expiry.isValid() ? QJsonValue(expiry.toString(Qt::ISODateWithMs)) : QJsonValue());
    o.insert(QStringLiteral("store"), fStoreReachable ? QStringLiteral("reachable") : QStringLiteral("unreachable"));
    if (!fStoreReachable) o.insert(QStringLiteral("storeError"), fLastError);
    return o;
}

void TClusterLease::ScheduleTick(int aMs) { fTickTimer.start(std::max(1, aMs)); }

void TClusterLease::Tick()
{
    if (!fWorker) return;
    CheckStoreOutage();
    NoteBlocked(fStatusFile.SendingBlocked());
    if (!fInFlight) SendDue();
    ScheduleTick(fLeaseMs / 3);
}

void TClusterLease::SendDue()
{
    if (fReleasePending)
        Send(TLeaseAnswer::Release);
    else
        Send(fHolding ? TLeaseAnswer::Renew : TLeaseAnswer::Acquire, fBlocked.isEmpty() || LastResortDue());
}

void TClusterLease::StateChanged()
{
    // A standby's own pass wrote its file: the pair's state is taken again at the next exchange.
    if (!Holding()) fLastImport.clear();
    if (!fEnabled || !fWorker || !Holding() || !fStateImported || StateToWrite().isEmpty()) return;
    // Written with an exchange at once (a renewal early does no harm), or right after the one under way.
    if (fInFlight)
        fSyncWanted = true;
    else
        SendDue();
}

QByteArray TClusterLease::StateToWrite()
{
    QByteArray state;
    try {
        state = TAlertState(fTables.AlertState).Snapshot();
    } catch (const std::exception& e) {
        Log(QStringLiteral("Кластер: состояние оповещений не прочитано. ") + QString::fromUtf8(e.what()),
            logstatus::Warning);
    }
    return state != fStateWritten || fAppliedCommand > fAppliedWritten ? state : QByteArray();
}

void TClusterLease::CommandGiven(const QString& aCommand)
{
    if (!fEnabled || !fWorker || Holding()) return;
    fCommandsOut << aCommand;
    if (fInFlight)
        fSyncWanted = true;
    else
        SendDue();
}

void TClusterLease::NoteBlocked(const QString& aReason)
{
    const QString reason = aReason.isEmpty() ? QString() : aReason + QStringLiteral(" on ") + fNode;
    if (reason == fBlocked) return;
    const bool was = !fBlocked.isEmpty();
    fBlocked = reason;
    if (reason.isEmpty()) fLastResort = false;
    if (!reason.isEmpty()) {
        // Logged when it starts or its reason changes, not once per try.
        Log(CannotSendText(reason), logstatus::Error);
        if (fHolding && !fLastResort) {
            // It stops deciding alerts now; the store hears it with the next exchange (Tick).
            fReleasePending = true;
            StepDown();
        }
    } else if (was) {
        Log(CanSendAgainText(), logstatus::Info);
    }
}

void TClusterLease::Send(TLeaseAnswer::TKind aKind, bool aTake)
{
    if (!fWorker) return;
    TLeaseRequest r;
    r.kind = aKind;
    r.take = aTake;
    r.node = fNode.toStdString();
    r.instance = fInstance.toStdString();
    r.reason = fBlocked.toStdString();
    r.term = fTerm;
    r.leaseMs = fLeaseMs;
    r.timeoutMs = std::max(1, fLeaseMs / 3);
    r.sentAt = Now();
    // The holder's snapshot when the store's differs (or commands were applied since); the commands given here.
    if (aKind == TLeaseAnswer::Renew && Holding() && fStateImported) {
        if (const QByteArray state = StateToWrite(); !state.isEmpty()) {
            r.state = state.toStdString();
            r.appliedCommand = fAppliedCommand;
            fStateSending = state;
            fAppliedSending = fAppliedCommand;
        }
    }
    fCommandsSending = std::exchange(fCommandsOut, {});
    for (const QString& c : std::as_const(fCommandsSending)) r.commands.push_back(c.toStdString());
    fSyncWanted = false;
    fInFlight = true;
    fInFlightTake = aKind == TLeaseAnswer::Acquire && aTake;
    std::lock_guard lock(fWorker->m);
    fWorker->request = r;
    fWorker->cv.notify_all();
}

void TClusterLease::OnAnswer(const TLeaseAnswer& aAnswer, qint64 aSentAt)
{
    if (!fWorker) return;
    fInFlight = false;
    fAnswered = true;
    const QByteArray stateSent = std::exchange(fStateSending, {});
    if (!aAnswer.reached) {
        // Commands given here go with the next exchange.
        fCommandsOut = std::exchange(fCommandsSending, {}) + fCommandsOut;
        // A take-over whose answer was lost may have committed: its retry must still name the node it took
        // the lease from.
        if (aAnswer.kind == TLeaseAnswer::Acquire && fInFlightTake) fAcquireUnanswered = true;
        fLastError = aAnswer.error;
        if (fStoreReachable) {
            fStoreReachable = false;
            if (!fOutageLogged)
                Log(QStringLiteral("Кластер: нет связи с хранилищем аренды. ") + aAnswer.error, logstatus::Warning);
            fOutageLogged = true;
        }
        CheckStoreOutage();
        // The holder (or a node that owes the store its release) tries again soon, not a third of the
        // lease later: its lease may still be saved. Never more often than once a second.
        if (fHolding || fReleasePending) ScheduleTick(std::min(fLeaseMs / 3, kRetryMs));
        emit roleChanged();
        return;
    }
    fLastContact = Now();
    if (!fStoreReachable) {
        fStoreReachable = true;
        if (fOutageLogged) Log(QStringLiteral("Кластер: связь с хранилищем аренды восстановлена."), logstatus::Info);
        fOutageLogged = fOutageAlerted = false;
        fLastError.clear();
    }
    if (aAnswer.recreated) Log(RecreatedText(), logstatus::Warning);
    fCommandsSending.clear();
    if (aAnswer.stateWritten) {
        fStateWritten = stateSent;
        fAppliedWritten = fAppliedSending;
    } else if (aAnswer.stateRefused) {
        Log(StateRefusedText(fTerm), logstatus::Warning);
    }
    if (aAnswer.kind == TLeaseAnswer::Release) fReleasePending = false;
    const bool lastResort =
        aAnswer.holding && !fBlocked.isEmpty() && aAnswer.kind == TLeaseAnswer::Acquire && !fHolding && LastResortDue();
    // The lease free for a whole lease while this node looked on: nobody that can send is there to take it.
    if (aAnswer.holding || aAnswer.remainingMs > 0)
        fFreeSince = -1;
    else if (fFreeSince < 0)
        fFreeSince = aSentAt;
    if (lastResort) {
        // No node can send: one holding the duty anyway decides the alerts, which wait in its queue (and go by
        // mail when set) rather than nowhere; the row says why, so a node that can send takes it over at once.
        fLastResort = true;
        Log(LastResortText(fBlocked), logstatus::Warning);
    }
    if (aAnswer.holding && !fBlocked.isEmpty() && !fLastResort) {
        // Taken or renewed while this node found it cannot send: it is let go at once.
        fTerm = aAnswer.term;
        fReleasePending = true;
        Send(TLeaseAnswer::Release);
    } else if (aAnswer.holding) {
        BecomeActive(aAnswer, aSentAt);
    } else {
        fExpiresMs = aAnswer.expiresMs;
        fTerm = std::max(fTerm, aAnswer.term);
        if (fHolding) Lose();
        if (aAnswer.kind == TLeaseAnswer::Renew) {
            // Our renewal was refused: try to take the lease back like a standby, at once.
            Send(TLeaseAnswer::Acquire, fBlocked.isEmpty());
        } else {
            fAcquireUnanswered = false;
            BecomeStandby(aAnswer.holder, aAnswer.holderInstance);
            // The next try when the holder's lease ends, if that comes before the usual third; not sooner
            // than a second (a row that keeps failing is not asked fifty times a second).
            const qint64 third = fLeaseMs / 3;
            ScheduleTick(int(std::clamp<qint64>(aAnswer.remainingMs + 20, std::min<qint64>(third, kRetryMs), third)));
        }
    }
    if (aAnswer.stateRead) {
        // The pair's state, taken when no job runs: a node that took the lease over takes the holder's
        // snapshot (unless it wrote it itself) and the commands not in it; the holder the commands given
        // at the standby since; a standby all of it, so that what it answers is the pair's.
        TImport import;
        import.holder = Holding();
        import.withState =
            !aAnswer.state.isEmpty() && (!import.holder || (!fStateImported && aAnswer.stateInstance != fInstance));
        import.state = aAnswer.state;
        for (const TLeaseAnswer::TCommand& c : aAnswer.commands)
            if (!import.holder || c.id > fAppliedCommand) import.commands << c;
        const bool takeOver = import.holder && !fStateImported;
        if (takeOver || !import.commands.isEmpty() || (!import.holder && import.withState)) {
            fImport = import;
            RunPending();
        }
    }
    if (fSyncWanted && !fInFlight) SendDue();
    emit roleChanged();
}

void TClusterLease::BecomeActive(const TLeaseAnswer& aAnswer, qint64 aSentAt)
{
    const bool was = fHolding;
    fHolding = true;
    // Counted from the moment the request left: the database's lease ends no earlier.
    fHeldUntil = aSentAt + fLeaseMs;
    fLeaseEndTimer.start(int(std::max<qint64>(1, fHeldUntil - Now())));
    fTerm = aAnswer.term;
    fHolder = fNode;
    fHolderInstance = fInstance;
    fExpiresMs = aAnswer.expiresMs;
    fStandbyLogged = false;
    fStandbyHolder.clear();
    const bool lostAnswer = std::exchange(fAcquireUnanswered, false);
    if (aAnswer.kind != TLeaseAnswer::Acquire || was) return;
    // No alert until the pair's alert state is taken (OnAnswer, RunPending): what the last holder alerted
    // is neither alerted again nor left without its "True:".
    fStateImported = false;
    fAppliedCommand = fAppliedWritten = 0;
    fStateWritten.clear();
    fLastImport.clear();
    // A lease taken back by this instance is no take-over, unless the try whose answer was lost took it.
    const QString previous = aAnswer.retake && !lostAnswer ? QString() : aAnswer.previousHolder;
    if (!previous.isEmpty() && previous != fNode) {
        const QString since =
            aAnswer.previousRenewedMs > 0
                ? QDateTime::fromMSecsSinceEpoch(aAnswer.previousRenewedMs).toString(QStringLiteral("hh:mm"))
                : QStringLiteral("--:--");
        const QString text = TakeOverText(previous, since, fNode);
        Log(text, logstatus::Warning);
        fPendingTexts << text;
        fPendingPass = true;
        RunPending();
    } else {
        Log(QStringLiteral("Кластер: активный узел %1.").arg(fNode), logstatus::Info);
    }
}

void TClusterLease::BecomeStandby(const QString& aHolder, const QString& aInstance)
{
    fHolder = aHolder;
    fHolderInstance = aInstance;
    if (aHolder.isEmpty() || (aHolder == fNode && aInstance == fInstance)) return;
    if (aHolder == fNode) {
        // Another program under this node's name holds the lease: said once, it is no standby's entry.
        if (!fClashLogged) Log(ClashText(fNode, aInstance, fInstance), logstatus::Error);
        fClashLogged = true;
        return;
    }
    if (!fStandbyLogged || fStandbyHolder != aHolder) {
        Log(StandbyText(aHolder), logstatus::Info);
        DropDuty();
        fStandbyLogged = true;
        fStandbyHolder = aHolder;
    }
}

void TClusterLease::Lose()
{
    if (!fHolding) return;
    Log(LostText(), logstatus::Error);
    StepDown();
}

void TClusterLease::StepDown()
{
    fHolding = false;
    fLastResort = false;
    fLeaseEndTimer.stop();
    fPendingPass = false;
    DropDuty();
    emit roleChanged();
}

void TClusterLease::OnLeaseEnd()
{
    if (fHolding && Now() >= fHeldUntil)
        Lose();
    else if (fHolding)
        fLeaseEndTimer.start(int(std::max<qint64>(1, fHeldUntil - Now())));
}

void TClusterLease::CheckStoreOutage()
{
    if (fStoreReachable || fOutageAlerted) return;
    if (Now() - fLastContact < 2 * qint64(fLeaseMs)) return;
    fOutageAlerted = true;
    const QString text = StoreLostText(fStoreName, fLastError);
    Log(text, logstatus::Error);
    fPendingTexts << text;
    RunPending();
}

void TClusterLease::DropDuty()
{
    fJobs.RunHandler([this] { fDispatch.DropQueuedAlerts(); });
}

void TClusterLease::RunPending()
{
    if (fPendingTexts.isEmpty() && !fPendingPass && !fImport) return;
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
    if (fImport) ApplyImport();
    while (!fPendingTexts.isEmpty() && !fJobs.StopRequested()) {
        const QString text = fPendingTexts.takeFirst();
        for (const TTableRow& a : fTables.Wardlist.Rows()) {
            if (fJobs.StopRequested()) return;
            // From the alerts' reserve: the take-over and the store's loss are what the hour is kept for.
            fDispatch.SendAlert(a[0].trimmed(), text, true);
        }
    }
    if (fPendingPass && !fJobs.StopRequested()) {
        if (Holding() && !fStateImported) {
            // The take-over's pass waits for the pair's alert state (the answer that took the lease brings it).
        } else if (!MayAlert()) {
            fPendingPass = false;
        } else {
            // Runs now, or is held and runs as soon as the running job ends.
            fPendingPass = false;
            fJobs.RunHandler([&] { fRunConnectionPass(); });
        }
    }
    if (!fPendingTexts.isEmpty() || fPendingPass || fImport) fPendingTimer.start(100);
}

void TClusterLease::ApplyImport()
{
    const TImport import = *std::exchange(fImport, std::nullopt);
    // What a standby read is taken only when it differs from what it took last.
    QByteArray seen = import.state;
    for (const TLeaseAnswer::TCommand& c : import.commands) seen += '\n' + c.text.toUtf8();
    if (!import.holder && seen == fLastImport) return;
    // A take-over counts as done even when the file cannot be written: the pair goes on alerting.
    const bool takeOver = import.holder && !fStateImported;
    const auto done = qScopeGuard([&] {
        if (takeOver && Holding()) {
            fStateImported = true;
            emit roleChanged();
            StateChanged();  // the new holder's snapshot, under its term
        }
    });
    fJobs.RunHandler([&] {
        TAlertState state(fTables.AlertState);
        if (import.withState && !state.Import(import.state))
            Log(QStringLiteral("Кластер: состояние оповещений пары не прочитано."), logstatus::Warning);
        for (const TLeaseAnswer::TCommand& c : import.commands) {
            const bool known = state.ApplyCommand(c.text);
            if (!import.holder) continue;
            // Taken once by the holder, and out of the table with its next snapshot (one it does not know too,
            // from a later version of the program).
            fAppliedCommand = std::max(fAppliedCommand, c.id);
            if (!known)
                Log(QStringLiteral("Кластер: команда, принятая узлом %1, не распознана: %2").arg(c.node, c.text),
                    logstatus::Warning);
            else if (!c.text.startsWith(QStringLiteral("handled ")))
                Log(CommandAppliedText(c.node, c.text), logstatus::Info);
        }
        // What was given here and has not reached the store yet stays in force.
        for (const QString& c : std::as_const(fCommandsOut) + fCommandsSending) state.ApplyCommand(c);
        fLastImport = seen;
    });
    emit stateImported();
    if (import.holder && !takeOver) StateChanged();
}

void TClusterLease::Log(const QString& aText, const QString& aStatus)
{
    fJobs.RunHandler([&] { fLog.AddTocxMemo_Log(aText, true, QString(), aStatus); });
}

}  // namespace qp
