// TqpGsm: the GSM modem component.
//
// The component knows the GSM vocabulary on top of the AT command processor: every operation asks the
// current driver for the steps of an operation by its name (gsmInit, gsmSendSMSPdu, ...), fills their
// placeholders and lets the processor run them; the replies are parsed into properties, unsolicited
// notices (new message, sent report, network error, ring, list item) are collected and reported through
// events. It detects the model and initialises the modem whenever the port opens.
//
// Typical use (everything on the thread of the Qt event loop):
//
//   qp::TqpComm port;                     // or TqpMemoryComm in tests
//   qp::TqpGsm gsm;
//   port.SetDataProcessor(&gsm);
//   gsm.SetActive(true);                  // examine received bytes; initialise when the port opens
//   gsm.OnAfterInit = [&](QObject*) { ... gsm.DeviceName() ... };
//   port.SetDeviceName("/dev/ttyUSB0"); port.Open();   // detection runs here, then the init queue
//   ...
//   QString ref = gsm.SmsSendWaitRefID(u"+12345678901", u"Test", false);   // waits up to 10 s
//
// Threads: none. New-message notices (+CMTI, +CMT, ...) need synchronous commands of their own (read the
// message, acknowledge it); they are queued and handled on this thread as soon as the processor is idle,
// in arrival order, so that an operation under way and the notice both complete.
//
// Events are std::function members; an unassigned one is skipped. Sender is the component. An event that
// arises while received bytes are being handled (end of initialisation, of a list, of a diagnostic run
// or phone-book reading; sent and network error reports; ring and other notices) is raised on the next
// turn of the event loop, so that its handler may run synchronous operations; a synchronous operation
// returns with the events of its exchange raised. The per-item events (list items, diagnostic steps,
// phone-book progress) are raised at once: their handlers must not wait for the modem.
#pragma once

#include "at/atprocessor.h"
#include "gsm/qpnoticereader.h"
#include "gsm/qpphonebook.h"
#include "pdu/pdusms.h"
#include "platform/qpevent.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace qp {

// ---- Enumerations --------------------------------------------------------------------------------

enum TgsmATType : int { gtNokia = 0, gtSE };
enum TgsmNewSmsMode : int { nsmNotifyOnly = 0, nsmSkipSave, nsmRead };
enum TGsmPinStatus : int {
    pinUnknown = 0,
    pinError,
    pinReady,
    pinPIN,
    pinPUK,
    pinPIN2,
    pinPUK2,
    pinPhSimPIN,
    pinPhNetPIN
};
// Status filter of a message list (TS 27.005 +CMGL in PDU mode: 0 unread ... 4 all).
enum TSmsStatus : int { ssUnRead = 0, ssRead, ssUnSent, ssSent, ssAll };

// Operation states kept on the state stack; the top entry tells the hooks what a reply means.
enum TgsmState : uint8_t {
    gsIdle = 0,
    gsInit = 1,
    gsSmsSend = 2,
    gsSmsSentReply = 3,
    gsSmsRead = 4,
    gsSmsNotify = 6,
    gsSmsDirect = 7,
    gsRing = 8,
    gsOtherNotify = 9,
    gsGsmError = 10,
    gsPhoneBookRead = 11,
    gsDiagnostic = 12,
    gsSmsList = 13,
    gsSmsListItem = 14,
    gsAutodetect = 15,
};

// Form of a memory-state reply: the answer to the memory query (+CPMS? with names) or to the memory
// selection (+CPMS= with the counters only).
enum TgsmMemForm : int { mfLong = 0, mfShort };

// ---- Operation names and their ids ---------------------------------------------------------------

