#include "app/core/textcodec.h"

#include <QStringDecoder>
#include <QStringView>

#include <algorithm>
#include <utility>

namespace qp {

namespace {

// The reverse of kWindows1251High, sorted by code unit, derived from it at compile time.
struct TReverseEntry {
    char16_t code;
    uint8_t byte;
};

constexpr std::array<TReverseEntry, 128> MakeReverse()
{
    std::array<TReverseEntry, 128> r{};
    for (size_t i = 0; i < 128; ++i) r[i] = {kWindows1251High[i], static_cast<uint8_t>(0x80 + i)};
    // Insertion sort: std::sort is constexpr only from C++20 on some libraries' terms; 128 entries.
    for (size_t i = 1; i < r.size(); ++i)
        for (size_t j = i; j > 0 && r[j - 1].code > r[j].code; --j) std::swap(r[j - 1], r[j]);
    return r;
}

constexpr auto kReverse = MakeReverse();

constexpr bool AllDistinctAndNotAscii()
{
    for (size_t i = 0; i < kReverse.size(); ++i) {
        if (kReverse[i].code < 0x80) return false;
        if (i > 0 && kReverse[i - 1].code == kReverse[i].code) return false;
    }
    return true;
}
static_assert(AllDistinctAndNotAscii(), "windows-1251 table: every high byte is its own non-ASCII character");
static_assert(Windows1251ToUnicode(0xC0) == u'А' && Windows1251ToUnicode(0xFF) == u'я' &&
              Windows1251ToUnicode(0xA8) == u'Ё' && Windows1251ToUnicode(0xB9) == u'№');

QByteArray Utf16Bytes(const QString& aText, bool aBigEndian)
{
    QByteArray out;
    out.reserve(2 + aText.size() * 2);
    out.append(aBigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
    for (QChar c : aText) {
        const char16_t u = c.unicode();
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (aBigEndian) {
            out.append(hi);
            out.append(lo);
        } else {
            out.append(lo);
            out.append(hi);
        }
    }
    return out;
}

QString Utf16Text(const QByteArray& aBytes, qsizetype aFrom, bool aBigEndian)
{
    QString out;
    const qsizetype units = (aBytes.size() - aFrom) / 2;
    out.reserve(units + 1);
    for (qsizetype i = 0; i < units; ++i) {
        const auto a = static_cast<uint8_t>(aBytes[aFrom + 2 * i]);
        const auto b = static_cast<uint8_t>(aBytes[aFrom + 2 * i + 1]);
        out.append(QChar(aBigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a)));
    }
    if ((aBytes.size() - aFrom) % 2 != 0) out.append(QChar(0xFFFD));
    return out;
}

bool StartsWith(const QByteArray& aBytes, const char* aMark, qsizetype aLen)
{
    return aBytes.size() >= aLen && std::equal(aMark, aMark + aLen, aBytes.constData());
}

// Length of the valid UTF-8 sequence at aBytes[i], or 0 when it is invalid or cut short.
int SequenceLength(const QByteArray& aBytes, qsizetype i)
{
    const auto b0 = static_cast<uint8_t>(aBytes[i]);
    if (b0 < 0x80) return 1;
    int len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // continuation byte, C0/C1 (overlong) or F5..FF
    }
    if (i + len > aBytes.size()) return 0;
    const auto b1 = static_cast<uint8_t>(aBytes[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (int k = 2; k < len; ++k) {
        const auto b = static_cast<uint8_t>(aBytes[i + k]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return len;
}

}  // namespace

std::optional<uint8_t> UnicodeToWindows1251(char16_t aChar)
{
    if (aChar < 0x80) return static_cast<uint8_t>(aChar);
    auto it = std::lower_bound(kReverse.begin(), kReverse.end(), aChar,
                               [](const TReverseEntry& e, char16_t c) { return e.code < c; });
    if (it != kReverse.end() && it->code == aChar) return it->byte;
    return std::nullopt;
}

QString DecodeWindows1251(const QByteArray& aBytes)
{
    QString out(aBytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < aBytes.size(); ++i) d[i] = QChar(Windows1251ToUnicode(static_cast<uint8_t>(aBytes[i])));
    return out;
}

QByteArray EncodeWindows1251(const QString& aText, bool* aExact)
{
    QByteArray out(aText.size(), Qt::Uninitialized);
    bool exact = true;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const auto b = UnicodeToWindows1251(aText[i].unicode());
        if (!b) exact = false;
        out[i] = static_cast<char>(b.value_or('?'));
    }
    if (aExact) *aExact = exact;
    return out;
}

bool IsValidUtf8(const QByteArray& aBytes)
{
    for (qsizetype i = 0; i < aBytes.size();) {
        const int len = SequenceLength(aBytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

int Utf8IncompleteTail(const QByteArray& aBytes)
{
    // Walk back over at most three continuation bytes to a lead byte, then see whether the lead byte asks
    // for more bytes than there are and the bytes present are a valid beginning.
    const qsizetype n = aBytes.size();
    for (int back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<uint8_t>(aBytes[n - back]);
        if (b >= 0x80 && b <= 0xBF) continue;  // continuation byte
        const int need = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        if (need <= back) return 0;
        // Complete the sequence with the smallest continuation bytes its lead allows and check it.
        QByteArray probe = aBytes.right(back);
        while (probe.size() < need) probe.append(static_cast<char>(0xBF));
        if (probe.size() >= 2 && back == 1) {
            // The second byte is the only one with a lead-dependent range; pick one inside it.
            if (b == 0xE0) probe[1] = static_cast<char>(0xA0);
            if (b == 0xF0) probe[1] = static_cast<char>(0x90);
            if (b == 0xED || b == 0xF4) probe[1] = static_cast<char>(0x80);
        }
        return SequenceLength(probe, 0) == need ? back : 0;
    }
    return 0;
}

QString DecodeText(const QByteArray& aBytes, TTextEncoding* aDetected)
{
    TTextEncoding enc;
    QString text;
    if (StartsWith(aBytes, "\xEF\xBB\xBF", 3)) {
        enc = TTextEncoding::Utf8Bom;
        // Only the first mark is the mark: QString::fromUtf8 would drop a second one too.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        text = utf8.decode(QByteArrayView(aBytes.constData() + 3, aBytes.size() - 3));
    } else if (StartsWith(aBytes, "\xFF\xFE", 2)) {
        enc = TTextEncoding::Utf16LE;
        text = Utf16Text(aBytes, 2, false);
    } else if (StartsWith(aBytes, "\xFE\xFF", 2)) {
        enc = TTextEncoding::Utf16BE;
        text = Utf16Text(aBytes, 2, true);
    } else if (IsValidUtf8(aBytes)) {
        enc = TTextEncoding::Utf8;
        text = QString::fromUtf8(aBytes);
    } else {
        enc = TTextEncoding::Windows1251;
        text = DecodeWindows1251(aBytes);
    }
    if (aDetected) *aDetected = enc;
    return text;
}

QByteArray EncodeText(const QString& aText, TTextEncoding aEncoding, bool* aExact)
{
    switch (aEncoding) {
    case TTextEncoding::Windows1251: return EncodeWindows1251(aText, aExact);
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
        if (aExact) *aExact = true;  // every code unit is written as it is, unpaired surrogates included
        return Utf16Bytes(aText, aEncoding == TTextEncoding::Utf16BE);
    case TTextEncoding::Utf8:
    case TTextEncoding::Utf8Bom: break;
    }
    // UTF-8 cannot hold an unpaired surrogate; Qt writes a replacement for it.
    if (aExact) *aExact = QStringView(aText).isValidUtf16();
    QByteArray out = aEncoding == TTextEncoding::Utf8Bom ? QByteArray("\xEF\xBB\xBF", 3) : QByteArray();
    return out + aText.toUtf8();
}

}  // namespace qp
