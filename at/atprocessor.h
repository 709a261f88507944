// The AT command processor: sends driver operations to a modem and recognises its replies.
//
// TqpCustomATProcessor sits between a port (platform/, TqpCustomComm) and the modem logic that derives
// from it. It keeps a list of drivers and one current driver, turns a driver operation (a command name
// with numbered steps) into bytes on the wire, feeds every received byte to the current driver's reply
// patterns, and completes an exchange when the expected response code arrives, fails it on the error
// code 3 or on a time-out. Operations run one at a time, either synchronously (CmdExecute waits with the
// event loop running) or as a queue that advances one step per completed reply.
//
// Everything runs on the thread the processor lives on: received bytes, the reply timer and every queue
// step after the first. Waits run the event loop in slices of at most 50 ms, so timers, user input and
// received bytes are handled meanwhile.
#pragma once

#include "at/atdriver.h"
#include "platform/qpdataprocessor.h"
#include "platform/qpevent.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QEventLoop;

namespace qp {

class TqpCustomATProcessor;

// Exchange state of the processor.
enum TatInternalState { atIdle, atWaitReply, atQWaitReply };

// The reply of one exchange.
class TATReply {
public:
    explicit TATReply(TqpCustomATProcessor* aOwner = nullptr) : fOwner(aOwner) {}

    TqpCustomATProcessor* fOwner;  // gives access to the current driver
    QByteArray sData;              // every byte received since the reply was last cleared
    QByteArray sDataUseful;        // sData without the recognised pattern at its end, trimmed
    int32_t idResponse = 0;        // index of the recognised pattern in the driver's list; -1 none
    int32_t idDriverCmd = 0;       // index of the driver step this reply answers; -1 none
    bool flReady = false;          // a pattern was recognised

    // Empty texts, both indices -1, not ready.
    void Clear();
    // Copies the five data fields (not the owner); nothing when aSrc is null.
    void Assign(const TATReply* aSrc);
    // The recognised pattern of the owner's current driver has code 3.
    bool IsError() const;
};

// One entry of the command queue: the text to send (tokens expanded when queued) and the driver step
// it comes from, or -1 for a raw text.
struct TqpQueueEntry {
    QString Text;
    int32_t idDriverCmd = -1;
};

// Fired by the modem component's diagnostics: one command and its reply; set flBreak to stop.
using TqpDiagnosticEvent =
    std::function<void(QObject* Sender, const QString& aAT, const QString& aReply, bool& flBreak)>;

class TqpCustomATProcessor : public TqpCustomDataProcessor {
    Q_OBJECT
public:
    static constexpr uint32_t kDefaultTimeOut = 7000;
    static constexpr int kWaitSliceMs = 50;               // longest stretch a wait goes without running the loop
    static constexpr int kReplyOkPauseMs = 20;            // gap between a completed reply and the next write
    static constexpr qsizetype kMaxReplyBytes = 1 << 20;  // working-reply cap (oldest half dropped)
    // The built-in minimal driver: OK and ERROR.
    static const char* const kDefaultDriverText;

    explicit TqpCustomATProcessor(QObject* parent = nullptr);
    ~TqpCustomATProcessor() override;

    // ---- Tokens ----
    // <cr> -> 13, <lf> -> 10, <#26> -> 26, <q> -> ", <sem> -> ; (case ignored, every occurrence).
    virtual QString ExpandTokens(const QString& aText);
    // The reverse, in the order 13, 10, 26, ", ;.
    virtual QString CollapseTokens(const QString& aText);
    // Removes every CR LF "OK" CR LF, trims, removes every CR LF "ERROR" CR LF, trims (case-sensitive).
    virtual QString StripResultCodes(const QString& aText);

