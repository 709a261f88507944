// Phone book: the record list and its text file, the record reply parser on captured device replies,
// and reading, writing, deleting and the memory state against the scripted modem (exact bytes).
#include "gsmfixture.h"

#include "../common/namedpipe.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

using namespace qp;
using namespace qptest;

namespace {

QList<int32_t> Indices(const TqpPhoneBook& b)
{
    QList<int32_t> out;
    for (int32_t i = 0; i < b.Count(); ++i) out.append(b.Records(i).Index());
    return out;
}

void Fill(TqpPhoneBook& b, std::initializer_list<int32_t> indices)
{
    b.Clear();
    for (int32_t i : indices) b.AddRecord(i, QStringLiteral("+1"), QStringLiteral("x"));
}

// The +CPBR line of a captured exchange.
QString CapturedRecordLine(const char* aFile)
{
    std::ifstream in(std::string(QP_TEST_DATA_DIR) + "/at/real-modem/at-getmemory/" + aFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const QString text = QString::fromLatin1(QByteArray::fromStdString(ss.str()));
    const qsizetype at = text.indexOf(QLatin1String("+CPBR:"));
    if (at < 0) return QString();
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("\r?\n")), at);
    return text.mid(at, end < 0 ? -1 : end - at).trimmed();
}

}  // namespace

TEST(PhoneBook, FirstAvailableIndexAndInsertion)
{
    struct Row {
        std::initializer_list<int32_t> indices;
        int32_t index;
        int32_t position;
    } rows[] = {{{1, 2, 5}, 4, 2}, {{3, 4}, 2, 0}, {{1, 2, 3}, 4, 3}, {{}, 1, 0}};
    TqpPhoneBook b;
    for (const Row& r : rows) {
        Fill(b, r.indices);
        int32_t position = -7;
        EXPECT_EQ(b.GetFirstAvailableIndex(position), r.index);
        EXPECT_EQ(position, r.position);
    }
    Fill(b, {1, 2, 5});
    const int32_t usedBefore = b.Used();
    const TqpPhoneRecord* added = b.AddRecord(-1, "+7", "new");
    EXPECT_EQ(added->Index(), 4);
    EXPECT_EQ(Indices(b), (QList<int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(b.Used(), std::max(usedBefore, 0) + 1);
    b.AddRecord(9, "+9", "nine");  // an explicit number is appended and not counted
    EXPECT_EQ(Indices(b), (QList<int32_t>{1, 2, 4, 5, 9}));
    EXPECT_EQ(b.Used(), std::max(usedBefore, 0) + 1);
}

TEST(PhoneBook, NameSuffixGivesTheKindOfNumber)
{
    struct Row {
        const char* caption;
        const char* kept;
        TqpPhoneRecordType type;
    } rows[] = {
        {"Bob/M", "Bob", prtMobile},  {"Bob/m", "Bob/m", prtUnknown}, {"/M", "/M", prtUnknown},
        {"Ann /H", "Ann ", prtHome},  {"Desk/W", "Desk", prtWork},    {"Fax/F", "Fax", prtFax},
        {"Misc/O", "Misc", prtOther}, {"Bob/X", "Bob/X", prtUnknown},
    };
    TqpPhoneBook b;
    b.SetTypeList(pltDialed);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        const TqpPhoneRecord* rec = b.AddRecord(1, "+1", QString::fromUtf8(r.caption));
        EXPECT_EQ(rec->Caption(), QString::fromUtf8(r.kept));
        EXPECT_EQ(rec->PhoneType(), r.type);
        EXPECT_EQ(rec->ItemType(), pltDialed);
    }
    EXPECT_EQ(PhoneTypeSuffix(prtMobile), "/M");
    EXPECT_TRUE(PhoneTypeSuffix(prtUnknown).isEmpty());
}

TEST(PhoneBook, PatternMatch)
{
    TqpPhoneBook b;
    const TqpPhoneRecord* r = b.AddRecord(1, "+49301234", "bob smith");
    struct Row {
        const char* pattern;
        bool caseSens, phone, caption, match;
    } rows[] = {
        {"B?b*", false, true, true, true},    {"B?b*", true, true, true, false},
        {"B?b*", false, true, false, false},  {"+4930*", false, true, false, true},
        {"*smith", false, false, true, true}, {"", false, true, true, false},
        {"bob", false, false, true, false},   {"*", false, false, true, true},
        {"b*b*h", false, false, true, true},  {"+49301234?", false, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(r->IsMatchPattern(row.pattern, row.caseSens, row.phone, row.caption), row.match);
    }
}

TEST(PhoneBook, DeleteAssignAndClear)
{
    TqpPhoneBook b;
    Fill(b, {1, 2, 3});
    b.SetMaxCaptionLength(18);
    b.SetValid(true);
    b.SetTypeList(pltSim);
    b.Delete(1);
    EXPECT_EQ(Indices(b), (QList<int32_t>{1, 3}));
    EXPECT_THROW(b.Delete(2), std::out_of_range);
    TqpPhoneBook other;
    b.DeleteRecord(other.AddRecord(5, "+5", "elsewhere"));  // not in this list: nothing
    EXPECT_EQ(b.Count(), 2);
    b.DeleteRecord(&b.Records(0));
    EXPECT_EQ(Indices(b), QList<int32_t>{3});

    b.AddRecord(-1, "+2", "Bob/M");  // the highest free number below 3
    TqpPhoneBook copy;
    copy.Assign(&b);
    EXPECT_EQ(Indices(copy), (QList<int32_t>{2, 3}));
    EXPECT_EQ(copy.Records(0).PhoneType(), prtMobile);
    EXPECT_EQ(copy.Used(), b.Used());
    EXPECT_EQ(copy.MaxCaptionLength(), 18);
    EXPECT_EQ(copy.TypeList(), pltSim);
    EXPECT_FALSE(copy.Valid());
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Count(), 2);

    // The counts and limits described the records cleared: they are "not read" again. Before, they
    // stayed, and a book cleared for a new reading showed the old memory's counts.
    b.Clear();
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.Used(), -1);
    EXPECT_EQ(b.Total(), -1);
    EXPECT_EQ(b.MaxCaptionLength(), -1);
    EXPECT_EQ(b.MaxNumberLength(), -1);
    EXPECT_TRUE(b.Valid());
    EXPECT_EQ(b.TypeList(), pltSim);
}

