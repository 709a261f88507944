// The application without a window: a first line naming the version and its files, then memo lines on
// standard output, each error box as one line
// "Quellpost: <message>" on standard error, the tables and the modem as with the window.
#pragma once

#include <QString>

#include <cstdio>

namespace qp {

class TQuellpostApp;

struct THeadlessOptions {
    bool once = false;            // run the start-up sequence, wait for its jobs and the modem, then end
    int settleTimeoutMs = 60000;  // --once: how long to wait for the modem to finish what it started
};

// Runs the program entry and the start-up sequence, then (without once) the event loop until the
// application is asked to stop (RequestStop, for example from SIGTERM) or closed. Returns the exit status:
// with once, 1 when an error escaped a handler; otherwise 0. The tables are written before it returns.
int RunHeadless(TQuellpostApp& aApp, const THeadlessOptions& aOptions, FILE* aOut = stdout, FILE* aErr = stderr);

}  // namespace qp
