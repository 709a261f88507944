// TIniFile and the settings value conversions: a real windows-1251 utils.ini back to the same bytes,
// malformed lines, lookups without letter case, where writes go, the encoding on save, atomic owner-only
// files.
#include "app/core/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../common/namedpipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>

// Gives gtest a readable form for QString values in failure messages: the text in quotes,
// converted with toStdString.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace qp;

namespace {

QByteArray ReadAll(const QString& aPath)
{
    QFile f(aPath);
    // An unreadable file yields a marker instead of empty bytes. A comparison with expected
    // content then fails and shows why.
    if (!f.open(QIODevice::ReadOnly)) return "<cannot read>";
    return f.readAll();
}

// The permission bits of a file as the system has them (0600 = read and write for its owner only).
unsigned Mode(const QString& aPath)
{
    struct stat st {};
    // 0xFFFF lies outside the 07777 mask, so a failed stat never equals a mode the tests expect,
    // such as 0600 or 0640.
    if (::stat(QFile::encodeName(aPath).constData(), &st) != 0) return 0xFFFF;
    // The mask drops the file-type bits of st_mode. It keeps the nine permission bits plus setuid,
    // setgid and sticky.
    return st.st_mode & 07777;
}

bool WriteAll(const QString& aPath, const QByteArray& aBytes)
{
    QFile f(aPath);
    // A short write counts as failure, as does a path that cannot be opened for writing.
    return f.open(QIODevice::WriteOnly) && f.write(aBytes) == aBytes.size();
}

// The build-defined macro is pasted before the literal, so the data folder is fixed at compile
// time.
const QString kFixture = QStringLiteral(QP_TEST_DATA_DIR "/app/utils-cp1251.ini");

// Parses in memory with no file involved. Encoding and line ends are detected from the bytes
// alone, as Load would.
TIniFile FromBytes(const QByteArray& aBytes)
{
    TIniFile ini;
    ini.LoadFromBytes(aBytes);
    return ini;
}

// The fifteen keys in the order the settings are saved, with the values of the fixture.
struct TKeyRow {
    const char* section;
    const char* key;
    // Stored as char16_t so the Cyrillic folder path keeps its characters; the tests turn it into
    // a QString with fromUtf16.
    const char16_t* value;
};
// True values appear as "-1", the same text IniFromBool(true) produces, so writing a boolean back
// leaves its line unchanged.
constexpr TKeyRow kSaveOrder[] = {
    {"CheckDB", "StartAvto", u"-1"},
    {"CheckDB", "Timer", u"-1"},
    {"CheckDB", "TimerValue", u"30"},
    {"CheckDB", "TrueConnect", u"0"},
    {"CheckDB", "FalseConnect", u"-1"},
    {"SpamSMS", "StartAvto", u"-1"},
    {"SpamSMS", "Timer", u"-1"},
    {"SpamSMS", "TimerValue", u"5"},
    {"SpamSMS", "PapkaMonitoringa", u"C:\\Исходящие\\SMS"},
    {"AllSettings", "MaxKolSimSMS", u"70"},
    {"GSMModem", "AutoOpenPortGSM", u"-1"},
    {"GSMModem", "GSMDevice", u"2"},
    {"GSMModem", "GSMDeviceComPort", u"3"},
    {"GSMModem", "AutoGSMDriver", u"-1"},
    {"GSMModem", "NomerTestSMS", u"+79161234567"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The real file

TEST(IniFileReal, Windows1251CrLfFileReadsEveryKeyAndSavesBackToTheSameBytes)
{
    // The byte-for-byte comparison after Save relies on this exact file, so its size is checked
    // first.
    const QByteArray original = ReadAll(kFixture);
    ASSERT_EQ(original.size(), 314) << "fixture changed on disk (line ends converted?)";

    TIniFile ini;
    QString error;
    ASSERT_TRUE(ini.Load(kFixture, &error)) << error.toStdString();
    // Encoding and CRLF line ends are detected on load and kept for Save; ToBytes output depends
    // on them.
    EXPECT_EQ(ini.Encoding(), TTextEncoding::Windows1251);
    EXPECT_TRUE(ini.CrLf());
    for (const auto& row : kSaveOrder) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key);
        // The default "?" differs from every fixture value, so a key that is not found fails here
        // instead of matching an empty value.
        EXPECT_EQ(ini.ReadString(QString::fromLatin1(row.section), QString::fromLatin1(row.key), QStringLiteral("?")),
                  QString::fromUtf16(row.value));
    }

    // What SaveINI does: every key written again in its order, with the values the controls got.
    for (const auto& row : kSaveOrder)
        ASSERT_TRUE(ini.WriteString(QString::fromLatin1(row.section), QString::fromLatin1(row.key),
                                    QString::fromUtf16(row.value)));
    // The folder and the saved file are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("utils.ini"));
    ASSERT_TRUE(ini.Save(path, &error)) << error.toStdString();
    // Writing the values the file already holds changes no line. Save then reproduces the
    // windows-1251 bytes and CRLF ends exactly.
    EXPECT_EQ(ReadAll(path), original);
    // All of the fixture's text fits windows-1251, so saving does not switch the encoding.
    EXPECT_EQ(ini.Encoding(), TTextEncoding::Windows1251);
}

TEST(IniFileReal, ChangedValueIsWrittenInWindows1251InItsPlace)
{
    TIniFile ini;
    ASSERT_TRUE(ini.Load(kFixture));
    ASSERT_TRUE(
        ini.WriteString(QStringLiteral("SpamSMS"), QStringLiteral("PapkaMonitoringa"), QStringLiteral(u"D:\\Почта")));
    // IniFromBool(false) is "0", replacing the fixture's "-1" in place.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("CheckDB"), QStringLiteral("Timer"), IniFromBool(false)));
    QByteArray expected = ReadAll(kFixture);
    // CheckDB has TimerValue=30 and SpamSMS has TimerValue=5. This pattern therefore matches only
    // the CheckDB Timer line.
    expected.replace("Timer=-1\r\nTimerValue=30", "Timer=0\r\nTimerValue=30");
    // The old folder path is swapped for the new one in the file's own encoding; the line stays
    // where it was.
    expected.replace("C:\\\xC8\xF1\xF5\xEE\xE4\xFF\xF9\xE8\xE5\\SMS", "D:\\\xCF\xEE\xF7\xF2\xE0");
    // ToBytes gives the serialized content without touching the disk.
    EXPECT_EQ(ini.ToBytes(), expected);
}

TEST(IniFileReal, NewFileListsTheKeysOfEachSectionInTheOrderTheyWereWritten)
{
    TIniFile ini;
    for (const auto& row : kSaveOrder)
        ASSERT_TRUE(ini.WriteString(QString::fromLatin1(row.section), QString::fromLatin1(row.key),
                                    QString::fromUtf16(row.value)));
    // A new file: UTF-8 without a mark, LF line ends, a blank line before each further section.
    EXPECT_EQ(ini.ToBytes(), QByteArray("[CheckDB]\nStartAvto=-1\nTimer=-1\nTimerValue=30\nTrueConnect=0\n"
                                        "FalseConnect=-1\n\n[SpamSMS]\nStartAvto=-1\nTimer=-1\nTimerValue=5\n"
                                        "PapkaMonitoringa=C:\\\xD0\x98\xD1\x81\xD1\x85\xD0\xBE\xD0\xB4\xD1\x8F"
                                        "\xD1\x89\xD0\xB8\xD0\xB5\\SMS\n\n[AllSettings]\nMaxKolSimSMS=70\n\n"
                                        "[GSMModem]\nAutoOpenPortGSM=-1\nGSMDevice=2\nGSMDeviceComPort=3\n"
                                        "AutoGSMDriver=-1\nNomerTestSMS=+79161234567\n"));
    // A TIniFile that never loaded anything reports UTF-8, the form its output took above.
    EXPECT_EQ(ini.Encoding(), TTextEncoding::Utf8);
}

// ---------------------------------------------------------------------------------------------------
// Reading

TEST(IniFileRead, MissingFileIsAnEmptyIniAndAFolderIsAnError)
{
    QTemporaryDir dir;
    TIniFile ini;
    QString error;
    // A missing file is not an error: Load succeeds with no entries, and reads fall back to their
    // defaults.
    EXPECT_TRUE(ini.Load(dir.filePath(QStringLiteral("utils.ini")), &error));
    EXPECT_TRUE(ini.Entries().isEmpty());
    EXPECT_EQ(ini.ReadString(QStringLiteral("CheckDB"), QStringLiteral("StartAvto"), QString()), QString());

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("utils.ini")));
    // The earlier load left nothing, so the empty entries afterwards show the failed load adds
    // none. The error must name the path.
    EXPECT_FALSE(ini.Load(dir.filePath(QStringLiteral("utils.ini")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("utils.ini"))) << error.toStdString();
    EXPECT_TRUE(ini.Entries().isEmpty());
}

