// The virtual modem's V.250 basic commands (E, V, Q, Z, I, &F, S-registers; D, A and H are in
// engine_calls.cpp) and its general device commands: identity (+CGMI, +CGMM, +CGMR, +CGSN, +CIMI,
// +GCAP), error reporting (+CMEE), power (+CFUN), battery and indicators (+CBC, +CIND), the serial
// port (+IPR, +IFC, +ICF, +CMUX), and the commands only some devices have (^SIND, ^CURC, +WHCNF,
// +WBHV) with their unasked boot notices.
#include "engine.h"
#include "engine_fields.h"

namespace qpsim {

using fields::toInt;

ModemEngine::Outcome ModemEngine::runBasic(const QString& cmdIn)
{
    const QString cmd = cmdIn.toUpper();
    const QChar c = cmd[0];
    const QString arg = cmd.mid(1);
    int n = 0;
    const bool hasNum = toInt(arg, &n);
    if (c == u'E') {
        if (!arg.isEmpty() && !(hasNum && (n == 0 || n == 1))) return error();
        echo = n == 1;
        return {};
    }
    if (c == u'V') {
        if (!arg.isEmpty() && !(hasNum && (n == 0 || n == 1))) return error();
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
        if (!arg.isEmpty() && (!hasNum || n < 0 || n > 9)) return error();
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
        hangUp();
        return {};
    }
    if (c == u'A') return answer();
    if (c == u'D') return dial(cmdIn);
    return error();
}

// +CGMI/+GMI, +CGMM/+GMM, +CGMR/+GMR: the maker, the model and the revision, as the profile words them.
ModemEngine::Outcome ModemEngine::cmdIdentity(const Cmd& c)
{
    if (c.test()) return {};
    if (!c.exec()) return error();
    const QString& n = c.name;
    const QStringList& frames = (n.endsWith("MI")) ? opt.profile.cgmi
                                : n.endsWith("MM") ? opt.profile.cgmm
                                                   : opt.profile.cgmr;
    for (const QString& f : frames) info(f);
    return {};
}

ModemEngine::Outcome ModemEngine::cmdSerialNumber(const Cmd& c)
{
    if (c.test()) return {};
    if (!c.exec()) return error();
    info(opt.profile.imei);
    return {};
}

ModemEngine::Outcome ModemEngine::cmdImsi(const Cmd& c)
{
    if (c.test()) return {};
    if (!c.exec()) return error();
    if (!simReady()) return simCheckCme();
    info(opt.profile.imsi);
    return {};
}

ModemEngine::Outcome ModemEngine::cmdGcap(const Cmd&)
{
    info("+GCAP: +CGSM,+FCLASS,+DS");
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmee(const Cmd& c)
{
    int v = 0;
    if (c.test()) {
        info("+CMEE: (0-2)");
        return {};
    }
    if (c.read()) {
        info("+CMEE: " + QString::number(cmee));
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && v >= 0 && v <= 2) {
        cmee = v;
        return {};
    }
    if (c.exec()) {
        cmee = 0;
        return {};
    }
    return cme(50);
}

ModemEngine::Outcome ModemEngine::cmdCfun(const Cmd& c)
{
    int v = 0;
    if (c.test()) {
        info("+CFUN: (0,1,4),(0,1)");
        return {};
    }
    if (c.read()) {
        info("+CFUN: " + QString::number(cfun));
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && (v == 0 || v == 1 || v == 4)) {
        cfun = v;
        return {};
    }
    return cme(50);
}

ModemEngine::Outcome ModemEngine::cmdCbc(const Cmd& c)
{
    if (!opt.profile.hasBattery) return error();
    if (c.test()) {
        info("+CBC: (0-3),(0-100)");
        return {};
    }
    if (c.exec()) {
        info(QStringLiteral("+CBC: %1,%2").arg(batteryStatus).arg(batteryLevel));
        return {};
    }
    return error();
}

ModemEngine::Outcome ModemEngine::cmdCind(const Cmd& c)
{
    if (c.test()) {
        info("+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0,1)),(\"message\",(0,1)),"
             "(\"call\",(0,1)),(\"roam\",(0,1)),(\"smsfull\",(0,1))");
        return {};
    }
    if (c.read()) {
        info(QString("+CIND: 4,3,1,%1,%2,0,0").arg(used("SM") > 0 ? 1 : 0).arg(call == Call::Active ? 1 : 0));
        return {};
    }
    return c.set() ? Outcome{} : error();
}

ModemEngine::Outcome ModemEngine::cmdIpr(const Cmd& c)
{
    if (c.test()) {
        info("+IPR: (),(300,1200,2400,4800,9600,19200,38400,57600,115200)");
        return {};
    }
    if (c.read()) info("+IPR: 115200");
    return {};
}

// +IFC, +ICF: the line's flow control and framing, accepted as they are.
ModemEngine::Outcome ModemEngine::cmdAccepted(const Cmd&) { return {}; }

// +CMUX: no multiplexer on this line.
ModemEngine::Outcome ModemEngine::cmdRefused(const Cmd&) { return error(); }

ModemEngine::Outcome ModemEngine::cmdSind(const Cmd& c)
{
    if (!opt.profile.siemensCommands) return error();
    if (c.test()) {
        info("^SIND: (\"audio\",(0,1)),(\"simstatus\",(0-5)),(\"message\",(0,1)),(\"smsfull\",(0,1))");
        return {};
    }
    if (c.read()) info("^SIND: \"simstatus\",0,5");
    return {};
}

// ^CURC: whether the device sends its boot state and signal level unasked (periodic()).
ModemEngine::Outcome ModemEngine::cmdCurc(const Cmd& c)
{
    int v = 0;
    if (!opt.profile.bootNotices) return error();
    if (c.test()) {
        info("^CURC: (0-1)");
        return {};
    }
    if (c.read()) {
        info("^CURC: " + QString::number(curc ? 1 : 0));
        return {};
    }
    if (c.set() && toInt(c.args.value(0), &v) && (v == 0 || v == 1)) {
        curc = v == 1;
        return {};
    }
    return error();
}

// +WHCNF, +WBHV: the hardware and behaviour configuration of those devices, read back as shipped.
ModemEngine::Outcome ModemEngine::cmdWavecomConfig(const Cmd& c)
{
    if (!opt.profile.wavecomCommands) return error();
    if (c.read())
        info(c.name == "+WHCNF" ? QString("+WHCNF: 0,0,0,0\r\n+WHCNF: 1,1,0,0") : QString("+WBHV: 0,0\r\n+WBHV: 1,0"));
    return {};
}

void ModemEngine::periodic()
{
    if (!opt.profile.bootNotices || !curc || inPrompt) return;
    ++bootTick;
    // Huawei data cards report their boot state and signal level unasked.
    unsolicited(bootTick % 2 ? QByteArray("\r\n^BOOT:20945170,0,0,0,72\r\n") : QByteArray("\r\n^RSSI:17\r\n"));
}

}  // namespace qpsim
