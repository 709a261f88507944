// qpgsm info | send | list | read | delete | listen: the modem component on a serial port.
//
// Every command opens the port with TqpComm, links a TqpGsm to it, detects the model (or uses the
// driver given with --driver), waits with the event loop running until the initialisation has ended,
// and then acts:
//
//   qpgsm info   --port PATH [--driver N] [--pin PIN] [--timeout MS] [--json]
//   qpgsm send   --port PATH --to NUMBER --text TEXT [--confirm]
//   qpgsm list   --port PATH [--memory SM] [--json]
//   qpgsm read   INDEX --port PATH [--memory SM] [--json]
//   qpgsm delete INDEX --port PATH [--memory SM]
//   qpgsm listen --port PATH [--mode notify|direct|read] [--json]
//
// Every command also takes --driver, --pin, --timeout (the reply time-out of one exchange, ms) and
// --log FILE (the engine's diagnostic log). The PIN is never printed or logged (the log shows
// AT+CPIN=****). Text arguments are UTF-8.
//
// Exit status: 0 done; 1 the modem or the port failed (the reason on stderr: an error reply, "timeout",
// a port that cannot be opened); 2 bad usage. listen runs until SIGINT or SIGTERM and then exits 0.
#include "session.h"

#include "gsm/qpgsm.h"
#include "pdu/datetime.h"
#include "pdu/pdusms.h"
#include "platform/qpcomm.h"
#include "platform/qplog.h"
#include "platform/qplogfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace qpgsm;
using qp::TqpPduSms;

// Usage texts by command.
const char* UsageOf(const std::string& aCommand)
{
    // Any name other than the five matched below gets the listen text. The callers here only pass
    // their own command names, and read and delete pass theirs through RunOnStoredMessage.
    if (aCommand == "info")
        return "usage: qpgsm info --port PATH [--driver N] [--pin PIN] [--timeout MS] [--log FILE] [--json]\n"
               "  detects and initialises the modem and prints what the initialisation learnt\n";
    if (aCommand == "send")
        return "usage: qpgsm send --port PATH --to NUMBER --text TEXT [--confirm] [--driver N] [--pin PIN]\n"
               "                  [--timeout MS] [--log FILE]\n"
               "  sends a message, waits for the modem's reports and prints the reference of each part\n";
    if (aCommand == "list")
        return "usage: qpgsm list --port PATH [--memory SM] [--driver N] [--pin PIN] [--timeout MS] [--log FILE] "
               "[--json]\n"
               "  lists the messages stored in the modem's memory\n";
    if (aCommand == "read")
        return "usage: qpgsm read INDEX --port PATH [--memory SM] [--driver N] [--pin PIN] [--timeout MS] [--log FILE] "
               "[--json]\n"
               "  reads one stored message\n";
    if (aCommand == "delete")
        return "usage: qpgsm delete INDEX --port PATH [--memory SM] [--driver N] [--pin PIN] [--timeout MS] [--log "
               "FILE]\n"
               "  deletes one stored message\n";
    return "usage: qpgsm listen --port PATH [--mode notify|direct|read] [--driver N] [--pin PIN] [--timeout MS]\n"
           "                    [--log FILE] [--json]\n"
           "  prints incoming messages, status reports, rings and other notices until interrupted\n";
}

