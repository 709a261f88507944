// The control channel of the virtual modem (--control PATH, and ModemSim::control in-process): one request
// line in, one reply line out. A table maps each request verb to its handler; most of them pass the
// network's side of things on to the engine (a message arriving, a ring, the signal), the rest steer the
// simulator itself (hang, faults, close, stop).
#include "modemsim.h"

#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

namespace qpsim {

namespace {

// "FIRST [SECOND]" as numbers; a SECOND left out is 99 where it may be left out.
bool twoNumbers(const QString& rest, bool secondOptional, int* first, int* second)
{
    // Words are split on blanks, so repeated spaces do not make empty words.
    const QStringList a = rest.split(u' ', Qt::SkipEmptyParts);
    bool ok1 = false;
    bool ok2 = false;
    *first = a.value(0).toInt(&ok1);
    *second = a.size() > 1 ? a[1].toInt(&ok2) : 99;
    // The second number is needed unless `secondOptional` is set: "17" for `signal` gives 17 and
    // 99 and succeeds, while "2" for `battery` fails.
    if (secondOptional && a.size() == 1) ok2 = true;
    // Three or more words are refused, and an empty `rest` fails because the first number does not
    // parse.
    return ok1 && ok2 && a.size() <= 2;
}

}  // namespace

// Looks a verb up by exact, case-sensitive match in a fixed table; the empty name maps to help, so
// a blank request line gets the command list. The third field is the `needsLine` flag tested in
// `control`.
const ModemSimServer::ControlVerb* ModemSimServer::findControlVerb(const QString& verb)
{
    // Verbs marked false work with the line closed too.
    static constexpr ControlVerb table[] = {
        {"state", &ModemSimServer::ctlState, false},
        {"help", &ModemSimServer::ctlHelp, false},
        {"", &ModemSimServer::ctlHelp, false},
        {"stop", &ModemSimServer::ctlStop, false},
        {"close", &ModemSimServer::ctlClose, false},
        {"faults", &ModemSimServer::ctlFaults, false},
        {"hang", &ModemSimServer::ctlHang, true},
        {"sms", &ModemSimServer::ctlSms, true},
        {"report", &ModemSimServer::ctlReport, true},
        {"ring", &ModemSimServer::ctlRing, true},
        {"fail-sends", &ModemSimServer::ctlFailSends, true},
        {"close-on-send", &ModemSimServer::ctlCloseOnSend, true},
        {"network", &ModemSimServer::ctlNetwork, true},
        {"hangup", &ModemSimServer::ctlHangup, true},
        {"battery", &ModemSimServer::ctlBattery, true},
        {"signal", &ModemSimServer::ctlSignal, true},
        {"notice", &ModemSimServer::ctlNotice, true},
    };
    // Linear search; names are lower case because `control` lower-cases the verb first.
    for (const ControlVerb& v : table)
        if (verb == QLatin1String(v.name)) return &v;
    return nullptr;
}

// Turns one request line into one reply line: the verb is whatever comes before the first space,
// and everything after it is trimmed and passed to the handler.
QString ModemSimServer::control(const QString& lineIn)
{
    const QString line = lineIn.trimmed();
    const int sp = static_cast<int>(line.indexOf(u' '));
    const QString verb = (sp < 0 ? line : line.left(sp)).toLower();
    const QString rest = sp < 0 ? QString() : line.mid(sp + 1).trimmed();
    // Checked before the lookup, so while no engine exists even "help" gets this error.
    if (!engine) return "ERROR not running";
    const ControlVerb* v = findControlVerb(verb);
    // While the line is closed, an unknown verb is answered "line closed", not "unknown request",
    // because the closed line is checked first.
    if ((!v || v->needsLine) && masterFd < 0) return "ERROR line closed";
    if (!v) return "ERROR unknown request: " + verb;
    return (this->*v->run)(rest);
}

QString ModemSimServer::ctlState(const QString&)
{
    // Compact JSON keeps the whole state on the one reply line the channel allows.
    return QString::fromUtf8(QJsonDocument(state()).toJson(QJsonDocument::Compact));
}

QString ModemSimServer::ctlHelp(const QString&)
{
    return "OK commands: sms NUMBER TEXT | report REF [STATUS] | ring [NUMBER] | hangup | battery STATUS LEVEL | "
           "signal RSSI [BER] | fail-sends N [CODE] | close-on-send N | network STAT | notice TEXT | hang [SECONDS] "
           "[at-prompt|after-send] | "
           "faults SEED [RATE] | faults off | state | close | stop | help";
}

QString ModemSimServer::ctlStop(const QString&)
{
    // Only emits the signal; "OK" is returned whoever acts on it.
    emit stopRequested();
    return "OK";
}

QString ModemSimServer::ctlClose(const QString&)
{
    // A second close is refused instead of being requested again.
    if (masterFd < 0) return "ERROR line already closed";
    requestClose();
    return "OK";
}

QString ModemSimServer::ctlFaults(const QString& rest)
{
    // Only the exact word "off" stops faults; anything else is parsed as SEED [RATE].
    if (rest == "off") return stopFaults();
    quint32 seed = 0;
    double rate = 2;
    // `parseFaults` gets the words joined by commas, e.g. "7 0.5" becomes "7,0.5".
    if (!parseFaults(rest.split(u' ', Qt::SkipEmptyParts).join(u','), &seed, &rate))
        return "ERROR usage: faults SEED [RATE] | faults off";
    return startFaults(seed, rate);
}

// hang [SECONDS] [at-prompt|after-send]: for SECONDS dropping the line does not help either; with a moment,
// the hang starts there in the next send.
QString ModemSimServer::ctlHang(const QString& rest)
{
    QStringList args = rest.split(u' ', Qt::SkipEmptyParts);
    HangAt at = HangAt::None;
    // A moment word is taken only from the end: "hang 5 at-prompt" arms a prompt hang with 5 stuck
    // seconds, leaving `args` as ["5"].
    if (!args.isEmpty() && (args.last() == "at-prompt" || args.last() == "after-send"))
        at = args.takeLast() == "at-prompt" ? HangAt::Prompt : HangAt::Sent;
    // `ok` starts from the word count, so two leftover words fail; with one word, `toInt`
    // overwrites it.
    bool ok = args.size() <= 1;
    const int stuck = args.isEmpty() ? 0 : args.first().toInt(&ok);
    if (!ok || stuck < 0) return "ERROR usage: hang [SECONDS] [at-prompt|after-send]";
    if (hung) return "ERROR already hung";
    // With a moment, nothing hangs yet; the hang is only armed, with the stuck time passed in
    // milliseconds.
    if (at != HangAt::None) {
        armHang(at, stuck * 1000);
        return "OK a hang armed " + hangAtName(at);
    }
    // With 0 seconds, `stuckUntil` is the current time, so dropping the line ends the hang at
    // once.
    stuckUntil = clock.elapsed() + qint64(stuck) * 1000;
    note("fault", {{"kind", stuck > 0 ? "hang-stuck" : "hang"}, {"stuck", stuck * 1000}});
    startHang();
    return stuck > 0 ? QString("OK hung, not cured by dropping the line for %1 s").arg(stuck)
                     : QString("OK hung until the line is dropped");
}

// sms NUMBER[@yyMMddhhmmss][#PART,PART...] TEXT: a fixed time stamp (a message delivered again), some parts
// only; "\n" in TEXT is a line break.
QString ModemSimServer::ctlSms(const QString& rest)
{
    const int sp = static_cast<int>(rest.indexOf(u' '));
    QString sender = sp < 0 ? rest : rest.left(sp);
    QString text = sp < 0 ? QString() : rest.mid(sp + 1);
    text.replace("\\n", "\n");
    QList<int> onlyParts;
    QDateTime at;
    // The part list is cut off first, then the time stamp, so the form is NUMBER@STAMP#PARTS;
    // `hash > 0` leaves a '#' in first position as part of the number.
    if (const qsizetype hash = sender.indexOf(u'#'); hash > 0) {
        for (const QString& n : sender.mid(hash + 1).split(u',', Qt::SkipEmptyParts)) onlyParts << n.toInt();
        sender.truncate(hash);
    }
    if (const qsizetype atSign = sender.indexOf(u'@'); atSign > 0) {
        // Qt reads "yy" as 1900-1999, so 100 years are added; a stamp that does not parse makes
        // `at` invalid and is refused below.
        at = QDateTime::fromString(sender.mid(atSign + 1), QStringLiteral("yyMMddHHmmss")).addYears(100);
        if (!at.isValid()) return "ERROR usage: sms NUMBER[@yyMMddhhmmss][#PARTS] TEXT";
        sender.truncate(atSign);
    }
    if (sender.isEmpty()) return "ERROR usage: sms NUMBER TEXT";
    return engine->injectSms(sender, text, at, onlyParts);
}

QString ModemSimServer::ctlReport(const QString& rest)
{
    const QStringList a = rest.split(u' ', Qt::SkipEmptyParts);
    bool ok1 = false;
    bool ok2 = true;
    const int ref = a.value(0).toInt(&ok1);
    // The status defaults to 0 and must fit in 0-255; more than two words are refused.
    const int status = a.size() > 1 ? a[1].toInt(&ok2) : 0;
    if (!ok1 || !ok2 || a.size() > 2 || status < 0 || status > 255) return "ERROR usage: report REF [STATUS]";
    return engine->injectStatusReport(ref, status);
}

// The rest is passed on unchecked and may be empty.
QString ModemSimServer::ctlRing(const QString& rest) { return engine->ring(rest); }

QString ModemSimServer::ctlFailSends(const QString& rest)
{
    const QStringList a = rest.split(u' ', Qt::SkipEmptyParts);
    bool ok = false;
    bool okCode = true;
    const int n = a.value(0).toInt(&ok);
    // The code defaults to 500 and must be in 0-511; the usage text says a negative N fails every
    // message.
    const int code = a.size() > 1 ? a[1].toInt(&okCode) : 500;
    if (!ok || !okCode || a.size() > 2 || code < 0 || code > 511)
        return "ERROR usage: fail-sends N [CODE] (N < 0: every message, 0: none; CODE 0-511, default 500)";
    return engine->failSends(n, code);
}

QString ModemSimServer::ctlCloseOnSend(const QString& rest)
{
    bool ok = false;
    // The whole rest must be one integer, so "2 x" is refused.
    const int n = rest.toInt(&ok);
    if (!ok) return "ERROR usage: close-on-send N (N < 0: every message, 0: none)";
    return engine->closeOnSends(n);
}

QString ModemSimServer::ctlNetwork(const QString& rest)
{
    bool ok = false;
    const int stat = rest.toInt(&ok);
    if (!ok || stat < 0 || stat > 5)
        return "ERROR usage: network STAT (+CREG <stat> 0-5: 1 home, 5 roaming, 0/2/3/4 not registered)";
    // Written straight into the engine; no engine method is called, and the reply is always "OK".
    engine->regStat = stat;
    return "OK";
}

QString ModemSimServer::ctlHangup(const QString& rest)
{
    // Takes no arguments; any text after the verb is refused.
    return rest.isEmpty() ? engine->remoteHangup() : QStringLiteral("ERROR usage: hangup");
}

QString ModemSimServer::ctlBattery(const QString& rest)
{
    int status = 0;
    int level = 0;
    // Both numbers are required; the ranges shown in the usage text are not checked here but left
    // to `setBattery`.
    if (!twoNumbers(rest, false, &status, &level)) return "ERROR usage: battery STATUS(0-3) LEVEL(0-100)";
    return engine->setBattery(status, level);
}

QString ModemSimServer::ctlSignal(const QString& rest)
{
    int rssi = 0;
    int ber = 0;
    // A missing BER becomes 99.
    if (!twoNumbers(rest, true, &rssi, &ber)) return "ERROR usage: signal RSSI(0-31,99) [BER(0-7,99)]";
    return engine->setSignal(rssi, ber);
}

QString ModemSimServer::ctlNotice(const QString& rest)
{
    // The text is passed on as given, but it must not be empty.
    if (rest.isEmpty()) return "ERROR usage: notice TEXT";
    return engine->rawNotice(rest);
}

void ModemSimServer::onControlConnection()
{
    // Takes every pending connection, since one signal may stand for several.
    while (QLocalSocket* s = controlServer->nextPendingConnection()) {
        // Each socket deletes itself once the client disconnects.
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, s, [this, s] {
            // Every complete line gets its own reply, in the order the lines came.
            while (s->canReadLine()) {
                const QString req = QString::fromUtf8(s->readLine());
                s->write(control(req).toUtf8() + "\n");
            }
            // More than 4096 bytes without a line end are thrown away with one error reply, so a
            // client that never sends a newline cannot make the buffer grow.
            if (s->bytesAvailable() > 4096 && !s->canReadLine()) {
                s->write("ERROR line too long\n");
                s->readAll();
            }
        });
    }
}

}  // namespace qpsim
