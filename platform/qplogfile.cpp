/*
 * Writes log entries to a file that is opened, written and closed for each entry, trimmed from the
 * front to stay within a size bound. Add filters by detail level, writes an identification entry
 * before the first entry of a run, mirrors each entry to a logging category, and passes the
 * formatted entry to WriteEntry, which either appends it or rewrites the file.
 */
#include "qplogfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSysInfo>

Q_LOGGING_CATEGORY(lcLogFile, "quellpost.logfile", QtInfoMsg)

namespace qp {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString timeFormatWithoutZone(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The long format may end with the zone ("t", "tttt"); the log shows local wall-clock time only.
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

}  // namespace

TqpLogFile::TqpLogFile(const QString& aFileName) : fFileName(aFileName.isEmpty() ? DefaultFileName() : aFileName) {}

QString TqpLogFile::DefaultFileName()
{
    // Without an application object the executable path is unknown, so a relative name is used and
    // the file lands in the working directory.
    QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (exe.isEmpty()) return QStringLiteral("quellpost.log");
    const QFileInfo info(exe);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".log");
}

QByteArray TqpLogFile::IdentificationText()
{
    return QStringLiteral("Quellpost serial layer %1 (QSerialPort, Qt %2); %3, %4 %5 (%6)")
        .arg(QStringLiteral(QP_VERSION_STRING), QString::fromLatin1(qVersion()), QSysInfo::prettyProductName(),
             QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture())
        .toLocal8Bit();
}

QByteArray TqpLogFile::EscapeControlBytes(const QByteArray& aText)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(aText.size());
    for (char c : aText) {
        const auto b = static_cast<unsigned char>(c);
        // Example: CR (13) becomes a backslash, "0D" and "h"; bytes from 32 upward, including 127
        // and above, pass through unchanged.
        if (b < 32) {
            out += '\\';
            out += hex[b >> 4];
            out += hex[b & 15];
            out += 'h';
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray TqpLogFile::FormatEntry(const QDateTime& aWhen, const QByteArray& aText)
{
    const QLocale locale = QLocale::system();
    const QString stamp = locale.toString(aWhen.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                          locale.toString(aWhen.time(), timeFormatWithoutZone(locale));
    return QByteArray("\r\n[") + stamp.toLocal8Bit() + "] " + EscapeControlBytes(aText);
}

void TqpLogFile::Add(int aLevel, const QByteArray& aText)
{
    if (aLevel > fDetailLevel) return;
    // The flag is set before writing, so the identification entry is tried once per object even if
    // that write fails.
    if (!fIdentified) {
        fIdentified = true;
        const QByteArray id = IdentificationText();
        qCDebug(lcLogFile, "%s", id.constData());
        WriteEntry(FormatEntry(QDateTime::currentDateTime(), id));
    }
    qCDebug(lcLogFile, "%s", EscapeControlBytes(aText).constData());
    WriteEntry(FormatEntry(QDateTime::currentDateTime(), aText));
}

void TqpLogFile::WriteEntry(const QByteArray& aEntry)
{
    // LastError reflects only this entry's write.
    fLastError.clear();
    QFile file(fFileName);
    const qint64 size = file.exists() ? file.size() : 0;
    // Example: with a 204800-byte bound and a 204750-byte file, a 40-byte entry is appended, but a
    // 60-byte entry takes the rewrite path below.
    if (size + aEntry.size() <= fMaxSize) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerOnly) || file.write(aEntry) != aEntry.size()) {
            fLastError = file.errorString();
        }
        return;
    }
    // Too long: keep the newest bytes of old text + entry. The file is replaced whole so a reader never
    // sees it half cut.
    QByteArray all;
    if (file.open(QIODevice::ReadOnly)) {
        all = file.readAll();
        file.close();
    }
    all += aEntry;
    // right keeps the newest fMaxSize bytes, so the oldest text is dropped, possibly cutting an
    // entry in the middle.
    if (all.size() > fMaxSize) all = all.right(fMaxSize);
    QSaveFile out(fFileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(all) != all.size() || !out.commit()) {
        fLastError = out.errorString();
        return;
    }
    // After the commit, the rewritten file is given the same owner-only permissions that an
    // appended file gets from open.
    QFile::setPermissions(fFileName, kOwnerOnly);
}

}  // namespace qp
