// Hiding the passwords of connection texts: ODBC strings ("DSN=x;UID=u;PWD=secret;"), libpq strings
// ("host=h password=secret dbname=d") and URIs ("postgresql://user:secret@host/db?password=secret").
#include "app/probes/connprobe.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace qp {

namespace {

struct TRange {
    qsizetype from;  // first character to hide
    qsizetype to;    // one past the last
};

bool IsBlank(QChar c)
{
    return c.isSpace();
}

// "scheme://user:password@host...": the password of the user information.
void UriPasswords(const QString& aText, QList<TRange>& aRanges)
{
    for (qsizetype mark = aText.indexOf(QLatin1String("://")); mark >= 0;
         mark = aText.indexOf(QLatin1String("://"), mark + 3)) {
        const qsizetype start = mark + 3;
        qsizetype end = start;
        while (end < aText.size()) {
            const QChar c = aText[end];
            if (c == u'/' || c == u'?' || c == u'#' || IsBlank(c)) break;
            ++end;
        }
        // The last '@' of the authority ends the user information (an unencoded '@' in a password stays hidden).
        const qsizetype at = aText.lastIndexOf(u'@', end - 1);
        if (at < start) continue;
        const qsizetype colon = aText.indexOf(u':', start);
        if (colon >= 0 && colon < at) aRanges.append({colon + 1, at});
    }
}

// The end of a value that starts with an opening brace or quote, one past its closing character.
qsizetype EnclosedEnd(const QString& aText, qsizetype aOpen)
{
    const QChar open = aText[aOpen];
    const QChar close = open == u'{' ? u'}' : open;
    for (qsizetype i = aOpen + 1; i < aText.size(); ++i) {
        const QChar c = aText[i];
        if (open == u'\'' && c == u'\\') {  // libpq: backslash escapes the next character
            ++i;
            continue;
        }
        if (c == close) {
            if (open == u'{' && i + 1 < aText.size() && aText[i + 1] == u'}') {  // ODBC: "}}" is a brace
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return aText.size();
}

// PWD=, Password=, sslpassword= (any case) values. The text is an ODBC string when a ';' is followed by another key=value
// or ends the text; there a value runs to the next ';' (blanks included). Otherwise it is a libpq string,
// whose plain values end at a blank. In a URI's query (after '?' or '&') a value runs to the next '&' or '#'.
// A braced ODBC value or a quoted one is hidden whole.
void KeyPasswords(const QString& aText, QList<TRange>& aRanges)
{
    static const QRegularExpression odbcPair(QStringLiteral(R"(;\s*([A-Za-z_][A-Za-z0-9_]*\s*=|$))"));
    const bool odbc = aText.contains(odbcPair);
    // Every key whose value is a secret: libpq's password and sslpassword (the key's passphrase), ODBC's PWD
    // and Password. (passfile names a file, whose contents are never read here.)
    static const QLatin1String keys[] = {QLatin1String("sslpassword"), QLatin1String("password"), QLatin1String("pwd")};
    const qsizetype n = aText.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar before = i > 0 ? aText[i - 1] : QChar(u';');
        const bool boundary = before == u';' || before == u'?' || before == u'&' || IsBlank(before);
        qsizetype keyEnd = -1;
        if (boundary) {
            for (const QLatin1String& key : keys) {
                if (QStringView(aText).mid(i, key.size()).compare(key, Qt::CaseInsensitive) == 0) {
                    keyEnd = i + key.size();
                    break;
                }
            }
        }
        if (keyEnd < 0) {
            ++i;
            continue;
        }
        qsizetype v = keyEnd;
        while (v < n && IsBlank(aText[v])) ++v;
        if (v >= n || aText[v] != u'=') {
            i = keyEnd;
            continue;
        }
        ++v;
        while (v < n && IsBlank(aText[v])) ++v;
        qsizetype end = v;
        if (v < n && (aText[v] == u'{' || aText[v] == u'\'' || aText[v] == u'"')) {
            end = EnclosedEnd(aText, v);
        } else if (before == u'?' || before == u'&') {
            while (end < n && aText[end] != u'&' && aText[end] != u'#' && !IsBlank(aText[end])) ++end;
        } else if (odbc) {
            while (end < n && aText[end] != u';') ++end;
            while (end > v && IsBlank(aText[end - 1])) --end;
        } else {
            // libpq: a plain value ends at a blank; a backslash takes the next character as it is
            // ("password=Top\ Secret" is one value).
            while (end < n && !IsBlank(aText[end])) end += aText[end] == u'\\' && end + 1 < n ? 2 : 1;
        }
        aRanges.append({v, end});
        // Keys are looked for inside the value too: a value left open by a stray quote or brace can run
        // into a later key, whose own value must be hidden as well (overlapping ranges merge).
        i = v;
    }
}

}  // namespace

QString MaskConnectionSecrets(const QString& aText)
{
    QList<TRange> ranges;
    UriPasswords(aText, ranges);
    KeyPasswords(aText, ranges);
    if (ranges.isEmpty()) return aText;
    std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.from < b.from; });
    QString out;
    out.reserve(aText.size());
    qsizetype pos = 0;
    for (qsizetype r = 0; r < ranges.size(); ++r) {
        TRange range = ranges[r];
        // Overlapping ranges are hidden as one.
        while (r + 1 < ranges.size() && ranges[r + 1].from <= range.to) range.to = std::max(range.to, ranges[++r].to);
        if (range.from < pos) range.from = pos;
        out += QStringView(aText).mid(pos, range.from - pos);
        out += QLatin1String("***");
        pos = std::max(pos, range.to);
    }
    out += QStringView(aText).mid(pos);
    return out;
}

QString UnmaskEditedSecrets(const QString& aEdited, const QString& aOriginal)
{
    static const QLatin1String kMask("***");
    const QStringList pieces = MaskConnectionSecrets(aOriginal).split(kMask);
    const QStringList edited = aEdited.split(kMask);
    if (pieces.size() < 2 || edited.size() != pieces.size()) return aEdited;
    // The original is pieces[0] secret0 pieces[1] secret1 ...: each secret runs to where the next piece
    // starts (the last one to the end).
    QStringList secrets;
    qsizetype pos = pieces[0].size();
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        const QString& next = pieces[k];
        // The last piece is the original's end; a middle one is found after the secret.
        const qsizetype end = k + 1 == pieces.size() ? aOriginal.size() - next.size() : aOriginal.indexOf(next, pos);
        if (end < pos) return aEdited;
        secrets << aOriginal.mid(pos, end - pos);
        pos = end + next.size();
    }
    QString out = edited[0];
    for (qsizetype k = 1; k < edited.size(); ++k) out += secrets[k - 1] + edited[k];
    return out;
}

}  // namespace qp
