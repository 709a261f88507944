#include "at/atprocessor.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qp {

namespace {

// Program text to bytes on the wire: code units below 256 are the byte of the same value (driver texts
// are mapped byte for byte), anything else becomes '?'.
QByteArray toWire(const QString& aText) { return aText.toLatin1(); }

QString fromWire(const QByteArray& aBytes) { return QString::fromLatin1(aBytes); }

std::string toAnsi(const QString& aText) { return UnicodeToAnsi(aText.toStdU16String()); }

bool startsWithNoCase(const QByteArray& aText, qsizetype aAt, const char* aWord)
{
    for (qsizetype i = 0; aWord[i]; ++i) {
        if (aAt + i >= aText.size()) return false;
        char c = aText[aAt + i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != aWord[i]) return false;
    }
    return true;
}

}  // namespace

// The arguments of the commands that carry SIM codes or passwords (TS 27.007 8.3 +CPIN, +CPIN2 of some
// devices, 7.4 +CLCK, 7.5 +CPWD) are shown as "****" up to the end of the line, in what is sent and in
// the echo of a reply.
QByteArray TqpCustomATProcessor::MaskSecrets(const QByteArray& aText)
{
    static const char* const kSecretCommands[] = {"+CPIN=", "+CPIN2=", "+CLCK=", "+CPWD="};
    if (!aText.contains('=')) return aText;
    QByteArray out;
    out.reserve(aText.size());
    qsizetype i = 0;
    while (i < aText.size()) {
        const char* hit = nullptr;
        if (aText[i] == '+') {
            for (const char* word : kSecretCommands)
                if (startsWithNoCase(aText, i, word)) {
                    hit = word;
                    break;
                }
        }
        if (!hit) {
            out += aText[i++];
            continue;
        }
        const qsizetype len = qsizetype(std::strlen(hit));
        out += aText.mid(i, len);
        i += len;
        while (i < aText.size() && aText[i] != '\r' && aText[i] != '\n') ++i;
        out += "****";
    }
    return out;
}

const char* const TqpCustomATProcessor::kDefaultDriverText =
    "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00, 00,00,00,00, 00,00,00,00\r\n"
    "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 03, 00, 00,00,00,00, 00,00,00,00\r\n";

// ---- TATReply ------------------------------------------------------------------------------------

void TATReply::Clear()
{
    // Keeps the buffers: the working reply is cleared after every recognised pattern and refilled
    // byte by byte.
    sData.truncate(0);
    sDataUseful.truncate(0);
    idResponse = -1;
    idDriverCmd = -1;
    flReady = false;
}

void TATReply::Assign(const TATReply* aSrc)
{
    if (!aSrc || aSrc == this) return;
    sData = aSrc->sData;
    sDataUseful = aSrc->sDataUseful;
    idResponse = aSrc->idResponse;
    idDriverCmd = aSrc->idDriverCmd;
    flReady = aSrc->flReady;
}

bool TATReply::IsError() const { return fOwner && idResponse >= 0 && fOwner->ResponseCode(idResponse) == rcError; }

// ---- Construction ---------------------------------------------------------------------------------

TqpCustomATProcessor::TqpCustomATProcessor(QObject* parent)
    : TqpCustomDataProcessor(parent), fReply(std::make_unique<TATReply>(this)),
      fReplyLast(std::make_unique<TATReply>(this)), fDefaultDriver(std::make_unique<TqpCustomATDriver>())
{
    fDefaultDriver->LoadFromString(kDefaultDriverText);
    fCurrentDriver = fDefaultDriver.get();
    fDriverIndex = -1;
    SetLogPrefix("qpAT: ");
}

TqpCustomATProcessor::~TqpCustomATProcessor()
{
    TimerStop();
    QueueClear();
    for (QEventLoop* loop : std::as_const(fWaitLoops)) loop->quit();
    DriversClearAll();
}

// ---- Tokens ---------------------------------------------------------------------------------------

