#include "pdu/pdusms.h"

#include <cmath>
#include <limits>

namespace qp {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

inline void PutOctet(std::string& out, unsigned v)
{
    out.push_back(kHexDigits[(v >> 4) & 0xF]);
    out.push_back(kHexDigits[v & 0xF]);
}

// Two decimal digits of v (0-99), units first: the semi-octet order of TS 23.040 9.2.3.11.
inline void PutSwappedDecimal(std::string& out, unsigned v, unsigned tensFlags = 0)
{
    out.push_back(kHexDigits[v % 10]);
    out.push_back(kHexDigits[(v / 10) | tensFlags]);
}

constexpr char16_t kEscape = 0x1B;
inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Low 8 bits of the integer part of v, for any double (NaN gives 0).
inline unsigned LowOctet(double v)
{
    if (!std::isfinite(v)) return 0;
    const double r = std::fmod(std::trunc(v), 256.0);  // -255 .. 255
    const int i = static_cast<int>(r);
    return static_cast<unsigned>((i + 256) & 0xFF);
}

// TS 23.040 9.2.3.12.1 relative validity period: the octet for a duration of x days, each step
// truncating (four days -> 170 = AA).
unsigned RelativeValidity(double x)
{
    if (x < 0.5) return LowOctet(std::trunc(x * 288) - 1);         // 5-minute steps up to 12 hours
    if (x < 2) return LowOctet(std::trunc((x - 0.5) * 48) + 143);  // 30-minute steps up to 24 hours more
    if (x < 35) return LowOctet(std::trunc(x + 166));              // days
    return LowOctet(std::trunc(x / 7 + 192));                      // weeks
}

// The duration in days of a relative validity octet.
double RelativeValidityDays(unsigned v)
{
    if (v <= 143) return (v + 1) / 288.0;
    if (v <= 167) return (v - 143) / 48.0 + 0.5;
    if (v <= 196) return static_cast<double>(v) - 166;
    return (static_cast<double>(v) - 192) * 7;
}

// TS 23.038 4: the alphabet of a data coding scheme, from bits 3-2 (01 8-bit, 10 UCS2, 00 and 11 GSM
// 7-bit), except in the message-waiting groups: 1100/1101 use the GSM alphabet and 1110 UCS2, their
// bits 3-2 being indication bits (C8 is a voicemail indication in GSM 7-bit, not UCS2).
TqpPduCoding CodingOfDcs(unsigned dcs)
{
    switch (dcs >> 4) {
    case 0xC:
    case 0xD: return pc7bit;
    case 0xE: return pc16bit;
    default: break;
    }
    switch ((dcs >> 2) & 0x3) {
    case 1: return pc8bit;
    case 2: return pc16bit;
    default: return pc7bit;
    }
}

}  // namespace

TqpPduSms::TqpPduSms(bool aIncoming)
{
    Clear();
    fIncoming = aIncoming;
    if (!aIncoming) {
        fTTLType = ttlOffset;
        fTTLValue = 4.0;
    }
}

void TqpPduSms::Clear()
{
    fPhone.clear();
    fPhoneType = 0;
    fServiceCenter.clear();
    fText.clear();
    fDateTime = 0;
    fPartCount = 1;
    fPartNumber = 1;
    fPartId = 0;
    fIsEmpty = true;
    fAutoCutText = false;
    fReportStatus = 0;
    fRefId = 0;
    fReport = false;
    fAlert = false;
}

void TqpPduSms::Assign(const TqpPduSms* aSrc)
{
    if (!aSrc) return;
    fPhone = aSrc->fPhone;
    fServiceCenter = aSrc->fServiceCenter;
    fDateTime = aSrc->fDateTime;
    SetText(aSrc->fText);
}

int TqpPduSms::MaxPartLength(TqpPduCoding coding)
{
    switch (coding) {
    case pc7bit: return 160;
    case pc8bit: return 140;
    default: return 70;
    }
}