TEST(PhoneBook, TextFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.txt");
    TqpPhoneBook b;
    b.SetTypeList(pltSim);
    b.AddRecord(3, "+12345678901", "Office");
    b.AddRecord(7, "+79161234567", "Bob/M");
    ASSERT_TRUE(b.SaveToFile(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "3,1,\"+12345678901\",\"Office\"\r\n7,1,\"+79161234567\",\"Bob\"\r\n");
    f.close();

    TqpPhoneBook loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Records(0).Index(), 3);
    EXPECT_EQ(loaded.Records(0).ItemType(), pltSim);
    EXPECT_EQ(loaded.Records(0).Phone(), "+12345678901");
    EXPECT_EQ(loaded.Records(1).Caption(), "Bob");
    EXPECT_EQ(loaded.Records(1).PhoneType(), prtUnknown);  // the suffix was not saved
    EXPECT_EQ(loaded.Records(1).DateTime(), 0);

    // Names no 8-bit code page holds are kept (UTF-8 with a byte-order mark); files of the Cyrillic code
    // page and blank lines load as they are.
    b.Clear();
    b.AddRecord(2, "+7495", QString::fromUtf8("Анна ☎"));
    ASSERT_TRUE(b.SaveToFile(path));
    ASSERT_TRUE(loaded.LoadFromFile(path));
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.Records(0).Caption(), QString::fromUtf8("Анна ☎"));

    loaded.LoadFromBytes(QByteArray("5,2,\"+7495\",\"\xCE\xF4\xE8\xF1\"\r\n\r\nx,y,(1,2),\"a,b\"/W\r\n"));
    ASSERT_EQ(loaded.Count(), 3);
    EXPECT_EQ(loaded.Records(0).Caption(), QString::fromUtf8("Офис"));
    EXPECT_EQ(loaded.Records(0).ItemType(), pltDialed);
    EXPECT_EQ(loaded.Records(1).Index(), 1);  // blank line
    EXPECT_EQ(loaded.Records(1).ItemType(), pltUnknown);
    EXPECT_TRUE(loaded.Records(1).Phone().isEmpty());
    EXPECT_EQ(loaded.Records(2).Index(), 1);
    EXPECT_EQ(loaded.Records(2).Phone(), "1,2");
    EXPECT_EQ(loaded.Records(2).Caption(), "a,b");
    EXPECT_EQ(loaded.Records(2).PhoneType(), prtWork);

    EXPECT_FALSE(loaded.LoadFromFile(dir.filePath("missing.txt")));
    EXPECT_EQ(loaded.Count(), 3);  // unchanged
    // Only a regular file of at most 1 MiB is read. Before, a named pipe waited for a writer for good.
    const NamedPipe pipe(dir.filePath("pipe.txt"));
    ASSERT_TRUE(pipe.made);
    bool read = true;
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { read = loaded.LoadFromFile(pipe.path); }));
    EXPECT_FALSE(read);
    {
        QFile big(dir.filePath("big.txt"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(1024 * 1024 + 1, '\n'));
    }
    EXPECT_FALSE(loaded.LoadFromFile(dir.filePath("big.txt")));
    EXPECT_EQ(loaded.Count(), 3);
    EXPECT_FALSE(b.SaveToFile(dir.filePath("no/such/dir/book.txt")));
}

