/*
 * Open and Close change the open flag and notify only on a real change; while open, writes are
 * recorded and passed to OnWrite, and fed chunks reach the linked processor.
 */
#include "qpmemorycomm.h"

namespace qp {

void TqpMemoryComm::Open()
{
    if (fOpen) return;
    fOpen = true;
    NotifyOpened();
}

void TqpMemoryComm::Close()
{
    if (!fOpen) return;
    fOpen = false;
    NotifyClosed();
}

qint64 TqpMemoryComm::WriteBytes(const QByteArray& aData)
{
    if (!fOpen) return -1;
    fWritten += aData;
    fWrites.append(aData);
    if (OnWrite) OnWrite(aData);
    return aData.size();
}

QByteArray TqpMemoryComm::TakeWritten()
{
    QByteArray out;
    // Swapping empties the accumulated bytes without a copy.
    out.swap(fWritten);
    fWrites.clear();
    return out;
}

void TqpMemoryComm::Feed(const QByteArray& aChunk)
{
    if (fOpen) DeliverReceived(aChunk);
}

void TqpMemoryComm::FeedBytewise(const QByteArray& aBytes)
{
    for (char c : aBytes) Feed(QByteArray(1, c));
}

}  // namespace qp
