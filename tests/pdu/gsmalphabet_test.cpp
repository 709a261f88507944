// GSM alphabet (TS 23.038), septet packing and address fields (TS 23.040 9.1.2.5).
#include <gtest/gtest.h>

#include "pdu/gsmalphabet.h"
#include "testutil.h"

using namespace qp;

namespace {

// Builds the code string from raw values. A u"" literal could not carry a 0x00 code, because the
// pointer constructor stops at the first null.
std::u16string Codes(std::initializer_list<char16_t> c) { return std::u16string(c); }

TEST(GsmAlphabet, TextToGsmAndBack)
{
    struct Row {
        const char* name;
        std::u16string text;
        std::u16string codes;
        std::u16string back;  // GsmToText(codes), when it differs from text
    };
    // Extension characters become the escape 0x1B followed by their extension code, so '[' takes
    // two codes. Characters with no table entry, such as Cyrillic or the grave accent, pass
    // through unchanged. Code 0x60 then reads back as the inverted question mark, which is why
    // that row has its own back value.
    const Row rows[] = {
        {"plain ascii", u"Test 123", u"Test 123", u""},
        {"brackets are escape pairs", u"[a]", Codes({0x1B, 0x3C, 0x61, 0x1B, 0x3E}), u""},
        {"every extension character", u"\f^{}\\[~]|",
         Codes({0x1B, 0x0A, 0x1B, 0x14, 0x1B, 0x28, 0x1B, 0x29, 0x1B, 0x2F, 0x1B, 0x3C, 0x1B, 0x3D, 0x1B, 0x3E, 0x1B,
                0x40}),
         u""},
        {"basic table letters", u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\u00D8\u00F8\u00C5\u00E5_",
         Codes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0E, 0x0F, 0x11}), u""},
        {"basic table upper half",
         u"\u00C6\u00E6\u00DF\u00C9\u00A4\u00A1\u00C4\u00D6\u00D1\u00DC\u00A7\u00BF\u00E4\u00F6\u00F1\u00FC\u00E0",
         Codes({0x1C, 0x1D, 0x1E, 0x1F, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F}),
         u""},
        {"currency sign is the basic code", u"\u00A4", Codes({0x24}), u""},
        {"line feed and carriage return", u"a\nb\rc", Codes({0x61, 0x0A, 0x62, 0x0D, 0x63}), u""},
        {"greek capital positions stay control characters", Codes({0x10, 0x12, 0x1A}), Codes({0x10, 0x12, 0x1A}), u""},
        {"cyrillic passes through", u"\u041F\u0440", u"\u041F\u0440", u""},
        {"grave accent passes through and reads as inverted question mark", u"`", Codes({0x60}), u"\u00BF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Narrow(TextToGsm(r.text)), Narrow(r.codes));
        // An empty back means decoding must give the original text, so no row can expect decoding
        // to give an empty string.
        EXPECT_EQ(Narrow(GsmToText(r.codes)), Narrow(r.back.empty() ? r.text : r.back));
    }
}

TEST(GsmAlphabet, GsmToTextEscapes)
{
    struct Row {
        const char* name;
        std::u16string codes;
        std::u16string text;
    };
    // An escape whose pair has no extension entry is dropped together with its partner. 1B 1B is
    // such a pair, which leaves 41 to read as A. 0x13C fails even though its low octet 0x3C would
    // be '[', so codes above 0xFF are not masked before lookup.
    const Row rows[] = {
        {"unknown extension code dropped with its escape", Codes({0x1B, 0x41}), u""},
        {"1B 65 reads as the currency sign", Codes({0x1B, 0x65}), u"\u00A4"},
        {"trailing lone escape gives nothing", Codes({0x41, 0x1B}), u"A"},
        {"escape escape is an unknown pair", Codes({0x1B, 0x1B, 0x41}), u"A"},
        {"high code as extension code is unknown", Codes({0x1B, 0x13C}), u""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Narrow(GsmToText(r.codes)), Narrow(r.text));
    }
}

