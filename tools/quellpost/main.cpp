// quellpost: the alarm application.
//
//   quellpost --headless [--config-dir DIR] [--once]   the service without a window
//   quellpost --demo [DIR]                             the product end to end against the virtual modem
#include "app/apppaths.h"
#include "app/demo.h"
#include "app/headless.h"
#include "app/quellpostapp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quellpost"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QP_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quellpost: SMS alerts for database administrators."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without a window (a service)."));
    const QCommandLineOption once(QStringLiteral("once"),
                                  QStringLiteral("With --headless: run the start-up checks, wait for their sends, exit."));
    const QCommandLineOption configDir(QStringLiteral("config-dir"),
                                       QStringLiteral("Folder of utils.ini and the diagnostic log."), QStringLiteral("DIR"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Run the product end to end against the virtual modem, in folder DIR "
                                                 "(default: a new temporary folder)."));
    parser.addOptions({headless, once, configDir, demo});
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("With --demo: the demo folder."), QStringLiteral("[DIR]"));
    parser.process(app);

    if (parser.isSet(demo)) {
        qp::TDemoOptions options;
        options.folder = parser.positionalArguments().value(0);
        return qp::RunDemo(options);
    }
    if (!parser.isSet(headless)) {
        std::fputs("quellpost: this build has no window yet; run it as a service with --headless "
                   "(see --help), or try --demo.\n",
                   stderr);
        return 2;
    }
    qp::TQuellpostApp quellpost(qp::ResolveAppPath(parser.value(configDir)));
    WatchSignals(quellpost);
    qp::THeadlessOptions options;
    options.once = parser.isSet(once);
    return qp::RunHeadless(quellpost, options);
}
