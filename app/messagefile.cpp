#include "app/messagefile.h"

#include <QFile>
#include <QFileInfo>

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
    auto fail = [&](const QString& aReason) {
        r.error = QStringLiteral("cannot read the message file \"%1\": %2").arg(aPath, aReason);
        return r;
    };
    // Only a plain file: opening a named pipe would wait for a writer, and the whole application with it.
    const QFileInfo info(aPath);
    if (info.isDir()) return fail(QStringLiteral("it is a folder"));
    if (info.exists() && !info.isFile()) return fail(QStringLiteral("it is not a plain file"));
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    // One byte past the limit tells whether there is more.
    QByteArray bytes = file.read(kMessageFileReadLimit + 1);
    if (file.error() != QFileDevice::NoError) return fail(file.errorString());
    r.truncated = bytes.size() > kMessageFileReadLimit;
    if (r.truncated) bytes.truncate(kMessageFileReadLimit);
    r.lines = DecodeMessageLines(bytes, r.truncated, &r.encoding);
    r.ok = true;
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