// Builds the one JSON object that list, read and listen print. A status report gives its
// reference, status, recipient, both times and the report text. Any other record is a message with
// its sender, time, service centre and text. MessageText reads its fields from this same object,
// so the text and JSON outputs always carry the same values.
QJsonObject MessageJson(TqpPduSms& aSms)
{
    QJsonObject o;
    if (aSms.Report()) {
        o.insert("type", "report");
        o.insert("reference", int(aSms.RefId()));
        o.insert("status", int(aSms.ReportStatus()));
        o.insert("recipient", U16(aSms.Phone()));
        o.insert("time", TimeText(aSms.DateTime()));
        o.insert("done", TimeText(aSms.ReportDateTime()));
        o.insert("text", U16(aSms.ReportText()));
    } else {
        o.insert("type", "message");
        o.insert("from", U16(aSms.Phone()));
        o.insert("time", TimeText(aSms.DateTime()));
        o.insert("smsc", U16(aSms.ServiceCenter()));
        // The part fields appear only for a multi-part message or for one with a header. For
        // example, part 2 of 3 gives part 2, parts 3 and concat equal to PartId. A plain single
        // message has none of these keys.
        if (aSms.PartCount() > 1 || aSms.IsHeader()) {
            o.insert("part", int(aSms.PartNumber()));
            o.insert("parts", int(aSms.PartCount()));
            o.insert("concat", int(aSms.PartId()));
        }
        o.insert("text", U16(aSms.Text()));
    }
    // The error key is added only when the flag is set. A record without an error therefore has no
    // error key at all, not a false one.
    if (aSms.Error()) o.insert("error", true);
    return o;
}

// Turns the JSON object into one line of text, escaping the text so a multi-line message cannot
// break the one-line-per-record layout.
QString MessageText(TqpPduSms& aSms)
{
    const QJsonObject o = MessageJson(aSms);
    QString text = o.value("text").toString();
    // The backslash is doubled first. If the newlines were replaced first, the backslashes they
    // add would be doubled as well, and a real newline would read as a literal backslash-n.
    text.replace(u'\\', QLatin1String("\\\\"));
    text.replace(u'\n', QLatin1String("\\n"));
    text.replace(u'\r', QLatin1String("\\r"));
    if (aSms.Report())
        return QStringLiteral("report reference %1 status %2 recipient %3: %4")
            .arg(o.value("reference").toInt())
            .arg(o.value("status").toInt())
            .arg(o.value("recipient").toString(), text);
    // For example: "from NUMBER at TIME part 1/2 of 7: TEXT". Reports have already returned above,
    // so only messages reach this line.
    QString head = QStringLiteral("from %1 at %2").arg(o.value("from").toString(), o.value("time").toString());
    // The same test as MessageJson, because parts exists only when that function added the part
    // fields.
    if (o.contains("parts"))
        head += QStringLiteral(" part %1/%2 of %3")
                    .arg(o.value("part").toInt())
                    .arg(o.value("parts").toInt())
                    .arg(o.value("concat").toInt());
    return head + QStringLiteral(": ") + text;
}

// ---- info -----------------------------------------------------------------------------------------

