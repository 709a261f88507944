// qp-modemsim: a GSM modem on a pseudo-terminal. Prints the device path as the first line of
// its output and runs until SIGINT/SIGTERM or the control request "stop".
#include "modemsim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Self-pipe for the signals: onSignal writes one byte to the write end, and a QSocketNotifier in
// run() watches the read end, so the quit happens in the event loop and not in the handler. Both
// ends stay -1 until run() creates them.
int signalPipe[2] = {-1, -1};

// Does nothing but write(2), which may be called from a signal handler. The result is ignored
// because the pipe is non-blocking: if it is full, a quit is already pending.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Exit status 2 means a bad option, a failed start or an unreachable simulator. ask() uses 1 for a
// reply that refused the request, so callers can tell the two apart.
int fail(const QString& message)
{
    std::fprintf(stderr, "qp-modemsim: %s\n", qPrintable(message));
    return 2;
}

// The command line's options, in the order --help lists them.
struct CliOptions {
    const QCommandLineOption list{"list", "List the profiles and exit."};
    // Has a default, so parser.value always yields a profile name even when the option is absent.
    const QCommandLineOption profile{"profile", "Device profile (default generic).", "NAME", "generic"};
    const QCommandLineOption outbox{"outbox", "Append every submitted message to FILE (JSON lines).", "FILE"};
    const QCommandLineOption control{"control", "Control channel on the Unix socket PATH.", "PATH"};
    const QCommandLineOption link{"link", "Create a symbolic link PATH to the device.", "PATH"};
    const QCommandLineOption pin{"pin", "The SIM asks for PIN (SIM PIN state).", "PIN"};
    // Unlike --profile, --puk and --pin2 give no default value here. readOptions copies them only
    // when set and otherwise leaves o.puk and o.pin2 as they were.
    const QCommandLineOption puk{"puk", "PUK of the SIM (default 12345678).", "PUK"};
    const QCommandLineOption pin2{"pin2", "PIN2 of the SIM (default 4321).", "PIN2"};
    const QCommandLineOption simState{"sim-state", "Initial SIM state: ready, pin, puk, pin2, puk2, ph-sim, ph-net.",
                                      "STATE"};
    const QCommandLineOption delay{"delay", "Delay every reply by MS milliseconds.", "MS"};
    const QCommandLineOption split{"split", "Write replies in random chunks (seeded).", "SEED"};
    // May be given more than once. readOptions reads every occurrence through values() and merges
    // them all into one set.
    const QCommandLineOption drop{"drop-reply", "Swallow the reply to the N-th command line (list: N,M).", "N"};
    const QCommandLineOption failMsg{"fail-message", "Answer the N-th message with +CMS ERROR (CODE, default 500).",
                                     "N[:CODE]"};
    const QCommandLineOption closeAfter{"close-after", "Close the line after N command lines.", "N"};
    const QCommandLineOption interval{"unsolicited-interval",
                                      "Period of a device's own notices, 0 for none (default 3000).", "MS"};
    const QCommandLineOption noCounts{"phonebook-no-counts",
                                      "AT+CPBS? names the memory without its used and total counts."};
    const QCommandLineOption hang{"hang", "Start hung: answer nothing until a client drops the line."};
    const QCommandLineOption timeline{"timeline",
                                      "Append client opens and closes, command lines, submissions and faults "
                                      "to FILE (JSON lines).",
                                      "FILE"};
    const QCommandLineOption faults{"faults", "A random fault schedule: SEED, RATE faults a minute (default 2).",
                                    "SEED[,RATE]"};
    const QCommandLineOption ask{"ask",
                                 "Send one control REQUEST to the simulator whose control socket is PATH, print "
                                 "the reply and exit (0 when it starts with OK or is the state).",
                                 "PATH"};

    // Every member must be listed here. An option left out is unknown to the parser, which then
    // never reports it as set.
    QList<QCommandLineOption> all() const
    {
        return {list,  profile, outbox,  control,    link,     pin,      puk,  pin2,     simState, delay,
                split, drop,    failMsg, closeAfter, interval, noCounts, hang, timeline, faults,   ask};
    }
};

// --ask: one control request to a running simulator; the exit status says whether it was taken.
int ask(const QString& socketPath, const QString& request)
{
    // Waits up to 2 s to connect, then reads until a whole line has arrived, giving each wait 5 s.
    // The trimmed reply is printed as it is.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(2000)) return fail("cannot reach " + socketPath + ": " + socket.errorString());
    socket.write(request.toUtf8() + "\n");
    socket.flush();
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(5000)) return fail("no reply from " + socketPath);
    const QByteArray reply = socket.readLine().trimmed();
    std::printf("%s\n", reply.constData());
    // "OK ..." or a JSON object (the state) gives 0. Anything else, such as "ERROR not running",
    // gives 1.
    return reply.startsWith("OK") || reply.startsWith("{") ? 0 : 1;
}

int listProfiles()
{
    // One line per profile: name, driver ("-" when it has none) and description, padded into
    // columns.
    for (const auto& p : qpsim::profiles())
        std::printf("%-16s %-30s %s\n", qPrintable(p.name), qPrintable(p.driver.isEmpty() ? "-" : p.driver),
                    qPrintable(p.description));
    return 0;
}