    // ---- Exchanges ----
    // Writes sAT unchanged and starts waiting for its reply without blocking. Nothing happens when sAT
    // is empty or the port is not open.
    virtual void CmdSend(const QByteArray& sAT);
    // CmdSend + WaitReply; on false ReplyLast is cleared.
    virtual bool CmdSendAndWait(const QByteArray& sAT);
    // CmdSend + WaitReply; the bytes of ReplyLast as text (empty after a failed wait: ReplyLast is
    // cleared then, so a stale reply of an earlier exchange is never returned).
    virtual QString CmdSendAndWaitResult(const QByteArray& sAT);
    // Runs every step of the current driver's operation aID in step order, each sent and waited for.
    // True when the last step completed without an error reply; its reply is in ReplyLast.
    virtual bool CmdExecute(int32_t aID);
    // Waits for aEvent (null: the reply event) for at most aMs (0: TimeOut) with the event loop
    // running. False when the time runs out, the port closes, or (the reply event) the exchange timed out.
    // When the deadline passes while a sent command still waits for its reply, the exchange ends as a
    // time-out (DoTimeOut) there and then, whichever of the two clocks ran out first.
    virtual bool WaitReply(TqpEvent* aEvent = nullptr, uint32_t aMs = 0);
    // Runs a reply text through the current driver's patterns as if received; the result goes to
    // ReplyLast. True when a pattern was recognised.
    virtual bool ReplyParseText(const QString& aText);
    // Sends every step of operation aID one after another without waiting; true when one was sent.
    bool CmdSendSteps(int32_t aID);

    void SetExpectedReply(int32_t aCode);
    int32_t ExpectedReply() const { return fExpectedReplyID; }
    // Clears the working reply.
    void ClearReply();
    // Takes the last byte received back out of the working reply (not yet recognised): it belongs to a
    // line read elsewhere, such as a notice that came while the reply was awaited.
    void DropLastReplyByte();
    // Puts text back in front of the working reply (reply text that came before a notice's line).
    void PrependReplyText(const QByteArray& aText);

    // ---- Queue ----
    void QueueClear();
    void QueueAddCommand(int32_t aID);
    void QueueAddText(const QString& aText);
    void QueueStart();
    int32_t CommandIndex() const { return fCommandIndex; }
    const QList<TqpQueueEntry>& Queue() const { return slCommands; }

    // ---- Drivers ----
    virtual TqpCustomATDriver* AddDriverFromText(const QString& aCaption, const QString& aText);
    // Reads the file (a byte-order mark selects UTF-8 or UTF-16, else bytes are taken as they are);
    // an empty caption becomes the file name. Throws EqpDriverFileError when it cannot be read.
    virtual TqpCustomATDriver* AddDriverFromFile(const QString& aCaption, const QString& aFilePath);
    // Adds a parsed driver as AddDriverFromText does: ids filled in, the load-time reply order applied
    // (so pass a driver whose order has not been arranged yet).
    TqpCustomATDriver* AddDriver(std::unique_ptr<TqpCustomATDriver> aDriver);
    virtual void DriversClearAll();
    int32_t DriverCount() const { return static_cast<int32_t>(fDrivers.size()); }
    // Throws std::out_of_range for an index outside the list.
    TqpCustomATDriver* DriverByIndex(int32_t i) const;
    int32_t DriverIndex() const { return fDriverIndex; }
    // Negative: the default driver. At or beyond DriverCount: std::out_of_range, nothing changes.
    void SetDriverIndex(int32_t aIndex);
    TqpCustomATDriver* Driver() const { return fCurrentDriver; }
    TqpCustomATDriver* DefaultDriver() const { return fDefaultDriver.get(); }

    // ---- Cache, settings, state ----
    // Empties the reply cache and switches it on or off.
    void SetCashReply(bool aOn);
    bool CashReply() const { return fCashReply; }
    const QStringList& CashCommands() const { return slCashCommands; }
    // The cached replies, in token form (<cr><lf>...) for showing; the cache replays the bytes.
    QStringList CashReplies() const;

    // Gap kept between a completed reply and the next write (20 ms).
    int ReplyOkPause() const { return fReplyOkPauseMs; }
    void SetReplyOkPause(int aMs) { fReplyOkPauseMs = aMs < 0 ? 0 : aMs; }

    uint32_t TimeOut() const { return fTimeOut; }
    void SetTimeOut(uint32_t aMs) { fTimeOut = aMs; }
    const TATReply& ReplyLast() const { return *fReplyLast; }
    // The reply being assembled from incoming bytes.
    const TATReply& WorkingReply() const { return *fReply; }
    TatInternalState State() const { return fATState; }
    TqpEvent& ReplyEvent() { return fReplyEvent; }