enum TgsmCommandId : int32_t {
    gsmInit = 200,
    gsmDetect = 201,
    gsmGetModel = 202,
    gsmGetIMEI = 203,
    gsmGetVersion = 204,
    gsmGetManufacturer = 205,
    gsmSetTextMode = 206,
    gsmSetPDUMode = 207,
    gsmGetBatteryStatus = 208,
    gsmGetSignalStatus = 209,
    gsmSMSNotifyEnable = 210,
    gsmRingNotifyEnable = 211,
    gsmSetSMSMem = 212,
    gsmGetSMSMem = 213,
    gsmDiagnostics = 214,
    gsmSMSNotifyDirect = 215,
    gsmGetPINStatus = 216,
    gsmSetPIN = 217,
    gsmGetIMSI = 218,
    gsmSMSDirectConfirm = 219,
    gsmSMSDelete = 300,
    gsmSendSMSPdu = 301,
    gsmSMSReadPDU = 302,
    gsmSMSList = 303,
    gsmPhoneBookDel = 403,
    gsmPhoneBookWrite = 404,
    gsmPhoneBookRead = 405,
    gsmSetPhoneBookMem = 406,
    gsmGetPhoneBookMem = 407,
    gsmGetPhoneBookMemRange = 408,
    gsmSMSMemWrite = 501,
    gsmSMSMemRead = 502,
    gsmSMSMemSpec = 503,
    gsmPhoneBookMem = 504,
    gsmCallVoice = 601,
    gsmCallData = 602,
    gsmCallFax = 603,
    gsmCallAnswer = 604,
    gsmCallHungup = 605,
};

struct TgsmCommandName {
    std::string_view name;
    int32_t id;
};

// The 39 operation and setting names of the driver texts with their ids.
std::span<const TgsmCommandName> GsmCommandNames();
// Id of a name, compared without regard to case; 0 when the name is not in the table.
int32_t GsmCommandId(QStringView aName);

// ---- Placeholders of the driver texts ------------------------------------------------------------

// The component's placeholders, in the order of their names (GsmPlaceholderNames).
enum TgsmPlaceholder : int {
    phSMSLen = 0,
    phSMSPdu,
    phSMSid,
    phSMSrmem,
    phSMSwmem,
    phSMSsmem,
    phPhBkMem,
    phPhBkRecNo,
    phPhBkPhone,
    phPhBkName,
    phPhBkPhoneU,
    phPhBkNameU,
    phCallPhoneNumber,
    phPIN,
    phSmsStatus,
    phCount
};
using TgsmPlaceholderValues = std::array<QString, phCount>;
// "<SMSLen>", "<SMSPdu>", ... as the driver texts write them; matched without regard to case.
std::span<const std::string_view, phCount> GsmPlaceholderNames();
// Puts the values into a driver text in one pass over that text: an inserted value (a phone-book name,
// a number, a memory name a modem reported) is never searched for placeholders or tokens again.
// aLiteral expands the processor's line tokens (<cr>, <q>, ...) in the driver's own text between the
// placeholders.
QString ExpandPlaceholders(QStringView aText, const TgsmPlaceholderValues& aValues,
                           const std::function<QString(const QString&)>& aLiteral);

// ---- Reply helpers -------------------------------------------------------------------------------

// PIN status found in the raw reply of +CPIN? (first marker of the table that occurs; pinUnknown when none).
TGsmPinStatus MatchPinStatus(const QByteArray& aRaw);
// "Unknown", "Error", "Ready", "SIM PIN", ... by the ordinal of aStatus.
QString PinStatusText(TGsmPinStatus aStatus);
// Trimmed text; when it starts with "+" and holds a colon, what follows the first colon.
QString StripReplyPrefix(const QString& aText);
// Field n (from 1) of a reply line (ExtractField: commas, quotes and brackets group).
QString ReplyField(const QString& aText, int32_t n);

// ---- Events --------------------------------------------------------------------------------------

using TqpNotifyEvent = std::function<void(QObject* Sender)>;
using TqpSmsNotifyEvent = std::function<void(QObject* Sender, const QString& aMem, int32_t idSms, TqpPduSms* aSms)>;
using TqpGsmNotifyEvent = std::function<void(QObject* Sender, const QString& sData)>;
using TqpGsmProgressEvent = std::function<void(QObject* Sender, bool& flBreak)>;

// ---- The component -------------------------------------------------------------------------------

class TqpGsm : public TqpCustomATProcessor {
    Q_OBJECT
public:
    // Wait of SmsSendWait for the outcome of a message, whatever TimeOut says.
    static constexpr uint32_t kSmsSendWaitMs = 10000;
    // Pause after an accepted PIN before PINApply returns (the SIM needs it before the next command).
    static constexpr int kPinApplyPauseMs = 500;
    // Drivers in a row whose detection heard not one byte, after which the detection gives up.
    static constexpr int kDetectUnheardMax = 2;
    // How long initialisation waits for a final OK that a device writes after its PIN state line.
    static constexpr int kFinalOkWaitMs = 500;