// The simulator's options from the command line; on a bad value, false and what was wrong.
bool readOptions(const QCommandLineParser& parser, const CliOptions& c, qpsim::ModemSimOptions* out, QString* error)
{
    qpsim::ModemSimOptions& o = *out;
    o.profile = parser.value(c.profile);
    o.outbox = parser.value(c.outbox);
    o.control = parser.value(c.control);
    o.link = parser.value(c.link);
    o.pin = parser.value(c.pin);
    if (parser.isSet(c.puk)) o.puk = parser.value(c.puk);
    if (parser.isSet(c.pin2)) o.pin2 = parser.value(c.pin2);
    o.simState = parser.value(c.simState);
    // Fails on a non-number or a value below min and leaves *value untouched. For example,
    // "--close-after 0" with min 1 fails.
    const auto number = [&](const QCommandLineOption& opt, int* value, int min) {
        bool ok = false;
        const int v = parser.value(opt).toInt(&ok);
        if (!ok || v < min) return false;
        *value = v;
        return true;
    };
    const auto bad = [&](const char* why) {
        *error = QString::fromLatin1(why);
        return false;
    };
    if (parser.isSet(c.delay) && !number(c.delay, &o.delayMs, 0)) return bad("--delay wants a number of milliseconds");
    if (parser.isSet(c.split)) {
        bool ok = false;
        // Parsed with toUInt, so a negative value or text is rejected; 0 is a valid seed.
        o.splitSeed = parser.value(c.split).toUInt(&ok);
        if (!ok) return bad("--split wants a seed number");
        o.split = true;
    }
    // parseNumberList merges into the set, so "--drop-reply 2 --drop-reply 5,7" gives {2, 5, 7}.
    for (const QString& d : parser.values(c.drop))
        if (!qpsim::parseNumberList(d, &o.dropReplies)) return bad("--drop-reply wants command numbers from 1");
    if (parser.isSet(c.failMsg) && !qpsim::parseFailMessage(parser.value(c.failMsg), &o.failMessage, &o.failCode))
        return bad("--fail-message wants N or N:CODE");
    if (parser.isSet(c.closeAfter) && !number(c.closeAfter, &o.closeAfter, 1))
        return bad("--close-after wants a number from 1");
    if (parser.isSet(c.interval) && !number(c.interval, &o.unsolicitedIntervalMs, 0))
        return bad("--unsolicited-interval wants milliseconds");
    o.hang = parser.isSet(c.hang);
    o.timeline = parser.value(c.timeline);
    if (parser.isSet(c.faults)) {
        if (!qpsim::parseFaults(parser.value(c.faults), &o.faultSeed, &o.faultsPerMinute))
            return bad("--faults wants SEED or SEED,RATE (faults a minute, more than 0)");
        o.faults = true;
    }
    // Inverted: the counts are shown unless --phonebook-no-counts is given.
    o.phoneBookCounts = !parser.isSet(c.noCounts);
    return true;
}

// Starts the simulator, prints its device path and runs until a signal or the control request "stop".
int run(QCoreApplication& app, const qpsim::ModemSimOptions& o)
{
    qpsim::ModemSimServer server(o);
    QString error;
    // The server starts before any signal handler exists, so a failed start exits with nothing
    // left to undo.
    if (!server.start(&error)) return fail(error);

    // Non-blocking, so the write in onSignal can never block inside the handler.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier sigNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    // The quit is posted, not called, so the code that emitted stopRequested finishes first (for
    // instance, writing its reply) before the loop ends.
    QObject::connect(&server, &qpsim::ModemSimServer::stopRequested, &app, [] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QObject::connect(&server, &qpsim::ModemSimServer::lineClosed, &app,
                     [] { std::fprintf(stderr, "qp-modemsim: line closed\n"); });

    // The device path is the first line of output. The flush matters because stdout is fully
    // buffered when a parent process reads it through a pipe.
    std::printf("%s\n", qPrintable(server.devicePath()));
    std::fflush(stdout);
    const int rc = app.exec();
    // Runs after the loop ends, whether a signal or "stop" ended it.
    server.shutdown();
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("qp-modemsim");
    QCommandLineParser parser;
    parser.setApplicationDescription("A virtual GSM modem on a pseudo-terminal.");
    parser.addHelpOption();
    const CliOptions options;
    parser.addOptions(options.all());
    parser.addPositionalArgument("REQUEST", "With --ask: the control request.", "[REQUEST...]");
    parser.process(app);

    // --ask wins over every other option. The positional words, joined by single spaces, form the
    // request: "--ask /tmp/s faults 7,3" sends "faults 7,3".
    if (parser.isSet(options.ask)) return ask(parser.value(options.ask), parser.positionalArguments().join(u' '));
    // --list exits before the simulator options are read, so bad values there are not reported.
    if (parser.isSet(options.list)) return listProfiles();
    qpsim::ModemSimOptions o;
    QString error;
    if (!readOptions(parser, options, &o, &error)) return fail(error);
    return run(app, o);
}
