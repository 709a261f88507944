// Message files of the outgoing folder ("*.sms"), as other programs write them: line 1 the recipient's
// number, line 2 the message text, line 3 present (its content and every further line are ignored).
//
// Text: a byte-order mark selects UTF-16 LE, UTF-16 BE or UTF-8; without one, valid UTF-8 is read as UTF-8
// and anything else as windows-1251 (DecodeText). A NUL character ends the text. Lines end with CR LF, LF
// or CR; a line break at the very end does not start a further line. Lines are used exactly as read.
#pragma once

#include "app/core/textcodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qp {

// A message file larger than this is refused (left in the folder); a smaller one is read whole, so its
// first three lines are used whatever their length.
inline constexpr qint64 kMessageFileSizeLimit = 1024 * 1024;

enum class TMessageReadFault {
    None,
    Unreadable,  // missing, no rights, a read error
    NotRegular,  // a symbolic or hard link, a folder, a named pipe, a device: never followed or read
    TooLarge,    // over kMessageFileSizeLimit
};

struct TMessageFileRead {
    TMessageReadFault fault = TMessageReadFault::None;
    QString error;      // when !ok(): which file and why it could not be read
    QStringList lines;  // when ok()
    TTextEncoding encoding = TTextEncoding::Utf8;

    bool ok() const { return fault == TMessageReadFault::None; }
};

// Reads the file at aPath whole and splits it into lines. Only a regular file is read: the path is opened
// without following a symbolic link and without waiting for a pipe's writer, and the opened descriptor is
// checked, so a file swapped for a link or a pipe between a check and the open is refused too (someone who
// may write the folder must not make the service read and text a file of its choosing). A file with more
// than one name (a hard link to a file elsewhere) is refused for the same reason.
TMessageFileRead ReadMessageFile(const QString& aPath);

// The decoding and line split of ReadMessageFile on bytes already read. aCutShort says the bytes stop at
// the read limit, so that a character cut in two there (a UTF-8 sequence, half a UTF-16 unit) is dropped
// instead of spoiling the detection or the text.
QStringList DecodeMessageLines(const QByteArray& aBytes, bool aCutShort = false, TTextEncoding* aDetected = nullptr);

// Splits text into lines at CR LF, LF and CR; a line break at the very end does not start a further line
// (so "" has no lines and "\r\n" has one empty line).
QStringList SplitMessageLines(QStringView aText);

enum class TMessageFault {
    None,
    FewerThanThreeLines,  // cannot be a message file
    EmptyNumber,          // line 1 empty: not a message (left in the folder without an entry)
    EmptyText,            // line 2 empty: likewise
};

struct TMessageFileContent {
    TMessageFault fault = TMessageFault::None;
    QString number;  // line 1, when fault is None
    QString text;    // line 2, when fault is None
};

// The message in the lines of a message file, or why they hold none. Fewer than three lines is checked
// first: a two-line file with an empty second line is FewerThanThreeLines.
TMessageFileContent MessageFromLines(const QStringList& aLines);

}  // namespace qp