    explicit TqpGsm(QObject* parent = nullptr);
    ~TqpGsm() override;

    // ---- Settings (published) ----
    bool Autodetect() const { return fAutodetect; }
    void SetAutodetect(bool a) { fAutodetect = a; }
    const QString& Text() const { return fText; }
    void SetText(const QString& a) { fText = a; }
    const QString& PhoneNumber() const { return fPhoneNumber; }
    void SetPhoneNumber(const QString& a) { fPhoneNumber = a; }
    bool IgnoreInitErrors() const { return fIgnoreInitErrors; }
    void SetIgnoreInitErrors(bool a) { fIgnoreInitErrors = a; }
    TgsmNewSmsMode NewSmsMode() const { return fNewSmsMode; }
    // A different value is stored and its notification command is run at once (gsmSMSNotifyDirect for
    // nsmSkipSave, gsmSMSNotifyEnable otherwise); with the port closed only the value is stored.
    void SetNewSmsMode(TgsmNewSmsMode aMode);
    const QString& PIN() const { return fPIN; }
    void SetPIN(const QString& a) { fPIN = a; }
    const QString& InitCommands() const { return fInitCommands; }
    void SetInitCommands(const QString& a) { fInitCommands = a; }

    // ---- Device and memory state (public) ----
    const QString& DeviceName() const { return fDeviceName; }
    const QString& DeviceVersion() const { return fDeviceVersion; }
    const QString& DeviceIMEI() const { return fDeviceIMEI; }
    const QString& DeviceIMSI() const { return fDeviceIMSI; }
    const QString& DeviceManufacturer() const { return fDeviceManufacturer; }
    const QString& MemoryRead() const { return fMemoryRead; }
    void SetMemoryRead(const QString& a) { fMemoryRead = a; }
    const QString& MemoryWrite() const { return fMemoryWrite; }
    void SetMemoryWrite(const QString& a) { fMemoryWrite = a; }
    const QString& MemorySpecial() const { return fMemorySpecial; }
    void SetMemorySpecial(const QString& a) { fMemorySpecial = a; }
    const QStringList& MemTypesRead() const { return fMemTypesRead; }
    const QStringList& MemTypesWrite() const { return fMemTypesWrite; }
    const QStringList& MemTypesSpecial() const { return fMemTypesSpecial; }
    int32_t MemReadUsed() const { return fMemReadUsed; }
    int32_t MemReadTotal() const { return fMemReadTotal; }
    int32_t MemWriteUsed() const { return fMemWriteUsed; }
    int32_t MemWriteTotal() const { return fMemWriteTotal; }
    int32_t MemSpecUsed() const { return fMemSpecUsed; }
    int32_t MemSpecTotal() const { return fMemSpecTotal; }
    TqpPhoneBook& PhoneList() { return *fPhoneList; }
    const TqpPhoneBook& PhoneList() const { return *fPhoneList; }
    TqpPhoneBookType PhoneListType() const { return fPhoneListType; }
    void SetPhoneListType(TqpPhoneBookType a) { fPhoneListType = a; }
    // Phone-book memory names by type, rebuilt from the driver with the memory-type lists.
    const QList<std::pair<QString, int32_t>>& PhoneBookTypes() const { return slPhoneBookType; }
    // Name of the phone-book memory PhoneListType selects; "??" when the driver has none.
    QString PhoneBookMemName() const;
    TgsmATType GsmAT() const { return fGsmAT; }
    void SetGsmAT(TgsmATType a) { fGsmAT = a; }
    bool BatteryIsCharging() const { return fBatteryIsCharging; }
    int32_t BatteryLevel() const { return fBatteryLevel; }
    int32_t SignalQuality() const { return fSignalQuality; }
    int32_t SignalQualityMax() const { return fSignalQualityMax; }
    TGsmPinStatus PINStatus() const { return fPINStatus; }

