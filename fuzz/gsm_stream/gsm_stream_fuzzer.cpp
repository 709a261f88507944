// Fuzz target: arbitrary modem byte streams, cut into arbitrary chunks, into the modem component with
// every event assigned, so that notice recognition and collection (+CMTI, two-line +CMT with its PDU,
// +CMGL items, +CLIP/RING, +CMGS reports, +CMS ERROR), the handlers that parse them (field extraction,
// PDU decoding) and the reply handling of initialisation, PIN state and sending all run on hostile
// input. The stream also answers the component's own writes, so synchronous exchanges (reading a
// notified message, detection) get replies from it too. Only assertion: no crash, no undefined
// behaviour, no leak, and the processor's working reply stays within its cap.
//
// Input layout (FuzzedDataProvider: numbers come from the end, bytes from the front): the last byte
// selects the new-message mode, the one before it the operation (modulo 16; 11 reads the phone book of
// the memory in bits 4-6 of the driver byte, 12 runs the diagnostics), then the driver (bits
// 0-3; bit 6: the event of a received message deletes it; bit 7: a PIN is set), then the reply time-out
// (bits 0-1: 1..4 ms) with the operations that handlers start from events (bits 2-7, below). Each piece
// of the stream takes one more byte from the end, its length code (1..64 bytes from the front; 0 a pause
// as long as the time-out). A write of the component is answered by the next piece; pieces read while
// nothing is owed arrive unsolicited.
//
// Handlers that start operations, as an application may (at most a few per input): bits 2-3 of the
// time-out byte choose what the phone-book progress handler does (nothing, read the phone book again, a
// synchronous battery read, a diagnostic run), bits 4-5 what the diagnostic handler does (nothing, read
// the phone book, a raw command, a queued message list), bit 6 has the list-item and ring handlers start
// a reading or answer the call, bit 7 has the end events (initialisation, list, reading, diagnostics,
// sent report) start the next operation or close the port.
#include "gsm/qpgsm.h"
#include "platform/qplog.h"
#include "platform/qpmemorycomm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Takes every log line, so the formatting and masking of logged bytes run too.
// With QP_FUZZ_TRACE set in the environment the lines go to stderr, to follow one input.
struct DiscardLog : qp::TqpCustomLog {
    size_t bytes = 0;
    bool trace = std::getenv("QP_FUZZ_TRACE") != nullptr;
    QElapsedTimer clock;
    DiscardLog() { clock.start(); }
    void Add(int, const QByteArray& aText) override
    {
        bytes += size_t(aText.size());
        if (trace) std::fprintf(stderr, "%5lld ms %s\n", static_cast<long long>(clock.elapsed()), aText.constData());
    }
};

// One input never keeps the processor longer than this: after it no more bytes are fed.
constexpr qint64 kInputBudgetMs = 60;

size_t gSink = 0;  // what the events saw, so their reads are not dropped

void touch(qp::TqpPduSms* aSms)
{
    if (!aSms) return;
    gSink += aSms->Text().size() + aSms->Phone().size() + aSms->ServiceCenter().size();
}

// The component with its protected hooks reachable, for the reset between inputs.
class FuzzGsm : public qp::TqpGsm {
public:
    using TqpGsm::DoTimeOut;
};

// The drivers as the constructed component holds them (ids filled in, load-time reply order applied),
// kept aside before any input ran.
std::vector<std::unique_ptr<qp::TqpCustomATDriver>>& pristineDrivers()
{
    static std::vector<std::unique_ptr<qp::TqpCustomATDriver>> list;
    return list;
}

void copyInto(qp::TqpCustomATDriver& d, const qp::TqpCustomATDriver& src)
{
    d.Clear();
    for (int32_t i = 0; i < src.ResponseCount(); ++i)
        d.AppendResponse(std::make_unique<qp::TCommEventNew>(src.Responses(i)));
    for (int32_t i = 0; i < src.CommandCount(); ++i) d.AppendCommand(std::make_unique<qp::TATCommand>(src.Commands(i)));
    for (int32_t i = 0; i < src.SettingCount(); ++i) d.AppendSetting(std::make_unique<qp::TATCommand>(src.Settings(i)));
}

