#include "app/headless.h"

#include "app/quellpostapp.h"
#include "app/service/statusfile.h"
#include "app/service/systemdnotify.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

namespace qp {

namespace {

// "Quellpost <version>: settings <folder>/utils.ini, tables <working directory>": the first line on aOut.
QString HeadlessFirstLine(const TQuellpostApp& aApp)
{
    const QString version = QCoreApplication::applicationVersion();
    return QStringLiteral("Quellpost %1: settings %2, tables %3")
        .arg(version.isEmpty() ? QStringLiteral("(version unknown)") : version,
             QDir(aApp.AppPathGiven()).filePath(QStringLiteral("utils.ini")), QDir::currentPath());
}

}  // namespace

int RunHeadless(TQuellpostApp& aApp, const THeadlessOptions& aOptions, FILE* aOut, FILE* aErr)
{
    QObject::connect(&aApp.Controls(), &TControls::lineAppended, &aApp,
                     [aOut](const QString& aName, const QString& aLine) {
                         if (aName != ctl::MemoLog) return;
                         std::fputs(aLine.toUtf8().constData(), aOut);
                         std::fputc('\n', aOut);
                         std::fflush(aOut);
                     });
    QObject::connect(&aApp, &TQuellpostApp::errorBox, &aApp, [aErr](const QString& aMessage) {
        std::fputs(("Quellpost: " + aMessage).toUtf8().constData(), aErr);
        std::fputc('\n', aErr);
        std::fflush(aErr);
    });

    // The first line says which program runs on which files, before anything else can go wrong.
    std::fputs(HeadlessFirstLine(aApp).toUtf8().constData(), aOut);
    std::fputc('\n', aOut);
    std::fflush(aOut);

    QEventLoop loop;
    QObject::connect(&aApp, &TQuellpostApp::closeRequested, &loop, &QEventLoop::quit, Qt::QueuedConnection);

    // Under systemd (Type=notify): ready once the start-up has ended, the watchdog from this loop, and the
    // state in one line whenever it changes.
    TSystemdNotifier notifier;
    notifier.StartWatchdog();
    bool ready = false;
    QObject::connect(&aApp.StatusFile(), &TStatusFile::written, &notifier, [&](const QJsonObject& aStatus) {
        if (ready) notifier.Status(TStatusFile::ServiceLine(aStatus));
    });

    aApp.RunHandler([&] { aApp.CreateDataModule(); });
    aApp.RunHandler([&] { aApp.FormShow(); });
    ready = true;
    notifier.Ready(TStatusFile::ServiceLine(aApp.StatusFile().Snapshot()));

    if (aOptions.once) {
        // The start-up jobs ran inside FormShow; what the modem still does (its initialisation, a late
        // report) is waited for, with the event loop running.
        aApp.WaitModemSettled(aOptions.settleTimeoutMs);
    } else if (!aApp.StopRequested()) {
        loop.exec();
    }
    notifier.Stopping();
    aApp.Shutdown();
    return aOptions.once && aApp.EscapedErrors() > 0 ? 1 : 0;
}

}  // namespace qp