std::size_t TqpPduSms::SendLength(std::string_view pdu)
{
    // TS 27.005 3.5.1: the length counts the TPDU octets, without the service-centre address field.
    const std::size_t octets = pdu.size() / 2;
    const std::size_t sca = 1 + HexToByte(pdu, 1);
    return octets > sca ? octets - sca : 0;
}

// End of the part that starts at begin: PartMaxLen codes on, but never between the two codes of a GSM
// escape pair (TS 23.038 6.2.1.1) or of a UTF-16 surrogate pair: such a part ends one code earlier.
std::size_t TqpPduSms::PieceEnd(std::size_t begin) const
{
    const std::u16string& src = Source();
    const std::size_t maxLen = fPartMaxLen > 0 ? static_cast<std::size_t>(fPartMaxLen) : 1;
    if (begin >= src.size()) return src.size();
    std::size_t end = src.size() - begin > maxLen ? begin + maxLen : src.size();
    if (end == src.size() || end - 1 <= begin) return end;
    if (fCoding == pc7bit) {
        // Codes are packed by their low 7 bits, so a passed-through character can act as an escape too.
        if ((src[end - 1] & 0x7F) == kEscape) {
            // Parts start on a pair boundary, so the escapes from there pair up: after an odd run of
            // them the last one opens a pair that continues in the next code.
            std::size_t run = 0;
            for (std::size_t i = end; i > begin && (src[i - 1] & 0x7F) == kEscape; --i) ++run;
            if (run % 2 == 1) --end;
        }
    } else if (fCoding != pc8bit) {
        if (IsHighSurrogate(src[end - 1]) && IsLowSurrogate(src[end])) --end;
    }
    return end;
}

void TqpPduSms::PieceBounds(std::size_t index, std::size_t& begin, std::size_t& end) const
{
    const std::size_t size = Source().size();
    begin = 0;
    for (std::size_t i = 0; i < index && begin < size; ++i) begin = PieceEnd(begin);
    end = PieceEnd(begin);
}

void TqpPduSms::SetText(std::u16string_view value)
{
    fText.assign(value);
    if (fText.empty()) return;
    if (fCoding == pcAuto) fCoding = DetectCoding(fText);
    const int max = MaxPartLength(fCoding);
    int reserve;
    std::size_t length;
    if (fCoding == pc7bit) {
        fText7bit.clear();
        TextToGsmTo(fText7bit, fText);
        length = fText7bit.size();
        reserve = 7;  // TS 23.040 9.2.3.24.1: six header octets and one fill bit = 7 septets
    } else {
        length = fText.size();
        reserve = fCoding == pc8bit ? 6 : 3;
    }
    fPartMaxLen = length > static_cast<std::size_t>(max) ? max - reserve : max;
    if (fAutoCutText) {
        std::size_t parts = 0;
        for (std::size_t begin = 0; begin < length; begin = PieceEnd(begin)) ++parts;
        fPartCount = parts > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                         ? std::numeric_limits<std::int32_t>::max()
                         : static_cast<std::int32_t>(parts);
    }
    fIsEmpty = false;
}

std::uint8_t TqpPduSms::BuildFirstOctet()
{
    unsigned fo;
    if (!fIncoming) {
        // SMS-SUBMIT; TP-VPF in bits 4-3 (TS 23.040 9.2.3.3)
        constexpr unsigned kVpf[] = {0x00, 0x10, 0x08, 0x18};
        fo = 0x01 | kVpf[static_cast<unsigned>(fTTLType) & 3];
    } else {
        fo = fReport ? 0x02 : 0x00;  // SMS-STATUS-REPORT or SMS-DELIVER
        if (!fNotLast) fo |= 0x04;   // TP-MMS: no more messages waiting
    }
    if (fConfirm) fo |= 0x20;  // TP-SRR (SUBMIT), TP-SRI (DELIVER)
    if (!fIsHeader) fIsHeader = fPartCount > 1;
    if (fIsHeader) fo |= 0x40;  // TP-UDHI
    return static_cast<std::uint8_t>(fo);
}

