/*
 * Set raises the flag and quits every registered wait loop; TryConsume reads it, clearing it first
 * when the event is auto-reset.
 */
#include "qpevent.h"

#include <QEventLoop>

namespace qp {

void TqpEvent::Set()
{
    fSet = true;
    for (QEventLoop* loop : fWaiters) loop->quit();
}

bool TqpEvent::TryConsume()
{
    if (!fSet) return false;
    if (!fManualReset) fSet = false;
    return true;
}

void TqpEvent::AddWaiter(QEventLoop* aLoop) { fWaiters.append(aLoop); }

void TqpEvent::RemoveWaiter(QEventLoop* aLoop) { fWaiters.removeOne(aLoop); }

}  // namespace qp
