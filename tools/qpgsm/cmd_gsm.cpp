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
#include "command.h"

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

using qp::TqpGsm;
using qp::TqpPduSms;

// ---- Command line ---------------------------------------------------------------------------------

struct OptionSpec {
    const char* name;  // without the leading dashes
    bool takesValue;
};

struct ParsedArgs {
    QMap<QString, QString> values;  // option name -> value ("" for a flag)
    QStringList positional;
    bool has(const char* aName) const { return values.contains(QLatin1String(aName)); }
    QString value(const char* aName) const { return values.value(QLatin1String(aName)); }
};

std::optional<QString> FromUtf8(const std::string& aText)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decoder(QByteArrayView(aText.data(), qsizetype(aText.size())));
    if (decoder.hasError()) return std::nullopt;
    return s;
}

// --name VALUE, --name=VALUE and positional words. False with aError set on a usage error.
bool ParseArgs(const std::vector<std::string>& aArgs, std::vector<OptionSpec> aSpecs, ParsedArgs& aOut,
               QString& aError)
{
    const std::vector<OptionSpec> common = {{"port", true}, {"driver", true}, {"pin", true}, {"timeout", true},
                                            {"log", true}};
    aSpecs.insert(aSpecs.end(), common.begin(), common.end());
    for (size_t i = 0; i < aArgs.size(); ++i) {
        const std::string& a = aArgs[i];
        const std::optional<QString> word = FromUtf8(a);
        if (!word) {
            aError = QStringLiteral("argument %1 is not valid UTF-8").arg(i + 1);
            return false;
        }
        if (a.size() < 3 || a.rfind("--", 0) != 0) {
            if (!a.empty() && a[0] == '-' && a.size() > 1 && !(a[1] >= '0' && a[1] <= '9')) {
                aError = QStringLiteral("unknown option '%1'").arg(*word);
                return false;
            }
            aOut.positional.append(*word);
            continue;
        }
        const qsizetype eq = word->indexOf(u'=');
        const QString name = eq < 0 ? word->mid(2) : word->mid(2, eq - 2);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : aSpecs)
            if (name == QLatin1String(s.name)) option = &s;
        if (!option) {
            aError = QStringLiteral("unknown option '--%1'").arg(name);
            return false;
        }
        QString value;
        if (option->takesValue) {
            if (eq >= 0) {
                value = word->mid(eq + 1);
            } else if (i + 1 < aArgs.size()) {
                const std::optional<QString> next = FromUtf8(aArgs[++i]);
                if (!next) {
                    aError = QStringLiteral("the value of --%1 is not valid UTF-8").arg(name);
                    return false;
                }
                value = *next;
            } else {
                aError = QStringLiteral("--%1 needs a value").arg(name);
                return false;
            }
        } else if (eq >= 0) {
            aError = QStringLiteral("--%1 takes no value").arg(name);
            return false;
        }
        if (aOut.values.contains(name)) {
            aError = QStringLiteral("--%1 given twice").arg(name);
            return false;
        }
        aOut.values.insert(name, value);
    }
    return true;
}

bool ParseInt(const QString& aText, qint64 aMin, qint64 aMax, qint64& aOut)
{
    bool ok = false;
    const qint64 v = aText.toLongLong(&ok, 10);
    if (!ok || v < aMin || v > aMax) return false;
    aOut = v;
    return true;
}

QByteArray JsonLine(const QJsonObject& aObject) { return QJsonDocument(aObject).toJson(QJsonDocument::Compact); }

