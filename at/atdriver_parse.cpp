// Driver text parsing: a text split into lines, each line read as a remark, an include line (the included
// text parsed in its place, found through the include resolver, cycles stopped) or an HKR line (reply
// pattern, setting row or command step), and the driver's tables those entries go into (appending, indexed
// access, lookups by id and by name). Standard library only.
#include "at/atdriver.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace qp {

namespace {

// Only the 26 letters A to Z are shifted to lower case; every other UTF-16 unit, including
// non-ASCII letters, passes through unchanged.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string AsciiLower(std::u16string_view s)
{
    std::u16string r(s);
    for (auto& c : r) c = AsciiLower(c);
    return r;
}

// Lengths are compared first, then unit by unit with ASCII folding only, so "Hkr" equals "HKR" but
// letters outside ASCII must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Replaces every occurrence of aToken (ASCII, matched without regard to case) by aBy.
std::u16string ReplaceNoCase(std::u16string_view aText, std::u16string_view aToken, std::u16string_view aBy)
{
    // The text is scanned left to right and the replacement is never scanned again, so matches do
    // not overlap: "<CR>x<cr>" with "<cr>" -> "\r" gives "\rx\r".
    std::u16string r;
    r.reserve(aText.size());
    size_t i = 0;
    while (i < aText.size()) {
        if (i + aToken.size() <= aText.size() && EqualsNoCase(aText.substr(i, aToken.size()), aToken)) {
            r += aBy;
            i += aToken.size();
        } else {
            r += aText[i++];
        }
    }
    return r;
}

// A signed decimal number; anything else (empty, other characters, out of the 32-bit range) gives aDefault.
int32_t NumberOr(std::u16string_view aText, int32_t aDefault)
{
    // A lone sign or an empty text gives aDefault. The running value may reach INT32_MAX + 1 so
    // that "-2147483648" is accepted and negated to INT32_MIN. "2147483648" also passes the loop
    // but is then rejected by the range check, giving aDefault.
    size_t i = 0;
    bool negative = false;
    if (i < aText.size() && (aText[i] == u'+' || aText[i] == u'-')) negative = aText[i++] == u'-';
    if (i == aText.size()) return aDefault;
    int64_t v = 0;
    for (; i < aText.size(); ++i) {
        char16_t c = aText[i];
        if (c < u'0' || c > u'9') return aDefault;
        v = v * 10 + (c - u'0');
        if (v > int64_t{INT32_MAX} + 1) return aDefault;
    }
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return aDefault;
    return static_cast<int32_t>(v);
}

// The text after its first comma, trimmed; empty when there is no comma.
std::u16string_view AfterFirstComma(std::u16string_view aText)
{
    // For "HKR, Responses, OK" this gives "Responses, OK", trimmed with TrimControls.
    size_t p = aText.find(u',');
    if (p == std::u16string_view::npos) return {};
    return TrimControls(aText.substr(p + 1));
}

// Splits text into lines at CR LF, a lone CR and a lone LF; a NUL ends the text. No empty last line for a
// text that ends with a line end.
template <typename Char>
std::vector<std::u16string> SplitLines(std::basic_string_view<Char> aText)
{
    // A line end stores the current line even when it is empty, so "a\n\nb" gives "a", "" and "b".
    // The pending flag only adds text left after the last line end, so "a\r\n" gives just "a" and
    // an empty text gives no lines.
    std::vector<std::u16string> lines;
    std::u16string cur;
    bool pending = false;  // cur holds a line not yet stored
    for (size_t i = 0; i < aText.size(); ++i) {
        Char c = aText[i];
        if (c == 0) break;
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
            pending = false;
            if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
        } else {
            // Going through the unsigned type keeps bytes 0x80 to 0xFF of a narrow string from
            // turning negative; they become U+0080 to U+00FF.
            cur += static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(c));
            pending = true;
        }
    }
    if (pending) lines.push_back(std::move(cur));
    return lines;
}

// A function-local static: a single resolver shared by every driver, created on first use.
TqpIncludeResolver& DefaultResolverStorage()
{
    static TqpIncludeResolver resolver;
    return resolver;
}

}  // namespace

// Drivers that have their own fResolver keep using it; Include falls back to this one only when
// fResolver is empty.
void TqpCustomATDriver::SetDefaultIncludeResolver(TqpIncludeResolver aResolver)
{
    DefaultResolverStorage() = std::move(aResolver);
}

TqpIncludeResolver TqpCustomATDriver::DefaultIncludeResolver() { return DefaultResolverStorage(); }

// The narrow text is split byte for byte. Entries appended before a failure stay in the tables.
bool TqpCustomATDriver::LoadFromString(std::string_view aStr, std::u16string_view aName)
{
    try {
        return LoadFromStrings(SplitLines(aStr), aName);
    } catch (const std::exception&) {
        return false;
    }
}

// No name is passed, so the file itself is not placed on the fLoading stack.
bool TqpCustomATDriver::LoadFromFile(const std::filesystem::path& aFileName)
{
    try {
        std::u16string text = ReadDriverFile(aFileName);
        return LoadFromStrings(SplitLines(std::u16string_view(text)));
    } catch (const std::exception&) {
        return false;
    }
}