void TqpPduSms::EncodeTimeField(std::string& out, bool absolute, TDateTime value) const
{
    if (!absolute) {
        PutOctet(out, RelativeValidity(value));
        return;
    }
    // TS 23.040 9.2.3.11: seven semi-octet pairs; the zone in quarter hours, bit 3 its sign.
    const DateTimeParts p = DecodeDateTime(value);
    PutSwappedDecimal(out, static_cast<unsigned>(p.year % 100));
    PutSwappedDecimal(out, static_cast<unsigned>(p.month));
    PutSwappedDecimal(out, static_cast<unsigned>(p.day));
    PutSwappedDecimal(out, static_cast<unsigned>(p.hour));
    PutSwappedDecimal(out, static_cast<unsigned>(p.minute));
    PutSwappedDecimal(out, static_cast<unsigned>(p.second));
    const std::int64_t gmt = fGmt;
    const std::int64_t quarters = (gmt < 0 ? -gmt : gmt) * 4;
    PutSwappedDecimal(out, static_cast<unsigned>(quarters % 100), gmt < 0 ? 0x8 : 0);
}

std::string TqpPduSms::AsPDU()
{
    std::string out;
    EncodeTo(out);
    return out;
}

void TqpPduSms::EncodeTo(std::string& out)
{
    out.clear();
    if (fPartMaxLen < 1) fPartMaxLen = MaxPartLength(fCoding);
    const std::u16string& src = Source();
    std::size_t begin = 0, end = 0;
    if (!fReport) {
        const std::size_t index = fAutoCutText && fPartNumber > 1 ? static_cast<std::size_t>(fPartNumber) - 1 : 0;
        PieceBounds(index, begin, end);
    }
    const std::size_t pieceLen = end - begin;
    out.reserve(48 + 2 * (fServiceCenter.size() + fPhone.size()) + 4 * pieceLen);

    EncodeAddressTo(out, fServiceCenter, true);
    PutOctet(out, BuildFirstOctet());
    if (!fIncoming || fReport) PutOctet(out, fRefId);  // TP-MR
    EncodeAddressTo(out, fPhone, false);
    fIsEmpty = false;
    if (fReport) {
        // TS 23.040 9.2.2.3: TP-SCTS, TP-DT, TP-ST
        EncodeTimeField(out, true, fDateTime);
        EncodeTimeField(out, true, fReportDateTime);
        PutOctet(out, fReportStatus);
        return;
    }
    out += "00";  // TP-PID: plain short message
    const unsigned headerOctets = fIsHeader ? 6 : 0;
    const TqpPduCoding coding = fCoding;
    unsigned dcs = fAlert ? 0x10 : 0x00;  // general data coding, message class 0 (flash) when Alert
    dcs |= coding == pc7bit ? 0x0 : coding == pc8bit ? 0x4 : 0x8;
    PutOctet(out, dcs);
    if (fIncoming || fTTLType != ttlNone) {
        const bool absolute = fIncoming || fTTLType == ttlExt || fTTLType == ttlAbs;
        EncodeTimeField(out, absolute, fIncoming ? fDateTime : fTTLValue);
    }
    std::size_t n = pieceLen;
    if (coding == pc7bit && headerOctets)
        ++n;  // the fill septet in front of the text
    else if (coding != pc7bit && coding != pc8bit)
        n *= 2;
    PutOctet(out, static_cast<unsigned>((headerOctets + n) & 0xFF));  // TP-UDL
    if (headerOctets) {
        // TS 23.040 9.2.3.24.1: concatenated short message, 8-bit reference
        out += "050003";
        PutOctet(out, static_cast<unsigned>(fPartId) & 0xFF);
        PutOctet(out, static_cast<unsigned>(fPartCount) & 0xFF);
        PutOctet(out, static_cast<unsigned>(fPartNumber) & 0xFF);
    }
    const std::u16string_view piece(src.data() + begin, pieceLen);
    if (coding == pc7bit) {
        if (headerOctets) {
            // A space in front, packed with phase 6: its only trace is the one fill bit (0) that aligns
            // the first septet after the six header octets. Packed by hand to avoid a temporary.
            const std::size_t count = pieceLen + 1;
            auto code = [&](std::size_t i) -> unsigned { return i == 0 ? 0x20u : piece[i - 1] & 0x7Fu; };
            for (std::size_t i = 1; i <= count; ++i) {
                const unsigned s = static_cast<unsigned>((headerOctets % 7 + i) & 7);
                if (s == 0) continue;
                const unsigned next = i < count ? code(i) : 0;
                PutOctet(out, ((next << (8 - s)) & 0xFF) | (code(i - 1) >> (s - 1)));
            }
        } else {
            PackSeptetsTo(out, piece, 0);
        }
    } else if (coding == pc8bit) {
        TextToHex8To(out, piece);
    } else {
        TextToUcs2HexTo(out, piece);
    }
}

