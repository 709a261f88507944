// Checks and cuts a message gets before it goes to the modem.
#pragma once

#include <QString>

namespace qp {

// A recipient the modem can address: an optional leading "+" and 1 to 20 digits (TS 23.040 9.1.2.5: the
// address value holds at most 20 semi-octets). Anything else ("not-a-number", blanks, an empty text) would
// be encoded as an alphanumeric address, which no network delivers.
bool IsSmsDialString(const QString& aNumber);

// aText cut to aLimit UTF-16 code units; a cut that would split a surrogate pair ends one code earlier
// (a lone half is no character and would reach the modem as garbage).
QString CutToLength(const QString& aText, int aLimit);

}  // namespace qp