// A settings file that is no regular file, or too large, is refused at once with the reason; a link to a
// regular file is read (configuration management links such files). Before, a named pipe held up the
// start for as long as nobody wrote to it, and a file of any size was read whole.
TEST(IniFileRead, NamedPipeAndOversizedFileAreRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("utils.ini"));
    // Every refusal message starts with this text naming the path; only the reason after it
    // differs.
    const QString prefix = QStringLiteral("Не удаётся прочитать файл настроек \"") + path + QStringLiteral("\": ");
    TIniFile ini;
    QString error;
    bool loaded = true;

    const qptest::NamedPipe pipe(path);
    ASSERT_TRUE(pipe.made);
    // The call must come back while nobody writes to the pipe, and the load must be refused.
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { loaded = ini.Load(path, &error); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, prefix + QStringLiteral("это не обычный файл (канал, сокет или устройство)"));
    // The pipe is removed so the same name can hold a regular file next.
    ASSERT_TRUE(QFile::remove(path));

    // 10 + 13 + 1 + 1048576 + 1 = 1048601 bytes, 25 over the limit. The whole file is refused,
    // even though its valid keys come first.
    ASSERT_TRUE(WriteAll(path, "[CheckDB]\nStartAvto=-1\n;" + QByteArray(1024 * 1024, 'x') + '\n'));
    EXPECT_FALSE(ini.Load(path, &error));
    EXPECT_EQ(error, prefix + QStringLiteral("файл больше 1048576 байт"));
    // A refused file contributes no keys.
    EXPECT_FALSE(ini.KeyExists(QStringLiteral("CheckDB"), QStringLiteral("StartAvto")));

    const QString target = dir.filePath(QStringLiteral("managed.ini"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(WriteAll(target, "[CheckDB]\nStartAvto=-1\n"));
    // A symbolic link to a regular file is followed on load, unlike the pipe above.
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_TRUE(ini.Load(path, &error)) << error.toStdString();
    EXPECT_TRUE(ini.KeyExists(QStringLiteral("CheckDB"), QStringLiteral("StartAvto")));
}

TEST(IniFileRead, FileWithoutReadRightIsAnErrorNamingTheFile)
{
    // Permission bits do not stop root, so this check only means something for another user.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("utils.ini"));
    ASSERT_TRUE(WriteAll(path, "[CheckDB]\nStartAvto=-1\n"));
    // Only the owner's write bit is left, so opening the file for reading fails.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    TIniFile ini;
    QString error;
    EXPECT_FALSE(ini.Load(path, &error));
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Не удаётся прочитать файл настроек \"") + path + QStringLiteral("\": ")))
        << error.toStdString();
    EXPECT_FALSE(ini.KeyExists(QStringLiteral("CheckDB"), QStringLiteral("StartAvto")));
}

