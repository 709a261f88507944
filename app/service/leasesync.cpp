// TLeaseSync (leasesync.h): the pair's alert state in this node's exchanges — the snapshot and the commands
// a request carries, what an answer brings, and taking it into the alert state file.
#include "app/service/leasesync.h"

#include "app/alerting/alertstate.h"
#include "app/core/eventlog.h"
#include "app/core/jobrunner.h"
#include "app/core/tables.h"
#include "app/service/clusterlease.h"

#include <algorithm>

namespace qp {

void TLeaseSync::Reset()
{
    fStateImported = true;
    fSyncWanted = false;
    fStateWritten.clear();
    fAppliedCommand = fAppliedWritten = 0;
    fCommandsOut.clear();
    fCommandsSending.clear();
    fImport.reset();
    fLastImport.clear();
}

void TLeaseSync::TookOver()
{
    fStateImported = false;
    fAppliedCommand = fAppliedWritten = 0;
    fStateWritten.clear();
    fLastImport.clear();
}

QByteArray TLeaseSync::StateToWrite()
{
    QByteArray state;
    try {
        state = TAlertState(fTables.AlertState).Snapshot();
    } catch (const std::exception& e) {
        fLogText(QStringLiteral("Кластер: состояние оповещений не прочитано. ") + QString::fromUtf8(e.what()),
                 logstatus::Warning);
    }
    return state != fStateWritten || fAppliedCommand > fAppliedWritten ? state : QByteArray();
}

void TLeaseSync::Fill(TLeaseRequest& aRequest, bool aHolder)
{
    if (aHolder && fStateImported) {
        if (const QByteArray state = StateToWrite(); !state.isEmpty()) {
            aRequest.state = state.toStdString();
            aRequest.appliedCommand = fAppliedCommand;
            fStateSending = state;
            fAppliedSending = fAppliedCommand;
        }
    }
    fCommandsSending = std::exchange(fCommandsOut, {});
    for (const QString& c : std::as_const(fCommandsSending)) aRequest.commands.push_back(c.toStdString());
    fSyncWanted = false;
}

void TLeaseSync::Unsent()
{
    fStateSending.clear();
    fCommandsOut = std::exchange(fCommandsSending, {}) + fCommandsOut;
}

void TLeaseSync::Written(const TLeaseAnswer& aAnswer, qint64 aTerm)
{
    const QByteArray stateSent = std::exchange(fStateSending, {});
    fCommandsSending.clear();
    if (aAnswer.stateWritten) {
        fStateWritten = stateSent;
        fAppliedWritten = fAppliedSending;
    } else if (aAnswer.stateRefused) {
        fLogText(TClusterLease::StateRefusedText(aTerm), logstatus::Warning);
    }
}

bool TLeaseSync::Take(const TLeaseAnswer& aAnswer, bool aHolder, const QString& aInstance)
{
    if (!aAnswer.stateRead) return false;
    // A node that took the lease over takes the holder's snapshot (unless it wrote it itself) and the commands
    // not in it; the holder the commands given at the standby since; a standby all of it, so that what it
    // answers is the pair's.
    TImport import;
    import.holder = aHolder;
    import.withState =
        !aAnswer.state.isEmpty() && (!import.holder || (!fStateImported && aAnswer.stateInstance != aInstance));
    import.state = aAnswer.state;
    for (const TLeaseAnswer::TCommand& c : aAnswer.commands)
        if (!import.holder || c.id > fAppliedCommand) import.commands << c;
    const bool takeOver = import.holder && !fStateImported;
    if (!takeOver && import.commands.isEmpty() && (import.holder || !import.withState)) return false;
    fImport = import;
    return true;
}

bool TLeaseSync::Apply(const TImport& aImport)
{
    // What a standby read is taken only when it differs from what it took last.
    QByteArray seen = aImport.state;
    for (const TLeaseAnswer::TCommand& c : aImport.commands) seen += '\n' + c.text.toUtf8();
    if (!aImport.holder && seen == fLastImport) return false;
    fJobs.RunHandler([&] {
        TAlertState state(fTables.AlertState);
        if (aImport.withState && !state.Import(aImport.state))
            fLogText(QStringLiteral("Кластер: состояние оповещений пары не прочитано."), logstatus::Warning);
        for (const TLeaseAnswer::TCommand& c : aImport.commands) {
            const bool known = state.ApplyCommand(c.text);
            if (!aImport.holder) continue;
            // Taken once by the holder, and out of the table with its next snapshot (one it does not know too,
            // from a later version of the program).
            fAppliedCommand = std::max(fAppliedCommand, c.id);
            if (!known)
                fLogText(QStringLiteral("Кластер: команда, принятая узлом %1, не распознана: %2").arg(c.node, c.text),
                         logstatus::Warning);
            else if (!c.text.startsWith(QStringLiteral("handled ")))
                fLogText(TClusterLease::CommandAppliedText(c.node, c.text), logstatus::Info);
        }
        // What was given here and has not reached the store yet stays in force.
        for (const QString& c : std::as_const(fCommandsOut) + fCommandsSending) state.ApplyCommand(c);
        fLastImport = seen;
    });
    return true;
}

}  // namespace qp
