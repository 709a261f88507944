// Fuzz target: arbitrary bytes as a message file, whole and as if cut at the read limit. Lines never hold a
// line break or a NUL; written again one per line they split into the same lines; the message is taken
// from them as the rules say; windows-1251 and UTF-8 decoding give back the bytes they came from; a cut in
// valid UTF-8 stays valid once its incomplete tail is dropped.
#include "app/sending/messagefile.h"

#include <QStringEncoder>

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool aCondition)
{
    if (!aCondition) std::abort();
}

void CheckLines(const QStringList& aLines)
{
    QString joined;
    for (const QString& l : aLines) {
        Check(!l.contains(QLatin1Char('\r')) && !l.contains(QLatin1Char('\n')) && !l.contains(QChar(0)));
        joined += l + QLatin1Char('\n');
    }
    // UTF-16 keeps every code unit, unpaired surrogates included.
    Check(qp::DecodeMessageLines(qp::EncodeText(joined, qp::TTextEncoding::Utf16BE)) == aLines);

    const qp::TMessageFileContent m = qp::MessageFromLines(aLines);
    if (aLines.size() < 3)
        Check(m.fault == qp::TMessageFault::FewerThanThreeLines);
    else if (aLines[0].isEmpty())
        Check(m.fault == qp::TMessageFault::EmptyNumber);
    else if (aLines[1].isEmpty())
        Check(m.fault == qp::TMessageFault::EmptyText);
    else
        Check(m.fault == qp::TMessageFault::None && m.number == aLines[0] && m.text == aLines[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    qp::TTextEncoding enc{};
    CheckLines(qp::DecodeMessageLines(bytes, false, &enc));
    CheckLines(qp::DecodeMessageLines(bytes, true));

    qp::TTextEncoding whole{};
    const QString text = qp::DecodeText(bytes, &whole);
    if (whole == qp::TTextEncoding::Windows1251) {
        bool exact = false;
        Check(qp::EncodeWindows1251(text, &exact) == bytes && exact);
    }
    if (whole == qp::TTextEncoding::Utf8) {
        Check(qp::IsValidUtf8(bytes));
        Check(text.toUtf8() == bytes);
        const qsizetype cut = size ? data[0] % (size + 1) : 0;
        QByteArray prefix = bytes.left(cut);
        prefix.chop(qp::Utf8IncompleteTail(prefix));
        Check(qp::IsValidUtf8(prefix));
    }
    // The strict check agrees with Qt's decoder: what it accepts decodes without a replacement character
    // that the bytes did not spell out.
    if (qp::IsValidUtf8(bytes)) Check(QString::fromUtf8(bytes).count(QChar(0xFFFD)) == bytes.count("\xEF\xBF\xBD"));
    return 0;
}
