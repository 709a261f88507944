// qpgsm battery | signal | diag | call | answer | hangup: device readings, the driver's diagnostic run
// and voice calls.
//
//   qpgsm battery --port PATH [--json]          {"charging":BOOL,"level":N}
//   qpgsm signal  --port PATH [--json]          {"quality":N,"max":N}
//   qpgsm diag    --port PATH [--json]          one {"command":...,"reply":...} per step
//   qpgsm call    --port PATH --to NUMBER
//   qpgsm answer  --port PATH
//   qpgsm hangup  --port PATH
//
// Each also takes --driver, --pin, --timeout and --log like the other modem commands. Exit status: 0 done;
// 1 the modem or the port failed (the reason on stderr); 2 bad usage.
#include "session.h"

namespace {

using namespace qpgsm;

constexpr const char* kCommon = "[--driver N] [--pin PIN] [--timeout MS] [--log FILE]";

QByteArray Usage(const char* aLine, const char* aWhat)
{
    return QByteArray("usage: qpgsm ") + aLine + ' ' + kCommon + "\n  " + aWhat + '\n';
}

const QByteArray kBatteryUsage =
    Usage("battery --port PATH [--json]", "reads the battery: charging or not, level in per cent");
const QByteArray kSignalUsage = Usage("signal --port PATH [--json]", "reads the signal quality and its maximum");
const QByteArray kDiagUsage =
    Usage("diag --port PATH [--json]", "runs the driver's diagnostic commands and prints each command with its reply");
const QByteArray kCallUsage = Usage("call --port PATH --to NUMBER", "dials a voice call");
const QByteArray kAnswerUsage = Usage("answer --port PATH", "answers an incoming call");
const QByteArray kHangupUsage = Usage("hangup --port PATH", "ends the call");

// True when the current driver has steps for the operation aId.
bool DriverHas(const TqpGsm& aGsm, int32_t aId)
{
    const qp::TqpCustomATDriver* d = aGsm.Driver();
    if (!d) return false;
    for (int32_t i = 0; i < d->CommandCount(); ++i)
        if (d->Commands(i).idCmd == aId && d->Commands(i).idOrder >= 1) return true;
    return false;
}

// Battery and signal: one read after the initialisation, which fails when the driver has no such step or
// the modem answers with an error or not at all.
int RunReading(const char* aName, const QByteArray& aUsage, const QStringList& aArgs, int32_t aOperation,
               const std::function<void(TqpGsm&)>& aRead, const std::function<void(const TqpGsm&, bool)>& aPrint)
{
    ParsedArgs args;
    if (int rc = Prepare(aName, aUsage.constData(), aArgs, {{"json", false}}, 0, args); rc >= 0) return rc;
    Run run(aName, aUsage.constData());
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!s.OpenAndInit()) return 1;
    if (!DriverHas(s.gsm, aOperation)) {
        s.Fail(QStringLiteral("the driver %1 has no %2 command").arg(s.DriverCaption(), QLatin1String(aName)));
        return 1;
    }
    s.Mark();
    aRead(s.gsm);
    if (s.FailedSinceMark()) {
        s.Fail(QStringLiteral("%1 read failed: %2").arg(QLatin1String(aName), s.LastFailure()));
        return 1;
    }
    aPrint(s.gsm, args.has("json"));
    return 0;
}

int RunBattery(const QStringList& aArgs)
{
    return RunReading(
        "battery", kBatteryUsage, aArgs, qp::gsmGetBatteryStatus, [](TqpGsm& g) { g.UpdateBatteryInfo(); },
        [](const TqpGsm& g, bool json) {
            if (json)
                PrintLine(OrderedJson({{"charging", g.BatteryIsCharging()}, {"level", g.BatteryLevel()}}));
            else
                PrintLine(QStringLiteral("battery: %1%%2")
                              .arg(g.BatteryLevel())
                              .arg(g.BatteryIsCharging() ? QStringLiteral(", charging") : QString()));
        });
}

int RunSignal(const QStringList& aArgs)
{
    return RunReading(
        "signal", kSignalUsage, aArgs, qp::gsmGetSignalStatus, [](TqpGsm& g) { g.UpdateSignalInfo(); },
        [](const TqpGsm& g, bool json) {
            if (json)
                PrintLine(OrderedJson({{"quality", g.SignalQuality()}, {"max", g.SignalQualityMax()}}));
            else
                PrintLine(QStringLiteral("signal: %1/%2").arg(g.SignalQuality()).arg(g.SignalQualityMax()));
        });
}

