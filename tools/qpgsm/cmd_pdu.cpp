// qpgsm pdu encode|decode, and qpgsm demo: the SMS PDU codec on the command line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "options.h"
#include "pdu/pdusms.h"

namespace {

using qp::TqpPduSms;

// ---- UTF-16 -> UTF-8 ------------------------------------------------------------------------------

void PutCodePoint(std::string& out, unsigned cp)
{
    // Standard UTF-8 encoding by range. U+00E9 gives C3 A9, and U+20AC gives E2 82 AC. Code points
    // from 0x10000 up take four bytes. The only caller, AppendUtf8, passes values up to 0x10FFFF
    // and never a surrogate.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. With json set, the text is escaped for a JSON
// string (quotes, backslash, control characters).
void AppendUtf8(std::string& out, std::u16string_view in, bool json)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        unsigned cp = in[i];
        // A high surrogate followed by a low one joins into a single code point, and the low unit
        // is skipped. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        // Only code points below 0x20, the quote and the backslash are escaped. DEL and non-ASCII
        // characters go out as plain UTF-8, which JSON strings allow.
        if (json && (cp < 0x20 || cp == '"' || cp == '\\')) {
            switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(kHex[cp >> 4]);
                out.push_back(kHex[cp & 0xF]);
            }
            }
        } else {
            PutCodePoint(out, cp);
        }
    }
}

// In text output a control character would break the one-line layout: shown as \n, \r, \xNN.
void AppendPrintable(std::string& out, std::u16string_view in)
{
    // The text is converted first and then escaped byte by byte. Every byte of a multi-byte UTF-8
    // sequence is 0x80 or above, so none of them can be taken for a control character.
    std::string tmp;
    AppendUtf8(tmp, in, false);
    for (char c : tmp) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else
            out.push_back(c);
    }
}

// ---- output ----------------------------------------------------------------------------------------

// One buffer for stdout, written in large blocks: no flush per line.
class Output {
public:
    // 1 MiB is reserved up front so appends rarely reallocate. The destructor flushes whatever
    // remains, so returning from a command writes all of its output.
    Output() { buf_.reserve(1 << 20); }
    ~Output() { Flush(); }
    std::string& buf() { return buf_; }
    // Called after each record. The buffer is written once it reaches 1 MiB, so memory stays
    // bounded on large input; it can exceed that size by at most one record.
    void MaybeFlush()
    {
        if (buf_.size() >= (1 << 20)) Flush();
    }
    // Writes and clears the buffer, then flushes stdout even when there was nothing to write.
    void Flush()
    {
        if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
        buf_.clear();
        std::fflush(stdout);
    }

private:
    std::string buf_;
};