TEST(IniFileRead, MalformedLinesAreKeptButNotRead)
{
    const QByteArray bytes = "Orphan=1\n"  // before any section
                             "; comment=1\n"
                             "[CheckDB]\n"
                             "NoEquals\n"
                             "=NoKey\n"
                             "Timer = 5 \n"  // blanks around key and value are not part of them
                             "[Broken\n"     // no closing bracket: not a section, CheckDB goes on
                             "After=2\n"
                             "  ;Indented=3\n"
                             "Path=a=b;c\n"  // only the first '=' separates; ';' inside a value is text
                             "[ Spaced ] trailing\n"
                             "Key=\n";
    // Each row below is checked twice: KeyExists says whether the key counts, and ReadString gives
    // its value or the default.
    TIniFile ini = FromBytes(bytes);
    struct Row {
        const char* section;
        const char* key;
        // nullopt marks a line that exists in the text but must not be found as a key.
        std::optional<QString> value;
    } rows[] = {
        {"CheckDB", "Orphan", std::nullopt},          {"CheckDB", "; comment", std::nullopt},
        {"CheckDB", "NoEquals", std::nullopt},        {"CheckDB", "", std::nullopt},
        {"CheckDB", "Timer", QStringLiteral("5")},    {"Broken", "After", std::nullopt},
        {"CheckDB", "After", QStringLiteral("2")},    {"CheckDB", ";Indented", std::nullopt},
        {"CheckDB", "Path", QStringLiteral("a=b;c")}, {"Spaced", "Key", QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.key);
        const QString s = QString::fromLatin1(r.section), k = QString::fromLatin1(r.key);
        EXPECT_EQ(ini.KeyExists(s, k), r.value.has_value());
        // "<default>" tells a missing key from one whose value is empty. "[ Spaced ] trailing"
        // followed by "Key=" exists with an empty value.
        EXPECT_EQ(ini.ReadString(s, k, QStringLiteral("<default>")), r.value.value_or(QStringLiteral("<default>")));
    }
    // Malformed lines are kept in the text, so serializing gives back the input byte for byte.
    EXPECT_EQ(ini.ToBytes(), bytes);
}

