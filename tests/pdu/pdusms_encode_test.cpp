// TqpPduSms: text rules and the SMS-SUBMIT / SMS-DELIVER / SMS-STATUS-REPORT encoder (TS 23.040 9.2.2).
#include <gtest/gtest.h>

#include <vector>

#include "pdu/pdusms.h"
#include "testutil.h"

using namespace qp;

namespace {

// Six UCS2 letters, so the worked example below carries 12 user-data octets (UDL 0C).
const std::u16string kCyrillic6 = u"\u041F\u0440\u0438\u0432\u0435\u0442";

std::u16string Repeat(std::u16string_view s, std::size_t n)
{
    std::u16string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The record as the modem engine prepares it for sending.
TqpPduSms Outgoing(std::u16string_view text, TqpPduCoding coding = pcAuto, bool autoCut = true)
{
    // The constructor argument selects the direction: false builds an SMS-SUBMIT, while the tests
    // pass true for SMS-DELIVER, for status reports and for decoding received PDUs.
    TqpPduSms sms(false);
    sms.SetPhone(u"+12345678901");
    sms.SetCoding(coding);
    sms.SetAutoCutText(autoCut);
    // The text is set last because with pcAuto the coding is chosen from the text given here and
    // then kept, as CodingStaysAfterTheFirstText shows.
    sms.SetText(text);
    return sms;
}

std::vector<std::string> AllParts(TqpPduSms& sms)
{
    std::vector<std::string> parts;
    // Parts are numbered from 1, and SetPartNumber chooses which piece AsPDU encodes, so the
    // record is left on its last part afterwards.
    for (int k = 1; k <= sms.PartCount(); ++k) {
        sms.SetPartNumber(k);
        parts.push_back(sms.AsPDU());
    }
    return parts;
}

// The user-data length octet of an outgoing PDU with the 11-digit test number and a relative validity.
unsigned Udl(const std::string& pdu) { return HexToByte(pdu, 29); }

TEST(PduEncode, WorkedExamples)
{
    struct Row {
        const char* name;
        std::u16string text;
        std::string pdu;
        std::size_t sendLength;
    };
    // The address 12345678901 is written as 0B (11 digits), 91 (international) and the swapped
    // semi-octets 2143658709F1, padded with F. AA is a relative validity of 170 - 166 = 4 days.
    // SendLength skips the leading 00 service-centre octet, so 19 octets give 18.
    const Row rows[] = {
        {"latin Test", u"Test", "0011000B912143658709F10000AA04D4F29C0E", 18},
        {"six cyrillic letters", kCyrillic6, "0011000B912143658709F10008AA0C041F04400438043204350442", 26},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms = Outgoing(r.text);
        EXPECT_EQ(sms.PartCount(), 1);
        const std::string pdu = sms.AsPDU();
        EXPECT_EQ(pdu, r.pdu);
        EXPECT_EQ(TqpPduSms::SendLength(pdu), r.sendLength);
        EXPECT_FALSE(sms.IsHeader());
    }
}

TEST(PduEncode, TwoHundredLatinLetters)
{
    TqpPduSms sms = Outgoing(Repeat(u"A", 200));
    sms.SetPartId(0x2A);
    // The six header octets (UDHL 05, IEI 00, length 03, reference 2A, total 02, sequence 01) take
    // 48 bits, rounded up to 7 septets, which leaves 160 - 7 = 153 septets of text per part.
    EXPECT_EQ(sms.PartMaxLen(), 153);
    ASSERT_EQ(sms.PartCount(), 2);
    const auto parts = AllParts(sms);
    // First octet 51 is the 11 of a single message plus the header-present bit 40.
    EXPECT_EQ(parts[0].substr(0, 42), "0051000B912143658709F10000AAA0050003"
                                      "2A0201");
    EXPECT_EQ(parts[0].substr(42, 6), "82C160");
    // UDL A0 is 160 septets, or 140 octets. The 14 octets before the user data (first octet,
    // reference, address length, type, six address octets, PID, DCS, validity, UDL) bring the
    // total to 154.
    EXPECT_EQ(TqpPduSms::SendLength(parts[0]), 154u);
    EXPECT_EQ(parts[1].substr(0, 42), "0051000B912143658709F10000AA36050003"
                                      "2A0202");
    EXPECT_TRUE(sms.IsHeader());
}

TEST(PduEncode, PartLimits)
{
    struct Row {
        const char* name;
        std::u16string text;
        TqpPduCoding coding;
        int partMaxLen;
        std::vector<unsigned> udl;  // per part
    };
    // 7-bit UDL counts the 7 header septets, so 161 codes give 7 + 153 and 7 + 8. UCS2 parts carry
    // 134 octets after the 6-octet header, which is 67 characters, and 8-bit parts carry 134
    // characters. Each '[' is an escape pair, so 157 letters plus two brackets make 161 codes.
    const Row rows[] = {
        {"7-bit 160 codes: one message", Repeat(u"a", 160), pc7bit, 160, {160}},
        {"7-bit 161 codes: 153 + 8", Repeat(u"a", 161), pc7bit, 153, {7 + 153, 7 + 8}},
        {"7-bit 159 characters with two brackets are 161 codes", Repeat(u"a", 157) + u"[]", pc7bit, 153, {160, 7 + 8}},
        {"UCS2 70 units: one message", Repeat(u"\u0416", 70), pc16bit, 70, {140}},
        {"UCS2 71 units: 67 + 4", Repeat(u"\u0416", 71), pc16bit, 67, {6 + 134, 6 + 8}},
        {"cyrillic 100 letters", Repeat(u"\u0416", 100), pc16bit, 67, {0x8C, 0x48}},
        {"8-bit 140: one message", Repeat(u"\u00E9", 140), pc8bit, 140, {140}},
        {"8-bit 141: 134 + 7", Repeat(u"\u00E9", 141), pc8bit, 134, {140, 6 + 7}},
        {"1000 latin letters: 7 parts", Repeat(u"x", 1000), pc7bit, 153, {160, 160, 160, 160, 160, 160, 7 + 82}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms = Outgoing(r.text);
        EXPECT_EQ(sms.Coding(), r.coding);
        EXPECT_EQ(sms.PartMaxLen(), r.partMaxLen);
        ASSERT_EQ(sms.PartCount(), static_cast<int>(r.udl.size()));
        const auto parts = AllParts(sms);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            SCOPED_TRACE(k + 1);
            EXPECT_EQ(Udl(parts[k]), r.udl[k]);
            EXPECT_LE(TqpPduSms::SendLength(parts[k]), 140u + 14u + 1u);  // TPDU of at most 175 octets
        }
    }
}

TEST(PduEncode, AutoCutTextOffSendsTheFirstPieceOnly)
{
    // With auto-cut off, only the first 153 septets go out, as one plain message with no header
    // and UDL 99 (153).
    TqpPduSms sms = Outgoing(Repeat(u"A", 200), pcAuto, false);
    EXPECT_EQ(sms.PartCount(), 1);
    const std::string pdu = sms.AsPDU();
    EXPECT_EQ(pdu.substr(0, 30), "0011000B912143658709F10000AA99");  // 153 septets, no header
    EXPECT_FALSE(sms.IsHeader());
    TqpPduSms back(true);
    back.SetAsPDU(pdu);
    EXPECT_EQ(back.Text(), Repeat(u"A", 153));
}

TEST(PduEncode, CodingStaysAfterTheFirstText)
{
    TqpPduSms sms = Outgoing(u"Latin");
    EXPECT_EQ(sms.Coding(), pc7bit);
    // U+041F and U+0440 keep their low 7 bits, 1F and 40. Packing puts the lowest bit of 40 into
    // bit 7 of the first octet (still 1F) and the rest into the second octet, giving 1F 20.
    sms.SetText(u"\u041F\u0440");  // the Cyrillic letters pass through and are packed by their low 7 bits
    EXPECT_EQ(sms.Coding(), pc7bit);
    EXPECT_EQ(sms.Text7bit(), u"\u041F\u0440");
    EXPECT_EQ(sms.AsPDU(), "0011000B912143658709F10000AA021F20");  // septets 1F 40
    // More than six passed-through characters with bit 7 set: only their low 7 bits are packed.
    sms.SetText(u"\u00E7\u20AC\u00FF\u0080\u00E7\u00E7\u20AC\u00FF");
    EXPECT_EQ(sms.AsPDU(), "0011000B912143658709F10000AA0867D61F703EB3FE");
    sms.SetText(u"");  // an empty text changes nothing else
    EXPECT_EQ(sms.Coding(), pc7bit);
}

TEST(PduEncode, FirstOctetValidityAndCodingScheme)
{
    struct Row {
        const char* name;
        bool confirm;
        bool alert;
        TqpPduTTL ttl;
        double ttlValue;
        std::u16string text;
        std::string pdu;
    };
    // In the first octet, 11 is SMS-SUBMIT with a relative validity, 20 requests a status report,
    // and 01 omits the validity octet. Validity values are in days: 6 hours is (71 + 1) * 5
    // minutes = 47, 18 hours is 143 + 12 half-hours = 9B, 30 days is 166 + 30 = C4, and 35 and 70
    // days are 192 + 5 and 192 + 10 weeks (C5 and CA). DCS 10 and 18 mark class 0 on 7-bit and on
    // UCS2.
    const Row rows[] = {
        {"confirm", true, false, ttlOffset, 4, u"Test", "0031000B912143658709F10000AA04D4F29C0E"},
        {"no validity", false, false, ttlNone, 4, u"Test", "0001000B912143658709F1000004D4F29C0E"},
        {"validity 0.75 days", false, false, ttlOffset, 0.75, u"Test", "0011000B912143658709F100009B04D4F29C0E"},
        {"validity 30 days", false, false, ttlOffset, 30, u"Test", "0011000B912143658709F10000C404D4F29C0E"},
        {"validity 35 days", false, false, ttlOffset, 35, u"Test", "0011000B912143658709F10000C504D4F29C0E"},
        {"validity 70 days", false, false, ttlOffset, 70, u"Test", "0011000B912143658709F10000CA04D4F29C0E"},
        {"validity 6 hours", false, false, ttlOffset, 0.25, u"Test", "0011000B912143658709F100004704D4F29C0E"},
        {"validity 0 is FF", false, false, ttlOffset, 0, u"Test", "0011000B912143658709F10000FF04D4F29C0E"},
        {"validity 33 days", false, false, ttlOffset, 33, u"Test", "0011000B912143658709F10000C704D4F29C0E"},
        {"alert on UCS2", false, true, ttlOffset, 4, u"\u0416", "0011000B912143658709F10018AA020416"},
        {"alert on 7-bit", false, true, ttlOffset, 4, u"Test", "0011000B912143658709F10010AA04D4F29C0E"},
        {"confirm without validity", true, false, ttlNone, 4, u"Test", "0021000B912143658709F1000004D4F29C0E"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms = Outgoing(r.text);
        sms.SetConfirm(r.confirm);
        sms.SetAlert(r.alert);
        sms.SetTTLType(r.ttl);
        sms.SetTTLValue(r.ttlValue);
        EXPECT_EQ(sms.AsPDU(), r.pdu);
    }
}

TEST(PduEncode, AbsoluteValidity)
{
    TqpPduSms sms = Outgoing(u"Test");
    sms.SetTTLType(ttlAbs);
    // The absolute form sets first-octet bits 18 and writes seven swapped semi-octet pairs: year
    // 11, month 10, day 19, the time 07:16:05 and zone 00.
    sms.SetTTLValue(EncodeDateTime(2011, 10, 19, 7, 16, 5));
    EXPECT_EQ(sms.AsPDU(), "0019000B912143658709F10000"
                           "11019170615000"
                           "04D4F29C0E");
    sms.SetTTLType(ttlExt);
    // ttlExt sets the validity-format bits 08 instead, giving 09.
    EXPECT_EQ(sms.AsPDU().substr(0, 4), "0009");
}

TEST(PduEncode, FreshRecord)
{
    TqpPduSms sms(false);
    EXPECT_TRUE(sms.IsEmpty());
    // A record with neither text nor phone still encodes: empty address 00, DCS 08 (UCS2),
    // validity AA and UDL 00. PartMaxLen 70 follows from the UCS2 coding, and IsEmpty turns false
    // after the first AsPDU.
    EXPECT_EQ(sms.AsPDU(), "001100000008AA00");
    EXPECT_FALSE(sms.IsEmpty());
    EXPECT_EQ(sms.PartMaxLen(), 70);
}

TEST(PduEncode, MultipartConfirmFirstOctet)
{
    TqpPduSms sms = Outgoing(Repeat(u"A", 200));
    sms.SetConfirm(true);
    // The confirm bit 20 added to the multipart first octet 51 gives 71.
    EXPECT_EQ(sms.AsPDU().substr(2, 2), "71");
}

TEST(PduEncode, ServiceCenterAndSendLength)
{
    TqpPduSms sms = Outgoing(u"Test");
    sms.SetServiceCenter(u"+70000000001");
    const std::string pdu = sms.AsPDU();
    // 07 counts the service-centre octets that follow: type 91 and 70000000001 in swapped
    // semi-octets.
    EXPECT_EQ(pdu, "07910700000000F1"
                   "11000B912143658709F10000AA04D4F29C0E");
    EXPECT_EQ(TqpPduSms::SendLength(pdu), 18u);  // the TPDU only
    EXPECT_EQ(TqpPduSms::SendLength(""), 0u);
}

TEST(PduEncode, IncomingDeliverAndStatusReport)
{
    TqpPduSms deliver(true);
    deliver.SetServiceCenter(u"70000000001");
    deliver.SetPhone(u"12345678901");
    deliver.SetText(u"Hi there");
    deliver.SetDateTime(EncodeDateTime(2011, 10, 19, 7, 16, 0));
    // The numbers are written as international (91) even though they are given without '+'. The
    // stamp is six swapped pairs followed by zone 00, and 'Hi there' packs 8 septets into 7
    // octets.
    EXPECT_EQ(deliver.AsPDU(), "07910700000000F1040B912143658709F1000011019170610000"
                               "08C834888E2ECBCB");

    TqpPduSms report(true);
    report.SetReport(true);
    report.SetRefId(42);
    report.SetPhone(u"12345678901");
    report.SetDateTime(EncodeDateTime(2011, 10, 19, 7, 16, 0));
    report.SetReportDateTime(EncodeDateTime(2011, 10, 19, 7, 17, 0));
    // First octet 06 marks a status report. It is followed by reference 2A (42), the recipient,
    // the service-centre stamp, the discharge stamp one minute later, and status 00.
    EXPECT_EQ(report.AsPDU(), "00062A0B912143658709F1"
                              "11019170610000"
                              "11019170710000"
                              "00");
}

TEST(PduEncode, TimeZoneOfAbsoluteStamps)
{
    struct Row {
        const char* name;
        const char* pdu;
        std::string zoneOctet;
    };
    const Row rows[] = {
        {"plus three", "07910700000000F1040B912143658709F100001101917061002108C834888E2ECBCB", "21"},
        {"minus three", "07910700000000F1040B912143658709F100001101917061002908C834888E2ECBCB", "29"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms(true);
        sms.SetAsPDU(r.pdu);
        ASSERT_FALSE(sms.Error());
        // Re-encoding the decoded record: the time zone comes back from GMT (whole hours).
        EXPECT_EQ(sms.AsPDU(), r.pdu);
        // Offset 50 holds the zone octet of the service-centre stamp. 21 swapped is 12 quarter
        // hours, or +3 h. 29 is the same value with bit 08 set, which marks the offset as
        // negative.
        EXPECT_EQ(sms.AsPDU().substr(50, 2), r.zoneOctet);
    }
}

// A part never ends between the two codes of an escape pair or of a surrogate pair; PartCount counts
// the parts that result.
TEST(PduEncode, SplitKeepsPairsTogether)
{
    struct Row {
        const char* name;
        std::u16string text;
        std::vector<std::size_t> pieceLengths;  // in codes / code units
    };
    // An escape code counts as two septets. With 152 letters plus '[', the first part would end
    // between ESC and its code at 153, so it stops at 152 and the pair opens the next part.
    // Surrogate pairs are kept whole at the 67-unit UCS2 boundary in the same way, but a lone high
    // surrogate has no partner, so that part fills to 67.
    const Row rows[] = {
        {"escape pair across the first boundary", Repeat(u"a", 152) + u"[" + Repeat(u"b", 20), {152, 22}},
        {"escape pair just before the boundary", Repeat(u"a", 151) + u"[" + Repeat(u"b", 20), {153, 20}},
        {"shifted boundary needs a third part", Repeat(u"a", 152) + u"[" + Repeat(u"b", 152), {152, 153, 1}},
        {"raw escape character pairs with the next", Repeat(u"a", 151) + u"\u001B[" + Repeat(u"b", 20), {153, 21}},
        {"surrogate pair across the boundary", Repeat(u"\u0416", 66) + u"\U0001F600" + Repeat(u"\u0416", 10), {66, 12}},
        {"surrogate pair before the boundary", Repeat(u"\u0416", 65) + u"\U0001F600" + Repeat(u"\u0416", 10), {67, 10}},
        {"lone high surrogate at the boundary", Repeat(u"\u0416", 66) + u"\xD83D" + Repeat(u"\u0416", 10), {67, 10}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms = Outgoing(r.text);
        sms.SetPartId(7);
        ASSERT_EQ(sms.PartCount(), static_cast<int>(r.pieceLengths.size()));
        std::u16string joined;
        TqpPduSms in(true);
        const auto parts = AllParts(sms);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            SCOPED_TRACE(k + 1);
            in.SetAsPDU(parts[k]);
            ASSERT_FALSE(in.Error());
            // Text7bit gives the 7-bit codes, so 7-bit lengths are counted in septets, with an
            // escape pair counting two.
            const std::u16string& piece = sms.Coding() == pc7bit ? in.Text7bit() : in.Text();
            EXPECT_EQ(piece.size(), r.pieceLengths[k]);
            EXPECT_EQ(in.PartCount(), sms.PartCount());
            EXPECT_EQ(in.PartNumber(), static_cast<int>(k + 1));
            joined += in.Text();
        }
        if (r.text.find(u'\u001B') == std::u16string::npos) {
            EXPECT_EQ(Narrow(joined), Narrow(r.text));
        }
    }
}

// Regression (found by fuzzing): a passed-through character whose low 7 bits are 0x1B is packed as an
// escape, and a part used to end right after it.
TEST(PduEncode, SplitTreatsPackedEscapeAsEscape)
{
    // U+011B has low 7 bits 1B, an escape, so together with the following '<' it packs as a pair
    // that decodes as '['. Since 152 letters plus the pair would reach 154, part one stops at 152.
    TqpPduSms sms = Outgoing(Repeat(u"a", 152) + u"\u011B<" + Repeat(u"b", 20), pc7bit);
    ASSERT_EQ(sms.PartCount(), 2);
    TqpPduSms in(true);
    sms.SetPartNumber(1);
    in.SetAsPDU(sms.AsPDU());
    EXPECT_EQ(in.Text7bit().size(), 152u);
    sms.SetPartNumber(2);
    in.SetAsPDU(sms.AsPDU());
    EXPECT_EQ(Narrow(in.Text()), Narrow(u"[" + Repeat(u"b", 20)));  // the pair arrives whole
}

TEST(PduEncode, PartNumbersOutsideTheText)
{
    TqpPduSms sms = Outgoing(Repeat(u"A", 200));
    sms.SetPartNumber(3);  // beyond the last part: an empty piece, just the header and the fill septet
    const std::string pdu = sms.AsPDU();
    // 7 is the header septets alone: the six header octets rounded up with fill bits.
    EXPECT_EQ(Udl(pdu), 7u);
    sms.SetPartNumber(0);  // before the first: the first piece
    TqpPduSms in(true);
    in.SetAsPDU(sms.AsPDU());
    EXPECT_EQ(in.Text(), Repeat(u"A", 153));
}

TEST(PduEncode, ClearKeepsCodingAndAssignUsesOwnRules)
{
    TqpPduSms src = Outgoing(kCyrillic6);
    src.SetDateTime(1234.5);
    TqpPduSms dst(false);
    dst.SetCoding(pc8bit);
    // Assign takes the phone, date and text from the source but keeps the target's own coding, and
    // nullptr leaves the target as it was.
    dst.Assign(&src);
    dst.Assign(nullptr);
    EXPECT_EQ(dst.Phone(), u"+12345678901");
    EXPECT_EQ(dst.DateTime(), 1234.5);
    EXPECT_EQ(dst.Coding(), pc8bit);  // its own coding, not the source's
    dst.Assign(&dst);                 // runs the text rules on its own text
    EXPECT_EQ(dst.Text(), kCyrillic6);
    dst.Clear();
    EXPECT_TRUE(dst.IsEmpty());
    EXPECT_EQ(dst.Coding(), pc8bit);
    EXPECT_TRUE(dst.Phone().empty());
    EXPECT_EQ(dst.PartCount(), 1);
}

}  // namespace
