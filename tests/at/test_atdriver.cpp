// Driver text parser (atdriver_parse.cpp), driver files (atdriver_file.cpp), reply matcher and precedence
// reordering (atdriver_match.cpp).
#include "at/atdriver.h"

#include <gtest/gtest.h>

#include "../common/namedpipe.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace qp;
using namespace std::string_literals;

namespace {

// A driver whose includes resolve among the given texts (names compared without case).
std::unique_ptr<TqpCustomATDriver> DriverWithTexts(std::map<std::string, std::string> texts)
{
    // The resolver lambda captures the map by value, so it stays valid after the caller's argument
    // is gone. For each lookup it lowercases both the stored key and the requested name (converted
    // with UnicodeToAnsi) and returns the text of the first equal key.
    auto d = std::make_unique<TqpCustomATDriver>();
    d->SetIncludeResolver([texts](std::u16string_view name) -> std::optional<std::string> {
        for (const auto& [k, v] : texts) {
            std::string a = k, b = UnicodeToAnsi(name);
            // Each char goes through unsigned char before std::tolower, because a negative char
            // value (any byte above 0x7F) is undefined there; only ASCII letters fold.
            for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (a == b) return v;
        }
        // No key matched. The driver then records the Include line as skipped ("include not
        // found", as SkippedLinesAreReported expects) and goes on.
        return std::nullopt;
    });
    return d;
}

// Uses a resolver with no texts, so any Include line in the text resolves to nothing. EXPECT_TRUE
// records a failed load without stopping, and the driver is returned either way.
std::unique_ptr<TqpCustomATDriver> Parse(std::string_view text)
{
    // A fresh driver for every call, because loading a second text into the same driver appends to
    // its lists instead of replacing them.
    auto d = DriverWithTexts({});
    EXPECT_TRUE(d->LoadFromString(text));
    return d;
}

// Every recognition in a stream: (offset of the completing byte, pattern index).
using Hits = std::vector<std::pair<size_t, int32_t>>;

// Feeds the bytes one at a time through IsResponse, which returns the index of the pattern
// completed by that byte or a negative value. base shifts the recorded offsets; for example, base
// 10 with a hit on byte 2 records 12.
Hits Feed(TqpCustomATDriver& d, std::string_view bytes, size_t base = 0)
{
    Hits hits;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast through uint8_t keeps high bytes such as 0xC4 as 196 instead of a negative
        // value.
        int32_t r = d.IsResponse(static_cast<uint8_t>(bytes[i]));
        if (r >= 0) hits.emplace_back(base + i, r);
    }
    return hits;
}

// The plain walk the matcher must agree with: every pattern in list order, first completion wins, then
// every position is reset.
Hits ReferenceFeed(const TqpCustomATDriver& d, std::string_view bytes)
{
    // push_back copies each pattern, so the walk advances its own positions and leaves d
    // untouched. The copies start from whatever positions the driver's patterns hold now.
    std::vector<TCommEventNew> pats;
    for (int32_t i = 0; i < d.ResponseCount(); ++i) pats.push_back(d.Responses(i));
    Hits hits;
    for (size_t k = 0; k < bytes.size(); ++k) {
        // Patterns are tried in list order for each byte. On a hit the later patterns are not fed
        // this byte at all.
        for (size_t i = 0; i < pats.size(); ++i) {
            if (pats[i].IsEvent(static_cast<uint8_t>(bytes[k]))) {
                // Every position is reset, the winner's included, so nothing partly matched before
                // the hit carries over into the next byte.
                for (auto& p : pats) p.Reset();
                hits.emplace_back(k, static_cast<int32_t>(i));
                break;
            }
        }
    }
    return hits;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Line grammar

TEST(DriverText, LineFormsTable)
{
    // Expected number of entries in each of the driver's three lists after parsing the one line.
    struct Row {
        const char* name;
        std::string text;
        int32_t commands, responses, settings;
    };
    const Row rows[] = {
        {"remark with ;", "; HKR, gsmInit, \"AT<cr>\", 1", 0, 0, 0},
        {"remark with //", "// HKR, gsmInit, \"AT<cr>\", 1", 0, 0, 0},
        {"remark after blanks", "   \t; HKR, gsmInit, \"AT<cr>\", 1", 0, 0, 0},
        {"blank line", "", 0, 0, 0},
        {"line of spaces", "     ", 0, 0, 0},
        {"not an HKR line", "[Version]", 0, 0, 0},
        {"HKLM is not HKR", "HKLM, gsmInit, \"AT<cr>\", 1", 0, 0, 0},
        {"command", "HKR, gsmInit, \"AT<cr>\", 1", 1, 0, 0},
        {"reply", "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00, 00,00,00,00, 00,00,00,00", 0, 1, 0},
        {"setting", "HKR, Settings, gsmSMSMemRead, 1, ME", 0, 0, 1},
        {"lower-case hkr", "hkr, gsmInit, \"AT<cr>\", 1", 1, 0, 0},
        {"HKR alone: entry with empty texts", "HKR", 1, 0, 0},
    };
    // Each row is parsed into its own driver. The "HKR alone" row shows that a bare keyword still
    // makes one command entry with empty fields.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = Parse(r.text);
        EXPECT_EQ(d->CommandCount(), r.commands);
        EXPECT_EQ(d->ResponseCount(), r.responses);
        EXPECT_EQ(d->SettingCount(), r.settings);
    }
}