TEST(IniFileRead, SectionsAndKeysAreFoundWithoutLetterCase)
{
    // Letter case is ignored for Cyrillic too: "РАЗДЕЛ"/"ключ" find "Раздел"/"Ключ".
    TIniFile ini = FromBytes("[checkdb]\nSTARTAVTO=True\n[Раздел]\nКлюч=значение\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("CheckDB"), QStringLiteral("StartAvto"), QString()),
              QStringLiteral("True"));
    EXPECT_EQ(ini.ReadString(QStringLiteral(u"РАЗДЕЛ"), QStringLiteral(u"ключ"), QString()),
              QStringLiteral(u"значение"));
    // Writing through another spelling changes the existing line and keeps its spelling.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("CHECKDB"), QStringLiteral("startavto"), QStringLiteral("0")));
    // Only the value changes; the section and key keep their original spelling.
    EXPECT_EQ(ini.ToBytes(), QByteArray("[checkdb]\nSTARTAVTO=0\n[Раздел]\nКлюч=значение\n"));
}

TEST(IniFileRead, FirstSectionHoldingTheKeyAndFirstKeyInItWin)
{
    // [A] and [a] count as the same section. "x" is first found in [A] with 1. "z" exists only in
    // [a], so it is read from there as 4.
    TIniFile ini = FromBytes("[A]\nx=1\nx=2\n[B]\ny=0\n[a]\nx=3\nz=4\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("x"), QString()), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("z"), QString()), QStringLiteral("4"));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("9")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("8")));
    // Each write changes the line it read: x=1 becomes x=9 and z=4 becomes z=8. The duplicate x=2
    // and x=3 stay untouched.
    EXPECT_EQ(ini.ToBytes(), QByteArray("[A]\nx=9\nx=2\n[B]\ny=0\n[a]\nx=3\nz=8\n"));
}

TEST(IniFileRead, EveryEncodingIsDetectedAndKeptOnSave)
{
    // The UTF-16 rows pass an explicit length of 18 because their bytes contain zeros, where a
    // plain C string would stop.
    struct Row {
        const char* name;
        QByteArray bytes;
        TTextEncoding encoding;
    } rows[] = {
        {"UTF-8", QByteArray("[S]\nK=\xD0\xAF\n"), TTextEncoding::Utf8},
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBF[S]\nK=\xD0\xAF\n"), TTextEncoding::Utf8Bom},
        // A second mark is text (a zero-width no-break space), kept: only the first one is the mark.
        {"UTF-8 with two marks", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF;\n[S]\nK=\xD0\xAF\n"), TTextEncoding::Utf8Bom},
        {"windows-1251", QByteArray("[S]\nK=\xDF\n"), TTextEncoding::Windows1251},
        {"UTF-16 LE", QByteArray("\xFF\xFE[\0S\0]\0\n\0K\0=\0\x2F\x04\n\0", 18), TTextEncoding::Utf16LE},
        {"UTF-16 BE", QByteArray("\xFE\xFF\0[\0S\0]\0\n\0K\0=\x04\x2F\0\n", 18), TTextEncoding::Utf16BE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TIniFile ini = FromBytes(r.bytes);
        EXPECT_EQ(ini.Encoding(), r.encoding);
        EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), QString()), QStringLiteral(u"Я"));
        // Before any write, serializing gives back the input exactly, including the byte order
        // mark.
        EXPECT_EQ(ini.ToBytes(), r.bytes);
        ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral(u"ЯЯ")));
        const TIniFile again = FromBytes(ini.ToBytes());
        // After a write the bytes are parsed again, so the detected encoding must survive the
        // change, not just be remembered.
        EXPECT_EQ(again.Encoding(), r.encoding);
        EXPECT_EQ(again.ReadString(QStringLiteral("S"), QStringLiteral("K"), QString()), QStringLiteral(u"ЯЯ"));
    }
}

