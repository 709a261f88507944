// TqpPduSms decoder: SMS-DELIVER, SMS-SUBMIT and SMS-STATUS-REPORT TPDUs after the service-centre field
// (TS 27.005 PDU mode, TS 23.040 9.2.2).
#include <gtest/gtest.h>

#include "pdu/pdusms.h"
#include "testutil.h"

using namespace qp;

namespace {

// kSubmit holds an empty service centre (00), first octet 11 and reference 00. Then come an
// 11-digit international address, PID 00, DCS 00, relative validity AA and "Test" as four septets
// in four octets.
const char* const kSubmit = "0011000B912143658709F10000AA04D4F29C0E";
// The timestamp 11 01 91 70 61 00 21 reads by swapped digits as 2011-10-19 07:16:00. Its zone
// octet 21 gives 12 quarter hours, which is the GMT of 3 checked below.
const char* const kDeliver = "07910700000000F1040B912143658709F100001101917061002108C834888E2ECBCB";
// kReport holds first octet 06, reference 2A = 42, the recipient, a sent time of 07:16, a delivery
// time of 07:17 and status 00.
const char* const kReport = "00062A0B912143658709F1110191706100211101917071002100";

TEST(PduDecode, OwnSubmit)
{
    TqpPduSms sms(true);
    sms.SetAsPDU(kSubmit);
    EXPECT_FALSE(sms.Error());
    EXPECT_FALSE(sms.IsEmpty());
    EXPECT_FALSE(sms.Incoming());
    EXPECT_EQ(sms.RefId(), 0);
    EXPECT_EQ(sms.Phone(), u"12345678901");
    EXPECT_EQ(sms.PID(), 0);
    EXPECT_EQ(sms.DCS(), 0);
    EXPECT_EQ(sms.TTLType(), ttlOffset);
    // The relative validity 0xAA = 170 falls in the day range, giving 170 - 166 = 4 days.
    EXPECT_DOUBLE_EQ(sms.TTLValue(), 4.0);
    EXPECT_EQ(sms.Coding(), pc7bit);
    EXPECT_EQ(sms.Text(), u"Test");
    EXPECT_EQ(sms.FirstOctet(), 0x11);
    EXPECT_EQ(sms.ReportText(), u"");
}

TEST(PduDecode, Deliver)
{
    TqpPduSms sms(false);
    sms.SetAsPDU(kDeliver);
    EXPECT_FALSE(sms.Error());
    EXPECT_TRUE(sms.Incoming());
    EXPECT_FALSE(sms.Report());
    EXPECT_FALSE(sms.NotLast());
    EXPECT_EQ(sms.ServiceCenter(), u"70000000001");
    EXPECT_EQ(sms.Phone(), u"12345678901");
    EXPECT_DOUBLE_EQ(sms.DateTime(), EncodeDateTime(2011, 10, 19, 7, 16, 0));
    EXPECT_EQ(sms.GMT(), 3);
    EXPECT_EQ(sms.Coding(), pc7bit);
    EXPECT_EQ(sms.Text(), u"Hi there");
}

TEST(PduDecode, StatusReport)
{
    TqpPduSms sms(true);
    sms.SetAsPDU(kReport);
    EXPECT_FALSE(sms.Error());
    EXPECT_TRUE(sms.Incoming());
    EXPECT_TRUE(sms.Report());
    EXPECT_EQ(sms.RefId(), 42);
    EXPECT_EQ(sms.Phone(), u"12345678901");
    EXPECT_DOUBLE_EQ(sms.DateTime(), EncodeDateTime(2011, 10, 19, 7, 16, 0));
    EXPECT_DOUBLE_EQ(sms.ReportDateTime(), EncodeDateTime(2011, 10, 19, 7, 17, 0));
    EXPECT_EQ(sms.ReportStatus(), 0);
    EXPECT_EQ(sms.Text(), u"");
    // The report text shows the 07:16 sent time, not the 07:17 delivery time, in the
    // FormatDateTime layout.
    EXPECT_EQ(Narrow(sms.ReportText()), "REPORT: Sms is Delivered to 12345678901 at 19.10.2011 07:16:00");
}

TEST(PduDecode, StatusReportWithTrailingParameters)
{
    // TP-PI and a PID after the status: not interpreted, the report decodes as before.
    TqpPduSms sms(true);
    sms.SetAsPDU(std::string(kReport) + "0100");
    EXPECT_FALSE(sms.Error());
    EXPECT_EQ(sms.ReportStatus(), 0);
    EXPECT_EQ(sms.Text(), u"");
}

TEST(PduDecode, FieldVariants)
{
    struct Row {
        const char* name;
        std::string pdu;
        std::u16string phone;
        std::u16string text;
        TqpPduCoding coding;
        bool alert;
        int gmt;
    };
    // The zone octet 29 swaps to 92. The 9 in the low nibble carries the sign bit, and without it
    // the digits read 12, so the zone is -3. Blanks are stripped, lower-case hex is accepted and a
    // leading 000000FF is skipped. An empty destination decodes with or without a type octet.
    const Row rows[] = {
        {"time zone west of Greenwich", "07910700000000F1040B912143658709F100001101917061002908C834888E2ECBCB",
         u"12345678901", u"Hi there", pc7bit, false, -3},
        {"seven-letter sender name",
         "00040DD0D17A99CD86BF01000011019170610021"
         "04D4F29C0E",
         u"Quellpo", u"Test", pc7bit, false, 3},
        {"DCS 18: flash UCS2", "00040B912143658709F1001811019170610021040416041F", u"12345678901", u"\u0416\u041F",
         pc16bit, true, 3},
        {"DCS F4: class 0 8-bit", "00040B912143658709F100F41101917061002102416E", u"12345678901", u"An", pc8bit, true,
         3},
        // Regression (found by fuzzing): the SIM alpha marker 80 was skipped here and the text lost.
        {"UCS2 text starting with U+80xx", "00040B912143658709F1000811019170610021048012", u"12345678901", u"\u8012",
         pc16bit, false, 3},
        {"lower case and blanks", "  \t0011000b912143658709f10000aa04d4f29c0e \r\n", u"12345678901", u"Test", pc7bit,
         false, 0},
        {"prefix 000000FF", "000000FF0011000B912143658709F10000AA04D4F29C0E", u"12345678901", u"Test", pc7bit, false,
         0},
        {"empty destination (our encoder)", "001100000000AA04D4F29C0E", u"", u"Test", pc7bit, false, 0},
        {"empty destination with type octet",
         "0011000081"
         "0000AA04D4F29C0E",
         u"", u"Test", pc7bit, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms(true);
        sms.SetAsPDU(r.pdu);
        EXPECT_FALSE(sms.Error());
        EXPECT_EQ(Narrow(sms.Phone()), Narrow(r.phone));
        EXPECT_EQ(Narrow(sms.Text()), Narrow(r.text));
        EXPECT_EQ(sms.Coding(), r.coding);
        EXPECT_EQ(sms.Alert(), r.alert);
        // Rows with a SUBMIT first octet carry no timestamp and expect a GMT of 0.
        EXPECT_EQ(sms.GMT(), r.gmt);
    }
}

TEST(PduDecode, CodingOfTheDataCodingScheme)
{
    struct Row {
        const char* name;
        const char* dcs;
        TqpPduCoding coding;
        bool alert;
    };
    // In group 0x, bits 3-2 pick the alphabet, with the reserved value falling back to 7-bit.
    // Class 0 (18) sets Alert there. Waiting-indication groups C and D carry 7-bit text, and only
    // D alerts. E carries UCS2. In group F every class alerts, bit 2 picks 8-bit, and F9 still
    // decodes as UCS2 when the data fits.
    const Row rows[] = {
        {"general 7-bit", "00", pc7bit, false},
        {"general 8-bit", "04", pc8bit, false},
        {"general UCS2", "08", pc16bit, false},
        {"general reserved alphabet", "0C", pc7bit, false},
        {"class 0 UCS2", "18", pc16bit, true},
        {"auto-deletion UCS2", "48", pc16bit, false},
        {"voicemail waiting, discard", "C8", pc7bit, false},
        {"voicemail waiting, store", "D8", pc7bit, true},
        {"waiting indication, UCS2", "E0", pc16bit, false},
        {"class 0 8-bit", "F4", pc8bit, true},
        {"class 1 7-bit", "F1", pc7bit, true},
        {"reserved bit 3, UCS2 data", "F9", pc16bit, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms(true);
        // DELIVER with four user-data octets after a UDL of 4.
        sms.SetAsPDU(std::string("00040B912143658709F100") + r.dcs +
                     "11019170610021"
                     "04"
                     "0041004A");
        EXPECT_FALSE(sms.Error());
        EXPECT_EQ(sms.Coding(), r.coding);
        EXPECT_EQ(sms.Alert(), r.alert);
    }
    // Reserved bit 3 with fewer octets than a UCS2 text needs: GSM 7-bit (phones send both).
    TqpPduSms sms(true);
    // UDL 08 asks for eight octets, but only seven follow, too few for UCS2. The same octets then
    // decode as eight septets.
    sms.SetAsPDU("00040B912143658709F100FB1101917061002108C834888E2ECBCB");
    EXPECT_EQ(sms.Coding(), pc7bit);
    EXPECT_EQ(sms.Text(), u"Hi there");
}

TEST(PduDecode, HeaderPartsGiveExactSeptetCounts)
{
    // 153 is a full part, as the next test shows. The other counts sit where the last octet's
    // spare bits could hold an extra code.
    for (std::size_t n : {1u, 7u, 8u, 9u, 16u, 153u}) {
        SCOPED_TRACE(n);
        TqpPduSms out(false);
        out.SetPhone(u"+12345678901");
        out.SetIsHeader(true);
        std::u16string text(n, u'q');
        out.SetText(text);
        out.SetPartId(5);
        TqpPduSms in(true);
        in.SetAsPDU(out.AsPDU());
        EXPECT_EQ(in.Text(), text);  // no extra character from the spare bits of the last octet
        EXPECT_TRUE(in.IsHeader());
        EXPECT_EQ(in.PartId(), 5);
    }
}

TEST(PduDecode, BothPartsOfTwoHundredLetters)
{
    TqpPduSms out(false);
    out.SetPhone(u"+12345678901");
    out.SetAutoCutText(true);
    // With auto-cut on, 200 letters split into 153 and 47. SetPartNumber picks which part AsPDU
    // encodes, and each part must carry count 2 and its own number.
    out.SetText(std::u16string(200, u'A'));
    out.SetPartId(0x1C3);  // only the low octet travels
    const std::size_t lengths[] = {153, 47};
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        out.SetPartNumber(k);
        TqpPduSms in(true);
        in.SetAsPDU(out.AsPDU());
        EXPECT_EQ(in.Text(), std::u16string(lengths[k - 1], u'A'));
        EXPECT_EQ(in.PartId(), 0xC3);
        EXPECT_EQ(in.PartCount(), 2);
        EXPECT_EQ(in.PartNumber(), k);
    }
}

TEST(PduDecode, OtherHeaderElementsLeavePartFieldsCleared)
{
    // 16-bit reference concatenation (IE 08): not read; the text still starts after the header.
    TqpPduSms sms(true);
    // First octet 51 sets the header-indicator bit. The header length 06 covers IE 08 with
    // reference ABCD, count 02 and number 01, and then UCS2 0041 follows. So the text is "A",
    // while the part fields keep 0, 1 and 1.
    sms.SetAsPDU("0051000B912143658709F10008AA09060804ABCD0201"
                 "0041");
    EXPECT_FALSE(sms.Error());
    EXPECT_EQ(sms.PartId(), 0);
    EXPECT_EQ(sms.PartCount(), 1);
    EXPECT_EQ(sms.PartNumber(), 1);
    EXPECT_EQ(sms.Text(), u"A");
}

TEST(PduDecode, TooShortAndBadInput)
{
    struct Row {
        const char* name;
        std::string pdu;
        bool error;
    };
    // Only input that leaves fewer than four characters after cleaning is an error; "000000FF00"
    // leaves "00" once the prefix goes. Longer garbage, odd lengths, truncation and huge length
    // octets decode without error.
    const Row rows[] = {
        {"three characters", "001", true},
        {"empty", "", true},
        {"blanks only", "   \r\n", true},
        {"prefix then too short", "000000FF00", true},
        {"four characters", "0011", false},
        {"not hex at all", "hello world", false},
        {"odd length", "0011000B912143658709F10000AA04D4F29C0", false},
        {"truncated after the address", "0011000B912143658709F1", false},
        {"huge lengths", "FFFFFFFFFFFFFFFFFFFFFF", false},
        {"non-ASCII bytes",
         "\xC3\xA9\xFF\x80"
         "0011",
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms sms(true);
        // A good message is decoded first, so a failing one must clear its fields rather than keep
        // them.
        sms.SetAsPDU(kDeliver);
        ASSERT_FALSE(sms.Error());
        sms.SetAsPDU(r.pdu);
        EXPECT_EQ(sms.Error(), r.error);
        EXPECT_EQ(sms.IsEmpty(), r.error);
        if (r.error) {
            // Nothing of the previous message is left behind.
            EXPECT_TRUE(sms.Phone().empty());
            EXPECT_TRUE(sms.ServiceCenter().empty());
            EXPECT_TRUE(sms.Text().empty());
        }
        // Length octets such as FF must not make the text longer than the input itself.
        EXPECT_LE(sms.Text().size(), r.pdu.size());
    }
}

// Encode -> decode gives the fields back, for every kind of record the encoder writes.
TEST(PduRoundTrip, EncodeThenDecode)
{
    struct Row {
        const char* name;
        bool incoming;
        bool report;
        std::u16string phone;
        std::u16string serviceCenter;
        std::u16string text;
        TqpPduCoding coding;
        TqpPduTTL ttl;
        bool confirm;
        bool alert;
    };
    // SUBMIT rows cover each validity form, the automatic choice of each alphabet and a name as
    // destination. DELIVER rows include a surrogate pair, and one row is a status report.
    const Row rows[] = {
        {"submit 7-bit", false, false, u"+79161234567", u"", u"Alarm: db1 down {x}", pcAuto, ttlOffset, false, false},
        {"submit UCS2 with confirm", false, false, u"89161234567", u"", u"\u0411\u0430\u0437\u0430 \u2014 OK", pcAuto,
         ttlOffset, true, false},
        {"submit 8-bit flash", false, false, u"123", u"", u"caf\u00E9 \u00FF", pcAuto, ttlNone, false, true},
        {"submit absolute validity", false, false, u"+1", u"", u"x", pc7bit, ttlAbs, false, false},
        {"submit to a name", false, false, u"Quellpost", u"", u"Hello", pcAuto, ttlOffset, false, false},
        {"submit via service centre", false, false, u"+12345", u"+70000000001", u"Hi", pcAuto, ttlOffset, false, false},
        {"deliver 7-bit", true, false, u"12345678901", u"70000000001", u"@\u00A3$\u00A5 \u00A4|^\u00E0", pcAuto,
         ttlNone, false, false},
        {"deliver UCS2 non-BMP", true, false, u"12345678901", u"", u"\U0001F600 ok", pcAuto, ttlNone, false, false},
        {"status report", true, true, u"12345678901", u"", u"", pcAuto, ttlNone, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TqpPduSms out(r.incoming);
        out.SetPhone(r.phone);
        out.SetServiceCenter(r.serviceCenter);
        out.SetCoding(r.coding);
        out.SetReport(r.report);
        if (!r.incoming) {
            out.SetTTLType(r.ttl);
            if (r.ttl == ttlAbs) out.SetTTLValue(EncodeDateTime(2026, 12, 31, 23, 59, 58));
        }
        out.SetConfirm(r.confirm);
        out.SetAlert(r.alert);
        out.SetRefId(r.incoming ? 9 : 0);
        out.SetText(r.text);
        out.SetDateTime(EncodeDateTime(2026, 12, 12, 21, 30, 15));
        out.SetReportDateTime(EncodeDateTime(2026, 12, 12, 21, 31, 0));
        const std::string pdu = out.AsPDU();

        // The decoder gets the opposite constructor flag, yet the decoded direction must follow
        // the PDU.
        TqpPduSms in(!r.incoming);
        in.SetAsPDU(pdu);
        EXPECT_FALSE(in.Error()) << pdu;
        EXPECT_EQ(in.Incoming(), r.incoming);
        EXPECT_EQ(in.Report(), r.report);
        // A leading plus is not kept, so decoding gives the bare digits.
        EXPECT_EQ(Narrow(in.Phone()), Narrow(r.phone[0] == u'+' ? r.phone.substr(1) : r.phone));
        EXPECT_EQ(Narrow(in.ServiceCenter()),
                  Narrow(!r.serviceCenter.empty() && r.serviceCenter[0] == u'+' ? r.serviceCenter.substr(1)
                                                                                : r.serviceCenter));
        EXPECT_EQ(Narrow(in.Text()), Narrow(r.text)) << pdu;
        EXPECT_EQ(in.Confirm(), r.confirm);
        EXPECT_EQ(in.Alert(), r.alert);
        EXPECT_EQ(in.RefId(), !r.incoming || r.report ? out.RefId() : 0);  // a DELIVER carries no reference
        if (!r.report) {
            EXPECT_EQ(in.Coding(), out.Coding());
        }
        if (r.incoming) {
            EXPECT_DOUBLE_EQ(in.DateTime(), out.DateTime());
        } else {
            EXPECT_EQ(in.TTLType(), r.ttl);
            // With no validity, the decoded value must be 0 whatever value the encoder held.
            EXPECT_DOUBLE_EQ(in.TTLValue(), out.TTLType() == ttlNone ? 0.0 : out.TTLValue());
        }
        if (r.report) {
            EXPECT_DOUBLE_EQ(in.ReportDateTime(), out.ReportDateTime());
        }
    }
}

}  // namespace
