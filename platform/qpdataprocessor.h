// The two ends of a serial link: a port (TqpCustomComm) that delivers received bytes and writes bytes,
// and a data processor (TqpCustomDataProcessor) that handles what the port receives. A port has at most
// one processor; a processor may pass what it received on to a further processor.
#pragma once

#include "qplog.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace qp {

class TqpCustomDataProcessor;

// A port the processors can talk through: TqpComm over a serial device, TqpMemoryComm in memory.
class TqpCustomComm : public QObject {
    Q_OBJECT
public:
    explicit TqpCustomComm(QObject* parent = nullptr);
    ~TqpCustomComm() override;

    virtual bool IsOpen() const = 0;
    // Hands the bytes to the port and flushes its output before returning. Returns the number of bytes
    // written, or -1 when the port is closed or the write failed.
    virtual qint64 WriteBytes(const QByteArray& aData) = 0;

    TqpCustomDataProcessor* DataProcessor() const { return fDataProcessor; }
    // Links the processor both ways (aProcessor->Comm() becomes this port); nullptr unlinks.
    void SetDataProcessor(TqpCustomDataProcessor* aProcessor);

signals:
    void opened();
    void closed();

protected:
    // Gives one received chunk to the linked processor. Call on the thread the processor lives on.
    void DeliverReceived(const QByteArray& aChunk);
    // Tell the processor and the signal listeners that the port opened or closed.
    void NotifyOpened();
    void NotifyClosed();

private:
    QPointer<TqpCustomDataProcessor> fDataProcessor;
};

class TqpCustomDataProcessor : public QObject {
    Q_OBJECT
    friend class TqpCustomComm;

public:
    // Called before bytes are written; setting aHandled means the handler took care of them and
    // nothing is written to the port.
    using TqpDataSendEvent =
        std::function<void(TqpCustomDataProcessor* aSender, const QByteArray& aData, bool& aHandled)>;
    using TqpFatalErrorEvent = std::function<void(TqpCustomDataProcessor* aSender, const QString& aMessage)>;

    explicit TqpCustomDataProcessor(QObject* parent = nullptr);
    ~TqpCustomDataProcessor() override;

    TqpCustomComm* Comm() const { return fComm; }
    void SetComm(TqpCustomComm* aComm);

    // Received bytes are handled only while Active is true; false until set.
    bool Active() const { return fActive; }
    void SetActive(bool aActive) { fActive = aActive; }

    TqpCustomLog* Log() const { return fLog; }
    void SetLog(TqpCustomLog* aLog) { fLog = aLog; }

    // A further processor that gets every received chunk after this one.
    TqpCustomDataProcessor* DataProcessor() const { return fDataProcessor; }
    void SetDataProcessor(TqpCustomDataProcessor* aNext);

    const QByteArray& LogPrefix() const { return fLogPrefix; }
    void SetLogPrefix(const QByteArray& aPrefix) { fLogPrefix = aPrefix; }

    TqpDataSendEvent OnDataSend;
    TqpFatalErrorEvent OnFatalError;

    // The linked port exists and is open.
    bool IsPortOpen() const;

    // The entry for received bytes (called by the port). The base passes them on to the chained
    // processor; aResult is left as received.
    virtual void DoProcessing(const char* aData, qsizetype aLen, int& aResult);

    // Writes through the linked port (or OnDataSend). False when nothing could be written.
    bool DataSend(const QByteArray& aData);

    // Log prefix + text at a detail level; nothing happens without a linked log.
    void LogAdd(int aLevel, const QByteArray& aText) const;
    void LogFormat(int aLevel, const char* aFormat, ...) const
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

protected:
    // Port notices. The base logs "Medium Opened" / "Medium Closed" at the debug level.
    virtual void DoOpened();
    virtual void DoClosed();
    // The one-shot timer fired.
    virtual void DoTimer() {}

    void TimerStart(int aMs);
    void TimerStop();
    bool TimerActive() const { return fTimer.isActive(); }

private:
    QPointer<TqpCustomComm> fComm;
    QPointer<TqpCustomDataProcessor> fDataProcessor;
    TqpCustomLog* fLog = nullptr;
    bool fActive = false;
    QByteArray fLogPrefix;
    QTimer fTimer;
};

}  // namespace qp