int RunInfo(const QStringList& aArgs)
{
    ParsedArgs args;
    // Prepare and Configure share one convention. A non-negative result ends the command with that
    // exit status, for example for help or bad usage; a negative one means go on.
    if (int rc = Prepare("info", UsageOf("info"), aArgs, {{"json", false}}, 0, args); rc >= 0) return rc;
    Run run("info", UsageOf("info"));
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    // Detection and initialisation happen here. A false result ends the command with status 1.
    if (!s.OpenAndInit()) return 1;
    const TqpGsm& g = s.gsm;
    // Shapes one memory as name, used and total for the JSON output.
    auto memory = [](const QString& name, int used, int total) {
        return QJsonObject{{"name", name}, {"used", used}, {"total", total}};
    };
    // This object serves only the JSON output. The text output below reads the same getters again.
    QJsonObject o{
        {"driver", g.DriverIndex()},
        {"driverName", s.DriverCaption()},
        {"manufacturer", g.DeviceManufacturer()},
        {"model", g.DeviceName()},
        {"version", g.DeviceVersion()},
        {"imei", g.DeviceIMEI()},
        {"imsi", g.DeviceIMSI()},
        {"pin", qp::PinStatusText(g.PINStatus())},
        {"memoryRead", memory(g.MemoryRead(), g.MemReadUsed(), g.MemReadTotal())},
        {"memoryWrite", memory(g.MemoryWrite(), g.MemWriteUsed(), g.MemWriteTotal())},
        {"memorySpecial", memory(g.MemorySpecial(), g.MemSpecUsed(), g.MemSpecTotal())},
        {"memoryTypes", QJsonObject{{"read", QJsonArray::fromStringList(g.MemTypesRead())},
                                    {"write", QJsonArray::fromStringList(g.MemTypesWrite())},
                                    {"special", QJsonArray::fromStringList(g.MemTypesSpecial())}}},
        {"battery", QJsonObject{{"level", g.BatteryLevel()}, {"charging", g.BatteryIsCharging()}}},
        {"signal", QJsonObject{{"quality", g.SignalQuality()}, {"max", g.SignalQualityMax()}}},
    };
    // With --json the whole object is printed as a single line and the text layout is skipped.
    if (args.has("json")) {
        PrintLine(JsonLine(o));
        return 0;
    }
    // An empty memory name shows as "-". For example, an empty name with 3 used of 30 gives
    // "memory read:     - 3/30".
    auto mem = [](const char* label, const QString& name, int used, int total) {
        return QStringLiteral("%1%2 %3/%4")
            .arg(QLatin1String(label), name.isEmpty() ? QStringLiteral("-") : name)
            .arg(used)
            .arg(total);
    };
    // In the battery line, "%1%%2" with 75 first gives "75%%2". The next arg then fills %2, giving
    // "75%, charging", or "75%" when the modem is not charging.
    QStringList lines = {
        QStringLiteral("driver:          %1 %2").arg(g.DriverIndex()).arg(s.DriverCaption()),
        QStringLiteral("manufacturer:    ") + g.DeviceManufacturer(),
        QStringLiteral("model:           ") + g.DeviceName(),
        QStringLiteral("version:         ") + g.DeviceVersion(),
        QStringLiteral("IMEI:            ") + g.DeviceIMEI(),
        QStringLiteral("IMSI:            ") + g.DeviceIMSI(),
        QStringLiteral("PIN status:      ") + qp::PinStatusText(g.PINStatus()),
        mem("memory read:     ", g.MemoryRead(), g.MemReadUsed(), g.MemReadTotal()),
        mem("memory write:    ", g.MemoryWrite(), g.MemWriteUsed(), g.MemWriteTotal()),
        mem("memory special:  ", g.MemorySpecial(), g.MemSpecUsed(), g.MemSpecTotal()),
        QStringLiteral("memory types:    read %1; write %2; special %3")
            .arg(g.MemTypesRead().join(u','), g.MemTypesWrite().join(u','), g.MemTypesSpecial().join(u',')),
        QStringLiteral("battery:         %1%%2")
            .arg(g.BatteryLevel())
            .arg(g.BatteryIsCharging() ? QStringLiteral(", charging") : QString()),
        QStringLiteral("signal:          %1/%2").arg(g.SignalQuality()).arg(g.SignalQualityMax()),
    };
    // Each line is printed separately, in the order of the list.
    for (const QString& l : lines) PrintLine(l);
    return 0;
}

// ---- send -----------------------------------------------------------------------------------------