// Digits are written backwards from the end of a 24-byte buffer, which is room for the 20 digits
// of 2^64-1. For 305 the loop stores 5, 0 and 3 from the end, then appends "305". The do-while
// makes 0 print "0".
void PutUInt(std::string& out, unsigned long long v)
{
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

// -(v + 1) + 1 avoids negating the most negative value directly. For -9223372036854775808, v + 1
// negates to 9223372036854775807, and adding 1 as unsigned gives 9223372036854775808. For -5 the
// steps give 4, then 5.
void PutInt(std::string& out, long long v)
{
    if (v < 0) {
        out.push_back('-');
        PutUInt(out, static_cast<unsigned long long>(-(v + 1)) + 1);
    } else {
        PutUInt(out, static_cast<unsigned long long>(v));
    }
}

// Infinity and NaN become null, so the JSON stays valid. Any other value gets up to ten
// significant digits: 4.0 gives "4" and 0.5 gives "0.5".
void PutDouble(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.10g", v);
    out.append(buf, static_cast<std::size_t>(n));
}

// The names match the --coding values of pdu encode. Any other value, the automatic one included,
// reads "auto".
const char* CodingName(qp::TqpPduCoding c)
{
    switch (c) {
    case qp::pc7bit: return "7bit";
    case qp::pc8bit: return "8bit";
    case qp::pc16bit: return "ucs2";
    default: return "auto";
    }
}

// Any value outside the three listed, the none type included, reads "none".
const char* TtlName(qp::TqpPduTTL t)
{
    switch (t) {
    case qp::ttlOffset: return "offset";
    case qp::ttlExt: return "ext";
    case qp::ttlAbs: return "abs";
    default: return "none";
    }
}

// Writes one JSON object per record, on one line. Every helper except b with first set puts a
// comma before its key, so error, written first, is the only field without one. The keys are fixed
// ASCII and are not escaped; only text values go through AppendUtf8.
void PutJson(std::string& out, const TqpPduSms& sms, bool hexValid)
{
    auto b = [&out](const char* key, bool v, bool first = false) {
        if (!first) out.push_back(',');
        out += '"';
        out += key;
        out += v ? "\":true" : "\":false";
    };
    auto i = [&out](const char* key, long long v) {
        out += ",\"";
        out += key;
        out += "\":";
        PutInt(out, v);
    };
    auto s = [&out](const char* key, std::u16string_view v) {
        out += ",\"";
        out += key;
        out += "\":\"";
        AppendUtf8(out, v, true);
        out += '"';
    };
    // A date of zero is written as null. Any other date is written as a quoted ISO string.
    auto d = [&out](const char* key, qp::TDateTime v) {
        out += ",\"";
        out += key;
        out += "\":";
        if (v == 0) {
            out += "null";
        } else {
            out += '"';
            out += qp::FormatDateTimeIso(v);  // local time as the service centre gave it
            out += '"';
        }
    };
    out += '{';
    b("error", sms.Error(), true);
    b("hex_valid", hexValid);
    b("incoming", sms.Incoming());
    b("report", sms.Report());
    s("service_center", sms.ServiceCenter());
    s("phone", sms.Phone());
    s("text", sms.Text());
    out += ",\"coding\":\"";
    out += CodingName(sms.Coding());
    out += '"';
    i("dcs", sms.DCS());
    i("pid", sms.PID());
    i("first_octet", sms.FirstOctet());
    i("ref_id", sms.RefId());
    i("part_id", sms.PartId());
    i("part_count", sms.PartCount());
    i("part_number", sms.PartNumber());
    d("date_time", sms.DateTime());
    i("gmt", sms.GMT());
    i("report_status", sms.ReportStatus());
    d("report_date_time", sms.ReportDateTime());
    out += ",\"ttl_type\":\"";
    out += TtlName(sms.TTLType());
    out += "\",\"ttl_value\":";
    PutDouble(out, sms.TTLValue());
    b("confirm", sms.Confirm());
    b("alert", sms.Alert());
    b("is_header", sms.IsHeader());
    b("not_last", sms.NotLast());
    out += "}\n";
}

// Writes a block for people to read: one field per line, with a blank line after each record.
// Every text field goes through AppendPrintable, so no field spills onto extra lines.
void PutText(std::string& out, const TqpPduSms& sms, bool hexValid)
{
    auto line = [&out](const char* key) {
        out += key;
        out += ": ";
    };
    auto yes = [](bool v) { return v ? "yes\n" : "no\n"; };
    line("error");
    out += yes(sms.Error());
    // The warning appears only when the hex check failed; the decoded fields are still printed
    // after it.
    if (!hexValid) out += "warning: the input is not a whole number of hex octets\n";
    line("type");
    // The type comes from two flags. Not incoming is SMS-SUBMIT; incoming with a report is
    // SMS-STATUS-REPORT; anything else is SMS-DELIVER.
    out += !sms.Incoming() ? "SMS-SUBMIT\n" : sms.Report() ? "SMS-STATUS-REPORT\n" : "SMS-DELIVER\n";
    line("service center");
    AppendPrintable(out, sms.ServiceCenter());
    out += '\n';
    line("phone");
    AppendPrintable(out, sms.Phone());
    out += '\n';
    line("text");
    AppendPrintable(out, sms.Text());
    out += '\n';
    line("coding");
    out += CodingName(sms.Coding());
    out += "  dcs ";
    PutUInt(out, sms.DCS());
    out += "  pid ";
    PutUInt(out, sms.PID());
    out += "  first octet ";
    PutUInt(out, sms.FirstOctet());
    out += '\n';
    line("reference");
    PutUInt(out, sms.RefId());
    out += '\n';
    line("part");
    PutInt(out, sms.PartNumber());
    out += " of ";
    PutInt(out, sms.PartCount());
    out += ", id ";
    PutInt(out, sms.PartId());
    out += '\n';
    line("date");
    // A zero date shows as "-" instead of a formatted date.
    out += sms.DateTime() == 0 ? std::string("-") : qp::FormatDateTime(sms.DateTime());
    out += "  GMT ";
    PutInt(out, sms.GMT());
    out += '\n';
    line("validity");
    out += TtlName(sms.TTLType());
    out += ' ';
    PutDouble(out, sms.TTLValue());
    out += '\n';
    line("flags");
    out += sms.Confirm() ? "confirm " : "";
    out += sms.Alert() ? "alert " : "";
    out += sms.IsHeader() ? "header " : "";
    out += sms.NotLast() ? "more-waiting " : "";
    out += '\n';
    // Report status, discharge time and report text are printed only for a status report.
    if (sms.Report()) {
        line("report status");
        PutUInt(out, sms.ReportStatus());
        out += "  discharged ";
        out += qp::FormatDateTime(sms.ReportDateTime());
        out += '\n';
        AppendPrintable(out, sms.ReportText());
        out += '\n';
    }
    out += '\n';
}

// The PDU as the decoder takes it (blanks trimmed, an optional 000000FF prefix): a whole number of
// octets of hex digits, any case.
bool IsHexPdu(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    // After trimming bytes up to 0x20 from both ends, an empty or odd-length string fails. "ABC"
    // fails, while " 0a1B " passes.
    if (s.empty() || s.size() % 2) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// ---- pdu encode ------------------------------------------------------------------------------------

void EncodeUsage(FILE* f)
{
    std::fputs("usage: qpgsm pdu encode --to NUMBER --text TEXT [--confirm] [--alert]\n"
               "                        [--validity DAYS|none] [--coding auto|7bit|8bit|ucs2] [--ref N]\n"
               "Prints one line per part: the PDU (hex) and its AT+CMGS length.\n",
               f);
}

int Encode(const QStringList& args)
{
    // Help is checked before parsing, so --help works even when other options would be refused.
    if (qpgsm::WantsHelp(args)) {
        EncodeUsage(stdout);
        return 0;
    }
    qpgsm::ParsedArgs o;
    QString error;
    const bool parsed = qpgsm::ParseOptions(args,
                                            {{"to", true},
                                             {"text", true},
                                             {"confirm", false},
                                             {"alert", false},
                                             {"validity", true},
                                             {"coding", true},
                                             {"ref", true}},
                                            o, error);
    // Positional arguments are refused. When parsing itself failed, its own error is kept and this
    // check is skipped.
    if (parsed && !o.positional.isEmpty()) error = QStringLiteral("unexpected argument '%1'").arg(o.positional[0]);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "qpgsm pdu encode: %s\n", error.toUtf8().constData());
        EncodeUsage(stderr);
        return 2;
    }
    // A missing --to or --text prints only the usage, with no message, and exits with status 2.
    if (!o.has("to") || !o.has("text")) {
        EncodeUsage(stderr);
        return 2;
    }
    const bool confirm = o.has("confirm"), alert = o.has("alert");
    // Without --validity, the offset type is used with a value of 4.0 days.
    qp::TqpPduTTL ttl = qp::ttlOffset;
    double validity = 4.0;
    if (o.has("validity")) {
        const std::string v = o.value("validity").toStdString();
        if (v == "none") {
            ttl = qp::ttlNone;
        } else {
            char* end = nullptr;
            // strtod must consume the whole string. "2.5" passes; "2d", an empty string, "inf"
            // (not finite) and "-1" all fail.
            validity = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !std::isfinite(validity) || validity < 0) {
                std::fprintf(stderr, "qpgsm pdu encode: --validity takes a number of days or 'none'\n");
                return 2;
            }
        }
    }
    qp::TqpPduCoding coding = qp::pcAuto;
    if (o.has("coding")) {
        const QString v = o.value("coding");
        if (v == QLatin1String("auto"))
            coding = qp::pcAuto;
        else if (v == QLatin1String("7bit"))
            coding = qp::pc7bit;
        else if (v == QLatin1String("8bit"))
            coding = qp::pc8bit;
        else if (v == QLatin1String("ucs2"))
            coding = qp::pc16bit;
        else {
            std::fprintf(stderr, "qpgsm pdu encode: --coding is one of auto, 7bit, 8bit, ucs2\n");
            return 2;
        }
    }
    long ref = 0;
    if (o.has("ref")) {
        const std::string v = o.value("ref").toStdString();
        char* end = nullptr;
        // Base 10, the whole string, in the range 0 to 255: "300" and "12x" both fail.
        ref = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || ref < 0 || ref > 255) {
            std::fprintf(stderr, "qpgsm pdu encode: --ref takes a number 0-255\n");
            return 2;
        }
    }
    const std::u16string to16 = o.value("to").toStdU16String();
    const std::u16string text16 = o.value("text").toStdU16String();
    // The order the modem engine uses: coding and cutting before the text, then the options.
    TqpPduSms sms(false);
    sms.SetPhone(to16);
    sms.SetCoding(coding);
    sms.SetAutoCutText(true);
    sms.SetText(text16);
    sms.SetConfirm(confirm);
    sms.SetAlert(alert);
    sms.SetTTLType(ttl);
    sms.SetTTLValue(validity);
    sms.SetServiceCenter(u"");
    sms.SetIncoming(false);
    // --ref becomes the part id shared by every part of this message. It is 0 when --ref is not
    // given.
    sms.SetPartId(static_cast<std::int32_t>(ref));
    Output out;
    std::string pdu;
    // One output line per part, "PDU LENGTH": the same record is encoded again with each part
    // number.
    for (int k = 1; k <= sms.PartCount(); ++k) {
        sms.SetPartNumber(k);
        sms.EncodeTo(pdu);
        out.buf() += pdu;
        out.buf() += ' ';
        PutUInt(out.buf(), TqpPduSms::SendLength(pdu));
        out.buf() += '\n';
    }
    // The buffer is written when out goes out of scope at this return.
    return 0;
}

