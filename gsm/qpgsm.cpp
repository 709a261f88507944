#include "gsm/qpgsm.h"

#include "drivers/builtindrivers.h"
#include "pdu/gsmalphabet.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>

#include <algorithm>
#include <array>

namespace qp {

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

// PIN markers of +CPIN? replies (TS 27.007 8.3), searched in this order. The trailing CR keeps
// ": SIM PIN" from matching a "SIM PIN2" reply.
struct PinMarker {
    const char* marker;
    TGsmPinStatus status;
};
constexpr std::array<PinMarker, 8> kPinMarkers{{
    {" ERROR:", pinError},
    {": READY\r", pinReady},
    {": SIM PIN\r", pinPIN},
    {": SIM PUK\r", pinPUK},
    {": SIM PIN2\r", pinPIN2},
    {": SIM PUK2\r", pinPUK2},
    {": PH-SIM PIN\r", pinPhSimPIN},
    {": PH-NET PIN\r", pinPhNetPIN},
}};

constexpr std::array<const char*, 9> kPinStatusTexts{
    {"Unknown", "Error", "Ready", "SIM PIN", "SIM PUK", "SIM PIN2", "SIM PUK2", "PH-SIM PIN", "PH-NET PIN"}};

// Wire bytes are characters of the same code.
QString fromWire(const QByteArray& b) { return QString::fromLatin1(b); }
QByteArray toWire(const QString& s) { return s.toLatin1(); }

// Decimal integer or aDefault (surrounding blanks allowed).
int32_t toIntDef(const QString& s, int32_t aDefault)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok, 10);
    return ok ? v : aDefault;
}

// Splits at CR LF, CR or LF the way a text list does: a line break at the very end adds no empty line.
QStringList splitLines(const QString& aText)
{
    QStringList out;
    QString cur;
    bool pending = false;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const QChar c = aText[i];
        if (c == QChar(13) || c == QChar(10)) {
            out.append(cur);
            cur.clear();
            pending = false;
            if (c == QChar(13) && i + 1 < aText.size() && aText[i + 1] == QChar(10)) ++i;
        } else {
            cur.append(c);
            pending = true;
        }
    }
    if (pending) out.append(cur);
    return out;
}

struct DepthGuard {
    int& d;
    explicit DepthGuard(int& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
};

}  // namespace

// ---- Free helpers ---------------------------------------------------------------------------------

std::span<const TgsmCommandName> GsmCommandNames() { return kCommandNames; }

int32_t GsmCommandId(QStringView aName)
{
    return drivers::OperationIdOf(std::u16string_view(reinterpret_cast<const char16_t*>(aName.utf16()), size_t(aName.size())));
}

TGsmPinStatus MatchPinStatus(const QByteArray& aRaw)
{
    for (const auto& m : kPinMarkers)
        if (aRaw.contains(m.marker)) return m.status;
    return pinUnknown;
}

QString PinStatusText(TGsmPinStatus aStatus)
{
    const int i = int(aStatus);
    if (i < 0 || i >= int(kPinStatusTexts.size())) return QString();
    return QString::fromLatin1(kPinStatusTexts[size_t(i)]);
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
    return QString::fromStdU16String(ExtractField(std::u16string_view(reinterpret_cast<const char16_t*>(aText.utf16()),
                                                                      size_t(aText.size())),
                                                  n));
}

// ---- Construction ---------------------------------------------------------------------------------

TqpGsm::TqpGsm(QObject* parent)
    : TqpCustomATProcessor(parent),
      fPduSms(std::make_unique<TqpPduSms>(true)),
      fPhoneList(std::make_unique<TqpPhoneBook>()),
      fReplyLastSentSms(std::make_unique<TATReply>(this))
{
    SetLogPrefix("qpGsm: ");
    // Concatenation references of successive runs should not repeat: seed from the clock.
    fIdMultiPartPDU = static_cast<int32_t>(QDateTime::currentMSecsSinceEpoch() & 0x7FFFFFFF);

    fNoticeTimer.setSingleShot(true);
    connect(&fNoticeTimer, &QTimer::timeout, this, [this] { HandlePendingNotices(); });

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
    QueueClear();
}

// ---- Command ids and placeholders -------------------------------------------------------------------

int32_t TqpGsm::CommandIdOf(const TATCommand& aEntry) { return drivers::OperationIdOf(aEntry.fName); }