    // ---- State stack ----
    void PushState(TgsmState s);
    // Removes the top entry (if any); returns the state that was current before.
    TgsmState PopState();
    // Empties the stack and pushes s.
    void SetState(TgsmState s);
    // Removes the topmost entry s, wherever it is on the stack; false when there is none.
    bool LeaveState(TgsmState s);
    // A notice's line (or a list item) read on top of the state under way, and left at its end.
    void EnterLineState(TgsmState s);
    void LeaveLineState();
    // The topmost state that is not such a line: the operation under way.
    TgsmState OperationState() const;
    TgsmState CurrentState() const;
    const QList<uint8_t>& StateStack() const { return lStateStack; }
    bool IsBusy() const { return CurrentState() != gsIdle; }

    // ---- Life cycle ----
    // With a port linked and Active: the opened handling again (FIFO emptied, initialisation restarted).
    void Update();
    // Accepted; has no effect.
    void Abort() {}

    // ---- PIN ----
    // Asks the modem now; returns the PIN status text ("Ready", "SIM PIN", ...).
    QString PINGetStatus();
    // Enters PIN now; true when the modem accepted it (after a 500 ms pause). False at once when PIN is empty.
    bool PINApply();

    // ---- Sending ----
    void SmsSend(const QString& aPhone, const QString& aText, bool aConfirm);
    // The caller keeps the record; ServiceCenter, Incoming, PartId and PartNumber are changed.
    void SmsSend(TqpPduSms& aPDU);
    // SmsSend(PhoneNumber, Text, false).
    void Send();
    // Waits up to 10 s for the outcome of the message sent last; true when it was reported sent.
    bool SmsSendWait();
    // Send, wait, return the reference text of the last sent report (" 45"); empty after a network error.
    QString SmsSendWaitRefID(const QString& aPhone, const QString& aText, bool aConfirm);
    QString SmsSendWaitRefID(TqpPduSms& aPDU);
    // Outcome of the last send: sDataUseful holds the reference text, idResponse the code 0 (sent) or
    // 3 (failed).
    const TATReply& ReplyLastSentSms() const { return *fReplyLastSentSms; }
    // PDUs queued for sending whose report is still outstanding, oldest first.
    QStringList SmsFifo() const;
    // The concatenation reference the next message gets.
    int32_t IdMultiPartPDU() const { return fIdMultiPartPDU; }

    // ---- Stored messages ----
    // Reads message Index of MemoryRead ("SM" when empty); returns the shared record (cleared when the
    // reply is too short, unchanged when the read failed).
    TqpPduSms* SmsGet(int32_t Index);
    QString SmsGetText(int32_t Index);
    bool SmsDelete(int32_t aIndex);
    // flWait: run the list synchronously (items arrive during the wait, the list state stays on the
    // stack); otherwise queue it and raise OnSmsListItem(empty, 0, none) at its end.
    void SmsList(bool flWait) { SmsList(flWait, ssAll); }
    void SmsList(bool flWait, TSmsStatus status);
    // Selects the three memories and reads their fill.
    void UpdateMemoryState();
    // The shared record received, read and listed messages are decoded into.
    TqpPduSms& PduSms() { return *fPduSms; }
    // New-message notices waiting for the processor to become idle.
    int32_t PendingNoticeCount() const { return static_cast<int32_t>(fPendingNotices.size()); }

    // ---- Device readings, diagnostics, calls ----
    // Read the battery (gsmGetBatteryStatus) or the signal (gsmGetSignalStatus) now; a failed read
    // leaves the properties as they were.
    void UpdateBatteryInfo();
    void UpdateSignalInfo();
    // Queues the driver's diagnostic commands; every step's reply comes through OnDiagnostic (a handler
    // that clears flBreak has the step sent again), then one end notice with empty texts.
    void RunDiagnostic();
    // Dials a voice call (gsmCallVoice); true when the modem accepted the dial command. A number with
    // characters outside a dial string (TS 27.007 6.2: 0-9 * # + A-D, the modifiers , T P ! W @ and
    // blanks)
    // is refused without sending anything.
    bool MakeCall(const QString& aPhoneNumber);
    // Answers an incoming call (gsmCallAnswer); ends the call (gsmCallHungup). Outcomes not reported.
    void AnswerCall();
    void Hungup();
    const QString& CallPhoneNumber() const { return fCallPhoneNumber; }

