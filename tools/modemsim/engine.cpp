#include "engine.h"

#include <QJsonArray>

namespace qpsim {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;
constexpr char kBackspace = 0x08;

// TS 27.007 9.2 mobile termination error texts.
QString cmeText(int code)
{
    switch (code) {
    case 0: return "phone failure";
    case 3: return "operation not allowed";
    case 4: return "operation not supported";
    case 5: return "PH-SIM PIN required";
    case 10: return "SIM not inserted";
    case 11: return "SIM PIN required";
    case 12: return "SIM PUK required";
    case 13: return "SIM failure";
    case 16: return "incorrect password";
    case 17: return "SIM PIN2 required";
    case 18: return "SIM PUK2 required";
    case 20: return "memory full";
    case 21: return "invalid index";
    case 22: return "not found";
    case 24: return "text string too long";
    case 26: return "dial string too long";
    case 27: return "invalid characters in dial string";
    case 30: return "no network service";
    case 40: return "network personalization PIN required";
    case 50: return "incorrect parameters";
    default: return "unknown";
    }
}

// TS 27.005 3.2.5 message service failure texts (and the TS 24.011 causes used here).
QString cmsText(int code)
{
    switch (code) {
    case 38: return "network out of order";
    case 300: return "ME failure";
    case 302: return "operation not allowed";
    case 303: return "operation not supported";
    case 304: return "invalid PDU mode parameter";
    case 305: return "invalid text mode parameter";
    case 310: return "SIM not inserted";
    case 311: return "SIM PIN required";
    case 316: return "SIM PUK required";
    case 321: return "invalid memory index";
    case 322: return "memory full";
    case 330: return "SMSC address unknown";
    case 340: return "no +CNMA acknowledgement expected";
    default: return "unknown error";
    }
}

bool toInt(const QString& s, int* out)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    if (ok) *out = v;
    return ok;
}

