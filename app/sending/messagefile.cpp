#include "app/sending/messagefile.h"

#include "app/core/suppliedfile.h"

namespace qp {

namespace {

bool IsUtf16Marked(const QByteArray& aBytes)
{
    return aBytes.startsWith(QByteArray("\xFF\xFE", 2)) || aBytes.startsWith(QByteArray("\xFE\xFF", 2));
}

}  // namespace

QStringList SplitMessageLines(QStringView aText)
{
    QStringList lines;
    qsizetype from = 0;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const QChar c = aText[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
        lines.append(aText.mid(from, i - from).toString());
        if (c == QLatin1Char('\r') && i + 1 < aText.size() && aText[i + 1] == QLatin1Char('\n')) ++i;
        from = i + 1;
    }
    if (from < aText.size()) lines.append(aText.mid(from).toString());
    return lines;
}

QStringList DecodeMessageLines(const QByteArray& aBytes, bool aCutShort, TTextEncoding* aDetected)
{
    QByteArray bytes = aBytes;
    if (IsUtf16Marked(bytes)) {
        if (aCutShort && bytes.size() % 2 != 0) bytes.chop(1);  // half a code unit at the limit
    } else {
        // In 8-bit and UTF-8 text a NUL byte is the NUL character: the text ends there, and what follows
        // is not looked at (not even by the UTF-8 check).
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0) {
            bytes.truncate(nul);
            aCutShort = false;
        }
        if (aCutShort) bytes.chop(Utf8IncompleteTail(bytes));
    }
    QString text = DecodeText(bytes, aDetected);
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    return SplitMessageLines(text);
}

TMessageFileRead ReadMessageFile(const QString& aPath)
{
    TMessageFileRead r;
    auto fail = [&](TMessageReadFault aFault, const QString& aReason) {
        r.fault = aFault;
        r.error = QStringLiteral("файл сообщения \"%1\" не читается: %2").arg(aPath, aReason);
        return r;
    };
    // A link is never followed here: whoever may write the folder must not point the service at a file.
    const TFileRead file = ReadRegularFile(aPath, kMessageFileSizeLimit, false);
    switch (file.fault) {
    case TFileReadFault::None: break;
    case TFileReadFault::Unreadable: return fail(TMessageReadFault::Unreadable, FileReadFaultText(file));
    case TFileReadFault::TooLarge:
        return fail(TMessageReadFault::TooLarge, FileReadFaultText(file, kMessageFileSizeLimit));
    default: return fail(TMessageReadFault::NotRegular, FileReadFaultText(file));
    }
    // A second name of a file elsewhere (a hard link) is refused as a symbolic link is.
    if (file.linkCount > 1)
        return fail(TMessageReadFault::NotRegular, QStringLiteral("у файла несколько имён (жёсткая ссылка)"));
    r.lines = DecodeMessageLines(file.bytes, false, &r.encoding);
    return r;
}

TMessageFileContent MessageFromLines(const QStringList& aLines)
{
    TMessageFileContent m;
    if (aLines.size() < 3)
        m.fault = TMessageFault::FewerThanThreeLines;
    else if (aLines[0].isEmpty())
        m.fault = TMessageFault::EmptyNumber;
    else if (aLines[1].isEmpty())
        m.fault = TMessageFault::EmptyText;
    else {
        m.number = aLines[0];
        m.text = aLines[1];
    }
    return m;
}

}  // namespace qp
