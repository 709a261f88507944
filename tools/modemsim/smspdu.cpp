/*
 * Encodes outgoing SMS PDUs as upper-case hex and reads back a few header fields of a submitted
 * one. Text is tested against the GSM 7-bit tables through septetsOf. userDataParts then chooses
 * GSM 7-bit or UCS2, splits long text into parts with a concatenation header, and packs septets
 * with packSeptets. buildDeliver, buildStatusReport and buildSubmit wrap that user data with an
 * SMSC field, an address from encodeAddress and time stamps from encodeTimestamp, and report the
 * TPDU length without the SMSC field. readSubmit turns hex into octets and walks the SMSC field,
 * first octet and destination address, checking bounds at each step.
 */
#include "smspdu.h"

#include <array>
#include <vector>

namespace qpsim {

namespace {

// TS 23.038 6.2.1 GSM 7-bit default alphabet, indexed by septet value.
constexpr std::array<char16_t, 128> kGsm7 = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC', u'\u00F2', u'\u00C7',
    u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5', u'\u0394', u'_',      u'\u03A6', u'\u0393',
    u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8', u'\u03A3', u'\u0398', u'\u039E', u'\u001B', u'\u00C6', u'\u00E6',
    u'\u00DF', u'\u00C9', u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',      u'0',      u'1',
    u'2',      u'3',      u'4',      u'5',      u'6',      u'7',      u'8',      u'9',      u':',      u';',
    u'<',      u'=',      u'>',      u'?',      u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',
    u'F',      u'G',      u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',      u'X',      u'Y',
    u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7', u'\u00BF', u'a',      u'b',      u'c',
    u'd',      u'e',      u'f',      u'g',      u'h',      u'i',      u'j',      u'k',      u'l',      u'm',
    u'n',      u'o',      u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// TS 23.038 6.2.1.1 extension table (reached through the escape septet 0x1B).
struct ExtChar {
    char16_t ch;
    uint8_t code;
};
// septetsOf searches this table linearly; code is the septet sent after the escape 0x1B.
constexpr std::array<ExtChar, 10> kGsm7Ext = {{
    {u'\f', 0x0A},
    {u'^', 0x14},
    {u'{', 0x28},
    {u'}', 0x29},
    {u'\\', 0x2F},
    {u'[', 0x3C},
    {u'~', 0x3D},
    {u']', 0x3E},
    {u'|', 0x40},
    {u'\u20AC', 0x65},
}};

// Septets of one character: one, two (escape + extension) or none when not encodable.
std::vector<uint8_t> septetsOf(char16_t c)
{
    // Slot 0x1B holds the escape itself, so a literal U+001B in the text is not matched here, and
    // since it is not in the extension table either, it comes out as not encodable.
    for (size_t i = 0; i < kGsm7.size(); ++i)
        if (kGsm7[i] == c && i != 0x1B) return {static_cast<uint8_t>(i)};
    // Characters missing from the default table are tried here, e.g. '{' gives the pair {0x1B,
    // 0x28} and costs two septets of the 160.
    for (const auto& e : kGsm7Ext)
        if (e.ch == c) return {0x1B, e.code};
    // An empty result is how fitsGsm7 and encodeAddress detect a character with no GSM code.
    return {};
}

// Two upper-case hex digits of the low octet, e.g. 10 gives "0A" and -1 gives "FF".
QByteArray hexByte(int v) { return QByteArray::number(v & 0xFF, 16).rightJustified(2, '0').toUpper(); }

// Puts the units digit in the high nibble and the tens digit in the low one, e.g. 23 gives 0x32
// and 7 gives 0x70; only 0..99 keep both digits.
int swappedBcd(int v) { return ((v % 10) << 4) | ((v / 10) % 10); }

// Bit-level packing of user data (TS 23.038 6.1.2.1.1): the header octets first, fill bits up
// to the next septet boundary, then the septets, least significant bit first.
QByteArray packSeptets(const QByteArray& header, const std::vector<uint8_t>& septets, int* udl)
{
    const size_t headerBits = static_cast<size_t>(header.size()) * 8;
    // Fill bits move the first septet onto a septet boundary counted from the start of the user
    // data, e.g. a 6-octet concatenation header is 48 bits, so fill = (7 - 6) % 7 = 1 and start =
    // 49.
    const size_t fill = (7 - headerBits % 7) % 7;
    const size_t start = headerBits + fill;
    const size_t totalBits = start + septets.size() * 7;
    // Rounded up to whole octets and zero-filled, so unset bits and trailing padding stay 0; 160
    // septets without a header take 1120 bits, i.e. 140 octets.
    QByteArray out((totalBits + 7) / 8, '\0');
    for (int i = 0; i < header.size(); ++i) out[i] = header[i];
    // UDL, set after this loop, counts header and fill in septets too: with the 6-octet header
    // start / 7 = 7, so 153 septets give UDL 160.
    for (size_t k = 0; k < septets.size(); ++k) {
        for (int b = 0; b < 7; ++b) {
            if (septets[k] & (1 << b)) {
                // Bit b of septet k lands at absolute bit start + 7k + b, so a septet can straddle
                // two octets.
                const size_t bit = start + k * 7 + static_cast<size_t>(b);
                out[static_cast<int>(bit / 8)] = static_cast<char>(out[static_cast<int>(bit / 8)] | (1 << (bit % 8)));
            }
        }
    }
    *udl = static_cast<int>(start / 7 + septets.size());
    return out;
}

// Address field (TS 23.040 9.1.2.5): length in semi-octets, type, value.
QByteArray encodeAddress(const QString& number)
{
    QString digits = number;
    int type = 0x81;
    if (digits.startsWith(u'+')) {
        type = 0x91;
        digits.remove(0, 1);
    }
    // "alpha:" in front: an alphanumeric sender whatever it holds (a sender name may be all digits).
    const bool forcedAlpha = number.startsWith(QLatin1String("alpha:"));
    const QString alpha = forcedAlpha ? number.mid(6) : number;
    // An empty number or an "alpha:" prefix never counts as digits, and any character other than
    // 0-9, '*' and '#' also sends the address to the alphanumeric form.
    bool allDigits = !digits.isEmpty() && !forcedAlpha;
    for (QChar c : digits)
        if (!(c.isDigit() || c == u'*' || c == u'#')) allDigits = false;
    if (!allDigits) {
        // Alphanumeric (TS 23.040 9.1.2.5 type 0x50): GSM 7-bit packed.
        std::vector<uint8_t> s;
        // At most 11 code units of the name are taken; an unencodable one becomes septet 0x3F, and
        // an extension character adds two septets.
        for (QChar c : alpha.left(11)) {
            auto v = septetsOf(c.unicode());
            if (v.empty()) v = {0x3F};
            s.insert(s.end(), v.begin(), v.end());
        }
        int udl = 0;
        const QByteArray packed = packSeptets({}, s, &udl);
        // The length octet counts semi-octets of the packed septets, rounded up: 5 characters are
        // 35 bits, (35 + 3) / 4 = 9.
        const int semiOctets = (static_cast<int>(s.size()) * 7 + 3) / 4;
        return hexByte(semiOctets) + "D0" + packed.toHex().toUpper();
    }
    // Here the length is the digit count without '+', not an octet count: "+4912345" gives "07",
    // "91", then "942143F5".
    return hexByte(static_cast<int>(digits.size())) + hexByte(type) + encodeSemiOctets(digits);
}

QByteArray encodeSmsc(const QString& smsc)
{
    // An empty SMSC gives a zero-length field with no type octet.
    if (smsc.isEmpty()) return "00";
    QString digits = smsc;
    int type = 0x81;
    if (digits.startsWith(u'+')) {
        type = 0x91;
        digits.remove(0, 1);
    }
    const QByteArray body = encodeSemiOctets(digits);
    // Unlike the TP address, this length counts octets including the type octet: "+4912" gives
    // body "9421", two octets, so "03919421".
    return hexByte(1 + static_cast<int>(body.size() / 2)) + hexByte(type) + body;
}

// Concatenation header (TS 23.040 9.2.3.24.1): 8-bit reference, part count, part number.
QByteArray concatHeader(int concatRef, qsizetype count, qsizetype number)
{
    // The first octet 0x05 is the header length, counting the five octets appended after it.
    QByteArray udh;
    udh.append(char(0x05))
        .append(char(0x00))
        .append(char(0x03))
        .append(char(concatRef & 0xFF))
        .append(char(count))
        .append(char(number));
    return udh;
}

void appendUcs2(QByteArray* ud, const QString& text)
{
    // Big-endian UTF-16 code units, two octets each; a surrogate pair is written as two units.
    for (QChar c : text) ud->append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
}

// User data of each part; dcs 0x00 (GSM 7-bit) or 0x08 (UCS2).
QList<QPair<int, QByteArray>> userDataParts(const QString& text, int concatRef, int* dcs, bool* withHeader)
{
    QList<QPair<int, QByteArray>> parts;  // (UDL, UD octets)
    // One unencodable character switches the whole text to UCS2; empty text fits and yields one
    // part with UDL 0.
    const bool gsm = fitsGsm7(text);
    *dcs = gsm ? 0x00 : 0x08;
    if (gsm) {
        std::vector<std::vector<uint8_t>> chars;
        size_t total = 0;
        // Septets are kept per character so the split below moves only whole characters.
        for (QChar c : text) {
            chars.push_back(septetsOf(c.unicode()));
            total += chars.back().size();
        }
        // 160 septets is the single-part limit; 161 plain characters take the split path.
        if (total <= 160) {
            std::vector<uint8_t> s;
            for (const auto& v : chars) s.insert(s.end(), v.begin(), v.end());
            int udl = 0;
            const QByteArray ud = packSeptets({}, s, &udl);
            parts.append({udl, ud});
            *withHeader = false;
            return parts;
        }
        // 153 septets per part; an escape pair is never cut (TS 23.038 6.2.1.1).
        std::vector<std::vector<uint8_t>> chunks(1);
        for (const auto& v : chars) {
            // A character that would push a part past 153 starts a new part, so an escape pair
            // stays together and a part may end one septet short; 161 plain characters become 153
            // + 8.
            if (chunks.back().size() + v.size() > 153) chunks.emplace_back();
            chunks.back().insert(chunks.back().end(), v.begin(), v.end());
        }
        for (size_t i = 0; i < chunks.size(); ++i) {
            int udl = 0;
            // Every part carries the same reference, the part total and its 1-based number; 7
            // septets of header and fill plus 153 give UDL 160.
            const QByteArray ud = packSeptets(
                concatHeader(concatRef, static_cast<qsizetype>(chunks.size()), static_cast<qsizetype>(i + 1)),
                chunks[i], &udl);
            parts.append({udl, ud});
        }
        *withHeader = true;
        return parts;
    }
    // UCS2: 70 code units, or 67 per part; a surrogate pair is never cut.
    if (text.size() <= 70) {
        QByteArray ud;
        appendUcs2(&ud, text);
        // For UCS2, UDL is the octet count, so 70 code units give 140.
        parts.append({static_cast<int>(ud.size()), ud});
        *withHeader = false;
        return parts;
    }
    QStringList chunks{QString()};
    for (int i = 0; i < text.size(); ++i) {
        // A high surrogate at the very end has no partner and moves as a single unit.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        const int need = pair ? 2 : 1;
        // 67 units (134 octets) plus the 6-octet header make 140 octets per part.
        if (chunks.last().size() + need > 67) chunks.append(QString());
        chunks.last().append(text[i]);
        if (pair) chunks.last().append(text[++i]);
    }
    for (int i = 0; i < chunks.size(); ++i) {
        QByteArray ud = concatHeader(concatRef, chunks.size(), i + 1);
        appendUcs2(&ud, chunks[i]);
        parts.append({static_cast<int>(ud.size()), ud});
    }
    *withHeader = true;
    return parts;
}

// Returns -1 for any non-hex character, which readSubmit reports as "not hex".
int hexNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool fitsGsm7(const QString& text)
{
    for (QChar c : text)
        if (septetsOf(c.unicode()).empty()) return false;
    return true;
}

QByteArray encodeSemiOctets(const QString& digits)
{
    QByteArray out;
    for (int i = 0; i < digits.size(); i += 2) {
        // Each pair is written swapped with 'F' padding an odd count, and '*' and '#' become 'A'
        // and 'B', e.g. "123" gives "21F3"; any other character is copied as its Latin-1 byte.
        const char lo = digits[i].toLatin1();
        const char hi = i + 1 < digits.size() ? digits[i + 1].toLatin1() : 'F';
        out.append(hi == '*' ? 'A' : hi == '#' ? 'B' : hi);
        out.append(lo == '*' ? 'A' : lo == '#' ? 'B' : lo);
    }
    return out;
}

QByteArray encodeTimestamp(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    QByteArray out;
    for (int v : {d.year() % 100, d.month(), d.day(), tm.hour(), tm.minute(), tm.second()})
        out += hexByte(swappedBcd(v));
    // Offset in quarter hours, truncated toward zero; the sign is bit 3 of the swapped octet, e.g.
    // UTC-5 is -20, swappedBcd(20) = 0x02, with the sign 0x0A.
    const int quarters = t.offsetFromUtc() / 900;
    int tz = swappedBcd(quarters < 0 ? -quarters : quarters);
    if (quarters < 0) tz |= 0x08;
    out += hexByte(tz);
    return out;
}

QList<HexPdu> buildDeliver(const QString& smsc, const QString& sender, const QString& text, const QDateTime& timestamp,
                           int concatRef)
{
    int dcs = 0;
    bool withHeader = false;
    // One DCS and header flag apply to all parts, both set by userDataParts.
    const auto parts = userDataParts(text, concatRef, &dcs, &withHeader);
    QList<HexPdu> out;
    const QByteArray sca = encodeSmsc(smsc);
    for (const auto& [udl, ud] : parts) {
        // TP-MTI 00 (DELIVER), TP-MMS set (no more messages), TP-UDHI when a header is present.
        QByteArray tpdu = hexByte(withHeader ? 0x44 : 0x04);
        tpdu += encodeAddress(sender);
        // "00" is TP-PID; parts repeat sender, DCS and time stamp and differ only in UDL and user
        // data.
        tpdu += "00" + hexByte(dcs) + encodeTimestamp(timestamp) + hexByte(udl) + ud.toHex().toUpper();
        // The hex length of the TPDU alone is halved, so the SMSC field is not counted.
        out.append({sca + tpdu, static_cast<int>(tpdu.size() / 2)});
    }
    return out;
}

HexPdu buildStatusReport(const QString& smsc, int reference, const QString& recipient, const QDateTime& submitted,
                         const QDateTime& done, int status)
{
    // TP-MTI 10 (STATUS-REPORT), TP-MMS set.
    QByteArray tpdu = "06" + hexByte(reference) + encodeAddress(recipient) + encodeTimestamp(submitted) +
                      encodeTimestamp(done) + hexByte(status);
    return {encodeSmsc(smsc) + tpdu, static_cast<int>(tpdu.size() / 2)};
}

HexPdu buildSubmit(const QString& recipient, const QString& text)
{
    int dcs = 0;
    bool withHeader = false;
    // Reference 0 is passed and only the first part is taken.
    const auto parts = userDataParts(text, 0, &dcs, &withHeader);
    const auto& [udl, ud] = parts.first();
    // TP-MTI 01 (SUBMIT), TP-VPF relative; TP-MR 0 (the modem assigns it).
    QByteArray tpdu =
        "1100" + encodeAddress(recipient) + "00" + hexByte(dcs) + "AA" + hexByte(udl) + ud.toHex().toUpper();
    // The leading "00" is a zero-length SMSC field, which tpduLength does not count.
    return {"00" + tpdu, static_cast<int>(tpdu.size() / 2)};
}

SubmitInfo readSubmit(const QByteArray& hex)
{
    SubmitInfo info;
    // Each octet needs two hex digits, so odd or empty input is rejected before conversion.
    if (hex.isEmpty() || hex.size() % 2 != 0) {
        info.error = "odd or empty hex";
        return info;
    }
    QByteArray octets;
    for (int i = 0; i < hex.size(); i += 2) {
        const int hi = hexNibble(hex[i]);
        const int lo = hexNibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            info.error = "not hex";
            return info;
        }
        octets.append(char(hi << 4 | lo));
    }
    // Yields 0..255, or -1 past the end, so every field read below can test for truncation.
    const auto at = [&](int i) { return i < octets.size() ? static_cast<uint8_t>(octets[i]) : -1; };
    const int smscLen = at(0);
    // p skips the SMSC length octet and that many octets; tpduLength is set from here even if
    // later checks fail.
    int p = 1 + smscLen;
    info.tpduLength = static_cast<int>(octets.size()) - p;
    const int first = at(p);
    if (first < 0) {
        info.error = "no TPDU";
        return info;
    }
    // The low two bits of the first octet are TP-MTI; only 01 is accepted.
    if ((first & 0x03) != 0x01) {
        info.error = "not an SMS-SUBMIT";
        return info;
    }
    info.statusReportRequested = (first & 0x20) != 0;
    // p + 1 is TP-MR and is not read; the DA length counts digits, so 11 digits fill 6 octets.
    const int daDigits = at(p + 2);
    const int daType = at(p + 3);
    if (daDigits < 0 || daType < 0) {
        info.error = "truncated address";
        return info;
    }
    const int daOctets = (daDigits + 1) / 2;
    if (p + 4 + daOctets > octets.size()) {
        info.error = "truncated address";
        return info;
    }
    // Type-of-number 001 in bits 4-6 gives a leading '+'.
    QString number = (daType & 0x70) == 0x10 ? QStringLiteral("+") : QString();
    for (int i = 0; i < daDigits; ++i) {
        const int o = static_cast<uint8_t>(octets[p + 4 + i / 2]);
        // Low nibble first: octet 0x21 yields "12"; 10 and 11 give '*' and '#', 12 and up '?', and
        // the F padding of an odd count is never read.
        const int n = (i % 2 == 0) ? (o & 0x0F) : (o >> 4);
        number += n < 10 ? QChar(u'0' + n) : n == 10 ? QChar(u'*') : n == 11 ? QChar(u'#') : QChar(u'?');
    }
    info.recipient = number;
    // PID, DCS, optional VP, UDL must at least be present.
    const int vpf = (first >> 3) & 0x03;
    // TP-VPF is bits 3-4: 2 takes one octet, 0 none, 1 and 3 seven.
    const int vpLen = vpf == 2 ? 1 : vpf == 0 ? 0 : 7;
    // Requires the octets through TP-UDL, e.g. p = 1 with 11 digits and a relative VP needs 1 + 4
    // + 6 + 2 + 1 + 1 = 15 octets.
    if (p + 4 + daOctets + 2 + vpLen + 1 > octets.size()) {
        info.error = "truncated TPDU";
        return info;
    }
    info.ok = true;
    return info;
}

}  // namespace qpsim
