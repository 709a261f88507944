// TqpLogFile: entry format, appending, the size cap, the identification entry, permissions.
#include "platform/qplogfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qp;

namespace {

// Opens a fresh QFile on every call, so each read shows what is on disk at that moment; a file
// that cannot be opened reads as an empty array.
QByteArray readAll(const QString& aPath)
{
    QFile f(aPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The rows expect every byte from 0x00 to 0x1F to become a backslash, two upper-case hex digits
// and 'h' (CR, 13, gives \0Dh), while space, 0x7F and bytes from 0x80 up pass unchanged, so UTF-8
// text stays readable; byte 31 marks the top of the escaped range.
TEST(TqpLogFile, ControlBytesAreWrittenAsHexWithH)
{
    // text is a QByteArray built with an explicit size so the ctrl-z row can carry its NUL: a
    // plain literal would stop at \x00 and lose both the NUL and the '.'.
    struct Row {
        const char* name;
        QByteArray text;
        QByteArray expected;
    } rows[] = {
        {"plain", "qpAT: send:AT", "qpAT: send:AT"},
        {"reply framing", "OK Returned !!! \r\nOK\r\n", "OK Returned !!! \\0Dh\\0AhOK\\0Dh\\0Ah"},
        {"ctrl-z and nul", QByteArray("PDU\x1a\x00.", 6), "PDU\\1Ah\\00h."},
        {"escape and tab", "\x1b\t", "\\1Bh\\09h"},
        {"space and high bytes kept", "a b \xd0\x9f\x7f", "a b \xd0\x9f\x7f"},
        {"byte 31", "\x1f", "\\1Fh"},
    };
    for (const Row& row : rows) {
        // All rows share one EXPECT, so the trace is what names the failing row.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TqpLogFile::EscapeControlBytes(row.text), row.expected);
    }
}

TEST(TqpLogFile, EntryIsCrLfBracketedStampAndText)
{
    // Hour, minute and second all differ and two of them need a leading zero, so the "21:05:09"
    // check catches swapped or unpadded fields.
    const QDateTime when(QDate(2026, 12, 12), QTime(21, 5, 9));
    const QByteArray entry = TqpLogFile::FormatEntry(when, "qpAT: Queue finished");
    // The CR LF comes before the entry, not after it, so a file always ends with the newest text
    // and has no trailing line end.
    ASSERT_TRUE(entry.startsWith("\r\n[")) << entry.constData();
    EXPECT_TRUE(entry.endsWith("] qpAT: Queue finished")) << entry.constData();
    EXPECT_TRUE(entry.contains("21:05:09")) << entry.constData();
    // Past the leading pair, neither the stamp nor the text may add another CR.
    EXPECT_FALSE(entry.mid(2).contains('\r'));
}

TEST(TqpLogFile, EveryEntryIsAppendedAtOnceAfterTheIdentification)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quellpost.log"));
    TqpLogFile log(path);
    log.Add(dlSimple, QByteArray("first"));
    // Written through at once: another reader sees it before the next entry.
    const QByteArray afterOne = readAll(path);
    log.Add(dlDebug, QByteArray("second\r\n"));
    const QByteArray all = readAll(path);

    const QList<QByteArray> entries = all.split('\n');  // "" then one "[...] text\r" per entry
    ASSERT_EQ(entries.size(), 4) << all.constData();
    // The identification entry starts the file with CR LF, so the part before the first LF is just
    // "\r".
    EXPECT_TRUE(entries[0] == "\r" || entries[0].isEmpty());
    // The identification entry comes before the first Add's entry and carries the Qt marker and
    // the kernel type.
    EXPECT_TRUE(entries[1].contains("Qt ")) << entries[1].constData();
    EXPECT_TRUE(entries[1].contains(QSysInfo::kernelType().toLocal8Bit())) << entries[1].constData();
    EXPECT_TRUE(entries[2].endsWith("] first\r")) << entries[2].constData();
    // The CR LF inside the text is escaped, and as the last entry this one has no "\r" of its own.
    EXPECT_TRUE(entries[3].endsWith("] second\\0Dh\\0Ah")) << entries[3].constData();
    // Appending never rewrites bytes that are already there.
    EXPECT_TRUE(all.startsWith(afterOne));
    EXPECT_TRUE(afterOne.endsWith("] first"));

    // A second log object on the same file (a new run) identifies itself again and keeps what is there.
    TqpLogFile again(path);
    again.Add(dlSimple, QByteArray("third"));
    const QByteArray more = readAll(path);
    EXPECT_TRUE(more.startsWith(all));
    // One identification per log object: the second object adds a second one.
    EXPECT_EQ(more.count("Qt "), 2);
}

TEST(TqpLogFile, NewFileIsReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("diag.log"));
    TqpLogFile log(path);
    log.Add(dlSimple, QByteArray("x"));
    // Permissions are read only after an Add, because the file exists only once an entry has been
    // written.
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    EXPECT_TRUE(p & QFileDevice::ReadOwner);
    EXPECT_TRUE(p & QFileDevice::WriteOwner);
    EXPECT_FALSE(p &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

TEST(TqpLogFile, NeverGrowsPastTheCapAndDropsTheOldestBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.log"));
    TqpLogFile log(path);
    // The default cap is 204800 bytes (200 KiB).
    EXPECT_EQ(log.MaxSize(), 204800);
    const QByteArray pad(900, 'x');
    // Each entry is about 2 + stamp + 11 + 900 bytes, so 300 of them overrun the cap by roughly 80
    // KB.
    const int count = 300;  // about 280 KB of entries
    qint64 largest = 0;
    for (int i = 0; i < count; ++i) {
        log.Add(dlSimple, QByteArray("entry ") + QByteArray::number(i).rightJustified(4, '0') + ' ' + pad);
        // The size is sampled after every Add, so an overshoot between trims would show, not just
        // a wrong final size.
        largest = std::max(largest, QFileInfo(path).size());
    }
    EXPECT_LE(largest, 204800);
    const QByteArray all = readAll(path);
    // The trim cuts to the cap exactly, even when that splits an entry at the front.
    EXPECT_EQ(all.size(), 204800);
    EXPECT_TRUE(all.endsWith(QByteArray("entry 0299 ") + pad));
    EXPECT_FALSE(all.contains("entry 0000 "));
    // What is left is the newest entries, whole and in order, after one cut entry at the front.
    qsizetype at = all.indexOf("entry 0299");
    // Walks back from the newest entry; each earlier number must sit before the later one, and the
    // walk stops at the first number no longer present.
    for (int i = 298; i >= 0 && at > 0; --i) {
        // lastIndexOf searches backwards from at, so it finds the occurrence nearest before the
        // later entry.
        const qsizetype prev = all.lastIndexOf(QByteArray("entry ") + QByteArray::number(i).rightJustified(4, '0'), at);
        if (prev < 0) break;
        EXPECT_LT(prev, at);
        at = prev;
    }
    // Rewriting the file during a trim keeps it owner-only.
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
    EXPECT_FALSE(QFileInfo(path).permissions() & QFileDevice::ReadOther);
}

TEST(TqpLogFile, AnEntryLongerThanTheCapKeepsItsNewestBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.log"));
    TqpLogFile log(path);
    log.SetMaxSize(256);
    // This single entry is about 1003 bytes plus its stamp, far past the 256-byte cap.
    log.Add(dlSimple, QByteArray(1000, 'a') + "END");
    const QByteArray all = readAll(path);
    EXPECT_EQ(all.size(), 256);
    // Only the last 256 bytes are kept, so the front and the stamp are dropped and the tail "END"
    // survives.
    EXPECT_TRUE(all.endsWith("aaaEND"));
}

TEST(TqpLogFile, EntriesAboveTheDetailLevelAreNotWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("level.log"));
    TqpLogFile log(path);
    log.SetDetailLevel(dlDetail);
    // dlDebug is above the dlDetail level, so this entry is dropped before anything touches the
    // disk.
    log.Add(dlDebug, QByteArray("debug"));
    // Not even an empty file or an identification entry is created for a dropped entry.
    EXPECT_FALSE(QFile::exists(path));
    log.Add(dlDetail, QByteArray("detail"));
    EXPECT_TRUE(readAll(path).endsWith("] detail"));
}

TEST(TqpLogFile, UnwritablePathIsReportedNotFatal)
{
    // A directory under /proc cannot be created, so every write here fails.
    TqpLogFile log(QStringLiteral("/proc/qp-cannot-write/x.log"));
    log.Add(dlSimple, QByteArray("lost"));
    // A failed write leaves a message in LastError instead of ending the test process.
    EXPECT_FALSE(log.LastError().isEmpty());
}

TEST(TqpLogFile, DefaultNameIsTheProgramWithLogExtension)
{
    const QString name = TqpLogFile::DefaultFileName();
    // Only the ending after the last '/' is checked: the test binary's name plus ".log".
    EXPECT_TRUE(name.endsWith(QStringLiteral("/qp_platform_tests.log"))) << name.toStdString();
}