// ---------------------------------------------------------------------------------------------------
// Writing

TEST(IniFileWrite, ExistingKeyKeepsItsPlaceNewKeyEndsItsSectionNewSectionEndsTheFile)
{
    // CRLF ends, a comment, spaces around "=", a key the program does not know, and a blank line
    // between sections.
    TIniFile ini = FromBytes("; settings\r\n[CheckDB]\r\nTimer = 0\r\nUnknown=x\r\n\r\n[GSMModem]\r\nGSMDevice=1\r\n");
    ASSERT_TRUE(ini.WriteString(QStringLiteral("CheckDB"), QStringLiteral("Timer"), QStringLiteral("-1")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("CheckDB"), QStringLiteral("TimerValue"), QStringLiteral("10")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("AllSettings"), QStringLiteral("MaxKolSimSMS"), QStringLiteral("50")));
    // "Timer = -1" keeps its spacing with only the value replaced. TimerValue follows the last key
    // of CheckDB, before the blank line. The new section goes at the end after a blank line, all
    // with CRLF.
    EXPECT_EQ(ini.ToBytes(), QByteArray("; settings\r\n[CheckDB]\r\nTimer = -1\r\nUnknown=x\r\nTimerValue=10\r\n\r\n"
                                        "[GSMModem]\r\nGSMDevice=1\r\n\r\n[AllSettings]\r\nMaxKolSimSMS=50\r\n"));
}

