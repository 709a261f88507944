// Round trip: the input (after two option bytes) is a UTF-16 text; it is encoded part by part as the
// modem engine sends it, and every part is decoded again. The parts must give back the text's codes
// (7-bit: the GSM codes' low 7 bits; UCS2: the code units), the part count and the part numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdu/pdusms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const unsigned opts = data[0];
    const std::uint8_t ref = data[1];
    data += 2;
    size -= 2;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    // Short texts are common; grow some inputs past the split limits by repeating them.
    if ((opts & 0x40) && !text.empty())
        while (text.size() < 400) text += text;

    qp::TqpPduSms out(false);
    out.SetPhone((opts & 0x80) ? u"+79161234567" : u"ALERTS");
    out.SetAutoCutText(true);
    out.SetConfirm(opts & 1);
    out.SetAlert(opts & 2);
    const qp::TqpPduCoding codings[] = {qp::pcAuto, qp::pc7bit, qp::pc8bit, qp::pc16bit};
    out.SetCoding(codings[(opts >> 2) & 3]);
    out.SetText(text);
    out.SetPartId(ref);
    if (text.empty()) return 0;

    const bool seven = out.Coding() == qp::pc7bit;
    const std::u16string& source = seven ? out.Text7bit() : out.Text();
    std::u16string back, backText;
    char16_t lastUnit = 0;
    qp::TqpPduSms in(true);
    const int parts = out.PartCount();
    if (parts < 1 || parts > 1000) std::abort();
    for (int k = 1; k <= parts; ++k) {
        out.SetPartNumber(k);
        const std::string pdu = out.AsPDU();
        in.SetAsPDU(pdu);
        if (in.Error() || in.Incoming() || in.Phone().empty()) std::abort();
        if (parts > 1 && (in.PartNumber() != (k & 0xFF) || in.PartCount() != (parts & 0xFF) || in.PartId() != ref))
            std::abort();
        const std::u16string& piece = seven ? in.Text7bit() : in.Text();
        if (piece.empty()) std::abort();  // no empty part
        // A part may not begin with the second half of a surrogate pair split off the previous part.
        if (!seven && lastUnit >= 0xD800 && lastUnit <= 0xDBFF && piece[0] >= 0xDC00 && piece[0] <= 0xDFFF &&
            out.Coding() != qp::pc8bit)
            std::abort();
        lastUnit = piece.back();
        back += piece;
        backText += in.Text();
    }
    if (back.size() != source.size()) std::abort();
    for (std::size_t i = 0; i < back.size(); ++i) {
        const char16_t want = seven ? (source[i] & 0x7F) : out.Coding() == qp::pc8bit ? (source[i] & 0xFF) : source[i];
        if (back[i] != want) std::abort();
    }
    // No part ends inside an escape pair: decoding the parts one by one gives the same text as decoding
    // the whole code string.
    if (seven) {
        std::u16string masked = source;
        for (auto& c : masked) c &= 0x7F;
        if (backText != qp::GsmToText(masked)) std::abort();
    }
    return 0;
}
