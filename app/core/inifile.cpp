#include "app/core/inifile.h"

#include "app/core/suppliedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qp {

namespace {

// Blanks around names and values: space, tab and the other control characters.
bool IsBlank(QChar c) { return c.unicode() <= 0x20; }

QString TrimBlanks(QStringView aText)
{
    qsizetype b = 0, e = aText.size();
    while (b < e && IsBlank(aText[b])) ++b;
    while (e > b && IsBlank(aText[e - 1])) --e;
    return aText.mid(b, e - b).toString();
}

bool HasBlankEdge(const QString& aText)
{
    return !aText.isEmpty() && (IsBlank(aText.front()) || IsBlank(aText.back()));
}

bool HasLineBreak(const QString& aText)
{
    return aText.contains(QLatin1Char('\n')) || aText.contains(QLatin1Char('\r'));
}

// Bytes outside ASCII that are valid UTF-8: DecodeText would not read them as windows-1251.
bool ReadsAsUtf8(const QByteArray& aBytes)
{
    return std::any_of(aBytes.begin(), aBytes.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }) &&
           IsValidUtf8(aBytes);
}

bool SameName(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

#ifdef Q_OS_UNIX
// After a rename the folder entry itself must reach the disk too.
void SyncFolderOf(const QString& aPath)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(aPath).absolutePath());
    int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}
#else
void SyncFolderOf(const QString&) {}
#endif

}  // namespace

TIniFile::TLine TIniFile::ParseLine(const QString& aText)
{
    TLine line;
    line.text = aText;
    const QString t = TrimBlanks(aText);
    if (t.isEmpty() || t.front() == QLatin1Char(';')) return line;  // blank line or comment
    if (t.front() == QLatin1Char('[')) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0) return line;  // "[Name" without its bracket: kept, not a section
        line.kind = TLine::Header;
        line.name = TrimBlanks(QStringView(t).mid(1, close - 1));
        return line;
    }
    const qsizetype eq = aText.indexOf(QLatin1Char('='));
    if (eq < 0) return line;
    QString key = TrimBlanks(QStringView(aText).left(eq));
    if (key.isEmpty()) return line;
    line.kind = TLine::Key;
    line.name = key;
    qsizetype v = eq + 1;
    while (v < aText.size() && IsBlank(aText[v])) ++v;
    line.valueAt = v;
    return line;
}

QString TIniFile::ValueOf(const TLine& aLine) { return TrimBlanks(QStringView(aLine.text).mid(aLine.valueAt)); }

void TIniFile::LoadFromBytes(const QByteArray& aBytes)
{
    fLines.clear();
    fSectionNames.clear();
    const QString text = DecodeText(aBytes, &fEncoding);
    fCrLf = false;
    bool endSeen = false;
    int section = -1;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype nl = text.indexOf(QLatin1Char('\n'), from);
        QString body, end;
        if (nl < 0) {
            body = text.mid(from);
            from = text.size();
        } else {
            body = text.mid(from, nl - from);
            end = QStringLiteral("\n");
            if (body.endsWith(QLatin1Char('\r'))) {
                body.chop(1);
                end = QStringLiteral("\r\n");
            }
            from = nl + 1;
            if (!endSeen) {
                fCrLf = end.size() == 2;
                endSeen = true;
            }
        }
        TLine line = ParseLine(body);
        line.end = end;
        if (line.kind == TLine::Header) {
            fSectionNames.append(line.name);
            section = static_cast<int>(fSectionNames.size() - 1);
        } else if (line.kind == TLine::Key && section < 0) {
            line.kind = TLine::Other;  // a key before any section belongs to none: kept, not readable
            line.name.clear();
        }
        line.section = section;
        fLines.append(std::move(line));
    }
}

bool TIniFile::Load(const QString& aPath, QString* aError)
{
    *this = TIniFile();
    const QFileInfo info(aPath);
    if (!info.exists() && !info.isSymLink()) return true;
    auto fail = [&](const QString& aReason) {
        if (aError) *aError = QStringLiteral("Не удаётся прочитать файл настроек \"%1\": %2").arg(aPath, aReason);
        return false;
    };
    // A named pipe or a device put in its place must not hold up the start, nor a huge file fill memory.
    const TFileRead file = ReadRegularFile(aPath);
    if (!file.ok()) return fail(FileReadFaultText(file));
    LoadFromBytes(file.bytes);
    return true;
}

qsizetype TIniFile::FindKeyLine(const QString& aSection, const QString& aKey) const
{
    if (aSection.isEmpty() || aKey.isEmpty()) return -1;
    for (qsizetype i = 0; i < fLines.size(); ++i) {
        const TLine& l = fLines[i];
        if (l.kind == TLine::Key && SameName(l.name, aKey) && SameName(fSectionNames[l.section], aSection)) return i;
    }
    return -1;
}

QString TIniFile::ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const
{
    const qsizetype i = FindKeyLine(aSection, aKey);
    return i < 0 ? aDefault : ValueOf(fLines[i]);
}

bool TIniFile::KeyExists(const QString& aSection, const QString& aKey) const
{
    return FindKeyLine(aSection, aKey) >= 0;
}

