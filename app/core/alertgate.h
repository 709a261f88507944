// TAlertGate: whether this node may text connection alerts now. A single node always may; in a fail-over
// pair only the lease holder may (TClusterLease). The alerting jobs see only this question, not the pair.
#pragma once

namespace qp {

class TAlertGate {
public:
    virtual ~TAlertGate() = default;
    virtual bool MayAlert() const = 0;
};

}  // namespace qp
