// The virtual modem's voice calls: dialling, answering and hanging up (ATD, ATA, ATH, +CHUP), the
// call's state (+CLCC, +CPAS), how a ring is announced (+CLIP, +CRC), and the control-channel actions
// of the other side: a call coming in, the caller or the other side hanging up. Each call goes into
// the phone books' call lists (engine_phonebook.cpp).
#include "engine.h"
#include "engine_fields.h"

namespace qpsim {

using fields::quoted;
using fields::toInt;

ModemEngine::Outcome ModemEngine::dial(const QString& cmdIn)
{
    QString dial = cmdIn.mid(1).trimmed();
    if (dial.startsWith(u'T', Qt::CaseInsensitive) || dial.startsWith(u'P', Qt::CaseInsensitive)) dial.remove(0, 1);
    const bool voice = dial.endsWith(u';');
    if (voice) dial.chop(1);
    if (dial.isEmpty()) return error();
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

ModemEngine::Outcome ModemEngine::answer()
{
    if (call != Call::Ringing) return {Result::NoCarrier, 0};
    call = Call::Active;
    logCall({"RC"}, callNumber);
    return {};
}

void ModemEngine::hangUp()
{
    if (call == Call::Ringing) logCall({"MC"}, callNumber);  // rejected: a missed call
    call = Call::Idle;
}

ModemEngine::Outcome ModemEngine::cmdChup(const Cmd& c)
{
    if (c.test()) return {};
    hangUp();
    return {};
}

ModemEngine::Outcome ModemEngine::cmdClcc(const Cmd& c)
{
    if (c.test()) return {};
    if (call != Call::Idle)
        info("+CLCC: 1," + QString(call == Call::Ringing ? "1,4" : "0,0") + ",0,0," + quoted(callNumber) + "," +
             (callNumber.startsWith(u'+') ? "145" : "129"));
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCpas(const Cmd& c)
{
    if (c.test()) {
        info("+CPAS: (0-5)");
        return {};
    }
    info(QString("+CPAS: ") + (call == Call::Ringing ? "3" : call == Call::Active ? "4" : "0"));
    return {};
}

ModemEngine::Outcome ModemEngine::cmdClip(const Cmd& c)
{
    int v = 0;
    if (c.test()) {
        info("+CLIP: (0,1)");
        return {};
    }
    if (c.read()) {
        info("+CLIP: " + QString::number(clip) + ",1");
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
        clip = v;
        return {};
    }
    return cme(50);
}

ModemEngine::Outcome ModemEngine::cmdCrc(const Cmd& c)
{
    int v = 0;
    if (c.test()) {
        info("+CRC: (0,1)");
        return {};
    }
    if (c.read()) {
        info("+CRC: " + QString::number(crc));
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
        crc = v;
        return {};
    }
    return cme(50);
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

}  // namespace qpsim
