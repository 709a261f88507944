// Text encodings of the files other programs hand us (settings, outgoing message files): windows-1251 (the
// Cyrillic 8-bit code page of the machines these files come from), UTF-8 and UTF-16 with their byte-order
// marks. Qt 6 has no dependable windows-1251 converter of its own (it depends on the ICU build), so the code
// page is a table here.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace qp {

enum class TTextEncoding {
    Utf8,         // no byte-order mark
    Utf8Bom,      // EF BB BF
    Utf16LE,      // FF FE
    Utf16BE,      // FE FF
    Windows1251,  // no mark, not valid UTF-8
};

// windows-1251, bytes 0x80..0xFF (0x00..0x7F are ASCII). 0x98 is unassigned in the code page; it maps to
// U+0098 as the system's converter does, so every byte decodes and encodes back to itself.
inline constexpr std::array<char16_t, 128> kWindows1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0 А..З
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8 И..П
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0 Р..Ч
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8 Ш..Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0 а..з
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8 и..п
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0 р..ч
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8 ш..я
};

// One windows-1251 byte as a UTF-16 code unit.
constexpr char16_t Windows1251ToUnicode(uint8_t aByte)
{
    return aByte < 0x80 ? char16_t(aByte) : kWindows1251High[aByte - 0x80];
}

// The windows-1251 byte of a UTF-16 code unit, or nothing when the code page has no such character.
std::optional<uint8_t> UnicodeToWindows1251(char16_t aChar);

QString DecodeWindows1251(const QByteArray& aBytes);
// A character the code page lacks becomes '?' and *aExact (when given) is set false; otherwise true.
QByteArray EncodeWindows1251(const QString& aText, bool* aExact = nullptr);

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates (ED A0..BF), nothing above U+10FFFF, no
// truncated sequence. Plain ASCII and the empty text are valid.
bool IsValidUtf8(const QByteArray& aBytes);
// Number of bytes at the end of aBytes that form the beginning of a UTF-8 sequence still waiting for its
// continuation bytes (0 to 3). Used when a read stops at a size limit in the middle of a character.
int Utf8IncompleteTail(const QByteArray& aBytes);

// Decodes a whole file: a byte-order mark selects UTF-16 LE, UTF-16 BE or UTF-8 (the mark is not part of the
// text); without a mark, valid UTF-8 is UTF-8 and anything else is windows-1251. In UTF-16 an odd last byte
// becomes U+FFFD; a UTF-8 file with a mark has its invalid sequences replaced by U+FFFD.
QString DecodeText(const QByteArray& aBytes, TTextEncoding* aDetected = nullptr);

// The bytes of aText in aEncoding, with the byte-order mark the encoding implies. For windows-1251,
// *aExact (when given) tells whether every character was representable; the others are always exact.
QByteArray EncodeText(const QString& aText, TTextEncoding aEncoding, bool* aExact = nullptr);

}  // namespace qp
