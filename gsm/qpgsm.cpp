// TqpGsm: construction, the command-name table and placeholders, the state stack, the life cycle tied to
// the port, the queue bookkeeping and the processor hooks that route every reply and received byte to the
// operation under way. The operations live beside this file, one concern each: qpgsm_init.cpp
// (detection, initialisation, PIN), qpgsm_send.cpp (sending, sent and error reports), qpgsm_notices.cpp
// (notices, stored messages, memories), qpgsm_device.cpp (device readings, diagnostics, calls) and
// qpgsm_phonebook.cpp (phone book).
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include "drivers/builtindrivers.h"
#include "pdu/gsmalphabet.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <array>
#include <utility>

namespace qp {

using namespace gsm_detail;

namespace {

// Operation and setting names of the driver texts and the ids the component gives them.
constexpr std::array<TgsmCommandName, 39> kCommandNames{{
    {"gsmInit", gsmInit},
    {"gsmDetect", gsmDetect},
    {"gsmGetModel", gsmGetModel},
    {"gsmGetIMEI", gsmGetIMEI},
    {"gsmGetVersion", gsmGetVersion},
    {"gsmGetManufacturer", gsmGetManufacturer},
    {"gsmSetTextMode", gsmSetTextMode},
    {"gsmSetPDUMode", gsmSetPDUMode},
    {"gsmGetBatteryStatus", gsmGetBatteryStatus},
    {"gsmGetSignalStatus", gsmGetSignalStatus},
    {"gsmSMSNotifyEnable", gsmSMSNotifyEnable},
    {"gsmRingNotifyEnable", gsmRingNotifyEnable},
    {"gsmSetSMSMem", gsmSetSMSMem},
    {"gsmGetSMSMem", gsmGetSMSMem},
    {"gsmDiagnostics", gsmDiagnostics},
    {"gsmSMSNotifyDirect", gsmSMSNotifyDirect},
    {"gsmGetPINStatus", gsmGetPINStatus},
    {"gsmSetPIN", gsmSetPIN},
    {"gsmGetIMSI", gsmGetIMSI},
    {"gsmSMSDirectConfirm", gsmSMSDirectConfirm},
    {"gsmSMSDelete", gsmSMSDelete},
    {"gsmSendSMSPdu", gsmSendSMSPdu},
    {"gsmSMSReadPDU", gsmSMSReadPDU},
    {"gsmSMSList", gsmSMSList},
    {"gsmPhoneBookDel", gsmPhoneBookDel},
    {"gsmPhoneBookWrite", gsmPhoneBookWrite},
    {"gsmPhoneBookRead", gsmPhoneBookRead},
    {"gsmSetPhoneBookMem", gsmSetPhoneBookMem},
    {"gsmGetPhoneBookMem", gsmGetPhoneBookMem},
    {"gsmGetPhoneBookMemRange", gsmGetPhoneBookMemRange},
    {"gsmSMSMemWrite", gsmSMSMemWrite},
    {"gsmSMSMemRead", gsmSMSMemRead},
    {"gsmSMSMemSpec", gsmSMSMemSpec},
    {"gsmPhoneBookMem", gsmPhoneBookMem},
    {"gsmCallVoice", gsmCallVoice},
    {"gsmCallData", gsmCallData},
    {"gsmCallFax", gsmCallFax},
    {"gsmCallAnswer", gsmCallAnswer},
    {"gsmCallHungup", gsmCallHungup},
}};

constexpr std::array<std::string_view, phCount> kPlaceholderNames{{
    "<SMSLen>",
    "<SMSPdu>",
    "<SMSid>",
    "<SMSrmem>",
    "<SMSwmem>",
    "<SMSsmem>",
    "<PhBkMem>",
    "<PhBkRecNo>",
    "<PhBkPhone>",
    "<PhBkName>",
    "<PhBkPhoneU>",
    "<PhBkNameU>",
    "<CallPhoneNumber>",
    "<PIN>",
    "<SmsStatus>",
}};

// The placeholder that starts at aText[at], or -1.
int placeholderAt(QStringView aText, qsizetype at)
{
    for (int p = 0; p < phCount; ++p) {
        const std::string_view name = kPlaceholderNames[size_t(p)];
        const qsizetype len = qsizetype(name.size());
        if (aText.size() - at < len) continue;
        if (aText.mid(at, len).compare(QLatin1String(name.data(), len), Qt::CaseInsensitive) == 0) return p;
    }
    return -1;
}

}  // namespace

// ---- Free helpers ---------------------------------------------------------------------------------

std::span<const std::string_view, phCount> GsmPlaceholderNames() { return kPlaceholderNames; }

QString ExpandPlaceholders(QStringView aText, const TgsmPlaceholderValues& aValues,
                           const std::function<QString(const QString&)>& aLiteral)
{
    QString out;
    qsizetype literalFrom = 0;
    auto flushLiteral = [&](qsizetype to) {
        if (to > literalFrom) {
            const QString literal = aText.mid(literalFrom, to - literalFrom).toString();
            out += aLiteral ? aLiteral(literal) : literal;
        }
    };
    for (qsizetype i = 0; i < aText.size();) {
        const int p = aText[i] == QLatin1Char('<') ? placeholderAt(aText, i) : -1;
        if (p < 0) {
            ++i;
            continue;
        }
        flushLiteral(i);
        out += aValues[size_t(p)];
        i += qsizetype(kPlaceholderNames[size_t(p)].size());
        literalFrom = i;
    }
    flushLiteral(aText.size());
    return out;
}

std::span<const TgsmCommandName> GsmCommandNames() { return kCommandNames; }

int32_t GsmCommandId(QStringView aName)
{
    return drivers::OperationIdOf(
        std::u16string_view(reinterpret_cast<const char16_t*>(aName.utf16()), size_t(aName.size())));
}

QString StripReplyPrefix(const QString& aText)
{
    const QString s = aText.trimmed();
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    if (s.startsWith(QLatin1Char('+')) && colon >= 0) return s.mid(colon + 1);
    return s;
}

QString ReplyField(const QString& aText, int32_t n)
{
    return QString::fromStdU16String(
        ExtractField(std::u16string_view(reinterpret_cast<const char16_t*>(aText.utf16()), size_t(aText.size())), n));
}

// ---- Construction ---------------------------------------------------------------------------------

TqpGsm::TqpGsm(QObject* parent)
    : TqpCustomATProcessor(parent), fPduSms(std::make_unique<TqpPduSms>(true)),
      fPhoneList(std::make_unique<TqpPhoneBook>()), fReplyLastSentSms(std::make_unique<TATReply>(this))
{
    SetLogPrefix("qpGsm: ");
    // Concatenation references of successive runs should not repeat: seed from the clock.
    fIdMultiPartPDU = static_cast<int32_t>(QDateTime::currentMSecsSinceEpoch() & 0x7FFFFFFF);

    fNoticeTimer.setSingleShot(true);
    connect(&fNoticeTimer, &QTimer::timeout, this, [this] { HandlePendingNotices(); });
    fEventTimer.setSingleShot(true);
    connect(&fEventTimer, &QTimer::timeout, this, [this] { RaiseDeferredEvents(); });

    drivers::InstallIncludeResolver();
    for (const auto& entry : drivers::Catalogue()) {
        const auto text = drivers::TextByName(entry.name);
        const QString caption = QString::fromStdU16String(std::u16string(entry.caption));
        AddDriverFromText(caption, text ? QString::fromLatin1(text->data(), qsizetype(text->size())) : QString());
    }
    SetDriverIndex(0);
    fAutodetect = true;
}

TqpGsm::~TqpGsm()
{
    fNoticeTimer.stop();
    fEventTimer.stop();
    QueueClear();
}

// ---- Command ids and placeholders -------------------------------------------------------------------

int32_t TqpGsm::CommandIdOf(const TATCommand& aEntry) { return drivers::OperationIdOf(aEntry.fName); }

TgsmPlaceholderValues TqpGsm::PlaceholderValues() const
{
    TgsmPlaceholderValues v;
    v[phSMSLen] = QString::number(fTmpSMSLength);
    v[phSMSPdu] = fTmpSMSPdu;
    v[phSMSid] = QString::number(fTmpSMSId);
    v[phSMSrmem] = fMemoryRead;
    v[phSMSwmem] = fMemoryWrite;
    v[phSMSsmem] = fMemorySpecial;
    v[phPhBkMem] = PhoneBookMemName();
    v[phPhBkRecNo] = QString::number(fTmpRecNo);
    v[phPhBkPhone] = fTmpRecPhone;
    v[phPhBkName] = fTmpRecName;
    v[phPhBkPhoneU] = QString::fromStdString(TextToUcs2Hex(fTmpRecPhone.toStdU16String()));
    v[phPhBkNameU] = QString::fromStdString(TextToUcs2Hex(fTmpRecName.toStdU16String()));
    v[phCallPhoneNumber] = fCallPhoneNumber;
    v[phPIN] = fPIN;
    v[phSmsStatus] = QString::number(int(fGetSmsListStatus));
    return v;
}

QString TqpGsm::ExpandTokens(const QString& aText)
{
    if (!aText.contains(QLatin1Char('<'))) return aText;
    return ExpandPlaceholders(aText, PlaceholderValues(),
                              [this](const QString& t) { return TqpCustomATProcessor::ExpandTokens(t); });
}

// ---- State stack ----------------------------------------------------------------------------------

void TqpGsm::PushState(TgsmState s)
{
    lStateStack.append(uint8_t(s));
    if (OnGsmChangeState) OnGsmChangeState(this);
}

TgsmState TqpGsm::PopState()
{
    const TgsmState before = CurrentState();
    if (!lStateStack.isEmpty()) lStateStack.removeLast();
    if (OnGsmChangeState) OnGsmChangeState(this);
    return before;
}

void TqpGsm::SetState(TgsmState s)
{
    lStateStack.clear();
    lStateStack.append(uint8_t(s));
    if (OnGsmChangeState) OnGsmChangeState(this);
}

bool TqpGsm::LeaveState(TgsmState s)
{
    const qsizetype i = lStateStack.lastIndexOf(uint8_t(s));
    if (i >= 0) lStateStack.removeAt(i);
    if (OnGsmChangeState) OnGsmChangeState(this);
    return i >= 0;
}

TgsmState TqpGsm::CurrentState() const { return lStateStack.isEmpty() ? gsIdle : TgsmState(lStateStack.last()); }

namespace {
// Codes of what a device says on its own, never an answer to a command: a new message, a caller, a
// delivered message, another notice, the ring.
bool IsUnsolicitedCode(int32_t aCode)
{
    return aCode == rcSmsStored || aCode == rcIncomingCall || aCode == rcSmsDirect || aCode == rcOtherNotice ||
           aCode == rcRing;
}

// States that read an unsolicited notice up to its line end.
bool IsNoticeLine(TgsmState s) { return s == gsSmsNotify || s == gsRing || s == gsOtherNotify || s == gsSmsDirect; }

// Those, and the lines of replies read the same way (a list item, a sent message's reference, an error).
bool IsLineState(TgsmState s)
{
    switch (s) {
    case gsSmsSentReply:
    case gsGsmError:
    case gsSmsNotify:
    case gsRing:
    case gsOtherNotify:
    case gsSmsDirect:
    case gsSmsListItem: return true;
    default: return false;
    }
}
}  // namespace

void TqpGsm::EnterLineState(TgsmState s)
{
    // The line is read on top of the operation under way (a list, an initialisation, a reading), which
    // goes on once the line has ended: a notice between a command and its reply must not end it. A list
    // item keeps its place under a notice that came inside it; any other line cut short by another
    // pattern is replaced, never left on the stack.
    const TgsmState current = CurrentState();
    if (IsLineState(current) && !(current == gsSmsListItem && IsNoticeLine(s))) PopState();
    PushState(s);
}

void TqpGsm::LeaveLineState()
{
    if (IsLineState(CurrentState())) PopState();
}

TgsmState TqpGsm::OperationState() const
{
    for (qsizetype i = lStateStack.size() - 1; i >= 0; --i)
        if (!IsLineState(TgsmState(lStateStack[i]))) return TgsmState(lStateStack[i]);
    return gsIdle;
}

// ---- Life cycle -----------------------------------------------------------------------------------

void TqpGsm::ClearFifo()
{
    slSmsFifo.clear();
    fSentParts.clear();
}

void TqpGsm::DoMediumOpened()
{
    TqpCustomATProcessor::DoOpened();
    ClearFifo();
    if (Active()) StartInit();
}

void TqpGsm::DoMediumClosed()
{
    fDeviceManufacturer.clear();
    fDeviceIMEI.clear();
    fDeviceVersion.clear();
    fDeviceName.clear();
    ClearFifo();
    TqpCustomATProcessor::DoClosed();
    // Nothing goes on without the port: the running queue is given up and every state of the operation
    // under way is left, so that the component is idle, and acts on notices, when the port opens again.
    // Notices still waiting are handled (their commands fail, their events are raised).
    AbandonRunningQueue();
    QueueClear();
    fATState = atIdle;
    fNoticeLineEnded = fItemEndPending = false;
    fCharsetRestore.reset();  // the modem starts from its profile when initialised again
    if (!lStateStack.isEmpty()) {
        lStateStack.clear();
        if (OnGsmChangeState) OnGsmChangeState(this);
    }
    ScheduleNotices();
}

void TqpGsm::Update()
{
    if (Comm() && Active()) DoMediumOpened();
}

void TqpGsm::FinishExchangeInFlight()
{
    // A queue's exchange that is still waiting for its reply is let end (its reply, an error or its
    // time-out) before another operation writes: a modem that writes the "+CMGS:" report and the final
    // OK in two reads would otherwise have that late OK credited to the command written next.
    if (!fQueueRunning || fATState != atQWaitReply || IsHandlingInput()) return;
    QPointer<TqpGsm> self(this);
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = qint64(TimeOut()) + kWaitSliceMs;
    // Short slices: the reply ends no loop by itself, and the next write should follow it closely.
    while (self && fQueueRunning && fATState == atQWaitReply && IsPortOpen() && clock.elapsed() < limit)
        RunEventLoop(2, nullptr);
}

bool TqpGsm::AwaitQueueEnd()
{
    if (!fQueueRunning) return true;
    // A synchronous operation under way: notices wait until it has had its turn.
    DepthGuard g(fSyncDepth);
    // Inside a handler of the running queue's own replies the queue cannot go on before the handler
    // returns: waiting would only use up the time-out.
    if (IsHandlingInput()) {
        Log(dlDetail, "Busy: a queue runs; nothing sent");
        return false;
    }
    QPointer<TqpGsm> self(this);
    QElapsedTimer clock;
    clock.start();
    // A step in flight times out within TimeOut of its write, which came before this call: a queue that
    // hangs on it has ended by then.
    const qint64 limit = qint64(TimeOut()) + kWaitSliceMs;
    while (self && fQueueRunning && IsPortOpen() && clock.elapsed() < limit)
        RunEventLoop(int(std::clamp<qint64>(limit - clock.elapsed(), 1, kWaitSliceMs)), nullptr);
    if (!self) return false;
    if (fQueueRunning) {
        Log(dlDetail, "Busy: the running queue did not end within the time-out; nothing sent");
        return false;
    }
    return IsPortOpen();
}

void TqpGsm::CmdSend(const QByteArray& sAT)
{
    TqpCustomATProcessor::CmdSend(sAT);
    if (!sAT.isEmpty() && fATState == atWaitReply && IsPortOpen()) {
        ++fSendCount;
        fReplyClock.start();
    }
}

void TqpGsm::KeepReplyTimeOut()
{
    const qint64 spent = fReplyClock.isValid() ? fReplyClock.elapsed() : 0;
    // At least 1 ms: an exchange whose time is up times out on the next turn of the event loop.
    TimerStart(int(std::clamp<qint64>(qint64(TimeOut()) - spent, 1, INT32_MAX)));
}

QString TqpGsm::CmdSendAndWaitResult(const QByteArray& sAT)
{
    QString r;
    {
        DepthGuard g(fSyncDepth);
        if (AwaitQueueEnd()) r = TqpCustomATProcessor::CmdSendAndWaitResult(sAT);
    }
    if (fSyncDepth == 0) ScheduleNotices();
    // The events of the exchange have come when it returns.
    if (!IsHandlingInput()) RaiseDeferredEvents();
    return r;
}

bool TqpGsm::CmdExecute(int32_t aID)
{
    bool r = false;
    {
        DepthGuard g(fSyncDepth);
        if (AwaitQueueEnd()) r = TqpCustomATProcessor::CmdExecute(aID);
    }
    if (fSyncDepth == 0) ScheduleNotices();
    // The events of the exchange have come when it returns.
    if (!IsHandlingInput()) RaiseDeferredEvents();
    return r;
}

// ---- Driver steps ---------------------------------------------------------------------------------

const TATCommand* TqpGsm::StepOf(int32_t aDriverCmd) const
{
    const TqpCustomATDriver* d = Driver();
    if (!d || aDriverCmd < 0 || aDriverCmd >= d->CommandCount()) return nullptr;
    return &d->Commands(aDriverCmd);
}

int32_t TqpGsm::StepIdOf(int32_t aDriverCmd) const
{
    const TATCommand* c = StepOf(aDriverCmd);
    return c ? c->idCmd : 0;
}

// ---- Queue bookkeeping ----------------------------------------------------------------------------

void TqpGsm::StartQueue(TQueueKind aKind)
{
    fQueueKind = aKind;
    fQueueRunning = true;
    fQueueFailed = false;
    fAbsorbIndex = -1;
    const uint64_t serial = ++fQueueSerial;
    if (fQueueStepDepth > 0 || IsHandlingInput()) {
        // Started by a handler while received bytes are handled (a step's reply of the previous queue):
        // the processor is still completing that step and would take the new queue's first write for
        // the old queue's next one. The new queue starts on the next turn of the event loop.
        fQueueStartPending = true;
        QTimer::singleShot(0, this, [this, serial] { StartQueueNow(serial); });
        return;
    }
    StartQueueNow(serial);
}

void TqpGsm::StartQueueNow(uint64_t aSerial)
{
    if (aSerial != fQueueSerial) return;  // given up or replaced meanwhile
    fQueueStartPending = false;
    if (fCharsetRestore) {
        // A phone-book operation this queue replaced left the modem in its character set.
        const TqpQueueEntry restore = *std::exchange(fCharsetRestore, std::nullopt);
        const TATCommand* step = StepOf(restore.idDriverCmd);
        QPointer<TqpGsm> self(this);
        SendAndWait(restore.Text, step ? step->idExpectedReply : rcOK);
        if (!self || aSerial != fQueueSerial) return;
    }
    QueueStart();
}

namespace {

// A step that selects the character set (TS 27.007 5.5 +CSCS).
bool isCharsetStep(QStringView aText) { return aText.contains(QLatin1String("+CSCS="), Qt::CaseInsensitive); }

// Of aCount steps (aTextOf(i) the text of step i), the one that restores the character set when step
// aFailed failed: the last +CSCS= step, when aFailed lies after the first one (which changed the set)
// and before it. Only then is the modem left in the other set; -1 otherwise. aAnswered: step aFailed
// was answered (an operation given up after it), so the first step itself counts as having changed it.
template <class TextOf>
int32_t charsetRestoreStep(int32_t aCount, int32_t aFailed, TextOf aTextOf, bool aAnswered = false)
{
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < aCount; ++i) {
        if (!isCharsetStep(aTextOf(i))) continue;
        if (first < 0) first = i;
        last = i;
    }
    const bool changed = aAnswered ? aFailed >= first : aFailed > first;
    return first >= 0 && changed && aFailed < last ? last : -1;
}

}  // namespace

