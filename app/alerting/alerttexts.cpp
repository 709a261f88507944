#include "app/alerting/alerttexts.h"

#include "app/core/smstext.h"

#include <algorithm>

namespace qp {

namespace {

// The reason lengths tried before the reasons are left out: as ShortReason gives it, then shorter.
constexpr int kReasonLengths[] = {40, 20, 10};

QString Named(const TAlertName& aName, int aReasonLength)
{
    QString reason = aName.reason;
    if (reason.size() > aReasonLength) reason = CutToLength(reason, aReasonLength).trimmed();
    return reason.isEmpty() ? aName.description : aName.description + QStringLiteral(" (") + reason + u')';
}

// "… и ещё 12": the names left out, at the end of the last text.
QString RestText(int aRest, bool aAfterName)
{
    return (aAfterName ? QStringLiteral(" ") : QString()) + QStringLiteral("… и ещё %1").arg(aRest);
}

}  // namespace

QList<TAlertText> ComposeAlert(const QString& aHead, const QList<TAlertName>& aNames, int aTotal, int aLimit,
                               int aMaxTexts, bool aWithReason)
{
    const int n = int(aNames.size());
    if (n == 0) return {};
    const int limit = std::max(1, aLimit);
    const int maxTexts = std::max(1, aMaxTexts);
    QList<int> all;
    for (int i = 0; i < n; ++i) all << i;

    // One text: with the reasons, shorter reasons, without them.
    if (aWithReason)
        for (int length : kReasonLengths) {
            QStringList named;
            for (const TAlertName& a : aNames) named << Named(a, length);
            const QString text = aHead + named.join(u';');
            if (text.size() <= limit) return {{text, all}};
        }

    // The names over several texts, each with the head. A name longer than a text is cut (named still).
    QList<TAlertText> texts;
    TAlertText current;
    for (int i = 0; i < n; ++i) {
        const QString& name = aNames[i].description;
        if (!current.covers.isEmpty() && (current.text + u';' + name).size() > limit) {
            texts << current;
            current = TAlertText{};
        }
        current.text = current.covers.isEmpty() ? aHead + name : current.text + u';' + name;
        current.covers << i;
    }
    texts << current;
    if (texts.size() <= maxTexts) {
        for (TAlertText& t : texts) t.text = CutToLength(t.text, limit);
        return texts;
    }

    // More names than fit: the count in front, as many names as fit, the rest counted at the end.
    texts.clear();
    const QString separator = QStringLiteral("; ");
    int next = 0;
    for (int t = 0; t < maxTexts && next < n; ++t) {
        const bool last = t == maxTexts - 1;
        TAlertText out;
        out.text = t == 0 ? QStringLiteral("%1 %2 из %3: ").arg(aHead).arg(n).arg(std::max(aTotal, n)) : aHead + u' ';
        while (next < n) {
            const QString candidate =
                out.text + (out.covers.isEmpty() ? QString() : separator) + aNames[next].description;
            const int restAfter = n - next - 1;
            const QString tail = last && restAfter > 0 ? RestText(restAfter, true) : QString();
            if ((candidate + tail).size() > limit) break;
            out.text = candidate;
            out.covers << next++;
        }
        if (out.covers.isEmpty() && !last) {
            // Not even one name fits beside the head: the name cut to the text.
            out.text = CutToLength(out.text + aNames[next].description, limit);
            out.covers << next++;
        }
        if (last && next < n) {
            out.text += RestText(n - next, !out.covers.isEmpty());
            for (int i = next; i < n; ++i) out.covers << i;
            next = n;
        }
        out.text = CutToLength(out.text, limit);
        texts << out;
    }
    return texts;
}

}  // namespace qp