TEST(DriverText, CommandFields)
{
    // data is compared whole. Rows that give fewer than eight values rely on the braces
    // zero-filling the rest, so {1, 2} means 1, 2 and six zeros.
    struct Row {
        const char* name;
        std::string line;
        std::u16string fName, fCommand;
        int32_t idOrder, idExpectedReply;
        std::array<uint8_t, 8> data;
    };
    // Worked values: data 260 keeps its low byte 4 (260 - 256), -1 gives 255, 256 gives 0.
    // 99999999999 does not fit 32 bits, so the step falls back to 0, while 2147483647 fits
    // exactly. A bare ';' inside the quotes ends the line as a remark, which is why <sem> exists.
    const Row rows[] = {
        {"full line",
         "HKR, gsmGetBatteryStatus, \"AT+CBC<cr>\", 1, 0, 1, 2",
         u"gsmGetBatteryStatus",
         u"AT+CBC<cr>",
         1,
         0,
         {1, 2}},
        {"expects the prompt",
         "HKR, gsmSendSMSPdu, \"AT+CMGS=<SMSLen><cr>\", 2, 101",
         u"gsmSendSMSPdu",
         u"AT+CMGS=<SMSLen><cr>",
         2,
         101,
         {}},
        {"only name and text: step 0", "HKR, gsmInit, \"AT<cr>\"", u"gsmInit", u"AT<cr>", 0, 0, {}},
        {"remark after ; cut off", "HKR, gsmInit, \"ATZ<cr>\", 2 ; reset first", u"gsmInit", u"ATZ<cr>", 2, 0, {}},
        {"remark after // cut off", "HKR, gsmInit, \"ATZ<cr>\", 2 // reset", u"gsmInit", u"ATZ<cr>", 2, 0, {}},
        {"literal ; inside quotes cuts the command",
         "HKR, gsmCallVoice, \"ATDT123;<cr>\", 1",
         u"gsmCallVoice",
         u"ATDT123",
         0,
         0,
         {}},
        {"<sem> survives",
         "HKR, gsmCallVoice, \"ATDT<CallPhoneNumber><sem><cr>\", 1",
         u"gsmCallVoice",
         u"ATDT<CallPhoneNumber><sem><cr>",
         1,
         0,
         {}},
        {"quotes inside a command are lost",
         "HKR, gsmSetSMSMem, \"AT+CPMS=\"SM\"<cr>\", 1",
         u"gsmSetSMSMem",
         u"AT+CPMS=SM<cr>",
         1,
         0,
         {}},
        {"<q> keeps them for send time",
         "HKR, gsmSetSMSMem, \"AT+CPMS=<q>SM<q><cr>\", 1",
         u"gsmSetSMSMem",
         u"AT+CPMS=<q>SM<q><cr>",
         1,
         0,
         {}},
        {"commas inside quotes kept",
         "HKR, gsmSMSNotifyEnable, \"AT+CNMI=2,1,,2<cr>\", 1, 0",
         u"gsmSMSNotifyEnable",
         u"AT+CNMI=2,1,,2<cr>",
         1,
         0,
         {}},
        {"data keeps the low 8 bits",
         "HKR, gsmX, \"AT<cr>\", 1, 0, 260, -1, 255, 256",
         u"gsmX",
         u"AT<cr>",
         1,
         0,
         {4, 255, 255, 0}},
        {"eight data bytes, the rest ignored",
         "HKR, gsmX, \"AT\", 1, 0, 1,2,3,4,5,6,7,8,9",
         u"gsmX",
         u"AT",
         1,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"numbers that do not parse take defaults", "HKR, gsmX, \"AT\", two, 0x10, 1a", u"gsmX", u"AT", 0, 0, {}},
        {"signed numbers", "HKR, gsmX, \"AT\", +3, -7", u"gsmX", u"AT", 3, -7, {}},
        {"number out of range takes the default",
         "HKR, gsmX, \"AT\", 99999999999, 2147483647",
         u"gsmX",
         u"AT",
         0,
         2147483647,
         {}},
        {"unquoted command", "HKR, gsmInit, AT<cr>, 1", u"gsmInit", u"AT<cr>", 1, 0, {}},
    };
    // Every row must give exactly one command. Parsing never sets idCmd, so it must still be 0.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = Parse(r.line);
        ASSERT_EQ(d->CommandCount(), 1);
        const TATCommand& c = d->Commands(0);
        EXPECT_EQ(c.fName, r.fName);
        EXPECT_EQ(c.fCommand, r.fCommand);
        EXPECT_EQ(c.idOrder, r.idOrder);
        EXPECT_EQ(c.idExpectedReply, r.idExpectedReply);
        EXPECT_EQ(c.idCmd, 0);
        EXPECT_EQ(c.Data, r.data);
    }
}

