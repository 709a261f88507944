/*
 * Converts between UTF-16 program text and GSM 7-bit codes using reverse look-up arrays built at
 * compile time from the two code tables. It also packs and unpacks septets to and from hex text,
 * converts UCS2 and 8-bit data, encodes and decodes address fields, and parses phone-book dates.
 * The hex helpers OctetAt, PutOctet and Tail do all reading and writing of octets. Address
 * encoding chains TextToGsmTo into PackSeptetsTo. Address decoding unpacks septets and then
 * converts them in place. Each ...To function appends to the caller's string and its plain twin
 * wraps it around a fresh one; the only shared state is constant tables.
 */
#include "pdu/gsmalphabet.h"

#include <array>

namespace qp {

namespace {

struct GsmPair {
    std::uint8_t code;
    char16_t ch;
};

// TS 23.038 6.2.1: the codes of the default alphabet whose character differs from the code's own value.
// Searched in this order; the Greek capitals at 0x10 and 0x12-0x1A are deliberately absent, so they map
// to and from the control characters of the same value.
constexpr GsmPair kGsmTable[] = {
    {0x00, u'@'},      {0x01, u'\u00A3'}, {0x02, u'$'},      {0x03, u'\u00A5'}, {0x04, u'\u00E8'}, {0x05, u'\u00E9'},
    {0x06, u'\u00F9'}, {0x07, u'\u00EC'}, {0x08, u'\u00F2'}, {0x09, u'\u00C7'}, {0x0B, u'\u00D8'}, {0x0C, u'\u00F8'},
    {0x0E, u'\u00C5'}, {0x0F, u'\u00E5'}, {0x11, u'_'},      {0x1C, u'\u00C6'}, {0x1D, u'\u00E6'}, {0x1E, u'\u00DF'},
    {0x1F, u'\u00C9'}, {0x24, u'\u00A4'}, {0x40, u'\u00A1'}, {0x5B, u'\u00C4'}, {0x5C, u'\u00D6'}, {0x5D, u'\u00D1'},
    {0x5E, u'\u00DC'}, {0x5F, u'\u00A7'}, {0x60, u'\u00BF'}, {0x7B, u'\u00E4'}, {0x7C, u'\u00F6'}, {0x7D, u'\u00F1'},
    {0x7E, u'\u00FC'}, {0x7F, u'\u00E0'},
};
// Pins the entry count so that an edit to the table has to be deliberate.
static_assert(std::size(kGsmTable) == 32);

// TS 23.038 6.2.1.1: extension codes after the escape 0x1B. 0x65 is read as the currency sign U+00A4
// (the same character as basic code 0x24), so encoding never produces 1B 65.
constexpr GsmPair kGsmExtTable[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u00A4'},
};
static_assert(std::size(kGsmExtTable) == 10);

constexpr std::uint8_t kEscape = 0x1B;

// Reverse look-ups derived from the tables above. Every table character is below U+0100.
// kCharToGsm: 0xFFFF = in neither table; 0x1Bxx = extension pair; else the basic code.
constexpr std::array<std::uint16_t, 256> MakeCharToGsm()
{
    // Starts every character at 0xFFFF, so anything the loops below do not set passes through
    // TextToGsm unchanged.
    std::array<std::uint16_t, 256> t{};
    for (auto& v : t) v = 0xFFFF;
    // Extension table first so that the basic table, searched first, wins on a shared character.
    for (const auto& p : kGsmExtTable) t[p.ch] = static_cast<std::uint16_t>(kEscape << 8 | p.code);
    // Walks backwards so lower-indexed entries are written last and overwrite extension entries;
    // U+00A4 ends as 0x24 rather than 0x1B65.
    for (std::size_t i = std::size(kGsmTable); i-- > 0;) t[kGsmTable[i].ch] = kGsmTable[i].code;
    return t;
}
constexpr auto kCharToGsm = MakeCharToGsm();

constexpr std::array<char16_t, 128> MakeGsmToChar()
{
    std::array<char16_t, 128> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char16_t>(i);
    // Codes not in the table keep their own value from the identity fill above.
    for (std::size_t i = std::size(kGsmTable); i-- > 0;) t[kGsmTable[i].code] = kGsmTable[i].ch;
    return t;
}
constexpr auto kGsmToChar = MakeGsmToChar();

// 0 = not an extension code (no extension character is U+0000).
constexpr std::array<char16_t, 128> MakeGsmExtToChar()
{
    std::array<char16_t, 128> t{};
    for (std::size_t i = std::size(kGsmExtTable); i-- > 0;) t[kGsmExtTable[i].code] = kGsmExtTable[i].ch;
    return t;
}
constexpr auto kGsmExtToChar = MakeGsmExtToChar();

// These checks pin the precedence rules: basic beats extension for U+00A4, and extension
// characters carry the escape in the high byte.
static_assert(kCharToGsm[u'@'] == 0x00 && kCharToGsm[u'['] == 0x1B3C && kCharToGsm[0xA4] == 0x24);
static_assert(kGsmToChar[0x24] == 0xA4 && kGsmToChar[0x41] == u'A' && kGsmExtToChar[0x65] == 0xA4);

// Hex digit values, upper case only; 0xFF = not a digit.
constexpr std::array<std::uint8_t, 256> MakeHexValue()
{
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 0xFF;
    // Lower-case letters stay at 0xFF, so "1a" reads as no digit.
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) t['A' + i] = static_cast<std::uint8_t>(10 + i);
    return t;
}
constexpr auto kHexValue = MakeHexValue();
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Octet at 0-based index i of the text (characters i and i + 1).
inline std::uint8_t OctetAt(std::string_view hex, std::size_t i)
{
    // Tests size - i rather than i + 2, so an index near the maximum cannot wrap around.
    if (i >= hex.size() || hex.size() - i < 2) return 0;
    const std::uint8_t hi = kHexValue[static_cast<unsigned char>(hex[i])];
    const std::uint8_t lo = kHexValue[static_cast<unsigned char>(hex[i + 1])];
    // A non-digit has value 0xFF, which sets high bits in hi | lo; then the whole octet is 0, e.g.
    // "G1" gives 0, not 0x01.
    return (hi | lo) & 0xF0 ? 0 : static_cast<std::uint8_t>(hi << 4 | lo);
}

inline void PutOctet(std::string& out, unsigned v)
{
    out.push_back(kHexDigits[(v >> 4) & 0xF]);
    out.push_back(kHexDigits[v & 0xF]);
}

// Characters from 1-based position start to the end (empty when start is beyond the text).
inline std::string_view Tail(std::string_view hex, std::size_t start)
{
    // Position 0 and positions past the end give an empty view instead of an out-of-range substr.
    if (start < 1 || start > hex.size()) return {};
    return hex.substr(start - 1);
}

inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::uint8_t HexToByte(std::string_view hex, std::size_t pos)
{
    // Position 0 is not a valid 1-based position and gives 0.
    if (pos < 1) return 0;
    return OctetAt(hex, pos - 1);
}

// 0x90 holds the digits "0" then "9" and gives 9.
int SwappedDigitsToInt(std::uint8_t octet) { return (octet & 0x0F) * 10 + (octet >> 4); }

void TextToGsmTo(std::u16string& out, std::u16string_view text)
{
    for (char16_t c : text) {
        // Characters at U+0100 or above are outside the array and always pass through.
        const std::uint16_t g = c < 0x100 ? kCharToGsm[c] : 0xFFFF;
        if (g == 0xFFFF) {
            out.push_back(c);
        } else if (g > 0xFF) {
            out.push_back(kEscape);
            out.push_back(static_cast<char16_t>(g & 0xFF));
        } else {
            out.push_back(static_cast<char16_t>(g));
        }
    }
}

std::u16string TextToGsm(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size() + 8);
    TextToGsmTo(out, text);
    return out;
}

