// The virtual modem's sending (TS 27.005 3.3.1, 3.5.1-3.5.3, 4.3-4.4): the service centre and the
// text-mode parameters (+CSCA, +CSMP), the prompt of +CMGS/+CMGW and the message it collects, the
// send from storage (+CMSS), and each submission's outcome: a reference, or the refusal or lost line
// the control requests "fail-sends" and "close-on-send" (and --fail-message) ask for.
#include "engine.h"
#include "engine_fields.h"

namespace qpsim {

using fields::quoted;
using fields::toInt;

ModemEngine::Outcome ModemEngine::cmdCsca(const Cmd& c)
{
    int v = 0;
    // The test form answers OK before the SIM check, so it works while a PIN is wanted.
    if (c.test()) return {};
    if (!simReady()) return simCheckCms();
    if (c.read()) {
        info("+CSCA: " + quoted(encodeText(smsc)) + "," + QString::number(smscType));
        return {};
    }
    if (c.set() && !c.args.value(0).isEmpty()) {
        smsc = decodeText(c.args.value(0));
        // A missing or non-numeric type is derived from the address: "+7916..." gives 145,
        // "8916..." gives 129.
        if (c.args.size() > 1 && toInt(c.args[1], &v))
            smscType = v;
        else
            smscType = smsc.startsWith(u'+') ? 145 : 129;
        return {};
    }
    return cms(304);
}

ModemEngine::Outcome ModemEngine::cmdCsmp(const Cmd& c)
{
    // Only the read form replies, with fixed values; every other form, set included, is accepted
    // and ignored.
    if (c.read()) info("+CSMP: 17,167,0,0");
    return {};
}

ModemEngine::Outcome ModemEngine::cmdCmgs(const Cmd& c)
{
    if (c.test()) return {};
    // Serves both +CMGS and +CMGW; these two fields are set before any check, so they change even
    // when the command is refused.
    promptWrite = c.name == "+CMGW";
    promptStat = 2;
    if (!c.set()) return cmgf == 0 ? cms(304) : cms(305);
    if (!simReady()) return simCheckCms();
    if (promptWrite && c.args.size() > 1 && !c.args[1].isEmpty()) {
        int st = 0;
        if (!toInt(c.args[1], &st) || st < 0 || st > 3) return cms(cmgf == 0 ? 304 : 305);
        promptStat = st;
    }
    if (cmgf == 0) {
        int len = 0;
        // The PDU-mode argument is the TPDU length; finishPdu checks it against the PDU actually
        // typed.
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
    // No final result yet; finishPdu sends it when the prompt ends.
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
        // A PDU that does not parse, or whose TPDU length differs from the announced one, is
        // refused with cms(304).
        if (!s.ok || s.tpduLength != promptLength) {
            finish(cms(304));
            return;
        }
        promptNumber = s.recipient;
    }
    if (promptWrite) {
        storeWritten(pdu, text);
        return;
    }
    recordSent(pdu, promptTextMode ? 0 : promptLength, text);
    // Once the command count reaches closeAfter, every finished send asks for the line to close,
    // refused sends included.
    if (opt.closeAfter > 0 && commands >= opt.closeAfter && closeRequested) closeRequested();
}

// AT+CMGW: kept in the write memory with its stat, sent later by AT+CMSS.
void ModemEngine::storeWritten(const QByteArray& pdu, const QString& text)
{
    Stored st;
    st.stat = promptStat;
    // Text mode gets its length by building the submit PDU again; PDU mode keeps the announced
    // length.
    st.pdu = {pdu, promptTextMode ? buildSubmit(promptNumber, text).tpduLength : promptLength};
    st.number = promptNumber;
    st.text = text;
    st.time = QDateTime::currentDateTime();
    // Stored in the write memory; index 0 means it is full.
    const int index = storeInto(cpms[1], st);
    if (index == 0) {
        finish(cms(322));
        return;
    }
    info("+CMGW: " + QString::number(index));
    finish({});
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
    // Closing the line takes precedence over failing. A negative counter never runs down, so
    // closeOnSends(-1) closes on every send and closeOnSends(2) on the next two; failSendsLeft
    // works the same way.
    if (closeOnSendsLeft != 0 && closeRequested) {
        if (closeOnSendsLeft > 0) --closeOnSendsLeft;
        ++failedCount;
        // No final result is sent before the line closes; refused gets -1 for a lost line instead
        // of an error code.
        suppressReply = true;
        if (refused) refused(-1);
        closeRequested();
        return;
    }
    const bool failThis = failSendsLeft != 0;
    if (failSendsLeft > 0) --failSendsLeft;
    // submittedCount counts refused submissions too, so failMessage 3 refuses the third attempt
    // whatever became of the first two.
    if (failThis || (opt.failMessage > 0 && submittedCount == opt.failMessage)) {
        ++failedCount;
        if (refused) refused(failThis ? failSendsCode : opt.failCode);
        finish(cms(failThis ? failSendsCode : opt.failCode));
        return;
    }
    const int reference = nextReference;
    // References wrap 255 to 0; sent keeps the last 256 so injectStatusReport can find the
    // recipient and time.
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
    if (c.test()) return {};
    if (!c.set()) return cms(302);
    if (!simReady()) return simCheckCms();
    int index = 0;
    if (!toInt(c.args.value(0), &index) || index < 1 || index > total(cpms[1])) return cms(321);
    Stored* s = slot(cpms[1], index);
    // Only stat 2 or 3, messages the terminal stored for sending, can be sent; received messages
    // give cms(321).
    if (!s || s->stat < 2) return cms(321);
    QByteArray pdu = s->pdu.hex;
    promptNumber = s->number;
    if (c.args.size() > 1 && !c.args[1].isEmpty())
        promptNumber = decodeText(c.args[1]);  // TS 27.005 3.5.2: <da> replaces the stored address
    // With no stored or given number, the recipient is read from the stored PDU.
    if (promptNumber.isEmpty()) promptNumber = readSubmit(pdu).recipient;
    const int failedBefore = failedCount;
    promptWrite = true;  // recordSent answers +CMSS instead of +CMGS
    recordSent(pdu, s->pdu.tpduLength, s->text);
    promptWrite = false;
    // recordSent raises failedCount when it refuses or closes, so only a successful send marks the
    // message sent.
    if (failedCount == failedBefore) s->stat = 3;  // STO SENT
    // recordSent has already sent the final result.
    return {Result::Pending, 0};
}

}  // namespace qpsim
