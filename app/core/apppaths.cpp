#include "app/core/apppaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace qp {

QString ResolveAppPath(const QString& aGiven) { return ResolveAppPath(aGiven, QCoreApplication::applicationDirPath()); }

QString ResolveAppPath(const QString& aGiven, const QString& binDir)
{
    QString dir;
    if (!aGiven.isEmpty()) {
        dir = QDir(aGiven).absolutePath();
    } else {
        const QFileInfo info(binDir);
        // A binary installed in a system folder (/usr/bin) is "not writable" even for root, who could write
        // there: the settings never go among the system's programs.
        const bool installed = binDir.startsWith(QLatin1String("/usr/")) || binDir.startsWith(QLatin1String("/bin")) ||
                               binDir.startsWith(QLatin1String("/sbin")) || binDir.startsWith(QLatin1String("/opt/"));
        if (!installed && info.isDir() && info.isWritable())
            dir = binDir;
        else
            dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                      .filePath(QStringLiteral("quellpost"));
    }
    QDir().mkpath(dir);
    return dir;
}

QString UserDataPath()
{
    const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                            .filePath(QStringLiteral("quellpost"));
    const bool existed = QFileInfo(dir).isDir();
    if (!QDir().mkpath(dir)) return QString();
    // The tables can hold passwords: a folder made here is its owner's only.
    if (!existed) QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

}  // namespace qp
