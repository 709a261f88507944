// Text helpers shared by the driver and the processor: 8-bit text to UTF-16 and back byte for byte,
// trimming of control characters, and the comma-separated field splitter. Standard library only.
#include "at/attext.h"

namespace qp {

namespace {

bool IsControl(char16_t c) { return c <= 32; }

}  // namespace

std::u16string AnsiToUnicode(std::string_view aBytes)
{
    std::u16string r(aBytes.size(), u'\0');
    for (size_t i = 0; i < aBytes.size(); ++i) r[i] = static_cast<unsigned char>(aBytes[i]);
    return r;
}

std::string UnicodeToAnsi(std::u16string_view aText)
{
    std::string r(aText.size(), '\0');
    for (size_t i = 0; i < aText.size(); ++i)
        r[i] = aText[i] < 256 ? static_cast<char>(static_cast<unsigned char>(aText[i])) : '?';
    return r;
}

std::u16string_view TrimControls(std::u16string_view aText)
{
    size_t b = 0, e = aText.size();
    while (b < e && IsControl(aText[b])) ++b;
    while (e > b && IsControl(aText[e - 1])) --e;
    return aText.substr(b, e - b);
}

std::string_view TrimControls(std::string_view aText)
{
    size_t b = 0, e = aText.size();
    while (b < e && static_cast<unsigned char>(aText[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(aText[e - 1]) <= 32) --e;
    return aText.substr(b, e - b);
}

std::u16string ExtractField(std::u16string_view aText, int32_t n)
{
    std::u16string result;
    if (n < 1) return result;
    std::u16string_view t = TrimControls(aText);
    size_t cr = t.find(u'\r');
    if (cr != std::u16string_view::npos) t = t.substr(0, cr);
    int32_t field = 1;
    char16_t close = 0;  // closing character of the open group; 0 outside a group
    for (char16_t c : t) {
        if (close != 0) {
            if (c == close)
                close = 0;
            else if (field == n)
                result += c;
            continue;
        }
        if (c == u',') {
            if (++field > n) break;
        } else if (c == u'(') {
            close = u')';
        } else if (c == u'"') {
            close = u'"';
        } else if (field == n) {
            result += c;
        }
    }
    return std::u16string(TrimControls(result));
}

}  // namespace qp
