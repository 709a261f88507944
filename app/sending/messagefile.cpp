#include "app/sending/messagefile.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const QByteArray native = QFile::encodeName(aPath);
    // O_NOFOLLOW: a symbolic link is not followed (ELOOP); O_NONBLOCK: opening a named pipe does not wait
    // for a writer. What was opened is then checked on the descriptor itself.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return fail(TMessageReadFault::NotRegular, QStringLiteral("это символическая ссылка"));
        return fail(TMessageReadFault::Unreadable, QString::fromLocal8Bit(std::strerror(error)));
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(TMessageReadFault::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(st.st_mode)) return fail(TMessageReadFault::NotRegular, QStringLiteral("это папка"));
    if (!S_ISREG(st.st_mode))
        return fail(TMessageReadFault::NotRegular, QStringLiteral("это не обычный файл (канал, сокет или устройство)"));
    auto tooLarge = [&] {
        return fail(TMessageReadFault::TooLarge, QStringLiteral("файл больше %1 байт").arg(kMessageFileSizeLimit));
    };
    if (st.st_size > kMessageFileSizeLimit) return tooLarge();
    // Read to the end (the file may have grown since fstat), never more than one byte past the limit.
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(TMessageReadFault::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0) break;
        bytes.append(chunk, n);
        if (bytes.size() > kMessageFileSizeLimit) return tooLarge();
    }
    r.lines = DecodeMessageLines(bytes, false, &r.encoding);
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
