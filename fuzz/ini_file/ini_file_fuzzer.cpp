// Fuzz target: arbitrary bytes as a settings file. Loading and saving back gives the same bytes wherever the
// decoding is reversible; whatever was read, the saved bytes read back as the same keys and values; keys
// written through WriteString read back as written and survive another save and load.
#include "app/core/inifile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool aCondition)
{
    if (!aCondition) std::abort();
}

// Reads the fuzz input after the part taken as the file.
struct TReader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    QString Text(size_t aMax)
    {
        const size_t len = std::min<size_t>(Byte() % (aMax + 1), n);
        QString s = qp::DecodeWindows1251(QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(len)));
        p += len;
        n -= len;
        return s;
    }
};

QString TrimControls(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte says how much of the rest is the file; what follows it drives the writes.
    const size_t fileLen = size == 0 ? 0 : std::min<size_t>(size - 1, (size - 1) * (data[0] + 1) / 256 + 1);
    const QByteArray bytes(reinterpret_cast<const char*>(data + (size ? 1 : 0)), static_cast<qsizetype>(fileLen));
    TReader ops{data + (size ? 1 : 0) + fileLen, size - std::min<size_t>(size, 1 + fileLen)};

    qp::TIniFile ini;
    ini.LoadFromBytes(bytes);
    const qp::TTextEncoding read = ini.Encoding();
    const auto entries = ini.Entries();
    for (const auto& e : entries) Check(!e.key.isEmpty() && !e.section.isNull());

    const QByteArray saved = ini.ToBytes();
    bool reversible = read == qp::TTextEncoding::Windows1251 || read == qp::TTextEncoding::Utf8;
    if (read == qp::TTextEncoding::Utf8Bom) reversible = qp::IsValidUtf8(bytes.mid(3));
    if (read == qp::TTextEncoding::Utf16LE || read == qp::TTextEncoding::Utf16BE) reversible = bytes.size() % 2 == 0;
    if (reversible) Check(saved == bytes);
    Check(ini.Encoding() == read);
    {
        qp::TIniFile again;
        again.LoadFromBytes(saved);
        Check(again.Entries() == entries);
    }

    // Writes: to keys that exist (other letter case), to new keys and new sections.
    for (int round = 0; round < 6 && ops.n > 0; ++round) {
        QString section, key;
        const uint8_t how = ops.Byte();
        if (!entries.isEmpty() && (how & 1)) {
            const auto& e = entries[ops.Byte() % entries.size()];
            section = (how & 2) ? e.section.toUpper() : e.section;
            key = (how & 4) ? e.key.toLower() : e.key;
        } else {
            section = ops.Text(8);
            key = ops.Text(8);
        }
        const QString value = ops.Text(24);
        const auto before = ini.Entries();
        if (ini.WriteString(section, key, value)) {
            Check(ini.ReadString(section, key, QStringLiteral("\x01missing")) == TrimControls(value));
        } else {
            Check(ini.Entries() == before);
        }
    }
    const auto written = ini.Entries();
    qp::TIniFile again;
    again.LoadFromBytes(ini.ToBytes());
    Check(again.Entries() == written);
    return 0;
}