void TqpPduSms::ParseFirstOctet(std::uint8_t fo)
{
    const unsigned type = fo & 0x03;  // TP-MTI
    fIncoming = type == 0x03 || (type & 0x01) == 0;
    fIsHeader = fo & 0x40;
    fReport = fo & 0x02;
    fConfirm = fo & 0x20;
    fNotLast = !(fo & 0x04);
    const bool b3 = fo & 0x08, b4 = fo & 0x10;
    fTTLType = b3 && b4 ? ttlAbs : b3 ? ttlExt : b4 ? ttlOffset : ttlNone;
}

TDateTime TqpPduSms::DecodeTimeField(std::string_view hex, std::size_t& pos)
{
    if (fIncoming || fTTLType == ttlExt || fTTLType == ttlAbs) {
        int v[6];
        for (int i = 0; i < 6; ++i) v[i] = SwappedDigitsToInt(HexToByte(hex, pos + 2 * static_cast<std::size_t>(i)));
        const unsigned tz = HexToByte(hex, pos + 12);
        pos += 14;
        const int quarters = static_cast<int>(tz & 0x07) * 10 + static_cast<int>(tz >> 4);
        fGmt = (tz & 0x08) ? -(quarters / 4) : quarters / 4;
        const int year = v[0] <= 90 ? 2000 + v[0] : 1900 + v[0];
        return EncodeDateTime(year, v[1], v[2], v[3], v[4], v[5], 0);
    }
    if (fTTLType == ttlOffset) {
        const unsigned v = HexToByte(hex, pos);
        pos += 2;
        return RelativeValidityDays(v);
    }
    return 0;
}