void GsmToTextTo(std::u16string& out, std::u16string_view codes)
{
    bool escape = false;
    for (char16_t c : codes) {
        if (escape) {
            escape = false;
            // After an escape, a code at 0x80 or above, or one outside the extension table, yields
            // 0 and is dropped together with the escape.
            const char16_t ext = c < 0x80 ? kGsmExtToChar[c] : 0;
            if (ext) out.push_back(ext);
        } else if (c == kEscape) {
            escape = true;
        } else {
            // Codes at 0x80 or above are kept as they are, mirroring the pass-through in
            // TextToGsmTo.
            out.push_back(c < 0x80 ? kGsmToChar[c] : c);
        }
    }
}

std::u16string GsmToText(std::u16string_view codes)
{
    std::u16string out;
    out.reserve(codes.size());
    GsmToTextTo(out, codes);
    return out;
}

void PackSeptetsTo(std::string& out, std::u16string_view codes, unsigned phase)
{
    const std::size_t n = codes.size();
    for (std::size_t i = 1; i <= n; ++i) {
        // At step i, s - 1 low bits of the current septet already went into the previous octet.
        // The rest fills the low 8 - s bits and the next septet fills the top s bits. "Te" gives
        // 0x54 | (0x65 << 7 & 0xFF) = D4.
        const unsigned s = static_cast<unsigned>((phase + i) & 7);
        if (s == 0) continue;  // this septet's bits went out with the previous octet
        const unsigned cur = codes[i - 1] & 0x7F;
        // The last septet pairs with 0, so the final octet's unused high bits are zero.
        const unsigned next = i < n ? codes[i] & 0x7F : 0;
        PutOctet(out, ((next << (8 - s)) & 0xFF) | (cur >> (s - 1)));
    }
}

