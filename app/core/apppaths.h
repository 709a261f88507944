// Where the application keeps its files. "Beside the executable" (utils.ini, the diagnostic log
// "<executable name>.log") is the folder given with --config-dir, else the folder of the running binary
// when it is writable and not a system folder (/usr, /bin, /sbin, /opt), else $XDG_CONFIG_HOME/quellpost.
// The tables stay in the working directory, except for the window started from the desktop menu
// (UserDataPath), whose working directory would be whatever folder the menu used.
#pragma once

#include <QString>

namespace qp {

// aGiven: the --config-dir value, or empty. The folder is created when it does not exist.
QString ResolveAppPath(const QString& aGiven);
// The same for a program in aBinDir.
QString ResolveAppPath(const QString& aGiven, const QString& aBinDir);

// The tables' folder of the window started from the desktop menu: $XDG_DATA_HOME/quellpost
// (~/.local/share/quellpost), created when it does not exist. Empty when it cannot be created.
QString UserDataPath();

}  // namespace qp
