// quellpost: the alarm application.
//
//   quellpost [--config-dir DIR]                       the main window (needs a display)
//   quellpost --headless [--config-dir DIR] [--once]   the service without a window
//   quellpost --demo [DIR]                             the product end to end against the virtual modem,
//                                                      in the window when a display is present
//   quellpost --desktop                                the window as the desktop menu starts it: its tables
//                                                      in $XDG_DATA_HOME/quellpost
//   quellpost --check-config [--config-dir DIR]        checks utils.ini, the tables, the connection
//                                                      entries' probes and the port; exit 0 or 1
//   quellpost --status [DIR] [--json|--prometheus]     the running service's state, monitoring-plugin style
//   quellpost --init-tables [DIR]                      makes the four tables (owner-only) before the first start
//   quellpost checks add-defaults DESCRIPTION          adds the built-in PostgreSQL checks of a connection
//
// An error that reaches main (a table that cannot be written, ...) ends the program with its text on stderr
// and exit code 1, never with an abort.
#include "app/alerting/sqlchecks.h"
#include "app/core/apppaths.h"
#include "app/demo.h"
#include "app/headless.h"
#include "app/quellpostapp.h"
#include "app/service/checkconfig.h"
#include "app/service/statusreport.h"
#include "gui/runwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalFds[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalFds[1], &c, 1);
}

// SIGINT and SIGTERM end the program cleanly: the handler only writes a byte; the event loop reads it and
// closes the application as the window's close button does.
void WatchSignals(qp::TQuellpostApp& aApp)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalFds) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, &aApp);
    QObject::connect(notifier, &QSocketNotifier::activated, &aApp, [&aApp] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(gSignalFds[0], &c, 1);
        aApp.Close();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// A window can be shown: an X11 or Wayland display is named, or a Qt platform is chosen explicitly
// (QT_QPA_PLATFORM, e.g. offscreen).
bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

bool HasArg(int argc, char** argv, std::initializer_list<const char*> aNames)
{
    for (int i = 1; i < argc; ++i)
        for (const char* n : aNames)
            if (std::strcmp(argv[i], n) == 0) return true;
    return false;
}

// The options of the command line (--help and --version aside).
struct TOptions {
    const QCommandLineOption headless{QStringLiteral("headless"), QStringLiteral("Run without a window (a service).")};
    const QCommandLineOption once{
        QStringLiteral("once"),
        QStringLiteral("With --headless: run the start-up checks, wait for their sends, exit.")};
    const QCommandLineOption configDir{QStringLiteral("config-dir"),
                                       QStringLiteral("Folder of utils.ini and the diagnostic log."),
                                       QStringLiteral("DIR")};
    const QCommandLineOption demo{QStringLiteral("demo"),
                                  QStringLiteral("Run the product end to end against the virtual modem, in folder DIR "
                                                 "(default: a new temporary folder).")};
    const QCommandLineOption desktop{QStringLiteral("desktop"),
                                     QStringLiteral("Started from the desktop menu: the tables live in the per-user "
                                                    "data folder ($XDG_DATA_HOME/quellpost), not in the working "
                                                    "directory.")};
    const QCommandLineOption checkConfig{
        QStringLiteral("check-config"),
        QStringLiteral("Check utils.ini, the tables, each connection entry's probe and "
                       "the modem port as the start-up would; exit 0 when all is well, 1 otherwise.")};
    const QCommandLineOption status{
        QStringLiteral("status"),
        QStringLiteral("Print the running service's state from the status file in DIR (default: "
                       "the current directory when it holds one, else /var/lib/quellpost); "
                       "exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.")};
    const QCommandLineOption json{QStringLiteral("json"),
                                  QStringLiteral("With --status: the state as JSON with its verdict.")};
    const QCommandLineOption prometheus{QStringLiteral("prometheus"),
                                        QStringLiteral("With --status: the figures in the Prometheus text format.")};
    const QCommandLineOption initTables{
        QStringLiteral("init-tables"),
        QStringLiteral("Make the four tables in DIR (default: the current directory) before "
                       "the first start, readable by their owner only; run it as the "
                       "service's user. Tables there already are kept.")};

    void AddTo(QCommandLineParser& aParser) const
    {
        aParser.setApplicationDescription(QStringLiteral("Quellpost: SMS alerts for database administrators.\n"
                                                         "quellpost checks add-defaults DESCRIPTION: add the built-in "
                                                         "PostgreSQL SQL checks of a connection to checks.cds."));
        aParser.addHelpOption();
        aParser.addVersionOption();
        aParser.addOptions(
            {headless, once, configDir, demo, desktop, checkConfig, status, json, prometheus, initTables});
        aParser.addPositionalArgument(QStringLiteral("DIR"),
                                      QStringLiteral("With --demo: the demo folder. With --status and "
                                                     "--init-tables: the tables' folder."),
                                      QStringLiteral("[DIR]"));
    }
};

// What the command line asks for, once it has been read: one of the commands, the demo, the window or the
// service. Returns the program's exit code.
int RunMode(const QCommandLineParser& aParser, const TOptions& o, bool aWindow)
{
    if (aParser.isSet(o.status)) {
        const qp::TStatusFormat format = aParser.isSet(o.json)         ? qp::TStatusFormat::Json
                                         : aParser.isSet(o.prometheus) ? qp::TStatusFormat::Prometheus
                                                                       : qp::TStatusFormat::Plugin;
        return qp::RunStatusCommand(aParser.positionalArguments().value(0), format);
    }
    if (aParser.isSet(o.desktop)) {
        // The menu starts programs in some folder of its own choosing; the tables get a folder of the user's.
        const QString tables = qp::UserDataPath();
        if (tables.isEmpty() || !QDir::setCurrent(tables)) {
            std::fprintf(stderr, "quellpost: the tables' folder %s cannot be made\n", qPrintable(tables));
            return 1;
        }
    }
    if (aParser.isSet(o.initTables)) return qp::InitTables(aParser.positionalArguments().value(0));
    if (aParser.isSet(o.checkConfig)) return qp::CheckConfig(qp::ResolveAppPath(aParser.value(o.configDir)));
    if (aParser.isSet(o.demo)) {
        qp::TDemoOptions options;
        options.folder = aParser.positionalArguments().value(0);
        if (aWindow) return qp::gui::RunDemoWindow(options, [](qp::TQuellpostApp& aApp) { WatchSignals(aApp); });
        return qp::RunDemo(options);
    }
    if (!aParser.isSet(o.headless)) {
        if (!aWindow) {
            std::fputs("quellpost: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot be "
                       "shown; run it without a window with --headless (see --help).\n",
                       stderr);
            return 2;
        }
        qp::TQuellpostApp quellpost(qp::ResolveAppPath(aParser.value(o.configDir)));
        WatchSignals(quellpost);
        return qp::gui::RunWindow(quellpost);
    }
    qp::TQuellpostApp quellpost(qp::ResolveAppPath(aParser.value(o.configDir)));
    WatchSignals(quellpost);
    qp::THeadlessOptions options;
    options.once = aParser.isSet(o.once);
    return qp::RunHeadless(quellpost, options);
}

}  // namespace