TEST(DriverText, ReplyFields)
{
    // pattern holds the bytes after token expansion. Data is unsigned, so -1 in the text reads
    // back as 0xFFFFFFFF.
    struct Row {
        const char* name;
        std::string line;
        std::string pattern;
        int32_t iOrder, Tag;
        uint32_t Data;
    };
    // In a reply pattern only <cr> and <lf> are expanded, in any letter case; <q>, <sem> and <#26>
    // stay as literal text. A missing order defaults to 1, while a command's missing step defaults
    // to 0.
    const Row rows[] = {
        {"INF column layout", "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00, 00,00,00,00, 00,00,00,00",
         "\r\nOK\r\n", 1, 0, 0},
        {"small letters, tokens in capitals", "hkr, responses, \"<CR><LF>OK<Cr><lF>\"", "\r\nOK\r\n", 1, 0, 0},
        {"only a pattern: order 1, code 0, data 0", "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\"", "\r\nERROR\r\n", 1, 0,
         0},
        {"code and data", "HKR, Responses, \"<cr><lf>+CMTI:\", 1, 104, 1", "\r\n+CMTI:", 1, 104, 1},
        {"order 2", "HKR, Responses, \"<cr><lf>M22<cr><lf><cr><lf>OK<cr><lf>\", 2, 109", "\r\nM22\r\n\r\nOK\r\n", 2,
         109, 0},
        {"other tokens stay literal in a pattern", "HKR, Responses, \"<q>x<sem><#26>\", 1, 3", "<q>x<sem><#26>", 1, 3,
         0},
        {"comma inside the quoted pattern", "HKR, Responses, \"<cr><lf>+GMI: A, B<cr><lf>\", 1, 109",
         "\r\n+GMI: A, B\r\n", 1, 109, 0},
        {"data is 32 bits", "HKR, Responses, \"x\", 1, 104, 70000", "x", 1, 104, 70000},
        {"negative data wraps", "HKR, Responses, \"x\", 1, 104, -1", "x", 1, 104, 0xFFFFFFFFu},
        {"high bytes kept as written", "HKR, Responses, \"\xC0\xFF<cr>\", 1, 5", "\xC0\xFF\r", 1, 5, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = Parse(r.line);
        ASSERT_EQ(d->ResponseCount(), 1);
        const TCommEventNew& e = d->Responses(0);
        EXPECT_EQ(e.Str(), r.pattern);
        // Len counts the expanded bytes, e.g. 6 for "\r\nOK\r\n", not the 18 characters written in
        // the file.
        EXPECT_EQ(e.Len(), static_cast<int32_t>(r.pattern.size()));
        EXPECT_EQ(e.iOrder, r.iOrder);
        EXPECT_EQ(e.Tag, r.Tag);
        EXPECT_EQ(e.Data, r.Data);
        // Reserved is the pattern's match position, counted from 1. A freshly parsed pattern has
        // matched nothing yet.
        EXPECT_EQ(e.Reserved, 1);
    }
}

TEST(DriverText, SettingFields)
{
    // A settings line gives name, order, a value stored in fCommand, then data bytes. The third
    // line stops after the name and so gets order 0 and an empty value.
    auto d = Parse("HKR, Settings, gsmPhoneBookMem, 2, DC, 1, 103, 105, 106\r\n"
                   "HKR, Settings, gsmSMSMemWrite, 2, <none>\r\n"
                   "HKR, Settings, gsmSMSMemRead\r\n");
    ASSERT_EQ(d->SettingCount(), 3);
    EXPECT_EQ(d->Settings(0).fName, u"gsmPhoneBookMem");
    EXPECT_EQ(d->Settings(0).idOrder, 2);
    EXPECT_EQ(d->Settings(0).fCommand, u"DC");
    EXPECT_EQ(d->Settings(0).Data, (std::array<uint8_t, 8>{1, 103, 105, 106}));
    EXPECT_EQ(d->Settings(1).fCommand, u"<none>");
    EXPECT_EQ(d->Settings(2).fName, u"gsmSMSMemRead");
    EXPECT_EQ(d->Settings(2).idOrder, 0);
    EXPECT_EQ(d->Settings(2).fCommand, u"");
    // Lookup by name ignores case and also takes the order: gsmSMSMemWrite has order 2 and sits at
    // index 1.
    EXPECT_EQ(d->IndexOfSettingByName(u"GSMSMSMEMWRITE", 2), 1);
    EXPECT_EQ(d->IndexOfSetting(0, 2), 0);  // idCmd is 0 until a processor fills it in
}

TEST(DriverText, LineEndsAndNul)
{
    // CR alone, LF alone and CR LF each end a line, and a last line without any ending still
    // counts, giving four commands.
    const std::string body = "HKR, a, \"1\", 1\rHKR, b, \"2\", 1\nHKR, c, \"3\", 1\r\nHKR, d, \"4\", 1";
    auto d = Parse(body);
    ASSERT_EQ(d->CommandCount(), 4);
    EXPECT_EQ(d->Commands(3).fName, u"d");

    // The s suffix makes the left side a std::string, so '\0' is appended as a character. With a
    // plain literal, + '\0' would add zero to a pointer and the NUL would be lost.
    auto cut = Parse("HKR, a, \"1\", 1\r\n"s + '\0' + "HKR, b, \"2\", 1\r\n");
    EXPECT_EQ(cut->CommandCount(), 1) << "a NUL byte ends the text";
}

TEST(DriverText, SameTextTwiceDoublesEveryEntry)
{
    // One reply, one command and one setting. Loading the same text again appends copies, so every
    // count goes from 1 to 2.
    const std::string text =
        "HKR, Responses, \"<cr><lf>OK<cr><lf>\"\r\nHKR, gsmInit, \"AT<cr>\", 1\r\nHKR, Settings, s, 1, ME\r\n";
    auto d = Parse(text);
    EXPECT_TRUE(d->LoadFromString(text));
    EXPECT_EQ(d->ResponseCount(), 2);
    EXPECT_EQ(d->CommandCount(), 2);
    EXPECT_EQ(d->SettingCount(), 2);
    EXPECT_EQ(d->IndexOfCommandByName(u"gsmInit", 1), 0) << "lookups find the earlier entry";
    // Clear empties all three lists at once.
    d->Clear();
    EXPECT_EQ(d->ResponseCount() + d->CommandCount() + d->SettingCount(), 0);
}

TEST(DriverText, IncludeLineSpellings)
{
    // The key is in capitals while every spelling below is in mixed case, so each load also
    // exercises the case-blind resolver.
    const std::map<std::string, std::string> texts = {
        {"QPGSM_AT_RESPONSES", "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00\r\nHKR, Responses, "
                               "\"<cr><lf>ERROR<cr><lf>\", 1, 03\r\n"}};
    // Keyword case, spaces around '=', leading tabs and a trailing remark are all accepted.
    const char* spellings[] = {
        "Include = qpgsm_AT_responses",
        "include=qpgsm_at_responses",
        "INCLUDE =QPGSM_AT_RESPONSES",
        "  Include   =   qpgsm_AT_responses  ",
        "\tinclude= qpgsm_AT_responses ; shared replies",
        "Inc lude = qpgsm_AT_ responses",  // every space is removed before the name is taken
    };
    for (const char* line : spellings) {
        SCOPED_TRACE(line);
        auto d = DriverWithTexts(texts);
        // Each spelling must pull in both replies; the second has code 03, read as 3, and no line
        // may be reported as skipped.
        EXPECT_TRUE(d->LoadFromString(line));
        ASSERT_EQ(d->ResponseCount(), 2);
        EXPECT_EQ(d->Responses(1).Tag, 3);
        EXPECT_TRUE(d->SkippedLines().empty());
    }
}

TEST(DriverText, IncludeIsParsedInPlace)
{
    // inner itself includes innermost. Each included text is parsed at the point of its Include
    // line, so the commands come out as A, B, C, D and not grouped by source.
    auto d = DriverWithTexts(
        {{"inner", "HKR, gsmB, \"B\", 1\r\nInclude = innermost\r\n"}, {"innermost", "HKR, gsmC, \"C\", 1\r\n"}});
    EXPECT_TRUE(d->LoadFromString("HKR, gsmA, \"A\", 1\r\nInclude = inner\r\nHKR, gsmD, \"D\", 1\r\n"));
    ASSERT_EQ(d->CommandCount(), 4);
    EXPECT_EQ(d->Commands(0).fName, u"gsmA");
    EXPECT_EQ(d->Commands(1).fName, u"gsmB");
    EXPECT_EQ(d->Commands(2).fName, u"gsmC");
    EXPECT_EQ(d->Commands(3).fName, u"gsmD");
}

TEST(DriverText, SkippedLinesAreReported)
{
    auto d = DriverWithTexts({{"inner", "garbage in the include\r\nHKR, gsmB, \"B\", 1\r\n"}});
    // Line numbers count from 1 within each source. The remark and the blank line are not
    // reported; the rest shown are a line that is not HKR, a name with no text, and "AddReg" (also
    // not an HKR line).
    EXPECT_TRUE(d->LoadFromString("[Version]\r\n"                   // 1
                                  "; remark\r\n"                    // 2 (remarks are not reported)
                                  "\r\n"                            // 3
                                  "HKR, gsmA, \"A\", 1\r\n"         // 4
                                  "Include = missing_text\r\n"      // 5
                                  "Include = inner\r\n"             // 6
                                  "AddReg = All, Responses\r\n"));  // 7
    // gsmA from the top text and gsmB from inner; the garbage line before gsmB does not stop the
    // rest of inner.
    EXPECT_EQ(d->CommandCount(), 2);
    const auto& s = d->SkippedLines();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].line, 1);
    EXPECT_EQ(s[0].text, u"[Version]");
    EXPECT_EQ(s[0].reason, "not an HKR line");
    EXPECT_EQ(s[1].line, 5);
    EXPECT_EQ(s[1].reason, "include not found: \"missing_text\"");
    // A line skipped inside an included text is reported with that text's name and its own line
    // number, 1 here, not the line of the Include.
    EXPECT_EQ(s[2].source, u"inner");
    EXPECT_EQ(s[2].line, 1);
    EXPECT_EQ(s[3].line, 7);
}

