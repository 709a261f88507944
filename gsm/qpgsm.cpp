// TqpGsm: construction, the command-name table and placeholders, the state stack, the life cycle tied to
// the port, deferred events and the processor hooks that route every reply and received byte to the
// operation under way (a notice's line to the notice reader, a list item's lines to the list). The rest
// lives beside this file, one concern each: qpgsm_queue.cpp (the command queue), qpgsm_init.cpp
// (detection, initialisation, PIN), qpgsm_send.cpp (sending, sent and error reports), qpgsm_notices.cpp
// (notices and the lines read like them), qpgsm_messages.cpp (stored messages, lists, memories),
// qpgsm_device.cpp (device readings, diagnostics, calls) and qpgsm_phonebook.cpp (phone book).
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include "drivers/builtindrivers.h"
#include "pdu/gsmalphabet.h"

#include <QDateTime>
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
// Codes of what a device says on its own, never an answer to a command: the notices of the table of
// kinds (a new message, a caller, a delivered message, another notice) and the ring.
bool IsUnsolicitedCode(const TqpNoticeReader& aReader, int32_t aCode)
{
    const TqpNoticeKind* kind = aReader.KindOf(aCode);
    return aCode == rcRing || (kind && kind->unsolicited);
}

// States that read an unsolicited notice up to its line end.
bool IsNoticeLine(const TqpNoticeReader& aReader, TgsmState s)
{
    const TqpNoticeKind* kind = aReader.KindIn(s);
    return kind && kind->unsolicited;
}

// Those, and the lines of replies read the same way (a sent message's reference, an error, a list item).
bool IsLineState(const TqpNoticeReader& aReader, TgsmState s)
{
    return s == gsSmsListItem || aReader.KindIn(s) != nullptr;
}
}  // namespace

void TqpGsm::EnterLineState(TgsmState s)
{
    // The line is read on top of the operation under way (a list, an initialisation, a reading), which
    // goes on once the line has ended: a notice between a command and its reply must not end it. A list
    // item keeps its place under a notice that came inside it; any other line cut short by another
    // pattern is replaced, never left on the stack.
    const TgsmState current = CurrentState();
    if (IsLineState(fNoticeReader, current) && !(current == gsSmsListItem && IsNoticeLine(fNoticeReader, s)))
        PopState();
    PushState(s);
}

void TqpGsm::LeaveLineState()
{
    if (IsLineState(fNoticeReader, CurrentState())) PopState();
}

TgsmState TqpGsm::OperationState() const
{
    for (qsizetype i = lStateStack.size() - 1; i >= 0; --i)
        if (!IsLineState(fNoticeReader, TgsmState(lStateStack[i]))) return TgsmState(lStateStack[i]);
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
    if (IsUnsolicitedCode(fNoticeReader, Driver()->Responses(aReply.idResponse).Tag)) return false;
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
        if (IsUnsolicitedCode(fNoticeReader, code)) {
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
    // The Nokia numbering of the memories comes with the header of a new-message notice (the pattern's data).
    if (code == rcSmsStored) flSmsNotifyNokiaMode = Driver()->Responses(aReply.idResponse).Data == 1;
    if (const TqpNoticeKind* kind = fNoticeReader.KindOf(code)) {
        BeginNoticeLine(*kind);
        return;
    }
    if (code == rcSmsListItem) {
        // Only a list under way has items; anywhere else the line is ignored.
        if (OperationState() == gsSmsList) {
            EnterLineState(gsSmsListItem);
            fReplyLinesCnt = 2;
            fItemEndPending = false;
            fItemHeldBytes = 0;
            sSmsListItemData.clear();
        }
        return;
    }
    // A pattern of another code while a reply is awaited: only a model's detection line (inside its
    // manufacturer reply) is part of that reply; a result code such as RING is a notice of its own and
    // never part of another reply's text.
    if (foreign && code == rcDetect) fCarry += aReply.sData;
    TqpCustomATProcessor::DoResponse(aReply);
}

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
    const TgsmState state = CurrentState();
    if (const TqpNoticeKind* kind = fNoticeReader.KindIn(state))
        ReadNoticeByte(*kind, Ch);
    else if (state == gsSmsListItem)
        ReadListItemByte(Ch);
    return false;
}

void TqpGsm::ReadListItemByte(uint8_t aCh)
{
    // Read as a delivered message's lines are (qpnoticereader.h): the PDU line may come after a notice
    // that came between it and its header, and a blank line before it ends nothing. Its CR ends the item
    // once the bytes after it are known to start no pattern (a RING or a notice inside the item takes the
    // CR back, DoResponse).
    if (feedTwoLineByte(sSmsListItemData, fReplyLinesCnt, aCh)) {
        fItemEndPending = true;
        fItemHeldBytes = 0;
    }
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

}  // namespace qp
