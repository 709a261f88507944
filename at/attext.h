// Text helpers shared by the driver and the processor. Program text is UTF-16 (std::u16string); bytes on
// the wire and reply patterns are 8-bit byte strings (std::string), mapped to UTF-16 byte for byte.
// Standard library only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

// 8-bit text to UTF-16, byte for byte (byte b becomes code unit b).
std::u16string AnsiToUnicode(std::string_view aBytes);
// UTF-16 to 8-bit text: code units below 256 become that byte; anything else becomes '?'.
std::string UnicodeToAnsi(std::u16string_view aText);
// Removes every character with a code from 0 to 32 at both ends.
std::u16string_view TrimControls(std::u16string_view aText);
std::string_view TrimControls(std::string_view aText);

// The n-th (from 1) comma-separated field of aText. Only the part before the first CR is scanned;
// "(" .. ")" and a pair of double quotes group characters (commas inside kept, the brackets and quotes
// themselves dropped); the result is trimmed. A field past the end, or n < 1, gives empty text.
//   ExtractField(u"1,\"a,b\",(2,3),x", 2) == u"a,b"
std::u16string ExtractField(std::u16string_view aText, int32_t n);

}  // namespace qp