// Record replies captured from real devices, with the layouts their drivers give.
TEST(PhoneBook, RecordReplyParserOnCapturedReplies)
{
    struct Row {
        const char* file;
        TqpPhoneBookLayout layout;
        int32_t index;
        const char* phone;
        const char* name;
        const char* date;
    } rows[] = {
        {"nokia-2730.dump", {1, 2, 104, 0}, 16, "", "Steve  Vinson", ""},
        {"ucs2.dump", {1, 2, 104, 0}, 6, "", "Stanley Paul", ""},
        {"samsung-p900.dump", {1, 2, 4, 0}, 81, "#121#", "My Tempo", ""},
        {"with-date-time.dump", {1, 2, 4, 5}, 1, "+60122256476", "", "08/07/04"},
        {"with-time.dump", {1, 3, 5, 6}, 1, "+31234657899", "Mama GSM", "2007/11/02,09:27"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const QString line = CapturedRecordLine(r.file);
        ASSERT_FALSE(line.isEmpty());
        const auto e = ParsePhoneBookRecord(line, r.layout);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->index, r.index);
        EXPECT_EQ(e->phone, QString::fromUtf8(r.phone));
        EXPECT_EQ(e->name, QString::fromUtf8(r.name));
        EXPECT_EQ(e->dateTime, QString::fromUtf8(r.date));
    }
    EXPECT_EQ(ParseDateText(u"2007/11/02,09:27"), EncodeDateTime(2007, 11, 2, 9, 27, 0));
    // Nothing to make a record of: no text after the prefix, or neither number nor name.
    EXPECT_FALSE(ParsePhoneBookRecord("+CPBR:", {1, 2, 104, 0}).has_value());
    EXPECT_FALSE(ParsePhoneBookRecord("+CPBR: 5,\"\",129,\"\"", {1, 2, 104, 0}).has_value());
    EXPECT_EQ(ParsePhoneBookRecord("+CPBR: x,\"+1\",129,\"0041\"", {1, 2, 104, 0})->index, 1);
}

// ---- Against the scripted modem -------------------------------------------------------------------

class GsmPhoneBook : public GsmFixture {
protected:
    void SetUp() override
    {
        OpenQuiet();
        gsm.LoadMemoryTypes();  // as the IMEI reply of initialisation does
        gsm.SetPhoneListType(pltSim);
        gsm.OnPhoneListProgress = [this](QObject*, bool& flBreak) {
            ++progress;
            if (breakAfter > 0 && progress == breakAfter) flBreak = true;
        };
        gsm.OnPhoneListFinish = [this](QObject*) { ++finished; };
    }
    // Replies of a Nokia whose SIM holds records 1, 3 and 4 of 250 (2 is empty).
    void NokiaBook(const QByteArray& aState = "\r\n+CPBS: \"SM\",3,250\r\n\r\nOK\r\n")
    {
        modem.replies["AT+CPBS?\r"] = aState;
        modem.replies["AT+CPBR=?\r"] = "\r\n+CPBR: (1-250),40,18\r\n\r\nOK\r\n";
        modem.replies["AT+CPBR=1\r"] = "\r\n+CPBR: 1,\"+79161234567\",145,\"0410043D043D0430002F004D\"\r\n\r\nOK\r\n";
        modem.replies["AT+CPBR=3\r"] = "\r\n+CPBR: 3,\"+4930123\",129,\"004F00660066006900630065\"\r\n\r\nOK\r\n";
        modem.replies["AT+CPBR=4\r"] = "\r\n+CPBR: 4,\"112\",129,\"\"\r\n\r\nOK\r\n";
    }
    QList<QByteArray> Reads() const
    {
        QList<QByteArray> out;
        for (const QByteArray& c : modem.commands)
            if (c.startsWith("AT+CPBR=") && c != "AT+CPBR=?\r") out.append(c);
        return out;
    }
    int progress = 0;
    int finished = 0;
    int breakAfter = 0;
};

