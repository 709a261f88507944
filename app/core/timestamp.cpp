/*
 * Formats a date and time as "hh:mm:ss dd:MM:yyyy"; without one, the current local time.
 */
#include "app/core/timestamp.h"

namespace qp {

QString TimeStamp(const QDateTime& aWhen) { return aWhen.toString(QStringLiteral("hh:mm:ss dd:MM:yyyy")); }

QString TimeStamp() { return TimeStamp(QDateTime::currentDateTime()); }

}  // namespace qp