    // ---- Phone book ----
    // Starts reading the memory PhoneListType into PhoneList and returns: OnPhoneListProgress after every
    // record reply, OnPhoneListFinish when the reading has run to its end.
    void PhoneBookRead();
    // Selects the memory and reads its counts and limits (no records); synchronous.
    void UpdatePhoneListState();
    // Writes one entry at record number aIndex; the kind of number travels as the name suffix that
    // reading recognises ("/M" ...). A phone that is not a dial string, or a name with control characters
    // or double quotes (they would end the command's quoted field), is refused without sending anything.
    // PhoneList is not changed.
    bool PhoneBookWrite(const QString& aPhone, const QString& aName, int32_t aIndex,
                        TqpPhoneRecordType aType = prtUnknown);
    // Deletes the entry at record number aIndex; PhoneList is not changed.
    bool PhoneBookDel(int32_t aIndex);
    // Reply of the memory query: Used and Total from the step's field numbers (a range "1-250" gives 250).
    void ParseBookState(const QString& aText, const TATCommand* aStep);
    // Reply of the range query: MaxNumberLength and MaxCaptionLength from the step's field numbers.
    void ParseBookLimits(const QString& aText, const TATCommand* aStep);
    // One record reply into PhoneList (layout of the memory's driver row, else of aReadStep).
    void ParseBookRecord(const QString& aText, const TATCommand* aReadStep);
    // Field layout of record replies for the memory PhoneListType.
    TqpPhoneBookLayout PhoneBookLayout(const TATCommand* aReadStep) const;

    // ---- Reply parsers ----
    void ParseMemoryState(const QString& aText, TgsmMemForm aForm);
    // Reloads MemTypesWrite/Read/Special and the phone-book memory list from the current driver.
    void LoadMemoryTypes();
    // aStep: the driver step the reply answered (nothing happens unless it is the battery/signal step).
    void ParseBatteryReply(const QString& aText, const TATCommand* aStep);
    void ParseSignalReply(const QString& aText, const TATCommand* aStep);

    // ---- Processor operations the component refines ----
    // A synchronous exchange (these two and every operation built on them) takes its turn after a
    // running queue: it waits, the event loop running, until that queue has ended, and fails without
    // writing anything when that takes longer than TimeOut (at once inside a handler of that queue's own
    // replies, which the queue waits for). The queue and the state stack are left as they were.
    QString CmdSendAndWaitResult(const QByteArray& sAT) override;
    bool CmdExecute(int32_t aID) override;
    void CmdSend(const QByteArray& sAT) override;
    // Line tokens and placeholders in one pass over aText (ExpandPlaceholders).
    QString ExpandTokens(const QString& aText) override;
    // The values the placeholders take now.
    TgsmPlaceholderValues PlaceholderValues() const;
    // Error policy for queued sequences (see the .cpp).
    void DoError() override;

    // ---- Events ----
    TqpNotifyEvent OnAfterInit;
    TqpSmsNotifyEvent OnSmsReceived;
    TqpSmsNotifyEvent OnSmsSent;
    TqpSmsNotifyEvent OnSmsListItem;
    TqpGsmNotifyEvent OnRing;
    TqpGsmNotifyEvent OnUnsolicited;
    TqpGsmNotifyEvent OnGsmError;
    TqpNotifyEvent OnPhoneListFinish;
    TqpGsmProgressEvent OnPhoneListProgress;
    // OnDiagnostic (TqpDiagnosticEvent) is the processor's.
    TqpNotifyEvent OnGsmChangeState;

protected:
    // Port notices.
    void DoOpened() override { DoMediumOpened(); }
    void DoClosed() override { DoMediumClosed(); }
    virtual void DoMediumOpened();
    virtual void DoMediumClosed();

    // Processor hooks.
    bool DoCharReceived(uint8_t Ch) override;
    bool IsReplyError(const TATReply& aReply) override;
    void DoResponse(TATReply& aReply) override;
    bool DoReplyOK() override;
    void DoQueueFinished() override;
    void DoTimeOut() override;
    int32_t CommandIdOf(const TATCommand& aEntry) override;