QString TqpCustomATProcessor::ExpandTokens(const QString& aText)
{
    QString s = aText;
    s.replace(QLatin1String("<cr>"), QString(QChar(13)), Qt::CaseInsensitive);
    s.replace(QLatin1String("<lf>"), QString(QChar(10)), Qt::CaseInsensitive);
    s.replace(QLatin1String("<#26>"), QString(QChar(26)), Qt::CaseInsensitive);
    s.replace(QLatin1String("<q>"), QStringLiteral("\""), Qt::CaseInsensitive);
    s.replace(QLatin1String("<sem>"), QStringLiteral(";"), Qt::CaseInsensitive);
    return s;
}

QString TqpCustomATProcessor::CollapseTokens(const QString& aText)
{
    QString s = aText;
    s.replace(QChar(13), QLatin1String("<cr>"));
    s.replace(QChar(10), QLatin1String("<lf>"));
    s.replace(QChar(26), QLatin1String("<#26>"));
    s.replace(QLatin1Char('"'), QLatin1String("<q>"));
    s.replace(QLatin1Char(';'), QLatin1String("<sem>"));
    return s;
}

QString TqpCustomATProcessor::StripResultCodes(const QString& aText)
{
    // Codes 0 to 32 trimmed from both ends (TrimControls).
    auto trim = [](const QString& t) {
        const std::u16string_view v = TrimControls(std::u16string_view(QStringView(t).utf16(), size_t(t.size())));
        return QString(reinterpret_cast<const QChar*>(v.data()), qsizetype(v.size()));
    };
    QString s = aText;
    s.remove(QStringLiteral("\r\nOK\r\n"), Qt::CaseSensitive);
    s = trim(s);
    s.remove(QStringLiteral("\r\nERROR\r\n"), Qt::CaseSensitive);
    return trim(s);
}

// ---- Drivers --------------------------------------------------------------------------------------

TqpCustomATDriver* TqpCustomATProcessor::AddDriver(std::unique_ptr<TqpCustomATDriver> aDriver)
{
    if (!aDriver) return nullptr;
    TqpCustomATDriver* d = aDriver.get();
    fDrivers.push_back(std::move(aDriver));
    for (int32_t i = 0; i < d->CommandCount(); ++i) d->Commands(i).idCmd = CommandIdOf(d->Commands(i));
    for (int32_t i = 0; i < d->SettingCount(); ++i) d->Settings(i).idCmd = CommandIdOf(d->Settings(i));
    d->ApplyLoadOrder();
    return d;
}

TqpCustomATDriver* TqpCustomATProcessor::AddDriverFromText(const QString& aCaption, const QString& aText)
{
    auto d = std::make_unique<TqpCustomATDriver>();
    d->SetCaption(aCaption.toStdU16String());
    d->LoadFromString(toAnsi(aText));  // parse errors are not reported; the driver keeps what was read
    return AddDriver(std::move(d));
}

TqpCustomATDriver* TqpCustomATProcessor::AddDriverFromFile(const QString& aCaption, const QString& aFilePath)
{
    const std::u16string text = ReadDriverFile(std::filesystem::path(aFilePath.toStdString()));
    const QString caption = aCaption.isEmpty() ? QFileInfo(aFilePath).fileName() : aCaption;
    return AddDriverFromText(caption, QString::fromStdU16String(text));
}

void TqpCustomATProcessor::DriversClearAll()
{
    fDrivers.clear();
    fDriverIndex = -1;
    fCurrentDriver = fDefaultDriver.get();
}

TqpCustomATDriver* TqpCustomATProcessor::DriverByIndex(int32_t i) const
{
    if (i < 0 || i >= DriverCount()) throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
    return fDrivers[static_cast<size_t>(i)].get();
}

void TqpCustomATProcessor::SetDriverIndex(int32_t aIndex)
{
    if (aIndex < 0) {
        fDriverIndex = -1;
        fCurrentDriver = fDefaultDriver.get();
        return;
    }
    TqpCustomATDriver* d = DriverByIndex(aIndex);  // throws, nothing changed
    fDriverIndex = aIndex;
    fCurrentDriver = d;
}

int32_t TqpCustomATProcessor::CommandIdOf(const TATCommand&) { return 0; }