void TqpGsm::LeaveQueueState()
{
    // A queue that ends without its end notice (time-out, error reply, another operation taking over)
    // leaves its state, or the component would stay busy for good: after a diagnostic run it would no
    // longer act on notices, after a list or a send nobody would see the modem settle again. A stopped
    // initialisation keeps its state: the device is not ready until it is initialised again.
    if (fQueueKind == qkList && CurrentState() == gsSmsListItem) {
        // The last item read whole is still reported; one the stop cut short is dropped.
        if (fItemEndPending)
            FinishListItem();
        else
            LeaveLineState();
    }
    TgsmState own = gsIdle;
    switch (fQueueKind) {
    case qkSend: own = gsSmsSend; break;
    case qkList: own = gsSmsList; break;
    case qkDiagnostic: own = gsDiagnostic; break;
    case qkPhoneBook: own = gsPhoneBookRead; break;
    default: break;
    }
    if (own != gsIdle && OperationState() == own) LeaveState(own);
}

void TqpGsm::QueueStoppedEarly()
{
    fAbsorbIndex = -1;
    if (!fQueueRunning) return;
    fQueueRunning = false;
    fQueueFailed = false;
    if (fQueueKind == qkSend) DropSendParts(true);
    LeaveQueueState();
    fQueueKind = qkNone;
    ScheduleNotices();
}

