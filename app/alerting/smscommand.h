// Commands administrators send by SMS, and the comparison of phone numbers that tells an administrator from
// anyone else. Pure functions of their text, with no state: the fuzz target and the tests call them
// directly; TSmsCommands (smscommands.h) acts on what they return.
//
// A command is one word, Latin or Cyrillic, in any letter case, with its argument (MUTE's minutes) and, when
// the command PIN is set, the PIN as the last word:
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
    int minutes = 0;        // MUTE: 1..kMaxMuteMinutes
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
// never the PIN word; otherwise the words received with every word equal to aPin left out, at most
// 40 characters of whole words.
QString LoggedWords(const TSmsCommand& aCommand, QStringView aPin);

// The international digits of a phone number: blanks and one leading "+" removed, and the national form
// "8" + 10 digits written "7" + the same 10 digits. Empty when anything but digits remains (an alphanumeric
// sender, a number with other signs) or nothing does.
QString InternationalDigits(QStringView aNumber);

// True when both numbers have the same non-empty international digits.
bool SameSubscriber(QStringView aLeft, QStringView aRight);

// Whether two PINs are equal, comparing every character whatever the first difference is.
bool PinMatches(QStringView aGiven, QStringView aPin);

}  // namespace qp