// Same patterns in the same order (an input's expected codes reorder them).
bool sameOrder(const qp::TqpCustomATDriver& a, const qp::TqpCustomATDriver& b)
{
    if (a.ResponseCount() != b.ResponseCount()) return false;
    for (int32_t i = 0; i < a.ResponseCount(); ++i) {
        const qp::TCommEventNew& x = a.Responses(i);
        const qp::TCommEventNew& y = b.Responses(i);
        if (x.Tag != y.Tag || x.iOrder != y.iOrder || x.Data != y.Data || x.Str() != y.Str()) return false;
    }
    return true;
}

// Constructing the component parses every built-in driver, which takes far longer than an input
// runs; one component serves every input instead, put back into its constructed state before each.
FuzzGsm& component()
{
    static FuzzGsm* gsm = new FuzzGsm;
    return *gsm;
}

void resetComponent(FuzzGsm& gsm, DiscardLog* aLog)
{
    gsm.SetActive(false);
    gsm.SetLog(aLog);
    gsm.SetCashReply(false);
    gsm.QueueClear();
    gsm.DoTimeOut();  // working reply, carried bytes and the exchange state
    gsm.SetExpectedReply(qp::rcOK);
    // Drivers an input reordered get their constructed contents back; the others their match positions.
    auto& pristine = pristineDrivers();
    for (int32_t i = 0; i < gsm.DriverCount() && size_t(i) < pristine.size(); ++i) {
        qp::TqpCustomATDriver& d = *gsm.DriverByIndex(i);
        if (sameOrder(d, *pristine[size_t(i)]))
            d.ResponsesResetState();
        else
            copyInto(d, *pristine[size_t(i)]);
    }
    gsm.SetDriverIndex(0);
    gsm.SetState(qp::gsIdle);
    gsm.PopState();
    gsm.PduSms().Clear();
    gsm.SetReplyOkPause(0);
    gsm.SetAutodetect(false);
    gsm.SetIgnoreInitErrors(false);
    gsm.SetInitCommands(QString());
    gsm.SetPIN(QString());
    gsm.SetText(QString());
    gsm.SetPhoneNumber(QString());
    gsm.SetMemoryRead(QStringLiteral("SM"));
    gsm.SetMemoryWrite(QStringLiteral("SM"));
    gsm.SetMemorySpecial(QString());
    gsm.SetGsmAT(qp::gtNokia);
    gsm.SetPhoneListType(qp::pltMem);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
    FuzzGsm& gsm = component();
    for (int32_t i = 0; i < gsm.DriverCount(); ++i) {
        auto d = std::make_unique<qp::TqpCustomATDriver>();
        d->SetCaption(gsm.DriverByIndex(i)->Caption());
        copyInto(*d, *gsm.DriverByIndex(i));
        pristineDrivers().push_back(std::move(d));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    FuzzedDataProvider fdp(data, size);
    const auto mode = qp::TgsmNewSmsMode(fdp.ConsumeIntegral<uint8_t>() % 3);
    const int op = fdp.ConsumeIntegral<uint8_t>() % 16;
    const uint8_t driverByte = fdp.ConsumeIntegral<uint8_t>();
    const uint8_t timeOutByte = fdp.ConsumeIntegral<uint8_t>();
    const uint32_t timeOut = 1 + timeOutByte % 4;
    const int progressAction = (timeOutByte >> 2) & 3;
    const int diagnosticAction = (timeOutByte >> 4) & 3;
    const bool itemHandlersAct = (timeOutByte & 0x40) != 0;
    const bool endHandlersAct = (timeOutByte & 0x80) != 0;

    QElapsedTimer clock;
    clock.start();
    DiscardLog log;
    FuzzGsm& gsm = component();
    resetComponent(gsm, &log);
    gsm.SetTimeOut(timeOut);
    gsm.SetNewSmsMode(mode);  // no port linked: only stored
    gsm.SetDriverIndex(int32_t(driverByte & 0x0F) % gsm.DriverCount());
    const bool appDeletes = (driverByte & 0x40) != 0;
    if (driverByte & 0x80) gsm.SetPIN(QStringLiteral("1234"));
    qp::TqpMemoryComm comm;
    // Operations the handlers may still start for this input (each may start more from its own events).
    int starts = 4;
    auto mayStart = [&starts] { return starts-- > 0; };
    // What an end event's handler starts next, in turn.
    int nextAfterEnd = 0;
    auto startAfterEnd = [&] {
        if (!endHandlersAct || !mayStart()) return;
        switch (nextAfterEnd++ % 5) {
        case 0: gsm.RunDiagnostic(); break;
        case 1: gsm.SmsList(false); break;
        case 2: gsm.PhoneBookRead(); break;
        case 3: gsm.UpdateSignalInfo(); break;
        case 4: comm.Close(); break;
        }
    };

    gsm.OnAfterInit = [&](QObject*) {
        ++gSink;
        startAfterEnd();
    };
    // Like the application may: delete a stored message from inside the event (a synchronous exchange
    // started while the component handles a notice).
    gsm.OnSmsReceived = [&gsm, appDeletes](QObject*, const QString& mem, int32_t id, qp::TqpPduSms* sms) {
        gSink += size_t(mem.size()) + size_t(id);
        touch(sms);
        if (appDeletes && id > 0) gSink += gsm.SmsDelete(id) ? 1 : 0;
    };
    gsm.OnSmsSent = [&](QObject*, const QString& ref, int32_t id, qp::TqpPduSms* sms) {
        gSink += size_t(ref.size()) + size_t(id);
        touch(sms);
        startAfterEnd();
    };
    gsm.OnSmsListItem = [&](QObject*, const QString& mem, int32_t id, qp::TqpPduSms* sms) {
        gSink += size_t(mem.size()) + size_t(id);
        touch(sms);
        if (!sms)
            startAfterEnd();  // the end of a queued list
        else if (itemHandlersAct && mayStart())
            gsm.PhoneBookRead();
    };
    gsm.OnRing = [&](QObject*, const QString& s) {
        gSink += size_t(s.size());
        if (itemHandlersAct && mayStart()) gsm.AnswerCall();
    };
    gsm.OnUnsolicited = [](QObject*, const QString& s) { gSink += size_t(s.size()); };
    gsm.OnGsmError = [](QObject*, const QString& s) { gSink += size_t(s.size()); };
    gsm.OnGsmChangeState = [](QObject*) { ++gSink; };
    gsm.OnDiagnostic = [&](QObject*, const QString& at, const QString& reply, bool& flBreak) {
        gSink += size_t(at.size() + reply.size());
        if (reply.size() == 7) flBreak = false;  // now and then a step is sent again
        if (at.isEmpty()) {
            startAfterEnd();  // the end notice
            return;
        }
        if (diagnosticAction == 0 || reply.size() % 3 != 0 || !mayStart()) return;
        if (diagnosticAction == 1)
            gsm.PhoneBookRead();
        else if (diagnosticAction == 2)
            gSink += size_t(gsm.CmdSendAndWaitResult("AT\r").size());
        else
            gsm.SmsList(false);
    };
    gsm.OnPhoneListProgress = [&](QObject*, bool&) {
        gSink += size_t(gsm.PhoneList().Count());
        if (progressAction == 0 || !mayStart()) return;
        if (progressAction == 1)
            gsm.PhoneBookRead();
        else if (progressAction == 2)
            gsm.UpdateBatteryInfo();
        else
            gsm.RunDiagnostic();
    };
    gsm.OnPhoneListFinish = [&](QObject*) {
        ++gSink;
        startAfterEnd();
    };

    // The next piece of the stream: a chunk of bytes, or (length code 0) a pause as long as the reply
    // time-out. Nothing when the input is used up or its time is over.
    struct Piece {
        bool end = true;
        bool pause = false;
        QByteArray bytes;
    };
    auto nextPiece = [&]() -> Piece {
        if (fdp.remaining_bytes() == 0 || clock.elapsed() > kInputBudgetMs) return {};
        const size_t len = fdp.ConsumeIntegralInRange<size_t>(0, 64);
        if (len == 0) return {false, true, {}};
        const std::string chunk = fdp.ConsumeBytesAsString(len);
        return {chunk.empty(), false, QByteArray(chunk.data(), qsizetype(chunk.size()))};
    };
    // Like a device: a write is answered by the next piece on the next turn of the event loop, and
    // while the component still waits for its reply the device goes on with further pieces (a reply
    // in several reads; a pause lets the reply time-out pass). Synchronous exchanges get their replies
    // this way while they wait.
    int owed = 0;
    std::function<void()> deviceTalks;
    auto talkAfter = [&](int aMs) {
        ++owed;
        QTimer::singleShot(aMs, &comm, [&] {
            --owed;
            deviceTalks();
        });
    };
    deviceTalks = [&] {
        const Piece p = nextPiece();
        if (p.end) return;
        if (p.pause) {
            talkAfter(int(timeOut) + 1);
            return;
        }
        comm.Feed(p.bytes);
        if (gsm.State() != qp::atIdle && owed == 0) talkAfter(0);
    };
    comm.OnWrite = [&](const QByteArray&) {
        if (owed == 0) talkAfter(0);
    };

    comm.SetDataProcessor(&gsm);
    switch (op) {
    case 0:
    case 1:
    case 2:
        // Opening runs the initialisation of the selected driver.
        gsm.SetActive(true);
        comm.Open();
        break;
    case 3:
        // Detection of the model first: every driver's detection steps, slow, so one code in sixteen.
        gsm.SetActive(true);
        gsm.SetAutodetect(true);
        comm.Open();
        break;
    default:
        // Opened quietly (no initialisation), then an operation or none (only notices).
        gsm.SetActive(false);
        comm.Open();
        gsm.SetActive(true);
        if (op == 4)
            gsm.Update();
        else if (op == 5 || op == 6)
            gsm.SmsSend(QStringLiteral("+12345678901"), QStringLiteral("Alert: disk full on host"), op == 6);
        else if (op == 7)
            gsm.SmsSend(QStringLiteral("+12345678901"), QString(200, QLatin1Char('x')), true);
        else if (op == 8 || op == 9)
            gsm.SmsList(false);
        else if (op == 10)
            gsm.SmsList(false, qp::ssUnRead);
        else if (op == 11) {
            gsm.LoadMemoryTypes();
            gsm.SetPhoneListType(qp::TqpPhoneBookType(((driverByte >> 4) & 7) % 7));  // every memory's layout
            gsm.PhoneBookRead();
        } else if (op == 12)
            gsm.RunDiagnostic();
        break;
    }

    // Replies owed to writes come first; otherwise the next piece is unsolicited (notices, stray bytes).
    for (;;) {
        QCoreApplication::processEvents();
        if (gsm.WorkingReply().sData.size() > qp::TqpCustomATProcessor::kMaxReplyBytes) std::abort();
        if (owed > 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        const Piece p = nextPiece();
        if (p.end) break;
        if (p.pause) {
            QEventLoop pause;
            QTimer::singleShot(int(timeOut) + 1, &pause, &QEventLoop::quit);
            pause.exec();
        } else {
            comm.Feed(p.bytes);
        }
    }
    QCoreApplication::processEvents();
    // The port goes away: what is under way fails, notices still waiting are handled (their commands
    // fail at once), and the component is left for the next input.
    comm.OnWrite = nullptr;
    comm.Close();
    for (int i = 0; i < 1000 && gsm.PendingNoticeCount() > 0; ++i) QCoreApplication::processEvents();
    comm.SetDataProcessor(nullptr);
    gsm.SetLog(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