void TqpGsm::AbandonRunningQueue()
{
    if (fQueueRunning && fQueueKind == qkSend) DropSendParts(false);
    if (fQueueRunning && fQueueKind == qkPhoneBook && !fQueueFailed) {
        // A reading given up between the step that changed the character set and the one that
        // restores it: the next queue restores it first.
        const int32_t last = charsetRestoreStep(
            int32_t(slCommands.size()), fCommandIndex - 1,
            [this](int32_t i) { return QStringView(slCommands[i].Text); }, true);
        if (last >= 0) fCharsetRestore = slCommands[last];
    }
    if (fQueueRunning) LeaveQueueState();
    fQueueRunning = false;
    fQueueKind = qkNone;
    fQueueFailed = false;
    fQueueStartPending = false;
    ++fQueueSerial;
    fAbsorbIndex = -1;
}

bool TqpGsm::RestoreCharsetInQueue()
{
    if (!fQueueRunning || fQueueKind != qkPhoneBook || fQueueFailed) return false;
    const int32_t last = charsetRestoreStep(int32_t(slCommands.size()), fCommandIndex - 1,
                                            [this](int32_t i) { return QStringView(slCommands[i].Text); });
    if (last < 0) return false;
    const TqpQueueEntry restore = slCommands[last];
    fQueueFailed = true;
    fAbsorbIndex = -1;
    ++fQueueSerial;
    QueueClear();
    slCommands.append(restore);
    QueueStart();
    return true;
}

