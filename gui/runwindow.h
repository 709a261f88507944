// The program with its window: the entry's order (window, data module, window shown, start-up sequence)
// and the demo with a window.
#pragma once

#include "app/demo.h"

#include <functional>

namespace qp {
class TQuellpostApp;
}

namespace qp::gui {

// Creates the main window for aApp, creates the data module, shows the window, runs the start-up
// sequence and the event loop until the window is closed; then ends the application (tables written,
// port released). Needs a QApplication.
int RunWindow(TQuellpostApp& aApp);

// quellpost --demo with a display: prepares the demo folder and the virtual modem, opens the window on it
// (the folder is the working directory and the settings folder), and prints what the virtual modem
// received once the window is closed.
int RunDemoWindow(const TDemoOptions& aOptions, const std::function<void(TQuellpostApp&)>& aStarted = {});

}  // namespace qp::gui