// A cycle stops at the first repetition: a name already being loaded adds nothing.
TEST(DriverText, IncludeCycleStops)
{
    // a includes b and b includes A. The name matches a without regard to case, so the second
    // Include closes a cycle. It is reported against source b, and the "self" entry plays no part
    // in this load.
    auto d = DriverWithTexts({{"a", "HKR, gsmA, \"A\", 1\r\nInclude = b\r\n"},
                              {"b", "HKR, gsmB, \"B\", 1\r\nInclude = A\r\n"},
                              {"self", "HKR, gsmS, \"S\", 1\r\nInclude = SELF\r\n"}});
    EXPECT_TRUE(d->LoadFromString("Include = a\r\n"));
    ASSERT_EQ(d->CommandCount(), 2);
    EXPECT_EQ(d->Commands(0).fName, u"gsmA");
    EXPECT_EQ(d->Commands(1).fName, u"gsmB");
    ASSERT_EQ(d->SkippedLines().size(), 1u);
    EXPECT_EQ(d->SkippedLines()[0].source, u"b");
    EXPECT_NE(d->SkippedLines()[0].reason.find("include cycle"), std::string::npos);

    // A named text that includes itself.
    auto s = DriverWithTexts({{"self", "HKR, gsmS, \"S\", 1\r\nInclude = SELF\r\n"}});
    // The second argument names the top text. Naming it "self" makes its own Include a cycle, so
    // gsmS is added only once.
    EXPECT_TRUE(s->LoadFromString("HKR, gsmS, \"S\", 1\r\nInclude = self\r\n", u"self"));
    EXPECT_EQ(s->CommandCount(), 1);

    // The same text may still be included twice one after the other (not a cycle).
    auto twice = DriverWithTexts({{"b", "HKR, gsmB, \"B\", 1\r\n"}});
    // b has finished loading before its second Include starts, so both copies of gsmB are added.
    EXPECT_TRUE(twice->LoadFromString("Include = b\r\nInclude = b\r\n"));
    EXPECT_EQ(twice->CommandCount(), 2);
}

