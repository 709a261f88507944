// The fault schedule of the virtual modem (--faults SEED[,RATE], control request "faults"): at random moments
// (a Poisson process of RATE faults a minute) one of the faults below. The same seed gives the same faults
// in the same order; when each one lands depends on what the client does, so a replay is close, not exact.
// Every fault, its end, each client open and close, each command line and each submission goes to the
// timeline (--timeline), so a test can tell from the outside what the modem did and when.
#include "modemsim.h"

#include <QFile>
#include <QTimer>

#include <cmath>

#include <unistd.h>

namespace qpsim {

namespace {

// Codes a SIM or network gives for a refused submission (TS 27.005 3.2.5 and TS 24.011 E.2).
constexpr int kRefusalCodes[] = {38, 41, 42, 50, 330, 331, 500};
// Lines a modem sends unasked that carry nothing for the client here.
const char* const kNotices[] = {"+CREG: 1", "+CREG: 5", "+CGREG: 1", "+CIEV: 2,3"};

}  // namespace

QString ModemSimServer::startFaults(quint32 seed, double perMinute)
{
    faultRng.seed(seed);
    faultRate = perMinute;
    if (!faultTimer) {
        faultTimer = new QTimer(this);
        faultTimer->setSingleShot(true);
        connect(faultTimer, &QTimer::timeout, this, [this] { runFault(); });
    }
    note("faults", {{"seed", static_cast<qint64>(seed)}, {"rate", perMinute}});
    scheduleFault();
    return "OK faults seed " + QString::number(seed) + ", " + QString::number(perMinute) + " a minute";
}

QString ModemSimServer::stopFaults()
{
    // The schedule ends and so does every fault still running: the modem can send from now on.
    faultRate = 0;
    if (faultTimer) faultTimer->stop();
    armed = Armed::None;
    dropAfterPrompt = false;
    hangAt = HangAt::None;
    hangWhenDrained = hangResultSeen = false;
    ++refuseSpell;
    ++slowSpell;
    engine->failSends(0);
    engine->regStat = 1;
    opt.delayMs = baseDelayMs;
    stuckUntil = 0;
    if (hung) endHang();
    if (returning) comeBack();
    note("faults-off");
    return "OK faults off";
}

void ModemSimServer::scheduleFault()
{
    if (faultRate <= 0) return;
    const double meanMs = 60000.0 / faultRate;
    const double u = std::max(1e-6, faultRng.generateDouble());
    const int ms = static_cast<int>(std::clamp(-std::log(u) * meanMs, 500.0, 5 * meanMs));
    faultTimer->start(ms);
}

void ModemSimServer::runFault()
{
    // A fault lands only on a modem that works; otherwise the draw is spent and the next one waits. The
    // draws come in the same order whatever the client did, so the list of faults is the seed's.
    const int kind = static_cast<int>(faultRng.bounded(10));
    const int a = static_cast<int>(faultRng.bounded(1000));
    const int b = static_cast<int>(faultRng.bounded(1000));
    scheduleFault();
    if (masterFd < 0 || hung || returning) return;
    switch (kind) {
    case 0: {
        // Unplugged; mostly back soon, now and then after a minute or two.
        const int back = a < 800 ? 1000 + b * 19 : 30000 + b * 90;
        note("fault", {{"kind", "drop"}, {"back", back}});
        dropLine("drop", back);
        break;
    }
    case 1:
        note("fault", {{"kind", "drop-on-prompt"}});
        armed = Armed::DropOnPrompt;
        armedReturnMs = 1000 + b * 10;
        break;
    case 2:
        note("fault", {{"kind", "drop-in-pdu"}});
        armed = Armed::DropInPdu;
        armedReturnMs = 1000 + b * 10;
        break;
    case 3:
    case 4: {
        // Now, or in the next send: once its prompt has gone out, or once a message's result has (the first
        // part of a long one) — the moments a hung send has already heard the modem say something.
        const int stuck = kind == 4 ? 10000 + a * 110 : 0;  // 10 s to 2 min when dropping the line does not help
        const HangAt at = static_cast<HangAt>(b % 3);       // None (now), Prompt, Sent: the enum's order
        if (at != HangAt::None) {
            armHang(at, stuck);
            break;
        }
        note("fault", {{"kind", stuck > 0 ? "hang-stuck" : "hang"}, {"stuck", stuck}});
        stuckUntil = clock.elapsed() + stuck;
        startHang();
        break;
    }
    case 5:
    case 6: {
        const int code = kRefusalCodes[a % std::size(kRefusalCodes)];
        const int lasts = 5000 + b * 85;  // 5 s to 90 s
        note("fault", {{"kind", "refuse"}, {"code", code}, {"lasts", lasts}});
        engine->failSends(-1, code);
        // "No network service": the modem's registration shows it too (searching), as a real one's does.
        engine->regStat = code == 331 ? 2 : 1;
        const int mine = ++refuseSpell;
        QTimer::singleShot(lasts, this, [this, mine] {
            if (mine != refuseSpell) return;
            engine->failSends(0);
            engine->regStat = 1;
            note("cured", {{"how", "refusal over"}});
        });
        break;
    }
    case 7: {
        const int delay = 200 + a * 2;     // 0.2 to 2.2 s for every reply
        const int lasts = 10000 + b * 30;  // 10 s to 40 s
        note("fault", {{"kind", "slow"}, {"delay", delay}, {"lasts", lasts}});
        opt.delayMs = baseDelayMs + delay;
        const int mine = ++slowSpell;
        QTimer::singleShot(lasts, this, [this, mine] {
            if (mine != slowSpell) return;
            opt.delayMs = baseDelayMs;
            note("cured", {{"how", "fast again"}});
        });
        break;
    }
    case 8:
        note("fault", {{"kind", "notice-in-reply"}});
        armed = Armed::NoticeInReply;
        armedReturnMs = a;
        break;
    case 9: {
        // A notice whose line end comes in a later read.
        const QByteArray text = kNotices[a % std::size(kNotices)];
        const int later = 100 + b;
        note("fault", {{"kind", "split-notice"}, {"text", QString::fromLatin1(text)}, {"later", later}});
        if (!engine->prompting()) {
            enqueue("\r\n" + text, OutKind::Unsolicited, 0);
            enqueue("\r\n", OutKind::Unsolicited, later);
        }
        break;
    }
    }
}

void ModemSimServer::armHang(HangAt at, int stuckMs)
{
    note("fault", {{"kind", stuckMs > 0 ? "hang-stuck" : "hang"}, {"stuck", stuckMs}, {"moment", hangAtName(at)}});
    hangAt = at;
    hangAtStuckMs = stuckMs;
    hangWhenDrained = hangResultSeen = false;
}

QString ModemSimServer::hangAtName(HangAt at)
{
    return at == HangAt::Prompt ? QStringLiteral("prompt")
           : at == HangAt::Sent ? QStringLiteral("sent")
                                : QStringLiteral("now");
}

void ModemSimServer::dropLine(const QString& why, int returnAfterMs)
{
    returning = true;
    if (!returnTimer) {
        returnTimer = new QTimer(this);
        returnTimer->setSingleShot(true);
        connect(returnTimer, &QTimer::timeout, this, [this] { comeBack(); });
    }
    returnTimer->start(returnAfterMs);
    note("drop", {{"why", why}});
    closeLine();
    // The device is gone, and so is its name (as a by-id link goes when a USB modem is unplugged): a stale
    // link would name the freed pseudo-terminal, which the system may give to another program meanwhile.
    if (!opt.link.isEmpty()) ::unlink(QFile::encodeName(opt.link).constData());
}

void ModemSimServer::comeBack()
{
    if (returnTimer) returnTimer->stop();
    returning = false;
    if (masterFd >= 0) return;
    engine->powerCycle();
    QString error;
    if (!openLine(&error)) {
        note("error", {{"what", error}});
        return;
    }
    note("back", {{"device", path}});
}

QByteArray ModemSimServer::faultOutput(const QByteArray& bytes, OutKind kind)
{
    if (dropAfterPrompt && bytes.contains("> ")) {
        // Cut in the middle of the prompt: its line end goes out, the "> " never does.
        dropAfterPrompt = false;
        note("fault", {{"kind", "drop-on-prompt"}, {"now", true}});
        QTimer::singleShot(0, this, [this] { dropLine("prompt", armedReturnMs); });
        return bytes.left(bytes.indexOf("> "));
    }
    if (armed == Armed::NoticeInReply && kind == OutKind::Reply && !bytes.contains("> ")) {
        // Between two lines of the reply (after a line end that is not the reply's last byte).
        const qsizetype cut = bytes.indexOf("\r\n", 1);
        if (cut > 0 && cut + 2 < bytes.size()) {
            armed = Armed::None;
            const QByteArray text = kNotices[armedReturnMs % std::size(kNotices)];
            note("fault", {{"kind", "notice-in-reply"}, {"text", QString::fromLatin1(text)}, {"now", true}});
            return bytes.left(cut + 2) + "\r\n" + text + "\r\n" + bytes.mid(cut + 2);
        }
    }
    return bytes;
}

QByteArray ModemSimServer::faultInput(const QByteArray& bytes)
{
    if (armed != Armed::DropInPdu || !engine->prompting()) return bytes;
    // The power goes while the message comes in: part of it read, no Ctrl-Z, no reply.
    armed = Armed::None;
    qsizetype end = bytes.indexOf('\x1a');
    if (end < 0) end = bytes.size();
    const qsizetype keep = end > 0 ? static_cast<qsizetype>(faultRng.bounded(static_cast<quint32>(end))) : 0;
    note("fault", {{"kind", "drop-in-pdu"}, {"now", true}, {"read", keep}});
    QTimer::singleShot(0, this, [this] { dropLine("pdu", armedReturnMs); });
    return bytes.left(keep);
}

}  // namespace qpsim