int RunSend(const QStringList& aArgs)
{
    ParsedArgs args;
    // to and text take values; confirm is a flag.
    if (int rc = Prepare("send", UsageOf("send"), aArgs, {{"to", true}, {"text", true}, {"confirm", false}}, 0, args);
        rc >= 0)
        return rc;
    // This is checked before the port is opened, so a missing argument never reaches the modem. An
    // empty --to is refused, but an empty --text is accepted.
    if (!args.has("to") || args.value("to").isEmpty() || !args.has("text")) {
        std::fprintf(stderr, "qpgsm send: --to NUMBER and --text TEXT are required\n%s", UsageOf("send"));
        return 2;
    }
    const QString to = args.value("to");
    const QString text = args.value("text");
    const bool confirm = args.has("confirm");
    // The parts the component will queue: the same record rules it applies.
    TqpPduSms probe(false);
    probe.SetPhone(to.toStdU16String());
    probe.SetAutoCutText(true);
    probe.SetText(text.toStdU16String());
    // The parts are counted before the port opens, so the wait knows how many sent events to
    // expect. A count below one is raised to one.
    const int parts = std::max<int>(1, probe.PartCount());

    Run run("send", UsageOf("send"));
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!s.OpenAndInit()) return 1;

    // These locals are shared with the callbacks below. The callbacks fire while s.Wait runs the
    // event loop, within this function's lifetime.
    int reported = 0;
    QString networkError;
    bool failed = false;
    // Each sent event counts one part. The reference printed is the modem's trimmed reference
    // text, or the numeric id when that text is blank.
    s.gsm.OnSmsSent = [&](QObject*, const QString& aRef, int32_t aId, TqpPduSms*) {
        ++reported;
        PrintLine(QStringLiteral("part %1/%2: reference %3")
                      .arg(reported)
                      .arg(parts)
                      .arg(aRef.trimmed().isEmpty() ? QString::number(aId) : aRef.trimmed()));
    };
    // A network error ends the wait through failed. Its trimmed text is kept, with the "+CMS
    // ERROR: " prefix, for the final message.
    s.gsm.OnGsmError = [&](QObject*, const QString& aText) {
        failed = true;
        networkError = QStringLiteral("+CMS ERROR: ") + aText.trimmed();
    };
    // Mark is called right before the send, so the SinceMark checks below look only at what the
    // send caused.
    s.Mark();
    s.gsm.SmsSend(to, text, confirm);
    // Each part is three exchanges; its report follows the PDU. The wait of SmsSendWait (10 s) is the
    // least the whole message gets.
    const qint64 deadline = std::max<qint64>(TqpGsm::kSmsSendWaitMs, qint64(parts) * 3 * s.gsm.TimeOut() + 1000);
    // Worked example for the deadline: 3 parts with a 2000 ms time-out give 3*3*2000+1000 = 19000
    // ms. One part with a 2000 ms time-out gives 7000 ms, which is below the floor, so the 10 s
    // floor applies. The wait ends early once all parts are reported, on a network error, or on a
    // session failure.
    s.Wait([&] { return reported >= parts || failed || s.FailedSinceMark(); }, deadline);
    // A "+CMS ERROR" ends the send's step at once; its error event is raised on the next turn of the loop.
    if (!failed && s.FailedSinceMark()) QCoreApplication::processEvents();
    // When every part has been reported, the result is success even if an error event came
    // afterwards.
    if (reported >= parts) return 0;
    // Failure reasons are chosen in this order: the network's error text first; then the session's
    // last failure, unless it was a time-out; then a time-out message with the count of parts
    // reported.
    if (failed) {
        s.Fail(QStringLiteral("failed: ") + networkError);
    } else if (s.FailedSinceMark() && !s.TimedOutSinceMark()) {
        s.Fail(QStringLiteral("failed: ") + s.LastFailure());
    } else {
        s.Fail(QStringLiteral("failed: timeout (%1 of %2 parts reported sent)").arg(reported).arg(parts));
    }
    return 1;
}

// ---- list, read, delete ---------------------------------------------------------------------------

bool ApplyMemory(const ParsedArgs& aArgs, GsmSession& s)
{
    // Without --memory, the modem's current selection stays as it is. The name is trimmed and
    // upper-cased, so " sm " becomes "SM". An empty name, one longer than eight characters, or one
    // holding a quote or a comma returns false, and the caller then exits with status 2.
    if (!aArgs.has("memory")) return true;
    const QString m = aArgs.value("memory").trimmed().toUpper();
    if (m.isEmpty() || m.size() > 8 || m.contains(u'"') || m.contains(u',')) return false;
    s.gsm.SetMemoryRead(m);
    return true;
}