TEST(DriverText, ReplaceStr)
{
    // Only complete <cr> and <lf> tokens, in any case, become CR and LF. An unclosed "<lf" stays
    // as text, and in "<<cr>>" only the inner token is replaced.
    EXPECT_EQ(TqpCustomATDriver::ReplaceStr(u"<cr><LF><Cr>x<q><sem><#26><lf"), u"\r\n\rx<q><sem><#26><lf");
    EXPECT_EQ(TqpCustomATDriver::ReplaceStr(u"<<cr>>"), u"<\r>");
}

// ---------------------------------------------------------------------------------------------------
// Files

class DriverFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory name joins the gtest random seed and the test's name, so no two tests
        // share a directory. TearDown deletes it with everything inside.
        dir = std::filesystem::temp_directory_path() /
              ("qp_atdriver_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path Write(const std::string& name, const std::string& bytes)
    {
        auto p = dir / name;
        // Binary mode writes CR LF and the zero bytes of the UTF-16 rows unchanged. The temporary
        // stream is flushed and closed at the end of the statement, before the driver reads the
        // file.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path dir;
};

TEST_F(DriverFile, EncodingsTable)
{
    struct Row {
        const char* name;
        std::string bytes;
    };
    // The 8-bit form. The UTF-16 rows are built from it by pairing each byte with a zero byte, low
    // byte first for LE and high byte first for BE. Every row must load into the same single bytes
    // C4 C5 in the reply.
    const std::string line = "HKR, gsmInit, \"AT<cr>\", 1\r\nHKR, Responses, \"<cr><lf>\xC4\xC5<cr><lf>\", 1, 109\r\n";
    const Row rows[] = {
        {"8-bit", "HKR, gsmInit, \"AT<cr>\", 1\r\nHKR, Responses, \"<cr><lf>\xC4\xC5<cr><lf>\", 1, 109\r\n"},
        {"UTF-8 with BOM",
         "\xEF\xBB\xBFHKR, gsmInit, \"AT<cr>\", 1\r\nHKR, Responses, \"<cr><lf>\xC3\x84\xC3\x85<cr><lf>\", 1, 109\r\n"},
        {"UTF-16LE with BOM",
         [&] {
             std::string s = "\xFF\xFE";
             for (char c : line) s += c, s += '\0';
             return s;
         }()},
        {"UTF-16BE with BOM",
         [&] {
             std::string s = "\xFE\xFF";
             for (char c : line) s += '\0', s += c;
             return s;
         }()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TqpCustomATDriver d;
        EXPECT_TRUE(d.LoadFromFile(Write("d.inf", r.bytes)));
        ASSERT_EQ(d.CommandCount(), 1);
        EXPECT_EQ(d.Commands(0).fCommand, u"AT<cr>");
        ASSERT_EQ(d.ResponseCount(), 1);
        EXPECT_EQ(d.Responses(0).Str(), "\r\n\xC4\xC5\r\n");
    }
}

TEST_F(DriverFile, UnreadableFile)
{
    TqpCustomATDriver d;
    // LoadFromFile reports a missing path or a directory by returning false. ReadDriverFile throws
    // instead, and its message names the file.
    EXPECT_FALSE(d.LoadFromFile(dir / "missing.inf"));
    EXPECT_FALSE(d.LoadFromFile(dir));
    EXPECT_THROW(ReadDriverFile(dir / "missing.inf"), EqpDriverFileError);
    // The try block checks the message text, which EXPECT_THROW does not look at.
    try {
        ReadDriverFile(dir / "missing.inf");
    } catch (const EqpDriverFileError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.inf"), std::string::npos);
    }
    EXPECT_THROW(ReadDriverFile(dir), EqpDriverFileError);
    // A named pipe is refused at once (before, the start waited for a writer), a file over 1 MiB too.
    const qptest::NamedPipe pipe(QString::fromStdString((dir / "pipe.inf").string()));
    ASSERT_TRUE(pipe.made);
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { EXPECT_THROW(ReadDriverFile(dir / "pipe.inf"), EqpDriverFileError); }));
    // One byte over 1 MiB, all ';'. As text it would be a single harmless remark line, so only the
    // size can be what makes it refused.
    std::ofstream(dir / "big.inf", std::ios::binary) << std::string(1024 * 1024 + 1, ';');
    EXPECT_THROW(ReadDriverFile(dir / "big.inf"), EqpDriverFileError);
}

