// Hiding the passwords of connection texts: ODBC strings ("DSN=x;UID=u;PWD=secret;"), libpq strings
// ("host=h password=secret dbname=d") and URIs ("postgresql://user:secret@host/db?password=secret").
#include "app/probes/connprobe.h"

#include "app/core/secrets.h"

#include <QList>
#include <QRegularExpression>
#include <QUrl>

#include <libpq-fe.h>

#include <algorithm>

namespace qp {

namespace {

struct TRange {
    qsizetype from;  // first character to hide
    qsizetype to;    // one past the last
};

// A blank as libpq's isspace() reads the text: ASCII only (a no-break space belongs to the value).
bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

// "scheme://user:password@host...": the password of the user information. As libpq reads a URI, the
// authority runs to the first '/' ('?', '#' and blanks belong to the password); the password starts after
// the first ':' and ends at the last '@' before that '/' (libpq ends it at the first '@' and takes the rest
// as the host; an unencoded '@' in a password is still hidden whole).
void UriPasswords(const QString& aText, QList<TRange>& aRanges)
{
    for (qsizetype mark = aText.indexOf(QLatin1String("://")); mark >= 0;
         mark = aText.indexOf(QLatin1String("://"), mark + 3)) {
        const qsizetype start = mark + 3;
        qsizetype slash = start;
        while (slash < aText.size() && aText[slash] != u'/') ++slash;
        const qsizetype at = aText.lastIndexOf(u'@', slash - 1);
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
        // '{': a key inside a braced ODBC value (the PostgreSQL ODBC driver's pqopt={...}).
        const bool boundary = before == u';' || before == u'?' || before == u'&' || before == u'{' || IsBlank(before);
        qsizetype keyEnd = -1;
        if (boundary) {
            for (const QLatin1String& key : keys) {
                if (QStringView(aText).mid(i, key.size()).compare(key, Qt::CaseInsensitive) == 0) {
                    keyEnd = i + key.size();
                    break;
                }
            }
        }
        if (keyEnd < 0 && (before == u'?' || before == u'&')) {
            // libpq decodes a URI query's key as well as its value: "pass%77ord=" is "password=".
            qsizetype end = i;
            while (end < n && aText[end] != u'=' && aText[end] != u'&') ++end;
            const QString key = QUrl::fromPercentEncoding(aText.mid(i, end - i).toUtf8());
            for (const QLatin1String& k : keys)
                if (key.compare(k, Qt::CaseInsensitive) == 0) keyEnd = end;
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
        // A key inside a braced ODBC value ("pqopt={password=x}") ends its value at the closing brace.
        const bool inBraces = QStringView(aText).left(i).count(u'{') > QStringView(aText).left(i).count(u'}');
        // After a blank that does not follow a ';', the key is a libpq pair even in a text with ';'
        // ("host=h password=se;x=cret": libpq reads "se;x=cret").
        qsizetype prior = i - 1;
        while (prior >= 0 && IsBlank(aText[prior])) --prior;
        const bool libpqPair = IsBlank(before) && prior >= 0 && aText[prior] != u';';
        if (v < n && (aText[v] == u'{' || aText[v] == u'\'' || aText[v] == u'"')) {
            end = EnclosedEnd(aText, v);
        } else if (before == u'?' || before == u'&') {
            // libpq: a query value runs to the next '&' ('#' and blanks included).
            while (end < n && aText[end] != u'&') ++end;
        } else if (odbc && !libpqPair) {
            // To the next ';' (or the closing brace).
            while (end < n && aText[end] != u';' && !(inBraces && aText[end] == u'}')) ++end;
            while (end > v && IsBlank(aText[end - 1])) --end;
        } else {
            // libpq: a plain value ends at a blank; a backslash takes the next character as it is
            // ("password=Top\ Secret" is one value).
            while (end < n && !IsBlank(aText[end]) && !(inBraces && aText[end] == u'}'))
                end += aText[end] == u'\\' && end + 1 < n ? 2 : 1;
        }
        aRanges.append({v, end});
        // Keys are looked for inside the value too: a value left open by a stray quote or brace can run
        // into a later key, whose own value must be hidden as well (overlapping ranges merge).
        i = v;
    }
}

// The hidden ranges of aText, as found; then merged where they overlap, in order.
QList<TRange> Ranges(const QString& aText)
{
    QList<TRange> ranges;
    UriPasswords(aText, ranges);
    KeyPasswords(aText, ranges);
    return ranges;
}

QList<TRange> MergedRanges(const QString& aText)
{
    QList<TRange> ranges = Ranges(aText);
    std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.from < b.from; });
    QList<TRange> merged;
    for (const TRange& r : std::as_const(ranges)) {
        if (!merged.isEmpty() && r.from <= merged.last().to)
            merged.last().to = std::max(merged.last().to, r.to);
        else
            merged << r;
    }
    return merged;
}

// The values the text's own reading (above) hides, as written: a value libpq refuses to decode is quoted
// this way in its error ("invalid percent-encoded token: \"se%zzcret\"").
QStringList WrittenSecrets(const QString& aText)
{
    QStringList values;
    // Each range on its own: one found inside another (a URI's password inside a value left open) is a
    // value of its own.
    for (const TRange& r : Ranges(aText)) {
        const QString v = aText.mid(r.from, r.to - r.from);
        values << v << v.trimmed();
    }
    return values;
}

// password and sslpassword as libpq reads aText (a key/value string or a URI); none when it refuses it.
QStringList LibpqSecrets(const QString& aText)
{
    QStringList values;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(aText.toUtf8().constData(), &error);
    if (error) PQfreemem(error);
    if (!options) return values;
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && (qstrcmp(o->keyword, "password") == 0 || qstrcmp(o->keyword, "sslpassword") == 0))
            values << QString::fromUtf8(o->val);
    PQconninfoFree(options);
    return values;
}