void TqpGsm::RestoreCharsetAfter(int32_t aID, int32_t aStepsSent)
{
    const TqpCustomATDriver* d = Driver();
    QList<int32_t> steps;  // the operation's driver commands, step 1 first
    for (int32_t c; (c = d->IndexOfCommand(aID, int32_t(steps.size()) + 1)) >= 0;) steps.append(c);
    // The step that failed is the last one written.
    const int32_t last = charsetRestoreStep(int32_t(steps.size()), aStepsSent - 1, [&](int32_t i) {
        return QString::fromStdU16String(d->Commands(steps[i]).fCommand);
    });
    if (last < 0) return;
    const TATCommand& restore = d->Commands(steps[last]);
    SendAndWait(ExpandTokens(QString::fromStdU16String(restore.fCommand)), restore.idExpectedReply);
}

void TqpGsm::SendAndWait(const QString& aText, int32_t aExpected)
{
    if (!IsPortOpen()) return;
    Log(dlDetail, "cmd: " + MaskSecrets(toWire(aText)));
    DepthGuard g(fSyncDepth);
    CmdSend(toWire(aText));
    SetExpectedReply(aExpected);
    WaitReply();
}

// ---- Received bytes and deferred events ---------------------------------------------------------------

void TqpGsm::RaiseEvent(std::function<void()> aRaise)
{
    // While a chunk is being handled, the bytes that follow are held back until it is done, so a
    // synchronous operation run by a handler now would never see its reply.
    // Events already waiting keep their order.
    if (IsHandlingInput() || !fDeferredEvents.isEmpty()) {
        fDeferredEvents.append(std::move(aRaise));
        if (!fEventTimer.isActive()) fEventTimer.start(0);
        return;
    }
    aRaise();
}