int32_t TqpCustomATProcessor::ResponseCode(int32_t aIndex) const
{
    if (!fCurrentDriver || aIndex < 0 || aIndex >= fCurrentDriver->ResponseCount()) return -1;
    return fCurrentDriver->Responses(aIndex).Tag;
}

QStringList TqpCustomATProcessor::CashReplies() const
{
    // The processor's own collapse keeps no state: calling it on a const object is safe.
    auto* self = const_cast<TqpCustomATProcessor*>(this);
    QStringList out;
    for (const QString& r : slCashReplies) out.append(self->TqpCustomATProcessor::CollapseTokens(r));
    return out;
}

void TqpCustomATProcessor::SetCashReply(bool aOn)
{
    slCashCommands.clear();
    slCashReplies.clear();
    fCashReply = aOn;
}

// ---- Receiving --------------------------------------------------------------------------------------

void TqpCustomATProcessor::DoProcessing(const char* aData, qsizetype aLen, int& aResult)
{
    if (Active() && aData && aLen > 0) {
        fBytesReceived += quint64(aLen);
        if (fProcessingDepth > 0) {
            // A handler of the chunk being processed let the event loop run and more bytes came: they
            // belong after the rest of that chunk.
            fPendingInput.append(aData, aLen);
        } else {
            struct Depth {
                int& d;
                explicit Depth(int& x) : d(x) { ++d; }
                ~Depth() { --d; }
            } depth(fProcessingDepth);
            ProcessBytes(aData, aLen);
            while (!fPendingInput.isEmpty()) {
                QByteArray next;
                next.swap(fPendingInput);
                ProcessBytes(next.constData(), next.size());
            }
        }
    }
    TqpCustomDataProcessor::DoProcessing(aData, aLen, aResult);
}

void TqpCustomATProcessor::ProcessBytes(const char* aData, qsizetype aLen)
{
    for (qsizetype i = 0; i < aLen; ++i) DoCharReceived(static_cast<uint8_t>(aData[i]));
}

bool TqpCustomATProcessor::DoCharReceived(uint8_t Ch)
{
    if (!ReplyAddChar(Ch)) return false;
    // An error reply that comes while idle goes to DoResponse, which ignores it.
    if (fATState != atIdle && IsReplyError(*fReply))
        DoError();
    else
        DoResponse(*fReply);
    ClearReply();
    return true;
}

bool TqpCustomATProcessor::ReplyAddChar(uint8_t Ch)
{
    TATReply& r = *fReply;
    // Between exchanges unrecognised bytes pile up here; a line that never ends in a known pattern must
    // not grow without bound.
    if (r.sData.size() >= kMaxReplyBytes) r.sData.remove(0, kMaxReplyBytes / 2);
    r.sData.append(static_cast<char>(Ch));
    const int32_t idx = fCurrentDriver->IsResponse(Ch);
    if (idx < 0) return r.flReady;
    FillRecognised(r, idx);
    return true;
}

void TqpCustomATProcessor::FillRecognised(TATReply& aReply, int32_t aIndex)
{
    aReply.idResponse = aIndex;
    aReply.flReady = true;
    const qsizetype len = fCurrentDriver->Responses(aIndex).Len();
    if (aReply.sData.size() >= len) {
        // Bytes 0 to 32 trimmed from both ends, taken straight from sData without an intermediate copy.
        const std::string_view useful =
            TrimControls(std::string_view(aReply.sData.constData(), size_t(aReply.sData.size() - len)));
        aReply.sDataUseful = QByteArray(useful.data(), qsizetype(useful.size()));
    } else {
        aReply.sDataUseful.clear();
    }
    aReply.idDriverCmd =
        (fCommandIndex > 0 && fCommandIndex - 1 < slCommands.size()) ? slCommands[fCommandIndex - 1].idDriverCmd : -1;
    // Any recognised pattern stops the reply timer, an unsolicited notice too.
    TimerStop();
}

bool TqpCustomATProcessor::IsReplyError(const TATReply& aReply)
{
    return aReply.idResponse >= 0 && ResponseCode(aReply.idResponse) == rcError;
}