TEST_F(GsmPhoneBook, ReadingStopsWhenTheUsedRecordsAreIn)
{
    NokiaBook();
    gsm.PhoneBookRead();
    EXPECT_EQ(gsm.CurrentState(), gsPhoneBookRead);
    ASSERT_TRUE(PollUntil([&] { return finished == 1; }));
    EXPECT_EQ(modem.commands,
              (QList<QByteArray>{"AT+CPBS=\"SM\"\r", "AT+CPBS?\r", "AT+CPBR=?\r", "AT+CSCS=\"UCS2\"\r", "AT+CPBR=1\r",
                                 "AT+CPBR=2\r", "AT+CPBR=3\r", "AT+CPBR=4\r", "AT+CSCS=\"PCCP437\"\r"}));
    EXPECT_EQ(progress, 4);
    const TqpPhoneBook& b = gsm.PhoneList();
    EXPECT_EQ(b.Used(), 3);
    EXPECT_EQ(b.Total(), 250);
    EXPECT_EQ(b.MaxNumberLength(), 40);
    EXPECT_EQ(b.MaxCaptionLength(), 18);
    ASSERT_EQ(Indices(b), (QList<int32_t>{1, 3, 4}));
    EXPECT_EQ(b.Records(0).Caption(), QString::fromUtf8("Анна"));
    EXPECT_EQ(b.Records(0).PhoneType(), prtMobile);
    EXPECT_EQ(b.Records(0).Phone(), "+79161234567");
    EXPECT_EQ(b.Records(1).Caption(), "Office");
    EXPECT_EQ(b.Records(2).ItemType(), pltSim);
    EXPECT_TRUE(Settle());
    EXPECT_FALSE(gsm.IsBusy());

    // Reading again starts from an empty list.
    modem.commands.clear();
    gsm.PhoneBookRead();
    ASSERT_TRUE(PollUntil([&] { return finished == 2; }));
    EXPECT_EQ(gsm.PhoneList().Count(), 3);
}

TEST_F(GsmPhoneBook, UnknownUsedCountReadsUpToTheTotal)
{
    // Drivers that take the capacity from the range query: no used count, the total after the "-".
    gsm.SetDriverIndex(5);  // Samsung SGH-C120
    gsm.LoadMemoryTypes();
    modem.replies["AT+CPBR=?\r"] = "\r\n+CPBR: (1-5),40,18\r\n\r\nOK\r\n";
    modem.replies["AT+CPBR=2\r"] = "\r\n+CPBR: 2,\"002B0031\",145,\"0042006F0062\"\r\n\r\nOK\r\n";
    gsm.PhoneBookRead();
    ASSERT_TRUE(PollUntil([&] { return finished == 1; }));
    EXPECT_EQ(Reads(), (QList<QByteArray>{"AT+CPBR=1\r", "AT+CPBR=2\r", "AT+CPBR=3\r", "AT+CPBR=4\r", "AT+CPBR=5\r"}));
    EXPECT_EQ(gsm.PhoneList().Total(), 5);
    EXPECT_EQ(gsm.PhoneList().Used(), 1);  // counted at the end
    ASSERT_EQ(gsm.PhoneList().Count(), 1);
    EXPECT_EQ(gsm.PhoneList().Records(0).Phone(), "+1");  // UCS2 number of this model
    EXPECT_EQ(gsm.PhoneList().Records(0).Caption(), "Bob");
    EXPECT_EQ(modem.commands.last(), "AT+CSCS=\"GSM\"\r");
}

