#include "app/core/secrets.h"

#include <QMutexLocker>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace qp {

namespace {

QString EveryBytePercentEncoded(const QString& aValue, bool aUpper)
{
    QString out;
    for (const char c : aValue.toUtf8()) out += QStringLiteral("%%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
    return aUpper ? out.toUpper() : out;
}

// aValue with a backslash before each backslash and each aQuote.
QString BackslashEscaped(const QString& aValue, QChar aQuote)
{
    QString out;
    for (const QChar c : aValue) {
        if (c == u'\\' || c == aQuote) out += u'\\';
        out += c;
    }
    return out;
}

// Every form of aValue that is worth looking for.
QSet<QString> Forms(const QString& aValue)
{
    QSet<QString> forms{aValue,
                        QString::fromLatin1(QUrl::toPercentEncoding(aValue)),
                        EveryBytePercentEncoded(aValue, true),
                        EveryBytePercentEncoded(aValue, false),
                        BackslashEscaped(aValue, u'\''),  // libpq's quoted value
                        BackslashEscaped(aValue, u'"')};  // a JSON string (the status file)
    QString braced = aValue;
    forms.insert(braced.replace(u'}', QStringLiteral("}}")));
    return forms;
}

bool OnItsOwn(const QString& aText, qsizetype aFrom, qsizetype aLength)
{
    const qsizetype end = aFrom + aLength;
    return (aFrom == 0 || !aText[aFrom - 1].isLetterOrNumber()) &&
           (end >= aText.size() || !aText[end].isLetterOrNumber());
}

}  // namespace

QStringList TSecrets::FormsOf(const QStringList& aValues)
{
    QSet<QString> all;
    for (const QString& v : aValues)
        if (!v.isEmpty() && v != kMask) all.unite(Forms(v));
    QStringList forms(all.begin(), all.end());
    // Longest first, so a form holding a shorter one is masked whole.
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    return forms;
}

QString TSecrets::MaskValues(const QString& aText, const QStringList& aValues)
{
    return MaskForms(aText, FormsOf(aValues));
}

QString TSecrets::MaskForms(const QString& aText, const QStringList& aForms)
{
    if (aForms.isEmpty() || aText.isEmpty()) return aText;
    // Every occurrence of every form in the text as given, then overlapping ones hidden as one: a form
    // masked first must not break up another secret's occurrence around it.
    QList<std::pair<qsizetype, qsizetype>> found;  // from, to
    for (const QString& form : aForms) {
        const bool bare = form.size() >= kMinBareLength;
        for (qsizetype at = aText.indexOf(form); at >= 0; at = aText.indexOf(form, at + 1))
            if (bare || OnItsOwn(aText, at, form.size())) found.append({at, at + form.size()});
    }
    if (found.isEmpty()) return aText;
    std::sort(found.begin(), found.end());
    QString out;
    qsizetype pos = 0;
    for (qsizetype k = 0; k < found.size(); ++k) {
        auto [from, to] = found[k];
        while (k + 1 < found.size() && found[k + 1].first <= to) to = std::max(to, found[++k].second);
        out += QStringView(aText).mid(pos, from - pos);
        out += kMask;
        pos = to;
    }
    out += QStringView(aText).mid(pos);
    return out;
}

void TSecrets::Set(const QString& aOwner, const QStringList& aValues)
{
    QStringList values;
    for (const QString& v : aValues)
        if (!v.isEmpty() && !values.contains(v)) values << v;
    QMutexLocker lock(&fLock);
    if (values.isEmpty())
        fByOwner.remove(aOwner);
    else
        fByOwner.insert(aOwner, values);
    QStringList all;
    for (const QStringList& owned : std::as_const(fByOwner)) all << owned;
    fForms = FormsOf(all);
}

QString TSecrets::Mask(const QString& aText) const
{
    QMutexLocker lock(&fLock);
    return MaskForms(aText, fForms);
}

}  // namespace qp