void PrintLine(const QByteArray& aLine)
{
    std::fwrite(aLine.constData(), 1, size_t(aLine.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintLine(const QString& aLine) { PrintLine(aLine.toUtf8()); }

// A reply or notice as one readable line: line ends and blanks around it gone.
QString OneLine(const QByteArray& aRaw)
{
    QString s = QString::fromLatin1(aRaw).trimmed();
    s.replace(QLatin1String("\r\n"), QLatin1String(" | "));
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    return s;
}

QString U16(const std::u16string& s) { return QString::fromStdU16String(s); }

QString TimeText(qp::TDateTime t) { return t == 0 ? QString() : QString::fromStdString(qp::FormatDateTimeIso(t)); }

// ---- The session ----------------------------------------------------------------------------------

// The port with the component linked to it. The session is also the component's log: it forwards
// the entries to --log FILE and reads from them which exchange failed and why.
class GsmSession : public qp::TqpCustomLog {
public:
    explicit GsmSession(const char* aCommand) : fCommand(QString::fromLatin1(aCommand))
    {
        gsm.SetLog(this);
        port.SetDataProcessor(&gsm);
    }
    ~GsmSession() override
    {
        port.Close();
        port.SetDataProcessor(nullptr);
        gsm.SetLog(nullptr);
    }

    // The common options. False with aError set when one is malformed.
    bool Configure(const ParsedArgs& aArgs, QString& aError)
    {
        // Prepare has made sure --port is given.
        port.SetDeviceName(aArgs.value("port"));
        if (aArgs.has("timeout")) {
            qint64 ms = 0;
            if (!ParseInt(aArgs.value("timeout"), 1, 3600000, ms)) {
                aError = QStringLiteral("bad time-out '%1' (milliseconds, 1 to 3600000)").arg(aArgs.value("timeout"));
                return false;
            }
            gsm.SetTimeOut(uint32_t(ms));
        }
        if (aArgs.has("driver")) {
            qint64 n = 0;
            if (!ParseInt(aArgs.value("driver"), 0, gsm.DriverCount() - 1, n)) {
                aError = QStringLiteral("bad driver '%1' (0 to %2; qpgsm drivers lists them)")
                             .arg(aArgs.value("driver"))
                             .arg(gsm.DriverCount() - 1);
                return false;
            }
            gsm.SetAutodetect(false);
            gsm.SetDriverIndex(int32_t(n));
        }
        if (aArgs.has("pin")) gsm.SetPIN(aArgs.value("pin"));
        if (aArgs.has("log")) {
            if (aArgs.value("log").isEmpty()) {
                aError = QStringLiteral("--log needs a file name");
                return false;
            }
            fLogFile = std::make_unique<qp::TqpLogFile>(aArgs.value("log"));
        }
        return true;
    }

    // Opens the port (detection runs inside the opened notice) and waits until the initialisation has
    // ended. True after OnAfterInit; false with the reason on stderr otherwise.
    bool OpenAndInit()
    {
        bool done = false;
        gsm.OnAfterInit = [&done](QObject*) { done = true; };
        gsm.SetActive(true);
        if (!port.Open()) {
            Fail(QStringLiteral("cannot open %1: %2").arg(port.DeviceName(), port.ErrorString()));
            return false;
        }
        // A notice from the modem during the initialisation takes the component's state over, and
        // OnAfterInit does not follow although the queue ran to its end: initialise once more.
        for (int attempt = 0; attempt < 3; ++attempt) {
            Mark();
            const int queueEnds = fQueueEnds;
            const bool ended = Wait([&] { return done || FailedSinceMark() || fQueueEnds > queueEnds; }, -1);
            if (done) {
                gsm.OnAfterInit = nullptr;
                return true;
            }
            // A stopped initialisation keeps its state; a notice replaces it.
            if (!ended || gsm.CurrentState() == qp::gsInit) break;
            Log("initialisation interrupted by a notice from the modem; initialising again");
            gsm.Update();
        }
        gsm.OnAfterInit = nullptr;
        if (!port.IsOpen())
            Fail(QStringLiteral("initialisation failed: the port closed"));
        else if (gsm.PINStatus() == qp::pinPIN && gsm.PIN().isEmpty())
            Fail(QStringLiteral("initialisation failed: the SIM needs its PIN (--pin) (%1)").arg(fLastFailure));
        else if (fPinFailed)
            Fail(QStringLiteral("initialisation failed: the modem refused the PIN (%1)").arg(fLastFailure));
        else if (FailedSinceMark())
            Fail(QStringLiteral("initialisation failed: %1").arg(fLastFailure));
        else
            Fail(QStringLiteral("initialisation failed: interrupted by notices from the modem"));
        return false;
    }

    // Runs the event loop until aDone() holds, the port closes, or aMs pass (never when negative).
    bool Wait(const std::function<bool()>& aDone, qint64 aMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!aDone()) {
            if (!port.IsOpen()) return aDone();
            const qint64 left = aMs < 0 ? 50 : std::min<qint64>(aMs - clock.elapsed(), 50);
            if (left <= 0) return aDone();
            QEventLoop loop;
            QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
            // Returns after the next batch of events: the condition is looked at after each one.
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    void Mark()
    {
        fMarkTimeouts = fTimeouts;
        fMarkErrors = fErrors;
        fPinFailed = false;
    }
    bool FailedSinceMark() const { return fTimeouts > fMarkTimeouts || fErrors > fMarkErrors; }
    bool TimedOutSinceMark() const { return fTimeouts > fMarkTimeouts; }
    QString LastFailure() const { return fLastFailure; }

    // A network error report ("+CMS ERROR: 321") answers a failed read or delete in place of the final
    // result; the exchange then ends with its time-out. Report that error rather than the time-out.
    void CatchNetworkErrors()
    {
        gsm.OnGsmError = [this](QObject*, const QString& aText) { fNetworkError = QStringLiteral("+CMS ERROR: ") + aText.trimmed(); };
    }
    QString FailureText() const { return fNetworkError.isEmpty() ? fLastFailure : fNetworkError; }

    void Fail(const QString& aText) const
    {
        std::fprintf(stderr, "qpgsm %s: %s\n", qPrintable(fCommand), aText.toUtf8().constData());
        std::fflush(stderr);
    }

    QString DriverCaption() const
    {
        const qp::TqpCustomATDriver* d = gsm.Driver();
        return d ? U16(d->Caption()) : QString();
    }

    void Log(const QByteArray& aText) { Add(qp::dlSimple, "qpgsm: " + aText); }

    void Add(int aLevel, const QByteArray& aText) override
    {
        if (fLogFile) fLogFile->Add(aLevel, aText);
        // The processor's entries: "send:" + command, "ERROR Returned !!! " + reply, "Timeout!!! ...".
        qsizetype at = aText.indexOf("send:");
        if (at >= 0 && at <= 8) {
            fLastSent = aText.mid(at + 5).trimmed();
            return;
        }
        if ((at = aText.indexOf("ERROR Returned !!! ")) >= 0) {
            ++fErrors;
            fLastFailure = OneLine(aText.mid(at + 19));
            if (fLastFailure.isEmpty()) fLastFailure = QStringLiteral("error reply to %1").arg(OneLine(fLastSent));
            return;
        }
        if (aText.contains("Timeout!!! ")) {
            ++fTimeouts;
            fLastFailure = QStringLiteral("timeout: no reply to %1 within %2 ms").arg(OneLine(fLastSent)).arg(gsm.TimeOut());
            return;
        }
        if (aText.contains("Enter PIN/PUK is failed!")) {
            fPinFailed = true;
            return;
        }
        if (aText.contains("Queue finished")) ++fQueueEnds;
    }

    qp::TqpComm port;
    TqpGsm gsm;

private:
    QString fCommand;
    std::unique_ptr<qp::TqpLogFile> fLogFile;
    int fTimeouts = 0, fErrors = 0, fMarkTimeouts = 0, fMarkErrors = 0, fQueueEnds = 0;
    bool fPinFailed = false;
    QByteArray fLastSent;
    QString fLastFailure;
    QString fNetworkError;
};

// Usage texts by command.
const char* UsageOf(const std::string& aCommand)
{
    if (aCommand == "info")
        return "usage: qpgsm info --port PATH [--driver N] [--pin PIN] [--timeout MS] [--log FILE] [--json]\n"
               "  detects and initialises the modem and prints what the initialisation learnt\n";
    if (aCommand == "send")
        return "usage: qpgsm send --port PATH --to NUMBER --text TEXT [--confirm] [--driver N] [--pin PIN]\n"
               "                  [--timeout MS] [--log FILE]\n"
               "  sends a message, waits for the modem's reports and prints the reference of each part\n";
    if (aCommand == "list")
        return "usage: qpgsm list --port PATH [--memory SM] [--driver N] [--pin PIN] [--timeout MS] [--log FILE] [--json]\n"
               "  lists the messages stored in the modem's memory\n";
    if (aCommand == "read")
        return "usage: qpgsm read INDEX --port PATH [--memory SM] [--driver N] [--pin PIN] [--timeout MS] [--log FILE] [--json]\n"
               "  reads one stored message\n";
    if (aCommand == "delete")
        return "usage: qpgsm delete INDEX --port PATH [--memory SM] [--driver N] [--pin PIN] [--timeout MS] [--log FILE]\n"
               "  deletes one stored message\n";
    return "usage: qpgsm listen --port PATH [--mode notify|direct|read] [--driver N] [--pin PIN] [--timeout MS]\n"
           "                    [--log FILE] [--json]\n"
           "  prints incoming messages, status reports, rings and other notices until interrupted\n";
}

// Parses, prints the usage on request or on a usage error. Returns -1 to go on, else the exit status.
int Prepare(const char* aCommand, const std::vector<std::string>& aArgs, std::vector<OptionSpec> aSpecs,
            int aPositional, ParsedArgs& aOut)
{
    for (const std::string& a : aArgs)
        if (a == "-h" || a == "--help") {
            std::fputs(UsageOf(aCommand), stdout);
            return 0;
        }
    QString error;
    if (ParseArgs(aArgs, std::move(aSpecs), aOut, error) && aOut.positional.size() != aPositional)
        error = aOut.positional.size() > aPositional ? QStringLiteral("unexpected argument '%1'").arg(aOut.positional.value(aPositional))
                                                     : QStringLiteral("missing INDEX");
    if (error.isEmpty() && (!aOut.has("port") || aOut.value("port").isEmpty())) error = QStringLiteral("--port PATH is required");
    if (!error.isEmpty()) {
        std::fprintf(stderr, "qpgsm %s: %s\n", aCommand, error.toUtf8().constData());
        std::fputs(UsageOf(aCommand), stderr);
        return 2;
    }
    return -1;
}

// The application object and the session, configured. Returns -1 to go on, else the exit status.
struct Run {
    explicit Run(const char* aCommand) : app(qpgsm::processArgc(), qpgsm::processArgv()), session(aCommand), command(aCommand) {}
    int Configure(const ParsedArgs& aArgs)
    {
        QString error;
        if (!session.Configure(aArgs, error)) {
            std::fprintf(stderr, "qpgsm %s: %s\n", command, error.toUtf8().constData());
            std::fputs(UsageOf(command), stderr);
            return 2;
        }
        return -1;
    }
    QCoreApplication app;
    GsmSession session;
    const char* command;
};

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
        if (aSms.PartCount() > 1 || aSms.IsHeader()) {
            o.insert("part", int(aSms.PartNumber()));
            o.insert("parts", int(aSms.PartCount()));
            o.insert("concat", int(aSms.PartId()));
        }
        o.insert("text", U16(aSms.Text()));
    }
    if (aSms.Error()) o.insert("error", true);
    return o;
}

QString MessageText(TqpPduSms& aSms)
{
    const QJsonObject o = MessageJson(aSms);
    QString text = o.value("text").toString();
    text.replace(u'\\', QLatin1String("\\\\"));
    text.replace(u'\n', QLatin1String("\\n"));
    text.replace(u'\r', QLatin1String("\\r"));
    if (aSms.Report())
        return QStringLiteral("report reference %1 status %2 recipient %3: %4")
            .arg(o.value("reference").toInt())
            .arg(o.value("status").toInt())
            .arg(o.value("recipient").toString(), text);
    QString head = QStringLiteral("from %1 at %2").arg(o.value("from").toString(), o.value("time").toString());
    if (o.contains("parts"))
        head += QStringLiteral(" part %1/%2 of %3")
                    .arg(o.value("part").toInt())
                    .arg(o.value("parts").toInt())
                    .arg(o.value("concat").toInt());
    return head + QStringLiteral(": ") + text;
}

// ---- info -----------------------------------------------------------------------------------------

int RunInfo(const std::vector<std::string>& aArgs)
{
    ParsedArgs args;
    if (int rc = Prepare("info", aArgs, {{"json", false}}, 0, args); rc >= 0) return rc;
    Run run("info");
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!s.OpenAndInit()) return 1;
    const TqpGsm& g = s.gsm;
    auto memory = [](const QString& name, int used, int total) {
        return QJsonObject{{"name", name}, {"used", used}, {"total", total}};
    };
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
        {"memoryTypes",
         QJsonObject{{"read", QJsonArray::fromStringList(g.MemTypesRead())},
                     {"write", QJsonArray::fromStringList(g.MemTypesWrite())},
                     {"special", QJsonArray::fromStringList(g.MemTypesSpecial())}}},
        {"battery", QJsonObject{{"level", g.BatteryLevel()}, {"charging", g.BatteryIsCharging()}}},
        {"signal", QJsonObject{{"quality", g.SignalQuality()}, {"max", g.SignalQualityMax()}}},
    };
    if (args.has("json")) {
        PrintLine(JsonLine(o));
        return 0;
    }
    auto mem = [](const char* label, const QString& name, int used, int total) {
        return QStringLiteral("%1%2 %3/%4").arg(QLatin1String(label), name.isEmpty() ? QStringLiteral("-") : name).arg(used).arg(total);
    };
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
        QStringLiteral("battery:         %1%%2").arg(g.BatteryLevel()).arg(g.BatteryIsCharging() ? QStringLiteral(", charging") : QString()),
        QStringLiteral("signal:          %1/%2").arg(g.SignalQuality()).arg(g.SignalQualityMax()),
    };
    for (const QString& l : lines) PrintLine(l);
    return 0;
}