TEST_F(GsmPhoneBook, CallListRecordsCarryTheirDate)
{
    gsm.SetDriverIndex(8);  // Siemens M35i: LD 1,103,105,106
    gsm.LoadMemoryTypes();
    gsm.SetPhoneListType(pltDialed);
    modem.replies["AT+CPBS?\r"] = "\r\n+CPBS: \"LD\",1,10\r\n\r\nOK\r\n";
    modem.replies["AT+CPBR=1\r"] = "\r\n+CPBR: 1,\"\",\"002B0034003900310031\",145,\"0041006E006E0061\","
                                   "\"0032003000310031002F00310030002F00310039002C00300037003A00310036\"\r\n\r\nOK\r\n";
    gsm.PhoneBookRead();
    ASSERT_TRUE(PollUntil([&] { return finished == 1; }));
    EXPECT_EQ(modem.commands.first(), "AT+CPBS=\"LD\"\r");
    ASSERT_EQ(gsm.PhoneList().Count(), 1);
    const TqpPhoneRecord& r = gsm.PhoneList().Records(0);
    EXPECT_EQ(r.Phone(), "+4911");
    EXPECT_EQ(r.Caption(), "Anna");
    EXPECT_EQ(r.ItemType(), pltDialed);
    EXPECT_EQ(r.DateTime(), EncodeDateTime(2011, 10, 19, 7, 16, 0));
}

TEST_F(GsmPhoneBook, HandlerStopsTheReadingAndAnErrorEndsItWithoutFinish)
{
    NokiaBook("\r\n+CPBS: \"SM\",,250\r\n\r\nOK\r\n");
    breakAfter = 2;
    gsm.PhoneBookRead();
    ASSERT_TRUE(PollUntil([&] { return finished == 1; }));
    EXPECT_EQ(Reads(), (QList<QByteArray>{"AT+CPBR=1\r", "AT+CPBR=2\r"}));
    EXPECT_EQ(gsm.PhoneList().Used(), 1);  // not in the reply: the records read
    EXPECT_EQ(modem.commands.last(), "AT+CSCS=\"PCCP437\"\r");

    // An error reply to a record read ends the reading: no finish, the component is not left busy.
    modem.commands.clear();
    breakAfter = 0;
    modem.replies["AT+CPBR=3\r"] = "\r\n+CME ERROR: 21\r\n\r\nERROR\r\n";
    gsm.PhoneBookRead();
    ASSERT_TRUE(PollUntil([&] { return modem.commands.contains("AT+CPBR=3\r"); }));
    EXPECT_TRUE(Settle());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(gsm.PhoneList().Count(), 1);
    EXPECT_FALSE(gsm.IsBusy());
}

TEST_F(GsmPhoneBook, MemoryWithoutDriverRowIsNamedQuestionMarks)
{
    gsm.SetPhoneListType(pltUnknown);
    modem.replies["AT+CPBS=\"??\"\r"] = "\r\n+CME ERROR: 3\r\n\r\nERROR\r\n";
    gsm.PhoneBookRead();
    EXPECT_TRUE(Settle());
    EXPECT_EQ(modem.commands, QList<QByteArray>{"AT+CPBS=\"??\"\r"});
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(gsm.IsBusy());
}