void TqpCustomATProcessor::DoResponse(TATReply& aReply)
{
    if (fATState == atIdle) return;
    if (ResponseCode(aReply.idResponse) != fExpectedReplyID) return;  // not ours: keep waiting
    if (fATState == atWaitReply)
        DoReplyOK();
    else if (fATState == atQWaitReply)
        QueueNext();
}

bool TqpCustomATProcessor::DoReplyOK()
{
    // The pause before the next write is kept by CmdSend and QueueNext (they wait for it with the
    // event loop running), so byte handling never blocks here.
    fReplyOkClock.start();
    CompleteExchange("OK Returned !!! ");
    return true;
}

void TqpCustomATProcessor::DoError()
{
    // A derived processor may refuse a recognised reply that reports no error (the modem component's
    // model detection takes only the model line its step asks for, so a plain OK fails the step): that
    // reply did not match, and the log says so. An ERROR, a network's error report (+CMS ERROR, TS 27.005
    // 3.2.5) and a failure without a recognised reply (a report read to its line end) are error replies.
    const int32_t code = ResponseCode(fReply->idResponse);
    const bool errorReply = fReply->idResponse < 0 || code == rcError || code == rcSmsError;
    CompleteExchange(errorReply ? "ERROR Returned !!! " : "Reply did not match !!! ");
}

void TqpCustomATProcessor::CompleteExchange(const char* aLogText)
{
    LogAdd(dlDetail, QByteArray(aLogText) + MaskSecrets(fReply->sData));
    fReplyLast->Assign(fReply.get());
    ClearReply();
    fATState = atIdle;
    fTimedOut = false;
    fReplyEvent.Set();
}

void TqpCustomATProcessor::DoTimeOut()
{
    TimerStop();
    LogAdd(dlDetail,
           QByteArray("Timeout!!! ") + QByteArray::number(fTimeOut) + " ms \"" + MaskSecrets(fReply->sData) + "\"");
    ClearReply();
    fATState = atIdle;
    // A time-out is a failed exchange: the waiter sees false and no reply of an earlier exchange.
    fTimedOut = true;
    fReplyLast->Clear();
    fReplyEvent.Set();
}

void TqpCustomATProcessor::DoClosed()
{
    TqpCustomDataProcessor::DoClosed();
    TimerStop();
    for (QEventLoop* loop : std::as_const(fWaitLoops)) loop->quit();
}

void TqpCustomATProcessor::ClearReply() { fReply->Clear(); }

void TqpCustomATProcessor::DropLastReplyByte()
{
    if (!fReply->flReady && !fReply->sData.isEmpty()) fReply->sData.chop(1);
}

void TqpCustomATProcessor::PrependReplyText(const QByteArray& aText) { fReply->sData.prepend(aText); }

void TqpCustomATProcessor::SetExpectedReply(int32_t aCode)
{
    fExpectedReplyID = aCode;
    fCurrentDriver->MoveResponses(aCode, 1);
}

// ---- Sending and waiting --------------------------------------------------------------------------

int TqpCustomATProcessor::ReplyOkPauseLeft() const
{
    if (!fReplyOkClock.isValid()) return 0;
    const qint64 left = fReplyOkPauseMs - fReplyOkClock.elapsed();
    return left > 0 ? int(left) : 0;
}

void TqpCustomATProcessor::RunEventLoop(int aMs, TqpEvent* aEvent)
{
    QPointer<TqpCustomATProcessor> self(this);
    QEventLoop loop;
    QTimer slice;
    slice.setSingleShot(true);
    slice.setTimerType(Qt::PreciseTimer);
    QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (aEvent) aEvent->AddWaiter(&loop);
    fWaitLoops.append(&loop);
    TqpEvent* const ownEvent = &fReplyEvent;
    slice.start(std::max(aMs, 0));
    loop.exec();
    // A handler that ran in the loop may have destroyed this processor (and its reply event).
    if (aEvent && (self || aEvent != ownEvent)) aEvent->RemoveWaiter(&loop);
    if (self) fWaitLoops.removeOne(&loop);
}

