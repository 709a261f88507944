// qpgsm at: a terminal for the modem. Sends one raw command line and prints the raw reply.
//
//   qpgsm at --port PATH 'AT+CSQ' [--timeout MS]
//
// A CR is appended when the command has no line end. The reply is printed byte for byte as it came
// (CR LF included) until a final result code (OK, ERROR, +CME ERROR: n, +CMS ERROR: n, NO CARRIER, BUSY,
// NO ANSWER, NO DIALTONE, CONNECT) or the SMS prompt "> " arrives, or the time-out passes.
// Exit status: 0 OK / prompt / CONNECT, 1 an error result, 2 bad usage or a port that cannot be
// opened, 3 time-out.
#include "command.h"
#include "options.h"
#include "platform/qpcomm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Collects what the port receives.
class RawCollector : public qp::TqpCustomDataProcessor {
public:
    QByteArray received;
    QEventLoop* wake = nullptr;
    void DoProcessing(const char* aData, qsizetype aLen, int& aResult) override
    {
        received.append(aData, aLen);
        if (wake) wake->quit();
        TqpCustomDataProcessor::DoProcessing(aData, aLen, aResult);
    }
};

enum class Outcome { Pending, Ok, Error };

// Looks for a final result code on a line of its own (TS 27.007 5.7: result codes framed by CR LF when
// verbose), or for the SMS body prompt at the end of what came.
Outcome finalResult(const QByteArray& aReply)
{
    if (aReply.endsWith("> ")) return Outcome::Ok;
    const QList<QByteArray> lines = aReply.split('\n');
    // Only complete lines (followed by LF) count; the last element is the unfinished rest.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line == "OK" || line.startsWith("CONNECT")) return Outcome::Ok;
        if (line == "ERROR" || line.startsWith("+CME ERROR:") || line.startsWith("+CMS ERROR:") ||
            line == "NO CARRIER" || line == "BUSY" || line == "NO ANSWER" || line == "NO DIALTONE")
            return Outcome::Error;
    }
    return Outcome::Pending;
}

void usage()
{
    std::fprintf(stderr, "usage: qpgsm at --port PATH COMMAND [--timeout MS]\n"
                         "  sends COMMAND (a CR is added when it has no line end) and prints the raw reply\n");
}

int runAt(const QStringList& args)
{
    if (qpgsm::WantsHelp(args)) {
        usage();
        return 0;
    }
    qpgsm::ParsedArgs o;
    QString error;
    const bool parsed = qpgsm::ParseOptions(args, {{"port", true}, {"timeout", true}}, o, error);
    if (parsed && o.positional.size() > 1) error = QStringLiteral("unexpected argument '%1'").arg(o.positional[1]);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "qpgsm at: %s\n", error.toUtf8().constData());
        usage();
        return 2;
    }
    long timeout = 7000;
    if (o.has("timeout")) {
        const std::string v = o.value("timeout").toStdString();
        char* end = nullptr;
        timeout = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || timeout <= 0 || timeout > 3600000) {
            std::fprintf(stderr, "qpgsm at: bad time-out '%s' (milliseconds, 1 to 3600000)\n", v.c_str());
            return 2;
        }
    }
    const QString port = o.value("port");
    QByteArray command = o.positional.value(0).toUtf8();
    if (port.isEmpty() || command.isEmpty()) {
        usage();
        return 2;
    }
    if (!command.endsWith('\r') && !command.endsWith('\n') && !command.endsWith('\x1a')) command += '\r';

    QCoreApplication app(qpgsm::processArgc(), qpgsm::processArgv());
    qp::TqpComm comm;
    RawCollector collector;
    collector.SetActive(true);
    comm.SetDataProcessor(&collector);
    comm.SetDeviceName(port);
    if (!comm.Open()) {
        std::fprintf(stderr, "qpgsm at: cannot open %s: %s\n", qPrintable(port), qPrintable(comm.ErrorString()));
        return 2;
    }
    if (comm.WriteBytes(command) != command.size()) {
        std::fprintf(stderr, "qpgsm at: write to %s failed: %s\n", qPrintable(port), qPrintable(comm.ErrorString()));
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    Outcome outcome = Outcome::Pending;
    while ((outcome = finalResult(collector.received)) == Outcome::Pending && comm.IsOpen()) {
        const qint64 left = timeout - clock.elapsed();
        if (left <= 0) break;
        QEventLoop loop;
        collector.wake = &loop;
        QTimer::singleShot(int(std::min<qint64>(left, 50)), &loop, &QEventLoop::quit);
        loop.exec();
        collector.wake = nullptr;
    }
    std::fwrite(collector.received.constData(), 1, size_t(collector.received.size()), stdout);
    std::fflush(stdout);
    comm.Close();
    switch (outcome) {
    case Outcome::Ok: return 0;
    case Outcome::Error: return 1;
    case Outcome::Pending: break;
    }
    std::fprintf(stderr, "qpgsm at: no final result code within %ld ms\n", timeout);
    return 3;
}

const qpgsm::CommandRegistrar registrar({"at", "send one raw AT command to a port and print the raw reply", &runAt});

}  // namespace
