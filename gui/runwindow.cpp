#include "gui/runwindow.h"

#include "app/quellpostapp.h"
#include "gui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace qp::gui {

int RunWindow(TQuellpostApp& aApp)
{
    int status = 0;
    {
        TForm1 window(aApp);
        aApp.RunHandler([&] { aApp.CreateDataModule(); });
        window.BindTables();
        window.show();
        // Showing the window runs the start-up sequence, once the window is on the screen.
        QTimer::singleShot(0, &window, [&aApp] { aApp.RunHandler([&aApp] { aApp.FormShow(); }); });
        status = QApplication::exec();
        aApp.Shutdown();
    }
    return status;
}

int RunDemoWindow(const TDemoOptions& aOptions, const std::function<void(TQuellpostApp&)>& aStarted)
{
    QString folder = aOptions.folder;
    if (folder.isEmpty()) {
        QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/quellpost-demo-XXXXXX"));
        tmp.setAutoRemove(false);
        if (!tmp.isValid()) {
            std::fprintf(stderr, "quellpost: cannot create a temporary folder\n");
            return 1;
        }
        folder = tmp.path();
    }
    TDemo demo;
    QString error;
    if (!demo.Prepare(folder, &error)) {
        std::fprintf(stderr, "quellpost: demo: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::printf("Demo folder: %s\nVirtual modem: %s\n", demo.Folder().toUtf8().constData(),
                demo.ModemDevice().toUtf8().constData());
    std::fflush(stdout);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(demo.Folder());
    int status = 0;
    {
        TQuellpostApp app(demo.Folder());
        if (aStarted) aStarted(app);
        status = RunWindow(app);
    }
    QDir::setCurrent(previous);
    demo.StopModem();
    std::printf("\n%s", demo.OutboxReport().toUtf8().constData());
    std::printf("\nThe tables, utils.ini and the message files are in %s.\n", demo.Folder().toUtf8().constData());
    return status;
}

}  // namespace qp::gui