// fLoading holds the trimmed, lower-cased names of the texts being loaded, innermost last; Include
// checks it to stop cycles. The name is popped on both the normal and the exception path, so the
// stack stays balanced. Line numbers start at 1.
bool TqpCustomATDriver::LoadFromStrings(const std::vector<std::u16string>& aList, std::u16string_view aName)
{
    bool pushed = false;
    try {
        if (!aName.empty()) {
            fLoading.push_back(AsciiLower(TrimControls(aName)));
            pushed = true;
        }
        int32_t lineNo = 0;
        for (const auto& line : aList) ParseLine(line, aName, ++lineNo);
    } catch (const std::exception&) {
        if (pushed) fLoading.pop_back();
        return false;
    }
    if (pushed) fLoading.pop_back();
    return true;
}

// Records the source, line number, raw line and reason; parsing then goes on with the next line.
void TqpCustomATDriver::Skip(std::u16string_view aSource, int32_t aLineNo, std::u16string_view aLine,
                             std::string aReason)
{
    fSkipped.push_back(TqpSkippedLine{std::u16string(aSource), aLineNo, std::u16string(aLine), std::move(aReason)});
}

void TqpCustomATDriver::ParseLine(std::u16string_view aLine, std::u16string_view aSource, int32_t aLineNo)
{
    std::u16string_view s = TrimControls(aLine);
    if (s.empty()) return;

    // Remarks. Quotes do not protect a ';' or '//': commands write a semicolon as <sem>.
    size_t p = s.find(u';');
    if (p == 0) return;
    if (p != std::u16string_view::npos) s = s.substr(0, p);
    p = s.find(u"//");
    if (p == 0) return;
    if (p != std::u16string_view::npos) s = s.substr(0, p);

    // Include line: "Include = name", spaces anywhere, any capitalisation.
    std::u16string compact;
    compact.reserve(s.size());
    for (char16_t c : s)
        if (c != u' ') compact += c;
    size_t inc = AsciiLower(compact).find(u"include=");
    if (inc != std::u16string::npos) {
        Include(TrimControls(std::u16string_view(compact).substr(inc + 8)), aSource, aLineNo, aLine);
        return;
    }

    if (!EqualsNoCase(ExtractField(s, 1), u"HKR")) {
        Skip(aSource, aLineNo, aLine, "not an HKR line");
        return;
    }
    std::u16string section = ExtractField(s, 2);
    std::u16string_view rest = AfterFirstComma(s);  // HKR dropped; field 1 is the section word again

    // A second comma skip drops the section word. The pattern's <cr> and <lf> become CR and LF
    // before the ANSI conversion. The order defaults to 1. Data is a signed number cast to
    // unsigned, so -1 becomes 0xFFFFFFFF.
    if (EqualsNoCase(section, u"Responses")) {
        rest = AfterFirstComma(rest);
        auto e = std::make_unique<TCommEventNew>(UnicodeToAnsi(ReplaceStr(ExtractField(rest, 1))));
        e->iOrder = NumberOr(ExtractField(rest, 2), 1);
        e->Tag = NumberOr(ExtractField(rest, 3), 0);
        e->Data = static_cast<uint32_t>(NumberOr(ExtractField(rest, 4), 0));
        AppendResponse(std::move(e));
    } else if (EqualsNoCase(section, u"Settings")) {
        rest = AfterFirstComma(rest);
        auto c = std::make_unique<TATCommand>();
        c->fName = ExtractField(rest, 1);
        c->idOrder = NumberOr(ExtractField(rest, 2), 0);
        c->fCommand = ExtractField(rest, 3);
        // Fields 4 to 11 give the eight data bytes, each cut to its low byte: 300 -> 44, -1 ->
        // 255.
        for (int k = 0; k < 8; ++k) c->Data[k] = static_cast<uint8_t>(NumberOr(ExtractField(rest, 4 + k), 0) & 0xFF);
        AppendSetting(std::move(c));
    } else {
        auto c = std::make_unique<TATCommand>();
        c->fName = ExtractField(rest, 1);
        c->fCommand = ExtractField(rest, 2);
        c->idOrder = NumberOr(ExtractField(rest, 3), 0);
        c->idExpectedReply = NumberOr(ExtractField(rest, 4), 0);
        for (int k = 0; k < 8; ++k) c->Data[k] = static_cast<uint8_t>(NumberOr(ExtractField(rest, 5 + k), 0) & 0xFF);
        AppendCommand(std::move(c));
    }
}

