// Feeds arbitrary bytes to the PDU decoder as hex text, then re-encodes the decoded record.
// The only assertion is "no crash, no undefined behaviour".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdu/pdusms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view hex(reinterpret_cast<const char*>(data), size);
    qp::TqpPduSms sms(true);
    sms.SetAsPDU(hex);
    (void)sms.ReportText();
    // Encoding whatever was decoded must be safe as well (a status report, a SUBMIT with odd validity...).
    std::string again = sms.AsPDU();
    sms.SetAsPDU(again);
    // The free functions on the raw text at a few positions.
    (void)qp::Ucs2HexToText(hex, 1);
    (void)qp::Hex8ToText(hex, 3);
    (void)qp::UnpackSeptets(hex, 2, size, static_cast<unsigned>(size % 7));
    (void)qp::DecodeAddress(hex, 1, size, size, size ? data[0] : 0);
    return 0;
}
