// TLeaseStore (leasestore.h): the statements on the lease table and the two tables beside it, the libpq
// connection with its polled socket, one exchange's statements in order, and the worker thread that runs them.
#include "app/service/leasestore.h"

#include "app/probes/connprobe.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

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

using TSteady = std::chrono::steady_clock;

}  // namespace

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

// One exchange: the statements of one request in order, each bounded by the request's deadline; every failure
// throws (TExchangeError, or a parse error of a value).
class TExchange {
public:
    TExchange(TLeaseWorker& aWorker, const TLeaseRequest& aRequest)
        : w(aWorker), fRequest(aRequest), fDeadline(TSteady::now() + std::chrono::milliseconds(aRequest.timeoutMs)),
          fTerm(std::to_string(aRequest.term)), fLease(std::to_string(aRequest.leaseMs))
    {
        a.kind = aRequest.kind;
    }

    // The answer; one that did not reach the store drops the connection.
    TLeaseAnswer Run();

private:
    TRows Exec(const char* aSql, const std::vector<std::string>& aParams)
    {
        const std::string sql = WithTable(aSql, w);
        return qp::Exec(w, sql.c_str(), aParams, fDeadline, fRequest.timeoutMs);
    }
    // A fresh connection makes sure the table (with every column), the tables beside it and this pair's row
    // exist.
    void Reconnect();
    // Commands given here first: the read at the end sees them. A retry after a lost answer may queue one
    // twice; applying a command twice does what applying it once does. Then the holder's snapshot, fenced.
    void WriteState();
    bool Acquire();
    void Renew();
    // The row as it is; a row someone deleted is made again.
    void Read();
    void ReadState();

    TLeaseWorker& w;
    const TLeaseRequest& fRequest;
    const TSteady::time_point fDeadline;
    const std::string fTerm;
    const std::string fLease;
    TLeaseAnswer a;
};

TLeaseAnswer TExchange::Run()
{
    try {
        if (!w.conn || PQstatus(w.conn) != CONNECTION_OK) Reconnect();
        WriteState();
        if (fRequest.kind == TLeaseAnswer::Renew) {
            Renew();
        } else if (fRequest.kind == TLeaseAnswer::Release) {
            Exec(kRelease, {w.cluster, fRequest.node, fTerm, fRequest.instance, fRequest.reason});
        } else if (fRequest.take && !Acquire()) {
            Read();
            // A row just made is free: take it now rather than a third of the lease later.
            if (a.recreated) Acquire();
        }
        if (!a.holding) Read();
        ReadState();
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

void TExchange::Reconnect()
{
    if (w.conn) {
        PQfinish(w.conn);
        w.conn = nullptr;
    }
    w.conn = Connect(w, fDeadline, fRequest.timeoutMs);
    const TRows ready = Exec(kTableReady, {w.table});
    if (ready.empty() || ready[0].empty() || ready[0][0] != "t") Exec(kCreateTable, {});
    const TRows stateReady = Exec(kStateReady, {w.stateTable, w.commandTable});
    if (stateReady.empty() || stateReady[0].empty() || stateReady[0][0] != "t") Exec(kCreateStateTables, {});
    Exec(kInsertRow, {w.cluster, fTerm});
}

void TExchange::WriteState()
{
    for (const std::string& command : fRequest.commands) Exec(kQueueCommand, {w.cluster, fRequest.node, command});
    if (fRequest.state.empty()) return;
    const TRows rows = Exec(kWriteState, {w.cluster, fRequest.node, fRequest.instance, fTerm, fRequest.state,
                                          std::to_string(fRequest.appliedCommand)});
    a.stateWritten = !rows.empty() && ToInt(rows[0][0]) > 0;
    a.stateRefused = !a.stateWritten;
}

bool TExchange::Acquire()
{
    const TRows rows = Exec(kAcquire, {w.cluster, fRequest.node, fLease, fRequest.instance, fRequest.reason});
    if (rows.empty()) return false;
    a.holding = true;
    a.term = ToInt(rows[0][0]);
    a.holder = QString::fromStdString(fRequest.node);
    a.holderInstance = QString::fromStdString(fRequest.instance);
    a.previousHolder = QString::fromStdString(rows[0][1]);
    a.previousRenewedMs = ToInt(rows[0][2]);
    a.expiresMs = ToInt(rows[0][3]);
    a.remainingMs = ToInt(rows[0][4]);
    a.retake = rows[0][5] == "t";
    return true;
}

void TExchange::Renew()
{
    const TRows rows = Exec(kRenew, {w.cluster, fRequest.node, fTerm, fLease, fRequest.instance, fRequest.reason});
    if (rows.empty()) return;
    a.holding = true;
    a.term = fRequest.term;
    a.holder = QString::fromStdString(fRequest.node);
    a.holderInstance = QString::fromStdString(fRequest.instance);
    a.expiresMs = ToInt(rows[0][0]);
    a.remainingMs = ToInt(rows[0][1]);
}

void TExchange::Read()
{
    TRows rows = Exec(kRead, {w.cluster});
    if (rows.empty()) {
        Exec(kInsertRow, {w.cluster, fTerm});
        a.recreated = true;
        rows = Exec(kRead, {w.cluster});
    }
    if (rows.empty()) throw TExchangeError{"the lease row cannot be made"};
    a.holder = QString::fromStdString(rows[0][0]);
    a.term = ToInt(rows[0][1]);
    a.expiresMs = ToInt(rows[0][2]);
    a.remainingMs = ToInt(rows[0][3]);
    a.holderInstance = QString::fromStdString(rows[0][4]);
    a.reason = QString::fromStdString(rows[0][5]);
}

void TExchange::ReadState()
{
    for (const std::vector<std::string>& row : Exec(kReadState, {w.cluster})) {
        a.state = QByteArray::fromStdString(row[2]);
        a.stateInstance = QString::fromStdString(row[1]);
        if (!row[3].empty())
            a.commands << TLeaseAnswer::TCommand{ToInt(row[3]), QString::fromStdString(row[4]),
                                                 QString::fromStdString(row[5])};
    }
    a.stateRead = true;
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
        const TLeaseAnswer answer = TExchange(*w, request).Run();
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

}  // namespace

QString TLeaseStore::StoreNameOf(const QString& aConninfo)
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

TLeaseStore::TLeaseStore(const QString& aConninfo, const QString& aCluster, const QString& aTable,
                         const QString& aStateTable, const QString& aCommandTable, TDeliver aDeliver)
    : fWorker(std::make_shared<TLeaseWorker>())
{
    fWorker->conninfo = aConninfo.toStdString();
    fWorker->cluster = aCluster.toStdString();
    fWorker->table = aTable.toStdString();
    fWorker->stateTable = aStateTable.toStdString();
    fWorker->commandTable = aCommandTable.toStdString();
    fWorker->deliver = std::move(aDeliver);
    fWorker->thread = std::thread([w = fWorker] { WorkerLoop(w); });
}

TLeaseStore::~TLeaseStore()
{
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
}

void TLeaseStore::Post(const TLeaseRequest& aRequest)
{
    std::lock_guard lock(fWorker->m);
    fWorker->request = aRequest;
    fWorker->cv.notify_all();
}
}  // namespace qp