int RunDiag(const QStringList& aArgs)
{
    ParsedArgs args;
    if (int rc = Prepare("diag", kDiagUsage.constData(), aArgs, {{"json", false}}, 0, args); rc >= 0) return rc;
    Run run("diag", kDiagUsage.constData());
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!s.OpenAndInit()) return 1;
    const bool json = args.has("json");
    bool ended = false;
    int steps = 0;
    s.gsm.OnDiagnostic = [&](QObject*, const QString& aAT, const QString& aReply, bool&) {
        if (aAT.isEmpty() && aReply.isEmpty()) {
            ended = true;
            return;
        }
        ++steps;
        if (json)
            PrintLine(OrderedJson({{"command", aAT}, {"reply", aReply}}));
        else
            PrintLine(aAT + QStringLiteral(" => ") + OneLine(aReply.toUtf8()));
    };
    s.Mark();
    s.gsm.RunDiagnostic();
    // An error reply is reported and the run goes on; a step without a reply ends it (state left).
    s.Wait([&] { return ended || s.gsm.CurrentState() != qp::gsDiagnostic; }, -1);
    s.gsm.OnDiagnostic = nullptr;
    if (!ended) {
        s.Fail(QStringLiteral("diagnostics stopped after %1 step(s): %2")
                   .arg(steps)
                   .arg(s.port.IsOpen() ? s.LastFailure() : QStringLiteral("the port closed")));
        return 1;
    }
    if (!json) std::fprintf(stderr, "%d step(s)\n", steps);
    return 0;
}

// call, answer and hangup: one synchronous operation after the initialisation. The component does not
// report the outcome of answer and hangup; the session's log tells an error reply or a time-out.
int RunCallOperation(const char* aName, const QByteArray& aUsage, const QStringList& aArgs,
                     const std::vector<OptionSpec>& aSpecs,
                     const std::function<int(GsmSession&, const ParsedArgs&)>& aAct)
{
    ParsedArgs args;
    if (int rc = Prepare(aName, aUsage.constData(), aArgs, aSpecs, 0, args); rc >= 0) return rc;
    const bool needsTo = !aSpecs.empty();
    if (needsTo && args.value("to").isEmpty()) {
        std::fprintf(stderr, "qpgsm %s: --to NUMBER is required\n%s", aName, aUsage.constData());
        return 2;
    }
    Run run(aName, aUsage.constData());
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!s.OpenAndInit()) return 1;
    s.Mark();
    return aAct(s, args);
}

int RunCall(const QStringList& aArgs)
{
    return RunCallOperation("call", kCallUsage, aArgs, {{"to", true}}, [](GsmSession& s, const ParsedArgs& args) {
        const QString number = args.value("to");
        if (!s.gsm.MakeCall(number)) {
            s.Fail(QStringLiteral("call failed: ") +
                   (s.FailedSinceMark() ? s.LastFailure() : QStringLiteral("'%1' is not a dial string").arg(number)));
            return 1;
        }
        PrintLine(QStringLiteral("calling ") + number);
        return 0;
    });
}

int RunAnswer(const QStringList& aArgs)
{
    return RunCallOperation("answer", kAnswerUsage, aArgs, {}, [](GsmSession& s, const ParsedArgs&) {
        s.gsm.AnswerCall();
        if (s.FailedSinceMark()) {
            s.Fail(QStringLiteral("answer failed: ") + s.LastFailure());
            return 1;
        }
        PrintLine(QStringLiteral("answered"));
        return 0;
    });
}

int RunHangup(const QStringList& aArgs)
{
    return RunCallOperation("hangup", kHangupUsage, aArgs, {}, [](GsmSession& s, const ParsedArgs&) {
        s.gsm.Hungup();
        if (s.FailedSinceMark()) {
            s.Fail(QStringLiteral("hangup failed: ") + s.LastFailure());
            return 1;
        }
        PrintLine(QStringLiteral("hung up"));
        return 0;
    });
}

const CommandRegistrar batteryCmd({"battery", "read the battery (charging, level)", &RunBattery});
const CommandRegistrar signalCmd({"signal", "read the signal quality", &RunSignal});
const CommandRegistrar diagCmd({"diag", "run the driver's diagnostic commands, print each reply", &RunDiag});
const CommandRegistrar callCmd({"call", "dial a voice call (--to NUMBER)", &RunCall});
const CommandRegistrar answerCmd({"answer", "answer an incoming call", &RunAnswer});
const CommandRegistrar hangupCmd({"hangup", "end the call", &RunHangup});

}  // namespace