void TqpCustomATProcessor::CmdSend(const QByteArray& sAT)
{
    if (sAT.isEmpty() || !IsPortOpen()) return;
    // Keep the pause after a completed reply. Inside byte handling the loop is not run (a handler that
    // answers a notice sends at once).
    if (fProcessingDepth == 0) {
        const int left = ReplyOkPauseLeft();
        if (left > 0) {
            QPointer<TqpCustomATProcessor> self(this);
            RunEventLoop(left, nullptr);
            if (!self) return;
        }
        if (!IsPortOpen()) return;
    }
    fReplyEvent.Reset();
    fTimedOut = false;
    DataSend(sAT);
    LogAdd(dlDebug, QByteArray("send:") + SendLogText(sAT));
    TimerStart(int(std::min<uint32_t>(fTimeOut, uint32_t(INT32_MAX))));
    fATState = atWaitReply;
    SetExpectedReply(rcOK);
    ClearReply();
}

bool TqpCustomATProcessor::WaitReply(TqpEvent* aEvent, uint32_t aMs)
{
    TqpEvent* event = aEvent ? aEvent : &fReplyEvent;
    const qint64 ms = aMs ? aMs : fTimeOut;
    QPointer<TqpCustomATProcessor> self(this);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!IsPortOpen()) return false;
        if (event->IsSet()) {
            if (event == &fReplyEvent && fTimedOut) return false;
            event->TryConsume();
            return true;
        }
        const qint64 left = ms - clock.elapsed();
        if (left <= 0) {
            // The caller's deadline came before the reply timer fired (or a reply of another code had
            // stopped the timer): the exchange has timed out all the same, once.
            if (event == &fReplyEvent && fATState == atWaitReply) DoTimeOut();
            return false;
        }
        RunEventLoop(int(std::min<qint64>(left, kWaitSliceMs)), event);
        if (!self) return false;
    }
}

bool TqpCustomATProcessor::CmdSendAndWait(const QByteArray& sAT)
{
    CmdSend(sAT);
    const bool ok = WaitReply();
    if (!ok) fReplyLast->Clear();
    return ok;
}

QString TqpCustomATProcessor::CmdSendAndWaitResult(const QByteArray& sAT)
{
    CmdSend(sAT);
    if (!WaitReply()) fReplyLast->Clear();
    return fromWire(fReplyLast->sData);
}

bool TqpCustomATProcessor::CmdExecute(int32_t aID)
{
    bool result = false;
    if (!IsPortOpen()) return false;
    for (int32_t step = 1;; ++step) {
        // Fetched each step: a handler that ran during the last wait may have changed the driver.
        TqpCustomATDriver* driver = fCurrentDriver;
        const int32_t c = driver->IndexOfCommand(aID, step);
        if (!IsPortOpen() || c < 0) return result;
        const QString text = QString::fromStdU16String(driver->Commands(c).fCommand);
        const int32_t expected = driver->Commands(c).idExpectedReply;
        LogAdd(dlDetail, QByteArray("cmd: ") + MaskSecrets(toWire(text)));

        qsizetype cached = -1;
        if (fCashReply) {
            for (qsizetype i = 0; i < slCashCommands.size() && cached < 0; ++i)
                if (slCashCommands[i].compare(text, Qt::CaseInsensitive) == 0) cached = i;
        }
        if (cached < 0)
            CmdSend(toWire(ExpandTokens(text)));
        else
            ClearReply();
        SetExpectedReply(expected);
        bool ok;
        if (cached < 0) {
            ok = WaitReply();
        } else {
            // The reply's bytes as the modem wrote them: a reply is data, never a template (a "<PIN>"
            // or "<cr>" in it stays as it came).
            ReplyParseText(slCashReplies[cached]);
            ok = true;
        }
        if (ok) {
            fReplyLast->idDriverCmd = c;
            result = !IsReplyError(*fReplyLast);
        } else {
            fReplyLast->Clear();
            result = false;
        }
        if (fCashReply && cached < 0 && !fReplyLast->sData.isEmpty()) {
            slCashCommands.append(text);
            slCashReplies.append(fromWire(fReplyLast->sData));
        }
        if (!result) return false;
    }
}

