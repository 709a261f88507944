// TqpMemoryComm: a port that lives in memory. What the processor writes is recorded; what a test (or a
// benchmark, or a fuzzer) feeds is delivered to the processor as one received chunk, exactly as TqpComm
// delivers what it reads from a device.
#pragma once

#include "qpdataprocessor.h"

#include <functional>

namespace qp {

class TqpMemoryComm : public TqpCustomComm {
    Q_OBJECT
public:
    explicit TqpMemoryComm(QObject* parent = nullptr) : TqpCustomComm(parent) {}

    void Open();
    void Close();
    bool IsOpen() const override { return fOpen; }
    qint64 WriteBytes(const QByteArray& aData) override;

    // Everything written since the last TakeWritten(), and the writes one by one.
    QByteArray Written() const { return fWritten; }
    const QList<QByteArray>& Writes() const { return fWrites; }
    QByteArray TakeWritten();

    // Delivers one received chunk (only while open, like a device).
    void Feed(const QByteArray& aChunk);
    // Delivers the bytes one chunk per byte.
    void FeedBytewise(const QByteArray& aBytes);

    // Called after every write with the bytes written, e.g. to answer like a modem.
    std::function<void(const QByteArray&)> OnWrite;

private:
    bool fOpen = false;
    QByteArray fWritten;
    QList<QByteArray> fWrites;
};

}  // namespace qp