void TqpGsm::RaiseDeferredEvents()
{
    if (IsHandlingInput()) {
        fEventTimer.start(1);  // the timer ran inside a handler's wait: try once that chunk is done
        return;
    }
    QPointer<TqpGsm> self(this);
    while (self && !fDeferredEvents.isEmpty()) {
        const std::function<void()> raise = fDeferredEvents.takeFirst();
        raise();  // may destroy the component
    }
}

// ---- Processor hooks ------------------------------------------------------------------------------

bool TqpGsm::IsReplyError(const TATReply& aReply)
{
    if (OperationState() != gsAutodetect) return TqpCustomATProcessor::IsReplyError(aReply);
    // Detection: the reply must be the step's expected code, and a pattern of the step's own number. A
    // notice that comes meanwhile answers no step.
    if (aReply.idResponse < 0 || aReply.idResponse >= Driver()->ResponseCount()) return true;
    if (IsUnsolicitedCode(Driver()->Responses(aReply.idResponse).Tag)) return false;
    const TCommEventNew& pattern = Driver()->Responses(aReply.idResponse);
    const TATCommand* step = StepOf(aReply.idDriverCmd);
    const int32_t expected = step ? step->idExpectedReply : fExpectedReplyID;
    if (pattern.Tag != expected) return true;
    if (step && pattern.iOrder != step->idOrder) return true;
    return false;
}