bool TqpCustomATProcessor::CmdSendSteps(int32_t aID)
{
    if (!IsPortOpen()) return false;
    bool sent = false;
    for (int32_t step = 1;; ++step) {
        const int32_t c = fCurrentDriver->IndexOfCommand(aID, step);
        if (c < 0 || !IsPortOpen()) break;
        CmdSend(toWire(ExpandTokens(QString::fromStdU16String(fCurrentDriver->Commands(c).fCommand))));
        sent = true;
    }
    return sent;
}

bool TqpCustomATProcessor::ReplyParseText(const QString& aText)
{
    ClearReply();
    QByteArray bytes(aText.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < aText.size(); ++i) bytes[i] = static_cast<char>(aText[i].unicode() & 0xFF);
    fReply->sData = bytes;
    bool found = false;
    for (char c : std::as_const(bytes)) {
        const int32_t idx = fCurrentDriver->IsResponse(static_cast<uint8_t>(c));
        if (idx >= 0) {
            FillRecognised(*fReply, idx);
            found = true;
            break;
        }
    }
    fReplyLast->Assign(fReply.get());
    ClearReply();
    return found;
}

// ---- Queue ----------------------------------------------------------------------------------------

void TqpCustomATProcessor::QueueClear()
{
    slCommands.clear();
    fCommandIndex = -1;
    ++fQueueGeneration;
}

void TqpCustomATProcessor::QueueAddCommand(int32_t aID)
{
    for (int32_t step = 1;; ++step) {
        const int32_t c = fCurrentDriver->IndexOfCommand(aID, step);
        if (c < 0) break;
        // Tokens and placeholders take the values current now.
        slCommands.append({ExpandTokens(QString::fromStdU16String(fCurrentDriver->Commands(c).fCommand)), c});
    }
}

void TqpCustomATProcessor::QueueAddText(const QString& aText) { slCommands.append({aText, -1}); }

void TqpCustomATProcessor::QueueStart()
{
    ++fQueueGeneration;
    fCommandIndex = 0;
    QueueNext();
}

void TqpCustomATProcessor::QueueNext()
{
    if (fCommandIndex > 0 && fCommandIndex <= slCommands.size()) {
        // Completes the entry just answered; a derived class that declines has it sent again.
        if (!DoReplyOK()) --fCommandIndex;
    }
    if (fCommandIndex >= 0 && fCommandIndex < slCommands.size() && IsPortOpen()) {
        const int left = ReplyOkPauseLeft();
        if (left > 0) {
            // The next entry goes out once the pause after the reply has passed; the event loop runs
            // meanwhile. A queue cleared or restarted in between drops this step.
            fATState = atIdle;
            const uint64_t generation = fQueueGeneration;
            QTimer::singleShot(left, Qt::PreciseTimer, this, [this, generation] {
                if (generation != fQueueGeneration) return;
                if (fCommandIndex >= 0 && fCommandIndex < slCommands.size() && IsPortOpen()) {
                    QueueSendEntry();
                } else {
                    fATState = atIdle;
                    DoQueueFinished();
                }
            });
            return;
        }
        QueueSendEntry();
        return;
    }
    fATState = atIdle;
    DoQueueFinished();
}

void TqpCustomATProcessor::QueueSendEntry()
{
    const TqpQueueEntry entry = slCommands[fCommandIndex];
    CmdSend(toWire(entry.Text));
    int32_t expected = rcOK;
    if (entry.idDriverCmd >= 0 && entry.idDriverCmd < fCurrentDriver->CommandCount())
        expected = fCurrentDriver->Commands(entry.idDriverCmd).idExpectedReply;
    SetExpectedReply(expected);
    fATState = atQWaitReply;
    ++fCommandIndex;
}

void TqpCustomATProcessor::DoQueueFinished() { LogAdd(dlDetail, "Queue finished"); }

}  // namespace qp
