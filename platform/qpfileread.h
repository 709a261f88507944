// Whole-file reads of files that someone else supplies (settings, driver and phone-book files, message
// files, the status file): only a regular file is read, and never more than a bound.
#pragma once

#include <QByteArray>
#include <QString>

namespace qp {

// Bound of the files an operator supplies: far above any real settings, driver or phone-book file, far
// below what would hurt to hold in memory.
inline constexpr qint64 kSuppliedFileLimit = 1024 * 1024;

enum class TFileReadFault {
    None,
    Unreadable,  // missing, no rights, a read error: sysError says which
    Link,        // a symbolic link, with aFollowLinks false
    Directory,
    Special,   // a named pipe, a socket, a device
    TooLarge,  // over the bound
};

struct TFileRead {
    TFileReadFault fault = TFileReadFault::None;
    int sysError = 0;      // errno of an Unreadable file
    QByteArray bytes;      // the whole file when ok()
    qint64 linkCount = 0;  // names the file has (hard links), when it was opened

    bool ok() const { return fault == TFileReadFault::None; }
    // Why the file was not read, in English (for logs and driver errors).
    QString reason(qint64 aLimit = kSuppliedFileLimit) const;
};

// Reads the file at aPath whole when it is a regular file of at most aLimit bytes. Opening never waits (a
// named pipe without a writer is refused at once, not read), and the opened descriptor is checked, so a
// file swapped for a pipe or a device between a check and the open is refused too. aFollowLinks false: a
// symbolic link is refused instead of followed.
TFileRead ReadRegularFile(const QString& aPath, qint64 aLimit = kSuppliedFileLimit, bool aFollowLinks = true);

}  // namespace qp
