/*
 * Opens the path without blocking, checks the opened descriptor's type and size with fstat, then
 * reads it in chunks, returning the bytes or the first fault with its errno.
 */
#include "platform/qpfileread.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {

QString TFileRead::reason(qint64 aLimit) const
{
    switch (fault) {
    case TFileReadFault::None: return QString();
    case TFileReadFault::Unreadable: return QString::fromLocal8Bit(std::strerror(sysError));
    case TFileReadFault::Link: return QStringLiteral("is a symbolic link");
    case TFileReadFault::Directory: return QStringLiteral("is a directory");
    case TFileReadFault::Special: return QStringLiteral("is not a regular file (a pipe, a socket or a device)");
    case TFileReadFault::TooLarge: return QStringLiteral("is larger than %1 bytes").arg(aLimit);
    }
    return QString();
}

TFileRead ReadRegularFile(const QString& aPath, qint64 aLimit, bool aFollowLinks)
{
    TFileRead r;
    // Every failure goes through fail, which clears any bytes already read so a failed result
    // never carries partial content.
    auto fail = [&](TFileReadFault aFault, int aError = 0) {
        r.fault = aFault;
        r.sysError = aError;
        r.bytes.clear();
        return r;
    };
    const QByteArray native = QFile::encodeName(aPath);
    // O_NONBLOCK: opening a named pipe does not wait for a writer; O_NOFOLLOW: a link fails with ELOOP.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (aFollowLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int error = errno;
        // With aFollowLinks false, ELOOP comes from O_NOFOLLOW meeting a link, so it is reported
        // as Link rather than as a system error.
        if (error == ELOOP && !aFollowLinks) return fail(TFileReadFault::Link);
        return fail(TFileReadFault::Unreadable, error);
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(TFileReadFault::Unreadable, errno);
    r.linkCount = qint64(st.st_nlink);
    if (S_ISDIR(st.st_mode)) return fail(TFileReadFault::Directory);
    if (!S_ISREG(st.st_mode)) return fail(TFileReadFault::Special);
    // This refuses an oversized file before reading it; the loop checks again because the file can
    // grow after fstat.
    if (st.st_size > aLimit) return fail(TFileReadFault::TooLarge);
    // Read to the end (the file may have grown since fstat), never more than one chunk past the bound.
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return fail(TFileReadFault::Unreadable, errno);
        }
        if (n == 0) break;
        r.bytes.append(chunk, n);
        // Example: with a 1 MiB bound, a file that has grown to 1 MiB plus one byte fails here
        // once the chunk that pushes it over is appended.
        if (r.bytes.size() > aLimit) return fail(TFileReadFault::TooLarge);
    }
    return r;
}

}  // namespace qp