static int Run(int argc, char** argv);

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quellpost: %s\n", e.what());
    } catch (...) {
        std::fputs("quellpost: unknown error\n", stderr);
    }
    return 1;
}

static int Run(int argc, char** argv)
{
    // A command of its own: "quellpost checks add-defaults billing" (the tables of the working directory).
    if (argc >= 2 && std::strcmp(argv[1], "checks") == 0) {
        QCoreApplication core(argc, argv);
        return qp::RunChecksCommand(QCoreApplication::arguments().mid(2));
    }
    // The window needs a QApplication (and a display); everything else runs on a QCoreApplication.
    const bool window = HasDisplay() && !HasArg(argc, argv,
                                                {"--headless", "--status", "--check-config", "--init-tables", "-h",
                                                 "--help", "--help-all", "-v", "--version"});
    std::unique_ptr<QCoreApplication> appObject;
    if (window)
        appObject = std::make_unique<QApplication>(argc, argv);
    else
        appObject = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *appObject;
    QCoreApplication::setApplicationName(QStringLiteral("Quellpost"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QP_VERSION));

    QCommandLineParser parser;
    const TOptions options;
    options.AddTo(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        // A monitoring tool reads exit 3 as UNKNOWN; any other code would be taken for a verdict.
        if (HasArg(argc, argv, {"--status"})) {
            std::printf("QUELLPOST UNKNOWN - %s\n", qPrintable(parser.errorText()));
            return int(qp::TVerdict::Unknown);
        }
        std::fprintf(stderr, "quellpost: %s\n", qPrintable(parser.errorText()));
        return 1;
    }
    parser.process(app);  // --help, --version
    return RunMode(parser, options, window);
}