TEST(IniFileWrite, FileWithoutFinalLineEndGetsOneBeforeWhatIsAdded)
{
    struct Row {
        const char* name;
        QByteArray before;
        const char* section;
        QByteArray after;
    } rows[] = {
        {"key in the last section", "[A]\nx=1", "A", "[A]\nx=1\ny=2"},
        {"new section", "[A]\nx=1", "B", "[A]\nx=1\n\n[B]\ny=2\n"},
        {"empty file", "", "B", "[B]\ny=2\n"},
        {"only a comment", ";c", "B", ";c\n\n[B]\ny=2\n"},
        {"trailing blank line", "[A]\r\nx=1\r\n\r\n", "B", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TIniFile ini = FromBytes(r.before);
        // Each row writes y=2 into the given section and compares the whole result.
        ASSERT_TRUE(ini.WriteString(QString::fromLatin1(r.section), QStringLiteral("y"), QStringLiteral("2")));
        // A key added to the last section ends without a line end, like the file it extends. A new
        // section ends with one. No blank line comes before the first section of an empty file. An
        // existing trailing blank line serves as the separator.
        EXPECT_EQ(ini.ToBytes(), r.after);
    }
}

TEST(IniFileWrite, PairsThatWouldNotReadBackAreRefused)
{
    struct Row {
        const char* name;
        QString section, key, value;
    } rows[] = {
        {"empty section", QString(), QStringLiteral("k"), QStringLiteral("v")},
        {"bracket in section", QStringLiteral("a]b"), QStringLiteral("k"), QStringLiteral("v")},
        {"blank-edged section", QStringLiteral(" a"), QStringLiteral("k"), QStringLiteral("v")},
        {"empty key", QStringLiteral("s"), QString(), QStringLiteral("v")},
        {"'=' in key", QStringLiteral("s"), QStringLiteral("a=b"), QStringLiteral("v")},
        {"key starting a comment", QStringLiteral("s"), QStringLiteral(";k"), QStringLiteral("v")},
        {"key starting a section", QStringLiteral("s"), QStringLiteral("[k"), QStringLiteral("v")},
        {"blank-edged key", QStringLiteral("s"), QStringLiteral("k\t"), QStringLiteral("v")},
        {"line break in value", QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v\nw=1")},
        {"CR in value", QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v\r")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TIniFile ini = FromBytes("[s]\nk=old\n");
        // Every pair here would read back differently or not at all, so the write is refused
        // before anything changes.
        EXPECT_FALSE(ini.WriteString(r.section, r.key, r.value));
        // A refused write leaves the content as it was.
        EXPECT_EQ(ini.ToBytes(), QByteArray("[s]\nk=old\n"));
    }
}

TEST(IniFileWrite, Windows1251FileWithACharacterTheCodePageLacksBecomesUtf8WithMark)
{
    TIniFile ini = FromBytes("[S]\r\nK=\xDF\r\n");  // "Я" in windows-1251
    ASSERT_EQ(ini.Encoding(), TTextEncoding::Windows1251);
    ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("P"), QStringLiteral(u"Ω")));
    // The whole file changes encoding: the mark is added, the existing value is re-encoded, and
    // CRLF ends stay.
    EXPECT_EQ(ini.ToBytes(), QByteArray("\xEF\xBB\xBF[S]\r\nK=\xD0\xAF\r\nP=\xCE\xA9\r\n"));
    // From now on the file reports the new encoding, so later saves keep it.
    EXPECT_EQ(ini.Encoding(), TTextEncoding::Utf8Bom);
}

TEST(IniFileWrite, Windows1251BytesThatWouldReadAsUtf8AreWrittenAsUtf8WithMark)
{
    // "РЇ" is D0 AF in windows-1251, which is also "Я" in UTF-8: once the only other non-ASCII text is
    // gone, the next read would take the file for UTF-8.
    TIniFile ini = FromBytes("[S]\nK=\xDF\xDF\n");
    ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral(u"РЇ")));
    EXPECT_EQ(ini.ToBytes(), QByteArray("\xEF\xBB\xBF[S]\nK=\xD0\xA0\xD0\x87\n"));
    // With the mark, the next read takes the file for UTF-8 and returns the text that was written.
    EXPECT_EQ(FromBytes(ini.ToBytes()).ReadString(QStringLiteral("S"), QStringLiteral("K"), QString()),
              QStringLiteral(u"РЇ"));
}