// Each stored message reaches the list-item callback. SmsList's outcome is checked right after the
// call, so the items are printed as they arrive during that call.
int RunList(const QStringList& aArgs)
{
    ParsedArgs args;
    if (int rc = Prepare("list", UsageOf("list"), aArgs, {{"memory", true}, {"json", false}}, 0, args); rc >= 0)
        return rc;
    Run run("list", UsageOf("list"));
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    // The memory name is validated before the port is opened. A bad name counts as bad usage, exit
    // status 2, not as a modem failure.
    if (!ApplyMemory(args, s)) {
        s.Fail(QStringLiteral("bad memory name '%1'").arg(args.value("memory")));
        return 2;
    }
    if (!s.OpenAndInit()) return 1;
    // The same normalised name, already validated above, is selected again now that the
    // initialisation has run.
    if (args.has("memory")) s.gsm.SetMemoryRead(args.value("memory").trimmed().toUpper());
    const bool json = args.has("json");
    int count = 0;
    s.gsm.OnSmsListItem = [&](QObject*, const QString& aMem, int32_t aIndex, TqpPduSms* aSms) {
        // An item that arrives without a record is neither printed nor counted.
        if (!aSms) return;
        ++count;
        if (json) {
            QJsonObject o = MessageJson(*aSms);
            o.insert("memory", aMem);
            o.insert("index", aIndex);
            PrintLine(JsonLine(o));
        } else {
            PrintLine(QStringLiteral("%1 %2 ").arg(aMem).arg(aIndex) + MessageText(*aSms));
        }
    };
    // From here on, network errors are collected by the session, and Mark starts the window that
    // the FailedSinceMark check after SmsList examines.
    s.CatchNetworkErrors();
    s.Mark();
    s.gsm.SmsList(true);
    if (s.FailedSinceMark()) {
        s.Fail(QStringLiteral("list failed: ") + s.FailureText());
        return 1;
    }
    // In text mode the count goes to stderr, so stdout holds only the message lines. JSON output
    // has no summary line.
    if (!json) std::fprintf(stderr, "%d message(s)\n", count);
    return 0;
}

// Shared by read and delete: parses INDEX and --memory, opens and initialises the modem with the
// memory selected, then runs aAct on the stored message at INDEX.
int RunOnStoredMessage(const char* aName, const QStringList& aArgs, std::vector<OptionSpec> aSpecs,
                       const std::function<int(GsmSession&, const ParsedArgs&, qint64)>& aAct)
{
    // aSpecs is taken by value so --memory can be appended to the caller's options. The 1 passed
    // to Prepare asks for the single positional INDEX read just below.
    ParsedArgs args;
    aSpecs.push_back({"memory", true});
    if (int rc = Prepare(aName, UsageOf(aName), aArgs, aSpecs, 1, args); rc >= 0) return rc;
    qint64 index = 0;
    // INDEX must be an integer from 0 to 65535. Anything else is bad usage, exit status 2, and the
    // port is never opened.
    if (!ParseInt(args.positional[0], 0, 65535, index)) {
        std::fprintf(stderr, "qpgsm %s: bad INDEX '%s'\n%s", aName, args.positional[0].toUtf8().constData(),
                     UsageOf(aName));
        return 2;
    }
    Run run(aName, UsageOf(aName));
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!ApplyMemory(args, s)) {
        s.Fail(QStringLiteral("bad memory name '%1'").arg(args.value("memory")));
        return 2;
    }
    if (!s.OpenAndInit()) return 1;
    // The validated, normalised memory name is selected again after the initialisation, as in
    // RunList.
    if (args.has("memory")) s.gsm.SetMemoryRead(args.value("memory").trimmed().toUpper());
    s.CatchNetworkErrors();
    s.Mark();
    // aAct runs after Mark, so its FailedSinceMark checks cover only its own exchange. Its return
    // value becomes the exit status.
    return aAct(s, args, index);
}