// PWD and Password as an ODBC driver reads aText: "key=value" attributes separated by ';', a value in
// braces running to the '}' not doubled ("}}" is a brace of the value). The PostgreSQL ODBC driver passes
// the value of pqopt to libpq as a key/value string, so its secrets are read by libpq's rules.
QStringList OdbcSecrets(const QString& aText)
{
    QStringList values;
    const qsizetype n = aText.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype eq = aText.indexOf(u'=', i);
        const qsizetype semi = aText.indexOf(u';', i);
        if (eq < 0) break;
        if (semi >= 0 && semi < eq) {  // an attribute without a value
            i = semi + 1;
            continue;
        }
        const QString key = aText.mid(i, eq - i).trimmed();
        qsizetype v = eq + 1;
        while (v < n && aText[v] == u' ') ++v;
        QString value, written;
        qsizetype next = n;
        if (v < n && aText[v] == u'{') {
            qsizetype k = v + 1;
            for (; k < n; ++k) {
                if (aText[k] != u'}') {
                    value += aText[k];
                } else if (k + 1 < n && aText[k + 1] == u'}') {
                    value += u'}';
                    ++k;
                } else {
                    break;
                }
            }
            written = aText.mid(v + 1, k - v - 1);  // as written, "}}" included
            const qsizetype after = aText.indexOf(u';', k);
            next = after < 0 ? n : after + 1;
        } else {
            const qsizetype end = aText.indexOf(u';', eq);
            value = aText.mid(eq + 1, (end < 0 ? n : end) - eq - 1);
            next = end < 0 ? n : end + 1;
        }
        if (key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0) {
            values << value.trimmed() << written;
        } else if (key.compare(QLatin1String("pqopt"), Qt::CaseInsensitive) == 0) {
            values << LibpqSecrets(value) << WrittenSecrets(value);
        }
        i = next;
    }
    return values;
}

}  // namespace

QStringList ConnectionSecrets(const QString& aIdentifier, const QString& aText)
{
    const bool odbc = aIdentifier.compare(QLatin1String("ODBC"), Qt::CaseInsensitive) == 0;
    const bool postgres = aIdentifier.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0;
    QStringList values = WrittenSecrets(aText);
    if (!odbc) values << LibpqSecrets(aText);
    // Unnamed, a text is read as ODBC only when it has a ';': a libpq string without one would be read as
    // a single attribute running to its end.
    if (odbc || (!postgres && aText.contains(u';'))) values << OdbcSecrets(aText);
    values.removeAll(QString());
    values.removeAll(TSecrets::kMask);
    values.removeDuplicates();
    return values;
}

QString MaskConnectionSecrets(const QString& aText)
{
    // The values every reading finds, wherever they occur; then what is still left in a secret's place
    // (a value this reading found only in part).
    const QString text = TSecrets::MaskValues(aText, ConnectionSecrets(QString(), aText));
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (const TRange& r : MergedRanges(text)) {
        out += QStringView(text).mid(pos, r.from - pos);
        out += TSecrets::kMask;
        pos = r.to;
    }
    out += QStringView(text).mid(pos);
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