// ---- send -----------------------------------------------------------------------------------------

int RunSend(const std::vector<std::string>& aArgs)
{
    ParsedArgs args;
    if (int rc = Prepare("send", aArgs, {{"to", true}, {"text", true}, {"confirm", false}}, 0, args); rc >= 0) return rc;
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
    const int parts = std::max<int>(1, probe.PartCount());

    Run run("send");
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!s.OpenAndInit()) return 1;

    int reported = 0;
    QString networkError;
    bool failed = false;
    s.gsm.OnSmsSent = [&](QObject*, const QString& aRef, int32_t aId, TqpPduSms*) {
        ++reported;
        PrintLine(QStringLiteral("part %1/%2: reference %3").arg(reported).arg(parts).arg(aRef.trimmed().isEmpty() ? QString::number(aId) : aRef.trimmed()));
    };
    s.gsm.OnGsmError = [&](QObject*, const QString& aText) {
        failed = true;
        networkError = QStringLiteral("+CMS ERROR: ") + aText.trimmed();
    };
    s.Mark();
    s.gsm.SmsSend(to, text, confirm);
    // Each part is three exchanges; its report follows the PDU. The wait of SmsSendWait (10 s) is the
    // least the whole message gets.
    const qint64 deadline = std::max<qint64>(TqpGsm::kSmsSendWaitMs, qint64(parts) * 3 * s.gsm.TimeOut() + 1000);
    s.Wait([&] { return reported >= parts || failed || s.FailedSinceMark(); }, deadline);
    if (reported >= parts) return 0;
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
    if (!aArgs.has("memory")) return true;
    const QString m = aArgs.value("memory").trimmed().toUpper();
    if (m.isEmpty() || m.size() > 8 || m.contains(u'"') || m.contains(u',')) return false;
    s.gsm.SetMemoryRead(m);
    return true;
}

