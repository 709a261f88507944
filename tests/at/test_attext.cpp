// Text helpers (attext.h): the byte-for-byte mapping between 8-bit text and UTF-16, trimming, fields.
#include "at/attext.h"

#include <gtest/gtest.h>

#include <string>

using namespace qp;
using namespace std::string_literals;

TEST(ByteMapping, Table)
{
    // Each row is checked in both directions, so the mapping must be lossless for bytes 0 to 255.
    struct Row {
        const char* name;
        std::string bytes;
        std::u16string text;
    };
    // The NUL row uses the s suffix so that each string keeps its embedded NUL. A plain literal
    // would stop at it.
    const Row rows[] = {
        {"ASCII", "AT+CSQ\r\n", u"AT+CSQ\r\n"},
        {"NUL kept", "a\0b"s, u"a\0b"s},
        {"bytes 128 to 255 become the code units of the same value", "\x80\xA4\xFF", u"\u0080\u00A4\u00FF"},
        {"empty", "", u""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(AnsiToUnicode(r.bytes), r.text);
        EXPECT_EQ(UnicodeToAnsi(r.text), r.bytes);
    }
    EXPECT_EQ(UnicodeToAnsi(u"a\u0100\u20ACb"), "a??b") << "code units from 256 on";
}

TEST(TrimControls, Table)
{
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Trimming removes codes 0 to 32 from both ends only. Code 33 ('!') and everything from 127 up
    // stay, and controls between other characters stay too.
    const Row rows[] = {
        {"CR LF both ends", "\r\nOK\r\n", "OK"},
        {"space and tab", " \t+CSQ: 20,0 ", "+CSQ: 20,0"},
        {"inner controls kept", "\r\na\r\nb\r\n", "a\r\nb"},
        {"NUL and code 32 trimmed, 33 kept", "\0 !\x1F"s, "!"},
        {"byte 127 and above kept", "\x7F\xA0", "\x7F\xA0"},
        {"nothing but controls", "\r\n \r\n", ""},
        {"empty", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(TrimControls(std::string_view(r.text)), r.expected);
        // The UTF-16 overload is fed the same rows widened byte for byte, so both overloads must
        // agree on every row.
        EXPECT_EQ(TrimControls(std::u16string_view(AnsiToUnicode(r.text))), AnsiToUnicode(r.expected));
    }
}

TEST(ExtractField, Table)
{
    struct Row {
        const char* name;
        std::u16string text;
        int32_t n;
        std::u16string expected;
    };
    // Fields are numbered from 1. In this text the quoted group and the bracketed group each count
    // as one field, with their delimiters removed.
    const std::u16string mixed = u"1,\"a,b\",(2,3),x";
    // Field numbers below 1 or past the last field give an empty string, as does an empty text. In
    // "groups joined", the third field holds quoted pieces that are joined without their quotes,
    // giving AT+CPMS=SM<cr>.
    const Row rows[] = {
        {"plain field 1", mixed, 1, u"1"},
        {"quoted group keeps its comma", mixed, 2, u"a,b"},
        {"bracket group keeps its comma", mixed, 3, u"2,3"},
        {"last field", mixed, 4, u"x"},
        {"past the end", mixed, 5, u""},
        {"field 0", mixed, 0, u""},
        {"negative field", mixed, -1, u""},
        {"stops at CR", u"5,6\r\n7", 2, u"6"},
        {"nothing after CR", u"5,6\r\n7", 3, u""},
        {"leading CR LF trimmed first", u"\r\n+CSQ: 20,0\r\n", 1, u"+CSQ: 20"},
        {"groups joined", u"HKR, gsmSetSMSMem, \"AT+CPMS=\"SM\"<cr>\", 1", 3, u"AT+CPMS=SM<cr>"},
        {"range and group", u"(0-2),(1,2)", 2, u"1,2"},
        {"HKR operation name", u"HKR, gsmInit, \"ATZ<cr>\", 2", 2, u"gsmInit"},
        {"field trimmed", u"a,   b  ,c", 2, u"b"},
        {"unclosed quote runs to the end", u"a,\"b,c", 2, u"b,c"},
        {"brackets do not nest", u"((a,b),c),d", 1, u"(a,b"},
        {"empty middle field", u"1,,3", 2, u""},
        {"empty text", u"", 1, u""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ExtractField(r.text, r.n), r.expected);
    }
}
