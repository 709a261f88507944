// Reading a driver file as text: the bounded read of a regular file (platform's reader), then a byte-order
// mark selects UTF-8 or UTF-16, and bytes without one are mapped byte for byte.
#include "at/atdriver.h"

#include "platform/qpfileread.h"

#include <QFile>

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

namespace {

std::u16string DecodeUtf8(std::string_view s)
{
    std::u16string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cb & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            r += u'\uFFFD';
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            r += static_cast<char16_t>(0xD800 + (cp >> 10));
            r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            r += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return r;
}

std::u16string DecodeUtf16(std::string_view s, bool bigEndian)
{
    std::u16string r;
    r.reserve(s.size() / 2);
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        r += static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return r;
}

}  // namespace

std::u16string ReadDriverFile(const std::filesystem::path& aFileName)
{
    // Bounded, and only a regular file: a pipe or a device named as a driver must not hang the start.
    const TFileRead file = ReadRegularFile(QFile::decodeName(aFileName.c_str()));
    if (!file.ok())
        throw EqpDriverFileError("cannot read driver file \"" + aFileName.string() +
                                 "\": " + file.reason().toStdString());
    const std::string bytes = file.bytes.toStdString();
    std::string_view v(bytes);
    if (v.substr(0, 3) == "\xEF\xBB\xBF") return DecodeUtf8(v.substr(3));
    if (v.substr(0, 2) == "\xFF\xFE") return DecodeUtf16(v.substr(2), false);
    if (v.substr(0, 2) == "\xFE\xFF") return DecodeUtf16(v.substr(2), true);
    return AnsiToUnicode(v);
}

}  // namespace qp