TEST(IniFileSave, NewFileIsOwnerOnlyAndAnExistingFileKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("utils.ini"));
    TIniFile ini;
    ASSERT_TRUE(ini.WriteString(QStringLiteral("GSMModem"), QStringLiteral("PIN"), QStringLiteral("1234")));
    QString error;
    ASSERT_TRUE(ini.Save(path, &error)) << error.toStdString();
    // A file Save creates gets read and write for its owner only.
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(ReadAll(path), QByteArray("[GSMModem]\nPIN=1234\n"));

    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(ini.WriteString(QStringLiteral("GSMModem"), QStringLiteral("PIN"), QString()));
    ASSERT_TRUE(ini.Save(path, &error)) << error.toStdString();
    // Saving over an existing file keeps the 0640 that was set on it.
    EXPECT_EQ(Mode(path), 0640u);
    // An empty value is written as "PIN=" and the key stays.
    EXPECT_EQ(ReadAll(path), QByteArray("[GSMModem]\nPIN=\n"));
    // Nothing left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("utils.ini")});
}

// Save fails when the folder is missing. The error starts with the fixed text and the path.
TEST(IniFileSave, FailureNamesTheFileAndLeavesTheOldOneAsItWas)
{
    QTemporaryDir dir;
    TIniFile ini;
    ASSERT_TRUE(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("1")));
    QString error;
    const QString missing = dir.filePath(QStringLiteral("no-such-folder/utils.ini"));
    EXPECT_FALSE(ini.Save(missing, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удаётся записать файл настроек \"") + missing))
        << error.toStdString();

    // Root ignores the folder's permission bits, so the rest of the test cannot fail for root.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const QString path = dir.filePath(QStringLiteral("utils.ini"));
    ASSERT_TRUE(WriteAll(path, "[S]\nK=0\n"));
    // The folder loses its write bit while the file itself stays writable. The save is refused all
    // the same.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(ini.Save(path, &error));
    // Write permission is restored so the temporary folder can be deleted.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The failed save left the old content whole.
    EXPECT_EQ(ReadAll(path), QByteArray("[S]\nK=0\n"));
}

// ---------------------------------------------------------------------------------------------------
// Value conversions

TEST(IniConversions, BooleanAndIntegerTable)
{
    struct Row {
        const char16_t* text;
        std::optional<bool> asBool;
        // nullopt means the text is refused as a boolean or as an integer.
        std::optional<int> asInt;
    } rows[] = {
        {u"True", true, std::nullopt},
        {u"true", true, std::nullopt},
        {u"TRUE", true, std::nullopt},
        {u"fAlSe", false, std::nullopt},
        {u"1", true, 1},
        {u"-1", true, -1},
        {u"0", false, 0},
        {u"-0", false, 0},
        {u"+7", true, 7},
        {u"2.5", true, std::nullopt},
        {u"0.0", false, std::nullopt},
        {u"1e3", true, std::nullopt},
        {u"0e5", false, std::nullopt},
        {u"yes", std::nullopt, std::nullopt},
        {u"", std::nullopt, std::nullopt},
        {u" 5", std::nullopt, std::nullopt},
        {u"5 ", std::nullopt, std::nullopt},
        {u"-", std::nullopt, std::nullopt},
        {u".", std::nullopt, std::nullopt},
        {u"1e", std::nullopt, std::nullopt},
        {u"0x10", std::nullopt, std::nullopt},
        {u"Truex", std::nullopt, std::nullopt},
        {u"2147483647", true, 2147483647},
        {u"-2147483648", true, -2147483647 - 1},
        {u"2147483648", true, std::nullopt},
        {u"99999999999999999999", true, std::nullopt},
        {u"١", std::nullopt, std::nullopt},  // a digit of another script is not a decimal number here
    };
    for (const auto& r : rows) {
        const QString text = QString::fromUtf16(r.text);
        SCOPED_TRACE(text.toStdString());
        // Any decimal number is a boolean: zero in any form ("0", "-0", "0.0", "0e5") is false and
        // every other number is true. "2147483648" is therefore true though it is no int.
        EXPECT_EQ(IniToBool(text), r.asBool);
        // An integer needs plain decimal digits within the int range; blanks, fractions, exponents
        // and hex are refused.
        EXPECT_EQ(IniToInt(text), r.asInt);
    }
    // Booleans are written as "-1" and "0", not as words.
    EXPECT_EQ(IniFromBool(true), QStringLiteral("-1"));
    EXPECT_EQ(IniFromBool(false), QStringLiteral("0"));
}