// ---- pdu decode ------------------------------------------------------------------------------------

int Decode(const QStringList& args)
{
    if (qpgsm::WantsHelp(args)) {
        std::puts("usage: qpgsm pdu decode [--json] [HEX...]\n"
                  "Decodes each HEX argument, or each non-blank line of standard input when none is given.\n"
                  "Exit status 1 when an input is not a hex PDU or too short to decode.");
        return 0;
    }
    qpgsm::ParsedArgs o;
    QString error;
    if (!qpgsm::ParseOptions(args, {{"json", false}}, o, error)) {
        std::fprintf(stderr, "qpgsm pdu decode: %s\n", error.toUtf8().constData());
        return 2;
    }
    const bool json = o.has("json");
    std::vector<std::string> inputs;
    // Each positional argument is one PDU. With none given, standard input is read further down.
    for (const QString& a : o.positional) inputs.push_back(a.toStdString());
    Output out;
    int status = 0;
    std::size_t lineNo = 0;
    // lineNo counts only the inputs that reach decoding. On standard input, blank lines are
    // skipped before this point, so the number in a message is the PDU's ordinal, not its line
    // number.
    auto one = [&](std::string_view pdu) {
        ++lineNo;
        // A record of its own for each input: a field that this PDU does not set must not keep the
        // value of the PDU before it.
        TqpPduSms sms(true);
        sms.SetAsPDU(pdu);
        // The hex check is separate from decoding. A PDU that decodes but has a stray character or
        // an odd length is still printed, with a warning and exit status 1.
        const bool hexValid = IsHexPdu(pdu);
        if (sms.Error() || !hexValid) {
            status = 1;
            std::fprintf(stderr, "qpgsm pdu decode: input %zu: %s\n", lineNo,
                         sms.Error() ? "too short to decode" : "not a hex PDU");
        }
        // Every input is printed, failed ones included, so the output records stay in step with
        // the inputs.
        if (json)
            PutJson(out.buf(), sms, hexValid);
        else
            PutText(out.buf(), sms, hexValid);
        out.MaybeFlush();
    };
    // Arguments take precedence: standard input is not read when any are given.
    if (!inputs.empty()) {
        for (const std::string& in : inputs) one(in);
        return status;
    }
    // Standard input, one PDU per line, read in large blocks.
    std::string buf;
    // Input arrives in chunks of 1 MiB that are appended to buf. Between reads, buf holds only the
    // unfinished last line.
    std::vector<char> chunk(1 << 20);
    std::size_t got;
    // A line is decoded only if it has a byte above 0x20. A CR from CRLF line endings stays in the
    // line, and IsHexPdu's trimming drops it.
    auto oneUnlessBlank = [&](std::string_view line) {
        for (char c : line) {
            if (static_cast<unsigned char>(c) > 0x20) {
                one(line);
                return;
            }
        }
    };
    // Handles each complete line in buf, then keeps the rest. With last set, that rest is a final
    // line without a newline: input "AB\nCD" decodes AB while reading and CD at the end.
    auto lines = [&](bool last) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t nl = buf.find('\n', start);
            if (nl == std::string::npos) break;
            oneUnlessBlank(std::string_view(buf.data() + start, nl - start));
            start = nl + 1;
        }
        // A single erase per chunk, not one per line, keeps the work linear in the size of the
        // input.
        buf.erase(0, start);
        if (last) {
            oneUnlessBlank(buf);
            buf.clear();
        }
    };
    while ((got = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0) {
        buf.append(chunk.data(), got);
        lines(false);
    }
    // fread returns 0 at end of input or on an error. This last call then takes a final line that
    // has no trailing newline.
    lines(true);
    return status;
}