bool TIniFile::WriteString(const QString& aSection, const QString& aKey, const QString& aValue)
{
    if (aSection.isEmpty() || HasBlankEdge(aSection) || HasLineBreak(aSection) || aSection.contains(QLatin1Char(']')))
        return false;
    if (aKey.isEmpty() || HasBlankEdge(aKey) || HasLineBreak(aKey) || aKey.contains(QLatin1Char('=')) ||
        aKey.front() == QLatin1Char('[') || aKey.front() == QLatin1Char(';'))
        return false;
    if (HasLineBreak(aValue)) return false;

    if (const qsizetype i = FindKeyLine(aSection, aKey); i >= 0) {
        TLine& l = fLines[i];
        if (QStringView(l.text).mid(l.valueAt) == aValue) return true;
        l.text = l.text.left(l.valueAt) + aValue;  // keeps the key's spelling and the blanks around '='
        return true;
    }

    TLine key = ParseLine(aKey + QLatin1Char('=') + aValue);
    int section = -1;
    for (qsizetype s = 0; s < fSectionNames.size(); ++s)
        if (SameName(fSectionNames[s], aSection)) {
            section = static_cast<int>(s);
            break;
        }

    if (section >= 0) {
        // After the last non-blank line of the section (its header at least), so that the blank lines
        // that separate it from the next section stay where they are.
        qsizetype after = -1;
        for (qsizetype i = 0; i < fLines.size(); ++i) {
            const TLine& l = fLines[i];
            if (l.section != section) continue;
            if (l.kind == TLine::Header || !TrimBlanks(l.text).isEmpty()) after = i;
        }
        key.section = section;
        if (fLines[after].end.isEmpty()) {  // the file's last line, without a line end: keep it that way
            fLines[after].end = NewLineEnd();
        } else {
            key.end = NewLineEnd();
        }
        fLines.insert(after + 1, std::move(key));
        return true;
    }

    if (!fLines.isEmpty()) {
        if (fLines.back().end.isEmpty()) fLines.back().end = NewLineEnd();
        if (!TrimBlanks(fLines.back().text).isEmpty()) {
            TLine blank;
            blank.end = NewLineEnd();
            blank.section = fLines.back().section;
            fLines.append(blank);
        }
    }
    TLine header = ParseLine(QLatin1Char('[') + aSection + QLatin1Char(']'));
    fSectionNames.append(header.name);
    header.section = key.section = static_cast<int>(fSectionNames.size() - 1);
    header.end = key.end = NewLineEnd();
    fLines.append(std::move(header));
    fLines.append(std::move(key));
    return true;
}

QList<TIniFile::TEntry> TIniFile::Entries() const
{
    QList<TEntry> out;
    for (const TLine& l : fLines)
        if (l.kind == TLine::Key) out.append({fSectionNames[l.section], l.name, ValueOf(l)});
    return out;
}

QByteArray TIniFile::ToBytes()
{
    QString text;
    for (const TLine& l : fLines) text += l.text + l.end;
    bool exact = true;
    QByteArray bytes = EncodeText(text, fEncoding, &exact);
    // A windows-1251 file stays windows-1251 while the code page holds every character. When it cannot (a
    // folder name in another script, say) the file becomes UTF-8 with a byte-order mark rather than lose
    // them; so it does when its bytes would by chance form valid UTF-8 (only text outside ASCII), which
    // the next read would take for UTF-8.
    if (fEncoding == TTextEncoding::Windows1251 && (!exact || ReadsAsUtf8(bytes))) {
        fEncoding = TTextEncoding::Utf8Bom;
        bytes = EncodeText(text, fEncoding);
    }
    return bytes;
}

bool TIniFile::Save(const QString& aPath, QString* aError)
{
    auto fail = [&](const QString& aReason) {
        if (aError) *aError = QStringLiteral("Не удаётся записать файл настроек \"%1\": %2").arg(aPath, aReason);
        return false;
    };
    const QByteArray bytes = ToBytes();
    const bool existed = QFileInfo::exists(aPath);
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    if (!existed && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit()) return fail(file.errorString());  // commit flushes to disk, then renames
    SyncFolderOf(aPath);
    return true;
}

// ---------------------------------------------------------------------------------------------------

std::optional<bool> IniToBool(const QString& aText)
{
    if (SameName(aText, QStringLiteral("true"))) return true;
    if (SameName(aText, QStringLiteral("false"))) return false;
    // A decimal number: [sign] digits [. digits] [e [sign] digits]; it is true when a digit of its
    // mantissa is not zero (so "1e-999" is true although no double holds it).
    qsizetype i = 0;
    const qsizetype n = aText.size();
    auto digit = [&](qsizetype k) { return k < n && aText[k] >= QLatin1Char('0') && aText[k] <= QLatin1Char('9'); };
    if (i < n && (aText[i] == QLatin1Char('+') || aText[i] == QLatin1Char('-'))) ++i;
    bool nonZero = false;
    qsizetype digits = 0;
    for (; digit(i); ++i, ++digits) nonZero |= aText[i] != QLatin1Char('0');
    if (i < n && aText[i] == QLatin1Char('.')) {
        for (++i; digit(i); ++i, ++digits) nonZero |= aText[i] != QLatin1Char('0');
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (aText[i] == QLatin1Char('e') || aText[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (aText[i] == QLatin1Char('+') || aText[i] == QLatin1Char('-'))) ++i;
        if (!digit(i)) return std::nullopt;
        while (digit(i)) ++i;
    }
    if (i != n) return std::nullopt;
    return nonZero;
}

std::optional<int> IniToInt(const QString& aText)
{
    qsizetype i = 0;
    const qsizetype n = aText.size();
    bool negative = false;
    if (i < n && (aText[i] == QLatin1Char('+') || aText[i] == QLatin1Char('-')))
        negative = aText[i++] == QLatin1Char('-');
    if (i == n) return std::nullopt;
    long long v = 0;
    for (; i < n; ++i) {
        const QChar c = aText[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
        if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(v);
}

QString IniFromBool(bool aValue) { return aValue ? QStringLiteral("-1") : QStringLiteral("0"); }

}  // namespace qp
