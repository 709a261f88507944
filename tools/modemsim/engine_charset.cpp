// The virtual modem's character sets (TS 27.007 5.5): +CSCS, and how texts and numbers are written
// in replies and read from arguments under the selected set (UCS2 and HEX as hex digits; a name in
// the SIM's own UCS2 form, TS 51.011 annex B, is read as well).
#include "engine.h"
#include "engine_fields.h"

namespace qpsim {

using fields::quoted;
using fields::quotedList;

QString ModemEngine::encodeText(const QString& s) const
{
    if (cscs == "UCS2") {
        QString out;
        for (QChar c : s) out += QString::number(c.unicode(), 16).rightJustified(4, u'0').toUpper();
        return out;
    }
    if (cscs == "HEX") return QString::fromLatin1(s.toLatin1().toHex().toUpper());
    return s;
}

QString ModemEngine::decodeText(const QString& s) const
{
    const auto isHex = [](const QString& t, int unit) {
        if (t.size() % unit != 0) return false;
        for (QChar c : t)
            if (!isxdigit(c.toLatin1())) return false;
        return true;
    };
    if (cscs == "UCS2" && isHex(s, 4)) {
        QString out;
        for (int i = 0; i < s.size(); i += 4) out += QChar(static_cast<char16_t>(s.mid(i, 4).toUShort(nullptr, 16)));
        return out;
    }
    // SIM UCS2 coding of a name (TS 51.011 annex B): 80 followed by UCS2 hex.
    if (s.startsWith("80") && s.size() > 2 && isHex(s.mid(2), 4)) {
        QString out;
        for (int i = 2; i < s.size(); i += 4) out += QChar(static_cast<char16_t>(s.mid(i, 4).toUShort(nullptr, 16)));
        return out;
    }
    return s;
}

ModemEngine::Outcome ModemEngine::cmdCscs(const Cmd& c)
{
    static const QStringList sets = {"GSM", "IRA", "UCS2", "PCCP437", "8859-1", "UTF-8", "HEX"};
    if (c.test()) {
        info("+CSCS: " + quotedList(sets));
        return {};
    }
    if (c.read()) {
        info("+CSCS: " + quoted(encodeText(cscs)));
        return {};
    }
    if (!c.set()) return error();
    // A name given while UCS2 is selected is itself written in UCS2 hex.
    const QString name = decodeText(c.args.value(0)).toUpper();
    if (!sets.contains(name)) return cme(4);
    cscs = name;
    return {};
}

}  // namespace qpsim