int RunPdu(const QStringList& args)
{
    // Dispatches on the first word. --help prints the usage to stdout and exits 0; no arguments
    // print it to stdout and exit 2; anything else prints it to stderr and exits 2.
    if (!args.empty() && args[0] == QLatin1String("encode")) return Encode(args.mid(1));
    if (!args.empty() && args[0] == QLatin1String("decode")) return Decode(args.mid(1));
    const bool help = !args.empty() && args[0] == QLatin1String("--help");
    std::fputs("usage: qpgsm pdu encode --to NUMBER --text TEXT [options]   (qpgsm pdu encode --help)\n"
               "       qpgsm pdu decode [--json] [HEX...]\n",
               args.empty() || help ? stdout : stderr);
    return help ? 0 : 2;
}

// ---- demo ------------------------------------------------------------------------------------------

int RunDemo(const QStringList&)
{
    // Two fixed samples, each encoded part by part and then decoded back.
    const struct {
        const char* title;
        const char16_t* text;
    } samples[] = {
        {"Russian alert (UCS2)",
         u"\u0412\u043D\u0438\u043C\u0430\u043D\u0438\u0435! \u0411\u0430\u0437\u0430 "
         u"\u0434\u0430\u043D\u043D\u044B\u0445 "
         u"\u00ABbilling\u00BB \u043D\u0435\u0434\u043E\u0441\u0442\u0443\u043F\u043D\u0430 \u0441 07:16."},
        {"Long Latin report (GSM 7-bit, concatenated)",
         u"Quellpost connection check at 07:16: billing FAILED (timeout after 30 s), warehouse OK, reports OK, "
         u"archive FAILED [login refused]. Two of four connections are down; the on-call administrator has been "
         u"notified. Next check in 15 minutes. Reply STOP to pause alerts for one hour."},
    };
    Output out;
    std::string& o = out.buf();
    // The samples get part ids 1 and 2, one per message.
    int ref = 1;
    for (const auto& sample : samples) {
        TqpPduSms sms(false);
        sms.SetPhone(u"+79161234567");
        sms.SetAutoCutText(true);
        sms.SetText(sample.text);
        sms.SetPartId(ref++);
        o += "== ";
        o += sample.title;
        o += "\ntext:   ";
        AppendUtf8(o, sms.Text(), false);
        o += "\ncoding: ";
        o += CodingName(sms.Coding());
        o += ", ";
        PutInt(o, sms.PartCount());
        o += sms.PartCount() == 1 ? " part\n" : " parts\n";
        std::u16string joined;
        for (int k = 1; k <= sms.PartCount(); ++k) {
            sms.SetPartNumber(k);
            // Each part number gives its own PDU; the printed length is the one for AT+CMGS.
            const std::string pdu = sms.AsPDU();
            o += "part ";
            PutInt(o, k);
            o += "  AT+CMGS=";
            PutUInt(o, TqpPduSms::SendLength(pdu));
            o += "\n  ";
            o += pdu;
            o += '\n';
            // A new incoming record for each part, so no field of the previous part can carry
            // over.
            TqpPduSms back(true);
            back.SetAsPDU(pdu);
            o += "  decoded: to ";
            AppendUtf8(o, back.Phone(), false);
            o += ", part ";
            PutInt(o, back.PartNumber());
            o += '/';
            PutInt(o, back.PartCount());
            o += ", \"";
            AppendUtf8(o, back.Text(), false);
            o += "\"\n";
            // The decoded texts are joined in part order and compared with the whole text. A cut
            // that loses or changes characters therefore shows as MISMATCH.
            joined += back.Text();
        }
        o += joined == sms.Text() ? "round trip: the decoded parts give the text back\n\n" : "round trip: MISMATCH\n\n";
    }
    // A status report as the network sends it after a confirmed message.
    TqpPduSms report(true);
    // Decoded as an incoming record; only its report text is printed.
    report.SetAsPDU("00062A0B912143658709F1110191706100211101917071002100");
    o += "== Status report\n  00062A0B912143658709F1110191706100211101917071002100\n  ";
    AppendUtf8(o, report.ReportText(), false);
    o += '\n';
    // The Output destructor writes everything at this return.
    return 0;
}

// Registered in the same way as the modem commands. pdu dispatches to encode and decode, and demo
// ignores its arguments.
const qpgsm::CommandRegistrar kPdu({"pdu", "encode a message to SMS PDUs, or decode PDUs (hex)", RunPdu});
const qpgsm::CommandRegistrar kDemo({"demo", "encode sample messages to PDUs and decode them back", RunDemo});

}  // namespace