TEST_F(GsmPhoneBook, WriteDeleteAndMemoryState)
{
    EXPECT_TRUE(gsm.PhoneBookWrite("+79161234567", QString::fromUtf8("Анна"), 5, prtMobile));
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPBS=\"SM\"\r", "AT+CSCS=\"UCS2\"\r",
                                                 "AT+CPBW=5,\"+79161234567\",,\"0410043D043D0430002F004D\"\r",
                                                 "AT+CSCS=\"PCCP437\"\r"}));
    EXPECT_EQ(gsm.PhoneList().Count(), 0);

    modem.commands.clear();
    EXPECT_TRUE(gsm.PhoneBookDel(5));
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPBS=\"SM\"\r", "AT+CPBW=5\r"}));
    modem.replies["AT+CPBW=6\r"] = "\r\n+CME ERROR: 21\r\n\r\nERROR\r\n";
    EXPECT_FALSE(gsm.PhoneBookDel(6));

    // A number or name that would end the command's quoted field is refused, nothing sent.
    modem.commands.clear();
    gsm.SetDriverIndex(1);  // Nokia 7110 writes the name as it is
    EXPECT_FALSE(gsm.PhoneBookWrite("+1\"\rAT+CPIN=1234", "x", 1));
    EXPECT_FALSE(gsm.PhoneBookWrite("+1", "a\",\"b", 1));
    EXPECT_FALSE(gsm.PhoneBookWrite("+1", "line\rbreak", 1));
    EXPECT_TRUE(modem.commands.isEmpty());
    EXPECT_TRUE(gsm.PhoneBookWrite("+1", "Bob", 2, prtHome));
    EXPECT_TRUE(modem.commands.contains("AT+CPBW=2,\"+1\",,\"Bob/H\"\r"));

    gsm.SetDriverIndex(0);
    modem.commands.clear();
    modem.replies["AT+CPBS?\r"] = "\r\n+CPBS: \"SM\",7,x\r\n\r\nOK\r\n";
    modem.replies["AT+CPBR=?\r"] = "\r\n+CPBR: (1-250),20,14\r\n\r\nOK\r\n";
    gsm.UpdatePhoneListState();
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPBS=\"SM\"\r", "AT+CPBS?\r", "AT+CPBR=?\r"}));
    EXPECT_EQ(gsm.PhoneList().Used(), 7);
    EXPECT_EQ(gsm.PhoneList().Total(), -1);
    EXPECT_EQ(gsm.PhoneList().MaxNumberLength(), 20);
    EXPECT_EQ(gsm.PhoneList().MaxCaptionLength(), 14);
}

// Regression: a name was searched for placeholders after it had been put into the command: with the
// driver that writes names as they are, "Call <PIN> x" went out as "Call 4711 x" (the PIN stored on the
// SIM and logged), and "<q>" ended the quoted field.
TEST_F(GsmPhoneBook, ValuesAreNeverExpandedAsPlaceholders)
{
    gsm.SetPIN("4711");
    gsm.SetDriverIndex(1);  // Nokia 7110
    for (const char* name : {"Call <PIN> x", "a<q>,<q>b<cr>AT+CPIN?", "<PhBkName><pin><SMSPdu><PhBkRecNo>"}) {
        SCOPED_TRACE(name);
        modem.commands.clear();
        log.lines.clear();
        EXPECT_TRUE(gsm.PhoneBookWrite("+15551234", QString::fromLatin1(name), 7));
        EXPECT_TRUE(modem.commands.contains("AT+CPBW=7,\"+15551234\",,\"" + QByteArray(name) + "\"\r"))
            << modem.commands.join("|").constData();
        EXPECT_FALSE(log.Contains("4711"));
    }
}

