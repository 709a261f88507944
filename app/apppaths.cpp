/*
 * Picks the application's data directory: the given path made absolute, else the executable's
 * directory when it is writable, else a "quellpost" folder under the user's config location. The
 * directory is created when it is missing.
 */
#include "app/apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qp {

QString ResolveAppPath(const QString& aGiven)
{
    QString dir;
    if (!aGiven.isEmpty()) {
        dir = QDir(aGiven).absolutePath();
    } else {
        const QString binDir = QCoreApplication::applicationDirPath();
        const QFileInfo info(binDir);
        if (info.isDir() && info.isWritable())
            dir = binDir;
        else
            dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("quellpost"));
    }
    QDir().mkpath(dir);
    return dir;
}

}  // namespace qp