void TqpPduSms::SetAsPDU(std::string_view pdu)
{
    fError = true;
    Clear();
    while (!pdu.empty() && static_cast<unsigned char>(pdu.front()) <= 0x20) pdu.remove_prefix(1);
    while (!pdu.empty() && static_cast<unsigned char>(pdu.back()) <= 0x20) pdu.remove_suffix(1);
    if (pdu.size() >= 8 && (pdu.substr(0, 6) == "000000") && (pdu[6] == 'F' || pdu[6] == 'f') &&
        (pdu[7] == 'F' || pdu[7] == 'f'))
        pdu.remove_prefix(8);
    fPduBuf.assign(pdu);
    for (char& c : fPduBuf)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string_view hex = fPduBuf;
    if (hex.size() < 4) return;
    auto octet = [hex](std::size_t p) -> unsigned { return HexToByte(hex, p); };

    // Service-centre address: length in octets, including the type-of-address octet.
    std::size_t pos = 3;
    const std::size_t sca = octet(1);
    if (sca != 0 && hex.size() > sca) {
        DecodeAddressTo(fServiceCenter, hex, 5, (sca - 1) * 2, (sca - 1) * 2, static_cast<std::uint8_t>(octet(3)));
        pos = 5 + (sca - 1) * 2;
    }
    fFo = static_cast<std::uint8_t>(octet(pos));
    ParseFirstOctet(fFo);
    pos += 2;
    if (!fIncoming || fReport) {
        fRefId = static_cast<std::uint8_t>(octet(pos));
        pos += 2;
    }
    // Address: length in useful semi-octets, type of address, value.
    const std::size_t alen = octet(pos);
    if (alen != 0 && hex.size() > alen) {
        const std::size_t n = alen + (alen & 1);
        fPhoneType = static_cast<std::uint8_t>(octet(pos + 2));
        DecodeAddressTo(fPhone, hex, pos + 4, n, alen, fPhoneType);
        pos += 4 + n;
    } else if (alen == 0) {
        // Empty address: TS 23.040 writes 00 and a type octet (bit 7 always set); our encoder writes the
        // single octet 00. The PID that follows has bit 7 clear in every assigned value.
        pos += 2;
        if (octet(pos) & 0x80) pos += 2;
    }
    if (!fReport) {
        fPID = static_cast<std::uint8_t>(octet(pos));
        fDCS = static_cast<std::uint8_t>(octet(pos + 2));
        pos += 4;
    }
    fAlert = fDCS & 0x10;
    const TDateTime t = DecodeTimeField(hex, pos);
    if (fIncoming)
        fDateTime = t;
    else
        fTTLValue = t;
    if (fIncoming && fReport) {
        fReportDateTime = DecodeTimeField(hex, pos);  // TP-DT, discharge time
        fReportStatus = static_cast<std::uint8_t>(octet(pos));
        // Whatever follows the status (TP-PI and the fields it announces) is not interpreted.
        fError = false;
        fIsEmpty = false;
        return;
    }
    const std::size_t udl = octet(pos);
    pos += 2;
    fCoding = CodingOfDcs(fDCS);
    // F8-FB set the reserved bit 3 of group 1111. Phones send them both for UCS2 text and for GSM text
    // (where bit 2 alone would say 7-bit). UCS2 user data holds udl octets; when fewer follow, the
    // message can only be GSM 7-bit.
    if ((fDCS & 0xFC) == 0xF8) {
        const std::size_t octetsLeft = hex.size() >= pos ? (hex.size() - pos + 1) / 2 : 0;
        if (octetsLeft < udl) fCoding = pc7bit;
    }
    std::size_t textStart = pos;
    std::size_t headerOctets = 0;
    if (fIsHeader) {
        const std::size_t udhl = octet(pos);
        headerOctets = udhl + 1;
        textStart = pos + 2 + 2 * udhl;
        if (octet(pos + 2) == 0x00) {  // concatenated short message, 8-bit reference
            fPartId = static_cast<std::int32_t>(octet(pos + 6));
            fPartCount = static_cast<std::int32_t>(octet(pos + 8));
            fPartNumber = static_cast<std::int32_t>(octet(pos + 10));
        }
    }
    switch (fCoding) {
    case pc8bit: Hex8ToTextTo(fText, hex, textStart); break;
    // SMS user data carries no SIM alpha marker: a first octet 80 is the text's own (U+80xx).
    case pc16bit: Ucs2HexToTextTo(fText, hex, textStart, false); break;
    default: {
        // The header occupies ceil(8H/7) septets of the user-data length (fill bits included).
        const std::size_t headerSeptets = (8 * headerOctets + 6) / 7;
        const std::size_t count = udl > headerSeptets ? udl - headerSeptets : 0;
        fText7bit.clear();
        UnpackSeptetsTo(fText7bit, hex, textStart, count, static_cast<unsigned>(headerOctets % 7));
        GsmToTextTo(fText, fText7bit);
        break;
    }
    }
    fError = false;
    fIsEmpty = false;
}

std::u16string TqpPduSms::ReportText() const
{
    if (!fReport) return {};
    static constexpr std::u16string_view kPrefix = u"REPORT: Sms is Delivered to ";
    const std::string when = FormatDateTime(fDateTime);
    std::u16string out;
    out.reserve(kPrefix.size() + fPhone.size() + 4 + when.size());
    out += kPrefix;
    out += fPhone;
    out += u" at ";
    for (char c : when) out.push_back(static_cast<unsigned char>(c));
    return out;
}

}  // namespace qp
