// Small helpers shared by the source files of the modem component; not part of its interface.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qp::gsm_detail {

// Wire bytes are characters of the same code.
inline QString fromWire(const QByteArray& b) { return QString::fromLatin1(b); }
inline QByteArray toWire(const QString& s) { return s.toLatin1(); }

// Decimal integer or aDefault (surrounding blanks allowed).
inline int32_t toIntDef(const QString& s, int32_t aDefault)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok, 10);
    return ok ? v : aDefault;
}

// Splits at CR LF, CR or LF the way a text list does: a line break at the very end adds no empty line.
inline QStringList splitLines(const QString& aText)
{
    QStringList out;
    QString cur;
    bool pending = false;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const QChar c = aText[i];
        if (c == QChar(13) || c == QChar(10)) {
            out.append(cur);
            cur.clear();
            pending = false;
            if (c == QChar(13) && i + 1 < aText.size() && aText[i + 1] == QChar(10)) ++i;
        } else {
            cur.append(c);
            pending = true;
        }
    }
    if (pending) out.append(cur);
    return out;
}

// The second line of a two-line notice or list item (after its header's CR) holds no text yet.
inline bool secondLineBlank(const QString& aText)
{
    const qsizetype cr = aText.indexOf(QChar(13));
    for (qsizetype i = cr + 1; i < aText.size(); ++i)
        if (aText[i] != QChar(13) && aText[i] != QChar(10)) return false;
    return true;
}

// One byte of a header line and the PDU line after it (a delivered message, a list item: TS 27.005 3.4.1,
// 3.5.1 in PDU mode), appended to aText; aLinesLeft counts the line ends still to come. A blank line before
// the PDU line (a CR LF of a pattern that did not come) ends nothing. True when this byte ended the PDU line.
inline bool feedTwoLineByte(QString& aText, int32_t& aLinesLeft, uint8_t aCh)
{
    const bool cr = aCh == 13;
    const bool blank = cr && aLinesLeft == 1 && secondLineBlank(aText);
    aText.append(QChar(char16_t(aCh)));
    return cr && !blank && --aLinesLeft <= 0;
}

// Only characters of a dial string (TS 27.007 6.2, V.250 6.3.1): digits, * # +, A-D, the dial modifiers
// , T P ! W @ (either case) and blanks. The number of a call and of a phone-book entry (TS 27.007 8.14).
inline bool isDialString(const QString& aNumber)
{
    static const QString kAllowed = QStringLiteral("0123456789*#+ABCDabcd,TtPp!Ww@ ");
    for (QChar c : aNumber)
        if (!kAllowed.contains(c)) return false;
    return true;
}

// Counts the synchronous operations under way for as long as it lives.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
};

}  // namespace qp::gsm_detail
