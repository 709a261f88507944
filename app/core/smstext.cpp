/*
 * Pure helpers, sharing no state, that check a recipient number and cut a text by UTF-16 code
 * units before sending.
 */
#include "app/core/smstext.h"

namespace qp {

bool IsSmsDialString(const QString& aNumber)
{
    const qsizetype start = aNumber.startsWith(u'+') ? 1 : 0;
    const qsizetype digits = aNumber.size() - start;
    // A lone "+" leaves zero digits and fails.
    if (digits < 1 || digits > 20) return false;
    for (qsizetype i = start; i < aNumber.size(); ++i)
        if (aNumber[i] < u'0' || aNumber[i] > u'9') return false;
    return true;
}

QString CutToLength(const QString& aText, int aLimit)
{
    if (aLimit < 0) aLimit = 0;
    if (aText.size() <= aLimit) return aText;
    int cut = aLimit;
    if (cut > 0 && aText.at(cut - 1).isHighSurrogate()) --cut;
    return aText.left(cut);
}

}  // namespace qp
