// utils.ini: a small INI reader and writer that changes only what it is told to. Sections are "[Name]"
// lines, settings "Key=Value" lines; section and key names are compared without regard to letter case, as
// the Windows profile functions do, and blanks around names and values (spaces, tabs and the other
// control characters) are not part of them; quotes are not removed from a value. Every other
// line (comments starting with ';', blank lines, lines it cannot read) is kept as it was, and so are the
// keys nobody asks for, their order and the file's line ends. Loading and saving back unchanged gives the
// same bytes.
//
// Lines it cannot read and keeps unread: a line without '=', a line starting with '[' that has no ']',
// a "=value" line without a key, and every key line before the first section.
#pragma once

#include "app/core/textcodec.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace qp {

class TIniFile {
public:
    struct TEntry {
        QString section;
        QString key;
        QString value;
        bool operator==(const TEntry&) const = default;
    };

    // An empty file: UTF-8 without a byte-order mark, LF line ends (the form a new file is written in).
    TIniFile() = default;

    // Reads aPath, replacing what this object held. A file that does not exist is an empty INI (true).
    // A path that exists but cannot be read (no rights, a folder, a named pipe or device, over 1 MiB, a
    // read error): false, *aError names the file and the reason, and this object is left empty.
    bool Load(const QString& aPath, QString* aError = nullptr);
    // The same from bytes already read: the encoding is detected as DecodeText does, the line-end style
    // from the first line end (CR LF or LF).
    void LoadFromBytes(const QByteArray& aBytes);

    // The value of aKey in aSection, or aDefault when there is no such key. The first section of that
    // name holding the key is used, the first such key in it.
    QString ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const;
    bool KeyExists(const QString& aSection, const QString& aKey) const;

    // Sets aKey in aSection to aValue. An existing key keeps its line, its spelling and the blanks around
    // '='; a new key goes after the last non-blank line of the first section of that name; a new section
    // goes to the end of the file, after a blank line. Returns false and changes nothing when the pair
    // cannot be written as one line that reads back as this key: an empty or blank-edged section or key,
    // ']' in a section name, '=' or a leading '[' or ';' in a key, or a line break or NUL anywhere.
    bool WriteString(const QString& aSection, const QString& aKey, const QString& aValue);

    // Every readable key in file order (the ones ReadString can find and the hidden duplicates alike).
    QList<TEntry> Entries() const;

    // The file's bytes in the encoding it was read in. A windows-1251 file that now holds a character the
    // code page lacks is written as UTF-8 with a byte-order mark instead, so that nothing is lost and the
    // mark tells the next reader how to read it; Encoding() then says so. (The same happens in the rare
    // case that its windows-1251 bytes would read back as valid UTF-8.)
    QByteArray ToBytes();

    // Writes atomically: a temporary file beside aPath, flushed to disk, renamed over the old one. A file
    // that did not exist is created readable and writable by its owner only (it can hold a SIM PIN); an
    // existing one keeps its permissions. On failure *aError names the file and the reason and the old
    // file is untouched.
    bool Save(const QString& aPath, QString* aError = nullptr);

    TTextEncoding Encoding() const { return fEncoding; }
    bool CrLf() const { return fCrLf; }

private:
    struct TLine {
        enum TKind { Other, Header, Key };
        QString text;      // without its line end
        QString end;       // "\r\n", "\n", or "" for a last line without a line end
        int section = -1;  // index into fSectionNames of the section the line is in; -1 before the first
        TKind kind = Other;
        QString name;           // Header: the section name; Key: the key name (both without edge blanks)
        qsizetype valueAt = 0;  // Key: where the value starts in text (after '=' and the blanks after it)
    };

    static TLine ParseLine(const QString& aText);
    static QString ValueOf(const TLine& aLine);
    qsizetype FindKeyLine(const QString& aSection, const QString& aKey) const;
    QString NewLineEnd() const { return fCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n"); }

    QList<TLine> fLines;
    QList<QString> fSectionNames;  // one per header line, in file order
    TTextEncoding fEncoding = TTextEncoding::Utf8;
    bool fCrLf = false;
};

// Value conversions of the settings file.
// Boolean: any decimal number (non-zero is true) or True/False in any letter case; anything else, the empty
// text and blanks included, is a conversion error (nothing).
std::optional<bool> IniToBool(const QString& aText);
// Integer: an optionally signed decimal number that fits an int; anything else, blanks included, is nothing.
std::optional<int> IniToInt(const QString& aText);
// "-1" for true, "0" for false.
QString IniFromBool(bool aValue);

}  // namespace qp