int RunList(const std::vector<std::string>& aArgs)
{
    ParsedArgs args;
    if (int rc = Prepare("list", aArgs, {{"memory", true}, {"json", false}}, 0, args); rc >= 0) return rc;
    Run run("list");
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!ApplyMemory(args, s)) {
        s.Fail(QStringLiteral("bad memory name '%1'").arg(args.value("memory")));
        return 2;
    }
    if (!s.OpenAndInit()) return 1;
    if (args.has("memory")) s.gsm.SetMemoryRead(args.value("memory").trimmed().toUpper());
    const bool json = args.has("json");
    int count = 0;
    s.gsm.OnSmsListItem = [&](QObject*, const QString& aMem, int32_t aIndex, TqpPduSms* aSms) {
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
    s.CatchNetworkErrors();
    s.Mark();
    s.gsm.SmsList(true);
    if (s.FailedSinceMark()) {
        s.Fail(QStringLiteral("list failed: ") + s.FailureText());
        return 1;
    }
    if (!json) std::fprintf(stderr, "%d message(s)\n", count);
    return 0;
}

// Shared by read and delete: parses INDEX and --memory, opens and initialises the modem with the
// memory selected, then runs aAct on the stored message at INDEX.
int RunOnStoredMessage(const char* aName, const std::vector<std::string>& aArgs, std::vector<OptionSpec> aSpecs,
                       const std::function<int(GsmSession&, const ParsedArgs&, qint64)>& aAct)
{
    ParsedArgs args;
    aSpecs.push_back({"memory", true});
    if (int rc = Prepare(aName, aArgs, aSpecs, 1, args); rc >= 0) return rc;
    qint64 index = 0;
    if (!ParseInt(args.positional[0], 0, 65535, index)) {
        std::fprintf(stderr, "qpgsm %s: bad INDEX '%s'\n%s", aName, args.positional[0].toUtf8().constData(),
                     UsageOf(aName));
        return 2;
    }
    Run run(aName);
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!ApplyMemory(args, s)) {
        s.Fail(QStringLiteral("bad memory name '%1'").arg(args.value("memory")));
        return 2;
    }
    if (!s.OpenAndInit()) return 1;
    if (args.has("memory")) s.gsm.SetMemoryRead(args.value("memory").trimmed().toUpper());
    s.CatchNetworkErrors();
    s.Mark();
    return aAct(s, args, index);
}

