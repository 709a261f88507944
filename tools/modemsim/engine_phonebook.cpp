// The virtual modem's phone books (TS 27.007 8.11-8.14): what each memory holds at the start, the
// call lists the device keeps itself (dialled, received, missed), and +CPBS, +CPBR and +CPBW with the
// record layouts of the different devices.
#include "engine.h"
#include "engine_fields.h"

namespace qpsim {

using fields::quoted;
using fields::quotedList;
using fields::toInt;

// What a phone in use holds: SIM entries with a gap (3 and 4 free), names in Cyrillic and with a kind
// suffix, call lists with their dates, a full fixed-dialling list.
void ModemEngine::fillPhoneBooks()
{
    const auto at = [](const char* t) { return QDateTime::fromString(QString::fromLatin1(t), Qt::ISODate); };
    const auto entry = [](const QString& number, const QString& name, const QDateTime& time = {}) {
        return PbEntry{number, number.startsWith(u'+') ? 145 : 129, name, time};
    };
    for (const QString& b : opt.profile.phoneBooks) {
        PhoneBook book;
        if (b == "SM") {
            book.capacity = 250;
            book.entries = {{1, entry("+12345678901", "Office")},
                            {2, entry("+79161234567", QStringLiteral("Мама"))},
                            {5, entry("+4915112345678", "Bob/M")}};
        } else if (b == "ME") {
            book.capacity = 500;
            book.entries = {{1, entry("+79031112233", QStringLiteral("Иван Петров"))},
                            {2, entry("84951234567", "Reception/W")},
                            {4, entry("0611", QStringLiteral("Сервис"))}};
        } else if (b == "EN") {
            book.capacity = 5;
            book.entries = {{1, entry("112", "SOS")}, {2, entry("911", "SOS")}};
        } else if (b == "DC" || b == "LD") {
            book.capacity = 10;
            book.entries = {{1, entry("+79161234567", QStringLiteral("Мама"), at("2024-03-01T09:15:00"))},
                            {2, entry("+12345678901", "Office", at("2024-02-28T18:02:00"))}};
        } else if (b == "RC") {
            book.capacity = 10;
            book.entries = {{1, entry("+79035556677", "", at("2024-03-01T08:40:00"))}};
        } else if (b == "MC") {
            book.capacity = 10;
            book.entries = {{1, entry("+74951112233", QStringLiteral("Офис"), at("2024-02-29T13:05:00"))},
                            {2, entry("+79035556677", "", at("2024-02-29T12:00:00"))}};
        } else if (b == "FD") {
            book.capacity = 3;  // every slot taken
            book.entries = {{1, entry("+79161234567", QStringLiteral("Мама"))},
                            {2, entry("+12345678901", "Office")},
                            {3, entry("112", "SOS")}};
        } else if (b == "ON") {
            book.capacity = 2;
            book.entries = {{1, entry("+79160000001", QStringLiteral("Мой номер"))}};
        } else {
            book.capacity = 20;
        }
        phoneBooks.insert(b, book);
    }
}

bool ModemEngine::isCallList(const QString& mem) const
{
    return mem == "DC" || mem == "LD" || mem == "RC" || mem == "MC";
}

void ModemEngine::logCall(const QStringList& lists, const QString& number)
{
    for (const QString& name : lists) {
        auto it = phoneBooks.find(name);
        if (it == phoneBooks.end()) continue;
        QMap<int, PbEntry> moved;
        for (auto e = it->entries.begin(); e != it->entries.end(); ++e)
            if (e.key() < it->capacity) moved.insert(e.key() + 1, e.value());
        // A known number keeps its name from the SIM or the phone.
        QString name2;
        for (const QString& book : {QStringLiteral("SM"), QStringLiteral("ME")})
            for (const PbEntry& e : phoneBooks.value(book).entries)
                if (name2.isEmpty() && e.number == number) name2 = e.name;
        moved.insert(1, PbEntry{number, number.startsWith(u'+') ? 145 : 129, name2, QDateTime::currentDateTime()});
        it->entries = moved;
        return;  // the first list the device has
    }
}

ModemEngine::Outcome ModemEngine::cmdCpbs(const Cmd& c)
{
    if (c.test()) {
        info("+CPBS: " + quotedList(opt.profile.phoneBooks));
        return {};
    }
    if (!simReady()) return simCheckCme();
    if (c.read()) {
        const PhoneBook& b = phoneBooks[pbMem];
        if (!opt.phoneBookCounts)
            info("+CPBS: " + quoted(pbMem));
        else
            info("+CPBS: " + quoted(pbMem) + "," + QString::number(b.entries.size()) + "," +
                 QString::number(b.capacity));
        return {};
    }
    if (!c.set()) return error();
    const QString m = decodeText(c.args.value(0)).toUpper();
    if (!phoneBooks.contains(m)) return cme(3);
    pbMem = m;
    return {};
}

// One +CPBR line (TS 27.007 8.12): index, number, type, name; call lists add the call's date in the
// device's own layout. Texts follow +CSCS; numbers only in the memories whose devices do so.
QString ModemEngine::pbRecord(const QString& mem, int index, const PbEntry& e) const
{
    const QString number = opt.profile.ucs2NumberBooks.contains(mem) ? encodeText(e.number) : e.number;
    QString name = encodeText(e.name);
    if (opt.profile.simUcs2Names && cscs != "UCS2" && cscs != "HEX") {
        bool plain = true;
        for (QChar ch : e.name) plain = plain && ch.unicode() < 0x80;
        if (!plain) {
            // TS 51.011 annex B: 80 and the UCS2 of the name, as the SIM keeps it.
            name = "80";
            for (QChar ch : e.name) name += QString::number(ch.unicode(), 16).rightJustified(4, u'0').toUpper();
        }
    }
    const QString head = "+CPBR: " + QString::number(index) + ",";
    const QString type = QString::number(e.type);
    if (e.time.isValid() && opt.profile.datedBooks.contains(mem))
        return head + "," + quoted(number) + "," + type + "," + quoted(name) + "," +
               quoted(encodeText(e.time.toString("yyyy/MM/dd,HH:mm")));
    if (e.time.isValid() && opt.profile.splitDateCallLists && isCallList(mem))
        return head + quoted(number) + "," + type + "," + quoted(name) + "," +
               quoted(encodeText(e.time.toString("yy/MM/dd"))) + "," + quoted(encodeText(e.time.toString("HH:mm:ss")));
    return head + quoted(number) + "," + type + "," + quoted(name);
}

ModemEngine::Outcome ModemEngine::cmdCpbr(const Cmd& c)
{
    if (!simReady()) return simCheckCme();
    PhoneBook& b = phoneBooks[pbMem];
    if (c.test()) {
        info("+CPBR: (1-" + QString::number(b.capacity) + "),40,18");
        return {};
    }
    if (!c.set()) return error();
    int first = 0;
    int last = 0;
    if (!toInt(c.args.value(0), &first) || first < 1 || first > b.capacity) return cme(21);
    last = first;
    if (c.args.size() > 1 && (!toInt(c.args[1], &last) || last < first || last > b.capacity)) return cme(21);
    QStringList lines;
    for (auto it = b.entries.lowerBound(first); it != b.entries.end() && it.key() <= last; ++it)
        lines << pbRecord(pbMem, it.key(), it.value());
    // Empty locations in range give no line at all, only the OK (TS 27.007 8.12).
    if (!lines.isEmpty()) info(lines.join("\r\n"));
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCpbw(const Cmd& c)
{
    if (!simReady()) return simCheckCme();
    PhoneBook& b = phoneBooks[pbMem];
    if (c.test()) {
        info("+CPBW: (1-" + QString::number(b.capacity) + "),40,(129,145),18");
        return {};
    }
    if (!c.set()) return error();
    int index = 0;
    const bool hasIndex = !c.args.value(0).isEmpty();
    if (hasIndex && (!toInt(c.args[0], &index) || index < 1 || index > b.capacity)) return cme(21);
    if (c.args.size() == 1) {
        b.entries.remove(index);
        return {};
    }
    if (isCallList(pbMem)) return cme(3);  // the phone writes its call lists itself; they can only be deleted
    if (!hasIndex) {
        for (index = 1; index <= b.capacity && b.entries.contains(index); ++index) {}
        if (index > b.capacity) return cme(20);
    }
    PbEntry e;
    e.number = opt.profile.ucs2NumberBooks.contains(pbMem) ? decodeText(c.args.value(1)) : c.args.value(1);
    int type = 0;
    e.type = toInt(c.args.value(2), &type) ? type : (e.number.startsWith(u'+') ? 145 : 129);
    e.name = decodeText(c.args.value(3));
    if (e.number.size() > 40) return cme(26);
    if (e.name.size() > 18) return cme(24);
    b.entries.insert(index, e);
    return {};
}

}  // namespace qpsim
