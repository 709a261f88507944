/*
 * Implements the phone-book types declared in qpphonebook.h: wildcard matching of records, the
 * owning record list with its counts and limits, and the list's text file form. Records enter
 * through AddRecord, which turns a caption's "/X" suffix into a kind of number and either places
 * the record at the first free number or appends it with the number it is given; LoadFromText and
 * Assign build their lists that way. Files are decoded by byte-order mark, otherwise as UTF-8 with
 * windows-1251 as the fallback, and are written back as plain ASCII or as UTF-8 with a mark.
 * ParsePhoneBookRecord takes one device reply line apart by a field layout and decodes the fields
 * marked as UCS2 hex.
 */
#include "gsm/qpphonebook.h"

#include <algorithm>

#include "at/atdriver.h"
#include "gsm/qpgsm_p.h"
#include "pdu/gsmalphabet.h"
#include "platform/qpfileread.h"

#include <QFile>
#include <QStringDecoder>

#include <array>
#include <stdexcept>
#include <string>

namespace qp {

using namespace gsm_detail;

namespace {

// Name suffixes of the kinds of number, by TqpPhoneRecordType ordinal (prtUnknown has none).
constexpr std::array<char16_t, 6> kSuffixLetters{{0, u'H', u'W', u'M', u'F', u'O'}};

// windows-1251 bytes 0x80-0xFF (0x98 is unassigned and kept as U+0098).
constexpr std::array<char16_t, 64> kCp1251High{{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
}};

// Each byte gives one character: bytes below 0x80 are ASCII, 0x80-0xBF are looked up in the table,
// and 0xC0-0xFF map in order onto U+0410-U+044F. For example, 0xC1 gives 0x0410 + 1 = U+0411.
QString fromCp1251(const QByteArray& aBytes)
{
    QString out;
    out.reserve(aBytes.size());
    for (char ch : aBytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out.append(QChar(char16_t(b)));
        else if (b < 0xC0)
            out.append(QChar(kCp1251High[b - 0x80]));
        else
            out.append(QChar(char16_t(0x0410 + (b - 0xC0))));  // А..я
    }
    return out;
}

QString decodeFile(const QByteArray& aBytes)
{
    // A byte-order mark chooses the encoding and is stripped. Without one, text that decodes as
    // UTF-8 with no error is kept, and only otherwise is it read again as windows-1251, so ASCII
    // files read the same either way.
    if (aBytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(aBytes.mid(3));
    if (aBytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE)(aBytes.mid(2));
    if (aBytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE)(aBytes.mid(2));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString s = utf8(aBytes);
    if (!utf8.hasError()) return s;
    return fromCp1251(aBytes);
}

// The text is viewed as UTF-16 for ExtractField and converted back; n counts fields from 1, as the
// layouts and the file lines use them.
QString field(const QString& aText, int32_t n)
{
    return QString::fromStdU16String(
        ExtractField(std::u16string_view(reinterpret_cast<const char16_t*>(aText.utf16()), size_t(aText.size())), n));
}

QString lower(const QString& s) { return s.toLower(); }

}  // namespace

// ---- Free helpers -----------------------------------------------------------------------------------

QString PhoneTypeSuffix(TqpPhoneRecordType aType)
{
    // Ordinal 0 (prtUnknown) and values outside the table give an empty suffix; prtMobile, ordinal
    // 3, gives "/M".
    const int i = int(aType);
    if (i <= 0 || i >= int(kSuffixLetters.size())) return QString();
    return QStringLiteral("/") + QChar(kSuffixLetters[size_t(i)]);
}

bool WildcardMatch(const QString& aPattern, const QString& aText)
{
    // Iterative match with one back-tracking point (the last "*"): linear in practice, never recursive.
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    while (t < aText.size()) {
        if (p < aPattern.size() && (aPattern[p] == QLatin1Char('?') || aPattern[p] == aText[t])) {
            ++p;
            ++t;
        } else if (p < aPattern.size() && aPattern[p] == QLatin1Char('*')) {
            // The position of the star is remembered and the star first matches nothing; a later
            // mismatch comes back here.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // Back-tracking: the last star takes one more character of the text and matching
            // resumes just after it. For "a*c" against "abc", the star first matches nothing, 'b'
            // fails against 'c', then the star takes 'b' and 'c' matches.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < aPattern.size() && aPattern[p] == QLatin1Char('*')) ++p;
    // Trailing stars match the empty rest of the text; any other pattern left over means no match.
    return p == aPattern.size();
}

std::optional<TqpPhoneBookEntry> ParsePhoneBookRecord(const QString& aReply, const TqpPhoneBookLayout& aLayout)
{
    QString s = aReply;
    // The reply's "+...:" prefix is cut at the first colon; a leading plus with no colon leaves
    // nothing, which gives no entry.
    if (s.startsWith(QLatin1Char('+'))) {
        const qsizetype colon = s.indexOf(QLatin1Char(':'));
        s = colon >= 0 ? s.mid(colon + 1) : QString();
    }
    if (s.isEmpty()) return std::nullopt;
    auto take = [&s](int32_t n) -> QString {
        if (n <= 0) return QString();
        // A layout number above 100 marks a UCS2 hex field: n % 100 picks the field, so 103 reads
        // field 3 and decodes it from hex. A number of 0 or below means the field is absent.
        const QString v = field(s, n % 100);
        if (n > 100) {
            const std::string hex = v.toStdString();
            return QString::fromStdU16String(Ucs2HexToText(hex, 1));
        }
        return v;
    };
    TqpPhoneBookEntry e;
    e.phone = take(aLayout.phone);
    e.name = take(aLayout.name);
    if (e.phone.isEmpty() && e.name.isEmpty()) return std::nullopt;
    e.dateTime = take(aLayout.dateTime);
    // The record number's field is read as a plain number and becomes 1 when it is not one.
    e.index = toIntDef(field(s, aLayout.index), 1);
    return e;
}

// ---- TqpPhoneRecord ---------------------------------------------------------------------------------

bool TqpPhoneRecord::IsMatchPattern(const QString& aPattern, bool flCaseSens, bool flPhone, bool flCaption) const
{
    if (aPattern.isEmpty()) return false;
    const QString pattern = flCaseSens ? aPattern : lower(aPattern);
    bool match = false;
    if (flPhone && !fPhone.isEmpty()) match = WildcardMatch(pattern, flCaseSens ? fPhone : lower(fPhone));
    if (!match && flCaption && !fCaption.isEmpty())
        match = WildcardMatch(pattern, flCaseSens ? fCaption : lower(fCaption));
    return match;
}

void TqpPhoneRecord::Assign(const TqpPhoneRecord* aSource)
{
    if (!aSource) return;
    fCaption = aSource->fCaption;
    fPhone = aSource->fPhone;
    fType = aSource->fType;
    fDateTime = aSource->fDateTime;
    fPhoneType = aSource->fPhoneType;
}

// ---- TqpPhoneBook -----------------------------------------------------------------------------------

TqpPhoneBook::~TqpPhoneBook() { TqpPhoneBook::Clear(); }

TqpPhoneRecord& TqpPhoneBook::Records(int32_t i)
{
    // The position is checked before indexing, so a bad one throws instead of reading outside the
    // list.
    if (i < 0 || i >= Count()) throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
    return *fRecords[i];
}

// The const form shares the checked lookup by casting away const; it changes nothing.
const TqpPhoneRecord& TqpPhoneBook::Records(int32_t i) const { return const_cast<TqpPhoneBook*>(this)->Records(i); }

void TqpPhoneBook::Clear()
{
    qDeleteAll(fRecords);
    fRecords.clear();
    // The counts and limits described the records just freed.
    fUsed = fTotal = fMaxNumLen = fMaxTxtLen = -1;
}

void TqpPhoneBook::Delete(int32_t Index)
{
    // Records checks the position first, so an out-of-range Index throws before anything is freed
    // or removed.
    delete &Records(Index);
    fRecords.removeAt(Index);
}

void TqpPhoneBook::DeleteRecord(const TqpPhoneRecord* aRec)
{
    // indexOf compares pointers, so only that very record is deleted, never an equal copy.
    const qsizetype i = fRecords.indexOf(const_cast<TqpPhoneRecord*>(aRec));
    if (i >= 0) Delete(int32_t(i));
}

void TqpPhoneBook::Assign(const TqpPhoneBook* aSource)
{
    // Assigning a book to itself is skipped, since Clear would free the source's records before
    // they could be copied.
    if (!aSource || aSource == this) return;
    Clear();
    // Each source index is passed on, so records are appended in source order; the record's Assign
    // then copies the type and the kind of number over what AddRecord set.
    for (const TqpPhoneRecord* r : aSource->fRecords) AddRecord(r->fIndex, r->fPhone, r->fCaption)->Assign(r);
    fTotal = aSource->fTotal;
    fUsed = aSource->fUsed;
    fType = aSource->fType;
    fMaxNumLen = aSource->fMaxNumLen;
    fMaxTxtLen = aSource->fMaxTxtLen;
}

TqpPhoneRecord* TqpPhoneBook::AddRecord(int32_t aIndex, const QString& aPhone, const QString& aCaption)
{
    auto rec = std::make_unique<TqpPhoneRecord>();
    rec->fType = fType;
    rec->fPhone = aPhone;
    rec->fCaption = aCaption;
    // A caption of more than two characters ending in "/" and a known letter loses those two
    // characters and sets the kind of number, so "Office/W" becomes "Office" with prtWork. An
    // unknown letter stays in the caption.
    if (aCaption.size() > 2 && aCaption[aCaption.size() - 2] == QLatin1Char('/')) {
        const char16_t letter = aCaption.back().unicode();
        for (size_t k = 1; k < kSuffixLetters.size(); ++k) {
            if (kSuffixLetters[k] == letter) {
                rec->fPhoneType = TqpPhoneRecordType(k);
                rec->fCaption.chop(2);
                break;
            }
        }
    }
    TqpPhoneRecord* r = rec.get();
    // -1 asks for the first free number; the record is inserted at the list position found with
    // it, so a list sorted by index stays sorted.
    if (aIndex == -1) {
        int32_t position = 0;
        r->fIndex = GetFirstAvailableIndex(position);
        fUsed = std::max(fUsed, 0) + 1;  // a count not read yet starts from this record
        fRecords.insert(position, rec.release());
    } else {
        r->fIndex = aIndex;
        fRecords.append(rec.release());
    }
    return r;
}

int32_t TqpPhoneBook::GetFirstAvailableIndex(int32_t& aListIndex) const
{
    // Starting from 0 makes a first index above 1 count as a gap before it. With indexes 1, 2, 5
    // the check at position 2 sees 5 - 2 = 3, so it returns 4 with list position 2.
    int64_t previous = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const int64_t index = fRecords[i]->fIndex;
        if (index - previous > 1) {
            aListIndex = i;
            return int32_t(index - 1);
        }
        previous = index;
    }
    aListIndex = Count();
    // Without a gap, the number after the last record, or 1 for an empty list.
    return Count() == 0 ? 1 : fRecords.back()->fIndex + 1;
}

QByteArray TqpPhoneBook::SaveToBytes() const
{
    QString text;
    for (const TqpPhoneRecord* r : fRecords) {
        // %u,%u,"%s","%s" CR LF
        text += QString::number(uint32_t(r->fIndex)) + QLatin1Char(',') + QString::number(uint32_t(r->fType)) +
                QLatin1String(",\"") + r->fPhone + QLatin1String("\",\"") + r->fCaption + QLatin1String("\"\r\n");
    }
    // The whole text is checked, so a single non-ASCII character makes the whole file UTF-8.
    bool ascii = true;
    for (QChar c : std::as_const(text)) ascii = ascii && c.unicode() < 0x80;
    // ASCII reads the same in every code page; anything else would be changed by an 8-bit code page.
    return ascii ? text.toLatin1() : QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

bool TqpPhoneBook::SaveToFile(const QString& aFileName) const
{
    QFile f(aFileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = SaveToBytes();
    // A short write or a failed flush reports failure; whatever was written stays in the file.
    return f.write(bytes) == bytes.size() && f.flush();
}

bool TqpPhoneBook::LoadFromFile(const QString& aFileName)
{
    // Bounded, and only a regular file (never a pipe that would wait for a writer).
    const TFileRead file = ReadRegularFile(aFileName);
    if (!file.ok()) return false;
    LoadFromBytes(file.bytes);
    return true;
}

void TqpPhoneBook::LoadFromBytes(const QByteArray& aBytes) { LoadFromText(decodeFile(aBytes)); }

void TqpPhoneBook::LoadFromText(const QString& aText)
{
    Clear();
    for (const QString& line : splitLines(aText)) {
        // Missing or non-numeric fields fall back to index 1 and memory type pltUnknown; a type
        // outside pltMem to pltUnknown also becomes pltUnknown.
        const int32_t index = toIntDef(field(line, 1), 1);
        int32_t type = toIntDef(field(line, 2), int32_t(pltUnknown));
        if (type < int32_t(pltMem) || type > int32_t(pltUnknown)) type = int32_t(pltUnknown);
        TqpPhoneRecord* r = AddRecord(index, field(line, 3), field(line, 4));
        // The type is set after AddRecord, which otherwise gives each record the book's TypeList.
        r->fType = TqpPhoneBookType(type);
    }
}

}  // namespace qp