void TqpGsm::DoResponse(TATReply& aReply)
{
    const int32_t code = ResponseCode(aReply.idResponse);
    const bool foreign = fATState != atIdle && code != fExpectedReplyID;
    // Recognising the pattern stopped the reply timer. A notice or a line of another code does not
    // answer the exchange under way: its time-out runs on from where it was, in every state, so a
    // queue cannot hang on a reply that never comes, however often the device speaks meanwhile.
    if (foreign) KeepReplyTimeOut();
    if (OperationState() == gsDiagnostic) {
        TqpCustomATProcessor::DoResponse(aReply);
        return;
    }
    const qsizetype len = aReply.idResponse >= 0 ? Driver()->Responses(aReply.idResponse).Len() : 0;
    // A pattern of another code inside the awaited reply (a notice, RING, NO CARRIER, a list item's
    // header): the reply's text before it stays the reply's. The processor clears the working reply
    // once a pattern has been handled; DoCharReceived puts the text back. A model's detection line is
    // carried whole instead (below).
    if (foreign && code != rcDetect)
        fReplyBeforeNotice = aReply.sData.left(std::max<qsizetype>(0, aReply.sData.size() - len));
    if (CurrentState() == gsSmsListItem) {
        if (IsUnsolicitedCode(code)) {
            // A notice inside a list item: the item is kept under the notice's line, without the bytes
            // of the notice's pattern it took for its own (a line end among them included).
            const qsizetype taken = std::max<qsizetype>(0, len - 1 - fItemHeldBytes);
            sSmsListItemData.chop(std::min(sSmsListItemData.size(), taken));
            fReplyLinesCnt = sSmsListItemData.contains(QChar(13)) ? 1 : 2;
            fItemEndPending = false;
            fItemHeldBytes = 0;
        } else if (fItemEndPending) {
            FinishListItem();  // the item ended before this pattern (the next item, the final OK)
        }
    }
    switch (code) {
    case rcSmsSent:
        EnterLineState(gsSmsSentReply);
        sSmsSentNotifyData.clear();
        break;
    case rcSmsError:
        EnterLineState(gsGsmError);
        sGsmErrorNotifyData.clear();
        break;
    case rcSmsStored:
        flSmsNotifyNokiaMode = Driver()->Responses(aReply.idResponse).Data == 1;
        EnterLineState(gsSmsNotify);
        sSmsNotifyData.clear();
        break;
    case rcIncomingCall:
        EnterLineState(gsRing);
        sRingNotifyData.clear();
        break;
    case rcSmsListItem:
        // Only a list under way has items; anywhere else the line is ignored.
        if (OperationState() == gsSmsList) {
            EnterLineState(gsSmsListItem);
            fReplyLinesCnt = 2;
            fItemEndPending = false;
            fItemHeldBytes = 0;
            sSmsListItemData.clear();
        }
        break;
    case rcSmsDirect:
        EnterLineState(gsSmsDirect);
        fReplyLinesCnt = 2;
        sSmsNotifyData.clear();
        break;
    case rcOtherNotice:
        EnterLineState(gsOtherNotify);
        sOtherNotifyData.clear();
        break;
    default:
        // A pattern of another code while a reply is awaited: only a model's detection line (inside its
        // manufacturer reply) is part of that reply; a result code such as RING is a notice of its own
        // and never part of another reply's text.
        if (foreign && code == rcDetect) fCarry += aReply.sData;
        TqpCustomATProcessor::DoResponse(aReply);
        break;
    }
}

