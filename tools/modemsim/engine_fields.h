// Helpers the virtual modem's command files share: reading a numeric argument and writing the
// quoted fields of a reply.
#pragma once

#include <QString>
#include <QStringList>

namespace qpsim::fields {

// A decimal argument, blanks around it allowed; *out is left alone when there is none.
inline bool toInt(const QString& s, int* out)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    if (ok) *out = v;
    return ok;
}

inline QString quoted(const QString& s) { return u'"' + s + u'"'; }

// A test command's list of names: ("A","B").
inline QString quotedList(const QStringList& items)
{
    QStringList q;
    for (const QString& s : items) q << quoted(s);
    return "(" + q.join(u',') + ")";
}

}  // namespace qpsim::fields
