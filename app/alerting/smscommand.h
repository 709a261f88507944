// Commands administrators send by SMS, and the comparison of phone numbers that tells an administrator from
// anyone else. Pure functions of their text, with no state: the fuzz target and the tests call them
// directly; TSmsCommands (smscommands.h) acts on what they return.
//
// A command is one word, Latin or Cyrillic, in any letter case, with its argument (MUTE's minutes) and, when
// the command PIN is set, the PIN as the last word. Words are split at blanks, at punctuation and where
// letters run into digits ("ack1234", "ACK,1234" are "ACK 1234"); a PIN is right only as a whole word
// ("MUTE 10 43210" does not carry the PIN 4321):
//
//   STATUS  / СТАТУС            what is failing now
//   ACK     / ПРИНЯТО [PIN]     reminders stop for the connections failing now
//   MUTE N  / ТИХО N [PIN]      no connection alerts for N minutes (1..1440)
//   UNMUTE  / ГРОМКО [PIN]      the mute ends now
//   HELP    / ПОМОЩЬ            the list of words; also the answer to anything else
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace qp {

enum class TSmsCommandKind { Help, Status, Ack, Mute, Unmute };

struct TSmsCommand {
    TSmsCommandKind kind = TSmsCommandKind::Help;
    // False when the text is no command (or MUTE without a valid number of minutes): the answer is HELP.
    bool recognised = false;
    int minutes = 0;  // MUTE: 1..kMaxMuteMinutes
    // The last word after the command's own words: where the PIN goes. Empty when there is none.
    QString pinWord;
    // Every word of the text as received, split at blanks and line breaks.
    QStringList words;
};

inline constexpr int kMaxMuteMinutes = 1440;

TSmsCommand ParseSmsCommand(QStringView aText);

// Whether the command changes the alert state (ACK, MUTE, UNMUTE): those need the PIN when one is set.
bool NeedsPin(const TSmsCommand& aCommand);

// The command as the log shows it: for a recognised command its own words in their Latin form ("MUTE 30"),
// and "PIN ***" when a PIN word came with it; otherwise the words received with every word holding aPin
// shown as "***", at most 40 characters of whole words. Never holds aPin.
QString LoggedWords(const TSmsCommand& aCommand, QStringView aPin);

// aText with every occurrence of aPin shown as "***" (nothing changed when aPin is empty). Never holds aPin.
QString MaskPin(QStringView aText, QStringView aPin);

// A received text read with the command PIN aPin (empty: none): the command, whether the PIN came right,
// and the words the log may show.
struct TSmsCommandRead {
    TSmsCommand command;
    bool pinRight = false;  // the PIN word equals aPin (always false when aPin is empty)
    QString logged;         // LoggedWords: never aPin, glued or not
};
TSmsCommandRead ReadSmsCommand(QStringView aText, QStringView aPin);

// Whether a received text starts like one of the texts this program sends (an alert, a reply, the daily
// text): an auto-reply or the program's own text coming back, never answered (no reply loop).
bool LooksLikeOwnText(QStringView aText);

// Whether a sender's type of address (TS 23.040 9.1.2.5) is a number an administrator can have: type of
// number international (001) or national (010), numbering plan ISDN/telephone (0001). An alphanumeric
// sender (101) or a number of unknown type never is, whatever its characters.
bool IsSubscriberAddressType(quint8 aTypeOfAddress);
// The received number as a dial string: an international number (type 001) gets its "+" back.
QString SenderDialString(QStringView aPhone, quint8 aTypeOfAddress);

// The international digits of a phone number: blanks and one leading "+" removed, and the national form
// "8" + 10 digits written "7" + the same 10 digits. Empty when anything but digits remains (an alphanumeric
// sender, a number with other signs) or nothing does.
QString InternationalDigits(QStringView aNumber);

// True when both numbers have the same non-empty international digits.
bool SameSubscriber(QStringView aLeft, QStringView aRight);

// Whether two PINs are equal, comparing every character whatever the first difference is.
bool PinMatches(QStringView aGiven, QStringView aPin);

}  // namespace qp
