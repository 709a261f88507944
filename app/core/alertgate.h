// TAlertGate: whether this node may text connection alerts now. A single node always may; in a fail-over
// pair only the lease holder may (TClusterLease). The alerting jobs see only this question, not the pair.
#pragma once

#include <QString>
#include <QtGlobal>

namespace qp {

class TAlertGate {
public:
    virtual ~TAlertGate() = default;
    virtual bool MayAlert() const = 0;
    // The lease term an alert decided now is decided under (0: a single node, no term), and whether this
    // node still holds that term: an alert is handed to the modem only then (TDispatch).
    virtual qint64 DutyTerm() const { return 0; }
    virtual bool HoldsTerm(qint64 aTerm) const { return aTerm == 0; }

    // A pair keeps one alert state (TAlertState) for both nodes. The jobs say when they changed this node's
    // copy (a pass stored it, a command acted on it): the holder shares it at once. A command an
    // administrator gave (TAlertState::ApplyCommand's text) is passed on to the holder when this node is not.
    virtual void StateChanged() {}
    virtual void CommandGiven(const QString& aCommand) { (void)aCommand; }
};

}  // namespace qp
