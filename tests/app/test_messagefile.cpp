// Message files of the outgoing folder: every encoding, every line end, NUL, the 1 MiB size limit, files
// that cannot be read or are no regular files, and what makes lines a message. Also the windows-1251 table and the UTF-8 check
// they stand on.
#include "app/sending/messagefile.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>

// GoogleTest prints values in failure messages through a PrintTo overload it can find for the
// type, so a failed comparison of two QStrings shows both as quoted UTF-8 text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace qp;

namespace {

bool WriteAll(const QString& aPath, const QByteArray& aBytes)
{
    // True only when the file opened for writing and every byte went out, so a short write fails
    // the ASSERT before the file is read back. The QFile closes and flushes when it leaves scope,
    // before the caller reads the file.
    QFile f(aPath);
    return f.open(QIODevice::WriteOnly) && f.write(aBytes) == aBytes.size();
}

// Bytes of aText by Qt's own encoders, with the mark when asked.
QByteArray Encoded(const QString& aText, QStringConverter::Encoding aEncoding, bool aMark)
{
    // WriteBom makes the encoder put the byte order mark in front; Default leaves it out. The
    // marked rows of the encoding test come from the first case, and plain UTF-8 comes from the
    // second.
    QStringEncoder enc(aEncoding, aMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return enc.encode(aText);
}

QStringList Lines(std::initializer_list<const char16_t*> aLines)
{
    // Expected lines are built from UTF-16 literals, so Cyrillic text compares without depending
    // on how the source file's narrow strings are encoded.
    QStringList r;
    for (auto l : aLines) r.append(QString::fromUtf16(l));
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

TEST(MessageFileRead, EveryEncodingGivesTheSameLines)
{
    // CR LF after the number, after the text and once more for an empty third line: three lines,
    // the least a message needs.
    const QString text = QStringLiteral(u"+79161234567\r\nСервер упал\r\n\r\n");
    struct Row {
        const char* name;
        QByteArray bytes;
        TTextEncoding encoding;
    } rows[] = {
        {"UTF-16 LE with mark", Encoded(text, QStringConverter::Utf16LE, true), TTextEncoding::Utf16LE},
        {"UTF-16 BE with mark", Encoded(text, QStringConverter::Utf16BE, true), TTextEncoding::Utf16BE},
        {"UTF-8 with mark", Encoded(text, QStringConverter::Utf8, true), TTextEncoding::Utf8Bom},
        {"UTF-8 without mark", Encoded(text, QStringConverter::Utf8, false), TTextEncoding::Utf8},
        {"windows-1251", QByteArray("+79161234567\r\n\xD1\xE5\xF0\xE2\xE5\xF0 \xF3\xEF\xE0\xEB\r\n\r\n"),
         TTextEncoding::Windows1251},
    };
    QTemporaryDir dir;
    // Each row goes to its own file named after the row, so every encoding passes through
    // ReadMessageFile and its file checks, not only through the decoder.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = dir.filePath(QString::fromLatin1(r.name) + QStringLiteral(".sms"));
        ASSERT_TRUE(WriteAll(path, r.bytes));
        const TMessageFileRead read = ReadMessageFile(path);
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        // The marked and unmarked UTF-8 rows give the same lines but a different reported
        // encoding, so the mark is recognised and kept out of the first line.
        EXPECT_EQ(read.encoding, r.encoding);
        EXPECT_EQ(read.lines, Lines({u"+79161234567", u"Сервер упал", u""}));
        const TMessageFileContent m = MessageFromLines(read.lines);
        EXPECT_EQ(m.fault, TMessageFault::None);
        EXPECT_EQ(m.number, QStringLiteral("+79161234567"));
        EXPECT_EQ(m.text, QStringLiteral(u"Сервер упал"));
    }
}

TEST(MessageFileRead, InvalidUtf8IsReadAsWindows1251)
{
    // Each input fails the strict UTF-8 check, so the whole buffer is decoded through the
    // windows-1251 table byte by byte, including any leading part that was valid UTF-8. Each
    // expected line is that byte-for-byte mapping.
    struct Row {
        const char* name;
        QByteArray bytes;
        const char16_t* line;
    } rows[] = {
        {"stray byte after UTF-8 text", "\xD0\xA2\xD0\xB5\xFF", u"РўРµя"},  // "Те" + FF: all of it windows-1251
        {"cut sequence", "ab\xD0", u"abР"},
        {"overlong slash", "\xC0\xAF", u"АЇ"},
        {"UTF-16 surrogate in UTF-8", "\xED\xA0\x80", u"н\u00A0Ђ"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"фђЂЂ"},
        {"unassigned 0x98 kept", "\x98", u"\u0098"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Value-initialised so the check below shows the decoder itself wrote the encoding. The
        // false argument says the bytes are the whole file, so a sequence cut at the end counts as
        // invalid rather than as a tail to drop.
        TTextEncoding enc{};
        EXPECT_EQ(DecodeMessageLines(r.bytes, false, &enc), Lines({r.line}));
        EXPECT_EQ(enc, TTextEncoding::Windows1251);
    }
}

TEST(MessageFileRead, LineEndsAndTheLastLineBreak)
{
    // CR, LF and CR LF each end a line, and only CR directly followed by LF is one break. A break
    // at the very end closes the last line without starting an empty one, so "7\r\nt\r\n\r\n"
    // gives "7", "t", "". Blanks and tabs are kept as they are.
    struct Row {
        const char* name;
        QByteArray bytes;
        QStringList lines;
    } rows[] = {
        {"CR LF, smallest valid file", "7\r\nt\r\n\r\n", Lines({u"7", u"t", u""})},
        {"LF", "7\nt\n\n", Lines({u"7", u"t", u""})},
        {"CR", "7\rt\r\r", Lines({u"7", u"t", u""})},
        {"mixed", "7\rt\n\r\nx", Lines({u"7", u"t", u"", u"x"})},
        {"CR CR LF is two breaks", "7\r\r\nt", Lines({u"7", u"", u"t"})},
        {"LF CR is two breaks", "7\n\rt", Lines({u"7", u"", u"t"})},
        {"no final break", "7\r\nt\r\nx", Lines({u"7", u"t", u"x"})},
        {"two lines: final break starts nothing", "7\r\nt\r\n", Lines({u"7", u"t"})},
        {"only a break", "\r\n", Lines({u""})},
        {"empty", "", QStringList()},
        {"blanks kept", " 7 \r\n\tt \r\n \r\n", Lines({u" 7 ", u"\tt ", u" "})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Called with the bytes alone: the other parameters keep their defaults and the encoding
        // is not asked for.
        EXPECT_EQ(DecodeMessageLines(r.bytes), r.lines);
    }
}

TEST(MessageFileRead, NulEndsTheText)
{
    // Rows use the QByteArray constructor with an explicit length, because the plain char pointer
    // form would stop at the first zero byte. The first NUL ends the text, and bytes after it do
    // not count, not even for the UTF-8 check. In UTF-16 a NUL is a whole zero code unit, so the
    // zero bytes inside ordinary units do not end anything.
    struct Row {
        const char* name;
        QByteArray bytes;
        QStringList lines;
        TTextEncoding encoding;
    } rows[] = {
        {"inside line 2", QByteArray("7\r\nte\0xt\r\n\r\n", 12), Lines({u"7", u"te"}), TTextEncoding::Utf8},
        {"at the start",
         QByteArray("\0"
                    "7\r\nt\r\n\r\n",
                    9),
         QStringList(), TTextEncoding::Utf8},
        {"invalid bytes after it do not count", QByteArray("\xD0\xA2\r\nt\r\n\r\n\0\xFF", 11), Lines({u"Т", u"t", u""}),
         TTextEncoding::Utf8},
        {"UTF-16 LE",
         QByteArray("\xFF\xFE"
                    "7\0\n\0t\0\0\0x\0",
                    12),
         Lines({u"7", u"t"}), TTextEncoding::Utf16LE},
        {"UTF-16: a zero byte is not a NUL",
         QByteArray("\xFE\xFF\0"
                    "7\0\n\x04\x22",
                    8),
         Lines({u"7", u"Т"}), TTextEncoding::Utf16BE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TTextEncoding enc{};
        EXPECT_EQ(DecodeMessageLines(r.bytes, false, &enc), r.lines);
        EXPECT_EQ(enc, r.encoding);
    }
}

// Lines are not cut at any read chunk, and the size limit is exact. The last check passes true for
// a read cut short: after the mark, seven bytes leave one odd byte, which is dropped instead of
// decoded.
TEST(MessageFileRead, LinesAreReadWholeUpToTheSizeLimit)
{
    QTemporaryDir dir;
    // Before, a line 2 longer than the 64 KiB read limit left "fewer than three lines" and was never sent.
    const QString longLine = dir.filePath(QStringLiteral("long.sms"));
    ASSERT_TRUE(WriteAll(longLine, "7\n" + QByteArray(100000, 'x') + "\n\n"));
    const TMessageFileRead read = ReadMessageFile(longLine);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(MessageFromLines(read.lines).fault, TMessageFault::None);
    EXPECT_EQ(MessageFromLines(read.lines).text.size(), 100000);

    // Exactly 1 MiB is read; one byte more is refused with its own fault.
    const QString exact = dir.filePath(QStringLiteral("exact.sms"));
    // 4 + (kMessageFileSizeLimit - 4) bytes is exactly the limit. Since there is no final break,
    // the run of x is the third line, which gives 3 lines.
    ASSERT_TRUE(WriteAll(exact, QByteArray("7\nt\n") + QByteArray(kMessageFileSizeLimit - 4, 'x')));
    const TMessageFileRead whole = ReadMessageFile(exact);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.lines.size(), 3);
    const QString over = dir.filePath(QStringLiteral("over.sms"));
    // 4 + (kMessageFileSizeLimit - 3) is one byte over the limit. It gets TooLarge, and no lines
    // are returned.
    ASSERT_TRUE(WriteAll(over, QByteArray("7\nt\n") + QByteArray(kMessageFileSizeLimit - 3, 'x')));
    const TMessageFileRead refused = ReadMessageFile(over);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.fault, TMessageReadFault::TooLarge);
    EXPECT_TRUE(refused.lines.isEmpty());

    // A read cut short in UTF-16 after an odd number of bytes drops the half unit.
    EXPECT_EQ(DecodeMessageLines(QByteArray("\xFF\xFE"
                                            "7\0\n\0\x16",
                                            7),
                                 true),
              Lines({u"7"}));
}

TEST(MessageFileRead, OnlyRegularFilesAreReadAndLinksAreNeverFollowed)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(WriteAll(target, "+79160000001\nsecret line\n\n"));
    const QString missing = dir.filePath(QStringLiteral("gone.sms"));
    const QString folder = dir.filePath(QStringLiteral("folder.sms"));
    const QString fifo = dir.filePath(QStringLiteral("pipe.sms"));
    const QString link = dir.filePath(QStringLiteral("link.sms"));
    const QString linkToPipe = dir.filePath(QStringLiteral("linkpipe.sms"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.sms")));
    // Opening a FIFO for reading blocks until a writer appears. This case would hang the test if
    // ReadMessageFile opened it with a plain blocking read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // QFile::link makes a symbolic link on Unix. A link is refused as NotRegular even when its
    // target is a regular file, so the link itself is judged, not what it names.
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(QFile::link(fifo, linkToPipe));
    // Before, a link was followed and the file it names was read (and texted).
    const struct {
        QString path;
        TMessageReadFault fault;
    } cases[] = {{missing, TMessageReadFault::Unreadable},
                 {folder, TMessageReadFault::NotRegular},
                 {fifo, TMessageReadFault::NotRegular},
                 {link, TMessageReadFault::NotRegular},
                 {linkToPipe, TMessageReadFault::NotRegular}};
    // A missing path is Unreadable and every other case is NotRegular. All share one error prefix
    // that quotes the path, and all return no lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const TMessageFileRead read = ReadMessageFile(c.path);  // a pipe must not wait for a writer
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.fault, c.fault);
        EXPECT_TRUE(
            read.error.startsWith(QStringLiteral("файл сообщения \"") + c.path + QStringLiteral("\" не читается: ")))
            << read.error.toStdString();
        EXPECT_TRUE(read.lines.isEmpty());
    }
    // The target reads fine on its own, so the link case fails only because it is a link.
    EXPECT_TRUE(ReadMessageFile(target).ok());
}

TEST(MessageFileContent, WhatMakesLinesAMessage)
{
    // The first line is the number and the second is the text. A third line must exist, but it and
    // any later lines are ignored. The line count is checked first, so "7", "" gives
    // FewerThanThreeLines and not EmptyText. Only truly empty lines count as empty; blanks are not
    // trimmed. On any fault, number and text stay empty.
    struct Row {
        const char* name;
        QStringList lines;
        TMessageFault fault;
        const char16_t* number;
        const char16_t* text;
    } rows[] = {
        {"smallest valid", Lines({u"7", u"t", u""}), TMessageFault::None, u"7", u"t"},
        {"further lines ignored", Lines({u"7", u"t", u"x", u"y"}), TMessageFault::None, u"7", u"t"},
        {"blanks kept", Lines({u" +7 ", u" t", u""}), TMessageFault::None, u" +7 ", u" t"},
        {"blank is not empty", Lines({u" ", u"t", u""}), TMessageFault::None, u" ", u"t"},
        {"two lines", Lines({u"7", u"t"}), TMessageFault::FewerThanThreeLines, u"", u""},
        {"two lines, second empty", Lines({u"7", u""}), TMessageFault::FewerThanThreeLines, u"", u""},
        {"none", QStringList(), TMessageFault::FewerThanThreeLines, u"", u""},
        {"empty number", Lines({u"", u"t", u""}), TMessageFault::EmptyNumber, u"", u""},
        {"empty text", Lines({u"7", u"", u""}), TMessageFault::EmptyText, u"", u""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const TMessageFileContent m = MessageFromLines(r.lines);
        EXPECT_EQ(m.fault, r.fault);
        EXPECT_EQ(m.number, QString::fromUtf16(r.number));
        EXPECT_EQ(m.text, QString::fromUtf16(r.text));
    }
}

// ---------------------------------------------------------------------------------------------------
// The codec underneath

TEST(TextCodec, Windows1251TableBothWays)
{
    // Each byte maps to its unit and back again, including the mark bytes 0x98 and 0xA0, which are
    // kept as their matching code points.
    struct Row {
        uint8_t byte;
        char16_t unit;
    } rows[] = {
        {0x41, u'A'}, {0x80, u'Ђ'}, {0x88, u'€'}, {0x98, u'\u0098'}, {0xA0, u'\u00A0'}, {0xA8, u'Ё'},
        {0xB8, u'ё'}, {0xB9, u'№'}, {0xC0, u'А'}, {0xDF, u'Я'},      {0xE0, u'а'},      {0xFF, u'я'},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.byte));
        EXPECT_EQ(Windows1251ToUnicode(r.byte), r.unit);
        EXPECT_EQ(UnicodeToWindows1251(r.unit), r.byte);
    }
    // A character with no byte becomes '?' and clears exact. The second call sets exact back to
    // true itself, since it was false after the first call.
    bool exact = true;
    EXPECT_EQ(EncodeWindows1251(QStringLiteral(u"Ω€я"), &exact), QByteArray("?\x88\xFF"));
    EXPECT_FALSE(exact);
    EncodeWindows1251(QStringLiteral(u"Ёж"), &exact);
    EXPECT_TRUE(exact);
    // Not every unit below U+0100 has a byte: U+0080 gives nullopt.
    EXPECT_EQ(UnicodeToWindows1251(u'\u0080'), std::nullopt);
}

TEST(TextCodec, StrictUtf8)
{
    // IsValidUtf8 judges the whole buffer. Utf8IncompleteTail counts the trailing bytes that are a
    // valid but unfinished sequence, and gives 0 when the end is already invalid. "ED 9F" could
    // still become a character, so it gives 2. "ED A0" can only begin a surrogate, so it gives 0.
    // A broken sequence that is not at the end, as in "lead then ASCII", also gives 0.
    struct Row {
        const char* name;
        QByteArray bytes;
        bool valid;
        int incompleteTail;  // when the bytes are taken as cut short
    } rows[] = {
        {"empty", "", true, 0},
        {"ASCII", "abc", true, 0},
        {"two-byte", "\xD0\x96", true, 0},
        {"three-byte", "\xE2\x82\xAC", true, 0},
        {"four-byte", "\xF0\x9F\x98\x80", true, 0},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, 0},
        {"lead at the end", "a\xD0", false, 1},
        {"two of three", "a\xE2\x82", false, 2},
        {"three of four", "\xF0\x9F\x98", false, 3},
        {"E0 needs A0..BF", "\xE0\x80", false, 0},
        {"ED cut, still allowed", "\xED\x9F", false, 2},
        {"ED then surrogate", "\xED\xA0", false, 0},
        {"overlong C0", "\xC0\x80", false, 0},
        {"F5", "\xF5\x80\x80\x80", false, 0},
        {"lone continuation", "\x80", false, 0},
        {"lead then ASCII",
         "\xD0"
         "a",
         false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsValidUtf8(r.bytes), r.valid);
        EXPECT_EQ(Utf8IncompleteTail(r.bytes), r.incompleteTail);
    }
}