// Regression: after the progress handler returned, the read step was rewritten at the queue position
// the record came from whatever the handler had done: a handler that ran a synchronous command left
// that position at -2 (a write out of bounds), one that started another reading corrupted the new
// queue (145 reads instead of 3).
TEST_F(GsmPhoneBook, ProgressHandlerThatStartsOtherWorkEndsTheReadingCleanly)
{
    enum Work { kAnotherReading, kDiagnosticRun, kSend, kSynchronousCommand, kPortClosed };
    struct Row {
        const char* name;
        Work work;
        QList<QByteArray> reads;  // record reads of both readings
        int finished;
        bool restored;  // the character set restored first by the work that took over (before, never)
    } rows[] = {
        {"another reading",
         kAnotherReading,
         {"AT+CPBR=1\r", "AT+CPBR=1\r", "AT+CPBR=2\r", "AT+CPBR=3\r", "AT+CPBR=4\r"},
         1,
         true},
        {"a diagnostic run", kDiagnosticRun, {"AT+CPBR=1\r"}, 0, true},
        {"a message sent", kSend, {"AT+CPBR=1\r"}, 0, true},
        // It cannot have its turn before the handler returns: refused at once, the reading goes on.
        {"a synchronous command",
         kSynchronousCommand,
         {"AT+CPBR=1\r", "AT+CPBR=2\r", "AT+CPBR=3\r", "AT+CPBR=4\r"},
         1,
         false},
        {"the port closed", kPortClosed, {"AT+CPBR=1\r"}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NokiaBook();
        modem.commands.clear();
        progress = finished = 0;
        int diagnosticEnds = 0;
        gsm.OnDiagnostic = [&](QObject*, const QString& at, const QString&, bool&) { diagnosticEnds += at.isEmpty(); };
        gsm.OnPhoneListProgress = [&](QObject*, bool&) {
            if (++progress > 1) return;
            switch (row.work) {
            case kAnotherReading: gsm.PhoneBookRead(); break;
            case kDiagnosticRun: gsm.RunDiagnostic(); break;
            case kSend: gsm.SmsSend("+1", "x", false); break;
            case kSynchronousCommand: gsm.UpdateBatteryInfo(); break;
            case kPortClosed: port.Close(); break;
            }
        };
        gsm.PhoneBookRead();
        ASSERT_TRUE(PollUntil([&] {
            return gsm.State() == atIdle && !gsm.IsBusy() && (row.work != kDiagnosticRun || diagnosticEnds == 1);
        })) << modem.commands.size();
        EXPECT_TRUE(Settle());
        EXPECT_EQ(Reads(), row.reads);
        EXPECT_EQ(finished, row.finished);
        const QByteArray restore = "AT+CSCS=\"PCCP437\"\r";
        EXPECT_EQ(modem.commands.value(modem.commands.indexOf("AT+CPBR=1\r") + 1) == restore, row.restored);
        EXPECT_FALSE(modem.commands.contains("AT+CBC\r"));
        EXPECT_TRUE(gsm.StateStack().isEmpty());
        if (row.finished) {
            EXPECT_EQ(Indices(gsm.PhoneList()), (QList<int32_t>{1, 3, 4}));
        }
        if (!port.IsOpen()) OpenQuiet();
    }
}

// Regression: a battery, signal, call or raw command while a reading ran waited up to the time-out and
// then dropped the reading: OnPhoneListFinish never came and the character set was never restored.
TEST_F(GsmPhoneBook, SynchronousCommandWaitsForTheRunningReading)
{
    const QList<QByteArray> reading = {"AT+CPBS=\"SM\"\r",   "AT+CPBS?\r",  "AT+CPBR=?\r",
                                       "AT+CSCS=\"UCS2\"\r", "AT+CPBR=1\r", "AT+CPBR=2\r",
                                       "AT+CPBR=3\r",        "AT+CPBR=4\r", "AT+CSCS=\"PCCP437\"\r"};
    struct Row {
        const char* name;
        std::function<bool()> call;
        QByteArray sent;
    } rows[] = {
        {"battery",
         [this] {
             gsm.UpdateBatteryInfo();
             return gsm.BatteryLevel() == 85;
         },
         "AT+CBC\r"},
        {"signal",
         [this] {
             gsm.UpdateSignalInfo();
             return gsm.SignalQuality() == 17;
         },
         "AT+CSQ\r"},
        {"call", [this] { return gsm.MakeCall("+4930"); }, "ATDT+4930;\r"},
        {"raw", [this] { return gsm.CmdSendAndWaitResult("AT\r").contains("OK"); }, "AT\r"},
    };
    AddNokiaInitReplies(modem);
    NokiaBook();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        modem.commands.clear();
        finished = 0;
        gsm.PhoneBookRead();
        EXPECT_TRUE(row.call());
        EXPECT_EQ(finished, 1);  // raised by the time the call returns
        EXPECT_EQ(modem.commands, QList<QByteArray>(reading) << row.sent);
        EXPECT_TRUE(gsm.StateStack().isEmpty());
    }

    // A queue that outlasts the call's own time-out is left running, its state on the stack; the call
    // fails without writing anything.
    modem.commands.clear();
    bool again = true;
    gsm.OnDiagnostic = [&](QObject*, const QString&, const QString&, bool& flBreak) { flBreak = !again; };
    gsm.RunDiagnostic();
    EXPECT_FALSE(gsm.MakeCall("+4930"));
    EXPECT_EQ(gsm.CurrentState(), gsDiagnostic);
    EXPECT_GT(modem.commands.size(), 1);
    EXPECT_FALSE(modem.commands.contains("ATDT+4930;\r"));
    again = false;
    EXPECT_TRUE(Settle());
    ASSERT_TRUE(PollUntil([&] { return !gsm.IsBusy(); }));
}

