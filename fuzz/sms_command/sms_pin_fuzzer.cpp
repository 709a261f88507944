// Fuzz target: the command path's PIN rules with the PIN planted in the text, glued to words or not. The
// first bytes make the PIN (4 to 8 digits, or any characters), the rest is the text (UTF-8). For every form
// of the text with the PIN in it: the words the log shows never hold the PIN, the PIN counts as right only
// as a whole word after the command's own words, and a PIN that is only the start of a word
// ("MUTE 10 43210" with 4321) is never accepted.
#include "app/alerting/smscommand.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool aCondition)
{
    if (!aCondition) std::abort();
}

void CheckForm(const QString& aText, const QString& aPin)
{
    const qp::TSmsCommandRead r = qp::ReadSmsCommand(aText, aPin);
    Check(!r.logged.contains(aPin));
    Check(!r.pinRight || (r.command.recognised && r.command.pinWord == aPin));
    // What an unknown sender's entry shows: the text with the PIN taken out, then cut.
    Check(!qp::MaskPin(qp::MaskPin(aText, aPin).left(40), aPin).contains(aPin));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 2) return 0;
    // Byte 0: the PIN's length and kind; then its characters.
    const size_t length = 4 + (aData[0] & 0x03) + ((aData[0] >> 2) & 0x01) * 4;  // 4..11
    if (aSize < 1 + length) return 0;
    QString pin;
    const bool digits = (aData[0] & 0x80) == 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = aData[1 + i];
        pin += digits ? QChar(u'0' + b % 10) : QChar(char16_t(b < 0x21 ? 0x21 + b : b));  // no blank inside a PIN
    }
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(aData + 1 + length), qsizetype(aSize - 1 - length));
    const QStringList commands{QStringLiteral("ACK"),    QStringLiteral("ack"),    QStringLiteral("MUTE 10"),
                               QStringLiteral("тихо 5"), QStringLiteral("UNMUTE"), QStringLiteral("STATUS")};
    const QStringList glue{
        QString(),           QStringLiteral(" "),     QStringLiteral(","), QStringLiteral("."), QStringLiteral("\n"),
        QStringLiteral(":"), QStringLiteral("\u00a0")};
    CheckForm(text, pin);
    for (const QString& g : glue) {
        CheckForm(text + g + pin, pin);
        CheckForm(pin + g + text, pin);
        CheckForm(text + g + pin + text, pin);
        for (const QString& c : commands) {
            CheckForm(c + g + pin, pin);
            CheckForm(c + g + pin + text, pin);
            CheckForm(c + g + text + g + pin, pin);
        }
    }
    // The PIN as the start of a longer word, or with more after it, is never the PIN.
    if (digits) {
        for (const QString& tail : {QStringLiteral("0"), QStringLiteral("9"), pin}) {
            const qp::TSmsCommandRead r = qp::ReadSmsCommand(QStringLiteral("MUTE 10 ") + pin + tail, pin);
            Check(!r.pinRight);
            Check(!r.logged.contains(pin));
        }
        // "MUTE <PIN>": the PIN is no number of minutes.
        const qp::TSmsCommandRead m = qp::ReadSmsCommand(QStringLiteral("MUTE ") + pin, pin);
        Check(!m.pinRight && !m.logged.contains(pin));
    }
    // A PIN of digits as a whole word after a command is accepted, whatever glues it.
    if (digits)
        for (const QString& g : {QStringLiteral(" "), QStringLiteral(","), QStringLiteral("\n")}) {
            const qp::TSmsCommandRead r = qp::ReadSmsCommand(QStringLiteral("MUTE 10") + g + pin, pin);
            Check(r.pinRight && r.command.minutes == 10);
            Check(qp::ReadSmsCommand(QStringLiteral("ack") + pin, pin).pinRight);
        }
    return 0;
}
