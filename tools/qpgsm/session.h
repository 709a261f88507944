// The modem session that every qpgsm modem command shares: the port with a TqpGsm linked to it, the
// common options (--port, --driver, --pin, --timeout, --log), waiting with the event loop running, and
// reading from the engine's log which exchange failed and why.
#pragma once

#include "command.h"
#include "options.h"

#include "gsm/qpgsm.h"
#include "pdu/datetime.h"
#include "platform/qpcomm.h"
#include "platform/qplog.h"
#include "platform/qplogfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qpgsm {

using qp::TqpGsm;

// ---- Helpers ---------------------------------------------------------------------------------------

inline bool ParseInt(const QString& aText, qint64 aMin, qint64 aMax, qint64& aOut)
{
    bool ok = false;
    const qint64 v = aText.toLongLong(&ok, 10);
    if (!ok || v < aMin || v > aMax) return false;
    aOut = v;
    return true;
}

inline QByteArray JsonLine(const QJsonObject& aObject) { return QJsonDocument(aObject).toJson(QJsonDocument::Compact); }

// A JSON object with its members in the given order, on one line.
inline QByteArray OrderedJson(std::initializer_list<std::pair<const char*, QJsonValue>> aMembers)
{
    const auto one = [](const QJsonValue& v) {
        return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    QByteArray out = "{";
    for (const auto& [key, value] : aMembers) {
        if (out.size() > 1) out += ',';
        out += one(QString::fromLatin1(key)) + ':' + one(value);
    }
    return out + '}';
}

inline void PrintLine(const QByteArray& aLine)
{
    std::fwrite(aLine.constData(), 1, size_t(aLine.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void PrintLine(const QString& aLine) { PrintLine(aLine.toUtf8()); }

// A reply or notice as one readable line: line ends and blanks around it gone.
inline QString OneLine(const QByteArray& aRaw)
{
    QString s = QString::fromLatin1(aRaw).trimmed();
    s.replace(QLatin1String("\r\n"), QLatin1String(" | "));
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    return s;
}

inline QString U16(const std::u16string& s) { return QString::fromStdU16String(s); }

inline QString TimeText(qp::TDateTime t)
{
    return t == 0 ? QString() : QString::fromStdString(qp::FormatDateTimeIso(t));
}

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
        Mark();
        const int queueEnds = fQueueEnds;
        Wait([&] { return done || FailedSinceMark() || fQueueEnds > queueEnds; }, -1);
        if (done) {
            gsm.OnAfterInit = nullptr;
            return true;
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
            Fail(QStringLiteral("initialisation failed: its queue ended without the modem being ready"));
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
        gsm.OnGsmError = [this](QObject*, const QString& aText) {
            fNetworkError = QStringLiteral("+CMS ERROR: ") + aText.trimmed();
        };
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
        // The processor's entries: "send:" + command, "ERROR Returned !!! " + reply, "Reply did not match !!! "
        // + reply (a reply the step refused, as the model detection does), "Timeout!!! ...".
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
        if ((at = aText.indexOf("Reply did not match !!! ")) >= 0) {
            ++fErrors;
            fLastFailure =
                QStringLiteral("reply to %1 did not match: %2").arg(OneLine(fLastSent), OneLine(aText.mid(at + 24)));
            return;
        }
        if (aText.contains("Timeout!!! ")) {
            ++fTimeouts;
            fLastFailure =
                QStringLiteral("timeout: no reply to %1 within %2 ms").arg(OneLine(fLastSent)).arg(gsm.TimeOut());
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

// Parses, prints the usage on request or on a usage error. Returns -1 to go on, else the exit status.
inline int Prepare(const char* aCommand, const char* aUsage, const QStringList& aArgs, std::vector<OptionSpec> aSpecs,
                   int aPositional, ParsedArgs& aOut)
{
    if (qpgsm::WantsHelp(aArgs)) {
        std::fputs(aUsage, stdout);
        return 0;
    }
    for (const OptionSpec& common : {OptionSpec{"port", true}, OptionSpec{"driver", true}, OptionSpec{"pin", true},
                                     OptionSpec{"timeout", true}, OptionSpec{"log", true}})
        aSpecs.push_back(common);
    QString error;
    if (qpgsm::ParseOptions(aArgs, aSpecs, aOut, error) && aOut.positional.size() != aPositional)
        error = aOut.positional.size() > aPositional
                    ? QStringLiteral("unexpected argument '%1'").arg(aOut.positional.value(aPositional))
                    : QStringLiteral("missing INDEX");
    if (error.isEmpty() && (!aOut.has("port") || aOut.value("port").isEmpty()))
        error = QStringLiteral("--port PATH is required");
    if (!error.isEmpty()) {
        std::fprintf(stderr, "qpgsm %s: %s\n", aCommand, error.toUtf8().constData());
        std::fputs(aUsage, stderr);
        return 2;
    }
    return -1;
}

// The application object and the session, configured. Returns -1 to go on, else the exit status.
struct Run {
    Run(const char* aCommand, const char* aUsage)
        : app(qpgsm::processArgc(), qpgsm::processArgv()), session(aCommand), command(aCommand), usage(aUsage)
    {}
    int Configure(const ParsedArgs& aArgs)
    {
        QString error;
        if (!session.Configure(aArgs, error)) {
            std::fprintf(stderr, "qpgsm %s: %s\n", command, error.toUtf8().constData());
            std::fputs(usage, stderr);
            return 2;
        }
        return -1;
    }
    QCoreApplication app;
    GsmSession session;
    const char* command;
    const char* usage;
};

}  // namespace qpgsm