QString TqpGsm::PhoneBookMemName() const
{
    for (const auto& p : slPhoneBookType)
        if (p.second == int32_t(fPhoneListType)) return p.first;
    return QStringLiteral("??");
}

QString TqpGsm::ExpandTokens(const QString& aText)
{
    QString s = TqpCustomATProcessor::ExpandTokens(aText);
    if (!s.contains(QLatin1Char('<'))) return s;
    auto rep = [&s](const char* name, const QString& value) {
        s.replace(QLatin1String(name), value, Qt::CaseInsensitive);
    };
    rep("<SMSLen>", QString::number(fTmpSMSLength));
    rep("<SMSPdu>", fTmpSMSPdu);
    rep("<SMSid>", QString::number(fTmpSMSId));
    rep("<SMSrmem>", fMemoryRead);
    rep("<SMSwmem>", fMemoryWrite);
    rep("<SMSsmem>", fMemorySpecial);
    rep("<PhBkMem>", PhoneBookMemName());
    rep("<PhBkRecNo>", QString::number(fTmpRecNo));
    rep("<PhBkPhone>", fTmpRecPhone);
    rep("<PhBkName>", fTmpRecName);
    rep("<PhBkPhoneU>", QString::fromStdString(TextToUcs2Hex(fTmpRecPhone.toStdU16String())));
    rep("<PhBkNameU>", QString::fromStdString(TextToUcs2Hex(fTmpRecName.toStdU16String())));
    rep("<CallPhoneNumber>", fCallPhoneNumber);
    rep("<PIN>", fPIN);
    rep("<SmsStatus>", QString::number(int(fGetSmsListStatus)));
    return s;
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

TgsmState TqpGsm::CurrentState() const
{
    return lStateStack.isEmpty() ? gsIdle : TgsmState(lStateStack.last());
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
    // A queue cannot go on without the port; notices still waiting are handled (their commands fail,
    // their events are raised).
    fQueueRunning = false;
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

void TqpGsm::TakeOverQueue()
{
    FinishExchangeInFlight();
    // A synchronous exchange takes the processor over: the rest of the queue will not go on, so it no
    // longer counts as running, and an entry scheduled after the pause is dropped.
    if (fQueueRunning) {
        AbandonRunningQueue();
        QueueClear();
    }
}

QString TqpGsm::CmdSendAndWaitResult(const QByteArray& sAT)
{
    TakeOverQueue();
    QString r;
    {
        DepthGuard g(fSyncDepth);
        r = TqpCustomATProcessor::CmdSendAndWaitResult(sAT);
    }
    if (fSyncDepth == 0) ScheduleNotices();
    return r;
}

bool TqpGsm::CmdExecute(int32_t aID)
{
    TakeOverQueue();
    bool r;
    {
        DepthGuard g(fSyncDepth);
        r = TqpCustomATProcessor::CmdExecute(aID);
    }
    if (fSyncDepth == 0) ScheduleNotices();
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
    fAbsorbIndex = -1;
    QueueStart();
}

void TqpGsm::DropSendParts(bool aWrittenToo)
{
    // A part whose PDU was never written will never be reported; with aWrittenToo (the queue failed)
    // a written part whose report has not come is given up as well, so that later reports are
    // matched with their own messages.
    for (const SentPart& p : std::as_const(fSentParts)) {
        const bool written = fCommandIndex > p.lastEntry;
        if (written && !aWrittenToo) continue;
        for (qsizetype i = 0; i < slSmsFifo.size(); ++i) {
            if (slSmsFifo[i].serial == p.serial) {
                slSmsFifo.removeAt(i);
                break;
            }
        }
    }
    fSentParts.clear();
}

void TqpGsm::QueueStoppedEarly()
{
    fAbsorbIndex = -1;
    if (!fQueueRunning) return;
    fQueueRunning = false;
    if (fQueueKind == qkSend) DropSendParts(true);
    fQueueKind = qkNone;
    ScheduleNotices();
}

void TqpGsm::AbandonRunningQueue()
{
    if (fQueueRunning && fQueueKind == qkSend) DropSendParts(false);
    fQueueRunning = false;
    fQueueKind = qkNone;
    fAbsorbIndex = -1;
}

// ---- Processor hooks ------------------------------------------------------------------------------

bool TqpGsm::IsReplyError(const TATReply& aReply)
{
    if (CurrentState() != gsAutodetect) return TqpCustomATProcessor::IsReplyError(aReply);
    // Detection: the reply must be the step's expected code, and a pattern of the step's own number.
    if (aReply.idResponse < 0 || aReply.idResponse >= Driver()->ResponseCount()) return true;
    const TCommEventNew& pattern = Driver()->Responses(aReply.idResponse);
    const TATCommand* step = StepOf(aReply.idDriverCmd);
    const int32_t expected = step ? step->idExpectedReply : fExpectedReplyID;
    if (pattern.Tag != expected) return true;
    if (step && pattern.iOrder != step->idOrder) return true;
    return false;
}

void TqpGsm::DoResponse(TATReply& aReply)
{
    if (CurrentState() == gsDiagnostic) {
        TqpCustomATProcessor::DoResponse(aReply);
        return;
    }
    const int32_t code = ResponseCode(aReply.idResponse);
    const bool notice = code == rcSmsSent || code == rcSmsError || code == rcSmsStored || code == rcIncomingCall ||
                        code == rcSmsListItem || code == rcSmsDirect || code == rcOtherNotice;
    // Recognising the notice stopped the reply timer, but it does not answer the exchange under way: that
    // one still gets its full time-out, so a queue cannot hang on a reply that never comes.
    if (notice && fATState != atIdle) TimerStart(int(std::min<uint32_t>(TimeOut(), uint32_t(INT32_MAX))));
    switch (code) {
    case rcSmsSent:
        SetState(gsSmsSentReply);
        sSmsSentNotifyData.clear();
        break;
    case rcSmsError:
        SetState(gsGsmError);
        sGsmErrorNotifyData.clear();
        break;
    case rcSmsStored:
        flSmsNotifyNokiaMode = Driver()->Responses(aReply.idResponse).Data == 1;
        SetState(gsSmsNotify);
        sSmsNotifyData.clear();
        break;
    case rcIncomingCall:
        SetState(gsRing);
        sRingNotifyData.clear();
        break;
    case rcSmsListItem:
        // Only a list under way has items; anywhere else the line is ignored.
        if (CurrentState() == gsSmsList) {
            SetState(gsSmsListItem);
            fReplyLinesCnt = 2;
            sSmsListItemData.clear();
        }
        break;
    case rcSmsDirect:
        SetState(gsSmsDirect);
        fReplyLinesCnt = 2;
        sSmsNotifyData.clear();
        break;
    case rcOtherNotice:
        SetState(gsOtherNotify);
        sOtherNotifyData.clear();
        break;
    default:
        if (fATState != atIdle && code != fExpectedReplyID && code != rcError) {
            // A pattern of another code inside the reply being waited for (a model's detection line in
            // its manufacturer reply): its bytes belong to that reply, and the exchange keeps its
            // time-out.
            fCarry += aReply.sData;
            TimerStart(int(std::min<uint32_t>(TimeOut(), uint32_t(INT32_MAX))));
        }
        TqpCustomATProcessor::DoResponse(aReply);
        break;
    }
}

bool TqpGsm::DoCharReceived(uint8_t Ch)
{
    if (TqpCustomATProcessor::DoCharReceived(Ch)) return true;
    const QChar c = QChar(char16_t(Ch));
    const bool cr = Ch == 13;
    switch (CurrentState()) {
    case gsSmsSentReply:
        if (!cr) {
            sSmsSentNotifyData.append(c);
        } else {
            SetState(gsIdle);
            DoSmsSentNotify(sSmsSentNotifyData);
        }
        break;
    case gsGsmError:
        if (!cr) {
            sGsmErrorNotifyData.append(c);
        } else {
            SetState(gsIdle);
            DoGsmError(sGsmErrorNotifyData);
        }
        break;
    case gsSmsNotify:
        if (!cr) {
            sSmsNotifyData.append(c);
        } else {
            SetState(gsIdle);
            fPendingNotices.append({sSmsNotifyData, false, flSmsNotifyNokiaMode});
            ScheduleNotices();
        }
        break;
    case gsRing:
        if (!cr) {
            sRingNotifyData.append(c);
        } else {
            SetState(gsIdle);
            DoRingNotify(sRingNotifyData);
        }
        break;
    case gsOtherNotify:
        if (!cr) {
            sOtherNotifyData.append(c);
        } else {
            SetState(gsIdle);
            DoOtherNotify(sOtherNotifyData);
        }
        break;
    case gsSmsDirect:
        sSmsNotifyData.append(c);
        if (cr && --fReplyLinesCnt <= 0) {
            SetState(gsIdle);
            fPendingNotices.append({sSmsNotifyData, true, flSmsNotifyNokiaMode});
            ScheduleNotices();
        }
        break;
    case gsSmsListItem:
        sSmsListItemData.append(c);
        if (cr && --fReplyLinesCnt <= 0) {
            SetState(gsSmsList);
            DoSmsListItem(sSmsListItemData);
        }
        break;
    default:
        break;
    }
    return false;
}

bool TqpGsm::DoReplyOK()
{
    if (fAbsorbIndex >= 0 && fCommandIndex - 1 == fAbsorbIndex) fAbsorbIndex = -1;
    if (CurrentState() == gsInit && fATState == atQWaitReply) {
        const TATReply& r = WorkingReply();
        const TATCommand* step = StepOf(r.idDriverCmd);
        // The whole reply: bytes of a pattern of another code recognised inside it come first.
        const QByteArray raw = fCarry + r.sData;
        QString useful = fromWire(r.sDataUseful);
        if (!fCarry.isEmpty()) {
            const qsizetype len =
                r.idResponse >= 0 && r.idResponse < Driver()->ResponseCount() ? Driver()->Responses(r.idResponse).Len() : 0;
            useful = fromWire(raw.left(std::max<qsizetype>(0, raw.size() - len))).trimmed();
        }
        switch (step ? step->idCmd : 0) {
        case gsmGetManufacturer:
            fDeviceManufacturer = useful;
            break;
        case gsmGetModel:
            fDeviceName = useful;
            break;
        case gsmGetVersion:
            fDeviceVersion = useful;
            break;
        case gsmGetIMEI:
            fDeviceIMEI = useful;
            LoadMemoryTypes();
            break;
        case gsmGetIMSI:
            fDeviceIMSI = useful;
            break;
        case gsmGetSMSMem:
            ParseMemoryState(useful, mfLong);
            break;
        case gsmGetBatteryStatus:
            ParseBatteryReply(useful, step);
            break;
        case gsmGetSignalStatus:
            ParseSignalReply(useful, step);
            break;
        case gsmGetPINStatus:
            fPINStatus = MatchPinStatus(raw);
            if (fPINStatus == pinReady) {
                Log(dlDetail, "PIN is READY");
                fCommandIndex += 1;
            } else if (fPINStatus == pinPIN) {
                Log(dlDetail, "PIN is NECESSARY");
                if (fPIN.isEmpty()) {
                    Log(dlDetail, "PIN is empty. Entering is skipped.");
                    fCommandIndex += 2;
                    DoGsmError(useful);
                }
            } else {
                Log(dlDetail, "PIN has unacceptable status.");
                fCommandIndex += 1;
                DoGsmError(useful);
            }
            if (!raw.endsWith("OK\r\n") && fCommandIndex < slCommands.size()) {
                // The driver's pattern ended at the state line and the device's final OK is still on
                // its way: wait for it (or a short while) before the next entry, or it would answer
                // that entry and every later reply would land on the wrong query.
                slCommands.insert(fCommandIndex, TqpQueueEntry{QString(), -1});
                fAbsorbIndex = fCommandIndex;
                TimerStart(kFinalOkWaitMs);
            }
            break;
        default:
            break;
        }
    }
    fCarry.clear();
    return TqpCustomATProcessor::DoReplyOK();
}

void TqpGsm::DoError()
{
    const TgsmState state = CurrentState();
    if (state == gsInit && StepIdOf(WorkingReply().idDriverCmd) == gsmSetPIN)
        Log(dlSimple, "Enter PIN/PUK is failed!");
    const bool queued = fATState == atQWaitReply;
    const bool goOn = queued && ((state == gsInit && fIgnoreInitErrors) || state == gsDiagnostic ||
                                 (state == gsPhoneBookRead && (fCommandIndex == 6 || fCommandIndex == 7)));
    if (goOn) {
        QueueNext();
        return;
    }
    fCarry.clear();
    TqpCustomATProcessor::DoError();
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
    if (queued) QueueStoppedEarly();
    ScheduleNotices();
}

void TqpGsm::DoQueueFinished()
{
    // Parts the queue never wrote (the port closed) will not be reported.
    if (fQueueKind == qkSend) DropSendParts(false);
    fQueueRunning = false;
    fQueueKind = qkNone;
    const TgsmState popped = PopState();
    if (popped == gsInit) {
        if (OnAfterInit) OnAfterInit(this);
    } else if (popped == gsSmsList) {
        if (OnSmsListItem) OnSmsListItem(this, QString(), 0, nullptr);
    }
    TqpCustomATProcessor::DoQueueFinished();
    ScheduleNotices();
}

// ---- Initialisation -------------------------------------------------------------------------------

bool TqpGsm::DetectCurrentDriver()
{
    if (!CmdExecute(gsmDetect)) return false;
    return !IsReplyError(ReplyLast());
}

void TqpGsm::StartInit()
{
    DepthGuard g(fSyncDepth);
    AbandonRunningQueue();
    fPINStatus = pinUnknown;
    if (fAutodetect) {
        SetCashReply(true);
        PushState(gsAutodetect);
        QueueClear();
        bool found = false;
        for (int32_t i = 0; i < DriverCount() && !found; ++i) {
            SetDriverIndex(i);
            const QByteArray caption = QString::fromStdU16String(Driver()->Caption()).toUtf8();
            Log(dlDetail, "Check driver: " + caption);
            if (DetectCurrentDriver()) {
                Log(dlDetail, "=== Autodetect driver: " + caption);
                found = true;
            }
        }
        if (!found) {
            // With an empty driver list the processor's default driver stays current.
            if (DriverCount() > 0) SetDriverIndex(0);
            Log(dlDetail, "=== Autodetect failed. Use default driver: " +
                              QString::fromStdU16String(Driver()->Caption()).toUtf8());
        }
        PopState();
        SetCashReply(false);
    } else {
        Log(dlDetail, "=== Use selected driver: " + QString::fromStdU16String(Driver()->Caption()).toUtf8());
    }
    fGsmAT = gtNokia;
    PushState(gsInit);
    QueueClear();
    BuildInitQueue();
    StartQueue(qkInit);
}

void TqpGsm::BuildInitQueue()
{
    static constexpr std::array<int32_t, 12> kInitSteps{{gsmInit, gsmGetManufacturer, gsmGetModel, gsmGetVersion,
                                                         gsmGetPINStatus, gsmSetPIN, gsmGetIMEI, gsmGetIMSI,
                                                         gsmGetSMSMem, gsmGetBatteryStatus, gsmGetSignalStatus,
                                                         gsmSetPDUMode}};
    for (int32_t id : kInitSteps) QueueAddCommand(id);
    QueueAddCommand(fNewSmsMode == nsmSkipSave ? gsmSMSNotifyDirect : gsmSMSNotifyEnable);
    QueueAddCommand(gsmRingNotifyEnable);
    if (!fInitCommands.isEmpty()) {
        for (const QString& line : splitLines(ExpandTokens(fInitCommands)))
            QueueAddText(line + QChar(13));
    }
}

QString TqpGsm::PINGetStatus()
{
    fPINStatus = pinUnknown;
    if (CmdExecute(gsmGetPINStatus) && !ReplyLast().IsError()) fPINStatus = MatchPinStatus(ReplyLast().sData);
    return PinStatusText(fPINStatus);
}

bool TqpGsm::PINApply()
{
    if (fPIN.isEmpty()) return false;
    if (!CmdExecute(gsmSetPIN) || ReplyLast().IsError()) return false;
    // The SIM needs a moment after an accepted PIN; the event loop runs meanwhile.
    QEventLoop loop;
    QTimer::singleShot(kPinApplyPauseMs, &loop, &QEventLoop::quit);
    loop.exec();
    return true;
}

// ---- Reply parsers --------------------------------------------------------------------------------

void TqpGsm::ParseMemoryState(const QString& aText, TgsmMemForm aForm)
{
    const QString s = StripReplyPrefix(aText);
    int32_t n = 1;
    auto name = [&](QString& target) {
        const QString v = ReplyField(s, n++);
        if (!v.isEmpty()) target = v;
    };
    auto counter = [&](int32_t& target) { target = toIntDef(ReplyField(s, n++), -1); };
    if (aForm == mfLong) name(fMemoryRead);
    counter(fMemReadUsed);
    counter(fMemReadTotal);
    if (aForm == mfLong) name(fMemoryWrite);
    counter(fMemWriteUsed);
    counter(fMemWriteTotal);
    if (aForm == mfLong) name(fMemorySpecial);
    counter(fMemSpecUsed);
    counter(fMemSpecTotal);
}

void TqpGsm::LoadMemoryTypes()
{
    const TqpCustomATDriver* d = Driver();
    auto load = [d](QStringList& list, int32_t id) {
        list.clear();
        for (int32_t row = 1;; ++row) {
            const int32_t i = d->IndexOfSetting(id, row);
            if (i < 0) break;
            list.append(QString::fromStdU16String(d->Settings(i).fCommand));
        }
    };
    load(fMemTypesWrite, gsmSMSMemWrite);
    load(fMemTypesRead, gsmSMSMemRead);
    load(fMemTypesSpecial, gsmSMSMemSpec);
    slPhoneBookType.clear();
    for (int32_t key = 0; key <= int32_t(pltUnknown); ++key) {
        const int32_t i = d->IndexOfSetting(gsmPhoneBookMem, key);
        if (i >= 0) slPhoneBookType.append({QString::fromStdU16String(d->Settings(i).fCommand), key});
    }
}

void TqpGsm::ParseBatteryReply(const QString& aText, const TATCommand* aStep)
{
    if (!aStep || aStep->idCmd != gsmGetBatteryStatus) return;
    const QString s = StripReplyPrefix(aText);
    if (aStep->Data[0] != 0) fBatteryIsCharging = ReplyField(s, aStep->Data[0]) == QLatin1String("1");
    if (aStep->Data[1] != 0) fBatteryLevel = toIntDef(ReplyField(s, aStep->Data[1]), 0);
}

void TqpGsm::ParseSignalReply(const QString& aText, const TATCommand* aStep)
{
    if (!aStep || aStep->idCmd != gsmGetSignalStatus) return;
    const QString s = StripReplyPrefix(aText);
    if (aStep->Data[0] != 0) fSignalQuality = toIntDef(ReplyField(s, aStep->Data[0]), 0);
    fSignalQualityMax = aStep->Data[1] != 0 ? aStep->Data[1] : 31;
    if (fSignalQuality > fSignalQualityMax) fSignalQuality = 0;  // 99: no reading (TS 27.007 8.5)
}

void TqpGsm::DoGsmError(const QString& aText)
{
    fReplyLastSentSms->sDataUseful.clear();
    fReplyLastSentSms->idResponse = rcError;
    hSmsSentEvent.Set();
    Log(dlDetail, "GSM Error: " + toWire(aText));
    TakeFifoFirst();
    if (OnGsmError) OnGsmError(this, aText);
}

// ---- Sending --------------------------------------------------------------------------------------

QStringList TqpGsm::SmsFifo() const
{
    QStringList out;
    for (const FifoEntry& e : slSmsFifo) out.append(e.pdu);
    return out;
}

std::optional<QString> TqpGsm::TakeFifoFirst()
{
    if (slSmsFifo.isEmpty()) return std::nullopt;
    return slSmsFifo.takeFirst().pdu;
}

void TqpGsm::SmsSend(const QString& aPhone, const QString& aText, bool aConfirm)
{
    TqpPduSms sms(false);
    sms.SetPhone(aPhone.toStdU16String());
    sms.SetAutoCutText(true);
    sms.SetText(aText.toStdU16String());
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    sms.SetDateTime(EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()));
    sms.SetConfirm(aConfirm);
    SmsSend(sms);
}

void TqpGsm::SmsSend(TqpPduSms& aPDU)
{
    FinishExchangeInFlight();
    AbandonRunningQueue();
    PushState(gsSmsSend);
    QueueClear();
    aPDU.SetServiceCenter(u"");
    aPDU.SetIncoming(false);
    aPDU.SetPartId(fIdMultiPartPDU);
    ++fIdMultiPartPDU;

    auto queuePart = [this, &aPDU] {
        fTmpSMSPdu = QString::fromStdString(aPDU.AsPDU());
        fTmpSMSLength = int32_t(fTmpSMSPdu.size() / 2) - 1;
        const qsizetype before = slCommands.size();
        QueueAddCommand(gsmSendSMSPdu);
        // A driver without a send operation queues nothing: no report will come for this part.
        if (slCommands.size() == before) return;
        const uint64_t serial = fNextSerial++;
        slSmsFifo.append({fTmpSMSPdu, serial});
        fSentParts.append({int32_t(slCommands.size() - 1), serial});
    };
    if (aPDU.AutoCutText()) {
        for (int32_t n = 1; n <= aPDU.PartCount(); ++n) {
            aPDU.SetPartNumber(n);
            queuePart();
        }
    } else {
        queuePart();
    }
    hSmsSentEvent.Reset();
    StartQueue(qkSend);
}

void TqpGsm::Send() { SmsSend(fPhoneNumber, fText, false); }

bool TqpGsm::SmsSendWait()
{
    const bool signalled = WaitReply(&hSmsSentEvent, kSmsSendWaitMs);
    return signalled && fReplyLastSentSms->idResponse == rcOK;
}

QString TqpGsm::SmsSendWaitRefID(const QString& aPhone, const QString& aText, bool aConfirm)
{
    Log(dlDebug, "SmsSendWaitRefID (\"" + aPhone.toUtf8() + "\" , \"" + aText.toUtf8() + "\", " +
                     QByteArray::number(aConfirm ? 1 : 0) + ") ... ");
    SmsSend(aPhone, aText, aConfirm);
    Log(dlDebug, "... wait reply SmsSendWaitRefID ... ");
    SmsSendWait();
    const QString result = fromWire(fReplyLastSentSms->sDataUseful);
    Log(dlDebug, "... SmsSendWaitRefID done: " + toWire(result));
    return result;
}

QString TqpGsm::SmsSendWaitRefID(TqpPduSms& aPDU)
{
    Log(dlDebug, "SmsSendWaitRefID(PDU) ... ");
    SmsSend(aPDU);
    Log(dlDebug, "... wait reply SmsSendWaitRefID(pdu) ... ");
    SmsSendWait();
    const QString result = fromWire(fReplyLastSentSms->sDataUseful);
    Log(dlDebug, "... SmsSendWaitRefID (pdu) done: " + toWire(result) + " ");
    return result;
}

void TqpGsm::DoSmsSentNotify(const QString& aText)
{
    if (slSmsFifo.size() < 2) {
        // The only or last outstanding part: the message's outcome.
        fReplyLastSentSms->sDataUseful = toWire(aText);
        fReplyLastSentSms->idResponse = rcOK;
        hSmsSentEvent.Set();
    }
    Log(dlDetail, "Sms Sent Notify: " + toWire(aText));
    const std::optional<QString> pdu = TakeFifoFirst();
    if (OnSmsSent) {
        std::unique_ptr<TqpPduSms> record;
        if (pdu) {
            record = std::make_unique<TqpPduSms>(false);
            record->SetAsPDU(pdu->toStdString());
        }
        OnSmsSent(this, aText, toIntDef(aText, 0), record.get());
    }
}

// ---- Notices --------------------------------------------------------------------------------------

bool TqpGsm::ProcessorIdle() const
{
    return fSyncDepth == 0 && !fQueueRunning && fATState == atIdle && !fHandlingNotice;
}

void TqpGsm::ScheduleNotices(int aDelayMs)
{
    if (fPendingNotices.isEmpty()) return;
    if (fNoticeTimer.isActive() && fNoticeTimer.remainingTime() <= aDelayMs) return;
    fNoticeTimer.start(aDelayMs);
}

void TqpGsm::HandlePendingNotices()
{
    while (!fPendingNotices.isEmpty()) {
        if (!ProcessorIdle()) {
            // The idle transitions schedule this again; the retry covers an exchange that ends otherwise.
            ScheduleNotices(kWaitSliceMs);
            return;
        }
        const PendingNotice n = fPendingNotices.takeFirst();
        QPointer<TqpGsm> self(this);
        fHandlingNotice = true;
        struct Reset {
            QPointer<TqpGsm>& s;
            ~Reset()
            {
                if (s) s->fHandlingNotice = false;
            }
        } reset{self};
        flSmsNotifyNokiaMode = n.nokiaMode;
        if (n.direct)
            DoSmsDirectNotify(n.text);
        else
            DoSmsNotify(n.text);
        if (!self) return;
    }
}

void TqpGsm::DoSmsNotify(const QString& aText)
{
    if (!OnSmsReceived) return;
    QString mem = ReplyField(aText, 1);
    int32_t index = toIntDef(ReplyField(aText, 2), 1);
    int32_t offset = 0;
    if (flSmsNotifyNokiaMode && (mem == QLatin1String("ME") || mem == QLatin1String("MT"))) {
        // These phones number their own memory after the SIM's.
        fMemoryRead = QStringLiteral("SM");
        UpdateMemoryState();
        offset = fMemReadTotal;
        mem = QStringLiteral("ME");
    }
    if (index > offset) index -= offset;
    Log(dlDetail, "Sms Notify: " + toWire(aText) + " mem: " + toWire(mem) + ", id: " + QByteArray::number(uint32_t(index)));
    TqpPduSms* message = nullptr;
    if (fNewSmsMode == nsmRead) {
        fMemoryRead = mem;
        message = SmsGet(index);
    }
    OnSmsReceived(this, mem, index, message);
}

void TqpGsm::DoSmsDirectNotify(const QString& aText)
{
    Log(dlDetail, "Sms Direct Notify: " + toWire(aText));
    // Acknowledge at once (TS 27.005 +CNMA); the reply is not waited for. The exchange keeps its reply
    // timer, so an acknowledgement the modem never answers ends in a time-out instead of leaving the
    // processor waiting for good.
    CmdSendSteps(gsmSMSDirectConfirm);
    if (!OnSmsReceived) return;
    const qsizetype cr = aText.indexOf(QChar(13));
    const QString pdu = aText.mid(cr + 2).trimmed();
    fPduSms->SetAsPDU(toWire(pdu).toStdString());
    OnSmsReceived(this, QString(), 0, fPduSms.get());
}

void TqpGsm::DoRingNotify(const QString& aText)
{
    Log(dlDetail, "Ring Notify: " + toWire(aText));
    if (OnRing) OnRing(this, ReplyField(aText, 1));
}

void TqpGsm::DoOtherNotify(const QString& aText)
{
    Log(dlDetail, "Other Notify: " + toWire(aText));
    if (OnUnsolicited) OnUnsolicited(this, aText);
}

void TqpGsm::DoSmsListItem(const QString& aText)
{
    Log(dlDetail, "Sms List Item: " + toWire(aText));
    if (!OnSmsListItem) return;
    const int32_t index = toIntDef(ReplyField(aText, 1), 1);
    const qsizetype cr = aText.indexOf(QChar(13));
    const QString pdu = aText.mid(cr + 2).trimmed();
    fPduSms->SetAsPDU(toWire(pdu).toStdString());
    OnSmsListItem(this, fMemoryRead, index, fPduSms.get());
}

// ---- Stored messages ------------------------------------------------------------------------------

void TqpGsm::UpdateMemoryState()
{
    if (CmdExecute(gsmSetSMSMem) && !ReplyLast().IsError())
        ParseMemoryState(fromWire(ReplyLast().sDataUseful), mfShort);
}

void TqpGsm::SmsList(bool flWait, TSmsStatus status)
{
    fGetSmsListStatus = status;
    PushState(gsSmsList);
    if (flWait) {
        CmdExecute(gsmSMSList);
        return;
    }
    FinishExchangeInFlight();
    AbandonRunningQueue();
    QueueClear();
    QueueAddCommand(gsmSMSList);
    StartQueue(qkList);
}

void TqpGsm::ParseReadReply(const QByteArray& aRaw)
{
    fPduSms->Clear();
    slReply = splitLines(fromWire(aRaw).trimmed());
    if (slReply.size() < 3) return;
    fPduSms->SetAsPDU(toWire(slReply[1].trimmed()).toStdString());
}

TqpPduSms* TqpGsm::SmsGet(int32_t Index)
{
    if (fMemoryRead.isEmpty()) fMemoryRead = QStringLiteral("SM");
    fTmpSMSId = Index;
    PushState(gsSmsRead);
    if (CmdExecute(gsmSMSReadPDU) && !ReplyLast().IsError()) ParseReadReply(ReplyLast().sData);
    PopState();
    return fPduSms.get();
}

QString TqpGsm::SmsGetText(int32_t Index) { return QString::fromStdU16String(SmsGet(Index)->Text()); }

bool TqpGsm::SmsDelete(int32_t aIndex)
{
    fTmpSMSId = aIndex;
    return CmdExecute(gsmSMSDelete) && !ReplyLast().IsError();
}

void TqpGsm::SetNewSmsMode(TgsmNewSmsMode aMode)
{
    if (aMode == fNewSmsMode) return;
    fNewSmsMode = aMode;
    CmdExecute(aMode == nsmSkipSave ? gsmSMSNotifyDirect : gsmSMSNotifyEnable);
}

}  // namespace qp
