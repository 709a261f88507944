// TConnectionChecker: the database connection check. Every entry of the connection list names a probe by
// its identifier (ODBC, PostgreSQL, SQLite) and gives a connection text; the check records each outcome
// and its time in the entry, logs it, and sends the administrators one alert naming the failed
// connections and one naming the successful ones, as the two alert switches say.
//
// The probes run side by side off the main thread (TProbeRunner) while the event loop keeps running; their
// outcomes are applied in list order, so statuses, log entries and alert texts are the same whichever
// probe answered first. An entry whose identifier names no probe fails like any other (its reason in one
// error box per pass, shown after the alerts); in debug mode a failing entry ends the pass at its place.
#pragma once

#include "app/connprobe.h"

#include <QString>

namespace qp {

class TQuellpostApp;

class TConnectionChecker {
public:
    explicit TConnectionChecker(TQuellpostApp& aApp) : fApp(aApp) {}

    void TruComConnect();

    // The alert texts of the last pass: empty, or "False:"/"True:" and the descriptions joined by ";".
    QString sFalseConnect;
    QString sTrueConnect;

private:
    void SendAlerts();

    TQuellpostApp& fApp;
};

}  // namespace qp