TEST(GsmAlphabet, HexToByte)
{
    struct Row {
        const char* name;
        std::string hex;
        std::size_t pos;
        unsigned value;
    };
    // HexToByte reads the two characters starting at a 1-based position. Position 1 of "1A" gives
    // 0x1A = 26, and position 2 of "01A0" gives the same. Only upper-case digits count, and an
    // incomplete, out-of-range or non-hex pair yields 0. The size_t maximum must also give 0, even
    // though adding one to it wraps.
    const Row rows[] = {
        {"upper case", "1A", 1, 26},
        {"lower case reads 0", "1a", 1, 0},
        {"second octet", "001AFF", 5, 255},
        {"odd position", "01A0", 2, 0x1A},
        {"last character alone", "1A1", 3, 0},
        {"beyond the end", "1A", 3, 0},
        {"far beyond the end", "1A", static_cast<std::size_t>(-1), 0},
        {"position 0", "1A", 0, 0},
        {"non-hex character", "G1", 1, 0},
        {"empty", "", 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HexToByte(r.hex, r.pos), r.value);
    }
}

TEST(GsmAlphabet, SwappedDigitsToInt)
{
    // The low nibble is the tens digit: 0x21 gives 1*10+2 = 12, 0x90 gives 0*10+9 = 9 and 0xFF
    // gives 15*10+15 = 165.
    EXPECT_EQ(SwappedDigitsToInt(0x21), 12);
    EXPECT_EQ(SwappedDigitsToInt(0x11), 11);
    EXPECT_EQ(SwappedDigitsToInt(0x90), 9);
    EXPECT_EQ(SwappedDigitsToInt(0xFF), 165);  // nibbles above 9 taken as they are
}