namespace {
// The second line of a two-line notice or list item (after its header's CR) holds no text yet.
bool SecondLineBlank(const QString& aData)
{
    const qsizetype cr = aData.indexOf(QChar(13));
    for (qsizetype i = cr + 1; i < aData.size(); ++i)
        if (aData[i] != QChar(13) && aData[i] != QChar(10)) return false;
    return true;
}
}  // namespace

void TqpGsm::FinishListItem()
{
    fItemEndPending = false;
    fItemHeldBytes = 0;
    LeaveLineState();
    DoSmsListItem(sSmsListItemData);
}

bool TqpGsm::DoCharReceived(uint8_t Ch)
{
    if (TqpCustomATProcessor::DoCharReceived(Ch)) {
        if (!fReplyBeforeNotice.isEmpty()) PrependReplyText(std::exchange(fReplyBeforeNotice, {}));
        fNoticeLineEnded = false;
        return true;
    }
    // The line feed after a notice's line end is the notice's too: neither the reply nor a list item
    // it came inside takes it.
    if (std::exchange(fNoticeLineEnded, false) && Ch == 10) {
        DropLastReplyByte();
        return false;
    }
    if (fItemEndPending) {
        if (Driver()->MatchedPrefixLength() > ++fItemHeldBytes) return false;
        FinishListItem();  // what came after its CR starts no pattern
    }
    // A notice's text is no part of the reply it came in front of (a model name read during the
    // initialisation would carry it).
    if (IsNoticeLine(CurrentState())) DropLastReplyByte();
    const QChar c = QChar(char16_t(Ch));
    const bool cr = Ch == 13;
    if (cr && IsNoticeLine(CurrentState()) && CurrentState() != gsSmsDirect) fNoticeLineEnded = true;
    switch (CurrentState()) {
    case gsSmsSentReply:
        if (!cr) {
            sSmsSentNotifyData.append(c);
        } else {
            LeaveLineState();
            DoSmsSentNotify(sSmsSentNotifyData);
        }
        break;
    case gsGsmError:
        if (!cr) {
            sGsmErrorNotifyData.append(c);
        } else {
            LeaveLineState();
            DoGsmError(sGsmErrorNotifyData);
            // "+CMS ERROR" is the final result of a send's step (TS 27.005 3.2.5): no OK follows, so the
            // queue ends here as on ERROR instead of waiting for its time-out.
            if (fQueueRunning && fQueueKind == qkSend && fATState == atQWaitReply) DoError();
        }
        break;
    case gsSmsNotify:
        if (!cr) {
            sSmsNotifyData.append(c);
        } else {
            LeaveLineState();
            fPendingNotices.append({sSmsNotifyData, false, flSmsNotifyNokiaMode});
            ScheduleNotices();
        }
        break;
    case gsRing:
        if (!cr) {
            sRingNotifyData.append(c);
        } else {
            LeaveLineState();
            DoRingNotify(sRingNotifyData);
        }
        break;
    case gsOtherNotify:
        if (!cr) {
            sOtherNotifyData.append(c);
        } else {
            LeaveLineState();
            DoOtherNotify(sOtherNotifyData);
        }
        break;
    case gsSmsDirect:
        // A blank line before the PDU line (a CR LF of a pattern that did not come) ends nothing.
        if (cr && fReplyLinesCnt == 1 && SecondLineBlank(sSmsNotifyData)) {
            sSmsNotifyData.append(c);
            break;
        }
        sSmsNotifyData.append(c);
        if (cr && --fReplyLinesCnt <= 0) {
            LeaveLineState();
            fNoticeLineEnded = true;
            fPendingNotices.append({sSmsNotifyData, true, flSmsNotifyNokiaMode});
            ScheduleNotices();
        }
        break;
    case gsSmsListItem:
        // As above: the PDU line may come after a notice that came between it and its header. Its CR
        // ends the item once the bytes after it are known to start no pattern (a RING or a notice
        // inside the item takes the CR back, DoResponse).
        if (cr && fReplyLinesCnt == 1 && SecondLineBlank(sSmsListItemData)) {
            sSmsListItemData.append(c);
            break;
        }
        sSmsListItemData.append(c);
        if (cr && --fReplyLinesCnt <= 0) {
            fItemEndPending = true;
            fItemHeldBytes = 0;
        }
        break;
    default: break;
    }
    return false;
}