int RunRead(const QStringList& aArgs)
{
    return RunOnStoredMessage(
        "read", aArgs, {{"json", false}}, [](GsmSession& s, const ParsedArgs& args, qint64 index) {
            // The shared record is cleared first, so a read that fills nothing is seen as empty
            // instead of showing an earlier message.
            s.gsm.PduSms().Clear();
            TqpPduSms* sms = s.gsm.SmsGet(int32_t(index));
            // A failure takes precedence over the empty check. An error reply reports its failure
            // text, and only an empty result without an error gives "no message at SM 5".
            if (s.FailedSinceMark()) {
                s.Fail(QStringLiteral("read failed: ") + s.FailureText());
                return 1;
            }
            if (!sms || sms->IsEmpty()) {
                s.Fail(QStringLiteral("no message at %1 %2").arg(s.gsm.MemoryRead()).arg(index));
                return 1;
            }
            if (args.has("json")) {
                QJsonObject o = MessageJson(*sms);
                o.insert("memory", s.gsm.MemoryRead());
                o.insert("index", int(index));
                PrintLine(JsonLine(o));
            } else {
                PrintLine(QStringLiteral("%1 %2 ").arg(s.gsm.MemoryRead()).arg(index) + MessageText(*sms));
            }
            return 0;
        });
}

int RunDelete(const QStringList& aArgs)
{
    return RunOnStoredMessage("delete", aArgs, {}, [](GsmSession& s, const ParsedArgs&, qint64 index) {
        // A false result with no failure since the mark is reported as "no reply".
        if (!s.gsm.SmsDelete(int32_t(index))) {
            s.Fail(QStringLiteral("delete failed: ") +
                   (s.FailedSinceMark() ? s.FailureText() : QStringLiteral("no reply")));
            return 1;
        }
        PrintLine(QStringLiteral("deleted %1 %2").arg(s.gsm.MemoryRead()).arg(index));
        return 0;
    });
}

// ---- listen ---------------------------------------------------------------------------------------

int gSignalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it does no more than write one byte to the pipe, which is a
// call allowed there. The result is ignored: the pipe is non-blocking, and a full pipe already
// holds a pending wake-up.
void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

