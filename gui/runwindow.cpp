#include "gui/runwindow.h"

#include "app/quellpostapp.h"
#include "gui/mainwindow.h"

#include <QApplication>
#include <QTimer>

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
    return RunDemo(aOptions, [&aStarted](TQuellpostApp& aApp) {
        if (aStarted) aStarted(aApp);
        return RunWindow(aApp);
    });
}

}  // namespace qp::gui
