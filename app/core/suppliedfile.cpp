/*
 * Turns the fault recorded for a file read into the text the user sees; the size limit appears
 * only in the too-large case.
 */
#include "app/core/suppliedfile.h"

#include <cstring>

namespace qp {

QString FileReadFaultText(const TFileRead& aRead, qint64 aLimit)
{
    switch (aRead.fault) {
    case TFileReadFault::None: return QString();
    // The error number saved from the failed read, rendered in the locale's encoding.
    case TFileReadFault::Unreadable: return QString::fromLocal8Bit(std::strerror(aRead.sysError));
    case TFileReadFault::Link: return QStringLiteral("это символическая ссылка");
    case TFileReadFault::Directory: return QStringLiteral("это папка");
    case TFileReadFault::Special: return QStringLiteral("это не обычный файл (канал, сокет или устройство)");
    case TFileReadFault::TooLarge: return QStringLiteral("файл больше %1 байт").arg(aLimit);
    }
    return QString();
}

}  // namespace qp
