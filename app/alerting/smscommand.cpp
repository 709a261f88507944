#include "app/alerting/smscommand.h"

#include <QRegularExpression>

#include <array>

namespace qp {

namespace {

struct TCommandWord {
    const char16_t* word;  // upper case
    TSmsCommandKind kind;
};

// Latin and Cyrillic spellings; the first row of a kind is its Latin form, the one the log shows.
constexpr std::array<TCommandWord, 11> kWords{{
    {u"STATUS", TSmsCommandKind::Status},
    {u"ACK", TSmsCommandKind::Ack},
    {u"MUTE", TSmsCommandKind::Mute},
    {u"UNMUTE", TSmsCommandKind::Unmute},
    {u"HELP", TSmsCommandKind::Help},
    {u"СТАТУС", TSmsCommandKind::Status},
    {u"ПРИНЯТО", TSmsCommandKind::Ack},
    {u"ПРИНЯЛ", TSmsCommandKind::Ack},
    {u"ТИХО", TSmsCommandKind::Mute},
    {u"ГРОМКО", TSmsCommandKind::Unmute},
    {u"ПОМОЩЬ", TSmsCommandKind::Help},
}};

QString LatinWord(TSmsCommandKind aKind)
{
    for (const TCommandWord& w : kWords)
        if (w.kind == aKind) return QString::fromUtf16(w.word);
    return QString();
}

// Words of the command itself before the PIN: MUTE has its minutes.
qsizetype OwnWords(TSmsCommandKind aKind) { return aKind == TSmsCommandKind::Mute ? 2 : 1; }

constexpr qsizetype kLoggedTextMax = 40;

// Punctuation a phone user may put between a command's words.
bool IsSeparator(QChar aCh)
{
    switch (aCh.unicode()) {
    case u',':
    case u';':
    case u'.':
    case u':':
    case u'!':
    case u'?':
    case u'/':
    case u'=': return true;
    default: return false;
    }
}

const QString kPinShown = QStringLiteral("PIN ***");

}  // namespace

TSmsCommand ParseSmsCommand(QStringView aText)
{
    TSmsCommand c;
    // Blanks, tabs and line breaks of any kind separate words (a phone may send a line break or a
    // no-break space), and so do punctuation ("ACK,1234") and letters running into digits ("ack1234",
    // "MUTE30"). Digits running into letters stay one word: "30m" is no number of minutes.
    QString word;
    for (QChar ch : aText) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control || IsSeparator(ch)) {
            if (!word.isEmpty()) c.words << word;
            word.clear();
            continue;
        }
        if (ch.isDigit() && !word.isEmpty() && word.back().isLetter()) {
            c.words << word;
            word.clear();
        }
        word += ch;
    }
    if (!word.isEmpty()) c.words << word;
    if (c.words.isEmpty()) return c;

    const QString first = c.words[0].toUpper();
    bool known = false;
    for (const TCommandWord& w : kWords)
        if (first == QStringView(w.word)) {
            c.kind = w.kind;
            known = true;
            break;
        }
    if (!known) return c;

    if (c.kind == TSmsCommandKind::Mute) {
        // Digits only: "30", not "+30", "30m" or "3e1".
        const QString n = c.words.size() > 1 ? c.words[1] : QString();
        bool digits = !n.isEmpty() && n.size() <= 4;
        for (QChar ch : n) digits = digits && ch >= u'0' && ch <= u'9';
        const int minutes = digits ? n.toInt() : 0;
        if (minutes < 1 || minutes > kMaxMuteMinutes) {
            c.kind = TSmsCommandKind::Help;
            return c;
        }
        c.minutes = minutes;
    }
    c.recognised = true;
    if (c.words.size() > OwnWords(c.kind)) c.pinWord = c.words.last();
    return c;
}

bool NeedsPin(const TSmsCommand& aCommand)
{
    return aCommand.recognised && (aCommand.kind == TSmsCommandKind::Ack || aCommand.kind == TSmsCommandKind::Mute ||
                                   aCommand.kind == TSmsCommandKind::Unmute);
}

QString MaskPin(QStringView aText, QStringView aPin)
{
    QString out = aText.toString();
    if (aPin.isEmpty()) return out;
    out.replace(aPin.toString(), QStringLiteral("***"));
    // A PIN of asterisks (or one the replacement joins again) leaves nothing to show.
    return out.contains(aPin) ? QStringLiteral("***") : out;
}