std::string PackSeptets(std::u16string_view codes, unsigned phase)
{
    std::string out;
    out.reserve((codes.size() * 7 / 8 + 2) * 2);
    PackSeptetsTo(out, codes, phase);
    return out;
}

void UnpackSeptetsTo(std::u16string& out, std::string_view hex, std::size_t start, std::size_t count, unsigned phase)
{
    const std::string_view data = Tail(hex, start);
    const std::size_t m = data.size() / 2;  // whole octets
    // Phase 6 (a six-octet header) gives 1 fill bit, and phase 0 gives none.
    const std::size_t fill = (7 - phase % 7) % 7;
    // If there are fewer bits than the fill plus one septet, nothing is appended.
    if (8 * m < fill + 7) return;
    // Four octets with no fill hold 32 / 7 = 4 septets.
    const std::size_t available = (8 * m - fill) / 7;
    if (count > available) count = available;
    out.reserve(out.size() + count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t bit = fill + 7 * j;
        const std::size_t idx = bit >> 3;
        const unsigned shift = bit & 7;
        unsigned v = OctetAt(data, 2 * idx) >> shift;
        // A septet crosses into the next octet when shift is 2-7. With fill 0, septet 1 starts at
        // bit 7: one bit comes from octet 0 and six from octet 1.
        if (shift > 1) v |= static_cast<unsigned>(OctetAt(data, 2 * idx + 2)) << (8 - shift);
        out.push_back(static_cast<char16_t>(v & 0x7F));
    }
}

std::u16string UnpackSeptets(std::string_view hex, std::size_t start, std::size_t count, unsigned phase)
{
    std::u16string out;
    UnpackSeptetsTo(out, hex, start, count, phase);
    return out;
}

void TextToUcs2HexTo(std::string& out, std::u16string_view text)
{
    for (char16_t c : text) {
        PutOctet(out, c >> 8);
        PutOctet(out, c & 0xFF);
    }
}

std::string TextToUcs2Hex(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() * 4);
    TextToUcs2HexTo(out, text);
    return out;
}

