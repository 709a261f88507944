// Fuzz target: arbitrary bytes (UTF-8) as an incoming message's text and a sender's number, cut at the
// first NUL byte (number first). Beyond "no crash, no undefined behaviour" it checks what the rest of the
// program relies on: MUTE's minutes are in range, only recognised commands carry a PIN word, the logged
// words never hold the PIN, and the number comparison is a well-behaved equality.
#include "app/alerting/smscommand.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool aCondition)
{
    if (!aCondition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const char* bytes = reinterpret_cast<const char*>(aData);
    const void* nul = std::memchr(bytes, 0, aSize);
    const size_t cut = nul ? size_t(static_cast<const char*>(nul) - bytes) : 0;
    const QString number = QString::fromUtf8(bytes, qsizetype(cut));
    const QString text = QString::fromUtf8(bytes + (nul ? cut + 1 : 0), qsizetype(nul ? aSize - cut - 1 : aSize));

    for (const QString& input : {text, number}) {
        const qp::TSmsCommand c = qp::ParseSmsCommand(input);
        if (c.kind == qp::TSmsCommandKind::Mute)
            Check(c.recognised && c.minutes >= 1 && c.minutes <= qp::kMaxMuteMinutes);
        else
            Check(c.minutes == 0);
        Check(c.recognised || c.pinWord.isEmpty());
        Check(c.recognised || c.kind == qp::TSmsCommandKind::Help);
        for (const QString& w : c.words) Check(!w.isEmpty());
        // The PIN an administrator sent is never in the log, right or wrong.
        const QString pin = c.pinWord.isEmpty() ? QStringLiteral("1234") : c.pinWord;
        const QString logged = qp::LoggedWords(c, pin);
        Check(logged.size() <= 40 || c.recognised);
        // A recognised command is logged as its own words: the command, MUTE's minutes, "PIN ***" for a PIN
        // word that came with it; any of them equal to the PIN shows as "***".
        static const QRegularExpression kOwnWords(
            QStringLiteral("^(STATUS|ACK|MUTE|UNMUTE|HELP|\\*\\*\\*)( ([0-9]+|PIN|\\*\\*\\*))*$"));
        if (c.recognised) Check(kOwnWords.match(logged).hasMatch());
        Check(!logged.split(u' ').contains(pin));
        Check(qp::PinMatches(pin, pin));
    }

    const QString a = qp::InternationalDigits(number);
    const QString b = qp::InternationalDigits(text);
    for (const QString& d : {a, b}) {
        for (QChar ch : d) Check(ch >= u'0' && ch <= u'9');
        Check(d.isEmpty() || qp::InternationalDigits(QStringLiteral("+") + d) == d);
    }
    Check(qp::SameSubscriber(number, text) == qp::SameSubscriber(text, number));
    Check(qp::SameSubscriber(number, text) == (!a.isEmpty() && a == b));
    Check(qp::SameSubscriber(number, number) == !a.isEmpty());
    return 0;
}