QStringList splitArgs(const QString& raw)
{
    QStringList out;
    QString cur;
    bool quoted = false;
    for (QChar c : raw) {
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (c == u',' && !quoted) {
            out << cur.trimmed();
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << (quoted ? cur : cur.trimmed());
    return out;
}

QString quoted(const QString& s) { return u'"' + s + u'"'; }

// A test command's list of names: ("A","B").
QString quotedList(const QStringList& items)
{
    QStringList q;
    for (const QString& s : items) q << quoted(s);
    return "(" + q.join(u',') + ")";
}

// The real memories behind a name: MT spans the SIM's then the phone's own.
QStringList realMemories(const QString& name) { return name == "MT" ? QStringList{"SM", "ME"} : QStringList{name}; }

}  // namespace

QString simStateText(SimState s)
{
    switch (s) {
    case SimState::Ready: return "READY";
    case SimState::SimPin: return "SIM PIN";
    case SimState::SimPuk: return "SIM PUK";
    case SimState::SimPin2: return "SIM PIN2";
    case SimState::SimPuk2: return "SIM PUK2";
    case SimState::PhSimPin: return "PH-SIM PIN";
    case SimState::PhNetPin: return "PH-NET PIN";
    case SimState::Blocked: return "BLOCKED";
    }
    return {};
}

bool parseSimState(const QString& text, SimState* out)
{
    static const QList<QPair<QString, SimState>> names = {
        {"ready", SimState::Ready},     {"pin", SimState::SimPin},      {"puk", SimState::SimPuk},
        {"pin2", SimState::SimPin2},    {"puk2", SimState::SimPuk2},    {"ph-sim", SimState::PhSimPin},
        {"ph-net", SimState::PhNetPin}, {"blocked", SimState::Blocked},
    };
    for (const auto& [n, s] : names) {
        if (text.compare(n, Qt::CaseInsensitive) == 0 || text.compare(simStateText(s), Qt::CaseInsensitive) == 0) {
            *out = s;
            return true;
        }
    }
    return false;
}

ModemEngine::ModemEngine(EngineOptions options) : opt(std::move(options)), sim(opt.simState)
{
    pin = opt.pin;
    pin2 = opt.pin2;
    smsc = opt.smsc;
    for (const QString& m : opt.profile.smsMemories) {
        if (m == "MT") continue;
        Memory mem;
        mem.capacity = m == "SM" ? opt.profile.simCapacity : m == "ME" ? opt.profile.meCapacity : 20;
        memories.insert(m, mem);
    }
    if (memories.isEmpty()) memories.insert("SM", Memory{opt.profile.simCapacity, {}});
    fillPhoneBooks();
    resetSettings();
}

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

void ModemEngine::resetSettings()
{
    echo = true;
    verbose = true;
    quiet = false;
    cmee = 0;
    cmgf = 0;
    cscs = opt.profile.defaultCharset;
    creg = 0;
    clip = 0;
    crc = 0;
    for (int& v : cnmi) v = 0;
    const QString first = opt.profile.smsMemories.value(0, "SM");
    const QString sm = opt.profile.smsMemories.contains("SM") ? QStringLiteral("SM") : first;
    cpms[0] = cpms[1] = cpms[2] = sm;
    pbMem = opt.profile.phoneBooks.contains("SM") ? QStringLiteral("SM") : opt.profile.phoneBooks.value(0);
}

void ModemEngine::powerCycle()
{
    resetSettings();
    lineBuf.clear();
    promptBuf.clear();
    inPrompt = false;
    suppressReply = false;
    pendingAck = 0;
}

// ---------------------------------------------------------------------------------------------
// Output framing (TS 27.007 4.1, V.250 5.7): information text and result codes are framed
// by CR LF in verbose mode; in numeric mode text ends with CR LF and codes with CR.

QByteArray ModemEngine::frame(const QString& text) const
{
    const QByteArray t = text.toLatin1();
    return verbose ? "\r\n" + t + "\r\n" : t + "\r\n";
}

QByteArray ModemEngine::finalText(const QString& verboseText, int numeric) const
{
    if (quiet) return {};
    if (verbose) return "\r\n" + verboseText.toLatin1() + "\r\n";
    if (numeric < 0) return verboseText.toLatin1() + "\r\n";
    return QByteArray::number(numeric) + "\r";
}

void ModemEngine::emitReply(const QByteArray& bytes, int pauseMs)
{
    if (suppressReply || bytes.isEmpty() || !output) return;
    output(bytes, OutKind::Reply, pauseMs);
}

void ModemEngine::info(const QString& text) { emitReply(frame(text)); }

void ModemEngine::unsolicited(const QByteArray& bytes)
{
    if (output && !opt.profile.silent) output(bytes, OutKind::Unsolicited, 0);
}

void ModemEngine::finish(const Outcome& o)
{
    switch (o.r) {
    case Result::Ok: emitReply(finalText("OK", 0)); break;
    case Result::Error: emitReply(finalText("ERROR", 4)); break;
    case Result::NoCarrier: emitReply(finalText("NO CARRIER", 3)); break;
    case Result::Cme:
        if (cmee == 0)
            emitReply(finalText("ERROR", 4));
        else
            emitReply(finalText("+CME ERROR: " + (cmee == 2 ? cmeText(o.code) : QString::number(o.code)), -1));
        break;
    case Result::Cms:
        // TS 27.005 reports message service failures as +CMS ERROR whatever +CMEE says;
        // +CMEE=2 gives the text instead of the number.
        emitReply(finalText("+CMS ERROR: " + (cmee == 2 ? cmsText(o.code) : QString::number(o.code)), -1));
        break;
    case Result::Pending: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Input

void ModemEngine::feed(const QByteArray& bytes)
{
    if (opt.profile.silent) return;
    for (char c : bytes) handleByte(c);
}

void ModemEngine::handleByte(char c)
{
    if (inPrompt) {
        if (c == kCtrlZ || c == kEsc) {
            finishPdu(c == kEsc);
            return;
        }
        if (echo && output) output(QByteArray(1, c), OutKind::Echo, 0);
        if (c == kBackspace) {
            promptBuf.chop(1);
            return;
        }
        if (promptTextMode && c == '\r') {
            promptBuf.append('\n');
            emitReply("\r\n> ");
            return;
        }
        if (!promptTextMode && (c == '\r' || c == '\n' || c == ' ')) return;
        promptBuf.append(c);
        if (promptBuf.size() > 4096) promptBuf.chop(1);  // longer than any PDU; refused at Ctrl-Z anyway
        return;
    }
    if (echo && output) output(QByteArray(1, c), OutKind::Echo, 0);
    if (c == '\r') {
        const QByteArray line = lineBuf;
        lineBuf.clear();
        runLine(line);
        return;
    }
    if (c == '\n' && lineBuf.isEmpty()) return;
    if (c == kBackspace) {
        lineBuf.chop(1);
        return;
    }
    // "A/" repeats the last command line at once (V.250 6.2.2).
    if (c == '/' && (lineBuf == "A" || lineBuf == "a")) {
        lineBuf.clear();
        runLine(lastLine);
        return;
    }
    if (lineBuf.size() < 1024) lineBuf.append(c);
}

void ModemEngine::runLine(const QByteArray& rawLine)
{
    // Everything before the "AT" prefix is line noise, as a real modem's autobaud sees it.
    const int at = rawLine.toUpper().indexOf("AT");
    if (at < 0) return;
    const QByteArray line = rawLine.mid(at);
    if (commandLine) commandLine(line);
    lastLine = line;
    ++commands;
    suppressReply = opt.dropReplies.contains(commands);

    const QString body = QString::fromLatin1(line.mid(2));
    int i = 0;
    Outcome outcome;
    bool anyExtended = false;
    while (i < body.size() && outcome.r == Result::Ok) {
        const QChar c = body[i].toUpper();
        if (c == u' ' || c == u';') {
            ++i;
            continue;
        }
        if (c == u'+' || c == u'^' || c == u'%' || c == u'*' || c == u'$') {
            // Extended command: up to the next ';' outside quotes.
            int j = i + 1;
            bool q = false;
            while (j < body.size() && (q || body[j] != u';')) {
                if (body[j] == u'"') q = !q;
                ++j;
            }
            const QString text = body.mid(i, j - i);
            i = j;
            Cmd cmd;
            int k = 1;
            while (k < text.size() && (text[k].isLetterOrNumber() || text[k] == u'_')) ++k;
            cmd.name = text.left(k).toUpper();
            const QString rest = text.mid(k).trimmed();
            if (rest.isEmpty())
                cmd.form = Cmd::Exec;
            else if (rest == "?")
                cmd.form = Cmd::Read;
            else if (rest == "=?")
                cmd.form = Cmd::Test;
            else if (rest.startsWith(u'=')) {
                cmd.form = Cmd::Set;
                cmd.rawArgs = rest.mid(1);
                cmd.args = splitArgs(cmd.rawArgs);
            } else {
                outcome = {Result::Error, 0};
                break;
            }
            anyExtended = true;
            outcome = runExtended(cmd);
            continue;
        }
        if (c == u'D') {
            // The dial string takes the rest of the line.
            outcome = runBasic(body.mid(i));
            i = body.size();
            continue;
        }
        // Basic command: letter (or &letter) with an optional number or =value / ?.
        int j = i + 1;
        if (c == u'&' && j < body.size()) ++j;
        if (c == u'S') {
            while (j < body.size() && body[j].isDigit()) ++j;
            if (j < body.size() && body[j] == u'?')
                ++j;
            else if (j < body.size() && body[j] == u'=') {
                ++j;
                while (j < body.size() && body[j].isDigit()) ++j;
            }
        } else {
            while (j < body.size() && body[j].isDigit()) ++j;
        }
        outcome = runBasic(body.mid(i, j - i));
        i = j;
    }
    Q_UNUSED(anyExtended);
    finish(outcome);
    suppressReply = false;
    if (opt.closeAfter > 0 && commands >= opt.closeAfter && closeRequested && !inPrompt) closeRequested();
}

// ---------------------------------------------------------------------------------------------
// Basic (V.250) commands

ModemEngine::Outcome ModemEngine::runBasic(const QString& cmdIn)
{
    const QString cmd = cmdIn.toUpper();
    const QChar c = cmd[0];
    const QString arg = cmd.mid(1);
    int n = 0;
    const bool hasNum = toInt(arg, &n);
    if (c == u'E') {
        if (!arg.isEmpty() && !(hasNum && (n == 0 || n == 1))) return {Result::Error, 0};
        echo = n == 1;
        return {};
    }
    if (c == u'V') {
        if (!arg.isEmpty() && !(hasNum && (n == 0 || n == 1))) return {Result::Error, 0};
        verbose = n == 1;
        return {};
    }
    if (c == u'Q') {
        quiet = hasNum && n == 1;
        return {};
    }
    if (c == u'Z') {
        resetSettings();
        return {};
    }
    if (c == u'I') {
        const int idx = arg.isEmpty() ? 0 : n;
        if (!arg.isEmpty() && (!hasNum || n < 0 || n > 9)) return {Result::Error, 0};
        for (const QString& f : opt.profile.ati.value(idx)) info(f);
        return {};
    }
    if (c == u'&') {
        // &F factory settings, &W, &V, &C, &D, &K: accepted.
        if (cmd.startsWith("&F")) resetSettings();
        return {};
    }
    if (c == u'S') {
        if (cmd.endsWith(u'?')) {
            const int reg = cmd.mid(1, cmd.size() - 2).toInt();
            static const QMap<int, int> regs = {{0, 0}, {3, 13}, {4, 10}, {5, 8}, {7, 50}, {10, 14}};
            info(QString::number(regs.value(reg, 0)).rightJustified(3, u'0'));
        }
        return {};
    }
    if (c == u'X' || c == u'L' || c == u'M') return {};
    if (c == u'H') {
        if (call == Call::Ringing) logCall({"MC"}, callNumber);  // rejected: a missed call
        call = Call::Idle;
        return {};
    }
    if (c == u'A') {
        if (call != Call::Ringing) return {Result::NoCarrier, 0};
        call = Call::Active;
        logCall({"RC"}, callNumber);
        return {};
    }
    if (c == u'D') {
        QString dial = cmdIn.mid(1).trimmed();
        if (dial.startsWith(u'T', Qt::CaseInsensitive) || dial.startsWith(u'P', Qt::CaseInsensitive)) dial.remove(0, 1);
        const bool voice = dial.endsWith(u';');
        if (voice) dial.chop(1);
        if (dial.isEmpty()) return {Result::Error, 0};
        for (QChar ch : dial)
            if (!(ch.isDigit() || ch == u'+' || ch == u'*' || ch == u'#' || ch == u'p' || ch == u'w')) return cme(27);
        if (!simReady()) return simCheckCme();
        if (!voice) return {Result::NoCarrier, 0};  // no data service on this line
        if (call != Call::Idle) return cme(3);      // one call at a time
        call = Call::Active;
        callNumber = dial;
        logCall({"DC", "LD"}, dial);
        return {};
    }
    return {Result::Error, 0};
}

// ---------------------------------------------------------------------------------------------
// SIM checks

bool ModemEngine::simReady() const
{
    return sim == SimState::Ready || sim == SimState::SimPin2 || sim == SimState::SimPuk2;
}

ModemEngine::Outcome ModemEngine::simCheckCme() const
{
    switch (sim) {
    case SimState::SimPin: return {Result::Cme, 11};
    case SimState::SimPuk: return {Result::Cme, 12};
    case SimState::PhSimPin: return {Result::Cme, 5};
    case SimState::PhNetPin: return {Result::Cme, 40};
    case SimState::Blocked: return {Result::Cme, 13};
    default: return {};
    }
}

ModemEngine::Outcome ModemEngine::simCheckCms() const
{
    switch (sim) {
    case SimState::SimPin: return {Result::Cms, 311};
    case SimState::SimPuk: return {Result::Cms, 316};
    case SimState::PhSimPin:
    case SimState::PhNetPin: return {Result::Cms, 302};
    case SimState::Blocked: return {Result::Cms, 310};
    default: return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Memories

ModemEngine::Memory* ModemEngine::memory(const QString& name)
{
    auto it = memories.find(name);
    return it == memories.end() ? nullptr : &it.value();
}

bool ModemEngine::memoryKnown(const QString& name) const
{
    return opt.profile.smsMemories.contains(name) ||
           (name == "MT" && memories.contains("SM") && memories.contains("ME"));
}

int ModemEngine::used(const QString& name) const
{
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
        for (int i = 1; i <= m->capacity; ++i) {
            if (!m->items.contains(i)) {
                m->items.insert(i, s);
                return offset + i;
            }
        }
        offset += m->capacity;
    }
    return 0;
}

QString ModemEngine::cpmsCounts() const
{
    QStringList f;
    for (const QString& m : cpms) f << QString::number(used(m)) << QString::number(total(m));
    return f.join(u',');
}

// ---------------------------------------------------------------------------------------------
// Character sets (TS 27.007 5.5)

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

QString ModemEngine::statText(int stat) const
{
    static const char* names[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"};
    return cmgf == 1 ? quoted(QString::fromLatin1(names[stat & 3])) : QString::number(stat);
}

QString ModemEngine::textHeader(const Stored& s) const
{
    return quoted(s.number) + ",," + quoted(s.time.toString("yy/MM/dd,HH:mm:ss") + "+00");
}

// ---------------------------------------------------------------------------------------------
// Extended commands

ModemEngine::Outcome ModemEngine::runExtended(const Cmd& c)
{
    const QString& n = c.name;
    const bool test = c.form == Cmd::Test;
    const bool read = c.form == Cmd::Read;
    const bool set = c.form == Cmd::Set;
    const bool exec = c.form == Cmd::Exec;
    int v = 0;

    // Identity (TS 27.007 5.1-5.4, 5.6; V.250 6.1).
    if (n == "+CGMI" || n == "+GMI" || n == "+CGMM" || n == "+GMM" || n == "+CGMR" || n == "+GMR") {
        if (test) return {};
        if (!exec) return {Result::Error, 0};
        const QStringList& frames = (n.endsWith("MI")) ? opt.profile.cgmi
                                    : n.endsWith("MM") ? opt.profile.cgmm
                                                       : opt.profile.cgmr;
        for (const QString& f : frames) info(f);
        return {};
    }
    if (n == "+CGSN" || n == "+GSN") {
        if (test) return {};
        if (!exec) return {Result::Error, 0};
        info(opt.profile.imei);
        return {};
    }
    if (n == "+CIMI") {
        if (test) return {};
        if (!exec) return {Result::Error, 0};
        if (!simReady()) return simCheckCme();
        info(opt.profile.imsi);
        return {};
    }
    if (n == "+GCAP") {
        info("+GCAP: +CGSM,+FCLASS,+DS");
        return {};
    }
    if (n == "+CPIN") return cmdCpin(c);
    if (n == "+CMEE") {
        if (test) {
            info("+CMEE: (0-2)");
            return {};
        }
        if (read) {
            info("+CMEE: " + QString::number(cmee));
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && v >= 0 && v <= 2) {
            cmee = v;
            return {};
        }
        if (exec) {
            cmee = 0;
            return {};
        }
        return cme(50);
    }
    if (n == "+CMGF") {
        if (test) {
            info("+CMGF: (0,1)");
            return {};
        }
        if (read) {
            info("+CMGF: " + QString::number(cmgf));
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
            cmgf = v;
            return {};
        }
        return {Result::Error, 0};
    }
    if (n == "+CSCS") return cmdCscs(c);
    if (n == "+CSCA") {
        if (test) return {};
        if (!simReady()) return simCheckCms();
        if (read) {
            info("+CSCA: " + quoted(encodeText(smsc)) + "," + QString::number(smscType));
            return {};
        }
        if (set && !c.args.value(0).isEmpty()) {
            smsc = decodeText(c.args.value(0));
            if (c.args.size() > 1 && toInt(c.args[1], &v))
                smscType = v;
            else
                smscType = smsc.startsWith(u'+') ? 145 : 129;
            return {};
        }
        return cms(304);
    }
    if (n == "+CSMS") {
        if (test) {
            info("+CSMS: (0,1)");
            return {};
        }
        if (read) {
            info("+CSMS: " + QString::number(csms) + ",1,1,1");
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
            csms = v;
            info("+CSMS: 1,1,1");
            return {};
        }
        return cms(303);
    }
    if (n == "+CREG") {
        if (test) {
            info("+CREG: (0-2)");
            return {};
        }
        if (read) {
            info(creg == 2 ? "+CREG: 2," + QString::number(regStat) + ",\"5E25\",\"605F\""
                           : "+CREG: " + QString::number(creg) + "," + QString::number(regStat));
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && v >= 0 && v <= 2) {
            creg = v;
            return {};
        }
        return cme(50);
    }
    if (n == "+COPS") {
        if (test) {
            info("+COPS: (2,\"QP Mobile\",\"QPM\",\"25099\"),,(0-4),(0-2)");
            return {};
        }
        if (read) {
            info("+COPS: 0,0,\"QP Mobile\"");
            return {};
        }
        if (set || exec) return {};
        return {Result::Error, 0};
    }
    if (n == "+CSQ") {
        if (test) {
            info("+CSQ: (0-31,99),(0-7,99)");
            return {};
        }
        if (exec) {
            info(QStringLiteral("+CSQ: %1,%2").arg(rssi).arg(ber));
            return {};
        }
        return {Result::Error, 0};
    }
    if (n == "+CBC") {
        if (!opt.profile.hasBattery) return {Result::Error, 0};
        if (test) {
            info("+CBC: (0-3),(0-100)");
            return {};
        }
        if (exec) {
            info(QStringLiteral("+CBC: %1,%2").arg(batteryStatus).arg(batteryLevel));
            return {};
        }
        return {Result::Error, 0};
    }
    if (n == "+CLIP") {
        if (test) {
            info("+CLIP: (0,1)");
            return {};
        }
        if (read) {
            info("+CLIP: " + QString::number(clip) + ",1");
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
            clip = v;
            return {};
        }
        return cme(50);
    }
    if (n == "+CRC") {
        if (test) {
            info("+CRC: (0,1)");
            return {};
        }
        if (read) {
            info("+CRC: " + QString::number(crc));
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
            crc = v;
            return {};
        }
        return cme(50);
    }
    if (n == "+CNMI") return cmdCnmi(c);
    if (n == "+CNMA") {
        if (test) {
            if (cmgf == 0) info("+CNMA: (0-2)");
            return {};
        }
        if (pendingAck > 0) {
            --pendingAck;
            return {};
        }
        return cms(340);
    }
    if (n == "+CPMS") return cmdCpms(c);
    if (n == "+CMGS" || n == "+CMGW") return cmdCmgs(c);
    if (n == "+CMSS") return cmdCmss(c);
    if (n == "+CNUM") {
        if (test) return {};
        if (!simReady()) return simCheckCme();
        info("+CNUM: ,\"+79160000001\",145");
        return {};
    }
    if (n == "+CGREG" || n == "+CGATT") {
        if (test) {
            info(n == "+CGREG" ? "+CGREG: (0-2)" : "+CGATT: (0,1)");
            return {};
        }
        if (read) {
            info(n == "+CGREG" ? "+CGREG: 0,1" : "+CGATT: 1");
            return {};
        }
        return set ? Outcome{} : Outcome{Result::Error, 0};
    }
    if (n == "+CLCC") {
        if (test) return {};
        if (call != Call::Idle)
            info("+CLCC: 1," + QString(call == Call::Ringing ? "1,4" : "0,0") + ",0,0," + quoted(callNumber) + "," +
                 (callNumber.startsWith(u'+') ? "145" : "129"));
        return {};
    }
    if (n == "+CMGL") return cmdCmgl(c);
    if (n == "+CMGR") return cmdCmgr(c);
    if (n == "+CMGD") return cmdCmgd(c);
    if (n == "+CPBS") return cmdCpbs(c);
    if (n == "+CPBR") return cmdCpbr(c);
    if (n == "+CPBW") return cmdCpbw(c);
    if (n == "+CHUP") {
        if (test) return {};
        if (call == Call::Ringing) logCall({"MC"}, callNumber);
        call = Call::Idle;
        return {};
    }
    if (n == "+CPAS") {
        if (test) {
            info("+CPAS: (0-5)");
            return {};
        }
        info(QString("+CPAS: ") + (call == Call::Ringing ? "3" : call == Call::Active ? "4" : "0"));
        return {};
    }
    if (n == "+CFUN") {
        if (test) {
            info("+CFUN: (0,1,4),(0,1)");
            return {};
        }
        if (read) {
            info("+CFUN: " + QString::number(cfun));
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && (v == 0 || v == 1 || v == 4)) {
            cfun = v;
            return {};
        }
        return cme(50);
    }
    if (n == "+CIND") {
        if (test) {
            info("+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0,1)),(\"message\",(0,1)),"
                 "(\"call\",(0,1)),(\"roam\",(0,1)),(\"smsfull\",(0,1))");
            return {};
        }
        if (read) {
            info(QString("+CIND: 4,3,1,%1,%2,0,0").arg(used("SM") > 0 ? 1 : 0).arg(call == Call::Active ? 1 : 0));
            return {};
        }
        return set ? Outcome{} : Outcome{Result::Error, 0};
    }
    if (n == "+CSMP") {
        if (test) return {};
        if (read) {
            info("+CSMP: 17,167,0,0");
            return {};
        }
        return {};
    }
    if (n == "+IPR") {
        if (test) {
            info("+IPR: (),(300,1200,2400,4800,9600,19200,38400,57600,115200)");
            return {};
        }
        if (read) {
            info("+IPR: 115200");
            return {};
        }
        return {};
    }
    if (n == "+IFC" || n == "+ICF" || n == "+CMUX") return n == "+CMUX" ? Outcome{Result::Error, 0} : Outcome{};
    if (n == "^SIND" && opt.profile.siemensCommands) {
        if (test) {
            info("^SIND: (\"audio\",(0,1)),(\"simstatus\",(0-5)),(\"message\",(0,1)),(\"smsfull\",(0,1))");
            return {};
        }
        if (read) {
            info("^SIND: \"simstatus\",0,5");
            return {};
        }
        return {};
    }
    if (n == "^CURC" && opt.profile.bootNotices) {
        if (test) {
            info("^CURC: (0-1)");
            return {};
        }
        if (read) {
            info("^CURC: " + QString::number(curc ? 1 : 0));
            return {};
        }
        if (set && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
            curc = v == 1;
            return {};
        }
        return {Result::Error, 0};
    }
    if (opt.profile.wavecomCommands && (n == "+WHCNF" || n == "+WBHV")) {
        if (read) {
            info(n == "+WHCNF" ? QString("+WHCNF: 0,0,0,0\r\n+WHCNF: 1,1,0,0") : QString("+WBHV: 0,0\r\n+WBHV: 1,0"));
            return {};
        }
        return {};
    }
    return {Result::Error, 0};
}

ModemEngine::Outcome ModemEngine::cmdCpin(const Cmd& c)
{
    if (c.form == Cmd::Test) return {};
    if (c.form == Cmd::Read) {
        if (sim == SimState::Blocked) return cme(13);
        const QByteArray line = "+CPIN: " + simStateText(sim).toLatin1();
        if (opt.profile.pinReplySplit && verbose && !quiet) {
            // The state line and its CR go out first; the LF and the final OK follow a moment later.
            emitReply("\r\n" + line + "\r");
            emitReply("\n\r\nOK\r\n", 150);
            return {Result::Pending, 0};
        }
        info(QString::fromLatin1(line));
        return {};
    }
    if (c.form != Cmd::Set) return {Result::Error, 0};
    const QString a = c.args.value(0);
    const QString b = c.args.value(1);
    const auto validPin = [](const QString& p) {
        if (p.size() < 4 || p.size() > 8) return false;
        for (QChar ch : p)
            if (!ch.isDigit()) return false;
        return true;
    };
    switch (sim) {
    case SimState::Ready: return cme(3);
    case SimState::SimPin:
    case SimState::PhSimPin:
    case SimState::PhNetPin:
        if (a == pin) {
            sim = SimState::Ready;
            pinAttempts = 3;
            return {};
        }
        if (sim == SimState::SimPin && --pinAttempts <= 0) sim = SimState::SimPuk;
        return cme(16);
    case SimState::SimPuk:
        if (!validPin(b)) return cme(50);
        if (a == opt.puk) {
            pin = b;
            pinAttempts = 3;
            pukAttempts = 10;
            sim = SimState::Ready;
            return {};
        }
        if (--pukAttempts <= 0) sim = SimState::Blocked;
        return cme(16);
    case SimState::SimPin2:
        if (a == pin2) {
            sim = SimState::Ready;
            pin2Attempts = 3;
            return {};
        }
        if (--pin2Attempts <= 0) sim = SimState::SimPuk2;
        return cme(16);
    case SimState::SimPuk2:
        if (!validPin(b)) return cme(50);
        if (a == opt.puk2) {
            pin2 = b;
            pin2Attempts = 3;
            sim = SimState::Ready;
            return {};
        }
        --puk2Attempts;
        return cme(16);
    case SimState::Blocked: return cme(13);
    }
    return {Result::Error, 0};
}

ModemEngine::Outcome ModemEngine::cmdCscs(const Cmd& c)
{
    static const QStringList sets = {"GSM", "IRA", "UCS2", "PCCP437", "8859-1", "UTF-8", "HEX"};
    if (c.form == Cmd::Test) {
        info("+CSCS: " + quotedList(sets));
        return {};
    }
    if (c.form == Cmd::Read) {
        info("+CSCS: " + quoted(encodeText(cscs)));
        return {};
    }
    if (c.form != Cmd::Set) return {Result::Error, 0};
    // A name given while UCS2 is selected is itself written in UCS2 hex.
    const QString name = decodeText(c.args.value(0)).toUpper();
    if (!sets.contains(name)) return cme(4);
    cscs = name;
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCpms(const Cmd& c)
{
    const QString list = quotedList(opt.profile.smsMemories);
    if (c.form == Cmd::Test) {
        info("+CPMS: " + list + "," + list + "," + list);
        return {};
    }
    if (!simReady()) return simCheckCms();
    if (c.form == Cmd::Read) {
        QStringList f;
        for (const QString& m : cpms) f << quoted(m) + "," + QString::number(used(m)) + "," + QString::number(total(m));
        info("+CPMS: " + f.join(u','));
        return {};
    }
    if (c.form != Cmd::Set || c.args.isEmpty() || c.args.size() > 3) return cms(302);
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

ModemEngine::Outcome ModemEngine::cmdCnmi(const Cmd& c)
{
    if (c.form == Cmd::Test) {
        info(opt.profile.cnmiTest);
        return {};
    }
    if (c.form == Cmd::Read) {
        QStringList f;
        for (int v : cnmi) f << QString::number(v);
        info("+CNMI: " + f.join(u','));
        return {};
    }
    if (c.form != Cmd::Set) return {Result::Error, 0};
    static const int maxima[5] = {3, 3, 3, 2, 1};
    int next[5] = {cnmi[0], cnmi[1], cnmi[2], cnmi[3], cnmi[4]};
    for (int i = 0; i < c.args.size(); ++i) {
        if (c.args[i].isEmpty()) continue;
        int v = 0;
        if (i >= 5 || !toInt(c.args[i], &v) || v < 0 || v > maxima[i]) return cms(303);
        next[i] = v;
    }
    for (int i = 0; i < 5; ++i) cnmi[i] = next[i];
    // Leaving mode 0: buffered indications are flushed (bfr 0) or dropped (bfr 1).
    if (cnmi[0] != 0) {
        const QVector<QByteArray> held = std::exchange(buffered, {});
        if (cnmi[4] == 0) {
            finish({});  // the OK comes first, then the held indications
            for (const QByteArray& b : held) unsolicited(b);
            return {Result::Pending, 0};
        }
    }
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmgs(const Cmd& c)
{
    if (c.form == Cmd::Test) return {};
    promptWrite = c.name == "+CMGW";
    promptStat = 2;
    if (c.form != Cmd::Set) return cmgf == 0 ? cms(304) : cms(305);
    if (!simReady()) return simCheckCms();
    if (promptWrite && c.args.size() > 1 && !c.args[1].isEmpty()) {
        int st = 0;
        if (!toInt(c.args[1], &st) || st < 0 || st > 3) return cms(cmgf == 0 ? 304 : 305);
        promptStat = st;
    }
    if (cmgf == 0) {
        int len = 0;
        if (!toInt(c.args.value(0), &len) || len < 7 || len > 176) return cms(304);
        promptLength = len;
        promptTextMode = false;
    } else {
        if (c.args.value(0).isEmpty()) return cms(305);
        promptNumber = decodeText(c.args.value(0));
        promptTextMode = true;
    }
    promptBuf.clear();
    inPrompt = true;
    emitReply("\r\n> ");
    return {Result::Pending, 0};
}

void ModemEngine::finishPdu(bool cancelled)
{
    inPrompt = false;
    const QByteArray body = promptBuf;
    promptBuf.clear();
    if (cancelled) {
        finish({});
        return;
    }
    QByteArray pdu;
    QString text;
    if (promptTextMode) {
        text = QString::fromLatin1(body);
        pdu = buildSubmit(promptNumber, text).hex;
    } else {
        pdu = body.toUpper();
        const SubmitInfo s = readSubmit(pdu);
        if (!s.ok || s.tpduLength != promptLength) {
            finish(cms(304));
            return;
        }
        promptNumber = s.recipient;
    }
    if (promptWrite) {
        // AT+CMGW: kept in the write memory with its stat, sent later by AT+CMSS.
        Stored st;
        st.stat = promptStat;
        st.pdu = {pdu, promptTextMode ? buildSubmit(promptNumber, text).tpduLength : promptLength};
        st.number = promptNumber;
        st.text = text;
        st.time = QDateTime::currentDateTime();
        const int index = storeInto(cpms[1], st);
        if (index == 0) {
            finish(cms(322));
            return;
        }
        info("+CMGW: " + QString::number(index));
        finish({});
        return;
    }
    recordSent(pdu, promptTextMode ? 0 : promptLength, text);
    if (opt.closeAfter > 0 && commands >= opt.closeAfter && closeRequested) closeRequested();
}

QString ModemEngine::failSends(int n, int code)
{
    failSendsLeft = n;
    failSendsCode = code;
    return "OK";
}

QString ModemEngine::closeOnSends(int n)
{
    closeOnSendsLeft = n;
    return "OK";
}

void ModemEngine::recordSent(const QByteArray& pdu, int length, const QString& text)
{
    ++submittedCount;
    if (closeOnSendsLeft != 0 && closeRequested) {
        if (closeOnSendsLeft > 0) --closeOnSendsLeft;
        ++failedCount;
        suppressReply = true;
        if (refused) refused(-1);
        closeRequested();
        return;
    }
    const bool failThis = failSendsLeft != 0;
    if (failSendsLeft > 0) --failSendsLeft;
    if (failThis || (opt.failMessage > 0 && submittedCount == opt.failMessage)) {
        ++failedCount;
        if (refused) refused(failThis ? failSendsCode : opt.failCode);
        finish(cms(failThis ? failSendsCode : opt.failCode));
        return;
    }
    const int reference = nextReference;
    nextReference = (nextReference + 1) % 256;
    sent.append({reference, promptNumber, QDateTime::currentDateTime()});
    if (sent.size() > 256) sent.removeFirst();
    if (submitted) {
        QJsonObject o;
        o.insert("time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        o.insert("reference", reference);
        o.insert("pdu", QString::fromLatin1(pdu));
        o.insert("length", length);
        o.insert("recipient", promptNumber);
        if (!text.isEmpty()) o.insert("text", text);
        submitted(o);
    }
    info((promptWrite ? "+CMSS: " : "+CMGS: ") + QString::number(reference));
    finish({});
}

ModemEngine::Outcome ModemEngine::cmdCmss(const Cmd& c)
{
    if (c.form == Cmd::Test) return {};
    if (c.form != Cmd::Set) return cms(302);
    if (!simReady()) return simCheckCms();
    int index = 0;
    if (!toInt(c.args.value(0), &index) || index < 1 || index > total(cpms[1])) return cms(321);
    Stored* s = slot(cpms[1], index);
    if (!s || s->stat < 2) return cms(321);
    QByteArray pdu = s->pdu.hex;
    promptNumber = s->number;
    if (c.args.size() > 1 && !c.args[1].isEmpty())
        promptNumber = decodeText(c.args[1]);  // TS 27.005 3.5.2: <da> replaces the stored address
    if (promptNumber.isEmpty()) promptNumber = readSubmit(pdu).recipient;
    const int failedBefore = failedCount;
    promptWrite = true;  // recordSent answers +CMSS instead of +CMGS
    recordSent(pdu, s->pdu.tpduLength, s->text);
    promptWrite = false;
    if (failedCount == failedBefore) s->stat = 3;  // STO SENT
    return {Result::Pending, 0};
}

ModemEngine::Outcome ModemEngine::cmdCmgl(const Cmd& c)
{
    static const QStringList textStats = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};
    if (c.form == Cmd::Test) {
        if (cmgf == 0) {
            info("+CMGL: (0-4)");
        } else {
            info("+CMGL: " + quotedList(textStats));
        }
        return {};
    }
    if (!simReady()) return simCheckCms();
    int stat = 0;
    if (c.form == Cmd::Set) {
        if (cmgf == 0) {
            if (!toInt(c.args.value(0), &stat) || stat < 0 || stat > 4) return cms(304);
        } else {
            stat = static_cast<int>(textStats.indexOf(c.args.value(0).toUpper()));
            if (stat < 0) return cms(305);
        }
    } else if (c.form != Cmd::Exec) {
        return {Result::Error, 0};
    }
    int offset = 0;
    QStringList lines;
    for (const QString& real : realMemories(cpms[0])) {
        Memory* m = memory(real);
        if (!m) continue;
        for (auto it = m->items.begin(); it != m->items.end(); ++it) {
            Stored& s = it.value();
            if (stat != 4 && s.stat != stat) continue;
            const int index = offset + it.key();
            if (cmgf == 0)
                lines << "+CMGL: " + QString::number(index) + "," + statText(s.stat) + ",," +
                             QString::number(s.pdu.tpduLength) + "\r\n" + QString::fromLatin1(s.pdu.hex);
            else
                lines << "+CMGL: " + QString::number(index) + "," + statText(s.stat) + "," + textHeader(s) + "\r\n" +
                             s.text;
            if (s.stat == 0) s.stat = 1;
        }
        offset += m->capacity;
    }
    if (!lines.isEmpty()) info(lines.join("\r\n"));
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmgr(const Cmd& c)
{
    if (c.form == Cmd::Test) return {};
    if (c.form != Cmd::Set) return cms(302);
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
    if (s->stat == 0) s->stat = 1;
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmgd(const Cmd& c)
{
    if (c.form == Cmd::Test) {
        info("+CMGD: (1-" + QString::number(total(cpms[0])) + "),(0-4)");
        return {};
    }
    if (c.form != Cmd::Set) return cms(302);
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
                const bool del = flag == 4 || st == 1 || (flag >= 2 && st == 3) || (flag >= 3 && st == 2);
                it = del ? m->items.erase(it) : std::next(it);
            }
        }
        return {};
    }
    if (!toInt(c.args.value(0), &index) || index < 1 || index > total(cpms[0])) return cms(321);
    Memory* m = nullptr;
    int local = 0;
    slot(cpms[0], index, &m, &local);
    if (m) m->items.remove(local);
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCpbs(const Cmd& c)
{
    if (c.form == Cmd::Test) {
        info("+CPBS: " + quotedList(opt.profile.phoneBooks));
        return {};
    }
    if (!simReady()) return simCheckCme();
    if (c.form == Cmd::Read) {
        const PhoneBook& b = phoneBooks[pbMem];
        if (!opt.phoneBookCounts)
            info("+CPBS: " + quoted(pbMem));
        else
            info("+CPBS: " + quoted(pbMem) + "," + QString::number(b.entries.size()) + "," +
                 QString::number(b.capacity));
        return {};
    }
    if (c.form != Cmd::Set) return {Result::Error, 0};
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
    if (c.form == Cmd::Test) {
        info("+CPBR: (1-" + QString::number(b.capacity) + "),40,18");
        return {};
    }
    if (c.form != Cmd::Set) return {Result::Error, 0};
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
    if (c.form == Cmd::Test) {
        info("+CPBW: (1-" + QString::number(b.capacity) + "),40,(129,145),18");
        return {};
    }
    if (c.form != Cmd::Set) return {Result::Error, 0};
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

// ---------------------------------------------------------------------------------------------
// Traffic from the network side

void ModemEngine::deliverIndication(const QByteArray& bytes)
{
    if (cnmi[0] == 0) {
        if (buffered.size() < 64) buffered.append(bytes);
        return;
    }
    unsolicited(bytes);
}

QString ModemEngine::injectSms(const QString& sender, const QString& text, const QDateTime& at,
                               const QList<int>& onlyParts)
{
    if (sender.isEmpty()) return "ERROR missing sender";
    const QDateTime now = at.isValid() ? at : QDateTime::currentDateTime();
    concatRef = (concatRef + 1) % 256;
    const QList<HexPdu> parts = buildDeliver(smsc, sender, text, now, concatRef);
    QStringList results;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const HexPdu& p = parts[i];
        if (!onlyParts.isEmpty() && !onlyParts.contains(int(i) + 1)) continue;  // lost on the way
        ++receivedCount;
        const int mt = cnmi[1];
        if (mt == 2) {
            // TS 27.005 3.4.1 <mt>=2: routed to the terminal without being stored.
            if (cmgf == 0)
                deliverIndication("\r\n+CMT: ," + QByteArray::number(p.tpduLength) + "\r\n" + p.hex + "\r\n");
            else
                deliverIndication("\r\n+CMT: \"" + sender.toLatin1() + "\",,\"" +
                                  now.toString("yy/MM/dd,HH:mm:ss").toLatin1() + "+00\"\r\n" + text.toLatin1() +
                                  "\r\n");
            ++pendingAck;
            results << "direct";
            continue;
        }
        Stored s;
        s.stat = 0;
        s.pdu = p;
        s.number = sender;
        s.text = text;
        s.time = now;
        const QString& mem = cpms[2];
        const int index = storeInto(mem, s);
        if (index == 0) return "ERROR memory " + mem + " full";
        if (mt == 1 || mt == 3)
            deliverIndication("\r\n+CMTI: \"" + mem.toLatin1() + "\"," + QByteArray::number(index) + "\r\n");
        results << "stored " + mem + " " + QString::number(index);
    }
    return "OK " + results.join(u';');
}

QString ModemEngine::injectStatusReport(int reference, int status)
{
    if (reference < 0 || reference > 255) return "ERROR reference out of range";
    QString recipient = "+79160000000";
    QDateTime when = QDateTime::currentDateTime();
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (it->reference == reference) {
            recipient = it->recipient;
            when = it->time;
            break;
        }
    }
    const HexPdu p = buildStatusReport(smsc, reference, recipient, when, QDateTime::currentDateTime(), status);
    const int ds = cnmi[3];
    if (ds == 1) {
        deliverIndication("\r\n+CDS: " + QByteArray::number(p.tpduLength) + "\r\n" + p.hex + "\r\n");
        ++pendingAck;
        return "OK direct";
    }
    if (ds == 2) {
        Stored s;
        s.stat = 0;
        s.pdu = p;
        s.number = recipient;
        s.time = QDateTime::currentDateTime();
        const QString mem = memories.contains("SR") ? QStringLiteral("SR") : cpms[2];
        const int index = storeInto(mem, s);
        if (index == 0) return "ERROR memory " + mem + " full";
        deliverIndication("\r\n+CDSI: \"" + mem.toLatin1() + "\"," + QByteArray::number(index) + "\r\n");
        return "OK stored " + mem + " " + QString::number(index);
    }
    return "OK dropped (status reports not routed, +CNMI ds=0)";
}

QString ModemEngine::ring(const QString& number)
{
    if (call == Call::Active) return "ERROR call in progress";
    call = Call::Ringing;
    callNumber = number;
    QByteArray out = crc ? QByteArray("\r\n+CRING: VOICE\r\n") : QByteArray("\r\nRING\r\n");
    if (clip && !number.isEmpty())
        out += "\r\n+CLIP: \"" + number.toLatin1() + "\"," + (number.startsWith(u'+') ? "145" : "129") + ",,,,0\r\n";
    unsolicited(out);
    return "OK";
}

QString ModemEngine::remoteHangup()
{
    if (call == Call::Idle) return "ERROR no call";
    if (call == Call::Ringing) {
        logCall({"MC"}, callNumber);  // the caller gave up: the rings just stop
    } else {
        unsolicited(finalText("NO CARRIER", 3));
    }
    call = Call::Idle;
    return "OK";
}

QString ModemEngine::setBattery(int status, int level)
{
    if (status < 0 || status > 3 || level < 0 || level > 100) return "ERROR usage: battery STATUS(0-3) LEVEL(0-100)";
    batteryStatus = status;
    batteryLevel = level;
    return "OK";
}

QString ModemEngine::setSignal(int rssiIn, int berIn)
{
    if (!((rssiIn >= 0 && rssiIn <= 31) || rssiIn == 99) || !((berIn >= 0 && berIn <= 7) || berIn == 99))
        return "ERROR usage: signal RSSI(0-31,99) [BER(0-7,99)]";
    rssi = rssiIn;
    ber = berIn;
    return "OK";
}

QString ModemEngine::rawNotice(const QString& line)
{
    unsolicited("\r\n" + line.toLatin1() + "\r\n");
    return "OK";
}

void ModemEngine::periodic()
{
    if (!opt.profile.bootNotices || !curc || inPrompt) return;
    ++bootTick;
    // Huawei data cards report their boot state and signal level unasked.
    unsolicited(bootTick % 2 ? QByteArray("\r\n^BOOT:20945170,0,0,0,72\r\n") : QByteArray("\r\n^RSSI:17\r\n"));
}

QJsonObject ModemEngine::state() const
{
    QJsonObject o;
    o.insert("profile", opt.profile.name);
    o.insert("echo", echo);
    o.insert("verbose", verbose);
    o.insert("cmee", cmee);
    o.insert("cmgf", cmgf);
    o.insert("cscs", cscs);
    o.insert("csms", csms);
    o.insert("clip", clip);
    QJsonArray n;
    for (int v : cnmi) n.append(v);
    o.insert("cnmi", n);
    QJsonArray p;
    for (const QString& m : cpms) p.append(m);
    o.insert("cpms", p);
    o.insert("pin", simStateText(sim));
    o.insert("pinAttempts", pinAttempts);
    o.insert("pukAttempts", pukAttempts);
    int stored = 0;
    QJsonObject mems;
    for (auto it = memories.begin(); it != memories.end(); ++it) {
        stored += static_cast<int>(it->items.size());
        mems.insert(it.key(), QJsonObject{{"used", static_cast<int>(it->items.size())}, {"total", it->capacity}});
    }
    o.insert("memories", mems);
    o.insert("stored", stored);
    o.insert("sent", static_cast<int>(submittedCount - failedCount));
    o.insert("failed", failedCount);
    o.insert("received", receivedCount);
    o.insert("nextReference", nextReference);
    o.insert("commands", commands);
    o.insert("buffered", static_cast<int>(buffered.size()));
    o.insert("call", call == Call::Idle ? "idle" : call == Call::Ringing ? "ringing" : "active");
    o.insert("callNumber", callNumber);
    o.insert("battery", QJsonObject{{"status", batteryStatus}, {"level", batteryLevel}});
    o.insert("signal", QJsonObject{{"rssi", rssi}, {"ber", ber}});
    o.insert("cpbs", pbMem);
    QJsonObject books;
    for (auto it = phoneBooks.begin(); it != phoneBooks.end(); ++it)
        books.insert(it.key(), QJsonObject{{"used", static_cast<int>(it->entries.size())}, {"total", it->capacity}});
    o.insert("phoneBooks", books);
    o.insert("prompt", inPrompt);
    return o;
}

}  // namespace qpsim
