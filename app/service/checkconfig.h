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

// quellpost --init-tables [DIR]: makes the four tables (connectDB.cds, Wardlist.cds, nosendsms.cds, log.cds)
// with their fields in aFolder (default: the working directory; made when missing), readable by their
// owner only, so that rows can be added with sqlite3 before the first start. Run it as the service's user.
// A table there already is kept as it is (an empty file gets its table); a file that is not ours is reported.
// Returns 0, or 1 when a table could not be made.
int InitTables(const QString& aFolder, FILE* aOut = stdout);

}  // namespace qp