void TqpCustomATDriver::Include(std::u16string_view aName, std::u16string_view aSource, int32_t aLineNo,
                                std::u16string_view aLine)
{
    // The key is lower-cased the same way as in LoadFromStrings, so "Base.INF" and "base.inf"
    // count as the same name in the cycle check.
    std::u16string key = AsciiLower(aName);
    if (std::find(fLoading.begin(), fLoading.end(), key) != fLoading.end()) {
        Skip(aSource, aLineNo, aLine, "include cycle: \"" + UnicodeToAnsi(aName) + "\" is already being loaded");
        return;
    }
    // The resolver is copied, so changing the default while it runs has no effect on this include.
    TqpIncludeResolver resolver = fResolver ? fResolver : DefaultResolverStorage();
    std::optional<std::string> text;
    // A missing resolver, an empty name or a resolver that throws all end as "include not found".
    if (resolver && !aName.empty()) {
        try {
            text = resolver(aName);
        } catch (const std::exception&) {
            text.reset();
        }
    }
    if (!text) {
        Skip(aSource, aLineNo, aLine, "include not found: \"" + UnicodeToAnsi(aName) + "\"");
        return;
    }
    // Any error inside the included text is swallowed; parsing goes on with the next line.
    try {
        // The included entries are appended where the include line stands, between the entries of
        // the lines before and after it.
        LoadFromStrings(SplitLines(std::string_view(*text)), aName);
    } catch (const std::exception&) {}
}

// For "<cr><lf>OK<CR><LF>" this gives "\r\nOK\r\n".
std::u16string TqpCustomATDriver::ReplaceStr(std::u16string_view aStr)
{
    return ReplaceNoCase(ReplaceNoCase(aStr, u"<cr>", u"\r"), u"<lf>", u"\n");
}

// ---------------------------------------------------------------------------------------------------
// The tables the parsed entries go into.

int32_t TqpCustomATDriver::IndexOfSetting(int32_t aID, int32_t aLine) const
{
    // The lookups are linear and return the first entry whose id and order both match, or -1;
    // several entries with the same pair are found only at the lowest index.
    for (size_t i = 0; i < slSettings.size(); ++i)
        if (slSettings[i]->idCmd == aID && slSettings[i]->idOrder == aLine) return static_cast<int32_t>(i);
    return -1;
}

int32_t TqpCustomATDriver::IndexOfCommand(int32_t aID, int32_t aLine) const
{
    for (size_t i = 0; i < slCommands.size(); ++i)
        if (slCommands[i]->idCmd == aID && slCommands[i]->idOrder == aLine) return static_cast<int32_t>(i);
    return -1;
}

// The name is compared with ASCII folding only, and the order must match exactly.
int32_t TqpCustomATDriver::IndexOfSettingByName(std::u16string_view aName, int32_t aLine) const
{
    for (size_t i = 0; i < slSettings.size(); ++i)
        if (slSettings[i]->idOrder == aLine && EqualsNoCase(slSettings[i]->fName, aName))
            return static_cast<int32_t>(i);
    return -1;
}

int32_t TqpCustomATDriver::IndexOfCommandByName(std::u16string_view aName, int32_t aLine) const
{
    for (size_t i = 0; i < slCommands.size(); ++i)
        if (slCommands[i]->idOrder == aLine && EqualsNoCase(slCommands[i]->fName, aName))
            return static_cast<int32_t>(i);
    return -1;
}

namespace {
// A bad index throws std::out_of_range naming the index and the table, instead of reading outside
// the list.
template <typename List>
auto& At(List& list, int32_t i, const char* what)
{
    if (i < 0 || static_cast<size_t>(i) >= list.size())
        throw std::out_of_range(std::string("list index out of bounds (") + std::to_string(i) + ") in " + what);
    return *list[static_cast<size_t>(i)];
}
}  // namespace

const TCommEventNew& TqpCustomATDriver::Responses(int32_t i) const
{
    // The compiled matcher keeps positions in its groups; syncing first makes Reserved of the
    // returned entry current.
    SyncPositions();
    return At(slResponses, i, "Responses");
}
TATCommand& TqpCustomATDriver::Commands(int32_t i) { return At(slCommands, i, "Commands"); }
const TATCommand& TqpCustomATDriver::Commands(int32_t i) const { return At(slCommands, i, "Commands"); }
TATCommand& TqpCustomATDriver::Settings(int32_t i) { return At(slSettings, i, "Settings"); }
const TATCommand& TqpCustomATDriver::Settings(int32_t i) const { return At(slSettings, i, "Settings"); }

// A null entry is ignored. Positions are written back before the push while the matcher still
// matches the old list. MatcherChanged then makes the next IsResponse rebuild the matcher with the
// new pattern.
void TqpCustomATDriver::AppendResponse(std::unique_ptr<TCommEventNew> aEntry)
{
    if (!aEntry) return;
    SyncPositions();
    slResponses.push_back(std::move(aEntry));
    MatcherChanged();
}

// Commands and settings play no part in reply matching, so appending them leaves the matcher
// alone; a null entry is ignored.
void TqpCustomATDriver::AppendCommand(std::unique_ptr<TATCommand> aEntry)
{
    if (aEntry) slCommands.push_back(std::move(aEntry));
}

void TqpCustomATDriver::AppendSetting(std::unique_ptr<TATCommand> aEntry)
{
    if (aEntry) slSettings.push_back(std::move(aEntry));
}

}  // namespace qp