TEST(GsmAlphabet, PackUnpackRoundTrip)
{
    struct Row {
        const char* name;
        std::u16string codes;
        unsigned phase;
        std::string hex;
    };
    // Septets pack low bits first. Four codes need 28 bits, so "Test" takes four octets. Seven
    // codes fill 49 bits and leave seven spare zero bits in the last octet. An eighth code, '8' =
    // 0x38, fills them as 0x38 << 1 = 0x70. Only phase 0 rows are unpacked, because the phase 6
    // text begins with a filler code.
    const Row rows[] = {
        {"Test", u"Test", 0, "D4F29C0E"},
        {"Hi there", u"Hi there", 0, "C834888E2ECBCB"},
        {"seven codes in seven octets", u"1234567", 0, "31D98C56B3DD00"},
        {"eight codes in seven octets", u"12345678", 0, "31D98C56B3DD70"},
        {"empty", u"", 0, ""},
        {"phase 6 after a header, leading filler", u" AA", 6, "8241"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(PackSeptets(r.codes, r.phase), r.hex);
        if (r.phase == 0) {
            EXPECT_EQ(Narrow(UnpackSeptets(r.hex, 1, r.codes.size(), 0)), Narrow(r.codes));
        }
    }
    // After a six-octet header: the filler gives one fill bit; unpacking skips it.
    EXPECT_EQ(Narrow(UnpackSeptets("8241", 1, 2, 6)), "AA");
    // Characters outside the GSM tables pass through TextToGsm; packing takes only their low 7 bits. Eight
    // of them with bit 7 set put every shift (s = 1 to 7) to the test: a kept bit 7 corrupts a neighbour.
    EXPECT_EQ(PackSeptets(u"\u00E7\u20AC\u00FF\u0080\u00E7\u00E7\u20AC\u00FF", 0), "67D61F703EB3FE");
    // Eight copies of 0xE7 must pack as eight copies of 0x67, so a leaked bit 7 would show up in
    // some octet.
    EXPECT_EQ(PackSeptets(u"\u00E7\u00E7\u00E7\u00E7\u00E7\u00E7\u00E7\u00E7", 0), "E7F3F97C3E9FCF");
}

TEST(GsmAlphabet, UnpackCountDecides)
{
    // Seven digits give 49 bits, which is seven octets or 14 hex characters, with seven spare bits
    // in the last octet.
    const std::string hex = PackSeptets(u"1234567", 0);
    ASSERT_EQ(hex.size(), 14u);
    EXPECT_EQ(Narrow(UnpackSeptets(hex, 1, 7, 0)), "1234567");
    EXPECT_EQ(Narrow(UnpackSeptets(hex, 1, 8, 0)), "1234567\\u0000");    // the spare bits make an eighth code 00
    EXPECT_EQ(Narrow(UnpackSeptets(hex, 1, 100, 0)), "1234567\\u0000");  // no more than the octets hold
    // Positions count hex characters from 1, so position 3 is the second octet. It must match
    // unpacking with the first octet cut off. Position 15 is past the end, position 0 is invalid
    // and a single hex digit is no octet, so all three give nothing.
    EXPECT_EQ(Narrow(UnpackSeptets(hex, 3, 2, 0)), Narrow(UnpackSeptets(hex.substr(2), 1, 2, 0)));
    EXPECT_EQ(UnpackSeptets(hex, 15, 5, 0), u"");
    EXPECT_EQ(UnpackSeptets(hex, 0, 5, 0), u"");
    EXPECT_EQ(UnpackSeptets("D", 1, 5, 0), u"");
}

TEST(GsmAlphabet, Ucs2AndHex8)
{
    // Each UTF-16 unit becomes four upper-case hex digits, and a surrogate pair becomes two such
    // units.
    EXPECT_EQ(TextToUcs2Hex(u"\u041F\u0440"), "041F0440");
    EXPECT_EQ(TextToUcs2Hex(u"\U0001F600"), "D83DDE00");         // a surrogate pair as its two units
    // Reading starts at a 1-based position, and a leading 80 is skipped as a marker. So "8012"
    // leaves "12", whose missing second octet reads as 0 and gives U+1200. A half octet reads as
    // 0, but a unit without a full first octet, as in "4", is dropped.
    EXPECT_EQ(Ucs2HexToText("80041F0440", 1), u"\u041F\u0440");  // SIM alpha marker skipped
    EXPECT_EQ(Ucs2HexToText("041F0440", 1), u"\u041F\u0440");
    EXPECT_EQ(Ucs2HexToText("XX041F", 3), u"\u041F");
    EXPECT_EQ(Ucs2HexToText("041", 1), u"\u0400");  // incomplete octets read as 0
    EXPECT_EQ(Ucs2HexToText("04", 1), u"\u0400");
    EXPECT_EQ(Ucs2HexToText("4", 1), u"");
    EXPECT_EQ(Ucs2HexToText("041F", 9), u"");
    EXPECT_EQ(Ucs2HexToText("8012", 1), u"\u1200");
    std::u16string out;
    Ucs2HexToTextTo(out, "8012", 1, false);  // the SMS decoder: no marker
    EXPECT_EQ(out, u"\u8012");

    EXPECT_EQ(TextToHex8(u"A\u00E9\u0141"), "41E941");  // low 8 bits
    EXPECT_EQ(Hex8ToText("41E9", 1), u"A\u00E9");
    EXPECT_EQ(Hex8ToText("0041E9", 3), u"A\u00E9");
    // The half octet "E" reads as 0, giving a null character. The two-argument constructor keeps
    // that null in the expected string.
    EXPECT_EQ(Hex8ToText("41E", 1), std::u16string(u"A\0", 2));
    EXPECT_EQ(Hex8ToText("41", 7), u"");
}

TEST(GsmAlphabet, IsPhoneNumberAndDetectCoding)
{
    struct Row {
        const char* name;
        std::u16string text;
        bool phone;
        TqpPduCoding coding;
    };
    // Only an optional leading plus followed by ASCII digits counts as a phone number, and the
    // empty string does too. In these rows, a character beyond Latin-1 gives pc16bit even after a
    // Latin-1 one, and a Latin-1 letter alone gives pc8bit.
    const Row rows[] = {
        {"international", u"+7916", true, pc7bit},
        {"empty", u"", true, pc7bit},
        {"plus inside", u"7+916", false, pc7bit},
        {"blank inside", u"+7 916", false, pc7bit},
        {"two plus signs", u"++7", false, pc7bit},
        {"letters", u"Alarm", false, pc7bit},
        {"latin-1 letter", u"caf\u00E9", false, pc8bit},
        {"cyrillic word", u"\u041F\u0440\u0438\u0432\u0435\u0442", false, pc16bit},
        {"cyrillic after latin-1", u"\u00E9\u041F", false, pc16bit},
        {"arabic-indic digits are not digits", u"\u0661\u0662", false, pc16bit},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsPhoneNumber(r.text), r.phone);
        EXPECT_EQ(DetectCoding(r.text), r.coding);
    }
}