int RunRead(const std::vector<std::string>& aArgs)
{
    return RunOnStoredMessage("read", aArgs, {{"json", false}}, [](GsmSession& s, const ParsedArgs& args, qint64 index) {
        s.gsm.PduSms().Clear();
        TqpPduSms* sms = s.gsm.SmsGet(int32_t(index));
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

int RunDelete(const std::vector<std::string>& aArgs)
{
    return RunOnStoredMessage("delete", aArgs, {}, [](GsmSession& s, const ParsedArgs&, qint64 index) {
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

void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

int RunListen(const std::vector<std::string>& aArgs)
{
    ParsedArgs args;
    if (int rc = Prepare("listen", aArgs, {{"mode", true}, {"json", false}}, 0, args); rc >= 0) return rc;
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

    Run run("listen");
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;

    // SIGINT and SIGTERM end the loop through a pipe, so the port is closed in order.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s.Fail(QStringLiteral("cannot create a pipe"));
        return 1;
    }
    bool stop = false;
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &run.app, [&] {
        char buf[16];
        while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
        stop = true;
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    s.gsm.SetNewSmsMode(mode);  // the port is closed: stored for the initialisation
    auto report = [&](const QJsonObject& o, const QString& text) { PrintLine(json ? JsonLine(o) : text.toUtf8()); };
    s.gsm.OnSmsReceived = [&](QObject*, const QString& aMem, int32_t aIndex, TqpPduSms* aSms) {
        if (!aSms) {
            report(QJsonObject{{"event", "stored"}, {"memory", aMem}, {"index", aIndex}},
                 QStringLiteral("stored %1 %2").arg(aMem).arg(aIndex));
            return;
        }
        QJsonObject o = MessageJson(*aSms);
        o.insert("event", o.value("type").toString());
        o.remove("type");
        if (!aMem.isEmpty()) {
            o.insert("memory", aMem);
            o.insert("index", aIndex);
        }
        const QString where = aMem.isEmpty() ? QString() : QStringLiteral(" %1 %2").arg(aMem).arg(aIndex);
        report(o, (aSms->Report() ? QStringLiteral("report") : QStringLiteral("message")) + where + QStringLiteral(" ") + MessageText(*aSms));
    };
    s.gsm.OnRing = [&](QObject*, const QString& aNumber) {
        report(QJsonObject{{"event", "ring"}, {"number", aNumber}}, QStringLiteral("ring ") + aNumber);
    };
    s.gsm.OnUnsolicited = [&](QObject*, const QString& aText) {
        report(QJsonObject{{"event", "notice"}, {"text", aText.trimmed()}}, QStringLiteral("notice ") + aText.trimmed());
    };
    s.gsm.OnGsmError = [&](QObject*, const QString& aText) {
        report(QJsonObject{{"event", "error"}, {"text", aText.trimmed()}}, QStringLiteral("error ") + aText.trimmed());
    };
    if (!s.OpenAndInit()) return 1;
    std::fprintf(stderr, "qpgsm listen: listening on %s (%s); Ctrl-C ends\n", qPrintable(s.port.DeviceName()),
                 qPrintable(s.DriverCaption()));
    std::fflush(stderr);
    s.Wait([&] { return stop; }, -1);
    if (!stop) {
        s.Fail(QStringLiteral("the port closed"));
        return 1;
    }
    s.port.Close();
    return 0;
}

const qpgsm::CommandRegistrar infoCmd({"info", "detect and initialise the modem, print what it told", &RunInfo});
const qpgsm::CommandRegistrar sendCmd({"send", "send a message and wait for the reference of each part", &RunSend});
const qpgsm::CommandRegistrar listCmd({"list", "list the messages stored in the modem", &RunList});
const qpgsm::CommandRegistrar readCmd({"read", "read one stored message", &RunRead});
const qpgsm::CommandRegistrar deleteCmd({"delete", "delete one stored message", &RunDelete});
const qpgsm::CommandRegistrar listenCmd({"listen", "print incoming messages, reports and rings until interrupted", &RunListen});

}  // namespace
