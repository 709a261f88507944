// The virtual modem's command line: construction and settings reset, the framing of replies and
// result codes (V.250 5.7, TS 27.007 4.1), the line discipline (echo, backspace, "A/", the send
// prompt's collection up to Ctrl-Z) and the dispatch of a command line to the basic commands
// (engine_basic.cpp) and through the table of extended commands to their handlers, which live in the
// engine_*.cpp file of their concern.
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

}  // namespace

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
        handlePromptByte(c);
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

// After AT+CMGS/AT+CMGW's prompt: the message up to Ctrl-Z (Esc cancels), echoed; text mode takes
// line ends and prompts again, PDU mode skips them and the blanks.
void ModemEngine::handlePromptByte(char c)
{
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
            outcome = runExtendedText(body.mid(i, j - i));
            i = j;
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
    finish(outcome);
    suppressReply = false;
    if (opt.closeAfter > 0 && commands >= opt.closeAfter && closeRequested && !inPrompt) closeRequested();
}

// One extended command as typed: name, then nothing (execute), "?" (read), "=?" (test) or "=" and the
// arguments (set).
ModemEngine::Outcome ModemEngine::runExtendedText(const QString& text)
{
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
        return error();
    }
    return runExtended(cmd);
}

// ---------------------------------------------------------------------------------------------
// Extended commands: the name picks the handler; a name the device does not know is an ERROR.

ModemEngine::Outcome ModemEngine::runExtended(const Cmd& c)
{
    const ExtendedCommand* command = findExtended(c.name);
    return command ? (this->*command->run)(c) : error();
}

const ModemEngine::ExtendedCommand* ModemEngine::findExtended(const QString& name)
{
    static constexpr ExtendedCommand table[] = {
        // Identity and the device (TS 27.007 5.1-5.4, 5.6, 8.2, 8.4, 8.9; V.250 6.1, 6.2).
        {"+CGMI", &ModemEngine::cmdIdentity},
        {"+GMI", &ModemEngine::cmdIdentity},
        {"+CGMM", &ModemEngine::cmdIdentity},
        {"+GMM", &ModemEngine::cmdIdentity},
        {"+CGMR", &ModemEngine::cmdIdentity},
        {"+GMR", &ModemEngine::cmdIdentity},
        {"+CGSN", &ModemEngine::cmdSerialNumber},
        {"+GSN", &ModemEngine::cmdSerialNumber},
        {"+CIMI", &ModemEngine::cmdImsi},
        {"+GCAP", &ModemEngine::cmdGcap},
        {"+CMEE", &ModemEngine::cmdCmee},
        {"+CFUN", &ModemEngine::cmdCfun},
        {"+CBC", &ModemEngine::cmdCbc},
        {"+CIND", &ModemEngine::cmdCind},
        {"+IPR", &ModemEngine::cmdIpr},
        {"+IFC", &ModemEngine::cmdAccepted},
        {"+ICF", &ModemEngine::cmdAccepted},
        {"+CMUX", &ModemEngine::cmdRefused},
        // Commands of some devices only.
        {"^SIND", &ModemEngine::cmdSind},
        {"^CURC", &ModemEngine::cmdCurc},
        {"+WHCNF", &ModemEngine::cmdWavecomConfig},
        {"+WBHV", &ModemEngine::cmdWavecomConfig},
        // SIM (TS 27.007 8.3, 7.1).
        {"+CPIN", &ModemEngine::cmdCpin},
        {"+CNUM", &ModemEngine::cmdCnum},
        // Character set (TS 27.007 5.5).
        {"+CSCS", &ModemEngine::cmdCscs},
        // Registration and signal (TS 27.007 7.2, 7.3, 8.5, 10.1).
        {"+CREG", &ModemEngine::cmdCreg},
        {"+COPS", &ModemEngine::cmdCops},
        {"+CSQ", &ModemEngine::cmdCsq},
        {"+CGREG", &ModemEngine::cmdPacketDomain},
        {"+CGATT", &ModemEngine::cmdPacketDomain},
        // Calls (TS 27.007 6.5, 6.11, 7.6, 7.18, 8.1).
        {"+CLIP", &ModemEngine::cmdClip},
        {"+CRC", &ModemEngine::cmdCrc},
        {"+CLCC", &ModemEngine::cmdClcc},
        {"+CHUP", &ModemEngine::cmdChup},
        {"+CPAS", &ModemEngine::cmdCpas},
        // Message service (TS 27.005 3.1-3.5).
        {"+CSMS", &ModemEngine::cmdCsms},
        {"+CMGF", &ModemEngine::cmdCmgf},
        {"+CSCA", &ModemEngine::cmdCsca},
        {"+CSMP", &ModemEngine::cmdCsmp},
        {"+CNMI", &ModemEngine::cmdCnmi},
        {"+CNMA", &ModemEngine::cmdCnma},
        {"+CPMS", &ModemEngine::cmdCpms},
        {"+CMGS", &ModemEngine::cmdCmgs},
        {"+CMGW", &ModemEngine::cmdCmgs},
        {"+CMSS", &ModemEngine::cmdCmss},
        {"+CMGL", &ModemEngine::cmdCmgl},
        {"+CMGR", &ModemEngine::cmdCmgr},
        {"+CMGD", &ModemEngine::cmdCmgd},
        // Phone books (TS 27.007 8.11-8.14).
        {"+CPBS", &ModemEngine::cmdCpbs},
        {"+CPBR", &ModemEngine::cmdCpbr},
        {"+CPBW", &ModemEngine::cmdCpbw},
    };
    for (const ExtendedCommand& command : table)
        if (name == QLatin1String(command.name)) return &command;
    return nullptr;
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