// ---------------------------------------------------------------------------------------------------
// One pattern

TEST(CommEvent, SinglePatternTable)
{
    struct Row {
        const char* name;
        std::string pattern, stream;
        std::vector<size_t> completesAt;  // offsets of the bytes that complete the pattern
    };
    // "\r\n>" in "\r\r\n>": the second CR fails against LF, but it is checked again as the first
    // byte and the match goes on, completing at offset 3. "aab" in "aaab": after "aa" the third
    // 'a' fails against 'b' and restarts as only the first byte, so 'b' then fails against the
    // second 'a' and nothing completes.
    const Row rows[] = {
        {"exact", "\r\nOK\r\n", "\r\nOK\r\n", {5}},
        {"restart on the second CR", "\r\n>", "\r\r\n>", {3}},
        {"simple restart misses aab in aaab", "aab", "aaab", {}},
        {"aab found after a clean start", "aab", "xaab", {3}},
        {"twice in a row", "ab", "abab", {1, 3}},
        {"empty pattern never matches", "", "\r\n", {}},
        {"single byte", ">", "a>b>", {1, 3}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // An empty pattern has no byte to complete on, so the "" row expects no hits.
        TCommEventNew e(r.pattern);
        std::vector<size_t> got;
        for (size_t i = 0; i < r.stream.size(); ++i)
            if (e.IsEvent(static_cast<uint8_t>(r.stream[i]))) got.push_back(i);
        EXPECT_EQ(got, r.completesAt);
    }
}

TEST(CommEvent, PositionAndReset)
{
    // The position counts from 1: it is 1 before any byte, and 3 after CR LF with two of six bytes
    // matched. IsPossible is expected false at 1 and true partway.
    TCommEventNew e("\r\nOK\r\n");
    EXPECT_FALSE(e.IsPossible());
    e.IsEvent('\r');
    e.IsEvent('\n');
    EXPECT_EQ(e.Reserved, 3);
    EXPECT_TRUE(e.IsPossible());
    e.Reset();
    EXPECT_EQ(e.Reserved, 1);
    e.IsEvent('\r');
    e.SetStr("AB");
    EXPECT_EQ(e.Reserved, 1) << "setting the pattern resets the position";
    EXPECT_EQ(e.Len(), 2);
    // With the position at 99, 'A' only starts the match again at the first byte, and 'B' then
    // completes "AB".
    e.Reserved = 99;  // a position set from outside starts over instead of reading past the pattern
    EXPECT_FALSE(e.IsEvent('A'));
    EXPECT_TRUE(e.IsEvent('B'));
}

// ---------------------------------------------------------------------------------------------------
// All patterns

TEST(Matcher, EarlierPatternWinsOnTheSameByte)
{
    // OK (code 0) at index 3, the detection reply (code 109) at index 1: both end on the last LF.
    auto d = Parse("HKR, Responses, \"<cr><lf>RING<cr><lf>\", 1, 8\r\n"
                   "HKR, Responses, \"<cr><lf>BenQ<cr><lf><cr><lf>OK<cr><lf>\", 1, 109\r\n"
                   "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 3\r\n"
                   "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 0\r\n");
    const std::string reply = "\r\nBenQ\r\n\r\nOK\r\n";
    EXPECT_EQ(Feed(*d, reply), (Hits{{reply.size() - 1, 1}}));
    for (int32_t i = 0; i < d->ResponseCount(); ++i) EXPECT_EQ(d->Responses(i).Reserved, 1) << i;

    // With the OK pattern earlier in the list, OK wins instead.
    d->MoveResponses(0, 0);
    // After the code-0 pattern is moved to index 0, the list reads OK, RING, BenQ, ERROR, and
    // index 0 now wins the shared last byte.
    EXPECT_EQ(Feed(*d, reply), (Hits{{reply.size() - 1, 0}}));
}

TEST(Matcher, PositionsPersistAcrossCallsAndReset)
{
    // Positions carry over between calls. "\r\nO" leaves OK three bytes in, and "K\r\n" completes
    // it on offset 2 of the second chunk.
    auto d = Parse("HKR, Responses, \"<cr><lf>OK<cr><lf>\"\r\n");
    EXPECT_EQ(Feed(*d, "\r\nO"), Hits{});
    EXPECT_TRUE(d->Responses(0).IsPossible());
    EXPECT_EQ(Feed(*d, "K\r\n"), (Hits{{2, 0}}));
    EXPECT_EQ(Feed(*d, "\r\nO"), Hits{});
    // Drops every partial match, so the same "K\r\n" afterwards completes nothing.
    d->ResponsesResetState();
    EXPECT_EQ(d->Responses(0).Reserved, 1);
    EXPECT_EQ(Feed(*d, "K\r\n"), Hits{}) << "the partial match was dropped";
}

TEST(Matcher, AgreesWithThePlainWalkOnRandomStreams)
{
    auto d = Parse("HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 0\r\n"
                   "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 3\r\n"
                   "HKR, Responses, \"<cr><lf>>\", 1, 101\r\n"
                   "HKR, Responses, \"<cr><lf>+CMTI:\", 1, 104, 1\r\n"
                   "HKR, Responses, \"<cr><lf>+CMT:\", 1, 107, 1\r\n"
                   "HKR, Responses, \"aab\", 1, 5\r\n"
                   "HKR, Responses, \"a\", 1, 6\r\n"
                   "HKR, Responses, \"<cr><lf>OK<cr><lf><cr><lf>OK<cr><lf>\", 1, 109\r\n"
                   "HKR, Responses, \"\", 1, 7\r\n");
    // The fixed seed makes every stream the same on each run. CR and LF appear twice in the
    // alphabet so the CR LF patterns come up more often. The set also holds a one-byte pattern and
    // an empty one.
    std::mt19937 rng(12345);
    const std::string alphabet = "\r\n\r\nOK+CMTIERab> ";
    for (int round = 0; round < 200; ++round) {
        std::string s;
        for (int i = 0; i < 300; ++i) s += alphabet[rng() % alphabet.size()];
        // Both walks must start alike. ReferenceFeed copies the current positions, so the reset
        // comes before it, and before the reordering on every third round (code 0 to 7, position 0
        // to 8).
        d->ResponsesResetState();
        if (round % 3 == 1) d->MoveResponses(static_cast<int32_t>(rng() % 8), static_cast<int32_t>(rng() % 9));
        auto expected = ReferenceFeed(*d, s);
        ASSERT_EQ(Feed(*d, s), expected) << "round " << round;
    }
}

// ---------------------------------------------------------------------------------------------------
// Precedence reordering

TEST(MoveResponses, Table)
{
    // Patterns named by letter; the code is the value after the colon.
    struct Row {
        // Worked trace of the first row: the code-0 patterns b and d are found in that order and
        // each is inserted at position 0, so d ends up ahead of b: d, b, a, c. Nothing moves if
        // the position is negative or past the last index, or if the pattern already there has the
        // code.
        const char* name;
        std::vector<std::pair<char, int>> before;
        int32_t code, position;
        std::string after;
    };
    const Row rows[] = {
        {"moved to the front, reverse order of finding", {{'a', 1}, {'b', 0}, {'c', 1}, {'d', 0}}, 0, 0, "dbac"},
        {"to the middle", {{'a', 0}, {'b', 1}, {'c', 2}, {'d', 0}, {'e', 0}}, 0, 2, "bceda"},
        {"pattern at the position has the code: nothing", {{'a', 0}, {'b', 1}, {'c', 0}}, 0, 0, "abc"},
        {"position past the end: nothing", {{'a', 1}, {'b', 0}}, 0, 2, "ab"},
        {"negative position: nothing", {{'a', 1}, {'b', 0}}, 0, -1, "ab"},
        {"no pattern of the code", {{'a', 1}, {'b', 2}}, 0, 1, "ab"},
        {"to the last index", {{'a', 0}, {'b', 1}, {'c', 2}}, 0, 2, "bca"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each one-letter pattern is built directly and handed to the driver through
        // AppendResponse as a unique_ptr.
        TqpCustomATDriver d;
        for (auto [ch, code] : r.before) {
            auto e = std::make_unique<TCommEventNew>(std::string(1, ch));
            e->Tag = code;
            d.AppendResponse(std::move(e));
        }
        d.MoveResponses(r.code, r.position);
        std::string after;
        for (int32_t i = 0; i < d.ResponseCount(); ++i) after += d.Responses(i).Str();
        EXPECT_EQ(after, r.after);
    }
}

TEST(MoveResponses, MatchStateTravelsWithThePattern)
{
    // After "a", the pattern "ab" is at position 2. Moving it to the front takes that position
    // with it, so "b" completes it as index 0.
    auto d = Parse("HKR, Responses, \"xy\", 1, 1\r\nHKR, Responses, \"ab\", 1, 0\r\n");
    Feed(*d, "a");
    d->MoveResponses(0, 0);
    EXPECT_EQ(d->Responses(0).Str(), "ab");
    EXPECT_EQ(d->Responses(0).Reserved, 2);
    EXPECT_EQ(Feed(*d, "b"), (Hits{{0, 0}}));
}

TEST(Driver, IndexOutOfRangeThrows)
{
    // On an empty driver, index 0 and index -1 both throw std::out_of_range.
    TqpCustomATDriver d;
    EXPECT_THROW(d.Responses(0), std::out_of_range);
    EXPECT_THROW(d.Commands(-1), std::out_of_range);
    EXPECT_THROW(d.Settings(0), std::out_of_range);
}

TEST(Driver, CommandLookupsByIdAndStep)
{
    // gsmInit has steps 1, 3, 2 in line order, and the last line has no step. The loop below fills
    // idCmd by hand: 200 for gsmInit and 201 for the rest.
    auto d = Parse("HKR, gsmInit, \"AT<cr>\", 1\r\nHKR, gsmInit, \"ATE0<cr>\", 3\r\nHKR, gsmInit, \"ATZ<cr>\", 2\r\n"
                   "HKR, gsmDetect, \"ATI<cr>\", 1, 109\r\nHKR, gsmNoStep, \"AT<cr>\"\r\n");
    for (int32_t i = 0; i < d->CommandCount(); ++i)
        d->Commands(i).idCmd = d->Commands(i).fName == u"gsmInit" ? 200 : 201;
    EXPECT_EQ(d->IndexOfCommand(200, 1), 0);
    EXPECT_EQ(d->IndexOfCommand(200, 2), 2) << "steps are found by number, not by line order";
    EXPECT_EQ(d->IndexOfCommand(200, 3), 1);
    EXPECT_EQ(d->IndexOfCommand(200, 4), -1);
    EXPECT_EQ(d->IndexOfCommand(201, 1), 3);
    // A line without a step number is stored with step 0, so only a lookup for step 0 finds it.
    EXPECT_EQ(d->IndexOfCommandByName(u"gsmnostep", 1), -1) << "a line without a step number is never found";
    EXPECT_EQ(d->IndexOfCommandByName(u"gsmnostep", 0), 4);
}

// Pattern sets of other sizes: more than 64 patterns (several mask words), and a set too large for the
// compiled form (the simple form is used); both must agree with the plain walk.
TEST(Matcher, LargePatternSetsAgreeWithThePlainWalk)
{
    // 130 patterns need three mask words of 64 (64 + 64 + 2).
    struct Row {
        const char* name;
        int patterns;
        size_t length;
    };
    const Row rows[] = {
        {"130 short patterns", 130, 4},
        {"700 long patterns", 700, 400},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::mt19937 rng(777);
        const std::string alphabet = "\r\nOKab";
        std::string text;
        for (int p = 0; p < r.patterns; ++p) {
            std::string pat;
            size_t len = 1 + rng() % r.length;
            // The first byte of a pattern is drawn from the first four alphabet characters (CR,
            // LF, O, K), and later bytes from all six (4 + 2 at most gives index 5). CR and LF are
            // then written back as <cr> and <lf>, and codes run 0 to 9 (p % 10).
            for (size_t k = 0; k < len; ++k) pat += alphabet[rng() % 4 + (k == 0 ? 0 : rng() % 3)];
            std::string line = "HKR, Responses, \"";
            for (char c : pat) line += c == '\r' ? "<cr>" : c == '\n' ? "<lf>" : std::string(1, c);
            text += line + "\", 1, " + std::to_string(p % 10) + "\r\n";
        }
        auto d = Parse(text);
        ASSERT_EQ(d->ResponseCount(), r.patterns);
        // Rounds do not reset, so each stream starts from the positions the last one left.
        // ReferenceFeed copies those same positions, so both walks still start alike.
        for (int round = 0; round < 20; ++round) {
            std::string s;
            for (int i = 0; i < 2000; ++i) s += alphabet[rng() % alphabet.size()];
            if (round % 4 == 3) d->MoveResponses(static_cast<int32_t>(rng() % 10), static_cast<int32_t>(rng() % 50));
            auto expected = ReferenceFeed(*d, s);
            ASSERT_EQ(Feed(*d, s), expected) << "round " << round;
        }
    }
}

// The matcher remembers a bounded number of match states and starts its table again when it is full; the
// results stay those of the plain walk.
TEST(Matcher, SmallStateTableAgreesWithThePlainWalk)
{
    // The limit is global for the class. 3 makes the state table fill almost at once; the checks
    // use EXPECT, not ASSERT, so the restore on the last line always runs and later tests get 1024
    // back.
    TqpCustomATDriver::SetMatcherStateLimit(3);
    std::string text;
    // Each unit is repeated up to 36 bytes (e.g. "abb" twelve times, "abbb" nine). Nine long,
    // overlapping patterns over the same two letters give many distinct match states.
    for (const char* unit : {"ab", "abb", "aab", "abbb", "aabb", "aaab", "abab", "abba", "baab"}) {
        std::string pat;
        while (pat.size() < 36) pat += unit;
        text += "HKR, Responses, \"" + pat + "\", 1, 0\r\n";
    }
    auto d = Parse(text);
    std::mt19937 rng(99);
    std::string s;
    // About one byte in three is 'b'.
    for (int i = 0; i < 20000; ++i) s += (rng() % 3 == 0) ? 'b' : 'a';
    auto expected = ReferenceFeed(*d, s);
    EXPECT_EQ(Feed(*d, s), expected);
    // Still under the limit of 3. The stream ends in "\r\nO", so the OK pattern must be left three
    // bytes in, and IsPossible must be true even with the small table.
    auto nokia = Parse("HKR, Responses, \"<cr><lf>OK<cr><lf>\"\r\nHKR, Responses, \"<cr><lf>+CMTI:\", 1, 104\r\n");
    const std::string stream = "\r\n+CMTI: \"SM\",1\r\n\r\nOK\r\n\r\nO";
    auto expectedNokia = ReferenceFeed(*nokia, stream);
    EXPECT_EQ(Feed(*nokia, stream), expectedNokia);
    EXPECT_TRUE(nokia->Responses(0).IsPossible());
    TqpCustomATDriver::SetMatcherStateLimit(1024);
}