bool TqpGsm::DoReplyOK()
{
    if (fAbsorbIndex >= 0 && fCommandIndex - 1 == fAbsorbIndex) fAbsorbIndex = -1;
    bool done = true;
    if (fATState == atQWaitReply) {
        DepthGuard step(fQueueStepDepth);
        switch (OperationState()) {
        case gsInit: ApplyInitReply(); break;
        case gsDiagnostic: done = ApplyDiagnosticReply(); break;
        case gsPhoneBookRead: done = ApplyPhoneBookReply(); break;
        default: break;
        }
    }
    fCarry.clear();
    // Declining the step has the processor send the same entry again.
    return TqpCustomATProcessor::DoReplyOK() && done;
}

void TqpGsm::DoError()
{
    const TgsmState state = OperationState();
    if (state == gsInit && StepIdOf(WorkingReply().idDriverCmd) == gsmSetPIN) Log(dlSimple, "Enter PIN/PUK is failed!");
    const bool queued = fATState == atQWaitReply;
    const bool goOn = queued && ((state == gsInit && fIgnoreInitErrors) || state == gsDiagnostic ||
                                 (state == gsPhoneBookRead && (fCommandIndex == 6 || fCommandIndex == 7)));
    if (goOn) {
        QueueNext();
        return;
    }
    fCarry.clear();
    TqpCustomATProcessor::DoError();
    if (queued && RestoreCharsetInQueue()) return;
    if (queued) QueueStoppedEarly();
    ScheduleNotices();
}

void TqpGsm::DoTimeOut()
{
    fCarry.clear();
    if (fAbsorbIndex >= 0 && fQueueRunning) {
        // No late final OK came: go on with the next entry.
        if (fATState == atQWaitReply && fCommandIndex - 1 == fAbsorbIndex) {
            TimerStop();
            QueueNext();
        } else {
            TimerStart(kFinalOkWaitMs);  // the entry waits for the pause after the last reply
        }
        return;
    }
    const bool queued = fATState == atQWaitReply;
    TqpCustomATProcessor::DoTimeOut();
    if (queued && RestoreCharsetInQueue()) return;
    if (queued) QueueStoppedEarly();
    ScheduleNotices();
}

void TqpGsm::DoQueueFinished()
{
    // The end of a queue that was given up or replaced (a handler of its last step started other work,
    // or closed the port) is not this component's: the new queue, if any, runs on.
    if (fQueueStartPending || !fQueueRunning) return;
    // Parts the queue never wrote (the port closed) will not be reported.
    if (fQueueKind == qkSend) DropSendParts(false);
    // A phone-book operation that failed and only restored the character set ends without its event.
    const bool failed = fQueueFailed;
    fQueueRunning = false;
    fQueueKind = qkNone;
    fQueueFailed = false;
    // The queue's state is left, the "Queue finished" line written and the end event raised together
    // (on the next turn of the event loop when received bytes are being handled): whoever sees the
    // state gone also sees the event. An operation started in between keeps its own state on top; a
    // notice read meanwhile has left the stack as it found it.
    const TgsmState ending = OperationState();
    RaiseEvent([this, ending, failed] {
        const bool left = LeaveState(ending);
        TqpCustomATProcessor::DoQueueFinished();
        if (!left || failed) return;
        if (ending == gsInit) {
            if (OnAfterInit) OnAfterInit(this);
        } else if (ending == gsSmsList) {
            if (OnSmsListItem) OnSmsListItem(this, QString(), 0, nullptr);
        } else if (ending == gsDiagnostic) {
            bool flBreak = false;
            if (OnDiagnostic) OnDiagnostic(this, QString(), QString(), flBreak);
        } else if (ending == gsPhoneBookRead) {
            if (OnPhoneListFinish) OnPhoneListFinish(this);
        }
    });
    ScheduleNotices();
}

}  // namespace qp
