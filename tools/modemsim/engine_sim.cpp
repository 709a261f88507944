// The virtual modem's SIM: its states as +CPIN names them (TS 27.007 8.3), the checks that refuse
// a command while a PIN or PUK is wanted, the entry of PIN, PUK, PIN2 and PUK2 with their counted
// attempts, and the subscriber's own number (+CNUM).
#include "engine.h"

namespace qpsim {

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

ModemEngine::Outcome ModemEngine::cmdCpin(const Cmd& c)
{
    if (c.test()) return {};
    if (c.read()) {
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
    if (!c.set()) return error();
    return enterCode(c.args.value(0), c.args.value(1));
}

// AT+CPIN=<pin>[,<newpin>]: the code the SIM waits for; after a PUK the new PIN. Wrong codes count
// down to the PUK (and from the PUK to a blocked SIM).
ModemEngine::Outcome ModemEngine::enterCode(const QString& a, const QString& b)
{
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
    return error();
}

ModemEngine::Outcome ModemEngine::cmdCnum(const Cmd& c)
{
    if (c.test()) return {};
    if (!simReady()) return simCheckCme();
    info("+CNUM: ,\"+79160000001\",145");
    return {};
}

}  // namespace qpsim
