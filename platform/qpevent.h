// A waitable flag for the single-threaded engine: the stand-in of an OS event object. Set() wakes every
// wait that is running on it (see TqpCustomATProcessor::WaitReply).
#pragma once

#include <QList>
#include <QPointer>

class QEventLoop;

namespace qp {

class TqpEvent {
public:
    // aManualReset: the event stays set until Reset(); otherwise a successful wait resets it.
    explicit TqpEvent(bool aManualReset = true, bool aInitialState = false)
        : fManualReset(aManualReset), fSet(aInitialState)
    {}
    TqpEvent(const TqpEvent&) = delete;
    TqpEvent& operator=(const TqpEvent&) = delete;

    void Set();
    void Reset() { fSet = false; }
    bool IsSet() const { return fSet; }
    bool ManualReset() const { return fManualReset; }
    // True when set; an auto-reset event is reset by this call.
    bool TryConsume();

    // Wait loops register here so Set() can end their current slice at once.
    void AddWaiter(QEventLoop* aLoop);
    void RemoveWaiter(QEventLoop* aLoop);

private:
    bool fManualReset;
    bool fSet;
    QList<QEventLoop*> fWaiters;
};

}  // namespace qp
