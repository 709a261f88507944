// qp_gui_screenshots OUTDIR: the window on the demo folder (virtual modem, start-up checks and sends done),
// each page saved as a PNG in OUTDIR. Run by docs/screenshots/make.sh under Xvfb, so the pictures show
// what a desktop shows (fonts, Cyrillic, sizes).
#include "app/demo.h"
#include "app/quellpostapp.h"
#include "gui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Runs short nested event loops of 20 ms each until aMs milliseconds have passed or aDone reports
// true, so timers, signals and repaints of the window and the app keep going while main waits.
// Wait(150) runs about eight such turns.
void Wait(int aMs, const std::function<bool()>& aDone = {})
{
    QElapsedTimer clock;
    clock.start();
    // aDone is tested before each turn, so a condition that is already true returns without
    // running any events; an empty aDone is never called, and then only the time limit ends the
    // wait.
    while (clock.elapsed() < aMs && !(aDone && aDone())) {
        QEventLoop loop;
        // The single-shot timer quits only its own loop, so each turn lasts about 20 ms whatever
        // else the loop delivers.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qp_gui_screenshots OUTDIR\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    // QTemporaryDir removes the demo folder when main returns, after the modem has been stopped.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quellpost-demo-XXXXXX"));
    qp::TDemo demo;
    QString error;
    if (!demo.Prepare(folder.path(), &error)) {
        std::fprintf(stderr, "qp_gui_screenshots: %s\n", error.toUtf8().constData());
        return 1;
    }
    // The demo folder becomes the current directory before the app is built, so paths the program
    // resolves relative to it land in the demo folder.
    QDir::setCurrent(demo.Folder());
    int status = 0;
    {
        qp::TQuellpostApp app(demo.Folder());
        qp::gui::TForm1 window(app);
        app.RunHandler([&] { app.CreateDataModule(); });
        window.BindTables();
        window.show();
        // 200 ms let the shown window lay itself out before the start-up sequence runs.
        Wait(200);
        app.RunHandler([&] { app.FormShow(); });
        // Up to 30 s for the modem to settle and the start-up jobs to finish, then 500 ms more for
        // the last repaints.
        Wait(30000, [&] { return app.ModemSettled() && !app.JobRunning(); });
        Wait(500);
        // page indexes a tab of Pages() and inner a tab of SettingsPages(), with -1 leaving the
        // settings tabs alone. The file numbers follow their own order, so page 5 is saved as 9
        // and page 6 as 8.
        const struct {
            int page, inner;
            const char* file;
        } shots[] = {
            {0, -1, "1-connections.png"}, {1, -1, "2-sending.png"}, {2, -1, "3-log.png"},
            {3, 0, "4-settings.png"},     {3, 1, "5-modem.png"},    {3, 2, "6-interpreter.png"},
            {4, -1, "7-scheduler.png"},   {5, -1, "9-checks.png"},  {6, -1, "8-about.png"},
        };
        for (const auto& s : shots) {
            window.Pages()->setCurrentIndex(s.page);
            if (s.inner >= 0) window.SettingsPages()->setCurrentIndex(s.inner);
            Wait(150);
            const QString path = out + u'/' + QLatin1String(s.file);
            // A picture that cannot be written sets the exit status to 1, and the remaining pages
            // are still saved.
            if (!window.grab().save(path)) {
                std::fprintf(stderr, "qp_gui_screenshots: cannot write %s\n", path.toUtf8().constData());
                status = 1;
            } else {
                std::printf("%s\n", path.toUtf8().constData());
            }
        }
        app.Shutdown();
    }
    // The modem is stopped only after the block has ended the app, which used it.
    demo.StopModem();
    return status;
}