void Ucs2HexToTextTo(std::u16string& out, std::string_view hex, std::size_t start, bool simMarker)
{
    // A position of 0 or a text shorter than one octet gives nothing.
    if (hex.size() < 2 || start < 1) return;
    std::size_t i = start - 1;
    // The marker is checked only at the start position, never inside the text.
    if (simMarker && OctetAt(hex, i) == 0x80) i += 2;
    if (i < hex.size()) out.reserve(out.size() + (hex.size() - i + 3) / 4);
    // When i + 2 lies past the end, OctetAt returns 0, so a trailing two-digit group reads as
    // xx00.
    for (; i < hex.size(); i += 4) out.push_back(static_cast<char16_t>(OctetAt(hex, i) << 8 | OctetAt(hex, i + 2)));
}

std::u16string Ucs2HexToText(std::string_view hex, std::size_t start)
{
    std::u16string out;
    Ucs2HexToTextTo(out, hex, start);
    return out;
}

void TextToHex8To(std::string& out, std::u16string_view text)
{
    // The high byte of each code unit is discarded, so U+0141 is written as "41".
    for (char16_t c : text) PutOctet(out, c & 0xFF);
}

std::string TextToHex8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    TextToHex8To(out, text);
    return out;
}

void Hex8ToTextTo(std::u16string& out, std::string_view hex, std::size_t start)
{
    const std::string_view data = Tail(hex, start);
    out.reserve(out.size() + (data.size() + 1) / 2);
    // A final lone digit falls into OctetAt's short-text case and reads as 0.
    for (std::size_t i = 0; i < data.size(); i += 2) out.push_back(OctetAt(data, i));
}

std::u16string Hex8ToText(std::string_view hex, std::size_t start)
{
    std::u16string out;
    Hex8ToTextTo(out, hex, start);
    return out;
}

bool IsPhoneNumber(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "+" anywhere but the first place makes the text a non-number.
        if (!IsDigit(text[i]) && !(i == 0 && text[i] == u'+')) return false;
    }
    return true;
}

TqpPduCoding DetectCoding(std::u16string_view text)
{
    TqpPduCoding result = pc7bit;
    for (char16_t c : text) {
        // Returns at once because no later character can raise the result above pc16bit.
        if (c > 0xFF) return pc16bit;
        if (c >= 0x80) result = pc8bit;
    }
    return result;
}

void EncodeAddressTo(std::string& out, std::u16string_view address, bool serviceCenter)
{
    if (address.empty()) {
        out += "00";
        return;
    }
    if (IsPhoneNumber(address)) {
        if (address.front() == u'+') address.remove_prefix(1);
        const std::size_t digits = address.size();
        // For "+12345678901" (11 digits) the destination form writes 0B and the service-centre
        // form writes (11 + 1) / 2 + 1 = 7, counting the type octet.
        PutOctet(out, static_cast<unsigned>((serviceCenter ? (digits + 1) / 2 + 1 : digits) & 0xFF));
        out += "91";  // international number, ISDN numbering plan
        for (std::size_t i = 0; i < digits; i += 2) {
            // Each pair is written low digit first, and an odd last digit gets F in the high
            // place: "12" gives "21", and a lone "1" gives "F1".
            out.push_back(i + 1 < digits ? static_cast<char>(address[i + 1]) : 'F');
            out.push_back(static_cast<char>(address[i]));
        }
        return;
    }
    // Alphanumeric address (TS 23.040 9.1.2.5, type of number 101): GSM septets, the length in useful
    // semi-octets. The service-centre form of a name is never used; it gets the octet count.
    const std::size_t lengthPos = out.size();
    // The "00" is a placeholder for the length, which is only known after packing and is
    // overwritten below.
    out += "00D0";
    const std::size_t valuePos = out.size();
    std::u16string codes;
    TextToGsmTo(codes, address);
    PackSeptetsTo(out, codes, 0);
    // An extension character counts as two codes. Seven codes give (49 + 3) / 4 = 13 semi-octets.
    const std::size_t semiOctets = (7 * codes.size() + 3) / 4;
    const std::size_t octets = (out.size() - valuePos) / 2;
    const unsigned len = static_cast<unsigned>((serviceCenter ? octets + 1 : semiOctets) & 0xFF);
    // Writes the length digits in place, so the field needs no second buffer.
    out[lengthPos] = kHexDigits[len >> 4];
    out[lengthPos + 1] = kHexDigits[len & 0xF];
}