int RunListen(const QStringList& aArgs)
{
    ParsedArgs args;
    if (int rc = Prepare("listen", UsageOf("listen"), aArgs, {{"mode", true}, {"json", false}}, 0, args); rc >= 0)
        return rc;
    // notify, direct and read map to the three new-message modes, matched case-sensitively. notify
    // is the default when --mode is absent.
    qp::TgsmNewSmsMode mode = qp::nsmNotifyOnly;
    const QString modeText = args.has("mode") ? args.value("mode") : QStringLiteral("notify");
    if (modeText == QLatin1String("notify"))
        mode = qp::nsmNotifyOnly;
    else if (modeText == QLatin1String("direct"))
        mode = qp::nsmSkipSave;
    else if (modeText == QLatin1String("read"))
        mode = qp::nsmRead;
    else {
        std::fprintf(stderr, "qpgsm listen: bad mode '%s' (notify, direct or read)\n%s", modeText.toUtf8().constData(),
                     UsageOf("listen"));
        return 2;
    }
    const bool json = args.has("json");

    Run run("listen", UsageOf("listen"));
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;

    // SIGINT and SIGTERM end the loop through a pipe, so the port is closed in order.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s.Fail(QStringLiteral("cannot create a pipe"));
        return 1;
    }
    bool stop = false;
    // The read end of the pipe is watched inside the Qt loop. On a wake-up the loop drains every
    // byte and stops at the first empty read, which the non-blocking pipe guarantees. Several
    // signals in a row therefore give one stop.
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &run.app, [&] {
        char buf[16];
        while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {}
        stop = true;
    });
    // The handlers replace the default action of SIGINT and SIGTERM, which would end the process
    // before the port is closed. No extra flags are set.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    s.gsm.SetNewSmsMode(mode);  // the port is closed: stored for the initialisation
    // report prints the JSON object or the text line depending on --json, which is why each
    // callback builds both.
    auto report = [&](const QJsonObject& o, const QString& text) { PrintLine(json ? JsonLine(o) : text.toUtf8()); };
    // A null record carries only the location where the modem stored the message, printed as
    // "stored MEM INDEX".
    s.gsm.OnSmsReceived = [&](QObject*, const QString& aMem, int32_t aIndex, TqpPduSms* aSms) {
        if (!aSms) {
            report(QJsonObject{{"event", "stored"}, {"memory", aMem}, {"index", aIndex}},
                   QStringLiteral("stored %1 %2").arg(aMem).arg(aIndex));
            return;
        }
        QJsonObject o = MessageJson(*aSms);
        // The type key is renamed to event, so every listen line, including ring, notice and error
        // lines, shares one key.
        o.insert("event", o.value("type").toString());
        o.remove("type");
        // Memory and index are added only when a memory name came with the record. With an empty
        // name, the text line omits the location as well.
        if (!aMem.isEmpty()) {
            o.insert("memory", aMem);
            o.insert("index", aIndex);
        }
        const QString where = aMem.isEmpty() ? QString() : QStringLiteral(" %1 %2").arg(aMem).arg(aIndex);
        report(o, (aSms->Report() ? QStringLiteral("report") : QStringLiteral("message")) + where +
                      QStringLiteral(" ") + MessageText(*aSms));
    };
    s.gsm.OnRing = [&](QObject*, const QString& aNumber) {
        report(QJsonObject{{"event", "ring"}, {"number", aNumber}}, QStringLiteral("ring ") + aNumber);
    };
    s.gsm.OnUnsolicited = [&](QObject*, const QString& aText) {
        report(QJsonObject{{"event", "notice"}, {"text", aText.trimmed()}},
               QStringLiteral("notice ") + aText.trimmed());
    };
    // During listen a network error is printed as an event and does not end the loop.
    s.gsm.OnGsmError = [&](QObject*, const QString& aText) {
        report(QJsonObject{{"event", "error"}, {"text", aText.trimmed()}}, QStringLiteral("error ") + aText.trimmed());
    };
    // The callbacks and the mode are set before OpenAndInit, so they are already in place for
    // anything that arrives during the initialisation.
    if (!s.OpenAndInit()) return 1;
    std::fprintf(stderr, "qpgsm listen: listening on %s (%s); Ctrl-C ends\n", qPrintable(s.port.DeviceName()),
                 qPrintable(s.DriverCaption()));
    std::fflush(stderr);
    // A time-out of -1 waits without end. If Wait returns while stop is still false, the port has
    // closed, and the command exits with status 1.
    s.Wait([&] { return stop; }, -1);
    if (!stop) {
        s.Fail(QStringLiteral("the port closed"));
        return 1;
    }
    // After a signal the port is closed explicitly before the exit status is returned.
    s.port.Close();
    return 0;
}

// These registrar objects are built during static initialisation. Each one hands over a command
// name, a summary line and its entry function.
const qpgsm::CommandRegistrar infoCmd({"info", "detect and initialise the modem, print what it told", &RunInfo});
const qpgsm::CommandRegistrar sendCmd({"send", "send a message and wait for the reference of each part", &RunSend});
const qpgsm::CommandRegistrar listCmd({"list", "list the messages stored in the modem", &RunList});
const qpgsm::CommandRegistrar readCmd({"read", "read one stored message", &RunRead});
const qpgsm::CommandRegistrar deleteCmd({"delete", "delete one stored message", &RunDelete});
const qpgsm::CommandRegistrar listenCmd({"listen", "print incoming messages, reports and rings until interrupted",
                                         &RunListen});

}  // namespace
