// The application's time stamps: local time as "hh:mm:ss dd:mm:yyyy" with ":" as the separator in the date
// part too (for example "14:03:22 05:11:2011"). Log rows, the unsent table and the last-check labels use it.
#pragma once

#include <QDateTime>
#include <QString>

namespace qp {

QString TimeStamp(const QDateTime& aWhen);
QString TimeStamp();  // now

}  // namespace qp
