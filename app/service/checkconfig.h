// quellpost --check-config: what a DBA runs before starting the service. It reads utils.ini with the rules
// of the start-up (every key, in the order the start-up loads them), opens the four tables read-only as the
// start-up does, names the probe of every connection entry and looks for the modem's port and the watched
// folder. Nothing is written, created or opened for use: no table file, no port, no connection.
#pragma once

#include <QString>

#include <cstdio>

namespace qp {

// aAppPath: the settings folder (as ResolveAppPath gives it); the tables are those of the working
// directory. Prints one line per finding on aOut and returns 0 when nothing would fail at start-up, else 1.
int CheckConfig(const QString& aAppPath, FILE* aOut = stdout);

}  // namespace qp