QString LoggedWords(const TSmsCommand& aCommand, QStringView aPin)
{
    if (aCommand.recognised) {
        QString out = LatinWord(aCommand.kind);
        if (aCommand.kind == TSmsCommandKind::Mute) out += u' ' + QString::number(aCommand.minutes);
        if (!aCommand.pinWord.isEmpty()) out += u' ' + kPinShown;
        return MaskPin(out, aPin);
    }
    // Whole words only: a word cut short could be a PIN cut short.
    QString out;
    for (const QString& word : aCommand.words) {
        const QString w = !aPin.isEmpty() && word.contains(aPin) ? kPinShown : word;
        if (out.size() + (out.isEmpty() ? 0 : 1) + w.size() > kLoggedTextMax) break;
        if (!out.isEmpty()) out += u' ';
        out += w;
    }
    return MaskPin(out, aPin);
}

TSmsCommandRead ReadSmsCommand(QStringView aText, QStringView aPin)
{
    TSmsCommandRead r;
    r.command = ParseSmsCommand(aText);
    TSmsCommand& c = r.command;
    // "MUTE 1234" with the PIN 1234: the last word is the PIN, not the minutes; MUTE lacks its minutes.
    if (!aPin.isEmpty() && c.recognised && c.kind == TSmsCommandKind::Mute && c.pinWord.isEmpty() &&
        PinMatches(c.words.value(1), aPin)) {
        c.recognised = false;
        c.kind = TSmsCommandKind::Help;
        c.minutes = 0;
    }
    r.pinRight = c.recognised && PinMatches(c.pinWord, aPin);
    r.logged = LoggedWords(c, aPin);
    return r;
}

bool LooksLikeOwnText(QStringView aText)
{
    // The heads of the alerts, the replies and the daily text ("Quellpost работает. ..."), as sent.
    static const QStringList kHeads{
        QStringLiteral("False:"),    QStringLiteral("True:"),    QStringLiteral("OK:"),
        QStringLiteral("Quellpost"), QStringLiteral("ACK:"),     QStringLiteral("MUTE до"),
        QStringLiteral("UNMUTE:"),   QStringLiteral("Команды:"), QStringLiteral("Команда отклонена")};
    // A queued text goes out with its queue time in front ("05:12 13.12 False:...").
    static const QRegularExpression kQueued(QStringLiteral("^\\d\\d:\\d\\d \\d\\d\\.\\d\\d "));
    QStringView text = aText.trimmed();
    if (const auto m = kQueued.match(text.toString()); m.hasMatch()) text = text.mid(m.capturedLength());
    for (const QString& head : kHeads)
        if (text.startsWith(head, Qt::CaseInsensitive)) return true;
    return false;
}

bool IsSubscriberAddressType(quint8 aTypeOfAddress)
{
    const int typeOfNumber = (aTypeOfAddress >> 4) & 0x07;
    const int numberingPlan = aTypeOfAddress & 0x0F;
    return (typeOfNumber == 1 || typeOfNumber == 2) && numberingPlan == 1;
}

QString SenderDialString(QStringView aPhone, quint8 aTypeOfAddress)
{
    const bool international = ((aTypeOfAddress >> 4) & 0x07) == 1;
    if (international && !aPhone.startsWith(u'+')) return u'+' + aPhone.toString();
    return aPhone.toString();
}

QString InternationalDigits(QStringView aNumber)
{
    QString digits;
    bool plus = false;
    for (QChar ch : aNumber) {
        if (ch.isSpace()) continue;
        if (ch == u'+' && digits.isEmpty() && !plus) {
            plus = true;
            continue;
        }
        if (ch < u'0' || ch > u'9') return QString();
        digits += ch;
    }
    // The national trunk prefix "8" stands for the country code 7 (8 916 123-45-67 is +7 916 123-45-67).
    // A number written with "+" is international already: +81 3 1234 5678 is not +7 13 1234 5678.
    if (!plus && digits.size() == 11 && digits[0] == u'8') digits[0] = u'7';
    return digits;
}

bool SameSubscriber(QStringView aLeft, QStringView aRight)
{
    const QString left = InternationalDigits(aLeft);
    return !left.isEmpty() && left == InternationalDigits(aRight);
}

bool PinMatches(QStringView aGiven, QStringView aPin)
{
    // The time taken does not tell how many leading characters were right.
    const qsizetype n = std::max(aGiven.size(), aPin.size());
    char16_t diff = aGiven.size() == aPin.size() ? 0 : 1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t a = i < aGiven.size() ? aGiven[i].unicode() : 0;
        const char16_t b = i < aPin.size() ? aPin[i].unicode() : 0;
        diff |= char16_t(a ^ b);
    }
    return diff == 0 && !aPin.isEmpty();
}

}  // namespace qp
