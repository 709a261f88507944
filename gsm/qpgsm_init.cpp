// TqpGsm: model detection, the initialisation queue and its replies, the SIM PIN.
#include "gsm/qpgsm.h"
#include "gsm/qpgsm_p.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>

namespace qp {

using namespace gsm_detail;

namespace {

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

}  // namespace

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
        // A modem that said nothing at all to two drivers' questions in a row is not there or hung: asking
        // the rest, a reply time-out each, held the opening (and everything waiting for it) for minutes.
        int unheardInRow = 0;
        for (int32_t i = 0; i < DriverCount() && !found && unheardInRow < kDetectUnheardMax; ++i) {
            SetDriverIndex(i);
            const QByteArray caption = QString::fromStdU16String(Driver()->Caption()).toUtf8();
            Log(dlDetail, "Check driver: " + caption);
            const quint64 heardBefore = BytesReceived();
            if (DetectCurrentDriver()) {
                Log(dlDetail, "=== Autodetect driver: " + caption);
                found = true;
            }
            unheardInRow = BytesReceived() == heardBefore && ReplyLast().sData.isEmpty() ? unheardInRow + 1 : 0;
        }
        if (unheardInRow >= kDetectUnheardMax) Log(dlDetail, "=== Autodetect: no answer from the modem");
        if (!found) {
            // With an empty driver list the processor's default driver stays current.
            if (DriverCount() > 0) SetDriverIndex(0);
            Log(dlDetail, "=== Autodetect failed. Use default driver: " +
                              QString::fromStdU16String(Driver()->Caption()).toUtf8());
        }
        // Its own state: a notice whose line the last reply's read began is on top of it.
        LeaveState(gsAutodetect);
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
    static constexpr std::array<int32_t, 12> kInitSteps{
        {gsmInit, gsmGetManufacturer, gsmGetModel, gsmGetVersion, gsmGetPINStatus, gsmSetPIN, gsmGetIMEI, gsmGetIMSI,
         gsmGetSMSMem, gsmGetBatteryStatus, gsmGetSignalStatus, gsmSetPDUMode}};
    for (int32_t id : kInitSteps) QueueAddCommand(id);
    QueueAddCommand(fNewSmsMode == nsmSkipSave ? gsmSMSNotifyDirect : gsmSMSNotifyEnable);
    QueueAddCommand(gsmRingNotifyEnable);
    if (!fInitCommands.isEmpty()) {
        for (const QString& line : splitLines(ExpandTokens(fInitCommands))) QueueAddText(line + QChar(13));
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

// A reply of the initialisation queue: the device strings, memories, readings and the PIN state.
void TqpGsm::ApplyInitReply()
{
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
    case gsmGetManufacturer: fDeviceManufacturer = useful; break;
    case gsmGetModel: fDeviceName = useful; break;
    case gsmGetVersion: fDeviceVersion = useful; break;
    case gsmGetIMEI:
        fDeviceIMEI = useful;
        LoadMemoryTypes();
        break;
    case gsmGetIMSI: fDeviceIMSI = useful; break;
    case gsmGetSMSMem: ParseMemoryState(useful, mfLong); break;
    case gsmGetBatteryStatus: ParseBatteryReply(useful, step); break;
    case gsmGetSignalStatus: ParseSignalReply(useful, step); break;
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
    default: break;
    }
}

}  // namespace qp
