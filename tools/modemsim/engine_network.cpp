// The virtual modem's side of the network: registration and signal (+CREG, +COPS, +CSQ, +CGREG,
// +CGATT), the routing of new messages and status reports to the terminal (+CNMI, +CNMA), and the
// control-channel actions that play the network: a message or status report arriving, the battery
// and the signal changing, a raw notice.
#include "engine.h"
#include "engine_fields.h"

namespace qpsim {

using fields::toInt;

// Only values 0 to 2 are taken by the set form; a missing argument, a non-number, 3, or the plain
// AT+CREG form all end in cme(50).
ModemEngine::Outcome ModemEngine::cmdCreg(const Cmd& c)
{
    int v = 0;
    if (c.test()) {
        info("+CREG: (0-2)");
        return {};
    }
    if (c.read()) {
        // Mode 2 adds fixed area and cell fields after the status; modes 0 and 1 give only mode
        // and status, e.g. creg 1 and regStat 5 give "+CREG: 1,5".
        info(creg == 2 ? "+CREG: 2," + QString::number(regStat) + ",\"5E25\",\"605F\""
                       : "+CREG: " + QString::number(creg) + "," + QString::number(regStat));
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && v >= 0 && v <= 2) {
        creg = v;
        return {};
    }
    return cme(50);
}

ModemEngine::Outcome ModemEngine::cmdCops(const Cmd& c)
{
    if (c.test()) {
        info("+COPS: (2,\"QP Mobile\",\"QPM\",\"25099\"),,(0-4),(0-2)");
        return {};
    }
    if (c.read()) {
        info("+COPS: 0,0,\"QP Mobile\"");
        return {};
    }
    // The operator is fixed, so set and exec are accepted whatever their arguments and change
    // nothing.
    if (c.set() || c.exec()) return {};
    return error();
}

ModemEngine::Outcome ModemEngine::cmdCsq(const Cmd& c)
{
    if (c.test()) {
        info("+CSQ: (0-31,99),(0-7,99)");
        return {};
    }
    if (c.exec()) {
        // rssi and ber come from setSignal, e.g. setSignal(20, 99) makes this "+CSQ: 20,99".
        info(QStringLiteral("+CSQ: %1,%2").arg(rssi).arg(ber));
        return {};
    }
    return error();
}

// +CGREG, +CGATT: the packet domain, always registered and attached.
ModemEngine::Outcome ModemEngine::cmdPacketDomain(const Cmd& c)
{
    // One handler serves both commands; the name picks the reply text, and a set is accepted but
    // ignored, so reads always show registered and attached.
    const bool cgreg = c.name == "+CGREG";
    if (c.test()) {
        info(cgreg ? "+CGREG: (0-2)" : "+CGATT: (0,1)");
        return {};
    }
    if (c.read()) {
        info(cgreg ? "+CGREG: 0,1" : "+CGATT: 1");
        return {};
    }
    return c.set() ? Outcome{} : error();
}

ModemEngine::Outcome ModemEngine::cmdCnmi(const Cmd& c)
{
    if (c.test()) {
        info(opt.profile.cnmiTest);
        return {};
    }
    if (c.read()) {
        QStringList f;
        for (int v : cnmi) f << QString::number(v);
        info("+CNMI: " + f.join(u','));
        return {};
    }
    if (!c.set()) return error();
    // Upper bounds by argument position; the lower bound is 0 for each.
    static const int maxima[5] = {3, 3, 3, 2, 1};
    // Fields start from the current values, so an empty argument keeps its setting: AT+CNMI=2,,,,1
    // changes only mode and bfr.
    int next[5] = {cnmi[0], cnmi[1], cnmi[2], cnmi[3], cnmi[4]};
    for (int i = 0; i < c.args.size(); ++i) {
        if (c.args[i].isEmpty()) continue;
        int v = 0;
        // The i >= 5 test comes first so maxima is never indexed past its end. All fields are
        // checked before any is stored, so a bad late field leaves every setting as it was.
        if (i >= 5 || !toInt(c.args[i], &v) || v < 0 || v > maxima[i]) return cms(303);
        next[i] = v;
    }
    for (int i = 0; i < 5; ++i) cnmi[i] = next[i];
    // Leaving mode 0: buffered indications are flushed (bfr 0) or dropped (bfr 1).
    if (cnmi[0] != 0) {
        // The buffer is emptied either way; with bfr 1 the held lines are simply dropped.
        const QVector<QByteArray> held = std::exchange(buffered, {});
        if (cnmi[4] == 0) {
            finish({});  // the OK comes first, then the held indications
            for (const QByteArray& b : held) unsolicited(b);
            // Pending because finish already sent the final result.
            return {Result::Pending, 0};
        }
    }
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCnma(const Cmd& c)
{
    if (c.test()) {
        if (cmgf == 0) info("+CNMA: (0-2)");
        return {};
    }
    // Each +CMT or +CDS sent directly raises pendingAck; each acknowledgement uses one, and one
    // more than were sent gets cms(340).
    if (pendingAck > 0) {
        --pendingAck;
        return {};
    }
    return cms(340);
}

void ModemEngine::deliverIndication(const QByteArray& bytes)
{
    if (cnmi[0] == 0) {
        // In mode 0 indications wait here, at most 64; later ones are lost until a +CNMI set
        // leaves mode 0.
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
    // One reference per injected message, shared by its parts, wrapping 255 to 0.
    concatRef = (concatRef + 1) % 256;
    const QList<HexPdu> parts = buildDeliver(smsc, sender, text, now, concatRef);
    QStringList results;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const HexPdu& p = parts[i];
        // onlyParts holds 1-based part numbers; when empty every part arrives.
        if (!onlyParts.isEmpty() && !onlyParts.contains(int(i) + 1)) continue;  // lost on the way
        ++receivedCount;
        // mt 2 routes directly, 1 and 3 store and announce with +CMTI, 0 stores silently.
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
        // A full memory ends the loop at once; parts stored before it stay stored, but the reply
        // is only the error.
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
    // Searching from the newest finds the latest use of a reference once the counter has wrapped;
    // with no match the fixed recipient and the current time are used.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (it->reference == reference) {
            recipient = it->recipient;
            when = it->time;
            break;
        }
    }
    const HexPdu p = buildStatusReport(smsc, reference, recipient, when, QDateTime::currentDateTime(), status);
    const int ds = cnmi[3];
    // ds 1 goes direct and needs +CNMA, ds 2 stores (in SR when that memory exists) and announces
    // with +CDSI, ds 0 drops it.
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

QString ModemEngine::setBattery(int status, int level)
{
    // Both values are checked before either is assigned, so a bad call changes nothing.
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
    // Goes straight out, not through deliverIndication, so it is neither held nor dropped in +CNMI
    // mode 0.
    unsolicited("\r\n" + line.toLatin1() + "\r\n");
    return "OK";
}

}  // namespace qpsim