    // Initialisation.
    virtual void BuildInitQueue();
    virtual void StartInit();
    // Notices.
    virtual void DoSmsNotify(const QString& aText);
    virtual void DoSmsDirectNotify(const QString& aText);
    virtual void DoRingNotify(const QString& aText);
    virtual void DoOtherNotify(const QString& aText);
    virtual void DoSmsSentNotify(const QString& aText);
    virtual void DoGsmError(const QString& aText);
    virtual void DoSmsListItem(const QString& aText);

private:
    enum TQueueKind { qkNone, qkInit, qkSend, qkList, qkDiagnostic, qkPhoneBook, qkOther };
    struct FifoEntry {
        QString pdu;
        uint64_t serial;
    };
    struct SentPart {
        int32_t lastEntry;  // queue index of the part's last step (the PDU)
        uint64_t serial;
    };
    struct PendingNotice {
        QString text;
        bool direct;
        bool nokiaMode;
    };

    void Log(int aLevel, const QByteArray& aText) const { LogAdd(aLevel, aText); }
    // Kinds of the lines read after a recognised header (result code -> state, what follows, handler).
    static std::span<const TqpNoticeKind> NoticeKinds();
    // A header of aKind was recognised: its line is read on top of the state under way.
    void BeginNoticeLine(const TqpNoticeKind& aKind);
    // One byte of a line of aKind; at its end the line's state is left and the text goes to its handler.
    void ReadNoticeByte(const TqpNoticeKind& aKind, uint8_t aCh);
    // One byte of a list item (header line and PDU line).
    void ReadListItemByte(uint8_t aCh);
    // Handlers of the table that are not notices' own: a new-message notice or a delivered message waits
    // for the processor to be idle; a network error ends the send's queue.
    void QueueStoredNotice(const QString& aText);
    void QueueDirectNotice(const QString& aText);
    void SmsErrorLine(const QString& aText);
    const TATCommand* StepOf(int32_t aDriverCmd) const;
    int32_t StepIdOf(int32_t aDriverCmd) const;
    bool DetectCurrentDriver();
    // The list item read so far is complete: its state is left and it is reported.
    void FinishListItem();
    // A reply of the initialisation queue: device strings, memories, readings, PIN state.
    void ApplyInitReply();
    // A completed diagnostic step; false when the handler wants it sent again.
    bool ApplyDiagnosticReply();
    // A reply of the phone-book reading; false when the read step is to be sent again.
    bool ApplyPhoneBookReply();
    // The state of a queue that stops or is given up without its end (diagnostics, phone-book reading).
    void LeaveQueueState();
    void StartQueue(TQueueKind aKind);
    void StartQueueNow(uint64_t aSerial);
    // Waits for a running queue to end (see CmdExecute), notices held back meanwhile; true when none runs.
    bool AwaitQueueEnd();
    // A recognised pattern that does not answer the exchange under way stopped the reply timer: it
    // goes on with the time that exchange has left.
    void KeepReplyTimeOut();
    // Character set of a phone-book operation that stopped early: the driver's step that restores it
    // (the operation's last +CSCS= step after the one that changed it) is still sent.
    bool RestoreCharsetInQueue();
    void RestoreCharsetAfter(int32_t aID, int32_t aStepsSent);
    // Writes one step and waits for its reply (a restoring step outside any queue).
    void SendAndWait(const QString& aText, int32_t aExpected);
    // The running queue ended early (error reply, time-out) or is abandoned for another.
    void QueueStoppedEarly();
    void AbandonRunningQueue();
    void FinishExchangeInFlight();
    void DropSendParts(bool aWrittenToo);
    // Removes and returns the oldest outstanding PDU.
    std::optional<QString> TakeFifoFirst();
    void ParseReadReply(const QByteArray& aRaw);
    bool ProcessorIdle() const;
    void ScheduleNotices(int aDelayMs = 0);
    void HandlePendingNotices();
    void ClearFifo();
    // Raises an event now, or, while received bytes are being handled, on the next turn of the event
    // loop: a handler may then run synchronous operations, whose replies neither this processor nor
    // the port deliver while a received chunk is still being handled.
    void RaiseEvent(std::function<void()> aRaise);
    void RaiseDeferredEvents();

