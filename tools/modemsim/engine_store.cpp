// The virtual modem's message memories (TS 27.005 3.1-3.2, 3.4-3.5): the SIM's and the phone's
// stores (MT spans both, SR holds status reports) and their indices, the message service and format
// (+CSMS, +CMGF), the memories in use (+CPMS), and listing, reading and deleting stored messages
// (+CMGL, +CMGR, +CMGD).
#include "engine.h"
#include "engine_fields.h"

namespace qpsim {

using fields::quoted;
using fields::quotedList;
using fields::toInt;

namespace {

// The real memories behind a name: MT spans the SIM's then the phone's own.
QStringList realMemories(const QString& name) { return name == "MT" ? QStringList{"SM", "ME"} : QStringList{name}; }

}  // namespace

ModemEngine::Memory* ModemEngine::memory(const QString& name)
{
    auto it = memories.find(name);
    return it == memories.end() ? nullptr : &it.value();
}

bool ModemEngine::memoryKnown(const QString& name) const
{
    // MT is accepted whenever both SM and ME exist, even if the profile does not list it.
    return opt.profile.smsMemories.contains(name) ||
           (name == "MT" && memories.contains("SM") && memories.contains("ME"));
}

int ModemEngine::used(const QString& name) const
{
    // MT sums its two parts; an unknown name counts as 0 used and 0 total.
    if (name == "MT") return used("SM") + used("ME");
    auto it = memories.find(name);
    return it == memories.end() ? 0 : static_cast<int>(it->items.size());
}

int ModemEngine::total(const QString& name) const
{
    if (name == "MT") return total("SM") + total("ME");
    auto it = memories.find(name);
    return it == memories.end() ? 0 : it->capacity;
}

ModemEngine::Stored* ModemEngine::slot(const QString& name, int index, Memory** memOut, int* localOut)
{
    QString real = name;
    int local = index;
    // With SM capacity 50, index 50 is SM local 50 and index 51 is ME local 1.
    if (name == "MT") {
        // The phone numbers its own memory after the SIM's.
        const int sim = total("SM");
        if (index > sim) {
            real = "ME";
            local = index - sim;
        } else {
            real = "SM";
        }
    }
    Memory* m = memory(real);
    // The memory and local index are reported even when the slot is empty, which is what cmdCmgd
    // needs to remove by index.
    if (memOut) *memOut = m;
    if (localOut) *localOut = local;
    if (!m) return nullptr;
    auto it = m->items.find(local);
    return it == m->items.end() ? nullptr : &it.value();
}

int ModemEngine::storeInto(const QString& name, const Stored& s)
{
    int offset = 0;
    for (const QString& real : realMemories(name)) {
        Memory* m = memory(real);
        if (!m) continue;
        // The lowest free index is taken, and MT fills SM before ME.
        for (int i = 1; i <= m->capacity; ++i) {
            if (!m->items.contains(i)) {
                m->items.insert(i, s);
                // Global index: with SM capacity 50 full and ME slot 1 free, this returns 51.
                return offset + i;
            }
        }
        // Capacity, not fill, is added, so the numbering matches slot() and the listings.
        offset += m->capacity;
    }
    // 0 means every memory behind the name was full or none exists; callers treat it as full.
    return 0;
}

QString ModemEngine::cpmsCounts() const
{
    QStringList f;
    for (const QString& m : cpms) f << QString::number(used(m)) << QString::number(total(m));
    return f.join(u',');
}

QString ModemEngine::statText(int stat) const
{
    static const char* names[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"};
    // stat & 3 keeps the index within the four names; PDU mode shows the number.
    return cmgf == 1 ? quoted(QString::fromLatin1(names[stat & 3])) : QString::number(stat);
}

QString ModemEngine::textHeader(const Stored& s) const
{
    // The time carries a fixed +00 zone.
    return quoted(s.number) + ",," + quoted(s.time.toString("yy/MM/dd,HH:mm:ss") + "+00");
}

ModemEngine::Outcome ModemEngine::cmdCsms(const Cmd& c)
{
    int v = 0;
    if (c.test()) {
        info("+CSMS: (0,1)");
        return {};
    }
    if (c.read()) {
        info("+CSMS: " + QString::number(csms) + ",1,1,1");
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
        csms = v;
        info("+CSMS: 1,1,1");
        return {};
    }
    return cms(303);
}

ModemEngine::Outcome ModemEngine::cmdCmgf(const Cmd& c)
{
    int v = 0;
    if (c.test()) {
        info("+CMGF: (0,1)");
        return {};
    }
    if (c.read()) {
        info("+CMGF: " + QString::number(cmgf));
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
        cmgf = v;
        return {};
    }
    return error();
}

ModemEngine::Outcome ModemEngine::cmdCpms(const Cmd& c)
{
    const QString list = quotedList(opt.profile.smsMemories);
    if (c.test()) {
        info("+CPMS: " + list + "," + list + "," + list);
        return {};
    }
    if (!simReady()) return simCheckCms();
    if (c.read()) {
        QStringList f;
        for (const QString& m : cpms) f << quoted(m) + "," + QString::number(used(m)) + "," + QString::number(total(m));
        info("+CPMS: " + f.join(u','));
        return {};
    }
    if (!c.set() || c.args.isEmpty() || c.args.size() > 3) return cms(302);
    // Later arguments may be empty to keep their memory; an empty first one is checked like any
    // other name. All are checked before any is stored.
    QString next[3] = {cpms[0], cpms[1], cpms[2]};
    for (int i = 0; i < c.args.size(); ++i) {
        const QString m = c.args[i].toUpper();
        if (m.isEmpty() && i > 0) continue;
        if (!memoryKnown(m)) return cms(302);
        next[i] = m;
    }
    for (int i = 0; i < 3; ++i) cpms[i] = next[i];
    info("+CPMS: " + cpmsCounts());
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmgl(const Cmd& c)
{
    static const QStringList textStats = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};
    if (c.test()) {
        if (cmgf == 0) {
            info("+CMGL: (0-4)");
        } else {
            info("+CMGL: " + quotedList(textStats));
        }
        return {};
    }
    if (!simReady()) return simCheckCms();
    int stat = 0;
    if (c.set()) {
        if (cmgf == 0) {
            if (!toInt(c.args.value(0), &stat) || stat < 0 || stat > 4) return cms(304);
        } else {
            // A status name maps to its position in textStats, so ALL becomes 4 as in PDU mode.
            stat = static_cast<int>(textStats.indexOf(c.args.value(0).toUpper()));
            if (stat < 0) return cms(305);
        }
    } else if (!c.exec()) {
        return error();
    }
    int offset = 0;
    QStringList lines;
    for (const QString& real : realMemories(cpms[0])) {
        Memory* m = memory(real);
        if (!m) continue;
        for (auto it = m->items.begin(); it != m->items.end(); ++it) {
            Stored& s = it.value();
            if (stat != 4 && s.stat != stat) continue;
            // Numbered as in storeInto and slot, offset by the capacities of earlier memories.
            const int index = offset + it.key();
            if (cmgf == 0)
                lines << "+CMGL: " + QString::number(index) + "," + statText(s.stat) + ",," +
                             QString::number(s.pdu.tpduLength) + "\r\n" + QString::fromLatin1(s.pdu.hex);
            else
                lines << "+CMGL: " + QString::number(index) + "," + statText(s.stat) + "," + textHeader(s) + "\r\n" +
                             s.text;
            // Read after its line is built, so the listing still shows it as unread.
            if (s.stat == 0) s.stat = 1;
        }
        offset += m->capacity;
    }
    if (!lines.isEmpty()) info(lines.join("\r\n"));
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmgr(const Cmd& c)
{
    if (c.test()) return {};
    if (!c.set()) return cms(302);
    if (!simReady()) return simCheckCms();
    int index = 0;
    if (!toInt(c.args.value(0), &index) || index < 1 || index > total(cpms[0])) return cms(321);
    Stored* s = slot(cpms[0], index);
    if (!s) return cms(321);
    if (cmgf == 0)
        info("+CMGR: " + statText(s->stat) + ",," + QString::number(s->pdu.tpduLength) + "\r\n" +
             QString::fromLatin1(s->pdu.hex));
    else
        info("+CMGR: " + statText(s->stat) + "," + textHeader(*s) + "\r\n" + s->text);
    // Reading marks an unread message read, after the reply shows the old status.
    if (s->stat == 0) s->stat = 1;
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmgd(const Cmd& c)
{
    if (c.test()) {
        info("+CMGD: (1-" + QString::number(total(cpms[0])) + "),(0-4)");
        return {};
    }
    if (!c.set()) return cms(302);
    if (!simReady()) return simCheckCms();
    int index = 0;
    int flag = 0;
    if (c.args.size() > 1 && !c.args[1].isEmpty() && (!toInt(c.args[1], &flag) || flag < 0 || flag > 4))
        return cms(302);
    if (flag > 0) {
        // TS 27.005 3.5.4: 1 read, 2 read and sent, 3 read, sent and unsent, 4 all.
        for (const QString& real : realMemories(cpms[0])) {
            Memory* m = memory(real);
            if (!m) continue;
            for (auto it = m->items.begin(); it != m->items.end();) {
                const int st = it->stat;
                // Flag 1 deletes stat 1; 2 also stat 3; 3 also stat 2; 4 everything. When the flag
                // is above 0 the index is ignored.
                const bool del = flag == 4 || st == 1 || (flag >= 2 && st == 3) || (flag >= 3 && st == 2);
                it = del ? m->items.erase(it) : std::next(it);
            }
        }
        return {};
    }
    // An index in range whose slot is empty gets OK and nothing changes.
    if (!toInt(c.args.value(0), &index) || index < 1 || index > total(cpms[0])) return cms(321);
    Memory* m = nullptr;
    int local = 0;
    slot(cpms[0], index, &m, &local);
    if (m) m->items.remove(local);
    return {};
}

}  // namespace qpsim