// Regression: a reading or write that failed after switching the modem to UCS2 never sent the step
// that restores the character set; the modem stayed in UCS2.
TEST_F(GsmPhoneBook, CharacterSetIsRestoredWhenTheOperationFails)
{
    struct Row {
        const char* name;
        QByteArray failing;  // the command that fails
        QByteArray reply;    // its reply; empty: none (time-out)
        bool write;
    } rows[] = {
        {"reading, error reply to a record", "AT+CPBR=3\r", "\r\n+CME ERROR: 21\r\n\r\nERROR\r\n", false},
        {"reading, no reply to a record", "AT+CPBR=3\r", "", false},
        {"write, error reply", "AT+CPBW=7,\"+1\",,\"0042006F0062\"\r", "\r\n+CME ERROR: 20\r\n\r\nERROR\r\n", true},
        {"write, no reply", "AT+CPBW=7,\"+1\",,\"0042006F0062\"\r", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NokiaBook();
        modem.commands.clear();
        finished = 0;
        modem.hook = [&row](const QByteArray& cmd, QByteArray& reply) {
            if (cmd != row.failing) return false;
            reply = row.reply;
            return true;
        };
        if (row.write) {
            EXPECT_FALSE(gsm.PhoneBookWrite("+1", "Bob", 7));
        } else {
            gsm.PhoneBookRead();
            ASSERT_TRUE(PollUntil([&] { return modem.commands.contains(row.failing); }));
        }
        ASSERT_TRUE(PollUntil([&] { return !gsm.IsBusy() && gsm.State() == atIdle; }));
        EXPECT_TRUE(Settle());
        ASSERT_FALSE(modem.commands.isEmpty());
        EXPECT_EQ(modem.commands.last(), "AT+CSCS=\"PCCP437\"\r");
        EXPECT_EQ(modem.commands.count("AT+CSCS=\"PCCP437\"\r"), 1);
        EXPECT_EQ(finished, 0);  // a failed reading still ends without its finish event
        modem.hook = nullptr;
    }
    // A failure before the change of character set has nothing to restore.
    modem.commands.clear();
    modem.replies["AT+CPBS?\r"] = "\r\nERROR\r\n";
    gsm.PhoneBookRead();
    EXPECT_TRUE(Settle());
    EXPECT_EQ(modem.commands, (QList<QByteArray>{"AT+CPBS=\"SM\"\r", "AT+CPBS?\r"}));
}

// Regression: the counts started at 0, not -1 ("not read"), and the memory state kept the previous
// memory's counts when the modem did not answer the query.
TEST_F(GsmPhoneBook, CountsNotReadAreMinusOne)
{
    TqpPhoneBook fresh;
    EXPECT_EQ(fresh.Used(), -1);
    EXPECT_EQ(fresh.Total(), -1);
    EXPECT_EQ(fresh.MaxNumberLength(), -1);
    EXPECT_EQ(fresh.MaxCaptionLength(), -1);
    fresh.AddRecord(-1, "+1", "first");  // counted from the record added
    EXPECT_EQ(fresh.Used(), 1);
    EXPECT_EQ(gsm.PhoneList().Used(), -1);

    NokiaBook();
    gsm.UpdatePhoneListState();
    EXPECT_EQ(gsm.PhoneList().Used(), 3);
    EXPECT_EQ(gsm.PhoneList().MaxCaptionLength(), 18);
    gsm.SetPhoneListType(pltMem);
    modem.replies["AT+CPBS?\r"] = "\r\n+CME ERROR: 4\r\n\r\nERROR\r\n";
    modem.replies["AT+CPBR=?\r"] = "\r\n+CME ERROR: 4\r\n\r\nERROR\r\n";
    gsm.UpdatePhoneListState();
    EXPECT_EQ(gsm.PhoneList().Used(), -1);
    EXPECT_EQ(gsm.PhoneList().Total(), -1);
    EXPECT_EQ(gsm.PhoneList().MaxNumberLength(), -1);
    EXPECT_EQ(gsm.PhoneList().MaxCaptionLength(), -1);
}