    QString fText;
    QString fPhoneNumber;
    QString fDeviceManufacturer;
    QString fDeviceName;
    QString fDeviceIMEI;
    QString fDeviceIMSI;
    QString fDeviceVersion;
    std::unique_ptr<TqpPduSms> fPduSms;
    QStringList slReply;
    QString sSmsListItemData;
    QStringList fMemTypesWrite;
    QStringList fMemTypesRead;
    QStringList fMemTypesSpecial;
    QString fMemorySpecial;
    QString fMemoryWrite = QStringLiteral("SM");
    QString fMemoryRead = QStringLiteral("SM");
    int32_t fMemReadTotal = 0, fMemSpecTotal = 0, fMemSpecUsed = 0, fMemWriteUsed = 0, fMemWriteTotal = 0,
            fMemReadUsed = 0;
    bool flSmsNotifyNokiaMode = false;
    std::unique_ptr<TqpPhoneBook> fPhoneList;
    TqpPhoneBookType fPhoneListType = pltMem;
    QList<std::pair<QString, int32_t>> slPhoneBookType;
    QList<uint8_t> lStateStack;
    TgsmATType fGsmAT = gtNokia;
    QString fTmpSMSPdu;
    int32_t fTmpSMSLength = 0;
    int32_t fTmpSMSId = 0;
    int32_t fTmpRecNo = 0;
    QString fTmpRecPhone, fTmpRecName;
    bool fBatteryIsCharging = false;
    int32_t fBatteryLevel = 0;
    int32_t fSignalQuality = 0;
    int32_t fSignalQualityMax = 0;
    bool fAutodetect = true;
    int32_t fIdMultiPartPDU = 0;
    TgsmNewSmsMode fNewSmsMode = nsmNotifyOnly;
    int32_t fReplyLinesCnt = 0;  // line ends the list item being read waits for
    QString fCallPhoneNumber;
    TqpEvent hSmsSentEvent{false, false};
    QList<FifoEntry> slSmsFifo;
    QString fPIN;
    TGsmPinStatus fPINStatus = pinUnknown;
    bool fIgnoreInitErrors = false;
    TSmsStatus fGetSmsListStatus = ssUnRead;
    QString fInitCommands;
    std::unique_ptr<TATReply> fReplyLastSentSms;

    // Queue and notice bookkeeping of this implementation.
    TQueueKind fQueueKind = qkNone;
    bool fQueueRunning = false;
    QList<SentPart> fSentParts;  // parts of the send queue being run
    uint64_t fNextSerial = 1;
    int fSyncDepth = 0;  // synchronous operations under way
    bool fHandlingNotice = false;
    QList<PendingNotice> fPendingNotices;
    TqpNoticeReader fNoticeReader{NoticeKinds()};  // the line of a notice or a reply line, in one buffer
    QTimer fNoticeTimer;
    QByteArray fCarry;              // bytes of a foreign pattern recognised inside the awaited reply
    QByteArray fReplyBeforeNotice;  // awaited reply text that came before a notice's line, put back after it
    bool fNoticeLineEnded = false;  // the last byte ended a notice's line: a line feed next is the notice's
    bool fItemEndPending = false;   // a list item's PDU line has ended, unless its CR starts a pattern
    int32_t fItemHeldBytes = 0;     // bytes received since that CR
    int32_t fAbsorbIndex = -1;      // queue entry that waits for a late final OK
    QList<std::function<void()>> fDeferredEvents;
    QTimer fEventTimer;
    QElapsedTimer fReplyClock;  // since the last write
    uint64_t fSendCount = 0;    // writes so far
    uint64_t fQueueSerial = 0;  // changes whenever a queue starts or is given up
    int fQueueStepDepth = 0;    // a queue step's reply (and the handler it raises) is being applied
    bool fQueueStartPending = false;
    bool fQueueFailed = false;                     // the running queue only restores what the failed operation changed
    std::optional<TqpQueueEntry> fCharsetRestore;  // step the next queue sends first (reading given up)
};

}  // namespace qp
