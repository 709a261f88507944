// TLeaseStore: the fail-over pair's lease in PostgreSQL — the tables (the lease, the pair's alert state, the
// commands given at a standby), their statements and the libpq worker thread that runs one exchange at a
// time. TLeaseRequest is what a node asks in one exchange, TLeaseAnswer what the store answered. The
// decisions on the answers are TLeaseRole's (leaserole.h), the alert state's TLeaseSync's (leasesync.h);
// TClusterLease (clusterlease.h) tells what the lease means for the pair.
//
// Each exchange is bounded by the request's time-out: the socket is polled in slices (a stop is seen within
// one), a connection that fails or does not answer in time is dropped and made again at the next exchange,
// and a fresh connection makes sure the tables and the pair's row exist. The answer is delivered on the
// worker thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qp {

struct TLeaseWorker;

// What the worker learnt in one exchange with the store.
struct TLeaseAnswer {
    enum TKind { Acquire, Renew, Release } kind = Acquire;
    bool reached = false;  // the store answered; otherwise error holds the reason
    QString error;
    bool holding = false;  // Acquire: the lease is ours now; Renew: renewed
    qint64 term = 0;
    QString holder;                // the holder after the exchange
    QString holderInstance;        // ... and its instance id
    QString reason;                // why the last holder let the lease go ("modem lost on alpha"; "" when it did not)
    qint64 expiresMs = 0;          // the lease's end, ms since the epoch (the database's clock)
    qint64 remainingMs = 0;        // the lease's end minus the database's now()
    QString previousHolder;        // Acquire that succeeded: the holder before us ("" for a fresh row)
    qint64 previousRenewedMs = 0;  // ... and when it last renewed (ms since the epoch; 0: never)
    bool retake = false;           // Acquire that succeeded: the lease was this instance's already
    bool recreated = false;        // the pair's row was missing and was made again

    // The pair's alert state (the table beside the lease), read after the lease's statement.
    struct TCommand {
        qint64 id = 0;
        QString node;  // the node it was given at
        QString text;  // TAlertState::ApplyCommand's text
    };
    bool stateRead = false;
    QByteArray state;           // the holder's last snapshot (TAlertState::Snapshot); empty: none yet
    QString stateInstance;      // ... the instance that wrote it
    QList<TCommand> commands;   // given at a standby, not yet in the snapshot, oldest first
    bool stateWritten = false;  // the snapshot this exchange carried was written
    bool stateRefused = false;  // ... was refused: the term it was written under is no longer held
};

// What a node asks of the store in one exchange.
struct TLeaseRequest {
    TLeaseAnswer::TKind kind = TLeaseAnswer::Acquire;
    bool take = true;  // Acquire: false only reads the row
    std::string node;
    std::string instance;
    std::string reason;  // why this node cannot send ("" while it can); Release: why it lets the lease go
    qint64 term = 0;
    int leaseMs = 0;
    int timeoutMs = 0;
    qint64 sentAt = 0;
    std::string state;                  // the holder's snapshot to write first (empty: none)
    qint64 appliedCommand = 0;          // ... with the commands it has applied
    std::vector<std::string> commands;  // given here, for the holder
};

class TLeaseStore {
public:
    // Called on the worker thread with each answer and the request's sentAt.
    using TDeliver = std::function<void(const TLeaseAnswer&, qint64)>;

    // Starts the worker for the pair aCluster: its row of the schema-qualified lease table aTable, the pair's
    // alert state in aStateTable, the commands given at a standby in aCommandTable (created when missing).
    // Nothing is connected before the first request.
    TLeaseStore(const QString& aConninfo, const QString& aCluster, const QString& aTable, const QString& aStateTable,
                const QString& aCommandTable, TDeliver aDeliver);
    // Stops the worker: no answer is delivered any more; a worker that does not end within 2 s (a name
    // look-up that hangs) is left to end on its own.
    ~TLeaseStore();
    TLeaseStore(const TLeaseStore&) = delete;
    TLeaseStore& operator=(const TLeaseStore&) = delete;

    // The exchange to run next (one that has not started yet is replaced).
    void Post(const TLeaseRequest& aRequest);

    // "host:port/dbname" of a connection text, for messages (never a password).
    static QString StoreNameOf(const QString& aConninfo);

private:
    std::shared_ptr<TLeaseWorker> fWorker;
};

}  // namespace qp