TEST(GsmAlphabet, AddressRoundTrip)
{
    struct Row {
        const char* name;
        std::u16string address;
        std::string destination;
        std::string serviceCenter;
        std::u16string decoded;  // DecodeAddress of the destination field
    };
    // A destination length counts digits (04 for 1234), while a service-centre length counts
    // octets including the type octet (03). An odd digit count is padded with F. The plus is
    // dropped, and 91 is written either way. A name becomes type D0 with packed septets: "Quellpo"
    // is 49 bits, so 13 useful semi-octets (0D) in seven octets.
    const Row rows[] = {
        {"empty", u"", "00", "00", u""},
        {"even digits", u"1234", "04912143", "03912143", u"1234"},
        {"odd digits", u"123", "039121F3", "039121F3", u"123"},
        {"international", u"+12345678901", "0B912143658709F1", "07912143658709F1", u"12345678901"},
        {"national number also gets type 91", u"89161234567", "0B919861214365F7", "07919861214365F7", u"89161234567"},
        {"seven-letter name", u"Quellpo", "0DD0D17A99CD86BF01", "08D0D17A99CD86BF01", u"Quellpo"},
        {"name with extension character", u"A[", "06D0C10D0F", "04D0C10D0F", u"A["},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dest = EncodeAddress(r.address, false);
        EXPECT_EQ(dest, r.destination);
        EXPECT_EQ(EncodeAddress(r.address, true), r.serviceCenter);
        // The empty address "00" has no type octet to read. Otherwise decoding starts at position
        // 5, after the length and type octets, and runs over the remaining hex characters. The
        // useful count comes from position 1 and the type from position 3.
        if (dest.size() >= 4) {
            const std::size_t useful = HexToByte(dest, 1);
            EXPECT_EQ(Narrow(DecodeAddress(dest, 5, dest.size() - 4, useful, HexToByte(dest, 3))), Narrow(r.decoded));
        }
    }
}

TEST(GsmAlphabet, DecodeAddressEdges)
{
    // Star, hash and the other signs come out as the hex letters; no plus sign is added.
    EXPECT_EQ(DecodeAddress("A1B2", 1, 4, 4, 0x81), u"1A2B");
    // The value is clipped to the text.
    EXPECT_EQ(DecodeAddress("2143", 1, 12, 12, 0x91), u"1234");
    // A lone trailing digit still counts, so "214" gives 1, 2 and then 4. A start past the text
    // gives nothing.
    EXPECT_EQ(DecodeAddress("214", 1, 4, 4, 0x91), u"124");
    EXPECT_EQ(DecodeAddress("2143", 9, 4, 4, 0x91), u"");
    // Type 0xD0 also covers the reserved type 7 with bit 7 set.
    EXPECT_EQ(DecodeAddress("D17A99CD86BF01", 1, 14, 13, 0xF0), u"Quellpo");
}

TEST(GsmAlphabet, ParseDateText)
{
    struct Row {
        const char* name;
        std::u16string text;
        TDateTime value;
    };
    // Year, month, day, hour and minute must be numeric and form a valid moment. Dashes and a
    // blank work as separators too, surrounding blanks are trimmed and seconds are ignored. Any
    // failure gives 0.
    const Row rows[] = {
        {"phone-book date", u"2011/10/19,07:16", EncodeDateTime(2011, 10, 19, 7, 16, 0)},
        {"blanks around, other separators", u"  2011-10-19 07:16  ", EncodeDateTime(2011, 10, 19, 7, 16, 0)},
        {"seconds ignored", u"2011/10/19,07:16:59", EncodeDateTime(2011, 10, 19, 7, 16, 0)},
        {"letters in the year", u"20x1/10/19,07:16", 0},
        {"invalid month", u"2011/13/19,07:16", 0},
        {"invalid day", u"2011/02/29,07:16", 0},
        {"leap day", u"2012/02/29,23:59", EncodeDateTime(2012, 2, 29, 23, 59, 0)},
        {"invalid hour", u"2011/10/19,24:00", 0},
        {"too short", u"2011/10/19", 0},
        {"empty", u"", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(ParseDateText(r.text), r.value);
    }
    // Failure gives 0, the same value as day zero, so the good input is also checked to give a
    // nonzero result.
    EXPECT_NE(ParseDateText(u"2011/10/19,07:16"), 0.0);
}

}  // namespace