    // What the log shows of a command or reply: the arguments of +CPIN=, +CPIN2=, +CLCK= and +CPWD=
    // (SIM codes and passwords) replaced by "****" up to the end of their line.
    static QByteArray MaskSecrets(const QByteArray& aText);

    // Code of pattern aIndex of the current driver, or -1.
    int32_t ResponseCode(int32_t aIndex) const;

    TqpDiagnosticEvent OnDiagnostic;

    // Received bytes (called by the port). Bytes that arrive while a chunk is still being handled (a
    // handler let the event loop run) are handled after it, in order.
    void DoProcessing(const char* aData, qsizetype aLen, int& aResult) override;
    // Bytes received while active, in all: a wait that ends with it unchanged heard nothing at all.
    quint64 BytesReceived() const { return fBytesReceived; }

protected:
    virtual bool DoCharReceived(uint8_t Ch);
    virtual bool ReplyAddChar(uint8_t Ch);
    virtual bool IsReplyError(const TATReply& aReply);
    virtual void DoResponse(TATReply& aReply);
    // Ends the exchange as failed. Logged as "ERROR Returned !!! " + the reply for an error reply, as
    // "Reply did not match !!! " + the reply for a recognised reply of another code that IsReplyError refused.
    virtual void DoError();
    virtual void QueueNext();
    virtual bool DoReplyOK();
    virtual void DoQueueFinished();
    // Reserved hook; nothing calls it.
    virtual void DoReserved() {}
    // Numeric id of a command step or setting; the modem component maps names to its ids.
    virtual int32_t CommandIdOf(const TATCommand& aEntry);
    // The reply timer ran out.
    virtual void DoTimeOut();
    // The text of a write as the "send:" log line shows it; the base masks SIM codes and passwords
    // (MaskSecrets), a derived class may mask more.
    virtual QByteArray SendLogText(const QByteArray& sAT) const { return MaskSecrets(sAT); }

    void DoClosed() override;
    void DoTimer() override { DoTimeOut(); }

    // Runs the event loop for up to aMs, ending early when aEvent is set or the port closes.
    void RunEventLoop(int aMs, TqpEvent* aEvent);
    // True while received bytes are being handled (a handler of a recognised reply is running): a reply
    // still due cannot arrive before the current chunk is done.
    bool IsHandlingInput() const { return fProcessingDepth > 0; }

    QList<TqpQueueEntry> slCommands;  // the command queue
    int32_t fCommandIndex = -1;       // next entry to send; -1 after QueueClear
    int32_t fExpectedReplyID = 0;
    TatInternalState fATState = atIdle;
    TqpEvent fReplyEvent{true, false};

private:
    void ProcessBytes(const char* aData, qsizetype aLen);
    void FillRecognised(TATReply& aReply, int32_t aIndex);
    // Ends the exchange with the working reply as ReplyLast (logged after aLogText) and wakes the waiter.
    void CompleteExchange(const char* aLogText);
    void QueueSendEntry();
    // Milliseconds left of the pause after the last completed reply.
    int ReplyOkPauseLeft() const;
    std::vector<std::unique_ptr<TqpCustomATDriver>> fDrivers;
    uint32_t fTimeOut = kDefaultTimeOut;
    int32_t fDriverIndex = -1;
    TqpCustomATDriver* fCurrentDriver = nullptr;
    bool fCashReply = false;
    std::unique_ptr<TATReply> fReply;
    std::unique_ptr<TATReply> fReplyLast;
    std::unique_ptr<TqpCustomATDriver> fDefaultDriver;
    QStringList slCashCommands;
    QStringList slCashReplies;

    int fReplyOkPauseMs = kReplyOkPauseMs;
    bool fTimedOut = false;       // the reply event was set by a time-out
    QElapsedTimer fReplyOkClock;  // since the last completed reply
    int fProcessingDepth = 0;
    QByteArray fPendingInput;
    quint64 fBytesReceived = 0;
    uint64_t fQueueGeneration = 0;  // invalidates a queue step scheduled after the pause
    QList<QEventLoop*> fWaitLoops;
};

}  // namespace qp
