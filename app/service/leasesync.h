// TLeaseSync: the alert state a fail-over pair shares through its lease store — what this node's exchanges
// carry (the holder's snapshot of TAlertState when it differs from the store's, the commands administrators
// gave here while it did not hold the lease) and what it takes from the answers (a new holder the last
// holder's snapshot, the holder the commands given at the standby, a standby all of it). TClusterLease
// (clusterlease.h) decides when: it asks for the request's part, hands over the answers, and applies what
// was taken when no job runs.
#pragma once

#include "app/core/jobcontext.h"
#include "app/service/leasestore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace qp {

class TLeaseSync : private TJobContext {
public:
    using TLog = std::function<void(const QString& aText, const QString& aStatus)>;

    // What an answer brought, to take into the alert state file when no job runs.
    struct TImport {
        bool holder = false;     // taken as the holder: commands applied once, by id
        bool withState = false;  // the snapshot replaces this node's state
        QByteArray state;
        QList<TLeaseAnswer::TCommand> commands;
    };

    TLeaseSync(const TJobContext& aContext, TLog aLog) : TJobContext(aContext), fLogText(std::move(aLog)) {}

    // A new start: nothing written, nothing waiting.
    void Reset();
    // The pair's state is taken (false from a take-over until it is: no alert meanwhile).
    bool Imported() const { return fStateImported; }
    void SetImported() { fStateImported = true; }
    // This node took the lease over: the store's state is to be taken, and the store has nothing from it.
    void TookOver();
    // A standby's own pass wrote its file: the pair's state is taken again at the next exchange.
    void ForgetLastImport() { fLastImport.clear(); }

    // The holder's snapshot when the store's differs from it (or commands were applied since); empty: none.
    QByteArray StateToWrite();
    // An administrator's command given here while another node holds the lease, for the next exchange.
    void Queue(const QString& aCommand) { fCommandsOut << aCommand; }
    // A change to send as soon as the exchange under way has ended.
    bool Wanted() const { return fSyncWanted; }
    void Want() { fSyncWanted = true; }

    // The request's part: the holder's snapshot (aHolder: a renewal by the holder) and the commands given here.
    void Fill(TLeaseRequest& aRequest, bool aHolder);
    // The exchange did not reach the store: the commands go with the next one.
    void Unsent();
    // The exchange reached the store (aTerm: the term the snapshot was written under).
    void Written(const TLeaseAnswer& aAnswer, qint64 aTerm);
    // The pair's state of an answer, to take (true: waiting for ApplyImport) as the holder or not.
    bool Take(const TLeaseAnswer& aAnswer, bool aHolder, const QString& aInstance);

    bool ImportWaiting() const { return fImport.has_value(); }
    TImport TakeImport() { return *std::exchange(fImport, std::nullopt); }
    // Takes aImport into the alert state file; false: a standby's that it took last (nothing done).
    bool Apply(const TImport& aImport);

private:
    TLog fLogText;
    bool fStateImported = true;  // false from a take-over until the store's state is taken
    bool fSyncWanted = false;    // a change to send as soon as the exchange under way has ended
    QByteArray fStateWritten;    // the snapshot the store has from this node
    QByteArray fStateSending;    // ... the one the exchange under way carries
    qint64 fAppliedCommand = 0;  // the last command of the store this holder applied
    qint64 fAppliedWritten = 0;  // ... the last the store knows to be in its snapshot
    qint64 fAppliedSending = 0;
    QStringList fCommandsOut;  // given here while not holding, for the next exchange
    QStringList fCommandsSending;
    std::optional<TImport> fImport;  // to take when no job runs
    QByteArray fLastImport;          // what a standby took last (the same again is not written again)
};

}  // namespace qp