std::string EncodeAddress(std::u16string_view address, bool serviceCenter)
{
    std::string out;
    out.reserve(address.size() * 2 + 8);
    EncodeAddressTo(out, address, serviceCenter);
    return out;
}

void DecodeAddressTo(std::u16string& out, std::string_view hex, std::size_t start, std::size_t digits,
                     std::size_t usefulLength, std::uint8_t typeOfAddress)
{
    std::string_view value = Tail(hex, start);
    // Clips the value to the announced digit count so that later fields are not read as address.
    if (value.size() > digits) value = value.substr(0, digits);
    if ((typeOfAddress & 0xD0) == 0xD0) {
        // Alphanumeric: 13 useful semi-octets hold 7 septets.
        const std::size_t septets = usefulLength / 7 * 4 + (usefulLength % 7) * 4 / 7;
        const std::size_t before = out.size();
        UnpackSeptetsTo(out, value, 1, septets, 0);
        // Convert the codes in place at the end of out: decoding never makes a text longer.
        std::u16string_view codes(out.data() + before, out.size() - before);
        std::size_t w = before;
        bool escape = false;
        for (char16_t c : codes) {
            if (escape) {
                escape = false;
                // Masking to 7 bits keeps the index inside the 128-entry table.
                if (const char16_t ext = kGsmExtToChar[c & 0x7F]) out[w++] = ext;
            } else if (c == kEscape) {
                escape = true;
            } else {
                out[w++] = kGsmToChar[c & 0x7F];
            }
        }
        out.resize(w);
        return;
    }
    out.reserve(out.size() + value.size());
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const char a = value[i];
        // The low semi-octet is the first digit. "21F3" gives "1", "2", then "3"; the F ends the
        // number after its partner digit is taken.
        if (i + 1 < value.size()) out.push_back(static_cast<unsigned char>(value[i + 1]));
        if (a == 'F') break;
        out.push_back(static_cast<unsigned char>(a));
    }
}

std::u16string DecodeAddress(std::string_view hex, std::size_t start, std::size_t digits, std::size_t usefulLength,
                             std::uint8_t typeOfAddress)
{
    std::u16string out;
    DecodeAddressTo(out, hex, start, digits, usefulLength, typeOfAddress);
    return out;
}

TDateTime ParseDateText(std::u16string_view text)
{
    while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
    // A field at 1-based characters from..from+len-1; -1 when it is not a decimal number.
    auto field = [text](std::size_t from, std::size_t len) -> int {
        // A trimmed text shorter than 16 characters fails at the minute field and makes the whole
        // date 0.
        if (from - 1 + len > text.size()) return -1;
        int v = 0;
        for (std::size_t i = from - 1; i < from - 1 + len; ++i) {
            if (!IsDigit(text[i])) return -1;
            v = v * 10 + (text[i] - u'0');
        }
        return v;
    };
    // Year, month, day, hour and minute sit at positions 1-4, 6-7, 9-10, 12-13 and 15-16.
    // Positions 5, 8, 11 and 14 are never checked, so any separator works.
    const int year = field(1, 4), month = field(6, 2), day = field(9, 2), hour = field(12, 2), minute = field(15, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0) return 0;
    // Range checks are left to EncodeDateTime, so "2011-13-01 10:00" gives 0.
    return EncodeDateTime(year, month, day, hour, minute, 0, 0);
}

}  // namespace qp
